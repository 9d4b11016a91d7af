// The second contour finder: column probes, border lines and corners, fold points of border stretches, re-traced
// border lists, side borders and the blockwise regression smoothing.
#include "ExtendedGeometry_new.h"

#include "numerics/PointCast.h"
#include "numerics/TemplateCurve.h"
#include "numerics/saturate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

using fvgeo::as_cpoint;
using fvgeo::as_point;

namespace
{
// Every 8 points of a worked list as fitted by a straight line: block 0 holds the points 0..7, block b >= 1 the
// points 8b - 4 .. 8b + 3. Blocks that would reach past the list are not fitted.
template <class Out> std::vector<Out> block_fit(const std::vector<CPoint>& worked, int blocks)
{
    std::vector<Out> out;
    for (int b = 0; b < blocks; ++b)
    {
        // The starts are 0, 4, 12, 20 and so on, so blocks 0 and 1 overlap and the points 4 to 7
        // appear twice in the output, once from each fit. A list of 20 points with 2 blocks gives
        // the points 0 to 7 and 4 to 11, 16 in all.
        const int first = b == 0 ? 0 : 8 * b - 4;
        if (first + 8 > int(worked.size()))
            break;
        std::vector<CPoint> block(worked.begin() + first, worked.begin() + first + 8);
        LinearRegression line(&block);
        for (const CPoint& p : block)
        {
            // Only y is replaced by the fitted line. Each point keeps its x, so the spacing of the
            // columns survives the smoothing.
            const double y = line.getIntercept() + p.x * line.getSlope();
            if constexpr (std::is_same_v<Out, CPoint>)
                out.push_back(CPoint(p.x, trunc_int(y)));
            else
                out.push_back(Point(p.x, y));
        }
    }
    return out;
}
} // namespace

ExtendedGeometry::ExtendedGeometry()
{
}

// The image is borrowed: the destructor does not release it, and the drawing methods write into
// its pixels, so it must outlive this object.
ExtendedGeometry::ExtendedGeometry(IMG* img, int debugFlags) : m_img(img), m_debugFlags(debugFlags)
{
}

ExtendedGeometry::~ExtendedGeometry()
{
}

int ExtendedGeometry::Byte(int x, int y, int channel, int k) const
{
    // The value -1 means outside the image. The probes rely on it, because their scans may start
    // beyond an edge.
    if (!m_img || !m_img->pImg || x < 0 || y < 0 || x >= m_img->width || y >= m_img->height)
        return -1;
    const long long rowStart = (long long)(y * double(m_img->effLinePitch));
    const long long at = channel + (long long)(x * double(m_img->pixelpitch)) + k;
    // The row test covers channel and k too, so the last pixel cannot read into the next row. With
    // one byte per pixel, k = 2 at x = width - 1 gives -1.
    if (at < 0 || at >= (long long)m_img->width * m_img->pixelpitch)
        return -1;
    return m_img->pImg[rowStart + at];
}

int ExtendedGeometry::Brightest(int x, int y, int channel) const
{
    // As Byte returns -1 outside the image, the maximum is negative only if all three bytes are
    // unavailable. With one byte per pixel the three bytes are those of x, x + 1 and x + 2.
    return std::max(Byte(x, y, channel, 0), std::max(Byte(x, y, channel, 1), Byte(x, y, channel, 2)));
}

void ExtendedGeometry::RetrieveVertical(CPoint const& p, int const& channel, int& a, int& b, bool single)
{
    // Both responses start at 0, so a probe that touches the outside of the image fails the
    // thresholds of the callers.
    a = b = 0;
    int v[3];
    for (int r = 0; r < 3; ++r)
    {
        // The single mode reads one byte at offset 2 of the pixel, the other mode the brightest of
        // three.
        v[r] = single ? Byte(p.x, p.y - 1 + r, channel, 2) : Brightest(p.x, p.y - 1 + r, channel);
        if (v[r] < 0)
            return;
    }
    const int T = v[0], M = v[1], Bo = v[2];
    // Each response compares one outer row with the two others. For rows 200, 200, 170 a is 60 and
    // b is 30, so a threshold of 25 on both accepts the step. For 200, 200, 180 they are 40 and
    // 20, and b rejects it. An even area gives 0 for both.
    a = std::abs(T + M - 2 * Bo);
    b = std::abs(Bo + M - 2 * T);
}

