// Export marker of libOptivo.
#pragma once
#define OPTIVO_API __attribute__((visibility("default")))
