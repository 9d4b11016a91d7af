// The page curves the shape hands out and takes back for editing, the completion of a partial curve, and the
// quarter turn of an image with its page corners.
#include "base/DrawOnImage.h"
#include "numerics/saturate.h"
#include "shape.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
// The result of GetComputedSpline, shared by all calls of the library (the engine copies it at once).
CurveSet g_computedSpline(2);

const std::vector<Point>& CurveOf(const CurveSet& set, size_t k)
{
    // The empty curve is static so that the returned reference stays valid after the call when the
    // set has no curve k.
    static const std::vector<Point> none;
    return set.size() > k ? set[k] : none;
}

// Drops the leading points whose x lies on the fold's far side (sorted curve; `beyond` tells), keeping the last
// of them.
template <class Beyond> void DropLeading(std::vector<Point>& curve, Beyond beyond)
{
    // With the fold at x = 500 and a right curve at 480, 495, 500, 510, the first three count as
    // beyond. The points 480 and 495 go, and the curve starts at 500. A curve that lies wholly
    // beyond keeps its last point, so it never becomes empty here.
    size_t last = 0;
    bool any = false;
    for (size_t i = 0; i < curve.size() && beyond(curve[i]); ++i)
    {
        last = i;
        any = true;
    }
    if (any)
        curve.erase(curve.begin(), curve.begin() + long(last));
}

bool Inside(const Point& p, int W, int H)
{
    // The far bounds are exclusive: x = W and y = H already lie outside.
    return 0 <= p.x && p.x < W && 0 <= p.y && p.y < H;
}
} // namespace

CurveSet* shape::GetComputedSpline(const bool& right)
{
    // Overwrites the list that earlier callers still point to, and guarantees two curves even when
    // nothing is found.
    g_computedSpline.assign(2, std::vector<Point>());
    // Remembers the page for AssignPoints2Edge, which has no page argument of its own.
    m_splineSide = right ? 1 : 0;
    // With a folder the stored original curves are returned as they are; the repair and the
    // substitute lines below serve only the case without one.
    if (m_bookGeometry.GetFolderState())
    {
        const CurveSet original =
            right ? m_inscribedGeometry.GetOrignalRightCurve() : m_inscribedGeometry.GetOrignalLeftCurve();
        for (size_t k = 0; k < 2 && k < original.size(); ++k)
            g_computedSpline[k] = original[k];
        return &g_computedSpline;
    }

    CPoint foldLower, foldUpper;
    m_inscribedGeometry.GetBottomandUpperFoldingPoints(foldLower, foldUpper);
    const CurveSet& rough =
        right ? m_inscribedGeometry.GetRoughRightCurves() : m_inscribedGeometry.GetRoughLeftCurves();
    CurveSet neighbour = right ? m_inscribedGeometry.GetRoughLeftCurves() : m_inscribedGeometry.GetRoughRightCurves();
    // Ensures that neighbour[k] exists for both curves. The neighbour is a copy, so sorting it
    // leaves the fold finder's curves alone.
    neighbour.resize(2);
    for (std::vector<Point>& c : neighbour)
        std::sort(c.begin(), c.end(), right ? xVectorSortDescending : xVectorSortAscending);
    const int W = m_pSrcImg ? m_pSrcImg->width : m_width, H = m_pSrcImg ? m_pSrcImg->height : m_height;

    for (size_t k = 0; k < 2; ++k)
    {
        std::vector<Point> curve = CurveOf(rough, k);
        const CPoint F = k == 0 ? foldUpper : foldLower;
        const std::vector<CPoint>& E = k == 0 ? m_upperEdgePoints : m_lowerEdgePoints;
        const size_t n = E.size();
        const std::vector<Point>& other = neighbour[k];
        // Substitute height for a line without edge points: a quarter of the image for the upper
        // curve, three quarters for the lower, so 750 and 2250 for 3000 rows.
        const double rowY = k == 0 ? H / 4 : 3 * H / 4;
        if (right)
        {
            // The upper curve needs at least 20 points to be used and the lower one 21; a shorter
            // curve is replaced by a straight line of two points.
            if (curve.size() > (k == 0 ? 19u : 20u))
            {
                std::sort(curve.begin(), curve.end(), xVectorSortAscending);
                if (F.x > 0)
                    DropLeading(curve, [&F](const Point& p) { return p.x <= F.x; });
            }
            else
            {
                Point start;
                // The start is the fold point when there is one. With no fold, no edge points and
                // a short neighbour, an image of 4000 x 3000 gets the upper line from (2000, 750)
                // to (3000, 750).
                if (F.x >= 1)
                    start = Point(F.x, F.y);
                else if (other.size() < 21)
                    start = n ? Point(E[n / 2].x, E[n / 2].y) : Point(W / 2, rowY);
                else
                    start = other.back();
                const Point end = n ? Point(E[n - 1].x, E[n - 1].y) : Point(3 * W / 4, rowY);
                curve = {start, end};
            }
        }
        else
        {
            // The left page uses the first half of the edge points, from the middle one down to
            // E[0]. With two or three edge points h is 1 and E[h - 1] would be E[0] itself, so the
            // start then comes from the image centre to keep the two ends apart.
            const size_t h = n / 2;
            if (curve.size() > 19)
            {
                std::sort(curve.begin(), curve.end(), xVectorSortDescending);
                if (F.x > 0)
                    DropLeading(curve, [&F](const Point& p) { return p.x >= F.x; });
            }
            else
            {
                Point start;
                if (F.x >= 1)
                    start = Point(F.x, F.y);
                else if (other.size() < 21)
                    start = h >= 2 ? Point(E[h - 1].x, E[h - 1].y) : Point(W / 2, rowY);
                else
                    start = other.front();
                const Point end = h >= 1 ? Point(E[0].x, E[0].y) : Point(W / 4, rowY);
                curve = {start, end};
            }
        }
        g_computedSpline[k] = curve;
    }
    return &g_computedSpline;
}

