// Border searches beside the Hesse-normal test: the sideways trace of the page edge from a seed column, the
// deepest point of a chord, the lightweight seed sweep with its gap bridge, and the rough book sides.
#include "InScribedGeometery.h"

#include "numerics/saturate.h"

#include <algorithm>
#include <cstdlib>

// Only the first seed counts, and it fixes the starting row; from there the trace moves one column
// at a time. The result is true in every case, also with no seed, no image or a seed column
// outside the image, so a caller has to look at out to learn whether points came.
bool InScribedGeometery::RetrieveEdgePoints(const std::vector<CPoint>& seeds, bool lower, const int&, bool leftwards,
                                            std::vector<CPoint>& out)
{
    if (seeds.empty() || !m_image || !m_image->pImg)
        return true;
    const IMG& img = *m_image;
    const int W = img.width, H = img.height;
    const CPoint s = seeds[0];
    if (s.x < 0 || s.x >= W)
        return true;

    // Row profile around the seed: the largest of the three bytes from the seed pixel on (within the row).
    const int y0 = std::max(s.y - 8, 0), y1 = std::min(s.y + 8, H - 2);
    const long long rowBytes = (long long)W * img.pixelpitch;
    std::vector<int> profile;
    for (int y = y0; y < y1; ++y)
    {
        // The product is formed in double and cut afterwards, so a pitch with a fraction still
        // gives a whole byte offset.
        const long long at = (long long)(s.x * double(img.pixelpitch));
        const BYTE* row = img.pImg + (long long)(y * double(img.effLinePitch));
        int v = 0;
        for (int k = 0; k < 3 && at + k < rowBytes; ++k)
            v = std::max<int>(v, row[at + k]);
        profile.push_back(v);
    }
    int iMax = 0, iMin = 0, gMax = -10000, gMin = 10000;
    for (int i = 1; i + 1 < int(profile.size()); ++i)
    {
        // Doubled central difference over two rows. The strict comparisons keep the first of equal
        // extremes: the profile 10, 10, 200, 200 gives 380 at i = 1 and again at i = 2, and iMax
        // stays 1. With fewer than three rows both indices stay 0 and the trace starts at y0.
        const int g = 2 * (profile[size_t(i + 1)] - profile[size_t(i - 1)]);
        if (g > gMax)
        {
            gMax = g;
            iMax = i;
        }
        if (g < gMin)
        {
            gMin = g;
            iMin = i;
        }
    }
    CPoint p(s.x, y0 + (lower ? iMin : iMax));

    std::vector<int16_t>& rows = lower ? m_bottomEdgeRows : m_topEdgeRows;
    int moves = 0;
    auto moved = [&]() {
        if (p.x >= 0 && p.x < int(rows.size()))
        {
            int16_t& r = rows[size_t(p.x)];
            // The lower border keeps the smallest row seen in a column and the upper border the
            // largest, so repeated traces can only move the stored border inwards.
            r = lower ? int16_t(std::min<int>(r, p.y)) : int16_t(std::max<int>(r, p.y));
        }
        // The counter goes on from 1 after a hit, so points are stored at the 11th, 21st and 31st
        // move, ten columns apart; a trace of ten moves or fewer stores none.
        if (moves == 10)
        {
            out.push_back(p);
            moves = 0;
        }
        ++moves;
    };
    if (!leftwards)
    {
        for (int i = p.x; i < W - 4 - m_rightMargin; ++i)
        {
            const unsigned short step = lower ? GibYDiffRechtsWB(p) : GibYDiffRechtsBW(p);
            if (step == 255 || p.y < 3 || p.y >= H - 3 || p.x >= W - 4 - m_rightMargin)
                break;
            // The cast to short brings back negative steps: 65535 in the unsigned variable becomes
            // -1. The stop value 255 has been sorted out before this.
            p.Offset(1, short(step));
            moved();
        }
    }
    else
    {
        for (int i = p.x; i > m_leftMargin + 3; --i)
        {
            const unsigned short step = lower ? GibYDiffLinksWB(p) : GibYDiffLinksBW(p);
            if (step == 255 || p.y < 3 || p.y >= H - 3 || p.x < 5)
                break;
            p.Offset(-1, short(step));
            moved();
        }
    }
    return true;
}

