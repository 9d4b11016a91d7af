// Office documents: the seed lines of one sheet and of two sheets side by side against the drawn sheets, the type
// choice, the sheet geometry helpers, and the homogeneity scan and classification of the ring-binder test.
#include "fold_edges/InScribedGeometery.h"

#include "support/fold_support.h"
#include "support/fvplus_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct Sheet
{
    double x0, y0, x1, y1;
};

// Sheets with printed lines inside margins of an inch (none when text is false) on a dark plate.
std::unique_ptr<foldtest::Scan> Office(const std::vector<Sheet>& sheets, bool text = true)
{
    return foldtest::Render(2400, 1900, 3, 300, [&](double x, double y) {
        for (const Sheet& s : sheets)
            if (x >= s.x0 && x < s.x1 && y >= s.y0 && y < s.y1)
            {
                const bool ink = text && x > s.x0 + 300 && x < s.x1 - 300 && y > s.y0 + 300 && y < s.y1 - 300 &&
                                 std::fmod(y - s.y0, 30) < 6 && std::fmod(x - s.x0, 55) < 40;
                return (ink ? 90 : 220) + foldtest::Grain(int(x), int(y), 3);
            }
        return 25 + foldtest::Grain(int(x), int(y), 3);
    });
}

// The process-wide office state is put back after each test.
class FoldOffice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SheetDat = std::make_pair(0, 0);
        LowerLimit = 0;
    }
    void TearDown() override
    {
        SetUp();
        binderLine.clear();
    }
    bool Detect(const std::vector<Sheet>& sheets, unsigned type, int mode = 0, bool text = true)
    {
        scan = Office(sheets, text);
        FV_SEARCH_PARAMS params;
        params.m_officePageDetectionMode = mode;
        foldtest::Detect(g, scan->img, type, upper, lower, params);
        return g.PreSelection(upper, lower, book_orientation_t());
    }
    // A seed line: equal steps of 40 pixels along x, on one row within tolerance.
    static void ExpectLine(const std::vector<Point>& line, double row, int direction)
    {
        ASSERT_GT(line.size(), 10u);
        for (size_t i = 0; i < line.size(); ++i)
        {
            EXPECT_NEAR(line[i].y, row, 10.0) << i;
            if (i > 0)
            {
                EXPECT_NEAR(line[i].x - line[i - 1].x, 40.0 * direction, 0.5) << i;
            }
        }
    }
    std::unique_ptr<foldtest::Scan> scan;
    InScribedGeometery g;
    std::vector<CPoint> upper, lower;
};

TEST_F(FoldOffice, OneSheetGetsSeedLinesAroundIt)
{
    const Sheet s{500, 300, 1900, 1600};
    ASSERT_TRUE(Detect({s}, BOOK_TYPE_STAPLED_DOCUMENTS));
    EXPECT_EQ(g.GetOfficeType(), unsigned(BOOK_TYPE_STAPLED_DOCUMENTS));
    EXPECT_EQ(g.GetRotationType(), 0);
    // The seeds lie in the right curves; the left curves are two empty lists.
    ASSERT_EQ(g.GetLeftCurves().size(), 2u);
    EXPECT_TRUE(g.GetLeftCurves()[0].empty() && g.GetLeftCurves()[1].empty());
    const auto& seeds = g.GetRightCurves();
    ASSERT_EQ(seeds.size(), 2u);
    EXPECT_EQ(seeds[0].size(), seeds[1].size());
    // 100 pixels outside the sheet, beyond the border points (about 13 pixels above the upper edge, 7 below the
    // lower one), starting at the fitted left margin.
    ExpectLine(seeds[0], s.y0 - 113, 1);
    ExpectLine(seeds[1], s.y1 + 106, 1);
    EXPECT_NEAR(seeds[0].front().x, s.x0, 35);
    EXPECT_GT(seeds[0].back().x, s.x1);
    // The fold points hold the upper-left and lower-left corners.
    CPoint bottom, top;
    g.GetBottomandUpperFoldingPoints(bottom, top);
    EXPECT_EQ(top.x, int(seeds[0].front().x));
    EXPECT_EQ(bottom.y, int(seeds[1].front().y));
}

TEST_F(FoldOffice, TallFirstSheetTurnsStandardIntoStapled)
{
    // From the first upper to the first lower point is farther than across the upper border.
    ASSERT_TRUE(Detect({{800, 200, 1700, 1700}}, BOOK_TYPE_STANDARD_OFFICE));
    EXPECT_EQ(g.GetOfficeType(), unsigned(BOOK_TYPE_STAPLED_DOCUMENTS));
    FV_SEARCH_PARAMS params;
    g.getSearchParams(params);
    EXPECT_EQ(params.m_doAutomaticTurn, 3);
    EXPECT_FALSE(g.GetRightCurves()[0].empty());
}

