// Book contour detection.
#include "book_contours2.h"

#include "contour_settings.h"
#include "lower_contour.h"
#include "numerics/saturate.h"
#include "raster_ops.h"
#include "upper_contour.h"

#include "libkesp/job_t.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

using libkesp::rectt_t;
using libkesp::vector2t_t;

namespace
{
const double kPi = 3.14159265358979323846;

double lean(const Point& p, const Point& l, double zero)
{
    const double dy = std::fabs(p.y - l.y);
    return std::atan(std::fabs(p.x - l.x) / (dy == 0.0 ? zero : dy)) * 180.0 / kPi;
}

// The first point of the list whose line from l leans closest to tilt: its index, or -1 for an empty list.
int best_lean(const std::vector<Point>& list, const Point& l, double tilt, double& best)
{
    best = 1000.0;
    int index = -1;
    for (size_t i = 0; i < list.size(); ++i)
    {
        const double d = std::fabs(lean(list[i], l, 1e-15) - tilt);
        if (d < best)
        {
            best = d;
            index = int(i);
        }
    }
    return index;
}

// Both lists of a contour moved onto the edge as one edge across the fold (the fold line hides the edge at the
// lists' first points, which the points beyond the fold on the other page then hold in place), and started again
// at the fold that edge shows.
void snap_pair(contour_t& c, const raster_descriptor_t& grey, bool lower)
{
    if (c.left.empty() || c.right.empty())
        return;
    std::vector<vector2t_t<int>> edge(c.left.rbegin(), c.left.rend());
    edge.insert(edge.end(), c.right.begin() + 1, c.right.end());
    const std::vector<bool> seen = snap_to_edge(edge, grey, lower);
    const size_t fold = refine_fold(edge, seen, c.left.size() - 1);
    c.left.assign(edge.rend() - ptrdiff_t(fold) - 1, edge.rend());
    c.right.assign(edge.begin() + ptrdiff_t(fold), edge.end());
}

// Every second point below index 100, every tenth from there, inside the working raster.
void transfer(const std::vector<vector2t_t<int>>& from, std::vector<Point>& to, int width, int height)
{
    for (size_t i = 0; i < from.size(); i += i < 100 ? 2 : 10)
    {
        const vector2t_t<int>& p = from[i];
        if (0 < p.x && p.x < width && 0 < p.y && p.y < height)
            to.push_back(Point(p.x, p.y));
    }
}
} // namespace

int detect_book_contour(const IMG& img, book_contour_t& contour, book_orientation_t orientation)
{
    g_scale_factor = 6;
    return detect_book(raster_from_img(img), contour, orientation);
}

