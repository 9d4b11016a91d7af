// The open book as a body seen from above, and lying flat: its shape from --book, its sheets' arc length tables,
// the projection and the sampling of a pixel's area.
#include "scuemu/BookModel.h"

#include "scuemu/BookPrint.h"
#include "scuemu/CameraHead.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace scuemu
{
using namespace page;
using namespace book;

namespace
{
// Turns the tilt's degrees into radians, which std::cos and std::sin take.
constexpr double kPi = 3.14159265358979323846;
// A page 196 mm wide gets about 19600 entries. A finer step makes the tables longer and the chords
// they add up closer to the true curve.
constexpr double kTableStep = 0.01; // mm of horizontal distance between arc length entries

// Takes the text only when strtod uses it up to its end, so "12mm" is refused. A NaN fails both
// comparisons and an infinity fails the upper one. The value may have been written even when the
// result is false, so callers read it only on true.
bool Real(const std::string& text, double min, double max, double& value)
{
    // strtod of an empty text stops at its terminating zero and gives 0, which would otherwise
    // pass as a number wherever the range holds 0.
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an old error would refuse a
    // good number.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && value >= min && value <= max;
}

// Rounds half up after clamping: 56.91 gives 57, and 255 gives floor(255.5) = 255. The clamp must
// come first, since casting a double outside the byte's range is undefined.
uint8_t Byte(double v)
{
    return static_cast<uint8_t>(std::floor(std::clamp(v, 0.0, 255.0) + 0.5));
}

// What a sample point sees.
enum : uint8_t
{
    // These values index kColours, m_Colours and m_Greys, so their order must be that of kColours.
    kBedClass,
    kCoverClass,
    kStackClass,
    kPaperClass,
    kTextClass,
    kFoldClass,
    kSkinClass,
    kPrintClass,
    kPictureClass,
    kPictureDarkClass,
    kPictureLightClass
};
// What a column of a book lying straight holds where it meets the sheet, as Sheet tells it apart.
enum : uint8_t
{
    // Geometry sorts each column into one of these once, which lets RenderSpan skip the tests of
    // Sheet that depend only on the distance from the fold.
    kNoSheet, // beside the pages
    kFoldColumn,
    kPrintColumn,
    kTextColumn, // the bars' lines across it
    kPaperColumn
};
// One colour for each class, in the enum's order. The constructor copies the table and puts the
// shape's own cover colour at kCoverClass.
const SRgb kColours[] = {kBed,  kCover,    kStack,   kPaper,       kText,        kFoldLine,
                         kSkin, kPrintInk, kPicture, kPictureDark, kPictureLight};

// The grey of a pixel wholly of one colour, rounded as any pixel's grey.
uint8_t GreyOf(const SRgb& c)
{
    // The weights must be those of PixelBytes, or a pixel of one colour would differ between the
    // two drawings. A cover of 120:30:30 gives 35.88 + 17.61 + 3.42 = 56.91, so 57.
    return Byte(0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
}

// A byte of 0 to 255, written as a whole number.
bool ColourByte(const std::string& text, uint8_t& value)
{
    // The value counts, not the spelling: "12.0" passes and "12.5" is refused. The target byte is
    // left alone on failure.
    double d = 0;
    if (!Real(text, 0.0, 255.0, d) || d != std::floor(d))
        return false;
    value = uint8_t(d);
    return true;
}

// A finger is a strip with round ends: the points within the radius of the segment from tip to
// base.
bool InFinger(const SFinger& f, double x, double y)
{
    const double dx = f.baseX - f.tipX, dy = f.baseY - f.tipY;
    const double len2 = dx * dx + dy * dy;
    // The place of the nearest point along the segment, 0 at the tip and 1 at the base; the clamp
    // below makes the ends round. A finger of no length becomes a circle about its tip instead of
    // dividing by zero.
    double t = len2 > 0 ? ((x - f.tipX) * dx + (y - f.tipY) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = x - (f.tipX + t * dx), ey = y - (f.tipY + t * dy);
    return ex * ex + ey * ey <= f.radius * f.radius;
}
} // namespace

// ---- the keys ---------------------------------------------------------------------------------------------------

bool SBookShape::Parse(const std::string& text, SBookShape& shape, std::string* error)
{
    // The keys are applied to a copy, which replaces the caller's shape only after the last check,
    // so a failed parse leaves that shape as it was. Keys not given keep the caller's values.
    SBookShape s = shape;
    size_t pos = 0;
    while (pos < text.size())
    {
        const size_t comma = text.find(',', pos);
        const std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        // A comma at the very end closes the loop and is accepted; an empty item between two
        // commas has an empty key and is refused.
        pos = comma == std::string::npos ? text.size() : comma + 1;
        const size_t eq = item.find('=');
        // Without a "=", find gives npos and the whole item becomes the key, with an empty value
        // that the key's own check then refuses.
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        // Returns false so that a branch can report and leave in one statement. The error is
        // optional and may be null.
        const auto bad = [&](const char* why) {
            if (error)
                *error = "\"" + item + "\": " + why;
            return false;
        };
        double d = 0;
        if (key == "fold")
        {
            if (!Real(value, 100.0, 360.0, d))
                return bad("fold is 100 to 360 mm across the bed");
            s.foldX = d;
        }
        else if (key == "top")
        {
            if (!Real(value, 10.0, 200.0, d))
                return bad("top is 10 to 200 mm along the travel");
            s.pagesTop = d;
        }
        else if (key == "height")
        {
            if (!Real(value, 100.0, 340.0, d))
                return bad("height is 100 to 340 mm");
            s.height = d;
        }
        else if (key == "left" || key == "right" || key == "width")
        {
            if (!Real(value, 80.0, 230.0, d))
                return bad("a page is 80 to 230 mm wide");
            // "width" is neither "right" nor "left", so it passes both tests and sets both pages.
            // Later keys win: "width=180,left=150" gives 150 on the left and 180 on the right. The
            // bend and edge keys work the same way.
            if (key != "right")
                s.leftWidth = d;
            if (key != "left")
                s.rightWidth = d;
        }
        else if (key == "depth")
        {
            if (!Real(value, 0.0, 60.0, d))
                return bad("depth is 0 to 60 mm");
            s.depth = d;
        }
        else if (key == "bend" || key == "left-bend" || key == "right-bend")
        {
            if (!Real(value, 2.0, 150.0, d))
                return bad("a bend is 2 to 150 mm");
            if (key != "right-bend")
                s.leftBend = d;
            if (key != "left-bend")
                s.rightBend = d;
        }
        else if (key == "edge" || key == "left-edge" || key == "right-edge")
        {
            if (!Real(value, 0.0, 60.0, d))
                return bad("a stack is 0 to 60 mm thick");
            if (key != "right-edge")
                s.leftEdge = d;
            if (key != "left-edge")
                s.rightEdge = d;
        }
        else if (key == "tilt")
        {
            if (!Real(value, -10.0, 10.0, d))
                return bad("tilt is -10 to 10 degrees");
            s.tilt = d;
        }
        else if (key == "lines")
        {
            if (!Real(value, 1.0, 80.0, d) || d != std::floor(d))
                return bad("lines is a count of 1 to 80");
            s.lines = int(d);
        }
        else if (key == "text")
        {
            if (value != "bars" && value != "print")
                return bad("text is bars or print");
            // Print is offered only if CBookPrint says it can be had, and this is asked here so
            // that the reason reaches the user as an error of the key. Only the copy has been
            // changed when it is refused.
            s.print = value == "print";
            std::string why;
            if (s.print && !CBookPrint::Available(&why))
                return bad(why.c_str());
        }
        else if (key == "seed")
        {
            if (!Real(value, 0.0, 4294967295.0, d) || d != std::floor(d))
                return bad("seed is a whole number of 0 to 4294967295");
            s.seed = uint32_t(d);
        }
        else if (key == "cover")
        {
            // Exactly two colons are wanted. b stays npos when there are fewer, and the condition
            // tests that first, so the substr calls below run only with both positions known.
            const size_t a = value.find(':'), b = a == std::string::npos ? a : value.find(':', a + 1);
            SRgb c{};
            if (b == std::string::npos || value.find(':', b + 1) != std::string::npos ||
                !ColourByte(value.substr(0, a), c.r) || !ColourByte(value.substr(a + 1, b - a - 1), c.g) ||
                !ColourByte(value.substr(b + 1), c.b))
                return bad("cover is R:G:B, each 0 to 255");
            s.cover = c;
        }
        else if (key == "fingers")
        {
            // The key replaces the fingers set before rather than adding to them, so
            // "fingers=none" can clear them.
            s.fingerLeft = s.fingerRight = s.fingerBottom = false;
            size_t at = 0;
            // The test includes the end of the text, so that "left+" yields an empty last name and
            // is refused. An empty value is refused the same way.
            while (at <= value.size())
            {
                const size_t plus = value.find('+', at);
                const std::string f = value.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
                // "none" falls through this chain only when it is the whole value; "left+none"
                // reaches the error.
                if (f == "left")
                    s.fingerLeft = true;
                else if (f == "right")
                    s.fingerRight = true;
                else if (f == "bottom")
                    s.fingerBottom = true;
                else if (f != "none" || value != "none")
                    return bad("fingers is none or left, right, bottom joined by +");
                if (plus == std::string::npos)
                    break;
                at = plus + 1;
            }
        }
        else
            return bad("is not a key of --book");
    }
    // The cover lies on the bed within the scan area's length (the sheets, seen lower down, may reach a little
    // beyond it).
    if (s.pagesTop < kCoverTopBottom || s.pagesTop + s.height + kCoverTopBottom > kBedLengthMm)
    {
        // This waits until all keys are read, since top and height count together and may come in
        // either order. The defaults put the cover from 48 - 8 = 40 to 48 + 298 + 8 = 354 mm.
        if (error)
            *error = "the book reaches beyond the bed (its cover from top - 8 to top + height + 8 mm, within 0 to "
                     "364 mm)";
        return false;
    }
    shape = s;
    return true;
}

const char* SBookShape::Usage()
{
    // The defaults and ranges here are plain text, not taken from SBookShape or Parse, so a change
    // there has to be repeated here.
    return "  --book K=V,...        the shape of --page book (defaults in brackets; mm unless said):\n"
           "                        fold=X across the bed [228.6], top=Y of the pages' top edge [48],\n"
           "                        height=H of the pages [298], left=W and right=W each page's width lying\n"
           "                        flat (width=W both) [196], depth=D of the fold below the pages beside it\n"
           "                        [20], left-bend=B and right-bend=B how far from the fold each page rises\n"
           "                        (bend=B both) [30], left-edge=T and right-edge=T the page stack's height\n"
           "                        at each outer edge (edge=T both) [10], tilt=A degrees clockwise [0],\n"
           "                        lines=N of text a page [30] (their tops from 22 to 283 mm below the top\n"
           "                        edge, on a shorter page to 15 mm above its bottom edge), fingers=none or\n"
           "                        left+right+bottom [none], text=bars or print [bars]: print sets words from\n"
           "                        a generator (seed=N [1]) in DejaVu Serif: a running head, headings,\n"
           "                        justified paragraphs, a grey picture and the page number on each page\n"
           "                        (tools/scu-emulator/include/scuemu/BookPrint.h), and --flat-dump writes the\n"
           "                        words beside its file (its name with .txt), each page's lines, a form feed\n"
           "                        between the pages; cover=R:G:B the cover's colour [120:30:30] (the pages'\n"
           "                        paper is 240:236:225).\n"
           "                        A page at distance d from the fold stands z(d) = D (1 - exp(-d / B)) +\n"
           "                        (T - D) (d / W)^2 high; seen through one centre 983.6 mm above the bed and\n"
           "                        169.8 mm before its start along the travel (x kept across it): y' = -169.8\n"
           "                        + (y + 169.8) 983.6 / (983.6 - z). The stack's face (72,64,56) shows\n"
           "                        along the top edge, fingers (222,168,136) 16 mm wide reach 15 mm into the\n"
           "                        page (tools/scu-emulator/include/scuemu/BookModel.h holds the model)\n"
           "  --flat-dump FILE      every scan's book as it would lie flat (pages unrolled beside the fold at\n"
           "                        its x, top edge at its y, no tilt, stack or fingers) for the scan's window,\n"
           "                        to FILE, as --page-dump writes the book as seen\n";
}

// ---- the sheets -------------------------------------------------------------------------------------------------

double CBookModel::SProfile::Height(double d) const
{
    // The first term climbs from 0 at the fold towards the depth, the second bends the sheet to
    // the stack's height at the outer edge. With depth 20, bend 30, edge 10 and width 196, d = 30
    // gives 12.64 - 0.23 = 12.41 mm.
    const double z = depth * (1.0 - std::exp(-d / bend)) + (edge - depth) * (d / width) * (d / width);
    // Near the outer edge the exponential is not quite spent, so an edge of 0 would come out
    // slightly below the bed without this.
    return std::max(0.0, z);
}

// Reads the height from the table, linear between entries. At or before the fold it is the first
// entry.
double CBookModel::SProfile::Z(double d) const
{
    if (d <= 0)
        return z.front();
    const double at = d / step;
    // The cap leaves an entry after i to read. Beyond the table the last step's slope is carried
    // on, which is why callers holding a point off the page limit d to reach first.
    const size_t i = std::min(size_t(at), z.size() - 2);
    const double f = at - double(i);
    return z[i] + (z[i + 1] - z[i]) * f;
}

// The length of paper from the fold to the horizontal distance d, read from the table as Z reads
// heights. D is its inverse.
double CBookModel::SProfile::Arc(double d) const
{
    if (d <= 0)
        return 0;
    const double at = d / step;
    const size_t i = std::min(size_t(at), arc.size() - 2);
    const double f = at - double(i);
    return arc[i] + (arc[i + 1] - arc[i]) * f;
}

// Turns a length along the paper into a horizontal distance. Each table step adds at least
// kTableStep of length, so the table rises throughout and can be searched by halves.
double CBookModel::SProfile::D(double s) const
{
    if (s <= 0)
        return 0;
    const auto it = std::lower_bound(arc.begin(), arc.end(), s);
    // A length beyond the table stops at its last distance, so the result cannot leave the sheet
    // by more than the few spare entries.
    if (it == arc.end())
        return double(arc.size() - 1) * step;
    const size_t i = size_t(it - arc.begin());
    if (i == 0)
        return 0;
    const double a = arc[i - 1], b = arc[i];
    return (double(i - 1) + (b > a ? (s - a) / (b - a) : 0.0)) * step;
}

// Builds both tables for one page; width is the paper's length when flat, not how far it reaches
// across the bed.
CBookModel::SProfile CBookModel::Profile(double width, double depth, double bend, double edge)
{
    SProfile p;
    p.width = width;
    p.depth = depth;
    p.bend = bend;
    p.edge = edge;
    p.step = kTableStep;
    // The paper's length is at least its horizontal distance, so a table reaching the width
    // horizontally surely holds the point where the paper ends. The spare entries cover the
    // rounding and the pair that interpolation reads.
    const size_t n = size_t(std::ceil(width / kTableStep)) + 2;
    p.arc.resize(n);
    p.z.resize(n);
    p.arc[0] = 0;
    p.z[0] = p.Height(0);
    for (size_t i = 1; i < n; ++i)
    {
        p.z[i] = p.Height(double(i) * kTableStep);
        // Adds the straight chord between neighbouring heights, so z[i] has to be set first.
        p.arc[i] = p.arc[i - 1] + std::hypot(kTableStep, p.z[i] - p.z[i - 1]);
    }
    // How far the curved sheet extends across the bed, at most its width. It needs the finished
    // arc table, since D searches it.
    p.reach = p.D(width);
    return p;
}

CBookModel::CBookModel(const SBookShape& shape, bool reference) : m_Shape(shape), m_bReference(reference)
{
    // The number tells models apart in the caches that RenderSpan keeps for each thread. An
    // address would not do, as a new model may get that of a destroyed one. The count is atomic
    // because models may be built on several threads.
    static std::atomic<uint64_t> serials{0};
    m_nSerial = ++serials;
    m_Left = Profile(shape.leftWidth, shape.depth, shape.leftBend, shape.leftEdge);
    m_Right = Profile(shape.rightWidth, shape.depth, shape.rightBend, shape.rightEdge);
    // A tilt of 0 gives a sine of exactly 0, which the drawing tests for to take the quicker way
    // by columns.
    m_Cos = std::cos(shape.tilt * kPi / 180.0);
    m_Sin = std::sin(shape.tilt * kPi / 180.0);
    // One line has no gap to divide the span by. With tops from 22 to 283 mm, as the usage text
    // gives them, 30 lines stand 261 / 29 = 9 mm apart.
    if (shape.lines > 1)
        // A page shorter than the default sets its lines closer, keeping its bottom margin: all its lines on it.
        m_Pitch = std::min(kTextSpan, shape.height - kTextFirst - kTextFoot) / double(shape.lines - 1);
    // Limits a bar to a third of the pitch, so closely set lines still have paper between them.
    m_TextHeight = std::min(kTextHeight, m_Pitch / 3.0);
    // Left null for bars; Sheet, Geometry and WriteWords test the pointer to tell print from bars.
    if (shape.print)
        m_pPrint = std::make_shared<const CBookPrint>(shape.leftWidth, shape.rightWidth, shape.height, shape.seed);
    m_Colours.assign(std::begin(kColours), std::end(kColours));
    m_Colours[kCoverClass] = shape.cover;
    // The greys are worked out after the cover's colour has been put in, or the cover would keep
    // the default's grey.
    for (const SRgb& c : m_Colours)
        m_Greys.push_back(GreyOf(c));
    // Fingers: 16 mm wide, their tips 15 mm inside the page edge (short of the text), reaching 15 mm out over the
    // cover.
    const double radius = 8.0, in = 15.0 - radius, out = 15.0;
    // Takes the page edge's place as seen and the direction into the page. The round tip adds its
    // radius to the centre's 7 mm, which makes the 15 mm inside the edge.
    const auto along = [&](double ex, double ey, double dx, double dy) {
        // (dx, dy) into the page in the book's frame, turned with the book.
        const double bx = m_Cos * dx - m_Sin * dy, by = m_Sin * dx + m_Cos * dy;
        m_Fingers.push_back({ex + bx * in, ey + by * in, ex - bx * out, ey - by * out, radius});
    };
    double x = 0, y = 0;
    if (shape.fingerLeft)
    {
        // Seen needs the profiles and the tilt's sine and cosine, so the fingers come after them.
        // It gives the edge as the camera sees it, because fingers are tested against seen points
        // without any projection.
        Seen(-shape.leftWidth, shape.height / 2, x, y);
        along(x, y, 1, 0);
    }
    if (shape.fingerRight)
    {
        Seen(shape.rightWidth, shape.height / 2, x, y);
        along(x, y, -1, 0);
    }
    if (shape.fingerBottom)
    {
        Seen(shape.rightWidth / 2, shape.height, x, y);
        along(x, y, 0, -1);
    }
}

// ---- geometry ---------------------------------------------------------------------------------------------------

void CBookModel::ToBook(double x, double y, double& u, double& v) const
{
    // Turns a bed point back about the middle of the fold: u runs across from the fold, negative
    // on the left page, and v runs down from the top edge. It knows no heights, so a raised point
    // must first be brought down to the bed point below it.
    const double dx = x - m_Shape.foldX, dy = y - (m_Shape.pagesTop + m_Shape.height / 2);
    u = m_Cos * dx + m_Sin * dy;
    v = -m_Sin * dx + m_Cos * dy + m_Shape.height / 2;
}

void CBookModel::ToBed(double u, double v, double& x, double& y) const
{
    // The turn is about the middle of the fold, so v is measured from there first. This undoes
    // ToBook.
    const double w = v - m_Shape.height / 2;
    x = m_Shape.foldX + m_Cos * u - m_Sin * w;
    y = m_Shape.pagesTop + m_Shape.height / 2 + m_Sin * u + m_Cos * w;
}

void CBookModel::FoldEnds(double& topX, double& topY, double& bottomX, double& bottomY) const
{
    // The sheet's height at the fold is 0, so these bed points are also where the camera sees the
    // fold's ends.
    ToBed(0, 0, topX, topY);
    ToBed(0, m_Shape.height, bottomX, bottomY);
}

double CBookModel::HeightAt(double s) const
{
    // The sign of s chooses the page and its size is the length along the paper, so the profile is
    // asked with the absolute value.
    const SProfile& p = s < 0 ? m_Left : m_Right;
    return p.Z(p.D(std::fabs(s)));
}

void CBookModel::Seen(double s, double v, double& x, double& y) const
{
    // Goes from the paper to the picture: length along the sheet to horizontal distance, then the
    // tilt, then the projection. The sampling overload goes the other way.
    const SProfile& p = s < 0 ? m_Left : m_Right;
    const double d = p.D(std::fabs(s));
    double bx = 0, by = 0;
    ToBed(s < 0 ? -d : d, v, bx, by);
    x = bx;
    // A raised point is seen farther from the camera along the travel. With the usage text's 983.6
    // and 169.8 mm, a point at y = 200 and 20 mm high appears at -169.8 + 369.8 * 983.6 / 963.6 =
    // 207.7.
    y = kCameraY + (by - kCameraY) * kCameraHeight / (kCameraHeight - p.Z(d));
}

double CBookModel::TextTop(int k) const
{
    return kTextFirst + m_Pitch * k;
}

double CBookModel::TextHeight() const
{
    return m_TextHeight;
}

std::vector<SFinger> CBookModel::Fingers() const
{
    return m_Fingers;
}

std::string CBookModel::WordsPath(const std::string& flatDump)
{
    const size_t slash = flatDump.find_last_of('/');
    const size_t dot = flatDump.find_last_of('.');
    // A dot counts as an extension only after the last slash and not right behind it.
    // "out/flat.ppm" gives "out/flat.txt", while "out.d/flat" gives "out.d/flat.txt".
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (extension ? flatDump.substr(0, dot) : flatDump) + ".txt";
}

bool CBookModel::WriteWords(const std::string& flatDump, std::string* error) const
{
    // Bars have no words, so no file is written and that counts as success.
    if (!m_pPrint)
        return true;
    const std::string path = WordsPath(flatDump);
    // Binary mode keeps the line ends and form feeds as the print gives them.
    std::ofstream out(path, std::ios::binary);
    const std::string words = m_pPrint->Words();
    out.write(words.data(), std::streamsize(words.size()));
    // Closing flushes the buffer, so the one test below catches a failed open, a failed write and
    // a disk that filled up only at the end.
    out.close();
    if (!out)
    {
        if (error)
            *error = "cannot write the words to " + path;
        return false;
    }
    return true;
}

// Names what lies on a page at the length s from the fold and v below the top edge. The callers
// have already checked that the point is on the page, and s is not negative.
uint8_t CBookModel::Sheet(bool right, double s, double v) const
{
    // Comes before the print and the bars, so the fold's line lies over both. Each page draws half
    // of its width.
    if (s < book::kFoldLineWidth / 2)
        return kFoldClass;
    if (m_pPrint)
    {
        // The print measures across from each page's left edge. That is the fold on the right page
        // but the outer edge on the left one, hence the width minus s.
        switch (m_pPrint->At(right, right ? s : m_Shape.leftWidth - s, v))
        {
        case EInk::paper:
            return kPaperClass;
        case EInk::ink:
            return kPrintClass;
        case EInk::picture:
            return kPictureClass;
        case EInk::pictureDark:
            return kPictureDarkClass;
        case EInk::pictureLight:
            return kPictureLightClass;
        }
        // Reached only by an EInk value outside the cases above.
        return kPaperClass;
    }
    if (s >= book::kTextGutter && s < TextTo(right))
    {
        const double t = v - kTextFirst;
        if (t >= 0)
        {
            const int k = int(t / m_Pitch);
            if (k < m_Shape.lines && t - m_Pitch * k < m_TextHeight)
                return kTextClass;
        }
    }
    return kPaperClass;
}

// ---- sampling ---------------------------------------------------------------------------------------------------

uint8_t CBookModel::Seen(double x, double y) const
{
    // The tests run from the top layer down: fingers, sheets, the stack's face, the cover, the
    // bed. The first that holds decides.
    for (const SFinger& f : m_Fingers)
        if (InFinger(f, x, y))
            return kSkinClass;
    // The sheets: the height along the ray depends on where it meets them, which for a turned book depends a
    // little on the height itself; a few steps settle it (each shrinks the error by far more than ten).
    double z = 0, u = 0, v = 0;
    for (int i = 0; i < 8; ++i)
    {
        // Undoes the projection for the height assumed so far, giving the bed point straight below
        // the place where the ray meets the sheet.
        const double yb = kCameraY + (y - kCameraY) * (kCameraHeight - z) / kCameraHeight;
        ToBook(x, yb, u, v);
        const SProfile& p = u < 0 ? m_Left : m_Right;
        // Beside the page the sheet's height at its outer edge is held, so that the steps settle
        // there too instead of following the table's slope outwards.
        const double next = p.Z(std::min(std::fabs(u), p.reach));
        if (std::fabs(next - z) < 1e-7)
            break;
        z = next;
    }
    const bool right = u >= 0;
    const SProfile& p = right ? m_Right : m_Left;
    const double d = std::fabs(u);
    // The top edge belongs to the page and the bottom edge does not.
    if (d <= p.reach && v >= 0 && v < m_Shape.height)
        return Sheet(right, p.Arc(d), v);
    // The stack's face in the plane of the top edge (v = 0), from the bed up to the sheet: the ray crosses that
    // plane over the bed point (x, yf), at height h.
    if (v < 0 && y > kCameraY)
    {
        // ToBook's equation for v, set to 0 and solved for y. The cosine is well away from 0, as
        // Parse limits the tilt to 10 degrees either way.
        const double yf =
            m_Shape.pagesTop + m_Shape.height / 2 + (m_Sin * (x - m_Shape.foldX) - m_Shape.height / 2) / m_Cos;
        // The ray falls evenly from the camera's height to 0 at y. With the top edge at 48 mm, a
        // point seen at 50 mm gives 983.6 * (1 - 217.8 / 219.8) = 8.95 mm, which is the stack
        // where the sheet is at least that high. A negative h means the ray reaches the bed before
        // the plane.
        const double h = kCameraHeight * (1.0 - (yf - kCameraY) / (y - kCameraY));
        double uf = 0, vf = 0;
        ToBook(x, yf, uf, vf);
        const SProfile& q = uf < 0 ? m_Left : m_Right;
        const double df = std::fabs(uf);
        if (h >= 0 && df <= q.reach && h <= q.Z(df))
            return kStackClass;
    }
    // The cover on the bed.
    double uc = 0, vc = 0;
    // The cover lies at height 0, where a point is seen in its own place, so x and y are turned
    // back without projection. It extends beyond the sheets' reach, not their flat width.
    ToBook(x, y, uc, vc);
    if (uc >= -(m_Left.reach + kCoverMargin) && uc < m_Right.reach + kCoverMargin && vc >= -kCoverTopBottom &&
        vc < m_Shape.height + kCoverTopBottom)
        return kCoverClass;
    return kBedClass;
}

// The unrolled book: the distance from the fold is already the length along the paper, so no
// profile is used, and the pages and cover take their full widths.
uint8_t CBookModel::Flat(double x, double y) const
{
    const double u = x - m_Shape.foldX, v = y - m_Shape.pagesTop;
    const bool right = u >= 0;
    const double s = std::fabs(u);
    if (s <= (right ? m_Shape.rightWidth : m_Shape.leftWidth) && v >= 0 && v < m_Shape.height)
        return Sheet(right, s, v);
    if (u >= -(m_Shape.leftWidth + kCoverMargin) && u < m_Shape.rightWidth + kCoverMargin && v >= -kCoverTopBottom &&
        v < m_Shape.height + kCoverTopBottom)
        return kCoverClass;
    return kBedClass;
}

// Works out what a sample needs from x alone. This holds only without a tilt, where the distance
// from the fold does not change with y and the height needs no repeated steps.
CBookModel::SColumn CBookModel::Column(double x) const
{
    SColumn c;
    const double u = x - m_Shape.foldX;
    c.right = u >= 0;
    const SProfile& p = c.right ? m_Right : m_Left;
    const double d = std::fabs(u);
    c.sheet = d <= p.reach;
    c.z = p.Z(std::min(d, p.reach));
    // The share of the way from the camera along the travel that is left at this height, as in the
    // sampling of a turned book.
    c.factor = (kCameraHeight - c.z) / kCameraHeight;
    // Beside the pages the length is a mere filler, so sheet has to be tested before arc is used.
    c.arc = c.sheet ? p.Arc(d) : 0.0;
    c.cover = u >= -(m_Left.reach + kCoverMargin) && u < m_Right.reach + kCoverMargin;
    return c;
}

uint8_t CBookModel::Seen(const SColumn& c, double x, double y) const
{
    for (const SFinger& f : m_Fingers)
        if (InFinger(f, x, y))
            return kSkinClass;
    // Without a tilt the book's v is the bed's y less the top edge, so one product replaces the
    // steps.
    const double v = kCameraY + (y - kCameraY) * c.factor - m_Shape.pagesTop;
    if (c.sheet && v >= 0 && v < m_Shape.height)
        return Sheet(c.right, c.arc, v);
    if (c.sheet && v < 0 && y > kCameraY)
    {
        // The plane of the top edge lies at pagesTop along the whole width of a straight book, so
        // no crossing point has to be solved for.
        const double h = kCameraHeight * (1.0 - (m_Shape.pagesTop - kCameraY) / (y - kCameraY));
        if (h >= 0 && h <= c.z)
            return kStackClass;
    }
    const double vc = y - m_Shape.pagesTop;
    return c.cover && vc >= -kCoverTopBottom && vc < m_Shape.height + kCoverTopBottom ? kCoverClass : kBedClass;
}

namespace
{
// The pixels' edges on the bed across, and how far the channel's bow moves each edge along the travel (the head as
// the table lies without optics): a pixel's samples lie between its two edges.
void EdgesOf(uint64_t first, uint32_t count, double px, const SOptics* optics, int channel, std::vector<double>& edgeX,
             std::vector<double>& edgeBow)
{
    // One edge more than there are pixels, since neighbours share theirs. The bow stays 0 without
    // optics.
    edgeX.assign(size_t(count) + 1, 0.0);
    edgeBow.assign(size_t(count) + 1, 0.0);
    for (uint32_t i = 0; i <= count; ++i)
    {
        // Multiplied from the pixel's number rather than added up, so an edge comes out the same
        // whichever span it is drawn in.
        const double sensor = double(first + i) * px;
        edgeX[i] = optics ? optics->TableX(channel, sensor) : sensor;
        if (optics)
            edgeBow[i] = optics->Bow(channel, sensor);
    }
}

// The samples across a pixel: K = 4 up to 300 dpi, 2 above.
int SamplesAcross(uint32_t dpiX)
{
    // RenderSpan's array of sample heights has room for 4, so a larger count here needs a larger
    // array there.
    return dpiX > corvale::kResolutionDpi ? 2 : 4;
}

void PixelBytes(const double (&acc)[3], bool colour, uint8_t* out)
{
    if (colour)
    {
        out[0] = Byte(acc[0]);
        out[1] = Byte(acc[1]);
        out[2] = Byte(acc[2]);
    }
    else
        out[0] = Byte(0.299 * acc[0] + 0.587 * acc[1] + 0.114 * acc[2]);
}
} // namespace

void CBookModel::RenderSpanReference(const SPageWindow& window, double y0, double y1, uint64_t first, uint32_t count,
                                     uint8_t* out, bool flat, const SOptics* optics, int channel) const
{
    const int channels = window.colour ? 3 : 1;
    // A zero resolution would divide by zero. The comparison is written negated so that a NaN
    // height ends here too, with the span filled with zeros.
    if (window.dpiX == 0 || !(y1 > y0))
    {
        std::fill(out, out + size_t(count) * size_t(channels), uint8_t(0));
        return;
    }
    const double px = kMmPerInch / window.dpiX;
    const int k = SamplesAcross(window.dpiX);
    std::vector<double> edgeX, edgeBow;
    EdgesOf(first, count, px, optics, channel, edgeX, edgeBow);
    // A book lying straight sees the same sheet point along a column at every height (Column).
    const bool straight = !flat && m_Sin == 0.0;
    // Sample a (-1: the pixel's left corner) of pixel i at the line's height y.
    const auto at = [&](uint32_t i, int a, double y) {
        // Samples sit in the middle of their parts: with k = 4 at 0.125, 0.375, 0.625 and 0.875 of
        // the pixel.
        const double t = a < 0 ? 0.0 : (a + 0.5) / k;
        // Corner number count is the right edge of the last pixel and has no edge after it, so it
        // is taken as it stands.
        const double x = edgeX[i] + (i < count ? (edgeX[i + 1] - edgeX[i]) * t : 0.0);
        if (optics)
            y += edgeBow[i] + (i < count ? (edgeBow[i + 1] - edgeBow[i]) * t : 0.0);
        if (flat)
            return Flat(x, y);
        // The column's place multiplies before it divides, unlike x above, and may differ in the
        // last bit. Geometry uses both forms as they are here; changing one alone could make the
        // two drawings' bytes differ.
        if (straight)
            return Seen(Column(a < 0 ? edgeX[i] : edgeX[i] + (edgeX[i + 1] - edgeX[i]) * (a + 0.5) / k), x, y);
        return Seen(x, y);
    };
    // A pixel whose four corners see the same thing is that thing (nothing drawn is narrower than a pixel); the
    // others are sampled k x k over their area.
    const double norm = 1.0 / double(k * k);
    for (uint32_t i = 0; i < count; ++i)
    {
        double acc[3] = {0, 0, 0};
        const uint8_t c = at(i, -1, y0);
        // The right corners are the left corners of the next pixel, which for the last pixel is
        // the spare edge.
        if (at(i + 1, -1, y0) == c && at(i, -1, y1) == c && at(i + 1, -1, y1) == c)
        {
            acc[0] = m_Colours[c].r;
            acc[1] = m_Colours[c].g;
            acc[2] = m_Colours[c].b;
        }
        else
            for (int a = 0; a < k; ++a)
                for (int b = 0; b < k; ++b)
                {
                    // Each of the k * k samples weighs the same: 4 of 16 on a cover with red 120
                    // add 4 * 120 / 16 = 30 to the red.
                    const SRgb& s = m_Colours[at(i, a, y0 + (y1 - y0) * (b + 0.5) / k)];
                    acc[0] += s.r * norm;
                    acc[1] += s.g * norm;
                    acc[2] += s.b * norm;
                }
        PixelBytes(acc, window.colour, out + size_t(i) * size_t(channels));
    }
}

// What the drawing keeps of a span's pixels across, for the model, resolution, pixels and lens it was made for:
// where the corners and the samples of the pixels lie on the bed and how far the bow moves them along the travel
// (each as the plain drawing computes it), and for a book lying straight what each of those columns sees.
struct CBookModel::SSpanGeometry
{
    // From here to halfWidthMm is the key that For compares; the rest is worked out from it.
    uint64_t model = 0;
    bool flat = false;
    uint32_t dpiX = 0;
    uint64_t first = 0;
    uint32_t count = 0;
    bool optics = false;
    SLens lens;
    double axisMm = 0, halfWidthMm = 0;

    int k = 0;
    std::vector<double> cornerX, cornerBow;          // corner i of the pixels, 0..count
    std::vector<double> sampleX, sampleBow;          // sample a of pixel i at i * k + a
    std::vector<SColumn> cornerColumn, sampleColumn; // a book lying straight
    std::vector<uint8_t> cornerKind, sampleKind;     // and what its columns hold of the sheet

    // True if the kept values fit this call. The optics are compared by content, not by address,
    // so an object changed in place is noticed and an equal one elsewhere still matches.
    bool For(uint64_t m, bool f, uint32_t dpi, uint64_t p, uint32_t n, const SOptics* o, int c) const
    {
        if (model != m || flat != f || dpiX != dpi || first != p || count != n || optics != (o != nullptr))
            return false;
        if (!o)
            return true;
        // Only the given channel's lens counts, so channels with equal lenses can share. Whatever
        // TableX and Bow depend on has to be compared here, or values of another lens would be
        // used.
        const SLens& l = o->lens[size_t(c)];
        return lens.magnification == l.magnification && lens.bowMm == l.bowMm && axisMm == o->axisMm &&
               halfWidthMm == o->halfWidthMm;
    }
};

std::shared_ptr<const CBookModel::SSpanGeometry> CBookModel::Geometry(bool flat, uint32_t dpiX, uint64_t first,
                                                                      uint32_t count, const SOptics* optics,
                                                                      int channel) const
{
    auto g = std::make_shared<SSpanGeometry>();
    // The key is copied rather than pointed to, because the caller's optics need not outlive this
    // call.
    g->model = m_nSerial;
    g->flat = flat;
    g->dpiX = dpiX;
    g->first = first;
    g->count = count;
    g->optics = optics != nullptr;
    if (optics)
    {
        g->lens = optics->lens[size_t(channel)];
        g->axisMm = optics->axisMm;
        g->halfWidthMm = optics->halfWidthMm;
    }
    const int k = g->k = SamplesAcross(dpiX);
    std::vector<double> edgeX, edgeBow;
    EdgesOf(first, count, kMmPerInch / dpiX, optics, channel, edgeX, edgeBow);
    const bool straight = !flat && m_Sin == 0.0;
    // Repeats Sheet's tests that depend on the column alone, in the same order: the fold, then
    // print, then the bars' width. A change to those limits in Sheet must be made here as well.
    const auto kindOf = [this](const SColumn& c) -> uint8_t {
        if (!c.sheet)
            return kNoSheet;
        if (c.arc < book::kFoldLineWidth / 2)
            return kFoldColumn;
        if (m_pPrint)
            return kPrintColumn;
        return c.arc >= book::kTextGutter && c.arc < TextTo(c.right) ? kTextColumn : kPaperColumn;
    };
    g->cornerX.resize(size_t(count) + 1);
    g->cornerBow.resize(size_t(count) + 1);
    g->sampleX.resize(size_t(count) * size_t(k));
    g->sampleBow.resize(size_t(count) * size_t(k));
    // The columns hold only for a straight book, so they stay empty for a flat or turned one and
    // must not be read there.
    if (straight)
    {
        g->cornerColumn.resize(size_t(count) + 1);
        g->sampleColumn.resize(size_t(count) * size_t(k));
        g->cornerKind.resize(size_t(count) + 1);
        g->sampleKind.resize(size_t(count) * size_t(k));
    }
    for (uint32_t i = 0; i <= count; ++i)
    {
        const double t = 0.0;
        g->cornerX[i] = edgeX[i] + (i < count ? (edgeX[i + 1] - edgeX[i]) * t : 0.0);
        g->cornerBow[i] = edgeBow[i] + (i < count ? (edgeBow[i + 1] - edgeBow[i]) * t : 0.0);
        if (straight)
        {
            g->cornerColumn[i] = Column(edgeX[i]);
            g->cornerKind[i] = kindOf(g->cornerColumn[i]);
        }
        // The last corner has no pixel to its right, so it gets no samples.
        for (int a = 0; a < k && i < count; ++a)
        {
            const double ta = (a + 0.5) / k;
            const size_t at = size_t(i) * size_t(k) + size_t(a);
            g->sampleX[at] = edgeX[i] + (edgeX[i + 1] - edgeX[i]) * ta;
            g->sampleBow[at] = edgeBow[i] + (edgeBow[i + 1] - edgeBow[i]) * ta;
            if (straight)
            {
                // The same expression as the plain drawing's for the column, kept apart from
                // sampleX for equal rounding.
                g->sampleColumn[at] = Column(edgeX[i] + (edgeX[i + 1] - edgeX[i]) * (a + 0.5) / k);
                g->sampleKind[at] = kindOf(g->sampleColumn[at]);
            }
        }
    }
    return g;
}

void CBookModel::RenderSpan(const SPageWindow& window, double y0, double y1, uint64_t first, uint32_t count,
                            uint8_t* out, bool flat, const SOptics* optics, int channel) const
{
    // The plain drawing, which caches nothing and which the code below must match byte for byte.
    if (m_bReference)
        return RenderSpanReference(window, y0, y1, first, count, out, flat, optics, channel);
    const int channels = window.colour ? 3 : 1;
    if (window.dpiX == 0 || !(y1 > y0))
    {
        std::fill(out, out + size_t(count) * size_t(channels), uint8_t(0));
        return;
    }
    // The same bytes as the plain drawing, with what repeats worked out once: the geometry of a span's pixels
    // across is kept for the calls that follow (a scan draws the same pixels line after line, each row of the
    // head through its own lens, the fine read-out's odd and even pixels apart), and so are the corners of its
    // last line, which the next line of the same row shares as its top when it begins exactly there. A few of
    // them a thread.
    struct SCache
    {
        std::shared_ptr<const SSpanGeometry> geometry;
        // Means something only while bottom is filled; the search tests the size of bottom along
        // with it.
        double y = 0;                // the bottom of the line last drawn
        std::vector<uint8_t> bottom; // its corners there
        uint64_t used = 0;
    };
    constexpr size_t kCaches = 16;
    // Each thread has its own caches, so several can draw the same model without a lock. The
    // model's number in the key keeps apart those of different models.
    thread_local std::array<SCache, kCaches> caches;
    thread_local uint64_t uses = 0;
    thread_local std::vector<uint8_t> top;
    SCache* follow = nullptr;
    SCache* same = nullptr; // the least recently used of those for this span
    SCache* spare = nullptr;
    int sameCount = 0;
    for (SCache& c : caches)
    {
        if (c.geometry && c.geometry->For(m_nSerial, flat, window.dpiX, first, count, optics, channel))
        {
            ++sameCount;
            // The heights must be equal to the last bit: a caller that wants its lines to share
            // corners passes the last y1 as the next y0. A small difference costs time but does
            // not change the bytes.
            if (c.y == y0 && c.bottom.size() == size_t(count) + 1)
                follow = &c;
            if (!same || c.used < same->used)
                same = &c;
        }
        // An empty cache is preferred; among filled ones the least recently used gives way.
        if (!spare || (spare->geometry && (!c.geometry || c.used < spare->used)))
            spare = &c;
    }
    SCache* cache = follow;
    if (!cache)
    {
        // A row of its own for this span (each row's lines follow on), unless it has a few already.
        constexpr int kRowsOfASpan = 3;
        // Without this limit, calls for one span that do not follow on would take a new cache each
        // time and push out the other spans.
        if (same && sameCount >= kRowsOfASpan)
            cache = same;
        else
        {
            // Caches of one span share a geometry, so it is worked out only for the first of them.
            // The pointer is held here before spare is overwritten, since both may be the same
            // cache.
            std::shared_ptr<const SSpanGeometry> geometry =
                same ? same->geometry : Geometry(flat, window.dpiX, first, count, optics, channel);
            cache = spare;
            cache->geometry = std::move(geometry);
        }
        // The old corners belong to another line or span and must not be taken for this one's.
        cache->bottom.clear();
    }
    cache->used = ++uses;
    const SSpanGeometry& g = *cache->geometry;
    const int k = g.k;
    const bool straight = !flat && m_Sin == 0.0;
    // Seen(column, x, y) with what the column holds of the sheet known, and the text line's number found by a
    // product where that cannot round differently from Sheet's quotient (nowhere near a whole number).
    const bool fingers = !m_Fingers.empty();
    const double pagesTop = m_Shape.pagesTop, height = m_Shape.height, invPitch = 1.0 / m_Pitch;
    // Has to give the same class as the column overload of Seen for each point. The kind stands in
    // for c.sheet and for the tests across the page.
    const auto seenStraight = [&](const SColumn& c, uint8_t kind, double x, double y) __attribute__((always_inline))
                                  ->uint8_t
    {
        if (fingers)
            for (const SFinger& f : m_Fingers)
                if (InFinger(f, x, y))
                    return kSkinClass;
        const double v = kCameraY + (y - kCameraY) * c.factor - pagesTop;
        if (kind != kNoSheet)
        {
            if (v >= 0 && v < height)
                switch (kind)
                {
                case kFoldColumn:
                    return kFoldClass;
                case kPrintColumn:
                    // The print changes along the column as well, so the whole lookup is needed.
                    return Sheet(c.right, c.arc, v);
                case kTextColumn: {
                    const double t = v - kTextFirst;
                    if (t >= 0)
                    {
                        const double q = t * invPitch;
                        const int whole = int(q);
                        const double part = q - whole;
                        // The product and the quotient can fall on different sides of a whole
                        // number. At t = 27 and a pitch of 9 the product may be a hair under 3, so
                        // within 1e-9 of a whole number the true quotient decides.
                        const int line = part > 1e-9 && part < 1.0 - 1e-9 ? whole : int(t / m_Pitch);
                        if (line < m_Shape.lines && t - m_Pitch * line < m_TextHeight)
                            return kTextClass;
                    }
                    return kPaperClass;
                }
                default:
                    return kPaperClass;
                }
            if (v < 0 && y > kCameraY)
            {
                const double h = kCameraHeight * (1.0 - (pagesTop - kCameraY) / (y - kCameraY));
                if (h >= 0 && h <= c.z)
                    return kStackClass;
            }
        }
        const double vc = y - pagesTop;
        return c.cover && vc >= -kCoverTopBottom && vc < height + kCoverTopBottom ? kCoverClass : kBedClass;
    };
    // What the corners of the pixels see at the height y (each moved along the travel by the bow).
    const auto corners = [&](double y, uint8_t* to) {
        // The optics and the kind of drawing are the same for the whole line, so they are tested
        // outside the loops where the straight book is drawn.
        const double* x = g.cornerX.data();
        const double* bow = g.cornerBow.data();
        if (straight)
        {
            const SColumn* column = g.cornerColumn.data();
            const uint8_t* kind = g.cornerKind.data();
            if (optics)
                for (uint32_t i = 0; i <= count; ++i)
                    to[i] = seenStraight(column[i], kind[i], x[i], y + bow[i]);
            else
                for (uint32_t i = 0; i <= count; ++i)
                    to[i] = seenStraight(column[i], kind[i], x[i], y);
        }
        else
            for (uint32_t i = 0; i <= count; ++i)
            {
                const double at = optics ? y + bow[i] : y;
                to[i] = flat ? Flat(x[i], at) : Seen(x[i], at);
            }
    };
    top.resize(size_t(count) + 1);
    // Swapping hands over the last line's corners and gives their cache the scratch buffer,
    // without copying. The search has checked that they are count + 1 long.
    if (follow)
        top.swap(cache->bottom);
    else
        corners(y0, top.data());
    std::vector<uint8_t>& bottom = cache->bottom;
    bottom.resize(size_t(count) + 1);
    corners(y1, bottom.data());
    // Set together with the corners at y1, so that the next line finds them by this height.
    cache->y = y1;
    // The heights of the samples within the line.
    double sampleY[4];
    // The same expression as in the plain drawing, so the heights agree to the last bit. The bow
    // differs between samples across and is added later.
    for (int b = 0; b < k; ++b)
        sampleY[b] = y0 + (y1 - y0) * (b + 0.5) / k;
    const double norm = 1.0 / double(k * k);
    const uint8_t* above = top.data();
    const uint8_t* below = bottom.data();
    for (uint32_t i = 0; i < count; ++i)
    {
        uint8_t* o = out + size_t(i) * size_t(channels);
        const uint8_t c = above[i];
        if (above[i + 1] == c && below[i] == c && below[i + 1] == c)
        {
            // Both ways give what PixelBytes would make of the single colour: whole bytes pass
            // through unchanged, and m_Greys was rounded by the same formula.
            if (window.colour)
            {
                o[0] = m_Colours[c].r;
                o[1] = m_Colours[c].g;
                o[2] = m_Colours[c].b;
            }
            else
                o[0] = m_Greys[c];
            continue;
        }
        double acc[3] = {0, 0, 0};
        for (int a = 0; a < k; ++a)
        {
            const size_t at = size_t(i) * size_t(k) + size_t(a);
            const double x = g.sampleX[at];
            for (int b = 0; b < k; ++b)
            {
                const double y = optics ? sampleY[b] + g.sampleBow[at] : sampleY[b];
                const SRgb& s = m_Colours[flat       ? Flat(x, y)
                                          : straight ? seenStraight(g.sampleColumn[at], g.sampleKind[at], x, y)
                                                     : Seen(x, y)];
                // The weight is 1/16 or 1/4, which a double holds exactly, so the sums carry no
                // rounding and equal the plain drawing's.
                acc[0] += s.r * norm;
                acc[1] += s.g * norm;
                acc[2] += s.b * norm;
            }
        }
        PixelBytes(acc, window.colour, o);
    }
}

} // namespace scuemu
