// Seed point cultivation near a book border and the low-noise border search that traces the page edge from the
// seeds on both sides of the fold, estimates the fold point of the border and builds its page-edge curves.
#include "InScribedGeometery.h"
#include "base/DrawOnImage.h"

#include "base/FvTrace.h"
#include "numerics/saturate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
// Restores the edge threshold on every way out.
class ThresholdGuard
{
public:
    explicit ThresholdGuard(int& threshold) : m_threshold(threshold), m_saved(threshold)
    {
    }
    ~ThresholdGuard()
    {
        m_threshold = m_saved;
    }
    ThresholdGuard(const ThresholdGuard&) = delete;
    ThresholdGuard& operator=(const ThresholdGuard&) = delete;

private:
    int& m_threshold;
    int m_saved;
};
} // namespace

// Grows one crossing into a short run of edge points. Six columns from start.x - 10 to start.x +
// 15 are probed, the first crossing in each is taken, and a crossing is kept when the row slope
// changes by at most 5 there. The leftmost crossing only serves as a neighbour, so at most five
// points result. out is overwritten in any case, with an empty list when three or fewer columns
// hit.
void InScribedGeometery::CultivateSeedPoints(Point, Point, const CPoint& start, bool isBottom, std::vector<CPoint>& out)
{
    ThresholdGuard guard(m_edgeThreshold);
    // The upper border is probed with 10 here whatever the caller had set, while the lower one
    // keeps the caller's threshold, which is 30 when CultivateSeedPointsTop calls.
    if (!isBottom)
        m_edgeThreshold = 10;
    const double c = m_correctionFactor;
    // Three rows is the floor, which also keeps both loops below moving; a factor of 1 gives 3 and
    // a factor of 2 gives 6.
    const int step = int(std::max(float(3 * c + 0.5), 3.0f));
    std::vector<CPoint> crossings;
    for (int dx = -10; dx <= 15; dx += 5)
    {
        const int x = start.x + dx;
        if (isBottom)
        {
            // The lower border is scanned with rising rows and the upper one with falling rows, so
            // in both cases the first crossing met from the inner side of the page wins.
            for (int y = int(start.y - 15 * c); y < int(start.y + 15 * c); y += step)
                if (RetrieveCrossPoint(CPoint(x, y), 3, true))
                {
                    crossings.push_back(CPoint(x, y));
                    break;
                }
        }
        else
        {
            for (int y = int(start.y + 15 * c); y > int(start.y - 15 * c); y -= step)
                if (RetrieveCrossPoint(CPoint(x, y), 3, true))
                {
                    crossings.push_back(CPoint(x, y));
                    break;
                }
        }
    }
    std::vector<CPoint> group;
    const size_t n = crossings.size();
    if (n > 3)
        for (size_t i = 1; i < n; ++i)
        {
            // Zero serves the last crossing, which has no right neighbour and so passes without a
            // test. With rows 100, 102, 104, 115 the third crossing gives (115 - 104) - (104 -
            // 102) = 9 and is dropped, and the second gives 0 and stays.
            int second = 0;
            if (i + 1 < n)
                second = (crossings[i + 1].y - crossings[i].y) - (crossings[i].y - crossings[i - 1].y);
            if (std::abs(second) <= 5)
                group.push_back(crossings[i]);
        }
    out = group;
}

