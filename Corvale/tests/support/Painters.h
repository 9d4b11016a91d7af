// What the stand-in API writes into the scan buffers of the driver's tests: a white-reference strip with the
// calibration mark (a pair of black lines, vertical marks 30 lines above them), and a page of a known pattern.
#pragma once

#include "KorvaStandin.h"

#include <algorithm>
#include <cstring>

namespace drivertest
{
struct SStrip
{
    int markLine = 280;   // middle of the first black line, in lines of the 300 dpi strip
    bool blank = false;   // no mark at all
    int thickness = 8;    // of each black line
    int gap = 6;          // white between them
    int length = 220;     // of each black line, centred on the strip's middle
    bool marks = true;    // the vertical marks 30 lines above
    int cradleLine = 700; // the dark book cradle from here on
    BYTE white = 220, black = 25, cradle = 30;
};

// The strip at 300 dpi coordinates, whatever resolution the scan has; every channel the same.
inline void PaintStrip(BYTE* dest, size_t size, const IMG& g, const SStrip& s)
{
    const int scale = g.res_dpi > 450 ? 2 : 1;
    const size_t channels = size_t(g.numColorChannels), pitch = size_t(g.effLinePitch);
    const int middle = g.width / scale / 2;
    const int first = s.markLine - s.thickness / 2;
    const int second = first + s.thickness + s.gap;
    const int markRow = s.markLine - 30;
    // Marks 6 px wide, 12 px apart, crossing the line 30 above the first line; the innermost left edges 4993 px
    // apart.
    const int markLefts[4] = {middle - 2500, middle - 2512, middle + 2493, middle + 2505};
    std::memset(dest, s.white, size);
    auto span = [&](BYTE* line, int x300, int length300, BYTE v) {
        const int x0 = std::max(0, x300 * scale), x1 = std::min(g.width, (x300 + length300) * scale);
        if (x1 > x0)
            std::memset(line + size_t(x0) * channels, v, size_t(x1 - x0) * channels);
    };
    for (int y = 0; y < g.height && size_t(y + 1) * pitch <= size; ++y)
    {
        BYTE* line = dest + size_t(y) * pitch;
        const int y300 = y / scale;
        if (y300 >= s.cradleLine)
        {
            std::memset(line, s.cradle, size_t(g.width) * channels);
            continue;
        }
        if (s.blank)
            continue;
        if ((y300 >= first && y300 < first + s.thickness) || (y300 >= second && y300 < second + s.thickness))
            span(line, middle - s.length / 2, s.length, s.black);
        if (s.marks && y300 >= markRow - 6 && y300 <= markRow + 6)
            for (int l : markLefts)
                span(line, l, 6, s.black);
    }
}

// A page whose every sample is known: (7x + 3y + 50c) mod 256.
inline BYTE PageSample(int x, int y, int c)
{
    return BYTE((7 * x + 3 * y + 50 * c) & 0xFF);
}

inline void PaintPage(BYTE* dest, size_t size, const IMG& g)
{
    std::memset(dest, 0, size);
    for (int y = 0; y < g.height; ++y)
    {
        if (size_t(y + 1) * size_t(g.effLinePitch) > size)
            break;
        BYTE* line = dest + size_t(y) * size_t(g.effLinePitch);
        for (int x = 0; x < g.width; ++x)
            for (int c = 0; c < g.numColorChannels; ++c)
                line[size_t(x) * size_t(g.numColorChannels) + size_t(c)] = PageSample(x, y, c);
    }
}

// Strips for the white-reference scans (they omit the image processing), the pattern for pages.
inline standin::Painter StripAndPage(const SStrip& strip)
{
    return [strip](BYTE* dest, size_t size, const IMG& g, const korva::SCAN_PARAM& p) {
        if (p.scanmode.OmitImageProcessing)
            PaintStrip(dest, size, g, strip);
        else
            PaintPage(dest, size, g);
    };
}
} // namespace drivertest
