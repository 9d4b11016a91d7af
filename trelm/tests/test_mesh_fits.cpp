// The resolution and odd/even fits from the chart's dot positions on grids that are not regular: rows whose dots
// jitter in y and come in any order, a row with a missing dot (cut at the gap), rows too short to count, rows
// too few. Each row's dots are laid at a spacing of its own that grows linearly along the scan, so the truth is a
// straight line, resolution = spacing / pitch: a row grouped, cut or kept wrongly puts a point off that line.
#include "mesh_fits.h"

#include "logging.h"
#include "support/collecting_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using libkesp::vector2t_t;

namespace
{
typedef std::vector<vector2t_t<double>> points_t;

constexpr double kPitch = 0.48; // inches between the chart's dots

// The dot spacing in pixels of a row lying at y: the resolution along the scan changes linearly.
double Spacing(double y)
{
    return 140.0 + 0.005 * y;
}

struct SRow
{
    double y;
    int dots;
    double spacing = 0;         // 0: Spacing(y)
    int missingAfter = -1;      // the dot after this index is missing (a gap of two spacings)
    double spacingAfterGap = 0; // the dots after the gap at this spacing (0: the row's own)
};

// The dots of the rows, each jittered by up to that many pixels in y, in a shuffled order.
points_t Dots(const std::vector<SRow>& rows, double amplitude = 3.0, unsigned seed = 7)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> jitter(-amplitude, amplitude);
    points_t points;
    for (const SRow& r : rows)
    {
        const double s = r.spacing != 0 ? r.spacing : Spacing(r.y);
        double x = 200.0;
        for (int k = 0; k < r.dots; ++k)
        {
            points.emplace_back(x, r.y + jitter(random));
            const bool gap = k == r.missingAfter;
            const double next =
                k > r.missingAfter && r.missingAfter >= 0 && r.spacingAfterGap != 0 ? r.spacingAfterGap : s;
            x += gap ? 2 * s : next;
        }
    }
    std::shuffle(points.begin(), points.end(), random);
    return points;
}

class MeshFits : public ::testing::Test
{
protected:
    void SetUp() override
    {
        set_log_sink(&sink);
    }
    void TearDown() override
    {
        set_log_sink(nullptr);
    }
    // The fit's resolution at y against the truth of a kept row there.
    static void ExpectTruth(const poly_func_t& fit, double y, double pitch = kPitch)
    {
        EXPECT_NEAR(fit(y), Spacing(y) / pitch, 0.2) << "at y " << y;
    }
    trelmtest::CollectingSink sink;
};

TEST_F(MeshFits, JitteredShuffledRowsAreGroupedByTheirY)
{
    // Rows 60 pixels apart; their dots jitter by up to 3 pixels and arrive in any order.
    std::vector<SRow> rows;
    for (int r = 0; r < 6; ++r)
        rows.push_back({100.0 + 60.0 * r, 8});
    poly_func_t fit;
    std::wstring message;
    double unused = 0;
    ASSERT_EQ(resolution_from_mesh(Dots(rows), message, fit, unused), 0);
    EXPECT_EQ(message, L"Ok");
    EXPECT_EQ(sink.Count("local res at"), 6u);
    for (const SRow& r : rows)
        ExpectTruth(fit, r.y);
}

TEST_F(MeshFits, ARowIsCutAtItsGapAndKeepsThePointsBeforeIt)
{
    // The middle row misses its fourth dot, and the dots after the gap lie at another spacing: only the part
    // before the gap may count for the row.
    std::vector<SRow> rows;
    for (int r = 0; r < 5; ++r)
        rows.push_back({100.0 + 60.0 * r, 12});
    rows[2].missingAfter = 6;
    rows[2].spacingAfterGap = 100.0;
    poly_func_t fit;
    std::wstring message;
    double unused = 0;
    ASSERT_EQ(resolution_from_mesh(Dots(rows), message, fit, unused), 0);
    EXPECT_EQ(sink.Count("skipping rest of row; 6 elements left"), 1u);
    for (const SRow& r : rows)
        ExpectTruth(fit, r.y);
}

TEST_F(MeshFits, ShortRowsAreDroppedBeforeAndAfterTheirCut)
{
    // A row of 4 dots, a row of 2, and a row that keeps 3 dots before its gap: none of them counts, though each
    // lies off the truth.
    std::vector<SRow> rows = {{100.0, 8},       {160.0, 8},          {220.0, 4, 90.0}, {280.0, 8},
                              {340.0, 2, 90.0}, {400.0, 9, 90.0, 3}, {460.0, 8}};
    poly_func_t fit;
    std::wstring message;
    double unused = 0;
    ASSERT_EQ(resolution_from_mesh(Dots(rows), message, fit, unused), 0);
    EXPECT_EQ(sink.Count("Invalid row, ignoring"), 3u);
    EXPECT_EQ(sink.Count("local res at"), 4u);
    for (double y : {100.0, 160.0, 280.0, 460.0})
        ExpectTruth(fit, y);
}

