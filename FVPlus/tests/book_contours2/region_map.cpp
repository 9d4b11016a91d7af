// The region map on a synthetic book (two page regions at their known places), the thresholded grey image, the
// fill and its limits, the dilation, and the small rectangle, tracking and histogram helpers.
#include "book_contours2/contour_settings.h"
#include "book_contours2/orientation.h"
#include "book_contours2/regionmap.h"

#include "support/contour_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

using fvtest::At;
using libkesp::rectt_t;
using libkesp::vector2t_t;

namespace
{
using RegionMap = fvtest::SubImageTest;

TEST_F(RegionMap, TwoPagesOfABookAreTheTwoLargestRegions)
{
    fvtest::BookSpec spec;
    spec.tilt = 1.0;
    auto book = fvtest::RenderBook(spec);
    region_analysis_t a = find_initial_regions(raster_from_img(book->img), 0, 0, 0);
    ASSERT_GE(a.regions.size(), 2u);
    ASSERT_TRUE(a.image);
    EXPECT_EQ(a.image->get_descriptor().dim, vector2t_t<int>(spec.width, spec.height));
    const region_t& r0 = a.regions[0];
    const region_t& r1 = a.regions[1];
    const region_t& left = r0.centre.x < r1.centre.x ? r0 : r1;
    const region_t& right = r0.centre.x < r1.centre.x ? r1 : r0;
    // Each page region covers its page but for the band that the edges and their dilation take.
    const double pageArea = spec.pageWidth * spec.pageHeight / 36.0;
    EXPECT_GT(left.area, 0.8 * pageArea);
    EXPECT_LT(left.area, pageArea);
    EXPECT_GT(right.area, 0.8 * pageArea);
    double fx, fy;
    spec.toImage(0, 0, fx, fy);
    EXPECT_LT(left.box.bottom_right.x * 6, fx);
    EXPECT_GT(right.box.top_left.x * 6, fx - 10);
    EXPECT_NEAR(left.box.top_left.x * 6, spec.cx - spec.pageWidth - 15, 40);
    EXPECT_NEAR(right.box.bottom_right.x * 6, spec.cx + spec.pageWidth + 15, 40);
    // The profiles follow the page edges: the lower edge at the middle of the left page, in sub-image rows.
    double ex, ey;
    spec.toImage(-500, spec.bottom(-500), ex, ey);
    const int column = int(ex / 6);
    ASSERT_LT(size_t(column), left.bottom->size());
    EXPECT_NEAR((*left.bottom)[size_t(column)] * 6, ey, 36);
    EXPECT_NEAR((*left.top)[size_t(column)] * 6, ey - spec.pageHeight, 40);
    EXPECT_EQ((*left.top)[0], spec.height / 6);
    EXPECT_EQ((*left.bottom)[0], -1);
    // The regions are sorted: box area plus twice the area, largest first.
    for (size_t i = 1; i < a.regions.size(); ++i)
        EXPECT_GE(rect_area(a.regions[i - 1].box) + 2 * a.regions[i - 1].area,
                  rect_area(a.regions[i].box) + 2 * a.regions[i].area);
}

TEST_F(RegionMap, GreyImageThresholdFallsDownTheImageAndKeepsOutTheMargins)
{
    const int w = 20, h = 40;
    auto image = fvtest::MakeImage(w, h, 3);
    const raster_descriptor_t& v = image->get_descriptor();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            At(v, x, y, 0) = 100;
            At(v, x, y, 1) = 100;
            At(v, x, y, 2) = 104; // grey (100 + 200 + 104) / 4 = 101
        }
    region_analysis_t a = find_initial_regions(v, 0, 3, 2);
    const raster_descriptor_t& g = a.image->get_descriptor();
    // t = 115 - y * 40 / 40: the grey value 101 exceeds it from row 15 on (t = 100), not at row 14 (t = 101).
    EXPECT_EQ(At(g, 10, 14), 0);
    EXPECT_EQ(At(g, 10, 15), 101);
    EXPECT_EQ(At(g, 3, 30), 0); // left margin: x must exceed 3
    EXPECT_EQ(At(g, 4, 30), 101);
    EXPECT_EQ(At(g, 17, 30), 101);
    EXPECT_EQ(At(g, 18, 30), 0); // right margin: x < 20 - 2
}