void shape::ComputePoints2Spline(const std::vector<Point>& points, std::vector<Point>& result, const double& factor)
{
    result = m_bookGeometry.ComputeDeBoorSplineExtra(points, factor);
}

// The edits name their page by the engine's flag (true the right page); the book geometry's spline store names its
// set by a left flag, so the flag is handed on inverted and an edit of the right page reaches the right splines.
int shape::AssignPoints2Edge(const std::vector<Point>& points, const bool& upper)
{
    // The page is the one last asked for with GetComputedSpline, so that call has to come before
    // the edit.
    m_bookGeometry.SetSplinePoints(points, m_splineSide == 0, upper);
    return 0;
}

int shape::AssignComputedCurve(const CurveSet& curves, bool right)
{
    // Fewer than two curves change nothing, and the result is still 0.
    if (curves.size() <= 1)
        return 0;
    CurveSet sorted = curves;
    // Both pages are ordered from the fold outwards: rising x on the right page, falling x on the
    // left. A copy is sorted, so the caller's curves keep their order.
    for (int k = 0; k < 2; ++k)
        std::sort(sorted[size_t(k)].begin(), sorted[size_t(k)].end(),
                  right ? xVectorSortAscending : xVectorSortDescending);
    m_bookGeometry.SetSplinePoints(sorted[0], !right, true);
    m_bookGeometry.SetSplinePoints(sorted[1], !right, false);
    return 0;
}

int shape::AssignComputedCurve(const std::vector<Point>& points, bool right, bool upper)
{
    if (points.size() < 2)
        return -1;
    std::vector<Point> sorted = points;
    // Ordered from the outer edge towards the fold, the reverse of the overload that takes both
    // curves.
    std::sort(sorted.begin(), sorted.end(), right ? xVectorSortDescending : xVectorSortAscending);
    const int W = m_pSrcImg ? m_pSrcImg->width : m_width, H = m_pSrcImg ? m_pSrcImg->height : m_height;
    std::vector<Point> kept;
    // Of neighbouring points with equal x only the last is kept: x = 300, 300, 200, 100 becomes
    // 300, 200, 100. The last two points are exempt from this test and are added below if they lie
    // in the image.
    for (size_t i = 0; i + 2 < sorted.size(); ++i)
        if (sorted[i].x != sorted[i + 1].x && Inside(sorted[i], W, H))
            kept.push_back(sorted[i]);
    // size() - 2 cannot wrap round, because fewer than two points have already returned -1.
    for (size_t i = sorted.size() - 2; i < sorted.size(); ++i)
        if (Inside(sorted[i], W, H))
            kept.push_back(sorted[i]);
    m_bookGeometry.SetSplinePoints(kept, !right, upper);
    return 0;
}

