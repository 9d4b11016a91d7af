// The 3-D shading model: middle lines, bulges and the correction profiles of both pages.
#include "Shading3D.h"

#include "base/DrawOnImage.h"
#include "fold_edges/InScribedGeometery.h"
#include "numerics/PointCast.h"
#include "numerics/saturate.h"

#include <algorithm>
#include <cmath>

void shading3D::CurrentObjectCurvature(const std::vector<std::vector<Point>>& left,
                                       const std::vector<std::vector<Point>>& right)
{
    MiddleCurvature(false, left, m_leftMiddle);
    MiddleCurvature(true, right, m_rightMiddle);
}

void shading3D::MiddleCurvature(const bool& right, const std::vector<std::vector<Point>>& curves,
                                std::vector<Point>& middle)
{
    const int page = right ? 1 : 0;
    // Cleared before the early returns, so a page that gets no profile reports 0 and not the value
    // of an earlier call.
    m_maxDistance[page] = 0;
    if (curves.size() < 2)
        return;
    const std::vector<Point>& upper = curves[0];
    const std::vector<Point>& lower = curves[1];
    const size_t n = std::min(upper.size(), lower.size());
    // Fewer than 8 common points leave no candidate for the bulge (i + 2 < n / 2 never holds).
    if (n < 8)
        return;
    // Half the cross line at the fold, used for the whole page: each middle point lies this far
    // from the lower curve towards the upper one. With 2000 at the fold and 1800 further out, that
    // point is 1000 from the lower curve and 800 from the upper.
    const double half = 0.5 * (lower[0] - upper[0]).getLength();
    const size_t start = middle.size();
    for (size_t i = 0; i < n; ++i)
        middle.push_back(lower[i] - (lower[i] - upper[i]).Normalize() * half);
    // Taken after the last push_back, since growth of the vector would invalidate it; start skips
    // points already in middle.
    const Point* m = middle.data() + start;

    const std::vector<CPoint> chord{fvgeo::as_cpoint(m[0]), fvgeo::as_cpoint(m[n - 1])};
    // Starts with point 1, so distances[j] belongs to m[j + 1].
    std::vector<double> distances;
    std::vector<Point> feet;
    double best = -100.0;
    size_t maxIndex = 0;
    CPoint maxFoot;
    for (size_t i = 1; i < n; ++i)
    {
        CPoint foot;
        double distance = 0.0;
        InScribedGeometery::PointPosViaHessischeNormal(chord, fvgeo::as_cpoint(m[i]), foot, distance);
        distances.push_back(std::fabs(distance));
        feet.push_back(Point(foot.x, foot.y));
        if (i + 2 < n / 2)
        {
            best = std::max(best, std::fabs(distance));
            // On equal distances the later point wins.
            if (best == std::fabs(distance))
            {
                maxIndex = i;
                maxFoot = foot;
            }
        }
    }
    const double maxD = maxIndex > 0 ? distances[maxIndex - 1] : 0.0;
    // A straight middle line has no bulge to scale by: no profile.
    if (!(maxD > 0.0))
        return;
    std::vector<double>& profile = m_profile[page];
    // With a bulge of 40, a point 10 off the chord gives 1 - 10/40 = 0.75; from the bulge outwards
    // the entries are 0.
    auto entry = [&](size_t j) { return j + 1 < maxIndex ? 1.0 - distances[j] / maxD : 0.0; };
    m_maxDistance[page] = trunc_int(maxD);
    // The points run outwards from the fold, which is the left page's right edge, so its entries
    // are stored backwards. The right page keeps their order but leaves out the first: 100 points
    // give 99 entries left and 98 right.
    if (!right)
        for (size_t j = distances.size(); j-- > 0;)
            profile.push_back(entry(j));
    else
        for (size_t j = 1; j < distances.size(); ++j)
            profile.push_back(entry(j));

    if (m_debugDisplay & 0x100)
    {
        const std::vector<Point> middles(m + 1, m + n);
        DrawOnImage(1, P3D(255, 0, 255), middles, nullptr);
        DrawOnImage(1, P3D(255, 80, 120), feet, nullptr);
        std::vector<Point> marks;
        const Point from(maxFoot.x, maxFoot.y), to = m[maxIndex];
        const Point dir = (to - from).Normalize();
        const int separation = trunc_int((to - from).getLength());
        for (int d = 0; d < separation; d += 10)
            marks.push_back(from + dir * d);
        DrawOnImage(0, P3D(255, 255, 255), marks, nullptr);
    }
}
