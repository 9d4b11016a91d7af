// The book geometry's older, self-contained geometry search over its construction image: second-difference
// contrast probes, top and bottom book edges with their fold, the book sides, the fold confirmation, 40-pixel cell
// lines and a few debug marks. Nothing in the running system calls it. Every probe reads inside the image only.
#include "BookGeometry.h"
#include "numerics/PointCast.h"

#include "numerics/TemplateCurve.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Process-wide list that BookCurvature() resets to two empty curves before passing it to the
// curvature model, so two geometries searching at once would share it.
std::vector<std::vector<Point>> allPoints(2);

namespace
{
constexpr int BLimt = 150; // half width of the fold window on an edge

// Averages three consecutive points to damp one-pixel jitter. The caller must ensure that i + 2 is
// a valid index. Example: (0, 0), (8, 3), (16, 0) gives (8, 1).
Point Mean3(const std::vector<CPoint>& p, size_t i)
{
    return Point((p[i].x + p[i + 1].x + p[i + 2].x) / 3.0, (p[i].y + p[i + 1].y + p[i + 2].y) / 3.0);
}

// (slope, intercept) of the least-squares line through the points, (0, 0) for fewer than two.
Point Fit(std::vector<CPoint> points)
{
    if (points.size() < 2)
        return Point();
    // The regression is handed the address of the by-value copy, so the caller's list cannot be
    // changed through it.
    LinearRegression line(&points);
    return Point(line.getSlope(), line.getIntercept());
}
} // namespace

// Does no checking of its own: the image must be set, the position inside it and the channel below
// pixelpitch. The casts come before the multiplications so that the offset is formed in size_t and
// not in int.
unsigned char BookGeometry::Pixel(int x, int y, int channel) const
{
    const IMG& img = *m_pImage;
    return img.pImg[size_t(y) * img.effLinePitch + size_t(x) * img.pixelpitch + size_t(channel)];
}

// A border of 1 guarantees that the pixel has a neighbour on each side: with width 100, x may run
// from 1 to 98. A null image or null pixel data counts as outside.
bool BookGeometry::InsideImage(const CPoint& p, int border) const
{
    return m_pImage && m_pImage->pImg && p.x >= border && p.y >= border && p.x < m_pImage->width - border &&
           p.y < m_pImage->height - border;
}

// Compares three vertically adjacent pixels: c1 sets the lower one against the upper two, c2 the
// upper one against the lower two. Flat areas give 0 and 0. The values 200, 150, 100 give c1 = 150
// and c2 = 150. Callers require both to pass a threshold, so 100, 200, 150 is rejected because c1
// is 0.
void BookGeometry::RetrieveVertical(const CPoint& p, const int& channel, int& c1, int& c2)
{
    // Set before the check, so a position outside the image or a bad channel reads as no contrast.
    // The scan loops rely on this when a fitted line or a fold window leads them past the image.
    c1 = c2 = 0;
    if (!InsideImage(p, 1) || channel < 0 || channel >= m_pImage->pixelpitch)
        return;
    const int a = Pixel(p.x, p.y - 1, channel), b = Pixel(p.x, p.y, channel), c = Pixel(p.x, p.y + 1, channel);
    c1 = std::abs(a + b - 2 * c);
    c2 = std::abs(b + c - 2 * a);
}

// The same contrast measure along a row: c1 sets the right pixel against the other two, c2 the
// left one. Positions without both neighbours give 0 and 0.
void BookGeometry::RetrieveHorizontal(const CPoint& p, const int& channel, int& c1, int& c2)
{
    c1 = c2 = 0;
    if (!InsideImage(p, 1) || channel < 0 || channel >= m_pImage->pixelpitch)
        return;
    const int a = Pixel(p.x - 1, p.y, channel), b = Pixel(p.x, p.y, channel), c = Pixel(p.x + 1, p.y, channel);
    c1 = std::abs(b + a - 2 * c);
    c2 = std::abs(b + c - 2 * a);
}