TEST_F(RegionMap, OneChannelImagesUseTheirOwnSample)
{
    auto image = fvtest::MakeImage(12, 12, 1);
    const raster_descriptor_t& v = image->get_descriptor();
    for (int x = 0; x < 12; ++x)
        At(v, x, 11) = x == 11 ? 200 : 0;
    region_analysis_t a = find_initial_regions(v, 0, 0, 0);
    EXPECT_EQ(At(a.image->get_descriptor(), 11, 11), 200);
    EXPECT_EQ(At(a.image->get_descriptor(), 10, 11), 0);
}

TEST_F(RegionMap, NoPixelsNoRegions)
{
    region_analysis_t a = find_initial_regions(raster_descriptor_t(), 0, 0, 0);
    EXPECT_TRUE(a.regions.empty());
}

// A one-channel mask: 255 everywhere, 0 in the given rectangles (inclusive corners).
std::unique_ptr<image_t> Mask(int w, int h, const std::vector<rectt_t<int>>& free)
{
    auto image = fvtest::MakeImage(w, h, 1);
    const raster_descriptor_t& v = image->get_descriptor();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            bool inside = false;
            for (const rectt_t<int>& r : free)
                inside = inside || r.contains_point(vector2t_t<int>(x, y));
            At(v, x, y) = inside ? 0 : 255;
        }
    return image;
}

TEST_F(RegionMap, FillOfAConcaveRegion)
{
    // A U: two legs joined at the bottom.
    auto image =
        Mask(40, 40, {rectt_t<int>(10, 10, 14, 30), rectt_t<int>(25, 10, 29, 30), rectt_t<int>(15, 26, 24, 30)});
    const raster_descriptor_t& v = image->get_descriptor();
    auto scratch = std::make_shared<std::vector<vector2t_t<int>>>(40 * 40);
    region_t r = detect_region_at(scratch, v, 100.0, vector2t_t<int>(27, 10));
    const double area = 2 * 5 * 21 + 10 * 5;
    EXPECT_EQ(r.area, area);
    ASSERT_TRUE(r.points);
    EXPECT_EQ(r.points->size(), size_t(area));
    EXPECT_EQ(r.box.top_left, vector2t_t<int>(10, 10));
    EXPECT_EQ(r.box.bottom_right, vector2t_t<int>(29, 30));
    EXPECT_DOUBLE_EQ(r.centre.x, 19.5);
    EXPECT_EQ((*r.top)[20], 26);
    EXPECT_EQ((*r.top)[12], 10);
    EXPECT_EQ((*r.bottom)[12], 30);
    EXPECT_EQ((*r.top)[5], 40);
    EXPECT_EQ((*r.bottom)[5], -1);
    EXPECT_EQ(At(v, 20, 28), 255); // filled
    // The copy shares the arrays.
    region_t copy = r;
    EXPECT_EQ(copy.points.get(), r.points.get());
}

TEST_F(RegionMap, RegionsBelowTheMinimumAreaAndAtTheEdges)
{
    // 99 pixels (9 x 11) and 100 (10 x 10) well inside; one of 100 touching the 5-pixel band at the top.
    auto image =
        Mask(80, 60, {rectt_t<int>(10, 10, 18, 20), rectt_t<int>(30, 10, 39, 19), rectt_t<int>(50, 5, 59, 14)});
    std::vector<region_t> found = detect_regions(image->get_descriptor(), true);
    // The background is one more region, touching every edge.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].area, 100.0);
    EXPECT_EQ(found[0].box.top_left, vector2t_t<int>(30, 10));

    auto again =
        Mask(80, 60, {rectt_t<int>(10, 10, 18, 20), rectt_t<int>(30, 10, 39, 19), rectt_t<int>(50, 5, 59, 14)});
    std::vector<region_t> loose = detect_regions(again->get_descriptor(), false);
    ASSERT_EQ(loose.size(), 2u);                              // the band does not matter, the 99 pixels still do
    EXPECT_EQ(loose[0].box.top_left, vector2t_t<int>(50, 5)); // in the order found, row by row
    EXPECT_EQ(loose[1].box.top_left, vector2t_t<int>(30, 10));
    // A region spanning the whole height is dropped without the strict test too.
    auto tall = Mask(80, 60, {rectt_t<int>(20, 0, 40, 59)});
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x)
            if (x < 20 || x > 40)
                At(tall->get_descriptor(), x, y) = 255;
    EXPECT_TRUE(detect_regions(tall->get_descriptor(), false).empty());
}

