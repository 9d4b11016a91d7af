#include "SensorLines.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace scuemu
{

int CSensorLines::RowLag(const SSensorWindow& window, const SensorLayout& layout, int slot)
{
    if (!window.colour || window.shiftedByScu)
        return 0;
    return (layout.redStart ? 2 - slot : slot) * layout.lineShift;
}

int CSensorLines::ChannelOf(const SSensorWindow& window, int slot)
{
    if (!window.colour)
        return 1;
    return window.rgbOrder ? slot : 2 - slot;
}

namespace
{
uint64_t NextSerial()
{
    static std::atomic<uint64_t> serial{0};
    return ++serial;
}
} // namespace

CSensorLines::CSensorLines(std::shared_ptr<const CScanDocument> document, const SSensorWindow& window,
                           const SensorLayout& layout)
    : m_Window(window), m_Layout(layout), m_nChannels(window.colour ? 3 : 1), m_nSerial(NextSerial())
{
    for (int slot = 0; slot < 3; ++slot)
    {
        m_Rows[size_t(slot)].document = document;
        m_Rows[size_t(slot)].lag = RowLag(window, layout, slot);
    }
}

CSensorLines::CSensorLines(const std::array<SRowSource, 3>& rows, const SSensorWindow& window,
                           const SensorLayout& layout)
    : m_Rows(rows), m_Window(window), m_Layout(layout), m_nChannels(window.colour ? 3 : 1), m_nSerial(NextSerial())
{
}

uint64_t CSensorLines::LineBytes() const
{
    return static_cast<uint64_t>(m_Window.pixels) * static_cast<uint64_t>(m_nChannels);
}

uint64_t CSensorLines::Bytes() const
{
    return LineBytes() * m_Window.lines;
}

void CSensorLines::Read(uint64_t offset, uint8_t* out, size_t length) const
{
    const uint64_t lineBytes = LineBytes();
    if (lineBytes == 0)
        return;
    // The stream reads a datagram's worth at a time, a piece of a line, and drawing a piece costs nearly what the
    // whole line costs (a book works out its columns for the span it is asked for): each line is drawn whole once
    // and its pieces are served from it, on each thread that reads.
    struct SLastLine
    {
        uint64_t source = 0; // the serial of the lines drawn: an object made later at the same address is another
        uint64_t raw = 0;
        std::vector<uint8_t> bytes;
    };
    thread_local SLastLine last;
    while (length > 0)
    {
        const uint64_t raw = offset / lineBytes, within = offset % lineBytes;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length, lineBytes - within));
        if (n == lineBytes)
            Draw(offset, out, n);
        else
        {
            if (last.source != m_nSerial || last.raw != raw)
            {
                last.bytes.resize(static_cast<size_t>(lineBytes));
                Draw(raw * lineBytes, last.bytes.data(), last.bytes.size());
                last.source = m_nSerial;
                last.raw = raw;
            }
            std::memcpy(out, last.bytes.data() + within, n);
        }
        out += n;
        offset += n;
        length -= n;
    }
}

void CSensorLines::Draw(uint64_t offset, uint8_t* out, size_t length) const
{
    const uint64_t lineBytes = LineBytes();
    const uint64_t channels = static_cast<uint64_t>(m_nChannels);
    // The lag of a colour slot's row on the even and the odd pixels, and the document channel it delivers.
    int lag[2][3] = {};
    int channelOf[3] = {1, 1, 1};
    const CScanDocument* docOf[2][3] = {};
    for (int slot = 0; slot < m_nChannels; ++slot)
    {
        const SRowSource& source = m_Rows[size_t(slot)];
        for (int odd = 0; odd < 2; ++odd)
        {
            const bool lagging = (odd == 0) == m_Layout.evenStart;
            const bool own = lagging && source.oddDocument;
            docOf[odd][slot] = own ? source.oddDocument.get() : source.document.get();
            lag[odd][slot] = (own ? source.oddLag : source.lag) + (lagging ? m_Layout.oeShift : 0);
        }
        channelOf[slot] = ChannelOf(m_Window, slot);
    }
    // The document rows a piece of a raw line needs, one for each document and lag (at most six).
    int rowLags[6] = {};
    const CScanDocument* rowDocs[6] = {};
    thread_local std::vector<uint8_t> rows[6]; // kept for the next line
    const bool neutral = m_Window.video.Neutral();
    while (length > 0)
    {
        const int64_t raw = static_cast<int64_t>(offset / lineBytes);
        const uint64_t within = offset % lineBytes;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length, lineBytes - within));
        const uint64_t c0 = within / channels, c1 = (within + n + channels - 1) / channels;
        const uint32_t count = static_cast<uint32_t>(c1 - c0);
        int fetched = 0;
        int rowOf[2][3] = {};
        unsigned wanted[6] = {};
        for (int odd = 0; odd < 2; ++odd)
            for (int slot = 0; slot < m_nChannels; ++slot)
            {
                const CScanDocument* doc = docOf[odd][slot];
                int r = 0;
                while (r < fetched && (rowLags[r] != lag[odd][slot] || rowDocs[r] != doc))
                    ++r;
                if (r == fetched)
                {
                    rowLags[fetched] = lag[odd][slot];
                    rowDocs[fetched++] = doc;
                }
                wanted[r] |= 1u << channelOf[slot];
                rowOf[odd][slot] = r;
            }
        for (int r = 0; r < fetched; ++r)
        {
            rows[r].resize(size_t(count) * channels);
            rowDocs[r]->Row(raw - rowLags[r], m_Window.firstPixel + static_cast<uint32_t>(c0), count, m_Window.colour,
                            rows[r].data(), wanted[r]);
        }
        // Byte by byte from the slot's row, the pixel's and slot's place kept as they go.
        const uint8_t* from[2][3] = {};
        size_t channelAt[3] = {};
        for (int slot = 0; slot < m_nChannels; ++slot)
        {
            for (int odd = 0; odd < 2; ++odd)
                from[odd][slot] = rows[rowOf[odd][slot]].data();
            channelAt[slot] = m_Window.colour ? size_t(channelOf[slot]) : 0;
        }
        uint64_t column = within / channels;
        int slot = static_cast<int>(within % channels);
        for (size_t k = 0; k < n; ++k)
        {
            out[k] = from[column & 1][slot][size_t(column - c0) * channels + channelAt[slot]];
            if (++slot == m_nChannels)
            {
                slot = 0;
                ++column;
            }
        }
        if (!neutral)
            ThroughVideo(uint64_t(raw), out, n);
        out += n;
        offset += n;
        length -= n;
    }
}

void CSensorLines::ThroughVideo(uint64_t raw, uint8_t* bytes, size_t n) const
{
    // One table a register: it changes every few lines at most.
    struct STable
    {
        uint64_t source = 0;
        int reg = -1;
        uint8_t level[256];
    };
    thread_local STable table;
    const int reg = m_Window.video.RegisterAt(raw);
    if (table.source != m_nSerial || table.reg != reg)
    {
        for (int v = 0; v < 256; ++v)
            table.level[v] = m_Window.video.Level(uint8_t(v), reg);
        table.source = m_nSerial;
        table.reg = reg;
    }
    for (size_t k = 0; k < n; ++k)
        bytes[k] = table.level[bytes[k]];
}

} // namespace scuemu
