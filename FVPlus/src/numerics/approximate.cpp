// Grid curve approximation.
#include "approximate.h"

#include "saturate.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
const int kCell = 40;
const int kStep = 8;
} // namespace

// The object owns the TemplateCurve made here and deletes it in the destructor; copying is
// disabled, so it is not deleted twice.
CApproximate::CApproximate()
    : m_rows(0), m_cols(0), m_originX(0), m_originY(0), m_pTemplateCurve(new TemplateCurve()), m_rowRange(0, 0)
{
}

CApproximate::~CApproximate()
{
    for (std::vector<P3D>& row : m_grid)
        row.clear();
    m_grid.clear();
    delete m_pTemplateCurve;
}

void CApproximate::SetDataSize(int const& cols, int const& rows, int const& originX, int const& originY)
{
    // Negative sizes become 0, because the cast to size_t below would turn them into huge counts.
    m_cols = cols > 0 ? cols : 0;
    m_rows = rows > 0 ? rows : 0;
    m_originX = originX;
    m_originY = originY;
    m_grid.assign(size_t(m_rows), std::vector<P3D>(size_t(m_cols)));
}

// Tests the row before indexing with it, and asks the vectors themselves for their sizes, since
// m_grid is public and could differ from m_rows and m_cols.
bool CApproximate::inside(int col, int row) const
{
    return 0 <= row && row < int(m_grid.size()) && 0 <= col && col < int(m_grid[size_t(row)].size());
}

// The slope alone decides, which is why the filling methods store 0.000001 for a level piece: with
// a slope of exactly 0 it would count as empty.
bool CApproximate::filled(int col, int row) const
{
    return inside(col, row) && m_grid[size_t(row)][size_t(col)].x != 0.0;
}

// Does no range check, so callers test the position with inside, filled or their own bounds first.
P3D& CApproximate::cell(int col, int row)
{
    return m_grid[size_t(row)][size_t(col)];
}

CPoint CApproximate::EvaluateCoordPkt(int const& col, int const& row, bool end)
{
    if (!inside(col, row) || cell(col, row).y == 0.0)
        return CPoint(0, 0);
    // The right border of one column has the same x as the left border of the next, so the ends of
    // neighbours compare directly. With origin 0, column 2 and the line y = 0.5 x + 10, the ends
    // are (80, 50) and (120, 70).
    const int x = kCell * (col + (end ? 1 : 0)) + m_originX;
    return CPoint(x, trunc_int(cell(col, row).x * x + cell(col, row).y));
}

CPoint CApproximate::EvaluateCoordPkt(int const& col, int const& row, int k)
{
    if (!inside(col, row) || cell(col, row).y == 0.0)
        return CPoint(0, 0);
    const int x = kCell * col + kStep * k + m_originX;
    return CPoint(x, trunc_int(cell(col, row).x * x + cell(col, row).y));
}

// Bridges an empty cell by a straight piece from the right end of its left neighbour to the left
// end of its right neighbour. From (80, 50) to (120, 54) the slope is 0.1 and the intercept 42.
// Border cells are left out because they lack a neighbour.
void CApproximate::EstimateNextPkt(int const& col, int const& row)
{
    if (col < 1 || col > m_cols - 2 || row < 1 || row > m_rows - 2)
        return;
    if (filled(col, row) || !filled(col - 1, row) || !filled(col + 1, row))
        return;
    const CPoint p = EvaluateCoordPkt(col - 1, row, true), q = EvaluateCoordPkt(col + 1, row, false);
    const int dy = q.y - p.y, dx = q.x - p.x;
    // A height step of 5 pixels or more is not bridged, and dx > 1 also keeps the division away
    // from zero.
    if (std::abs(dy) < 5 && dx > 1)
    {
        const double slope = dy != 0 ? double(dy) / dx : 0.000001;
        cell(col, row) = P3D(slope, p.y - slope * p.x, 5);
    }
}

