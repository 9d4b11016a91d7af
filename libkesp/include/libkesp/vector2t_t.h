// Small 2-D vector template of the utility namespace; a plain value type, instances for int, double and float.
#pragma once

#include <cmath>

namespace libkesp
{
template <class T> struct vector2t_t
{
    T x;
    T y;

    vector2t_t() : x(0), y(0)
    {
    }
    vector2t_t(T x_, T y_) : x(x_), y(y_)
    {
    }

    // int <-> double: exact one way, truncation toward zero the other.
    template <class U> operator vector2t_t<U>() const
    {
        return vector2t_t<U>(static_cast<U>(x), static_cast<U>(y));
    }

    vector2t_t operator+(const vector2t_t& o) const
    {
        return vector2t_t(x + o.x, y + o.y);
    }
    vector2t_t operator-(const vector2t_t& o) const
    {
        return vector2t_t(x - o.x, y - o.y);
    }
    vector2t_t operator*(const vector2t_t& o) const
    {
        return vector2t_t(x * o.x, y * o.y);
    }
    // Component-wise; integer division truncates toward zero and a zero component is not checked.
    vector2t_t operator/(const vector2t_t& o) const
    {
        return vector2t_t(x / o.x, y / o.y);
    }
    vector2t_t operator*(const T& s) const
    {
        return vector2t_t(x * s, y * s);
    }
    vector2t_t operator/(const T& s) const
    {
        return vector2t_t(x / s, y / s);
    }
    vector2t_t operator-(const int& s) const
    {
        return vector2t_t(x - s, y - s);
    }
    vector2t_t operator-() const
    {
        return vector2t_t(-x, -y);
    }

    double distance(const vector2t_t& o) const
    {
        double dx = double(o.x) - double(x), dy = double(o.y) - double(y);
        return std::sqrt(dx * dx + dy * dy);
    }
    // In 32-bit integers, as the flood fills compare them.
    int distance_sqr(const vector2t_t& o) const
    {
        int dx = int(o.x - x), dy = int(o.y - y);
        return dx * dx + dy * dy;
    }
    double absolute() const
    {
        return std::sqrt(double(x) * double(x) + double(y) * double(y));
    }
    // In place; the exact zero vector stays as it is.
    void normalise()
    {
        double length = absolute();
        if (length != 0.0)
        {
            x = T(x / length);
            y = T(y / length);
        }
    }
    // In place: (x, y) becomes (y, -x).
    void turn()
    {
        T old = x;
        x = y;
        y = -old;
    }
};

template <class T> bool operator==(const vector2t_t<T>& a, const vector2t_t<T>& b)
{
    return a.x == b.x && a.y == b.y;
}
template <class T> bool operator!=(const vector2t_t<T>& a, const vector2t_t<T>& b)
{
    return !(a == b);
}
} // namespace libkesp
