// The upper fold line by template: outward traces of the upper border, the vertical page side, the estimate and
// check of the upper fold point from the lower one, and the template approximation of the border near the fold.
#include "InScribedGeometery.h"

#include "base/FvTrace.h"
#include "numerics/PointCast.h"
#include "numerics/saturate.h"

#include <algorithm>
#include <cmath>

using fvgeo::as_cpoint;
using fvgeo::as_point;
using fvgeo::dot;

namespace
{
// The side normal of a direction for a page.
Point side_normal(const Point& u, bool left)
{
    // For outward directions both pages get the same normal: (-1, 0) on the left and (1, 0) on the
    // right both give (0, 1), towards larger rows.
    return left ? Point(u.y, -u.x) : Point(-u.y, u.x);
}
} // namespace

// Used on the change of the y part between two unit directions; a change of exactly 0.2 does not
// count as a corner.
bool rest(double x)
{
    return std::fabs(x) > 0.2;
}

namespace
{
// The border trace shared by TemplateCurve and BookSide_Line. hit(c, q, prev) is called for every hit with its whole
// and its unrounded position, sets prev to the border point the next pass steps on from and returns the new
// direction; enough() says whether the hits are enough for the direction test. Turning passes (BookSide_Line) turn
// the scan by a right angle at its far end.
template <class Probe, class Hit, class Enough>
void trace_border(Point u, Point cur, bool left, bool turning, const Point& m, Probe probe, Hit hit, Enough enough)
{
    Point n = side_normal(u, left);
    bool go = true;
    int passes = 0, hits = 0;
    while (go && hits < 350)
    {
        // passes - hits is the number of misses so far, never reset by a hit. The turn is
        // therefore due on the pass after the second miss.
        const bool turningPass = turning && passes - hits == 2;
        ++passes;
        // After three misses one last pass still runs, since go is only read at the loop head.
        if (passes - hits > 3)
            go = false;
        bool found = false;
        Point q, keep = cur;
        CPoint c;
        // The scan runs against the normal. From a start 20 units on the normal side it covers 21
        // units before the expected line to 38 behind it.
        for (int s = -1; s <= 58; ++s)
        {
            q = cur - n * double(s);
            c = as_cpoint(q);
            if (turningPass)
                keep = s == 58 ? q : cur;
            if (probe(n, c))
            {
                found = true;
                break;
            }
        }
        // After a full miss the scan end becomes the new start and the scan direction the new
        // tracing direction. If the pass did hit, the values set here are replaced below.
        if (turningPass)
        {
            n = side_normal((keep - cur).Normalize(), left);
            cur = keep;
        }
        if (!found)
            continue;
        ++hits;
        Point prev;
        const Point e = hit(c, q, prev);
        u = e;
        n = side_normal(e, left);
        // The next scan starts 20 units ahead along the new direction and 20 units to the normal
        // side, so that it crosses the border again.
        cur = prev + e * 20.0 + n * 20.0;
        // Once there are enough hits, the trace goes on only while it runs within about 26 degrees
        // of m, in either sense.
        if (enough())
            go = std::fabs(dot(e, m)) > 0.9;
    }
}
} // namespace

