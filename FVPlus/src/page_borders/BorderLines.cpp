// The border line searches of the page-border search in the corrected image: one vertical page edge (left or
// right border) and one horizontal page edge with its ends (top or bottom border), from the line segments that a
// probabilistic Hough transform finds in small windows next to the expected edge.
#include "BorderLines.h"
#include "PageBorders.h"

#include "base/FvTrace.h"
#include "numerics/saturate.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace borderlines
{
// Wraps the image buffer without copying it, so the view must not outlive pImg and writing to it
// would change the image. An unusable record gives an empty matrix, which the searches test for.
cv::Mat View(const IMG& target)
{
    if (!target.pImg || target.width <= 0 || target.height <= 0 || target.effLinePitch <= 0)
        return cv::Mat();
    // Any channel count other than 1 is read as three bytes per pixel.
    const int type = target.numColorChannels == 1 ? CV_8UC1 : CV_8UC3;
    // Rows lie effLinePitch bytes apart (a packed image: width x channels).
    return cv::Mat(target.height, target.width, type, target.pImg, size_t(target.effLinePitch));
}

// A pixel is bright when each of its channels is at least 100. The range test comes first because
// the row pointer is then used without a check; a point outside counts as not bright.
bool Bright(const cv::Mat& view, int x, int y)
{
    if (x < 0 || y < 0 || x >= view.cols || y >= view.rows)
        return false;
    const unsigned char* p = view.ptr<unsigned char>(y) + size_t(x) * view.elemSize();
    for (int c = 0; c < view.channels(); ++c)
        if (p[c] < 100)
            return false;
    return true;
}

// Returns segments in coordinates of the clipped window, so callers move their window inside the
// image first and add its origin afterwards. The window goes through grey conversion, optional
// blur, derivative and threshold before the Hough transform.
std::vector<cv::Vec4i> Segments(const cv::Mat& view, cv::Rect window, const segment_set_t& set)
{
    std::vector<cv::Vec4i> lines;
    // A window reaching beyond the view is clipped to it.
    window &= cv::Rect(0, 0, view.cols, view.rows);
    // The OpenCV filters below reject an empty image.
    if (window.width <= 0 || window.height <= 0)
        return lines;
    const cv::Mat crop = view(window);
    cv::Mat grey;
    if (crop.channels() > 1)
        cv::cvtColor(crop, grey, cv::COLOR_BGR2GRAY);
    else
        grey = crop.clone();
    // The blur works in place; for a single-channel image it would change the source itself if
    // grey were not a clone.
    if (set.smooth)
        cv::GaussianBlur(grey, grey, cv::Size(3, 3), 0, 0);
    cv::Mat derivative, magnitude, binary;
    cv::Sobel(grey, derivative, set.depth, set.dx, set.dy, 3);
    // Takes the absolute value, so that edges from dark to bright and from bright to dark both
    // pass the threshold.
    cv::convertScaleAbs(derivative, magnitude, 1, 0);
    cv::threshold(magnitude, binary, set.threshold, 255, cv::THRESH_BINARY);
    cv::HoughLinesP(binary, lines, 1.0, set.theta, set.accumulator, set.minLength, set.maxGap);
    return lines;
}
} // namespace borderlines

using namespace borderlines;

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Both searches index points 0 to 4 of the upper and lower curves, so they return 0 unless this
// holds.
bool FivePoints(const std::vector<std::vector<Point>>& corners)
{
    return corners.size() >= 2 && corners[0].size() >= 5 && corners[1].size() >= 5;
}

// Shifts the window without resizing it. With H = 1000, h = 300 and y0 = 800 it starts at 699. The
// origin arguments are references, so the shift stays in force for the caller's later windows and
// for converting results back.
void ClampWindow(int& x0, int& y0, int w, int h, int W, int H)
{
    if (y0 + h >= H)
        y0 = H - 1 - h;
    else if (y0 < 0)
        y0 = 0;
    if (x0 + w >= W)
        x0 = W - 1 - w;
    else if (x0 < 0)
        x0 = 0;
}
} // namespace

