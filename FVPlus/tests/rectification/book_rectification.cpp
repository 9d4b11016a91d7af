// The book geometry's curve preparation and rectification on drawn books of known shape: a page whose rows follow
// its curved upper edge is unrolled by the grids and the two resampling workers back to the flat page it was drawn
// from; the usability rules, the extension clamp, the copies without fold and the empty edited result.
#include "rectification/BookGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// A two-page book, fold at x = fold: the upper edge y = top(x) dips towards the fold, the lower edge is the upper
// one moved down by the page height, and row v of a page runs along top(x) + v. u is the length along the upper
// edge from the fold. Each page carries its own smooth pattern of (u, v).
struct CurvedBook
{
    int width = 1400, height = 900;
    double fold = 700, pageWidth = 600, pageHeight = 560, dip = 40, decay = 120, edge = 150;
    std::vector<double> arc; // arc length from the fold to column x, per column

    double top(double x) const
    {
        return edge + dip * std::exp(-std::fabs(x - fold) / decay);
    }
    static int pattern(double u, double v, int channel, bool right)
    {
        const double a = right ? 53.0 : 61.0, b = right ? 47.0 : 43.0;
        return int(128 + 60 * std::sin(2 * kPi * u / a + channel) * std::cos(2 * kPi * v / b) + 0.5);
    }
    void measure()
    {
        arc.assign(size_t(width), 0.0);
        // Integrate |(1, top')| in fine steps outwards from the fold on both sides.
        const int steps = 64;
        for (int dir : {1, -1})
        {
            double s = 0, x = fold;
            for (int c = int(fold); c >= 0 && c < width; c += dir)
            {
                while (dir * (c - x) > 1e-9)
                {
                    const double x1 = x + dir * (1.0 / steps);
                    s += std::hypot(x1 - x, top(x1) - top(x));
                    x = x1;
                }
                arc[size_t(c)] = s;
            }
        }
    }
    std::vector<unsigned char> render() const
    {
        std::vector<unsigned char> pixels(size_t(width) * height * 3, 20);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const double v = y - top(x);
                if (v < 0 || v > pageHeight || std::fabs(x - fold) > pageWidth)
                    continue;
                for (int c = 0; c < 3; ++c)
                    pixels[size_t(y) * width * 3 + size_t(x) * 3 + c] =
                        (unsigned char)pattern(arc[size_t(x)], v, c, x >= fold);
            }
        return pixels;
    }
    // The page curves as the fold finder hands them in: points every 5 pixels from the fold outwards.
    CurveSet curves(bool right) const
    {
        CurveSet set(2);
        for (int j = 0; j * 5 <= pageWidth; ++j)
        {
            const double x = fold + (right ? 5.0 : -5.0) * j;
            set[0].push_back(Point(x, top(x)));
            set[1].push_back(Point(x, top(x) + pageHeight));
        }
        return set;
    }
};

struct Image
{
    std::vector<unsigned char> pixels;
    IMG img{};
    Image(int w, int h, std::vector<unsigned char> data = {}) : pixels(std::move(data))
    {
        pixels.resize(size_t(w) * h * 3);
        img.pImg = pixels.data();
        img.width = w;
        img.height = h;
        img.numColorChannels = img.pixelpitch = 3;
        img.effLinePitch = w * 3;
        img.bTopDown = 1;
        img.res_dpi = img.res_dpi_vert = 300.0f;
    }
    int at(int x, int y, int c) const
    {
        return pixels[size_t(y) * img.effLinePitch + size_t(x) * 3 + c];
    }
};

struct BookRectification : ::testing::Test
{
    void SetUp() override
    {
        Rectification::is3DShading = false;
        rotAT = 0;
    }
};

