// The fold and edge detector object: construction, image and parameter set-up, margins, the fold-point band and
// folding vector, the curve accessors, and the shared edge tests on drawn edges (including positions at the image
// border, which must never read outside the pixels).
#include "fold_edges/InScribedGeometery.h"

#include "support/fold_support.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <climits>

using foldtest::Scan;

namespace
{
// A uniform image with a horizontal step: rows from stepRow on are bright.
std::unique_ptr<Scan> RowStep(int w, int h, int channels, int stepRow, int dark = 20, int bright = 200)
{
    return foldtest::Render(w, h, channels, 300, [&](double, double y) { return y >= stepRow ? bright : dark; });
}

TEST(FoldDetector, FreshDetectorHoldsItsStartValues)
{
    averageBottomDepth = 7;
    InScribedGeometery g;
    EXPECT_EQ(averageBottomDepth, 50);
    EXPECT_EQ(g.m_edgeThreshold, 120);
    EXPECT_EQ(g.m_baseEdgeThreshold, 110);
    EXPECT_EQ(g.m_minGradient, 70);
    EXPECT_EQ(g.m_minPoints, 20);
    EXPECT_EQ(g.m_columnStep, 40);
    EXPECT_EQ(g.m_holdingBarPos, -9999);
    EXPECT_EQ(g.m_roughThreshold, 120);
    EXPECT_EQ(g.m_correctionFactor, 1.0);
    EXPECT_EQ(g.GetOfficeType(), 0u);
    EXPECT_EQ(g.GetRotationType(), 0);
    EXPECT_EQ(g.getRotationAngle(), 0.0f);
    for (auto* set : {&g.GetLeftCurves(), &g.GetRightCurves(), &g.GetRoughLeftCurves(), &g.GetRoughRightCurves()})
    {
        ASSERT_EQ(set->size(), 2u);
        EXPECT_TRUE((*set)[0].empty() && (*set)[1].empty());
    }
    EXPECT_TRUE(g.m_bottomEdgeRows.empty());
    long l = -1, r = -1;
    g.getImageMargins(l, r);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 0);
}

struct DpiCase
{
    const char* name;
    float dpi;
    double factor;
    int minGradient;
    int depthAfter; // search depth of setSearchParams after SetImage
};

class FoldDetectorDpi : public ::testing::TestWithParam<DpiCase>
{
};

TEST_P(FoldDetectorDpi, ResolutionScalesTheLimits)
{
    const DpiCase& c = GetParam();
    auto scan = RowStep(64, 64, 3, 32);
    scan->img.res_dpi_vert = c.dpi;
    InScribedGeometery g;
    FV_SEARCH_PARAMS p;
    g.setSearchParams(p);
    EXPECT_EQ(g.m_maxSearchDepth, 250); // before the image the factor is 1
    g.SetImage(&scan->img);
    EXPECT_DOUBLE_EQ(g.m_correctionFactor, c.factor);
    EXPECT_EQ(g.m_minGradient, c.minGradient);
    g.setSearchParams(p);
    EXPECT_EQ(g.m_maxSearchDepth, c.depthAfter);
}

INSTANTIATE_TEST_SUITE_P(Dpi, FoldDetectorDpi,
                         ::testing::Values(DpiCase{"dpi600", 600, 2.0, 70, 500},
                                           DpiCase{"dpi400", 400, 4.0 / 3, 46, 333},
                                           DpiCase{"dpi300", 300, 1.0, 70, 250},
                                           DpiCase{"dpi200", 200, 2.0 / 3, 70, 166}),
                         korvatest::CaseName());

TEST(FoldDetector, SearchParametersAreCopiedBothWays)
{
    InScribedGeometery g;
    FV_SEARCH_PARAMS in;
    in.m_nEdgeThreshold = 90;
    in.m_officePageDetectionMode = 3;
    in.m_extraProcessing.extendTop_mm = 5;
    g.setSearchParams(in);
    EXPECT_EQ(g.m_edgeThreshold, 90);
    EXPECT_EQ(g.m_baseEdgeThreshold, 110); // not changed by the parameters
    FV_SEARCH_PARAMS out;
    g.getSearchParams(out);
    EXPECT_EQ(out.m_nEdgeThreshold, 90);
    EXPECT_EQ(out.m_officePageDetectionMode, 3);
    EXPECT_EQ(out.m_extraProcessing.extendTop_mm, 5u);
}

struct MarginCase
{
    const char* name;
    int width, channels;
    int blackLeft, blackRight; // black pixels at the start and the end of row 1
    long left, right;
};

class FoldDetectorMargins : public ::testing::TestWithParam<MarginCase>
{
};

TEST_P(FoldDetectorMargins, BlackRunsOfTheSecondRow)
{
    const MarginCase& c = GetParam();
    auto scan = foldtest::Render(c.width, 4, c.channels, 300, [&](double x, double) {
        return x < c.blackLeft || x >= c.width - c.blackRight ? 0 : 180;
    });
    InScribedGeometery g;
    g.SetImage(&scan->img);
    long l, r;
    g.getImageMargins(l, r);
    EXPECT_EQ(l, c.left);
    EXPECT_EQ(r, c.right);
}

