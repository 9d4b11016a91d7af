// Small numeric helpers (see numeric.h).
#include "libkesp/numeric.h"

#include <climits>
#include <cmath>

namespace
{
constexpr double kMmPerInch = 25.4;
constexpr double kPi = 3.14159265358979323846;

// Mean of n values; 0 for no values.
template <class T> double Average(const T* v, int n)
{
    if (!v || n <= 0)
        return 0.0;
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += v[i];
    return sum / n;
}
} // namespace

unsigned char _sat(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : static_cast<unsigned char>(v);
}

unsigned char _sat(unsigned v)
{
    return v > 255u ? 255 : static_cast<unsigned char>(v);
}

// Truncates rather than rounds, so 254.9 gives 254.
unsigned char _sat(double v)
{
    if (!(v >= 0.0)) // negative or NaN
        return 0;
    return v > 255.0 ? 255 : static_cast<unsigned char>(v);
}

int _sign(double v)
{
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

int _sign(long v)
{
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

int _sign(int v)
{
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

int Round(double v)
{
    if (std::isnan(v))
        return 0;
    // The clamps below act on the rounded value, so the final cast stays within the range of int.
    double r = std::round(v); // halves away from zero
    if (r >= double(INT_MAX))
        return INT_MAX;
    if (r <= double(INT_MIN))
        return INT_MIN;
    return static_cast<int>(r);
}

// The tolerance is absolute, not scaled to the operands: large values that differ only by rounding
// can compare unequal.
bool deq(double a, double b)
{
    return std::fabs(a - b) < 1e-10;
}

// dpi / 25.4 is pixels per millimetre: at 254 dpi, 100 pixels are 100 / 10 = 10 mm.
double PixelToMM(int dpi, int pixels)
{
    return pixels / (dpi / kMmPerInch);
}

// Rounds to the nearest whole pixel and saturates through Round; MMToFracPixel keeps the fraction.
int MMToPixel(int dpi, double mm)
{
    return Round(dpi / kMmPerInch * mm);
}

double MMToFracPixel(int dpi, double mm)
{
    return dpi / kMmPerInch * mm;
}

double FMMToPixel(int dpi, double mm)
{
    return MMToFracPixel(dpi, mm);
}

double PixelToMM_mm(int pixels_per_mm, int pixels)
{
    return double(pixels) / pixels_per_mm;
}

int MMToPixel_mm(double pixels_per_mm, double mm)
{
    return Round(pixels_per_mm * mm);
}

double avg(unsigned char* v, int n)
{
    return Average(v, n);
}

double avg(double* v, int n)
{
    return Average(v, n);
}

double _avg(int n, double* v)
{
    return avg(v, n);
}

// Population deviation (divisor n, not n - 1) from one pass over the data: {1, 3} gives (2 * 10 -
// 16) / 4 = 1.
double _stdev(int n, double* v)
{
    if (!v || n <= 0)
        return 0.0;
    double sum = 0.0, squares = 0.0;
    for (int i = 0; i < n; ++i)
    {
        sum += v[i];
        squares += v[i] * v[i];
    }
    double variance = (n * squares - sum * sum) / (double(n) * n);
    // Rounding can leave the variance of nearly equal values slightly below zero, where sqrt would
    // give NaN.
    return variance > 0.0 ? std::sqrt(variance) : 0.0;
}

namespace
{
// Least-squares line y = a + b * i over the sample index i. {1, 3, 5} has mean 3, centre 1, sxy =
// 4 and sxx = 2, so b = 2 and a = 1. Returns false, with a and b zeroed, when there is no data.
template <class T> bool RegressionLine(const T* y, int n, double& a, double& b)
{
    if (!y || n <= 0)
    {
        a = b = 0.0;
        return false;
    }
    double mean = 0.0;
    for (int i = 0; i < n; ++i)
        mean += y[i];
    mean /= n;
    // Measuring the index from its mean makes slope and mean independent, so b needs no cross
    // term.
    double centre = (n - 1) / 2.0, sxy = 0.0, sxx = 0.0;
    for (int i = 0; i < n; ++i)
    {
        double dx = i - centre;
        sxy += (y[i] - mean) * dx;
        sxx += dx * dx;
    }
    // A single sample has sxx = 0; the line is then flat through that sample.
    b = sxx > 1e-10 ? sxy / sxx : 0.0;
    a = mean - b * centre;
    return true;
}
} // namespace

bool regressionline(double* y, int n, double& a, double& b)
{
    return RegressionLine(y, n, a, b);
}

bool regressionline(unsigned char* y, int n, double& a, double& b)
{
    return RegressionLine(y, n, a, b);
}

double min3(double a, double b, double c)
{
    double m = a < b ? a : b;
    return m < c ? m : c;
}

double max3(double a, double b, double c)
{
    double m = a > b ? a : b;
    return m > c ? m : c;
}

unsigned char min3(unsigned char a, unsigned char b, unsigned char c)
{
    unsigned char m = a < b ? a : b;
    return m < c ? m : c;
}

unsigned char max3(unsigned char a, unsigned char b, unsigned char c)
{
    unsigned char m = a > b ? a : b;
    return m > c ? m : c;
}

double peak_pos_1d_fourier(const double* v, int n)
{
    if (!v || n <= 0)
        return 0.0;
    const double twoPi = 2.0 * kPi;
    double s = 0.0, c = 0.0;
    for (int i = 0; i < n; ++i)
    {
        s += v[i] * std::sin(twoPi * i / n);
        c += v[i] * std::cos(twoPi * i / n);
    }
    double offset;
    if (s > 0)
        offset = c > 0 ? 0.0 : twoPi;
    else
        offset = kPi;
    return n * (std::atan(c / s) + offset) / twoPi;
}

// Bilinear blend of the four pixels around (x, y), truncated to a byte. Positions outside the
// image give 0, the same value as a black pixel.
unsigned char GetFracPixelGray(double x, double y, int width, int height, unsigned char* image)
{
    // The blend reads column ix + 1 and row iy + 1, hence the limits width - 1 and height - 1: for
    // width 10, x must be below 9. A position exactly on the last column or row therefore gives 0.
    if (!image || std::isnan(x) || std::isnan(y) || x < 0 || y < 0 || x >= width - 1 || y >= height - 1)
        return 0;
    int ix = static_cast<int>(x), iy = static_cast<int>(y);
    double fx = x - ix, fy = y - iy;
    // The wider type keeps width * iy from overflowing int on large images.
    const unsigned char* row = image + static_cast<long long>(width) * iy;
    const unsigned char* next = row + width;
    double value =
        (1 - fx) * (1 - fy) * row[ix] + fx * (1 - fy) * row[ix + 1] + (1 - fx) * fy * next[ix] + fx * fy * next[ix + 1];
    return static_cast<unsigned char>(static_cast<int>(value));
}
