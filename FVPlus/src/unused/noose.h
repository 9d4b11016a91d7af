// A probe of an image rectangle for a bright line (channel 2 above 50): the longest run of bright pixels on the
// column grid, its regression line and two marks; and a line-plane intersection. Nothing in the system calls it.
#pragma once

#include "P3DPoint.h"

#include "KORVA/IMG.h"

#include <windows.h>

#include <vector>

// Orders points by increasing x.
struct SortBy_X
{
    bool operator()(const CPoint& a, const CPoint& b) const
    {
        return a.x < b.x;
    }
};

class Noose
{
public:
    Noose() = default;
    ~Noose() = default;

    void setStep(const int& step)
    {
        m_step = step;
    }
    // Scans the rectangle (inclusive) row by row on the column step; level is not read.
    void GridCell(const IMG& image, const int& level, const tagRECT& rect);
    // Collects and sorts the bright pixels of the rectangle and discards them; level is not read.
    void LinePattern(const IMG& image, const int& level, const tagRECT& rect);
    // The crossing of the line a-b with the plane of normal n (p as given): false, out unchanged, for a line
    // (nearly) parallel to the plane.
    bool IntersectLinePlane(const P3D& a, const P3D& b, const P3D& n, const P3D& p, P3D& out);

    int Count() const
    {
        return m_count;
    }
    const P3D& Line() const
    {
        return m_line;
    }
    CPoint Start() const
    {
        return m_start;
    }
    CPoint End() const
    {
        return m_end;
    }
    CPoint Marker1() const
    {
        return m_marker1;
    }

private:
    CPoint m_end, m_start;
    std::vector<CPoint> m_run;
    double m_slope = 0.0;
    int m_gridX = 0;
    int m_step = 1;
    CPoint m_marker1, m_marker2;
    int m_count = 0;
    P3D m_line; // slope, intercept, count
};
