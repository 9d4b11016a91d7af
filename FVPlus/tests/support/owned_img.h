// An image record with its own pixels for the page-correction tests: packed rows, one byte a channel.
#pragma once

#include "KORVA/IMG.h"

#include <vector>

namespace fvtest
{
struct OwnedImg
{
    std::vector<unsigned char> pixels;
    IMG img{};

    OwnedImg(int w, int h, int channels, unsigned char fill = 0, float dpi = 300.0f)
        : pixels(size_t(w) * size_t(h) * size_t(channels), fill)
    {
        img.pImg = pixels.data();
        img.width = w;
        img.height = h;
        img.numColorChannels = img.pixelpitch = channels;
        img.effLinePitch = w * channels;
        img.bTopDown = 1;
        img.res_dpi = img.res_dpi_vert = dpi;
        img.ColChannelUsage = CCH_BGR;
    }
    unsigned char& at(int x, int y, int c = 0)
    {
        return pixels[size_t(y) * size_t(img.effLinePitch) + size_t(x) * size_t(img.pixelpitch) + size_t(c)];
    }
    // Every channel of the pixels x0 <= x < x1, y0 <= y < y1.
    void fill(int x0, int y0, int x1, int y1, unsigned char v)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int c = 0; c < img.pixelpitch; ++c)
                    at(x, y, c) = v;
    }
    // Byte i of the buffer becomes (i * step) modulo 256: every neighbour differs.
    void pattern(unsigned step)
    {
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = (unsigned char)((i * step) % 256);
    }
};
} // namespace fvtest
