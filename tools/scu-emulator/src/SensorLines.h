// The raw lines of a scan window as the line-scan sensor delivers them: the document under the sensor
// (ScanDocument.h) seen through the window's pixels, with the colour rows and the odd/even pixels of the sensor
// lagging by their line offsets and the colour bytes in the sensor's order (Stream.h, SensorLayout), through the
// head's gamma curve and the SCU's brightness register (HeadVideo.h). Every byte
// is computed from its offset, so the box can send any packet again and the checksum can be taken apart from
// the sending.
#pragma once

#include "HeadVideo.h"
#include "ImageSource.h"
#include "ScanDocument.h"
#include "scuemu/Stream.h"

#include <array>
#include <cstdint>
#include <memory>

namespace scuemu
{

struct SSensorWindow
{
    uint32_t firstPixel = 0;   // sensor pixel of the window's first column
    uint32_t pixels = 0;       // columns
    uint32_t lines = 0;        // raw lines of the scan
    bool colour = false;       // three bytes a pixel, else one (the green row)
    bool rgbOrder = false;     // red, green, blue (else blue, green, red)
    bool shiftedByScu = false; // the SCU aligns the colour rows itself
    SHeadVideo video;          // the head's curve and the SCU's brightness on the lines
};

// What one byte slot of a pixel (one colour row; the one row of a grey window) delivers: the document it sees
// and by how many whole lines it lags, besides the odd/even offset; the pixels that lag by that offset (the odd
// ones unless evenStart) see oddDocument instead when there is one, lagging oddLag lines.
struct SRowSource
{
    std::shared_ptr<const CScanDocument> document;
    int lag = 0;
    std::shared_ptr<const CScanDocument> oddDocument;
    int oddLag = 0;
};

class CSensorLines : public CImageSource
{
public:
    // One document for every row, the colour rows lagging by the layout's line shift.
    CSensorLines(std::shared_ptr<const CScanDocument> document, const SSensorWindow& window,
                 const SensorLayout& layout);
    // A document and a lag of its own for each byte slot (slot 0 only for a grey window).
    CSensorLines(const std::array<SRowSource, 3>& rows, const SSensorWindow& window, const SensorLayout& layout);

    uint64_t Bytes() const;
    uint64_t LineBytes() const;
    void Read(uint64_t offset, uint8_t* out, size_t length) const override;
    uint64_t DrawnLineBytes() const override
    {
        return LineBytes();
    }

    // The whole-line lag of each byte slot's colour row under the layout (0 for a grey window or rows the SCU
    // aligns), and the document channel the slot delivers.
    static int RowLag(const SSensorWindow& window, const SensorLayout& layout, int slot);
    static int ChannelOf(const SSensorWindow& window, int slot);

private:
    // Bytes [offset, offset + length) drawn from the rows' documents.
    void Draw(uint64_t offset, uint8_t* out, size_t length) const;
    // A piece of raw line raw as the head and the SCU send it.
    void ThroughVideo(uint64_t raw, uint8_t* bytes, size_t n) const;

    std::array<SRowSource, 3> m_Rows;
    SSensorWindow m_Window;
    SensorLayout m_Layout;
    int m_nChannels;
    uint64_t m_nSerial; // tells this object's lines from those of one made later at the same address
};

} // namespace scuemu
