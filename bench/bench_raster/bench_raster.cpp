// Raster hot paths on a 7500 x 5000 8-bit page, single-threaded, beside OpenCV doing the same work and a memcpy
// of the page as the bandwidth line: three passes of fast_gauss against three sepFilter2D [1 4 6 4 1] / 16,
// binarisation method 0 against cv::threshold, and the segmentation of a chart of about 10,000 dots against
// connectedComponentsWithStats. Figures in Mpx/s; ratios are our speed over the peer's.
#include "../support/BenchSummary.h"
#include "libpixmo/binarisation.h"
#include "libpixmo/filter.h"
#include "libpixmo/segmentation.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>
#include <random>

namespace
{
// Times each raster routine and its peer on the same kind of page and turns the seconds into
// megapixels per second. Page and Chart build their input once and hand out headers onto the same
// pixels, so benchmarks that may write take a clone. View wraps such a matrix for the library's
// routines without copying it. main runs the benchmarks through the reporter, then looks each time
// up again by its registered name to print speeds and ratios.
constexpr int kWidth = 7500, kHeight = 5000;
constexpr double kPixels = double(kWidth) * kHeight;

// Returns a header that shares the cached pixels, so writing through it would change the input of
// later benchmarks.
cv::Mat Page()
{
    static cv::Mat page;
    if (page.empty())
    {
        page.create(kHeight, kWidth, CV_8UC1);
        cv::randu(page, 0, 256);
        // Averaging the noise draws the values towards mid-grey; the stretch below spreads them
        // over 0 to 255 again, so pixels fall on both sides of the threshold of 126.
        cv::GaussianBlur(page, page, cv::Size(0, 0), 3.0);
        cv::normalize(page, page, 0, 255, cv::NORM_MINMAX);
    }
    return page;
}

// A chart of dark dots on white, about 10,000 of them on a regular grid with a little jitter.
cv::Mat Chart()
{
    static cv::Mat chart;
    if (chart.empty())
    {
        chart.create(kHeight, kWidth, CV_8UC1);
        chart.setTo(255);
        std::mt19937 rng(5);
        // 83 rows of 124 dots give 10292. With a shift of at most 4 and a radius of at most 13, a
        // dot reaches 17 pixels from its node, so neighbours 60 apart cannot touch and none is cut
        // by the border.
        for (int y = 30; y < kHeight - 30; y += 60)
            for (int x = 30; x < kWidth - 30; x += 60)
                cv::circle(chart, cv::Point(x + int(rng() % 9) - 4, y + int(rng() % 9) - 4), 9 + int(rng() % 5),
                           cv::Scalar(0), -1, cv::LINE_8);
    }
    return chart;
}

// The view points into m's pixels and owns nothing, so m must outlive it and must not be
// reallocated meanwhile.
raster_descriptor_t View(cv::Mat& m)
{
    raster_descriptor_t v(libkesp::vector2t_t<int>(m.cols, m.rows), 1);
    // The stride is in bits: a step of 7500 bytes becomes 60000.
    v.line_stride = int(m.step[0]) * 8;
    v.data_pointer = m.data;
    return v;
}

void Memcpy(benchmark::State& state)
{
    cv::Mat src = Page(), dst(kHeight, kWidth, CV_8UC1);
    for (auto _ : state)
    {
        // One byte a pixel and rows without padding, so the pixel count is also the byte count.
        std::memcpy(dst.data, src.data, size_t(kPixels));
        benchmark::ClobberMemory();
    }
}

void FastGauss3(benchmark::State& state)
{
    cv::Mat page = Page().clone();
    raster_descriptor_t v = View(page);
    for (auto _ : state)
    {
        fast_gauss(v, 3);
        benchmark::ClobberMemory();
    }
}

void SepFilter3(benchmark::State& state)
{
    cv::Mat a = Page().clone(), b(kHeight, kWidth, CV_8UC1);
    const float taps[5] = {1 / 16.f, 4 / 16.f, 6 / 16.f, 4 / 16.f, 1 / 16.f};
    // The matrix header uses taps in place, without a copy. The weights add up to 16/16, so the
    // mean brightness is kept.
    cv::Mat k(1, 5, CV_32F, const_cast<float*>(taps));
    for (auto _ : state)
    {
        cv::sepFilter2D(a, b, CV_8U, k, k);
        // The second pass writes back into a, so the next iteration starts from pixels already
        // smoothed twice.
        cv::sepFilter2D(b, a, CV_8U, k, k);
        cv::sepFilter2D(a, b, CV_8U, k, k);
        benchmark::ClobberMemory();
    }
}

void Binarise(benchmark::State& state)
{
    cv::Mat page = Page().clone();
    raster_descriptor_t v = View(page);
    // Built before the loop, so only run is timed.
    binarisation_t b(v, true);
    for (auto _ : state)
    {
        b.run();
        benchmark::ClobberMemory();
    }
}

void Threshold(benchmark::State& state)
{
    cv::Mat page = Page().clone();
    for (auto _ : state)
    {
        // In place: 126 becomes 0 and 127 becomes 255, and later iterations leave the page as it
        // is.
        cv::threshold(page, page, 126, 255, cv::THRESH_BINARY);
        benchmark::ClobberMemory();
    }
}

void Segment(benchmark::State& state)
{
    cv::Mat chart = Chart().clone();
    raster_descriptor_t v = View(chart);
    segmentation_t s;
    for (auto _ : state)
        s.run(v, 0.5, true, true); // on a copy, as the chart must stay
    state.counters["blobs"] = s.get_result_size();
}

void ConnectedComponents(benchmark::State& state)
{
    // OpenCV takes nonzero pixels as foreground, so the dark dots have to be made bright first.
    cv::Mat inverted = 255 - Chart(), labels, stats, centroids;
    int n = 0;
    for (auto _ : state)
        n = cv::connectedComponentsWithStats(inverted, labels, stats, centroids, 4, CV_32S);
    // Label 0 is the background and is counted in n.
    state.counters["blobs"] = n - 1;
}
} // namespace