INSTANTIATE_TEST_SUITE_P(Margins, FoldDetectorMargins,
                         ::testing::Values(MarginCase{"twelve_black", 200, 3, 12, 5, 11, 4},
                                           MarginCase{"none", 200, 3, 0, 0, 0, 0},
                                           MarginCase{"one_black_pixel", 200, 1, 1, 1, 0, 0},
                                           MarginCase{"all_black_stops_at_a_quarter", 40, 3, 40, 0, 9, 9},
                                           MarginCase{"grey", 200, 1, 30, 20, 29, 19}),
                         korvatest::CaseName());

TEST(FoldDetector, ImagesWithoutRowOneKeepTheirMargins)
{
    InScribedGeometery g;
    g.m_leftMargin = 3;
    IMG none{};
    none.width = 100;
    none.height = 100;
    none.res_dpi_vert = 300;
    g.SetImage(&none);
    long l, r;
    g.getImageMargins(l, r);
    EXPECT_EQ(l, 3);
    // A one-row image has no row 1 to read.
    auto flat = foldtest::Render(50, 1, 3, 300, [](double, double) { return 0; });
    g.SetImage(&flat->img);
    g.getImageMargins(l, r);
    EXPECT_EQ(l, 3);
}

TEST(FoldDetector, FoldPointsInsideTheSideBand)
{
    auto scan = RowStep(1000, 500, 1, 250);
    InScribedGeometery g;
    g.SetImage(&scan->img);
    struct
    {
        CPoint p;
        bool inside;
    } cases[] = {{{50, 10}, false},  {{51, 10}, true},   {{500, 0}, false},
                 {{949, 499}, true}, {{950, 10}, false}, {{500, 500}, false}};
    for (const auto& c : cases)
    {
        g.SetFoldPoints(c.p, CPoint(500, 100));
        EXPECT_EQ(g.isTopFalzPKT(), c.inside) << c.p.x << "," << c.p.y;
        g.SetFoldPoints(CPoint(500, 100), c.p);
        EXPECT_EQ(g.isBottomFalzPKT(), c.inside) << c.p.x << "," << c.p.y;
    }
}

TEST(FoldDetector, FoldingVectorRunsFromTheUpperToTheLowerFoldPoint)
{
    auto scan = RowStep(2000, 3200, 1, 100);
    InScribedGeometery g;
    g.SetImage(&scan->img);
    g.SetFoldPoints(CPoint(1000, 100), CPoint(1000, 3100));
    Point v;
    EXPECT_EQ(g.GetFoldingVector(v), 3000);
    EXPECT_DOUBLE_EQ(v.x, 0.0);
    EXPECT_DOUBLE_EQ(v.y, 1.0);
    CPoint first, second;
    g.GetBottomandUpperFoldingPoints(first, second);
    EXPECT_EQ(first, CPoint(1000, 3100));
    EXPECT_EQ(second, CPoint(1000, 100));
    g.SetFoldPoints(CPoint(40, 100), CPoint(1000, 3100));
    EXPECT_EQ(g.GetFoldingVector(v), 0);
    EXPECT_EQ(v.x, 0.0);
    EXPECT_EQ(v.y, 0.0);
}

TEST(FoldDetector, OriginalCurvesOnlyOnceBothFoldPointsAreFound)
{
    InScribedGeometery g;
    InScribedGeometery::CurveSet finalLeft = {{Point(1, 1)}, {}}, finalRight = {{Point(2, 2)}, {}};
    InScribedGeometery::CurveSet firstLeft = {{Point(3, 3)}, {}}, firstRight = {{Point(4, 4)}, {}};
    g.SetCurvatureVectors(finalLeft, finalRight);
    g.SetOriginalCurvatureVectors(firstLeft, firstRight);
    EXPECT_EQ(g.GetOrignalLeftCurve()[0][0].x, 1.0);
    EXPECT_EQ(g.GetOrignalRightCurve()[0][0].x, 2.0);
    g.setbothFolderPointsFound(true);
    EXPECT_EQ(g.GetOrignalLeftCurve()[0][0].x, 3.0);
    EXPECT_EQ(g.GetOrignalRightCurve()[0][0].x, 4.0);
}

TEST(FoldDetector, CrossPointOnAHorizontalEdge)
{
    auto scan = RowStep(300, 300, 3, 150);
    InScribedGeometery g;
    g.SetImage(&scan->img);
    g.m_edgeThreshold = 120;
    // The rows 3 above and 3 below straddle the edge only close to it.
    EXPECT_TRUE(g.RetrieveCrossPoint(CPoint(100, 150), 3, true));
    EXPECT_TRUE(g.RetrieveCrossPoint(CPoint(100, 148), 3, true));
    EXPECT_FALSE(g.RetrieveCrossPoint(CPoint(100, 140), 3, true));
    EXPECT_FALSE(g.RetrieveCrossPoint(CPoint(100, 160), 3, true));
    // Along the edge's own direction there is no crossing.
    EXPECT_FALSE(g.RetrieveCrossPoint(CPoint(100, 150), 3, false));
    // Inside the 12-pixel band at the image border nothing is counted.
    EXPECT_FALSE(g.RetrieveCrossPoint(CPoint(285, 150), 3, true));
    auto low = RowStep(300, 300, 3, 292);
    g.SetImage(&low->img);
    EXPECT_FALSE(g.RetrieveCrossPoint(CPoint(100, 292), 3, true));
}

