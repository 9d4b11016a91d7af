// Synthetic scans of the fold and edge tests with their known geometry: an open book whose page tops show the stack
// of the pages below them, with printed lines and paper grain; and the set-up of a detector on a scan.
#pragma once

#include "fold_edges/InScribedGeometery.h"
#include "fvplus_support.h"

#include "KORVA/IMG.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace foldtest
{
// A rendered scan with its image record (the record points into pixels).
using Scan = fvtest::BookImage;

// Small deterministic grain, -amp .. amp.
inline int Grain(int x, int y, int amp)
{
    if (amp <= 0)
        return 0;
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return int(h % uint32_t(2 * amp + 1)) - amp;
}

// Every pixel the mean of four samples of value (2 x 2 supersampling softens the edges as a lens would).
template <class Value> std::unique_ptr<Scan> Render(int width, int height, int channels, double dpi, Value value)
{
    auto out = fvtest::FlatImage(width, height, channels, 0, dpi);
    out->img.bTopDown = 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            int sum = 0;
            for (double dy : {0.25, 0.75})
                for (double dx : {0.25, 0.75})
                    sum += value(x + dx, y + dy);
            const int v = std::max(0, std::min(255, sum / 4));
            for (int c = 0; c < channels; ++c)
                out->pixels[size_t(y) * size_t(width * channels) + size_t(x * channels + c)] = (unsigned char)v;
        }
    return out;
}

// The open book of fvtest::BookSpec with both edges rising near the fold (the fold is the highest point of each
// edge), no card beside it, and above each upper edge the band of the page stack (stack pixels high, striped);
// printed lines on the pages, a shadow darkening both pages towards the fold, and paper grain.
struct Book : fvtest::BookSpec
{
    Book()
    {
        height = 1900;
        cy = 950.0;
        topDip = -30.0;
        shadow = 14.0;
        cardWidth = 0.0;
    }
    double stack = 45.0;
    int stackBright = 175, stackDark = 150, ink = 90;
    int grain = 3;
    bool text = true;

    // The true fold point on the upper or lower edge, in image coordinates.
    POINT Fold(bool upper) const
    {
        double x, y;
        toImage(0.0, upper ? top(0.0) : bottom(0.0), x, y);
        return POINT{LONG(std::lround(x)), LONG(std::lround(y))};
    }
    // The distance of an image point from the upper or lower page edge, measured down the book's axis.
    double EdgeDistance(double x, double y, bool upper) const
    {
        double u, v;
        toBook(x, y, u, v);
        return std::fabs(v - (upper ? top(u) : bottom(u)));
    }
    int value(double x, double y) const
    {
        double u, v;
        toBook(x, y, u, v);
        const int g = Grain(int(x), int(y), grain);
        if (std::fabs(u) > pageWidth || v > bottom(u) || v < top(u) - stack)
            return background + g;
        if (v < top(u))
            return (int(v - top(u) + 1000.0) % 4 < 2 ? stackBright : stackDark) + g;
        int p = paper;
        const double k = dpi / 300.0;
        // Printed lines away from the edges and the fold.
        if (text && std::fabs(u) > 70 * k && std::fabs(u) < pageWidth - 60 * k && v > top(u) + 90 * k &&
            v < bottom(u) - 90 * k && std::fmod(v - top(u), 30 * k) < 6 * k && std::fmod(std::fabs(u), 55 * k) < 40 * k)
            p = ink;
        const double d = u / shadow;
        return (std::fabs(d) < 6.0 ? int(p * (1.0 - 0.6 * std::exp(-d * d))) : p) + g;
    }
};

inline Book Scaled(Book b, double dpi)
{
    const double k = dpi / b.dpi;
    static_cast<fvtest::BookSpec&>(b) = fvtest::ScaledBook(b, dpi);
    b.stack *= k;
    return b;
}

inline std::unique_ptr<Scan> RenderBook(const Book& b)
{
    return Render(b.width, b.height, b.channels, b.dpi, [&](double x, double y) { return b.value(x, y); });
}

// A fresh detector of the scan type on the image, with the default search parameters, and the border lists of
// its light detection.
inline void Detect(InScribedGeometery& g, IMG& img, unsigned type, std::vector<CPoint>& upper,
                   std::vector<CPoint>& lower, const FV_SEARCH_PARAMS& params = FV_SEARCH_PARAMS())
{
    g.setSearchParams(params);
    g.SetOffice(type);
    g.SetImage(&img);
    g.Light_Detection(upper, lower, true, true);
}
} // namespace foldtest
