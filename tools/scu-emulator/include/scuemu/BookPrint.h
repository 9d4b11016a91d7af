// Printed pages for the open book (--book text=print): words from a seeded generator set in DejaVu Serif through
// FreeType on each page of the book, as a book sets them: a running head, a heading, justified paragraphs whose
// last lines stay short, a grey picture block on the right page with a second heading below it, and the page
// number at the foot of the outer margin. The model asks what ink lies at a point of a sheet; the words go to a
// text file beside the flat dump, the truth a reader of the corrected page is held against.
//
// Page coordinates: x in mm from the page's left edge as the book lies open (the left page's outer edge, the right
// page's fold), v in mm from its top edge. The text column keeps kTextMargin from the outer edge and kTextGutter
// from the fold, as the bars do.
//
// Glyphs are rasterised once at 100 pixels a millimetre (a pixel of 600 dpi covers four of them across) and
// thresholded at half coverage: the model samples the ink as it samples any other edge.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace scuemu
{
namespace print
{
constexpr double kBodyPt = 10.5, kLeadingPt = 13.5; // the body text's size and line pitch
constexpr double kHeadingPt = 16.0, kRunningHeadPt = 9.0, kFolioPt = 9.0;
constexpr double kRunningHeadBaseline = 13.0; // mm below the top edge
constexpr double kFolioFromBottom = 11.0;     // mm from the bottom edge up to the page number's baseline
constexpr double kBodyFirst = 22.0;           // mm: the heading's or first line's top, as the bars' first line
constexpr double kBodyBottomMargin = 20.0;    // mm: no body line's baseline lies lower than this above the bottom
} // namespace print

// What a point of a printed page shows.
enum class EInk : uint8_t
{
    paper,
    ink,
    picture,      // the picture block's grey
    pictureDark,  // the hills in it
    pictureLight, // the sun in it
};

// One line as set: its words, baseline, the box its ink covers (page mm) and its type size.
struct SPrintedLine
{
    std::string text;
    double baseline = 0, top = 0, bottom = 0, x0 = 0, x1 = 0;
    double sizePt = 0;
};

class CBookPrint
{
public:
    // Both pages of a book whose pages are leftWidth, rightWidth wide and height tall (mm), from the generator's
    // seed. Throws std::runtime_error when the fonts cannot be read (Available says so first).
    CBookPrint(double leftWidth, double rightWidth, double height, uint32_t seed);
    ~CBookPrint();
    CBookPrint(const CBookPrint&) = delete;
    CBookPrint& operator=(const CBookPrint&) = delete;

    // Whether the fonts can be read; false with the reason.
    static bool Available(std::string* why);

    EInk At(bool right, double x, double v) const;
    // The lines of a page, top to bottom; the picture block's box (page mm, right page).
    const std::vector<SPrintedLine>& Lines(bool right) const;
    void Picture(double& x0, double& v0, double& x1, double& v1) const;
    // The words as a reader sees them: each page's lines top to bottom, one a line, the left page first, a form
    // feed alone on the line between the pages.
    std::string Words() const;

private:
    struct SImpl;
    std::unique_ptr<SImpl> m_p;
};

} // namespace scuemu
