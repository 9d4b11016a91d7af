// The open book of --page book, as a body lying on the scan bed and seen by the scanner from above, and the same
// book lying flat (--flat-dump): the truth a corrected page is held against.
//
// Millimetres in bed coordinates (Page.h): x across the sensor, y along the travel, z up from the bed. The book's
// own frame: u across the book from its fold (left page u < 0), v along the fold from the pages' top edge. The
// book is turned by `tilt` degrees about the middle of its fold, which stands at (foldX, pagesTop + height / 2).
//
// Each page is a sheet bent about lines parallel to the fold (a cylinder): at horizontal distance d from the fold
// its surface stands z(d) = depth (1 - exp(-d / bend)) + (edge - depth) (d / width)^2 above the bed (at least 0),
// so the fold lies on the bed, the page rises within about `bend` of it, and its outer edge stands near `edge`
// (the thickness of the page stack there). A point of the sheet at arc length s from the fold lies at the d
// whose arc length along z is s: the page is narrower seen from above than lying flat, most near the fold.
//
// The scanner sees the bed through one centre of projection along the travel, at kCameraY and kCameraHeight (the
// page-height geometry the parameter files give the correction, folvex3_y_offset and folvex3_height_offset at
// 300 dpi, taken from the first line of a window that starts at the bed's beginning): a point (x, y, z) shows at
// y' = kCameraY + (y - kCameraY) kCameraHeight / (kCameraHeight - z). Across the sensor the head's optics keeps x.
// So a raised line of text bends away from the camera where its page rises, and the pages' top edge shows the
// face of the page stack below it, a darker band down to the cover.
//
// What is drawn, in order from the back: the bed; the cover (of the colour `cover`), flat on the bed, `kCoverMargin`
// beyond the pages' outline seen from above and kCoverTopBottom above and below them; the stack's face along the top
// edge; the pages (paper, text lines or printed words, the fold line); fingers over the page edges. Printed pages
// (text=print, BookPrint.h) are set on the sheets as the bars are: each point of a sheet shows what the page
// holds at its arc length from the fold. The flat book is the same without
// stack, heights, tilt and fingers: both pages unrolled beside the fold at foldX, their top edge at pagesTop.
//
// A pixel whose four corners see the same is that colour; any other pixel is the mean of K x K samples of its
// area (K = 4 up to 300 dpi, 2 above), rounded to the nearest byte; grey is 0.299 R + 0.587 G + 0.114 B of it.
#pragma once

#include "scuemu/Page.h"

#include <memory>
#include <string>
#include <vector>

namespace scuemu
{
struct SOptics; // CameraHead.h
class CBookPrint;

namespace book
{
constexpr double kCameraY = -2005.6 * 25.4 / 300.0;      // mm: the centre of projection along the travel
constexpr double kCameraHeight = 11617.2 * 25.4 / 300.0; // mm above the bed
constexpr double kCoverMargin = 5.0;                     // mm beyond the pages' outer edges seen from above
constexpr double kCoverTopBottom = 8.0;                  // mm above and below the pages
constexpr double kBedLengthMm = 364.0;                   // the scan area along the travel, where the cover lies
constexpr double kTextFirst = 22.0;                      // mm from the pages' top edge to the first text line's top
constexpr double kTextSpan = 261.0;                      // mm from the first line's top to the last line's top
constexpr double kTextFoot = 15.0;                       // mm from the last line's top to a short page's bottom edge
constexpr double kTextMargin = 20.0;                     // mm in from a page's outer edge
constexpr double kTextGutter = 15.0;                     // mm away from the fold
constexpr double kFoldLineWidth = 1.5;                   // mm, half on each page
constexpr page::SRgb kStack{72, 64, 56};                 // the page stack's face, in the shadow of the top page
constexpr page::SRgb kSkin{222, 168, 136};
// Printed pages: the ink, and the picture block's greys.
constexpr page::SRgb kPrintInk{28, 28, 30};
constexpr page::SRgb kPicture{150, 150, 150}, kPictureDark{92, 92, 92}, kPictureLight{212, 212, 212};
} // namespace book

// The keys of --book K=V,... The defaults keep the book the emulator has always drawn (its cover, fold, pages and
// text as wide as before, the same colours), placed so that the raised pages, which the camera sees lower down
// the bed than they lie, stay on the bed.
struct SBookShape
{
    double foldX = page::kFoldX;                  // mm: the fold across the bed
    double pagesTop = 48.0;                       // mm: the pages' top edge along the travel
    double height = 298.0;                        // mm: the pages' height along the fold
    double leftWidth = 196.0, rightWidth = 196.0; // mm: each page's width lying flat
    double depth = 20.0;                          // mm: how far the fold lies below the pages beside it
    double leftBend = 30.0, rightBend = 30.0;     // mm: how far from the fold each page rises (its curvature)
    double leftEdge = 10.0, rightEdge = 10.0;     // mm: the page stack's thickness at each outer edge
    double tilt = 0.0;                            // degrees, the book turned clockwise as seen from above
    int lines = page::kTextLines;                 // text lines a page
    bool fingerLeft = false, fingerRight = false; // a finger over the middle of the left / right outer edge
    bool fingerBottom = false;                    // a finger over the bottom edge of the right page
    bool print = false;                           // words printed on the pages instead of the bars
    uint32_t seed = 1;                            // of the printed words
    page::SRgb cover = page::kCover;              // the cover's colour

