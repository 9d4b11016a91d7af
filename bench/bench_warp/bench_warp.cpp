// A 7500 x 5000 x 3 page through a smooth 19 x 19 field of a few pixels, single-threaded: warp2_t (channel by
// channel) and warp_desc_t::warp_colour beside cv::remap INTER_LINEAR with its maps converted once to
// CV_16SC2 + CV_16UC1, the preparations and the map conversion timed apart, and a memcpy of the page as the
// bandwidth line. Ratios are our speed over remap's.
#include "../support/BenchSummary.h"
#include "libpixmo/warp3.h"
#include "libpixmo/warp_interp.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>

using libkesp::vector2t_t;

namespace
{
// With 19 nodes a side, the two grids below place their nodes differently: OffsetField has 18
// steps across the page, DisplacementField 17 and one node beyond.
constexpr int kWidth = 7500, kHeight = 5000, kGrid = 19;
constexpr double kPixels = double(kWidth) * kHeight;

// Built on the first call and shared by every benchmark, so they may only read it: a write would
// change the input of whichever runs next.
cv::Mat& Page()
{
    static cv::Mat page;
    if (page.empty())
    {
        page.create(kHeight, kWidth, CV_8UC3);
        cv::randu(page, 0, 256);
        cv::GaussianBlur(page, page, cv::Size(0, 0), 2.0);
    }
    return page;
}

// A few pixels of smooth displacement at normalised position (u, v) of the page.
vector2t_t<double> Offset(double u, double v)
{
    // For u and v in 0..1 the x part stays within -3..4.5 and the y part within -3.5..2.5;
    // Offset(0, 0) is (0, 2.5).
    return vector2t_t<double>(3.0 * std::sin(2.1 * u + 0.7 * v) + 1.5 * v, 2.5 * std::cos(1.3 * u - 1.9 * v) - u);
}

warp2_field_t& OffsetField()
{
    static warp2_field_t field(vector2t_t<int>(kGrid, kGrid));
    static bool filled = false;
    if (!filled)
    {
        // The nodes span the page edge to edge: c = 9 gives u = 0.5, c = 18 gives u = 1.
        // get_offset_at takes the column first, the other field's [r][c] the row first.
        for (int r = 0; r < kGrid; ++r)
            for (int c = 0; c < kGrid; ++c)
                field.get_offset_at(unsigned(c), unsigned(r)) = Offset(c / (kGrid - 1.0), r / (kGrid - 1.0));
        filled = true;
    }
    return field;
}

warp_field_t& DisplacementField()
{
    // Node (i, j) stands for pixel (i * step_x, j * step_y), step = size / (grid - 2): the grid reaches beyond.
    static warp_field_t field(kGrid, kGrid);
    static bool filled = false;
    if (!filled)
    {
        // The division is done in int before the cast: 7500 / 17 = 441 and 5000 / 17 = 294. Node
        // 17 thus lies at x = 7497, short of the last pixel 7499, and node 18 at 7938 closes that
        // gap; its u is about 1.06, so Offset is also evaluated a little outside the page.
        const double sx = double(kWidth / (kGrid - 2)), sy = double(kHeight / (kGrid - 2));
        for (int r = 0; r < kGrid; ++r)
            for (int c = 0; c < kGrid; ++c)
                field[r][c] = Offset(c * sx / kWidth, r * sy / kHeight);
        filled = true;
    }
    return field;
}

// remap wants absolute source positions, not displacements, hence the pixel's own c and r are
// added: pixel (0, 0) reads from (0, 2.5). The formula is evaluated at every pixel, with no grid
// in between.
void Maps(cv::Mat& x, cv::Mat& y)
{
    x.create(kHeight, kWidth, CV_32FC1);
    y.create(kHeight, kWidth, CV_32FC1);
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c)
        {
            const vector2t_t<double> o = Offset(double(c) / kWidth, double(r) / kHeight);
            x.at<float>(r, c) = float(c + o.x);
            y.at<float>(r, c) = float(r + o.y);
        }
}

// The view borrows m's pixels, so m must outlive it. m.step is not passed on; the Mats used here
// are allocated whole, with continuous rows.
raster_descriptor_t View(cv::Mat& m)
{
    raster_descriptor_t v(vector2t_t<int>(m.cols, m.rows), 3);
    v.data_pointer = m.data;
    return v;
}

void Memcpy(benchmark::State& state)
{
    cv::Mat& src = Page();
    cv::Mat dst(kHeight, kWidth, CV_8UC3);
    for (auto _ : state)
    {
        // One call covers all rows because both Mats are continuous: 37.5 million pixels of 3
        // bytes, 112.5 MB.
        std::memcpy(dst.data, src.data, size_t(kPixels) * 3);
        benchmark::ClobberMemory();
    }
}

