// Export marker of liblibspoor: everything else in the library stays hidden.
#pragma once
#define SPOOR_API __attribute__((visibility("default")))
