// How far a scanned page lies from the page the emulator drew: each channel of the page against the same channel of
// the drawing, tile by tile, by phase correlation (OpenCV), so that a smooth field of residual offsets shows and
// not only a mean. The drawing is the emulator's --page-dump (the page under the scan's lines at the raw scan's
// resolutions), brought to the page's pixel grid by the pixels' middles.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace drivertest
{
struct SPnm
{
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;
};

// A binary PPM (P6) or PGM (P5) of 8-bit samples; false when the file is not one.
inline bool ReadPnm(const std::string& path, SPnm& image)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int max = 0;
    if (!(in >> magic >> image.width >> image.height >> max) || (magic != "P6" && magic != "P5") || max != 255 ||
        image.width <= 0 || image.height <= 0)
        return false;
    in.get();
    image.channels = magic == "P6" ? 3 : 1;
    image.pixels.resize(size_t(image.width) * size_t(image.height) * size_t(image.channels));
    in.read(reinterpret_cast<char*>(image.pixels.data()), std::streamsize(image.pixels.size()));
    return bool(in);
}

// The emulator's drawing of a scan of lines lines: it writes the drawing while the scan runs, so it is read again
// until it holds that many lines, for at most seconds.
inline bool ReadDrawing(const std::string& path, int lines, SPnm& image, double seconds = 60.0)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!(ReadPnm(path, image) && image.height == lines))
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct STileOffset
{
    int x, y;      // the tile's corner on the page
    double dx, dy; // where the page shows the tile, against the drawing (page pixels)
};

struct SChannelOffsets
{
    std::vector<STileOffset> tiles;
    double dx = 0, dy = 0; // median over the tiles
};

// Channel c of an 8-bit page (channels samples a pixel, R G B for colour) as a float image.
inline cv::Mat PageChannel(const uint8_t* page, int width, int height, int channels, size_t linePitch, int c)
{
    cv::Mat out(height, width, CV_32F);
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* row = page + size_t(y) * linePitch;
        float* o = out.ptr<float>(y);
        for (int x = 0; x < width; ++x)
            o[x] = row[size_t(x) * size_t(channels) + size_t(c)];
    }
    return out;
}

// The drawing's channel c on the page's grid: page pixel (x, y) at drawing pixel (firstColumn + (x + 0.5) / sx -
// 0.5, firstLine + (y + 0.5) / sy - 0.5), sx and sy the page's pixels per drawing pixel; firstLine and
// firstColumn: where the page's first line and column begin in the drawing, in drawing pixels.
inline cv::Mat DrawingOnPage(const SPnm& drawing, int c, int width, int height, double sx, double sy,
                             double firstLine = 0, double firstColumn = 0)
{
    cv::Mat src(drawing.height, drawing.width, CV_32F);
    for (int y = 0; y < drawing.height; ++y)
        for (int x = 0; x < drawing.width; ++x)
            src.at<float>(y, x) =
                drawing.pixels[(size_t(y) * size_t(drawing.width) + size_t(x)) * size_t(drawing.channels) +
                               size_t(drawing.channels == 3 ? c : 0)];
    cv::Mat mapX(height, width, CV_32F), mapY(height, width, CV_32F);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            mapX.at<float>(y, x) = float(firstColumn + (x + 0.5) / sx - 0.5);
            mapY.at<float>(y, x) = float(firstLine + (y + 0.5) / sy - 0.5);
        }
    cv::Mat out;
    cv::remap(src, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

// Refines the offset d of the page's tile r against the drawing's (page(p) = a * drawing(p - d) + b, the levels a
// and b of the tile's own: processing moves levels) by Gauss-Newton steps on the page resampled at p + d, with the
// drawing's gradients gx, gy over the tile: phase correlation alone is off by a tenth of a pixel or more on sharp
// edges. False when the steps do not settle.
inline bool Refine(const cv::Mat& drawing, const cv::Mat& page, const cv::Rect& r, const cv::Mat& gx, const cv::Mat& gy,
                   cv::Point2d& d)
{
    const cv::Mat a = drawing(r);
    cv::Mat mapX(r.height, r.width, CV_32F), mapY(r.height, r.width, CV_32F), moved;
    double gain = 1, level = 0;
    for (int step = 0; step < 8; ++step)
    {
        if (!(std::fabs(d.x) < 40 && std::fabs(d.y) < 40))
            return false;
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x)
            {
                mapX.at<float>(y, x) = float(r.x + x + d.x);
                mapY.at<float>(y, x) = float(r.y + y + d.y);
            }
        cv::remap(page, moved, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        // moved = gain * a + level + gain * grad(a) . (d* - d): unknowns (d* - d) scaled by gain, gain, level.
        double n[4][4] = {}, v[4] = {};
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x)
            {
                const double j[4] = {gain * gx.at<float>(y, x), gain * gy.at<float>(y, x), a.at<float>(y, x), 1.0};
                const double e = moved.at<float>(y, x) - gain * a.at<float>(y, x) - level;
                for (int p = 0; p < 4; ++p)
                {
                    v[p] += j[p] * e;
                    for (int q = 0; q < 4; ++q)
                        n[p][q] += j[p] * j[q];
                }
            }
        cv::Mat N(4, 4, CV_64F, n), V(4, 1, CV_64F, v), u;
        if (!cv::solve(N, V, u, cv::DECOMP_CHOLESKY))
            return false;
        // moved(p) = page(p + d) = a(p + d - d*): the step toward d* is minus the gradient term.
        const cv::Point2d delta(u.at<double>(0), u.at<double>(1));
        d -= delta;
        gain += u.at<double>(2);
        level += u.at<double>(3);
        if (!(gain > 0.05))
            return false;
        if (std::hypot(delta.x, delta.y) < 1e-3)
            return true;
    }
    return true;
}