int detect_book(const raster_descriptor_t& raster, book_contour_t& contour, book_orientation_t orientation)
{
    contour.left.clear();
    contour.right.clear();
    timer_t_ timer;
    g_debugDisplay = contour.debug;

    // A 600-dpi scan is analysed at half size; its view keeps the resolution fields.
    const bool halved = std::fabs(raster.resolution.x - 600.0) < 0.01;
    std::unique_ptr<image_t> half;
    raster_descriptor_t working = raster;
    if (halved)
    {
        const vector2t_t<int> size(raster.dim.x / 2, raster.dim.y / 2);
        half = std::make_unique<image_t>(raster_descriptor_t(size, std::max(1, raster.channels)));
        raster_descriptor_t picked = raster;
        picked.dim = size;
        picked.pixel_stride *= 2;
        picked.line_stride *= 2;
        copy_pixel_data(half->get_descriptor(), picked);
        working = half->get_descriptor();
        working.resolution = raster.resolution;
        working.colour_model = raster.colour_model;
        // The half-size raster has the pixel sizes of 300 dpi; the previous image's factor must not carry over.
        g_resolutionCorrection = 1.0;
    }
    else
        g_resolutionCorrection = raster.resolution.x / 300.0;
    const int ww = working.dim.x, wh = working.dim.y;

    g_dilationParam = contour.scan_type == 3 ? 2 : 6;
    contour.left.resize(2);
    contour.right.resize(2);
    Printf(L"before initial: %i\n", int(timer.snapshot()));

    // The orientation search beside the region search, unless the caller has one. The caller's was searched on the
    // whole image: on a halved one its axis lies at half the coordinates (the stages take their fallback fold
    // points from it).
    std::vector<vertical_segment_t> segments;
    std::unique_ptr<job_t> worker;
    if (orientation.computed)
    {
        segments = orientation.segments;
        if (halved)
            orientation = orientation_on_half_size(orientation);
    }
    else
    {
        const long left = contour.left_margin, right = contour.right_margin;
        std::vector<vertical_segment_t>* out = &segments;
        try
        {
            worker = std::make_unique<job_t>();
            worker->execute<book_orientation_t>(
                [working, out, left, right]() { return find_book_orientation(working, out, left, right); });
        }
        catch (unsigned int)
        {
            // No thread to be had: the search runs here instead.
            worker.reset();
            orientation = find_book_orientation(working, out, left, right);
        }
    }
    region_analysis_t regions =
        find_initial_regions(working, g_debugDisplay, contour.left_margin, contour.right_margin);
    Printf(L"before initial 2: %i\n", int(timer.snapshot()));
    if (worker)
    {
        worker->wait(INFINITE);
        orientation = worker->result<book_orientation_t>();
    }

    const int s = std::max(1, g_scale_factor);
    const rectt_t<int> frame(vector2t_t<int>(0, 0), vector2t_t<int>(ww / s, wh / s));
    initial_book_t book = detect_initial_book_information(frame, regions.regions);
    if (book.kind == 0)
    {
        Printf(L"not detected\n");
        return -1;
    }
    Printf(L"initial: %i\n", int(timer.snapshot()));
    raster_descriptor_t grey = regions.image->get_descriptor();
    grey.resolution = working.resolution;
    if (g_debugDisplay & 0x100)
        write_debug_image(grey, "intermedGrey.tif");
    const raster_descriptor_t track;

    contour_t lower = lower_contour(book, working, grey, track, orientation, segments);
    Printf(L"lower: %i\n", int(timer.snapshot()));
    if (!lower.is_valid())
        return -1;
    snap_pair(lower, grey, true);
    vector2t_t<int> lowerFold = (lower.left.front() + lower.right.front()) / 2;
    contour_t upper = upper_contour(book, working, grey, track, orientation, segments, lowerFold);
    Printf(L"upper: %i\n", int(timer.snapshot()));
    if (!upper.is_valid())
        return -1;

    // The contours are fits over whole pages; where a page edge bends into the fold faster than a polynomial can
    // follow, they leave the edge by several pixels. The edge itself is in the grey view: each list is moved onto it.
    snap_pair(upper, grey, false);

    contour.found = 1.0;
    transfer(upper.left, contour.left[UPPER_CURVE], ww, wh);
    transfer(lower.left, contour.left[LOWER_CURVE], ww, wh);
    transfer(upper.right, contour.right[UPPER_CURVE], ww, wh);
    transfer(lower.right, contour.right[LOWER_CURVE], ww, wh);
    Point L(lowerFold.x, lowerFold.y);
    if (halved)
    {
        for (auto* side : {&contour.left, &contour.right})
            for (std::vector<Point>& list : *side)
                for (Point& p : list)
                    p = p * 2.0;
        L = L * 2.0;
    }

    int result = 0;
    if (orientation.confidence > BOOK_ROTATION_CONFIDENCE_CHECK_THRESHOLD)
    {
        std::vector<Point>& upperLeft = contour.left[UPPER_CURVE];
        std::vector<Point>& upperRight = contour.right[UPPER_CURVE];
        Point U = upperLeft.empty() ? Point(ww / 2, wh / 4) : upperLeft.front();
        const double tilt = std::fabs(orientation.angle - 90.0);
        const double found = lean(U, L, 1e-19);
        const double deviation = std::fabs(found - tilt);
        const double confidence = orientation.confidence;
        DebugPrintf("Found folding point upper: %5.0f,%5.0f  lower: %d,%d \n", U.x, U.y, lowerFold.x, lowerFold.y);
        DebugPrintf("Orientation folding point upper: %5.0f,%5.0f  lower: %5.0f,%5.0f \n", orientation.bottom_point.x,
                    orientation.bottom_point.y, orientation.top_point.x, orientation.top_point.y);
        DebugPrintf("Difference between current(%5.2f) and calculated angle(%5.2f): %5.2f Confidence level: %5.2f\n",
                    found, orientation.angle - 90.0, deviation, confidence);
        if (deviation >= 1.7 || (deviation >= 1.0 && confidence > BOOK_ROTATION_CONFIDENCE_THRESHOLD))
        {
            // Move the upper fold along the upper contour to the point whose line from the lower fold leans as the
            // book's axis does.
            double bestLeft = 1000.0, bestRight = 1000.0;
            const int left = best_lean(upperLeft, L, tilt, bestLeft);
            int right = -1;
            bool searchedRight = false;
            if (bestLeft >= 0.1)
            {
                Printf(L"Check right side!");
                right = best_lean(upperRight, L, tilt, bestRight);
                searchedRight = true;
            }
            if (searchedRight && right >= 0 && bestRight <= bestLeft)
            {
                upperLeft.insert(upperLeft.begin(), upperRight.rend() - right - 1, upperRight.rend());
                upperRight.erase(upperRight.begin(), upperRight.begin() + right);
            }
            else if (left >= 0)
            {
                upperRight.insert(upperRight.begin(), upperLeft.rend() - left - 1, upperLeft.rend());
                upperLeft.erase(upperLeft.begin(), upperLeft.begin() + left);
            }
            if (!upperLeft.empty())
                U = upperLeft.front();
            Printf(L"Corrected upper folding point: %5.0f,%5.0f\n", U.x, U.y);
        }
        const vector2t_t<int> u(trunc_int(U.x), trunc_int(U.y)), l(trunc_int(L.x), trunc_int(L.y));
        __draw_line(working, u, l);
        __draw_line(working, l,
                    vector2t_t<int>(trunc_int(U.x + std::fabs(L.y - U.y) / std::tan(-orientation.angle * kPi / 180.0)),
                                    trunc_int(U.y)));
        if (deviation >= 4.0 || (deviation >= 2.0 && confidence > BOOK_ROTATION_CONFIDENCE_THRESHOLD))
        {
            OutputDebugString("Resetting found folder due to deviating folding angle!");
            contour.found = 0.1;
            result = -1;
        }
    }
    if ((g_debugDisplay & 0x100) && track.data_pointer)
        write_debug_image(track, "trackimage.tif");
    return result;
}

