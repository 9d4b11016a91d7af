// Numeric helpers: saturation and rounding rules, unit conversion, sample statistics, the regression line,
// bilinear look-up, and the trend history built on them.
#include "libkesp/Trend.h"
#include "libkesp/numeric.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Used only as an input in the tables below, since NaN never compares equal and could not serve as
// an expected value.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Numeric, ByteSaturation)
{
    // One table per argument type, because the static type of the field decides what the call
    // resolves to; a single double table would leave integer arguments untested.
    struct IntCase
    {
        int in;
        unsigned char out;
    };
    // The first element spells out its type so that the loop can deduce the list type; the bare
    // braces then convert to it. A plain cast would turn 256 into 0 and 300 into 44 rather than
    // 255.
    for (IntCase c :
         {IntCase{-3, 0}, {0, 0}, {17, 17}, {255, 255}, {256, 255}, {300, 255}, {INT_MIN, 0}, {INT_MAX, 255}})
        EXPECT_EQ(_sat(c.in), c.out) << c.in;
    struct UnsignedCase
    {
        unsigned in;
        unsigned char out;
    };
    // The last value becomes -1 when converted to int, so a detour through int would saturate it
    // to 0 instead of 255.
    for (UnsignedCase c : {UnsignedCase{7u, 7}, {255u, 255}, {300u, 255}, {4294967295u, 255}})
        EXPECT_EQ(_sat(c.in), c.out) << c.in;
    struct DoubleCase
    {
        double in;
        unsigned char out;
    };
    // Fractions are cut off, not rounded: 254.9 gives 254. Converting NaN or 1e300 straight to an
    // integer type is undefined in C++, so these rows fix a result that a bare cast does not
    // guarantee.
    for (DoubleCase c : {DoubleCase{254.9, 254},
                         {0.99, 0},
                         {-0.5, 0},
                         {255.0, 255},
                         {255.5, 255},
                         {1e300, 255},
                         {-1e300, 0},
                         {kNaN, 0}})
        EXPECT_EQ(_sat(c.in), c.out) << c.in;
}

TEST(Numeric, SignAndRounding)
{
    EXPECT_EQ(_sign(-0.0), 0);
    EXPECT_EQ(_sign(2.5), 1);
    EXPECT_EQ(_sign(-7L), -1);
    EXPECT_EQ(_sign(0), 0);
    struct RoundCase
    {
        double in;
        int out;
    };
    // Halves go away from zero on both sides. floor(x + 0.5) would give -2 for -2.5, and rounding
    // to even would give 2 for 2.5. Values beyond int stop at its limits.
    for (RoundCase c : {RoundCase{2.5, 3},
                        {-2.5, -3},
                        {-0.7, -1},
                        {0.5, 1},
                        {-0.5, -1},
                        {-0.4, 0},
                        {1.49999, 1},
                        {1e20, INT_MAX},
                        {-1e20, INT_MIN},
                        {kNaN, 0}})
        EXPECT_EQ(Round(c.in), c.out) << c.in;
    // The two cases bracket the tolerance between 5e-11 and 2e-10.
    EXPECT_TRUE(deq(1.0, 1.0 + 5e-11));
    EXPECT_FALSE(deq(1.0, 1.0 + 2e-10));
}

TEST(Numeric, PixelsAndMillimetres)
{
    EXPECT_EQ(MMToPixel(300, 25.4), 300);
    EXPECT_NEAR(PixelToMM(300, 300), 25.4, 1e-12);
    EXPECT_EQ(MMToPixel(600, 10.0), 236); // 236.22
    EXPECT_NEAR(MMToFracPixel(600, 10.0), 236.2204724, 1e-6);
    EXPECT_EQ(FMMToPixel(600, 10.0), MMToFracPixel(600, 10.0));
    // Here the resolution is per millimetre, not per inch, and still comes first: 11.811 * 10 =
    // 118.11, and 6 pixels at 12 per millimetre are 0.5.
    EXPECT_EQ(MMToPixel_mm(11.811, 10.0), 118);
    EXPECT_DOUBLE_EQ(PixelToMM_mm(12, 6), 0.5);
}

