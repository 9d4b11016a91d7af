// The page-curvature model of the book geometry's older side and fold search: a book contour that crosses both
// pages is split at its fold into two halves, each approximated by straight pieces every 8 pixels and extended
// to the book's side edges. The running correction only constructs, copies and destroys it.
#pragma once

#include "P3DPoint.h"

#include <windows.h>

#include <cmath>
#include <vector>

class BookCurvature
{
public:
    BookCurvature() = default;
    ~BookCurvature() = default;
    BookCurvature(const BookCurvature&) = default;
    BookCurvature& operator=(const BookCurvature&) = default;

    void SetBookSide(const std::vector<CPoint>& first, const std::vector<CPoint>& second);
    std::vector<std::vector<Point>> GetLeftCurvatures() const
    {
        return m_leftCurvatures;
    }
    std::vector<std::vector<Point>> GetRightCurvatures() const
    {
        return m_rightCurvatures;
    }
    // Two contours across both pages, left to right; z of each fold record is the fold's index in its curve.
    // The last argument is not written.
    void InitCurvature(const std::vector<Point>& firstCurve, const P3D& firstFold,
                       const std::vector<Point>& secondCurve, const P3D& secondFold,
                       std::vector<std::vector<Point>>& result);
    // out[0] the part left of the fold (from the fold outwards), out[1] the part right of it, both sampled every
    // 8 pixels and extended to limits.x (left) and limits.y (right).
    void InsertData4Curvature(const int& side, const std::vector<Point>& curve, const P3D& fold, const CPoint& limits,
                              std::vector<std::vector<Point>>& out);
    // The first m points of in[0] and in[1], m the smaller size.
    void CreateLineFunction(const std::vector<std::vector<Point>>& in, std::vector<std::vector<Point>>& out);
    // (slope, intercept) of the line through p and q; slope 0 for |q.x - p.x| <= 1e-4.
    Point LineEquation(const Point& p, const Point& q);
    // Skips a gap of a curve: 2 with result at the first probe (stepping two points) whose y lies within 30 of
    // from's, 1 when the probe comes within 2 points of last.
    template <class It> int ConectingList(It from, It probe, It last, It& result);
    void EdgePointsOfCurve(CPoint& hitA, const std::vector<Point>& curveA, CPoint& hitB,
                           const std::vector<Point>& curveB, bool front);
    // The curve continued from its last two points to the side line (side 0 the second side, rightwards; side 1 the
    // first side, leftwards).
    std::vector<Point> EdgePointsOfBook(const std::vector<Point>& curve, const int& side);
    void ComputeTopBottomVectors(const std::vector<Point>&, const std::vector<Point>&)
    {
    }

private:
    // The hit of the line through p with direction d on a side line (two points), truncated.
    static bool HitSide(const std::vector<CPoint>& side, const Point& p, const Point& d, CPoint& hit);

    std::vector<std::vector<Point>> m_leftCurvatures;
    std::vector<CPoint> m_firstSide;
    std::vector<std::vector<Point>> m_rightCurvatures;
    std::vector<CPoint> m_secondSide;
};

template <class It> int BookCurvature::ConectingList(It from, It probe, It last, It& result)
{
    double gap = 100.0;
    while (gap > 30.0)
    {
        if (last - probe <= 2)
        {
            result = probe;
            return 1;
        }
        probe += 2;
        gap = std::fabs(from->y - probe->y);
    }
    result = probe;
    return 2;
}