    // "K=V,K=V": the keys of Usage(); false with the reason when a key or value is bad.
    static bool Parse(const std::string& text, SBookShape& shape, std::string* error);
    static const char* Usage();
};

// A finger seen from above: the points within `radius` of the segment from `tip` to `base`.
struct SFinger
{
    double tipX, tipY, baseX, baseY, radius;
};

class CBookModel
{
public:
    // reference: every sample drawn from the model on its own, keeping nothing between pixels, lines or calls:
    // the plain drawing the faster one (the same bytes) is held against.
    explicit CBookModel(const SBookShape& shape = SBookShape(), bool reference = false);

    const SBookShape& Shape() const
    {
        return m_Shape;
    }

    // Pixels [first, first + count) of the bed between y0 and y1 mm at the window's resolution across, in the
    // window's format: the book as seen, or lying flat; with optics, as its row `channel` (0 red, 1 green, 2 blue)
    // sees it through the head's lens (CameraHead.h), without as the table lies.
    void RenderSpan(const SPageWindow& window, double y0, double y1, uint64_t first, uint32_t count, uint8_t* out,
                    bool flat, const SOptics* optics = nullptr, int channel = 1) const;

    // The truth, in bed millimetres as seen from above (the fold's ends lie on the bed, so no height moves them).
    void FoldEnds(double& topX, double& topY, double& bottomX, double& bottomY) const;
    // Where the sheet point at arc length s from the fold (signed: left page s < 0) and v from the top edge shows.
    void Seen(double s, double v, double& x, double& y) const;
    // Its height above the bed.
    double HeightAt(double s) const;
    // The text: line k's top v (0 <= k < lines), the lines' height, and their extent across a page in arc length
    // from the fold.
    double TextTop(int k) const;
    double TextHeight() const;
    double TextFrom() const
    {
        return book::kTextGutter;
    }
    double TextTo(bool right) const
    {
        return (right ? m_Shape.rightWidth : m_Shape.leftWidth) - book::kTextMargin;
    }
    std::vector<SFinger> Fingers() const;
    // The printed pages (text=print), or null for the bars.
    const CBookPrint* Print() const
    {
        return m_pPrint.get();
    }
    // The words of the printed pages (CBookPrint::Words) to the file beside a flat dump (WordsPath); true without
    // writing for the bars; false with the reason when it cannot be written.
    bool WriteWords(const std::string& flatDump, std::string* error) const;
    // The flat dump's name with ".txt" for its extension.
    static std::string WordsPath(const std::string& flatDump);

private:
    struct SProfile
    {
        double width = 0, depth = 0, bend = 1, edge = 0;
        double step = 0;               // mm of d between table entries
        std::vector<double> arc;       // arc length at d = i * step
        std::vector<double> z;         // height at d = i * step
        double reach = 0;              // d of the outer edge (arc length = width)
        double Height(double d) const; // height at d, from the formula
        double Z(double d) const;      // height at d, from the table
        double Arc(double d) const;    // arc length at d
        double D(double s) const;      // d at arc length s
    };
    static SProfile Profile(double width, double depth, double bend, double edge);

    // What the sample point (x, y) of the bed sees, as the book lies and lying flat (a class of BookModel.cpp).
    uint8_t Seen(double x, double y) const;
    // The same for a book lying straight (no tilt), from what is fixed along the column at x.
    struct SColumn
    {
        bool right = false, sheet = false, cover = false;
        double z = 0, factor = 1, arc = 0;
    };
    SColumn Column(double x) const;
    uint8_t Seen(const SColumn& column, double x, double y) const;
    // What the faster drawing keeps of a span's pixels across (BookModel.cpp), and the plain drawing.
    struct SSpanGeometry;
    std::shared_ptr<const SSpanGeometry> Geometry(bool flat, uint32_t dpiX, uint64_t first, uint32_t count,
                                                  const SOptics* optics, int channel) const;
    void RenderSpanReference(const SPageWindow& window, double y0, double y1, uint64_t first, uint32_t count,
                             uint8_t* out, bool flat, const SOptics* optics, int channel) const;
    uint8_t Flat(double x, double y) const;
    // What the sheet shows at arc length s (>= 0) from the fold and v from its top edge.
    uint8_t Sheet(bool right, double s, double v) const;
    // Book frame from bed and back (tilt about the fold's middle).
    void ToBook(double x, double y, double& u, double& v) const;
    void ToBed(double u, double v, double& x, double& y) const;

    SBookShape m_Shape;
    bool m_bReference = false;
    uint64_t m_nSerial = 0; // one for each model made in the process
    SProfile m_Left, m_Right;
    double m_Cos = 1, m_Sin = 0;
    double m_Pitch = page::kTextPitch, m_TextHeight = page::kTextHeight;
    std::vector<SFinger> m_Fingers;
    std::shared_ptr<const CBookPrint> m_pPrint;
    // The colour of each class a sample sees (the cover's this book's own), and the grey of a pixel wholly of it.
    std::vector<page::SRgb> m_Colours;
    std::vector<uint8_t> m_Greys;
};

} // namespace scuemu