TEST_F(RegionMap, RaggedRegionsFillInPartWhenTheStackIsFull)
{
    // A free middle column between two columns of alternating free and set rows: every free neighbour row opens
    // a span, far more than the 10000 entries of the stack.
    const int w = 3, h = 50000;
    auto image = fvtest::MakeImage(w, h, 1);
    const raster_descriptor_t& v = image->get_descriptor();
    for (int y = 0; y < h; ++y)
    {
        At(v, 0, y) = y % 2 ? 255 : 0;
        At(v, 2, y) = y % 2 ? 255 : 0;
    }
    auto scratch = std::make_shared<std::vector<vector2t_t<int>>>(size_t(w) * h);
    region_t r = detect_region_at(scratch, v, 100.0, vector2t_t<int>(1, 0));
    EXPECT_GE(r.area, double(h));
    EXPECT_LT(r.area, double(h) * 2); // the pushes beyond the stack's room were dropped
    ASSERT_TRUE(r.points);
    EXPECT_EQ(r.points->size(), size_t(r.area));
}

TEST_F(RegionMap, DilationRefusesSmallWindowsAndColour)
{
    auto image = Mask(20, 20, {rectt_t<int>(0, 0, 19, 19)});
    const raster_descriptor_t& v = image->get_descriptor();
    At(v, 10, 10) = 200;
    EXPECT_EQ(dilate_imageRegion(v, 1, 5), -1);
    EXPECT_EQ(dilate_imageRegion(v, 5, 20), -1);
    EXPECT_EQ(At(v, 11, 10), 0);
    auto colour = fvtest::MakeImage(20, 20, 3);
    EXPECT_EQ(dilate_imageRegion(colour->get_descriptor(), 3, 3), -1);
    EXPECT_EQ(dilate_imageRegion(v, 4, 4), 0);
    // An even window reaches one sample further up and left of its pixel, so (10, 10) lights (9..12, 9..12).
    EXPECT_EQ(At(v, 12, 12), 200);
    EXPECT_EQ(At(v, 9, 9), 200);
    EXPECT_EQ(At(v, 13, 10), 0);
    EXPECT_EQ(At(v, 8, 10), 0);
}

TEST_F(RegionMap, DilationSizeFollowsTheResolution)
{
    struct Case
    {
        double dpi;
        int param;
        const char* text;
    };
    for (const Case& c : {Case{600, 6, "Using dilation param of: 6"}, Case{590, 2, "Using dilation param of: 2"},
                          Case{400, 6, "Using dilation param of: 8"}, Case{300, 6, "Using dilation param of: 6"},
                          Case{150, 2, "Using dilation param of: 1"}})
    {
        g_dilationParam = c.param;
        auto image = fvtest::MakeImage(60, 60, 3, c.dpi);
        fvtest::DebugCapture capture;
        find_initial_regions(image->get_descriptor(), 0, 0, 0);
        EXPECT_TRUE(capture.Contains(c.text)) << c.dpi << ": " << capture.Text();
        EXPECT_TRUE(capture.Contains("took ")) << c.dpi;
    }
}

TEST_F(RegionMap, InvertAndDrawRegion)
{
    auto image = fvtest::MakeImage(4, 3, 3);
    const raster_descriptor_t& v = image->get_descriptor();
    At(v, 1, 1, 2) = 5;
    __invert(v);
    EXPECT_EQ(At(v, 1, 1, 2), 250);
    EXPECT_EQ(At(v, 0, 0, 0), 255);
    region_t r;
    r.area = 2;
    r.points = std::make_shared<std::vector<vector2t_t<int>>>(
        std::vector<vector2t_t<int>>{vector2t_t<int>(0, 0), vector2t_t<int>(2, 1)});
    const unsigned char colour[3] = {1, 2, 3};
    EXPECT_EQ(draw_region(v, r, colour), 2);
    EXPECT_EQ(At(v, 0, 0, 0), 255); // position 0 is never painted
    EXPECT_EQ(At(v, 2, 1, 0), 1);
    EXPECT_EQ(At(v, 2, 1, 2), 3);
    EXPECT_EQ(draw_region(v, region_t(), colour), 0);
}