void InScribedGeometery::TemplateCurve(int const& k, bool const& left, std::vector<CPoint>& out)
{
    const int N = int(m_templatePoints.size());
    // k must lie strictly between 0 and the point count, which also guarantees the two end points
    // read next.
    if (!(0 < k && k < N))
        return;
    const CPoint a = left ? m_templatePoints[1] : m_templatePoints[size_t(N - 2)];
    const CPoint b = left ? m_templatePoints[0] : m_templatePoints[size_t(N - 1)];
    const Point u = (as_point(b) - as_point(a)).Normalize();
    Point prev = as_point(b), direction = u;
    std::vector<CPoint> hits;
    std::vector<double> changes;
    trace_border(
        u, as_point(b) + u * 20.0 + side_normal(u, left) * 20.0, left, false, m_upperLineDirection,
        [&](const Point& n, const CPoint& c) { return RetrievePointViaVector(n, c, m_baseEdgeThreshold, 3); },
        [&](const CPoint& c, const Point&, Point& next) {
            const Point e = (as_point(c) - prev).Normalize();
            // One entry per hit, so an index into changes is also an index into hits.
            changes.push_back((e - direction).y);
            direction = e;
            prev = as_point(c);
            next = prev;
            hits.push_back(c);
            return e;
        },
        [&]() { return hits.size() > 40; });
    // With 30 hits or fewer, out, the end points and the curves all stay as they were.
    if (hits.size() <= 30)
        return;
    const int D = int(changes.size());
    int j = D - 1;
    // The first sharp change in the last third marks the corner; without one the last hit is
    // taken. For 42 hits the search covers indices 28 to 41.
    for (int i = D - D / 3; i < D; ++i)
        if (rest(changes[size_t(i)]))
        {
            j = i;
            break;
        }
    const CPoint corner = hits[size_t(j)];
    out.clear();
    // Both sides are stored from k outwards, so the traced hits can simply follow at the end.
    if (left)
        for (int i = k; i >= 0; --i)
            out.push_back(m_templatePoints[size_t(i)]);
    else
        out.insert(out.end(), m_templatePoints.begin() + k, m_templatePoints.end());
    // The corner itself is not part of the curve; it is kept only as the template end point.
    out.insert(out.end(), hits.begin(), hits.begin() + j);
    m_templateEndPoints[left ? 0 : 1] = corner;
    CurveSet& curves = left ? m_leftCurves : m_rightCurves;
    if (curves.size() < 2)
        curves.resize(2);
    curves[1].clear();
    for (const CPoint& p : out)
        curves[1].push_back(as_point(p));
}

Point InScribedGeometery::BookSide_Line(CPoint const& A, CPoint const& B, bool const& left, std::vector<CPoint>& out,
                                        int const& mode)
{
    const Point m = m_upperLineDirection;
    const Point md = left ? m * -1.0 : m;
    // Mode 2 holds the trace to the upper line direction, outwards for the page; in the other
    // modes the direction follows from hit to hit.
    const Point u = mode == 2 ? md : (as_point(B) - as_point(A)).Normalize();
    Point prev = as_point(A);
    trace_border(
        u, as_point(A) + u * 20.0 + side_normal(u, left) * 20.0, left, true, m,
        [&](const Point& n, const CPoint& c) { return RetrievePointViaVector(n, c, m_baseEdgeThreshold, 3); },
        [&](const CPoint& c, const Point& q, Point& next) {
            out.push_back(c);
            const Point e = mode == 2 ? md : (as_point(c) - prev).Normalize();
            // The unrounded position is carried on, so rounding errors do not add up from step to
            // step.
            prev = q;
            next = prev;
            return e;
        },
        [&]() { return out.size() > 120; });
    Point dir(0.0, 0.0);
    // Mode 0 or fewer than 21 points return the zero vector, which a caller must not take for a
    // direction. Points already in out count too, since it is not cleared here.
    if (out.size() >= 21 && mode != 0)
    {
        CPoint corner;
        VerifyVertikalSide(out, dir, corner);
    }
    return dir;
}

void InScribedGeometery::VerifyVertikalSide(const std::vector<CPoint>& points, Point& dir, CPoint&)
{
    std::vector<CPoint> list;
    double d = 0.0;
    // Walks back from the second last point while the steps stay nearly at right angles to the
    // upper line. With the upper line (1, 0), a step (1, 20) gives 0.05 and goes on, a step (3,
    // 20) gives 0.15 and ends the walk; its point is still part of the fit.
    for (int i = int(points.size()) - 2; d < 0.1 && i > 2; --i)
    {
        list.push_back(points[size_t(i)]);
        d = std::fabs(
            dot(m_upperLineDirection, (as_point(points[size_t(i)]) - as_point(points[size_t(i - 1)])).Normalize()));
    }
    dir = OrthogonalLineFit2(list);
}

