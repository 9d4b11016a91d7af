// Helpers of the page-correction tests: a host that records the debug drawing, a capture of the debug output,
// images as the engine takes them, and small raster fixtures.
#pragma once

#include "base/DrawOnImage.h"
#include "base/Ivarn.h"
#include "engine/TEXTCURVE.h"

#include "libpixmo/image.h"

#include <windows.h>

#include "KORVA/IMG.h"

#include "OwnedImage.h"
#include "ThreadTesting.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fvtest
{
// Every drawing call, in order: kind 'm' mark, 'l' line, 't' label, 'e' end of a batch.
struct DrawCall
{
    char kind;
    int target;
    CPoint a, b;
    int colour;
    std::string text;
};

class RecordingHost : public Ivarn
{
public:
    int DrawMark(int target, CPoint point, int colour) override
    {
        calls.push_back({'m', target, point, CPoint(), colour, ""});
        return 0;
    }
    int DrawLabel(int target, CPoint point, CString text) override
    {
        calls.push_back({'t', target, point, CPoint(), 0, text.GetString()});
        return 0;
    }
    int DrawLine(int target, CPoint from, CPoint to, int colour) override
    {
        calls.push_back({'l', target, from, to, colour, ""});
        return 0;
    }
    int DrawRect(int, CRect, int) override
    {
        return 0;
    }
    int EndDrawing(int target, int image) override
    {
        calls.push_back({'e', target, CPoint(image, 0), CPoint(), 0, ""});
        return 0;
    }
    size_t count(char kind) const
    {
        size_t n = 0;
        for (const DrawCall& c : calls)
            n += c.kind == kind;
        return n;
    }
    std::vector<DrawCall> calls;
};

// Attaches a recording host while it lives.
class AttachedHost
{
public:
    AttachedHost()
    {
        TEXTCURVE::globApplication_TT = &host;
    }
    ~AttachedHost()
    {
        TEXTCURVE::globApplication_TT = nullptr;
    }
    RecordingHost host;
};

// Collects the debug output (narrow and wide, as UTF-8) while it lives.
using DebugCapture = korvatest::CDebugCapture;

// An image as the engine takes its input: top-down rows in blue-green-red order, every byte fill, over pixels the
// test owns.
struct OwnedImg : korvatest::COwnedImage
{
    OwnedImg(int w, int h, int channels, unsigned char fill = 0, float dpi = 300.0f) : COwnedImage(w, h, channels, dpi)
    {
        std::fill(pixels.begin(), pixels.end(), fill);
        img.bTopDown = 1;
        img.ColChannelUsage = CCH_BGR;
    }
    unsigned char& at(int x, int y, int c = 0)
    {
        return At(x, y, c);
    }
    // Every channel of the pixels x0 <= x < x1, y0 <= y < y1.
    void fill(int x0, int y0, int x1, int y1, unsigned char v)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int c = 0; c < img.pixelpitch; ++c)
                    at(x, y, c) = v;
    }
    // Byte i of the buffer becomes (i * step) modulo 256: every neighbour differs.
    void pattern(unsigned step)
    {
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = (unsigned char)((i * step) % 256);
    }
};

// An owned, zeroed, packed 8-bit image of w x h pixels and the given channels, at dpi.
inline std::unique_ptr<image_t> MakeImage(int w, int h, int channels, double dpi = 300.0)
{
    raster_descriptor_t shape(libkesp::vector2t_t<int>(w, h), channels);
    shape.resolution = libkesp::vector2t_t<double>(dpi, dpi);
    return std::make_unique<image_t>(shape);
}

