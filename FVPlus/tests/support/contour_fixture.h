// The contour stages' fixture: a synthetic book rendered and analysed by the region map, with the two-page layout
// of its two largest regions. It sets the contour settings for the book's resolution.
#pragma once

#include "book_contours2/contour_records.h"
#include "book_contours2/contour_settings.h"
#include "book_contours2/lower_contour.h"
#include "book_contours2/orientation.h"
#include "book_contours2/regionmap.h"

#include "fvplus_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace fvtest
{
using libkesp::vector2t_t;

// The contour code's process-wide scale as the code starts (sub-image scale 5, resolution correction 1), put back
// by a test that changed it.
inline void ResetContourScale()
{
    g_scale_factor = 5;
    g_resolutionCorrection = 1.0;
}

// A contour test (of Base, a gtest fixture) that leaves the process-wide scale as the code starts.
template <class Base = ::testing::Test> class ContourScaleTest : public Base
{
protected:
    void TearDown() override
    {
        ResetContourScale();
    }
};

// A test at the region map's sub-image scale 6 with dilation 6 and no resolution correction; afterwards the scale
// is as the code starts.
class SubImageTest : public ContourScaleTest<>
{
protected:
    void SetUp() override
    {
        g_scale_factor = 6;
        g_dilationParam = 6;
        g_resolutionCorrection = 1.0;
    }
};

// What a contour stage is given when there is nothing to find: a two-page layout without regions (twoPages) and
// one book region without points (single), over a 100 x 100 grey image of nothing.
struct EmptyStage
{
    EmptyStage()
    {
        twoPages.kind = 1;
    }
    initial_book_t twoPages;
    initial_book_t single; // kind 0
    std::unique_ptr<image_t> grey = MakeImage(100, 100, 1);
    book_orientation_t orientation;
    std::vector<vertical_segment_t> segments;
};

// A rendered book with its region analysis and the two-page layout from its two largest regions.
struct AnalysedBook
{
    std::unique_ptr<BookImage> book;
    raster_descriptor_t raster;
    region_analysis_t regions;
    raster_descriptor_t grey;
    initial_book_t layout;
};

inline AnalysedBook AnalyseBook(const BookSpec& spec)
{
    g_scale_factor = 6;
    g_dilationParam = 6;
    g_resolutionCorrection = spec.dpi / 300.0;
    AnalysedBook a;
    a.book = RenderBook(spec);
    a.raster = raster_from_img(a.book->img);
    a.regions = find_initial_regions(a.raster, 0, 0, 0);
    a.grey = a.regions.image->get_descriptor();
    a.grey.resolution = a.raster.resolution;
    if (a.regions.regions.size() >= 2)
    {
        const region_t& r0 = a.regions.regions[0];
        const region_t& r1 = a.regions.regions[1];
        a.layout.kind = 1;
        a.layout.left_page = r0.centre.x < r1.centre.x ? r0 : r1;
        a.layout.right_page = r0.centre.x < r1.centre.x ? r1 : r0;
    }
    return a;
}

// The book's lower contour and the lower fold point that the detection hands to the upper contour; false when
// the lower contour is not valid.
inline bool LowerFold(AnalysedBook& a, book_orientation_t& orientation, vector2t_t<int>& fold)
{
    std::vector<vertical_segment_t> segments;
    const contour_t lower = lower_contour(a.layout, a.raster, a.grey, raster_descriptor_t(), orientation, segments);
    if (!lower.is_valid())
        return false;
    fold = (lower.left.front() + lower.right.front()) / 2;
    return true;
}

// How a point list lies on a true page edge of the book (upper or lower): the largest distance from the edge
// across the axis, the number of points farther than tolerance (leaving out those within foldBand of the fold,
// where the fits smooth the edge's cusp), and how far out along the page its last point lies.
struct EdgeFit
{
    double worst = 0.0;
    int off = 0;
    double outer = 0.0;
};

template <class P>
EdgeFit MeasureEdge(const BookSpec& spec, const std::vector<P>& list, bool upper, double tolerance,
                    double foldBand = 0.0)
{
    EdgeFit fit;
    for (const P& p : list)
    {
        double u, v;
        spec.toBook(p.x, p.y, u, v);
        const double d = std::fabs(v - (upper ? spec.top(u) : spec.bottom(u)));
        fit.worst = std::max(fit.worst, d);
        fit.off += d > tolerance && std::fabs(u) > foldBand;
    }
    if (!list.empty())
    {
        double v;
        spec.toBook(list.back().x, list.back().y, fit.outer, v);
        fit.outer = std::fabs(fit.outer);
    }
    return fit;
}

// Both lists of a stage start at the fold column and run outwards one column a point.
inline void ExpectOutwardsByColumn(const contour_t& c)
{
    ASSERT_FALSE(c.left.empty());
    ASSERT_FALSE(c.right.empty());
    EXPECT_EQ(c.left.front().x, c.right.front().x);
    for (size_t i = 1; i < c.left.size(); ++i)
        ASSERT_EQ(c.left[i].x, c.left[i - 1].x - 1);
    for (size_t i = 1; i < c.right.size(); ++i)
        ASSERT_EQ(c.right[i].x, c.right[i - 1].x + 1);
}
} // namespace fvtest
