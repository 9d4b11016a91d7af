// The built-in pages the emulated camera looks at (--page chart|book|blobs): drawings in millimetres on the scan bed,
// so that a test can compute what any scan of them must show, and a plain source from which a scan's lines can
// be cut at any resolution.
//
// Bed coordinates: x across the sensor from the left edge of its first pixel, y along the carriage's travel
// from the edge of scan line 0 (for a scan the host starts, the document zero, where the bed begins). At dpiX pixel p
// covers x in [p, p + 1) * 25.4 / dpiX; at dpiY line n covers y in [n, n + 1) * 25.4 / dpiY.
//
// A page is the bed's colour with shapes painted over it in order. A shape covers, for x in [x0, x1), the
// y interval [top(x), bottom(x)), where top(x) = top + topSag * Sag(x) and bottom(x) likewise (straight shapes
// have no sag). Each pixel takes the area-weighted colour of what covers it (a box filter): per shape
// out = out * (1 - a) + colour * a in real numbers, a the part of the pixel the shape covers: exact for straight
// shapes and for lines that lie inside a curved shape whatever its sag, else summed over four sub-columns of the
// pixel, each cut to [x0, x1) and taking the sag at its middle. The result is rounded to the nearest byte (halves
// up). A grey pixel is round(0.299 R + 0.587 G + 0.114 B) of the unrounded colour.
#pragma once

