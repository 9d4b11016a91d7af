// The fold searched again in the rough border curves (where their slope changes most), and the rebuild of the
// four page-edge curves around the two fold points.
#include "InScribedGeometery.h"

#include "base/FvTrace.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Gates both fold searches below, which index the two curve sets right after it without further
// size tests. Index 0 is the curve at the top fold point and 1 the one at the bottom, the same
// order reconstructCurvatures uses. For BOOK_TYPE_90_DEGREES one of the two curves may still be
// empty after a true result, so code after this test has to allow for that.
bool InScribedGeometery::RoughCurvesUsable(int index) const
{
    if (index < 0 || index > 1 || m_roughLeftCurves.size() < 2 || m_roughRightCurves.size() < 2)
        return false;
    const size_t L = m_roughLeftCurves[size_t(index)].size(), R = m_roughRightCurves[size_t(index)].size();
    // A negative m_minPoints is raised to 0 first, because the cast to size_t would turn it into a
    // huge count that no curve reaches.
    const size_t minP = size_t(std::max(m_minPoints, 0));
    // Both curves for a book, one of them for a single page at 90 degrees.
    return m_officeType == BOOK_TYPE_90_DEGREES ? (L >= minP || R >= minP) : (L >= minP && R >= minP);
}

// Merges the left and right curve into one list ordered by falling x, turns it into slopes and
// slides two neighbouring windows over them; the fold lies where the two window sums differ most.
// Returns 1 for an accepted fold, else -1. After a full search fold is written even with -1, but
// an early return leaves it untouched.
int InScribedGeometery::DetectFoldingPointCombined(int index, CPoint& fold, int& difference, int holdingBar)
{
    difference = 0;
    if (!m_image || !RoughCurvesUsable(index))
        return -1;
    const std::vector<Point>& L = m_roughLeftCurves[size_t(index)];
    const std::vector<Point>& R = m_roughRightCurves[size_t(index)];
    const bool ninety = m_officeType == BOOK_TYPE_90_DEGREES;
    const int turn = m_searchParams.m_doAutomaticTurn;
    const double c = m_correctionFactor;
    const int L5 = int(5 * c);

    std::vector<Point> P(L);
    P.insert(P.end(), R.begin(), R.end());
    std::sort(P.begin(), P.end(), xVectorSortDescending);
    // At least 10 columns between successive points; the last point of the sorted list is dropped.
    {
        std::vector<Point> thin;
        // Starting 10 columns to the right of the first point lets that point pass the distance
        // test. With x = 500, 495, 488, 470 the list keeps 500 and 488: 495 is too close to 500,
        // and 470 is the last point.
        int last = P.empty() ? 0 : int(P[0].x + 10);
        for (size_t j = 0; j + 1 < P.size(); ++j)
            if (last - P[j].x >= 10)
            {
                thin.push_back(P[j]);
                last = int(P[j].x);
            }
        P = thin;
    }
    if (ninety && !P.empty())
    {
        const int span = int(P.front().x - P.back().x);
        // Taken before any cut, so the third is removed from lists that start with more than 50 x
        // c points, while the holding bar cuts test the size left at that moment.
        const bool many = P.size() > 50 * c;
        if (turn == 0 || turn == 1)
        {
            // Leaves out the left third: with x from 3000 down to 600 the span is 2400 and the
            // limit 1400, so points left of column 1400 go.
            const int limit = int(P.back().x + span / 3);
            if (many)
            {
                auto it = std::find_if(P.begin(), P.end(), [&](const Point& p) { return p.x < limit; });
                P.erase(it, P.end());
            }
            if (holdingBar > 0 && !P.empty())
            {
                auto it = std::find_if(P.begin(), P.end(), [&](const Point& p) { return p.x < holdingBar; });
                // With no point left of the bar the iterator steps back to the last point, so the
                // erase below keeps one point instead of emptying the list.
                if (it == P.end())
                    it = P.end() - 1;
                if (P.size() > 50 * c)
                    P.erase(P.begin(), it);
            }
        }
        else if (turn == 2)
        {
            // The mirrored case leaves out the right third: with x from 3000 down to 600 the limit
            // is 2200, and the points from there leftwards stay.
            const int limit = int(P.front().x - span / 3);
            if (many)
            {
                auto it = std::find_if(P.begin(), P.end(), [&](const Point& p) { return p.x < limit; });
                P.erase(P.begin(), it);
            }
            if (holdingBar > 0 && !P.empty())
            {
                // Looks from the left end for the first point right of the bar and drops it with
                // everything left of it. If no point lies right of the bar, at stays 0 and the
                // whole list goes, which leaves no samples for the search.
                size_t at = 0;
                for (size_t k = P.size(); k-- > 0;)
                    if (P[k].x > holdingBar)
                    {
                        at = k;
                        break;
                    }
                if (P.size() > 50 * c)
                    P.erase(P.begin() + ptrdiff_t(at), P.end());
            }
        }
    }

    // Rise per 10 columns, each sample at the second point of its pair.
    struct Sample
    {
        Point at;
        double slope;
    };
    std::vector<Sample> S;
    if (int(P.size()) > L5)
        for (size_t j = 0; j + 1 < P.size(); ++j)
        {
            const Point& a = P[j];
            const Point& b = P[j + 1];
            // Equal columns would divide by zero. For a = (520, 300) and b = (500, 290) the slope
            // is 10 / 20 x 10 = 5.
            if (a.x != b.x)
                S.push_back({b, (a.y - b.y) / std::fabs(a.x - b.x) * 10.0});
        }
    int foldX = 0, foldY = 0;
    double best = 0.0, D = 0.0;
    // The starting windows need 2 x L5 + 1 samples.
    if (int(S.size()) > L5 && int(S.size()) >= 2 * L5 + 1)
    {
        // With c = 1, L5 is 5: the first window starts on S[0] to S[5] and the second on S[6] to
        // S[10].
        double sum1 = 0.0, sum2 = 0.0;
        for (int k = 0; k <= L5; ++k)
            sum1 += S[size_t(k)].slope;
        for (int k = L5 + 1; k <= 2 * L5; ++k)
            sum2 += S[size_t(k)].slope;
        D = sum2 - sum1;
        for (int m = L5 + 1; m < int(S.size()) - L5 - 2; ++m)
        {
            // Moves both windows on by one sample without summing them again. For L5 = 5 and m = 6
            // they cover S[1] to S[6] and S[7] to S[11], so S[m] is where they meet and gives the
            // fold. The loop bound keeps m + L5 inside the list.
            sum1 += S[size_t(m)].slope - S[size_t(m - L5 - 1)].slope;
            sum2 += S[size_t(m + L5)].slope - S[size_t(m)].slope;
            if (std::fabs(sum2 - sum1) > D)
            {
                foldX = int(S[size_t(m)].at.x);
                foldY = int(S[size_t(m)].at.y);
                D = std::fabs(sum2 - sum1);
                best = std::max(best, D);
            }
        }
    }
    FvTrace("Did find candidates for a new book fold: Folding Point: %d,%d Difference: %5.2f\n", foldX, foldY, D);
    int result = -1;
    if (best >= 6 * c)
        result = 1;
    else if (ninety)
    {
        // Without a clear change of slope, the inner end of a border curve serves as the fold. The
        // curve with more points is tried first, and an empty one is passed over.
        m_isNoBook = false;
        const bool rightFirst = L.size() < R.size();
        for (int attempt = 0; attempt < 2 && result < 0; ++attempt)
        {
            const bool right = attempt == 0 ? rightFirst : !rightFirst;
            const std::vector<Point>& curve = right ? R : L;
            if (curve.empty())
                continue;
            // The inner end is the smaller x of the right curve's two ends and the larger x of the
            // left curve's, so it does not matter in which direction the curve is stored.
            const Point& e = right ? (curve.back().x > curve.front().x ? curve.front() : curve.back())
                                   : (curve.front().x > curve.back().x ? curve.front() : curve.back());
            foldX = int(e.x);
            foldY = int(e.y);
            // The end must lie in the right half of the image for turn 0 or 1 and in the left half
            // for turn 2. If neither curve passes, result stays -1 although fold carries the last
            // end tried.
            if (((turn == 0 || turn == 1) && foldX > m_image->width / 2) || (turn == 2 && foldX < m_image->width / 2))
                result = 1;
        }
    }
    difference = int(best);
    fold = CPoint(foldX, foldY);
    return result;
}