bool InScribedGeometery::SeitenBookKante(CPoint const& A, CPoint const& B, Point const& dir, std::vector<CPoint>& out)
{
    const Point R = IntersectLinePlane(A, A, dir, B);
    const double len = (as_point(A) - R).getLength();
    // Places a point every 20 units, beginning with A: a length of 65 gives the distances 0, 20,
    // 40 and 60. The points are added to whatever out holds.
    for (int l = 0; l <= len; l += 20)
        out.push_back(as_cpoint(as_point(A) + dir * double(l)));
    return true;
}

int InScribedGeometery::UpperBookFolder(CPoint const& A, CPoint const& B, Point const& dir, std::vector<CPoint>& out)
{
    const Point nd = dir * -1.0;
    const Point R = IntersectLinePlane(A, A, dir, B);
    const Point S = R + nd * 200.0;
    out.clear();
    CPoint E;
    if (FindEdge(200.0, S, nd, E, m_searchParams.m_nEdgeThreshold - 5))
    {
        // The first point lies 20 units before the found edge, the second is the edge itself.
        // EstimateUpperFolderLine reads index 1, so this order must stay. The result is 7 points,
        // or none without an edge.
        out.push_back(as_cpoint(as_point(E) - nd * 20.0));
        for (int l = 0; l <= 100; l += 20)
            out.push_back(as_cpoint(as_point(E) + nd * double(l)));
    }
    return int(out.size());
}

int InScribedGeometery::EstimateUpperFolderLine(std::vector<CPoint>& out)
{
    FvTrace(" InScribedGeometery::EstimateUpperFolderLine - REsult %d\n", int((signed char)out.size()));
    const Point m = m_upperLineDirection;
    // Without a known fold line, the direction is taken at right angles to the upper line: (1, 0)
    // gives (0, -1), towards smaller rows.
    Point v(m.y, -m.x);
    if (m_foldLineDirection.x != 0.0 || m_foldLineDirection.y != 0.0)
        v = m_foldLineDirection * -1.0;
    FvTrace(" Result (%5.2f, %5.2f) \n", v.x, v.y);
    std::vector<CPoint> list;
    const int count = UpperBookFolder(m_bottomFoldPoint, m_upperPeakPoints[1], v, list);
    FvTrace(" RESULT  Of Vector (%5.2f, %5.2f)\n", v.x, v.y);
    FvTrace("BEFORE IN TO \n");
    int result = 0;
    if (count > 1)
        result = VerifyUpperCurveFolderPoint(list[1], v * -1.0, out);
    FvTrace("AFTER IN TO \n");
    return result;
}

int InScribedGeometery::VerifyUpperCurveFolderPoint(CPoint const& P, Point const& w, std::vector<CPoint>& out)
{
    FvTrace(" InScribedGeometery::VerifyUpperCurveFolderPoint  Start\n");
    const Point m = m_upperLineDirection;
    // The two starts lie 100 units on along w and 100 to each side. P = (500, 300) with w = (0, 1)
    // and m = (1, 0) gives (400, 400) and (600, 400).
    const Point s0 = as_point(P) + w * 100.0 - m * 100.0, s1 = as_point(P) + w * 100.0 + m * 100.0;
    CPoint e0, e1;
    FindEdge(200.0, s0, w, e0, 25);
    FindEdge(200.0, s1, w, e1, 25);
    int result = 0;
    // An x of 0 counts as no edge; both sides must have one, otherwise the result is 0 and out is
    // untouched.
    if (e0.x != 0 && e1.x != 0)
        result = RetrieveMoreUpperPktFoldingArea({e0, e1}, out);
    FvTrace(" InScribedGeometery::VerifyUpperCurveFolderPoint  End\n");
    return result;
}

int InScribedGeometery::RetrieveMoreUpperPktFoldingArea(const std::vector<CPoint>& two, std::vector<CPoint>& out)
{
    if (two.size() < 2)
        return 0;
    const Point A = as_point(two[0]), B = as_point(two[1]);
    const Point u = (B - A).Normalize();
    // The right-angle normal of the line through both points; the scan begins 30 units along it
    // and is directed back against it.
    const Point n(-u.y, u.x);
    return FoldAreaHits(A + n * 30.0, u, n * -1.0, n, (B - A).getLength(), 25, out);
}

