// Export marker of libLibVesk.
#pragma once
#define LIBVESK_API __attribute__((visibility("default")))
