// Centre-area analysis of the two border traces around the fold, the fold-point estimate from them, and the
// small helpers of the same searches: three-point median, nearest index by x and the holding-bar search.
#include "InScribedGeometery.h"

#include "base/FvTrace.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Measures how far two border traces lie from the straight line between their first seeds and
// derives a scored fold point from them. AnalyseBorderPointsInCenterArea fills one EdgeProperty
// per side, smoothing the slopes with MedianFilter3x1, and decides between book and no book.
// EstimateFolderPoint reads such records and relies on their order, so it has to run afterwards;
// the three limits here steer it. getIndexByXPos and detectHoldingBar work independently of both.
double lim_minDistanceLR = 30.0;
double lim_DistanceToBaseline = 15.0;
double lim_SecondDerivative = 0.1;

// Each trace is cut where it reaches the x position of the opposite seed. A trace with six points
// or fewer adds no entries and a maximum of 0, so two such traces lead to the no-book result.
// m_isNoBook and the complete flags are only set here, not reset, so an earlier true survives the
// call.
void InScribedGeometery::AnalyseBorderPointsInCenterArea(const std::vector<CPoint>& leftSeeds,
                                                         const std::vector<CPoint>& leftTrace,
                                                         const std::vector<CPoint>& rightSeeds,
                                                         const std::vector<CPoint>& rightTrace, EdgeProperty& left,
                                                         EdgeProperty& right, bool isBottom)
{
    if (leftSeeds.empty() || rightSeeds.empty())
        return;
    const std::vector<CPoint> baseline = {leftSeeds[0], rightSeeds[0]};
    auto distance = [&](const CPoint& p) {
        CPoint foot;
        double d = 0.0;
        PointPosViaHessischeNormal(baseline, p, foot, d);
        return d;
    };

    std::vector<CPoint> sides[2];
    for (const CPoint& p : leftTrace)
    {
        if (p.x >= rightSeeds[0].x)
        {
            left.complete = true;
            break;
        }
        sides[0].push_back(p);
    }
    for (const CPoint& p : rightTrace)
    {
        if (p.x <= leftSeeds[0].x)
        {
            right.complete = true;
            break;
        }
        sides[1].push_back(p);
    }
    FvTrace("LeftComplete = %d \n", int(left.complete));
    FvTrace("RightComplete = %d\n", int(right.complete));

    double maxima[2] = {0.0, 0.0};
    EdgeProperty* records[2] = {&left, &right};
    for (int s = 0; s < 2; ++s)
    {
        const std::vector<CPoint>& P = sides[s];
        const size_t n = P.size();
        if (n <= 6)
            continue;
        std::vector<double> slope(n), smooth(n), dd(n);
        for (size_t k = 0; k < n; ++k)
        {
            const CPoint d = k == 0 ? P[0] : CPoint(P[k].x - P[k - 1].x, P[k].y - P[k - 1].y);
            // A vertical step gets the slope 1000 whatever its direction. The median filter
            // removes a lone one between two ordinary steps.
            slope[k] = d.x == 0 ? 1000.0 : double(d.y) / d.x;
        }
        MedianFilter3x1(slope, smooth);
        for (size_t k = 0; k < n; ++k)
            dd[k] = k == 0 ? smooth[0] : smooth[k] - smooth[k - 1];
        std::vector<EdgePointProperty>& out = records[s]->points;
        // Entries 0 and 1 are the two ends of the trace and turning points follow from index 2.
        // EstimateFolderPoint takes points[1] as the trace end, so this order must stay.
        out.push_back(EdgePointProperty(0, P[0], dd[1], distance(P[0])));
        out.push_back(EdgePointProperty(int(n - 1), P[n - 1], dd[n - 1], distance(P[n - 2])));
        // A sign change of the smoothed slope marks a turning point, with 0 counted as positive.
        // Slopes 0.5 and -0.2 store a change of -0.7. Only these points feed the maximum, not the
        // trace ends.
        for (size_t k = 0; k + 1 < n; ++k)
            if ((smooth[k] >= 0.0 && smooth[k + 1] < 0.0) || (smooth[k] < 0.0 && smooth[k + 1] >= 0.0))
            {
                const double d = distance(P[k]);
                out.push_back(EdgePointProperty(int(k), P[k], dd[k + 1], d));
                maxima[s] = std::max(maxima[s], std::fabs(d));
            }
    }
    FvTrace("LeftEdgePropertyPoints = %d MaxDist: %5.2f\n", int(left.points.size()), maxima[0]);
    if (maxima[0] <= 5.0 && maxima[1] <= 5.0)
    {
        FvTrace(">>>>>>>>>>>>>>>>>>>>> detected no book! left max: %5.2f  right max: %5.2f\n", maxima[0], maxima[1]);
        m_isNoBook = true;
    }
    else
        FvTrace("!!!!!!!!!!!!!!!!!!!!! detected book! left max: %5.2f  right max: %5.2f\n", maxima[0], maxima[1]);
    (isBottom ? m_bottomCenterMaxDistance : m_topCenterMaxDistance) = std::max(maxima[0], maxima[1]);
    PrintDebugInfo(m_debugName, left, right);
}

