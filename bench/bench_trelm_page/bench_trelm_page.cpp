// A 7500 x 5433 colour page through the stream processor, fed as a scan brings it by a provider that keeps up: the
// raw lines the processor asks for (get_required_raw_area: the window's and the margin its warps read before and
// after it). Warp and destagger (six warps from a staggered shift record, and the plain three from a plain one),
// colour table and unsharp mask, beside OpenCV doing the same work in the same run: per channel cv::remap with
// fixed-point maps of the same warps (cv::convertMaps) over the same raw lines, cv::LUT, and a 5 x 5 binomial unsharp
// mask by cv::sepFilter2D and addWeighted.
// Counters: peer_ratio (our pages/s over the peer's), gigabit_multiple (raw bytes/s over 125,000,000) and the
// threads the processor creates per page (every pthread_create of the process is counted).
#include "streamprocessor.h"

#include "../support/BenchSummary.h"

#include "KORVA/IVarBuffer.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace
{
std::atomic<long> g_threadsCreated{0};
}

// Counts every thread the process makes (the libraries' pthread_create calls bind to the program's symbol).
extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                                                     void* (*start)(void*), void* arg)
{
    using create_t = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static create_t real = reinterpret_cast<create_t>(dlsym(RTLD_NEXT, "pthread_create"));
    ++g_threadsCreated;
    return real(thread, attr, start, arg);
}

namespace
{
constexpr int kWidth = 7500, kHeight = 5433;
constexpr size_t kPageBytes = size_t(kWidth) * kHeight * 3;
constexpr size_t kLineBytes = size_t(kWidth) * 3;
// The raw lines drawn before and after the window: more than any margin the processor asks for.
constexpr int kDrawnMargin = 512;
constexpr size_t kBufferBytes = 65536;
// A page that has not completed after this long will not: the benchmark fails instead of waiting.
constexpr auto kPageWait = std::chrono::seconds(60);

const char* kDefinition = "; linearise, colour matrix, gamma 2.2\n"
                          "Rz: Ri/255\nGz: Gi/255\nBz: Bi/255\n"
                          "Rt: 1.08*Rz - 0.05*Gz - 0.03*Bz\n"
                          "Gt: -0.04*Rz + 1.07*Gz - 0.03*Bz\n"
                          "Bt: -0.02*Rz - 0.06*Gz + 1.08*Bz\n"
                          "Ro: 255*pow(max(Rt,0),1/2.2)\n"
                          "Go: 255*pow(max(Gt,0),1/2.2)\n"
                          "Bo: 255*pow(max(Bt,0),1/2.2)\n";

// A shift calibration record: 8 x 6 dots whose spacing nearly matches the scan's resolution, so that the
// warps shrink the page slightly, with small shifts of the outer channels.
std::string ShiftRecord(bool staggered)
{
    const int type = staggered ? 5 : 6;
    const double px = staggered ? 332.0 : 279.3, py = staggered ? 20.0 : 30.0;
    const double shift1 = staggered ? 0.7 : 0.3, shift2 = staggered ? -0.4 : 0.6;
    shift_list_t first, second;
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 8; ++i)
        {
            first.push_back({{30.0 + i * px, 20.0 + j * py}, {0.25 + 0.05 * i - 0.03 * j, shift1}});
            if (i < 7)
                second.push_back({{31.5 + i * px, 21.0 + j * py}, {-0.2 + 0.04 * j, shift2}});
        }
    std::ostringstream out;
    const uint64_t tag = caldata_briskoa1_magic;
    const uint32_t version = 1;
    out.write(reinterpret_cast<const char*>(&tag), 8);
    out.write(reinterpret_cast<const char*>(&version), 4);
    second.write_to(out);
    first.write_to(out);
    const double values[4] = {double(kWidth), double(kHeight), staggered ? 600.0 : 599.9, staggered ? 600.0 : 300.0};
    out.write(reinterpret_cast<const char*>(values), sizeof values);
    const int32_t words[2] = {type, 1};
    out.write(reinterpret_cast<const char*>(words), sizeof words);
    return out.str();
}