// Finds a seed group in the single column start.x: it collects the crossings there, grows them
// with CultivateSeedPoints, merges close groups, compares the image on both sides of each and
// picks one. out is written only on success, so the caller must pass an empty vector to recognise
// a miss. m_maxSearchDepth is changed as a lasting side effect.
void InScribedGeometery::CultivateSeedPointsTop(Point linePoint, Point normal, const CPoint& start, bool isBottom, bool,
                                                std::vector<CPoint>& out)
{
    const double c = m_correctionFactor;
    m_maxSearchDepth = int(c * m_searchParams.m_nMaxSearchDepth);
    ThresholdGuard guard(m_edgeThreshold);
    const bool ninety = m_officeType == BOOK_TYPE_90_DEGREES;
    // For the upper border this value only governs the column scan below, because
    // CultivateSeedPoints lowers it to 10 for its own probes.
    m_edgeThreshold = !isBottom && !ninety ? 14 : 30;

    // The scan starts a little outside the expected edge and moves into the page. With a factor of
    // 1 and a start row of 500, the lower border begins at 510 and goes up; the upper one begins
    // at 470, or at 490 for the 90 degree type, and goes down.
    const int o = !ninety ? (isBottom ? 10 : -30) : (isBottom ? 10 : -10);
    const int y0 = int(start.y + o * c);
    const int depth = m_maxSearchDepth;
    const int yEnd = isBottom ? int(start.y - depth * c) : int(start.y + depth * c);
    const int step = std::max(1, int(2 * c));
    std::vector<CPoint> crossings;
    if (isBottom)
    {
        for (int y = y0; y > yEnd; y -= step)
            if (RetrieveCrossPoint(CPoint(start.x, y), 3, true))
                crossings.push_back(CPoint(start.x, y));
    }
    else
        for (int y = y0; y < yEnd; y += step)
            if (RetrieveCrossPoint(CPoint(start.x, y), 3, true))
                crossings.push_back(CPoint(start.x, y));
    if (crossings.size() < 2)
        return;

    std::vector<std::vector<CPoint>> kept;
    std::vector<int> distance; // per kept group, from the previous one
    if (isBottom)
    {
        std::vector<CPoint> g;
        CultivateSeedPoints(linePoint, normal, crossings[0], true, g);
        kept.push_back(g);
        distance.push_back(0);
    }
    else
        for (const CPoint& crossing : crossings)
        {
            std::vector<CPoint> g;
            CultivateSeedPoints(linePoint, normal, crossing, false, g);
            // Four points need at least five hit columns; the size also makes the later reads of
            // front() and element 1 valid.
            if (g.size() > 3)
            {
                distance.push_back(kept.empty() ? 0 : std::abs(kept.back().front().y - g.front().y));
                kept.push_back(g);
            }
        }

    std::vector<const std::vector<CPoint>*> candidates;
    if (!isBottom && kept.size() >= 2)
    {
        candidates.push_back(&kept[0]);
        // Distances run from neighbour to neighbour, so a cluster can be wider than 9 rows in
        // total. Groups at rows 100, 105, 112 and 140 have distances 0, 5, 7 and 28 and leave
        // those at 112 and 140 as candidates.
        for (size_t i = 1; i < kept.size(); ++i)
            if (distance[i] > 9)
                candidates.push_back(&kept[i]);
            else
                candidates.back() = &kept[i]; // a cluster is represented by its last group
    }
    else if (!kept.empty() && kept[0].size() > 3)
        candidates.push_back(&kept[0]);
    if (candidates.empty())
        return;

    int ref = (*candidates[0])[1].y - 10;
    if (ref == 0)
        return;
    const int w15 = int(15 * c + 0.5), w50 = int(50 * c + 0.5);
    const int colour = m_image->numColorChannels > 1;
    struct Accepted
    {
        const std::vector<CPoint>* group;
        int distance;
    };
    std::vector<Accepted> accepted;
    for (const std::vector<CPoint>* g : candidates)
    {
        const CPoint p = (*g)[1];
        CRect above(p.x - w15, p.y - w50, p.x + w15, p.y);
        CRect below(p.x - w15, p.y, p.x + w15, p.y + w50);
        const int hA = calcHomogeneity(m_image, &above, colour, 40);
        const int hB = calcHomogeneity(m_image, &below, colour, 40);
        float ratio = 0.0f;
        // The patch on the outer side is set against the one on the page side: below over above
        // for the lower border, the reverse for the upper one. 36 against 20 gives 1.8 and passes,
        // 30 against 20 gives 1.5 and fails. A divisor of zero leaves the ratio at 0, so the
        // candidate is rejected.
        if (isBottom && hA > 0)
            ratio = float(hB) / float(hA);
        else if (!isBottom && hB > 0)
            ratio = float(hA) / float(hB);
        if (ratio > 1.7f)
        {
            accepted.push_back({g, std::abs(p.y - ref)});
            ref = p.y;
            if (m_debugDisplay & 0x100)
                DrawOnImage(0, P3D(100, 200, 100), *g, nullptr);
        }
    }
    if (!accepted.empty())
    {
        // The loop goes on from group to group while the gap stays under half the search depth.
        // With a depth of 100 and distances 10, 20 and 60 the second group is chosen. The last
        // group is the preset, used when even the first gap is too large.
        const std::vector<CPoint>* chosen = accepted.back().group;
        for (const Accepted& a : accepted)
        {
            if (a.distance >= m_maxSearchDepth / 2)
                break;
            chosen = a.group;
        }
        out = *chosen;
    }
    else if (kept.size() == 1)
    {
        // A sole group is accepted without passing the comparison of both sides. The lower border
        // never has more than one group, so a candidate that fails the ratio still becomes its
        // seed.
        out = kept[0];
        if (m_debugDisplay & 0x100)
            DrawOnImage(0, P3D(0, 250, 250), kept[0], nullptr);
    }
}