void ExtendedGeometry::RetrieveHorizontal(CPoint const& p, int const& channel, int& a, int& b)
{
    a = b = 0;
    int v[3];
    for (int k = 0; k < 3; ++k)
    {
        // This is the same measure as in RetrieveVertical, taken over three neighbouring columns,
        // so it reacts to upright edges.
        v[k] = Brightest(p.x - 1 + k, p.y, channel);
        if (v[k] < 0)
            return;
    }
    const int L = v[0], M = v[1], R = v[2];
    a = std::abs(L + M - 2 * R);
    b = std::abs(R + M - 2 * L);
}

bool ExtendedGeometry::RetrieveVerticalIn_S(CPoint const& p)
{
    if (!m_img || p.y < 4 || p.y >= m_img->height - 9)
        return false;
    // In BGR order the third byte is the red one; other layouts use the first byte.
    const int ch = m_img->ColChannelUsage == CCH_BGR && m_img->numColorChannels > 1 ? 2 : 0;
    int sum[3] = {0, 0, 0};
    for (int r = 0; r < 9; ++r)
    {
        // Nine rows from y - 3 to y + 5 are averaged in three bands of three, which dampens single
        // noisy rows. Bands of 200, 200 and 180 give 40 and pass the limit of 30, while 200, 200
        // and 185 give exactly 30 and fail.
        const int v = Byte(p.x, p.y - 3 + r, ch, 0);
        if (v < 0)
            return false;
        sum[r / 3] += v;
    }
    const int top = sum[0] / 3, mid = sum[1] / 3, bot = sum[2] / 3;
    return std::abs(top + mid - 2 * bot) > 30;
}

void ExtendedGeometry::DrawCorner(CPoint const& c, int channel)
{
    // The mark covers 4 by 4 pixels, for c = (10, 20) the columns 9 to 12 and rows 19 to 22. It
    // goes into the same image that is probed, so later probes nearby can read the value 250.
    // Positions outside the image are skipped.
    for (int y = c.y - 1; y <= c.y + 2; ++y)
        for (int x = c.x - 1; x <= c.x + 2; ++x)
            if (Byte(x, y, channel, 0) >= 0)
                m_img->pImg[(long long)(y * double(m_img->effLinePitch)) + channel +
                            (long long)(x * double(m_img->pixelpitch))] = 250;
}

void ExtendedGeometry::DebugImage(const std::vector<CPoint>& list, int channel)
{
    for (const CPoint& p : list)
        if (Byte(p.x, p.y, channel, 0) >= 0)
            m_img->pImg[(long long)(p.y * double(m_img->effLinePitch)) + channel +
                        (long long)(p.x * double(m_img->pixelpitch))] = 250;
}

void ExtendedGeometry::DebugImage(const std::vector<Point>& list, int channel)
{
    std::vector<CPoint> points;
    for (const Point& p : list)
        points.push_back(as_cpoint(p));
    DebugImage(points, channel);
}

std::vector<CPoint> ExtendedGeometry::UpperGeometery(std::vector<CPoint>& list)
{
    // The column probe this once ran here kept none of its hits; it is left out.
    return list;
}

void ExtendedGeometry::UpperBookLimitLine(Point*)
{
}

