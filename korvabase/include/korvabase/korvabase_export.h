// Export marker of libkorvabase.
#pragma once
#define KORVABASE_API __attribute__((visibility("default")))
