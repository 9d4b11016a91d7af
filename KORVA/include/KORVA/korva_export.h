// Export marker of libKORVA: the factory entries and the few functions callers use; everything else stays
// hidden.
#pragma once
#define KORVA_API __attribute__((visibility("default")))
