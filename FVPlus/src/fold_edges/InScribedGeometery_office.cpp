// Office-document geometry: the robust line through a border list, a sheet's bounding quadrilateral, the points of
// its left and right margins, the straight margin lines and the splitter line between two sheets.
#include "InScribedGeometery.h"

#include "numerics/PointCast.h"
#include "numerics/saturate.h"

#include <algorithm>
#include <cmath>

using fvgeo::as_cpoint;
using fvgeo::as_point;
using fvgeo::dot;

// ComputeSplitterConturData sets the first value to -1 when it gets no margin line for a side.
std::pair<int, int> SheetDat(0, 0);
int LowerLimit = 0;

// Narrows the points down in two rounds: a line through the middle of the list keeps those in a
// wide band, a refit keeps those in a narrow band, and the final fit of these gives centre and
// direction. With five or fewer points left after the first round, both outputs keep the caller's
// values.
void InScribedGeometery::PointsAroundAline(const std::vector<CPoint>& points, const int& count, std::vector<CPoint>&,
                                           Point& centre, Point& direction, bool)
{
    const size_t half = points.size() / 2;
    std::vector<CPoint> seed;
    // The six seed points surround the middle of the list: 20 points give half = 10 and the
    // indices 7 to 12.
    if (points.size() > 6)
        seed.assign(points.begin() + ptrdiff_t(half - 3), points.begin() + ptrdiff_t(half + 3));
    Point cs;
    const Point sd = OrthogonalLineFit2(seed, cs);
    const Point ns(-sd.y, sd.x);
    std::vector<CPoint> kept;
    const int n = std::min<int>(count, int(points.size()));
    // The cast drops the fraction, so distances just below 31 still pass.
    for (int i = 0; i < n; ++i)
        if (int(std::fabs(dot(ns, as_point(points[size_t(i)])) - dot(ns, cs))) <= 30)
            kept.push_back(points[size_t(i)]);
    if (kept.size() <= 5)
        return;
    const Point m = as_point(kept[kept.size() / 2]);
    const Point dk = OrthogonalLineFit2(kept);
    const Point nk(-dk.y, dk.x);
    std::vector<CPoint> near;
    for (const CPoint& p : kept)
        if (std::fabs(dot(nk, as_point(p)) - dot(nk, m)) < 10.0)
            near.push_back(p);
    // From here on a zero direction tells the caller that the narrow band held too few points for
    // a fit.
    centre = Point(0.0, 0.0);
    direction = Point(0.0, 0.0);
    if (near.size() > 5)
        direction = OrthogonalLineFit2(near, centre);
}

// Builds two quadrilaterals in the corner order upper start, upper end, lower start, lower end.
// The upper side comes from border points near the line through centres[0], the lower side from
// projecting onto the line through centres[1]. The result is true when the upper side is shorter
// than the image height less 100.
bool InScribedGeometery::TraceOfficeBoundingRange(const Point& d, Point* centres, const std::vector<CPoint>& P,
                                                  const int& sheet, std::vector<std::vector<CPoint>>& out)
{
    const int H = m_image->height, W = m_image->width;
    const Point cU = centres[0], cL = centres[1];
    const Point n(-d.y, d.x);
    std::vector<CPoint> near;
    for (const CPoint& p : P)
        if (int(std::fabs(dot(n, as_point(p)) - dot(n, cU))) <= 40)
            near.push_back(p);
    // These defaults serve as border ends when fewer than two points lie near the upper line.
    CPoint first(100, 100), last(200, 200);
    if (near.size() >= 2)
    {
        first = near.front();
        last = near.back();
    }
    // The start moves 100 pixels back along d and the end 300 forward, each coordinate only within
    // its limit. With d = (1, 0), first.x = 500 gives 400, while first.x = 110 stays because 10 is
    // not above 20.
    const Point step(-100 * d.x, -100 * d.y);
    CPoint start, end;
    start.y = first.y + step.y < H - 20 ? trunc_int(first.y + step.y) : first.y;
    start.x = first.x + step.x > 20 ? trunc_int(first.x + step.x) : first.x;
    end.y = last.y - 3 * step.y < H - 20 ? trunc_int(last.y - 3 * step.y) : last.y;
    // The end moves right along the border, at most up to 20 pixels before the right image border.
    end.x = trunc_int(std::min(last.x - 3 * step.x, double(W - 20)));
    // One end is replaced by the foot of the outermost point of P on the border line: the end for
    // sheet 0, the start otherwise. This must come before start and end are put into the list,
    // since near[0] and near[1] have to be border points here.
    if (m_officeType == BOOK_TYPE_STANDARD_OFFICE && near.size() >= 2 && !P.empty())
    {
        const std::vector<CPoint> line = {near[0], near[1]};
        double dist = 0.0;
        if (sheet == 0)
            PointPosViaHessischeNormal(line, P.back(), end, dist);
        else
            PointPosViaHessischeNormal(line, P.front(), start, dist);
    }
    near.insert(near.begin(), start);
    near.push_back(end);

    // The two points lie 100 pixels apart, so whole-pixel coordinates hardly turn the line.
    const std::vector<CPoint> lowerLine = {as_cpoint(cL), as_cpoint(cL + d * 100.0)};
    CPoint c3, c4;
    double dist = 0.0;
    PointPosViaHessischeNormal(lowerLine, near[0], c3, dist);
    // This is the last border point, or start itself if no border point was near.
    const CPoint beforeEnd = near[near.size() - 2];
    PointPosViaHessischeNormal(lowerLine, beforeEnd, c4, dist);

    const std::vector<CPoint> plain = {start, beforeEnd, c3, c4};
    // With d = (1, 0) the normal is (0, 1), so a factor of -100 lifts the upper corners and 100
    // lowers the lower ones.
    auto moved = [&](const CPoint& p, double k) { return CPoint(int(p.x + k * n.x), int(p.y + k * n.y)); };
    const std::vector<CPoint> enlarged = {moved(start, -100), moved(end, -100), moved(c3, 100), moved(c4, 100)};
    out = {enlarged, plain};
    return Point(double(start.x) - end.x, double(start.y) - end.y).getLength() < H - 100;
}

