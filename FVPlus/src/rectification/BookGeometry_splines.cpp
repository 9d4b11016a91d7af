// The page-curve splines of the book geometry: the clamped cubic de Boor B-spline, the equidistant resampling,
// the paired resampling and the older curve preparation on the curvature model.
#include "BookGeometry.h"

#include <algorithm>
#include <cmath>

// ---- DeBoorSpline ---------------------------------------------------------------------------------------------------

BookGeometry::DeBoorSpline::DeBoorSpline()
{
    // Degree 2 with no control points allocates nothing, so both evaluators return an empty list
    // until setParms is called again.
    setParms(2, 0);
}

BookGeometry::DeBoorSpline::DeBoorSpline(int degree, int n)
{
    setParms(degree, n);
}

BookGeometry::DeBoorSpline::~DeBoorSpline()
{
    clear();
}

void BookGeometry::DeBoorSpline::clear()
{
    delete[] m_knots;
    delete[] m_controlPoints;
    m_knots = nullptr;
    m_controlPoints = nullptr;
    m_count = 0;
    m_degree = 3;
}

// Drops the old arrays before building new ones, so control points set earlier are lost and must
// be set again. Negative arguments count as 0. With n == 0 both arrays stay null, which
// createNodeVector and set(i, ...) check for.
void BookGeometry::DeBoorSpline::setParms(int degree, int n)
{
    clear();
    m_degree = std::max(degree, 0);
    m_count = std::max(n, 0);
    if (m_count > 0)
    {
        m_knots = new int[size_t(m_count + m_degree + 1)]();
        // One slot more than n: the stepped evaluator reaches span n - degree at the curve end,
        // and its recursion then reads index n, although with weight 0.
        m_controlPoints = new P3D[size_t(m_count + 1)];
    }
    createNodeVector();
}

// Builds a clamped integer knot vector: degree + 1 zeros, then steps of 1, then the end value n -
// degree repeated. For degree 3 and n = 6 this gives 0 0 0 0 1 2 3 3 3 3. With n not above the
// degree the values are no usable knots, but the evaluators return before reading them.
void BookGeometry::DeBoorSpline::createNodeVector()
{
    if (m_count == 0)
        return;
    for (int i = 0; i <= m_count + m_degree; ++i)
        m_knots[i] = i <= m_degree ? 0 : (i <= m_count ? i - m_degree : m_count - m_degree);
}

void BookGeometry::DeBoorSpline::set(int i, int x, int y, int z)
{
    if (m_controlPoints && i >= 0 && i <= m_count)
        m_controlPoints[i] = P3D(x, y, z);
}

// Takes every step-th point as a control point. Slots whose index runs past the list keep their
// old value.
void BookGeometry::DeBoorSpline::set(const std::vector<Point>& points, const int& step)
{
    for (int i = 0; i < m_count; ++i)
    {
        const size_t k = size_t(step) * size_t(i);
        if (k < points.size())
            m_controlPoints[i] = P3D(points[k].x, points[k].y, 0.0);
    }
}

// Here i is the leftmost control point of the level, not the knot span: level r blends points i to
// i + r, so a call with r = degree needs i + degree to stay inside the array. For the knots built
// here, span i covers t from i to i + 1.
P3D BookGeometry::DeBoorSpline::deBoor(int r, int i, double t) const
{
    if (r == 0)
        return m_controlPoints[i];
    const int p = m_degree;
    // Repeated knots make this 0. When t sits on that knot the numerator is 0 too, so the tiny
    // divisor gives alpha 0 and selects a instead of producing NaN.
    double divisor = double(m_knots[i + p + 1] - m_knots[i + r]);
    if (divisor == 0.0)
        divisor = 1e-17;
    const double alpha = (t - m_knots[i + r]) / divisor;
    // The recursion is evaluated once per side: a pure function, so one evaluation gives the same value.
    const P3D a = deBoor(r - 1, i, t);
    const P3D b = deBoor(r - 1, i + 1, t);
    return a + (b - a) * alpha;
}

std::vector<Point> BookGeometry::DeBoorSpline::ControlPoints() const
{
    std::vector<Point> out;
    for (int i = 0; i < m_count; ++i)
        out.push_back(Point(m_controlPoints[i].x, m_controlPoints[i].y));
    return out;
}

std::vector<Point> BookGeometry::DeBoorSpline::ComputeDeBoorSpline() const
{
    // Fewer control points than the degree + 1 make no cubic: the recursion would read beyond both arrays.
    if (m_count <= m_degree)
        return ControlPoints();
    std::vector<Point> out;
    // Equals n - degree - 1, the start of the last span, so one sample per span comes out: 6
    // control points of degree 3 give samples at t = 0, 1 and 2. The highest control point read is
    // n - 1.
    const int end = m_knots[m_count - 1];
    for (int t = 0; t <= end; ++t)
    {
        // The last span j not above t.
        const int j = std::min(m_count - 1, t);
        const P3D P = deBoor(m_degree, j, double(t));
        out.push_back(Point(P.x, P.y));
    }
    return out;
}

