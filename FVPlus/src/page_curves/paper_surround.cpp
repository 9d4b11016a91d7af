// The paper of a scanned book and its surround, and the scan with a light surround darkened for the stages that find
// the book.
#include "paper_surround.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace paper
{
namespace
{
constexpr int kBedGrey = 48;      // what the darkened surround reads as: the bed's grey
constexpr int kDarkSurround = 70; // grey: a surround this dark or darker is dark to the region map (75 at its bottom)
constexpr int kLevels = 16;       // a colour's bins per channel when the paper is looked for

int Channels(const IMG& image)
{
    return image.numColorChannels >= 3 ? 3 : 1;
}

bool Usable(const IMG& image)
{
    const int pitch = image.pixelpitch;
    return image.pImg && image.width > 0 && image.height > 0 && pitch >= Channels(image) &&
           image.effLinePitch >= image.width * pitch;
}

const unsigned char* Pixel(const IMG& image, int x, int y)
{
    return image.pImg + size_t(y) * size_t(image.effLinePitch) + size_t(x) * size_t(image.pixelpitch);
}

// The median of each channel of the colours.
SColour Median(std::vector<SColour>& colours, int channels)
{
    SColour m;
    if (colours.empty())
        return m;
    const size_t mid = colours.size() / 2;
    for (int c = 0; c < channels; ++c)
    {
        std::nth_element(colours.begin(), colours.begin() + ptrdiff_t(mid), colours.end(),
                         [c](const SColour& a, const SColour& b) { return a.c[c] < b.c[c]; });
        m.c[c] = colours[mid].c[c];
    }
    return m;
}

// How far a colour may lie from the paper's and still be paper.
int Tolerance(const SPaper& p)
{
    return std::max(3, 2 * p.spread + 2);
}
} // namespace

int Difference(const SColour& a, const SColour& b, int channels)
{
    int d = 0;
    for (int c = 0; c < channels; ++c)
        d = std::max(d, std::abs(a.c[c] - b.c[c]));
    return d;
}

SColour At(const IMG& image, int x, int y)
{
    SColour colour;
    const unsigned char* p = Pixel(image, x, y);
    for (int c = 0; c < Channels(image); ++c)
        colour.c[c] = p[c];
    return colour;
}

int Grey(const SColour& c, int channels)
{
    return channels >= 3 ? (c.c[0] + 2 * c.c[1] + c.c[2]) / 4 : c.c[0];
}

SPaper Measure(const IMG& image)
{
    SPaper p;
    if (!Usable(image))
        return p;
    const int channels = p.channels = Channels(image);
    const double mm = (image.res_dpi > 0 ? image.res_dpi : 300.0f) / 25.4;
    const int step = std::max(1, int(mm));

    // The paper: the bright colour most pixels have, its bin and the bins around it counted together (a colour on a
    // bin's border falls into both).
    const int bins = channels == 3 ? kLevels * kLevels * kLevels : kLevels;
    std::vector<int> count(size_t(bins), 0);
    const auto bin = [&](const SColour& c) {
        int b = 0;
        for (int k = 0; k < channels; ++k)
            b = b * kLevels + c.c[k] * kLevels / 256;
        return b;
    };
    for (int y = 0; y < image.height; y += step)
        for (int x = 0; x < image.width; x += step)
        {
            const SColour c = At(image, x, y);
            if (Grey(c, channels) >= 128)
                ++count[size_t(bin(c))];
        }
    int best = -1;
    long bestSum = 0;
    for (int b = 0; b < bins; ++b)
    {
        int at[3] = {b, 0, 0};
        if (channels == 3)
            at[0] = b / (kLevels * kLevels), at[1] = b / kLevels % kLevels, at[2] = b % kLevels;
        long sum = 0;
        for (int i = -1; i <= 1; ++i)
            for (int j = channels == 3 ? -1 : 0; j <= (channels == 3 ? 1 : 0); ++j)
                for (int k = channels == 3 ? -1 : 0; k <= (channels == 3 ? 1 : 0); ++k)
                {
                    const int a = at[0] + i, m = at[1] + j, n = at[2] + k;
                    if (a < 0 || a >= kLevels || m < 0 || m >= kLevels || n < 0 || n >= kLevels)
                        continue;
                    sum += count[size_t(channels == 3 ? (a * kLevels + m) * kLevels + n : a)];
                }
        if (sum > bestSum)
            bestSum = sum, best = b;
    }
    if (best < 0)
        return p;
    // Its colour: the median of the pixels in those bins, then of those near it; its spread the 90th percentile of
    // how far those lie from it.
    SColour centre;
    {
        int at[3] = {best, 0, 0};
        if (channels == 3)
            at[0] = best / (kLevels * kLevels), at[1] = best / kLevels % kLevels, at[2] = best % kLevels;
        for (int k = 0; k < channels; ++k)
            centre.c[k] = at[k] * 256 / kLevels + 128 / kLevels;
    }
    std::vector<SColour> near;
    for (int radius : {256 / kLevels + 128 / kLevels, 12})
    {
        near.clear();
        for (int y = 0; y < image.height; y += step)
            for (int x = 0; x < image.width; x += step)
            {
                const SColour c = At(image, x, y);
                if (Difference(c, centre, channels) <= radius)
                    near.push_back(c);
            }
        if (near.empty())
            return p;
        centre = Median(near, channels);
    }
    std::vector<int> off;
    for (const SColour& c : near)
        off.push_back(Difference(c, centre, channels));
    std::nth_element(off.begin(), off.begin() + ptrdiff_t(off.size() * 9 / 10), off.end());
    p.paper = centre;
    p.spread = off[off.size() * 9 / 10];
    p.paperFound = true;

    // The surround: beside the outermost paper of the rows across the middle half of the scan, a little beyond the
    // page's edge (1.5 mm), where the cover or the bed lies.
    const int tolerance = Tolerance(p);
    const int run = std::max(2, int(2 * mm)), beyond = std::max(1, int(1.5 * mm));
    const auto isPaper = [&](int x, int y) { return Difference(At(image, x, y), p.paper, channels) <= tolerance; };
    std::vector<SColour> outside;
    for (int y = image.height / 4; y < image.height * 3 / 4; y += step)
    {
        int first = -1, last = -1, length = 0;
        for (int x = 0; x < image.width; ++x)
        {
            length = isPaper(x, y) ? length + 1 : 0;
            if (length >= run)
            {
                if (first < 0)
                    first = x - run + 1;
                last = x;
            }
        }
        if (first < 0)
            continue;
        if (first - beyond >= 0)
            outside.push_back(At(image, first - beyond, y));
        if (last + beyond < image.width)
            outside.push_back(At(image, last + beyond, y));
    }
    if (outside.size() < 10)
        return p;
    p.surround = Median(outside, channels);
    p.found = Difference(p.surround, p.paper, channels) > 2 * tolerance;
    return p;
}

bool IsPaper(const SPaper& p, const SColour& c)
{
    return p.paperFound && Difference(c, p.paper, p.channels) <= Tolerance(p);
}

bool LightSurround(const SPaper& p)
{
    return p.found && Grey(p.surround, p.channels) > kDarkSurround;
}

bool Darken(const IMG& image, const SPaper& p, std::vector<unsigned char>& pixels, IMG& out)
{
    if (!Usable(image))
        return false;
    const int channels = Channels(image);
    const int w = image.width, h = image.height;
    // How much like the paper each pixel is, from 255 (the paper) to 0 (as far from it as the surround, or
    // farther): a pixel between the two keeps its brightness above the bed's grey in that share.
    const int contrast = std::max(1, Difference(p.paper, p.surround, channels));
    cv::Mat likeness(h, w, CV_8U);
    const auto rows = [&](int from, int to, const auto& each) {
        // In four bands at once, as the region map reads the scan.
        constexpr int kBands = 4;
        std::vector<std::thread> bands;
        const auto band = [&](int b) {
            for (int y = from + int(int64_t(to - from) * b / kBands);
                 y < from + int(int64_t(to - from) * (b + 1) / kBands); ++y)
                each(y);
        };
        for (int b = 1; b < kBands; ++b)
        {
            try
            {
                bands.emplace_back(band, b);
            }
            catch (const std::system_error&)
            {
                band(b);
            }
        }
        band(0);
        for (std::thread& t : bands)
            t.join();
    };
    rows(0, h, [&](int y) {
        const unsigned char* in = Pixel(image, 0, y);
        unsigned char* l = likeness.ptr<unsigned char>(y);
        for (int x = 0; x < w; ++x, in += image.pixelpitch)
        {
            int toPaper = 0;
            for (int c = 0; c < channels; ++c)
                toPaper = std::max(toPaper, std::abs(in[c] - p.paper.c[c]));
            l[x] = (unsigned char)(toPaper >= contrast ? 0 : (255 * (contrast - toPaper) + contrast / 2) / contrast);
        }
    });
    // A light cover's edge against something dark (the bed, the stack's face) passes through colours near the
    // paper's in a pixel or two: no paper is that thin.
    cv::morphologyEx(likeness, likeness, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    out = image;
    pixels.assign(size_t(h) * size_t(image.effLinePitch), 0);
    out.pImg = pixels.data();
    rows(0, h, [&](int y) {
        const unsigned char* in = Pixel(image, 0, y);
        unsigned char* o = pixels.data() + size_t(y) * size_t(image.effLinePitch);
        std::copy(in, in + size_t(image.effLinePitch), o);
        const unsigned char* l = likeness.ptr<unsigned char>(y);
        for (int x = 0; x < w; ++x, in += image.pixelpitch, o += image.pixelpitch)
            for (int c = 0; c < channels; ++c)
                o[c] = (unsigned char)((in[c] * l[x] + kBedGrey * (255 - l[x]) + 127) / 255);
    });
    return true;
}
} // namespace paper
