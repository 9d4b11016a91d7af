// Line fits of the detector against numpy, the documented fits and projections, the edge walk, the peak checks and
// the raw border searches on a synthetic book.
#include "fold_edges/InScribedGeometery.h"

#include "support/fold_support.h"
#include "support/fvplus_support.h"

#include "PythonScript.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace
{
// The total-least-squares line about the centroid truncated to whole pixels: the eigenvector of the larger
// eigenvalue of the scatter matrix, its larger component made positive.
const char* kFit = R"(
import sys, numpy
for line in open(sys.argv[1]):
    v = [int(t) for t in line.split()]
    p = numpy.array(v, dtype=numpy.int64).reshape(-1, 2)
    n = len(p)
    c = p.sum(axis=0) // n
    d = (p - c).astype(float)
    s = d.T @ d
    w, e = numpy.linalg.eigh(s)
    u = e[:, numpy.argmax(w)]
    if abs(u[0]) > abs(u[1]) and u[0] < 0 or abs(u[1]) > abs(u[0]) and u[1] < 0:
        u = -u
    print('%d %d %.12f %.12f' % (c[0], c[1], u[0], u[1]))
)";

TEST(FoldLines, OrthogonalFitAgreesWithNumpy)
{
    if (!korvatest::HavePython())
        GTEST_SKIP();
    std::mt19937 random(11);
    std::vector<std::vector<CPoint>> sets;
    std::ostringstream input;
    for (int k = 0; k < 40; ++k)
    {
        // Noisy lines of every direction, some of them nearly degenerate.
        const double angle = random() % 360 * 3.14159265358979 / 180.0;
        const int n = 3 + int(random() % 200);
        const double noise = k % 4 == 0 ? 0.0 : double(random() % 8);
        std::vector<CPoint> set;
        for (int i = 0; i < n; ++i)
        {
            const double t = double(random() % 1000);
            set.push_back(CPoint(2000 + int(t * std::cos(angle) + noise * (double(random() % 200) / 100 - 1)),
                                 2000 + int(t * std::sin(angle) + noise * (double(random() % 200) / 100 - 1))));
        }
        sets.push_back(set);
        for (const CPoint& p : set)
            input << p.x << ' ' << p.y << ' ';
        input << '\n';
    }
    korvatest::CTempFolder dir("fold-lines");
    const std::string path = (dir.Path() / "in.txt").string();
    std::ofstream(path) << input.str();
    std::string output;
    ASSERT_EQ(korvatest::RunPython(dir.Path(), kFit, {path}, output), 0) << output;
    std::istringstream in(output);
    InScribedGeometery g;
    for (const std::vector<CPoint>& set : sets)
    {
        int cx, cy;
        double ux, uy;
        ASSERT_TRUE(in >> cx >> cy >> ux >> uy);
        Point c;
        const Point u = g.OrthogonalLineFit2(set, c);
        EXPECT_EQ(c.x, cx);
        EXPECT_EQ(c.y, cy);
        EXPECT_NEAR(u.x, ux, 1e-9);
        EXPECT_NEAR(u.y, uy, 1e-9);
    }
}

struct FitCase
{
    std::vector<CPoint> points;
    double cx, cy, ux, uy;
};

TEST(FoldLines, DocumentedFits)
{
    const FitCase cases[] = {
        {{{0, 0}, {10, 0}, {20, 0}}, 10, 0, 1, 0},
        {{{5, 0}, {5, 10}, {5, 20}}, 5, 10, 0, 1},
        {{{0, 30}, {20, 20}, {40, 10}, {60, 0}}, 30, 15, 0.894427191, -0.447213595},
        {{{10, 0}, {12, 10}, {14, 20}}, 12, 10, 0.196116135, 0.980580676},
        // The centroid truncates to (0, 0), and the scatter about it decides.
        {{{0, 0}, {1, 0}, {1, 1}}, 0, 0, 0.850650808, 0.525731112},
        {{{7, 9}}, 7, 9, 0, 1},
        {{{0, 0}, {2, 0}, {0, 2}, {2, 2}}, 1, 1, 0, 1},
        {{}, 0, 0, 0, 1},
    };
    InScribedGeometery g;
    for (const FitCase& c : cases)
    {
        Point centroid(-1, -1);
        const Point u = g.OrthogonalLineFit2(c.points, centroid);
        EXPECT_EQ(centroid.x, c.cx);
        EXPECT_EQ(centroid.y, c.cy);
        EXPECT_NEAR(u.x, c.ux, 1e-8) << c.points.size();
        EXPECT_NEAR(u.y, c.uy, 1e-8) << c.points.size();
    }
    // Segments: 10 points in 3 segments use the first 9.
    std::vector<CPoint> bend = {{0, 0},   {10, 0},  {20, 0},  {20, 10}, {20, 20},
                                {20, 30}, {30, 40}, {40, 50}, {50, 60}, {0, 99}};
    const std::vector<Point> d = g.OrthogonalLineFit2WithSegment(3, bend);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_NEAR(d[0].x, 1.0, 1e-9);
    EXPECT_NEAR(d[1].y, 1.0, 1e-9);
    EXPECT_NEAR(d[2].x, std::sqrt(0.5), 1e-9);
    EXPECT_TRUE(g.OrthogonalLineFit2WithSegment(0, bend).empty());
}