// Probes a given image instead of the construction image. The returned point is allocated with
// new, so the caller must delete it.
CPoint* BookGeometry::RoughBookGeometery(const IMG& image, IMG&)
{
    const IMG* saved = m_pImage;
    // The probes read m_pImage, so it is redirected for the duration of the scan. It has to be put
    // back before returning, or later searches would read the caller's image.
    m_pImage = &image;
    std::vector<std::vector<CPoint>> columns;
    std::vector<CPoint> lineEnds;
    // Takes the second channel where there is one and channel 0 for single-channel images:
    // pixelpitch 3 gives 1, pixelpitch 1 gives 0.
    const int channel = std::min(1, std::max(0, image.pixelpitch - 1));
    for (int x = 3; x < image.width - 3; x += 8)
    {
        columns.emplace_back();
        for (int y = 3; y < image.height - 3; ++y)
        {
            int c1, c2;
            RetrieveVertical(CPoint(x, y), channel, c1, c2);
            if (c1 > 50 && c2 > 50)
                columns.back().push_back(CPoint(x, y));
        }
    }
    for (int y = 3; y < image.height - 3; ++y)
    {
        bool any = false;
        CPoint first, last;
        for (int x = 3; x < image.width - 3; ++x)
        {
            int c1, c2;
            RetrieveHorizontal(CPoint(x, y), channel, c1, c2);
            if (c1 > 50 && c2 > 50)
            {
                if (!any)
                    first = CPoint(x, y);
                last = CPoint(x, y);
                any = true;
            }
        }
        if (any)
        {
            lineEnds.push_back(first);
            lineEnds.push_back(last);
        }
    }
    m_pImage = saved;
    return new CPoint(0, 0);
}

// Finds both edges coarsely over the whole width, narrows each to a window around its fold
// candidate, fits a line there and searches again along that line. BookCurvature() at the end also
// hands over the left and right sides, so LeftRightGeometery must have run before if those are to
// be filled. Without an image, the two lists stay as they were.
void BookGeometry::TopBottomGeometery(std::vector<CPoint>& top, std::vector<CPoint>& bottom)
{
    if (!m_pImage || !m_pImage->pImg)
        return;
    const int W = m_pImage->width, H = m_pImage->height;
    std::vector<CPoint> edges[2];
    // Samples every eighth column and keeps at most one point per column, so both edge lists are
    // ordered by x. BookMainFold needs that order.
    for (int x = 3; x < W - 3; x += 8)
    {
        // Scans from row 50 towards the middle and takes the first contrast, so the outermost edge
        // below the top 50 rows wins.
        for (int y = 50; y < (H - 3) / 2; ++y)
        {
            int c1, c2;
            RetrieveVertical(CPoint(x, y), 0, c1, c2);
            if (c1 > 60 && c2 > 60)
            {
                edges[0].push_back(CPoint(x, y));
                break;
            }
        }
        // The mirror scan runs upwards from row H - 100. For small images the start lies at or
        // above the middle and the loop does not run.
        for (int y = H - 100; y > (H - 3) / 2; --y)
        {
            int c1, c2;
            RetrieveVertical(CPoint(x, y), 0, c1, c2);
            if (c1 > 60 && c2 > 60)
            {
                edges[1].push_back(CPoint(x, y));
                break;
            }
        }
    }
    for (int e = 0; e < 2; ++e)
    {
        const bool isTop = e == 0;
        std::vector<CPoint>& list = isTop ? top : bottom;
        list.clear();
        // With fewer than three hits the output list stays empty, while the fitted line and fold
        // of this edge keep their values from before.
        if (edges[e].size() < 3)
            continue;
        CPoint candidate;
        BookMainFold(edges[e], candidate, isTop);
        // The candidate from the full edge limits the fine search to 150 pixels on either side,
        // clipped to the image.
        const int from = std::max(0, candidate.x - BLimt), to = std::min(W - 3, candidate.x + BLimt);
        for (const CPoint& p : edges[e])
            if (p.x >= from && p.x <= to)
                list.push_back(p);
        // A tenth of the points is dropped at each end and up to 20 are taken next to each gap.
        // With 38 points, t is 3 and the indices are 3 to 22 and 15 to 34.
        const size_t t = list.size() / 10;
        std::vector<CPoint> ends;
        for (size_t i = t; i < t + 20 && i < list.size(); ++i)
            ends.push_back(list[i]);
        // The size test prevents size_t from wrapping below zero on short lists. With 15 points, t
        // is 1 and the loop starts at 0 and ends at 13.
        for (size_t i = list.size() >= t + 20 ? list.size() - t - 20 : 0; i + t < list.size(); ++i)
            ends.push_back(list[i]);
        (isTop ? m_topLine : m_bottomLine) = Fit(ends);
        CPoint fold;
        // Must follow the fit, because the search reads m_topLine or m_bottomLine to decide which
        // rows to probe.
        ReveisedSearch(candidate, Point(from, 0), Point(to, 0), isTop, fold);
        (isTop ? m_topFoldPoint : m_bottomFoldPoint) = fold;
    }
    BookCurvature();
}

