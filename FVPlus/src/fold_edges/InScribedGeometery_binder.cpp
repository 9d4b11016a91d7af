// Ring-binder detection between two office sheets: short scan lines parallel to the splitter mark the samples that
// are not homogeneous; the lines with many of them form the binder band, and one straight line is fitted on each
// side of it.
#include "InScribedGeometery.h"

#include "base/FvTrace.h"
#include "numerics/saturate.h"

#include <algorithm>
#include <cmath>

// Scans fifty short lines near a splitter for samples of uneven brightness and fits up to two
// binder lines through those with many. IsBinderRingexist drives the work: IsBinderType scans the
// stretch before the splitter's second point to decide between ring and no ring, then
// RegionToDistinguish scans around the middle and its counts pick the lines to fit. Both scans
// test their samples with IsHomogen. The global binderLine carries a reference line from
// IsBinderType to its caller, so that call has to come first and two searches must not run at the
// same time.
std::vector<CPoint> binderLine;

// Returns true when fewer than limit.x cells differ from the mean by more than limit.y. With limit
// (4, 4) and an 8 by 1 area, four cells at 100 and four at 120 give mean 110 and eight deviations
// of 10, so the area is not homogeneous.
bool InScribedGeometery::IsHomogen(const CPoint& p, const CRect& size, const CPoint& limit, CPoint& spread, int& mean,
                                   const int& minBright)
{
    const IMG& img = *m_image;
    const int cx = std::max(0, size.Width()), cy = std::max(0, size.Height());
    const int offset = img.ColChannelUsage == CCH_BGR && img.numColorChannels > 1 ? 1 : 0;
    const int rs = std::max(1, int(0.5 + m_correctionFactor));
    std::vector<int> values(size_t(cx) * size_t(cy), 0);
    long long histogram[256] = {};
    for (int i = 0; i < cy; ++i)
    {
        const int row = p.y + i * rs;
        // Rows and columns outside the image are not sampled; they count as zeros like dark rows.
        if (row < 0 || row >= img.height || p.x < 0 || p.x >= img.width)
            continue;
        const BYTE* q = img.pImg + int(double(row) * img.effLinePitch) + int(double(p.x) * img.pixelpitch) + offset;
        // The first pixel decides for the whole row: at or below minBright the row stays zero,
        // even if brighter pixels follow. A one-row area starting on a dark pixel therefore has
        // mean 0 and no deviation.
        if (*q <= minBright)
            continue;
        for (int k = 0; k < cx && p.x + k < img.width; ++k)
        {
            const BYTE v = q[ptrdiff_t(k) * img.pixelpitch];
            values[size_t(i) * size_t(cx) + size_t(k)] = v;
            ++histogram[v];
        }
    }
    long long sum = 0;
    for (int b = 0; b < 256; ++b)
        sum += b * histogram[b];
    const int cells = cx * cy;
    // Zero rows pull the mean down because it divides by all cells: in a 1 by 8 area, four rows at
    // 200 and four zero rows give 100, and each cell then deviates by 100.
    mean = cells > 0 ? int(sum / cells) : 0;
    spread = CPoint(-255, 255);
    int k = 0;
    for (int v : values)
    {
        const int dev = std::abs(mean - v);
        spread.x = std::max(spread.x, dev);
        spread.y = std::min(spread.y, dev);
        k += dev > limit.y;
    }
    return k < limit.x;
}

