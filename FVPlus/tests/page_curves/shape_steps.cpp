// The page-shape pipeline's own steps: the quarter turn of an image, the computed curves without fold, the curve
// assignment, the curve repair (rebuilt short curves, spikes, thinning), the processing-step mask, and the
// kernel and mask filters.
#include "page_curves/shape.h"

#include "support/fvplus_support.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace
{
// An image whose bytes all differ from their neighbours.
struct Picture : fvtest::OwnedImg
{
    Picture(int w, int h, int channels) : OwnedImg(w, h, channels)
    {
        pattern(1);
    }
};

TEST(ImageTurn, AQuarterTurnWithSwappedSizeMovesTheCornersAsATurnDoes)
{
    for (double angle : {90.0, -90.0})
    {
        Picture p(8, 5, 3);
        const std::vector<unsigned char> before = p.pixels;
        shape s;
        CurveSet corners;
        s.RotatedImg(&p.img, corners, nullptr, angle, true);
        ASSERT_EQ(p.img.width, 5);
        ASSERT_EQ(p.img.height, 8);
        EXPECT_EQ(p.img.effLinePitch, 15);
        if (angle > 0) // the source's top-right pixel goes to the top-left
            EXPECT_EQ(0, std::memcmp(&p.at(0, 0), before.data() + 7 * 3, 3));
        else // the source's top-left pixel goes to the top-right
            EXPECT_EQ(0, std::memcmp(&p.at(4, 0), before.data(), 3));
        EXPECT_TRUE(corners.empty());
    }
}

TEST(ImageTurn, TurningBackWithoutRotationTypeLeavesTheImage)
{
    Picture p(8, 5, 3);
    const std::vector<unsigned char> before = p.pixels;
    shape s;
    CurveSet corners;
    s.RotatedImg(&p.img, corners, nullptr, -999.9, false);
    EXPECT_EQ(p.pixels, before);
    EXPECT_EQ(p.img.width, 8);
}

// An image whose turned lines cannot fit its buffer (pixels of four bytes for three channels) is left as it was,
// pixels and record: it used to come back cleared.
TEST(ImageTurn, AnImageThatCannotBeTurnedKeepsItsPixelsAndSize)
{
    Picture p(8, 5, 3);
    p.img.pixelpitch = 4;
    p.img.effLinePitch = 8 * 4;
    p.pixels.assign(size_t(5 * 8 * 4), 0);
    for (size_t i = 0; i < p.pixels.size(); ++i)
        p.pixels[i] = (unsigned char)(1 + i % 250);
    p.img.pImg = p.pixels.data();
    const std::vector<unsigned char> before = p.pixels;
    shape s;
    CurveSet corners;
    s.RotatedImg(&p.img, corners, nullptr, 90.0, true);
    EXPECT_EQ(p.pixels, before);
    EXPECT_EQ(p.img.width, 8);
    EXPECT_EQ(p.img.height, 5);
    EXPECT_EQ(p.img.effLinePitch, 32);
    EXPECT_TRUE(corners.empty());
}

TEST(ComputedCurves, WithoutFoldOrEdgePointsThePageGetsItsDefaultStraightCurve)
{
    Picture p(400, 200, 3);
    shape s;
    s.SetSrcImg(p.img);
    const CurveSet right = *s.GetComputedSpline(true);
    ASSERT_EQ(right.size(), 2u);
    ASSERT_EQ(right[0].size(), 2u);
    EXPECT_EQ(right[0][0].x, 200);
    EXPECT_EQ(right[0][0].y, 50);
    EXPECT_EQ(right[0][1].x, 300);
    EXPECT_EQ(right[1][1].y, 150);
    const CurveSet left = *s.GetComputedSpline(false);
    EXPECT_EQ(left[0][1].x, 100);
}

TEST(CurveAssignment, FewerThanTwoPointsAreRefusedAndPointsOutsideTheImageDropped)
{
    Picture p(400, 200, 3);
    shape s;
    s.SetSrcImg(p.img);
    EXPECT_EQ(s.AssignComputedCurve(std::vector<Point>{Point(1, 1)}, true, true), -1);
    EXPECT_EQ(s.AssignComputedCurve(std::vector<Point>{Point(-5, 1), Point(500, 1)}, true, true), 0);
    const CurveSet* right = s.Geometry().GetRightSplines();
    ASSERT_EQ(right->size(), 2u);
    EXPECT_TRUE((*right)[0].empty());
    s.AssignComputedCurve(std::vector<Point>{Point(10, 5), Point(30, 5), Point(20, 5), Point(20, 6)}, false, false);
    const CurveSet* left = s.Geometry().GetLeftSplines();
    // Ascending for this page's flag; of two points with one x only the second is kept (the last two always).
    ASSERT_EQ((*left)[1].size(), 3u);
    EXPECT_EQ((*left)[1][0].x, 10);
    EXPECT_EQ((*left)[1][2].x, 30);
}

struct Repair : ::testing::Test
{
    Picture picture{2000, 1200, 3};
    shape s;

    void SetUp() override
    {
        FV_SEARCH_PARAMS p;
        p.m_extraProcessing.extendTop_mm = p.m_extraProcessing.extendBottom_mm = 0;
        s.setSearchParams(p);
        s.SetSrcImg(picture.img);
        isFolder = true;
    }
    // Curves from the fold at x = 1000 outwards in 2-pixel steps.
    static std::vector<Point> Line(int n, int dir, double y)
    {
        std::vector<Point> c;
        for (int i = 0; i < n; ++i)
            c.push_back(Point(1000 + dir * 2.0 * i, y));
        return c;
    }
};

TEST_F(Repair, ALowerCurveFarTooShortIsRebuiltFromTheUpperOne)
{
    CurveSet left{Line(200, -1, 100), Line(60, -1, 900)}, right{Line(150, 1, 100), Line(150, 1, 900)};
    s.FoldFinder().SetCurvatureVectors(left, right);
    s.FoldFinder().SetFoldPoints(CPoint(1000, 100), CPoint(1000, 900));
    fvtest::DebugCapture log;
    s.EXtrapolationAllPoints(false);
    EXPECT_TRUE(log.Contains("Fixed the left side(length) of the found curves"));
    const CurveSet& repaired = s.FoldFinder().GetLeftCurves();
    ASSERT_EQ(repaired.size(), 2u);
    // Rebuilt at the lower fold's height, as long as the upper curve, and both thinned alike beyond 100 pixels.
    EXPECT_EQ(repaired[1].size(), repaired[0].size());
    EXPECT_LT(repaired[0].size(), 200u);
    for (const Point& q : repaired[1])
        EXPECT_EQ(q.y, 900);
    EXPECT_EQ(s.GetOrignalY_AxisRectifiedLimit().x, 100);
    EXPECT_EQ(s.GetOrignalY_AxisRectifiedLimit().y, 900);
}

TEST_F(Repair, ComparableLengthsAreOnlyLoggedAndShortCurvesKeepEveryPoint)
{
    CurveSet left{Line(99, -1, 100), Line(60, -1, 900)}, right{Line(99, 1, 100), Line(99, 1, 900)};
    s.FoldFinder().SetCurvatureVectors(left, right);
    s.FoldFinder().SetFoldPoints(CPoint(1000, 100), CPoint(1000, 900));
    fvtest::DebugCapture log;
    s.EXtrapolationAllPoints(false);
    EXPECT_TRUE(log.Contains("Difference(length) between upper and lower left curvature upper length: 99 lower: 60"));
    EXPECT_EQ(s.FoldFinder().GetRightCurves()[0].size(), 99u);
    EXPECT_EQ(s.FoldFinder().GetLeftCurves()[1].size(), 60u);
}

TEST_F(Repair, ASteepJumpInsideACurveIsRemovedButNotAtItsEnd)
{
    std::vector<Point> spiky = Line(50, 1, 500);
    spiky[20].y = 531; // 31 pixels off its neighbours
    spiky.back().y = 600;
    CurveSet left{Line(50, -1, 100), Line(50, -1, 900)}, right{Line(50, 1, 100), spiky};
    s.FoldFinder().SetCurvatureVectors(left, right);
    s.FoldFinder().SetFoldPoints(CPoint(1000, 100), CPoint(1000, 900));
    s.EXtrapolationAllPoints(false);
    const std::vector<Point>& lower = s.FoldFinder().GetRightCurves()[1];
    EXPECT_EQ(lower.size(), 49u);
    EXPECT_EQ(lower.back().y, 600);
    EXPECT_TRUE(std::none_of(lower.begin(), lower.end(), [](const Point& p) { return p.y == 531; }));
}

// A page that looks taller away from the fold (it rises towards the camera): each cross line is lengthened in
// proportion to its height, so that the rows of the grid that joins the curves keep their place on the page.
TEST(CurveExtension, TheMarginsGrowWithThePagesHeightAtEachColumn)
{
    Picture picture{2000, 1400, 3};
    shape s;
    FV_SEARCH_PARAMS p;
    p.m_extraProcessing.extendTop_mm = 10;   // 118 rows at 300 dpi
    p.m_extraProcessing.extendBottom_mm = 5; // 59 rows
    s.setSearchParams(p);
    // A rough geometry of the picture (nothing to find in it) takes the source's size over.
    fvtest::OwnedImg dst(2000, 1400, 3);
    s.RoughBookGeometery(picture.img, dst.img);
    isFolder = true;
    auto curve = [](int dir, bool lower) {
        std::vector<Point> c;
        for (int i = 0; i < 40; ++i)
        {
            const double x = 1000 + dir * 2.0 * i;
            c.push_back(Point(x, lower ? 900 + std::min(200.0, 4.0 * std::fabs(x - 1000)) : 300));
        }
        return c;
    };
    CurveSet left{curve(-1, false), curve(-1, true)}, right{curve(1, false), curve(1, true)};
    s.FoldFinder().SetCurvatureVectors(left, right);
    s.FoldFinder().SetFoldPoints(CPoint(1000, 300), CPoint(1000, 900));
    s.EXtrapolationAllPoints(false);
    for (const CurveSet* set : {&s.FoldFinder().GetLeftCurves(), &s.FoldFinder().GetRightCurves()})
    {
        ASSERT_EQ(set->size(), 2u);
        // At the fold the page is 600 rows high: the margins as given.
        EXPECT_DOUBLE_EQ((*set)[0].front().y, 300 - 118);
        EXPECT_DOUBLE_EQ((*set)[1].front().y, 900 + 59);
        // 50 columns out it is 800 high: a third more.
        EXPECT_NEAR((*set)[0].back().y, 300 - 118 * 800.0 / 600.0, 0.5);
        EXPECT_NEAR((*set)[1].back().y, 1100 + 59 * 800.0 / 600.0, 0.5);
    }
}

// An open book's pages on the dark bed (or another surround), their upper and lower edges dipping to the fold at
// column 300 as the pages rise beside it (one row in four), drawn at 300 dpi and at 600 with every size doubled.
struct OpenPages : fvtest::OwnedImg
{
    explicit OpenPages(int k, unsigned char surround = 48) : OwnedImg(600 * k, 600 * k, 3, surround, 300.0f * float(k))
    {
        for (int x = 0; x < img.width; ++x)
        {
            const int rise = std::abs(x - 300 * k) / 4;
            fill(x, 100 * k + rise, x + 1, 500 * k + rise, 236);
        }
        fill(291 * k, 100 * k, 309 * k, 500 * k, 100); // the fold line
    }
};

// The verdict's test of the fold's ends: they lie on the page edges, where the page rests on the bed. A lower end
// 80 px up in the paper (a lower contour that lost the edge at the fold, whose every page height then came out too
// large and its page too wide) is not on an edge, nor is an end looked for at the wrong edge.
TEST(FoldEnds, AFoldEndLiesOnItsPageEdgeAndNotInsideThePaper)
{
    for (int k : {1, 2})
    {
        OpenPages book(k);
        const CPoint upper(300 * k, 100 * k), lower(300 * k, 500 * k);
        EXPECT_TRUE(shape::FoldEndOnEdge(book.img, upper, lower, true)) << k;
        EXPECT_TRUE(shape::FoldEndOnEdge(book.img, lower, upper, false)) << k;
        EXPECT_FALSE(shape::FoldEndOnEdge(book.img, CPoint(300 * k, 420 * k), upper, false)) << k;
        EXPECT_FALSE(shape::FoldEndOnEdge(book.img, CPoint(300 * k, 180 * k), lower, true)) << k;
        EXPECT_FALSE(shape::FoldEndOnEdge(book.img, lower, upper, true)) << k;
        EXPECT_FALSE(shape::FoldEndOnEdge(book.img, upper, lower, false)) << k;
        // Next to the image's side there is no second page to look at.
        EXPECT_FALSE(shape::FoldEndOnEdge(book.img, CPoint(5, 100 * k + 75 * k), CPoint(5, 500 * k), true)) << k;
    }
}

// The fold's ends are told from the paper, not from a contrast: on a surround of any grey the paper of 236 is not,
// darker or lighter (a white cover is), both ends lie on their edges and an end inside the paper on none; only a
// surround the paper cannot be told from (within a few levels of it) leaves no edge.
TEST(FoldEnds, OnAnySurroundThePaperIsNotTheEndsLieOnTheirEdges)
{
    for (int k : {1, 2})
        for (int surround : {0, 48, 120, 180, 196, 197, 200, 215, 228, 244, 250, 255, 232, 236, 240})
        {
            OpenPages book(k, (unsigned char)surround);
            const CPoint upper(300 * k, 100 * k), lower(300 * k, 500 * k);
            const bool edge = std::abs(surround - 236) > 6;
            EXPECT_EQ(shape::FoldEndOnEdge(book.img, upper, lower, true), edge) << k << " " << surround;
            EXPECT_EQ(shape::FoldEndOnEdge(book.img, lower, upper, false), edge) << k << " " << surround;
            EXPECT_FALSE(shape::FoldEndOnEdge(book.img, CPoint(300 * k, 420 * k), upper, false))
                << k << " " << surround;
            EXPECT_FALSE(shape::FoldEndOnEdge(book.img, CPoint(300 * k, 180 * k), lower, true)) << k << " " << surround;
            EXPECT_FALSE(shape::FoldEndOnEdge(book.img, lower, upper, true)) << k << " " << surround;
        }
}

// A cream cover differs from the paper by a few grey levels, and in its blue by 29: the colour tells them apart.
TEST(FoldEnds, ACreamCoverIsToldFromThePaperByItsColour)
{
    OpenPages book(1);
    const unsigned char paper[3] = {225, 236, 240}, cream[3] = {196, 226, 238}; // blue, green, red
    for (int y = 0; y < book.img.height; ++y)
        for (int x = 0; x < book.img.width; ++x)
            for (int c = 0; c < 3; ++c)
            {
                unsigned char& v = book.at(x, y, c);
                v = v == 236 ? paper[c] : v == 48 ? cream[c] : v;
            }
    EXPECT_TRUE(shape::FoldEndOnEdge(book.img, CPoint(300, 100), CPoint(300, 500), true));
    EXPECT_TRUE(shape::FoldEndOnEdge(book.img, CPoint(300, 500), CPoint(300, 100), false));
    EXPECT_FALSE(shape::FoldEndOnEdge(book.img, CPoint(300, 420), CPoint(300, 100), false));
}

// The edge of the image the pages' paper reaches: 5 mm of it (59 px) within 2 mm (23 px) of an edge, the first of
// top, bottom, left and right; a shorter piece, or paper farther in, reaches none.
struct EdgeCase
{
    const char* name;
    int x0, y0, x1, y1; // a sheet of paper on the dark bed
    int edge;
};

class PagesAtEdge : public ::testing::TestWithParam<EdgeCase>
{
};

TEST_P(PagesAtEdge, IsTheEdgeThePaperReaches)
{
    const EdgeCase& c = GetParam();
    fvtest::OwnedImg image(1000, 800, 3, 48);
    image.fill(c.x0, c.y0, c.x1, c.y1, 236);
    EXPECT_EQ(shape::PagesAtEdge(image.img), c.edge);
}

INSTANTIATE_TEST_SUITE_P(Sheets, PagesAtEdge,
                         ::testing::Values(EdgeCase{"Inside", 100, 100, 900, 700, shape::kBookFound},
                                           EdgeCase{"ThreeMillimetresFromTheBottom", 100, 100, 900, 765,
                                                    shape::kBookFound},
                                           EdgeCase{"AtTheBottom", 100, 100, 900, 800, shape::kPagesAtBottom},
                                           EdgeCase{"NearTheBottom", 100, 100, 900, 790, shape::kPagesAtBottom},
                                           EdgeCase{"AtTheTop", 100, 0, 900, 700, shape::kPagesAtTop},
                                           EdgeCase{"AtTheLeft", 0, 100, 900, 700, shape::kPagesAtLeft},
                                           EdgeCase{"AtTheRight", 100, 100, 1000, 700, shape::kPagesAtRight},
                                           EdgeCase{"ACornerAtTheBottom", 100, 100, 160, 800, shape::kPagesAtBottom},
                                           EdgeCase{"ATipAtTheBottom", 100, 100, 150, 800, shape::kBookFound}),
                         korvatest::CaseName());

TEST(ShapeRun, WithoutTheRoughGeometryStepTheRunLeavesTheTargetAndCorners)
{
    Picture src(300, 200, 3), dst(300, 200, 3), target(300, 200, 3);
    std::fill(target.pixels.begin(), target.pixels.end(), 7);
    shape s;
    s.Set_PROCESSING_STEPS(0);
    s.My_way(src.img, dst.img, target.img);
    EXPECT_TRUE(std::all_of(target.pixels.begin(), target.pixels.end(), [](unsigned char v) { return v == 7; }));
    const CurveSet corners = s.GetCorners();
    ASSERT_EQ(corners.size(), 2u);
    EXPECT_TRUE(corners[0].empty());
}

TEST(ShapeFilters, GaussianKernelsAndTheirNormalisation)
{
    const std::vector<float> tiny = make_fgauss(0.0f);
    ASSERT_EQ(tiny.size(), 2u);
    EXPECT_EQ(tiny[0], 1.0f);
    EXPECT_EQ(tiny[1], 0.0f);
    std::vector<float> k = make_fgauss(1.0f);
    ASSERT_EQ(k.size(), 5u);
    normalize(k);
    EXPECT_NEAR(k[0] + 2 * (k[1] + k[2] + k[3] + k[4]), 1.0, 1e-6);
}

TEST(ShapeFilters, MasksLeaveATwoPixelBorderAndBinarisingAtZeroSetsEverything)
{
    Picture src(20, 12, 3);
    shape s;
    IMG mask{};
    s.laplacian(src.img, mask);
    ASSERT_NE(mask.pImg, nullptr);
    for (int x = 0; x < 20; ++x)
        for (int y : {0, 1, 10, 11})
            EXPECT_EQ(mask.pImg[size_t(y) * mask.effLinePitch + size_t(x) * 3], 0);
    delete[] mask.pImg;
    IMG binary{};
    s.Binerise(src.img, 0, binary);
    for (int i = 0; i < 20 * 12; ++i)
    {
        EXPECT_EQ(binary.pImg[3 * i], 255);
        EXPECT_EQ(binary.pImg[3 * i + 1], 255);
    }
    delete[] binary.pImg;
    IMG smoothed{};
    s.smooth(src.img, 1.5f, smoothed);
    EXPECT_NE(smoothed.pImg, nullptr);
    delete[] smoothed.pImg;
}
} // namespace
