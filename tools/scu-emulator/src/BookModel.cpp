// The open book as a body seen from above, and lying flat: its shape from --book, its sheets' arc length tables,
// the projection and the sampling of a pixel's area.
#include "scuemu/BookModel.h"

#include "scuemu/BookPrint.h"
#include "scuemu/CameraHead.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace scuemu
{
using namespace page;
using namespace book;

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kTableStep = 0.01; // mm of horizontal distance between arc length entries

bool Real(const std::string& text, double min, double max, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && value >= min && value <= max;
}

uint8_t Byte(double v)
{
    return static_cast<uint8_t>(std::floor(std::clamp(v, 0.0, 255.0) + 0.5));
}

// What a sample point sees.
enum : uint8_t
{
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
const SRgb kColours[] = {kBed,  kCover,    kStack,   kPaper,       kText,        kFoldLine,
                         kSkin, kPrintInk, kPicture, kPictureDark, kPictureLight};

bool InFinger(const SFinger& f, double x, double y)
{
    const double dx = f.baseX - f.tipX, dy = f.baseY - f.tipY;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((x - f.tipX) * dx + (y - f.tipY) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = x - (f.tipX + t * dx), ey = y - (f.tipY + t * dy);
    return ex * ex + ey * ey <= f.radius * f.radius;
}
} // namespace

// ---- the keys ---------------------------------------------------------------------------------------------------

bool SBookShape::Parse(const std::string& text, SBookShape& shape, std::string* error)
{
    SBookShape s = shape;
    size_t pos = 0;
    while (pos < text.size())
    {
        const size_t comma = text.find(',', pos);
        const std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? text.size() : comma + 1;
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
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
        else if (key == "fingers")
        {
            s.fingerLeft = s.fingerRight = s.fingerBottom = false;
            size_t at = 0;
            while (at <= value.size())
            {
                const size_t plus = value.find('+', at);
                const std::string f = value.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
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
           "                        between the pages.\n"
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
    const double z = depth * (1.0 - std::exp(-d / bend)) + (edge - depth) * (d / width) * (d / width);
    return std::max(0.0, z);
}

double CBookModel::SProfile::Z(double d) const
{
    if (d <= 0)
        return z.front();
    const double at = d / step;
    const size_t i = std::min(size_t(at), z.size() - 2);
    const double f = at - double(i);
    return z[i] + (z[i + 1] - z[i]) * f;
}

double CBookModel::SProfile::Arc(double d) const
{
    if (d <= 0)
        return 0;
    const double at = d / step;
    const size_t i = std::min(size_t(at), arc.size() - 2);
    const double f = at - double(i);
    return arc[i] + (arc[i + 1] - arc[i]) * f;
}

double CBookModel::SProfile::D(double s) const
{
    if (s <= 0)
        return 0;
    const auto it = std::lower_bound(arc.begin(), arc.end(), s);
    if (it == arc.end())
        return double(arc.size() - 1) * step;
    const size_t i = size_t(it - arc.begin());
    if (i == 0)
        return 0;
    const double a = arc[i - 1], b = arc[i];
    return (double(i - 1) + (b > a ? (s - a) / (b - a) : 0.0)) * step;
}

CBookModel::SProfile CBookModel::Profile(double width, double depth, double bend, double edge)
{
    SProfile p;
    p.width = width;
    p.depth = depth;
    p.bend = bend;
    p.edge = edge;
    p.step = kTableStep;
    const size_t n = size_t(std::ceil(width / kTableStep)) + 2;
    p.arc.resize(n);
    p.z.resize(n);
    p.arc[0] = 0;
    p.z[0] = p.Height(0);
    for (size_t i = 1; i < n; ++i)
    {
        p.z[i] = p.Height(double(i) * kTableStep);
        p.arc[i] = p.arc[i - 1] + std::hypot(kTableStep, p.z[i] - p.z[i - 1]);
    }
    p.reach = p.D(width);
    return p;
}

CBookModel::CBookModel(const SBookShape& shape) : m_Shape(shape)
{
    static std::atomic<uint64_t> serials{0};
    m_nSerial = ++serials;
    m_Left = Profile(shape.leftWidth, shape.depth, shape.leftBend, shape.leftEdge);
    m_Right = Profile(shape.rightWidth, shape.depth, shape.rightBend, shape.rightEdge);
    m_Cos = std::cos(shape.tilt * kPi / 180.0);
    m_Sin = std::sin(shape.tilt * kPi / 180.0);
    if (shape.lines > 1)
        // A page shorter than the default sets its lines closer, keeping its bottom margin: all its lines on it.
        m_Pitch = std::min(kTextSpan, shape.height - kTextFirst - kTextFoot) / double(shape.lines - 1);
    m_TextHeight = std::min(kTextHeight, m_Pitch / 3.0);
    if (shape.print)
        m_pPrint = std::make_shared<const CBookPrint>(shape.leftWidth, shape.rightWidth, shape.height, shape.seed);
    // Fingers: 16 mm wide, their tips 15 mm inside the page edge (short of the text), reaching 15 mm out over the
    // cover.
    const double radius = 8.0, in = 15.0 - radius, out = 15.0;
    const auto along = [&](double ex, double ey, double dx, double dy) {
        // (dx, dy) into the page in the book's frame, turned with the book.
        const double bx = m_Cos * dx - m_Sin * dy, by = m_Sin * dx + m_Cos * dy;
        m_Fingers.push_back({ex + bx * in, ey + by * in, ex - bx * out, ey - by * out, radius});
    };
    double x = 0, y = 0;
    if (shape.fingerLeft)
    {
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
    const double dx = x - m_Shape.foldX, dy = y - (m_Shape.pagesTop + m_Shape.height / 2);
    u = m_Cos * dx + m_Sin * dy;
    v = -m_Sin * dx + m_Cos * dy + m_Shape.height / 2;
}

void CBookModel::ToBed(double u, double v, double& x, double& y) const
{
    const double w = v - m_Shape.height / 2;
    x = m_Shape.foldX + m_Cos * u - m_Sin * w;
    y = m_Shape.pagesTop + m_Shape.height / 2 + m_Sin * u + m_Cos * w;
}

void CBookModel::FoldEnds(double& topX, double& topY, double& bottomX, double& bottomY) const
{
    ToBed(0, 0, topX, topY);
    ToBed(0, m_Shape.height, bottomX, bottomY);
}

double CBookModel::HeightAt(double s) const
{
    const SProfile& p = s < 0 ? m_Left : m_Right;
    return p.Z(p.D(std::fabs(s)));
}

void CBookModel::Seen(double s, double v, double& x, double& y) const
{
    const SProfile& p = s < 0 ? m_Left : m_Right;
    const double d = p.D(std::fabs(s));
    double bx = 0, by = 0;
    ToBed(s < 0 ? -d : d, v, bx, by);
    x = bx;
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
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (extension ? flatDump.substr(0, dot) : flatDump) + ".txt";
}

bool CBookModel::WriteWords(const std::string& flatDump, std::string* error) const
{
    if (!m_pPrint)
        return true;
    const std::string path = WordsPath(flatDump);
    std::ofstream out(path, std::ios::binary);
    const std::string words = m_pPrint->Words();
    out.write(words.data(), std::streamsize(words.size()));
    out.close();
    if (!out)
    {
        if (error)
            *error = "cannot write the words to " + path;
        return false;
    }
    return true;
}

uint8_t CBookModel::Sheet(bool right, double s, double v) const
{
    if (s < book::kFoldLineWidth / 2)
        return kFoldClass;
    if (m_pPrint)
    {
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
    for (const SFinger& f : m_Fingers)
        if (InFinger(f, x, y))
            return kSkinClass;
    // The sheets: the height along the ray depends on where it meets them, which for a turned book depends a
    // little on the height itself; a few steps settle it (each shrinks the error by far more than ten).
    double z = 0, u = 0, v = 0;
    for (int i = 0; i < 8; ++i)
    {
        const double yb = kCameraY + (y - kCameraY) * (kCameraHeight - z) / kCameraHeight;
        ToBook(x, yb, u, v);
        const SProfile& p = u < 0 ? m_Left : m_Right;
        const double next = p.Z(std::min(std::fabs(u), p.reach));
        if (std::fabs(next - z) < 1e-7)
            break;
        z = next;
    }
    const bool right = u >= 0;
    const SProfile& p = right ? m_Right : m_Left;
    const double d = std::fabs(u);
    if (d <= p.reach && v >= 0 && v < m_Shape.height)
        return Sheet(right, p.Arc(d), v);
    // The stack's face in the plane of the top edge (v = 0), from the bed up to the sheet: the ray crosses that
    // plane over the bed point (x, yf), at height h.
    if (v < 0 && y > kCameraY)
    {
        const double yf =
            m_Shape.pagesTop + m_Shape.height / 2 + (m_Sin * (x - m_Shape.foldX) - m_Shape.height / 2) / m_Cos;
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
    ToBook(x, y, uc, vc);
    if (uc >= -(m_Left.reach + kCoverMargin) && uc < m_Right.reach + kCoverMargin && vc >= -kCoverTopBottom &&
        vc < m_Shape.height + kCoverTopBottom)
        return kCoverClass;
    return kBedClass;
}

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

CBookModel::SColumn CBookModel::Column(double x) const
{
    SColumn c;
    const double u = x - m_Shape.foldX;
    c.right = u >= 0;
    const SProfile& p = c.right ? m_Right : m_Left;
    const double d = std::fabs(u);
    c.sheet = d <= p.reach;
    c.z = p.Z(std::min(d, p.reach));
    c.factor = (kCameraHeight - c.z) / kCameraHeight;
    c.arc = c.sheet ? p.Arc(d) : 0.0;
    c.cover = u >= -(m_Left.reach + kCoverMargin) && u < m_Right.reach + kCoverMargin;
    return c;
}

uint8_t CBookModel::Seen(const SColumn& c, double x, double y) const
{
    for (const SFinger& f : m_Fingers)
        if (InFinger(f, x, y))
            return kSkinClass;
    const double v = kCameraY + (y - kCameraY) * c.factor - m_Shape.pagesTop;
    if (c.sheet && v >= 0 && v < m_Shape.height)
        return Sheet(c.right, c.arc, v);
    if (c.sheet && v < 0 && y > kCameraY)
    {
        const double h = kCameraHeight * (1.0 - (m_Shape.pagesTop - kCameraY) / (y - kCameraY));
        if (h >= 0 && h <= c.z)
            return kStackClass;
    }
    const double vc = y - m_Shape.pagesTop;
    return c.cover && vc >= -kCoverTopBottom && vc < m_Shape.height + kCoverTopBottom ? kCoverClass : kBedClass;
}

void CBookModel::RenderSpan(const SPageWindow& window, double y0, double y1, uint64_t first, uint32_t count,
                            uint8_t* out, bool flat, const SOptics* optics, int channel) const
{
    const int channels = window.colour ? 3 : 1;
    if (window.dpiX == 0 || !(y1 > y0))
    {
        std::fill(out, out + size_t(count) * size_t(channels), uint8_t(0));
        return;
    }
    const double px = kMmPerInch / window.dpiX;
    const int k = window.dpiX > corvale::kResolutionDpi ? 2 : 4;
    // The pixels' edges on the bed across, and how far the channel's bow moves each edge along the travel (the head
    // as the table lies without optics): a pixel's samples lie between its two edges.
    std::vector<double> edgeX(size_t(count) + 1), edgeBow(size_t(count) + 1, 0.0);
    for (uint32_t i = 0; i <= count; ++i)
    {
        const double sensor = double(first + i) * px;
        edgeX[i] = optics ? optics->TableX(channel, sensor) : sensor;
        if (optics)
            edgeBow[i] = optics->Bow(channel, sensor);
    }
    // A book lying straight sees the same sheet point along a column at every height: its columns are worked
    // out once for a row of pixels (corners and samples) and kept while the same row follows. One cache a
    // channel, so that the three rows of a colour head drawn in turn keep theirs.
    struct SCache
    {
        uint64_t model = 0; // the model's serial: a model made later at the same address is another model
        std::vector<double> edgeX, edgeBow;
        double y = 0;
        bool flat = false;
        std::vector<SColumn> columns;    // at the corners, then at the k samples of each pixel
        std::vector<uint8_t> lastBottom; // the corners of the row last drawn, at its bottom y
    };
    thread_local SCache caches[4];
    SCache& cache = caches[optics != nullptr && channel >= 0 && channel < 3 ? channel : 3];
    const bool straight = !flat && m_Sin == 0.0;
    const bool same =
        cache.model == m_nSerial && cache.flat == flat && cache.edgeX == edgeX && cache.edgeBow == edgeBow;
    if (!same)
    {
        cache = SCache();
        cache.model = m_nSerial;
        cache.edgeX = edgeX;
        cache.edgeBow = edgeBow;
        cache.flat = flat;
        if (straight)
        {
            cache.columns.resize((size_t(count) + 1) * size_t(k + 1));
            for (uint32_t i = 0; i <= count; ++i)
            {
                SColumn* c = &cache.columns[size_t(i) * size_t(k + 1)];
                c[0] = Column(edgeX[i]);
                for (int a = 0; a < k && i < count; ++a)
                    c[1 + a] = Column(edgeX[i] + (edgeX[i + 1] - edgeX[i]) * (a + 0.5) / k);
            }
        }
    }
    // Sample a (-1: the pixel's left corner) of pixel i at the line's height y.
    const auto at = [&](uint32_t i, int a, double y) {
        const double t = a < 0 ? 0.0 : (a + 0.5) / k;
        const double x = edgeX[i] + (i < count ? (edgeX[i + 1] - edgeX[i]) * t : 0.0);
        if (optics)
            y += edgeBow[i] + (i < count ? (edgeBow[i + 1] - edgeBow[i]) * t : 0.0);
        if (flat)
            return Flat(x, y);
        if (straight)
            return Seen(cache.columns[size_t(i) * size_t(k + 1) + size_t(a + 1)], x, y);
        return Seen(x, y);
    };
    // What lies at the pixels' corners: a pixel whose four corners see the same thing is that thing (nothing
    // drawn is narrower than a pixel); the others are sampled k x k over their area.
    std::vector<uint8_t> top(size_t(count) + 1), bottom(size_t(count) + 1);
    const bool follows = same && cache.y == y0 && cache.lastBottom.size() == top.size();
    for (uint32_t i = 0; i <= count; ++i)
    {
        top[i] = follows ? cache.lastBottom[i] : at(i, -1, y0);
        bottom[i] = at(i, -1, y1);
    }
    cache.lastBottom = bottom;
    cache.y = y1;
    const double norm = 1.0 / double(k * k);
    for (uint32_t i = 0; i < count; ++i)
    {
        double acc[3] = {0, 0, 0};
        const uint8_t c = top[i];
        if (top[i + 1] == c && bottom[i] == c && bottom[i + 1] == c)
        {
            acc[0] = kColours[c].r;
            acc[1] = kColours[c].g;
            acc[2] = kColours[c].b;
        }
        else
            for (int a = 0; a < k; ++a)
                for (int b = 0; b < k; ++b)
                {
                    const SRgb& s = kColours[at(i, a, y0 + (y1 - y0) * (b + 0.5) / k)];
                    acc[0] += s.r * norm;
                    acc[1] += s.g * norm;
                    acc[2] += s.b * norm;
                }
        if (window.colour)
        {
            out[3 * i] = Byte(acc[0]);
            out[3 * i + 1] = Byte(acc[1]);
            out[3 * i + 2] = Byte(acc[2]);
        }
        else
            out[i] = Byte(0.299 * acc[0] + 0.587 * acc[1] + 0.114 * acc[2]);
    }
}

} // namespace scuemu