std::vector<CPoint> InScribedGeometery::VerifyUpperCurvature(int const& k, std::vector<CPoint>& points, bool left)
{
    std::vector<CPoint> result;
    const int N = int(points.size());
    if (N < 2 || k < 0 || k >= N)
        return result;
    const CPoint a = left ? points[1] : points[size_t(N - 2)];
    const CPoint b = left ? points[0] : points[size_t(N - 1)];
    std::vector<CPoint> trace;
    BookSide_Line(a, b, left, trace, 2);
    // An empty result means that k did not fit or that the trace found ten points or fewer.
    if (trace.size() <= 10)
        return result;
    if (left)
        for (int i = k; i >= 0; --i)
            result.push_back(points[size_t(i)]);
    else
        result.assign(points.begin() + k, points.end());
    result.insert(result.end(), trace.begin(), trace.end());
    return result;
}

std::vector<CPoint> InScribedGeometery::ApproximateViaTemplate(const std::vector<CPoint>& points, bool const& left,
                                                               bool whole)
{
    std::vector<CPoint> B;
    const Point md = left ? m_upperLineDirection * -1.0 : m_upperLineDirection;
    if (m_templateSteps.size() < 2)
        return B;
    const std::vector<P3D>& T = m_templateSteps[left ? 0 : 1];
    const size_t n = std::min(points.size(), T.size());
    if (n == 0)
        return B;
    std::vector<CPoint> P(n);
    Point prev = as_point(points[0]);
    for (size_t i = 0; i < n; ++i)
    {
        // Each predicted point goes on from the last by the mean of template and page direction,
        // times the step length. A step (0.8, 0.6) of length 20 with page direction (1, 0) moves
        // by (18, 6).
        P[i] = as_cpoint(prev + Point((T[i].x + md.x) / 2.0, (T[i].y + md.y) / 2.0) * T[i].z);
        prev = as_point(P[i]);
    }
    auto differences = [](const std::vector<CPoint>& p, size_t count) {
        std::vector<Point> d(count);
        // Entry 0 holds the position itself, not a step, which is why the first point is accepted
        // below without comparison.
        for (size_t i = 0; i < count; ++i)
            d[i] = i == 0 ? as_point(p[0]) : as_point(p[i]) - as_point(p[i - 1]);
        return d;
    };
    const std::vector<Point> dP = differences(P, n), dS = differences(points, n);
    std::vector<P3D> pending;
    for (size_t i = 0; i + 1 < n; ++i)
    {
        // Compares unit directions, so step lengths play no part; 0.4 corresponds to about 23
        // degrees.
        const double dev = (dS[i].Normalize() - dP[i].Normalize()).getLength();
        if (dev <= 0.4 || i == 0)
        {
            // The pending template steps fill the gap back to the last agreeing point.
            Point p = as_point(points[i]);
            // The gap is shared evenly among the pending steps: 60 units over three steps give 20
            // each. With nothing pending the value stays 0 and no division takes place.
            const double step =
                !B.empty() && !pending.empty() ? (p - as_point(B.back())).getLength() / double(pending.size()) : 0.0;
            for (size_t j = pending.size(); j-- > 1;)
            {
                p = p - Point(pending[j].x, pending[j].y) * step;
                B.push_back(as_cpoint(p));
            }
            B.push_back(points[i]);
            pending.clear();
        }
        else
        {
            const Point d = as_point(P[i + 1]) - as_point(P[i]);
            const Point u = d.Normalize();
            pending.push_back(P3D(u.x, u.y, d.getLength()));
        }
    }
    // Points that still disagree at the end of the list are dropped, so B ends with a measured
    // point. A single input point gives an empty B.
    if (whole || B.empty())
        return B;
    const CPoint e = B.back();
    std::vector<CPoint> lead;
    for (const CPoint& p : P)
    {
        // Here the predicted points are returned, not the measured ones, up to the column of the
        // last agreeing point.
        if (left ? !(p.x > e.x) : !(p.x < e.x))
            break;
        lead.push_back(p);
    }
    return lead;
}