TEST_F(FoldOffice, TwoSheetsBothKept)
{
    const Sheet a{200, 300, 1150, 1600}, b{1250, 300, 2200, 1600};
    ASSERT_TRUE(Detect({a, b}, BOOK_TYPE_STANDARD_OFFICE, 3));
    EXPECT_EQ(g.GetOfficeType(), unsigned(BOOK_TYPE_STANDARD_OFFICE));
    ASSERT_EQ(g.GetLeftCurves().size(), 2u);
    ASSERT_EQ(g.GetRightCurves().size(), 2u);
    // The left sheet's seeds run from its inner side to the left, the right sheet's from its inner side right.
    const auto& L = g.GetLeftCurves();
    const auto& R = g.GetRightCurves();
    ExpectLine(L[0], a.y0 - 113, -1);
    ExpectLine(L[1], a.y1 + 106, -1);
    ExpectLine(R[0], b.y0 - 113, 1);
    ExpectLine(R[1], b.y1 + 106, 1);
    // Each sheet's seeds start at its last border point towards the other sheet and reach past its outer side.
    EXPECT_GT(L[0].front().x, a.x1 - 200);
    EXPECT_LE(L[0].front().x, a.x1 + 10);
    EXPECT_LT(L[0].back().x, a.x0);
    // (The border lists are split between the sheets by index, so a part may begin a little before its sheet.)
    EXPECT_GE(R[0].front().x, a.x1 - 50);
    EXPECT_LT(R[0].front().x, b.x0 + 200);
    EXPECT_GT(R[0].back().x, b.x1);
    EXPECT_LT(R[0].back().x, 2400 - 20);
    if (SheetDat.first == 0)
    {
        EXPECT_EQ(SheetDat.second, -1);
    }
}

TEST_F(FoldOffice, TwoSheetsAutomaticKeepsTheSideTheBinderTestChose)
{
    ASSERT_TRUE(Detect({{200, 300, 1150, 1600}, {1250, 300, 2200, 1600}}, BOOK_TYPE_STANDARD_OFFICE, 0));
    ASSERT_EQ(SheetDat.first, 0);
    // Exactly one side is left, the other has no lists at all.
    if (SheetDat.second == 0)
    {
        EXPECT_TRUE(g.GetRightCurves().empty());
        EXPECT_FALSE(g.GetLeftCurves()[0].empty());
    }
    else
    {
        ASSERT_EQ(SheetDat.second, 1);
        EXPECT_TRUE(g.GetLeftCurves().empty());
        EXPECT_FALSE(g.GetRightCurves()[0].empty());
    }
}

TEST_F(FoldOffice, WithoutMarginsThereAreNoSeeds)
{
    // A sheet of 600 rows: its sides are too short for the margin search.
    ASSERT_FALSE(Detect({{600, 600, 1800, 1200}}, BOOK_TYPE_STAPLED_DOCUMENTS));
    EXPECT_FALSE(g.m_bothFolderPointsFound);
}

TEST_F(FoldOffice, RobustLineThroughTheMiddleOfAList)
{
    auto image = foldtest::Render(100, 100, 1, 300, [](double, double) { return 0; });
    g.SetImage(&image->img);
    std::vector<CPoint> unused;
    // Six points: the seed list is empty, and its fit (centroid (0, 0), direction (0, 1)) keeps the points within
    // 30 columns of x = 0, here none.
    Point centre(7, 7), direction(8, 8);
    std::vector<CPoint> six = {{100, 5}, {110, 5}, {120, 5}, {130, 5}, {140, 5}, {150, 5}};
    g.PointsAroundAline(six, 6, unused, centre, direction, false);
    EXPECT_EQ(centre.x, 7.0);
    EXPECT_EQ(direction.x, 8.0);
    // A row of points with two outliers: the distance is truncated, so 30.9 stays and 31 does not.
    std::vector<CPoint> row;
    for (int i = 0; i < 20; ++i)
        row.push_back(CPoint(10 * i, 100));
    g.PointsAroundAline(row, 20, unused, centre, direction, false);
    EXPECT_NEAR(direction.x, 1.0, 1e-12);
    EXPECT_EQ(centre.y, 100.0);
    // Few points near the refit: centre and direction become (0, 0).
    std::vector<CPoint> spread = {{0, 0}, {10, 20}, {20, 0}, {30, 20}, {40, 0}, {50, 20}, {60, 0}, {70, 20}};
    g.PointsAroundAline(spread, 8, unused, centre, direction, false);
    EXPECT_EQ(direction.x, 0.0);
    EXPECT_EQ(centre.x, 0.0);
}

