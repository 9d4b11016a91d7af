// The least-squares line of a point set (LinearRegression) and the pipeline's column regression over a grid of
// line pieces (TemplateCurve).
#pragma once

#include "P3DPoint.h"

#include <windows.h>

#include <vector>

class LinearRegression
{
public:
    // Fits y on x, paired by index (the shorter list decides the count); null lists count as empty.
    LinearRegression(std::vector<double>* x, std::vector<double>* y);
    LinearRegression(std::vector<CPoint>* points);

    double getValue(double x) const;
    double getSlope() const;
    double getIntercept() const;
    double getCoefficient() const;

private:
    void fit(const double* x, const double* y, size_t n);

    double intercept = 0.0;
    double slope = 0.0;
    // Pearson's r; 1 when all y are equal. A set without x spread has no y-on-x line: slope 0, intercept the
    // mean y, r 0 (or 1 when the y do not spread either); an empty set gives all 0.
    double coefficient = 0.0;
};

class TemplateCurve
{
public:
    TemplateCurve() = default;
    ~TemplateCurve() = default;

    void SetGridSize(int const& cols, int const& rows);
    // (slope, intercept) of the slopes of column position.x / 40 over the rows rowRange.x .. rowRange.y - 1 of
    // the grid (cells with a slope x other than 0), against 40 r + 3 - position.x * slope; (0, 0) with fewer than
    // two such cells. Cells outside the grid are not read.
    Point BuildColumnGradiant(CPoint const& position, int const& rows, const std::vector<std::vector<P3D>>& grid,
                              CPoint const& rowRange);

private:
    int m_cols = 0;
    int m_rows = 0;
};
