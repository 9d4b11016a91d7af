// Helpers of the finger-removal tests: the object with its working state opened up, a scanned page drawn with a
// faint texture and dark fingers laid out in blocks, and checks of what the painting left.
#pragma once

#include "EntferneFinger.h"

#include "OwnedImage.h"

#include "ThreadTesting.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace dactroTest
{
class TestableFinger : public EntfernFinger
{
public:
    using EntfernFinger::FindDarkRuns;
    using EntfernFinger::m_bCandidate;
    using EntfernFinger::m_nBase;
    using EntfernFinger::m_nLastEdgeLabel;
    using EntfernFinger::m_nResolution;
    using EntfernFinger::m_nStripInner;
    using EntfernFinger::m_nStripOuter;
    using EntfernFinger::m_pStrip;
    using EntfernFinger::m_pStripRead;
    using EntfernFinger::m_rcClip;
    using EntfernFinger::m_runs;
    using EntfernFinger::m_sBlowUp;
    using EntfernFinger::m_sFillRef;
    using EntfernFinger::m_strMessage;
    using EntfernFinger::SetUpPass;

    // A side strip of n positions laid out directly: dark(p, d) gives the value of position p at depth row d.
    template <class Value> void SetSideStrip(int n, Value value)
    {
        m_nResolution = 300;
        m_nStripOuter = n;
        m_nStripInner = dactro::kDepthRows;
        m_pStrip.reset(new unsigned char[size_t(n) * dactro::kDepthRows]());
        m_pStripRead = m_pStrip.get();
        for (int p = 0; p < n; ++p)
            for (int d = 0; d < dactro::kDepthRows; ++d)
                m_pStrip[size_t(p) * dactro::kDepthRows + d] = (unsigned char)value(p, d);
    }

    // The side analysis of a laid-out strip up to the choice; true when a finger was chosen.
    bool ChooseOnStrip(int threshold, int& depth)
    {
        dactro::EF_Threshold_Perc = threshold;
        std::array<unsigned char, dactro::kDepthRows> levels{};
        TarceBackgroundcontrast(levels, 0, 10);
        FindDarkRuns(levels, counts);
        FindDependantArea(counts, depth, 0, 10);
        return m_bCandidate && VerifyAndSelectBoredrElement(counts, depth, 0, 10);
    }
    unsigned int counts[dactro::kDepthRows] = {};
};

// A page image with a faint texture around a grey level.
struct Page : korvatest::COwnedImage
{
    Page(int w, int h, int channels = 1, int level = 200, float dpi = 300.0f) : COwnedImage(w, h, channels, dpi)
    {
        uint32_t state = 99u;
        for (auto& v : pixels)
        {
            state = state * 1664525u + 1013904223u;
            v = (unsigned char)(level - 3 + int((state >> 24) % 7));
        }
    }
    void Fill(int x0, int y0, int x1, int y1, int value, int channel = -1)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int c = 0; c < img.numColorChannels; ++c)
                    if (channel < 0 || c == channel)
                        At(x, y, c) = (unsigned char)value;
    }
    int Darkest(int x0, int y0, int x1, int y1, int channel = 0)
    {
        int darkest = 255;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                darkest = std::min<int>(darkest, At(x, y, channel));
        return darkest;
    }
    // The finger counts as gone when nothing in its area is left near its darkness and most of it looks like the
    // page (Worst holds a painted area against the page's colour pixel by pixel).
    bool LooksLikePage(int x0, int y0, int x1, int y1, int channel = 0)
    {
        return Darkest(x0, y0, x1, y1, channel) > 120 && ShareNear(x0, y0, x1, y1, 200, 25, channel) > 0.9;
    }
    // The largest difference of a pixel of a rectangle from a colour, over every channel.
    int Worst(int x0, int y0, int x1, int y1, const int (&colour)[3])
    {
        int worst = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int c = 0; c < img.numColorChannels; ++c)
                    worst = std::max(worst, std::abs(At(x, y, c) - colour[c]));
        return worst;
    }
    // Share of the pixels of a rectangle (first channel unless told) within tolerance of a level.
    double ShareNear(int x0, int y0, int x1, int y1, int level, int tolerance, int channel = 0)
    {
        long long near = 0, all = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x, ++all)
                near += std::abs(At(x, y, channel) - level) <= tolerance ? 1 : 0;
        return all != 0 ? double(near) / double(all) : 0.0;
    }
};

// A finger reaching from the left edge of a clip rectangle into the page, in blocks of 10 pixels (300 dpi):
// positions along the edge count from the clip's top, depth rows from its left. Its tip is depth row `tip` with
// `tipWidth` positions; it widens by two positions per row over the two rows behind the tip and keeps that width
// (up to the clip's left edge and beyond it, to the image's edge).
inline void DrawLeftFinger(Page& page, const CRect& clip, int firstPosition, int tipWidth, int tip, int value = 60)
{
    for (int d = 0; d <= tip; ++d)
    {
        const int grow = d == tip ? 0 : d == tip - 1 ? 1 : 2;
        const int p0 = firstPosition - grow, p1 = firstPosition + tipWidth + grow;
        const int x0 = d == 0 ? 0 : clip.left + 10 * d;
        page.Fill(x0, clip.top + 10 * p0, clip.left + 10 * d + 10, clip.top + 10 * p1, value);
    }
}

// The same from the right edge: depth rows count from the clip's right edge inwards, positions from the row above
// the clip's top (where the right strip starts).
inline void DrawRightFinger(Page& page, const CRect& clip, int firstPosition, int tipWidth, int tip, int value = 60)
{
    for (int d = 0; d <= tip; ++d)
    {
        const int grow = d == tip ? 0 : d == tip - 1 ? 1 : 2;
        const int p0 = firstPosition - grow, p1 = firstPosition + tipWidth + grow;
        const int x1 = d == 0 ? page.img.width : clip.right - 10 * d;
        page.Fill(clip.right - 10 * d - 10, clip.top - 1 + 10 * p0, x1, clip.top - 1 + 10 * p1, value);
    }
}

// A finger reaching up from the image's bottom edge to depth row `depth` (blocks of 10 pixels counted upward from
// the clip's bottom row), over `width` positions from `firstPosition` (counted from the clip's left).
inline void DrawBottomFinger(Page& page, const CRect& clip, int firstPosition, int width, int depth, int value = 60)
{
    page.Fill(clip.left + 10 * firstPosition, clip.bottom - 10 * depth - 9, clip.left + 10 * (firstPosition + width),
              page.img.height, value);
}

} // namespace dactroTest
