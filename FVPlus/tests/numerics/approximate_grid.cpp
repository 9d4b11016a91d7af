// The grid curve approximation: evaluation of cells, gap filling between and beside neighbours, clearing of single
// pieces, the debug image, and the column lines over row ranges.
#include "numerics/approximate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{
// A grid whose cells of rows 1 .. rows - 2 all hold the line y = slope x + intercept + 40 row.
void FillStraight(CApproximate& a, double slope, double intercept)
{
    for (int r = 1; r < a.m_rows - 1; ++r)
        for (int c = 0; c < a.m_cols; ++c)
            a.m_grid[size_t(r)][size_t(c)] = P3D(slope, intercept + 40.0 * r, 1);
}

TEST(GridCurve, CellsEvaluateAtTheirBorders)
{
    CApproximate a;
    a.SetDataSize(6, 4, 20, 99);
    EXPECT_EQ(a.m_originY, 99);
    a.m_grid[1][2] = P3D(0.5, 10, 1);
    EXPECT_EQ(a.EvaluateCoordPkt(2, 1, false), CPoint(100, 60)); // x = 40 * 2 + 20
    EXPECT_EQ(a.EvaluateCoordPkt(2, 1, true), CPoint(140, 80));
    EXPECT_EQ(a.EvaluateCoordPkt(2, 1, 3), CPoint(124, 72));
    EXPECT_EQ(a.EvaluateCoordPkt(2, 1, -1), CPoint(92, 56));
    // An intercept of 0 counts as empty; cells outside the grid too.
    a.m_grid[2][3] = P3D(0.5, 0, 1);
    EXPECT_EQ(a.EvaluateCoordPkt(3, 2, false), CPoint(0, 0));
    EXPECT_TRUE(a.RemoveSingleElement(3, 2));
    EXPECT_EQ(a.m_grid[2][3].x, 0.0);
    EXPECT_EQ(a.EvaluateCoordPkt(9, 9, false), CPoint(0, 0));
    EXPECT_FALSE(a.RemoveSingleElement(2, 1));
    EXPECT_FALSE(a.ComputeRelation(1));
}

TEST(GridCurve, GapBetweenTwoNeighboursIsFilled)
{
    CApproximate a;
    a.SetDataSize(8, 5, 0, 0);
    FillStraight(a, 0.05, 200);
    a.m_grid[2][4] = P3D();
    a.EstimateNextPkt(4, 2);
    const P3D& filled = a.m_grid[2][4];
    EXPECT_NEAR(filled.x, 0.05, 1e-12);
    EXPECT_NEAR(filled.x * 160 + filled.y, 0.05 * 160 + 280, 1.0);
    EXPECT_EQ(filled.z, 5.0);
    // Level ends give the tiny slope; ends 5 pixels apart leave the gap.
    CApproximate b;
    b.SetDataSize(8, 5, 0, 0);
    FillStraight(b, 0.000001, 200);
    b.m_grid[2][4] = P3D();
    b.EstimateNextPkt_2(4, 2);
    EXPECT_EQ(b.m_grid[2][4].x, 0.000001);
    CApproximate c;
    c.SetDataSize(8, 5, 0, 0);
    FillStraight(c, 0.05, 200);
    c.m_grid[2][4] = P3D();
    c.m_grid[2][5].y += 5;
    c.EstimateNextPkt(4, 2);
    c.EstimateNextPkt_2(4, 2);
    EXPECT_EQ(c.m_grid[2][4].x, 0.0);
}

TEST(GridCurve, GapBesideALeftNeighbourTakesTheRowAbove)
{
    // The row above continues across with a slightly steeper piece; the empty cell copies that piece, shifted by
    // the height difference of the two rows' left neighbours. Its joint with the left neighbour then lies
    // |j - 4| pixels off (values chosen exact in binary).
    for (int j : {14, 15})
    {
        CApproximate a;
        a.SetDataSize(6, 5, 0, 0);
        a.m_grid[1][2] = P3D(0.125, 100, 3);
        a.m_grid[1][3] = P3D(0.1875, 89.5 + j, 3);
        a.m_grid[2][2] = P3D(0.15625, 150, 7); // the left neighbour
        a.ApproximAtion4EmpityandDangle(3, 2);
        const P3D& c = a.m_grid[2][3];
        if (j == 14)
        {
            EXPECT_EQ(c.x, 0.1875) << "10 pixels off is kept";
            EXPECT_EQ(c.y, 141.5 + j);
            EXPECT_EQ(c.z, 7.0);
        }
        else
            EXPECT_EQ(c.x, 0.0) << "11 pixels off is cleared";
    }
}

