// Geometry helpers: vector direction, least-squares circle fit, circle through three points.
#pragma once
#include "libkesp/Vec2.h"
#include "libkesp/circlet_t.h"
#include "libkesp/kesp_export.h"
#include "libkesp/vector2t_t.h"

// Direction in degrees from the positive y axis toward the positive x axis: 0 for (0, +), 90 for (+, 0), 180 for
// (0, -), 270 for (-, 0). |dx| < 1e-5 counts as vertical.
KESP_API double AngleFromVector(double dx, double dy);
// Least-squares circle by fixed-point iteration from the centroid, at most 65536 rounds; points within tol of
// the current centre are left out of the sums. Writes centre, radius and (when the pointer is not null) the
// round at which it stopped. Returns true when it did NOT converge; also true (outputs 0) for no points.
KESP_API bool FitCircleToPoints(int n, Vec2* points, double tol, double* cx, double* cy, double* r, int* iterations);
// The circle through three points, centre and radius truncated to integers; centre (1, 1) and radius 0 for
// (nearly) collinear points.
KESP_API libkesp::circlet_t<int> circle_from_points(const libkesp::vector2t_t<double>& p1,
                                                    const libkesp::vector2t_t<double>& p2,
                                                    const libkesp::vector2t_t<double>& p3);