// Repeats the edge search in a band around the fitted line with lower thresholds than the first
// pass, then determines the fold anew. It leaves the fold position and the point list in the
// members that BookCurvature() reads.
void BookGeometry::ReveisedSearch(const CPoint&, const Point& from, const Point& to, const bool& top, CPoint& fold)
{
    if (!m_pImage || !m_pImage->pImg)
        return;
    const Point line = top ? m_topLine : m_bottomLine;
    const int threshold = top ? 30 : 40;
    std::vector<CPoint> collected;
    for (int x = trunc_int(from.x); x <= trunc_int(to.x); x += 8)
    {
        // The line is stored as slope in x and intercept in y. Slope 0.1 and intercept 200 put
        // column 300 at row 230, so the top edge is probed from row 380 up to row 220.
        const int y0 = trunc_int(x * line.x + line.y);
        // Both edges start 150 rows below the line and move upwards, but the bottom edge may be
        // found as much as 400 rows above it, the top edge only 10.
        const int end = top ? y0 - 10 : y0 - 400;
        for (int y = y0 + 150; y >= end; --y)
        {
            int c1, c2;
            RetrieveVertical(CPoint(x, y), 0, c1, c2);
            if (c1 > threshold && c2 > threshold)
            {
                collected.push_back(CPoint(x, y));
                break;
            }
        }
    }
    // Too few hits leave fold and the stored fold members unchanged.
    if (collected.size() < 3)
        return;
    // Sets m_foldIndex relative to collected. ComputeImmedaiteNeighbor splits the same list at
    // that index, so the order of these calls matters.
    BookMainFold(collected, fold, top);
    int count = 0;
    const std::vector<CPoint> neighbours = ComputeImmedaiteNeighbor(collected, count);
    const std::vector<CPoint> merged = Inject_point_list(collected, neighbours);
    if (merged.empty())
        return;
    // The clamp is needed because merged can be shorter than the index, and because BookMainFold
    // may have returned early with an older m_foldIndex in place. The third coordinate of the
    // stored point carries this list index, not a depth.
    const size_t index = std::min(size_t(std::max(m_foldIndex, 0)), merged.size() - 1);
    (top ? m_topFold : m_bottomFold) = P3D(merged[index].x, merged[index].y, double(index));
    SwapTo(merged, top ? m_topFoldPoints : m_bottomFoldPoints);
}

