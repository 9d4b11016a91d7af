// Light detection of the book's upper and lower border points from a grey threshold, with the pixel tests it is
// built from: histogram, rough filters, line-segment test, office pre-search, page-turn test, edge-direction
// family and homogeneity measure.
#include "InScribedGeometery.h"

#include "base/FvTrace.h"
#include "numerics/Medianfilter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
// Does no bounds check, so x and y must already be inside the image. The product is formed in
// double, but the offset must still fit an int.
const BYTE* pixel_address(const IMG& img, int x, int y)
{
    return img.pImg + int(double(y) * img.effLinePitch) + int(double(x) * img.pixelpitch);
}

// The first entry is the first point itself, not a difference: (10, 5), (14, 6), (18, 9) give (10,
// 5), (4, 1), (4, 3). Code that reads the result has to treat index 0 apart.
std::vector<CPoint> adjacent_differences(const std::vector<CPoint>& p)
{
    std::vector<CPoint> d(p.size());
    for (size_t i = 0; i < p.size(); ++i)
        d[i] = i == 0 ? p[0] : CPoint(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
    return d;
}
} // namespace

// Counts grey values into bins after clearing them; a colour pixel counts with its largest
// channel. On a null pointer it returns -1 and leaves the bins as they were. The margins come from
// the members, whichever image is passed.
int InScribedGeometery::calcHistogram(IMG* image, unsigned long bins[256], unsigned int step)
{
    if (!image || !bins || !image->pImg)
    {
        FvTrace("InScribedGeometery::calcHistogram: Null-pointer given!");
        return -1;
    }
    std::fill(bins, bins + 256, 0ul);
    // A step of 0 would keep both loops from advancing.
    if (step == 0)
        step = 1;
    const IMG& img = *image;
    const bool colour = img.numColorChannels > 1;
    // Every step-th pixel of every step-th row between the black margins.
    for (long long r = 0; r < img.height - 1; r += step)
        for (long long x = m_leftMargin; x < img.width - m_rightMargin; x += step)
        {
            const BYTE* p = img.pImg + r * img.effLinePitch + x * img.pixelpitch;
            const unsigned g = colour ? std::max(p[0], std::max(p[1], p[2])) : p[0];
            ++bins[g];
        }
    return 0;
}

namespace
{
// The book and office forms of the rough filter share everything but the sampler and the right clamp.
template <class Sample>
double rough_filter(const IMG& img, long lM, long rM, bool office, int res[3], const CPoint& p, bool across,
                    Sample sample)
{
    const int W = img.width, H = img.height;
    // Too small an image has no room for the sample grid.
    if (W < 40 + lM + rM || H < 40)
    {
        res[0] = res[1] = res[2] = 255;
        return 255.0;
    }
    // The point is moved inwards rather than rejected, so near a border several points can give
    // the same answer.
    int x = int(std::max<long>(p.x, lM + 6));
    int y = std::max(p.y, 6);
    if (y >= H - 6)
        y = H - 7;
    if (x >= W - 6 - rM)
        x = int(W - 7 - rM);
    // The sample grid reaches 12 rows below the point (across) or 24 columns right of it: it stays in the image.
    if (across)
        y = std::min(y, H - 13);
    else
        x = int(std::min<long>(x, W - 25 - rM));
    const BYTE* b = pixel_address(img, x, y);
    const ptrdiff_t lp = img.effLinePitch, pp = img.pixelpitch;
    const BYTE* a = b - 6 * lp - 6 * pp;
    const ptrdiff_t rowStep = across ? 6 * lp : 6 * pp;
    unsigned M[3][4];
    for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 4; ++r)
            M[k][r] = sample(a + r * rowStep + k * 6 * pp);
    // The weights compare one end sample of four with the other three. Outside office mode,
    // samples 50, 50, 50, 200 give 20 x 200 - 9.97 x 150 = 2504.5, while four equal samples give a
    // negative value.
    const double wA = office ? 1.0 : 20.0, wB = office ? -0.2 : -9.97;
    double s[3];
    for (int k = 0; k < 3; ++k)
    {
        // Taking the larger of the two sums lets the bright sample sit at either end of the four.
        const double below = wA * M[k][3] + wB * (M[k][0] + M[k][1] + M[k][2]);
        const double above = wA * M[k][0] + wB * (M[k][1] + M[k][2] + M[k][3]);
        s[k] = std::max(below, above);
    }
    // 0 reports a hit and 255 none. Outside office mode all three columns must reach 255 after
    // clamping. In office mode their average counts: sums of 80 each give 240 / 765 = 0.31, above
    // 0.15, and so a hit.
    double result;
    if (!office)
    {
        bool all = true;
        for (double& v : s)
        {
            v = std::min(255.0, std::max(0.0, v));
            all = all && v == 255.0;
        }
        result = all ? 0.0 : 255.0;
    }
    else
        result = (s[0] + s[1] + s[2]) / 765.0 > 0.15 ? 0.0 : 255.0;
    res[0] = res[1] = res[2] = int(result);
    return result;
}
} // namespace