int main(int argc, char** argv)
{
    cv::setNumThreads(1);
    korvabench::SummaryReporter reporter;
    korvabench::RunAll(argc, argv,
                       {{"memcpy", Memcpy},
                        {"fast_gauss_3_passes", FastGauss3},
                        {"cv_sepFilter2D_x3", SepFilter3},
                        {"binarisation_method0", Binarise},
                        {"cv_threshold", Threshold},
                        {"segmentation_10000_dots", Segment},
                        {"cv_connectedComponentsWithStats", ConnectedComponents}},
                       reporter);

    // The name must match a registered one exactly. A time of zero gives speed 0 instead of a
    // division by zero; 0.0375 s for the 37.5 million pixels gives 1000 Mpx/s.
    auto mpx = [&](const char* name) {
        const double s = reporter.seconds(name);
        return s > 0 ? kPixels / s / 1e6 : 0.0;
    };
    const double copy = mpx("memcpy");
    const double gauss = mpx("fast_gauss_3_passes"), sep = mpx("cv_sepFilter2D_x3");
    const double bin = mpx("binarisation_method0"), thr = mpx("cv_threshold");
    const double seg = mpx("segmentation_10000_dots"), cc = mpx("cv_connectedComponentsWithStats");
    std::printf("memcpy %.0f Mpx/s\n", copy);
    std::printf("fast_gauss x3 %.0f Mpx/s, sepFilter2D x3 %.0f Mpx/s\n", gauss, sep);
    std::printf("binarisation %.0f Mpx/s, threshold %.0f Mpx/s (%.0f %% and %.0f %% of memcpy)\n", bin, thr,
                100 * korvabench::Ratio(bin, copy), 100 * korvabench::Ratio(thr, copy));
    std::printf("segmentation %.0f Mpx/s, connectedComponentsWithStats %.0f Mpx/s\n", seg, cc);
    std::printf("ratio gauss %.2f (target >= 1.0), binarisation %.2f (target >= 1.0), segmentation %.2f "
                "(target >= 0.7)\n",
                korvabench::Ratio(gauss, sep), korvabench::Ratio(bin, thr), korvabench::Ratio(seg, cc));
    // The exit code follows the reporter alone; a ratio below its target is only printed.
    return reporter.failed() ? 1 : 0;
}