// Returns the x of the vertical edge in image pixels, or 0 when there is none. It looks for
// vertical segments in a window near the top and, with flags set, in a second one near the bottom,
// collects candidate positions from each and combines the two lists.
int PageBorderSearch::LeftOrRightBorders(std::vector<std::vector<Point>>& corners, int a, int b, unsigned flags,
                                         bool left)
{
    if (!FivePoints(corners) || !m_pRectifiedImg || !m_pInputImg)
        return 0;
    const std::vector<Point>& U = corners[0];
    const std::vector<Point>& L = corners[1];
    // The distances below are written for 300 dpi and scaled by s: at 150 dpi a distance of 50
    // becomes 25 pixels.
    const double s = m_pInputImg->res_dpi / 300.0;
    const unsigned S = BorderScanType();
    const bool M = m_bCurvesEdited;

    int yTop = trunc_int(U[0].y);
    if (flags == 0)
    {
        // yTop is passed by reference, so with flags 0 the rectified limit can replace the upper
        // curve's y.
        int second = 0;
        GetRectifiedLimit4Yaxis(yTop, second);
    }
    const cv::Mat view = View(*m_pRectifiedImg);
    if (view.empty())
        return 0;
    const int W = view.cols, H = view.rows;

    if (!M && S <= 129)
    {
        // Tests the pixel column 3 pixels inside the outer corner.
        const int x = left ? trunc_int(U[0].x + 3.0) : trunc_int(U[4].x - 3.0);
        int count = 0;
        if (left)
            for (int y = trunc_int(U[0].y); y < L[0].y && y < H; ++y)
                count += Bright(view, x, y);
        else
            for (int y = trunc_int(U[0].y); y < trunc_int(L[0].y) && y < H; ++y)
                count += Bright(view, x, y);
        // When more than half of that column is bright, the page itself seems to reach the border.
        // Depending on S and the flags the search then stops with 0, narrows its window or goes on
        // unchanged.
        if (count > std::fabs(U[0].y - L[0].y) / 2.0)
        {
            const unsigned own = left ? 8u : 4u, outer = left ? 4u : 8u;
            // For example, the left search with S = 128 and flag 8 goes on with a window 2 x 50 =
            // 100 pixels wide.
            if (S == 128 && (flags & own))
                a = 50;
            else if (S != 128 && !(flags & outer))
                return 0;
        }
    }

    int x0;
    // The window is centred on the inner point U[1] or U[3] if that lies at least a from the
    // corner; otherwise it is pushed against the corner so that it does not start or end beyond
    // the page side.
    if (left)
        x0 = std::fabs(U[1].x - U[0].x) >= a ? trunc_int(U[1].x - a) : trunc_int(U[0].x);
    else
        x0 = std::fabs(U[4].x - U[3].x) >= a ? trunc_int(U[3].x - a) : trunc_int(U[4].x - 2 * a);
    const int w = 2 * a, h = b;

    // The x derivative answers to vertical edges, and an angle step of pi leaves the Hough
    // transform just the vertical direction. The signed 16-bit depth keeps negative derivatives
    // for the absolute value.
    const segment_set_t set{true, 1, 0, CV_16S, 4.0, kPi, 1, 30 * s, 0};
    // A resolution below 60 dpi would give steps of 0 pixels: every step is at least one pixel.
    const int tol = std::max(1, trunc_int(5 * s));
    // need is the number of sampled heights that a line must exceed. With b = 300, s = 1 and S <=
    // 1 the step is 20 and need is 15 - 3 = 12, so 13 of the 16 heights must be covered; for
    // larger S the step is 15 and 20 of 21 are needed.
    int step, need;
    if (S <= 1)
    {
        step = std::max(1, trunc_int(20 * s));
        need = std::abs(b / step - 3);
    }
    else
    {
        step = std::max(1, trunc_int(15 * s));
        need = std::abs(b / step - 1);
    }

    std::vector<int> P[2];
    const int passes = flags == 0 ? 1 : 2;
    for (int pass = 0; pass < passes; ++pass)
    {
        // The first window starts below the upper edge and the second ends above the lower one,
        // which keeps the horizontal page edges out of both.
        int y0 =
            pass == 0 ? trunc_int(yTop + (S == 130 ? 40 : 50) * s) : trunc_int(L[2].y - b - (S == 130 ? 30 : 50) * s);
        ClampWindow(x0, y0, w, h, W, H);
        const std::vector<cv::Vec4i> segments = Segments(view, cv::Rect(x0, y0, w, h), set);
        // The columns lie tol apart and a segment counts within tol on either side, so none slips
        // between two columns.
        for (int x = w; x >= 0; x -= tol)
        {
            int hits = 0;
            for (int y = 0; y <= h; y += step)
                for (const cv::Vec4i& g : segments)
                {
                    if (!(std::min(g[1], g[3]) <= y && y <= std::max(g[1], g[3]) && std::min(g[0], g[2]) - tol <= x &&
                          x <= std::max(g[0], g[2]) + tol))
                        continue;
                    // Left candidates take a segment's right end and right candidates its left
                    // end. The same position may be added repeatedly, which does no harm because
                    // just the ends of the sorted list are used.
                    if (++hits > need)
                        P[pass].push_back(left ? x0 + std::max(g[0], g[2]) : x0 + std::min(g[0], g[2]));
                    // One segment is enough for a height; without the break, parallel segments
                    // would count the same height several times.
                    break;
                }
        }
        std::sort(P[pass].begin(), P[pass].end());
    }

    const bool has0 = !P[0].empty(), has1 = !P[1].empty();
    if (has0 && has1)
    {
        if (left)
        {
            // Each window offers its innermost candidate, the greatest x on the left side. Usually
            // the middle counts, so 100 and 110 give 105; the cases tested here take the outer
            // one, 100.
            const int l0 = P[0].back(), l1 = P[1].back();
            if (S == 129 || (S == 128 && (flags & 8)))
                return std::min(l0, l1);
            return std::min(l0, l1) + std::abs(l0 - l1) / 2;
        }
        // Mirrored for the right side: the smallest x is the innermost, 900 and 911 give 905, and
        // the outer choice is 911.
        const int f0 = P[0].front(), f1 = P[1].front();
        if (S == 129 || (flags & 1) || (S == 128 && (flags & 4)))
            return std::max(f0, f1);
        return std::min(f0, f1) + std::abs(f0 - f1) / 2;
    }
    // With candidates in one window alone, the innermost is the default and the outermost is taken
    // for the flagged cases.
    if (has0 || has1)
    {
        const std::vector<int>& list = has0 ? P[0] : P[1];
        const bool office = S == 128 || S == 130;
        if (left)
            return office && (flags & 8) ? list.front() : list.back();
        const bool outer = has0 ? S == 128 && (flags & 4) : office && (flags & 4);
        return outer ? list.back() : list.front();
    }
    // Nothing found: for small S the outer side of the last window stands in for the edge,
    // otherwise 0 reports no border.
    if (S <= 3)
        return left ? x0 : x0 + w;
    return 0;
}