void InScribedGeometery::TraceLeftRightMargin(const std::vector<CPoint>& corners, std::vector<CPoint>& left,
                                              std::vector<CPoint>& right)
{
    if (corners.size() < 4)
        return;
    const int H = m_image->height, W = m_image->width;
    const CPoint c0 = corners[0], c1 = corners[1], c2 = corners[2], c3 = corners[3];
    const Point vL = as_point(c2) - as_point(c0), vR = as_point(c3) - as_point(c1);
    const Point uL = vL.Normalize(), uR = vR.Normalize();
    // The shorter side sets the number of 40-pixel steps, so both sides get the same number of
    // rows. The loop leaves out three steps at either end: 2000 pixels give 50 steps and 44 rows.
    const int steps = int(std::min(int(vL.getLength()), int(vR.getLength())) / 40.0);
    std::vector<int> rowsL, rowsR;
    for (int k = 3; k < steps - 3; ++k)
    {
        int yL = int(c0.y + uL.y * 40 * k), yR = int(c1.y + uR.y * 40 * k);
        if (yL >= H - 19)
            yL = H - 20;
        if (yR >= H - 19)
            yR = H - 20;
        rowsL.push_back(yL);
        rowsR.push_back(yR);
    }
    // More than 10 rows need at least 17 steps, that is sides of 680 pixels or more.
    if (rowsL.size() <= 10 || rowsR.size() <= 10)
        return;
    // The flag is raised just for the two scans and must be cleared again afterwards.
    m_officeMode = true;
    // The left scan starts 200 pixels outside the leftmost corner, but no nearer than 20 pixels to
    // the left margin, and runs inwards; the right scan mirrors this from 300 pixels outside.
    const int xL = int(std::max<long>(std::min(c0.x, c2.x) - 200, m_leftMargin + 20));
    isLineSegment(xL, xL + 1500, rowsL, true, false, left);
    const int xR = int(std::min<long>(std::max(c1.x, c3.x) + 300, W - 20 - m_rightMargin));
    isLineSegment(xR, xR - 1500, rowsR, false, false, right);
    m_officeMode = false;
}

