// Export marker of liblibkesp: everything else in the library stays hidden.
#pragma once
#define KESP_API __attribute__((visibility("default")))