// Unlike EstimateNextPkt, it also requires that the empty cell's own line evaluates to y 0, and it
// takes the tiny slope instead of dividing when dx is 0.
void CApproximate::EstimateNextPkt_2(int const& col, int const& row)
{
    if (col < 1 || col > m_cols - 2 || row < 1 || row > m_rows - 2)
        return;
    const CPoint p = EvaluateCoordPkt(col - 1, row, true);
    if (cell(col, row).x != 0.0 || EvaluateCoordPkt(col, row, false).y != 0 || !filled(col - 1, row) ||
        !filled(col + 1, row))
        return;
    const CPoint q = EvaluateCoordPkt(col + 1, row, false);
    const int dy = q.y - p.y, dx = q.x - p.x;
    if (std::abs(dy) < 5)
    {
        const double slope = (dy != 0 && dx != 0) ? double(dy) / dx : 0.000001;
        cell(col, row) = P3D(slope, p.y - slope * p.x, 5);
    }
}

// Leaves the border cells alone; an inner cell is either checked against the cell its line enters
// or, when empty, filled from an adjacent row.
void CApproximate::EstimateNextPkt_3(int const& col, int const& row)
{
    if (1 <= col && col <= m_cols - 2 && 1 <= row && row <= m_rows - 2)
        FetchDangleOrEmpityGrid(col, row);
}

// With origin 0, column 2 is evaluated at x = 72 and 128, which gives columns 1 and 3; the rows
// follow from the line's heights there. A cell without an intercept gives (0, 0) twice.
void CApproximate::previous_Next_GridIndex(int const& col, int const& row, CPoint& prev, CPoint& next)
{
    const CPoint p = EvaluateCoordPkt(col, row, -1), q = EvaluateCoordPkt(col, row, 6);
    prev = CPoint(trunc_int(p.x / 40.0), trunc_int(p.y / 40.0));
    next = CPoint(trunc_int(q.x / 40.0), trunc_int(q.y / 40.0));
}

bool CApproximate::RemoveSingleElement(int const& col, int const& row)
{
    CPoint prev, next;
    previous_Next_GridIndex(col, row, prev, next);
    // With origin 0 an inner cell with an intercept reaches column col + 1, so both columns are 0
    // just when its intercept is 0.
    if (prev.x == 0 && next.x == 0)
    {
        if (inside(col, row))
            cell(col, row) = P3D(0, 0, 0);
        return true;
    }
    return false;
}

bool CApproximate::FetchDangleOrEmpityGrid(int const& col, int const& row)
{
    if (col < 1 || col > m_cols - 2 || row < 1 || row > m_rows - 2)
        return true;
    if (filled(col, row))
    {
        // The reached cells are computed before RemoveSingleElement, which may clear the line they
        // depend on.
        CPoint prev, next;
        previous_Next_GridIndex(col, row, prev, next);
        RemoveSingleElement(col, row);
        const int nc = next.x, nr = next.y;
        // The reached cell may lie in another row. With slope 0.5 and intercept 10, cell (2, 1)
        // reaches (128, 74), so cell (3, 1) is compared and cleared if its slope is 0.2, a
        // difference of 0.3.
        if (inside(nc, nr) && EvaluateCoordPkt(nc, nr, false).x != 0 &&
            std::fabs(cell(col, row).x - cell(nc, nr).x) > 0.16)
            cell(nc, nr) = P3D(0, 0, 0);
    }
    else if (filled(col - 1, row))
        ApproximAtion4EmpityandDangle(col, row);
    return true;
}