// Draws a chord across the middle part of the edge and takes the place where the edge, averaged
// over three points, lies farthest from it. The edge must be ordered by x. On each early return,
// fold and m_foldIndex keep their old values, so the caller has to set fold beforehand.
void BookGeometry::BookMainFold(const std::vector<CPoint>& edge, CPoint& fold, const bool& top)
{
    if (edge.size() < 3)
        return;
    // The midpoint of the edge in units of 40 pixels; five units on either side are searched. Ends
    // at x = 3 and x = 1603 give c = 20 and a window from 602 to 1002.
    const int c = (edge.front().x + edge.back().x) / 80;
    const int from = 40 * (c - 5) + 2, to = 40 * (c + 5) + 2;
    size_t first = edge.size(), last = 0;
    for (size_t i = 0; i < edge.size(); ++i)
        if (edge[i].x >= from && edge[i].x <= to)
        {
            first = std::min(first, i);
            last = i;
        }
    // Rejects an empty window, where first still equals the edge size, and a window too short for
    // one group of three points.
    if (first >= edge.size() || last < first + 2)
        return;
    const std::vector<CPoint> chord{edge[last], edge[first]};
    std::vector<double> distances;
    double best = -100;
    size_t k = 0;
    // Entry 0 of distances belongs to the points first, first + 1 and first + 2, so k must be
    // offset by first before it indexes the edge.
    for (size_t i = first; i + 2 <= last; ++i)
    {
        const Point m = Mean3(edge, i);
        CPoint foot;
        PointPosViaHessischeNormal(chord, fvgeo::as_cpoint(m), foot, false);
        const double d = m.getAbst(Point(foot.x, foot.y));
        distances.push_back(d);
        // The strict comparison keeps the first of several equal maxima.
        if (d > best)
        {
            best = d;
            k = distances.size() - 1;
        }
    }
    // Given enough values, the maximum must be a real peak, larger than the values four places
    // before and after it. A maximum too close to the right end is refused. With fewer than 10
    // values or k below 5 the test is skipped, which also keeps k - 4 from wrapping.
    if (distances.size() >= 10 && k >= 5 &&
        !(k + 4 < distances.size() && distances[k - 4] < distances[k] && distances[k] > distances[k + 4]))
        return;
    m_foldIndex = int(first + k);
    int index = 0;
    const std::vector<CPoint> confirmed = ConfirmAFolder(edge[first + k], top, index);
    m_confirmedFoldIndex = index;
    // Without any contrast around the candidate, the edge point itself is the fold. The clamp
    // keeps the subscript inside the list whatever the index.
    fold = confirmed.empty() ? edge[first + k] : confirmed[std::min(size_t(std::max(index, 0)), confirmed.size() - 1)];
}

// Looks again at 11 columns around the candidate, from 50 rows below it to 50 above, and keeps the
// lowest contrast in each. The position farthest from the chord between the first and last hit
// decides the index; four hits or fewer leave it at 1.
std::vector<CPoint> BookGeometry::ConfirmAFolder(const CPoint& candidate, const bool& top, int& index)
{
    std::vector<CPoint> found;
    for (int x = candidate.x - 40; x <= candidate.x + 40; x += 8)
        for (int y = candidate.y + 50; y >= candidate.y - 50; --y)
            if (ContrasetedPoint(top, CPoint(x, y)))
            {
                found.push_back(CPoint(x, y));
                break;
            }
    index = 1;
    if (found.size() > 4)
    {
        const std::vector<CPoint> chord{found.front(), found.back()};
        double best = -300;
        for (size_t i = 0; i < found.size(); ++i)
        {
            CPoint foot;
            PointPosViaHessischeNormal(chord, found[i], foot, false);
            const double d = Point(found[i].x, found[i].y).getAbst(Point(foot.x, foot.y));
            if (d > best)
            {
                best = d;
                index = int(i) + 1;
            }
        }
    }
    return found;
}

// Both edges use the same limit here; 31 or more equals the "above 30" that ReveisedSearch applies
// to the top edge.
bool BookGeometry::ContrasetedPoint(const bool&, const CPoint& p)
{
    int c1, c2;
    RetrieveVertical(p, 0, c1, c2);
    return c1 >= 31 && c2 >= 31;
}

// p must point at an element of the range. The tests against begin and end come first, so that no
// neighbour outside the range is read. A distance equal to limit does not count as close.
bool BookGeometry::ImmediateNeighbor(std::vector<CPoint>::const_iterator p, std::vector<CPoint>::const_iterator begin,
                                     std::vector<CPoint>::const_iterator end, const int& limit)
{
    auto close = [&](std::vector<CPoint>::const_iterator q) {
        return std::hypot(double(q->x - p->x), double(q->y - p->y)) < limit;
    };
    return (p != begin && close(p - 1)) || (p + 1 != end && close(p + 1));
}

// Drops isolated points and returns the rest in two parts: from the fold index onwards first, then
// those before it. count receives the index of the last point of the first part, or 0 if that part
// is empty. m_foldIndex must refer to this same list.
std::vector<CPoint> BookGeometry::ComputeImmedaiteNeighbor(const std::vector<CPoint>& edge, int& count)
{
    std::vector<CPoint> after, before;
    const size_t fold = std::min(size_t(std::max(m_foldIndex, 0)), edge.size());
    for (size_t i = fold; i < edge.size(); ++i)
        if (ImmediateNeighbor(edge.begin() + long(i), edge.begin(), edge.end(), 10))
            after.push_back(edge[i]);
    for (size_t i = 0; i < fold; ++i)
        if (ImmediateNeighbor(edge.begin() + long(i), edge.begin(), edge.end(), 10))
            before.push_back(edge[i]);
    count = after.empty() ? 0 : int(after.size()) - 1;
    after.insert(after.end(), before.begin(), before.end());
    return after;
}

