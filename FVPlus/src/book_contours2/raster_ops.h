// Small raster operations of the contour code, the same the distortion calibration has: level range, Sobel
// magnitude, the rectangle outline (a debug drawing here), an OpenCV header over a view, and the debug images
// written into /tmp. They work on the first byte of every pixel unless said otherwise. The OpenCV header and the
// outline's corners come from the one source both libraries share (libpixmo/view_helpers.h).
#pragma once

#include "libkesp/rectt_t.h"
#include "libpixmo/pixel.h"
#include "libpixmo/view_helpers.h"

#include <opencv2/core.hpp>

// First byte 0 where low <= value <= high, else 255; the number of rows (0 for a view without pixels).
int levelrange(const raster_descriptor_t& view, unsigned low, unsigned high);
// (|gx| OR |gy|) / 4 of the 3 x 3 Sobel kernels from a copy; the border rows and columns keep their values.
void sobel(const raster_descriptor_t& view);
// The four edges as debug lines (__draw_line), clockwise from the first corner; no pixel is written.
void draw_rect(const raster_descriptor_t& view, const libkesp::rectt_t<int>& rect);

// cvRefFromDesc, the OpenCV image header over a view, is libpixmo/view_helpers.h's.

// A cv::Mat over an 8-bit view whose pixels lie packed (pixel stride = channels x 8 bits); an empty Mat for
// any other view.
cv::Mat mat_over(const raster_descriptor_t& view);

// Writes the view as the TIFF file "/tmp/<name>" (8 bits per sample, its width, height and channels); a view
// without pixels writes nothing, and the result of the write is ignored.
void write_debug_image(const raster_descriptor_t& view, const char* name);
