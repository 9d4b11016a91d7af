// A grid of short line pieces that together follow a curve: each cell covers 40 x 40 image pixels and may hold
// the piece y = a x + b of the curve inside it (x slope a, y intercept b, z weight; a slope of 0 marks an empty
// cell). Gaps are filled from neighbouring cells, pieces that break the run of their neighbours are cleared, and
// each grid column is reduced to one line by the column regression. The user sizes the grid with SetDataSize and
// writes the cells of m_grid.
#pragma once

#include "KORVA/IMG.h"
#include "P3DPoint.h"
#include "TemplateCurve.h"

#include <windows.h>

#include <vector>

class CApproximate
{
public:
    CApproximate();
    ~CApproximate();
    CApproximate(const CApproximate&) = delete;
    CApproximate& operator=(const CApproximate&) = delete;

    // Replaces the grid by rows x cols empty cells.
    void SetDataSize(int const& cols, int const& rows, int const& originX, int const& originY);
    // The cell's line at its left border (or the right one with end); (0, 0) for a cell whose intercept is 0 or
    // that lies outside the grid.
    CPoint EvaluateCoordPkt(int const& col, int const& row, bool end);
    // The same at x = 40 col + 8 k + origin (k 0..4 inside the cell, -1 and 6 just outside).
    CPoint EvaluateCoordPkt(int const& col, int const& row, int k);
    void EstimateNextPkt(int const& col, int const& row);
    void EstimateNextPkt_2(int const& col, int const& row);
    void EstimateNextPkt_3(int const& col, int const& row);
    bool FetchDangleOrEmpityGrid(int const& col, int const& row);
    bool ApproximAtion4EmpityandDangle(int const& col, int const& row);
    // The cells the cell's line reaches 8 pixels before and after it (column, row).
    void previous_Next_GridIndex(int const& col, int const& row, CPoint& prev, CPoint& next);
    bool RemoveSingleElement(int const& col, int const& row);
    bool ComputeRelation(int const& value);
    // Draws the grid into a new 8-bit image; the record takes a buffer the caller releases with free().
    void DebugPrint(IMG& img);
    void EvaluateObenundUntenPkt(std::vector<Point>& lines, std::vector<Point>& other);
    CPoint EvaluateNextPkt(std::vector<Point>& lines);
    // lines holds (or is grown to) one entry per column.
    void EvaluateLimitedRegion(std::vector<Point>& lines, CPoint const& rows, Point const& unused);
    void EvaluateLimitedRegion_fromBack(std::vector<Point>& lines, CPoint const& rows, Point const& unused);
    Point* ApproxMatedGradiant(std::vector<Point>& lines, std::vector<Point>& other);
    CPoint ApproxMatedGradiant(std::vector<Point>& lines, CPoint const& rows);

    std::vector<std::vector<P3D>> m_grid; // [row][column]
    int m_rows;
    int m_cols;
    int m_originX;
    int m_originY;
    TemplateCurve* m_pTemplateCurve;
    CPoint m_rowRange;

private:
    bool inside(int col, int row) const;
    bool filled(int col, int row) const;
    P3D& cell(int col, int row);
    void estimation_pass();
    // First and last row sums of the filled cells over the 30 columns around the middle.
    void centre_band(int minimumRows, int minimumColumns, int& first, int& last);
    Point column_line(int c, CPoint const& rows);
};
