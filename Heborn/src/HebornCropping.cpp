// The book cropping: finds the book's left and right sides in the image (corner-free areas, probabilistic Hough
// segments), extends the four page curves to them, resamples the curves along lines tilted like the fold and
// measures the flattened page widths from the 3-D arc lengths of the lower curves. All sizes are given for 300 dpi
// and scaled by `scale`.
#include "Heborn.h"

#include "Truncate.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <future>

namespace
{
const double kDegree = 57.29577951308232; // degrees per radian
const double kCoverReachMm = 15.0;        // how far beyond a page curve's end the book's side (its cover) may lie

const std::vector<Point>& CurveOf(const IHeborn::CurveSet& set, size_t i)
{
    static const std::vector<Point> none;
    return i < set.size() ? set[i] : none;
}

// An empty curve has its first and last point at (0, 0).
Point FirstOf(const std::vector<Point>& curve)
{
    return curve.empty() ? Point() : curve.front();
}

Point LastOf(const std::vector<Point>& curve)
{
    return curve.empty() ? Point() : curve.back();
}

CFPoint ToFloat(const Point& p)
{
    return CFPoint(float(p.x), float(p.y));
}

// The direction of a Hough segment in degrees, folded into 0..180.
double FoldedAngle(const cv::Vec4i& l)
{
    double a = CLine(CPoint(l[2], l[3]), CPoint(l[0], l[1])).GibWinkel() * kDegree;
    if (a >= 180.0)
        a = 360.0 - a;
    return a;
}

// Continues the curve by steps of its last segment while its end lies beyond the limit (dir +1: the limit lies
// at smaller x, -1: at larger x). A step that does not move towards the limit would never get there, and at most
// maxAppend points are added, so the loop always ends.
void ExtendCurve(std::vector<Point>& curve, int limit, double dir, size_t maxAppend)
{
    if (curve.size() <= 3)
        return;
    const Point a = curve[curve.size() - 2];
    Point b = curve.back();
    const double s = (a - b).getLength();
    const Point u = (a - b) / (s == 0.0 ? 1e-11 : s);
    if (!(dir * (u * s).x > 0.0))
        return;
    for (size_t appended = 0; dir * b.x > dir * double(limit) && appended < maxAppend; ++appended)
    {
        b = b - u * s;
        if (b.x < 0.0 || b.y < 0.0)
            break;
        curve.push_back(b);
    }
}

bool HasZeroCoordinate(const CLine& l)
{
    return l.p1.x == 0.0f || l.p1.y == 0.0f || l.p2.x == 0.0f || l.p2.y == 0.0f;
}

bool HasZeroCoordinate(const CFPoint& p)
{
    return p.x == 0.0f || p.y == 0.0f;
}
} // namespace

bool Heborn::HaveImage() const
{
    if (image == nullptr || image->pImg == nullptr || image->width <= 0 || image->height <= 0 || image->pixelpitch < 1)
        return false;
    const long long pitch = image->effLinePitch != 0 ? image->effLinePitch : image->width * image->pixelpitch;
    return pitch >= (long long)image->width * image->pixelpitch;
}

bool Heborn::Paper(int x, int y) const
{
    if (!HaveImage() || x < 0 || y < 0 || x >= image->width || y >= image->height)
        return false;
    const size_t pitch =
        image->effLinePitch != 0 ? size_t(image->effLinePitch) : size_t(image->width) * size_t(image->pixelpitch);
    const unsigned char* p = image->pImg + size_t(y) * pitch + size_t(x) * size_t(image->pixelpitch);
    for (int c = 0; c < std::min(image->pixelpitch, 3); ++c)
        if (p[c] < 100)
            return false;
    return true;
}

int Heborn::FirstByte(int x, int y) const
{
    if (!HaveImage() || x < 0 || y < 0 || x >= image->width || y >= image->height)
        return 0;
    const size_t pitch =
        image->effLinePitch != 0 ? size_t(image->effLinePitch) : size_t(image->width) * size_t(image->pixelpitch);
    return image->pImg[size_t(y) * pitch + size_t(x) * size_t(image->pixelpitch)];
}

