// A 2-D vector of doubles for the geometry helpers.
#pragma once
#include "libkesp/kesp_export.h"

class KESP_API Vec2
{
public:
    Vec2() : x(0.0), y(0.0)
    {
    }
    Vec2(double x_, double y_) : x(x_), y(y_)
    {
    }
    virtual ~Vec2();

    Vec2 operator*(double s) const
    {
        return Vec2(x * s, y * s);
    }
    Vec2 operator+(const Vec2& o) const
    {
        return Vec2(x + o.x, y + o.y);
    }
    Vec2 operator-(const Vec2& o) const
    {
        return Vec2(x - o.x, y - o.y);
    }
    // A scalar is added to (taken from) both components.
    Vec2 operator+(double s) const
    {
        return Vec2(x + s, y + s);
    }
    Vec2 operator-(double s) const
    {
        return Vec2(x - s, y - s);
    }
    double Length() const;
    // Divides by the length in place; a zero vector stays (0, 0).
    void Normalize();
    // +90 degrees in place: (x, y) becomes (-y, x).
    void Turn();
    // -90 degrees in place: (x, y) becomes (y, -x).
    void TurnRight();

    double x;
    double y;
};
