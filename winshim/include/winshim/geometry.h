// CSize, CPoint and CRect: the size, point and rectangle values of the compatibility layer, over the plain
// SIZE, POINT and RECT records (same layout, so they convert both ways and pass where the records are asked).
//
// A rectangle holds its left and top edges and its right and bottom edges exclusive: Width() = right - left,
// PtInRect takes left <= x < right and top <= y < bottom. A rectangle is empty when its width or height is
// not positive. Default-constructed values are zero.
//
// TopLeft(), BottomRight() and CenterPoint() return values (const, so an assignment to them does not
// compile); set corners with SetRect or by the fields.
#pragma once
#include "winshim/types.h"

class CPoint;

class CSize : public SIZE
{
public:
    CSize()
    {
        cx = 0;
        cy = 0;
    }
    CSize(int width, int height)
    {
        cx = width;
        cy = height;
    }
    CSize(const SIZE& size)
    {
        cx = size.cx;
        cy = size.cy;
    }
    explicit CSize(const POINT& point)
    {
        cx = point.x;
        cy = point.y;
    }

    bool operator==(const SIZE& s) const
    {
        return cx == s.cx && cy == s.cy;
    }
    bool operator!=(const SIZE& s) const
    {
        return !(*this == s);
    }
    CSize& operator+=(const SIZE& s)
    {
        cx += s.cx;
        cy += s.cy;
        return *this;
    }
    CSize& operator-=(const SIZE& s)
    {
        cx -= s.cx;
        cy -= s.cy;
        return *this;
    }
    CSize operator+(const SIZE& s) const
    {
        return CSize(cx + s.cx, cy + s.cy);
    }
    CSize operator-(const SIZE& s) const
    {
        return CSize(cx - s.cx, cy - s.cy);
    }
    CSize operator-() const
    {
        return CSize(-cx, -cy);
    }
};

class CPoint : public POINT
{
public:
    CPoint()
    {
        x = 0;
        y = 0;
    }
    CPoint(int initX, int initY)
    {
        x = initX;
        y = initY;
    }
    CPoint(const POINT& point)
    {
        x = point.x;
        y = point.y;
    }
    explicit CPoint(const SIZE& size)
    {
        x = size.cx;
        y = size.cy;
    }

    void SetPoint(int newX, int newY)
    {
        x = newX;
        y = newY;
    }
    void Offset(int dx, int dy)
    {
        x += dx;
        y += dy;
    }
    void Offset(const POINT& d)
    {
        Offset(d.x, d.y);
    }
    void Offset(const SIZE& d)
    {
        Offset(d.cx, d.cy);
    }

    bool operator==(const POINT& p) const
    {
        return x == p.x && y == p.y;
    }
    bool operator!=(const POINT& p) const
    {
        return !(*this == p);
    }
    CPoint& operator+=(const SIZE& d)
    {
        Offset(d);
        return *this;
    }
    CPoint& operator-=(const SIZE& d)
    {
        Offset(-d.cx, -d.cy);
        return *this;
    }
    CPoint& operator+=(const POINT& d)
    {
        Offset(d);
        return *this;
    }
    CPoint& operator-=(const POINT& d)
    {
        Offset(-d.x, -d.y);
        return *this;
    }
    CPoint operator+(const SIZE& d) const
    {
        return CPoint(x + d.cx, y + d.cy);
    }
    CPoint operator-(const SIZE& d) const
    {
        return CPoint(x - d.cx, y - d.cy);
    }
    CPoint operator+(const POINT& d) const
    {
        return CPoint(x + d.x, y + d.y);
    }
    // The difference of two points is the size between them.
    CSize operator-(const POINT& p) const
    {
        return CSize(x - p.x, y - p.y);
    }
    CPoint operator-() const
    {
        return CPoint(-x, -y);
    }
};

