// The side passes: fingers drawn into a page from its left and right edges are found and painted with the page's
// brightness; the shape rules (tip width, neighbours, width near the edge, depth) on strips laid out in blocks;
// the background levels against numpy.
#include "support/dactro_support.h"

#include "ParamName.h"
#include "PythonScript.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

using namespace dactroTest;
using namespace dactro;

namespace
{
const int kWidth = 2400, kHeight = 3000;
const CRect kClip(100, 100, 2300, 2900);

Data4Finger FingerSetUp(CRect* clip, int threshold = 80)
{
    return Data4Finger(300, 7, 9, threshold, clip, true, false, false, false);
}

TEST(DactroSides, LeftFingerIsPaintedWithThePage)
{
    Page page(kWidth, kHeight);
    DrawLeftFinger(page, kClip, 110, 6, 24);
    const std::vector<unsigned char> before = page.pixels;
    TestableFinger finger;
    CRect clip = kClip;
    // The first pass removes the finger, the second finds nothing: two passes at the left.
    EXPECT_EQ(finger.RemoveFinger(page.img, FingerSetUp(&clip)), 2 * 256);
    // The finger inside the clip rectangle (rows 1180 .. 1280, columns 100 .. 350) now looks like the page.
    EXPECT_TRUE(page.LooksLikePage(100, 1180, 350, 1280));
    // Outside the painted band nothing changed.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 900 * kWidth, page.pixels.begin()));
    EXPECT_EQ(page.At(600, 1150), before[1150 * kWidth + 600]);
    // The part of the finger left of the clip rectangle stays.
    EXPECT_EQ(page.At(50, 1230), 60);
}

TEST(DactroSides, RightFingerIsPaintedWithThePage)
{
    Page page(kWidth, kHeight);
    DrawRightFinger(page, kClip, 150, 8, 20);
    TestableFinger finger;
    CRect clip = kClip;
    EXPECT_EQ(finger.RemoveFinger(page.img, FingerSetUp(&clip)), 2 * 16);
    EXPECT_TRUE(page.LooksLikePage(2090, 1579, 2300, 1699));
}

TEST(DactroSides, ColourPagesArePaintedOnEveryByteAndSeenOnTheMiddleOne)
{
    Page page(kWidth, kHeight, 3);
    DrawLeftFinger(page, kClip, 110, 6, 24);
    TestableFinger finger;
    CRect clip = kClip;
    EXPECT_EQ(finger.RemoveFinger(page.img, FingerSetUp(&clip)), 2 * 256);
    for (int c = 0; c < 3; ++c)
        EXPECT_TRUE(page.LooksLikePage(100, 1180, 350, 1280, c)) << c;

    // Dark only in the first and last byte: the detection does not see it.
    Page other(kWidth, kHeight, 3);
    DrawLeftFinger(other, kClip, 110, 6, 24);
    other.Fill(0, 0, kWidth, kHeight, 200, 1);
    const std::vector<unsigned char> before = other.pixels;
    EXPECT_EQ(finger.RemoveFinger(other.img, FingerSetUp(&clip)), 0);
    EXPECT_EQ(other.pixels, before);
}

// A finger over the page's edge and the cover beside it, the cover within the clip rectangle as the engine sets it
// (30 px beyond the page): the cover of a colour scan as the scanner gives a dark red one, nought in two channels.
// The painting gives the cover back in the cover's colour and the page in the page's, every channel from the same
// pixels and with none of the finger's outline: no pixel strays from them by more than the page's texture.
struct CoverCase
{
    const char* name;
    int channels;
    bool right;
};

class DactroCoverBeside : public ::testing::TestWithParam<CoverCase>
{
};

TEST_P(DactroCoverBeside, TheCoverAndThePageComeBackInTheirOwnColours)
{
    const CoverCase& c = GetParam();
    Page page(kWidth, kHeight, c.channels, 220);
    const int cover[3] = {140, 0, 0}, paper[3] = {220, 220, 220};
    const int edge = c.right ? kClip.right - 30 : kClip.left + 30; // the page's edge
    const int x0 = c.right ? edge : 0, x1 = c.right ? kWidth : edge;
    for (int k = 0; k < c.channels; ++k)
        page.Fill(x0, 0, x1, kHeight, c.channels == 1 ? 90 : cover[k], k);
    if (c.right)
        DrawRightFinger(page, kClip, 110, 6, 24, 120);
    else
        DrawLeftFinger(page, kClip, 110, 6, 24, 120);
    TestableFinger finger;
    CRect clip = kClip;
    EXPECT_EQ(finger.RemoveFinger(page.img, FingerSetUp(&clip)), c.right ? 2 * 16 : 2 * 256);
    // The painted rows: the finger's (rows 1180 .. 1280) widened by the blow-up and half the fill size.
    const int y0 = 1030, y1 = 1430;
    const int coverColour[3] = {c.channels == 1 ? 90 : cover[0], cover[1], cover[2]};
    if (c.right)
    {
        EXPECT_LE(page.Worst(edge + 2, y0, kClip.right, y1, coverColour), 1) << "the cover";
        EXPECT_LE(page.Worst(kClip.right - 380, y0, edge - 2, y1, paper), 8) << "the page";
    }
    else
    {
        EXPECT_LE(page.Worst(kClip.left, y0, edge - 2, y1, coverColour), 1) << "the cover";
        EXPECT_LE(page.Worst(edge + 2, y0, kClip.left + 380, y1, paper), 8) << "the page";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DactroCoverBeside,
                         ::testing::Values(CoverCase{"ColourLeft", 3, false}, CoverCase{"ColourRight", 3, true},
                                           CoverCase{"GreyLeft", 1, false}),
                         korvatest::CaseName());

struct DepthCase
{
    const char* name;
    int tip;
    int result;   // passes counted at the left
    bool painted; // a finger this deep is found but not painted
};

class DactroFingerDepth : public ::testing::TestWithParam<DepthCase>
{
};

TEST_P(DactroFingerDepth, DeepFingersAreFoundButLeft)
{
    const DepthCase& c = GetParam();
    Page page(kWidth, kHeight);
    DrawLeftFinger(page, kClip, 110, 6, c.tip);
    TestableFinger finger;
    CRect clip = kClip;
    EXPECT_EQ(finger.RemoveFinger(page.img, FingerSetUp(&clip)), c.result * 256);
    EXPECT_EQ(page.LooksLikePage(100, 1180, 300, 1280), c.painted);
}

INSTANTIATE_TEST_SUITE_P(Cases, DactroFingerDepth,
                         ::testing::Values(DepthCase{"TipRow37IsPainted", 37, 2, true},
                                           DepthCase{"TipRow38IsLeft", 38, 4, false},
                                           DepthCase{"TipRow48IsLeft", 48, 4, false}),
                         korvatest::CaseName());

// Shape rules on strips laid out in blocks: 100 positions, the page 200, a finger 60.
struct Shape
{
    int start, end; // positions of the run in a row
};
using Rows = std::vector<std::vector<Shape>>; // rows[d]: the dark runs of depth row d

void Lay(TestableFinger& f, const Rows& rows)
{
    f.SetSideStrip(100, [&](int p, int d) {
        if (size_t(d) < rows.size())
            for (const Shape& s : rows[size_t(d)])
                if (p >= s.start && p <= s.end)
                    return 60;
        return 200;
    });
}

// A finger with its tip in row `tip` over [start, start + width), widening by one position on each side for the
// two rows behind the tip, then as wide as `base` on each side towards the edge.
Rows Finger(int tip, int start, int width, int base = 2)
{
    Rows rows(size_t(tip) + 1);
    for (int d = 0; d <= tip; ++d)
    {
        const int grow = d == tip ? 0 : d == tip - 1 ? 1 : base;
        rows[size_t(d)].push_back(Shape{start - grow, start + width - 1 + grow});
    }
    return rows;
}

void Add(Rows& rows, const Rows& more)
{
    if (more.size() > rows.size())
        rows.resize(more.size());
    for (size_t d = 0; d < more.size(); ++d)
        rows[d].insert(rows[d].end(), more[d].begin(), more[d].end());
}

struct ShapeCase
{
    const char* name;
    Rows rows;
    bool chosen;
    int depth;
};

class DactroShape : public ::testing::TestWithParam<ShapeCase>
{
};

TEST_P(DactroShape, Choice)
{
    const ShapeCase& c = GetParam();
    TestableFinger f;
    Lay(f, c.rows);
    int depth = -1;
    EXPECT_EQ(f.ChooseOnStrip(80, depth), c.chosen);
    if (c.chosen)
    {
        EXPECT_EQ(depth, c.depth);
    }
}

Rows WithNeighbour(int gap)
{
    Rows rows = Finger(20, 40, 6);
    // A run that touches the edge and reaches deeper than the tip, gap blocks beside it.
    Rows neighbour(31);
    for (auto& r : neighbour)
        r.push_back(Shape{45 + 1 + gap, 45 + 5 + gap});
    Add(rows, neighbour);
    return rows;
}

Rows NarrowNearTheEdge(int width)
{
    // Tip 2, then 3 and 4 wide; the rows nearer the edge take the deeper extent widened to `width`.
    Rows rows(21);
    rows[20] = {{41, 42}};
    rows[19] = {{40, 42}};
    rows[18] = {{40, 43}};
    for (int d = 0; d <= 17; ++d)
        rows[size_t(d)] = {{39, 39 + width - 1}};
    return rows;
}

Rows Floating()
{
    Rows rows = Finger(20, 40, 6);
    for (int d = 0; d < 5; ++d)
        rows[size_t(d)].clear();
    return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DactroShape,
    ::testing::Values(ShapeCase{"Finger", Finger(20, 40, 6), true, 22},
                      // The two rows behind the tip must widen and stay within 24: a tip of 20 can, 21 cannot.
                      ShapeCase{"TipOf20", Finger(20, 40, 20), true, 22},
                      ShapeCase{"TipOf21", Finger(20, 40, 21), false, 0},
                      // 24 may be a tip, but the rows behind it could not widen and stay within 24.
                      ShapeCase{"TipOf24CannotWiden", Finger(20, 40, 24), false, 0},
                      ShapeCase{"NeighbourTwelveAway", WithNeighbour(12), true, 22},
                      ShapeCase{"NeighbourElevenAway", WithNeighbour(11), false, 0},
                      ShapeCase{"SixWideNearTheEdge", NarrowNearTheEdge(6), true, 22},
                      ShapeCase{"FiveWideNearTheEdge", NarrowNearTheEdge(5), false, 0},
                      ShapeCase{"TipRow47GoesTwoDeeper", Finger(47, 40, 6), true, 49},
                      ShapeCase{"TipRow48KeepsItsDepth", Finger(48, 40, 6), true, 48},
                      ShapeCase{"TipRow49KeepsItsDepth", Finger(49, 40, 6), true, 49},
                      ShapeCase{"NotTouchingTheEdge", Floating(), false, 0},
                      ShapeCase{"NothingDark", Rows{}, false, 0}),
    korvatest::CaseName());

TEST(DactroShape, TipRunsWiderThan24AreNoTip)
{
    // The search writes the tip's extent before it looks behind it: a 24-wide tip is taken, a 25-wide one is not.
    for (int width : {24, 25})
    {
        TestableFinger f;
        Lay(f, Finger(20, 40, width));
        FingerSegment[20] = SegmentStruct{-5, -5, 0};
        int depth = 0;
        EXPECT_FALSE(f.ChooseOnStrip(80, depth));
        EXPECT_EQ(FingerSegment[20].iStart, width == 24 ? 40 : -5) << width;
    }
}

TEST(DactroRuns, ThresholdKeepsItsLowEightBits)
{
    // 140 % of a background of 200 is 280, kept in a byte: 24. 20 is dark, 30 is not.
    for (int value : {20, 30})
    {
        TestableFinger f;
        f.SetSideStrip(100, [&](int p, int d) { return p >= 40 && p < 50 && d < 10 ? value : 200; });
        std::array<unsigned char, kDepthRows> levels{};
        f.TarceBackgroundcontrast(levels, 0, 10);
        EXPECT_EQ(levels[0], 200);
        dactro::EF_Threshold_Perc = 140;
        f.FindDarkRuns(levels, f.counts);
        EXPECT_EQ(f.counts[0], value == 20 ? 1u : 0u) << value;
    }
}

TEST(DactroRuns, RunsCloseAtTheRowsEnd)
{
    TestableFinger f;
    // Row 0: dark at 0 .. 3 and at the last position alone; row 1: dark from 95 to the end; row 2: dark from 95 to
    // the one before the last.
    f.SetSideStrip(100, [&](int p, int d) {
        if (d == 0)
            return p <= 3 || p == 99 ? 60 : 200;
        if (d == 1)
            return p >= 95 ? 60 : 200;
        if (d == 2)
            return p >= 95 && p <= 98 ? 60 : 200;
        return 200;
    });
    std::array<unsigned char, kDepthRows> levels;
    levels.fill(200);
    dactro::EF_Threshold_Perc = 80;
    f.FindDarkRuns(levels, f.counts);
    ASSERT_EQ(f.counts[0], 2u);
    EXPECT_EQ(f.m_runs[0].iStart, 0);
    EXPECT_EQ(f.m_runs[0].iEnd, 3);
    EXPECT_EQ(f.m_runs[1].iStart, 99);
    EXPECT_EQ(f.m_runs[1].iEnd, 99);
    ASSERT_EQ(f.counts[1], 1u);
    EXPECT_EQ(f.m_runs[2].iEnd, 99);
    ASSERT_EQ(f.counts[2], 1u);
    EXPECT_EQ(f.m_runs[3].iEnd, 98);
    EXPECT_TRUE(f.m_bCandidate); // row 0's first run ends before the last position
}

TEST(DactroLabels, ComponentsMergeThroughDeeperRows)
{
    // Two runs at the edge joined deeper (a U): one component; a run that starts deeper on its own: a new label.
    TestableFinger f;
    f.SetSideStrip(100, [&](int p, int d) {
        if (d <= 3 && ((p >= 10 && p <= 12) || (p >= 20 && p <= 22)))
            return 60;
        if (d == 4 && p >= 10 && p <= 22)
            return 60;
        if (d >= 6 && d <= 8 && p >= 60 && p <= 62)
            return 60;
        return 200;
    });
    int depth = 0;
    std::array<unsigned char, kDepthRows> levels;
    levels.fill(200);
    dactro::EF_Threshold_Perc = 80;
    f.FindDarkRuns(levels, f.counts);
    f.FindDependantArea(f.counts, depth, 0, 10);
    EXPECT_EQ(f.m_nLastEdgeLabel, 1u);
    for (const SegmentStruct& r : f.m_runs)
    {
        if (r.iStart < 30)
        {
            EXPECT_EQ(r.uLabel, 0u) << r.iStart;
        }
        else
        {
            EXPECT_GT(r.uLabel, 1u);
        }
    }
}

const char* kLevelsOracle = R"PY(
import sys
import numpy as np
strip = np.array([int(v) for v in open(sys.argv[1]).read().split()], dtype=np.int64).reshape(-1, 50)
n = strip.shape[0]
a = n * 75 // 100; c = n // 20; k = n - a - c
levels = [int(np.sort(strip[:, d])[a:a + k].sum() // k) for d in range(50)]
for d in range(48, -1, -1):
    if levels[d] <= levels[d + 1]:
        levels[d] = max(levels[d], levels[d + 1] - 1)
print(' '.join(str(v) for v in levels))
)PY";

TEST(DactroBackground, LevelsAgainstNumpy)
{
    if (!korvatest::HavePython())
        GTEST_SKIP() << "no " << korvatest::kPython;
    korvatest::CTempFolder dir("dactro-levels");
    std::mt19937 random(5);
    for (int n : {1, 7, 20, 137, 280})
    {
        TestableFinger f;
        // Brightness falling towards the edge (so the smoothing acts) with noise and a few dark runs.
        f.SetSideStrip(n, [&](int p, int d) {
            const int v = 120 + 2 * d + int(random() % 40) - (p % 17 == 0 ? 90 : 0);
            return std::clamp(v, 0, 255);
        });
        std::array<unsigned char, kDepthRows> levels{};
        f.TarceBackgroundcontrast(levels, 0, 10);
        const std::string path = (dir.Path() / "strip.txt").string();
        {
            std::ofstream out(path);
            for (int i = 0; i < n * kDepthRows; ++i)
                out << int(f.m_pStrip[size_t(i)]) << " ";
        }
        std::string output;
        ASSERT_EQ(korvatest::RunPython(dir.Path(), kLevelsOracle, {path}, output), 0) << output;
        std::istringstream in(output);
        for (int d = 0; d < kDepthRows; ++d)
        {
            int expected = -1;
            in >> expected;
            EXPECT_EQ(int(levels[size_t(d)]), expected) << n << " " << d;
        }
    }
}
} // namespace
