// Debug drawing of point lists over the scanned image through the host application (the engine's attached
// Ivarn, FvHost.h). Only a debug aid: it changes no result, and without a host (the state of this system) it draws
// nothing.
#pragma once

#include "FvHost.h"
#include "Ivarn.h"
#include "P3DPoint.h"
#include "numerics/saturate.h"

#include <windows.h>

#include <cmath>
#include <type_traits>
#include <vector>

namespace draw_detail
{
template <class T> CPoint as_cpoint(const T& p)
{
    if constexpr (std::is_same_v<T, CPoint>)
        return p;
    else
        return CPoint(trunc_int(p.x), trunc_int(p.y));
}

// x in the lowest byte.
inline int pack_colour(const P3D& c)
{
    return (trunc_int(c.x) & 0xFF) | ((trunc_int(c.y) & 0xFF) << 8) | ((trunc_int(c.z) & 0xFF) << 16);
}
} // namespace draw_detail

// mode 0: a mark per point; 1: a line from each point to the next; 2: a label (a copy of *text) per point. Every
// batch ends with one closing call, whatever the mode.
template <class T> void DrawOnImage(const int& mode, const P3D& colour, const std::vector<T>& points, CString* text)
{
    constexpr bool drawable = std::is_same_v<T, Point> || std::is_same_v<T, CPoint> || std::is_same_v<T, P3D>;
    if constexpr (drawable)
    {
        Ivarn* host = FvHost::globApplication_TT;
        if (!host || points.empty())
            return;
        const int packed = draw_detail::pack_colour(colour);
        const int target = FvHost::marksParam.y;
        const size_t n = points.size();
        for (size_t i = 0; i < n; ++i)
        {
            const CPoint p = draw_detail::as_cpoint(points[i]);
            if (mode == 0)
                host->DrawMark(target, p, packed);
            else if (mode == 1)
            {
                if (i + 1 >= n)
                    break;
                host->DrawLine(target, p, draw_detail::as_cpoint(points[i + 1]), packed);
            }
            else if (mode == 2)
                host->DrawLabel(target, p, text ? *text : CString());
        }
        host->EndDrawing(target, FvHost::marksParam.x);
    }
}