// Replaces the stretch of base that insert covers. Both loops stop at the first point that fails
// the comparison, so base must ascend in x. Base x values 0, 8, 16, 24, 32 with 10, 20 inserted
// give 0, 8, 10, 20, 24, 32.
std::vector<CPoint> BookGeometry::Inject_point_list(const std::vector<CPoint>& base, const std::vector<CPoint>& insert)
{
    if (insert.empty())
        return base;
    std::vector<CPoint> out;
    size_t i = 0;
    while (i < base.size() && base[i].x < insert.front().x)
        out.push_back(base[i++]);
    out.insert(out.end(), insert.begin(), insert.end());
    size_t j = 0;
    while (j < base.size() && base[j].x < insert.back().x)
        ++j;
    out.insert(out.end(), base.begin() + long(j), base.end());
    return out;
}

// Drops a perpendicular from p onto the line through the first two points and returns the side of
// p as 1, -1 or 0. For the line (0, 0) to (10, 0) and p = (3, 4), the normal is (0, -1), t is 4,
// the foot is (3, 0) and the result is -1. Setting reversed flips the sign but not the foot. With
// fewer than two points, foot is not written.
int BookGeometry::PointPosViaHessischeNormal(std::vector<CPoint> line, const CPoint& p, CPoint& foot,
                                             const bool& reversed)
{
    if (line.size() < 2)
        return 0;
    const Point a(line[0].x, line[0].y), b(line[1].x, line[1].y), q(p.x, p.y);
    const Point d = reversed ? a - b : b - a;
    const double len = d.getLength();
    // Two coinciding points have no direction; leaving here avoids the division by zero below.
    if (len <= 1e-9)
    {
        foot = CPoint(0, 0);
        return 0;
    }
    const Point n = Point(d.y, -d.x) * (1.0 / len);
    const double nn = n.x * n.x + n.y * n.y;
    if (nn <= 1e-4)
        foot = CPoint(0, 0);
    else
    {
        const double t = ((n.x * b.x + n.y * b.y) - (n.x * q.x + n.y * q.y)) / nn;
        // floor rounds towards minus infinity, so feet left of or above the origin are treated
        // like the others, which plain truncation would not do.
        foot = CPoint(int(std::floor(q.x + t * n.x)), int(std::floor(q.y + t * n.y)));
    }
    const double side = n.x * (q.x - a.x) + n.y * (q.y - a.y);
    return side > 0 ? 1 : (side < 0 ? -1 : 0);
}