TEST_F(RegionMap, RectangleHelpers)
{
    const rectt_t<int> a(0, 0, 10, 4), b(10, 0, 20, 4), c(5, 2, 15, 8);
    EXPECT_EQ(rect_area(a), 40.0);
    EXPECT_EQ(rect_aspect(a), 2.5);
    EXPECT_EQ(rect_area(rectt_t<int>(3, 3, 3, 3)), 0.0);
    EXPECT_TRUE(std::isinf(rect_aspect(rectt_t<int>(0, 3, 5, 3))));
    // Touching rectangles do not overlap.
    rectt_t<int> none = rect_intersection(a, b);
    EXPECT_EQ(none.top_left, vector2t_t<int>(0, 0));
    EXPECT_EQ(none.bottom_right, vector2t_t<int>(0, 0));
    rectt_t<int> both = rect_intersection(a, c);
    EXPECT_EQ(both.top_left, vector2t_t<int>(5, 2));
    EXPECT_EQ(both.bottom_right, vector2t_t<int>(10, 4));
    tagRECT out{7, 7, 7, 7};
    const CRect ra(0, 0, 10, 4), rb(10, 0, 20, 4);
    EXPECT_EQ(IntersectRect(&out, &ra, &rb), 0);
    EXPECT_EQ(out.left, 7);
    const tagRECT ta{0, 0, 10, 4}, tc{5, 2, 15, 8};
    EXPECT_EQ(IntersectRect(&out, &ta, &tc), 1);
    EXPECT_EQ(out.right, 10);
    EXPECT_EQ(out.bottom, 4);
}

TEST_F(RegionMap, TrackersFollowAnEdgeAndVote)
{
    // A lower edge: bright above row 20, dark below, across the whole width.
    const int w = 30, h = 40;
    auto source = fvtest::MakeImage(w, h, 1);
    auto votes = fvtest::MakeImage(w, h, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            At(source->get_descriptor(), x, y) = y <= 20 ? 200 : 20;
    track_lower_point(source->get_descriptor(), votes->get_descriptor(), vector2t_t<int>(15, 21));
    const raster_descriptor_t& vv = votes->get_descriptor();
    // The strongest step lies between rows 18 and 22: its first row in the range y - 2 .. y + 2 wins.
    int voted = 0;
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            voted += At(vv, x, y);
    EXPECT_EQ(voted, (w - 2 - 16) + (15 - 2)); // columns 16..27 to the right, 14..2 to the left
    std::vector<vector2t_t<int>> points = collect_points(vv);
    EXPECT_EQ(points.size(), size_t(voted));
    for (const vector2t_t<int>& p : points)
        EXPECT_NEAR(p.y, 20, 2);

    auto none = fvtest::MakeImage(w, h, 1);
    track_lower_point(source->get_descriptor(), none->get_descriptor(), vector2t_t<int>(15, 3));
    track_upper_point(source->get_descriptor(), none->get_descriptor(), vector2t_t<int>(15, 35));
    EXPECT_TRUE(collect_points(none->get_descriptor()).empty());
    // An upper tracker on a lower edge finds no step of the right sign.
    track_upper_point(source->get_descriptor(), none->get_descriptor(), vector2t_t<int>(15, 20));
    EXPECT_TRUE(collect_points(none->get_descriptor()).empty());
}

TEST_F(RegionMap, HistogramAndSafeSamples)
{
    auto image = fvtest::MakeImage(5, 4, 1);
    const raster_descriptor_t& v = image->get_descriptor();
    At(v, 2, 0) = 9;
    unsigned long bins[256];
    EXPECT_EQ(calcHistogram(v, bins, 1), 0);
    // Rows 0..2 (below height - 1), offsets 0..3 (below width - channels).
    EXPECT_EQ(bins[9], 1u);
    EXPECT_EQ(bins[0], 11u);
    EXPECT_EQ(calcHistogram(v, bins, 0), 0); // a step of 0 counts every row once
    EXPECT_EQ(calcHistogram(raster_descriptor_t(), bins, 1), -1);
    EXPECT_EQ(calcHistogram(v, nullptr, 1), -1);
    EXPECT_EQ(safe_sample_at(v, 5, 0, 0), nullptr);
    EXPECT_EQ(safe_sample_at(v, 2, 0, 0), &At(v, 2, 0));
    EXPECT_EQ(half_video(v), 0);
}
} // namespace
