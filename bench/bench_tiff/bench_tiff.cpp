// SaveTiff and SaveBigTiff of a 7500 x 5000 x 3 page into the temporary folder beside one fwrite of the same
// bytes and beside libtiff's TIFFWriteEncodedStrip with the same strips; ReadTiff beside TIFFReadEncodedStrip.
// Each figure is the median ratio of runs taken in pairs with their peer.
#include "../support/BenchSummary.h"
#include "Corvale/tiff.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
constexpr int WIDTH = 7500, HEIGHT = 5000, CHANNELS = 3;
constexpr size_t LINE = size_t(WIDTH) * CHANNELS;
constexpr int ITERATIONS = 15; // pairs of runs per figure

struct Page
{
    std::vector<BYTE> pixels;
    IMG img{};
    std::string folder;

    Page()
    {
        pixels.resize(LINE * HEIGHT);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = BYTE(i * 131 >> 3);
        img.pImg = pixels.data();
        img.width = WIDTH;
        img.height = HEIGHT;
        img.numColorChannels = CHANNELS;
        img.pixelpitch = CHANNELS;
        img.effLinePitch = int(LINE);
        img.res_dpi = 300;
        std::string pattern = (std::filesystem::temp_directory_path() / "bench_tiff-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        folder = pattern + "/";
    }
    ~Page()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::string Path(const char* name) const
    {
        return folder + name;
    }
};

Page& ThePage()
{
    static Page page;
    return page;
}

using Clock = std::chrono::steady_clock;

// One write or read of the page; false on failure.
using Job = bool (*)(Page&);

bool Fwrite(Page& page)
{
    FILE* f = std::fopen(page.Path("out").c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(page.pixels.data(), 1, page.pixels.size(), f) == page.pixels.size();
    return std::fclose(f) == 0 && ok;
}

bool SaveTiff(Page& page)
{
    return CTiff::SaveTiff(page.Path("out").c_str(), &page.img, nullptr, 0, nullptr) == 0;
}

bool SaveBigTiff(Page& page)
{
    return CTiff::SaveBigTiff(page.Path("out").c_str(), &page.img, nullptr, 0, nullptr) == 0;
}

// libtiff with the strips of the writer it stands beside: classic one row a strip, BigTIFF 128 rows.
bool LibtiffWrite(Page& page, bool big)
{
    const uint32_t rows = big ? 128 : 1;
    TIFF* tif = TIFFOpen(page.Path("out").c_str(), big ? "w8" : "w");
    if (tif == nullptr)
        return false;
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(WIDTH));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(HEIGHT));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, CHANNELS);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    bool ok = true;
    const uint32_t strips = (HEIGHT + rows - 1) / rows;
    for (uint32_t s = 0; s < strips && ok; ++s)
    {
        const uint32_t n = std::min<uint32_t>(rows, HEIGHT - s * rows);
        ok = TIFFWriteEncodedStrip(tif, s, page.pixels.data() + size_t(s) * rows * LINE, tmsize_t(n * LINE)) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

bool LibtiffWriteClassic(Page& page)
{
    return LibtiffWrite(page, false);
}

bool LibtiffWriteBig(Page& page)
{
    return LibtiffWrite(page, true);
}

bool ReadTiff(Page& page)
{
    IMG img{};
    const bool ok = CTiff::ReadTiff(page.Path("read.tif").c_str(), &img) == 0 && img.height == HEIGHT;
    benchmark::DoNotOptimize(img.pImg);
    std::free(img.pImg);
    return ok;
}

// The same work: open the file, allocate the page, read every strip into it.
bool LibtiffRead(Page& page)
{
    TIFF* tif = TIFFOpen(page.Path("read.tif").c_str(), "r");
    if (tif == nullptr)
        return false;
    const uint32_t strips = TIFFNumberOfStrips(tif);
    const tmsize_t stripSize = TIFFStripSize(tif);
    BYTE* pixels = static_cast<BYTE*>(std::malloc(size_t(stripSize) * strips));
    bool ok = pixels != nullptr;
    for (uint32_t s = 0; s < strips && ok; ++s)
        ok = TIFFReadEncodedStrip(tif, s, pixels + size_t(s) * size_t(stripSize), stripSize) >= 0;
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
    TIFFClose(tif);
    return ok;
}

double Timed(Job job, Page& page, benchmark::State& state)
{
    std::remove(page.Path("out").c_str()); // every writer creates its file afresh
    const auto start = Clock::now();
    if (!job(page))
        state.SkipWithError("a writer or reader failed");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Pair
{
    const char* name;
    Job job, peer;
    const char* peerName;
    double target;
    bool strict; // below the target, not at it
    double ratio = 0, time = 0, peerTime = 0;
};

// The job and its peer in turns, their order swapped every iteration, so both meet the same state of the page
// cache and the machine; the figure is the median of the paired ratios.
void Paired(benchmark::State& state, Pair* pair)
{
    Page& page = ThePage();
    std::vector<double> ratios, times, peerTimes;
    for (auto _ : state)
    {
        const bool peerFirst = ratios.size() % 2 == 0;
        double peer = peerFirst ? Timed(pair->peer, page, state) : 0;
        const double own = Timed(pair->job, page, state);
        if (!peerFirst)
            peer = Timed(pair->peer, page, state);
        state.SetIterationTime(own);
        times.push_back(own);
        peerTimes.push_back(peer);
        ratios.push_back(own / peer);
    }
    pair->ratio = Median(ratios);
    pair->time = Median(times);
    pair->peerTime = Median(peerTimes);
    state.counters["peer_ms"] = pair->peerTime * 1e3;
    state.counters["ratio"] = pair->ratio;
}
} // namespace

int main(int argc, char** argv)
{
    korvabench::TakeBriefOption(argc, argv);
    Page& page = ThePage();
    if (CTiff::SaveTiff(page.Path("read.tif").c_str(), &page.img, nullptr, 0, nullptr) != 0)
        return 1;
    static Pair pairs[] = {
        {"SaveTiff / fwrite", SaveTiff, Fwrite, "fwrite", 1.1, false},
        {"SaveBigTiff / fwrite", SaveBigTiff, Fwrite, "fwrite", 1.3, false},
        {"SaveTiff / libtiff", SaveTiff, LibtiffWriteClassic, "TIFFWriteEncodedStrip", 1.0, true},
        {"SaveBigTiff / libtiff", SaveBigTiff, LibtiffWriteBig, "TIFFWriteEncodedStrip", 1.0, true},
        {"ReadTiff / libtiff", ReadTiff, LibtiffRead, "TIFFReadEncodedStrip", 1.0, false},
    };
    for (Pair& pair : pairs)
        korvabench::FixedRuns(
            benchmark::RegisterBenchmark(pair.name, Paired, &pair)->UseManualTime()->Unit(benchmark::kMillisecond),
            ITERATIONS);
    benchmark::Initialize(&argc, argv);
    korvabench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // One line a figure, then all of them in the last line that scripts/bench repeats.
    std::string last = "bench_tiff";
    for (const Pair& pair : pairs)
    {
        if (pair.peerTime == 0)
            continue; // filtered out
        const bool met = pair.strict ? pair.ratio < pair.target : pair.ratio <= pair.target;
        std::printf("%-22s %6.1f ms beside %-21s %6.1f ms  ratio %.2f (target %s %.1f)%s\n", pair.name, pair.time * 1e3,
                    pair.peerName, pair.peerTime * 1e3, pair.ratio, pair.strict ? "<" : "<=", pair.target,
                    met ? "" : "  MISSED");
        char figure[128];
        std::snprintf(figure, sizeof figure, "%s%s ratio %.2f (target %s %.1f)%s", last.size() > 10 ? ", " : ": ",
                      pair.name, pair.ratio, pair.strict ? "<" : "<=", pair.target, met ? "" : " MISSED");
        last += figure;
    }
    std::printf("%s\n", last.c_str());
    return reporter.failed() ? 1 : 0;
}