// The weights follow m_officeMode, which AreaOfInterest switches on for its own search, so the
// same point can be judged differently inside and outside that call.
double InScribedGeometery::Rough_Filter(int res[3], const CPoint& p, bool across, bool, unsigned int threshold)
{
    return rough_filter(*m_image, m_leftMargin, m_rightMargin, m_officeMode, res, p, across,
                        [&](const BYTE* q) { return MAXI(q, threshold); });
}

double InScribedGeometery::Rough_FilterF(int res[3], const CPoint& p, bool across, bool, unsigned int threshold)
{
    // This form clamps at the right image border without the margin.
    return rough_filter(*m_image, m_leftMargin, 0, m_officeMode, res, p, across,
                        [&](const BYTE* q) { return MAXIF(q, threshold); });
}

// Walks each stripe from start towards end and appends one point for the first long enough run of
// hits; a stripe without one adds nothing. The last stripe is not searched. Points are added to
// out without clearing it, and the return value is true whatever was found.
bool InScribedGeometery::isLineSegment(const int& start, const int& end, const std::vector<int>& stripes, bool down,
                                       bool across, std::vector<CPoint>& out)
{
    // The upward walk uses a threshold 1.35 times higher: 110 becomes 148.
    const int tt = down ? m_roughThreshold : int(1.35 * m_roughThreshold);
    const int need = m_officeMode ? 24 : 4;
    int L = 0; // carries over from one stripe to the next
    int res[3];
    for (size_t si = 0; si + 1 < stripes.size(); ++si)
    {
        const int s = stripes[si];
        for (int pos = start; down ? pos < end : pos > end; pos += down ? 1 : -1)
        {
            bool edge = true;
            // A position counts only if four neighbouring places across the stripe all hit; the
            // first miss ends the test.
            for (int k = std::max(s, 0); k <= s + 3 && edge; ++k)
            {
                Rough_Filter(res, across ? CPoint(k, pos) : CPoint(pos, k), across, down, unsigned(tt));
                edge = res[0] == 0;
            }
            L = edge ? L + 1 : 0;
            if (L > need)
            {
                const int kEnd = s + 4;
                // L is need + 1 here, so the point lies just before the run began. Outside office
                // mode, walking down with hits at 100 to 104 gives L = 5 at pos 104 and row 99;
                // for s = 200 the column is 204 - 2 = 202.
                const int at = down ? pos - L : pos + L;
                out.push_back(across ? CPoint(kEnd - L / 2, at) : CPoint(at, kEnd - L / 2));
                L = 0;
                break;
            }
        }
    }
    return true;
}