TEST_F(BookRectification, BothPagesOfACurvedBookUnrollToTheirFlatPages)
{
    CurvedBook book;
    book.measure();
    Image source(book.width, book.height, book.render()), target(book.width, book.height);
    const IMG* image = &source.img;
    BookGeometry g(image);
    g.SetFolderState(true);
    CurveSet left = book.curves(false), right = book.curves(true);
    ASSERT_TRUE(g.computeSplineCurvatureS(&left, &right, nullptr));
    g.RetrieveRectification(target.img, false, nullptr);

    // The right page's first cross line stands at the fold, its rows from the upper edge at the fold downwards:
    // target (fold + u, top(fold) + v) shows the flat page at (u, v). The left page's lines take their source on
    // the next line outwards: its u is 10 pixels more than the distance from the fold.
    const double y0 = book.top(book.fold);
    double sum = 0;
    int count = 0, large = 0;
    // Down to the lower edge: the grid reaches the lower curve.
    for (int y = int(y0) + 10; y < int(y0 + book.pageHeight) - 2; y += 3)
        for (int x = 150; x < 1250; x += 3)
        {
            if (std::abs(x - 700) < 3)
                continue;
            const bool rightPage = x >= 700;
            const double u = rightPage ? x - 700.0 : 710.0 - x;
            const double v = y - y0;
            for (int c = 0; c < 3; ++c)
            {
                const int d = std::abs(target.at(x, y, c) - CurvedBook::pattern(u, v, c, rightPage));
                sum += d;
                ++count;
                large += d > 12;
            }
        }
    EXPECT_LT(sum / count, 2.5);
    EXPECT_LT(large, count / 200) << "of " << count;
    // The page's last rows are there, across both pages.
    for (int x = 150; x < 1250; x += 50)
        EXPECT_NE(target.at(x, int(y0 + book.pageHeight) - 3, 1), 0) << "column " << x;
    // Above the upper edge and below the lower edge at the fold the target keeps its zeros.
    EXPECT_EQ(target.at(900, int(y0) - 5, 0), 0);
    EXPECT_EQ(target.at(900, int(y0 + book.pageHeight) + 5, 0), 0);
}

TEST_F(BookRectification, CurvesOfTwentyPointsAreTooShortForABook)
{
    CurvedBook book;
    Image source(book.width, book.height);
    const IMG* image = &source.img;
    BookGeometry g(image);
    g.SetFolderState(true);
    CurveSet left = book.curves(false), right = book.curves(true);
    for (auto& c : left)
        c.resize(21);
    for (auto& c : right)
        c.resize(21);
    CurveSet shortRight = right;
    shortRight[1].resize(20);
    EXPECT_FALSE(g.computeSplineCurvatureS(&left, &shortRight, nullptr));
    EXPECT_FALSE(g.CurvesUsable());
    EXPECT_TRUE(g.GetLeftSplines()->empty());
    EXPECT_TRUE(g.computeSplineCurvatureS(&left, &right, nullptr));
    // A second call returns at once without touching the prepared curves.
    const size_t prepared = g.PreparedCurve(true, 0).size();
    CurveSet other = book.curves(true);
    EXPECT_TRUE(g.computeSplineCurvatureS(&left, &other, nullptr));
    EXPECT_EQ(g.PreparedCurve(true, 0).size(), prepared);
}

TEST_F(BookRectification, ATurnedScanNeedsOnlyOneUsablePageAndOfficeScansGoOnWithout)
{
    CurvedBook book;
    Image source(book.width, book.height);
    const IMG* image = &source.img;
    {
        BookGeometry g(image);
        g.SetOffice(2);
        CurveSet left = book.curves(false), none;
        EXPECT_TRUE(g.computeSplineCurvatureS(&left, &none, nullptr));
    }
    {
        BookGeometry g(image);
        g.SetOffice(128);
        CurveSet left = book.curves(false), tiny(2);
        tiny[0] = {Point(1, 1)};
        EXPECT_TRUE(g.computeSplineCurvatureS(&left, &tiny, nullptr));
        EXPECT_TRUE(g.PreparedCurve(true, 0).empty());
    }
}

