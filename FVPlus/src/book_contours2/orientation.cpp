// The book orientation search.
#include "orientation.h"

#include "contour_settings.h"
#include "raster_ops.h"

#include "libkesp/gmax3.h"
#include "libkesp/numeric.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

using libkesp::vector2t_t;

namespace
{
const double kPi = 3.14159265358979323846;
const double kMaxSlope = 0.2125565616700221; // tan(12 degrees)
// A path holds at most one point per row of the subsample.
const int kPathCapacity = 20000;

// The path of the current descent, one pair of buffers per thread (made at the thread's first descent), so
// searches on different threads cannot mix their paths.
struct path_buffers_t
{
    std::vector<double> x = std::vector<double>(kPathCapacity);
    std::vector<double> y = std::vector<double>(kPathCapacity);
};
thread_local path_buffers_t path;

// Strides are held in bits, hence the division by 8. There is no bounds check, so callers keep x
// and y inside the raster, and the reference lets them write through it.
unsigned char& sample(const raster_descriptor_t& v, int x, int y)
{
    return v.data_pointer[ptrdiff_t(y) * (v.line_stride / 8) + ptrdiff_t(x) * (v.pixel_stride / 8)];
}
} // namespace

// The view points into the image's own memory, so it must not outlive img. An image that fails the
// checks gives a view with resolution and colour model set and the rest left as constructed.
raster_descriptor_t raster_from_img(const IMG& img)
{
    raster_descriptor_t view;
    const int64_t pitch = img.effLinePitch != 0 ? int64_t(img.effLinePitch) : int64_t(img.width) * img.pixelpitch;
    // The pitches are checked in 64 bits because the view keeps strides in bits as 32-bit values:
    // a line may take at most 268,435,455 bytes. A negative pitch fails too, as it is less than a
    // packed row.
    const bool sound = img.pImg && img.width > 0 && img.height > 0 && img.numColorChannels > 0 &&
                       img.pixelpitch >= img.numColorChannels && pitch >= int64_t(img.width) * img.pixelpitch &&
                       pitch * 8 <= INT32_MAX && int64_t(img.pixelpitch) * 8 <= INT32_MAX;
    view.resolution = vector2t_t<double>(img.res_dpi, img.res_dpi_vert);
    view.colour_model = img.ColChannelUsage == CCH_RGB ? 2 : 4;
    if (!sound)
        return view;
    view.dim = vector2t_t<int>(img.width, img.height);
    view.pixel_stride = img.pixelpitch * 8;
    view.channel_step = 8;
    view.line_stride = int32_t(pitch * 8);
    view.channels = img.numColorChannels;
    view.bits_per_sample = 8;
    view.sample_type = 0;
    view.data_pointer = img.pImg;
    return view;
}

// Takes the first pixel of each 3x3 block and keeps the largest of its first three bytes. A raster
// of 3002 x 2000 gives 1000 x 666; leftover columns and rows are dropped.
std::shared_ptr<image_t> subsample_rgbmax(const raster_descriptor_t& raster)
{
    const vector2t_t<int> size(raster.dim.x / 3, raster.dim.y / 3);
    if (!raster.data_pointer || size.x < 1 || size.y < 1)
        return nullptr;
    auto sub = std::make_shared<image_t>(raster_descriptor_t(size, 1));
    sub->get_descriptor().resolution = raster.resolution / 3.0;
    const raster_descriptor_t& out = sub->get_descriptor();
    const ptrdiff_t step = raster.pixel_stride / 8 * 3, row = raster.line_stride / 8 * 3;
    for (int y = 0; y < size.y; ++y)
    {
        const unsigned char* p = raster.data_pointer + ptrdiff_t(y) * row;
        unsigned char* o = get_sl_pointer(out, y);
        for (int x = 0; x < size.x; ++x, p += step)
            o[x] = libkesp::gmax3<unsigned char>(p[0], p[1], p[2]);
    }
    return sub;
}