// The score is 100 for the midpoint of two close points, 50 for a point supported by one side, and
// 0 when nothing fits and the point is not set. The records passed in are modified.
FolderPointProperty InScribedGeometery::EstimateFolderPoint(const bool&, EdgeProperty& L, EdgeProperty& R)
{
    FolderPointProperty result;
    result.score = 0;
    // Both records hold their two end entries when they hold any.
    if (L.points.size() < 2 || R.points.size() < 2)
        return result;
    const size_t nL = L.points.size(), nR = R.points.size();
    auto smallest = [](const EdgeProperty& e, size_t& at) {
        // Distances are compared with their sign, so a negative one ranks below a small positive
        // one; on a tie the earlier entry wins.
        double b = 10000.0;
        at = 0;
        for (size_t i = 0; i < e.points.size(); ++i)
            if (e.points[i].baselineDistance < b)
            {
                b = e.points[i].baselineDistance;
                at = i;
            }
        return b;
    };
    size_t iL = 0, iR = 0;
    const double bL = smallest(L, iL), bR = smallest(R, iR);
    const bool farL = bL > lim_DistanceToBaseline, farR = bR > lim_DistanceToBaseline;
    if (farL && farR)
        return result;

    CPoint pL = L.points[1].point, pR = R.points[1].point;
    // The trace ends get values beyond the curvature limit, positive on the left and negative on
    // the right, so they pass the tests below when an end is the nearest entry. This has to happen
    // before those tests read the records.
    L.points[1].secondDerivative = 10.0;
    R.points[1].secondDerivative = -10.0;
    const int dx = std::abs(pL.x - pR.x);
    const int dy = pR.y - pL.y;
    auto midpoint = [](const CPoint& a, const CPoint& b) {
        return CPoint(int((a.x + b.x) / 2.0), int((a.y + b.y) / 2.0));
    };
    auto set = [&](const CPoint& p, int score) {
        result.point = p;
        result.score = score;
    };

    // Here only the two trace ends count. Ends (500, 200) and (520, 210) have dx = 20 and give
    // (510, 205) with score 100; with dx above 30 the score stays 0.
    if (dy > 0 || (nL == 2 && nR == 2))
    {
        if (dx <= lim_minDistanceLR)
            set(midpoint(pL, pR), 100);
        return result;
    }
    if (!farR && nL == 2 && nR >= 3)
    {
        pR = R.points[iR].point;
        const bool okR = -R.points[iR].secondDerivative > lim_SecondDerivative;
        if (getDistance(pL, pR) <= lim_minDistanceLR && okR)
            set(midpoint(pL, pR), 100);
        else if (okR)
            set(pR, 50);
    }
    else if (!farL && nL >= 3 && nR == 2)
    {
        pL = L.points[iL].point;
        const bool okL = L.points[iL].secondDerivative > lim_SecondDerivative;
        if (getDistance(pL, pR) <= lim_minDistanceLR && okL)
            set(midpoint(pL, pR), 100);
        else if (okL)
            set(pL, 50);
    }
    else
    {
        // These defaults pass the curvature tests, so the end of a side far from the baseline can
        // still support a midpoint. It cannot be chosen alone, because the single-point cases also
        // require !farL or !farR. If both sides qualify but lie too far apart, the left one wins.
        double sL = 10.0, sR = -10.0;
        if (!farL)
        {
            sL = L.points[iL].secondDerivative;
            pL = L.points[iL].point;
        }
        if (!farR)
        {
            sR = R.points[iR].secondDerivative;
            pR = R.points[iR].point;
        }
        const bool okL = sL > lim_SecondDerivative, okR = -sR > lim_SecondDerivative;
        if (getDistance(pL, pR) <= lim_minDistanceLR && okL && okR)
            set(midpoint(pL, pR), 100);
        else if (!farL && okL)
            set(pL, 50);
        else if (!farR && okR)
            set(pR, 50);
    }
    return result;
}