void shape::RotatedImg(IMG* img, CurveSet& cornersOut, unsigned char* buffer, double angle, bool swapSize)
{
    OutputDebugStringA("Start Rotate Image\n");
    const CurveSet corners = GetCorners();
    if (angle < -999)
    {
        const int rotation = m_inscribedGeometry.GetRotationType();
        if (rotation == -1)
            angle = 90;
        else if (rotation == 1)
            angle = -90;
        else
            return;
    }
    if (!img || !img->pImg || img->width <= 0 || img->height <= 0 || img->effLinePitch <= 0)
        return;
    const int W0 = img->width, H0 = img->height, pitch0 = img->effLinePitch;
    const int np = std::max(1, img->pixelpitch);
    if (swapSize)
    {
        std::swap(img->width, img->height);
        // The turned lines are packed without padding. W0, H0 and pitch0 keep the old layout,
        // which is still needed to read the source and to restore the record on failure.
        img->effLinePitch = img->width * img->numColorChannels;
    }

    bool box = corners.size() >= 2 && !corners[0].empty() && !corners[1].empty();
    int boxLeft = 0, boxRight = 0, boxWidth = 0, boxTop = 0, boxBottom = 0;
    if (box)
    {
        // Two opposite corners, the first upper and the last lower one, span the box; taking
        // minimum and maximum makes their order irrelevant.
        const Point A = corners[0].front(), B = corners[1].back();
        boxLeft = trunc_int(std::min(A.x, B.x));
        boxRight = trunc_int(std::max(A.x, B.x));
        boxWidth = boxRight - boxLeft;
        boxTop = trunc_int(std::min(A.y, B.y));
        boxBottom = trunc_int(std::max(A.y, B.y));
        // The box's width becomes its height after the turn, so it must fit the image's rows: a
        // box 2500 wide cannot be turned in an image 2000 high.
        if (H0 - boxWidth < 0)
        {
            OutputDebugStringA("Rotate image could not be performed! Not enough space to turn!");
            // Nothing turned: the record keeps its size as the pixels do.
            img->width = W0;
            img->height = H0;
            img->effLinePitch = pitch0;
            return;
        }
    }

    const size_t bytes = size_t(H0) * size_t(pitch0);
    // The turned image lives in the same buffer: its lines must fit it. Checked before a pixel is touched, so an
    // image that cannot be turned (pixels wider than their channels) stays as it was, not cleared.
    const int W = img->width, H = img->height, pitch = img->effLinePitch;
    // A packed grey image of 1000 x 800 becomes 800 x 1000 with a pitch of 800 and fits exactly.
    // Three channels in pixels of 4 bytes give a pitch of 3 W, less than the 4 W needed, and are
    // refused.
    if (size_t(H) * size_t(pitch) > bytes || pitch < W * np)
    {
        OutputDebugStringA("Rotate image could not be performed! The turned lines do not fit the image!");
        img->width = W0;
        img->height = H0;
        img->effLinePitch = pitch0;
        return;
    }
    std::unique_ptr<unsigned char[]> own;
    // A buffer from the caller must hold H0 * pitch0 bytes; otherwise one is allocated here and
    // freed on return.
    if (!buffer)
    {
        own.reset(new unsigned char[bytes]);
        buffer = own.get();
    }
    // Source and target share the same memory, so the pixels are read from this copy. Whatever the
    // turn does not cover stays 0 after the clearing.
    std::memcpy(buffer, img->pImg, bytes);
    std::memset(img->pImg, 0, bytes);
    // At most three bytes of a colour pixel are copied; a fourth one stays 0.
    const int copy = img->numColorChannels > 1 ? std::min(3, np) : 1;

    int lines, pixels, c0, sourceColumn, firstRow = 0;
    if (box)
    {
        sourceColumn = angle < 0 ? boxLeft : boxRight;
        c0 = angle < 0 ? W0 - (W0 - boxBottom) / 2 : (H0 - boxBottom) / 2;
        // Centres the turned box vertically: a box 1600 wide in 2000 rows starts at row 200.
        firstRow = (H0 - boxWidth) / 2;
        lines = std::min(boxBottom, W - boxTop);
        pixels = std::min(boxWidth, H - firstRow);
        const int x0 = (W0 - boxBottom) / 2, y0 = (H0 - boxWidth) / 2;
        // The corners are appended, upper pair first, without clearing the caller's list. The
        // cases without a box append nothing.
        cornersOut.push_back({Point(x0, y0), Point(x0 + boxBottom, y0)});
        cornersOut.push_back({Point(x0, y0 + boxWidth), Point(x0 + boxBottom, y0 + boxWidth)});
    }
    else if (swapSize)
    {
        lines = H0;
        pixels = W0;
        c0 = angle <= 0 ? W - 1 : 0;
        sourceColumn = angle <= 0 ? 0 : W0 - 1;
    }
    else
    {
        // The size stays, so a wide image turns only its central square: at 1000 x 800 the source
        // columns from about 100 to 900 are used, and the strips beside the turned square remain
        // 0.
        lines = H0;
        pixels = H0;
        c0 = angle < 0 ? H0 + (W0 - H0) / 2 : (W0 - H0) / 2;
        sourceColumn = angle < 0 ? (W0 - H0) / 2 : H0 + (W0 - H0) / 2;
    }
    // A first column or a source column at or beyond the end of its line is taken as the line's last pixel.
    c0 = std::min(c0, W - 1);
    sourceColumn = std::min(sourceColumn, W0 - 1);
    // Each source line k becomes one column of the target. The limit H0 keeps the reads within the
    // copied lines.
    for (int k = 0; k < std::min(lines, H0); ++k)
    {
        const int column = angle <= 0 ? c0 - k : c0 + k;
        if (column < 0 || column >= W)
            continue;
        const unsigned char* src = buffer + size_t(k) * size_t(pitch0);
        for (int p = 0; p < pixels; ++p)
        {
            const int sx = angle <= 0 ? sourceColumn + p : sourceColumn - p;
            const int row = firstRow + p;
            if (sx < 0 || sx >= W0 || row < 0 || row >= H)
                break;
            std::memcpy(img->pImg + size_t(row) * size_t(pitch) + size_t(column) * size_t(np), src + size_t(sx) * np,
                        size_t(copy));
        }
    }
    OutputDebugStringA("End Rotate Image\n");
}