// Gives the absolute brightness difference across columns, so upright edges stand out: a step of
// 30 over five rows gives 150, and steps of 51 or more reach the cap of 255. The last five rows
// and columns of the destination are not written. The two rasters must not share memory, since row
// y - 1 of the source is read again after that row of output is written.
void convolution(const raster_descriptor_t& source, const raster_descriptor_t& destination)
{
    const int w = source.dim.x, h = source.dim.y;
    if (!source.data_pointer || !destination.data_pointer || destination.dim.x != w || destination.dim.y != h)
        return;
    if (w < 6 || h < 6)
        return;
    // Each output is the five rows from y down in column x + 4 less those in column x: the columns' five-row sums
    // are kept for the current row and moved down a row at a time.
    std::vector<int> column(size_t(w), 0);
    for (int x = 0; x < w; ++x)
        for (int r = 0; r < 5; ++r)
            column[size_t(x)] += sample(source, x, r);
    for (int y = 0; y <= h - 6; ++y)
    {
        if (y > 0)
            for (int x = 0; x < w; ++x)
                column[size_t(x)] += int(sample(source, x, y + 4)) - int(sample(source, x, y - 1));
        for (int x = 0; x <= w - 6; ++x)
            sample(destination, x, y) =
                (unsigned char)std::min(std::abs(column[size_t(x) + 4] - column[size_t(x)]), 255);
    }
}

// Follows pixels of value 0 downwards from start, trying straight down, then left, then right. The
// path is marked in the raster even when it turns out too short, so later descents cannot run over
// it again.
vertical_segment_t __descent(const raster_descriptor_t& raster, vector2t_t<int> start, unsigned min_length)
{
    const int w = raster.dim.x, h = raster.dim.y;
    double* segmentx = path.x.data();
    double* segmenty = path.y.data();
    int x = start.x, y = start.y, straight = 0, n = 0;
    // The first test keeps the look at the next row inside the raster, the second keeps n inside
    // the path buffers.
    while (y < h - 1 && n < kPathCapacity)
    {
        const int next = y + 1;
        if (sample(raster, x, next) == 0)
            ++straight;
        else if (x >= 1 && sample(raster, x - 1, next) == 0)
        {
            // A sideways step needs 15 straight rows before it. The count is not reset afterwards,
            // so a path that has them may keep drifting.
            if (straight < 15)
                break;
            --x;
        }
        else
        {
            if (x >= w - 1 || sample(raster, x + 1, next) != 0 || straight < 15)
                break;
            ++x;
        }
        // The value 128 is no longer 0, so the caller's scan will not start a new path on this
        // pixel.
        sample(raster, x, next) = 128;
        segmentx[n] = std::clamp(x, 0, w);
        segmenty[n] = std::clamp(y, 0, h);
        ++n;
        ++y;
    }
    vertical_segment_t segment;
    if (unsigned(n) < min_length)
        return segment;
    double a = 0.0, b = 0.0;
    // Rows follow one another without gaps, so the index stands in for the row and b is in columns
    // per row: 0.1 is a drift of 10 columns in 100 rows.
    regressionline(segmentx, n, a, b);
    segment.slope = b;
    // With min_length 0 an empty path gets this far, and there is no first or last point to read.
    if (n > 0)
    {
        segment.start = vector2t_t<int>(int(segmentx[0]), int(segmenty[0]));
        segment.end = vector2t_t<int>(int(segmentx[n - 1]), int(segmenty[n - 1]));
    }
    return segment;
}

void reset_book_orientation()
{
}

book_orientation_t find_book_orientation(const IMG& img, long left_margin, long right_margin)
{
    return find_book_orientation(raster_from_img(img), nullptr, left_margin, right_margin);
}

