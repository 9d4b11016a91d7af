// Raw searches of the upper and lower book border column by column, the inner-curve search, the peak checks of
// the upper border and the fold-area search; debug operations of the pipeline that its automatic road never runs.
#include "InScribedGeometery.h"

#include "base/FvTrace.h"
#include "numerics/saturate.h"

#include <algorithm>
#include <cstdlib>
#include <istream>

namespace
{
// The debug image of the point marking; nothing sets it.
IMG* _DebugImg = nullptr;
} // namespace

// Takes nothing from the stream. Given an image, it writes 250 into the second byte of the pixel
// under a point, hence the demand for a pixel pitch above 1; points outside the image are skipped.
std::istream& operator>>(std::istream& in, const std::vector<CPoint>& points)
{
    if (_DebugImg && _DebugImg->pImg)
        for (const CPoint& p : points)
            if (0 <= p.x && p.x < _DebugImg->width && 0 <= p.y && p.y < _DebugImg->height && _DebugImg->pixelpitch > 1)
                _DebugImg
                    ->pImg[int(p.x * double(_DebugImg->pixelpitch)) + 1 + int(p.y * double(_DebugImg->effLinePitch))] =
                    250;
    return in;
}

void InScribedGeometery::DetectInnereCurve(int const& k, std::vector<std::vector<Point>>* curves,
                                           std::vector<CPoint>& out)
{
    if (!curves || curves->size() < 2)
        return;
    const std::vector<Point>& c0 = (*curves)[0];
    const std::vector<Point>& c1 = (*curves)[1];
    const size_t n = std::min(c0.size(), c1.size());
    for (size_t i = 0; i + 1 < n; ++i)
    {
        const Point d = c1[i] - c0[i];
        const Point u = d.Normalize();
        // The start lies k/170 of the way from the first curve to the second, so k = 85 is the
        // middle. FindEdge then steps back towards the first curve.
        const Point start = c0[i] + u * (d.getLength() / 170.0) * double(k);
        CPoint c;
        if (FindEdge(20.0, start, u, c, 25))
            out.push_back(c);
    }
}

// Takes the first hit in a column going from yFrom towards yEnd, with yEnd itself left out.
// Columns without a hit add nothing, so the list is ordered by x but may have holes.
std::vector<CPoint> InScribedGeometery::RawColumnHits(int yFrom, int yEnd)
{
    std::vector<CPoint> hits;
    const int W = int(m_image->width - m_rightMargin - m_leftMargin);
    // A step of at least 1 keeps the column loop from standing still. The sign dir lets one loop
    // serve both the downward and the upward search.
    const int step = std::max(1, m_columnStep), dir = yEnd >= yFrom ? 1 : -1;
    for (int x = int(m_leftMargin) + 3; x < W - 3; x += step)
        for (int y = yFrom; dir * (yEnd - y) > 0; y += dir)
            if (RetrieveCrossPoint(CPoint(x, y), 3, true))
            {
                hits.push_back(CPoint(x, y));
                break;
            }
    return hits;
}

namespace
{
// The columns of the first and the last hit.
void span_of(const std::vector<CPoint>& points, int& minX, int& maxX)
{
    // For an empty list these values make maxX - minX negative, so the callers' width test fails.
    minX = 50000;
    maxX = 0;
    for (const CPoint& p : points)
    {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
    }
}
} // namespace