// Returns the y of the horizontal edge, or 0, and may also move the x of points 1 and 3 in both
// curves to the ends of the line found. Two windows left and right of the middle are scanned for
// chains of horizontal segments, whose heights become levels; the levels of both sides then decide
// the result.
int PageBorderSearch::TopOrBottomBorders(std::vector<std::vector<Point>>& corners, int a, int b, unsigned flags,
                                         bool top)
{
    if (!FivePoints(corners) || !m_pRectifiedImg || !m_pInputImg)
        return 0;
    std::vector<Point>& U = corners[0];
    std::vector<Point>& L = corners[1];
    const double s = m_pInputImg->res_dpi / 300.0;
    const unsigned S = BorderScanType();
    const bool M = m_bCurvesEdited;
    if (top)
        FvTrace("FV+: TopRBottomBorders, Top Size of borders: %d", int(U.size()));
    const cv::Mat view = View(*m_pRectifiedImg);
    if (view.empty())
        return 0;
    const int W = view.cols, H = view.rows;

    // Counts the bright pixels of a row between the inner points; y is clamped because the tested
    // rows lie 5 pixels from a corner that may be outside the image.
    auto rowCount = [&](int y) {
        y = std::clamp(y, 0, H - 1);
        int count = 0;
        for (int x = trunc_int(U[1].x); x < trunc_int(U[3].x) && x < W; ++x)
            count += Bright(view, x, y);
        return count;
    };
    const double halfWidth = std::fabs(U[1].x - U[3].x) / 2.0;
    if (top && !M && S <= 129 && rowCount(trunc_int(U[0].y + 5.0)) > halfWidth)
        return 0;
    // A bright row just inside the lower edge ends the search for S up to 129; for S = 130 it goes
    // on with a fixed window size.
    if (!top && S <= 130 && rowCount(trunc_int(L[0].y - 5.0)) > halfWidth)
    {
        OutputDebugStringA("FV+: Returning from TopOrBotrtomBorders");
        if (S <= 129)
            return 0;
        a = 200;
        b = 50;
    }

    // The left window is centred on U[1] but may not start before the corner U[0]; the right one
    // is centred on U[3] and may not pass U[4].
    int xL = trunc_int(U[1].x - a);
    if (U[0].x > xL)
        xL = trunc_int(U[0].x);
    int xR = trunc_int(U[3].x - a);
    if (top)
    {
        if (xR + 2 * a > U[4].x)
            xR = trunc_int(U[4].x - 2 * a);
    }
    else
    {
        if (xR + 2 * a > U[4].x || S == 129)
            xR = trunc_int(U[4].x - 2 * a);
        if (S == 130)
        {
            xL = trunc_int(U[0].x);
            xR = trunc_int(U[4].x - 2 * a);
        }
    }
    // With edited curves the windows move to either side of the middle point: from U[2].x - 3a to
    // U[2].x - a, and from U[2].x + a to U[2].x + 3a, again held between the corners.
    if (M)
    {
        xL = trunc_int(U[2].x - 3 * a);
        if (U[0].x > xL)
            xL = trunc_int(U[0].x);
        xR = trunc_int(U[2].x + a);
        if (xR + 2 * a > U[4].x)
            xR = trunc_int(U[4].x - 2 * a);
    }
    if (top && (flags & 8) && S == 130)
        xL = trunc_int(U[0].x);

    int y0, h;
    if (top)
    {
        // The top window starts just below the upper curve's middle point and the bottom one ends
        // just above the lower curve's. With edited curves both are centred on the curve, 2b high.
        y0 = M ? trunc_int(U[2].y - b) : trunc_int(U[2].y + (S == 130 ? 12 : 5) * s);
        h = M ? 2 * b : trunc_int(b + 50 * s);
    }
    else
    {
        y0 = M ? trunc_int(L[2].y - b) : trunc_int(L[2].y - b - 4 * s);
        h = M ? 2 * b : b;
    }

    int N, tolY, gap;
    if (top)
    {
        // N is the horizontal sampling step, tolY the height by which a segment may miss the
        // scanned row, and gap the distance that separates two levels. At 150 dpi and S <= 3 these
        // are 10, 5 and 25 pixels.
        N = 20;
        tolY = trunc_int((S <= 3 ? 10 : 15) * s);
        gap = trunc_int((S <= 3 ? 50 : S == 130 ? 65 : 30) * s);
    }
    else
    {
        N = 10;
        tolY = trunc_int((S == 129 || S == 130 ? 15 : 7) * s);
        gap = trunc_int((S == 129 ? 35 : S == 130 ? 60 : 25) * s);
    }
    // The y derivative answers to horizontal edges. An angle step of pi / 2 admits horizontal and
    // vertical lines, so the scan has to skip the vertical ones itself.
    const segment_set_t set = top ? segment_set_t{false,
                                                  0,
                                                  1,
                                                  CV_32F,
                                                  S <= 129 ? 15.0 : 10.0,
                                                  kPi / 2,
                                                  flags == 0 ? 30 : (S == 130 ? 1 : 100),
                                                  double(trunc_int(50 * s)),
                                                  flags != 0 && S == 130 ? 2.0 : 0.0}
                                  : segment_set_t{false,
                                                  0,
                                                  1,
                                                  CV_16S,
                                                  S <= 129 ? 22.0 : 10.0,
                                                  kPi / 2,
                                                  100,
                                                  double(flags == 0 ? trunc_int(20 * s) : trunc_int(50 * s)),
                                                  flags != 0 && S == 130 ? 2.0 : 0.0};
    // The scan moves by this amount; a step of 0 at a low resolution would leave y unchanged and
    // the loop would not end.
    const int advance = std::max(1, trunc_int(5 * s));

    std::vector<int> levels[2];
    std::vector<CPoint> levelPoints[2];
    for (int i = 0; i < 2; ++i)
    {
        const bool leftWindow = i == 0;
        const int w = leftWindow && (flags & 8) && S == 130 ? 4 * a : 2 * a;
        int x = leftWindow ? xL : xR;
        ClampWindow(x, y0, w, h, W, H);
        const std::vector<cv::Vec4i> segments = Segments(view, cv::Rect(x, y0, w, h), set);
        const int step = std::max(1, trunc_int(N * s));
        const int need = std::abs(w / step) - 1;
        // Both windows are walked from the middle of the page outwards, and the rows from the
        // inside of the page towards the edge sought. dx and dy carry the direction, so one loop
        // serves all four cases.
        const int dx = leftWindow ? -1 : 1, dy = top ? 1 : -1;
        const int xStart = leftWindow ? w : 0, xEnd = leftWindow ? 0 : w;
        const int yEnd = top ? 0 : h;
        const int required = S == 130 ? (leftWindow && !(flags & 8) ? 30 : 15) : (S <= 2 ? 3 : 6);

        std::vector<int> accepted;
        // Multiplying by dy turns the comparison round: the top search runs y from h down to 0,
        // the bottom search from 0 up to h.
        for (int y = top ? h : 0; dy * y >= dy * yEnd;)
        {
            int hits = 0, run = 0, farEnd = 0, lineY = 0, rowY = y;
            bool first = false, evaluate = false;
            for (int xw = xStart; dx * xw <= dx * xEnd; xw += dx * step)
            {
                for (const cv::Vec4i& g : segments)
                {
                    // A vertical segment cannot be part of a horizontal edge.
                    if (g[0] == g[2])
                        continue;
                    if (!(std::min(g[1], g[3]) - tolY <= y && y <= std::max(g[1], g[3]) + tolY &&
                          std::min(g[0], g[2]) <= xw && xw <= std::max(g[0], g[2])))
                        continue;
                    if (hits == 0)
                    {
                        const int e = leftWindow ? std::max(g[0], g[2]) : std::min(g[0], g[2]);
                        // A chain may start just at a segment that reaches within 30 pixels of the
                        // window's inner end; others are passed over while hits is 0.
                        const bool nearStart = leftWindow ? (w - 30 <= e && e <= w) : (0 <= e && e <= 30);
                        if (nearStart)
                        {
                            first = true;
                            // From here on y is the height of the segment found, so the rest of
                            // the chain must follow that line; rowY keeps the scanned row.
                            rowY = y;
                            y = lineY = std::max(g[1], g[3]);
                            hits = run = 1;
                            farEnd = leftWindow ? g[0] : g[2];
                        }
                    }
                    else
                    {
                        ++hits;
                        farEnd = leftWindow ? g[0] : g[2];
                    }
                    break;
                }
                // Once a chain has two hits, run counts each position while hits counts the
                // covered ones. Hits at three positions and a miss at the fourth give 3 against 4,
                // which ends the chain.
                if (hits > 1)
                    ++run;
                // More than need hits also end the chain, since it then spans nearly the whole
                // window: with w = 400 and step 20, need is 19.
                if (hits != run || hits > need)
                {
                    evaluate = true;
                    break;
                }
            }
            // The top search demands a minimum chain length, whereas the bottom search takes any
            // ended chain for S up to 130.
            if (evaluate && ((top && hits > required) || (!top && S <= 130)))
            {
                const CPoint point(x + farEnd, y0 + lineY);
                // The comparison is with the last accepted height, even if that was not kept as a
                // level, so a broad edge crossed in small steps counts once. With gap 50, heights
                // 500, 470 and 440 leave just 500.
                if (levels[i].empty() || accepted.empty() || std::abs(point.y - accepted.back()) > gap)
                {
                    levels[i].push_back(point.y);
                    levelPoints[i].push_back(point);
                }
                accepted.push_back(point.y);
            }
            // Returns to the scanned row; continuing from the line's height could bring the scan
            // back to the same segment again and again.
            if (first)
                y = rowY;
            y = trunc_int(y - double(advance) * dy);
        }
        // After sorting, front is the topmost level and back the lowest, which the choices below
        // rely on.
        std::sort(levels[i].begin(), levels[i].end());
        levels[i].erase(std::unique(levels[i].begin(), levels[i].end()), levels[i].end());
    }

    const std::vector<int>& levL = levels[0];
    const std::vector<int>& levR = levels[1];
    // Stays 0 when neither window has a level. If just one has, its topmost level counts for the
    // top and its lowest for the bottom; with both, the bottom takes the middle of the two lowest.
    int result = 0;
    if (top)
    {
        if (!levL.empty() && !levR.empty())
        {
            if (S <= 127)
                result = std::max(levL.front(), levR.front());
            else if (S == 128)
            {
                // Prefers a level that follows the one above it at more than 100 and less than
                // upper, both scaled: at 300 dpi levels 50 and 170 give 170, whereas 50 and 90
                // give 50.
                auto pick = [&](const std::vector<int>& lev, double upper) {
                    int y = lev.front();
                    for (size_t j = 0; j + 1 < lev.size(); ++j)
                    {
                        const int d = lev[j + 1] - lev[j];
                        if (100 * s < d && d < upper * s)
                            y = lev[j + 1];
                    }
                    return y;
                };
                result = std::min(pick(levL, 140), pick(levR, 145));
            }
            else if (S == 129)
                result = std::min(levL.front(), levR.front());
            else
            {
                // Looks for the pair of left and right levels that agree best, less than 120
                // scaled pixels apart, and takes their middle: 200 and 500 against 210 and 620
                // give 205. A difference of 14 or less ends the search at once. Without such a
                // pair the middle of the topmost levels is used.
                int best = trunc_int(120 * s);
                bool closer = false;
                for (size_t l = 0; l < levL.size() && !(closer && best <= 14); ++l)
                    for (size_t r = 0; r < levR.size(); ++r)
                        if (std::abs(levL[l] - levR[r]) < best)
                        {
                            best = std::abs(levL[l] - levR[r]);
                            result = std::min(levL[l], levR[r]) + best / 2;
                            closer = true;
                            if (best <= 14)
                                break;
                        }
                if (!closer)
                    result = std::min(levL.front(), levR.front()) + std::abs(levL.front() - levR.front()) / 2;
            }
        }
        else if (!levL.empty() || !levR.empty())
            result = (levL.empty() ? levR : levL).front();
    }
    else if (!levL.empty() && !levR.empty())
        result = std::min(levL.back(), levR.back()) + std::abs(levL.back() - levR.back()) / 2;
    else if (!levL.empty() || !levR.empty())
        result = (levL.empty() ? levR : levL).back();

    const int tol2 = trunc_int(50 * s);
    // The line whose ends may move the page's sides. In a book the topmost line is mostly the top of the margin
    // processed above the pages (the cover or the bed, bent by the rectification), whose ends say nothing of
    // where the pages end: there the pages' own top edge counts, the line nearest their upper limit, and without
    // one no ends are taken.
    int edgeLine = result;
    bool ends = top ? !M : (S >= 128 && S <= 130) || (flags & 1);
    if (ends && top && S <= 127 && flags == 0)
    {
        // With upper limit 300, levels 120 and 310 and s = 1, the ends come from 310, while the
        // returned height may still be based on 120.
        int upper = 0, lower = 0;
        GetRectifiedLimit4Yaxis(upper, lower);
        int nearest = -1;
        for (const std::vector<int>& lev : levels)
            for (const int y : lev)
                if (nearest < 0 || std::abs(y - upper) < std::abs(nearest - upper))
                    nearest = y;
        ends = nearest >= 0 && std::abs(nearest - upper) <= tol2;
        edgeLine = nearest;
    }
    if (ends)
    {
        // The starting values W and 0 also mark that no point was found. Just points within tol2
        // of the edge line count, the outermost of each window.
        int minX = W, maxX = 0;
        for (const CPoint& p : levelPoints[0])
            if (p.y - tol2 <= edgeLine && edgeLine <= p.y + tol2)
                minX = std::min(minX, int(p.x));
        for (const CPoint& p : levelPoints[1])
            if (p.y - tol2 <= edgeLine && edgeLine <= p.y + tol2)
                maxX = std::max(maxX, int(p.x));
        const bool haveMin = minX != W, haveMax = maxX != 0;
        // Each side is moved in the upper and the lower curve together, so both keep the same x
        // there.
        auto set1 = [&](double v) { U[1].x = L[1].x = v; };
        auto set3 = [&](double v) { U[3].x = L[3].x = v; };
        const int lim500 = trunc_int(500 * s);
        if (top)
        {
            if (haveMin && haveMax)
            {
                // In this range of S both ends are taken as found, without a distance limit.
                if (S >= 128 && S <= 130)
                {
                    set1(minX);
                    // Otherwise the ends must lie about equally far from the middle, except for S
                    // = 3. With U[2].x = 1000, ends 300 and 1750 are 700 and 750 away, a
                    // difference of 50 against the limit of 300 at 300 dpi.
                    set3(maxX);
                }
                else if (S <= 127 &&
                         (std::fabs(std::fabs(maxX - U[2].x) - std::fabs(U[2].x - minX)) < 300 * s || S == 3))
                {
                    const int lim = S == 3 ? trunc_int(280 * s) : lim500;
                    // A side moves just inwards here, and by no more than lim, so a stray segment
                    // cannot cut away a large part of the page.
                    if (std::abs(minX - trunc_int(U[1].x)) <= lim && minX > U[1].x)
                        set1(minX);
                    if (std::abs(maxX - trunc_int(U[3].x)) <= lim && maxX < U[3].x)
                        set3(maxX);
                }
            }
            else if (haveMin && S > 3)
            {
                // With one end alone there is no symmetry to test, so the inward and distance
                // conditions decide by themselves.
                if (std::fabs(minX - U[1].x) <= lim500 && minX > U[1].x)
                    set1(minX);
            }
            else if (haveMax && S > 3)
            {
                if (std::fabs(maxX - U[3].x) <= lim500 && maxX < U[3].x)
                    set3(maxX);
            }
        }
        else if (haveMin && haveMax)
        {
            // The bottom search replaces both sides outright in these cases.
            if (S == 129 || S == 130 || (flags & 1))
            {
                set1(minX);
                set3(maxX);
            }
            if (S == 128)
            {
                // For S = 128 the bottom line may just widen the page: a side moves outwards or
                // stays.
                if (L[1].x > minX)
                    set1(minX);
                if (maxX > L[3].x)
                    set3(maxX);
            }
        }
        else if (haveMin)
            set1(minX);
        else if (haveMax)
            set3(maxX);
    }
    return result;
}