inline unsigned char& At(const raster_descriptor_t& v, int x, int y, int c = 0)
{
    return v.data_pointer[size_t(y) * size_t(v.line_stride / 8) + size_t(x) * size_t(v.pixel_stride / 8) + size_t(c)];
}
// A synthetic open book with known geometry. Book frame: v runs down the book's axis (the fold), u across it to
// the right; the axis passes through the centre (cx, cy) and leans by tilt degrees (going down, x grows by
// tan(tilt) per row). Each page is |u| <= pageWidth wide; its upper edge is v = top(u), its lower edge v = bottom(u),
// both bending towards the middle of the book near the fold. A shadow darkens the left page towards the fold,
// so the fold is one step from dark to bright.
struct BookSpec
{
    int width = 2400, height = 1800;
    double dpi = 300.0;
    int channels = 3;
    double cx = 1200.0, cy = 900.0;
    double tilt = 0.0;         // degrees
    double pageWidth = 1000.0; // each page
    double leftPageWidth = -1; // the left page's, when it differs (below 0: the same)
    double pageHeight = 1400.0;
    double topDip = 40.0;      // the upper edge lies this much lower at the fold
    double topDipRight = -1.0; // the right page's dip, when it differs (below 0: the same)
    double bottomRise = 25.0;  // the lower edge lies this much higher at the fold
    double bend = 120.0;       // decay length of the bends
    double shadow = 12.0;      // width of the fold shadow
    int paper = 215, background = 25;
    bool twoPages = true; // false: one flat sheet without fold or shadow
    // A bright card beside the book, above its middle (image pixels; none when its width is 0): the region map of
    // a real scan always holds more regions than the two pages.
    double cardX = 1050, cardY = 40, cardWidth = 300, cardHeight = 90;

    double top(double u) const
    {
        const double dip = u > 0.0 && topDipRight >= 0.0 ? topDipRight : topDip;
        return -pageHeight / 2.0 + (twoPages ? dip * std::exp(-std::fabs(u) / bend) : 0.0);
    }
    double bottom(double u) const
    {
        return pageHeight / 2.0 - (twoPages ? bottomRise * std::exp(-std::fabs(u) / bend) : 0.0);
    }
    double widthOf(double u) const
    {
        return u < 0.0 && leftPageWidth >= 0.0 ? leftPageWidth : pageWidth;
    }
    double rad() const
    {
        return tilt * 3.14159265358979323846 / 180.0;
    }
    // Book frame of an image point and back.
    void toBook(double x, double y, double& u, double& v) const
    {
        const double c = std::cos(rad()), s = std::sin(rad());
        u = (x - cx) * c - (y - cy) * s;
        v = (x - cx) * s + (y - cy) * c;
    }
    void toImage(double u, double v, double& x, double& y) const
    {
        const double c = std::cos(rad()), s = std::sin(rad());
        x = cx + u * c + v * s;
        y = cy - u * s + v * c;
    }
    // Brightness at an image point.
    int value(double x, double y) const
    {
        if (cardX <= x && x < cardX + cardWidth && cardY <= y && y < cardY + cardHeight)
            return paper;
        double u, v;
        toBook(x, y, u, v);
        if (std::fabs(u) > widthOf(u) || v < top(u) || v > bottom(u))
            return background;
        if (!twoPages)
            return paper;
        if (u >= 0.0)
            return paper;
        const double d = u / shadow;
        return int(paper * (1.0 - 0.75 * std::exp(-d * d)));
    }
};

// The same book at another resolution: every length scaled by dpi / spec.dpi.
inline BookSpec ScaledBook(BookSpec spec, double dpi)
{
    const double k = dpi / spec.dpi;
    spec.width = int(spec.width * k);
    spec.height = int(spec.height * k);
    for (double* v : {&spec.cx, &spec.cy, &spec.pageWidth, &spec.pageHeight, &spec.topDip, &spec.bottomRise, &spec.bend,
                      &spec.shadow, &spec.cardX, &spec.cardY, &spec.cardWidth, &spec.cardHeight})
        *v *= k;
    if (spec.leftPageWidth >= 0.0)
        spec.leftPageWidth *= k;
    spec.dpi = dpi;
    return spec;
}

// The rendered book with its image record (the record points into pixels).
struct BookImage
{
    std::vector<unsigned char> pixels;
    IMG img{};
};

