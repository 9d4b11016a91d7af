// 2-D vector of doubles (see Vec2.h).
#include "libkesp/Vec2.h"

#include <cmath>

// Measures a 2-D vector, scales it to length 1 and turns it by 90 degrees in place.
Vec2::~Vec2() = default;

double Vec2::Length() const
{
    return std::sqrt(x * x + y * y);
}

void Vec2::Normalize()
{
    double length = Length();
    // A zero vector has no direction and stays unchanged, which avoids dividing by zero.
    if (length == 0.0)
        return;
    x /= length;
    y /= length;
}

void Vec2::Turn()
{
    // The old x is still needed after x is overwritten: (1, 0) becomes (0, 1).
    double old = x;
    x = -y;
    y = old;
}

void Vec2::TurnRight()
{
    double old = x;
    x = y;
    y = -old;
}