// A provider that keeps up: once armed, the raw lines of the scan are ready in buffers of 64 KiB that point into
// them.
class CPageProvider : public i_stream_provider
{
public:
    // The scan brings these bytes.
    void Feed(const unsigned char* raw, size_t bytes)
    {
        m_chunks.clear();
        for (size_t at = 0; at < bytes; at += kBufferBytes)
            m_chunks.emplace_back(raw + at, std::min(kBufferBytes, bytes - at));
    }
    int get_buffer(const IVarBuffer** out) override
    {
        const size_t i = m_armed ? m_next++ : m_chunks.size();
        *out = i < m_chunks.size() ? &m_chunks[i] : nullptr;
        return 0;
    }
    int put_buffer(const IVarBuffer*) override
    {
        return 0;
    }
    int on_process_complete(unsigned result) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_result = result;
        m_done.notify_all();
        return 0;
    }
    // One page: the buffers become available once the scan has started. Its end report, or 0 when it did not
    // start or did not end in time (the scan is then stopped).
    unsigned Page(stream_processor& processor, std::vector<unsigned char>& page, int direction)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_result = 0;
        }
        m_armed = false;
        m_next = 0;
        if (processor.start_processing(page.data(), unsigned(page.size()), direction, 0.0, 0) != 0)
            return 0;
        m_armed = true;
        processor.on_new_buffer();
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_done.wait_for(lock, kPageWait, [this] { return m_result != 0; }))
            return m_result;
        lock.unlock();
        std::fprintf(stderr, "bench_trelm_page: the page did not complete within %lld s; stopped\n",
                     static_cast<long long>(kPageWait.count()));
        processor.stop_processing();
        lock.lock();
        m_done.wait_for(lock, kPageWait, [this] { return m_result != 0; });
        return 0;
    }

private:
    struct chunk_t final : IVarBuffer
    {
        chunk_t(const unsigned char* p, size_t n) : data(p), size(n)
        {
        }
        void* Mem() const override
        {
            return const_cast<unsigned char*>(data);
        }
        size_t GetMaxSize() const override
        {
            return size;
        }
        size_t GetCurrentSize() const override
        {
            return size;
        }
        bool GetDataValid() const override
        {
            return false;
        }
        const unsigned char* data;
        size_t size;
    };
    std::vector<chunk_t> m_chunks;
    std::atomic<bool> m_armed{false};
    size_t m_next = 0; // used by the command thread only
    std::mutex m_lock;
    std::condition_variable m_done;
    unsigned m_result = 0;
};

// Where a warp reads each output pixel, as the peer's map: row i, column l samples (l + x, top + i + y) of the warp's
// fixed-point walk, top being the raw line of the window's first; a half warp's pixel j is page pixel 2j + half,
// reading source column 2 x + half.
void AddToMap(const warp12_t& warp, int width, int half, int top, cv::Mat& mapx, cv::Mat& mapy)
{
    const int K = warp.field().get_size().x - 1, seg = width / K;
    const auto& rows = warp.rows();
    for (int i = 0; i < int(rows.size()) && i < mapx.rows; ++i)
    {
        const auto& segments = rows[size_t(i)].segments;
        int countdown = 1;
        size_t next = 0;
        int64_t x = 0, y = 0, dx = 0, dy = 0;
        float* mx = mapx.ptr<float>(i);
        float* my = mapy.ptr<float>(i);
        for (int l = 0; l < width; ++l)
        {
            if (--countdown == 0 && next < segments.size())
            {
                x = segments[next].x;
                y = segments[next].y;
                dx = segments[next].dx;
                dy = segments[next].dy;
                ++next;
                countdown = seg;
            }
            const float sx = float(l + x / 131072.0), sy = float(top + i + y / 131072.0);
            const int px = half < 0 ? l : 2 * l + half;
            mx[px] = half < 0 ? sx : 2 * sx + half;
            my[px] = sy;
            x += dx;
            y += dy;
        }
    }
}

struct Setup
{
    explicit Setup(bool staggered_) : staggered(staggered_), record(ShiftRecord(staggered_))
    {
        config.general.scanner_kind = 8;
        config.general.full_scan_area = RECT{0, 0, kWidth - 1, kHeight - 1};
        config.general.roi_area = RECT{0, 0, kWidth - 1, kHeight - 1};
        config.general.dst_size = SIZE{kWidth, kHeight};
        config.general.src_format = 1;
        config.general.dst_format = 1;
        config.general.resolution = staggered ? conf_vector2d_t(600, 600) : conf_vector2d_t(300, 300);
        config.general.high_resolution = staggered;
        config.cac.calibration_data_blob = reinterpret_cast<const unsigned char*>(record.data());
        config.cac.calibration_data_size = uint32_t(record.size());
        config.use_usm = 1;
        config.usm.strength = 400;
        config.usm.threshold = 6;
        config.use_colour_lut = 1;
        config.tuple_lut.lut_definition = kDefinition;
    }
    bool staggered;
    std::string record;
    process_config config;
};

