// The shape's pixel filters on IMG images and its Gaussian-type kernel. Nothing in the system calls them; only
// smooth reaches the kernel, its normalisation and the even convolution. Every filter reads and writes inside its
// images only.
#include "shape.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Filters that produce an image write into a zeroed buffer that MakeOutput lays out like the
// source, so bytes a loop skips stay 0, and the caller owns that buffer afterwards. The two
// convolutions allocate nothing: they need a destination already prepared, and smooth chains two
// even passes through a temporary one. The single-pixel functions return a value instead and
// answer 0 where their neighbourhood would leave the image.
std::vector<float> make_fgauss(float sigma)
{
    sigma = std::max(sigma, 0.01f);
    // One-sided kernel: entry i weighs the pixels at distance i on both sides, so sigma 1 gives 5
    // entries for distances 0 to 4.
    const int n = int(std::ceil(4 * sigma)) + 1;
    std::vector<float> kernel(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        const float a = float(i) / sigma, b = 1.0f / sigma;
        kernel[size_t(i)] = float(std::exp(-0.5 * double(a) * double(b)));
    }
    return kernel;
}

void normalize(std::vector<float>& kernel)
{
    if (kernel.empty())
        return;
    // Entry 0 is applied once and the others twice, so they count that way here: {2, 1} sums to 4
    // and becomes {0.5, 0.25}, which weighs 0.5 + 2 * 0.25 = 1 in convolve_even.
    float sum = std::fabs(kernel[0]);
    for (size_t i = 1; i < kernel.size(); ++i)
        sum += 2 * std::fabs(kernel[i]);
    if (sum == 0)
        return;
    for (float& k : kernel)
        k /= sum;
}

// The global qualifier in the body matters: an unqualified call would find this member again and
// recurse without end.
void shape::normalize(std::vector<float>& kernel)
{
    ::normalize(kernel);
}

namespace
{
bool Usable(const IMG& img)
{
    return img.pImg && img.width > 0 && img.height > 0 && img.pixelpitch > 0 && img.effLinePitch > 0;
}

// A new, cleared buffer for dst with the source's geometry (the caller frees it with delete[]).
bool MakeOutput(const IMG& src, IMG& dst)
{
    // The geometry is copied even when the source is unusable, leaving dst with a null pImg. A
    // buffer dst held before is not freed here, so its owner must release it first.
    dst = src;
    dst.pImg = nullptr;
    if (!Usable(src))
        return false;
    dst.pImg = new unsigned char[size_t(src.effLinePitch) * size_t(src.height)]();
    return true;
}

unsigned char Byte(const IMG& img, int x, int y, int b)
{
    // No bounds check: callers keep x, y and b in range. The casts widen the operands before
    // multiplying, so large images do not overflow int.
    return img.pImg[size_t(y) * img.effLinePitch + size_t(x) * img.pixelpitch + size_t(b)];
}

unsigned char& ByteAt(IMG& img, int x, int y, int b)
{
    return img.pImg[size_t(y) * img.effLinePitch + size_t(x) * img.pixelpitch + size_t(b)];
}

// Channel 1 when the pixel has it, else channel 0.
int Channel1(const IMG& img)
{
    return img.pixelpitch > 1 ? 1 : 0;
}
} // namespace

void shape::smooth(const IMG& src, float sigma, IMG& dst)
{
    std::vector<float> kernel = make_fgauss(sigma);
    ::normalize(kernel);
    IMG middle;
    // An unusable source returns here with dst untouched, unlike the filters that call MakeOutput
    // on dst directly.
    if (!MakeOutput(src, middle))
        return;
    convolve_even(src, middle, kernel);
    MakeOutput(src, dst);
    convolve_even(middle, dst, kernel);
    delete[] middle.pImg;
}

void shape::convolve_even(const IMG& src, IMG& dst, std::vector<float>& kernel)
{
    if (!Usable(src) || !dst.pImg || kernel.empty())
        return;
    const int c = Channel1(src), W = std::min(src.width, dst.width);
    for (int y = 0; y + 2 < std::min(src.height, dst.height); ++y)
        for (int x = 0; x < W; ++x)
        {
            // Columns beyond either end repeat the edge pixel, so the kernel may be wider than the
            // image.
            auto s = [&](int xx) { return int(Byte(src, std::clamp(xx, 0, src.width - 1), y, c)); };
            int sum = int(s(x) * kernel[0]);
            // Each term is truncated separately, so a flat area can darken slightly: value 101
            // with {0.5, 0.25} gives 50 + 50 = 100.
            for (size_t t = 1; t < kernel.size(); ++t)
                sum += int((s(x - int(t)) + s(x + int(t))) * kernel[t]);
            // The mask wraps instead of saturating, 256 becoming 0; a normalised kernel without
            // negative weights keeps the sum within 255.
            ByteAt(dst, x, y, c) = (unsigned char)(sum & 0xFF);
        }
}

