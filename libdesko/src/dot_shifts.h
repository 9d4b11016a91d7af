// The shift measurement of the dot charts: the dark blobs of a channel, the segments that look like chart dots,
// and the pairing of the dots of two channels into shifts. Also two debug printers and the overlap measurement
// of two camera images, which nothing in the system calls.
#pragma once

#include "libpixmo/segmentation.h"
#include "libpixmo/shift_list.h"

#include <iosfwd>
#include <vector>

namespace libdesko
{
// The dark blobs of an 8-bit channel: binarised at 76.5, the regions of 0.
std::vector<seg_element_t> segmentate_briskoa1(const raster_descriptor_t& channel);
} // namespace libdesko

// The segments of chart-dot size (64 pixels at 400 dpi, scale = resolution / 400) and aspect, clear of the right
// and bottom edge, in input order.
std::vector<seg_element_t> isolate_dots(const raster_descriptor_t& channel, const std::vector<seg_element_t>& segments,
                                        const libkesp::vector2t_t<double>& scale);
// For each reference segment the first remaining moving segment whose barycentre lies in the reference's box
// (widened by the margins): an item at the reference barycentre with the shift reference minus moving. A moving
// segment pairs at most once.
shift_list_t detect_shifts(const std::vector<seg_element_t>& moving, const std::vector<seg_element_t>& reference,
                           libkesp::vector2t_t<int> margin_before, libkesp::vector2t_t<int> margin_after);
shift_list_t detect_shifts(const std::vector<seg_element_t>& moving, const std::vector<seg_element_t>& reference);

// As segmentate_briskoa1, but the raster library binarises (at 0.5) and smooths a copy itself.
std::vector<seg_element_t> segmentate(const raster_descriptor_t& channel);
// The horizontal join of two camera images that overlap by 210 pixels: the shifts of the left image's dots in the
// overlap against the right image's, written as a shift list. An empty message when at least one pair was found.
const wchar_t* compute_real_shift(const raster_descriptor_t& left, const raster_descriptor_t& right,
                                  const std::vector<seg_element_t>& left_segments,
                                  const std::vector<seg_element_t>& right_segments, std::ostream& out,
                                  const libkesp::vector2t_t<double>& scale);
// One line per item: position x, position y and shift x (or y), tab-separated.
void dump_shift_list(const shift_list_t& list, std::ostream& out, bool x);
// A tab-separated table of the segments' area, barycentre and aspect; 0 when the file cannot be opened, else
// the result of closing it.
int dump_element_list(const std::vector<seg_element_t>& segments, const wchar_t* path);
