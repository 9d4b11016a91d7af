// The page-curvature model of the book geometry's older side and fold search.
#include "BookCurvature.h"

#include "numerics/saturate.h"

#include <algorithm>
#include <cmath>

// Splits two contours at their folds and turns each half into a polyline that runs from the fold
// outwards. InitCurvature takes common limits from both contours, has InsertData4Curvature trace
// them one after the other, and pairs the halves through CreateLineFunction into the stored left
// and right curvatures. Apart from that path, EdgePointsOfCurve and EdgePointsOfBook meet curves
// with the side lines kept here, so the sides must be set before either is called.
void BookCurvature::SetBookSide(const std::vector<CPoint>& first, const std::vector<CPoint>& second)
{
    m_firstSide = first;
    m_secondSide = second;
}

Point BookCurvature::LineEquation(const Point& p, const Point& q)
{
    const double dx = q.x - p.x;
    // A nearly vertical pair would divide by almost zero; slope 0 makes it a horizontal line
    // through p instead. Otherwise p (10, 5) and q (14, 13) give slope 2 and intercept -15.
    const double slope = std::fabs(dx) <= 1e-4 ? 0.0 : (q.y - p.y) / dx;
    return Point(slope, p.y - p.x * slope);
}

void BookCurvature::CreateLineFunction(const std::vector<std::vector<Point>>& in, std::vector<std::vector<Point>>& out)
{
    out.assign(2, std::vector<Point>());
    if (in.size() < 2)
        return;
    // The points run from the fold outwards, so cutting to the shorter size drops the outer end of
    // the longer curve.
    const size_t m = std::min(in[0].size(), in[1].size());
    out[0].assign(in[0].begin(), in[0].begin() + long(m));
    out[1].assign(in[1].begin(), in[1].begin() + long(m));
}

void BookCurvature::InitCurvature(const std::vector<Point>& firstCurve, const P3D& firstFold,
                                  const std::vector<Point>& secondCurve, const P3D& secondFold,
                                  std::vector<std::vector<Point>>&)
{
    if (firstCurve.empty() || secondCurve.empty())
        return;
    // Both contours share these limits. Starts at x 12 and 20 give a left limit of 20, ends at 900
    // and 950 a right limit of 950.
    const CPoint limits(trunc_int(std::max(firstCurve.front().x, secondCurve.front().x)),
                        trunc_int(std::max(firstCurve.back().x, secondCurve.back().x)));
    std::vector<std::vector<Point>> A(2), B(2), halves;
    InsertData4Curvature(0, firstCurve, firstFold, limits, halves);
    A[0] = halves[0];
    B[0] = halves[1];
    InsertData4Curvature(1, secondCurve, secondFold, limits, halves);
    A[1] = halves[0];
    B[1] = halves[1];
    CreateLineFunction(A, m_leftCurvatures);
    CreateLineFunction(B, m_rightCurvatures);
}

