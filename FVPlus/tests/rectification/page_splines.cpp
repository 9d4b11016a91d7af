// The page-curve splines against numpy (B-spline basis by the Cox-de Boor recursion, a different formulation from
// the de Boor point recursion of the library), the equidistant resampling, the list conversions and the short
// curves that would read beyond the spline's arrays.
#include "rectification/BookGeometry.h"

#include "PythonScript.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Input: "n tstep" then n control points; output: one "x y" per parameter t = 0, tstep, ... (accumulated the same
// way) before the end n - 3, clamped uniform integer knots, the span the whole part of t.
const char* kBasisScript = R"PY(
import sys
import numpy as np
vals = open(sys.argv[1]).read().split()
n = int(vals[0]); step = float(vals[1])
P = np.array([float(v) for v in vals[2:2 + 2 * n]]).reshape(n, 2)
p = 3
knots = np.array([0] * (p + 1) + list(range(1, n - p)) + [n - p] * (p + 1), dtype=float)
def basis(i, k, t):
    if k == 0:
        return 1.0 if knots[i] <= t < knots[i + 1] else 0.0
    a = 0.0 if knots[i + k] == knots[i] else (t - knots[i]) / (knots[i + k] - knots[i]) * basis(i, k - 1, t)
    b = 0.0 if knots[i + k + 1] == knots[i + 1] else (knots[i + k + 1] - t) / (knots[i + k + 1] - knots[i + 1]) * basis(i + 1, k - 1, t)
    return a + b
ts = []
t = 0.0
while t <= n - p:
    ts.append(t)
    t += step
for t in ts[:-1]:
    w = np.array([basis(i, p, t) for i in range(n)])
    x, y = w @ P
    print("%.9f %.9f" % (x, y))
)PY";

std::vector<Point> Oracle(const std::vector<Point>& control, double step)
{
    korvatest::CTempFolder dir("fvplus-spline");
    const std::string path = (dir.Path() / "in.txt").string();
    {
        std::ofstream out(path);
        out.precision(17);
        out << control.size() << " " << step << "\n";
        for (const Point& p : control)
            out << p.x << " " << p.y << "\n";
    }
    std::string output;
    EXPECT_EQ(korvatest::RunPython(dir.Path(), kBasisScript, {path}, output), 0) << output;
    std::istringstream in(output);
    std::vector<Point> points;
    double x, y;
    while (in >> x >> y)
        points.push_back(Point(x, y));
    return points;
}

std::vector<Point> Wavy(int n, double dx)
{
    std::vector<Point> points;
    for (int i = 0; i < n; ++i)
        points.push_back(Point(100 + i * dx, 300 + 40 * std::sin(i * 0.3) + (i % 3) * 2.0));
    return points;
}

TEST(PageSplines, TheWholeNumberSplineMatchesTheBasisSumOverEverySecondPoint)
{
    if (!korvatest::HavePython())
        GTEST_SKIP() << "no python3";
    BookGeometry g;
    const std::vector<Point> input = Wavy(40, 7.0);
    const std::vector<Point> spline = g.ComputeDeBoorSpline(input, 2);
    // 40 points, step 2: 20 control points, 17 spline points, the first one the first input point.
    ASSERT_EQ(spline.size(), 17u);
    EXPECT_DOUBLE_EQ(spline[0].x, input[0].x);
    EXPECT_DOUBLE_EQ(spline[0].y, input[0].y);
    std::vector<Point> control;
    for (size_t i = 0; i < 40; i += 2)
        control.push_back(input[i]);
    const std::vector<Point> expected = Oracle(control, 1.0);
    ASSERT_EQ(expected.size(), spline.size());
    for (size_t i = 0; i < spline.size(); ++i)
    {
        EXPECT_NEAR(spline[i].x, expected[i].x, 1e-6) << i;
        EXPECT_NEAR(spline[i].y, expected[i].y, 1e-6) << i;
    }
    // 41 points give 20 control points as well: the last input point is none of them.
    EXPECT_EQ(g.ComputeDeBoorSpline(Wavy(41, 7.0), 2).size(), 17u);
}

