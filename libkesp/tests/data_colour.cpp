// Colour conversions: the documented hues, Python's colorsys as an independent HSV reference, and the CMYK rules
// (round trip, 8-bit wrap).
#include "libkesp/colour.h"

#include "support/data_support.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using data_test::TempDir;

namespace
{
// An input colour and its expected HSV. Hue uses the full byte: 255 stands for the whole circle,
// so 120 degrees is 85 and 240 degrees is 170.
struct HsvCase
{
    unsigned char r, g, b, h, s, v;
};

TEST(Colour, HsvOfPrimariesAndGreys)
{
    // Fractions are cut off, not rounded: yellow at 60 degrees is 42.5 and gives 42, magenta at
    // 300 degrees is 212.5 and gives 212. Greys have no hue and are expected with hue and
    // saturation 0.
    for (HsvCase c : {HsvCase{255, 0, 0, 0, 255, 255},
                      {0, 255, 0, 85, 255, 255},
                      {0, 0, 255, 170, 255, 255},
                      {0, 0, 0, 0, 0, 0},
                      {128, 128, 128, 0, 0, 128},
                      {255, 255, 255, 0, 0, 255},
                      {255, 255, 0, 42, 255, 255},
                      {255, 0, 255, 212, 255, 255}})
    {
        // Starting at 1 shows that the function really writes the zeros expected for black and
        // greys.
        unsigned char h = 1, s = 1, v = 1;
        rgb2hsv(c.r, c.g, c.b, h, s, v);
        EXPECT_EQ(h, c.h) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(s, c.s) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(v, c.v) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

// Prints the scaled values unrounded, as %r keeps the full precision of a double. The cut to an
// integer is made on the C++ side.
const char* kColorsys = R"(
import colorsys, sys
for line in open(sys.argv[1]):
    r, g, b = (int(t) for t in line.split())
    h, s, v = colorsys.rgb_to_hsv(r / 255.0, g / 255.0, b / 255.0)
    print('%r %r %r' % (h * 255, s * 255, v * 255))
)";

TEST(Colour, HsvAgreesWithColorsys)
{
    if (!data_test::HavePython())
        GTEST_SKIP() << "no " << data_test::kPython;
    // Nine levels, with both ends and their neighbours, give 729 combinations. They go through one
    // file, so Python starts only once.
    std::vector<int> levels = {0, 1, 17, 64, 100, 128, 199, 254, 255};
    std::vector<std::array<int, 3>> colours;
    for (int r : levels)
        for (int g : levels)
            for (int b : levels)
                colours.push_back({r, g, b});
    TempDir dir;
    {
        // The enclosing block closes the file before the script reads it.
        std::ofstream out(dir.file("rgb.txt"));
        for (const auto& c : colours)
            out << c[0] << ' ' << c[1] << ' ' << c[2] << '\n';
    }
    std::string output;
    ASSERT_EQ(data_test::RunPython(dir, kColorsys, {dir.file("rgb.txt")}, output), 0) << output;
    std::istringstream lines(output);
    for (const auto& c : colours)
    {
        double h = 0, s = 0, v = 0;
        // Lines and colours are matched by order alone, so a missing line has to stop the test:
        // every later pair would be out of step.
        ASSERT_TRUE(lines >> h >> s >> v);
        unsigned char H, S, V;
        rgb2hsv((unsigned char)c[0], (unsigned char)c[1], (unsigned char)c[2], H, S, V);
        // Truncation of values a rounding step away from an integer may fall either side.
        EXPECT_NEAR(H, int(h), 1) << c[0] << "," << c[1] << "," << c[2];
        EXPECT_NEAR(S, int(s), 1) << c[0] << "," << c[1] << "," << c[2];
        EXPECT_NEAR(V, int(v), 1) << c[0] << "," << c[1] << "," << c[2];
    }
}

TEST(Colour, CmykTakesTheBlackOut)
{
    unsigned char c, m, y, k;
    // Black is 255 minus the largest channel, here 0. Each ink is what then remains: 255 - 128 - 0
    // = 127 for magenta.
    rgb2cmyk(255, 128, 0, c, m, y, k);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(m, 127);
    EXPECT_EQ(y, 255);
    EXPECT_EQ(k, 0);
    // The largest channel is 150, so black is 105, cyan 255 - 50 - 105 = 100, and yellow 255 - 150
    // - 105 = 0.
    rgb2cmyk(50, 100, 150, c, m, y, k);
    EXPECT_EQ(k, 105);
    EXPECT_EQ(c, 100);
    EXPECT_EQ(m, 50);
    EXPECT_EQ(y, 0);
}

TEST(Colour, CmykRoundTripsEveryColour)
{
    // The steps give 52, 86 and 37 levels, 165464 colours in all. Red and green reach 255, blue
    // stops at 252.
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 3)
            for (int b = 0; b < 256; b += 7)
            {
                unsigned char c, m, y, k, R, G, B;
                rgb2cmyk((unsigned char)r, (unsigned char)g, (unsigned char)b, c, m, y, k);
                // The sum equals 255 - r, so it fits in a byte and the way back cannot wrap for
                // inks made by rgb2cmyk. The next test covers other inks.
                ASSERT_LE(c + k, 255);
                cmyk2rgb(c, m, y, k, R, G, B);
                ASSERT_EQ(R, r);
                ASSERT_EQ(G, g);
                ASSERT_EQ(B, b);
            }
}

TEST(Colour, CmykSumsAbove255WrapInEightBits)
{
    unsigned char r, g, b;
    cmyk2rgb(200, 0, 56, 100, r, g, b);
    EXPECT_EQ(r, 255 - (300 - 256)); // 200 + 100 wraps to 44
    EXPECT_EQ(g, 155);
    EXPECT_EQ(b, 255 - 156);
    cmyk2rgb(0, 0, 0, 255, r, g, b);
    EXPECT_EQ(r, 0);
}

TEST(Colour, Achromaticity)
{
    EXPECT_EQ(achromaticity(255, 255, 255), 255);
    // One channel at 0 is enough for 0. The results fit the smallest channel's share of 255 as a
    // factor, with fractions cut: 26.86 gives 26 and 10.2 gives 10.
    EXPECT_EQ(achromaticity(0, 200, 200), 0);
    EXPECT_EQ(achromaticity(100, 200, 50), 26); // 50 / 255 * 137
    EXPECT_EQ(achromaticity(51, 51, 51), 10);   // 0.2 * 51
}
} // namespace