// Borrows the piece of the same column from the row above or, failing that, below, and shifts it
// by the distance between the two rows' left neighbours.
bool CApproximate::ApproximAtion4EmpityandDangle(int const& col, int const& row)
{
    if (!inside(col, row) || filled(col, row) || !filled(col - 1, row))
        return true;
    const double aL = cell(col - 1, row).x;
    // A row qualifies when its two pieces have slopes less than 0.2 apart and its left piece is as
    // near to this row's left piece; equal slopes are refused. A row off the grid fails through
    // filled.
    auto fits = [&](int r) {
        if (!filled(col - 1, r) || !filled(col, r))
            return false;
        const double d1 = std::fabs(cell(col - 1, r).x - cell(col, r).x), d2 = std::fabs(cell(col - 1, r).x - aL);
        return 0.0 < d1 && d1 < 0.2 && 0.0 < d2 && d2 < 0.2;
    };
    int R;
    if (fits(row - 1))
        R = row - 1;
    else if (fits(row + 1))
        R = row + 1;
    else
        return true;
    const CPoint p1 = EvaluateCoordPkt(col, R, false), p2 = EvaluateCoordPkt(col - 1, R, false),
                 p3 = EvaluateCoordPkt(col - 1, row, false);
    // If the row above starts at y 26 on the left and 30 here, and this row's left piece starts at
    // 66, dy is 40 and the new piece starts at 70 with the slope of the row above.
    const int dy = p3.y - p2.y;
    const double a = cell(col, R).x;
    cell(col, row) = P3D(a, p1.y + dy - p1.x * a, cell(col - 1, row).z);
    // The new piece must meet its left neighbour's end within 10 pixels.
    if (std::abs(EvaluateCoordPkt(col, row, false).y - EvaluateCoordPkt(col - 1, row, true).y) >= 11)
        cell(col, row) = P3D(0, 0, 0);
    return true;
}

bool CApproximate::ComputeRelation(int const& value)
{
    return false;
}

void CApproximate::DebugPrint(IMG& img)
{
    // Computed in 64 bits so that a large grid does not overflow the product of width and height.
    const int64_t width = int64_t(kCell) * m_cols + 5, height = int64_t(kCell) * m_rows;
    img.width = int(width);
    img.height = int(height);
    img.effLinePitch = img.width;
    img.pixelpitch = 1;
    // calloc gives a black image. With no rows or a failed allocation pImg is null while the sizes
    // stay set.
    img.pImg = height > 0 ? static_cast<unsigned char*>(std::calloc(size_t(width * height), 1)) : nullptr;
    if (!img.pImg)
        return;
    // Curve points can fall outside the canvas, so set drops them instead of writing beyond the
    // buffer.
    auto set = [&](int64_t x, int64_t y, unsigned char v) {
        if (0 <= x && x < width && 0 <= y && y < height)
            img.pImg[y * width + x] = v;
    };
    for (int r = 0; r < m_rows - 1; ++r)
        for (int c = 0; c < m_cols - 1; ++c)
            for (int k = 0; k <= 4; ++k)
            {
                const CPoint p = EvaluateCoordPkt(c, r, k);
                set(p.x, p.y, 255);
            }
    // The grid lines are drawn after the curve and overwrite its points where they cross. They lie
    // at 40 r + 3, the height the column regression also assumes for a row.
    for (int64_t y = 3; y < height; y += kCell)
        for (int64_t x = 3; x < width; ++x)
            set(x, y, 50);
    for (int64_t x = 3; x < width; x += kCell)
        for (int64_t y = 3; y < height; ++y)
            set(x, y, 50);
}

// Works in place, row by row and left to right, so a piece filled or cleared here is already seen
// by the cells to its right and below; another order could give another grid.
void CApproximate::estimation_pass()
{
    for (int row = 0; row < m_rows; ++row)
        for (int col = 0; col < m_cols; ++col)
            EstimateNextPkt_3(col, row);
}

void CApproximate::centre_band(int minimumRows, int minimumColumns, int& first, int& last)
{
    m_pTemplateCurve->SetGridSize(m_cols, m_rows);
    int counted = 0;
    first = last = 0;
    // Columns that fall outside a narrow grid are skipped.
    for (int c = m_cols / 2 - 15; c <= m_cols / 2 + 14; ++c)
    {
        if (c < 0 || c >= m_cols)
            continue;
        int top = -1, bottom = -1, n = 0;
        for (int r = 0; r < m_rows; ++r)
            if (filled(c, r))
            {
                if (top < 0)
                    top = r;
                bottom = r;
                ++n;
            }
        // A column with fewer filled cells than minimumRows does not count towards the band.
        if (n >= minimumRows)
        {
            first += top;
            last += bottom;
            ++counted;
        }
    }
    // Turns the sums into average rows: 12 columns whose first rows add up to 36 give a first row
    // of 3.
    if (counted > minimumColumns)
    {
        first /= counted;
        last /= counted;
    }
}