// Makes a first search from both sides and cuts each point list to the range worth keeping. True
// means that both ranges are long enough and of similar length, and Light_Detection then uses
// areas instead of searching again.
bool InScribedGeometery::AreaOfInterest(bool, int lims[2][2], const std::vector<int>& stripes, bool across,
                                        std::vector<CPoint>&, std::vector<CPoint>& bands,
                                        std::vector<std::vector<CPoint>>& areas)
{
    areas.resize(2);
    // Shared state read by isLineSegment and Rough_Filter. It has to be set back before leaving,
    // or later searches would use the office weights and run length.
    m_officeMode = true;
    CPoint range[2];
    const double c = m_correctionFactor;
    const bool turn = m_officeType == BOOK_TYPE_90_DEGREES && m_searchParams.m_doAutomaticTurn == 2;
    for (int i = 0; i < 2; ++i)
    {
        // The two searches overlap around the middle. With c = 1 and a lower limit of 3000, the
        // downward one ends at row 1900 and the upward one at 1100.
        const int off = int((across && i == 0 ? 400 : -400) * c);
        const int end = across ? off + lims[0][1] / 2 : lims[1][1] / 2;
        const int start = i == 0 ? lims[0][0] : (across ? lims[0][1] : lims[1][1]);
        std::vector<CPoint> pts;
        isLineSegment(start, end, stripes, i == 0, across, pts);
        if (int(pts.size()) <= m_minPoints / 2)
            continue;
        if (i == 0)
        {
            std::vector<int> y(pts.size());
            for (size_t k = 0; k < pts.size(); ++k)
                y[k] = pts[k].y;
            Median().Medianfilter_1D(y.data(), nullptr, int(y.size()), 7);
            for (size_t k = 0; k + 1 < pts.size(); ++k)
                pts[k].y = y[k];
        }
        std::vector<CPoint> slopes(pts.size());
        adjacent_difference_DY_DX(pts.begin(), pts.end(), slopes.begin(), range[i]);
        if (turn)
            range[i].x = 0;
        // range[i] is used as first index and end index. Both are clamped to the list, and
        // min(from, to) keeps the assign valid if the range is reversed.
        const int from = std::max(0, range[i].x), to = std::min<int>(range[i].y, int(pts.size()));
        areas[i].assign(pts.begin() + std::min(from, to), pts.begin() + to);
        // From here on y is the last index instead of the end, which the band row and the length
        // comparison below rely on.
        range[i].y -= 1;
        if (from < int(pts.size()) && range[i].y >= 0 && range[i].y < int(pts.size()))
            bands.push_back(CPoint(pts[size_t(from)].y, pts[size_t(range[i].y)].y));
    }
    m_officeMode = false;
    const int l = range[0].y - range[0].x, m = range[1].y - range[1].x;
    if (std::abs(l - m) > 14)
        return false;
    return l > m_minPoints && m > m_minPoints;
}

