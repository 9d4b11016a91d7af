// Colour-space conversions on 8-bit components.
#pragma once
#include "libkesp/kesp_export.h"

// Hue, saturation and value, each scaled to 0..255 (hue 85 for pure green, 170 for pure blue); a grey has hue
// and saturation 0.
KESP_API void rgb2hsv(unsigned char r, unsigned char g, unsigned char b, unsigned char& h, unsigned char& s,
                      unsigned char& v);
// c, m, y = 255 - r, g, b; k = their minimum, then taken off each of them.
KESP_API void rgb2cmyk(unsigned char r, unsigned char g, unsigned char b, unsigned char& c, unsigned char& m,
                       unsigned char& y, unsigned char& k);
// r = 255 - (c + k) and alike, in 8-bit arithmetic: sums above 255 (never produced by rgb2cmyk) wrap.
KESP_API void cmyk2rgb(unsigned char c, unsigned char m, unsigned char y, unsigned char k, unsigned char& r,
                       unsigned char& g, unsigned char& b);
// min(r, g, b) / 255 times the integer mean (r + 2g + b) / 4, truncated: how grey-and-bright a pixel is.
KESP_API int achromaticity(unsigned char r, unsigned char g, unsigned char b);