// Searches the left and the right curve separately, using row steps from point to point instead of
// slopes per column. For BOOK_TYPE_90_DEGREES a weak result falls back to a curve end and still
// returns 1.
int InScribedGeometery::DetectFoldingPoint(int index, CPoint& fold, int& difference)
{
    difference = 0;
    if (!RoughCurvesUsable(index))
        return -1;
    const std::vector<Point>& L = m_roughLeftCurves[size_t(index)];
    const std::vector<Point>& R = m_roughRightCurves[size_t(index)];
    const bool ninety = m_officeType == BOOK_TYPE_90_DEGREES;
    const int turn = m_searchParams.m_doAutomaticTurn;
    const double c = m_correctionFactor;
    double best = 0.0;
    CPoint candidate[2];
    for (int side = 0; side < 2; ++side)
    {
        std::vector<Point> p(side == 0 ? L : R);
        std::sort(p.begin(), p.end(), xVectorSortDescending);
        int k = 1;
        // Stops the search early on the left curve, so its leftmost third cannot supply the fold.
        // With 90 points k is 30 and j ends before 51.
        if (ninety && (turn == 0 || turn == 1) && side == 0)
            k = int(p.size()) / 3;
        if (ninety && turn == 2 && (p.size() > 100 * c || side == 1))
            p.erase(p.begin(), p.begin() + ptrdiff_t(p.size() / 3));
        const int n = int(p.size());
        // The starting windows need 17 points.
        if (n < 17)
            continue;
        auto step = [&](int j) { return p[size_t(j - 1)].y - p[size_t(j)].y; };
        // The steps add up to plain row differences: sum1 starts as p[0].y - p[8].y and sum2 as
        // p[8].y - p[16].y. With k = 1 the windows first move when n reaches 20.
        double sum1 = 0.0, sum2 = 0.0;
        for (int j = 1; j <= 8; ++j)
            sum1 += step(j);
        for (int j = 9; j <= 16; ++j)
            sum2 += step(j);
        double D = sum2 - sum1;
        for (int j = 9; j < n - 9 - k; ++j)
        {
            // At j = 9 the windows hold steps 2 to 9 and 10 to 17, which meet at p[9], the point
            // stored as the candidate.
            sum1 += step(j) - step(j - 8);
            sum2 += step(j + 8) - step(j);
            if (std::fabs(sum2 - sum1) > D)
            {
                candidate[side] = CPoint(int(p[size_t(j)].x), int(p[size_t(j)].y));
                D = std::fabs(sum2 - sum1);
                best = std::max(best, D);
            }
        }
        FvTrace("Did find candidates for a new book fold: isRight: %d Folding Point: %d,%d Difference: %5.2f\n", side,
                candidate[side].x, candidate[side].y, D);
    }
    int result = -1;
    const bool rightWins = L.size() < R.size();
    if (best > 8.0)
        result = 1;
    else if (ninety)
    {
        // These ends come from the curves as stored, since only the copy p was sorted; the stored
        // order therefore decides which end is used.
        if (rightWins && !R.empty())
            candidate[1] = CPoint(int(R.front().x), int(R.front().y));
        else if (!rightWins && !L.empty())
            candidate[0] = CPoint(int(L.back().x), int(L.back().y));
        m_isNoBook = false;
        result = 1;
    }
    difference = int(best);
    fold = rightWins ? candidate[1] : candidate[0];
    return result;
}