// Returns the index of the point with the most negative distance from the chord between the first
// and last point, or 0 for none. Distances 0, -1, -5, -3, 0 give index 2.
int InScribedGeometery::filterViaHessMethod(std::vector<CPoint> points, CPoint& result, bool)
{
    if (points.empty())
        return 0;
    const std::vector<CPoint> chord = {points.front(), points.back()};
    int best = 0;
    double deepest = 0.0;
    for (size_t i = 0; i < points.size(); ++i)
    {
        CPoint foot;
        double d = 0.0;
        PointPosViaHessischeNormal(chord, points[i], foot, d);
        if (d <= 0.0)
        {
            deepest = std::min(d, deepest);
            if (deepest == d)
                best = int(i);
        }
        if (best != 0)
            result = points[size_t(best)];
    }
    // A depth of two or less does not count. The result point may already have been written by
    // then, so the returned index decides, not the point.
    if (std::fabs(deepest) <= 2.0)
        best = 0;
    return best;
}

CPoint InScribedGeometery::HeaveTheRange(std::vector<CPoint>::iterator it, const double&, bool lower)
{
    // Both it and it + 1 must be valid, and the image must be present, which the sweep checks
    // first. The chord is prolonged by its own length: (100, 50) and (120, 52) lead to column 140
    // and row 54.
    const Point a(it->x, it->y), b((it + 1)->x, (it + 1)->y);
    const Point d = b - a;
    const Point q = b + d.Normalize() * d.getLength();
    const int H = m_image->height;
    auto clamp = [&](int v) { return v < 0 ? 0 : (v >= H - 2 ? H - 3 : v); };
    const int x = trunc_int(q.x);
    if (lower)
    {
        for (int row = clamp(trunc_int(q.y - 200)), end = clamp(trunc_int(q.y + 200)); row < end; ++row)
            if (RetrieveCrossPoint(CPoint(x, row), 3, true))
                return CPoint(x, row);
    }
    else
    {
        for (int row = clamp(trunc_int(q.y + 200)), end = clamp(trunc_int(q.y - 200)); row > end; --row)
            if (RetrieveCrossPoint(CPoint(x, row), 3, true))
                return CPoint(x, row);
    }
    // The point (0, 0) stands for no hit, and the sweep tests for exactly this value.
    return CPoint(0, 0);
}

void InScribedGeometery::LightweightSeedsPoints(bool lower, const CPoint& seed, int range, std::vector<CPoint>& out,
                                                bool leftwards)
{
    if (!m_image || !m_image->pImg)
        return;
    const int saved = m_edgeThreshold;
    // The member itself is halved for the sweeps and put back on the last line. A return added in
    // between would leave the object with the halved threshold.
    m_edgeThreshold /= 2;
    const int H = m_image->height;
    CPoint last = seed;
    std::vector<CPoint> found;
    bool retryUsed = false;
    const int xEnd = leftwards ? seed.x - range : seed.x + range;
    const int colStep = leftwards ? -20 : 20;

    // One sweep over the columns; true when it ended right after the retry.
    auto sweep = [&]() {
        bool retriedLast = false;
        for (int x = seed.x; leftwards ? x > xEnd : x < xEnd; x += colStep)
        {
            retriedLast = false;
            const int w = seed.x - x > 50 ? 30 : 15;
            // Lower border: downwards from above the last row to well below it; upper border: the mirror image.
            const int dir = lower ? 1 : -1;
            // With last.y = 1000, w = 15 and the lower border, rows 985 to 1164 are tried; for the
            // upper border 1015 down to 836.
            const int start = std::max(4, std::min(H - 4, last.y - dir * w));
            const int end = last.y + dir * (w + 150);
            const int windowLast = end - dir;
            int lastMiss = -1;
            bool hit = false;
            for (int row = start; dir * (end - row) > 0 && row >= 0 && row < H; row += dir)
            {
                if (RetrieveCrossPoint(CPoint(x, row), 3, true))
                {
                    last = CPoint(x, row);
                    found.push_back(last);
                    hit = true;
                    break;
                }
                lastMiss = row;
            }
            // The bridge is tried once per call and needs three hits. lastMiss equals windowLast
            // only if the whole window was searched, so a window cut off by the image border does
            // not start it.
            if (!hit && !retryUsed && found.size() > 2 && int(found.size()) < m_minPoints && lastMiss == windowLast)
            {
                retryUsed = true;
                const CPoint r = HeaveTheRange(found.end() - 2, 20.0, lower);
                if (r == CPoint(0, 0))
                    return false;
                // The bridge point only moves the centre of the next window; it is not added to
                // the hits.
                last = r;
                retriedLast = true;
            }
        }
        return retriedLast;
    };
    // The second sweep starts at the seed column again with the bridge row and adds to the same
    // hits. It cannot bridge again, since retryUsed stays set.
    if (sweep())
        sweep();

    int jumps = 0;
    // The outer 20 hits at each end are left out of the jump count. Eight or more row steps above
    // 10 reject the whole trace, and out then keeps its old content.
    if (found.size() > 60)
        for (size_t i = 20; i + 21 <= found.size(); ++i)
            jumps += std::abs(found[i].y - found[i - 1].y) > 10;
    if (jumps <= 7)
        out = found;
    m_edgeThreshold = saved;
}