TEST(PageSplines, TheFineSplineMatchesTheBasisSumOverTruncatedPoints)
{
    if (!korvatest::HavePython())
        GTEST_SKIP() << "no python3";
    BookGeometry g;
    const std::vector<Point> input = Wavy(25, 9.3);
    const std::vector<Point> spline = g.ComputeDeBoorSplineExtra(input, 0.1);
    std::vector<Point> control;
    for (const Point& p : input)
        control.push_back(Point(int(p.x), int(p.y)));
    const std::vector<Point> expected = Oracle(control, 0.1);
    // About 10 (N - 3) points from the first control point to just before the last one.
    ASSERT_EQ(spline.size(), expected.size());
    EXPECT_NEAR(double(spline.size()), 10.0 * (25 - 3), 1.0);
    EXPECT_DOUBLE_EQ(spline[0].x, control[0].x);
    for (size_t i = 0; i < spline.size(); ++i)
    {
        EXPECT_NEAR(spline[i].x, expected[i].x, 1e-6) << i;
        EXPECT_NEAR(spline[i].y, expected[i].y, 1e-6) << i;
    }
    // A step of 0 is taken as 0.1.
    EXPECT_EQ(g.ComputeDeBoorSplineExtra(input, 0.0).size(), spline.size());
}

TEST(PageSplines, CurvesTooShortForACubicComeBackAsTheirControlPoints)
{
    BookGeometry g;
    const std::vector<Point> two{Point(10.7, 20.2), Point(30.1, 40.9)};
    const std::vector<Point> extra = g.ComputeDeBoorSplineExtra(two, 0.1);
    ASSERT_EQ(extra.size(), 2u);
    EXPECT_EQ(extra[0].x, 10.0);
    EXPECT_EQ(extra[1].y, 40.0);
    EXPECT_EQ(g.ComputeDeBoorSpline(Wavy(5, 3.0), 2).size(), 2u);
    EXPECT_TRUE(g.ComputeDeBoorSpline(std::vector<Point>(), 2).empty());
}

TEST(PageSplines, ClampedKnotsRepeatAtBothEnds)
{
    BookGeometry::DeBoorSpline spline(3, 8);
    const int expected[] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 5, 5, 5};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(spline.knot(i), expected[i]) << i;
    spline.clear();
    EXPECT_EQ(spline.count(), 0);
}

TEST(EquidistantResampling, EverySegmentTakesOneStepMoreAndIsMeasuredFromWhereTheLastEnded)
{
    BookGeometry g;
    const std::vector<Point> in{Point(0, 0), Point(25, 0), Point(50, 0)};
    std::vector<Point> out{Point(9, 9)};
    g.SetEquiIntervals(in.begin(), in.end(), out, 10.0);
    ASSERT_EQ(out.size(), 7u);
    for (size_t i = 0; i < out.size(); ++i)
    {
        EXPECT_DOUBLE_EQ(out[i].x, 10.0 * i);
        EXPECT_DOUBLE_EQ(out[i].y, 0.0);
    }
    // Points closer than a step to the current point are passed over.
    const std::vector<Point> close{Point(0, 0), Point(3, 4), Point(6, 8)};
    g.SetEquiIntervals(close.begin(), close.end(), out, 10.0);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NEAR(out[2].x, 12.0, 1e-12);
    EXPECT_NEAR(out[2].y, 16.0, 1e-12);
}

TEST(EquidistantResampling, ConsecutivePointsAreOneStepApartAlongACurve)
{
    BookGeometry g;
    const std::vector<Point> curve = Wavy(60, 5.0);
    std::vector<Point> out;
    g.SetEquiIntervals(curve.begin(), curve.end(), out, 10.0);
    ASSERT_GT(out.size(), 20u);
    for (size_t i = 1; i < out.size(); ++i)
        EXPECT_NEAR((out[i] - out[i - 1]).getLength(), 10.0, 1e-9);
}

TEST(SwapTo, ConvertsByTruncationAndLeavesTheTargetForAnEmptySource)
{
    BookGeometry g;
    std::vector<CPoint> ints{CPoint(1, 1)};
    g.SwapTo(std::vector<Point>(), ints);
    ASSERT_EQ(ints.size(), 1u);
    g.SwapTo(std::vector<Point>{Point(2.9, -3.9), Point(5.5, 6.1)}, ints);
    ASSERT_EQ(ints.size(), 2u);
    EXPECT_EQ(ints[0].x, 2);
    EXPECT_EQ(ints[0].y, -3);
    std::vector<Point> whole;
    g.SwapTo(std::vector<Point>{Point(2.9, -3.9)}, whole);
    EXPECT_EQ(whole[0].x, 2.0);
    EXPECT_EQ(whole[0].y, -3.0);
    std::vector<Point> widened;
    g.SwapTo(ints, widened);
    EXPECT_EQ(widened[1].x, 5.0);
}
} // namespace
