// The repair and completion of the four page curves before their spline fit: spikes removed, a far too short
// curve rebuilt from its partner, the curves moved outwards by the extra processing area, thinned beyond the first
// 100 pixels from the fold, a side point added at the page edge, and the fold-end heights of the left page noted.
#include "base/FvTrace.h"
#include "numerics/PointCast.h"
#include "numerics/saturate.h"
#include "shape.h"

#include <algorithm>
#include <cmath>

namespace
{
bool TwoCurves(const CurveSet& set)
{
    return set.size() == 2;
}

// Removes the points that end a segment longer than 30 pixels and steeper than about 60 degrees (never the last
// point), and widens [minY, maxY] by every point looked at.
void RemoveSpikes(std::vector<Point>& curve, double& minY, double& maxY)
{
    Point reference;
    for (size_t i = 0; i < curve.size();)
    {
        minY = std::min(minY, curve[i].y);
        maxY = std::max(maxY, curve[i].y);
        if (i == 0)
        {
            reference = curve[0];
            ++i;
            continue;
        }
        const Point d = curve[i] - reference;
        const double len = d.getLength();
        if (len > 2 * std::fabs(d.x) && len > 30 && i + 1 < curve.size())
        {
            curve.erase(curve.begin() + long(i));
            continue;
        }
        reference = curve[i];
        ++i;
    }
}

double Ratio(size_t upper, size_t lower, bool& empty)
{
    empty = false;
    if (lower < upper)
        return double(upper - lower) / double(upper);
    if (lower == 0)
    {
        empty = true;
        return 0.0;
    }
    return double(lower - upper) / double(lower);
}

// Rebuilds the target curve from the source curve moved by offset and scaled in height; points beyond the fold
// side (x above limit on the left page, below it on the right page) are left out.
void Rebuild(const std::vector<Point>& source, std::vector<Point>& target, const Point& offset, double limit,
             double scale, bool leftPage)
{
    target.clear();
    if (source.empty())
        return;
    const int y0 = trunc_int(source[0].y);
    for (const Point& s : source)
    {
        const int dy = trunc_int((trunc_int(s.y) - y0) * scale);
        const Point p(s.x - offset.x, dy + y0 - offset.y);
        if (leftPage ? p.x <= limit : p.x >= limit)
            target.push_back(p);
    }
}

double MinY(const std::vector<Point>& curve, double start)
{
    for (const Point& p : curve)
        start = std::min(start, p.y);
    return start;
}

// How far the line from p along the unit vector v runs before it first meets the curve, NaN when it does not.
double Reach(const std::vector<Point>& curve, const Point& p, const Point& v)
{
    double best = NAN;
    for (size_t i = 0; i + 1 < curve.size(); ++i)
    {
        const Point e = curve[i + 1] - curve[i], w = curve[i] - p;
        const double den = v.x * e.y - v.y * e.x;
        if (den == 0)
            continue;
        const double s = (w.x * e.y - w.y * e.x) / den, t = (w.x * v.y - w.y * v.x) / den;
        if (t >= 0 && t <= 1 && s >= 0 && !(s >= best))
            best = s;
    }
    return best;
}

double MaxY(const std::vector<Point>& curve, double start)
{
    for (const Point& p : curve)
        start = std::max(start, p.y);
    return start;
}
} // namespace