// Fits one line per 40-pixel column strip: entry i holds slope and intercept for x from 40 i to 40
// i + 39, and (0, 0) means no line. The edge should be ordered by x, since returning to a strip
// would replace its earlier fit. An empty edge leaves first untouched.
std::vector<Point> BookGeometry::setPointsinGridcell(const std::vector<CPoint>& edge, CPoint& first, const bool& flat)
{
    const int W = m_pImage ? m_pImage->width : 0;
    // The extra cell holds the remainder: width 100 gives three cells, the last for x from 80 on.
    std::vector<Point> cells(size_t(std::max(0, W / 40 + 1)));
    if (edge.empty())
        return cells;
    first = edge.front();
    std::vector<CPoint> collected;
    int cell = edge.front().x / 40;
    // A single point defines no line, so such a cell stays (0, 0). Cells beyond the image width
    // are dropped rather than written.
    auto flush = [&] {
        if (collected.size() >= 2 && cell >= 0 && size_t(cell) < cells.size())
            cells[size_t(cell)] = Fit(collected);
        collected.clear();
    };
    for (const CPoint& p : edge)
    {
        if (p.x / 40 != cell)
        {
            flush();
            cell = p.x / 40;
        }
        collected.push_back(p);
    }
    // The loop stores a cell when the next one begins, so the last cell needs this extra call.
    flush();
    if (flat)
    {
        int firstFit = -1, lastFit = -1;
        for (size_t i = 0; i < cells.size(); ++i)
            if (cells[i].x != 0 || cells[i].y != 0)
            {
                if (firstFit < 0)
                    firstFit = int(i);
                lastFit = int(i);
            }
        if (firstFit >= 0)
        {
            // Only cells within 20 of the middle of the fitted range compete: fits from cell 2 to
            // cell 50 give middle 26 and cells 6 to 46. The slope goes into x and the cell number
            // into y of the extreme members, which keep their old values if no cell qualifies.
            const int middle = (firstFit + lastFit) / 2;
            double smallest = HUGE_VAL, largest = -HUGE_VAL;
            for (int i = std::max(0, middle - 20); i <= std::min(int(cells.size()) - 1, middle + 20); ++i)
            {
                const double slope = cells[size_t(i)].x;
                // Slopes of 0.5 or more are left out of the extremes, as are cells without a line.
                if (std::fabs(slope) >= 0.5 || (cells[size_t(i)].x == 0 && cells[size_t(i)].y == 0))
                    continue;
                if (slope > largest)
                {
                    largest = slope;
                    m_maxSlopeCell = Point(slope, i);
                }
                if (slope < smallest)
                {
                    smallest = slope;
                    m_minSlopeCell = Point(slope, i);
                }
            }
        }
    }
    return cells;
}

std::vector<Point> BookGeometry::GlattLine(const std::vector<CPoint>& edge, const int&, const CPoint& limit,
                                           const std::vector<Point>&)
{
    CPoint first;
    std::vector<Point> cells = setPointsinGridcell(edge, first, false);
    const size_t end = std::min(cells.size(), size_t(std::max(0, limit.x / 40 + 1)));
    cells.resize(end);
    // A cell's line is kept when it joins the previous one within 15 pixels at their border with a slope
    // difference below 0.6; other cells take their left neighbour's line.
    for (size_t i = 1; i < cells.size(); ++i)
    {
        // The previous cell may itself have been replaced already, so one good line carries on
        // across several bad cells. Cell 0 is taken as it is, and the cells to its right are
        // judged from there.
        const Point prev = cells[i - 1], cur = cells[i];
        // The border shared by both cells. For i = 3 it is x = 120, where (0.1, 200) gives 212 and
        // (0.2, 195) gives 219: 7 apart, so the line is kept.
        const double x = 40.0 * i;
        const bool joins =
            std::fabs((prev.x * x + prev.y) - (cur.x * x + cur.y)) < 15 && std::fabs(prev.x - cur.x) < 0.6;
        if (!joins || (cur.x == 0 && cur.y == 0))
            cells[i] = prev;
    }
    return cells;
}

// Splits the edge at the fold, so that no cell line is fitted across both pages, and marks the
// fitted lines in the image. It reads m_topFoldPoint, which TopBottomGeometery sets. The returned
// list is empty; the marks are the result.
std::vector<Point> BookGeometry::ApproxtoSmooth(IMG image, const std::vector<CPoint>& edge)
{
    if (edge.size() < 2 || !image.pImg)
        return std::vector<Point>();
    const size_t middle = edge.size() / 2;
    size_t split = middle;
    // Looks for the first point at or past the fold within 30 entries of the middle. If there is
    // none, the edge is split in half.
    for (size_t i = middle >= 30 ? middle - 30 : 0; i < std::min(edge.size(), middle + 30); ++i)
        if (edge[i].x >= m_topFoldPoint.x)
        {
            split = i;
            break;
        }
    const std::vector<CPoint> halves[2] = {std::vector<CPoint>(edge.begin(), edge.begin() + long(split)),
                                           std::vector<CPoint>(edge.begin() + long(split), edge.end())};
    for (const std::vector<CPoint>& half : halves)
    {
        CPoint first;
        const std::vector<Point> cells = setPointsinGridcell(half, first, false);
        for (size_t c = 0; c < cells.size(); ++c)
        {
            if (cells[c].x == 0 && cells[c].y == 0)
                continue;
            for (int m = 0; m < 5; ++m)
            {
                // Five marks per cell at offsets 3, 11, 19, 27 and 35, the same columns that the
                // edge scan in TopBottomGeometery samples.
                const int x = int(40 * c + 3 + 8 * m), y = trunc_int(cells[c].x * x + cells[c].y);
                if (x < 0 || y < 0 || x >= image.width || y >= image.height)
                    continue;
                unsigned char* p = image.pImg + size_t(y) * image.effLinePitch + size_t(x) * image.pixelpitch;
                p[0] = 20;
                if (image.pixelpitch > 1)
                    p[1] = 220;
            }
        }
    }
    return std::vector<Point>();
}

