// Edge candidates under the page regions of a synthetic book against its known edges, the principal angle, the
// fold point of a contour, and the contour records.
#include "book_contours2/contour_candidates.h"
#include "book_contours2/contour_settings.h"

#include "support/contour_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

using fvtest::At;
using libkesp::vector2t_t;

namespace
{
using ContourCandidates = fvtest::SubImageTest;

TEST_F(ContourCandidates, CandidatesLieOnTheKnownPageEdges)
{
    fvtest::BookSpec spec;
    spec.tilt = 1.0;
    fvtest::AnalysedBook a = fvtest::AnalyseBook(spec);
    ASSERT_EQ(a.layout.kind, 1);
    const raster_descriptor_t& grey = a.grey;
    for (const region_t* page : {&a.layout.left_page, &a.layout.right_page})
        for (int which : {0, 1})
        {
            double angle = 99.0;
            std::vector<vector2t_t<int>> points = candidate_points(*page, grey, which, &angle);
            ASSERT_GT(points.size(), 100u) << which;
            int off = 0;
            for (const vector2t_t<int>& p : points)
            {
                double u, v;
                spec.toBook(p.x, p.y, u, v);
                const double edge = which == 0 ? spec.top(u) : spec.bottom(u);
                // The step lies between the last bright and the first dark row.
                off += std::fabs(v - edge) > 2.5;
            }
            // Away from the fold shadow every column finds its edge.
            EXPECT_LT(off, int(points.size()) / 20) << "which " << which;
            EXPECT_NE(angle, 99.0);
        }
}

TEST_F(ContourCandidates, SeedsLeaveOutTheProfileBorders)
{
    // A grey view with a lower edge at row 60 and a region whose bottom profile lies at sub-rows 6, 7 and 9.
    const int w = 60, h = 120;
    auto image = fvtest::MakeImage(w, h, 1);
    const raster_descriptor_t& grey = image->get_descriptor();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            At(grey, x, y) = y <= 60 ? 200 : 0;
    region_t r;
    r.bottom = std::make_shared<std::vector<int>>(std::vector<int>{6, 7, 9, 14, 13, -1, 8, 7, 7, 7});
    r.top = std::make_shared<std::vector<int>>(10, 20);
    // h / s - s = 14: values 7 to 13 give seeds; 6 does not (s < v), nor 14, nor -1.
    std::vector<vector2t_t<int>> lower = candidate_points(r, grey, 1, nullptr);
    ASSERT_EQ(lower.size(), 7u);
    EXPECT_EQ(lower[0].x, 6);
    EXPECT_EQ(lower[0].y, 60); // the first row of the strongest step, bright above and dark below
    EXPECT_EQ(lower[2].x, 24);
    std::vector<vector2t_t<int>> upper = candidate_points(r, grey, 0, nullptr);
    EXPECT_TRUE(upper.empty()); // no edge that is dark above and bright below
}

TEST_F(ContourCandidates, ThresholdsFollowTheResolution)
{
    // At 400 dpi the step of two 13-sample sums must reach 9600 / 400 = 24: an edge of 1 grey level per sample
    // (13) is not found, one of 40 is.
    const int w = 80, h = 200;
    for (int step : {1, 40})
    {
        auto image = fvtest::MakeImage(w, h, 1, 400);
        const raster_descriptor_t& grey = image->get_descriptor();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                At(grey, x, y) = y >= 100 ? 100 + step : 100;
        region_t r;
        r.top = std::make_shared<std::vector<int>>(std::vector<int>{0, 0, 21, 0});
        std::vector<vector2t_t<int>> upper = candidate_points(r, grey, 0, nullptr);
        if (step == 1)
            EXPECT_TRUE(upper.empty());
        else
        {
            ASSERT_EQ(upper.size(), 1u);
            EXPECT_EQ(upper[0], vector2t_t<int>(12, 100)); // rows 126 .. 81 (R = 46) searched
        }
    }
}

TEST_F(ContourCandidates, PrincipalAngle)
{
    std::vector<vector2t_t<int>> horizontal, vertical, diagonal;
    for (int i = 0; i < 20; ++i)
    {
        horizontal.push_back(vector2t_t<int>(i, 7));
        vertical.push_back(vector2t_t<int>(3, i));
        diagonal.push_back(vector2t_t<int>(i, i));
    }
    EXPECT_DOUBLE_EQ(principal_angle(horizontal), 0.0);
    EXPECT_DOUBLE_EQ(principal_angle(vertical), 90.0);
    EXPECT_NEAR(principal_angle(diagonal), 45.0, 1e-9);
    EXPECT_EQ(principal_angle({}), 0.0);
}

std::vector<vector2t_t<int>> Contour(int n, int fold, double depth)
{
    std::vector<vector2t_t<int>> points;
    for (int x = 0; x < n; ++x)
        points.push_back(
            vector2t_t<int>(1000 + x, int(std::lround(600 - depth * std::exp(-std::fabs(x - fold) / 20.0)))));
    return points;
}

TEST_F(ContourCandidates, FoldPointOfALowerContour)
{
    // The lower edge rises towards the fold: the fold is the highest point (smallest y).
    for (int fold : {150, 170, 190})
    {
        vector2t_t<int> f = detectFoldingPoint(Contour(341, fold, 30.0), vector2t_t<int>(-1, -1));
        EXPECT_NEAR(f.x, 1000 + fold, 2) << fold;
    }
}

TEST_F(ContourCandidates, FoldPointFallbacks)
{
    const vector2t_t<int> fallback(-7, -8);
    EXPECT_EQ(detectFoldingPoint(Contour(100, 50, 30.0), fallback), fallback);
    // 101 points: mid 50, the ends 0 and 100; a straight contour gives its first point.
    std::vector<vector2t_t<int>> straight;
    for (int x = 0; x < 101; ++x)
        straight.push_back(vector2t_t<int>(x, 40));
    EXPECT_EQ(detectFoldingPoint(straight, fallback), vector2t_t<int>(0, 40));
}

TEST_F(ContourCandidates, CorridorFoldNeedsOverlappingPages)
{
    initial_book_t book;
    book_orientation_t o;
    std::vector<vertical_segment_t> segments;
    std::pair<vector2t_t<int>, vector2t_t<int>> out;
    raster_descriptor_t view;
    EXPECT_EQ(corridor_fold(view, book, o, segments, out), 0);
    book.kind = 1;
    book.left_page.box = libkesp::rectt_t<int>(0, 0, 10, 10);
    book.right_page.box = libkesp::rectt_t<int>(8, 2, 20, 12);
    EXPECT_EQ(corridor_fold(view, book, o, segments, out), 1);
    EXPECT_EQ(out.first, vector2t_t<int>(48, 12));
    EXPECT_EQ(out.second, vector2t_t<int>(60, 60));
    book.right_page.box = libkesp::rectt_t<int>(10, 2, 20, 12);
    EXPECT_EQ(corridor_fold(view, book, o, segments, out), 0);
}

TEST_F(ContourCandidates, Records)
{
    book_contour_t c;
    EXPECT_TRUE(c.left.empty());
    EXPECT_EQ(c.found, 0.0);
    EXPECT_EQ(c.debug, 0);
    initial_book_t b;
    EXPECT_EQ(b.kind, 0);
    EXPECT_TRUE(b.message.empty());
    contour_t t;
    t.left.resize(101);
    t.right.resize(101);
    EXPECT_TRUE(t.is_valid());
    t.right.resize(100);
    EXPECT_FALSE(t.is_valid());
}
} // namespace
