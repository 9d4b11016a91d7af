// Light detection of the book's border points and its pixel tests: the threshold from the histogram, the run
// search of the line-segment test, the rough filter at the image border, the page-turn test, the edge-direction
// family and the homogeneity measure, and the border points of a synthetic book against its known edges.
#include "fold_edges/InScribedGeometery.h"

#include "support/fold_support.h"
#include "support/fvplus_support.h"

#include "ParamName.h"

#include <gtest/gtest.h>

using foldtest::Scan;

namespace
{
std::unique_ptr<Scan> Uniform(int w, int h, int channels, int value)
{
    return foldtest::Render(w, h, channels, 300, [&](double, double) { return value; });
}

struct ThresholdCase
{
    const char* name;
    int value;     // of every pixel
    unsigned type; // scan type
    int threshold; // the rough threshold afterwards
};

class LightThreshold : public ::testing::TestWithParam<ThresholdCase>
{
};

TEST_P(LightThreshold, FromTheFirstThinBinAfterThePeak)
{
    const ThresholdCase& c = GetParam();
    auto scan = Uniform(400, 300, 3, c.value);
    InScribedGeometery g;
    g.SetOffice(c.type);
    g.SetImage(&scan->img);
    std::vector<CPoint> upper = {CPoint(1, 2)}, lower;
    g.Light_Detection(upper, lower, true, true);
    EXPECT_EQ(g.m_roughThreshold, c.threshold);
    // Nothing bright enough to be a border: the lists are left as they were.
    ASSERT_EQ(upper.size(), 1u);
    EXPECT_EQ(upper[0], CPoint(1, 2));
    EXPECT_TRUE(lower.empty());
}

INSTANTIATE_TEST_SUITE_P(Threshold, LightThreshold,
                         ::testing::Values(ThresholdCase{"empty_range_keeps_120", 0, 1, 130},
                                           ThresholdCase{"bin_90_raised_to_100", 89, 1, 110},
                                           ThresholdCase{"bin_150", 149, 1, 160},
                                           ThresholdCase{"office_range_starts_at_100", 89, 128, 130}),
                         korvatest::CaseName());

TEST(LightDetection, HistogramSamplesTheWholeRowBetweenTheMargins)
{
    // Left half dark, right half bright: both halves are counted.
    auto scan = foldtest::Render(800, 80, 3, 300, [](double x, double) { return x < 400 ? 50 : 200; });
    InScribedGeometery g;
    g.SetImage(&scan->img);
    unsigned long bins[256];
    ASSERT_EQ(g.calcHistogram(&scan->img, bins, 8), 0);
    EXPECT_EQ(bins[50], 10ul * 50ul);
    EXPECT_EQ(bins[200], 10ul * 50ul);
    fvtest::DebugCapture capture;
    EXPECT_EQ(g.calcHistogram(nullptr, bins, 8), -1);
    EXPECT_TRUE(capture.Contains("InScribedGeometery::calcHistogram: Null-pointer given!"));
}

// Dark above row 308, bright from it on: a downward search finds its run of five edge positions at 300.
TEST(LightDetection, LineSegmentPointLiesJustBeforeItsRun)
{
    auto scan = foldtest::Render(200, 400, 3, 300, [](double, double y) { return y >= 308 ? 200 : 20; });
    InScribedGeometery g;
    g.SetImage(&scan->img);
    std::vector<CPoint> out;
    EXPECT_TRUE(g.isLineSegment(250, 380, {40, 80}, true, true, out));
    ASSERT_EQ(out.size(), 1u); // the last stripe position is not searched
    EXPECT_EQ(out[0], CPoint(42, 295));

    // A run cut off by the end of a stripe carries its count into the next stripe.
    out.clear();
    g.isLineSegment(296, 299, {40, 80, 120}, true, true, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], CPoint(82, 292));

    // Searching up from below a bright-to-dark step (threshold 1.35 times higher).
    auto lower = foldtest::Render(200, 400, 3, 300, [](double, double y) { return y < 300 ? 200 : 20; });
    g.SetImage(&lower->img);
    out.clear();
    g.isLineSegment(380, 250, {40, 80}, false, true, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], CPoint(42, 306));
}