// Finds the two border lists in stages: threshold from the histogram, search along 100 stripes,
// smoothing, cutting at jumps, choice of the stretch around the fold by slope, and choice of the
// longest even runs. At the end the shorter list may be extended. Too few points on one pass end
// the whole method, so a list from the first pass stays but is not balanced.
void InScribedGeometery::Light_Detection(std::vector<CPoint>& upper, std::vector<CPoint>& lower, bool first,
                                         bool across)
{
    FvTrace("\n LAST Start  0 \n");
    if (!m_image || !m_image->pImg)
        return;
    const int W = m_image->width, H = m_image->height;
    const double c = m_correctionFactor;
    const long lM = m_leftMargin, rM = m_rightMargin;
    const unsigned T = m_officeType;
    const bool turn = T == BOOK_TYPE_90_DEGREES && m_searchParams.m_doAutomaticTurn == 2;

    int x0 = int(110 * c) + int(lM);
    const int xEnd = int(W - rM - 50);
    // Computed before x0 changes for the turned case, so the stripes keep their spacing and only
    // start further left. With W = 5110, c = 1 and no margins, x0 is 110 and sw 50, giving stripes
    // at 160, 210 and so on up to 5110, the image width, which isLineSegment leaves out.
    const int sw = across ? int((W - x0 - rM) / 100) : H / 100;
    const double sl = 0.6 / c;
    if (turn)
        x0 = int(50 * c);
    const int yTop = int(150 * c) + int(lM);
    const int yBottom = int(H - 50 * c);
    int lims[2][2] = {{yTop, yBottom}, {x0, xEnd}};
    std::vector<int> stripes(100);
    for (int i = 0; i < 100; ++i)
        stripes[size_t(i)] = x0 + (i + 1) * sw;

    // Both start at the opposite end of the image, so the first row found replaces them.
    m_upperBorderMinY = H;
    m_lowerBorderMaxY = 0;

    unsigned long bins[256];
    // The result needs no test, since image and pixels were checked at the top.
    calcHistogram(m_image, bins, 8);
    {
        const int lo = T > 127 ? 100 : 80;
        int peak = 0;
        unsigned long count = 0;
        for (int b = lo; b <= 179; ++b)
            if (bins[b] > count)
            {
                count = bins[b];
                peak = b;
            }
        // The threshold is the first grey value from the peak upwards whose count is below a fifth
        // of the peak's. With 5000 pixels at 120 the limit is 1000; if bin 138 is the first below
        // it, the threshold becomes 138 + 10 = 148.
        const unsigned long long limit = (unsigned long long)(double(count) * 0.2);
        for (int b = peak; b <= 174; ++b)
            if (bins[b] < limit)
            {
                m_roughThreshold = b;
                break;
            }
        // The floor is applied before the 10 is added, so the final threshold is at least 110.
        if (m_roughThreshold <= 99)
            m_roughThreshold = 100;
        m_roughThreshold += 10;
        FvTrace("rough detection threshold: %d", m_roughThreshold);
    }

    std::vector<CPoint> extra, bands;
    std::vector<std::vector<CPoint>> areas;
    const bool ok = AreaOfInterest(first, lims, stripes, across, extra, bands, areas);
    FvTrace("\n LAST Start  1 \n");

    for (int j = 0; j < 2; ++j)
    {
        const int off = int((across && j == 0 ? 400 : -400) * c);
        const int end = across ? off + yBottom / 2 : xEnd / 2;
        const int start = j == 0 ? yTop : (across ? yBottom : xEnd);
        const bool up = j == 0 ? first : false;

        bool again = false;
        if (ok && T == BOOK_TYPE_STAPLED_DOCUMENTS && !up)
        {
            // Points on or below the start row mean the search hit something at once. With H =
            // 3000 and c = 1 it starts at 2950; 25 hits in a row end at 2926 and give row 2951.
            // More than 6 such points bring a new search, now without office mode.
            int low = 0;
            for (const CPoint& p : areas[size_t(j)])
                low += p.y >= int(H - 50 * c);
            if (low > 6)
            {
                FvTrace("Stapled: do a new search!");
                again = true;
            }
        }
        std::vector<CPoint> pts;
        if (!ok || again)
            isLineSegment(start, end, stripes, up, across, pts);
        else
            pts = areas[size_t(j)];
        if (int(pts.size()) < m_minPoints)
            return;

        // Median of the rows; the last point keeps its own row.
        {
            std::vector<int> y(pts.size());
            for (size_t k = 0; k < pts.size(); ++k)
                y[k] = pts[k].y;
            Median().Medianfilter_1D(y.data(), nullptr, int(y.size()), 7);
            if (int(pts.size()) > m_minPoints)
                for (size_t k = 0; k + 1 < pts.size(); ++k)
                {
                    pts[k].y = y[k];
                    if (up)
                        m_upperBorderMinY = std::min(m_upperBorderMinY, y[k]);
                    else
                        m_lowerBorderMaxY = std::max(m_lowerBorderMaxY, y[k]);
                }
        }

        // Jumps near the ends cut the list there.
        std::vector<CPoint> d = adjacent_differences(pts);
        // Row jumps above 300 x c in the first third cut off everything before the last of them.
        // In the final third everything from the first jump on goes. d is cut along with pts,
        // because both are read by the same index.
        const int jump = int(300 * c + 0.5);
        {
            int n = int(pts.size()), a = 0;
            for (int i = 0; i < n / 3; ++i)
                if (std::abs(d[size_t(i)].y) > jump)
                    a = i;
            if (a > 0)
            {
                pts.erase(pts.begin(), pts.begin() + a);
                d.erase(d.begin(), d.begin() + a);
            }
            n = int(pts.size());
            int b = n - 1;
            for (int i = 2 * n / 3 + 1; i < n; ++i)
                if (std::abs(d[size_t(i)].y) > jump)
                {
                    b = i;
                    break;
                }
            if (b < n - 1)
            {
                pts.erase(pts.begin() + b, pts.end());
                d.erase(d.begin() + b, d.end());
            }
        }

        const int n = int(pts.size());
        // Slopes need at least two points; this border ends up empty, and the loop goes on.
        if (n < 2)
        {
            (up ? upper : lower).clear();
            continue;
        }
        std::vector<double> s(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
        {
            const CPoint& di = d[size_t(i)];
            // Two points in the same column get 1000 instead of a division by zero and so count as
            // steep. For the two types named below, a small row step undoes that: (0, 5) with c =
            // 1 ends as 0.001.
            s[size_t(i)] = di.x == 0 ? 1000.0 : double(di.y) / di.x;
            if ((T == BOOK_TYPE_STANDARD_OFFICE || T == BOOK_TYPE_STAPLED_DOCUMENTS) && 2 * s[size_t(i)] >= di.x &&
                std::abs(di.y) < 20 * c)
                s[size_t(i)] = 0.001;
        }
        int steep = 0, m = 0;
        double largest = 0.0;
        // Starts at 1 because entry 0 is not a slope between two kept points.
        for (int i = 1; i < n; ++i)
        {
            const double a = std::fabs(s[size_t(i)]);
            steep += a > sl;
            if (a > largest)
            {
                largest = a;
                m = i;
            }
        }
        // q is the half width of the stretch kept around the fold, so that about 2 x q points
        // remain where it is applied.
        int q = n / 4;
        if (T == BOOK_TYPE_90_DEGREES)
        {
            q = n / 3;
            if (3 * q > m_minPoints + 6)
                q -= 2;
        }
        const int k0 = T > 127 ? 0 : 1;
        int r0 = 0, r1 = n - 1;
        if (steep > 1 || T > 127)
        {
            // r0 becomes the first steep place before 3 x q and r1 the last one after it. If none
            // is found, they keep the ends of the list.
            for (int k = k0; k < 3 * q && k < n; ++k)
                if (std::fabs(s[size_t(k)]) > sl)
                {
                    r0 = k;
                    break;
                }
            for (int k = n - 1; k > 3 * q; --k)
                if (std::fabs(s[size_t(k)]) > sl)
                {
                    r1 = k;
                    break;
                }
            m_flatDocument[up ? 0 : 1] = false;
            if (T <= 127 && (r0 <= 1 || r1 == n - 1))
            {
                if (r1 == n - 1 && std::fabs(s[size_t(n - 1)]) > sl)
                    FvTrace("Light detection: max also found at the end.");
                else if (r0 != 0)
                {
                    if (pts[size_t(r0)].x > lM + 600 * c)
                    {
                        // Only one side of the fold was found, so the stretch is placed around it.
                        // With n = 80, q = 20 and r0 = 30 it runs from 10 to 50.
                        r0 = std::max(0, r0 - q);
                        r1 = std::min(n - 1, r0 + 2 * q);
                    }
                }
                else if (W - 600 * c - rM > pts[size_t(r1)].x)
                {
                    r1 = std::min(n - 1, r1 + q);
                    r0 = std::max(0, r1 - 2 * q);
                }
            }
        }
        else
        {
            const int h = n / 2;
            // Centres on the largest slope if that lies near the middle, else on the middle. For n
            // = 80 and q = 20, m = 50 gives 30 to 70, while m = 70 gives 20 to 60.
            if (h - q < m && m < h + q)
            {
                r0 = std::max(0, m - q);
                r1 = std::min(n - 1, m + q);
            }
            else
            {
                r0 = h - q;
                r1 = std::min(n - 1, h + q);
            }
            FvTrace("Light detection, Flat document");
            m_flatDocument[up ? 0 : 1] = true;
        }
        FvTrace("Light_Detection: left:%d right: %d", pts[size_t(r0)].x, pts[size_t(r1)].x);
        // The turned page keeps its points from the left end on, whichever stretch was chosen
        // above.
        if (turn)
            r0 = 0;

        std::vector<CPoint> sub;
        for (int k = r0; k <= r1 - 2; ++k)
            sub.push_back(pts[size_t(k)]);
        // This closing entry makes a large row step after the last real point, which ends the last
        // run in the loop below.
        sub.push_back(CPoint(0, 0));

        // Runs of small row steps.
        std::vector<std::vector<int>> groups;
        std::vector<int> run;
        for (size_t k = 1; k < sub.size(); ++k)
        {
            if (std::abs(sub[k].y - sub[k - 1].y) < 100 * c)
                run.push_back(int(k));
            else
            {
                groups.push_back(run);
                run.clear();
            }
        }
        // Without any large step the run was never stored; adding it here also guarantees that
        // groups[longest] exists.
        if (groups.empty())
            groups.push_back(run);
        size_t longest = 0;
        std::vector<size_t> big;
        for (size_t g = 0; g < groups.size(); ++g)
        {
            // With equal lengths the later run wins.
            if (groups[g].size() >= groups[longest].size())
                longest = g;
            if (double(groups[g].size()) > 20 * c)
                big.push_back(g);
        }
        bool two = false;
        if (big.size() > 1)
        {
            // Two long runs imply at least two groups, so both indices exist. Types up to 127 keep
            // both runs only if the first two groups differ by at most 5 entries.
            const int dd = std::abs(int(groups[0].size()) - int(groups[1].size()));
            two = T > 127 ? true : dd <= 5;
            if (T <= 127 && two)
            {
                std::vector<int>& g = groups[big[0]];
                const int last = g.back();
                // Lengthened within the list (its final entry is the closing (0, 0)).
                for (int k = last + 1; k <= last + dd - 1 && k <= int(sub.size()) - 1; ++k)
                    g.push_back(k);
            }
        }
        std::vector<CPoint> result;
        // Stops before the last index of the run, so the closing (0, 0) is not copied even if a
        // run reaches it. Rows 300, 302, 305, 309 and the closing 0 give the run 1, 2, 3, of which
        // 1 and 2 are copied.
        auto take = [&](const std::vector<int>& g) {
            if (!g.empty())
                for (int k = g.front(); k < g.back(); ++k)
                    result.push_back(sub[size_t(k)]);
        };
        if (two)
            for (size_t g : big)
                take(groups[g]);
        else if (turn)
            result.assign(sub.begin(), sub.end() - 1);
        else
            take(groups[longest]);
        (up ? upper : lower) = result;
    }

    // Balancing the counts of the two lists.
    const int nU = int(upper.size()), nL = int(lower.size());
    // With 50 upper points, balancing starts when the lower list has fewer than 40 or more than
    // 60.
    if (T <= 127 && (0.8 * nU > nL || nL > 1.2 * nU))
    {
        // True if the upper border starts further down in the image than it ends, judged by the
        // sum of three rows at each end. It decides which of the two rules below picks the end to
        // extend.
        const bool tilt =
            nU > 6 && (upper[0].y + upper[1].y + upper[2].y) -
                              (upper[size_t(nU - 3)].y + upper[size_t(nU - 2)].y + upper[size_t(nU - 1)].y) >
                          0;
        int dL = 0, dR = 0;
        if (nU > 1 && nL > 0)
        {
            // A positive dL means that the upper list starts further right, a positive dR that the
            // lower list ends further right.
            dL = upper[0].x - lower[0].x;
            dR = lower[size_t(nL - 1)].x - upper[size_t(nU - 1)].x;
        }
        else if (nU > 1)
            dL = upper[0].x;
        else if (nL > 1)
            dR = lower[size_t(nL - 1)].x;
        int diff = std::abs(nU - nL);
        bool ruleA = true;
        if (dL > dR && dR < 0)
            ruleA = false;
        bool ruleB = false;
        if (dL < 0 && dR < 0)
            ruleB = dL < dR;
        else if (dL > 0 && dR < 0)
            ruleB = true;
        const bool extendUpper = nU < nL;
        const bool atStart = (extendUpper && !tilt) || (!extendUpper && tilt) ? ruleA : ruleB;
        std::vector<CPoint>& X = extendUpper ? upper : lower;
        const bool flat = m_flatDocument[extendUpper ? 0 : 1];
        // A flat document is extended at both ends, so each end gets half of the missing points:
        // 40 against 60 gives 10 and 10.
        if (flat)
            diff /= 2;
        // A list of fewer than two points has no step to continue.
        if (X.size() >= 2)
        {
            if (atStart || flat)
            {
                // Continues the first step backwards. From (200, 300) and (240, 302) the step is
                // (40, 2), so the new points are (160, 298), then (120, 296). Counting k down puts
                // the farthest one first and keeps the list in order.
                const CPoint f = X[0], step(X[1].x - X[0].x, X[1].y - X[0].y);
                std::vector<CPoint> front;
                for (int k = diff; k >= 1; --k)
                    front.push_back(CPoint(f.x - k * step.x, f.y - k * step.y));
                X.insert(X.begin(), front.begin(), front.end());
            }
            if (!atStart || flat)
            {
                const CPoint l = X.back(), step(X.back().x - X[X.size() - 2].x, X.back().y - X[X.size() - 2].y);
                for (int k = 1; k <= diff; ++k)
                    X.push_back(CPoint(l.x + k * step.x, l.y + k * step.y));
            }
        }
    }
    FvTrace("\n LAST Start  4 \n");
}

// Counts hits along row p.y, every 10 columns, on both sides of p.x. Returns 1 if only the left
// side has clearly many, -1 if only the right side has, and 0 if undecided. With c = 1, 45 left
// and 12 right give 1, but 45 and 30 give 0.
int InScribedGeometery::FindturningEdge(const CPoint& p, bool across, bool down)
{
    int left = 0, right = 0, res[3];
    for (long x = m_leftMargin; x < m_image->width - 100 - m_rightMargin; x += 10)
    {
        // The threshold is lowered by 30 and held at 0 or more, since a negative value would wrap
        // in the unsigned conversion.
        Rough_FilterF(res, CPoint(int(x), p.y), across, down, unsigned(std::max(0, m_roughThreshold - 30)));
        if (res[0] == 0)
            ++(x < p.x ? left : right);
    }
    const int lim = int(30 * m_correctionFactor);
    if (left > lim && right < lim)
        return 1;
    if (left < lim && right > lim)
        return -1;
    return 0;
}

namespace
{
// The strongest row step of three columns (weights 1, 2, 1) within three rows of y: its row offset, or 255.
unsigned short row_step(const IMG& img, int x0, int y, bool darkToBright, int limit)
{
    const int pp = img.pixelpitch;
    // For grey images the offset is 0, so the three passes read the same bytes and the maximum
    // changes nothing.
    const int third = img.numColorChannels > 1 ? short(pp / 3) : 0;
    const int offsets[3] = {0, third, 2 * third};
    int v[3][7];
    for (int o = 0; o < 3; ++o)
        for (int r = 0; r < 7; ++r)
        {
            const BYTE* p = pixel_address(img, x0, y - 3 + r) + offsets[o];
            v[o][r] = short(p[0] + 2 * p[pp] + p[2 * pp]);
        }
    int best = 0, at = 0;
    for (int k = 0; k < 5; ++k)
    {
        int D = -100000;
        // Compares rows two apart, so the step belongs to the row between them: k = 2 compares y -
        // 1 with y + 1 and stands for offset 0, hence at - 2 at the end.
        for (int o = 0; o < 3; ++o)
            D = std::max(D, darkToBright ? v[o][k + 2] - v[o][k] : v[o][k] - v[o][k + 2]);
        if (k == 0 || D > best)
        {
            best = D;
            at = k;
        }
    }
    if (best < limit)
        return 255;
    return (unsigned short)(at - 2);
}
} // namespace

// Looks for dark above bright in the point's own column and the two to its left, which is why the
// call starts at p.x - 2.
unsigned short InScribedGeometery::GibYDiffLinksBW(CPoint p)
{
    const IMG& img = *m_image;
    if (p.x <= m_leftMargin + 1 || p.y <= 2 || p.y >= img.height - 3 || p.x < 2 || p.x >= img.width)
        return 255;
    return row_step(img, p.x - 2, p.y, true, m_minGradient);
}

unsigned short InScribedGeometery::GibYDiffRechtsBW(CPoint p)
{
    const IMG& img = *m_image;
    if (p.x > img.width - 3 - m_rightMargin || p.y <= 2 || p.y >= img.height - 3 || p.x < 0)
        return 255;
    return row_step(img, p.x, p.y, true, m_minGradient);
}

unsigned short InScribedGeometery::GibYDiffLinksWB(CPoint p)
{
    const IMG& img = *m_image;
    if (p.x < 2 || p.x > img.width - 3 - m_rightMargin || p.y <= 2 || p.y >= img.height - 3)
        return 255;
    // The bright to dark step must be half as strong again as the dark to bright one.
    return row_step(img, p.x - 2, p.y, false, int(1.5 * m_minGradient));
}

unsigned short InScribedGeometery::GibYDiffRechtsWB(CPoint p)
{
    const IMG& img = *m_image;
    if (p.x > img.width - 3 - m_rightMargin || p.y <= 2 || p.y >= img.height - 3 || p.x < 0)
        return 255;
    return row_step(img, p.x, p.y, false, int(1.5 * m_minGradient));
}

namespace
{
// The older edge-direction test: seven candidates over the first byte of columns c0, c1, c2.
unsigned short seven_candidates(const IMG& img, int x, int y, int dir, int minGradient, bool left)
{
    auto P = [&](int u, int v) { return int(*pixel_address(img, u, v)); };
    const int c0 = x, c1 = x + dir, c2 = x + 2 * dir;
    const int values[7] = {
        std::abs(P(c1, y + 1) - P(c1, y - 1) + P(c2, y + 1) - P(c2, y - 1)),
        std::abs(P(c2, y) - P(c2, y - 2) + (P(c1, y + 1) - P(c1, y - 1) + P(c1, y) - P(c1, y - 2)) / 2),
        std::abs(P(c2, y - 1) - P(c2, y - 3) + P(c1, y) - P(c1, y - 2)),
        std::abs(P(c1, y - 1) - P(c1, y - 3) + (P(c1, y) - P(c1, y - 2) + P(c0, y) - P(c0, y - 2)) / 2),
        std::abs(P(c2, y + 2) - P(c2, y) + (P(c1, y + 2) - P(c1, y) + P(c1, y + 1) - P(c1, y - 1)) / 2),
        std::abs(P(c2, y + 3) - P(c2, y + 1) + P(c1, y + 2) - P(c1, y)),
        std::abs(P(c1, y + 3) - P(c1, y + 1) + (P(c0, y + 2) - P(c0, y) + P(c1, y + 2) - P(c1, y)) / 2),
    };
    const int offsets[7] = {0, -1, -1, -2, 1, 1, 2};
    int best = 0;
    // On equal values the earlier candidate stays, so the level edge at index 0 wins ties.
    for (int k = 1; k < 7; ++k)
        if (values[k] > values[best])
            best = k;
    if (values[best] < minGradient)
        return 255;
    int offset = offsets[best];
    // The left form limits the offset to one row, so a candidate with 2 or -2 moves a single row.
    if (left)
        offset = std::max(-1, std::min(1, offset));
    return (unsigned short)offset;
}
} // namespace

unsigned short InScribedGeometery::GibYDiffRechts(CPoint p)
{
    const IMG& img = *m_image;
    // The candidates read three rows up and down, and p.y <= height - 4 keeps y + 3 on the last
    // row at most.
    if (p.x > img.width - 4 - m_rightMargin || p.y < 4 || p.y > img.height - 4 || p.x < 0)
        return 255;
    return seven_candidates(img, p.x, p.y, 1, m_minGradient, false);
}

unsigned short InScribedGeometery::GibYDiffLinks(CPoint p)
{
    const IMG& img = *m_image;
    if (p.x <= m_leftMargin + 3 || p.y < 4 || p.y > img.height - 4 || p.x < 2 || p.x >= img.width)
        return 255;
    return seven_candidates(img, p.x, p.y, -1, m_minGradient, true);
}

// Sums grey differences along the left, middle and right column of the rectangle; a low sum means
// an even area. 0 is also returned when nothing could be measured, so callers cannot tell that
// from a perfectly even area.
int InScribedGeometery::calcHomogeneity(IMG* image, CRect* rect, int mode, int minBright)
{
    if (!image || !image->pImg || !rect)
        return 0;
    const IMG& img = *image;
    const int H = img.height, W = img.width;
    const int h = rect->Height();
    // An empty rectangle has nothing to measure.
    if (rect->top <= 100 || h >= H - 100 || h <= 0)
        return 0;
    // Distance between the compared pixels, both down and across. Starting i at d puts the upper
    // pixel of the first pair on the top row of the rectangle.
    const int d = int(4 * m_correctionFactor);
    const int columns[3] = {rect->left, int(rect->Width() / 2.0 + rect->left), rect->right};
    int S[3] = {0, 0, 0};
    long long Br[3] = {0, 0, 0};
    const int bytes = img.numColorChannels > 1 ? 3 : 1;
    for (int i = d; i < h + d; ++i)
    {
        const int row = rect->top + i;
        if (row >= H - 1 || row - d < 0)
            continue;
        for (int k = 0; k < 3; ++k)
        {
            const int x = columns[k];
            // Columns whose neighbour leaves the image are not measured.
            if (x < 0 || x + d >= W)
                continue;
            for (int o = 0; o < bytes; ++o)
            {
                const int A = pixel_address(img, x, row)[o];
                const int B = pixel_address(img, x, row - d)[o];
                const int C = pixel_address(img, x + d, row - d)[o];
                // Two saturated pixels count 5 instead of 0, so a fully overexposed area does not
                // pass as perfectly even.
                S[k] += A > 254 && B > 254 ? 5 : std::abs(A - B);
                S[k] += C > 254 && B > 254 ? 5 : std::abs(B - C);
                if (o == 0)
                    Br[k] += A + B + C;
            }
        }
    }
    // One column with a mean brightness below minBright switches to the plain sum. A column that
    // was skipped has brightness 0, so it does the same for a positive minBright.
    for (int k = 0; k < 3; ++k)
        if (Br[k] / h / 3 < minBright)
            mode = 0;
    if (mode == 0)
        return S[0] + S[1] + S[2];
    int sorted[3] = {S[0], S[1], S[2]};
    std::sort(sorted, sorted + 3);
    // Leaves out the least even column and scales the other two up to three, which keeps the
    // result comparable with mode 0. Sums of 100, 120 and 500 give 330 instead of 720.
    return int(3.0 * (sorted[0] + sorted[1]) / 2.0);
}