std::vector<CPoint> ExtendedGeometry::LowerGeometery(std::vector<CPoint>& list)
{
    // The outcome goes into members, and the list is returned as it came. BookBorder must have set
    // both border lines before, since they bound the columns searched here.
    if (!m_img || !m_img->pImg)
        return list;
    const int H = m_img->height;
    P3D u1, u2;
    u1.VectorNormalize(
        P3D(m_leftBorderLine[1].x - m_leftBorderLine[0].x, m_leftBorderLine[1].y - m_leftBorderLine[0].y, 0.0));
    u2.VectorNormalize(
        P3D(m_rightBorderLine[1].x - m_rightBorderLine[0].x, m_rightBorderLine[1].y - m_rightBorderLine[0].y, 0.0));
    // The unit direction of the border times the height estimates where it arrives at the bottom,
    // with 200 pixels of margin. A border from (100, 500) to (130, 1500) and a height of 2000 give
    // 159 - 200 = -41. Columns outside the image simply produce no hits.
    const int xL = trunc_int(u1.x * H + m_leftBorderLine[0].x) - 200;
    const int xR = trunc_int(H * u2.x + m_rightBorderLine[0].x) + 200;
    std::vector<CPoint> hits;
    for (int x = xL; x < xR; x += 16)
        for (int y = H - 4; y > (H - 3) / 2; --y)
        {
            int a, b;
            RetrieveVertical(CPoint(x, y), 0, a, b, true);
            if (a > 25 && b > 25)
            {
                hits.push_back(CPoint(x, y));
                break;
            }
        }
    // The three windows need 60 hits.
    if (hits.size() < 60)
        return list;
    // The first and last 50 hits describe the lower edge near the two borders, and the 60 around
    // the middle contain the fold. With exactly 60 hits h is 30 and the middle window is the whole
    // list, so the windows may overlap.
    const std::vector<CPoint> first(hits.begin(), hits.begin() + 50);
    const std::vector<CPoint> last(hits.end() - 50, hits.end());
    const size_t h = hits.size() / 2;
    const std::vector<CPoint> mid(hits.begin() + ptrdiff_t(h - 30), hits.begin() + ptrdiff_t(h + 30));
    std::vector<CPoint> lineL, lineR;
    SelectedOnlyLimtedPKT(m_bottomLeftLine, lineL, first, false);
    FetchInterSection(m_bottomCorners[0], lineL, m_leftBorderLine);
    SelectedOnlyLimtedPKT(m_bottomRightLine, lineR, last, false);
    FetchInterSection(m_bottomCorners[1], lineR, m_rightBorderLine);
    int idx = 0;
    EstimateAvectorFolding(idx, mid, &m_bottomFold, false);
    // The corners and the fold must be known before this, as they are the end points of the
    // re-tracing. Both calls go from left to right, which lets SetNewFoldingPointFromLeftRight
    // join the lists end to start.
    ReStimateThePoints(0, true, m_bottomCorners[0], m_bottomFold, m_leftContours[1]);
    ReStimateThePoints(1, true, m_bottomFold, m_bottomCorners[1], m_rightContours[1]);
    return list;
}

void ExtendedGeometry::SelectedOnlyLimtedPKT(Point& line, std::vector<CPoint>& out, const std::vector<CPoint>& in,
                                             bool trimEnd)
{
    const int N = int(in.size());
    int cut = N < 104 ? 25 : N / 4;
    if (!trimEnd)
        cut = 0;
    // At most 50 points before the cut are used. With trimEnd and 200 points the cut is 50 and the
    // points 100 to 149 remain; without it the last 50 are taken.
    const int end = std::max(0, N - cut);
    const int begin = std::max(0, end - 50);
    std::vector<CPoint> smooth;
    SimpleSmooth(std::vector<CPoint>(in.begin() + begin, in.begin() + end), smooth);
    LinearRegression fit(&smooth);
    // The slope is stored in x and the intercept in y, the form in which BookBorder reads its
    // line.
    line = Point(fit.getSlope(), fit.getIntercept());
    for (const CPoint& p : smooth)
        out.push_back(CPoint(p.x, trunc_int(line.y + p.x * line.x)));
    if (m_debugFlags & 0x100)
        DebugImage(out, 1);
}

