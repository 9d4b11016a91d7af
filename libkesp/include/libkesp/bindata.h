// Letter encoding of a byte buffer as text: two characters per byte, low nibble first, each "b" plus the
// nibble (so "b" to "q").
#pragma once
#include "libkesp/data_buffer_t.h"
#include "libkesp/kesp_export.h"

#include <string>

KESP_API std::string encode_bindata(const data_buffer_t& buffer);
// length / 2 bytes (an odd last character is ignored); characters outside "b".."q" wrap in 8 bits.
KESP_API data_buffer_t decode_bindata(const std::string& text);
