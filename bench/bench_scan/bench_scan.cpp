// What a scan adds to its stream before its page is complete in the caller's buffer: a raw 300 dpi colour page of
// the whole scan area (457.2 x 364.07 mm, 5400 x 4300 lines, 70 MB) from the SCU emulator through the API (its
// stream processor played by the stand-in, no scan motion), timed from aScan to the job's end, less the emulator's
// own time from its start packet to its last data packet.
//
// A scanner streams the page at its line rate: a line every integration time the scan asks (times its averaging),
// however fast the emulator could send it. The emulator is paced to that rate (a sanitizer build's receiver is
// slower: a quarter of it there), so nothing is lost on a busy machine, and the figure is the page's time over such
// a stream: that stream with what the scan adds, over the stream alone.
//
// Last line: that ratio and the target.
#include "../support/BenchSummary.h"

#include <SanitizerBuild.h>

#include "standin/TrelmStandin.h"
#include "support/Recorders.h"
#include "support/StandinFolder.h"

#include "api/Korva.h"

#include <LoopbackEmulator.h>
#include <LoopbackLinkSettings.h>
#include <TestLogSink.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace korva;
using namespace korva_test;

namespace
{
constexpr double kTargetRatio = 1.1;
// The scan: the whole bed's width at 300 dpi in colour, a line every 450 us.
constexpr int kPixels = 5400;
constexpr float kIntegrationUs = 450.0f;

// The API against the emulator, set up for the page.
struct SRig
{
    SRig()
    {
        IsolateInstanceLock();
        scuemu::Options options;
        options.stream.checksum = false;
        const double lineRate = 1e6 / double(kIntegrationUs) * kPixels * 3 / double(options.stream.payload);
        options.stream.rate = korvatest::kSanitized ? lineRate / 4 : lineRate;
        emulator = korvatest::StartLoopbackEmulator(options);
        if (!emulator)
            return;
        link = std::make_unique<korvatest::CLoopbackLinkSettings>(emulator->Address(), "127.0.0.3", 9);
        modules.Add<TRELM_STANDIN_CONTROL>(TRELM_STANDIN_PATH, "libtrelm.so", "TrelmStandinControl");
        api = std::make_unique<CKorva>();
        std::string address = emulator->Address();
        const std::string conf = std::filesystem::path(KORVA_PARAM_DIR).parent_path().string() + "/";
        ok = api->InitApi(FALSE, &info, &completion, &progress, nullptr, conf.c_str(), modules.Folder().c_str(), 0, 2,
                          address.data(), emulator->BasePort()) == 0 &&
             api->aInitScanner() == 0 && completion.WaitForEnds(1, 60000) && completion.Ends()[0].result == 0;
        SCAN_PARAM p{};
        p.roi = {0.0f, 364.0f, 0.0f, 457.2f};
        SCAN_PARAM::SCANMODE& m = p.scanmode;
        m.OutputResolutionCcdDir = m.OutputResolutionScanDir = m.ScanResolutionCcdDir = m.ScanResolutionScanDir =
            300.0f;
        m.BitsPerChannel = 8;
        m.ChannelCount = 3;
        m.AverageMode = m.HorReductionMode = 1;
        m.StepMode = -1;
        m.IntegrationTime = kIntegrationUs;
        m.Brightness = m.Gamma = 1.0f;
        m.OmitImageProcessing = m.OmitScanMotion = m.OmitFocusTracing = 1;
        IMG img{};
        ok = ok && api->SetScanParameter(&p, bytes, img, FALSE) == 0 && img.height > 0 && img.width == kPixels;
        lines = img.height;
        lineSeconds = 1e-6 * double(m.IntegrationTime) * double(m.AverageMode);
        page.resize(bytes);
    }
    ~SRig()
    {
        if (api)
            api->DeInitApi(FALSE);
    }
    // One scan: the seconds from aScan to the job's end and the emulator's seconds for the stream; else what
    // went wrong.
    std::string Scan(double& pageSeconds, double& streamSeconds)
    {
        const size_t before = completion.Ends().size();
        const auto t0 = std::chrono::steady_clock::now();
        const DWORD started = api->aScan(page.data(), bytes);
        if (started != 0)
            return "aScan gave " + std::to_string(started);
        if (!completion.WaitForEnds(before + 1, 120000))
            return "the scan job did not end";
        pageSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        scuemu::ScanResult sent;
        if (!emulator->WaitScan(10000, &sent) || !sent.complete)
            return "the emulator did not send the whole scan";
        streamSeconds = sent.seconds;
        const JOB_END end = completion.Ends()[before];
        if (end.result != 0)
            return "the scan job ended with " + std::to_string(end.result);
        return "";
    }

    CTestLogSink log;
    std::unique_ptr<scuemu::Emulator> emulator;
    std::unique_ptr<korvatest::CLoopbackLinkSettings> link;
    CStandinFolder modules;
    CRecordingCompletion completion;
    CRecordingProgress progress;
    std::unique_ptr<CKorva> api;
    SCANNER_DEVICE_INFO info{};
    size_t bytes = 0;
    int lines = 0;
    double lineSeconds = 0.0; // a scanner's time for one line of the scan
    std::vector<uint8_t> page;
    bool ok = false;
};

SRig* g_pRig = nullptr;
double g_PageSeconds = 0.0;
double g_StreamSeconds = 0.0;
int g_nScans = 0;

void BM_RawPage(benchmark::State& state)
{
    if (g_pRig == nullptr || !g_pRig->ok)
    {
        state.SkipWithError("the API did not come up against the emulator");
        return;
    }
    for (auto _ : state)
    {
        double page = 0.0, stream = 0.0;
        const std::string failed = g_pRig->Scan(page, stream);
        if (!failed.empty())
        {
            state.SkipWithError(failed.c_str());
            return;
        }
        g_PageSeconds += page;
        g_StreamSeconds += stream;
        ++g_nScans;
        state.SetIterationTime(page);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_pRig->bytes));
}
} // namespace

int main(int argc, char** argv)
{
    korvabench::TakeBriefOption(argc, argv);
    SRig rig;
    g_pRig = &rig;
    benchmark::Initialize(&argc, argv);
    korvabench::Runs(
        benchmark::RegisterBenchmark("BM_RawPage", BM_RawPage)->Unit(benchmark::kMillisecond)->UseManualTime(), 2.0);
    korvabench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double page = g_nScans > 0 ? g_PageSeconds / g_nScans : 0.0;
    const double stream = g_nScans > 0 ? g_StreamSeconds / g_nScans : 0.0;
    const double added = page - stream, scanner = rig.lines * rig.lineSeconds;
    std::printf("page complete %.1f ms after aScan, emulator's stream %.1f ms (%zu bytes): the scan adds %.1f ms\n",
                page * 1e3, stream * 1e3, rig.bytes, added * 1e3);
    std::printf("a scanner's stream of the page at its line rate (%d lines at %.0f us) %.1f ms\n", rig.lines,
                rig.lineSeconds * 1e6, scanner * 1e3);
    std::printf("ratio %.2f (target <= %.1f)\n", g_nScans > 0 ? korvabench::Ratio(scanner + added, scanner) : 0.0,
                kTargetRatio);
    g_pRig = nullptr;
    return reporter.failed() ? 1 : 0;
}