// Line j of the 50 starts at S.x - 250 + 10 * j. Its entries in counts and regions stay 0 and
// empty unless it has enough samples. best is written only when a line qualifies, so the caller
// must initialise it. The return value is the number of qualifying lines.
int InScribedGeometery::RegionToDistinguish(const bool& rowSample, const float& shift,
                                            const std::vector<Point>& splitter, std::vector<int>& counts,
                                            std::vector<std::vector<CPoint>>& regions, int& best, int steps)
{
    // Both outputs get their 50 entries before the splitter check, so callers can index them even
    // after a return of 0.
    counts.assign(50, 0);
    regions.assign(50, std::vector<CPoint>());
    if (splitter.size() < 2)
        return 0;
    const IMG& img = *m_image;
    const int W = img.width, H = img.height;
    const Point v = splitter[1] - splitter[0];
    const Point u = v.Normalize();
    const double e = (u * (shift * (v.getLength() + 50.0))).getLength();
    // Close to the splitter's end the window stops at the point e before splitter[1]; further away
    // it is centred on that point. With u as a unit vector, a vertical splitter of length 1950,
    // shift 0.5 and 50 steps give e = 1000 and g = 250, so sampling starts 1250 before splitter[1]
    // and ends 760 before it.
    const double g = (u * e).y < 10.0 * steps ? 10.0 * steps : 5.0 * steps;
    const Point S = splitter[1] - u * (e + g);
    const bool cut = steps < 40;
    const CRect area = rowSample ? CRect(0, 0, 8, 1) : CRect(0, 0, 1, 8);
    const int minBright = rowSample ? 40 : 80;
    const CPoint limit(4, 4);
    const bool triples = shift < 0.1f && rowSample;
    std::vector<int> tripleCounts(50, 0);
    int kept = 0, largest = 0;
    for (int j = 0; j < 50; ++j)
    {
        const Point base(S.x - 250 + 10 * j, trunc_int(S.y));
        std::vector<CPoint> samples;
        for (int k = 0; k < steps; ++k)
        {
            const Point q = base + u * (10.0 * k);
            // Leaving the permitted area ends the line instead of skipping the sample, so a line
            // that starts outside gets no samples. LowerLimit applies only to scans of fewer than
            // 40 steps.
            if (q.x <= m_leftMargin || q.x >= W - 10 - m_rightMargin || q.y <= 0 || q.y >= H - 10 ||
                (cut && q.y > LowerLimit))
                break;
            CPoint spread;
            int mean = 0;
            if (!IsHomogen(CPoint(int(q.x), int(q.y)), area, limit, spread, mean, minBright))
                samples.push_back(CPoint(int(q.x), int(q.y)));
        }
        if (int(samples.size()) > (rowSample ? 3 : 0))
        {
            counts[size_t(j)] = int(samples.size());
            // On equal counts the later line wins, which is the one further right.
            if (counts[size_t(j)] >= largest)
            {
                largest = counts[size_t(j)];
                best = j;
            }
            if (triples)
                tripleCounts[size_t(j)] = int(samples.size());
            regions[size_t(j)] = samples;
            ++kept;
        }
    }
    if (triples)
    {
        int first = -1, last = -1;
        for (int j = 0; j < 50; ++j)
            if (tripleCounts[size_t(j)] > 7)
            {
                if (first < 0)
                    first = j;
                last = j;
            }
        if (last - first <= 7)
            for (int j = 0; j < 50; ++j)
                if (j < first || j > last || first < 0)
                {
                    regions[size_t(j)].clear();
                    counts[size_t(j)] = 0;
                }
    }
    return kept;
}

// On true, binderLine is left empty and type is 1. On false, binderLine holds two points and type
// comes from comparing the left and right distances to that line.
bool InScribedGeometery::IsBinderType(const std::vector<Point>& splitter, int& type, std::vector<std::vector<Point>>&)
{
    type = 1;
    binderLine.clear();
    std::vector<int> counts;
    std::vector<std::vector<CPoint>> regions;
    int best = 0;
    int r = RegionToDistinguish(true, 0.00001f, splitter, counts, regions, best, 28);
    int first = 0, last = 0;
    for (int j = 0; j < int(counts.size()); ++j)
        if (counts[size_t(j)] > 4)
        {
            if (first == 0)
                first = j;
            last = j;
        }
    const int width = last - first;
    if (width <= 5)
        r = width == 0 ? 1 : width;
    else if (width >= 9)
        r = 20;
    if (r > 6)
        return true;
    if (r <= 0)
        return false;
    Point m;
    // The fit has to come before the second scan, which overwrites regions and best.
    const Point d = OrthogonalLineFit2(regions.empty() ? std::vector<CPoint>() : regions[size_t(best)], m);
    if (r >= 3)
        RegionToDistinguish(false, 0.00001f, splitter, counts, regions, best, 15);
    std::vector<CPoint> lists[2];
    // The last sample of a line is the one furthest along the splitter direction. It goes to list
    // 0 when it is left of m, otherwise to list 1.
    for (const std::vector<CPoint>& region : regions)
        if (!region.empty())
            lists[m.x > region.back().x ? 0 : 1].push_back(region.back());
    // The second point lies at a right angle to d as seen from m: d = (0, 1) puts it 1000 pixels
    // to the left.
    binderLine = {CPoint(int(m.x), int(m.y)), CPoint(int(m.x - 1000 * d.y), int(m.y + 1000 * d.x))};
    double D[2] = {0.0, 0.0};
    // A side needs at least five samples; otherwise its distance stays 0 and counts as absent
    // below.
    for (int s = 0; s < 2; ++s)
        if (lists[s].size() > 4)
            for (const CPoint& p : lists[s])
            {
                CPoint foot;
                double dist = 0.0;
                PointPosViaHessischeNormal(binderLine, p, foot, dist);
                D[s] = std::max(D[s], std::fabs(dist));
            }
    // The distances {12, 0} and {12, 30} give type 0; {30, 12}, {0, 30} and {0, 0} give type 1.
    type = (D[0] != 0.0 && D[1] == 0.0) || (D[0] != 0.0 && D[1] != 0.0 && D[0] < D[1]) ? 0 : 1;
    return false;
}