void ExtendedGeometry::SimpleSmooth(const std::vector<CPoint>& in, std::vector<CPoint>& out)
{
    // A point stays only if its successor differs by less than 17 rows, and the last point is
    // always dropped for lack of one. Rows 100, 110, 140 keep only the 100. Results are appended
    // to out.
    for (size_t i = 0; i + 1 < in.size(); ++i)
        if (std::abs(in[i + 1].y - in[i].y) < 17)
            out.push_back(in[i]);
}

void ExtendedGeometry::FetchInterSection(CPoint& out, const std::vector<CPoint>& points, CPoint* segment)
{
    // On each early return out keeps its value, so callers preset it or accept the previous one. A
    // list of two points also ends without a result, because the last but one is then the first
    // and the direction is zero.
    if (points.size() < 2 || !segment)
        return;
    const Point E = as_point(points[points.size() - 2]), F = as_point(points[0]);
    const Point s = as_point(segment[1]) - as_point(segment[0]);
    const Point d = E - F;
    const double len = s.getLength();
    if (len == 0.0)
        return;
    const Point nrm(-s.y / len, s.x / len);
    const double den = nrm.x * d.x + nrm.y * d.y;
    if (den == 0.0)
        return;
    // This solves for the point of the line through E and F that lies on the segment's line. With
    // E = (100, 50), F = (0, 50) and a segment from (20, 0) to (20, 100), t is 0.8 and the result
    // is (20, 50). The segment counts as endless, so the result may lie beyond its ends.
    const double t = ((nrm.x * E.x + nrm.y * E.y) - (nrm.x * segment[1].x + nrm.y * segment[1].y)) / den;
    out = CPoint(trunc_int(E.x - d.x * t), trunc_int(E.y - d.y * t));
    DrawCorner(out, 1);
}

void ExtendedGeometry::EstimateAvectorFolding(int& idx, const std::vector<CPoint>& points, CPoint* found, bool top)
{
    const double limit = top ? 100.0 : 200.0;
    const int N = int(points.size());
    // If no point qualifies, idx and found stay unchanged, so the caller's starting values act as
    // the fallback.
    if (N < 2 || !found)
        return;
    int i0 = 0, i1 = N - 1;
    if (N > 40)
    {
        // Ten points at either end of a longer list are left out, so stray ends do not tilt the
        // chord. A list of 60 uses the points 10 to 49.
        i0 = 10;
        i1 = N - 11;
    }
    const Point A = as_point(points[size_t(i0)]), B = as_point(points[size_t(i1)]);
    const Point s = (A - B).Normalize();
    const Point nrm(s.y, -s.x);
    double best = 1.0;
    for (int i = i0; i < i1; ++i)
    {
        const Point p = as_point(points[size_t(i)]);
        const double along = (p - B).x * nrm.x + (p - B).y * nrm.y;
        const Point v = nrm * -along; // the foot on the chord minus the point
        const double dist = v.getLength();
        // For a list running left to right, side is positive when the point has a smaller y than
        // the chord. With a chord at y = 100, a point at y = 70 gives 30 and one at y = 130 gives
        // -30. Only the bottom search rejects the negative side.
        const double side = nrm.x * v.x + nrm.y * v.y;
        // Starting best at 1 ignores deviations below one pixel, and of equally distant points the
        // later one wins. Points at the limit or beyond count as outliers.
        if (dist < limit && (top || side >= 0.0) && dist >= best)
        {
            best = dist;
            idx = i;
            *found = points[size_t(i)];
        }
    }
}

