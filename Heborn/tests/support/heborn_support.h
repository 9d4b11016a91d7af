// Helpers of the page-height tests: the object with its state opened up, synthetic book images with known sides
// and page curves running from the fold to near the sides.
#pragma once

#include "Heborn.h"

#include "OwnedImage.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// Exact comparison of the plain point values, for the tests' expectations.
inline bool operator==(const Point& a, const Point& b)
{
    return a.x == b.x && a.y == b.y;
}
inline bool operator==(const P3D& a, const P3D& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

namespace hebornTest
{
// The object with the members the tests check.
class TestableHeborn : public Heborn
{
public:
    TestableHeborn(double scale, int w, int h, double p1 = 11617.2047, double p2 = 2005.6) : Heborn(scale, p1, p2)
    {
        Size(w, h);
    }
    using Heborn::area;
    using Heborn::cornerBottomLeft;
    using Heborn::cornerTopRight;
    using Heborn::FindSegments;
    using Heborn::left2D;
    using Heborn::left3D;
    using Heborn::leftExtension;
    using Heborn::leftFoldLine;
    using Heborn::leftLowerEnd;
    using Heborn::leftUpperEnd;
    using Heborn::lowerFoldPoint;
    using Heborn::right3D;
    using Heborn::rightBorder;
    using Heborn::rightExtension;
    using Heborn::rightFoldLine;
    using Heborn::scale;
    using Heborn::scaledGeomA;
    using Heborn::scaledGeomB;
    using Heborn::sizeLeft0;
    using Heborn::sizeLeft1;
    using Heborn::topBorder;
    using Heborn::upperFoldPoint;
};

// The scale and size of an object made by the factory (a Heborn, not a TestableHeborn).
struct FactoryView : Heborn
{
    static double Scale(const Heborn& h)
    {
        return h.*(&FactoryView::scale);
    }
    static double GeomA(const Heborn& h)
    {
        return h.*(&FactoryView::scaledGeomA);
    }
    static double GeomB(const Heborn& h)
    {
        return h.*(&FactoryView::scaledGeomB);
    }
    static int Width(const Heborn& h)
    {
        return h.*(&FactoryView::width);
    }
    static int Height(const Heborn& h)
    {
        return h.*(&FactoryView::height);
    }
};

// A synthetic image behind an IMG record.
struct Picture : korvatest::COwnedImage
{
    Picture(int w, int h, int channels, float dpi = 300.0f) : COwnedImage(w, h, channels, dpi)
    {
    }
    // A binary grey PGM of the first channel, for the Python references.
    void SavePgm(const std::string& path)
    {
        std::ofstream out(path, std::ios::binary);
        out << "P5\n" << img.width << " " << img.height << "\n255\n";
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                out.put(char(At(x, y)));
    }
};

// An open book on the plate as the scanner sees it: the plate a noisy dark grey, the two pages flat white (the
// sensor clips paper) between the sides, top and bottom given in pixels.
inline void DrawBook(Picture& p, int left, int right, int top, int bottom)
{
    uint32_t state = 12345u;
    for (int y = 0; y < p.img.height; ++y)
        for (int x = 0; x < p.img.width; ++x)
        {
            state = state * 1664525u + 1013904223u;
            const bool page = x >= left && x < right && y >= top && y < bottom;
            const unsigned char v = page ? 255 : (unsigned char)(10 + (state >> 24) % 50);
            for (int c = 0; c < p.img.numColorChannels; ++c)
                p.At(x, y, c) = v;
        }
}

// A straight curve from the fold outwards in steps of 10 pixels (dir -1 to the left, +1 to the right).
inline std::vector<Point> StraightCurve(double foldX, double y, double endX, double dir, double slope = 0.0)
{
    std::vector<Point> curve;
    for (double x = foldX; dir < 0 ? x >= endX : x <= endX; x += 10.0 * dir)
        curve.push_back(Point(x, y + slope * (x - foldX)));
    return curve;
}
} // namespace hebornTest