// Input and output must be different vectors, since each step reads in[i - 1] after out[i - 1] has
// been written. Both ends are copied unfiltered.
void InScribedGeometery::MedianFilter3x1(const std::vector<double>& in, std::vector<double>& out)
{
    const size_t n = std::min(in.size(), out.size());
    if (n == 0)
        return;
    out[0] = in[0];
    for (size_t i = 1; i + 1 < n; ++i)
    {
        const double a = in[i - 1], b = in[i], c = in[i + 1];
        // The sum without the smallest and largest value leaves the middle one: 0.25, 1000 and 0.5
        // give 0.5.
        out[i] = a + b + c - std::min(a, std::min(b, c)) - std::max(a, std::max(b, c));
    }
    out[n - 1] = in[n - 1];
}

// The list must be ordered by x, because the search stops as soon as the distance grows. For x =
// 27 and positions 10, 20, 30, 40 the distances 17, 7, 3, 13 give index 2. An empty list also
// returns 0, so callers must check before indexing.
int InScribedGeometery::getIndexByXPos(std::vector<CPoint> list, long x)
{
    if (list.empty())
        return 0;
    int best = 0;
    long long bestDistance = std::llabs((long long)list[0].x - x), previous = bestDistance;
    for (size_t i = 1; i < list.size(); ++i)
    {
        const long long d = std::llabs((long long)list[i].x - x);
        if (d > previous)
            break;
        if (d < bestDistance)
        {
            bestDistance = d;
            best = int(i);
        }
        previous = d;
    }
    return best;
}

// Steps inwards from one image edge through the outer third and returns the innermost sampled
// column of the first dark stripe, or -1 if there is none or no image.
int InScribedGeometery::detectHoldingBar(bool fromLeft)
{
    if (!m_image || !m_image->pImg)
        return -1;
    const IMG& img = *m_image;
    const int W = img.width, H = img.height;
    const int ch = img.numColorChannels;
    const double c = m_correctionFactor;
    // At least one row and five columns per step, so the walk advances and its five columns stay in the image.
    const int rowStep = std::max(1, int(20 * c));
    const int colStep = std::max(5, int(25 * c));
    // Counts the row steps in an eighth of the height: H = 3200 and a correction factor of 1 give
    // 400 / 20 = 20.
    const int block = (H / 8) / rowStep;
    int result = -1;
    for (int col = fromLeft ? colStep : W - colStep; fromLeft ? col <= W / 3 : col >= W - W / 3;
         col += fromLeft ? colStep : -colStep)
    {
        if (col < 0 || col + 4 >= W)
            continue;
        long long T = 0, Bs = 0;
        int i = 0, rows = 0;
        bool bright = false;
        for (int row = 0; row < H; row += rowStep)
        {
            const BYTE* line = img.pImg + (long long)row * img.effLinePitch;
            for (int k = 0; k < 5; ++k)
            {
                const BYTE* p = line + (long long)(col + k) * img.pixelpitch;
                const int v = ch > 1 ? p[0] + p[1] + p[2] : p[0];
                T += v;
                Bs += v;
            }
            ++rows;
            if (i > block)
            {
                // A sum of 550 per row and channel over five columns is an average of 110. One
                // brighter block rules the column out, even if the total would be dark enough.
                if (Bs > (long long)ch * i * 550)
                {
                    bright = true;
                    break;
                }
                i = 0;
                Bs = 0;
            }
            ++i;
        }
        // result moves inwards with each dark column, and the first column that fails after a hit
        // ends the search with the last dark one.
        if (!bright && T < (long long)ch * rows * 550)
        {
            FvTrace("possible bar position: %d", col);
            result = col;
        }
        else if (result > 0)
        {
            FvTrace("Inner bar position: %d", col);
            return result;
        }
    }
    return result;
}