CPoint ExtendedGeometry::AroundaFolderArea(const std::vector<CPoint>& band, std::vector<CPoint>&, bool top)
{
    const int threshold = top ? 15 : 25;
    std::vector<CPoint> dense;
    for (size_t i = 0; i + 1 < band.size(); ++i)
    {
        const Point p = as_point(band[i]), q = as_point(band[i + 1]);
        // A jump of 40 rows or more between neighbours is treated as a break, and no points are
        // filled in across it.
        if (std::fabs(q.y - p.y) >= 40)
            continue;
        const Point d = q - p;
        const Point u = d.Normalize();
        const int count = int(d.x / 4.0);
        // The gap is filled in steps of 4 pixels: neighbours 8 columns apart in the same row give
        // 2 points, 24 columns apart 6. The second condition keeps the start point even when the
        // gap is shorter than 4.
        for (int j = 0; j < count || j == 0; ++j)
            dense.push_back(as_cpoint(p + u * (4.0 * j)));
    }
    std::vector<CPoint> smooth, edges;
    SimpleSmooth(dense, smooth);
    for (const CPoint& q : smooth)
        for (int y = q.y + 10; y > q.y - 10; --y)
        {
            int a, b;
            RetrieveVertical(CPoint(q.x, y), 0, a, b, false);
            if (a > threshold && b > threshold)
            {
                edges.push_back(CPoint(q.x, y));
                break;
            }
        }
    // The point (0, 0) is returned when no edge deviates enough from the chord.
    CPoint found(0, 0);
    int idx = 0;
    EstimateAvectorFolding(idx, edges, &found, true);
    return found;
}

void ExtendedGeometry::ReStimateThePoints(int, bool bottom, CPoint const& A, CPoint const& B, std::vector<CPoint>& out)
{
    if (!m_img)
        return;
    const Point d = as_point(B) - as_point(A);
    const Point u = d.Normalize();
    const double L = d.getLength();
    for (int s = 0; s < L; s += 8)
    {
        // The scan starts below the straight line from A to B, by 300 rows at the bottom and 100
        // at the top, and moves up to just under 100 rows above it. For a level line at y = 1000
        // the bottom search covers 1300 down to 901.
        Point q = Point(A.x, A.y + (bottom ? 300 : 100)) + u * double(s);
        // A start too close to the lower image edge or past it is raised by 200 rows. Rows still
        // outside give zero responses and are passed over.
        if (q.y > m_img->height - 4)
            q.y -= 200;
        const int x = trunc_int(q.x);
        const int yEnd = trunc_int(s * u.y + A.y - 100);
        for (int y = trunc_int(q.y); y > yEnd; --y)
        {
            int a, b;
            RetrieveVertical(CPoint(x, y), 0, a, b, bottom);
            if (a > 25 && b > 25)
            {
                // Hits are appended and the list is not cleared first. Their order follows the
                // direction from A to B.
                out.push_back(CPoint(x, y));
                break;
            }
        }
    }
}

void ExtendedGeometry::DetektTopCurvature_ext(CPoint const& A, CPoint const& B, std::vector<CPoint>& list)
{
    const int yMax = std::max(A.y, B.y) + 300;
    std::vector<CPoint> band;
    for (int x = A.x; x < B.x; x += 8)
    {
        // Here first takes the first strong edge and last the latest edge row after it. With
        // strong edges at 200, weaker ones of 25 at 203 and nothing below, last is 203 and the
        // scan stops at row 304, more than 100 rows on.
        CPoint first(0, 0), last(0, 0);
        for (int y = 50; y < yMax; ++y)
        {
            int a, b;
            RetrieveVertical(CPoint(x, y), 0, a, b, false);
            if (a < 21 || b < 21)
            {
                if (last.y != 0 && y - last.y > 100)
                    break;
            }
            else if (first.x == 0 && a > 30 && b > 30)
                first = CPoint(x, y);
            else
                last = CPoint(x, y);
        }
        // Only columns within 299 pixels of the band centre are used. A column without a hit
        // leaves last at (0, 0), which this test drops when the centre is at x = 300 or more.
        if (m_topBandCentre.x - 299 <= last.x && last.x <= m_topBandCentre.x + 299)
            band.push_back(last);
    }
    // The order matters: the fold splits the upper contour, LowerGeometery fills the lower lists,
    // and only then can both pairs of lists be joined and split again. The top corners, the band
    // centre and the border lines must be set before the call.
    m_topFold = AroundaFolderArea(band, list, true);
    ReStimateThePoints(0, false, m_topCorners[0], m_topFold, m_leftContours[0]);
    ReStimateThePoints(1, false, m_topFold, m_topCorners[1], m_rightContours[0]);
    std::vector<CPoint> empty;
    LowerGeometery(empty);
    m_topFoldSplit = SetNewFoldingPointFromLeftRight(0, m_topContour);
    m_bottomFoldSplit = SetNewFoldingPointFromLeftRight(1, m_bottomContour);
}