// Fits x and y separately against the point index, so a vertical run of points causes no infinite
// slope. Two entries are appended to lines, first for x and then for y; what lines already holds
// stays.
void BookGeometry::Compute2LinesRegresion(const std::vector<CPoint>& edge, std::vector<Point>& lines)
{
    if (edge.size() < 2)
        return;
    std::vector<double> index, xs, ys;
    for (size_t i = 0; i < edge.size(); ++i)
    {
        index.push_back(double(i));
        xs.push_back(edge[i].x);
        ys.push_back(edge[i].y);
    }
    LinearRegression xLine(&index, &xs), yLine(&index, &ys);
    const double last = double(edge.size() - 1);
    lines.push_back(m_curvature.LineEquation(Point(0, xLine.getValue(0)), Point(last, xLine.getValue(last))));
    lines.push_back(m_curvature.LineEquation(Point(0, yLine.getValue(0)), Point(last, yLine.getValue(last))));
}

// Hands the search results to the curvature model. The fold points come from ReveisedSearch and
// the sides from LeftRightGeometery, so both must have run for the model to receive current data.
void BookGeometry::BookCurvature()
{
    allPoints.assign(2, std::vector<Point>());
    m_curvature.SetBookSide(m_leftSide, m_rightSide);
    m_curvature.InitCurvature(m_topFoldPoints, m_topFold, m_bottomFoldPoints, m_bottomFold, allPoints);
}

void BookGeometry::PrintDebug(IMG& image, const std::vector<Point>& points, const int& channel)
{
    // The first three points are not drawn; callers that want a complete curve put three dummy
    // points in front.
    for (size_t i = 3; i < points.size(); ++i)
    {
        const int x = trunc_int(points[i].x), y = trunc_int(points[i].y);
        if (image.pImg && x >= 0 && y >= 0 && x < image.width && y < image.height && channel >= 0 &&
            channel < image.pixelpitch)
            image.pImg[size_t(y) * image.effLinePitch + size_t(x) * image.pixelpitch + size_t(channel)] = 250;
    }
}

void BookGeometry::PrintDebug(IMG& image, const std::vector<CPoint>& points, const int& channel, bool grid)
{
    std::vector<Point> converted;
    SwapTo(points, converted);
    PrintDebug(image, converted, channel);
    if (!grid || !image.pImg || channel < 0 || channel >= image.pixelpitch)
        return;
    // The grid lines match the 40-pixel cells of setPointsinGridcell, which makes the cell borders
    // visible.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (x % 40 == 0 || y % 40 == 0)
                image.pImg[size_t(y) * image.effLinePitch + size_t(x) * image.pixelpitch + size_t(channel)] = 250;
}

void BookGeometry::DRawAllPoints(IMG& image, const int& channel)
{
    for (const CurveSet& set : {m_curvature.GetLeftCurvatures(), m_curvature.GetRightCurvatures()})
        for (const std::vector<Point>& curve : set)
        {
            // Three placeholders use up the entries PrintDebug skips, so the curve is drawn from
            // its first point.
            std::vector<Point> all{Point(), Point(), Point()};
            all.insert(all.end(), curve.begin(), curve.end());
            PrintDebug(image, all, channel);
        }
    for (int i = 0; i < 2; ++i)
        for (const std::vector<Point>* curve : {&m_leftCurves[i], &m_rightCurves[i]})
        {
            std::vector<Point> all{Point(), Point(), Point()};
            all.insert(all.end(), curve->begin(), curve->end());
            PrintDebug(image, all, channel);
        }
}