void shape::ComputeInnerCurve(IMG&, CurveSet* curves)
{
    // Both curves need more than 20 points; a null or shorter set is left alone.
    if (!curves || curves->size() < 2 || (*curves)[0].size() <= 20 || (*curves)[1].size() <= 20)
        return;
    std::vector<CPoint> scratch;
    // The passes are numbered 0 to 99 and share one scratch list, which is dropped on return. The
    // image argument is not used: the fold finder works on the image it was last given.
    for (int i = 0; i < 100; ++i)
        m_inscribedGeometry.DetectInnereCurve(i, curves, scratch);
}

void shape::BookGeometry_debug(const IMG& src)
{
    if (!(m_processingSteps & 1))
        return;
    // Points the fold finder at this image for later calls too. The edges found go into locals, so
    // the edge points of the last run stay as they are.
    m_inscribedGeometry.SetImage(const_cast<IMG*>(&src));
    std::vector<CPoint> upper, lower;
    m_inscribedGeometry.FetchUpperGeometery(upper);
    m_inscribedGeometry.FetchLowerGeometery(lower);
    if (m_debugDisplay & 1)
    {
        OutputDebugStringA("Print debug image 3\n");
        DrawOnImage(0, P3D(255, 0, 0), upper, nullptr);
        DrawOnImage(0, P3D(0, 0, 255), lower, nullptr);
    }
}