P3D ExtendedGeometry::SetNewFoldingPointFromLeftRight(int k, std::vector<CPoint>& joined)
{
    if (k < 0 || k > 1)
        return P3D();
    std::vector<CPoint>& L = m_leftContours[k];
    std::vector<CPoint>& R = m_rightContours[k];
    // The junction needs 20 points of each list.
    if (L.size() < 20 || R.size() < 20)
        return P3D();
    // The junction has exactly 40 points, so EstimateAvectorFolding does not trim its ends and idx
    // counts from the start of this list.
    std::vector<CPoint> junction(L.end() - 20, L.end());
    junction.insert(junction.end(), R.begin(), R.begin() + 20);
    CPoint c(0, 0);
    int idx = 20; // the junction itself when no point qualifies
    EstimateAvectorFolding(idx, junction, &c, k == 0);
    // This turns the junction index into an index of the joined list. With 150 left points and idx
    // 25, pos is 155, and of 280 points the left list gets 155 and the right one 125.
    const int pos = idx + int(L.size()) - 20;
    joined = L;
    joined.insert(joined.end(), R.begin(), R.end());
    // The lists are divided anew only if more than 100 points lie on both sides. The joined list
    // and pos are delivered in any case.
    if (pos > 100 && int(joined.size()) - pos > 100)
    {
        L.assign(joined.begin(), joined.begin() + pos);
        R.assign(joined.begin() + pos, joined.end());
    }
    // The z value carries the split index, which the smoothing methods read back as fold.z.
    return P3D(c.x, c.y, pos);
}

void ExtendedGeometry::DetektBottomCurvature(CPoint const& A, CPoint const& B, std::vector<CPoint>& out)
{
    const int yMax = std::max(A.y, B.y) + 100;
    for (int x = A.x; x < B.x; x += 8)
    {
        // The topmost strong edge serves as the reference, and a column without one is skipped.
        int y0 = -1;
        for (int y = 50; y < yMax; ++y)
        {
            int a, b;
            RetrieveVertical(CPoint(x, y), 0, a, b, false);
            if (a > 30 && b > 30)
            {
                y0 = y;
                break;
            }
        }
        if (y0 < 0)
            continue;
        // The second pass looks for the lowest edge within 150 rows below the reference, with a
        // lower threshold. For y0 = 200 it tests rows 350 down to 201, so the reference itself is
        // never reported.
        for (int y = y0 + 150; y > y0; --y)
        {
            int a, b;
            RetrieveVertical(CPoint(x, y), 0, a, b, false);
            if (a > 20 && b > 20)
            {
                out.push_back(CPoint(x, y));
                break;
            }
        }
    }
}

bool ExtendedGeometry::RetrieveBetweenPoints(CPoint const& A, CPoint const& B, std::vector<CPoint>& out)
{
    const Point d = as_point(B) - as_point(A);
    const double L = d.getLength();
    const Point u = d.Normalize();
    out.clear();
    // Points are set every 8 pixels from A, and B itself is not added. A length of 100 gives 12
    // points, the last one 88 pixels from A; a length of 10 or less gives none. The return value
    // carries no information.
    if (L > 10)
        for (int i = 0; i < int(L / 8.0); ++i)
            out.push_back(as_cpoint(as_point(A) + u * (8.0 * i)));
    return false;
}