bool InScribedGeometery::SelectedPointsnearMerginArea(const std::vector<CPoint>& M, const std::vector<Point>& fit,
                                                      Point& direction, Point& centre)
{
    if (fit.empty())
        return false;
    const Point r = fit[0];
    std::vector<CPoint> kept;
    for (size_t i = 1; i + 1 < M.size(); ++i)
    {
        const Point u = (as_point(M[i]) - as_point(M[i - 1])).Normalize();
        // A point stays if the step from its predecessor is nearly perpendicular to the upper
        // border; 0.15 admits angles from about 81 degrees.
        if (std::fabs(dot(u, r)) < 0.15)
            kept.push_back(M[i]);
    }
    // At least 10 points must remain, which also keeps the index h + 1 below inside the list.
    if (kept.size() / 2 <= 4)
        return false;
    const size_t h = kept.size() / 2;
    const std::vector<CPoint> line = {kept[h], kept[h + 1]};
    std::vector<CPoint> near;
    for (const CPoint& p : kept)
    {
        CPoint foot;
        double dist = 0.0;
        PointPosViaHessischeNormal(line, p, foot, dist);
        if (std::fabs(dist) < 50.0)
            near.push_back(p);
    }
    if (near.size() <= 10)
        return false;
    std::vector<CPoint> unused;
    PointsAroundAline(near, int(near.size()), unused, centre, direction, false);
    return true;
}

bool InScribedGeometery::ComputeSplitterConturData(const std::vector<std::vector<CPoint>>& bounding,
                                                   std::vector<CPoint>& leftMargin,
                                                   std::vector<std::vector<Point>>& leftEdges,
                                                   const std::vector<std::vector<Point>>& upperFits,
                                                   std::vector<CPoint>& rightMargin,
                                                   std::vector<std::vector<Point>>& rightEdges,
                                                   const std::vector<std::vector<Point>>&, const int& sheets)
{
    const size_t S = size_t(std::max(sheets, 1));
    if (leftEdges.size() < S)
        leftEdges.resize(S);
    if (rightEdges.size() < S)
        rightEdges.resize(S);
    const bool office = m_officeType == BOOK_TYPE_STANDARD_OFFICE || m_officeType == BOOK_TYPE_STAPLED_DOCUMENTS;
    bool ok[2] = {false, false};
    for (int i = 0; i < 2; ++i)
    {
        // A single sheet uses its one upper fit for both margins, while with two sheets the right
        // margin belongs to the second.
        const size_t s = S == 1 ? 0 : size_t(i);
        const std::vector<CPoint>& margin = i == 0 ? leftMargin : rightMargin;
        if (!office || margin.size() <= 20)
            continue;
        Point d, c;
        // The left side runs first because the check below also needs ok[0]: without a left line
        // the right one is dropped too.
        ok[i] = s < upperFits.size() && SelectedPointsnearMerginArea(margin, upperFits[s], d, c);
        // The margin line's ends come from the corners of the bounding list.
        if (!ok[i] || !ok[0] || bounding.size() <= size_t(i) || bounding[size_t(i)].size() < 4)
        {
            SheetDat.first = -1;
            continue;
        }
        const Point n(-d.y, d.x);
        const CPoint cP(trunc_int(c.x), trunc_int(c.y));
        const std::vector<CPoint>& corners = bounding[size_t(i)];
        const Point p1 = IntersectLinePlane(corners[0], corners[1], n, cP);
        const Point p2 = IntersectLinePlane(corners[2], corners[3], n, cP);
        // With several sheets the right line is stored for the second sheet, whose outer edge it
        // is; the edges between the sheets are filled in below.
        std::vector<Point>& target = i == 0 ? leftEdges[0] : (S == 1 ? rightEdges[0] : rightEdges[1]);
        target.push_back(p1);
        target.push_back(p2);
    }
    // The splitter is the point-by-point mean of the two outer lines, stored as the left edge of
    // sheet 1 and the right edge of sheet 0. Outer x values of 200 and 2000 put it at 1100. False
    // reports that it was written.
    if (S > 1 && leftEdges[0].size() >= 2 && rightEdges[1].size() >= 2)
    {
        const Point m1 = (rightEdges[1][0] + leftEdges[0][0]) / 2.0;
        const Point m2 = (rightEdges[1][1] + leftEdges[0][1]) / 2.0;
        leftEdges[1].push_back(m1);
        leftEdges[1].push_back(m2);
        rightEdges[0].push_back(m1);
        rightEdges[0].push_back(m2);
        return false;
    }
    return true;
}

void InScribedGeometery::getMinMaxY(const std::vector<Point>& points, int& smallest, int& largest)
{
    // An empty list leaves these start values in place, with smallest above largest.
    smallest = 9999999;
    largest = -9999999;
    for (const Point& p : points)
    {
        if (p.y < smallest)
            smallest = trunc_int(p.y);
        if (p.y > largest)
            largest = trunc_int(p.y);
    }
}
