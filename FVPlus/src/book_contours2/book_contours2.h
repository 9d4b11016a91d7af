// Book contour detection: the upper and lower edge of the left and the right page of an open book, each a point
// list from the fold outwards, with the fold checked against the book's orientation. The orientation search runs
// on a worker thread beside the region search when the caller hands in none.
#pragma once

#include "contour_records.h"
#include "orientation.h"
#include "regionmap.h"

#include "KORVA/IMG.h"

#include "libkesp/rectt_t.h"

#include <vector>

constexpr double BOOK_ROTATION_CONFIDENCE_CHECK_THRESHOLD = 0.6;
constexpr double BOOK_ROTATION_CONFIDENCE_THRESHOLD = 0.85;

// 0 when the contours were found and kept, else -1. contour's debug flags, margins and scan type are read; its
// lists and found are written (see book_contour_t).
int detect_book_contour(const IMG& img, book_contour_t& contour, book_orientation_t orientation);
int detect_book(const raster_descriptor_t& raster, book_contour_t& contour, book_orientation_t orientation);
// The orientation of a whole image as the contour stages of its half-size working raster (600 dpi) need it: the
// axis points, given in the 1:3 subsample of the whole image, halved.
book_orientation_t orientation_on_half_size(book_orientation_t orientation);
// The layout from the regions of a frame (in sub-image pixels): nothing, two pages or one single region.
initial_book_t detect_initial_book_information(const libkesp::rectt_t<int>& frame,
                                               const std::vector<region_t>& regions);