// Appends a centre and the fitted vector to ringA and ringB without clearing them. True means that
// the ring branch settled on a single line; two edges and the case without a ring return false,
// and SheetDat.first tells these apart. True can also come with nothing appended, when no line was
// strong enough.
bool InScribedGeometery::IsBinderRingexist(const std::vector<Point>& splitter, std::vector<Point>& ringA,
                                           std::vector<Point>& ringB)
{
    SheetDat = std::make_pair(0, 0);
    int type = 0;
    std::vector<std::vector<Point>> unused;
    const bool ring = IsBinderType(splitter, type, unused);
    std::vector<int> Q;
    std::vector<std::vector<CPoint>> G;
    int best = 0;
    const int n = RegionToDistinguish(true, 0.5f, splitter, Q, G, best, 50);
    int a = -1, b = -1;
    bool result = false;
    auto firstX = [&](int line) { return G[size_t(line)].empty() ? 0 : G[size_t(line)][0].x; };

    if (!ring)
    {
        double d = 1000.0;
        int candidate = 0;
        for (int i = 0; i < int(G.size()); ++i)
        {
            if (G[size_t(i)].size() <= 5)
                continue;
            if (binderLine.size() < 2)
                return false;
            CPoint foot;
            double unusedDistance = 0.0;
            PointPosViaHessischeNormal(binderLine, G[size_t(i)][0], foot, unusedDistance);
            const double dist = Point(double(foot.x) - binderLine[0].x, double(foot.y) - binderLine[0].y).getLength();
            // The minimum is updated first, so a line becomes the candidate when it is the nearest
            // so far; the tolerance lets a later line win a tie.
            d = std::min(d, dist);
            if (std::fabs(dist - d) < 0.001)
                candidate = i;
            if (candidate != 0)
            {
                a = b = candidate;
                SheetDat = std::make_pair(0, type);
            }
        }
    }
    else
    {
        SheetDat.first = 1;
        struct Run
        {
            int start, end;
        };
        std::vector<Run> R;
        int start = 0;
        // A run is a block of neighbouring lines with at least 7 samples each. Counts 0, 0, 8, 9,
        // 7, 3 give the run {2, 4}, whose length is 2, one less than its number of lines.
        for (int j = 0; j + 1 < int(Q.size()); ++j)
        {
            if (Q[size_t(j)] <= 6 && Q[size_t(j + 1)] >= 7)
                start = j + 1;
            if (Q[size_t(j)] > 6 && Q[size_t(j + 1)] < 7)
                R.push_back({start, j});
        }
        auto length = [&](int k) { return R[size_t(k)].end - R[size_t(k)].start; };
        // Sections: runs that begin after a gap of more than 6 lines and lie far enough right.
        std::vector<int> V;
        for (int k = 0; k + 1 < int(R.size()); ++k)
        {
            const int gap = R[size_t(k + 1)].start - R[size_t(k)].end;
            if (gap <= 6)
                continue;
            if (V.empty())
                V.push_back(k + 1);
            else if (V.front() >= 1 && firstX(R[size_t(k + 1)].end) - firstX(R[size_t(V.front() - 1)].end) > 100)
                V.push_back(k + 1);
        }
        if (!R.empty() && (R.size() == 1 || n <= 9))
        {
            // A narrow run yields its line with the most samples, if there are more than 20, and
            // this ends the search only when it is the sole run. A wide one gives provisional
            // edges that the section search below can replace.
            const int m = V.empty() ? 0 : V.front();
            if (length(m) < 11)
            {
                size_t largest = 20;
                for (int j = R[size_t(m)].start; j <= R[size_t(m)].end; ++j)
                    if (G[size_t(j)].size() > 20 && G[size_t(j)].size() >= largest)
                    {
                        largest = G[size_t(j)].size();
                        a = b = j;
                    }
                result = R.size() == 1;
            }
            else
            {
                a = R[0].start;
                b = R[0].end;
            }
        }
        if (!result && !R.empty())
        {
            const int runs = int(R.size());
            // The section is the half-open range of run indices from lo to hi, so run hi is not
            // part of it.
            int lo = 0, hi = runs;
            if (V.size() >= 2)
            {
                lo = V[0];
                hi = V[1];
            }
            else if (V.size() == 1)
            {
                const int w = V[0];
                if (w == runs - 1)
                    lo = 0, hi = w;
                else if (w == 0)
                    lo = 0, hi = runs;
                else
                {
                    // The side of w with the smaller total run length becomes the section.
                    int before = 0, after = 0;
                    for (int k = 0; k < runs; ++k)
                        (k < w ? before : after) += length(k);
                    if (before <= after)
                        lo = 0, hi = w;
                    else
                        lo = w, hi = runs;
                }
            }
            int L = lo;
            for (int k = lo; k < hi; ++k)
                if (length(k) >= length(L))
                    L = k;
            // Offsets are measured outwards from the longest run, so off(L) plus one offset from
            // each side is the full width between the outer edges of those two runs.
            auto off = [&](int k) {
                if (k < L)
                    return firstX(R[size_t(L)].start) - firstX(R[size_t(k)].start);
                if (k == L)
                    return firstX(R[size_t(L)].end) - firstX(R[size_t(L)].start);
                return firstX(R[size_t(k)].end) - firstX(R[size_t(L)].end);
            };
            size_t runningMax = 0;
            int maxLine = R[size_t(L)].start, small = 0, big = -1;
            for (int j = R[size_t(L)].start; j <= R[size_t(L)].end; ++j)
            {
                const size_t s = G[size_t(j)].size();
                if (s >= runningMax)
                {
                    runningMax = s;
                    maxLine = j;
                }
                if (s >= 1 && s <= 14)
                    ++small;
                if (s > 14 && runningMax > 45)
                    big = maxLine;
            }
            // A run with many thin lines is reduced to one strong line. big stays -1 unless a line
            // has more than 45 of its 50 possible samples.
            if (small > 10)
            {
                a = b = big;
                result = true;
            }
            else if (off(L) > 200)
            {
                a = R[size_t(L)].start;
                b = R[size_t(L)].end;
            }
            else
            {
                bool found = false;
                int ca = -1, cb = -1;
                for (int k = 1;; ++k)
                {
                    const int left = L - k, right = L + k;
                    const bool hasLeft = left >= lo, hasRight = right < hi;
                    if (!hasLeft && !hasRight)
                        break;
                    // An exhausted side adds nothing and keeps the longest run's bound.
                    const int offLeft = hasLeft ? off(left) : 0, offRight = hasRight ? off(right) : 0;
                    const int sum = off(L) + offLeft + offRight;
                    FvTrace("\n ::-reset_book_orientation  0 R  LL \n");
                    // The loop goes on after a match, so the outermost accepted pair wins. A
                    // longest run 60 wide with offsets 30 and 50 sums to 140 and is accepted.
                    if (110 < sum && sum <= 349 && offLeft <= 199 && offRight <= 199)
                    {
                        ca = hasLeft ? R[size_t(left)].start : R[size_t(L)].start;
                        cb = hasRight ? R[size_t(right)].end : R[size_t(L)].end;
                        found = true;
                    }
                }
                // If neither case applies, a and b keep the provisional values from above.
                if (found)
                {
                    a = ca;
                    b = cb;
                }
                else if (runningMax > 30)
                {
                    a = b = maxLine;
                    result = true;
                }
            }
        }
    }
    // A chosen line without samples gives no binder line.
    if (a >= 0 && b >= 0 && !G[size_t(a)].empty() && !G[size_t(b)].empty())
    {
        Point centre;
        Point d = OrthogonalLineFit2(G[size_t(a)], centre);
        ringA.push_back(centre);
        ringA.push_back(d);
        d = OrthogonalLineFit2(G[size_t(b)], centre);
        ringB.push_back(centre);
        ringB.push_back(d);
    }
    return result;
}