bool ExtendedGeometry::SearchLocalPoint(CPoint const& p, Point dir, CPoint& out)
{
    // The search runs along the column only, and dir.y scales its range: 1 covers 20 rows below p
    // to 19 above. With dir.y at zero or negative the range is empty and the result is false.
    const int yEnd = trunc_int(p.y - 20 * dir.y);
    for (int y = trunc_int(p.y + 20 * dir.y); y > yEnd; --y)
    {
        int a, b;
        RetrieveVertical(CPoint(p.x, y), 0, a, b, true);
        if (a > 15 && b > 15)
        {
            out = CPoint(p.x, y);
            return true;
        }
    }
    return false;
}

CPoint ExtendedGeometry::BookBorder(int const& side, Point const& line, const std::vector<CPoint>& points,
                                    CPoint* corners)
{
    if (!m_img || !corners)
        return CPoint(0, 0);
    const int W = m_img->width, H = m_img->height;
    const int q = H / 4;
    // The reference row lies 500 rows below the upper line, taken at x = 0 for the left side and
    // at x = W for the right. This keeps the probed rows clear of the upper edge.
    const int yRef = side == 0 ? trunc_int(std::max(line.y + 500, double(q))) : trunc_int(W * line.x + line.y + 500);
    bool found[4] = {false, false, false, false};
    int counts[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k)
        corners[k] = CPoint(0, 0);
    // Both sides are scanned from the outer edge towards the middle, so the outermost edge in each
    // row is the one recorded.
    if (side == 0)
        for (int x = 0; x < W / 2; ++x)
            RetrieveTheData(side, x, Point(line.x, yRef), counts, found, corners);
    else
        for (int x = W; x > W / 2; --x)
            RetrieveTheData(side, x, Point(line.x, yRef), counts, found, corners);
    std::vector<CPoint> list;
    // An x of 0 marks a row without a confirmed edge, and such rows stay out of the fit.
    for (int k = 0; k < 4; ++k)
        if (corners[k].x > 0)
            list.push_back(corners[k]);
    CPoint* border = side == 0 ? m_leftBorderLine : m_rightBorderLine;
    if (!list.empty())
    {
        LinearRegression fit(&list);
        const double s2 = fit.getSlope(), i2 = fit.getIntercept();
        // A border without a slope (corners without x spread or in one row) is not defined.
        if (s2 != 0.0)
        {
            // The fitted line gives y from x, so it is solved for x at a quarter and three
            // quarters of the height. With slope 20, intercept -1500 and height 2000 the points
            // are (100, 500) and (150, 1500).
            border[0] = CPoint(trunc_int((q - i2) / s2), q);
            border[1] = CPoint(trunc_int((3 * q - i2) / s2), 3 * q);
        }
    }
    CPoint c(0, 0);
    // If no new border was fitted, the line stored earlier is used. The corner stays (0, 0) when
    // the two lines have no intersection.
    FetchInterSection(c, points, border);
    return c;
}

void ExtendedGeometry::RetrieveTheData(int side, int x, Point line, int*, bool* found, CPoint* corners)
{
    const int y0 = trunc_int(line.y);
    const int rows[4] = {y0, y0 + 200, y0 + 400, y0 + 800};
    for (int k = 0; k < 4; ++k)
    {
        int a, b;
        RetrieveHorizontal(CPoint(x, rows[k]), 0, a, b);
        // Each row accepts only its first edge. It counts as found even if BundSearchHoriz cannot
        // confirm it, so later columns do not replace it.
        if (a > 25 && b > 25 && !found[k])
        {
            corners[k] = BundSearchHoriz(side, CPoint(x, rows[k]));
            found[k] = true;
        }
    }
}

