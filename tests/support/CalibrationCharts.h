// Synthetic calibration charts for the tests: images of known dots (centres, sizes, shifts between channels)
// drawn at test time, so results can be checked against the geometry that was drawn.
#pragma once

#include "libpixmo/pixel.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace charttest
{
// A tightly packed 8-bit image of one or more interleaved channels.
struct Chart
{
    Chart(int w, int h, int channels, unsigned char background)
        : width(w), height(h), channels(channels), pixels(size_t(w) * size_t(h) * size_t(channels), background),
          view(libkesp::vector2t_t<int>(w, h), channels)
    {
        view.data_pointer = pixels.data();
        view.data_size = uint32_t(pixels.size());
        view.resolution = libkesp::vector2t_t<double>(400, 400);
    }
    Chart(const Chart&) = delete;
    Chart& operator=(const Chart&) = delete;

    unsigned char& at(int x, int y, int c = 0)
    {
        return pixels[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)];
    }
    // Every pixel whose centre lies in the ellipse, in the given channel (-1: all channels); returns the
    // barycentre of the pixels drawn, the exact centre a segmentation should find.
    libkesp::vector2t_t<double> disc(double cx, double cy, double rx, double ry, unsigned char value, int channel = -1)
    {
        double sx = 0, sy = 0, n = 0;
        const int x0 = std::max(0, int(std::floor(cx - rx))), x1 = std::min(width - 1, int(std::ceil(cx + rx)));
        const int y0 = std::max(0, int(std::floor(cy - ry))), y1 = std::min(height - 1, int(std::ceil(cy + ry)));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
            {
                const double u = (x - cx) / rx, v = (y - cy) / ry;
                if (u * u + v * v > 1.0)
                    continue;
                sx += x;
                sy += y;
                ++n;
                for (int c = 0; c < channels; ++c)
                    if (channel < 0 || channel == c)
                        at(x, y, c) = value;
            }
        return n > 0 ? libkesp::vector2t_t<double>(sx / n, sy / n) : libkesp::vector2t_t<double>(cx, cy);
    }
    void box(int x0, int y0, int x1, int y1, unsigned char value, int channel = -1)
    {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                for (int c = 0; c < channels; ++c)
                    if (channel < 0 || channel == c)
                        at(x, y, c) = value;
    }

    int width, height, channels;
    std::vector<unsigned char> pixels;
    raster_descriptor_t view;
};

// The support-grid chart: 117 x 73 dark dots of radius 16 on white, pitch (52, 56), with a bow of the columns
// and uneven rows that the calibration has to find.
struct SupportChart
{
    static constexpr int columns = 117, rows = 73;
    static constexpr double pitch_x = 52, pitch_y = 56, margin = 60, radius = 16;

    static int Width()
    {
        return int(2 * margin + (columns - 1) * pitch_x) + 1;
    }
    static int Height()
    {
        return int(2 * margin + (rows - 1) * pitch_y) + 8;
    }
    // Column bow: how far a dot at image height y lies right of its column's place.
    static double Bow(double y)
    {
        const double half = Height() / 2.0, t = (y - half) / half;
        return 3.0 * t * t;
    }
    // Row r's centre line before the bow.
    static double RowY(int r)
    {
        return margin + r * pitch_y + 2.5 * std::sin(M_PI * r / (rows - 1));
    }
    static double ColumnX(int k)
    {
        return margin + k * pitch_x;
    }
    // The drawn centre of dot (k, r).
    static libkesp::vector2t_t<double> Centre(int k, int r)
    {
        const double y = RowY(r);
        return libkesp::vector2t_t<double>(ColumnX(k) + Bow(y), y);
    }

    // Draws every dot for which keep(k, r, c) holds, in every channel c, shifted per channel by shift[c].
    // Returns the barycentres drawn, indexed [c][r][k].
    typedef std::vector<std::vector<std::vector<libkesp::vector2t_t<double>>>> centres_t;
    static centres_t Draw(Chart& chart, const std::vector<libkesp::vector2t_t<double>>& shift,
                          const std::function<bool(int, int, int)>& keep = nullptr)
    {
        centres_t drawn(size_t(chart.channels), std::vector<std::vector<libkesp::vector2t_t<double>>>(
                                                    rows, std::vector<libkesp::vector2t_t<double>>(columns)));
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < columns; ++k)
            {
                const libkesp::vector2t_t<double> p = Centre(k, r);
                for (int c = 0; c < chart.channels; ++c)
                {
                    if (keep && !keep(k, r, c))
                        continue;
                    const libkesp::vector2t_t<double> s =
                        c < int(shift.size()) ? shift[size_t(c)] : libkesp::vector2t_t<double>();
                    drawn[size_t(c)][size_t(r)][size_t(k)] = chart.disc(p.x + s.x, p.y + s.y, radius, radius, 20, c);
                }
            }
        return drawn;
    }
};
} // namespace charttest
