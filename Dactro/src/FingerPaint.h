// The painting shared by the side and the bottom passes: the page's colour beside a finger, the finger's extent per
// depth column, and the blend of the two colours that keeps each line's own detail beside the finger.
#pragma once

#include <algorithm>
#include <vector>

namespace dactro
{
// A pixel's channels (one for grey).
struct Colour
{
    int c[3] = {0, 0, 0};
};

// The colour of the brightest pixels of a window: pixels are taken from the brightest down (the sum of their
// channels, a brightness at a time) until more than half of them are taken, and each channel is the mean over those
// same pixels, so the colour is one the window holds. False for an empty window.
class BrightWindow
{
public:
    explicit BrightWindow(int channels) : m_channels(channels)
    {
    }
    void Add(const unsigned char* pixel)
    {
        Colour c;
        for (int k = 0; k < m_channels; ++k)
            c.c[k] = pixel[k];
        m_pixels.push_back(c);
    }
    bool Mean(int half, Colour& mean) const
    {
        if (m_pixels.empty())
            return false;
        std::vector<int> keys(m_pixels.size());
        for (size_t i = 0; i < m_pixels.size(); ++i)
            keys[i] = Key(m_pixels[i]);
        std::vector<int> order = keys;
        std::sort(order.begin(), order.end(), std::greater<int>());
        // The brightness down to which pixels are taken: all of it, until more than half are.
        int last = order.back();
        long long count = 0;
        for (size_t i = 0; i < order.size(); ++i)
        {
            count = (long long)i + 1;
            if (count > half && (i + 1 == order.size() || order[i + 1] != order[i]))
            {
                last = order[i];
                break;
            }
        }
        long long sum[3] = {0, 0, 0};
        count = 0;
        for (size_t i = 0; i < m_pixels.size(); ++i)
            if (keys[i] >= last)
            {
                ++count;
                for (int k = 0; k < m_channels; ++k)
                    sum[k] += m_pixels[i].c[k];
            }
        for (int k = 0; k < m_channels; ++k)
            mean.c[k] = int(sum[k] / count);
        return true;
    }

private:
    int Key(const Colour& c) const
    {
        int key = 0;
        for (int k = 0; k < m_channels; ++k)
            key += c.c[k];
        return key;
    }
    int m_channels;
    std::vector<Colour> m_pixels;
};

// The extent of depth column c (block columns per depth row), interpolated in single precision between the
// extents of depth rows i - 1 and i; the columns of row 0 take row 0's extent.
template <class Extent> void ColumnExtent(const Extent* rows, int c, int block, int& start, int& end)
{
    const int i = c / block, j = c % block;
    start = rows[0].iStart;
    end = rows[0].iEnd;
    if (i == 0)
        return;
    const Extent& a = rows[i - 1];
    const Extent& b = rows[i];
    start = int(float(a.iStart) + float(b.iStart - a.iStart) * float(j) / float(block));
    end = int(float(a.iEnd) + float(b.iEnd - a.iEnd) * float(j) / float(block));
}

// The span painted over an extent [s, e]: widened by half the fill size f on both sides. Where the finger's first
// extent [s0, e0] comes that close to the range's ends, the span stops 3 short of them and that side takes the
// colour of the other.
inline void PaintedSpan(int s, int e, int s0, int e0, int f, int rangeStart, int rangeEnd, long long& first,
                        long long& last, Colour& meanFirst, Colour& meanLast)
{
    first = (long long)s - f / 2;
    last = (long long)e + f / 2;
    if ((long long)s0 - f / 2 < (long long)rangeStart - 3)
    {
        first = (long long)rangeStart - 3;
        meanFirst = meanLast;
    }
    if ((long long)e0 + f / 2 >= (long long)rangeEnd - 2)
    {
        last = (long long)rangeEnd - 3;
        meanLast = meanFirst;
    }
}

// Paints count pixels of one channel of a line from first on: each becomes its detail (itself less the mean of its
// neighbours near and near + 1 away on both sides, all as they were before) plus the blend from meanFirst to
// meanLast. Over [plainFirst, plainLast], where the finger lies, the detail would be the finger's own (its outline)
// and is left out. read(k) gives the pixel at line position k (the caller keeps k inside the image),
// write(k, v) stores one.
template <class Read, class Write>
void PaintBlend(long long first, long long count, int meanFirst, int meanLast, int near, long long plainFirst,
                long long plainLast, Read read, Write write)
{
    const long long margin = near + 1;
    std::vector<int> original(size_t(count + 2 * margin));
    for (long long k = -margin; k < count + margin; ++k)
        original[size_t(k + margin)] = read(first + k);
    for (long long m = 0; m < count; ++m)
    {
        const int* o = &original[size_t(m + margin)];
        const long long at = first + m;
        // A neighbour in the finger carries its outline into the detail too.
        const bool plain = at + margin >= plainFirst && at - margin <= plainLast;
        const int detail = plain ? 0 : o[0] - (o[-near] + o[-near - 1] + o[near] + o[near + 1]) / 4;
        const long long blend = (meanFirst * (count - m) + meanLast * m) / count;
        write(at, (unsigned char)std::clamp<long long>(detail + blend, 0, 255));
    }
}
} // namespace dactro
