// CRect operations of the compatibility layer that are more than one line (see winshim/geometry.h).
#include "winshim/geometry.h"

#include <algorithm>
#include <utility>

void CRect::NormalizeRect()
{
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
}

bool CRect::IntersectRect(LPCRECT a, LPCRECT b)
{
    if (a == nullptr || b == nullptr)
    {
        SetRectEmpty();
        return false;
    }
    // Copies first: a or b may be this rectangle.
    const RECT ra = *a, rb = *b;
    SetRect(std::max(ra.left, rb.left), std::max(ra.top, rb.top), std::min(ra.right, rb.right),
            std::min(ra.bottom, rb.bottom));
    if (IsRectEmpty())
    {
        SetRectEmpty();
        return false;
    }
    return true;
}

bool CRect::UnionRect(LPCRECT a, LPCRECT b)
{
    const CRect ra(a), rb(b); // null counts as empty
    if (ra.IsRectEmpty() && rb.IsRectEmpty())
    {
        SetRectEmpty();
        return false;
    }
    if (ra.IsRectEmpty())
        *this = rb;
    else if (rb.IsRectEmpty())
        *this = ra;
    else
        SetRect(std::min(ra.left, rb.left), std::min(ra.top, rb.top), std::max(ra.right, rb.right),
                std::max(ra.bottom, rb.bottom));
    return true;
}