TEST(LightDetection, RoughFilterGridStaysInsideTheImage)
{
    // The buffer holds exactly the pixels: a grid reaching below or right of them is caught by the sanitizer.
    auto scan = foldtest::Render(60, 60, 1, 300, [](double, double y) { return y >= 50 ? 200 : 20; });
    InScribedGeometery g;
    g.SetImage(&scan->img);
    int res[3];
    // Moved up so that its lowest grid row is the last image row, the grid still meets the edge.
    EXPECT_EQ(g.Rough_Filter(res, CPoint(30, 59), true, true, 100), 0.0);
    EXPECT_EQ(res[0], 0);
    EXPECT_EQ(g.Rough_FilterF(res, CPoint(59, 59), true, true, 100), 0.0);
    // Across a margin the twelve samples lie on one row, here a dark one.
    EXPECT_EQ(g.Rough_Filter(res, CPoint(59, 20), false, true, 100), 255.0);
    auto tiny = Uniform(20, 20, 3, 200);
    g.SetImage(&tiny->img);
    EXPECT_EQ(g.Rough_Filter(res, CPoint(10, 10), true, true, 100), 255.0);
}

struct TurnCase
{
    const char* name;
    int px;                 // the point's column
    int leftFrom, leftTo;   // bright-edged columns left of it
    int rightFrom, rightTo; // and right of it
    int expected;
};

class LightTurn : public ::testing::TestWithParam<TurnCase>
{
};

