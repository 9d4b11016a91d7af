// The page resampler: the truncated bilinear sample along piecewise-linear rows, the dropped supports, the 3-D
// shading lift of light pixels, the transposed writing, images of one channel, and the random band.
#include "rectification/Rectification.h"

#include "support/fvplus_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace
{
using Picture = fvtest::OwnedImg;

// A grid of supports every `step` pixels whose source is target + shift (a translation of the page).
std::vector<supp_sd_t> Grid(int x0, int x1, int y0, int y1, int step, double sx, double sy)
{
    std::vector<supp_sd_t> supports;
    for (int y = y0; y <= y1; y += step)
        for (int x = x0; x <= x1; x += step)
        {
            supp_sd_t s;
            s.target = libkesp::vector2t_t<double>(x, y);
            s.source = libkesp::vector2t_t<double>(x + sx, y + sy);
            supports.push_back(s);
        }
    return supports;
}

void Texture(Picture& p)
{
    for (int y = 0; y < p.img.height; ++y)
        for (int x = 0; x < p.img.width; ++x)
            for (int c = 0; c < p.img.numColorChannels; ++c)
                p.at(x, y, c) = (unsigned char)((x * 7 + y * 13 + c * 50) % 256);
}

struct Resampling : ::testing::Test
{
    void SetUp() override
    {
        rotAT = 0;
        Rectification::is3DShading = false;
        Rectification::m_CorrectFactor[0].clear();
        Rectification::m_CorrectFactor[1].clear();
    }
};

TEST_F(Resampling, AShiftedGridSamplesTheSourceExactlyBetweenItsNodes)
{
    Picture source(120, 90, 3), target(120, 90, 3);
    Texture(source);
    // A fractional shift: every sample is the truncated bilinear mix of four source pixels.
    std::vector<supp_sd_t> supports = Grid(10, 100, 10, 70, 15, 2.25, 3.5);
    rectify_image(source.img, target.img, supports, false, 150, 100);
    // (The first column of a row between node rows may fall just left of its interpolated first node.)
    for (int y = 10; y <= 70; ++y)
        for (int x = 11; x < 100; ++x)
            for (int c = 0; c < 3; ++c)
            {
                const double sx = x + 2.25, sy = y + 3.5;
                const int ix = int(sx), iy = int(sy);
                const double fx = sx - ix, fy = sy - iy;
                const double v = source.at(ix, iy, c) * (1 - fx) * (1 - fy) + source.at(ix + 1, iy, c) * fx * (1 - fy) +
                                 source.at(ix, iy + 1, c) * (1 - fx) * fy + source.at(ix + 1, iy + 1, c) * fx * fy;
                // The step along a row is accumulated: the position drifts by rounding only.
                EXPECT_NEAR(target.at(x, y, c), int(v), 1) << x << "," << y;
            }
    // Outside the support rows and columns nothing is written.
    EXPECT_EQ(target.at(5, 40), 0);
    EXPECT_EQ(target.at(105, 40), 0);
    EXPECT_EQ(target.at(50, 5), 0);
    EXPECT_EQ(target.at(50, 75), 0);
}

TEST_F(Resampling, SupportsOnTheFirstRowOrColumnOrBelowTheTargetAreDropped)
{
    Picture source(60, 60, 3, 100), target(60, 60, 3);
    std::vector<supp_sd_t> supports = Grid(0, 40, 0, 40, 10, 0, 0);
    // Rows y = 0 and columns x = 0 drop out: rows 10 .. 40 and columns 10 .. 40 remain.
    rectify_image(source.img, target.img, supports, false, 150, 100);
    EXPECT_EQ(target.at(5, 20), 0);
    EXPECT_EQ(target.at(20, 5), 0);
    EXPECT_EQ(target.at(20, 20), 100);
    std::vector<supp_sd_t> below = Grid(10, 40, 60, 80, 10, 0, 0);
    Picture empty(60, 60, 3);
    rectify_image(source.img, empty.img, below, false, 150, 100);
    EXPECT_TRUE(std::all_of(empty.pixels.begin(), empty.pixels.end(), [](unsigned char v) { return v == 0; }));
}

TEST_F(Resampling, RowsPairTheirNodesByPositionUpToTheShorterRow)
{
    Picture source(80, 60, 3, 90), target(80, 60, 3);
    std::vector<supp_sd_t> supports = Grid(10, 60, 10, 10, 10, 0, 0);
    std::vector<supp_sd_t> lower = Grid(10, 30, 30, 30, 10, 0, 0);
    supports.insert(supports.end(), lower.begin(), lower.end());
    rectify_image(source.img, target.img, supports, false, 150, 100);
    // Row 20 interpolates three node pairs: columns 10 .. 29 only.
    EXPECT_EQ(target.at(25, 20), 90);
    EXPECT_EQ(target.at(45, 20), 0);
}

TEST_F(Resampling, TheShadingLiftsLightPixelsTowardsTheirWhiteAndKeepsDarkOnes)
{
    // 300 dpi, strength 100, maximum distance 150: stretch (int)(1 * 150 * 60 / 160) = 56.
    Picture source(60, 40, 3), target(60, 40, 3);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
        {
            target.at(x, y, 0) = 0;
            source.at(x, y, 0) = x < 30 ? 200 : 100;
            source.at(x, y, 1) = 200;
            source.at(x, y, 2) = 200;
        }
    // One row of nodes 10 apart: the segment starting at the node at x = 10 uses profile entry 1, the one after
    // it entry 2.
    std::vector<supp_sd_t> supports = Grid(10, 50, 10, 20, 10, 0, 0);
    Rectification::is3DShading = true;
    Rectification::m_CorrectFactor[0] = {0.0, 0.5, 1.0, 0.0, 0.0};
    rectify_image(source.img, target.img, supports, false, 150, 100);
    EXPECT_EQ(target.at(15, 15, 0), 228); // 200 + 0.5 * 56
    EXPECT_GE(target.at(25, 15, 0), 235); // 200 + 56 > 240: the noise band around the white
    EXPECT_LE(target.at(25, 15, 0), 245);
    EXPECT_EQ(target.at(35, 15, 0), 100); // below half of 240: unchanged
    // The right page's profile is empty here: no lift (corrected = v), the light pixel stays.
    Picture right(60, 40, 3);
    rectify_image(source.img, right.img, supports, true, 150, 100);
    EXPECT_EQ(right.at(15, 15, 0), 200);
}

TEST_F(Resampling, AboveThreeHundredDpiTheDefaultStrengthLiftsNothing)
{
    Picture source(60, 40, 3, 200), target(60, 40, 3);
    source.img.res_dpi = 600.0f;
    std::vector<supp_sd_t> supports = Grid(10, 50, 10, 20, 10, 0, 0);
    Rectification::is3DShading = true;
    Rectification::m_CorrectFactor[0] = {1.0, 1.0, 1.0, 1.0, 1.0};
    rectify_image(source.img, target.img, supports, false, 150, 100);
    EXPECT_EQ(target.at(15, 15, 0), 200);
}

TEST_F(Resampling, ATurnedGridWritesTransposed)
{
    Picture source(100, 100, 3), target(100, 100, 3);
    Texture(source);
    std::vector<supp_sd_t> supports = Grid(10, 60, 10, 40, 10, 0, 0);
    rotAT = 1;
    rectify_image(source.img, target.img, supports, false, 150, 100);
    // Target row y, column x lands at column y, row x.
    EXPECT_EQ(target.at(25, 33, 1), source.at(33, 25, 1));
    EXPECT_EQ(target.at(33, 25, 1), source.at(25, 33, 1));
}

TEST_F(Resampling, GreyImagesAreWrittenOneByteAPixel)
{
    // The resampler writes three bytes per pixel only where a pixel has three: a grey target's last pixel is the
    // last byte of its buffer.
    Picture source(50, 40, 1, 77), target(50, 40, 1);
    std::vector<supp_sd_t> supports = Grid(5, 49, 5, 39, 11, 0, -0.5);
    rectify_image(source.img, target.img, supports, false, 150, 100);
    EXPECT_EQ(target.at(20, 20), 77);
}

TEST_F(Resampling, NodesInOnePlaceLeaveTheirColumnUntouched)
{
    Picture source(60, 40, 3, 50), target(60, 40, 3);
    std::vector<supp_sd_t> supports;
    for (int y : {10, 20})
        for (double x : {10.0, 20.0, 20.0, 30.0})
        {
            supp_sd_t s;
            s.target = s.source = libkesp::vector2t_t<double>(x, y);
            supports.push_back(s);
        }
    rectify_image(source.img, target.img, supports, false, 150, 100);
    EXPECT_EQ(target.at(15, 15), 50);
    EXPECT_EQ(target.at(25, 15), 50);
}

TEST(IntervalRandom, CoversTheWholeBandAndNothingElse)
{
    std::set<int> seen;
    for (int i = 0; i < 5000; ++i)
    {
        const int v = interValRandom(235, 245);
        ASSERT_GE(v, 235);
        ASSERT_LE(v, 245);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 11u);
}
} // namespace
