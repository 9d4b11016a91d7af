// Centre-area analysis and fold-point estimate, the holding-bar search, the Hesse-normal test and the border searches
// beside it: the sideways edge trace on drawn edges, the deepest point of a chord and the rough book sides.
#include "fold_edges/InScribedGeometery.h"

#include "support/fold_support.h"
#include "support/fvplus_support.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <cmath>

using foldtest::Scan;

namespace
{
TEST(FoldCentre, ThreePointMedianAndNearestIndex)
{
    InScribedGeometery g;
    std::vector<double> in = {1, 5, 2, 8}, out(4);
    g.MedianFilter3x1(in, out);
    EXPECT_EQ(out, (std::vector<double>{1, 2, 5, 8}));
    const std::vector<CPoint> list = {{0, 0}, {10, 0}, {20, 0}, {30, 0}};
    EXPECT_EQ(g.getIndexByXPos(list, 12), 1);
    EXPECT_EQ(g.getIndexByXPos(list, 20), 2);
    EXPECT_EQ(g.getIndexByXPos(list, 100), 3);
    EXPECT_EQ(g.getIndexByXPos({}, 5), 0);
    // The walk ends where the distance first grows again.
    EXPECT_EQ(g.getIndexByXPos({{0, 0}, {10, 0}, {5, 0}, {29, 0}}, 30), 1);
}

EdgeProperty Record(std::vector<EdgePointProperty> points)
{
    EdgeProperty e;
    e.points = std::move(points);
    return e;
}

TEST(FoldCentre, EndPointsCloseTogetherMergeIntoTheFoldPoint)
{
    InScribedGeometery g;
    const bool bottom = false;
    // Only the two end entries per side: the distance in x alone decides.
    for (int dx : {30, 31})
    {
        EdgeProperty L = Record({{0, {500, 100}, 0.0, 0.0}, {20, {1000, 120}, 0.0, 0.0}});
        EdgeProperty R = Record({{0, {1500, 100}, 0.0, 0.0}, {20, {1000 + dx, 110}, 0.0, 0.0}});
        const FolderPointProperty f = g.EstimateFolderPoint(bottom, L, R);
        if (dx == 30)
        {
            EXPECT_EQ(f.score, 100);
            EXPECT_EQ(f.point, CPoint(1015, 115));
        }
        else
        {
            EXPECT_EQ(f.score, 0);
            EXPECT_EQ(f.point, CPoint(0, 0));
        }
        // Entry 1 of both records is marked.
        EXPECT_EQ(L.points[1].secondDerivative, 10.0);
        EXPECT_EQ(R.points[1].secondDerivative, -10.0);
    }
}

TEST(FoldCentre, SignChangesAboveTheBaselineGiveTheFoldPoint)
{
    InScribedGeometery g;
    const bool bottom = true;
    // Both sides change slope at the highest point, 20 above the baseline.
    EdgeProperty L = Record({{0, {500, 100}, 0.0, 0.0}, {40, {1490, 100}, 0.0, 1.0}, {20, {998, 80}, 0.3, -20.0}});
    EdgeProperty R = Record({{0, {1500, 100}, 0.0, 0.0}, {40, {510, 99}, 0.0, 1.0}, {20, {1004, 80}, -0.3, -20.0}});
    FolderPointProperty f = g.EstimateFolderPoint(bottom, L, R);
    EXPECT_EQ(f.score, 100);
    EXPECT_EQ(f.point, CPoint(1001, 80));
    // Too weak a change on the right leaves the left candidate alone.
    L = Record({{0, {500, 100}, 0.0, 0.0}, {40, {1490, 100}, 0.0, 1.0}, {20, {998, 80}, 0.3, -20.0}});
    R = Record({{0, {1500, 100}, 0.0, 0.0}, {40, {510, 99}, 0.0, 1.0}, {20, {1004, 80}, -0.05, -20.0}});
    f = g.EstimateFolderPoint(bottom, L, R);
    EXPECT_EQ(f.score, 50);
    EXPECT_EQ(f.point, CPoint(998, 80));
    // Both sides wholly below the baseline: no candidate. 15.0 is not far, and the marked end entry of the left
    // side is taken alone; 15.01 is.
    for (double d : {15.0, 15.01})
    {
        L = Record({{0, {500, 100}, 0.0, d + 1}, {40, {1490, 100}, 0.0, d}, {20, {998, 80}, 0.3, d + 1}});
        R = Record({{0, {1500, 100}, 0.0, d + 1}, {40, {510, 99}, 0.0, d}, {20, {1004, 80}, -0.3, d + 1}});
        f = g.EstimateFolderPoint(bottom, L, R);
        EXPECT_EQ(f.score, d == 15.0 ? 50 : 0) << d;
        EXPECT_EQ(f.point, d == 15.0 ? CPoint(1490, 100) : CPoint(0, 0)) << d;
    }
}

// Traces along a row with a bump of the given height (upwards) in the middle.
std::vector<CPoint> Trace(int from, int to, int step, int bump)
{
    std::vector<CPoint> t;
    for (int x = from; step > 0 ? x < to : x > to; x += step)
    {
        const int d = std::abs(x - 1000);
        t.push_back(CPoint(x, 500 - (d < 60 ? bump * (60 - d) / 60 : 0)));
    }
    return t;
}

TEST(FoldCentre, FlatCentreAreaMeansNoBook)
{
    struct
    {
        int bump;
        bool noBook;
    } cases[] = {{0, true}, {12, false}};
    for (const auto& c : cases)
    {
        InScribedGeometery g;
        const std::vector<CPoint> leftSeeds = {{600, 500}}, rightSeeds = {{1400, 500}};
        EdgeProperty L, R;
        fvtest::DebugCapture capture;
        g.AnalyseBorderPointsInCenterArea(leftSeeds, Trace(606, 1400, 6, c.bump), rightSeeds,
                                          Trace(1394, 600, -6, c.bump), L, R, true);
        EXPECT_EQ(g.m_isNoBook, c.noBook) << c.bump;
        EXPECT_NEAR(g.m_bottomCenterMaxDistance, c.bump, 2.0);
        EXPECT_GE(L.points.size(), 2u);
        EXPECT_TRUE(capture.Contains(c.noBook ? "detected no book!" : "detected book!"));
    }
    // The walks stop at the other seed.
    InScribedGeometery g;
    EdgeProperty L, R;
    g.AnalyseBorderPointsInCenterArea({{600, 500}}, Trace(606, 1500, 6, 10), {{1400, 500}}, Trace(1394, 500, -6, 10), L,
                                      R, false);
    EXPECT_TRUE(L.complete);
    EXPECT_TRUE(R.complete);
    EXPECT_EQ(L.points[1].point.x, 1398);
    EXPECT_GT(g.m_topCenterMaxDistance, 5.0);
}

TEST(FoldCentre, HoldingBarAtTheImageSides)
{
    // Outer 10 % black on both sides, paper between.
    const int W = 1000;
    auto scan = foldtest::Render(W, 600, 3, 300, [&](double x, double) { return x < 100 || x >= W - 100 ? 0 : 200; });
    InScribedGeometery g;
    g.SetImage(&scan->img);
    fvtest::DebugCapture capture;
    EXPECT_EQ(g.detectHoldingBar(true), 75); // 25, 50, 75 are dark, 100 is not
    EXPECT_TRUE(capture.Contains("Inner bar position: 100"));
    EXPECT_EQ(g.detectHoldingBar(false), 900);
    auto paper = foldtest::Render(W, 600, 3, 300, [](double, double) { return 200; });
    g.SetImage(&paper->img);
    EXPECT_EQ(g.detectHoldingBar(true), -1);
    // A very low resolution still advances the walk.
    paper->img.res_dpi_vert = 10;
    g.SetImage(&paper->img);
    EXPECT_EQ(g.detectHoldingBar(false), -1);
}

TEST(FoldCentre, HesseNormalSideFootAndDistance)
{
    CPoint foot(7, 7);
    double d = 3.0;
    EXPECT_EQ(InScribedGeometery::PointPosViaHessischeNormal({{0, 0}}, CPoint(1, 1), foot, d), 0);
    EXPECT_EQ(foot, CPoint(7, 7));
    EXPECT_EQ(d, 3.0);
    // Line along +x: the normal points down (+y).
    EXPECT_EQ(InScribedGeometery::PointPosViaHessischeNormal({{0, 10}, {100, 10}}, CPoint(40, 25), foot, d), 1);
    EXPECT_EQ(foot, CPoint(40, 10));
    EXPECT_DOUBLE_EQ(d, 15.0);
    EXPECT_EQ(InScribedGeometery::PointPosViaHessischeNormal({{0, 10}, {100, 10}}, CPoint(40, 4), foot, d), -1);
    EXPECT_DOUBLE_EQ(d, -6.0);
    // A point on a slanted line: side 0, the foot truncated, the distance not.
    EXPECT_EQ(InScribedGeometery::PointPosViaHessischeNormal({{0, 0}, {3, 1}}, CPoint(6, 2), foot, d), 0);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(InScribedGeometery::PointPosViaHessischeNormal({{0, 0}, {3, 1}}, CPoint(1, 1), foot, d), 1);
    EXPECT_NEAR(d, 2.0 / std::sqrt(10.0), 1e-12);
    EXPECT_EQ(foot, CPoint(1, 0)); // (1.2, 0.4) truncated
    // Two equal points: no line.
    EXPECT_EQ(InScribedGeometery::PointPosViaHessischeNormal({{5, 5}, {5, 5}}, CPoint(9, 9), foot, d), 0);
    EXPECT_EQ(foot, CPoint(0, 0));
    EXPECT_EQ(d, 0.0);
}

TEST(FoldCentre, DeepestPointOfAChord)
{
    InScribedGeometery g;
    CPoint result(-1, -1);
    // On the chord every point is as deep as the last: the last is written, the index is 0.
    EXPECT_EQ(g.filterViaHessMethod({{0, 0}, {10, 0}, {20, 0}, {30, 0}}, result, false), 0);
    EXPECT_EQ(result, CPoint(30, 0));
    // Above the chord (negative side) by more than 2 pixels.
    EXPECT_EQ(g.filterViaHessMethod({{0, 0}, {10, -3}, {20, -6}, {30, -2}, {40, 0}}, result, false), 2);
    EXPECT_EQ(result, CPoint(20, -6));
    // Not deep enough: the index is 0 though the point was written.
    EXPECT_EQ(g.filterViaHessMethod({{0, 0}, {10, -2}, {20, 0}}, result, false), 0);
    EXPECT_EQ(result, CPoint(10, -2));
}

TEST(FoldCentre, EdgeTraceFollowsADrawnEdge)
{
    // The lower border of a page: bright above a line that falls by 1 row every 8 columns, dark below it.
    auto edge = [](double x) { return 300.0 + (x - 100.0) / 8.0; };
    auto scan = foldtest::Render(900, 600, 3, 300, [&](double x, double y) { return y < edge(x) ? 210 : 25; });
    InScribedGeometery g;
    g.SetImage(&scan->img);
    g.m_bottomEdgeRows.assign(900, 599);
    g.m_topEdgeRows.assign(900, 0);
    std::vector<CPoint> right, left;
    EXPECT_TRUE(g.RetrieveEdgePoints({{400, 335}}, true, 0, false, right));
    EXPECT_TRUE(g.RetrieveEdgePoints({{400, 335}}, true, 0, true, left));
    // Every eleventh move, then every tenth: from x = 400 the first output lies at 411.
    ASSERT_FALSE(right.empty());
    EXPECT_EQ(right[0].x, 411);
    EXPECT_EQ(right[1].x, 421);
    EXPECT_EQ(left[0].x, 389);
    for (const auto* list : {&right, &left})
        for (const CPoint& p : *list)
            EXPECT_NEAR(p.y, edge(p.x), 2.0) << p.x;
    EXPECT_GT(right.back().x, 850);
    EXPECT_LT(left.back().x, 50);
    EXPECT_NEAR(g.m_bottomEdgeRows[600], edge(600), 2.0);
    EXPECT_EQ(g.m_topEdgeRows[600], 0);

    // A seed where the step function finds nothing: no move, no output.
    auto flat = foldtest::Render(900, 600, 3, 300, [](double, double) { return 128; });
    g.SetImage(&flat->img);
    std::vector<CPoint> none;
    EXPECT_TRUE(g.RetrieveEdgePoints({{400, 3}}, false, 0, false, none));
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(g.RetrieveEdgePoints({}, false, 0, false, none));
}

TEST(FoldCentre, RoughBookSideWithoutMarks)
{
    InScribedGeometery g;
    std::vector<CPoint> points;
    for (int i = 0; i < 40; ++i)
        points.push_back(CPoint(10 * i, 100));
    CPoint result;
    EXPECT_TRUE(g.RoughBookSide(points, {P3D(0, 0, 1), P3D(0, 0, 5)}, result));
    EXPECT_EQ(result, CPoint(0, 39));
    // A mark whose fitted points would lie past the list end fails the side; the right side then keeps 0.
    EXPECT_FALSE(g.RoughBookSide(points, {P3D(0, 0, 38)}, result));
    EXPECT_EQ(result, CPoint(10, 0));
}

TEST(FoldCentre, LightweightSeedsFollowALowerEdge)
{
    auto scan = foldtest::Render(900, 600, 3, 300, [](double, double y) { return y < 300 ? 210 : 25; });
    InScribedGeometery g;
    g.SetImage(&scan->img);
    const int threshold = g.m_edgeThreshold;
    std::vector<CPoint> out;
    g.LightweightSeedsPoints(true, CPoint(100, 290), 600, out, false);
    EXPECT_EQ(g.m_edgeThreshold, threshold);
    ASSERT_EQ(out.size(), 30u);
    for (const CPoint& p : out)
        EXPECT_NEAR(p.y, 300, 3);
    // The gap bridge continues the last step straight on; two equal points search around the second.
    std::vector<CPoint> two = {{400, 280}, {400, 280}};
    EXPECT_EQ(g.HeaveTheRange(two.begin(), 20.0, true).x, 400);
}
} // namespace