TEST(FoldDetector, CrossPointOfAGreyImageReadsItsOwnPixel)
{
    // Dark columns up to 99, bright from 100; a grey record in BGR order. The test at column 101 straddles the
    // edge only when it reads column 98, 101 and 104 themselves.
    auto scan = foldtest::Render(200, 200, 1, 300, [](double x, double) { return x >= 100 ? 200 : 20; });
    scan->img.ColChannelUsage = CCH_BGR;
    InScribedGeometery g;
    g.SetImage(&scan->img);
    EXPECT_TRUE(g.RetrieveCrossPoint(CPoint(101, 100), 3, false));
    EXPECT_FALSE(g.RetrieveCrossPoint(CPoint(110, 100), 3, false));
}

TEST(FoldDetector, PointViaVectorAtTheImageBorderReadsNoOutsidePixel)
{
    // The image's own buffer is exactly its pixels, so a read beyond it is caught by the address sanitizer.
    auto scan = RowStep(40, 40, 3, 20);
    InScribedGeometery g;
    g.SetImage(&scan->img);
    // Across the vertical direction (0, 1): steps run along x, neighbours 2 rows above and below.
    EXPECT_TRUE(g.RetrievePointViaVector(Point(0, 1), CPoint(10, 20), 100, 3));
    EXPECT_FALSE(g.RetrievePointViaVector(Point(0, 1), CPoint(10, 10), 100, 3));
    // Steps that leave the image count as no edge: from column 5 six steps stay inside, and they are enough.
    EXPECT_TRUE(g.RetrievePointViaVector(Point(0, 1), CPoint(5, 20), 100, 40));
    EXPECT_FALSE(g.RetrievePointViaVector(Point(0, 1), CPoint(5, 20), 400, 40));
    // The start window decides the rest.
    EXPECT_FALSE(g.RetrievePointViaVector(Point(0, 1), CPoint(4, 20), 100, 3));
    // The centre value is always the start pixel's: steps down into the bright rows, whose neighbours are bright,
    // differ from the dark start; the steps below the image are skipped.
    EXPECT_TRUE(g.RetrievePointViaVector(Point(1, 0), CPoint(20, 5), 0, 40));
}

TEST(FoldDetector, SlopesOfABorderPolyline)
{
    InScribedGeometery g;
    std::vector<CPoint> three = {{0, 0}, {10, 0}, {20, 5}};
    std::vector<CPoint> out(3);
    CPoint range;
    auto end = g.adjacent_difference_DY_DX(three.begin(), three.end(), out.begin(), range);
    EXPECT_EQ(end - out.begin(), 2);
    EXPECT_EQ(range, CPoint(0, 3));
    EXPECT_EQ(out[0], CPoint(0, 0));
    EXPECT_EQ(out[1], CPoint(0, 0)); // 5 / 10 truncated

    // Steep at both ends of a 40-point polyline: the left end steep from step 3, the right from step 30.
    std::vector<CPoint> poly;
    for (int i = 0; i < 40; ++i)
        poly.push_back(CPoint(10 * i, i < 4 ? 100 - 30 * i : (i > 32 ? 10 + 30 * (i - 32) : 10)));
    std::vector<CPoint> slopes(poly.size());
    end = g.adjacent_difference_DY_DX(poly.begin(), poly.end(), slopes.begin(), range);
    EXPECT_EQ(end - slopes.begin(), 39);
    // Steps are counted from the second point on: step 0 (points 1 to 2) is steep, and step 31 (points 32 to 33).
    EXPECT_EQ(range.x, 1);
    EXPECT_EQ(range.y, 31);

    // A vertical step is infinitely steep: written as the largest int.
    std::vector<CPoint> vertical = {{0, 0}, {5, 0}, {5, 50}};
    end = g.adjacent_difference_DY_DX(vertical.begin(), vertical.end(), out.begin(), range);
    EXPECT_EQ(out[1].x, INT_MAX);
}

TEST(FoldDetector, SmallHelpers)
{
    CPoint a(0, 0), b(3, 4);
    EXPECT_DOUBLE_EQ(getDistance(a, b), 5.0);
    EXPECT_TRUE(IsInRange(CPoint(100, -4), 5));
    EXPECT_FALSE(IsInRange(CPoint(0, 5), 5));
    EXPECT_TRUE(InScribedGeometery::xVectorSortAscending(Point(1, 9), Point(2, 0)));
    EXPECT_TRUE(InScribedGeometery::xVectorSortDescending(Point(2, 0), Point(1, 9)));
    EXPECT_FALSE(rest(0.2));
    EXPECT_TRUE(rest(-0.21));
}
} // namespace