TEST(FoldLines, ProjectionOntoALine)
{
    InScribedGeometery g;
    Point r = g.IntersectLinePlane(CPoint(0, 0), CPoint(99, 99), Point(0, 1), CPoint(5, 7));
    EXPECT_EQ(r.x, 0.0);
    EXPECT_EQ(r.y, 7.0);
    r = g.IntersectLinePlane(CPoint(3, 7), CPoint(0, 0), Point(0, 1), CPoint(5, 7));
    EXPECT_EQ(r.x, 3.0);
    EXPECT_EQ(r.y, 7.0);
    r = g.IntersectLinePlane(CPoint(3, 7), CPoint(0, 0), Point(0, 0), CPoint(5, 7));
    EXPECT_EQ(r.x, 0.0);
    EXPECT_EQ(r.y, 0.0);
}

TEST(FoldLines, EdgeWalkAlongADirection)
{
    // Bright from row 100 down.
    auto scan = foldtest::Render(300, 300, 3, 300, [](double, double y) { return y >= 100 ? 200 : 20; });
    InScribedGeometery g;
    g.SetImage(&scan->img);
    CPoint found(5, 5);
    // From row 120 upwards (start - k * (0, 1)): the edge is met within the 30 positions.
    EXPECT_TRUE(g.FindEdge(20.0, Point(150, 120), Point(0, 1), found, 100));
    EXPECT_EQ(found.x, 150);
    EXPECT_NEAR(found.y, 101, 2);
    // From row 140 the 30 positions end above row 110: nothing.
    EXPECT_FALSE(g.FindEdge(20.0, Point(150, 140), Point(0, 1), found, 100));
    EXPECT_EQ(found, CPoint(0, 0));
}

TEST(FoldLines, PeakChecks)
{
    InScribedGeometery g;
    // A border rising to a peak in the middle and falling after it (y grows downwards).
    std::vector<CPoint> points;
    for (int i = 0; i < 30; ++i)
        points.push_back(CPoint(10 * i, 100 + 3 * std::abs(i - 15)));
    EXPECT_EQ(g.CheckAroundPeak(points, {{1, 2}, {26, 27}}), -2); // no group inside the windows
    EXPECT_EQ(g.CheckAroundPeak(points, {{3, 4}, {15}}), 1);
    // Of two groups as far from the middle, the later one wins.
    std::vector<CPoint> twin;
    for (int i = 0; i < 40; ++i)
        twin.push_back(CPoint(10 * i, 100 + 3 * std::min(std::abs(i - 10), std::abs(i - 30))));
    EXPECT_EQ(g.CheckAroundPeak(twin, {{10}, {30}}), 1);

    // Without a flat stretch nothing is set but the direction of the steep one.
    std::vector<CPoint> steep;
    for (int i = 0; i < 30; ++i)
        steep.push_back(CPoint(10 * i, 100 + 20 * i));
    g.CheckUpperPeak(steep, {{2}, {20}});
    EXPECT_EQ(g.m_upperPeakPoints[0], CPoint(0, 0));
    EXPECT_EQ(g.m_upperLineDirection.x, 0.0);
    EXPECT_GT(std::fabs(g.m_foldLineDirection.y), 0.0);
    // Flat stretches between the groups.
    std::vector<CPoint> flat;
    for (int i = 0; i < 40; ++i)
        flat.push_back(CPoint(10 * i, 100));
    g.CheckUpperPeak(flat, {{2}, {12}, {30}});
    EXPECT_EQ(g.m_upperPeakPoints[0], CPoint(110, 100));
    // The stretch after the last group runs back to the group before it and ends one point after the last group.
    EXPECT_EQ(g.m_upperPeakPoints[1], CPoint(310, 100));
    EXPECT_NEAR(g.m_upperLineDirection.x, 1.0, 1e-9);

    // The fold-area search needs two points before the first index and three after the last.
    std::vector<CPoint> out = {{1, 1}};
    EXPECT_EQ(g.RetrieveMorePktFoldingArea(points, {1, 5}, out), 0);
    EXPECT_EQ(g.RetrieveMorePktFoldingArea(points, {5, 27}, out), 0);
    EXPECT_EQ(out.size(), 1u);
}

TEST(FoldLines, RawBordersOfABook)
{
    foldtest::Book spec;
    auto scan = foldtest::RenderBook(spec);
    InScribedGeometery g;
    g.setSearchParams(FV_SEARCH_PARAMS());
    g.SetImage(&scan->img);
    const int threshold = g.m_edgeThreshold;
    std::vector<CPoint> upper, lower;
    const std::vector<CPoint> upperCopy = g.FetchUpperGeometery(upper);
    EXPECT_EQ(g.m_edgeThreshold, threshold);
    EXPECT_EQ(upperCopy.size(), upper.size());
    const std::vector<CPoint> lowerCopy = g.FetchLowerGeometery(lower);
    EXPECT_EQ(g.m_edgeThreshold, threshold);
    ASSERT_GT(upper.size(), 40u);
    ASSERT_GT(lower.size(), 40u);
    EXPECT_GT(upper.back().x - upper.front().x, 1200);
    // The upper search meets the top of the page stack, the lower one the lower page edge.
    for (const CPoint& p : upper)
    {
        double u, v;
        spec.toBook(p.x, p.y, u, v);
        EXPECT_NEAR(v, spec.top(u) - spec.stack, 4.0) << p.x;
    }
    for (const CPoint& p : lower)
        EXPECT_LT(spec.EdgeDistance(p.x, p.y, false), 4.0) << p.x;
    // Only columns across the book are found: the lower border has the same span.
    EXPECT_NEAR(lower.front().x, upper.front().x, 80);
}
} // namespace
