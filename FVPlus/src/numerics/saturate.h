// Truncation of a double to int toward zero, held inside the int range (NaN gives 0): fitted curves evaluated far
// from their samples must not turn into undefined conversions.
#pragma once

#include <climits>

inline int trunc_int(double v)
{
    if (!(v == v))
        return 0;
    if (v >= double(INT_MAX))
        return INT_MAX;
    if (v <= double(INT_MIN))
        return INT_MIN;
    return int(v);
}
