// Circle template of the utility namespace: a centre and a radius of the same component type.
#pragma once

#include "libkesp/vector2t_t.h"

namespace libkesp
{
template <class T> struct circlet_t
{
    vector2t_t<T> centre;
    T radius;

    circlet_t() : centre(), radius(0)
    {
    }
    circlet_t(const vector2t_t<T>& c, T r) : centre(c), radius(r)
    {
    }
};
} // namespace libkesp
