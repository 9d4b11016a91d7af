// The page height: every point of the four page curves becomes a foot point and a height above the plate. numpy
// recomputes the geometry in double precision from the same fold lines and curves; the documented cases check the
// vertical fold, the step rule of the upper curves and the point counts.
#include "support/heborn_support.h"

#include "PythonScript.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

using namespace hebornTest;

namespace
{
// Pages that bulge: the upper edge rises and the lower edge sinks away from the fold, as a bound book's do.
std::vector<Point> BulgingCurve(Point fold, double dir, int count, double rise)
{
    std::vector<Point> curve;
    for (int i = 0; i < count; ++i)
    {
        const double d = 10.0 * i;
        curve.push_back(Point(fold.x + dir * d, fold.y + rise * (1.0 - std::exp(-d / 150.0))));
    }
    return curve;
}

const char* kHeightOracle = R"PY(
import sys, math
import numpy as np

def cross(p1, p2, q1, q2):
    d1 = p2 - p1; d2 = q2 - q1
    n = d2[1] * (q1[0] - p1[0]) - d2[0] * (q1[1] - p1[1])
    m = d2[1] * d1[0] - d2[0] * d1[1]
    return p1 + d1 * (n / m)

def angle(v):
    a = math.atan2(v[1], v[0])
    return a + 2 * math.pi if a < 0 else a

lines = open(sys.argv[1]).read().split('\n')
W, H, A, B = [float(v) for v in lines[0].split()]
lf1, lf2, rf1, rf2, up, lo = [np.array([float(v) for v in lines[1 + i].split()]) for i in range(6)]
HALF = 1.570796327
t = angle(lo - up)
top = (np.array([W - 1, 0.0]), np.array([0.0, 0.0]))
bottom = (np.array([W - 1, H - 1]), np.array([0.0, H - 1]))
for line in lines[7:]:
    if not line.strip():
        continue
    values = [float(v) for v in line.split()]
    curve = int(values[0]); pts = np.array(values[1:]).reshape(-1, 2)
    upper = curve in (1, 3); left = curve in (1, 2)
    if t < HALF: k = 0.026179938 if upper else 0.034906585
    elif t > HALF: k = 0.008726646 if upper else 0.026179938
    else: k = 0.0
    e = (k / 0.113446401) * (HALF - t) + HALF - (3.141592654 - t)
    P = up if upper else lo
    Q = np.array([W - 1, P[1]]); Q[1] += math.sin(e) * np.linalg.norm(Q - P)
    fold = (lf1, lf2) if left else (rf1, rf2)
    edge = top if upper else bottom
    R = cross(fold[0], fold[1], edge[0], edge[1])
    corner = np.array([0.0 if left else W - 1, 0.0 if upper else H - 1])
    d0 = np.linalg.norm(corner - R)
    side_x = 0.0 if left else W - 1
    direction = -1.0 if left else 1.0
    out = []
    for p in pts:
        a_ = np.array([side_x, p[1]])
        b_ = cross(np.array([W - 1, p[1]]), np.array([0.0, p[1]]), fold[0], fold[1])
        s = d0 * np.linalg.norm(p - b_) / np.linalg.norm(a_ - b_)
        q = direction * s + R[0]
        target = np.array([q, 0.0 if upper else H - 1])
        G = cross(p, target, top[0], top[1])
        K = cross(p, target, Q, P)
        a = np.linalg.norm(p - K); b = np.linalg.norm(p - G)
        den = B / math.cos(HALF - t) + b
        out.append([K[0], K[1], A * a / den])
    print(curve, ' '.join('%.9f %.9f %.9f' % tuple(o) for o in out))
)PY";