// Tries up to three thresholds and stops at the first border that is wide, dense and smooth
// enough. If none is, the smoothest dense pass is returned, or an empty list if no pass had more
// than 40 points.
std::vector<CPoint> InScribedGeometery::FetchUpperGeometery(std::vector<CPoint>& points)
{
    points.clear();
    if (!m_image || !m_image->pImg)
        return points;
    const int H = m_image->height;
    const int saved = m_edgeThreshold;
    // This member keeps its last value after the return, and FetchLowerGeometery starts from it,
    // so the upper search has to run first for the lower one to profit. m_edgeThreshold, by
    // contrast, is restored.
    m_baseEdgeThreshold = m_searchParams.m_nEdgeThreshold - 10;
    unsigned bestMean = 99999;
    std::vector<CPoint> best;
    for (int pass = 0; pass < 3; ++pass)
    {
        m_edgeThreshold = m_baseEdgeThreshold;
        points = RawColumnHits(150, (H - 3) / 2);
        unsigned jumps = 0;
        for (size_t i = 1; i < points.size(); ++i)
            jumps += unsigned(std::abs(points[i - 1].y - points[i].y));
        int minX, maxX;
        span_of(points, minX, maxX);
        // The mean row jump measures roughness: rows 200, 203, 201 give 5 / 3 = 1. The huge value
        // for an empty list keeps that pass from becoming the best.
        const unsigned mean = points.empty() ? 99999999u : jumps / unsigned(points.size());
        if (mean < bestMean && points.size() > 40)
        {
            best = points;
            bestMean = mean;
        }
        if (maxX - minX > 1200 && points.size() > 40 && mean < 170)
            break;
        FvTrace("Upper raw search, tries again, old results: Found %d points min: %d max: %d, threshold: %d "
                "averag: %d\n",
                int(points.size()), minX, maxX, m_edgeThreshold, int(mean));
        if (pass == 0)
            m_baseEdgeThreshold = m_searchParams.m_nEdgeThreshold - 50;
        else if (pass == 1)
            m_baseEdgeThreshold = m_searchParams.m_nEdgeThreshold + 30;
        else
            points = best;
    }
    m_edgeThreshold = saved;
    return points;
}

std::vector<CPoint> InScribedGeometery::FetchLowerGeometery(std::vector<CPoint>& points)
{
    points.clear();
    if (!m_image || !m_image->pImg)
        return points;
    const int H = m_image->height;
    const int saved = m_edgeThreshold;
    // A base of up to 60 is used unchanged, otherwise half the configured threshold. With a
    // configured 100, a base of 90 left by the upper search gives 50.
    m_edgeThreshold = m_baseEdgeThreshold <= 60 ? m_baseEdgeThreshold : m_searchParams.m_nEdgeThreshold / 2;
    for (int pass = 0; pass < 3; ++pass)
    {
        // The search runs upwards from near the bottom edge to the middle of the image.
        points = RawColumnHits(H - 50, (H - 3) / 2);
        int minX, maxX;
        span_of(points, minX, maxX);
        if (maxX - minX > 1200 && points.size() > 40)
            break;
        FvTrace("Lower raw search, tries again, old results: Found %d points min: %d max: %d, threshold: %d\n",
                int(points.size()), minX, maxX, m_edgeThreshold);
        // The hits of the last pass stand even if they fail the test; no best pass is kept here.
        if (pass == 2)
            break;
        m_baseEdgeThreshold = m_searchParams.m_nEdgeThreshold + (pass == 0 ? -50 : 30);
        m_edgeThreshold = m_baseEdgeThreshold <= 60 ? m_baseEdgeThreshold : m_baseEdgeThreshold / 2;
    }
    m_edgeThreshold = saved;
    return points;
}

// Returns the index of the group nearest the middle of the list at which the border turns from
// rising to falling, or -2 if there is none.
int InScribedGeometery::CheckAroundPeak(const std::vector<CPoint>& points, const std::vector<std::vector<int>>& groups)
{
    const int n = int(points.size());
    const int half = n / 2;
    int result = -2, bestDist = n;
    for (size_t gi = 0; gi < groups.size(); ++gi)
    {
        const std::vector<int>& g = groups[gi];
        // The fits need five points on either side: the left ones end with the group's first
        // point, the right ones begin after its last.
        if (g.empty() || g.front() < 6 || g.back() >= n - 5)
            continue;
        const std::vector<CPoint> left(points.begin() + (g.front() - 4), points.begin() + g.front() + 1);
        const std::vector<CPoint> right(points.begin() + g.back() + 1, points.begin() + g.back() + 6);
        const Point dL = OrthogonalLineFit2(left), dR = OrthogonalLineFit2(right);
        // For mostly level lines the fit's direction points right, so a negative y on the left and
        // a positive y on the right mean a peak towards the top of the image. A difference of 0.2
        // between unit vectors is about 11 degrees.
        if ((dL - dR).getLength() > 0.2 && dL.y < 0.0 && dR.y > 0.0)
        {
            const int dist = std::abs(half - g.front());
            bestDist = std::min(bestDist, dist);
            // This holds for a new minimum and for a tie, so the later of two equally near groups
            // wins.
            if (bestDist == dist)
                result = int(gi);
        }
    }
    return result;
}