struct Bench
{
    Bench() : raw(kLineBytes * (kHeight + 2 * kDrawnMargin)), page(kPageBytes)
    {
        // Text, bars and ramps with some noise: content that the warps' interpolation and the table meet.
        unsigned seed = 1;
        for (int y = 0; y < kHeight + 2 * kDrawnMargin; ++y)
            for (int x = 0; x < kWidth; ++x)
            {
                seed = seed * 1103515245u + 12345u;
                unsigned char* p = &raw[size_t(y) * kLineBytes + size_t(x) * 3];
                const int base = ((x / 40 + y / 40) % 2) * 90 + (x * 60) / kWidth + int(seed >> 28);
                p[0] = static_cast<unsigned char>(40 + base);
                p[1] = static_cast<unsigned char>(50 + base + (y % 7));
                p[2] = static_cast<unsigned char>(30 + base + (x % 5));
            }
        processor.set_provider(&provider);
    }
    // The configuration, and the raw lines it asks for fed to the processor: margin is how many lie before the
    // window's first.
    void Configure(const Setup& s)
    {
        if (processor.set_config(s.config) != 0)
        {
            std::fprintf(stderr, "bench_trelm_page: the configuration was refused\n");
            std::exit(1);
        }
        tagRECT area{};
        processor.get_required_raw_area(area);
        margin = -area.top;
        lines = area.bottom - area.top + 1;
        if (area.top > 0 || margin > kDrawnMargin || area.bottom + 1 > kHeight + kDrawnMargin)
        {
            std::fprintf(stderr,
                         "bench_trelm_page: the raw area asked for, lines %ld to %ld, lies beyond the %d lines "
                         "drawn around the window\n",
                         long(area.top), long(area.bottom), kDrawnMargin);
            std::exit(1);
        }
        provider.Feed(Lines(), RawBytes());
    }
    // The first raw line the scan brings, and its bytes.
    unsigned char* Lines()
    {
        return raw.data() + size_t(kDrawnMargin - margin) * kLineBytes;
    }
    size_t RawBytes() const
    {
        return size_t(lines) * kLineBytes;
    }
    std::vector<unsigned char> raw, page;
    int margin = 0, lines = kHeight;
    CPageProvider provider;
    stream_processor processor;
};

Bench& bench()
{
    static Bench b;
    return b;
}

