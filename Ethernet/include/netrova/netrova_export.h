// Export marker of libNetrova.
#pragma once
#define NETROVA_API __attribute__((visibility("default")))