TEST_F(FoldOffice, BoundingRangeOfASheet)
{
    auto image = foldtest::Render(2400, 1900, 1, 300, [](double, double) { return 0; });
    g.SetImage(&image->img);
    g.SetOffice(BOOK_TYPE_STAPLED_DOCUMENTS);
    std::vector<CPoint> border;
    for (int x = 100; x <= 2300; x += 20)
        border.push_back(CPoint(x, 300));
    Point centres[2] = {Point(1200, 300), Point(1200, 1500)};
    std::vector<std::vector<CPoint>> out;
    // The start stays at the first point (it would come within 20 pixels of the left border), and the end stops
    // 20 pixels before the right border (300 pixels on would leave the image).
    EXPECT_FALSE(g.TraceOfficeBoundingRange(Point(1, 0), centres, border, 0, out));
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[1].size(), 4u);
    EXPECT_EQ(out[1][0], CPoint(100, 300));
    EXPECT_EQ(out[0][1].x, 2380);
    EXPECT_EQ(out[0][0].y, 200); // the enlarged quadrilateral: 100 pixels above
    EXPECT_EQ(out[1][2], CPoint(100, 1500));
    EXPECT_EQ(out[0][2].y, 1600);
    // Fewer than two points near the border line: the fixed points.
    EXPECT_TRUE(g.TraceOfficeBoundingRange(Point(1, 0), centres, {CPoint(500, 900)}, 0, out));
    EXPECT_EQ(out[1][1], CPoint(100, 100));
}

TEST_F(FoldOffice, MarginsNeedLongSides)
{
    auto image = Office({{500, 300, 1900, 1600}});
    g.SetImage(&image->img);
    std::vector<CPoint> left = {{1, 1}}, right;
    // Sides of 679 pixels give 10 rows each: no search, the outputs unchanged.
    g.TraceLeftRightMargin({{500, 300}, {1900, 300}, {500, 979}, {1900, 979}}, left, right);
    EXPECT_EQ(left.size(), 1u);
    EXPECT_TRUE(right.empty());
    g.TraceLeftRightMargin({{500, 300}, {1900, 300}, {500, 1600}, {1900, 1600}}, left, right);
    ASSERT_GT(left.size(), 10u);
    ASSERT_GT(right.size(), 10u);
    // Just outside the sheet's sides: the run of 25 positions of the office test ends at the side.
    // (The search appends to the list it is given: the first entry is the one that was there.)
    for (size_t i = 1; i < left.size(); ++i)
    {
        EXPECT_GE(left[i].x, 500 - 35);
        EXPECT_LE(left[i].x, 500);
    }
    for (const CPoint& p : right)
    {
        EXPECT_GE(p.x, 1900);
        EXPECT_LE(p.x, 1900 + 35);
    }
    EXPECT_FALSE(g.m_officeMode);
}

TEST_F(FoldOffice, SplitterNeedsTwoSheetsAndLongMargins)
{
    auto image = foldtest::Render(100, 100, 1, 300, [](double, double) { return 0; });
    g.SetImage(&image->img);
    g.SetOffice(BOOK_TYPE_STANDARD_OFFICE);
    std::vector<std::vector<CPoint>> bounding = {{{0, 0}, {9, 0}, {0, 9}, {9, 9}}, {{0, 0}, {9, 0}, {0, 9}, {9, 9}}};
    std::vector<CPoint> margin;
    for (int y = 0; y < 30; ++y)
        margin.push_back(CPoint(50, 10 * y));
    std::vector<std::vector<Point>> leftEdges, rightEdges, fits = {{Point(1, 0), Point(0, 0)}};
    EXPECT_TRUE(g.ComputeSplitterConturData(bounding, margin, leftEdges, fits, margin, rightEdges, fits, 1));
    EXPECT_EQ(leftEdges[0].size(), 2u);
    EXPECT_EQ(rightEdges[0].size(), 2u);
    EXPECT_NEAR(leftEdges[0][0].x, 50, 1e-9);
    // Two sheets with a short left margin: the right one is not used either.
    std::vector<CPoint> shortMargin(margin.begin(), margin.begin() + 20);
    leftEdges.clear();
    rightEdges.clear();
    std::vector<std::vector<Point>> twoFits = {fits[0], fits[0]};
    EXPECT_TRUE(g.ComputeSplitterConturData(bounding, shortMargin, leftEdges, twoFits, margin, rightEdges, twoFits, 2));
    EXPECT_EQ(SheetDat.first, -1);
    EXPECT_TRUE(rightEdges[1].empty());
    int lo, hi;
    g.getMinMaxY({}, lo, hi);
    EXPECT_EQ(lo, 9999999);
    EXPECT_EQ(hi, -9999999);
    g.getMinMaxY({Point(0, 5.5), Point(0, -2.5)}, lo, hi);
    EXPECT_EQ(lo, -2);
    EXPECT_EQ(hi, 5);
}