TEST(Numeric, MeansAndStandardDeviation)
{
    // The squared deviations sum to 32, and 32 / 8 = 4 gives the deviation 2. The divisor is
    // therefore n; n - 1 would give about 2.14.
    double v[8] = {2, 4, 4, 4, 5, 5, 7, 9};
    EXPECT_DOUBLE_EQ(avg(v, 8), 5.0);
    EXPECT_DOUBLE_EQ(_avg(8, v), 5.0);
    EXPECT_DOUBLE_EQ(_stdev(8, v), 2.0);
    unsigned char bytes[4] = {0, 255, 1, 0};
    // The sum is 256, which would wrap to 0 in a byte accumulator.
    EXPECT_DOUBLE_EQ(avg(bytes, 4), 64.0);
    EXPECT_EQ(avg(v, 0), 0.0);
    EXPECT_EQ(_stdev(0, v), 0.0);
    // Equal large values: the two sums cancel, and rounding may leave a tiny negative variance.
    std::vector<double> same(7, 1e8 + 0.1);
    double sd = _stdev(int(same.size()), same.data());
    EXPECT_FALSE(std::isnan(sd));
    EXPECT_LT(sd, 1e-3);
}

TEST(Numeric, RegressionLine)
{
    // The abscissae are the indices from 0, so y = 5 + 2i has intercept 5; counting from 1 would
    // give 3.
    std::vector<double> y = {5, 7, 9, 11, 13};
    double a = 0, b = 0;
    EXPECT_TRUE(regressionline(y.data(), 5, a, b));
    EXPECT_DOUBLE_EQ(a, 5.0);
    EXPECT_DOUBLE_EQ(b, 2.0);
    // A single sample has no spread in x, so the slope's usual denominator is zero. The call must
    // still overwrite the 5 and 2 left from before.
    double one = 42.0;
    EXPECT_TRUE(regressionline(&one, 1, a, b));
    EXPECT_EQ(b, 0.0);
    EXPECT_EQ(a, 42.0);
    unsigned char falling[4] = {30, 20, 10, 0};
    EXPECT_TRUE(regressionline(falling, 4, a, b));
    EXPECT_DOUBLE_EQ(b, -10.0);
    EXPECT_DOUBLE_EQ(a, 30.0);
    EXPECT_FALSE(regressionline(y.data(), 0, a, b));
}

TEST(Numeric, SmallestAndLargestOfThree)
{
    EXPECT_EQ(min3(3.0, -1.0, 2.0), -1.0);
    EXPECT_EQ(max3(3.0, -1.0, 7.0), 7.0);
    // Values above 127 would turn negative in a signed byte, and 9 would then win as the largest.
    EXPECT_EQ(min3((unsigned char)9, (unsigned char)200, (unsigned char)9), 9);
    EXPECT_EQ(max3((unsigned char)9, (unsigned char)200, (unsigned char)201), 201);
}

TEST(Numeric, FourierPeakPosition)
{
    EXPECT_EQ(peak_pos_1d_fourier(nullptr, 0), 0.0);
    // For v_i = cos(2 pi (i - p) / n) the first component gives S = n/2 sin(t), C = n/2 cos(t), t = 2 pi p / n,
    // and the result n/4 - p while both are positive.
    const int n = 16;
    std::vector<double> v(n);
    // Here p = 1 and n = 16, so the expected position is 16 / 4 - 1 = 3.
    for (int i = 0; i < n; ++i)
        v[size_t(i)] = std::cos(2 * std::acos(-1.0) * (i - 1.0) / n);
    EXPECT_NEAR(peak_pos_1d_fourier(v.data(), n), 3.0, 1e-9);
}