std::vector<cv::Vec4i> Heborn::FindSegments(cv::Rect region, double theta, cv::Rect& clipped) const
{
    std::vector<cv::Vec4i> lines;
    const int pp = HaveImage() ? image->pixelpitch : 0;
    if (pp != 1 && pp != 3 && pp != 4)
    {
        clipped = region & cv::Rect(0, 0, width, height);
        return lines;
    }
    // The view never reaches beyond the image's own buffer, whatever size the object was made for.
    const int w = std::min(width, image->width), h = std::min(height, image->height);
    const size_t pitch = image->effLinePitch != 0 ? size_t(image->effLinePitch) : size_t(image->width) * size_t(pp);
    clipped = region & cv::Rect(0, 0, w, h);
    if (clipped.empty())
        return lines;
    try
    {
        const cv::Mat view(h, w, CV_8UC(pp), image->pImg, pitch);
        cv::Mat grey, response, absolute, inverted;
        if (pp == 1)
            view(clipped).copyTo(grey);
        else
            cv::cvtColor(view(clipped), grey, pp == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
        cv::cornerHarris(grey, response, 3, 15, 0.75);
        cv::convertScaleAbs(response, absolute, 1, 0);
        // Areas without any corner response (flat paper, flat background) become white, everything else black.
        cv::threshold(absolute, inverted, 0, 255, cv::THRESH_BINARY_INV);
        cv::HoughLinesP(inverted, lines, 1, theta, 50, TruncToInt(30 * scale), 0);
    }
    catch (const cv::Exception&)
    {
        lines.clear();
    }
    return lines;
}

int Heborn::determineBorderWidth(bool left)
{
    const int step = TruncToInt(20 * scale);
    if (height < 4 * step)
        return 0;
    // A step below one pixel would never leave the strip, and an image narrower than four steps has no strip.
    if (step < 1 || width < 4 * step)
        return 0;
    const int inwards = left ? 1 : -1;
    int w = 0;
    for (int c = left ? step : width - step;; c += inwards * step)
    {
        if (left ? c > width / 4 : c < 3 * width / 4)
            return 0;
        int sum = 0;
        for (int k = 0; k <= 2; k += step)
            for (int i = 0; i < 3; ++i)
                sum += FirstByte(c + inwards * i, step + k);
        if (sum != 0)
            return w;
        w += step;
    }
}

int Heborn::BookBorders(Point seed, bool left)
{
    int w = determineBorderWidth(left);
    int y0 = TruncToInt(seed.y - 10 * scale);
    int h = TruncToInt(400 * scale);
    int x0, rw;
    if (left)
    {
        if (w == 0)
            w = TruncToInt(100 * scale);
        if (seed.x < w && seed.x > width - w)
            seed.x = w;
        x0 = w;
        rw = TruncToInt(seed.x - w);
    }
    else
    {
        if (w == 0)
            w = TruncToInt(130 * scale);
        if (seed.x < w && seed.x > width - w)
            seed.x = width - w;
        x0 = TruncToInt(seed.x);
        rw = width - TruncToInt(seed.x) - w;
    }
    if (y0 > height - 40 * scale)
        y0 = TruncToInt(height - 40 * scale);
    if (y0 < 40 * scale)
        y0 = TruncToInt(40 * scale);
    if (y0 + h > height)
        h = TruncToInt(height - 10 * scale - y0);

    // The extension margins move the region; 18 and 8 mm are where the defaults put it.
    const extendArea defaults;
    const extendArea& margins = area != nullptr ? *area : defaults;
    const double dpi = HaveImage() ? double(image->res_dpi) : 300.0 * scale;
    const double p = dpi / 25.4;
    x0 = TruncToInt(x0 + margins.extendSides * p);
    rw = TruncToInt(rw - margins.extendSides * p);
    y0 = TruncToInt(y0 + (margins.extendTop - DEFAULT_TOP_EXTEND) * p);
    h = TruncToInt(h - (margins.extendBottom - DEFAULT_BOTTOM_EXTEND) * p);
    if (x0 < 1)
        x0 = 1;
    if (rw < 1)
        rw = 1;
    if (x0 >= width - 1)
        x0 = width - 2;
    if (rw >= width - 1)
        rw = width - 2;

    cv::Rect region;
    const std::vector<cv::Vec4i> lines = FindSegments(cv::Rect(x0, y0, rw, h), 0.08726646259971647, region);
    // Without segments the left side is the region's last column, the right side its first.
    const int last = std::max((region.empty() ? rw : region.width) - 1, 0);
    int colH = left ? last : 0, colV = colH;
    for (const cv::Vec4i& l : lines)
    {
        const double a = FoldedAngle(l);
        const bool horizontal = (a >= 0.0 && a <= 40.0) || (a >= 140.0 && a <= 180.0);
        const bool vertical = a >= 70.0 && a <= 110.0;
        for (int* column : {horizontal ? &colH : nullptr, vertical ? &colV : nullptr})
        {
            if (column == nullptr)
                continue;
            if (left && l[0] < *column && l[0] != 0)
                *column = l[0];
            else if (!left && l[2] > *column && l[2] != last)
                *column = l[2];
        }
    }
    if (left ? colH - colV > 200 : colV - colH > 200)
        colV = colH;
    // The book's side is its cover's edge, a few millimetres beside the page. A side found farther out than the
    // cover can reach from the curve's end (the seed lies 150 px back inside) is a line of the flat bed beside a
    // small book, as the region runs from the image's edge: the search then found no side, as without segments,
    // and the curves are not extended across the bed.
    const int side = x0 + colV;
    const int reach = TruncToInt(150 * scale + kCoverReachMm * p);
    if (std::fabs(side - seed.x) > reach)
        return TruncToInt(seed.x) - (left ? 1 : 0);
    return side;
}

void Heborn::ExtendToBorder(CurveSet& left, CurveSet& right, std::vector<int> limits)
{
    if (limits.size() < 4)
        return;
    const size_t maxAppend = size_t(std::max(width, 0)) + size_t(std::max(height, 0)) + 16;
    for (size_t i = 0; i < 2; ++i)
    {
        if (i < left.size())
            ExtendCurve(left[i], limits[i], 1.0, maxAppend);
        if (i < right.size())
            ExtendCurve(right[i], limits[2 + i], -1.0, maxAppend);
    }
}

std::vector<Point> Heborn::ExtendIndex(Point a, Point b, int endIndex, int startIndex)
{
    std::vector<Point> appended;
    const double s = (a - b).getLength();
    // A zero step would repeat one point; the curve then stays as it is.
    if (s == 0.0)
        return appended;
    const Point u = (a - b) / s;
    const long long count =
        std::min<long long>((long long)endIndex - startIndex, (long long)std::max(width, 0) + std::max(height, 0) + 16);
    for (long long n = 0; n < count; ++n)
    {
        b = b - u * s;
        if (b.x < 0.0 || b.x > width - 1)
            break;
        appended.push_back(b);
    }
    return appended;
}

CLine Heborn::TiltedLine(const CFPoint& p, bool upper) const
{
    const double halfPi = 1.570796327;
    const double t = CLine(lowerFoldPoint, upperFoldPoint).GibWinkel();
    double k = 0.0;
    if (t < halfPi)
        k = upper ? 0.026179938 : 0.034906585;
    else if (t > halfPi)
        k = upper ? 0.008726646 : 0.026179938;
    const double e = (k / 0.113446401) * (halfPi - t) + halfPi - (3.141592654 - t);
    CLine rightEdge(CFPoint(float(width - 1), float(height - 1)), CFPoint(float(width - 1), 0.0f));
    CFPoint q = CLine(p, CFPoint(p.x + 1.0f, p.y)).GibSchnitt(rightEdge);
    q.y += float(std::sin(e) * double(q.GibAbstand(p)));
    return CLine(q, p);
}

IHeborn::CurveSet Heborn::CorrectVectorPoints(const CurveSet& curves, int side)
{
    // Below 60 dpi the step would be 0 and the probe would never move.
    const int step = std::max(1, TruncToInt(5 * scale));
    const double dir = side == 1 ? -1.0 : 1.0;
    const float r = float(width - 1), b = float(height - 1);
    CLine edge = side == 1 ? CLine(CFPoint(0.0f, b), CFPoint(0.0f, 0.0f)) : CLine(CFPoint(r, b), CFPoint(r, 0.0f));
    CLine top(CFPoint(r, 0.0f), CFPoint(0.0f, 0.0f));
    const CLine tiltedUpper = TiltedLine(upperFoldPoint, true), tiltedLower = TiltedLine(lowerFoldPoint, false);

    CurveSet result(2);
    for (size_t i = 0; i < 2; ++i)
    {
        // An empty curve has no end to walk to and stays empty.
        const std::vector<Point>& curve = CurveOf(curves, i);
        if (curve.empty())
            continue;
        CLine fold = i == 0 ? leftFoldLine : rightFoldLine;
        if (HasZeroCoordinate(fold))
            fold = i == 0 ? rightFoldLine : leftFoldLine;
        CFPoint start = i == 0 ? upperFoldPoint : lowerFoldPoint;
        if (HasZeroCoordinate(start))
            start = i == 0 ? lowerFoldPoint : upperFoldPoint;
        CLine tilted = i == 0 ? tiltedUpper : tiltedLower;
        if (HasZeroCoordinate(tilted))
            tilted = i == 0 ? tiltedLower : tiltedUpper;

        const CFPoint x = tilted.GibSchnitt(edge);
        const Point towards(double(x.x) - double(start.x), double(x.y) - double(start.y));
        const Point u = towards / towards.getLength();
        CFPoint g = fold.GibSchnitt(top);
        std::vector<Point>& out = result[i];
        out.push_back(Point(start.x, start.y));

        // The walk ends at the curve's end; a direction that does not lead there (or none) gives no walk, and the
        // number of steps is bounded by what reaching the end takes.
        const double end = std::fabs(double(float(curve.back().x)));
        const double progress = dir * u.x * step;
        if (!(progress > 0.0) || !std::isfinite(u.y))
            continue;
        const double needed = std::ceil((dir * end - dir * double(start.x)) / progress) + 1.0;
        const long long maxSteps = needed > 0.0 ? (long long)std::min(needed, 1e6) : 0;
        Point q(start.x, start.y);
        for (long long n = 0; n < maxSteps && dir * q.x < dir * end; ++n)
        {
            q = q + u * double(step);
            g.x += float(dir * step);
            g.y = 0.0f;
            CLine probe(g, CFPoint(float(q.x), float(q.y)));
            for (size_t j = 0; j + 1 < curve.size(); ++j)
            {
                CLine segment(ToFloat(curve[j]), ToFloat(curve[j + 1]));
                const CFPoint c = probe.GibSchnitt(segment);
                const double xj = std::fabs(double(float(curve[j].x))), xk = std::fabs(double(float(curve[j + 1].x)));
                if (dir * c.x >= dir * xj && dir * xk > dir * c.x)
                {
                    out.push_back(Point(c.x, c.y));
                    break;
                }
            }
        }
    }
    return result;
}

void Heborn::BookCropping(const std::vector<CPoint>& upperBorder, const std::vector<CPoint>& lowerBorder,
                          CurveSet& leftCurves, CurveSet& rightCurves, const bool& manual, extendArea* extension)
{
    area = extension;
    const int m = TruncToInt(50 * scale);
    const std::vector<Point>& l0 = CurveOf(leftCurves, 0);
    const std::vector<Point>& l1 = CurveOf(leftCurves, 1);
    const std::vector<Point>& r0 = CurveOf(rightCurves, 0);
    const std::vector<Point>& r1 = CurveOf(rightCurves, 1);

    std::vector<int> lim(4);
    if (manual)
    {
        lim[0] = TruncToInt(LastOf(l0).x) - 5 * m;
        lim[1] = TruncToInt(LastOf(l1).x) - 5 * m;
        lim[2] = TruncToInt(LastOf(r0).x) + 5 * m;
        lim[3] = TruncToInt(LastOf(r1).x) + 5 * m;
    }
    else
    {
        // Seeds a little inside the outer ends of the curves, on the upper curve's last row.
        Point seedLeft =
            l0.size() >= 2 && l1.size() >= 2 ? (l1.back().x <= l0.back().x ? l1.back() : l0.back()) : FirstOf(r0);
        seedLeft.x += 150 * scale;
        if (l0.size() > 1)
            seedLeft.y = l0.back().y;
        Point seedRight =
            r0.size() >= 2 && r1.size() >= 2 ? (r0.back().x <= r1.back().x ? r1.back() : r0.back()) : FirstOf(l0);
        seedRight.x -= 150 * scale;
        if (r0.size() > 1)
            seedRight.y = r0.back().y;
        // The two sides are searched at the same time (each only reads the image).
        std::future<int> sideRight = std::async(std::launch::async, [&] { return BookBorders(seedRight, false); });
        const int bl = BookBorders(seedLeft, true), br = sideRight.get();

        // The lower limits follow the fold's slant over its height.
        const CFPoint u = ToFloat(!l0.empty() ? l0.front() : LastOf(r0));
        const CFPoint d = ToFloat(!l1.empty() ? l1.front() : LastOf(r1));
        const double t = CLine(d, u).GibWinkel();
        const double g = 1.570796327 - t;
        double dx = std::fabs(double(GibAbstand(d, u)) * std::cos(std::fabs(t)));
        if (dx > TruncToInt(1000 * scale))
            dx = TruncToInt(500 * scale);
        const double slant = g <= 0.0 ? -dx : dx;
        lim = {bl - m, TruncToInt(bl + slant - m), br + m, TruncToInt(br + slant + m)};
    }
    for (int i = 0; i < 2; ++i)
        if (lim[i] < 10)
            lim[i] = 10;
    for (int i = 2; i < 4; ++i)
        if (lim[i] >= width - 9)
            lim[i] = width - 10;
    lim[0] = lim[1] = std::min(lim[0], lim[1]);
    lim[2] = lim[3] = std::max(lim[2], lim[3]);

    CurveSet left{l0, l1}, right{r0, r1};
    const int xl = TruncToInt(LastOf(l1).x), xr = TruncToInt(LastOf(r1).x);
    ExtendToBorder(left, right, lim);
    if (!left[0].empty() && !left[1].empty())
        SetLeftCurvaturesData(&left);
    if (!right[0].empty() && !right[1].empty())
        SetRightCurvaturesData(&right);
    left = CorrectVectorPoints(left, 1);
    right = CorrectVectorPoints(right, 0);
    SetLeftCurvaturesData(&left);
    SetRightCurvaturesData(&right);
    leftExtension = left[1].empty() ? 0 : TruncToInt(xl - left[1].back().x);
    rightExtension = right[1].empty() ? 0 : TruncToInt(right[1].back().x - xr);
    pageCorners = PageCorners(manual);
    leftAfterCrop = left;
    rightAfterCrop = right;
}

bool Heborn::OuterPageEdge(bool left, double& column) const
{
    // The near-horizontal segments of the corner-free areas along the outer part of the lower curve: the page's
    // edge is where they stop (a gap of more than 4 columns), 20 columns back inside.
    const std::vector<Point>& lower2D = CurveOf(left ? left2D : right2D, 1);
    const int rw = TruncToInt(800 * scale), rh = TruncToInt(200 * scale);
    int x0 = rw;
    if (lower2D.size() > 1)
        x0 = left ? TruncToInt(lower2D.back().x) : TruncToInt(lower2D.back().x - 800 * scale);
    const int y0 = lower2D.size() > 30 ? TruncToInt(lower2D[lower2D.size() - 30].y - 200 * scale) : rh;
    cv::Rect region;
    const std::vector<cv::Vec4i> lines = FindSegments(cv::Rect(x0, y0, rw, rh), 0.008726646259971648, region);
    if (lines.empty())
        return false;
    int minX = region.width - 1, maxX = 0;
    std::vector<cv::Vec4i> flat;
    for (const cv::Vec4i& l : lines)
    {
        const double a = FoldedAngle(l);
        if ((a >= 0.0 && a <= 15.0) || (a >= 165.0 && a <= 180.0))
        {
            minX = std::min({minX, l[0], l[2]});
            maxX = std::max({maxX, l[0], l[2]});
            flat.push_back(l);
        }
    }
    // Only the segments on the paper say how far the page reaches: a flat bed or cover beside and below the page
    // is as free of corners as its paper, and their segments run on across the page's edge. Paper too dark to
    // tell from them leaves all segments counting.
    std::vector<cv::Vec4i> onPaper;
    for (const cv::Vec4i& l : flat)
        if (Paper(region.x + (l[0] + l[2]) / 2, region.y + (l[1] + l[3]) / 2))
            onPaper.push_back(l);
    const std::vector<cv::Vec4i>& counted = onPaper.empty() ? flat : onPaper;
    auto covered = [&](int c) {
        for (const cv::Vec4i& l : counted)
            if (left ? (std::min(l[0], l[2]) <= c && c <= std::max(l[0], l[2])) : (l[0] <= c && c <= l[2]))
                return true;
        return false;
    };
    int edge = left ? minX : maxX;
    int gap = 0;
    for (int c = left ? maxX : minX; left ? c >= minX : c <= maxX; c += left ? -1 : 1)
    {
        gap = covered(c) ? 0 : gap + 1;
        if (gap > 4)
        {
            edge = left ? c + 20 : c - 20;
            break;
        }
    }
    // The region may have been clipped at the image's left edge; its columns count from where it starts.
    column = double(region.x) + edge;
    return true;
}

void Heborn::EqualizeCroppedLengths(double& left, double& right)
{
    // Two pages of one book differing by 100 pixels or more: the shorter measurement is taken to have missed.
    if (std::fabs(left - right) >= 100.0)
        left = right = std::max(left, right);
}

IHeborn::CurveSet Heborn::PageCorners(const bool& manual)
{
    if (left3D.size() < 2)
        left3D.resize(2);
    if (right3D.size() < 2)
        right3D.resize(2);
    left3D[1] = SHeightMeas(2);
    left3D[0] = SHeightMeas(1);
    right3D[1] = SHeightMeas(4);
    right3D[0] = SHeightMeas(3);

    // Per page the 3-D arc length of the lower curve, full and cropped to the page's outer edge. The two outer
    // edges are searched at the same time (each only reads the image).
    double full[2] = {0.0, 0.0}, cropped[2] = {0.0, 0.0};
    bool found[2] = {false, false};
    double edges[2] = {0.0, 0.0};
    if (!manual)
    {
        std::future<bool> right = std::async(std::launch::async, [&] { return OuterPageEdge(false, edges[1]); });
        found[0] = OuterPageEdge(true, edges[0]);
        found[1] = right.get();
    }
    for (int page = 0; page < 2; ++page)
    {
        const bool left = page == 0;
        const std::vector<P3D>& lower = (left ? left3D : right3D)[1];
        const double edge = edges[page];
        if (manual)
        {
            for (size_t i = 1; i < lower.size(); ++i)
                full[page] += (lower[i] - lower[i - 1]).Length();
            cropped[page] = full[page] - (left ? leftExtension : rightExtension);
        }
        else if (found[page])
            for (size_t i = 1; i < lower.size(); ++i)
            {
                full[page] += (lower[i] - lower[i - 1]).Length();
                if (left ? lower[i].x > edge : lower[i].x < edge)
                    cropped[page] = full[page];
            }
    }
    if (!manual)
        EqualizeCroppedLengths(cropped[0], cropped[1]);

    const double fd = double(GibAbstand(upperFoldPoint, lowerFoldPoint));
    const double fx = upperFoldPoint.x, fy = upperFoldPoint.y;
    double c[5] = {fx - full[0], fx - cropped[0], fx, fx + cropped[1], fx + full[1]};
    for (int i = 0; i < 2; ++i)
        if (c[i] < 1.0)
            c[i] = 1.0;
    for (int i = 3; i < 5; ++i)
        if (c[i] > width - 2)
            c[i] = width - 2;
    CurveSet corners(2);
    for (int i = 0; i < 5; ++i)
    {
        corners[0].push_back(Point(c[i], fy));
        corners[1].push_back(Point(c[i], fy + fd));
    }
    return corners;
}