namespace
{
struct LIMIT
{
    explicit LIMIT(int l) : limit(l)
    {
    }
    bool operator()(const P3D& p) const
    {
        return p.z > limit;
    }
    int limit;
};
} // namespace

bool InScribedGeometery::RoughBookSide(const std::vector<CPoint>& points, const std::vector<P3D>& marks, CPoint& result)
{
    const int n = int(points.size());
    std::vector<P3D> D(marks.size());
    for (size_t i = 0; i < marks.size(); ++i)
        D[i] = i == 0 ? marks[0] : marks[i] - marks[i - 1];
    // The z of a mark is compared with indices into points. For 100 points the limits are 25 and
    // 75.
    const int limits[2] = {n / 4, n - n / 4};
    int index[2] = {0, 0};
    bool ok = true;
    for (int side = 0; side < 2; ++side)
    {
        const auto it = std::find_if(marks.begin(), marks.end(), LIMIT(limits[side]));
        if (it == marks.end())
        {
            // No mark beyond the limit is not a failure: the side then reaches to the end of the
            // list.
            index[side] = side == 0 ? 0 : n - 1;
            continue;
        }
        const size_t k = size_t(it - marks.begin());
        const bool nextOk = k + 1 < marks.size();
        int pos;
        if (side == 0)
        {
            // A side is placed where neighbouring marks leave a wide gap. With marks at 10, 40,
            // 60, 90 and limit 25, mark 40 is found, its gap is 30 and pos becomes 10; for limit
            // 75 the right side gets 89.
            if (D[k].z >= 5.0)
                pos = int(marks[k == 0 ? 0 : k - 1].z);
            else
                pos = nextOk && D[k + 1].z > 5.0 ? int(marks[k].z) : -1;
        }
        else
        {
            if (D[k].z > 5.0)
                pos = int(marks[k].z - 1.0);
            else
                pos = nextOk && D[k + 1].z > 5.0 ? int(marks[k + 1].z - 1.0) : -1;
        }
        // The five fitted points must lie in the list.
        const bool window = side == 0 ? pos >= 0 && pos + 4 < n : pos - 5 >= 0 && pos <= n;
        if (pos < 0 || !window)
        {
            ok = false;
            index[side] = limits[side];
            continue;
        }
        if (!ok)
            continue;
        const std::vector<CPoint> fit = side == 0 ? std::vector<CPoint>(points.begin() + pos, points.begin() + pos + 5)
                                                  : std::vector<CPoint>(points.begin() + pos - 5, points.begin() + pos);
        const Point d = OrthogonalLineFit2(fit);
        const CPoint f = fit.front();
        // The Hesse test needs two points, so the fitted direction is turned into a second one
        // five units on.
        const std::vector<CPoint> ref = {f, CPoint(trunc_int(f.x + 5 * d.x), trunc_int(f.y + 5 * d.y))};
        const int m = side == 0 ? pos : n - pos;
        if (m == 0 || m == n)
        {
            index[side] = m;
            continue;
        }
        int lastJ = -1;
        for (int j = 0; j < m; ++j)
        {
            const CPoint& q = points[size_t(side == 0 ? pos - j : pos + j)];
            CPoint foot;
            double dist = 0.0;
            PointPosViaHessischeNormal(ref, q, foot, dist);
            // The last point within 100 counts, even if points before it were farther off.
            if (std::fabs(dist) < 100.0)
                lastJ = j;
        }
        index[side] = lastJ < 0 ? 0 : (side == 0 ? pos - lastJ : pos + lastJ);
    }
    // The CPoint carries two list indices, left in x and right in y, not a pixel position. They
    // are meant for use only when the return value is true.
    result = CPoint(index[0], index[1]);
    return ok;
}
