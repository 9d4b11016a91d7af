// Median filters.
#include "Medianfilter.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace
{
// Partial selection sort: positions 0 .. middle take the smallest values in order (the first of equal values
// stays the candidate); the value at middle is returned.
int select(int* values, int count, int middle)
{
    // Stops once the middle position is filled, which takes 5 passes for 9 values. The array is
    // reordered: 5, 1, 4 with middle 1 becomes 1, 4, 5 and returns 4.
    for (int k = 0; k <= middle; ++k)
    {
        int at = k;
        for (int j = k + 1; j < count; ++j)
            if (values[j] < values[at])
                at = j;
        std::swap(values[k], values[at]);
    }
    return values[middle];
}
} // namespace

// Filters only positions with a full window and writes n - 2 * half results from dst[0] on. An
// even window yields the upper of its two middle values: for 4, the third smallest.
void Median::_medianfilter(const int* src, int* dst, const int& window, int n)
{
    if (!src || !dst || window < 1)
        return;
    const int half = window / 2;
    std::vector<int> scratch(static_cast<size_t>(window));
    for (int i = half; i <= n - half - 1; ++i)
    {
        // select reorders its input, so each window is copied afresh.
        std::copy(src + (i - half), src + (i - half) + window, scratch.begin());
        dst[i - half] = select(scratch.data(), window, half);
    }
}

void Median::Medianfilter_1D(int* src, int* dst, int n, const int& window)
{
    if (!src || n <= 0)
        return;
    // A null dst means filtering in place, which works because the filter reads from the padded
    // copy.
    int* out = dst ? dst : src;
    if (n == 1 || window < 2)
    {
        if (dst)
            std::copy(src, src + n, dst);
        return;
    }
    // half values mirrored at each end; a list shorter than half keeps mirroring its last value.
    const int half = window / 2;
    std::vector<int> padded(static_cast<size_t>(n + 2 * half));
    for (int j = 0; j < n; ++j)
        padded[size_t(half + j)] = src[j];
    for (int j = 0; j < half; ++j)
    {
        // The end value itself is repeated: 1, 2, 3 with window 5 becomes 2, 1, 1, 2, 3, 3, 2, and
        // the filter returns exactly n values.
        padded[size_t(half - 1 - j)] = src[std::min(j, n - 1)];
        padded[size_t(n + half + j)] = src[std::max(n - 1 - j, 0)];
    }
    _medianfilter(padded.data(), out, window, int(padded.size()));
}

void Median::_medianfilter_2D(const int* src, int* dst, int width, int height)
{
    if (!src || !dst)
        return;
    int values[9];
    for (int i = 1; i <= height - 2; ++i)
        for (int j = 1; j <= width - 2; ++j)
        {
            int k = 0;
            for (int r = i - 1; r <= i + 1; ++r)
                for (int c = j - 1; c <= j + 1; ++c)
                    values[k++] = src[size_t(r) * size_t(width) + size_t(c)];
            // The results are packed in rows of width - 2, without a border; index 4 of 9 is the
            // median.
            dst[size_t(i - 1) * size_t(width - 2) + size_t(j - 1)] = select(values, 9, 4);
        }
}

void Median::Medianfilter_2D(int* src, int* dst, int width, int height)
{
    if (!src || width <= 0 || height <= 0)
        return;
    // A border one cell wide makes the inner filter return exactly width x height values.
    const size_t pw = size_t(width) + 2, ph = size_t(height) + 2;
    std::vector<int> padded(pw * ph);
    for (int r = 0; r < height; ++r)
    {
        int* row = &padded[size_t(r + 1) * pw];
        std::copy(src + size_t(r) * size_t(width), src + size_t(r + 1) * size_t(width), row + 1);
        row[0] = src[size_t(r) * size_t(width)];
        row[width + 1] = src[size_t(r) * size_t(width) + size_t(width - 1)];
    }
    // The side cells must be filled before the top and bottom rows are copied, so that the corners
    // get values too. A corner value then appears four times in its own window.
    std::copy(&padded[pw], &padded[2 * pw], &padded[0]);
    std::copy(&padded[size_t(height) * pw], &padded[size_t(height + 1) * pw], &padded[size_t(height + 1) * pw]);
    _medianfilter_2D(padded.data(), dst ? dst : src, width + 2, height + 2);
}