// Works on one border in stages: filter the points, choose a search zone, walk inward from both
// ends of it until seeds with usable traces are found, estimate the fold from the samples between
// the seeds, then build the curves from the fold outwards. fold may hold a value although false is
// returned, so callers must go by the result. The rough curves are filled before the fold is
// judged and remain after a later failure.
bool InScribedGeometery::GetLowNoisedPoint(const std::vector<CPoint>& points, const std::vector<CPoint>& differences,
                                           CPoint& fold, int isBottom)
{
    if (!m_image || !m_image->pImg || isBottom < 0 || isBottom > 1)
        return false;
    const double c = m_correctionFactor;
    const int W = m_image->width, H = m_image->height;
    const unsigned T = m_officeType;
    const bool ninety = T == BOOK_TYPE_90_DEGREES;
    const int turn = m_searchParams.m_doAutomaticTurn;
    const bool debug = (m_debugDisplay & 0x100) != 0;
    const size_t b = size_t(isBottom);
    const bool flat = m_flatDocument[isBottom ? 1 : 0];

    averageBottomDepth = int(50 * c + 0.5);
    // The lower border uses the last image row as its mark for a column without an entry, cut to
    // the range of int16_t; the upper border uses 0.
    const int16_t noneBelow = int16_t(std::min(H - 1, 32767));
    if (m_bottomEdgeRows.empty())
    {
        m_bottomEdgeRows.assign(size_t(std::max(W, 0)), noneBelow);
        m_topEdgeRows.assign(size_t(std::max(W, 0)), 0);
    }

    std::vector<CPoint> V;
    // differences[i].y is the row step from the point before, so a point reached by a jump of 25
    // scaled rows or more is left out, while the point after it is still judged by its own step.
    for (size_t i = 0; i < points.size() && i < differences.size(); ++i)
        if (std::abs(differences[i].y) < 25 * c)
            V.push_back(points[i]);
    // Nothing to fit or to centre on.
    if (V.size() <= 1)
        return false;
    const int n = int(V.size());

    // Depth of the border: the deepest rows of the two halves and the highest row between them.
    int yA = 0, iA = 0, yB = 0, iB = 0;
    // Among equal rows the last one is taken. Rows 120, 100, 130 give a depth of 20 for the left
    // half and 30 for the right half.
    for (int i = 0; i < n / 2; ++i)
        if (V[size_t(i)].y >= yA)
        {
            yA = V[size_t(i)].y;
            iA = i;
        }
    for (int i = n / 2; i < n; ++i)
        if (V[size_t(i)].y >= yB)
        {
            yB = V[size_t(i)].y;
            iB = i;
        }
    int yTop = H;
    for (int i = iA; i < iB; ++i)
        yTop = std::min(yTop, V[size_t(i)].y);
    const int dA = std::abs(yTop - yA), dB = std::abs(yTop - yB);

    Point m;
    const Point d = OrthogonalLineFit2(V, m);
    if (ninety)
    {
        const int span = V.back().x - V.front().x;
        // A border from column 300 to 2400 puts the search centre at 1700 for turn 0 or 1 and at
        // 1000 otherwise.
        m.x = V.front().x + (turn == 0 || turn == 1 ? (2 * span) / 3 : span / 3);
    }
    FvTrace("Center position (isBottom: %d) %d,%d", isBottom, int(m.x), int(m.y));
    if (isBottom)
        m.y = std::min(m_lowerBorderMaxY + 100 * c, H - 50 * c);
    else if (T > 2)
        m.y = m_lowerBorderMaxY - 50 * c > 50 * c ? m_upperBorderMinY - 50 * c : m_upperBorderMinY;
    else
    {
        if (dA != 0 && dB != 0)
        {
            // Only a small sag changes the preset depth. With a factor of 1 the preset is 50: a D
            // of 15 differs by 35 and is taken over, 30 differs by 20 and leaves 50, and 90 is
            // capped to 50.
            const int D = std::max(dA, dB);
            if (std::abs(averageBottomDepth - D) >= 30 * c)
                averageBottomDepth = D > 50 * c ? int(50 * c + 0.5) : D;
        }
        else if (averageBottomDepth > 100 * c)
            averageBottomDepth = int(100 * c + 0.5);
        // The shift is made before the search zone is copied out, so the seed search starts below
        // the found border rows, not on them.
        if (!ninety)
            for (CPoint& p : V)
                p.y += averageBottomDepth;
        m.y = !ninety ? yTop + averageBottomDepth / 2 : yTop - averageBottomDepth / 2;
    }
    if (flat)
        m = Point(V[size_t(n / 2)].x, V[size_t(n / 2)].y);

    // Search zone.
    const int third = (V.back().x - V.front().x) / 3;
    const int L2000 = int(2000 * c), L400 = int(400 * c);
    // A border longer than three times 2000 scaled pixels narrows the zone from both ends. A span
    // of 6600 has a third of 2200 and an excess of 200, which leaves 1800 pixels between the
    // bounds instead of 2200.
    const int excess = third > L2000 ? third - L2000 : 0;
    int left = 0, right = 0;
    {
        int bound;
        if (ninety && turn == 2)
        {
            // Values below -1 mean that the bar has not been looked for; ComputeSeeds4Curve sets
            // -9999 at the start of a run. The result is stored, so the second border does not
            // repeat the detection.
            int hb = m_holdingBarPos;
            if (hb < -1)
            {
                hb = detectHoldingBar(true);
                if (hb > 0)
                    hb -= L400 / 8;
                m_holdingBarPos = hb;
            }
            bound = hb + L400 / 4;
        }
        else
            bound = flat ? 0 : V.front().x + third + excess;
        for (int i = 0; i < n; ++i)
            if (V[size_t(i)].x > bound)
            {
                left = i;
                break;
            }
    }
    {
        int bound;
        if (ninety && turn != 2)
        {
            if (m_holdingBarPos < -1)
                m_holdingBarPos = detectHoldingBar(false);
            if (m_holdingBarPos > 0)
            {
                m_holdingBarPos -= L400 / 8;
                bound = m_holdingBarPos;
            }
            else
                bound = V.back().x - L400 / 8;
        }
        else
            bound = flat ? V.back().x - 1 : V.back().x - third - excess;
        for (int i = n - 2; i >= 1; --i)
            if (V[size_t(i)].x < bound)
            {
                right = i + 1;
                break;
            }
    }
    if (!ninety)
    {
        const int mid = V.front().x + (V.back().x - V.front().x) / 2;
        if (V[size_t(right)].x - V[size_t(left)].x < L400)
        {
            for (int k = right + 1; k < n - 1; ++k)
            {
                // Setting the index before the test lets a short border grow as far as it can:
                // right ends at n - 2 and left at 1 when 400 scaled pixels from the middle are
                // never reached.
                right = k;
                if (V[size_t(k)].x - mid > L400)
                {
                    FvTrace("Corrected right seed point candidate(grow)!\n");
                    break;
                }
            }
            for (int k = left - 1; k > 0; --k)
            {
                left = k;
                if (mid - V[size_t(k)].x > L400)
                {
                    FvTrace("Corrected left seed point candidate(grow)!\n");
                    break;
                }
            }
        }
        else if (V[size_t(right)].x - V[size_t(left)].x > L2000)
        {
            if (mid - V[size_t(left)].x > L2000 / 2)
                for (int k = left; k < n; ++k)
                    if (mid - V[size_t(k)].x < L2000 / 2)
                    {
                        left = k;
                        FvTrace("Corrected left seed point candidate(shrink)!\n");
                        break;
                    }
            if (V[size_t(right)].x - mid > L2000 / 2)
                for (int k = right - 1; k >= 1; --k)
                    if (V[size_t(k)].x - mid < L2000 / 2)
                    {
                        right = k;
                        FvTrace("Corrected right seed point candidate(shrink)!\n");
                        break;
                    }
        }
    }
    if (ninety && turn != 2)
        right = n - 1;
    // Needed before the copy below, whose iterator range would be invalid with left beyond right.
    if (left > right)
        return false;
    const std::vector<CPoint> Z(V.begin() + left, V.begin() + right + 1);

    if (debug)
    {
        std::vector<Point> line;
        const Point S(int(m.x - c * 350 * d.x), int(m.y - 350 * d.y));
        const int stepLen = int(10 * c);
        for (int s = 0; stepLen > 0 && s < int(1000 * c); s += stepLen)
            line.push_back(S + d * double(s));
        DrawOnImage(0, P3D(100, 200, 255), line, nullptr);
        DrawOnImage(1, P3D(120, 80, 120), Z, nullptr);
    }

    // Seeds on both sides of the fold.
    int j0 = 0, j1 = int(Z.size()) - 1;
    CPoint e0 = Z.front(), e1 = Z.back();
    if (e1.x - e0.x > L2000)
    {
        const int zm = e0.x + (e1.x - e0.x) / 2;
        int lo = zm - L2000 / 2, hi = zm + L2000 / 2;
        if (lo < 0)
            lo = Z.front().x;
        if (hi > W - m_rightMargin || hi < m_leftMargin)
            hi = Z.back().x;
        j0 = getIndexByXPos(Z, lo);
        j1 = getIndexByXPos(Z, hi);
        e0 = Z[size_t(j0)];
        e1 = Z[size_t(j1)];
    }
    const Point normal(-d.y, d.x);
    // traceA and traceB start at the left seed, traceC and traceD at the right one; A and C run to
    // the right, B and D to the left. B and C are thus the outward traces that end up in the final
    // curves.
    std::vector<CPoint> seeds[2], traceA, traceB, traceC, traceD;
    const int zLast = int(Z.size()) - 1;
    for (int side = 0; side < 2; ++side)
    {
        int failures = 0;
        // The left side steps right through Z and the right side steps left, each only as far as
        // the middle of the border. A side succeeds once one trace has ten points; otherwise it
        // gives up near the middle, when Z runs out or after 16 short traces in a row.
        for (;;)
        {
            const int midV = V.front().x + (V.back().x - V.front().x) / 2;
            std::vector<CPoint> found;
            CultivateSeedPointsTop(m, normal, side == 0 ? e0 : e1, isBottom != 0, side == 1, found);
            // Each try overwrites the last one, so a walk that runs out on an empty try leaves the
            // side without a seed and the function returns false below.
            seeds[side] = found;
            if (found.empty())
            {
                failures = 0;
                if (side == 0)
                {
                    ++j0;
                    if (j0 >= zLast)
                        break;
                    e0 = Z[size_t(j0)];
                    if (!(e0.x < midV))
                        break;
                }
                else
                {
                    --j1;
                    if (j1 <= 0)
                        break;
                    e1 = Z[size_t(j1)];
                    if (!(e1.x > midV))
                        break;
                }
                continue;
            }
            std::vector<CPoint> toRight, toLeft;
            RetrieveEdgePoints(found, isBottom != 0, side == 0 ? int(100 * c) : int(300 * c), false, toRight);
            RetrieveEdgePoints(found, isBottom != 0, side == 0 ? int(300 * c) : int(100 * c), true, toLeft);
            if (side == 0)
            {
                traceA = toRight;
                traceB = toLeft;
                FvTrace("Did look for left curvature at seed(%d,%d), size(%d, %d)\n", found[0].x, found[0].y,
                        int(traceA.size()), int(traceB.size()));
            }
            else
            {
                traceC = toRight;
                traceD = toLeft;
                FvTrace("Did look for right curvature at seed(%d,%d), size(%d, %d)\n", found[0].x, found[0].y,
                        int(traceD.size()), int(traceC.size()));
            }
            if (toRight.size() > 9 || toLeft.size() > 9)
                break;
            ++failures;
            if (side == 0)
            {
                ++j0;
                if (j0 < zLast)
                {
                    e0 = Z[size_t(j0)];
                    if (e0.x >= midV - int(50 * c))
                        break;
                }
                else
                    j0 = zLast;
            }
            else
            {
                --j1;
                if (j1 > 0)
                {
                    e1 = Z[size_t(j1)];
                    if (e1.x <= midV + int(50 * c))
                        break;
                }
                else
                    j1 = 0;
            }
            if (failures > 15)
                break;
        }
    }
    if (seeds[0].empty() || seeds[1].empty())
        return false;

    {
        // The reversed inner trace followed by the outer one makes a single run whose back() is
        // the outer end. ComputeSeeds4Curve reads back() as the outer edge of the page, so this
        // order must hold.
        std::vector<Point>& rl = m_roughLeftCurves[b];
        rl.clear();
        for (auto it = traceA.rbegin(); it != traceA.rend(); ++it)
            rl.push_back(Point(it->x, it->y));
        for (const CPoint& p : traceB)
            rl.push_back(Point(p.x, p.y));
        std::vector<Point>& rr = m_roughRightCurves[b];
        rr.clear();
        for (auto it = traceD.rbegin(); it != traceD.rend(); ++it)
            rr.push_back(Point(it->x, it->y));
        for (const CPoint& p : traceC)
            rr.push_back(Point(p.x, p.y));
    }

    // Sampled edge rows between the seeds: every sixth column with an entry.
    const int s0 = seeds[0][0].x, s1 = seeds[1][0].x;
    const std::vector<int16_t>& rows = isBottom ? m_bottomEdgeRows : m_topEdgeRows;
    const int16_t none = isBottom ? noneBelow : int16_t(0);
    std::vector<CPoint> Ap, Dp;
    {
        // The counter moves only on filled columns. With no gaps from column 100 on, the samples
        // lie at 105, 111, 117 and so on; Dp counts from the other seed, so its columns can
        // differ.
        int count = 0;
        for (int x = std::max(s0, 0); x < s1 && x < int(rows.size()); ++x)
            if (rows[size_t(x)] != none && ++count % 6 == 0)
                Ap.push_back(CPoint(x, rows[size_t(x)]));
        count = 0;
        for (int x = std::min(s1, int(rows.size()) - 1); x >= s0 && x >= 0; --x)
            if (rows[size_t(x)] != none && ++count % 6 == 0)
                Dp.push_back(CPoint(x, rows[size_t(x)]));
    }
    if (debug)
    {
        DrawOnImage(1, P3D(100, 255, 255), Ap, nullptr);
        DrawOnImage(0, P3D(255, 255, 0), seeds[0], nullptr);
        DrawOnImage(1, P3D(0, 255, 255), traceB, nullptr);
        DrawOnImage(1, P3D(0, 255, 255), Dp, nullptr);
        DrawOnImage(0, P3D(255, 0, 255), seeds[1], nullptr);
        DrawOnImage(1, P3D(80, 200, 80), traceC, nullptr);
    }

    EdgeProperty leftProperty, rightProperty;
    AnalyseBorderPointsInCenterArea(seeds[0], Ap, seeds[1], Dp, leftProperty, rightProperty, isBottom != 0);
    if (leftProperty.points.empty() || rightProperty.points.empty())
        return false;
    const bool bottomFlag = isBottom != 0;
    const FolderPointProperty estimate = EstimateFolderPoint(bottomFlag, leftProperty, rightProperty);
    (isBottom ? m_bottomFolderProperty : m_topFolderProperty) = estimate;
    fold = estimate.point;
    if (estimate.score <= 49)
        return false;

    // Where the sampled rows reach the fold point from each side.
    auto lead = [](const std::vector<CPoint>& list, auto inside) {
        // Gives the index of the last leading sample on the near side of the fold, and 0 for none
        // or just one. Columns 105, 111, 117, 123 with a fold at 118 give 2; the curve below then
        // takes 111 and 105 and leaves out 117, the sample closest to the fold.
        size_t k = 0;
        while (k < list.size() && inside(list[k]))
            ++k;
        return k <= 1 ? 0 : int(k - 1);
    };
    const int iAp = lead(Ap, [&](const CPoint& p) { return p.x <= estimate.point.x; });
    const int iDp = lead(Dp, [&](const CPoint& p) { return p.x >= estimate.point.x; });
    if (Ap.empty() && Dp.empty())
        return false;
    if (Ap.empty() != Dp.empty())
        fold = CPoint(0, 0);
    // Both sides must reach the fold with at least two samples; for the 90 degree type one side is
    // enough.
    if (!((iAp != 0 && iDp != 0) || (ninety && (iAp != 0 || iDp != 0))))
        return false;
    fold = estimate.point;

    // Each list starts at the fold and runs outwards: fold, samples, outer trace. The jump removal
    // below and the readers of back() rely on this order.
    std::vector<Point> material[2];
    material[0].push_back(Point(fold.x, fold.y));
    for (int k = iAp - 1; k >= 0; --k)
        material[0].push_back(Point(Ap[size_t(k)].x, Ap[size_t(k)].y));
    for (const CPoint& p : traceB)
        material[0].push_back(Point(p.x, p.y));
    material[1].push_back(Point(fold.x, fold.y));
    for (int k = iDp - 1; k >= 0; --k)
        material[1].push_back(Point(Dp[size_t(k)].x, Dp[size_t(k)].y));
    for (const CPoint& p : traceC)
        material[1].push_back(Point(p.x, p.y));

    // Final curves of this border.
    std::vector<Point>* finals[2] = {&m_leftCurves[b], &m_rightCurves[b]};
    for (int s = 0; s < 2; ++s)
    {
        std::vector<Point>& curve = *finals[s];
        const std::vector<Point>& mat = material[s];
        const Point v = mat.size() >= 2 ? mat[1] - mat[0] : Point();
        if (isBottom && mat.size() >= 2 && v.getLength() >= 10.0)
        {
            // An evenly spaced start from the fold point to the first traced point.
            const Point u = v.Normalize();
            // Cutting to whole pixels keeps the 20 points short of the first traced point: a
            // distance of 45 gives a step of 2 and a last point at 38.
            const double step = double(int(v.getLength() / 20.0));
            curve.clear();
            for (int k = 0; k < 20; ++k)
                curve.push_back(mat[0] + u * (k * step));
            curve.insert(curve.end(), mat.begin() + 1, mat.end());
        }
        else
            curve.insert(curve.end(), mat.begin(), mat.end());

        size_t w = std::min<size_t>(20, curve.size());
        if (s == 1)
            w = std::min(w, finals[0]->size());
        int at = -1;
        double largest = -1000.0, dy = 0.0;
        for (size_t k = 1; k < w; ++k)
        {
            const double step = curve[k].y - curve[k - 1].y;
            if (std::fabs(step) >= largest)
            {
                largest = std::fabs(step);
                dy = step;
                at = int(k);
            }
        }
        // Rows 100, 101, 140, 141 have a largest step of 39; taking it off everything from the
        // third point on gives 100, 101, 101, 102. Steps of up to 30 stay.
        if (at > 0 && largest > 30.0)
            for (size_t k = size_t(at); k < curve.size(); ++k)
                curve[k].y -= dy;
    }
    bool result = true;
    // Each curve needs 60 points except in the 90 degree type. The curves stay filled when this
    // test fails.
    if (!ninety && (finals[0]->size() <= 59 || finals[1]->size() <= 59))
        result = false;
    if (debug)
    {
        DrawOnImage(1, P3D(120, 200, 120), *finals[0], nullptr);
        DrawOnImage(1, P3D(100, 200, 100), *finals[1], nullptr);
    }

    // One kink of each upper final curve is straightened.
    for (std::vector<Point>* curve : {&m_leftCurves[0], &m_rightCurves[0]})
    {
        std::vector<Point>& p = *curve;
        for (size_t i = 1; i + 1 < p.size(); ++i)
        {
            const double d1 = p[i].y - p[i - 1].y, d2 = p[i + 1].y - p[i].y;
            // The slope before the kink is carried on: rows 100, 101, 130 have steps 1 and 29, so
            // the shift is -28 and the third row becomes 102. All later points move along, and
            // only the first kink of a curve is treated per call. The call for the lower border
            // goes through the upper curves as well.
            if (std::fabs(d1 - d2) > 20.0)
            {
                const int shift = int(d1 - d2);
                for (size_t k = i + 1; k < p.size(); ++k)
                    p[k].y += shift;
                break;
            }
        }
    }
    return result;
}