// The largest difference between two channels of the drawing, pixel by pixel.
inline cv::Mat ChannelSpread(const cv::Mat& red, const cv::Mat& green, const cv::Mat& blue)
{
    cv::Mat rg, gb, br;
    cv::absdiff(red, green, rg);
    cv::absdiff(green, blue, gb);
    cv::absdiff(blue, red, br);
    return cv::max(rg, cv::max(gb, br));
}

// The offsets of page against drawing (both on the page's grid) over tiles of size pixels that hold edges across
// and along (the smaller eigenvalue of their structure tensor, per pixel, at least minStructure), skipping margin
// pixels at the page's edges.
// colour: where the drawing's channels differ (as the largest difference of two channels), to leave out tiles
// with coloured areas: the colour conversion moves the levels of their edges apart, which a tile takes for an
// offset. Empty: every tile.
// structure: the image whose edges decide which tiles count (empty: the drawing), for a drawing whose levels were
// changed.
inline SChannelOffsets TileOffsets(const cv::Mat& drawing, const cv::Mat& page, const cv::Mat& colour = cv::Mat(),
                                   int size = 128, double minStructure = 40.0, int margin = 32,
                                   const cv::Mat& structure = cv::Mat())
{
    SChannelOffsets result;
    cv::Mat window;
    cv::createHanningWindow(window, cv::Size(size, size), CV_32F);
    for (int y = margin; y + size + margin <= page.rows; y += size)
        for (int x = margin; x + size + margin <= page.cols; x += size)
        {
            const cv::Rect r(x, y, size, size);
            if (!colour.empty())
            {
                double lowest = 0, highest = 0;
                cv::minMaxLoc(colour(r), &lowest, &highest);
                if (highest > 12.0)
                    continue;
            }
            const cv::Mat a = drawing(r), b = page(r);
            cv::Mat gx, gy, sx, sy;
            cv::Sobel(a, gx, CV_32F, 1, 0, 3, 1.0 / 8);
            cv::Sobel(a, gy, CV_32F, 0, 1, 3, 1.0 / 8);
            if (structure.empty())
            {
                sx = gx;
                sy = gy;
            }
            else
            {
                cv::Sobel(structure(r), sx, CV_32F, 1, 0, 3, 1.0 / 8);
                cv::Sobel(structure(r), sy, CV_32F, 0, 1, 3, 1.0 / 8);
            }
            const double xx = sx.dot(sx), yy = sy.dot(sy), xy = sx.dot(sy);
            const double n = double(size) * size;
            const double smaller = 0.5 * ((xx + yy) - std::sqrt((xx - yy) * (xx - yy) + 4 * xy * xy)) / n;
            if (smaller < minStructure)
                continue;
            double response = 0;
            cv::Point2d d = cv::phaseCorrelate(a.clone(), b.clone(), window, &response);
            if (response < 0.1 || !Refine(drawing, page, r, gx, gy, d))
                continue;
            result.tiles.push_back({x, y, d.x, d.y});
        }
    if (!result.tiles.empty())
    {
        std::vector<double> xs, ys;
        for (const STileOffset& t : result.tiles)
        {
            xs.push_back(t.dx);
            ys.push_back(t.dy);
        }
        std::nth_element(xs.begin(), xs.begin() + long(xs.size() / 2), xs.end());
        std::nth_element(ys.begin(), ys.begin() + long(ys.size() / 2), ys.end());
        result.dx = xs[xs.size() / 2];
        result.dy = ys[ys.size() / 2];
    }
    return result;
}

// The figures of one channel: the largest distance of a tile's offset from (ox, oy), the distance nine tiles in
// ten keep within (the 90th percentile), and the root mean square of those distances.
struct SResidual
{
    double worst = 0, nineInTen = 0, rms = 0;
    STileOffset at{};
};

inline SResidual ResidualAbout(const SChannelOffsets& c, double ox, double oy)
{
    SResidual r;
    double sum = 0;
    std::vector<double> distances;
    for (const STileOffset& t : c.tiles)
    {
        const double d = std::hypot(t.dx - ox, t.dy - oy);
        distances.push_back(d);
        sum += d * d;
        if (d > r.worst)
        {
            r.worst = d;
            r.at = t;
        }
    }
    if (!distances.empty())
    {
        // The smallest distance that nine tenths of the tiles do not exceed.
        const size_t k = std::min(distances.size() - 1, (distances.size() * 9 + 9) / 10 - 1);
        std::nth_element(distances.begin(), distances.begin() + long(k), distances.end());
        r.nineInTen = distances[k];
    }
    r.rms = c.tiles.empty() ? 0 : std::sqrt(sum / double(c.tiles.size()));
    return r;
}
} // namespace drivertest