class WINSHIM_API CRect : public RECT
{
public:
    CRect()
    {
        SetRectEmpty();
    }
    CRect(int l, int t, int r, int b)
    {
        SetRect(l, t, r, b);
    }
    CRect(const RECT& rect)
    {
        CopyRect(&rect);
    }
    CRect(LPCRECT rect) // null: empty
    {
        if (rect != nullptr)
            CopyRect(rect);
        else
            SetRectEmpty();
    }
    CRect(const POINT& topLeft, const SIZE& size)
    {
        SetRect(topLeft.x, topLeft.y, topLeft.x + size.cx, topLeft.y + size.cy);
    }
    CRect(const POINT& topLeft, const POINT& bottomRight)
    {
        SetRect(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
    }

    operator LPRECT()
    {
        return this;
    }
    operator LPCRECT() const
    {
        return this;
    }

    int Width() const
    {
        return right - left;
    }
    int Height() const
    {
        return bottom - top;
    }
    CSize Size() const
    {
        return CSize(Width(), Height());
    }
    const CPoint TopLeft() const
    {
        return CPoint(left, top);
    }
    const CPoint BottomRight() const
    {
        return CPoint(right, bottom);
    }
    // Rounded toward zero, as integer division does.
    const CPoint CenterPoint() const
    {
        return CPoint((left + right) / 2, (top + bottom) / 2);
    }

    bool IsRectEmpty() const
    {
        return Width() <= 0 || Height() <= 0;
    }
    bool IsRectNull() const
    {
        return left == 0 && top == 0 && right == 0 && bottom == 0;
    }
    bool PtInRect(const POINT& p) const
    {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    bool EqualRect(LPCRECT rect) const
    {
        return rect != nullptr && left == rect->left && top == rect->top && right == rect->right &&
               bottom == rect->bottom;
    }

    void SetRect(int l, int t, int r, int b)
    {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }
    void SetRectEmpty()
    {
        SetRect(0, 0, 0, 0);
    }
    void CopyRect(LPCRECT rect)
    {
        if (rect != nullptr)
            SetRect(rect->left, rect->top, rect->right, rect->bottom);
    }

    // Moves every edge outwards (Inflate) or inwards (Deflate) by the amounts given.
    void InflateRect(int dx, int dy)
    {
        InflateRect(dx, dy, dx, dy);
    }
    void InflateRect(const SIZE& d)
    {
        InflateRect(d.cx, d.cy);
    }
    void InflateRect(int l, int t, int r, int b)
    {
        SetRect(left - l, top - t, right + r, bottom + b);
    }
    void DeflateRect(int dx, int dy)
    {
        InflateRect(-dx, -dy);
    }
    void DeflateRect(const SIZE& d)
    {
        InflateRect(-d.cx, -d.cy);
    }
    void DeflateRect(int l, int t, int r, int b)
    {
        InflateRect(-l, -t, -r, -b);
    }

    void OffsetRect(int dx, int dy)
    {
        SetRect(left + dx, top + dy, right + dx, bottom + dy);
    }
    void OffsetRect(const POINT& d)
    {
        OffsetRect(d.x, d.y);
    }
    void OffsetRect(const SIZE& d)
    {
        OffsetRect(d.cx, d.cy);
    }
    void MoveToX(int x)
    {
        OffsetRect(x - left, 0);
    }
    void MoveToY(int y)
    {
        OffsetRect(0, y - top);
    }
    void MoveToXY(int x, int y)
    {
        OffsetRect(x - left, y - top);
    }
    void MoveToXY(const POINT& p)
    {
        MoveToXY(p.x, p.y);
    }

    // Swaps left/right and top/bottom where they are the wrong way round, so width and height are >= 0.
    void NormalizeRect();
    // This rectangle becomes the overlap of a and b; without one (either empty, or apart) it becomes
    // (0, 0, 0, 0) and the result is false.
    bool IntersectRect(LPCRECT a, LPCRECT b);
    // This rectangle becomes the smallest one holding a and b; empty rectangles are left out. Both empty:
    // (0, 0, 0, 0) and false.
    bool UnionRect(LPCRECT a, LPCRECT b);

    bool operator==(const RECT& rect) const
    {
        return EqualRect(&rect);
    }
    bool operator!=(const RECT& rect) const
    {
        return !EqualRect(&rect);
    }
    CRect& operator=(const RECT& rect)
    {
        CopyRect(&rect);
        return *this;
    }
    CRect& operator+=(const POINT& d)
    {
        OffsetRect(d);
        return *this;
    }
    CRect& operator+=(const SIZE& d)
    {
        OffsetRect(d);
        return *this;
    }
    CRect& operator-=(const POINT& d)
    {
        OffsetRect(-d.x, -d.y);
        return *this;
    }
    CRect& operator-=(const SIZE& d)
    {
        OffsetRect(-d.cx, -d.cy);
        return *this;
    }
    CRect& operator&=(const RECT& rect)
    {
        CRect a(*this);
        IntersectRect(&a, &rect);
        return *this;
    }
    CRect& operator|=(const RECT& rect)
    {
        CRect a(*this);
        UnionRect(&a, &rect);
        return *this;
    }
    CRect operator+(const POINT& d) const
    {
        CRect r(*this);
        r += d;
        return r;
    }
    CRect operator-(const POINT& d) const
    {
        CRect r(*this);
        r -= d;
        return r;
    }
    CRect operator+(const SIZE& d) const
    {
        CRect r(*this);
        r += d;
        return r;
    }
    CRect operator-(const SIZE& d) const
    {
        CRect r(*this);
        r -= d;
        return r;
    }
    CRect operator&(const RECT& rect) const
    {
        CRect r(*this);
        r &= rect;
        return r;
    }
    CRect operator|(const RECT& rect) const
    {
        CRect r(*this);
        r |= rect;
        return r;
    }
};