TEST(Numeric, BilinearGreyValue)
{
    unsigned char image[9] = {0, 100, 200, 50, 150, 250, 10, 20, 30}; // 3 x 3, row-major
    EXPECT_EQ(GetFracPixelGray(0.0, 0.0, 3, 3, image), 0);
    EXPECT_EQ(GetFracPixelGray(1.0, 1.0, 3, 3, image), 150);
    EXPECT_EQ(GetFracPixelGray(0.5, 0.5, 3, 3, image), 75);   // (0 + 100 + 50 + 150) / 4
    EXPECT_EQ(GetFracPixelGray(1.25, 0.0, 3, 3, image), 125); // 100 * 0.75 + 200 * 0.25
    // Column 2 is the last one and has no right neighbour to interpolate with, so x must stay
    // below width - 1. NaN fails ordered comparisons and could slip through a plain range test.
    for (double x : {-0.1, 2.0, 5.0, kNaN})
        EXPECT_EQ(GetFracPixelGray(x, 0.5, 3, 3, image), 0) << x;
    EXPECT_EQ(GetFracPixelGray(0.5, 2.0, 3, 3, image), 0);
    EXPECT_EQ(GetFracPixelGray(0.5, 0.5, 3, 3, nullptr), 0);
}

TEST(Trend, KeepsNewestFirstAndReportsItsSlope)
{
    CTrend trend(3);
    EXPECT_EQ(trend.Avg(), 0.0);
    trend.Feed(1);
    trend.Feed(2);
    // The value -7 shows whether Compare wrote its outputs; with two of three entries present it
    // must leave them alone.
    int notBelow = -7, below = -7;
    EXPECT_EQ(trend.Steepness(), 0.0);
    EXPECT_FALSE(trend.Compare(5, notBelow, below));
    EXPECT_EQ(notBelow, -7);
    EXPECT_EQ(below, -7);
    trend.Feed(3);
    EXPECT_EQ(trend.GetEntry(0), 3.0);
    EXPECT_EQ(trend.GetEntry(1), 2.0);
    EXPECT_EQ(trend.GetEntry(2), 1.0);
    // The slope runs over the entry index, newest first (3, 2, 1), so a series rising in time has
    // a negative slope.
    EXPECT_DOUBLE_EQ(trend.Steepness(), -1.0);
    EXPECT_EQ(trend.Direction(), -1);
    // An entry equal to the limit counts as not below: 3 and 2 against 1.
    EXPECT_TRUE(trend.Compare(2, notBelow, below));
    EXPECT_EQ(notBelow, 2);
    EXPECT_EQ(below, 1);
    trend.Feed(10); // the oldest (1) falls off
    EXPECT_EQ(trend.GetCount(), 3);
    EXPECT_DOUBLE_EQ(trend.Avg(), 5.0);
    trend.Reset();
    EXPECT_EQ(trend.GetCount(), 0);
    EXPECT_EQ(trend.GetEntry(0), 0.0);
}

TEST(Trend, DirectionThresholds)
{
    struct Case
    {
        std::vector<double> fed; // oldest first
        int direction;
    };
    // Newest first, the slopes are 1, -0.2, 0 and -0.6, so on the negative side the threshold lies
    // between 0.2 and 0.6.
    for (const Case& c : {Case{{3, 2, 1}, 1}, Case{{1, 1.2, 1.4}, 0}, Case{{5, 5, 5}, 0}, Case{{1, 1.6, 2.2}, -1}})
    {
        CTrend trend(3);
        for (double v : c.fed)
            trend.Feed(v);
        EXPECT_EQ(trend.Direction(), c.direction) << c.fed[0] << " " << c.fed[1] << " " << c.fed[2];
    }
}

TEST(Trend, SaturatedDistanceFromTheMean)
{
    CTrend trend(3);
    for (double v : {10.0, 20.0, 30.0})
        trend.Feed(v);
    // The mean is 20, and the distance loses its sign: 25 gives 5 and 0 gives 20.
    EXPECT_EQ(trend.SaturatedByteAvg(25), 5);
    EXPECT_EQ(trend.SaturatedByteAvg(0), 20);
    CTrend high(2);
    high.Feed(600);
    high.Feed(600);
    EXPECT_EQ(high.SaturatedByteAvg(0), 255);
    // With capacity 0 a fed value is not kept, and the results stay those of an empty history.
    CTrend none(0);
    none.Feed(1.0);
    EXPECT_EQ(none.Avg(), 0.0);
    EXPECT_EQ(none.Steepness(), 0.0);
}
} // namespace
