// The stream processor's kernels over one 7500 x 5433 channel: the line warp's full (bilinear) pass, its Y and X
// filter passes and the unsharp mask, beside OpenCV's cv::remap with fixed-point maps of the same field and
// cv::sepFilter2D with the [1 4 6 4 1] kernel plus addWeighted, and a copy of the channel as the bandwidth line.
// All single-threaded, one page per iteration; seven repetitions of each in random order, the figures their
// medians.
#include "../support/BenchSummary.h"
#include "usm.h"
#include "warp12.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using libkesp::vector2t_t;

namespace
{
// Runs each kernel over one shared page and compares the median times. The benchmark functions
// fetch the page, make their views and pass the work as a lambda to Measure, which times it and
// files the seconds in g_seconds under a short key. main reads the same keys for its figures, so a
// key must be spelt alike in both places. Standard output is silenced during the run; the results
// go to a duplicate of it and the benchmark table to standard error.
const vector2t_t<int> kSize(7500, 5433);
constexpr int kRepetitions = 7;
// Outlives the single calls of a benchmark function, so the repetitions of a kernel collect here
// under one key.
std::map<std::string, std::vector<double>> g_seconds;

// Holds the input, the output and the prepared warps of both sides. Sharing it means that the
// kernels overwrite one target, so none may rely on what target held before.
struct Page
{
    Page()
        : source(kSize.y, kSize.x, CV_8UC1), target(kSize.y, kSize.x, CV_8UC1, cv::Scalar(0)),
          field(vector2t_t<int>(19, 19))
    {
        std::mt19937 rng(5);
        for (int y = 0; y < kSize.y; ++y)
            for (int x = 0; x < kSize.x; ++x)
                source.at<unsigned char>(y, x) = (unsigned char)((x / 7 + y / 5) * 13 + (rng() & 15));
        for (int y = 0; y < 19; ++y)
            for (int x = 0; x < 19; ++x)
                field.get_offset_at(x, y) = vector2t_t<double>(3 * std::sin(x * 0.3 + y * 0.1), 2 * std::cos(y * 0.4));
        filter_rows_t filters(256);
        for (int r = 0; r < 256; ++r)
        {
            // The four weights add up to 1 for every fraction. Row 0 is 0, 1, 0, 0, which passes
            // the pixel through; row 128 is -0.0625, 0.5625, 0.5625, -0.0625.
            double f = r / 256.0; // a 4-tap cubic kernel per fraction
            filters[r] = {-0.5 * f * (1 - f) * (1 - f), 1 - 2.5 * f * f + 1.5 * f * f * f,
                          f * (0.5 + 2 * f - 1.5 * f * f), -0.5 * f * f * (1 - f)};
        }
        warp.reset(new warp12_t(field, kSize, vector2t_t<int>(0, 0), kSize, kSize, filters, true, false));
        // Done once here, ahead of the engage calls, so its cost stays out of the measured times.
        warp->prepare(true);
        // The peer's maps from the same field, node-interpolated per pixel.
        cv::Mat mapx(kSize.y, kSize.x, CV_32FC1), mapy(kSize.y, kSize.x, CV_32FC1);
        vector2t_t<double> o;
        double unused = 0;
        for (int y = 0; y < kSize.y; ++y)
            for (int x = 0; x < kSize.x; ++x)
            {
                field.get_interpolated_values_at(kSize, vector2t_t<double>(x, y), o, unused);
                // cv::remap wants absolute source coordinates, while the field gives offsets,
                // hence the added x and y.
                mapx.at<float>(y, x) = float(x + o.x);
                mapy.at<float>(y, x) = float(y + o.y);
            }
        // Fixed-point form: map1 holds whole coordinates and map2 an index of the fraction in 1/32
        // pixel, so 10.25 becomes 10 and 8/32.
        cv::convertMaps(mapx, mapy, map1, map2, CV_16SC2);
    }
    raster_descriptor_t View(cv::Mat& m) const
    {
        raster_descriptor_t v(vector2t_t<int>(m.cols, m.rows), 1);
        v.data_pointer = m.data;
        // Bytes to bits, as the descriptor's stride is in bits: 7500 becomes 60000.
        v.line_stride = int32_t(m.step[0] * 8);
        return v;
    }
    cv::Mat source, target, map1, map2;
    warp12_field_t field;
    std::unique_ptr<warp12_t> warp;
};

Page& page()
{
    // Built by the first benchmark that asks for it, before Measure starts its clock.
    static Page p;
    return p;
}

// Calls f once per iteration and reports the time by hand, so the benchmark must be registered
// with UseManualTime. Setup done by the caller before this call is not counted.
template <class F> void Measure(benchmark::State& state, const char* name, F f)
{
    cv::setNumThreads(1);
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        f();
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(t);
        g_seconds[name].push_back(t);
    }
    // The median covers the repetitions of this kernel up to now, so the last one's counter covers
    // them all. A median of 0.02 s for 40.7475 million pixels gives about 2037.
    state.counters["Mpixel_per_s"] = kSize.x * double(kSize.y) / korvabench::Median(g_seconds[name]) / 1e6;
}

// The channel's bytes read and written once.
void BM_Copy(benchmark::State& state)
{
    Page& p = page();
    // total counts elements, which equals bytes for a single 8-bit channel.
    Measure(state, "copy", [&] { std::memcpy(p.target.data, p.source.data, p.source.total()); });
}