TEST(GridCurve, SmallGridsAreLeftAlone)
{
    CApproximate a;
    a.SetDataSize(5, 2, 0, 0);
    a.m_grid[1][2] = P3D(0.2, 50, 1);
    std::vector<Point> lines;
    a.EvaluateLimitedRegion(lines, CPoint(1, 2), Point());
    EXPECT_EQ(a.m_grid[1][2].x, 0.2);
    EXPECT_EQ(lines.size(), 5u);
}

TEST(GridCurve, SinglePieceIsCleared)
{
    // A piece whose line 8 pixels before and after it maps to grid column 0 on both sides.
    CApproximate a;
    a.SetDataSize(6, 6, -100, 0);
    a.m_grid[3][2] = P3D(0.05, 5, 1);
    a.FetchDangleOrEmpityGrid(2, 3);
    EXPECT_EQ(a.m_grid[3][2].x, 0.0);
}

TEST(GridCurve, DebugImage)
{
    CApproximate a;
    a.SetDataSize(4, 3, 0, 0);
    a.m_grid[1][1] = P3D(0.25, 50, 1);
    IMG img{};
    a.DebugPrint(img);
    ASSERT_NE(img.pImg, nullptr);
    EXPECT_EQ(img.width, 165);
    EXPECT_EQ(img.height, 120);
    EXPECT_EQ(img.effLinePitch, 165);
    EXPECT_EQ(img.pixelpitch, 1);
    // The five samples of cell (1, 1): x = 40 + 8k, y = 0.25 x + 50.
    EXPECT_EQ(img.pImg[60 * 165 + 40], 255);
    EXPECT_EQ(img.pImg[68 * 165 + 72], 255);
    EXPECT_EQ(img.pImg[3 * 165 + 100], 50);
    EXPECT_EQ(img.pImg[100 * 165 + 43], 50);
    EXPECT_EQ(img.pImg[0], 255); // the empty cells all evaluate to (0, 0)
    EXPECT_EQ(img.pImg[1], 0);
    std::free(img.pImg);
}

TEST(GridCurve, ColumnLinesOverRowRanges)
{
    CApproximate a;
    a.SetDataSize(40, 12, 0, 0);
    for (int r = 1; r < 11; ++r)
        for (int c = 0; c < 40; ++c)
            a.m_grid[size_t(r)][size_t(c)] = P3D(0.01 * r, 100 + 40 * r, 1);
    std::vector<Point> lines;
    CPoint limit = a.ApproxMatedGradiant(lines, CPoint(2, 9));
    ASSERT_EQ(lines.size(), 40u);
    EXPECT_EQ(limit, CPoint(1, 39)); // column 0 holds a line too, but 0 marks "none recorded yet"
    TemplateCurve t;
    Point reference = t.BuildColumnGradiant(CPoint(40 * 5, 0), 12, a.m_grid, CPoint(2, 9));
    EXPECT_EQ(lines[5].x, reference.x);
    EXPECT_EQ(lines[5].y, reference.y);
    std::vector<Point> back(3);
    a.EvaluateLimitedRegion_fromBack(back, CPoint(3, 6), Point());
    ASSERT_EQ(back.size(), 40u);
    EXPECT_EQ(back[0].x, 0.0);
    EXPECT_EQ(back[4].x, 0.06);
    EXPECT_EQ(back[4].y, 340.0);
    // The list form keeps its record from call to call.
    std::vector<Point> l1, l2, other;
    Point* first = a.ApproxMatedGradiant(l1, other);
    const Point kept = *first;
    CApproximate b;
    b.SetDataSize(40, 12, 0, 0);
    Point* second = b.ApproxMatedGradiant(l2, other);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->y, kept.y);
}

TEST(GridCurve, CentreBandSetsTheRowRange)
{
    CApproximate a;
    a.SetDataSize(40, 20, 0, 0);
    for (int c = 5; c < 35; ++c)
        for (int r = 4; r < 15; ++r)
            a.m_grid[size_t(r)][size_t(c)] = P3D(0.001, 100 + 40 * r, 1);
    std::vector<Point> lines, other;
    a.EvaluateObenundUntenPkt(lines, other);
    EXPECT_EQ(a.m_rowRange, CPoint(4, 107));
    EXPECT_EQ(lines.size(), 40u);
    CApproximate b;
    b.SetDataSize(40, 20, 0, 0);
    for (int c = 18; c < 22; ++c) // four columns: the sums stay sums
        for (int r = 4; r < 15; ++r)
            b.m_grid[size_t(r)][size_t(c)] = P3D(0.001, 100 + 40 * r, 1);
    std::vector<Point> l2;
    b.EvaluateNextPkt(l2);
    EXPECT_EQ(b.m_rowRange, CPoint(16, 56));
}
} // namespace