book_orientation_t orientation_on_half_size(book_orientation_t orientation)
{
    orientation.top_point = orientation.top_point * 0.5;
    orientation.bottom_point = orientation.bottom_point * 0.5;
    return orientation;
}

initial_book_t detect_initial_book_information(const rectt_t<int>& frame, const std::vector<region_t>& regions)
{
    initial_book_t book;
    const double s2 = double(g_scale_factor) * g_scale_factor;
    const double frameArea = rect_area(frame);
    auto boxArea = [&](const region_t& r) { return rect_area(r.box) * s2; };
    auto single = [&](const region_t& r0, const wchar_t* format) {
        const double p1 = boxArea(r0), a1 = rect_aspect(r0.box);
        Printf(format, p1, 0.15 * frameArea, a1, 1.1);
        if (p1 >= 0.15 * frameArea && a1 >= 1.1)
        {
            book.kind = 2;
            book.single_page = r0;
        }
    };
    if (regions.empty())
    {
        book.message = "No initial regions found";
        return book;
    }
    // Two regions may well be the two pages: they are judged as a pair like any two largest regions (taking the
    // largest alone would call every book whose pages are its only two regions no book).
    if (regions.size() < 2)
    {
        single(regions[0], L"One candidate: p1_box: %5.2f min area: %5.2f p1_Aspect: %5.2f aspect match: %5.2f  \n");
        return book;
    }
    const region_t& r0 = regions[0];
    const region_t& r1 = regions[1];
    auto nonZero = [](double v) { return v == 0.0 ? 1e-33 : v; };
    const double p1 = nonZero(boxArea(r0)), p2 = nonZero(boxArea(r1));
    const double similarity = std::min(p1, p2) / std::max(p1, p2);
    const double a1 = nonZero(rect_aspect(r0.box)), a2 = nonZero(rect_aspect(r1.box));
    const double aspectMatch = std::min(a1, a2) / std::max(a1, a2);
    Printf(L"Two candidates: p1_box: %5.2f p2_box: %5.2f min area: %5.2f similarity: %5.2f aspect match: %5.2f  \n", p1,
           p2, 0.075 * frameArea, 0.75, 0.75);
    if (p1 >= 0.075 * frameArea && p2 >= 0.075 * frameArea && similarity >= 0.75 && aspectMatch >= 0.75)
    {
        const vector2t_t<int> c0 = (r0.box.top_left + r0.box.bottom_right) / 2;
        const vector2t_t<int> c1 = (r1.box.top_left + r1.box.bottom_right) / 2;
        const bool firstRight = c1.x <= c0.x;
        book.left_page = firstRight ? r1 : r0;
        book.right_page = firstRight ? r0 : r1;
        book.kind = 1;
        return book;
    }
    single(r0, L"Two candidates(single book): p1_box: %5.2f min area: %5.2f p1_Aspect: %5.2f aspect match: %5.2f  \n");
    return book;
}
