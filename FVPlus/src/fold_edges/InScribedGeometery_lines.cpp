// Line fits and point-to-line geometry of the detector: the total-least-squares line of a point list, the
// projection onto a line, and the edge walk along a direction.
#include "InScribedGeometery.h"
#include "numerics/EigenVector.h"

#include "numerics/saturate.h"

#include <cmath>

// Fits by total least squares, which measures errors perpendicular to the line and so handles
// steep lines as well as flat ones. Returns a unit direction.
Point InScribedGeometery::OrthogonalLineFit2(std::vector<CPoint> points, Point& centroid)
{
    const long long n = (long long)points.size();
    long long sx = 0, sy = 0;
    for (const CPoint& p : points)
    {
        sx += p.x;
        sy += p.y;
    }
    // The centroid in whole pixels, as the fit has always used it.
    const Point c = n > 0 ? Point(double(sx / n), double(sy / n)) : Point(0.0, 0.0);
    // Written before the early return below, so callers get a centroid even when no direction can
    // be derived.
    centroid = c;
    double sxx = 0.0, sxy = 0.0, syy = 0.0;
    for (const CPoint& p : points)
    {
        const double dx = p.x - c.x, dy = p.y - c.y;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
    }
    // A single point, an empty list or an evenly spread cloud prefers no direction, and the
    // vertical (0, 1) is returned.
    if (n <= 1 || (sxx == syy && sxy == 0.0))
        return Point(0.0, 1.0);
    // This is the scatter matrix with its diagonal swapped and sxy negated, so the eigenvector of
    // the smaller eigenvalue runs along the line. For level points with sxx = 10 and syy = 0 the
    // eigenvalue 0 belongs to (1, 0).
    EigenVector e(2);
    e.Matrix(0, 0) = syy;
    e.Matrix(0, 1) = -sxy;
    e.Matrix(1, 0) = -sxy;
    e.Matrix(1, 1) = sxx;
    e.DecrSortEigenVectorStuff2();
    Point d(e.GetEigenvector(0, 1), e.GetEigenvector(1, 1));
    // The component of larger magnitude points to the positive side.
    if ((std::fabs(d.x) > std::fabs(d.y) && d.x < 0.0) || (std::fabs(d.y) > std::fabs(d.x) && d.y < 0.0))
        d = d * -1.0;
    const Point u = d.Normalize();
    return u.getLength() > 0.0 ? u : Point(0.0, 1.0);
}

Point InScribedGeometery::OrthogonalLineFit2(std::vector<CPoint> points)
{
    Point centroid;
    return OrthogonalLineFit2(std::move(points), centroid);
}

std::vector<Point> InScribedGeometery::OrthogonalLineFit2WithSegment(int m, std::vector<CPoint> points)
{
    std::vector<Point> out;
    if (m < 1)
        return out;
    // Integer division leaves the remainder out: 10 points in 3 segments give L = 3, and the tenth
    // point is not fitted.
    const size_t L = points.size() / size_t(m);
    for (int i = 0; i < m; ++i)
        out.push_back(OrthogonalLineFit2(std::vector<CPoint>(points.begin() + ptrdiff_t(size_t(i) * L),
                                                             points.begin() + ptrdiff_t(size_t(i + 1) * L))));
    return out;
}

Point InScribedGeometery::IntersectLinePlane(CPoint const& A, CPoint const& B, Point const& n, CPoint const& P)
{
    const double nn = n.x * n.x + n.y * n.y;
    if (nn < 0.001)
        return Point(0.0, 0.0);
    // The result is the foot of the perpendicular from A on the line through P with normal n. A =
    // (0, 0), n = (0, 1), P = (5, 7) give t = 7 and the point (0, 7).
    const double t = ((n.x * P.x + n.y * P.y) - (n.x * A.x + n.y * A.y)) / nn;
    return Point(A.x + t * n.x, A.y + t * n.y);
}

bool InScribedGeometery::FindEdge(double const& range, Point const& start, Point const& dir, CPoint& found,
                                  int const& threshold)
{
    found = CPoint(0, 0);
    // The walk goes against dir, one pixel a step, and the first hit wins; a range of 20 allows 30
    // steps.
    for (int k = 0; k < range + 10.0; ++k)
    {
        const Point q = start - dir * double(k);
        const CPoint c(trunc_int(q.x), trunc_int(q.y));
        if (RetrievePointViaVector(dir, c, threshold, 3))
        {
            found = c;
            return true;
        }
    }
    return false;
}

int InScribedGeometery::PointPosViaHessischeNormal(std::vector<CPoint> line, const CPoint& p, CPoint& foot,
                                                   double& distance)
{
    if (line.size() < 2)
        return 0;
    const Point u = Point(double(line[1].x) - line[0].x, double(line[1].y) - line[0].y).Normalize();
    const Point n(-u.y, u.x);
    const double den = n.x * n.x + n.y * n.y;
    Point F(0.0, 0.0);
    if (std::fabs(den) > 0.0001)
    {
        // For the line (0, 0) to (10, 0) and p = (4, 3), n is (0, 1) and t is -3, so F is (4, 0),
        // the distance 3 and the result 1.
        const double t = ((n.x * line[1].x + n.y * line[1].y) - (n.x * p.x + n.y * p.y)) / den;
        F = Point(p.x + t * n.x, p.y + t * n.y);
    }
    foot = CPoint(trunc_int(F.x), trunc_int(F.y));
    distance = n.x * (p.x - F.x) + n.y * (p.y - F.y);
    if (distance == 0.0)
        return 0;
    return distance < 0.0 ? -1 : 1;
}