// The peer's work for one configuration: the maps of the processor's own warps, the table and the kernel.
struct Peer
{
    explicit Peer(const Setup& s)
    {
        Bench& b = bench();
        b.Configure(s);
        const stream_processor& p = b.processor;
        const geo_data& geo = p.geometry();
        for (int k = 0; k < 3; ++k)
        {
            cv::Mat mapx(kHeight, kWidth, CV_32FC1, cv::Scalar(-1)), mapy(kHeight, kWidth, CV_32FC1, cv::Scalar(-1));
            // Channel a (sample 2 of an RGB raw) takes the first outer row's warp in direction 1, else the second.
            const int role = k == 2 ? 0 : k == 1 ? 1 : 2;
            if (s.staggered)
            {
                const int slot = role == 1 ? 2 : role == 0 ? 4 : 0;
                AddToMap(*geo.warps[slot], kWidth / 2, 0, b.margin, mapx, mapy);
                AddToMap(*geo.warps[slot + 1], kWidth / 2, 1, b.margin, mapx, mapy);
            }
            else
                AddToMap(*geo.warps[role == 1 ? 1 : role == 0 ? 2 : 0], kWidth, -1, b.margin, mapx, mapy);
            cv::convertMaps(mapx, mapy, map1[k], map2[k], CV_16SC2);
        }
        lut = cv::Mat(1, 256, CV_8UC3);
        for (int i = 0; i < 256; ++i)
            lut.at<cv::Vec3b>(0, i) = cv::Vec3b(uchar(255 * std::pow(i / 255.0, 1 / 2.2)), uchar(i), uchar(255 - i));
        kernel = (cv::Mat_<float>(1, 5) << 1 / 16.f, 4 / 16.f, 6 / 16.f, 4 / 16.f, 1 / 16.f);
        source = cv::Mat(b.lines, kWidth, CV_8UC3, b.Lines());
    }
    void Page()
    {
        cv::split(source, planes);
        for (int k = 0; k < 3; ++k)
            cv::remap(planes[k], warped[k], map1[k], map2[k], cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        cv::merge(warped, 3, page);
        cv::LUT(page, lut, page);
        cv::sepFilter2D(page, blur, -1, kernel, kernel);
        cv::addWeighted(page, 1306 / 1024.0, blur, -282 / 1024.0, 0, page);
    }
    cv::Mat map1[3], map2[3], lut, kernel, source, page, blur;
    std::vector<cv::Mat> planes;
    cv::Mat warped[3];
};

std::map<std::string, double> g_threadsPerPage, g_cpuPerPage;
std::map<std::string, size_t> g_rawBytes; // a page's raw bytes, as the scan brings them

// Processor time of all the process's threads.
double CpuSeconds()
{
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}
// Seconds of every page of each benchmark: the figures are medians, so that a moment of load on a shared
// machine does not decide them.
std::map<std::string, std::vector<double>> g_pages;

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F> void Timed(benchmark::State& state, const std::string& name, F page)
{
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        page();
        g_pages[name].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void Ours(benchmark::State& state, bool staggered)
{
    static Setup setups[2] = {Setup(false), Setup(true)};
    Bench& b = bench();
    b.Configure(setups[staggered]);
    g_rawBytes[staggered ? "staggered" : "plain"] = b.RawBytes();
    // Warm: the table is built, the pages are mapped.
    if (b.provider.Page(b.processor, b.page, 0) != TRELM_COMPLETE)
    {
        state.SkipWithError("the first page did not complete");
        return;
    }
    const long before = g_threadsCreated.load();
    const double cpuBefore = CpuSeconds();
    long pages = 0;
    Timed(state, staggered ? "ours_staggered" : "ours_plain", [&] {
        if (b.provider.Page(b.processor, b.page, 0) != TRELM_COMPLETE)
            state.SkipWithError("the page did not complete");
        ++pages;
    });
    const double perPage = pages ? double(g_threadsCreated.load() - before) / double(pages) : 0.0;
    state.counters["threads_per_page"] = perPage;
    state.counters["cpu_ms_per_page"] = pages ? 1000 * (CpuSeconds() - cpuBefore) / double(pages) : 0.0;
    g_cpuPerPage[staggered ? "staggered" : "plain"] = state.counters["cpu_ms_per_page"];
    g_threadsPerPage[staggered ? "staggered" : "plain"] = perPage;
}

void PeerRun(benchmark::State& state, bool staggered)
{
    static std::unique_ptr<Peer> peers[2];
    static Setup setups[2] = {Setup(false), Setup(true)};
    if (!peers[staggered])
        peers[staggered].reset(new Peer(setups[staggered]));
    Peer& p = *peers[staggered];
    p.Page();
    Timed(state, staggered ? "peer_staggered" : "peer_plain", [&] { p.Page(); });
}

void BM_TrelmStaggered(benchmark::State& s)
{
    Ours(s, true);
}
void BM_PeerStaggered(benchmark::State& s)
{
    PeerRun(s, true);
}
void BM_TrelmPlain(benchmark::State& s)
{
    Ours(s, false);
}
void BM_PeerPlain(benchmark::State& s)
{
    PeerRun(s, false);
}
} // namespace

int main(int argc, char** argv)
{
    // The colour table's cache and the registry go to a folder of this run.
    char folder[] = "/tmp/bench-trelm-page-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    setenv("KORVA_REGISTRY_DIR", folder, 1);
    setenv("KORVA_USER_CONF_BASE", folder, 1);
    std::fflush(stdout);
    FILE* report = fdopen(dup(1), "w");
    if (std::freopen("/dev/null", "w", stdout) == nullptr) // the warps' and the table's progress lines
        return 1;
    korvabench::SummaryReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    korvabench::RunAll(argc, argv,
                       {{"BM_TrelmStaggered", BM_TrelmStaggered},
                        {"BM_PeerStaggered", BM_PeerStaggered},
                        {"BM_TrelmPlain", BM_TrelmPlain},
                        {"BM_PeerPlain", BM_PeerPlain}},
                       reporter);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    const double ours = Median(g_pages["ours_staggered"]), peer = Median(g_pages["peer_staggered"]);
    const double oursPlain = Median(g_pages["ours_plain"]), peerPlain = Median(g_pages["peer_plain"]);
    auto gigabit = [](double seconds, const char* kind) {
        return seconds > 0 ? double(g_rawBytes[kind]) / seconds / 125e6 : 0.0;
    };
    auto lines = [](const char* kind) { return long(g_rawBytes[kind] / kLineBytes); };
    std::fprintf(report, "raw lines a page brings, the window's %d and the margin's: staggered %ld, plain %ld\n",
                 kHeight, lines("staggered"), lines("plain"));
    std::fprintf(report,
                 "median pages: plain three warps %.1f ms vs peer %.1f ms: peer_ratio %.2f, gigabit_multiple %.2f, "
                 "threads created per page %.1f; processor time per page %.0f ms (staggered %.0f ms)\n",
                 1000 * oursPlain, 1000 * peerPlain, korvabench::Ratio(peerPlain, oursPlain),
                 gigabit(oursPlain, "plain"), g_threadsPerPage["plain"], g_cpuPerPage["plain"],
                 g_cpuPerPage["staggered"]);
    std::fprintf(report,
                 "six warps (staggered) %.1f ms per page vs peer %.1f ms: peer_ratio %.2f (target >= 1.5), "
                 "gigabit_multiple %.2f (target >= 5), threads created per page %.1f\n",
                 1000 * ours, 1000 * peer, korvabench::Ratio(peer, ours), gigabit(ours, "staggered"),
                 g_threadsPerPage["staggered"]);
    return reporter.failed() ? 1 : 0;
}