void BookCurvature::InsertData4Curvature(const int&, const std::vector<Point>& curve, const P3D& fold,
                                         const CPoint& limits, std::vector<std::vector<Point>>& out)
{
    out.assign(2, std::vector<Point>());
    // The clamp turns a fold index outside the curve into an empty half instead of an invalid
    // iterator.
    const long split = std::clamp<long>(trunc_int(fold.z), 0, long(curve.size()));
    std::vector<Point> half[2];
    // The left half is stored backwards: with 10 points and split 4 it holds points 3, 2, 1, 0,
    // and the right half holds 4 to 9.
    half[0].assign(curve.rbegin() + (long(curve.size()) - split), curve.rend());
    half[1].assign(curve.begin() + split, curve.end());
    for (int h = 0; h < 2; ++h)
    {
        const std::vector<Point>& pts = half[h];
        const double dir = h == 0 ? -1.0 : 1.0;
        const long n = long(pts.size());
        // The fold point itself opens the right half, so starting there at 1 begins both walks one
        // point away from the fold.
        const long startIndex = h == 0 ? 0 : 1;
        // The walk needs its start, a point two further on and the second-to-last point.
        if (n < startIndex + 4)
            continue;
        const long secondToLast = n - 2;
        const Point span = pts[size_t(startIndex)] - pts[size_t(secondToLast)];
        std::vector<Point> work{pts[size_t(startIndex)]};
        long idx = startIndex;
        int steps = 0;
        while (n - 1 - idx > 3)
        {
            idx += steps < 4 ? 1 : 2;
            ++steps;
            // Keeps q at or before the second-to-last point, since idx may have moved on by two.
            if (idx + 2 > secondToLast)
                break;
            const Point& p = pts[size_t(idx)];
            const Point& q = pts[size_t(idx + 2)];
            const double jump = trunc_int(std::fabs(p.y - q.y));
            // A zero span gives an infinite limit, so no jump counts as a gap and the division is
            // avoided.
            const double limit = span.x != 0 ? std::fabs((q.x - span.x) * 48.0 / span.x) : HUGE_VAL;
            int result = 0;
            if (jump > limit)
            {
                auto it = pts.begin() + idx;
                // The walk goes on from the accepted probe. On 1 the curve ran out while still in
                // the gap, and nothing more is kept.
                result = ConectingList(it, pts.begin() + idx + 2, pts.begin() + secondToLast, it);
                if (result == 1)
                    break;
                idx = long(it - pts.begin());
            }
            work.push_back(pts[size_t(idx)]);
            if (result == 2)
                idx += 2;
        }
        // Straight pieces every 8 pixels between the kept points.
        Point lastLine;
        for (size_t i = 0; i + 1 < work.size(); ++i)
        {
            const Point& a = work[i];
            const Point& b = work[i + 1];
            lastLine = LineEquation(b, a);
            // Stops within 8 pixels of b, because the next piece starts at b itself: from x 100 to
            // 80 leftwards it yields 100 and 92. The bound on v ends the loop if b lies the other
            // way.
            for (double v = 0; std::fabs(b.x - (a.x + dir * v)) > 8.0 && v < 1e6; v += 8.0)
            {
                const double x = a.x + dir * v;
                out[size_t(h)].push_back(Point(x, lastLine.y + x * lastLine.x));
            }
        }
        if (work.size() < 2)
            continue;
        const int last = trunc_int(work[work.size() - 2].x);
        const int extent = h == 0 ? last - limits.x : limits.y - last;
        // Carries the last line on to the limit: leftwards from 100 to a limit of 40 the extent is
        // 60, which gives 7 points, 92 down to 44.
        if (extent > 16)
            for (int e = 1; e <= extent / 8; ++e)
            {
                const double x = last + dir * 8.0 * e;
                out[size_t(h)].push_back(Point(x, lastLine.y + x * lastLine.x));
            }
    }
}

bool BookCurvature::HitSide(const std::vector<CPoint>& side, const Point& p, const Point& d, CPoint& hit)
{
    if (side.size() < 2)
        return false;
    const Point s0(side[0].x, side[0].y), s1(side[1].x, side[1].y);
    const Point along = (s1 - s0).Normalize();
    // The unit normal of the side line in the image plane: (0, 0, 1) x direction.
    const Point n(-along.y, along.x);
    const double nd = n.x * d.x + n.y * d.y;
    if (std::fabs(nd) < 1e-9)
        return false;
    // Solves n·(p + t·d - s1) = 0. For a side at x 100, p (40, 20) and d (1, 0), t is 60 and the
    // hit (100, 20). A negative t is accepted too, so the hit may lie behind p.
    const double t = (n.x * (s1.x - p.x) + n.y * (s1.y - p.y)) / nd;
    hit = CPoint(trunc_int(p.x + t * d.x), trunc_int(p.y + t * d.y));
    return true;
}

void BookCurvature::EdgePointsOfCurve(CPoint& hitA, const std::vector<Point>& curveA, CPoint& hitB,
                                      const std::vector<Point>& curveB, bool front)
{
    const std::vector<CPoint>& side = front ? m_firstSide : m_secondSide;
    auto hitOf = [&](const std::vector<Point>& curve, CPoint& hit) {
        if (curve.size() < 13)
            return;
        // Aims outwards from a point a little inside the curve's end, using a neighbour three
        // points further out. Curves under 13 points leave the hit as the caller set it.
        const size_t i = front ? 9 : curve.size() - 10;
        const size_t j = front ? i - 3 : i + 3;
        HitSide(side, curve[i], (curve[j] - curve[i]).Normalize(), hit);
    };
    hitOf(curveA, hitA);
    hitOf(curveB, hitB);
}

std::vector<Point> BookCurvature::EdgePointsOfBook(const std::vector<Point>& curve, const int& side)
{
    std::vector<Point> out;
    if (curve.size() < 2)
        return out;
    const Point p = curve[curve.size() - 2], q = curve.back();
    const Point line = LineEquation(p, q);
    CPoint hit;
    if (!HitSide(side == 0 ? m_secondSide : m_firstSide, q, (q - p).Normalize(), hit))
        return out;
    const double step = std::max(1.0, std::fabs(q.x - p.x));
    const double dir = side == 0 ? 1.0 : -1.0;
    // Starts one step past q so that q is not repeated. Rightwards from q.x 90 with step 10 and a
    // hit at 115 it adds 100 and 110.
    for (double x = q.x + dir * step; dir * (hit.x - x) >= 0 && out.size() < 100000; x += dir * step)
        out.push_back(Point(x, trunc_int(line.y + x * line.x)));
    return out;
}
