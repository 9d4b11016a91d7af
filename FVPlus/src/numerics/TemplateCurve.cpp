// Linear regression and the column regression of the grid curve.
#include "TemplateCurve.h"

#include <algorithm>
#include <cmath>

// If either list is null, fit never runs and slope, intercept and coefficient keep their initial
// 0.
LinearRegression::LinearRegression(std::vector<double>* x, std::vector<double>* y)
{
    if (x && y)
        fit(x->data(), y->data(), std::min(x->size(), y->size()));
}

// Copies the integer points into two double lists, so that both constructors share one fit.
LinearRegression::LinearRegression(std::vector<CPoint>* points)
{
    if (!points)
        return;
    std::vector<double> x, y;
    for (const CPoint& p : *points)
    {
        x.push_back(double(p.x));
        y.push_back(double(p.y));
    }
    fit(x.data(), y.data(), x.size());
}

// Centres both lists on their means before summing the products, which keeps the sums small for
// large coordinates. For x 1, 2, 3 and y 2, 4, 6 the means are 2 and 4, sxx is 2 and sxy is 4, so
// the slope is 2 and the intercept 0.
void LinearRegression::fit(const double* x, const double* y, size_t n)
{
    if (n == 0)
        return;
    double sx = 0.0, sy = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        sx += x[i];
        sy += y[i];
    }
    const double mx = sx / double(n), my = sy / double(n);
    double sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double dx = x[i] - mx, dy = y[i] - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    // Without x spread the division by sxx below would be by zero.
    if (sxx == 0.0)
    {
        slope = 0.0;
        intercept = my;
        coefficient = syy == 0.0 ? 1.0 : 0.0;
        return;
    }
    slope = sxy / sxx;
    intercept = my - slope * mx;
    coefficient = syy != 0.0 ? sxy / std::sqrt(sxx * syy) : 1.0;
}

double LinearRegression::getValue(double x) const
{
    return slope * x + intercept;
}

double LinearRegression::getSlope() const
{
    return slope;
}

double LinearRegression::getIntercept() const
{
    return intercept;
}

double LinearRegression::getCoefficient() const
{
    return coefficient;
}

void TemplateCurve::SetGridSize(int const& cols, int const& rows)
{
    m_cols = cols;
    m_rows = rows;
}

// Each usable cell gives one sample: v is its slope and u the intercept of a line with that slope
// through (position.x, 40 r + 3). Fitting v on u then tells which slope belongs to which intercept
// in this column.
Point TemplateCurve::BuildColumnGradiant(CPoint const& position, int const& rows,
                                         const std::vector<std::vector<P3D>>& grid, CPoint const& rowRange)
{
    const int c = position.x / 40;
    std::vector<double> u, v;
    for (int r = std::max(0, int(rowRange.x)); r < rowRange.y && r < int(grid.size()); ++r)
    {
        if (c < 0 || size_t(c) >= grid[size_t(r)].size())
            continue;
        const double slope = grid[size_t(r)][size_t(c)].x;
        if (slope == 0.0)
            continue;
        u.push_back(40.0 * r + 3.0 - position.x * slope);
        v.push_back(slope);
    }
    if (u.size() == 2 || u.size() == 3)
    {
        // Too few for a line: five samples from 0.6 times the last sample onwards.
        const double lu = u.back(), lv = v.back();
        // The samples are proportional, so the line runs through the origin: a last sample (100,
        // 0.05) gives u 60, 80, 100, 120, 140 and slope 0.0005.
        u.clear();
        v.clear();
        for (double f : {0.0, 0.2, 0.4, 0.6, 0.8})
        {
            u.push_back(0.6 * lu + f * lu);
            v.push_back(0.6 * lv + f * lv);
        }
    }
    if (u.size() <= 3)
        return Point(0.0, 0.0);
    LinearRegression line(&u, &v);
    return Point(line.getSlope(), line.getIntercept());
}