void shape::EXtrapolationAllPoints(bool edited)
{
    std::vector<Point> savedEnds[2]; // [0] left page, [1] right page: upper end, lower end
    if (edited && !isFolder)
    {
        CurveSet left = m_inscribedGeometry.GetLeftCurves();
        CurveSet right = m_inscribedGeometry.GetRightCurves();
        CurveSet* pages[2] = {&left, &right};
        for (int page = 0; page < 2; ++page)
        {
            CurveSet& set = *pages[page];
            for (const std::vector<Point>& curve : set)
                if (!curve.empty())
                    savedEnds[page].push_back(curve.back());
            if (set.size() < 2)
                continue;
            const long difference = long(set[0].size()) - long(set[1].size());
            if (difference <= 50)
                set[0] = m_bookGeometry.ComputeDeBoorSplineExtra(set[0], 0.0);
            else
                set[1] = m_bookGeometry.ComputeDeBoorSplineExtra(set[1], 0.0);
        }
        m_inscribedGeometry.SetCurvatureVectors(left, right);
        m_inscribedGeometry.SetOriginalCurvatureVectors(left, right);
        if (left.size() > 1 && !left[0].empty() && !left[1].empty())
            m_inscribedGeometry.SetFoldPoints(fvgeo::as_cpoint(left[0][0]), fvgeo::as_cpoint(left[1][0]));
        isFolder = true;
    }
    if (!isFolder || m_office > 127)
        return;

    CurveSet L = m_inscribedGeometry.GetLeftCurves();
    CurveSet R = m_inscribedGeometry.GetRightCurves();
    const bool useL = TwoCurves(L), useR = TwoCurves(R);
    const int H = m_pSrcImg ? m_pSrcImg->height : m_height;
    const int W = m_pSrcImg ? m_pSrcImg->width : m_width;
    const double resH = m_pSrcImg ? m_pSrcImg->res_dpi : 300.0;
    const double resV = m_pSrcImg ? m_pSrcImg->res_dpi_vert : 300.0;

    // 1. Spikes and the vertical extent of all curves.
    double minY = m_height, maxY = 0;
    size_t nL[2] = {0, 0}, nR[2] = {0, 0};
    for (int k = 0; k < 2; ++k)
    {
        if (useL)
            RemoveSpikes(L[size_t(k)], minY, maxY);
        if (useR)
            RemoveSpikes(R[size_t(k)], minY, maxY);
        nL[k] = useL ? L[size_t(k)].size() : 0;
        nR[k] = useR ? R[size_t(k)].size() : 0;
    }

    // 2. Length ratio of the upper and lower curve of each page.
    double rL = 0, rR = 0;
    bool empty = false;
    if (useL)
    {
        rL = Ratio(nL[0], nL[1], empty);
        if (empty)
        {
            isFolder = false;
            OutputDebugStringA("Lower left curvature does not exist, reverting folder decission! No dewarping!");
        }
    }
    if (useR)
    {
        rR = Ratio(nR[0], nR[1], empty);
        if (empty)
        {
            isFolder = false;
            OutputDebugStringA("Lower right curvature does not exist, reverting folder decission! No dewarping!");
        }
    }

    // 3. A turned scan checks only the page with fewer points.
    bool checkL = useL, checkR = useR;
    if (m_office == 2)
    {
        if (nR[0] + nR[1] > nL[0] + nL[1])
            checkL = false;
        else
            checkR = false;
    }

    // 4. A curve far shorter than its partner is rebuilt from it.
    CPoint foldLower, foldUpper;
    if ((rL > 0.6 && checkL) || (rR > 0.6 && checkR))
    {
        m_inscribedGeometry.GetBottomandUpperFoldingPoints(foldLower, foldUpper);
        const Point lo(foldLower.x, foldLower.y), up(foldUpper.x, foldUpper.y);
        if (checkL)
            FvTrace("Difference(length) between upper and lower left curvature too big upper lenght: %d lower: %d",
                    int(nL[0]), int(nL[1]));
        else
            FvTrace("Difference(length) between upper and lower right curvature too big upper lenght: %d lower: %d",
                    int(nR[0]), int(nR[1]));
        const double res = resH / 300.0;
        for (int page = 0; page < 2; ++page)
        {
            const bool leftPage = page == 0;
            if (leftPage ? !(checkL && rL > 0.6) : !(checkR && rR > 0.6))
                continue;
            CurveSet& set = leftPage ? L : R;
            const size_t* n = leftPage ? nL : nR;
            if (n[1] < n[0])
            {
                const Point offset = up - lo;
                const double scale = std::max(0.0, res * std::fabs(offset.y) / 1500.0);
                Rebuild(set[0], set[1], offset, lo.x, scale, leftPage);
            }
            else
            {
                const Point offset = lo - up;
                const double scale = offset.y == 0 ? 1.0 : std::min(1.0, res * 1500.0 / std::fabs(offset.y));
                Rebuild(set[1], set[0], offset, up.x, scale, leftPage);
            }
            OutputDebugStringA(leftPage ? "Fixed the left side(length) of the found curves"
                                        : "Fixed the right side(length) of the found curves");
        }
    }
    else
    {
        FvTrace("Difference(length) between upper and lower left curvature upper length: %d lower: %d", int(nL[0]),
                int(nL[1]));
        FvTrace("Difference(length) between upper and lower right curvature upper length: %d lower: %d", int(nR[0]),
                int(nR[1]));
    }

    // 5. The fold-end heights of the left page.
    if (useL && !L[0].empty())
        m_rectifiedLimit.x = trunc_int(L[0][0].y);
    if (useL && !L[1].empty())
        m_rectifiedLimit.y = trunc_int(L[1][0].y);

    // 6. - 11. The fold direction and the extensions.
    m_inscribedGeometry.GetBottomandUpperFoldingPoints(foldLower, foldUpper);
    const Point dir = (Point(foldUpper.x, foldUpper.y) - Point(foldLower.x, foldLower.y)).Normalize();
    const bool topShift = minY > 250;
    const bool bottomShift = maxY + 100 < H - 50;
    const double pxH = resH / 25.4, pxV = resV / 25.4;
    const int M = trunc_int(resH / 300.0 * 60.0);
    int T = trunc_int(m_extraArea.extendTop_mm * pxV);
    int B = trunc_int(m_extraArea.extendBottom_mm * pxV);
    int SL = trunc_int(m_extraArea.extendSides_mm * pxH);
    int SR = SL;

    double top = HUGE_VAL, bottom = -HUGE_VAL;
    if (useL)
    {
        top = MinY(L[0], top);
        bottom = MaxY(L[1], bottom);
    }
    if (useR)
    {
        top = MinY(R[0], top);
        bottom = MaxY(R[1], bottom);
    }
    if (top != HUGE_VAL && top - std::fabs(T * dir.y) < M)
        T = top - std::fabs(M * dir.y) <= 0 ? 0 : trunc_int(top - M);
    if (bottom != -HUGE_VAL && H - M < std::fabs(B * dir.y) + bottom)
        B = H - std::fabs(M * dir.y) <= bottom ? 0 : trunc_int(H - bottom - M);
    if (useL && !L[0].empty() && !L[1].empty())
    {
        const double xl = std::min(L[0].back().x, L[1].back().x);
        if (xl - std::fabs(SL * dir.y) < 0)
            SL = trunc_int(xl);
    }
    if (useR && !R[0].empty() && !R[1].empty())
    {
        const double xr = std::max(R[0].back().x, R[1].back().x);
        if (W <= std::fabs(SR * dir.y) + xr)
            SR = trunc_int(W - xr);
    }
    T = std::max(T, 0);
    B = std::max(B, 0);
    SL = std::max(SL, 0);
    SR = std::max(SR, 0);

    // 12. Rebuild every curve: thinned, shifted outwards, with its side point. The page looks taller where it
    // rises towards the camera; shifting every point by the same T and B would move the page's rows against the
    // fold's in the grid that joins the curves point by point, so each cross line is lengthened in proportion to
    // its own height: T and B are those of the fold's cross line. A cross line runs along the fold from a point of
    // one curve to the other curve, and so is its height measured: down the column of a turned book it would
    // join the edges of lines farther from and nearer to the fold, which rise unlike, and the margins grew
    // unlike across the page (its rows slanted by up to 4 px across a small book turned by 5 degrees).
    const auto height = [&dir](const CurveSet& set, const Point& from, int k) {
        return k == 0 ? Reach(set[1], from, Point(-dir.x, -dir.y)) : Reach(set[0], from, dir);
    };
    double foldHeight[2] = {NAN, NAN};
    for (int page = 0; page < 2; ++page)
    {
        const CurveSet& set = page == 0 ? L : R;
        // The fold's cross line, between the fold's ends.
        if ((page == 0 ? useL : useR) && !set[0].empty() && !set[1].empty())
            foldHeight[page] = (set[1].front() - set[0].front()).getLength();
    }
    const CurveSet givenL = L, givenR = R; // the heights come from the curves before any is shifted
    CurveSet keptL = L, keptR = R;
    for (int k = 0; k < 2; ++k)
        for (int page = 0; page < 2; ++page)
        {
            const bool leftPage = page == 0;
            if (leftPage ? !useL : !useR)
                continue;
            std::vector<Point>& C = (leftPage ? L : R)[size_t(k)];
            std::vector<Point> fresh, kept;
            if (!C.empty())
            {
                const Point E = C.back();
                double A = 0;
                for (size_t i = 0; i < C.size(); ++i)
                {
                    const bool last = i + 1 == C.size();
                    bool used;
                    if (i != 0 && A < 100 && !last)
                    {
                        A += (C[i] - C[i + 1]).getLength();
                        used = true;
                    }
                    else
                        used = i % 2 == 0 || C.size() < 100;
                    if (!used)
                        continue;
                    double f = 1.0;
                    const double h0 = foldHeight[page], h = height(leftPage ? givenL : givenR, C[i], k);
                    if (h0 > 0 && h > 0)
                        f = std::clamp(h / h0, 0.5, 2.0);
                    Point shifted = C[i];
                    if (k == 0 && topShift)
                        shifted = Point(C[i].x + T * f * dir.x, std::max(double(M), C[i].y - std::fabs(T * f * dir.y)));
                    else if (k == 1 && bottomShift)
                        shifted =
                            Point(C[i].x - B * f * dir.x, std::min(double(H - M), C[i].y + std::fabs(B * f * dir.y)));
                    if (leftPage ? shifted.x < E.x : shifted.x > E.x)
                        break;
                    kept.push_back(C[i]);
                    fresh.push_back(shifted);
                }
            }
            if (!fresh.empty() && savedEnds[page].size() == 2)
                fresh.push_back(savedEnds[page][size_t(k)]);
            if (!fresh.empty())
            {
                const Point N = fresh.back();
                if (leftPage && SL != 0)
                    fresh.push_back(Point(N.x - std::fabs(SL * dir.y), N.y - std::fabs(SL * dir.x)));
                if (!leftPage && SR != 0)
                    fresh.push_back(Point(N.x + std::fabs(SR * dir.y), N.y + SR * dir.x));
            }
            C = fresh;
            (leftPage ? keptL : keptR)[size_t(k)] = kept;
        }

    m_inscribedGeometry.SetCurvatureVectors(L, R);
    m_inscribedGeometry.SetOriginalCurvatureVectors(keptL, keptR);
}