TEST_F(MeshFits, TooFewRowsLeaveTheFitAsItWas)
{
    const double before[] = {5.0, 5.0};
    poly_func_t fit(const_cast<double*>(before), 2, 0);
    std::wstring message;
    double unused = 0;
    // Two rows; then three rows whose dots are all too few.
    EXPECT_EQ(resolution_from_mesh(Dots({{100.0, 8}, {160.0, 8}}), message, fit, unused), -3);
    EXPECT_EQ(message, L"Not enough rows found");
    message.clear();
    EXPECT_EQ(resolution_from_mesh(Dots({{100.0, 4}, {160.0, 4}, {220.0, 2}}), message, fit, unused), -3);
    EXPECT_EQ(message, L"Not enough rows found");
    EXPECT_DOUBLE_EQ(fit(300.0), 5.0);
}

// The Corvale's rules: rows split at 5 x the mean gap between y-sorted neighbours (dots jittered by 10 pixels
// stay in their row, which a tenth of that split would tear apart), the gap test at 1.3 / 0.7, and the dot
// pitch chosen by family, variant and the rows' distance.
struct PITCH_CASE
{
    const char* name;
    double rowGap;    // pixels between rows
    double reference; // the record's x resolution
    unsigned family, variant;
    double pitch;       // inches the fit must have used
    const char* logged; // grid line, or "" for none
};

class MeshFitsCorvale : public MeshFits, public ::testing::WithParamInterface<PITCH_CASE>
{
};

TEST_P(MeshFitsCorvale, TheRowsAndThePitchFollowTheCorvaleRules)
{
    const PITCH_CASE& c = GetParam();
    std::vector<SRow> rows;
    for (int r = 0; r < 6; ++r)
        rows.push_back({100.0 + c.rowGap * r, 10});
    // A gap of 1.4 spacings: over the Corvale's 1.3, under the common 1.5.
    rows[3].missingAfter = 5;
    poly_func_t fit;
    std::wstring message;
    double unused = 0;
    points_t dots = Dots(rows, 10.0);
    // The gap of row 3 is 1.4 spacings wide instead of 2.
    for (auto& p : dots)
        if (std::fabs(p.y - rows[3].y) < 11 && p.x > 200.0 + 5.5 * Spacing(rows[3].y))
            p.x -= 0.6 * Spacing(rows[3].y);
    ASSERT_EQ(resolution_from_mesh_corvale(dots, message, fit, unused, c.reference, c.family, c.variant), 0);
    EXPECT_EQ(message, L"Ok");
    EXPECT_EQ(sink.Count("local res at"), 6u);
    EXPECT_EQ(sink.Count("skipping rest of row; 5 elements left"), 1u);
    for (const SRow& r : rows)
        ExpectTruth(fit, r.y, c.pitch);
    EXPECT_EQ(sink.Count("grid detected"), *c.logged != 0 ? 1u : 0u);
    if (*c.logged != 0)
    {
        EXPECT_EQ(sink.Count(c.logged), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Pitches, MeshFitsCorvale,
                         ::testing::Values(
                             // Rows 150 pixels apart at 300 dpi: at least 0.48 x 0.9 x 300 = 129.6, the large grid.
                             PITCH_CASE{"LargeGrid", 150.0, 300.0, 15, 0, 0.48, "Large grid detected"},
                             // Rows 100 pixels apart: the small grid of 10 mm.
                             PITCH_CASE{"SmallGrid", 100.0, 300.0, 15, 0, 0.3937, "Small grid detected"},
                             PITCH_CASE{"Family9", 100.0, 300.0, 9, 0, 0.2854330708661417, ""},
                             PITCH_CASE{"Variant1", 150.0, 300.0, 15, 1, 0.2854330708661417, ""}),
                         [](const ::testing::TestParamInfo<PITCH_CASE>& info) { return std::string(info.param.name); });

TEST_F(MeshFits, TheOddEvenOffsetIsTheRowsMeanAgainstTheirY)
{
    // Three rows of tuples in any order; a row's offset is the mean of (|a.y| + |c.y|) / 2 over its tuples, and it
    // grows linearly with y: the degree-2 fit is that line.
    std::vector<oe_tuple_t> tuples;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> jitter(-2.0, 2.0);
    const double ys[] = {120.0, 420.0, 720.0};
    for (double y : ys)
        for (int k = 0; k < 7; ++k)
        {
            const double truth = 0.5 + 0.001 * y;
            const double spread = 0.1 * (k - 3); // around the truth: the mean is the truth
            oe_tuple_t t;
            t.b = vector2t_t<double>(100.0 + 50 * k, y + jitter(random));
            // The two outer channels see it differently: only their mean is the offset.
            t.a = vector2t_t<double>(0.3, -(truth + spread + 0.2));
            t.c = vector2t_t<double>(-0.2, truth + spread - 0.2);
            tuples.push_back(t);
        }
    std::shuffle(tuples.begin(), tuples.end(), random);
    poly_func_t oe;
    EXPECT_EQ(oe_from_mesh_corvale(tuples, oe), 0);
    for (double y : ys)
        EXPECT_NEAR(oe(y), 0.5 + 0.001 * y, 0.01) << y;

    // Two rows are too few: the fit stays.
    tuples.resize(14);
    std::vector<oe_tuple_t> two;
    for (const auto& t : tuples)
        if (t.b.y < 600)
            two.push_back(t);
    poly_func_t kept = oe;
    EXPECT_EQ(oe_from_mesh_corvale(two, kept), -3);
    EXPECT_DOUBLE_EQ(kept(300.0), oe(300.0));
}
} // namespace