TEST(HebornHeight, CurvesAgainstNumpyGeometry)
{
    if (!korvatest::HavePython())
        GTEST_SKIP() << "no " << korvatest::kPython;
    TestableHeborn h(1.0, 2400, 1800);
    // A slanted fold; the upper curves have more points than the lower ones, so 80 points count on each page.
    const Point upperFold(1190.0, 210.0), lowerFold(1215.0, 1590.0);
    IHeborn::CurveSet left{BulgingCurve(upperFold, -1.0, 100, -60.0), BulgingCurve(lowerFold, -1.0, 80, 45.0)};
    IHeborn::CurveSet right{BulgingCurve(upperFold, 1.0, 95, -55.0), BulgingCurve(lowerFold, 1.0, 85, 50.0)};
    IHeborn::CurveSet* pointer = &left;
    h.SetLeft2DCurve(&pointer);
    IHeborn::Curve3DSet* l3 = nullptr;
    h.GetLeft3DCurve(l3);
    pointer = &right;
    h.SetRight2DCurve(&pointer);
    IHeborn::Curve3DSet* r3 = nullptr;
    h.GetRight3DCurve(r3);
    ASSERT_EQ((*l3)[0].size(), 80u);
    ASSERT_EQ((*l3)[1].size(), 80u);
    ASSERT_EQ((*r3)[0].size(), 85u);

    korvatest::CTempFolder dir("heborn-height");
    const std::string cases = (dir.Path() / "cases.txt").string();
    {
        std::ofstream out(cases);
        out.precision(10);
        out << 2400 << " " << 1800 << " " << h.scaledGeomA << " " << h.scaledGeomB << "\n";
        for (const CLine* line : {&h.leftFoldLine, &h.rightFoldLine})
        {
            out << line->p1.x << " " << line->p1.y << "\n";
            out << line->p2.x << " " << line->p2.y << "\n";
        }
        out << h.upperFoldPoint.x << " " << h.upperFoldPoint.y << "\n";
        out << h.lowerFoldPoint.x << " " << h.lowerFoldPoint.y << "\n";
        // The lower curves only: numpy checks their foot points and heights; the upper curves' foot points.
        const std::vector<Point>* curves[4] = {&left[0], &left[1], &right[0], &right[1]};
        const size_t counts[4] = {80, 80, 85, 85};
        for (int c = 0; c < 4; ++c)
        {
            out << c + 1;
            for (size_t i = 0; i < counts[c]; ++i)
                out << " " << float((*curves[c])[i].x) << " " << float((*curves[c])[i].y);
            out << "\n";
        }
    }
    std::string output;
    ASSERT_EQ(korvatest::RunPython(dir.Path(), kHeightOracle, {cases}, output), 0) << output;
    std::istringstream in(output);
    const std::vector<P3D>* results[4] = {&(*l3)[0], &(*l3)[1], &(*r3)[0], &(*r3)[1]};
    for (int c = 0; c < 4; ++c)
    {
        int curve = 0;
        in >> curve;
        ASSERT_EQ(curve, c + 1) << output;
        const bool upper = curve == 1 || curve == 3;
        for (size_t i = 0; i < results[c]->size(); ++i)
        {
            double x, y, z;
            in >> x >> y >> z;
            const P3D& p = (*results[c])[i];
            EXPECT_NEAR(p.x, x, 0.02) << "curve " << curve << " point " << i;
            EXPECT_NEAR(p.y, y, 0.02) << "curve " << curve << " point " << i;
            // Heights of the lower curves and of the first upper point come from the formula itself.
            if (!upper || i == 0)
            {
                EXPECT_NEAR(p.z, z, 0.02 + 1e-4 * std::fabs(z)) << "curve " << curve << " point " << i;
            }
        }
    }
}

// Upper-curve heights follow the lower curve's 3-D steps: a page does not stretch.
TEST(HebornHeight, UpperStepsHaveTheLowerStepsLength)
{
    TestableHeborn h(1.0, 2400, 1800);
    const Point upperFold(1200.0, 200.0), lowerFold(1200.0, 1600.0);
    IHeborn::CurveSet left{BulgingCurve(upperFold, -1.0, 60, -50.0), BulgingCurve(lowerFold, -1.0, 60, 40.0)};
    h.SetLeftCurvaturesData(&left);
    IHeborn::Curve3DSet& set = *h.LeftHeight();
    const std::vector<P3D>& upper = set[0];
    const std::vector<P3D>& lower = set[1];
    ASSERT_EQ(upper.size(), 60u);
    for (size_t i = 1; i < upper.size(); ++i)
    {
        const double lowerStep = (lower[i] - lower[i - 1]).Length();
        const double upperStep = (upper[i] - upper[i - 1]).Length();
        // Equal where the foot points alone do not already step further than the lower curve.
        const double flat = std::hypot(upper[i].x - upper[i - 1].x, upper[i].y - upper[i - 1].y);
        if (flat < lowerStep)
        {
            EXPECT_NEAR(upperStep, lowerStep, 1e-6) << i;
        }
        EXPECT_EQ(upper[i].z - upper[i - 1].z >= 0.0, lower[i].z - lower[i - 1].z >= 0.0) << i;
    }
}

TEST(HebornHeight, VerticalFoldAndStepRule)
{
    // A vertical fold: the tilted lines are horizontal, cos(pi/2 - t) is 1 and den = B + b.
    TestableHeborn h(1.0, 2000, 1500, 1000.0, 500.0);
    IHeborn::CurveSet left{{Point(1000, 100), Point(990, 90), Point(980, 85)},
                           {Point(1000, 1400), Point(990, 1390), Point(980, 1380)}};
    h.SetLeftCurvaturesData(&left);
    const std::vector<P3D> lower = h.SHeightMeas(2);
    ASSERT_EQ(lower.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        // M is vertical through the point, K lies on the row of the lower fold point, G on the top edge.
        const double a = 1400.0 - left[1][i].y, b = left[1][i].y;
        EXPECT_NEAR(lower[i].x, left[1][i].x, 1e-3);
        EXPECT_NEAR(lower[i].y, 1400.0, 1e-3);
        EXPECT_NEAR(lower[i].z, 1000.0 * a / (500.0 + b), 1e-4) << i;
    }
}