bool InScribedGeometery::VerifyUpperFolderLine(CPoint const& P, CPoint& out)
{
    const Point u = (as_point(P) - as_point(m_bottomFoldPoint)).Normalize();
    const Point n(u.y, -u.x);
    const Point T = as_point(P) - u * 30.0;
    Point dir[2], end[2];
    double dist[2] = {0.0, 0.0};
    size_t found[2] = {0, 0};
    for (int side = 0; side < 2; ++side)
    {
        const Point nn = side == 0 ? n : n * -1.0;
        std::vector<CPoint> list;
        Point sum(0.0, 0.0);
        for (int s = 0; s <= 72; s += 8)
        {
            // The ten starts per side lie 110 down to 38 units from P towards the lower fold
            // point, and 20 units beside the fold line.
            const Point start = T - u * double(80 - s) + nn * 20.0;
            CPoint c;
            if (FindEdge(20.0, start, nn, c, m_searchParams.m_nEdgeThreshold))
            {
                list.push_back(c);
                sum = sum + as_point(c);
            }
        }
        found[side] = list.size();
        if (list.size() > 1)
        {
            const Point mean = sum / double(list.size());
            dist[side] = (mean - as_point(P)).getLength();
            dir[side] = OrthogonalLineFit2(list);
            end[side] = mean + dir[side] * dist[side];
        }
    }
    // Both sides must agree in direction to within about 6 degrees for unit vectors. The hit count
    // is asked as well, because the directions alone do not show whether anything was measured.
    if ((dir[0] - dir[1]).getLength() >= 0.1 || found[1] == 0)
    {
        out = P;
        m_topFoldPoint = P;
        return false;
    }
    Point dm = (dir[0] + dir[1]) / 2.0;
    const Point em = (end[0] + end[1]) / 2.0;
    out = as_cpoint(em + dm * ((dist[0] + dist[1]) / 2.0));
    out = as_cpoint(IntersectLinePlane(out, as_cpoint(em), dm, P));
    // The sign of a fitted line is arbitrary. Turning it towards smaller rows makes the x part of
    // the new upper line direction zero or positive: (0, -1) gives (1, 0).
    if (dm.y > 0)
        dm = dm * -1.0;
    // This changes the member that the traces and the template approximation read, so later calls
    // work with the new direction.
    m_upperLineDirection = Point(-dm.y, dm.x);
    return true;
}

std::vector<CPoint> InScribedGeometery::CorrecturUpperLine(int const& k, const std::vector<CPoint>& points, int& idx)
{
    idx = k;
    std::vector<CPoint> W = points;
    // The template is applied only if at least five points remain from k on. With k = 0 the left
    // part has a single point, its approximation is empty and so is the result.
    if (k >= 0 && int(W.size()) > k + 4)
    {
        std::vector<CPoint> before;
        for (int i = k; i >= 0; --i)
            before.push_back(W[size_t(i)]);
        // The left part is handed over from k outwards, the order in which the template steps are
        // applied.
        const std::vector<CPoint> A = ApproximateViaTemplate(before, true, true);
        if (A.empty())
            return std::vector<CPoint>();
        const std::vector<CPoint> B = ApproximateViaTemplate(std::vector<CPoint>(W.begin() + k, W.end()), false, true);
        if (B.empty())
            return std::vector<CPoint>();
        if (A.size() >= 5 && B.size() >= 5)
        {
            // A is turned round again so that the line runs from left to right. Both parts begin
            // with the point at k, so it appears twice: with 7 and 6 points, at indices 6 and 7,
            // and idx is 7.
            idx = int(A.size());
            W.assign(A.rbegin(), A.rend());
            W.insert(W.end(), B.begin(), B.end());
        }
    }
    if (!W.empty())
    {
        CPoint c;
        // A confirmed fold point replaces the one in the line. Otherwise idx becomes -1 while the
        // line is still returned, so a caller has to test idx before using it.
        if (idx >= 0 && idx < int(W.size()) && VerifyUpperFolderLine(W[size_t(idx)], c))
            W[size_t(idx)] = c;
        else
            idx = -1;
    }
    return W;
}