// Changes the rough curves in place: each is first cut or joined at its fold point, then a missing
// one is filled from the opposite border, and the final curves are assigned last. If too few
// points remain, the rough curves stay changed while the final ones and the flag keep their
// values. Both rough sets must hold two curves on entry.
void InScribedGeometery::reconstructCurvatures()
{
    if (!m_image)
        return;
    const double c = m_correctionFactor;
    const bool ninety = m_officeType == BOOK_TYPE_90_DEGREES;
    // The two limits are 60 and 150 pixels at 300 dpi and grow with the resolution, so 600 dpi
    // gives 120 and 300.
    const int flatRange = int(float(60 * m_image->res_dpi) / 300.0);
    const int jumpLimit = int(float(150 * m_image->res_dpi) / 300.0);
    const CPoint F[2] = {m_topFoldPoint, m_bottomFoldPoint};
    auto gapOf = [](const std::vector<Point>& curve, const CPoint& f) {
        // An empty curve reports gap 0, so the small-gap test below skips it before its front is
        // read again.
        return curve.empty() ? 0 : int(std::fabs(curve.front().x - f.x) + std::fabs(curve.front().y - f.y));
    };
    for (int side = 0; side < 2; ++side)
    {
        CurveSet& rough = side == 0 ? m_roughLeftCurves : m_roughRightCurves;
        for (int k = 0; k < 2; ++k)
        {
            std::vector<Point>& curve = rough[size_t(k)];
            const CPoint f = F[k];
            // Both sides are ordered outwards from the fold, so the front is the point nearest to
            // it. The cut, the gap and the later copying rely on this.
            std::sort(curve.begin(), curve.end(), side == 0 ? xVectorSortDescending : xVectorSortAscending);
            // Cut at the fold: one point at or beyond the fold point stays.
            auto beyond = std::find_if(curve.begin(), curve.end(),
                                       [&](const Point& p) { return side == 0 ? p.x < f.x : p.x > f.x; });
            // For a left curve with x = 1040, 1010, 980, 950 and the fold at 1000, the first point
            // beyond is 980, so 1010, 980 and 950 stay. A curve that never passes the fold is
            // emptied.
            if (beyond == curve.end())
                curve.clear();
            else if (beyond != curve.begin())
                curve.erase(curve.begin(), beyond - 1);
            const int gap = gapOf(curve, f);
            if (gap <= 50 * c)
                continue;
            const bool insert = !ninety || (side == 0 ? gap <= 299 : gap < 300 * c);
            if (insert)
            {
                curve.insert(curve.begin(), Point(f.x, f.y));
                FvTrace(side == 0 ? "Added folding point to left Curvature list!\n"
                                  : "Added folding point to right Curvature list!\n");
                continue;
            }
            // The other border's curve, moved onto this fold point.
            const int j = 1 - k;
            // The shift is the distance between the two fold points. With folds at (1000, 200) and
            // (1010, 3000), dx is 10 and dy 2800, so a lower point (900, 3005) becomes (890, 205).
            // Points that land past the fold are dropped.
            const int dx = F[j].x - f.x, dy = F[j].y - f.y;
            const std::vector<Point> other = rough[size_t(j)];
            curve.clear();
            for (const Point& p : other)
            {
                const Point q(p.x - dx, int(p.y) - dy);
                if (side == 0 ? q.x <= f.x : q.x >= f.x)
                    curve.push_back(q);
            }
            FvTrace(side == 0 ? "Reconstructed left curve!\n" : "Reconstructed right curve!\n");
        }
    }

    std::vector<Point>& RL0 = m_roughLeftCurves[0];
    std::vector<Point>& RL1 = m_roughLeftCurves[1];
    std::vector<Point>& RR0 = m_roughRightCurves[0];
    std::vector<Point>& RR1 = m_roughRightCurves[1];
    const size_t longest = std::max(std::max(RL0.size(), RL1.size()), std::max(RR0.size(), RR1.size()));
    // A curve counts as long above 60 percent of the longest one: 200 points give a limit of 120.
    const int longCount = int(0.6 * double(longest));
    const int minP = m_minPoints;
    auto size = [](const std::vector<Point>& v) { return int(v.size()); };
    auto isFlat = [&](const std::vector<Point>& v) {
        int lo, hi;
        getMinMaxY(v, lo, hi);
        return hi - lo < flatRange;
    };
    // A curve missing on one border is copied from the other border when that one is flat.
    auto copyCase = [&](std::vector<Point>& target, std::vector<Point>& source, std::vector<Point>& joint,
                        const char* message) {
        // A first point far from its neighbour would shift the whole copy, since the copy is
        // anchored on joint[0]. The erase acts on the rough curve itself and remains even if no
        // copy follows.
        if (joint.size() >= 2 && int(joint[0].getAbst(joint[1])) > jumpLimit)
            joint.erase(joint.begin());
        if (source.empty() || joint.empty())
            return;
        // The copy starts where the joint curve starts. With source[0] = (980, 210) and joint[0] =
        // (1020, 2990) the shift is (-40, -2780), so a source point (900, 220) moves to (940,
        // 3000).
        const int dX = int(source[0].x - joint[0].x), dY = int(source[0].y - joint[0].y);
        if (!isFlat(source))
            return;
        std::vector<Point> moved;
        for (const Point& p : source)
            moved.push_back(Point(p.x - dX, p.y - dY));
        target = moved;
        FvTrace("%s", message);
    };
    if (size(RL1) < minP && size(RL0) > longCount && size(RR1) > minP)
        copyCase(RL1, RL0, RR1, "Reconstructed lower left curve!\n");
    if (size(RL1) > longCount && size(RL0) < minP && size(RR0) > minP)
        copyCase(RL0, RL1, RR0, "Reconstructed upper left curve!\n");
    if (size(RR1) < minP && size(RR0) > longCount && size(RL1) > minP)
        copyCase(RR1, RR0, RL1, "Reconstructed lower right curve!\n");
    if (size(RR1) > longCount && size(RR0) < minP && size(RL0) > minP)
        copyCase(RR0, RR1, RL0, "Reconstructed upper right curve!\n");

    // For BOOK_TYPE_90_DEGREES one complete side is enough; otherwise all four curves need more
    // than m_minPoints points.
    const bool assign = ninety ? ((size(RL0) > minP && size(RL1) > minP) || (size(RR0) > minP && size(RR1) > minP))
                               : (size(RL0) > minP && size(RL1) > minP && size(RR0) > minP && size(RR1) > minP);
    if (!assign)
        return;
    m_leftCurves = m_roughLeftCurves;
    m_rightCurves = m_roughRightCurves;
    for (std::vector<Point>* curve : {&m_leftCurves[0], &m_rightCurves[0]})
    {
        std::vector<Point>& p = *curve;
        // A one-point curve has no step to remove.
        if (p.size() < 2)
            continue;
        // Removes a jump between the first two points of the upper curves by shifting everything
        // after the first. Rows 200, 240, 242 give step -40 and become 200, 200, 202.
        const double step = p[0].y - p[1].y;
        if (std::fabs(step) > 30.0)
            for (size_t i = 1; i < p.size(); ++i)
                p[i].y += step;
    }
    m_bothFolderPointsFound = true;
}
