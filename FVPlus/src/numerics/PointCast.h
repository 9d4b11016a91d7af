// Conversions between the integer and the floating-point points of the fold and edge detection (truncating toward
// zero, held inside the int range), and the dot product of two directions.
#pragma once

#include "P3DPoint.h"
#include "saturate.h"

#include <windows.h>

namespace fvgeo
{
inline Point as_point(const CPoint& p)
{
    return Point(p.x, p.y);
}

inline CPoint as_cpoint(const Point& p)
{
    return CPoint(trunc_int(p.x), trunc_int(p.y));
}

inline double dot(const Point& a, const Point& b)
{
    return a.x * b.x + a.y * b.y;
}
} // namespace fvgeo