// Samples t from 0 towards n - degree in steps of tStep, while jStep sets the grid from which the
// span index is taken. Both fall back to 0.1 if not positive.
std::vector<Point> BookGeometry::DeBoorSpline::ComputeDeBoorSpline(const double& tStep, const double& jStep) const
{
    if (m_count <= m_degree)
        return ControlPoints();
    const double end = m_knots[m_count];
    // A step that is not positive would never advance; one so small that it asks for more than a million points
    // per control point is widened.
    const double limit = end / (1e6 * m_count);
    const double ts = std::max(tStep > 0 ? tStep : 0.1, limit);
    const double js = std::max(jStep > 0 ? jStep : 0.1, limit);
    std::vector<double> spans;
    for (double j = 0; j < m_count - 1; j += js)
        spans.push_back(j);
    std::vector<Point> out;
    P3D P;
    size_t last = 0;
    for (double t = 0; t <= end; t += ts)
    {
        // Moves last to the greatest grid value not above t. Since t only grows, the search never
        // has to start over.
        while (last + 1 < spans.size() && t >= spans[last + 1])
            ++last;
        // The cap keeps i + degree within the n + 1 allocated control points when t reaches the
        // end.
        if (!spans.empty() && t >= spans[last])
            P = deBoor(m_degree, std::min(int(spans[last]), m_count - m_degree), t);
        out.push_back(Point(P.x, P.y));
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

// ---- spline entry points --------------------------------------------------------------------------------------------

std::vector<Point> BookGeometry::ComputeDeBoorSpline(const std::vector<Point>& points, int step)
{
    if (step <= 0)
        return points;
    DeBoorSpline spline;
    // The integer division keeps step * i inside the list: 45 points with step 2 give 22 control
    // points, the last at index 42, and 19 output points.
    spline.setParms(3, int(points.size() / size_t(step)));
    spline.set(points, step);
    return spline.ComputeDeBoorSpline();
}

// Uses each point as a control point, with its coordinates truncated to whole numbers. Three
// points or fewer come back as those truncated points.
std::vector<Point> BookGeometry::ComputeDeBoorSplineExtra(const std::vector<Point>& points, const double& step)
{
    const double s = step == 0.0 ? 0.1 : step;
    DeBoorSpline spline(3, int(points.size()));
    for (size_t i = 0; i < points.size(); ++i)
        spline.set(int(i), trunc_int(points[i].x), trunc_int(points[i].y), 0);
    return spline.ComputeDeBoorSpline(s, s);
}

void BookGeometry::SetEquiIntervals(std::vector<Point>::const_iterator first, std::vector<Point>::const_iterator last,
                                    std::vector<Point>& out, const double& step)
{
    std::vector<Point> result;
    if (first == last)
    {
        out = result;
        return;
    }
    if (!(step > 0))
    {
        out.assign(first, last);
        return;
    }
    Point c = *first;
    result.push_back(c);
    for (auto it = first + 1; it != last; ++it)
    {
        const Point d = *it - c;
        const Point D = d.Normalize();
        const int k = trunc_int(d.getLength() / step);
        // A point nearer than one step adds nothing, but c stays where it is, so short distances
        // add up until one step is reached.
        if (k == 0)
            continue;
        for (int s = 0; s <= k; ++s)
        {
            c = c + D * step;
            result.push_back(c);
        }
    }
    out = result;
}

// Resamples both curves in pairs: curve 1 sets the pace with points distance apart, and curve 0
// moves by the same fraction of its own way, so equal indices stay matched. The two results are
// appended to out, which is not cleared.
void BookGeometry::SeTtargetEQuDist(const CurveSet& in, CurveSet& out, const int& distance)
{
    if (in.size() < 2 || in[0].empty() || in[1].empty() || distance <= 0)
        return;
    const std::vector<Point>& curve0 = in[0];
    const std::vector<Point>& curve1 = in[1];
    const size_t n = std::min(curve0.size(), curve1.size());
    Point c0 = curve0[0], c1 = curve1[0];
    std::vector<Point> out0{c0}, out1{c1};
    for (size_t k = 1; k < n; ++k)
    {
        double L = (curve1[k] - c1).getLength();
        while (L / distance > 1)
        {
            // With L = 10 and distance 4, f is 0.4 and then 4/6, leaving 2 on curve 1. If curve 0
            // had 5 to go, it moves 2 each time and keeps 1. The rest carries over to the next k.
            const double f = distance / L;
            c1 = c1 + (curve1[k] - c1) * f;
            c0 = c0 + (curve0[k] - c0) * f;
            out0.push_back(c0);
            out1.push_back(c1);
            L = (curve1[k] - c1).getLength();
        }
    }
    out.push_back(out0);
    out.push_back(out1);
}

bool BookGeometry::computeSplineCurvatureS()
{
    if (!m_splinesComputed)
        return false;
    const CurveSet left = m_curvature.GetLeftCurvatures();
    const CurveSet right = m_curvature.GetRightCurvatures();
    auto pageUsable = [](const CurveSet& set) { return set.size() > 1 && set[0].size() > 20 && set[1].size() > 20; };
    bool usable = false;
    // For office type 2 one page with two long enough curves will do; otherwise both pages must
    // qualify. The minimum of 21 points gives 10 control points and 7 spline samples at step 2.
    if (m_office == 2)
        usable = pageUsable(left) || pageUsable(right);
    else
        usable = pageUsable(left) && pageUsable(right);
    if (!usable)
        return false;
    auto prepare = [this](const std::vector<Point>& curve, int side, std::vector<Point>& prepared) {
        std::vector<Point> spline = ComputeDeBoorSpline(curve, 2);
        const std::vector<Point> edge = m_curvature.EdgePointsOfBook(spline, side);
        // The edge points have to be joined before the resampling, so that the spacing of 2.0 also
        // runs across the join and through them.
        spline.insert(spline.end(), edge.begin(), edge.end());
        SetEquiIntervals(spline.begin(), spline.end(), prepared, 2.0);
    };
    for (int j = 0; j < 2; ++j)
    {
        if (left.size() > 1)
            prepare(left[size_t(j)], 1, m_leftCurves[j]);
        if (right.size() > 1)
            prepare(right[size_t(j)], 0, m_rightCurves[j]);
    }
    if (!m_leftCurves[0].empty() && !m_rightCurves[0].empty())
        m_splinesComputed = true;
    return usable;
}
