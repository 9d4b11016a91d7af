// Where the bytes of an emulated scan come from: a built-in pseudo-random pattern (any byte can be computed from
// its offset, so the box can send any packet again and a checksum can be taken apart from the sending), the
// raster of a binary PGM/PPM file, or a built-in page drawn for a scan window (scuemu/Page.h); the last two are
// repeated when the scan asks for more bytes than they hold. Any of them with the white-reference strip over the
// lines of a scan that see it. The pattern and the file are also a document under the sensor (Pixel), from
// which the raw sensor lines of a started scan are made (ScanDocument.h).
#pragma once

#include "scuemu/Page.h"
#include "scuemu/WhiteRefStrip.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace scuemu
{
class CImageSource
{
public:
    static std::shared_ptr<const CImageSource> Pattern(uint64_t seed);
    // Binary PGM (P5) or PPM (P6) with a maximum value up to 255; null and a text in error when the file cannot
    // be read or is not such a file.
    static std::shared_ptr<const CImageSource> FromPnm(const std::string& path, std::string* error);
    // The page's lines of the window, drawn as they are read.
    static std::shared_ptr<const CImageSource> FromPage(std::shared_ptr<const CPage> page, const SPageWindow& window);
    // base's bytes, except on the lines of the view that see the strip: those show it.
    static std::shared_ptr<const CImageSource> WithStrip(std::shared_ptr<const CImageSource> base,
                                                         std::shared_ptr<const CWhiteRefStrip> strip,
                                                         const SStripView& view);

    virtual ~CImageSource() = default;

    // Bytes [offset, offset + length) of a scan's payload.
    virtual void Read(uint64_t offset, uint8_t* out, size_t length) const;
    // The bytes of a line of a source that draws its lines (costly enough to draw ahead of the sending), else 0.
    virtual uint64_t DrawnLineBytes() const
    {
        return 0;
    }
    // Channel c (0 red, 1 green, 2 blue) of the document at a document line and a sensor pixel: the file's raster
    // repeated in both directions (a grey file gives its value in every channel), or the built-in pattern's
    // value there. Not for a page or the strip (ScanDocument.h places those).
    uint8_t Pixel(int64_t line, int64_t x, int channel) const;

    int Width() const
    {
        return m_nWidth;
    }
    int Height() const
    {
        return m_nHeight;
    }
    int Channels() const
    {
        return m_nChannels;
    }

protected:
    CImageSource() = default;

private:
    uint64_t m_nSeed = 0;
    std::vector<uint8_t> m_Raster; // empty for the pattern and a page
    std::shared_ptr<const CPage> m_pPage;
    SPageWindow m_Window;
    std::shared_ptr<const CImageSource> m_pBase; // with the strip over it
    std::shared_ptr<const CWhiteRefStrip> m_pStrip;
    SStripView m_StripView;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nChannels = 0;
};
} // namespace scuemu