TEST(HebornHeight, DocumentedHeightSteps)
{
    // Under a vertical fold the upper curve's foot points lie on the upper fold point's row, one column apart
    // here. A lower step (2, 0, 0) over a foot-point step (1, 0) raises the edge by sqrt(3), a lower step
    // (1, 0, -1) lowers it by 1; any other foot-point step by the same rule.
    TestableHeborn h(1.0, 2000, 1500);
    IHeborn::CurveSet set{{Point(1000, 100), Point(999, 101), Point(998, 104)},
                          {Point(1000, 1400), Point(990, 1400), Point(980, 1400)}};
    h.SetLeftCurvaturesData(&set);
    h.left3D = {{}, {P3D(0, 0, 0), P3D(2, 0, 0), P3D(3, 0, -1)}};
    const std::vector<P3D> upper = h.SHeightMeas(1);
    ASSERT_EQ(upper.size(), 3u);
    EXPECT_NEAR(upper[1].x - upper[0].x, -1.0, 1e-3);
    EXPECT_NEAR(upper[1].y - upper[0].y, 0.0, 1e-3);
    EXPECT_NEAR(upper[1].z - upper[0].z, std::sqrt(3.0), 1e-3);
    EXPECT_NEAR(upper[2].z - upper[1].z, -1.0, 1e-3);
    const double dx = upper[1].x - upper[0].x, dy = upper[1].y - upper[0].y;
    EXPECT_DOUBLE_EQ(upper[1].z - upper[0].z, std::sqrt(std::fabs(4.0 - dx * dx - dy * dy)));
}

TEST(HebornHeight, EmptyLowerCurveGivesEmptyPage)
{
    TestableHeborn h(1.0, 2000, 1500);
    IHeborn::CurveSet set{{Point(1000, 100), Point(990, 100)}, {}};
    h.SetLeftCurvaturesData(&set);
    IHeborn::Curve3DSet& result = *h.LeftHeight();
    ASSERT_EQ(result.size(), 2u);
    EXPECT_TRUE(result[0].empty());
    EXPECT_TRUE(result[1].empty());
}

TEST(HebornHeight, RowThroughTheFoldsCrossingWithTheSideStaysFinite)
{
    // The fold meets the left image edge on the row of the first points: side and fold cross there in one place,
    // which leaves no width to divide by.
    TestableHeborn h(1.0, 200, 100);
    IHeborn::CurveSet set{{Point(0, 20), Point(10, 22)}, {Point(40, 90), Point(30, 88)}};
    h.SetLeftCurvaturesData(&set);
    const std::vector<P3D> upper = h.SHeightMeas(1);
    ASSERT_EQ(upper.size(), 2u);
    EXPECT_TRUE(std::isfinite(upper[0].z));
    EXPECT_TRUE(std::isfinite(upper[0].x));
}

TEST(HebornAny3DPoint, SharedResultOnTheLineBetweenTwoPoints)
{
    TestableHeborn a(1.0, 2000, 1500, 1000.0, 500.0), b(1.0, 2000, 1500);
    IHeborn::CurveSet set{{Point(1000, 100), Point(990, 100)}, {Point(1000, 1400), Point(990, 1400)}};
    a.SetLeftCurvaturesData(&set);
    b.SetLeftCurvaturesData(&set);
    // A vertical fold: the perpendiculars are the fold points' rows; a and b span them, c lies a third of the way.
    const Point pa(500, 100), pb(800, 1400), pc(600, 100 + 1300.0 / 3.0);
    P3D* p = a.GetAny3DPoint(pa, pb, pc, true);
    EXPECT_EQ(p, b.GetAny3DPoint(pa, pb, pc, true)); // one result for the process
    p = a.GetAny3DPoint(pa, pb, pc, true);
    const double ab = std::hypot(300.0, 1300.0), ac = std::hypot(100.0, 1300.0 / 3.0);
    const double y = 100.0 + ac / ab * 1300.0;
    EXPECT_NEAR(p->y, std::trunc(y), 1.0);
    EXPECT_NEAR(p->x, std::trunc(500.0 + (y - 100.0) / 1300.0 * 300.0), 1.0);
    EXPECT_NEAR(p->z, 1000.0 * (pc.y - y) / (500.0 + pc.y), 0.01);
    // Equal a and b make a line parallel to the perpendiculars: the crossing is not finite, and the point's
    // integer coordinates still come out as numbers.
    p = a.GetAny3DPoint(pa, pa, pc, false);
    EXPECT_EQ(p->x, double(int(p->x)));
    EXPECT_EQ(p->y, double(int(p->y)));
}
} // namespace
