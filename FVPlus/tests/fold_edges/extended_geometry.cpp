// The extended geometry contour finder: its probes at the image border, the smoothing and line fits of border lists,
// the deepest point of a stretch, the side border of a drawn page, and the block smoothing around a fold split.
#include "fold_edges/ExtendedGeometry_new.h"

#include "support/fold_support.h"

#include <gtest/gtest.h>

namespace
{
TEST(ExtendedGeometry, UpperGeometryReturnsItsList)
{
    ExtendedGeometry e;
    std::vector<CPoint> list = {{1, 2}, {3, 4}};
    EXPECT_EQ(e.UpperGeometery(list), list);
    Point line(1, 2);
    e.UpperBookLimitLine(&line);
    EXPECT_EQ(line.x, 1.0);
}

TEST(ExtendedGeometry, SmoothingDropsJumpsAndTheLastPoint)
{
    ExtendedGeometry e;
    std::vector<CPoint> out;
    e.SimpleSmooth({{0, 0}, {1, 16}, {2, 33}, {3, 33}}, out);
    EXPECT_EQ(out, (std::vector<CPoint>{{0, 0}, {2, 33}}));
    out.clear();
    e.SimpleSmooth({{5, 5}}, out);
    EXPECT_TRUE(out.empty());
}

TEST(ExtendedGeometry, VerticalProbeAtTheImageBorder)
{
    auto scan = foldtest::Render(50, 60, 3, 300, [](double, double y) { return y >= 30 ? 200 : 20; });
    ExtendedGeometry e(&scan->img, 0);
    EXPECT_FALSE(e.RetrieveVerticalIn_S(CPoint(10, 3)));
    EXPECT_FALSE(e.RetrieveVerticalIn_S(CPoint(10, 51)));
    EXPECT_TRUE(e.RetrieveVerticalIn_S(CPoint(10, 29)));
    EXPECT_FALSE(e.RetrieveVerticalIn_S(CPoint(10, 10)));
    // The edge measures read nothing outside the pixels: positions there measure no edge.
    int a = -1, b = -1;
    e.RetrieveVertical(CPoint(10, 0), 0, a, b, true);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    e.RetrieveHorizontal(CPoint(49, 40), 0, a, b);
    EXPECT_EQ(a + b, 0);
    e.RetrieveVertical(CPoint(10, 30), 0, a, b, false);
    EXPECT_EQ(a, 180);
    EXPECT_EQ(b, 360);
    // Marks at a corner are drawn inside only.
    e.DrawCorner(CPoint(0, 0), 1);
    EXPECT_EQ(scan->pixels[1], 250);
    EXPECT_EQ(scan->pixels[size_t(3 * 50 * 2 + 3 * 2 + 1)], 250);
    e.DrawCorner(CPoint(49, 59), 2);
}

TEST(ExtendedGeometry, LineOfTheLastFiftyPoints)
{
    ExtendedGeometry e;
    std::vector<CPoint> in;
    for (int i = 0; i < 120; ++i)
        in.push_back(CPoint(i, 2 * i + 5));
    Point line;
    std::vector<CPoint> out;
    e.SelectedOnlyLimtedPKT(line, out, in, false);
    EXPECT_NEAR(line.x, 2.0, 1e-9);
    EXPECT_NEAR(line.y, 5.0, 1e-9);
    ASSERT_EQ(out.size(), 49u); // the smoothing drops the last of the 50
    EXPECT_EQ(out.front(), CPoint(70, 145));
    out.clear();
    // A quarter is cut from the end first (120 / 4), 25 for fewer than 104 points.
    e.SelectedOnlyLimtedPKT(line, out, in, true);
    EXPECT_EQ(out.front().x, 40);
    out.clear();
    e.SelectedOnlyLimtedPKT(line, out, std::vector<CPoint>(in.begin(), in.begin() + 103), true);
    EXPECT_EQ(out.front().x, 28);
}

TEST(ExtendedGeometry, DeepestPointOfAStretch)
{
    ExtendedGeometry e;
    // A flat stretch with a dip of 20 at index 20 and one of 40 at index 35.
    auto stretch = [](int n) {
        std::vector<CPoint> p;
        for (int i = 0; i < n; ++i)
            p.push_back(CPoint(10 * i, 100 + (i == 20 ? 20 : 0) + (i == 35 ? 40 : 0)));
        return p;
    };
    int idx = -1;
    CPoint found(-1, -1);
    // 41 points: the chord runs from point 10 to point 30, so the dip at 35 is not examined.
    e.EstimateAvectorFolding(idx, stretch(41), &found, true);
    EXPECT_EQ(idx, 20);
    EXPECT_EQ(found, CPoint(200, 120));
    // 40 points: the whole stretch.
    e.EstimateAvectorFolding(idx, stretch(40), &found, true);
    EXPECT_EQ(idx, 35);
    // The lower search counts only points on the non-negative side of the normal.
    idx = -1;
    e.EstimateAvectorFolding(idx, stretch(40), &found, false);
    EXPECT_EQ(idx, -1);
}

TEST(ExtendedGeometry, PointsBetweenTwoPoints)
{
    ExtendedGeometry e;
    std::vector<CPoint> out = {{9, 9}};
    EXPECT_FALSE(e.RetrieveBetweenPoints(CPoint(0, 0), CPoint(10, 0), out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(e.RetrieveBetweenPoints(CPoint(0, 0), CPoint(17, 0), out));
    EXPECT_EQ(out, (std::vector<CPoint>{{0, 0}, {8, 0}}));
}

TEST(ExtendedGeometry, HorizontalBorderSearch)
{
    // A vertical step at column 100 on the rows 0 to 4 (three of the five searched rows) or 0 to 2 (two).
    for (int rows : {5, 3})
    {
        auto scan =
            foldtest::Render(200, 40, 3, 300, [&](double x, double y) { return y < rows && x >= 100 ? 200 : 20; });
        ExtendedGeometry e(&scan->img, 0);
        const CPoint c = e.BundSearchHoriz(0, CPoint(95, 0));
        EXPECT_EQ(c, rows == 5 ? CPoint(99, 2) : CPoint(0, 0)) << rows;
    }
}

TEST(ExtendedGeometry, SideBorderOfAPage)
{
    // The left page is bright right of x = 300 + (y - 600) / 10.
    auto border = [](double y) { return 300.0 + (y - 600.0) / 10.0; };
    auto scan = foldtest::Render(1200, 1600, 3, 300, [&](double x, double y) { return x >= border(y) ? 200 : 20; });
    ExtendedGeometry e(&scan->img, 0);
    std::vector<CPoint> bottom;
    for (int x = 100; x < 900; x += 20)
        bottom.push_back(CPoint(x, 1500));
    CPoint corners[4];
    const CPoint c = e.BookBorder(0, Point(0.0, 100.0), bottom, corners);
    for (const CPoint& k : corners)
        EXPECT_GT(k.x, 0);
    EXPECT_EQ(e.m_leftBorderLine[0].y, 400);
    EXPECT_NEAR(e.m_leftBorderLine[0].x, border(400), 2);
    EXPECT_EQ(e.m_leftBorderLine[1].y, 1200);
    EXPECT_NEAR(e.m_leftBorderLine[1].x, border(1200), 2);
    // Where the border meets the line through the points.
    EXPECT_NEAR(c.x, border(1500), 3);
    EXPECT_EQ(c.y, 1500);

    // The lower border search without enough hits changes nothing.
    std::vector<CPoint> none;
    e.LowerGeometery(none);
    EXPECT_EQ(e.m_bottomCorners[0], CPoint(0, 0));
}

TEST(ExtendedGeometry, BlockSmoothingAroundTheSplit)
{
    auto scan = foldtest::Render(200, 200, 3, 300, [](double, double) { return 0; });
    ExtendedGeometry e(&scan->img, 0);
    std::vector<CPoint> list;
    for (int i = 0; i < 20; ++i)
        list.push_back(CPoint(i, 3 * i));
    // Blocks 0..7 and 4..11 of the worked list.
    const std::vector<CPoint> right = e.SmoothViaRegers(1, list, P3D(5, 5, 16));
    ASSERT_EQ(right.size(), 16u);
    EXPECT_EQ(right[0], CPoint(0, 0));
    EXPECT_EQ(right[8], CPoint(4, 12));
    EXPECT_EQ(right[15], CPoint(11, 33));
    const std::vector<CPoint> left = e.SmoothViaRegers(0, list, P3D(5, 5, 16));
    EXPECT_EQ(left[0], CPoint(19, 57));

    std::vector<Point> points;
    for (int i = 0; i < 30; ++i)
        points.push_back(Point(i, 2.0 * i));
    // The split index 24: the worked list runs from point 23 back to 0, three blocks.
    const std::vector<Point> smooth = e.SmoothViaRegers(0, points, P3D(0, 0, 24));
    ASSERT_EQ(smooth.size(), 24u);
    EXPECT_DOUBLE_EQ(smooth[0].x, 23.0);
    EXPECT_NEAR(smooth[0].y, 46.0, 1e-9);
    // For the right side the blocks stop where the worked list ends.
    EXPECT_EQ(e.SmoothViaRegers(1, points, P3D(0, 0, 24)).size(), 0u);

    std::vector<CPoint> hundred;
    for (int i = 0; i < 100; ++i)
        hundred.push_back(CPoint(i, i));
    const std::vector<CPoint> total = e.SmoothViaRegersTotal(hundred, P3D(50, 50, 50));
    ASSERT_EQ(total.size(), 48u); // 30 points a side, three blocks each
    EXPECT_EQ(total[0], CPoint(49, 49));
    EXPECT_EQ(total[24], CPoint(50, 50));
    EXPECT_TRUE(e.SmoothViaRegersTotal(hundred, P3D(0, 0, 90)).empty());
}
} // namespace
