// The Corvale's calibration chart (--page blobs): a regular grid of dark round dots on a card over the whole bed,
// as the blob-grid calibration expects it. Its dots lie 7.25 mm apart across the line (the pitch the Corvale's
// resolution measurement takes from the chart) and 7.391 mm apart along the travel, far enough apart that the
// calibration's flattening (a background ten times smaller, dilated five times) removes them, large enough
// (3.5 mm across, some 1340 pixels at 300 dpi) to be told from dust and to cover the colour rows' lag twice over in the
// calibration's search box, and round so that the barycentre of their binarised image does not jump by whole
// pixels as the dots move across the pixel grid.
//
// Coordinates as for every built-in page (scuemu/Page.h): mm on the bed, x from the sensor's first pixel, y from
// the document zero.
#pragma once

#include "scuemu/Page.h"

namespace scuemu
{
namespace blobs
{
constexpr double kPitchXMm = 0.2854330708661417 * page::kMmPerInch; // 7.25 mm
constexpr double kPitchYMm = 0.2909842519685039 * page::kMmPerInch; // 7.391 mm
constexpr int kColumns = 61, kRows = 47;
constexpr double kDiameterMm = 3.5;
// The middle column on the sensor's middle, the rows centred on the document length.
constexpr double kFirstXMm = corvale::kScanWidthMm / 2 - (kColumns - 1) / 2 * kPitchXMm;
constexpr double kFirstYMm = (corvale::kPageLengthMm - (kRows - 1) * kPitchYMm) / 2;
// The card under the dots, 5 mm in from the bed's sides and from the document's ends.
constexpr double kCardLeft = 5.0, kCardTop = 5.0;
constexpr double kCardWidth = corvale::kScanWidthMm - 10.0, kCardHeight = corvale::kPageLengthMm - 10.0;
constexpr page::SRgb kCard{235, 235, 235};
constexpr page::SRgb kDot{20, 20, 20};

inline double DotX(int column)
{
    return kFirstXMm + column * kPitchXMm;
}
inline double DotY(int row)
{
    return kFirstYMm + row * kPitchYMm;
}
} // namespace blobs
} // namespace scuemu