inline std::unique_ptr<BookImage> RenderBook(const BookSpec& b)
{
    auto out = std::make_unique<BookImage>();
    const int pitch = b.width * b.channels;
    out->pixels.assign(size_t(pitch) * size_t(b.height), 0);
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
        {
            // 2 x 2 supersampling softens the edges as a lens would.
            int sum = 0;
            for (double dy : {0.25, 0.75})
                for (double dx : {0.25, 0.75})
                    sum += b.value(x + dx, y + dy);
            const unsigned char v = (unsigned char)(sum / 4);
            for (int c = 0; c < b.channels; ++c)
                out->pixels[size_t(y) * size_t(pitch) + size_t(x * b.channels + c)] = v;
        }
    IMG& img = out->img;
    img.pImg = out->pixels.data();
    img.width = b.width;
    img.height = b.height;
    img.numColorChannels = b.channels;
    img.pixelpitch = b.channels;
    img.effLinePitch = pitch;
    img.bTopDown = 1;
    img.res_dpi = float(b.dpi);
    img.res_dpi_vert = float(b.dpi);
    img.ColChannelUsage = CCH_RGB;
    return out;
}

// A synthetic opened ring binder: pages as rectangles [x0, x1) x [y0, y1) of the unturned binder, turned by angle
// degrees about (cx, cy), paper on a dark background.
struct BinderSpec
{
    int width = 2400, height = 1800;
    double cx = 1200, cy = 900;
    double angle = 0.0;
    struct Page
    {
        double x0, y0, x1, y1;
    };
    std::vector<Page> pages = {{150, 150, 1150, 1650}, {1250, 150, 2250, 1650}};
    int paper = 225, background = 30;

    // An unturned point's place in the image.
    void turn(double x, double y, double& u, double& v) const
    {
        const double a = angle * 3.14159265358979323846 / 180.0;
        u = cx + (x - cx) * std::cos(a) - (y - cy) * std::sin(a);
        v = cy + (x - cx) * std::sin(a) + (y - cy) * std::cos(a);
    }
    int value(double x, double y) const
    {
        // The inverse turn is the turn by -angle.
        const double a = -angle * 3.14159265358979323846 / 180.0;
        const double u = cx + (x - cx) * std::cos(a) - (y - cy) * std::sin(a);
        const double v = cy + (x - cx) * std::sin(a) + (y - cy) * std::cos(a);
        for (const Page& p : pages)
            if (p.x0 <= u && u < p.x1 && p.y0 <= v && v < p.y1)
                return paper;
        return background;
    }
};

inline std::unique_ptr<BookImage> RenderBinder(const BinderSpec& b)
{
    auto out = std::make_unique<BookImage>();
    const int pitch = b.width * 3;
    out->pixels.assign(size_t(pitch) * size_t(b.height), 0);
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
        {
            const unsigned char v = (unsigned char)b.value(x + 0.5, y + 0.5);
            for (int c = 0; c < 3; ++c)
                out->pixels[size_t(y) * size_t(pitch) + size_t(x * 3 + c)] = v;
        }
    IMG& img = out->img;
    img.pImg = out->pixels.data();
    img.width = b.width;
    img.height = b.height;
    img.numColorChannels = 3;
    img.pixelpitch = 3;
    img.effLinePitch = pitch;
    img.res_dpi = img.res_dpi_vert = 300;
    img.ColChannelUsage = CCH_RGB;
    return out;
}

// An image record over a buffer of one value (w x h pixels of the given channels) at dpi.
inline std::unique_ptr<BookImage> FlatImage(int w, int h, int channels, unsigned char value, double dpi = 300.0)
{
    auto out = std::make_unique<BookImage>();
    out->pixels.assign(size_t(w) * size_t(h) * size_t(channels), value);
    IMG& img = out->img;
    img.pImg = out->pixels.data();
    img.width = w;
    img.height = h;
    img.numColorChannels = channels;
    img.pixelpitch = channels;
    img.effLinePitch = w * channels;
    img.res_dpi = img.res_dpi_vert = float(dpi);
    img.ColChannelUsage = CCH_RGB;
    return out;
}
} // namespace fvtest