void InScribedGeometery::CheckUpperPeak(const std::vector<CPoint>& points, const std::vector<std::vector<int>>& groups)
{
    struct Gap
    {
        int end, start, length;
    };
    std::vector<Gap> gaps;
    for (size_t i = 0; i < groups.size(); ++i)
    {
        if (groups[i].empty())
            continue;
        if (i + 1 < groups.size())
        {
            if (groups[i + 1].empty())
                continue;
            // The gap lies strictly between two groups: one ending at 10 and the next starting at
            // 30 give start 11, end 29 and length 18.
            const int end = groups[i + 1].front() - 1, start = groups[i].back() + 1;
            gaps.push_back({end, start, end - start});
        }
        else
        {
            // The last group has no successor, so its stretch encloses the group itself. A lone
            // group from 20 to 26 gives start 19, end 27 and length 8.
            const int s = groups[i].back() + 1;
            const int e = (groups.size() > 1 && !groups[i - 1].empty() ? groups[i - 1].back() : groups[i].front()) - 1;
            gaps.push_back({s, e, s - e});
        }
    }
    m_upperPeakPoints[0] = m_upperPeakPoints[1] = CPoint(0, 0);
    Point sum(0.0, 0.0);
    int flat = 0;
    const int n = int(points.size());
    for (const Gap& g : gaps)
    {
        // A gap must lie inside the list, its end point included.
        if (g.length <= 5 || g.start < 0 || g.end >= n)
            continue;
        const Point d = OrthogonalLineFit2(std::vector<CPoint>(points.begin() + g.start, points.begin() + g.end));
        // The direction is a unit vector, so an x of at least 0.8 counts as flat, up to about 37
        // degrees of slope.
        if (std::fabs(d.x - 1.0) <= 0.2)
        {
            sum = sum + d;
            // The second peak point moves on with each flat stretch while the first stays at the
            // earliest one; with one flat stretch both are equal.
            m_upperPeakPoints[1] = points[size_t(g.end)];
            if (flat == 0)
                m_upperPeakPoints[0] = points[size_t(g.end)];
            ++flat;
        }
        else
            m_foldLineDirection = d;
    }
    // Without a flat stretch there is no mean direction.
    m_upperLineDirection = flat > 0 ? sum / double(flat) : Point(0.0, 0.0);
}

int InScribedGeometery::RetrieveMorePktFoldingArea(const std::vector<CPoint>& points, const std::vector<int>& indices,
                                                   std::vector<CPoint>& out)
{
    // The indices must ascend, as the first and last alone are checked. A return of 0 can mean a
    // refusal or the first hit.
    if (indices.empty() || indices.front() < 2 || indices.back() + 3 >= int(points.size()))
        return 0;
    const CPoint A = points[size_t(indices.front() - 2)], B = points[size_t(indices.back() + 3)];
    const Point d(double(B.x) - A.x, double(B.y) - A.y);
    const Point u = d.Normalize();
    // For a baseline running right, nn points up in the image. The search then starts 30 pixels
    // below the baseline and reaches 169 above it.
    const Point nn(u.y, -u.x);
    return FoldAreaHits(Point(A.x, A.y) - nn * 30.0, u, nn, nn, d.getLength(), m_foldAreaContrast, out);
}

// Scans from the base line every 8 pixels, up to 199 pixels across, and takes the first hit of a
// scan. The result is the index of the hit farthest from the base line.
int InScribedGeometery::FoldAreaHits(const Point& base, const Point& along, const Point& across, const Point& test,
                                     double length, int threshold, std::vector<CPoint>& out)
{
    double best = 0.0;
    int result = 0;
    std::vector<CPoint> hits;
    for (int s = 0; s < int(length); s += 8)
    {
        const Point q = base + along * double(s);
        for (int k = 0; k < 200; ++k)
        {
            const Point r = q + across * double(k);
            const CPoint c(trunc_int(r.x), trunc_int(r.y));
            if (RetrievePointViaVector(test, c, threshold, 3))
            {
                hits.push_back(c);
                const double dist = (r - q).getLength();
                // Equal distances favour the later hit: 12, 40, 40, 7 give index 2.
                if (dist >= best)
                {
                    best = dist;
                    result = int(hits.size()) - 1;
                }
                break;
            }
        }
    }
    // With five or fewer hits out keeps its old content, so the returned index fits out only after
    // a replacement.
    if (hits.size() > 5)
        out = hits;
    return result;
}