#include "scuemu/CorvaleDefaults.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace scuemu
{
class CBookModel;

enum class EPage
{
    chart, // a test chart on an A3 card
    book,  // an open book whose pages curve into the fold
    blobs  // the Corvale's calibration chart (scuemu/BlobChart.h)
};

namespace page
{
constexpr double kMmPerInch = 25.4;

struct SRgb
{
    uint8_t r, g, b;
};

constexpr SRgb kBed{48, 48, 48}; // the bed around the page

// Test chart: an A3 card lying across the bed.
constexpr double kCardLeft = 18.6, kCardTop = 50.0, kCardWidth = 420.0, kCardHeight = 297.0;
constexpr SRgb kCard{235, 235, 235};
constexpr SRgb kInk{20, 20, 20};   // marks, checkerboard, bars and lines
constexpr double kMarkSize = 10.0; // black squares at the card's corners, kMarkInset from its edges
constexpr double kMarkInset = 5.0;
constexpr int kWedgeSteps = 11; // grey patches of value 25 * i, i = 0..10
constexpr double kWedgeLeft = 48.6, kWedgeTop = 70.0, kWedgeWidth = 30.0, kWedgeHeight = 20.0;
constexpr int kPatchCount = 6; // colour patches
constexpr double kPatchLeft = 48.6, kPatchTop = 100.0, kPatchWidth = 50.0, kPatchPitch = 55.0, kPatchHeight = 30.0;
constexpr SRgb kPatches[kPatchCount] = {{200, 30, 30},  {30, 160, 50},  {30, 50, 190},
                                        {30, 170, 200}, {190, 40, 160}, {230, 210, 40}};
// Checkerboard of kCheckerColumns x kCheckerRows squares; ink where column + row is even.
constexpr int kCheckerColumns = 16, kCheckerRows = 8;
constexpr double kCheckerLeft = 48.6, kCheckerTop = 150.0, kCheckerSquare = 10.0;
// Bar groups of 8 bars, kBarPitches[g] apart and half that wide: vertical bars kBarLength tall from
// (kVerticalBarsLeft + g * kBarGroupStep, kVerticalBarsTop), horizontal bars kBarLength long from
// (kHorizontalBarsLeft + g * kBarGroupStep, kHorizontalBarsTop).
constexpr int kBarGroups = 3, kBarsPerGroup = 8;
constexpr double kBarPitches[kBarGroups] = {4.0, 2.0, 1.0};
constexpr double kBarLength = 40.0, kBarGroupStep = 60.0;
constexpr double kVerticalBarsLeft = 238.6, kVerticalBarsTop = 150.0;
constexpr double kHorizontalBarsLeft = 48.6, kHorizontalBarsTop = 250.0;
// A cross of lines kLineWidth wide through the card: horizontal at kCrossY, vertical centred on kCrossX.
constexpr double kLineWidth = 0.5;
constexpr double kCrossY = 320.0, kCrossX = 228.6;

// Open book: a cover, two pages meeting at the fold, text lines that follow the pages' curve, the fold line.
constexpr double kFoldX = 228.6;
constexpr double kCoverLeft = 28.6, kCoverTop = 50.0, kCoverWidth = 400.0, kCoverHeight = 320.0;
constexpr SRgb kCover{120, 30, 30};
constexpr double kPagesLeft = 33.6, kPagesRight = 423.6; // the pages' outer edges
constexpr double kPagesTop = 58.0, kPagesBottom = 362.0; // their edges away from the fold
constexpr SRgb kPaper{240, 236, 225};
// Near the fold the pages bend down into the book, so seen from above their top edges come down and their
// bottom edges up by Sag(x) mm.
constexpr double kSagDepth = 12.0, kSagWidth = 30.0;
inline double Sag(double x)
{
    return kSagDepth * std::exp(-std::fabs(x - kFoldX) / kSagWidth);
}
// Text lines: kTextLines per page, kTextHeight tall, from y = kTextTop + kTextPitch * k; on each page from
// kTextMargin inside its outer edge to kTextGutter before the fold. A line at y0 bends by (1 - 2t) * Sag(x),
// t = (y0 - kPagesTop) / (kPagesBottom - kPagesTop), as the pages do.
constexpr int kTextLines = 30;
constexpr double kTextTop = 80.0, kTextPitch = 9.0, kTextHeight = 3.0, kTextMargin = 20.0, kTextGutter = 15.0;
constexpr SRgb kText{60, 60, 60};
constexpr double kFoldLineWidth = 1.5;
constexpr SRgb kFoldLine{110, 100, 90};
} // namespace page

// One shape of a page: for x in [x0, x1) the interval [top + topSag * Sag(x), bottom + bottomSag * Sag(x)).
struct SPageShape
{
    double x0, x1;
    double top, topSag;
    double bottom, bottomSag;
    page::SRgb colour;

    bool Straight() const
    {
        return topSag == 0 && bottomSag == 0;
    }
};

// A round dot painted over the shapes, box-filtered as they are.
struct SPageDisc
{
    double cx, cy, radius;
    page::SRgb colour;
};

// Which part of the bed a scan sees and how finely.
struct SPageWindow
{
    uint32_t firstPixel = 0; // sensor pixels at dpiX
    uint32_t pixelCount = 0;
    uint32_t firstLine = 0; // scan lines at dpiY
    uint32_t lineCount = 0;
    uint32_t dpiX = corvale::kResolutionDpi;
    uint32_t dpiY = corvale::kResolutionDpi;
    bool colour = true; // three bytes R, G, B a pixel; else one grey byte

    uint32_t Channels() const
    {
        return colour ? 3 : 1;
    }
    uint64_t LineBytes() const
    {
        return uint64_t(pixelCount) * Channels();
    }
    uint64_t Bytes() const
    {
        return LineBytes() * lineCount;
    }
};

class CPage
{
public:
    explicit CPage(EPage kind);
    // The book of a model (BookModel.h: --book), as the scanner sees it or lying flat (--flat-dump).
    CPage(std::shared_ptr<const CBookModel> book, bool flat);

    // "chart", "book" or "blobs"; false for any other name.
    static bool Parse(const std::string& name, EPage& kind);

    EPage Kind() const
    {
        return m_Kind;
    }
    const std::vector<SPageShape>& Shapes() const
    {
        return m_Shapes;
    }
    // Painted over the shapes, in rows of rising y.
    const std::vector<SPageDisc>& Discs() const
    {
        return m_Discs;
    }
    // A book's model, which draws it instead of shapes and discs (null for the other pages), and whether it lies
    // flat.
    const CBookModel* Book() const
    {
        return m_pBook.get();
    }
    bool Flat() const
    {
        return m_bFlat;
    }

    // Pixels [first, first + count) of bed line `line` at the window's resolutions, in the window's format.
    void RenderLine(const SPageWindow& window, uint64_t line, uint64_t first, uint32_t count, uint8_t* out) const;
    // The same pixels of the bed between y0 and y1 mm (y0 < y1; the window's lines play no part), where a line of
    // a scan lies that is placed by the carriage rather than by a line number.
    void RenderSpan(const SPageWindow& window, double y0, double y1, uint64_t first, uint32_t count,
                    uint8_t* out) const;
    // The window's lines, one after the other.
    std::vector<uint8_t> Render(const SPageWindow& window) const;
    // The window as a binary PPM (colour) or PGM (grey); false with the reason when it cannot be written.
    bool Dump(const SPageWindow& window, const std::string& path, std::string* error) const;

private:
    EPage m_Kind;
    std::vector<SPageShape> m_Shapes;
    std::shared_ptr<const CBookModel> m_pBook; // a book is drawn by its model
    bool m_bFlat = false;
    std::vector<SPageDisc> m_Discs;
};

} // namespace scuemu
