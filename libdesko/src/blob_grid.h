// The blob-grid calibration of the Corvale-type chart: per channel the blobs of a regular grid after the
// illumination is flattened, matched across the colour channels and freed of outliers. Also the older analysis
// and a dot-based segmentation that nothing in the system calls.
#pragma once

#include "libpixmo/segmentation.h"
#include "libpixmo/shift_list.h"

#include <iosfwd>
#include <utility>
#include <vector>

namespace libdesko
{
// One chart blob in the three channels: channel 0, channel 1 (green), channel 2.
struct RGBSupportPoint
{
    seg_element_t blobs[3];
};

// Histogram classes (area bin, number of blobs), the most frequent first.
struct byFrequencyDescending
{
    bool operator()(const std::pair<int, int>& a, const std::pair<int, int>& b) const
    {
        return a.second > b.second;
    }
};

// Writes the shift record (type 5, method 1) when the working image has three channels; true when written. At
// 350 to 650 dpi the analysis runs on every second pixel of every second row. Red is channel 2 in colour model 4
// (blue, green, red), else channel 0.
bool BlobGridAnalysis2(raster_descriptor_t image, std::ostream& out);
// The older analysis: the same, with method 0.
bool BlobGridAnalysis(raster_descriptor_t image, std::ostream& out);
// Replaces blobs with the grid blobs of one 8-bit channel; channel_index is not used.
void AnalyzeGreyscale(const raster_descriptor_t& channel, std::vector<seg_element_t>& blobs, int channel_index);
// The candidates whose area lies within 30 % of the most frequent area class.
std::vector<seg_element_t> IdentifyGrid(const libkesp::vector2t_t<int>& size,
                                        const std::vector<seg_element_t>& segments);
// Each green blob with the first blob of channel 0 and of channel 2 in the box around it; channels holds three
// lists.
std::vector<RGBSupportPoint> MatchRGBChannels(const std::vector<std::vector<seg_element_t>>& channels);
// The points whose four colour offsets all lie within 10 standard deviations of their means.
std::vector<RGBSupportPoint> SanitizeSupport(const std::vector<RGBSupportPoint>& points);

// In place: edge filter, level range 32..255 and inversion, then all segments.
std::vector<seg_element_t> segmentate_corvale(const raster_descriptor_t& channel);
// The segments of about the typical area (scale is not used); marks each kept barycentre in channel 0 with 128.
std::vector<seg_element_t> isolate_dotscorvale(const raster_descriptor_t& channel,
                                               const std::vector<seg_element_t>& segments,
                                               const libkesp::vector2t_t<double>& scale);
// detect_shifts with margins of 15 pixels.
shift_list_t detect_shifts_corvale(const std::vector<seg_element_t>& moving,
                                   const std::vector<seg_element_t>& reference);
} // namespace libdesko