void BookGeometry::DrawBookSides(IMG&)
{
    const Point from(m_topFold.x, m_topFold.y), to(m_bottomFold.x, m_bottomFold.y);
    const Point dir = (to - from).Normalize();
    const double length = (to - from).getLength();
    for (double d = 0; d < length; d += 10)
    {
        const Point p = from + dir * d;
        CPoint foot;
        PointPosViaHessischeNormal(m_leftSide, fvgeo::as_cpoint(p), foot, false);
        PointPosViaHessischeNormal(m_rightSide, fvgeo::as_cpoint(p), foot, false);
    }
}

// Stores the change between successive steps: x values 50, 53, 60 give steps 3 and 7 and the entry
// 4. n points give n - 2 entries, and fewer than three give none. diffs must not be the same
// vector as in, because it is cleared first. With lineFlag, the longest smooth stretch is fitted
// and the two ends of its line are appended to line.
std::vector<CPoint> BookGeometry::adjacent_2diff(const std::vector<CPoint>& in, std::vector<CPoint>& diffs,
                                                 const bool& lineFlag, std::vector<CPoint>& line)
{
    diffs.clear();
    for (size_t k = 0; k + 2 < in.size(); ++k)
        diffs.push_back(CPoint((in[k + 2].x - in[k + 1].x) - (in[k + 1].x - in[k].x),
                               (in[k + 2].y - in[k + 1].y) - (in[k + 1].y - in[k].y)));
    if (lineFlag && !diffs.empty())
    {
        size_t bestStart = 0, bestLength = 0, start = 0, length = 0;
        // Runs one step past the end, where smooth is false, so that a stretch reaching the last
        // entry is also compared with the best.
        for (size_t k = 0; k <= diffs.size(); ++k)
        {
            const bool smooth = k < diffs.size() && std::abs(diffs[k].x) < 50 && std::abs(diffs[k].y) < 50;
            if (smooth)
            {
                if (length == 0)
                    start = k;
                ++length;
            }
            else
            {
                if (length > bestLength)
                {
                    bestLength = length;
                    bestStart = start;
                }
                length = 0;
            }
        }
        // Shorter stretches add nothing, so line may come back without new points.
        if (bestLength > 10)
        {
            // Entry k of the differences begins at point k, and there are two fewer differences
            // than points, so this range stays inside the input.
            std::vector<CPoint> run(in.begin() + long(bestStart), in.begin() + long(bestStart + bestLength));
            LinearRegression fit(&run);
            line.push_back(CPoint(run.front().x, trunc_int(fit.getValue(run.front().x))));
            line.push_back(CPoint(run.back().x, trunc_int(fit.getValue(run.back().x))));
        }
    }
    return diffs;
}

// Finds one point per side in every eighth row and reduces each side to the two end points of a
// fitted line. Run it before TopBottomGeometery, which passes the sides on to the curvature model.
void BookGeometry::LeftRightGeometery(std::vector<CPoint>& left, std::vector<CPoint>& right)
{
    left.clear();
    right.clear();
    if (!m_pImage || !m_pImage->pImg)
        return;
    const int W = m_pImage->width, H = m_pImage->height;
    for (int y = 3; y < H - 3; y += 8)
    {
        // Starts 50 columns in and stops at the first contrast, so a side closer to the left
        // border is not seen. The right side is scanned inwards from column W - 3.
        for (int x = 50; x < (W - 3) / 2; ++x)
        {
            int c1, c2;
            RetrieveHorizontal(CPoint(x, y), 0, c1, c2);
            if (c1 > 50 && c2 > 50)
            {
                left.push_back(CPoint(x, y));
                break;
            }
        }
        for (int x = W - 3; x > W / 2; --x)
        {
            int c1, c2;
            RetrieveHorizontal(CPoint(x, y), 0, c1, c2);
            if (c1 > 50 && c2 > 50)
            {
                right.push_back(CPoint(x, y));
                break;
            }
        }
    }
    std::vector<CPoint> diffs;
    // adjacent_2diff appends, so without clearing, a second call would leave the old end points in
    // front. Afterwards each side holds either two points or none.
    m_leftSide.clear();
    m_rightSide.clear();
    adjacent_2diff(left, diffs, true, m_leftSide);
    adjacent_2diff(right, diffs, true, m_rightSide);
}