TEST_F(BookRectification, ExtensionsStopTenPixelsFromTheImageBorder)
{
    CurvedBook book;
    book.pageWidth = 690; // the page reaches the image's right edge
    Image source(book.width, book.height);
    const IMG* image = &source.img;
    BookGeometry g(image);
    g.SetFolderState(true);
    CurveSet left = book.curves(false), right = book.curves(true);
    ASSERT_TRUE(g.computeSplineCurvatureS(&left, &right, nullptr));
    for (bool r : {false, true})
        for (int c = 0; c < 2; ++c)
            for (const Point& p : g.PreparedCurve(r, c))
            {
                EXPECT_GE(p.x, 10.0 - 1e-9);
                EXPECT_LE(p.x, book.width - 10 + 10.0); // the last equidistant step may pass the clamp once
            }
}

// The prepared curves reach beyond the found ones towards the page's outer edge, as far on the page at 600 dpi as
// at 300: the same book at twice the resolution reaches twice as many pixels out on both pages and both edges.
TEST_F(BookRectification, TheReachBeyondTheCurvesIsAsFarOnThePageAtEveryResolution)
{
    CurvedBook book;
    const auto reach = [&](int dpi) {
        const double k = dpi / 300.0;
        Image source(int(book.width * k), int(book.height * k));
        source.img.res_dpi = source.img.res_dpi_vert = float(dpi);
        const IMG* image = &source.img;
        BookGeometry g(image);
        g.SetFolderState(true);
        // The fold finder's points at the image's resolution, as many along the page at either.
        CurveSet sets[2] = {book.curves(false), book.curves(true)};
        for (CurveSet& set : sets)
            for (std::vector<Point>& curve : set)
                for (Point& p : curve)
                    p = p * k;
        CurveSet left = sets[0], right = sets[1];
        EXPECT_TRUE(g.computeSplineCurvatureS(&left, &right, nullptr));
        std::vector<double> out; // in 300-dpi pixels, beyond each curve's last found point
        for (bool r : {false, true})
            for (int c = 0; c < 2; ++c)
            {
                const std::vector<Point>& prepared = g.PreparedCurve(r, c);
                const double end = (r ? right : left)[size_t(c)].back().x;
                out.push_back(prepared.empty() ? 0.0 : (r ? prepared.back().x - end : end - prepared.back().x) / k);
            }
        return out;
    };
    const std::vector<double> at300 = reach(300), at600 = reach(600);
    for (size_t i = 0; i < at300.size(); ++i)
    {
        EXPECT_GT(at300[i], 60.0) << i;
        // One equidistant step of 10 pixels at 600 dpi is 5 at 300.
        EXPECT_NEAR(at600[i], at300[i], 10.0) << i;
    }
}

TEST_F(BookRectification, WithoutFoldTheTargetBecomesACopyOfTheSource)
{
    Image source(200, 100), target(200, 100);
    for (size_t i = 0; i < source.pixels.size(); ++i)
        source.pixels[i] = (unsigned char)(i * 31);
    source.img.res_dpi = 412.0f;
    const IMG* image = &source.img;
    BookGeometry g(image);
    g.RetrieveRectification(target.img, false, nullptr);
    EXPECT_EQ(target.pixels, source.pixels);
    EXPECT_EQ(target.img.res_dpi, 412.0f);
    EXPECT_EQ(target.img.pImg, target.pixels.data());
}

TEST_F(BookRectification, EditedCurvesTooShortLeaveAnEmptyTarget)
{
    Image source(200, 100, std::vector<unsigned char>(200 * 100 * 3, 99)), target(200, 100);
    std::fill(target.pixels.begin(), target.pixels.end(), 7);
    const IMG* image = &source.img;
    BookGeometry g(image);
    std::vector<Point> curve;
    for (int i = 0; i < 20; ++i)
        curve.push_back(Point(100 + i, 10));
    g.SetSplinePoints(curve, true, true);
    g.SetSplinePoints(curve, true, false);
    g.SetSplinePoints(curve, false, true);
    g.SetSplinePoints(curve, false, false);
    g.RetrieveRectification(target.img, true, nullptr);
    EXPECT_TRUE(std::all_of(target.pixels.begin(), target.pixels.end(), [](unsigned char v) { return v == 0; }));
}
} // namespace