// Margins are in pixels of the full raster, while the segments, the axis points and the lengths
// are in the 1:3 subsample.
book_orientation_t find_book_orientation(const raster_descriptor_t& raster, std::vector<vertical_segment_t>* segments,
                                         long left_margin, long right_margin)
{
    book_orientation_t result;
    result.computed = true;
    OutputDebugString("FIND BOOK ORIENTATION!");

    std::vector<vertical_segment_t> found;
    std::shared_ptr<image_t> sub = subsample_rgbmax(raster);
    int width = 0, height = 0;
    if (sub)
    {
        image_t edges(*sub);
        const raster_descriptor_t& subView = sub->get_descriptor();
        const raster_descriptor_t& view = edges.get_descriptor();
        width = view.dim.x;
        height = view.dim.y;
        convolution(subView, view);
        // The descents start from and follow value 0, so the levels must be set after the
        // convolution and before the scan.
        levelrange(view, 140, 255);

        const double resScale = raster.resolution.x / 300.0;
        // The division is done in integers, so 3002 / 1000 gives 3. With a left margin of 300 the
        // scan then starts at column 100; margins that overlap leave it empty.
        const double factor = double(raster.dim.x / width);
        const int first = int(std::clamp(double(left_margin) / factor, 0.0, double(width)));
        const int last = int(std::clamp(double(width) - double(right_margin) / factor, 0.0, double(width)));
        // At 300 dpi a path needs 300 subsample rows, which is 900 rows of the raster. The upper
        // clamp matches the most points a path can hold.
        const double minLength = std::clamp(resScale * 300.0, 0.0, double(kPathCapacity));
        const double minStart = resScale * 50.0;
        // Going from the top down meets a path at its upper end first, so it is followed in one
        // piece.
        for (int y = 0; y < height; ++y)
            for (int x = first; x < last; ++x)
            {
                if (sample(view, x, y) != 0)
                    continue;
                vertical_segment_t s = __descent(view, vector2t_t<int>(x, y), unsigned(int(minLength)));
                // A path that keeps one column (an upright page side, the fold of a book lying straight) has the
                // slope 0 as much as the empty answer of a short path; only the latter is dropped.
                const bool path = std::fabs(s.slope) > 0.0000001 || s.end.y > s.start.y;
                if (std::fabs(s.slope) <= kMaxSlope && path && s.start.y >= minStart)
                    found.push_back(s);
            }
    }
    // Filled before the early return below, so the caller's old list is replaced even when nothing
    // was found.
    if (segments)
        *segments = found;
    result.segments = found;

    double maxLen = 0.0;
    for (const vertical_segment_t& s : found)
        maxLen = std::max(maxLen, vector2t_t<double>(s.start - s.end).absolute());
    Printf(L"Number of vsegments: %d", int(found.size()));

    double sumWS = 0.0, sumW = 0.0, sumStrong = 0.0;
    vector2t_t<double> centreSum;
    const int half = width / 2;
    for (const vertical_segment_t& s : found)
    {
        const double xmid = (s.start.x + s.end.x) / 2.0;
        const double length = vector2t_t<double>(s.start - s.end).absolute();
        // Falls from 1 at the middle column to 0 at the sides. At width 1000 a segment centred on
        // column 250 gets 0.5; at half the greatest length its weight is 0.354 * 0.933 = 0.33.
        const double nearness = half > 0 ? std::max(0.0, 1.0 - std::fabs(xmid - half) / half) : 0.0;
        const double w = std::pow(nearness, 1.5) * (maxLen > 0.0 ? std::pow(length / maxLen, 0.1) : 1.0);
        sumWS += w * s.slope;
        sumW += w;
        // The axis position comes from central segments alone: for the longest one, a weight of
        // 0.5 needs a nearness of about 0.63, or columns 315 to 685 of 1000. The slope average
        // takes in the lighter ones too.
        if (w >= 0.5)
        {
            centreSum = centreSum + vector2t_t<double>((s.start + s.end) / 2) * w;
            sumStrong += w;
        }
        __draw_line(raster, s.start, vector2t_t<int>(int(s.start.x + s.slope * (height - s.start.y)), height - 1));
    }

    const vector2t_t<double> centre =
        sumStrong > 0.0 ? centreSum / sumStrong : vector2t_t<double>(vector2t_t<int>(width / 2, height / 2));
    if (found.empty())
    {
        result.message = "no vertical segments";
        OutputDebugString("No vertical segments");
        return result;
    }
    // Segments that all lie at the outermost columns weigh nothing: the axis is then taken as vertical, with no
    // confidence, instead of the not-a-number of 0 / 0.
    const double mean = sumW > 0.0 ? sumWS / sumW : 0.0;
    // Rows count downwards, so a slope of 0 gives 90 degrees and a slope of 0.1, leaning right on
    // the way down, gives about 84.3.
    const double a = kPi / 2.0 - std::atan(mean);
    result.angle = a * 180.0 / kPi;
    // No weight exceeds 1, so this stays between 0 and 1; a mean weight of 0.33 gives about 0.8.
    result.confidence = std::pow(sumW / double(found.size()), 0.2);
    const vector2t_t<double> d(std::cos(a), std::sin(a));
    // The distances are measured along the unit vector d. With centre (500, 600), height 1200 and
    // slope 0.1, the bottom point is about (559.7, 1197) and the top point (440.3, 3).
    result.bottom_point = centre + d * (height - centre.y);
    result.top_point = centre - d * centre.y;
    __draw_line(raster, vector2t_t<int>(centre), vector2t_t<int>(result.bottom_point));
    __draw_line(raster, vector2t_t<int>(centre), vector2t_t<int>(result.top_point));
    return result;
}