TEST_F(FoldOffice, HomogeneityOfASampleArea)
{
    // Row 10: six pixels of 100 then two of 120; row 20: eight of 100; row 30 too dark to be sampled.
    auto image = foldtest::Render(64, 64, 3, 300, [](double x, double y) {
        if (int(y) == 10)
            return x >= 6 && x < 8 ? 120 : 100;
        return int(y) == 30 ? 30 : 100;
    });
    g.SetImage(&image->img);
    CPoint spread;
    int mean = 0;
    EXPECT_FALSE(g.IsHomogen(CPoint(0, 10), CRect(0, 0, 8, 1), CPoint(4, 4), spread, mean, 40));
    EXPECT_EQ(mean, 105);
    EXPECT_EQ(spread, CPoint(15, 5));
    EXPECT_TRUE(g.IsHomogen(CPoint(0, 20), CRect(0, 0, 8, 1), CPoint(4, 4), spread, mean, 40));
    EXPECT_EQ(mean, 100);
    // A skipped row counts with zeros: eight rows starting at 27 hold the dark row 30.
    EXPECT_FALSE(g.IsHomogen(CPoint(5, 27), CRect(0, 0, 1, 8), CPoint(4, 4), spread, mean, 40));
    EXPECT_EQ(mean, 87); // 7 x 100 / 8
    // An area reaching below the image is sampled inside it only.
    EXPECT_TRUE(g.IsHomogen(CPoint(5, 60), CRect(0, 0, 1, 8), CPoint(9, 4), spread, mean, 40));
}

// Scan lines parallel to a vertical splitter at x = 1200: line j runs at x = 950 + 10 j, its samples 10 rows apart.
// Each listed line gets patches that are not homogeneous at the given count of its sample rows.
std::unique_ptr<foldtest::Scan> Patches(int firstRow, const std::vector<std::pair<int, int>>& lines)
{
    return foldtest::Render(2400, 1900, 3, 300, [&](double x, double y) {
        for (const auto& [line, count] : lines)
        {
            const int x0 = 950 + 10 * line;
            const int k = (int(y) - firstRow) / 10;
            if (x >= x0 && x < x0 + 8 && int(y) >= firstRow && (int(y) - firstRow) % 10 == 0 && k < count)
                return int(x) % 2 ? 100 : 200;
        }
        return 150;
    });
}

TEST_F(FoldOffice, ScanLinesKeepFourSamplesNotThree)
{
    // splitter 500 .. 1500 with shift 0.5 and 50 steps: the scan starts 775 pixels above the splitter's end.
    auto image = Patches(725, {{5, 4}, {10, 3}});
    g.SetImage(&image->img);
    std::vector<int> counts;
    std::vector<std::vector<CPoint>> regions;
    int best = -1;
    EXPECT_EQ(g.RegionToDistinguish(true, 0.5f, {Point(1200, 500), Point(1200, 1500)}, counts, regions, best, 50), 1);
    ASSERT_EQ(counts.size(), 50u);
    EXPECT_EQ(counts[5], 4);
    EXPECT_EQ(counts[10], 0);
    EXPECT_EQ(best, 5);
    EXPECT_EQ(regions[5][0], CPoint(1000, 725));
}

TEST_F(FoldOffice, WideBandOfTexturedLinesIsARingBinder)
{
    // The short scans start 280 pixels above the splitter's end and stop below LowerLimit.
    LowerLimit = 2000;
    std::vector<std::pair<int, int>> wide, narrow;
    for (int j = 10; j <= 19; ++j)
        wide.push_back({j, 9});
    for (int j = 10; j <= 15; ++j)
        narrow.push_back({j, 9});
    const std::vector<Point> splitter = {Point(1200, 500), Point(1200, 1500)};
    std::vector<std::vector<Point>> unused;
    int type = -1;
    auto image = Patches(1219, wide);
    g.SetImage(&image->img);
    EXPECT_TRUE(g.IsBinderType(splitter, type, unused));
    std::vector<Point> ringA, ringB;
    g.IsBinderRingexist(splitter, ringA, ringB);
    EXPECT_EQ(SheetDat.first, 1);
    EXPECT_TRUE(ringA.empty() || ringA.size() == 2u);

    // Five lines wide: no ring binder; the band's centre line is fitted instead.
    auto band = Patches(1219, narrow);
    g.SetImage(&band->img);
    EXPECT_FALSE(g.IsBinderType(splitter, type, unused));
    ASSERT_EQ(binderLine.size(), 2u);
    EXPECT_NEAR(binderLine[0].x, 950 + 10 * 15 + 3, 8);
    EXPECT_TRUE(type == 0 || type == 1);
}
} // namespace
