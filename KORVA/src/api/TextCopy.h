// Bounded copies into fixed text buffers.
#pragma once

#include <cstddef>
#include <cstring>

// Copies at most size - 1 characters of src and the NUL into dst; nothing when dst is null or size is 0. A null
// src gives an empty text.
inline void BoundedCopy(char* dst, size_t size, const char* src)
{
    if (dst == nullptr || size == 0)
        return;
    size_t n = 0;
    if (src != nullptr)
    {
        while (n + 1 < size && src[n] != '\0')
            ++n;
        std::memmove(dst, src, n);
    }
    dst[n] = '\0';
}
