// How fast the emulator sends a book scan the host started ("MK", "PA", "BS", no motion: as fast as it is drawn),
// drawn ahead on its drawing threads the faster way, beside its plain drawing (referenceDrawing: the sender and
// the checksum each draw what they read, every sample from the book's model on its own), which gives the same
// bytes: the 600-dpi rows of the book-correction tests, the default book in colour and the printed one in grey,
// across the whole bed (10800 pixels), 1000 lines through the pages with their text (40 in a brief run). Each figure is
// per page of the whole bed (8600 lines): the stream's seconds and the process's CPU seconds (what a loaded machine
// shares out).
//
// Last line: the CPU seconds a page of the default book takes drawn ahead, beside the plain drawing's, the ratio
// and the target.
#include "../support/BenchSummary.h"

#include "scuemu/BookPrint.h"
#include "scuemu/Emulator.h"
#include "scuemu/WhiteRefStrip.h"
#include "support/HostPorts.h"
#include "support/LoopbackClient.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <thread>

using namespace scuemu_test;

namespace
{
constexpr uint16_t kDpi = 600;
constexpr uint16_t kPixels = 10800;
uint32_t g_nLines = 1000;
constexpr double kTopMm = 60.0;
constexpr double kPageLines = 8600; // 364 mm at 600 dpi
constexpr double kTargetRatio = 4.0;

struct SCase
{
    const char* name;
    const char* book;
    bool colour;
};
const SCase kCases[] = {{"default book, colour", "", true}, {"printed book, grey", "text=print", false}};

struct SFigures
{
    bool ok = false;
    double seconds = 0; // of the stream, a page
    double cpu = 0;     // of the process, a page
};

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

SFigures Scan(const SCase& c, bool reference)
{
    SFigures f;
    scuemu::Options options;
    options.discoveryPort = 0;
    options.stream.page = "book";
    options.stream.book = c.book;
    options.stream.referenceDrawing = reference;
    std::vector<std::unique_ptr<CUdpPeer>> peers;
    std::unique_ptr<scuemu::Emulator> emulator = StartWithHostPorts(options, {3, 4}, peers, nullptr);
    CLoopbackClient command;
    if (!emulator || !command.Connect("127.0.0.2", emulator->CommandPort()))
        return f;
    for (int i = 0; i < 400 && emulator->HostAddress().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    emulator->WithMotors([&](scuemu::CMotorModel& m) {
        m.SetStepMode(0, 3);
        m.LoadCounter(0, uint32_t(m.Axis(0).position));
    });
    const auto exchange = [&](const Bytes& frame) { return command.Send(frame) && !command.ReadFrame().empty(); };
    const uint32_t trigger = uint32_t(scuemu::corvale::MicroStepsOfTableMm(scuemu::corvale::kPageTopMm + kTopMm));
    const double cpu0 = CpuSeconds();
    if (!exchange(MakeFrame("MK", {0x4000 | 579, kDpi, 0x4000 | 580, kDpi})) ||
        !exchange(MakeFrame("PA", {uint16_t(0xA000 | (c.colour ? 2306 : 2305)), 10, 0x8000 | 2323, 2, 0, kPixels,
                                   0x8000 | 2340, 4, 0, 0, uint16_t(g_nLines & 0xFFFF), uint16_t(g_nLines >> 16)})) ||
        !exchange(MakeFrame("BS", {0, uint16_t(trigger & 0xFFFF), uint16_t(trigger >> 16), 0, 0})))
        return f;
    scuemu::ScanResult result;
    if (!emulator->WaitScan(600000, &result) || !result.complete)
        return f;
    f.cpu = (CpuSeconds() - cpu0) * kPageLines / g_nLines;
    f.seconds = result.seconds * kPageLines / g_nLines;
    f.ok = true;
    return f;
}

SFigures g_Figures[2][2]; // case, plain (0) or drawn ahead (1)

void BM_BookStream(benchmark::State& state)
{
    const SCase& c = kCases[state.range(0)];
    const bool ahead = state.range(1) != 0;
    if (std::string(c.book).find("print") != std::string::npos && !scuemu::CBookPrint::Available(nullptr))
    {
        state.SkipWithError("no fonts for the printed book");
        return;
    }
    for (auto _ : state)
    {
        const SFigures f = Scan(c, !ahead);
        if (!f.ok)
        {
            state.SkipWithError("the scan was not sent");
            return;
        }
        g_Figures[state.range(0)][ahead ? 1 : 0] = f;
        state.SetIterationTime(f.seconds * g_nLines / kPageLines);
        state.counters["page_s"] = f.seconds;
        state.counters["page_cpu_s"] = f.cpu;
    }
}
} // namespace

int main(int argc, char** argv)
{
    korvabench::TakeBriefOption(argc, argv);
    if (korvabench::Brief())
        g_nLines = 40;
    benchmark::Initialize(&argc, argv);
    for (int c = 0; c < 2; ++c)
        for (int ahead = 0; ahead < 2; ++ahead)
            benchmark::RegisterBenchmark((std::string("BM_BookStream/") + (c == 0 ? "colour" : "print_grey") +
                                          (ahead ? "/drawn_ahead" : "/plain"))
                                             .c_str(),
                                         BM_BookStream)
                ->Args({c, ahead})
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    korvabench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int c = 0; c < 2; ++c)
    {
        const SFigures& plain = g_Figures[c][0];
        const SFigures& ahead = g_Figures[c][1];
        std::printf("%s, a 600-dpi page: drawn ahead %.1f s (%.1f CPU s), plainly %.1f s (%.1f CPU s)\n",
                    kCases[c].name, ahead.seconds, ahead.cpu, plain.seconds, plain.cpu);
    }
    const SFigures& plain = g_Figures[0][0];
    const SFigures& ahead = g_Figures[0][1];
    std::printf("default book at 600 dpi in colour: %.1f CPU s a page drawn ahead beside %.1f drawn plainly: ratio "
                "%.2f (target >= %.1f)\n",
                ahead.cpu, plain.cpu, ahead.cpu > 0 ? plain.cpu / ahead.cpu : 0.0, kTargetRatio);
    return reporter.failed() ? 1 : 0;
}
