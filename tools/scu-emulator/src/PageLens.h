// The built-in pages as one colour row of the camera head sees them through its optics (scuemu/CameraHead.h):
// each sensor pixel's footprint on the table, magnified about the optical axis and moved along the travel by the
// channel's bow, box-filtered against the page's shapes and dots as the page itself is drawn (scuemu/Page.h).
#pragma once

#include "scuemu/CameraHead.h"
#include "scuemu/Page.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace scuemu
{
// Paints the discs over acc (three doubles, R G B, a pixel; pixels [first, first + count) of px mm each) for the
// bed between ya and yb mm, as channel c of the optics sees them (optics null: as the table lies).
void PaintDiscs(const std::vector<SPageDisc>& discs, const SOptics* optics, int c, double px, double ya, double yb,
                uint64_t first, uint32_t count, double* acc);

// The part of the footprint [x0, x1) x [y0, y1) that a disc covers (exact).
double DiscCoverage(double x0, double x1, double y0, double y1, const SPageDisc& disc);

// Pixels [first, first + count) at dpiX of the bed between ya and yb mm as channel c (0 red, 1 green, 2 blue) of the
// optics sees it: out gets sample `sample` of each (0 R, 1 G, 2 B, or -1 the grey 0.299 R + 0.587 G + 0.114 B of
// the unrounded colour), rounded to the nearest byte, one every stride bytes.
void RenderThroughLens(const CPage& page, const SOptics& optics, int c, uint32_t dpiX, double ya, double yb,
                       uint64_t first, uint32_t count, int sample, uint8_t* out, size_t stride);
} // namespace scuemu
