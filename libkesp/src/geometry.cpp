// Geometry helpers (see geometry.h).
#include "libkesp/geometry.h"

#include <climits>
#include <cmath>

namespace
{
constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;
constexpr int kCircleRounds = 65536;

// Truncation toward zero that saturates instead of overflowing (NaN gives 0).
int TruncateToInt(double v)
{
    // Casting a NaN or an out-of-range double to int is undefined in C++, so those inputs are
    // settled before the cast.
    if (std::isnan(v))
        return 0;
    if (v >= double(INT_MAX))
        return INT_MAX;
    if (v <= double(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}
} // namespace

// Gives a bearing in degrees, 0 along +y and growing towards +x: (1, 1) has a = 45 and gives 45,
// (1, 0) gives 90, (-1, 0) gives 270.
double AngleFromVector(double dx, double dy)
{
    // The sign of dy decides for a near-vertical vector, which keeps dy / dx away from a zero
    // divisor; (0, 0) gives 0.
    if (std::fabs(dx) < 1e-5)
        return dy >= 0 ? 0.0 : 180.0;
    double a = std::atan(dy / dx) * kDegreesPerRadian;
    return dx > 0 ? 90.0 - a : 270.0 - a;
}

// Fixed-point iteration from the centroid: a round takes the mean distance as radius, then moves
// the centre to the centroid plus radius times the mean unit vector from points to centre. Returns
// false on convergence, true for no input or when the rounds run out. Null outputs are skipped.
bool FitCircleToPoints(int n, Vec2* points, double tol, double* cx, double* cy, double* r, int* iterations)
{
    double meanX = 0.0, meanY = 0.0;
    if (n <= 0 || !points)
    {
        if (cx)
            *cx = 0.0;
        if (cy)
            *cy = 0.0;
        if (r)
            *r = 0.0;
        if (iterations)
            *iterations = 0;
        return true;
    }
    for (int i = 0; i < n; ++i)
    {
        meanX += points[i].x;
        meanY += points[i].y;
    }
    meanX /= n;
    meanY /= n;

    double centreX = meanX, centreY = meanY, radius = 0.0;
    int round = 0;
    bool converged = false;
    for (; round < kCircleRounds; ++round)
    {
        double sumL = 0.0, sumLx = 0.0, sumLy = 0.0;
        for (int i = 0; i < n; ++i)
        {
            double dx = centreX - points[i].x, dy = centreY - points[i].y;
            double length = std::sqrt(dx * dx + dy * dy);
            // A point at the centre has no direction to divide out; it adds nothing to the sums
            // but still counts in n.
            if (length <= tol)
                continue;
            sumL += length;
            sumLx += dx / length;
            sumLy += dy / length;
        }
        radius = sumL / n;
        double newX = meanX + radius * sumLx / n, newY = meanY + radius * sumLy / n;
        bool still = std::fabs(newX - centreX) <= tol && std::fabs(newY - centreY) <= tol;
        centreX = newX;
        centreY = newY;
        if (still)
        {
            converged = true;
            break;
        }
    }
    if (cx)
        *cx = centreX;
    if (cy)
        *cy = centreY;
    if (r)
        *r = radius;
    if (iterations)
        *iterations = round;
    return !converged;
}

// Intersects the perpendicular bisectors of p1p2 and p2p3. (0, 0), (4, 0), (0, 3) give bc = -8, cd
// = 3.5, det = 12 and the centre (2, 1.5), truncated to (2, 1).
libkesp::circlet_t<int> circle_from_points(const libkesp::vector2t_t<double>& p1, const libkesp::vector2t_t<double>& p2,
                                           const libkesp::vector2t_t<double>& p3)
{
    double bc = (p1.x * p1.x + p1.y * p1.y - p2.x * p2.x - p2.y * p2.y) / 2;
    double cd = (p2.x * p2.x + p2.y * p2.y - p3.x * p3.x - p3.y * p3.y) / 2;
    double det = (p1.x - p2.x) * (p2.y - p3.y) - (p2.x - p3.x) * (p1.y - p2.y);
    if (!(std::fabs(det) >= 1e-6)) // collinear (or NaN input)
        return libkesp::circlet_t<int>(libkesp::vector2t_t<int>(1, 1), 0);
    int cx = TruncateToInt((bc * (p2.y - p3.y) - cd * (p1.y - p2.y)) / det);
    int cy = TruncateToInt((cd * (p1.x - p2.x) - bc * (p2.x - p3.x)) / det);
    // The radius runs from the truncated centre to p1: sqrt(5) in that example, stored as 2.
    double dx = p1.x - cx, dy = p1.y - cy;
    return libkesp::circlet_t<int>(libkesp::vector2t_t<int>(cx, cy), TruncateToInt(std::sqrt(dx * dx + dy * dy)));
}