// Passes the column as the pixel x of its left border, since the regression also needs that x for
// its intercepts.
Point CApproximate::column_line(int c, CPoint const& rows)
{
    return m_pTemplateCurve->BuildColumnGradiant(CPoint(kCell * c + m_originX, 0), m_rows, m_grid, rows);
}

// The estimation pass comes first because both the band and the regression read the grid it
// completes. The band supplies the first row; the regression stops at row 106 or at the end of the
// grid.
void CApproximate::EvaluateObenundUntenPkt(std::vector<Point>& lines, std::vector<Point>& other)
{
    estimation_pass();
    int first, last;
    centre_band(3, 10, first, last);
    m_rowRange = CPoint(first, 107);
    ApproxMatedGradiant(lines, other);
}

// The band is stored in m_rowRange but does not limit the lines, which are fitted over rows 0 to
// 127 as far as the grid reaches.
CPoint CApproximate::EvaluateNextPkt(std::vector<Point>& lines)
{
    estimation_pass();
    int first, last;
    centre_band(2, 6, first, last);
    m_rowRange = CPoint(first, last);
    return ApproxMatedGradiant(lines, CPoint(0, 128));
}

void CApproximate::EvaluateLimitedRegion(std::vector<Point>& lines, CPoint const& rows, Point const& unused)
{
    estimation_pass();
    if (int(lines.size()) < m_cols)
        lines.resize(size_t(m_cols));
    // The regression excludes its end row, so rows (5, 9) read grid rows 4 to 8.
    for (int c = 0; c < m_cols; ++c)
        lines[size_t(c)] = column_line(c, CPoint(rows.x - 1, rows.y));
}

// Uses no regression and no estimation: each column from 2 on takes its lowest filled piece within
// the rows, and a column without one keeps the entry it had.
void CApproximate::EvaluateLimitedRegion_fromBack(std::vector<Point>& lines, CPoint const& rows, Point const& unused)
{
    if (int(lines.size()) < m_cols)
        lines.resize(size_t(m_cols));
    for (int c = 2; c < m_cols; ++c)
        for (int r = rows.y; r >= rows.x - 1; --r)
            if (filled(c, r))
            {
                lines[size_t(c)] = Point(cell(c, r).x, cell(c, r).y);
                break;
            }
}

Point* CApproximate::ApproxMatedGradiant(std::vector<Point>& lines, std::vector<Point>& other)
{
    // Shared by every object and kept from call to call.
    static Point xLimit;
    for (int c = 0; c < m_cols; ++c)
    {
        const Point line = column_line(c, m_rowRange);
        lines.push_back(line);
        if (line.x != 0.0)
        {
            if (xLimit.x == 0.0)
                xLimit.x = c;
            else
                xLimit.y = c;
        }
    }
    // The pointer stays valid after the object is gone, but a later call may change the values
    // behind it.
    return &xLimit;
}

CPoint CApproximate::ApproxMatedGradiant(std::vector<Point>& lines, CPoint const& rows)
{
    // Collects the first and last column with a line, 0 in x meaning not yet set: lines in columns
    // 4, 5 and 9 give (4, 9), a line in column 4 alone gives (4, 0).
    CPoint limit(0, 0);
    for (int c = 0; c < m_cols; ++c)
    {
        const Point line = column_line(c, rows);
        lines.push_back(line);
        if (line.x != 0.0)
        {
            if (limit.x == 0)
                limit.x = c;
            else
                limit.y = c;
        }
    }
    return limit;
}