void shape::convolve_odd(const IMG& src, IMG& dst, std::vector<float>& kernel)
{
    if (!Usable(src) || !dst.pImg || kernel.empty())
        return;
    const int c = Channel1(src), W = std::min(src.width, dst.width);
    for (int y = 0; y < std::min(src.height, dst.height); ++y)
        for (int x = 0; x < W; ++x)
        {
            auto s = [&](int xx) { return float(Byte(src, std::clamp(xx, 0, src.width - 1), y, c)); };
            float sum = s(x) * kernel[0];
            // Left minus right: on a flat row these terms cancel and only the centre term remains.
            for (size_t t = 1; t < kernel.size(); ++t)
                sum += (s(x - int(t)) - s(x + int(t))) * kernel[t];
            // Negative sums wrap, so -3 is stored as 253.
            ByteAt(dst, x, y, c) = (unsigned char)(int(sum) & 0xFF);
        }
}

void shape::laplacian(const IMG& src, IMG& dst)
{
    if (!MakeOutput(src, dst))
        return;
    const int c = Channel1(src);
    for (int y = 2; y <= src.height - 3; ++y)
        for (int x = 2; x <= src.width - 3; ++x)
        {
            const int v = Byte(src, x, y, c), l = Byte(src, x - 1, y, c), r = Byte(src, x + 1, y, c);
            const int u = Byte(src, x, y - 1, c), d = Byte(src, x, y + 1, c);
            const int a = v + l - 2 * r, b = u + v - 2 * d;
            // Both differences must be non-zero but only the larger must exceed 29: a = 20 with b
            // = 40 marks the pixel, a = 0 with b = 40 does not.
            ByteAt(dst, x, y, 0) = (a != 0 && b != 0 && std::max(std::abs(a), std::abs(b)) > 29) ? 255 : 0;
        }
}

void shape::laplacian4x4(const IMG& src, IMG& dst)
{
    if (!MakeOutput(src, dst))
        return;
    // Fixed byte offsets around the pixel's first byte for three-byte pixels; other pixels get no mask.
    if (src.pixelpitch != 3)
        return;
    const long p = src.pixelpitch;
    const long size = long(src.effLinePitch) * src.height;
    for (int y = 2; y <= src.height - 3; ++y)
        for (int x = 2; x <= src.width - 3; ++x)
        {
            const long o = long(y) * src.effLinePitch + long(x) * p;
            auto P = [&](long d) { return (o + d >= 0 && o + d < size) ? int(src.pImg[o + d]) : 0; };
            // The weights taken away add up to 16, matching the centre, so a uniform area yields 0
            // and stays unmarked.
            const int v = 16 * P(0) - P(-3 * p - 3) - 2 * P(-3 * p) - P(-3 * p + 3) - 4 * P(-6) - 2 * P(3) - P(6) -
                          2 * P(p) - 2 * P(p - 3) - P(2 * p);
            ByteAt(dst, x, y, 0) = std::abs(v) > 29 ? 255 : 0;
        }
}

void shape::Binerise(const IMG& src, const int& threshold, IMG& dst)
{
    if (!MakeOutput(src, dst))
        return;
    // Only bytes 0 and 1 of a pixel are thresholded, or byte 0 alone for one-byte pixels; further
    // bytes keep the 0 from MakeOutput.
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x)
            for (int b = std::min(1, src.pixelpitch - 1); b >= 0; --b)
                ByteAt(dst, x, y, b) = Byte(src, x, y, b) >= threshold ? 255 : 0;
}

int shape::FetchSmoothedPixel(const int& x, const int& y)
{
    if (!m_pSrcImg || !Usable(*m_pSrcImg))
        return 0;
    const IMG& img = *m_pSrcImg;
    // The 3x3 window needs a neighbour on every side, so border pixels return 0, which a caller
    // cannot tell from a black area.
    if (!(0 < x && x < img.width - 1 && 0 < y && y < img.height - 1))
        return 0;
    const int c = Channel1(img);
    int sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            sum += Byte(img, x + dx, y + dy, c);
    return sum / 9;
}

int shape::makeSmooth(const IMG& img, int x, int y, int)
{
    if (!Usable(img) || !(0 < x && x < img.width - 1 && 0 < y && y < img.height - 1))
        return 0;
    const long size = long(img.effLinePitch) * img.height;
    const long o = long(y) * img.effLinePitch + long(x) * img.pixelpitch;
    int sum = 0;
    // Repeated offsets act as weights 1, 2, 3, 2, 1 on bytes -1 to 3, counted in bytes and not
    // pixels. Skipped ones still count in the divisor 9.
    for (int d : {-1, 0, 0, 1, 1, 1, 2, 2, 3})
        if (o + d >= 0 && o + d < size)
            sum += img.pImg[o + d];
    return sum / 9;
}

// dx and dy are byte distances, and p must have that many readable bytes on both sides. Unlike in
// laplacian, both differences must exceed the threshold.
int shape::CheckConnection(unsigned char* p, const int& dx, const int& dy, const int& threshold)
{
    const int a = p[0] + p[-dy] - 2 * p[dy];
    const int b = p[0] + p[-dx] - 2 * p[dx];
    return std::abs(a) > threshold && std::abs(b) > threshold ? 1 : 0;
}

void shape::ImageScaling(const IMG& src, IMG& dst)
{
    MakeOutput(src, dst);
}

void shape::SetupDiscriptor(const IMG& img)
{
    // Only the address is kept, so the image must outlive its use through m_pSrcImg, as in
    // FetchSmoothedPixel.
    m_pSrcImg = &img;
}