void Warp2Prepare(benchmark::State& state)
{
    const vector2t_t<int> size(kWidth, kHeight);
    warp2_t warp(OffsetField(), size, size, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(warp.prepare());
}

void Warp2Engage(benchmark::State& state)
{
    const vector2t_t<int> size(kWidth, kHeight);
    warp2_t warp(OffsetField(), size, size, false);
    // Filling dst touches its memory before the timing starts.
    cv::Mat dst(kHeight, kWidth, CV_8UC3, cv::Scalar(0, 0, 0));
    raster_descriptor_t s = View(Page()), d = View(dst);
    for (auto _ : state)
    {
        // The three channels together make one iteration, so its time is that of a whole colour
        // page, like the other kernels'.
        for (unsigned k = 0; k < 3; ++k)
            warp.engage(s.get_channel_descriptor(k), d.get_channel_descriptor(k));
        benchmark::ClobberMemory();
    }
}

void WarpDescPrepare(benchmark::State& state)
{
    warp_desc_t warp(DisplacementField(), image_desc_t{kWidth, kHeight, 3, kWidth, kHeight});
    for (auto _ : state)
        benchmark::DoNotOptimize(warp.prepare());
}

void WarpDescColour(benchmark::State& state)
{
    warp_desc_t warp(DisplacementField(), image_desc_t{kWidth, kHeight, 3, kWidth, kHeight});
    // Done ahead of the loop so that only the warp is timed; WarpDescPrepare measures this step.
    warp.prepare();
    cv::Mat dst(kHeight, kWidth, CV_8UC3, cv::Scalar(0, 0, 0));
    for (auto _ : state)
    {
        warp.warp_colour(Page().data, dst.data);
        benchmark::ClobberMemory();
    }
}

void ConvertMaps(benchmark::State& state)
{
    // m1 and m2 are allocated in the first iteration and reused afterwards, as their size and type
    // stay the same.
    cv::Mat x, y, m1, m2;
    Maps(x, y);
    for (auto _ : state)
        cv::convertMaps(x, y, m1, m2, CV_16SC2);
}

void Remap(benchmark::State& state)
{
    cv::Mat x, y, m1, m2;
    Maps(x, y);
    // m1 takes the whole-pixel positions, which fit 16 bits at this page size, and m2 the
    // fractions. The conversion stays outside the loop, as ConvertMaps times it.
    cv::convertMaps(x, y, m1, m2, CV_16SC2);
    cv::Mat dst(kHeight, kWidth, CV_8UC3);
    for (auto _ : state)
    {
        cv::remap(Page(), dst, m1, m2, cv::INTER_LINEAR);
        benchmark::ClobberMemory();
    }
}
} // namespace

int main(int argc, char** argv)
{
    // This limits OpenCV's own threads, so remap and convertMaps run on one core.
    cv::setNumThreads(1);
    // Builds the page now, so that no benchmark's time includes it.
    Page();
    // Five repetitions of each in random order: the figures are their medians.
    constexpr int kRepetitions = 5;
    korvabench::SummaryReporter reporter;
    // The names are the keys of the lookups below; a misspelt one yields 0 there, not an error.
    korvabench::RunAll(argc, argv,
                       {{"memcpy", Memcpy},
                        {"warp2_prepare", Warp2Prepare},
                        {"warp2_engage_3_channels", Warp2Engage},
                        {"warp_desc_prepare", WarpDescPrepare},
                        {"warp_desc_warp_colour", WarpDescColour},
                        {"cv_convertMaps", ConvertMaps},
                        {"cv_remap_linear", Remap}},
                       reporter, kRepetitions, 0.5);

    // Megapixels per second from the median time: 0.05 s gives 37.5 / 0.05 = 750. A benchmark that
    // did not run, for instance one filtered out on the command line, gives 0 instead of a
    // division by zero.
    auto mpx = [&](const char* name) {
        const double s = reporter.seconds(name);
        return s > 0 ? kPixels / s / 1e6 : 0.0;
    };
    auto ms = [&](const char* name) { return reporter.seconds(name) * 1e3; };
    const double copy = mpx("memcpy"), warp2 = mpx("warp2_engage_3_channels"), desc = mpx("warp_desc_warp_colour"),
                 remap = mpx("cv_remap_linear");
    const std::string kernel = std::string(warp_desc_t::kernel_isa()) + " pixel loops";
    std::printf("memcpy %.0f Mpx/s (colour pixels): the page's bytes read and written once\n", copy);
    std::printf("prepare: warp2_t %.1f ms, warp_desc_t %.1f ms, convertMaps %.1f ms\n", ms("warp2_prepare"),
                ms("warp_desc_prepare"), ms("cv_convertMaps"));
    std::printf("warp2_t %.0f Mpx/s, warp_desc_t %.0f Mpx/s, remap %.0f Mpx/s (medians of %zu)\n", warp2, desc, remap,
                reporter.runs("cv_remap_linear"));
    std::printf("%s\n", korvabench::MachineLine(kernel).c_str());
    // Both are speed ratios, higher being better: 400 Mpx/s beside remap's 500 prints 0.80.
    std::printf("ratio warp2_t %.2f (target >= 1.0), warp_desc_t %.2f (target >= 0.7), beside cv::remap %s\n",
                korvabench::Ratio(warp2, remap), korvabench::Ratio(desc, remap),
                korvabench::MachineTag(warp_desc_t::kernel_isa()).c_str());
    // Only a benchmark that ended with an error sets the exit code; a ratio below its target is
    // just printed.
    return reporter.failed() ? 1 : 0;
}