void BM_EngageFull(benchmark::State& state)
{
    Page& p = page();
    raster_descriptor_t s = p.View(p.source), d = p.View(p.target);
    Measure(state, "full", [&] {
        // One output row per call, first and last row being the same. The two closing flags pick
        // the pass: both false for the full one, true and false for Y, both true for X.
        for (int y = 0; y < kSize.y; ++y)
            p.warp->engage(s, d, y, y, nullptr, false, false);
    });
}
void BM_EngageY(benchmark::State& state)
{
    Page& p = page();
    raster_descriptor_t s = p.View(p.source), d = p.View(p.target);
    Measure(state, "y", [&] {
        for (int y = 0; y < kSize.y; ++y)
            p.warp->engage(s, d, y, y, nullptr, true, false);
    });
}
void BM_EngageX(benchmark::State& state)
{
    Page& p = page();
    raster_descriptor_t s = p.View(p.source), d = p.View(p.target);
    // Reads the source, not the result of the Y pass, so each pass is measured by itself.
    Measure(state, "x", [&] {
        for (int y = 0; y < kSize.y; ++y)
            p.warp->engage(s, d, y, y, nullptr, true, true);
    });
}
void BM_Usm(benchmark::State& state)
{
    Page& p = page();
    // The mask gets only this one view, so it is given a fresh copy of the source, made outside
    // the timed part.
    p.source.copyTo(p.target);
    raster_descriptor_t d = p.View(p.target);
    usm_t usm;
    usm.create(kSize.x, 400, 6);
    Measure(state, "usm", [&] {
        // Runs before each image and counts towards the time.
        usm.reset();
        usm.process_image(d);
    });
}
void BM_PeerRemap(benchmark::State& state)
{
    Page& p = page();
    Measure(state, "remap", [&] { cv::remap(p.source, p.target, p.map1, p.map2, cv::INTER_LINEAR); });
}
void BM_PeerSepFilterAddWeighted(benchmark::State& state)
{
    Page& p = page();
    cv::Mat kernel = (cv::Mat_<float>(1, 5) << 1 / 16.f, 4 / 16.f, 6 / 16.f, 4 / 16.f, 1 / 16.f), blur;
    Measure(state, "sepfilter", [&] {
        cv::sepFilter2D(p.source, blur, -1, kernel, kernel);
        // The weights are about 1.275 and -0.275 and add up to 1, so flat areas keep their level.
        // A pixel of 100 over a blur of 90 becomes about 102.75, stored as 103.
        cv::addWeighted(p.source, 1306 / 1024.0, blur, -282 / 1024.0, 0, p.target);
    });
}
} // namespace

int main(int argc, char** argv)
{
    std::fflush(stdout);
    // The duplicate must be taken before freopen, which closes the original descriptor; after that
    // only report still reaches the caller's standard output.
    FILE* report = fdopen(dup(1), "w");
    if (std::freopen("/dev/null", "w", stdout) == nullptr) // the warp's preparation lines
        return 1;
    korvabench::TakeBriefOption(argc, argv);
    // The repetitions in random order, so that a change of the machine's load meets each kernel alike.
    std::vector<char*> args = korvabench::Interleaved(argc, argv);
    // The last element of args is not counted as an argument.
    int count = int(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    for (const auto& b : {std::make_pair("BM_Copy", BM_Copy), std::make_pair("BM_EngageFull", BM_EngageFull),
                          std::make_pair("BM_PeerRemap", BM_PeerRemap), std::make_pair("BM_EngageY", BM_EngageY),
                          std::make_pair("BM_EngageX", BM_EngageX), std::make_pair("BM_Usm", BM_Usm),
                          std::make_pair("BM_PeerSepFilterAddWeighted", BM_PeerSepFilterAddWeighted)})
        korvabench::FixedRuns(
            benchmark::RegisterBenchmark(b.first, b.second)->UseManualTime()->Unit(benchmark::kMillisecond), 1,
            kRepetitions);
    korvabench::SummaryReporter console;
    // The table would vanish with the silenced standard output otherwise.
    console.SetOutputStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&console);
    benchmark::Shutdown();
    auto ms = [](const char* name) { return 1000 * korvabench::Median(g_seconds[name]); };
    // A ratio of times, so lower is better for a: 30 ms against 40 ms gives 0.75. It is 0 when b
    // has no time.
    auto ratio = [&](const char* a, const char* b) { return ms(b) > 0 ? ms(a) / ms(b) : 0.0; };
    std::fprintf(report, "copy of the channel %.1f ms (the bandwidth line)\n", ms("copy"));
    std::fprintf(report, "engage Y pass %.1f ms, X pass %.1f ms (one channel, 4 taps)\n", ms("y"), ms("x"));
    std::fprintf(report, "usm %.1f ms vs sepFilter2D+addWeighted %.1f ms: time ratio %.2f\n", ms("usm"),
                 ms("sepfilter"), ratio("usm", "sepfilter"));
    const std::string kernel = std::string(warp12_kernel_isa()) + " bilinear span loops";
    std::fprintf(report, "%s\n", korvabench::MachineLine(kernel).c_str());
    std::fprintf(report,
                 "peer_ratio %.2f (target <= 1.0: engage full %.1f ms / cv::remap %.1f ms, single-threaded, medians "
                 "of %d) %s\n",
                 ratio("full", "remap"), ms("full"), ms("remap"), kRepetitions,
                 korvabench::MachineTag(warp12_kernel_isa()).c_str());
    // A missed target does not change the exit code. Returning from main also flushes report,
    // which is still open.
    return console.failed() ? 1 : 0;
}