CPoint ExtendedGeometry::BundSearchHoriz(int const&, CPoint p)
{
    long long sx = 0, sy = 0;
    int count = 0;
    // Five rows are checked, each contributing its first strong edge within 10 columns of p. At
    // least three must agree: x values 100, 101, 101 in rows 500, 502, 504 give (100, 502) after
    // integer division.
    for (int row = p.y; row <= p.y + 8; row += 2)
        for (int xx = p.x - 10; xx <= p.x + 10; ++xx)
        {
            int a, b;
            RetrieveHorizontal(CPoint(xx, row), 0, a, b);
            if (a > 30 && b > 30)
            {
                sx += xx;
                sy += row;
                ++count;
                break;
            }
        }
    if (count > 2)
        return CPoint(int(sx / count), int(sy / count));
    return CPoint(0, 0);
}

std::vector<Point> ExtendedGeometry::SmoothViaRegers(int side, const std::vector<Point>& points, P3D const& fold)
{
    const int n = trunc_int(fold.z);
    std::vector<CPoint> worked;
    if (n < 0 || n > int(points.size()))
        return std::vector<Point>();
    // Both sides are ordered from the fold outwards, the left one by walking backwards, so the
    // blocks of block_fit begin at the fold.
    if (side == 0)
        for (int i = n - 1; i >= 0; --i)
            worked.push_back(as_cpoint(points[size_t(i)]));
    else
        for (size_t i = size_t(n); i < points.size(); ++i)
            worked.push_back(as_cpoint(points[i]));
    if (!worked.empty())
        DrawCorner(worked.front(), 2);
    // The block count comes from the split index on either side, and block_fit stops earlier when
    // the list is shorter. With n = 50 and 80 points, side 1 has 30 points, and 4 of the 6
    // requested blocks fit.
    return block_fit<Point>(worked, n / 8);
}

std::vector<CPoint> ExtendedGeometry::SmoothViaRegers(int side, const std::vector<CPoint>& points, P3D const& fold)
{
    const int n = trunc_int(fold.z);
    DrawCorner(CPoint(trunc_int(fold.x), trunc_int(fold.y)), 2);
    std::vector<CPoint> worked(points);
    // Here points already belongs to one side, so nothing is cut. Reversing the left list puts the
    // point nearest the fold first.
    if (side == 0)
        std::reverse(worked.begin(), worked.end());
    if (!worked.empty())
        DrawCorner(worked.front(), 1);
    return block_fit<CPoint>(worked, std::max(0, n) / 8);
}

std::vector<CPoint> ExtendedGeometry::SmoothViaRegersTotal(const std::vector<CPoint>& points, P3D const& fold)
{
    const int n = trunc_int(fold.z), N = int(points.size());
    DrawCorner(CPoint(trunc_int(fold.x), trunc_int(fold.y)), 2);
    std::vector<CPoint> result;
    // At least 20 points must remain on each side of the split.
    if (n < 21 || n > N - 21)
        return result;
    std::vector<CPoint> parts[2];
    // The outer 20 points at both ends are left out. With 100 points and n = 50 the parts hold the
    // points 49 down to 20 and 50 to 79, and each gives 3 blocks with 24 output points.
    for (int i = n - 1; i >= 20; --i)
        parts[0].push_back(points[size_t(i)]);
    for (int i = n; i <= N - 21; ++i)
        parts[1].push_back(points[size_t(i)]);
    for (const std::vector<CPoint>& part : parts)
    {
        DrawCorner(part.front(), 1);
        const std::vector<CPoint> fitted = block_fit<CPoint>(part, int(part.size()) / 8);
        // The result holds the left part from the fold outwards, followed by the right part from
        // the fold outwards, so it is not sorted by x.
        result.insert(result.end(), fitted.begin(), fitted.end());
    }
    return result;
}
