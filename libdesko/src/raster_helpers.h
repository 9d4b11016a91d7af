// Small raster operations the calibration methods share: an OpenCV image header over a view, line and rectangle
// marks, and in-place Sobel, contrast stretch and inversion. Except for the header they touch the first sample
// byte of each pixel only, so they are meant for 8-bit one-channel views; a constant view still has writable
// pixels. The header and the rectangle's corners are the book-page correction's too, from the one source both
// libraries share (libpixmo/view_helpers.h).
#pragma once

#include "libpixmo/pixel.h"
#include "libpixmo/view_helpers.h"

namespace libdesko
{
// An OpenCV image header over the pixels of a view, without copying them: hand it tightly packed views.
using ::cvRefFromDesc;

// Sets the pixels of the line to 255; both end points are clamped into the image first.
void __draw_line(const raster_descriptor_t& view, const libkesp::vector2t_t<int>& from,
                 const libkesp::vector2t_t<int>& to);
// The four sides, clockwise from the first corner.
void draw_rect(const raster_descriptor_t& view, const libkesp::rectt_t<int>& rect);

// (|gx| OR |gy|) / 4 of the 3 x 3 Sobel kernels; the outermost rows and columns keep their values.
void sobel(const raster_descriptor_t& view);
// Stretches the value range linearly to 0..255; a uniform view stays as it is.
void normalize(const raster_descriptor_t& view);
// v becomes 255 - v.
void invert(const raster_descriptor_t& view);
} // namespace libdesko