TEST_P(LightTurn, SideWhereTheEdgeColumnsGather)
{
    const TurnCase& c = GetParam();
    auto scan = foldtest::Render(1200, 300, 3, 300, [&](double x, double y) {
        const bool block = (x >= c.leftFrom && x < c.leftTo) || (x >= c.rightFrom && x < c.rightTo);
        return block && y >= 150 ? 200 : 20;
    });
    InScribedGeometery g;
    g.SetImage(&scan->img);
    EXPECT_EQ(g.FindturningEdge(CPoint(c.px, 140), true, true), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Turn, LightTurn,
                         ::testing::Values(TurnCase{"forty_left_ten_right", 800, 0, 400, 790, 900, 1},
                                           TurnCase{"forty_left_thirty_five_right", 600, 0, 400, 590, 950, 0},
                                           TurnCase{"ten_left_forty_right", 600, 0, 100, 590, 1000, -1}),
                         korvatest::CaseName());

struct StepCase
{
    const char* name;
    int y;
    int offset; // row offset of the strongest edge
};

class LightEdgeDirection : public ::testing::TestWithParam<StepCase>
{
};

TEST_P(LightEdgeDirection, RowOffsetOfTheStrongestStep)
{
    const StepCase& c = GetParam();
    // Dark rows up to 98, a half step at row 99, bright from row 100: the strongest step spans rows 98 to 100.
    auto ramp = [](double y, bool up) {
        const int v = y < 99 ? 20 : (y < 100 ? 110 : 200);
        return up ? v : 220 - v;
    };
    auto bw = foldtest::Render(100, 200, 3, 300, [&](double, double y) { return ramp(y, true); });
    auto wb = foldtest::Render(100, 200, 3, 300, [&](double, double y) { return ramp(y, false); });
    InScribedGeometery g;
    g.SetImage(&bw->img);
    const unsigned short expected = (unsigned short)c.offset;
    EXPECT_EQ(g.GibYDiffRechtsBW(CPoint(50, c.y)), expected);
    EXPECT_EQ(g.GibYDiffLinksBW(CPoint(50, c.y)), expected);
    EXPECT_EQ(g.GibYDiffRechtsWB(CPoint(50, c.y)), 255); // the wrong direction
    g.SetImage(&wb->img);
    EXPECT_EQ(g.GibYDiffRechtsWB(CPoint(50, c.y)), expected);
    EXPECT_EQ(g.GibYDiffLinksWB(CPoint(50, c.y)), expected);
}

INSTANTIATE_TEST_SUITE_P(EdgeDirection, LightEdgeDirection,
                         ::testing::Values(StepCase{"above_by_two", 101, -2}, StepCase{"above_by_one", 100, -1},
                                           StepCase{"at", 99, 0}, StepCase{"below_by_one", 98, 1}),
                         korvatest::CaseName());

TEST(LightDetection, EdgeDirectionNearTheImageBorderReportsNoEdge)
{
    auto scan = foldtest::Render(100, 200, 1, 300, [](double, double y) { return y < 100 ? 20 : 200; });
    InScribedGeometery g;
    g.SetImage(&scan->img);
    EXPECT_EQ(g.GibYDiffRechtsBW(CPoint(50, 2)), 255);
    EXPECT_EQ(g.GibYDiffRechtsBW(CPoint(50, 197)), 255);
    EXPECT_EQ(g.GibYDiffRechtsBW(CPoint(98, 100)), 255);
    EXPECT_EQ(g.GibYDiffLinksBW(CPoint(1, 100)), 255);
    EXPECT_EQ(g.GibYDiffLinksBW(CPoint(100, 100)), 255);
    EXPECT_EQ(g.GibYDiffLinksWB(CPoint(1, 100)), 255);
    EXPECT_EQ(g.GibYDiffRechtsBW(CPoint(50, 30)), 255); // uniform rows
    // The older seven-candidate form.
    EXPECT_EQ(g.GibYDiffRechts(CPoint(50, 100)), 0);
    EXPECT_EQ(g.GibYDiffRechts(CPoint(50, 3)), 255);
    EXPECT_EQ(g.GibYDiffLinks(CPoint(3, 100)), 255);
    EXPECT_EQ(g.GibYDiffLinks(CPoint(50, 30)), 255);
}

TEST(LightDetection, HomogeneityOfRectangles)
{
    auto scan = foldtest::Render(
        300, 400, 3, 300, [](double x, double y) { return y < 200 ? 30 : 200 + foldtest::Grain(int(x), int(y), 3); });
    InScribedGeometery g;
    g.SetImage(&scan->img);
    CRect high(100, 90, 130, 140), flat(100, 250, 130, 300), edge(100, 180, 130, 230), side(-10, 250, 5, 300);
    EXPECT_EQ(g.calcHomogeneity(&scan->img, &high, 1, 40), 0); // too close to the top
    const int grain = g.calcHomogeneity(&scan->img, &flat, 1, 40);
    const int crossing = g.calcHomogeneity(&scan->img, &edge, 1, 40);
    EXPECT_GT(crossing, 3 * grain);
    // A rectangle reaching past the side is measured on its columns inside the image.
    EXPECT_GE(g.calcHomogeneity(&scan->img, &side, 1, 40), 0);
    CRect empty(100, 250, 130, 250);
    EXPECT_EQ(g.calcHomogeneity(&scan->img, &empty, 1, 40), 0);
}

TEST(LightDetection, BorderPointsOfABook)
{
    foldtest::Book spec;
    auto scan = foldtest::RenderBook(spec);
    InScribedGeometery g;
    std::vector<CPoint> upper, lower;
    foldtest::Detect(g, scan->img, BOOK_TYPE_STANDARD_BOOK, upper, lower);
    ASSERT_GE(int(upper.size()), g.m_minPoints);
    ASSERT_GE(int(lower.size()), g.m_minPoints);
    // Rectangular pages have no steep ends: both borders are treated as flat and keep their middle half.
    EXPECT_TRUE(g.m_flatDocument[0]);
    EXPECT_TRUE(g.m_flatDocument[1]);
    for (size_t i = 0; i < upper.size(); ++i)
    {
        double u, v;
        spec.toBook(upper[i].x, upper[i].y, u, v);
        // Just above the top of the page stack, where the image turns bright.
        const double above = (spec.top(u) - spec.stack) - v;
        EXPECT_GE(above, -2.0) << upper[i].x;
        EXPECT_LE(above, 20.0) << upper[i].x;
        if (i > 0)
        {
            EXPECT_GT(upper[i].x, upper[i - 1].x);
        }
    }
    for (const CPoint& p : lower)
    {
        double u, v;
        spec.toBook(p.x, p.y, u, v);
        const double below = v - spec.bottom(u);
        EXPECT_GE(below, -2.0) << p.x;
        EXPECT_LE(below, 15.0) << p.x;
    }
    EXPECT_LE(g.m_upperBorderMinY, upper[upper.size() / 2].y);
    EXPECT_GE(g.m_lowerBorderMaxY, lower[lower.size() / 2].y);
    EXPECT_GT(g.m_roughThreshold, spec.background);
    EXPECT_LT(g.m_roughThreshold, spec.stackDark);
}
} // namespace
