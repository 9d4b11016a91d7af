// How soon a scan's page is complete in the caller's buffer once the SCU has sent it: a raw 300 dpi colour page
// of the whole scan area (457.2 x 364.07 mm, 5400 x 4300 lines, 70 MB) from the emulator, sent as fast as
// loopback allows (no scan motion, so the lines go out at once), timed from aScan to the job's end, beside the
// emulator's own time from its start packet to its last data packet.
//
// Last line: the page's time over the stream's, and the target.
#include "../support/BenchSummary.h"
#include "../support/RawPageRig.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

using namespace korva;
using namespace korva_test;

namespace
{
constexpr double kTargetRatio = 1.1;

using korvabench::SRig;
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
        if (!g_pRig->Scan(page, stream))
        {
            state.SkipWithError("scan failed");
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
    SRig rig;
    g_pRig = &rig;
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_RawPage", BM_RawPage)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->MinTime(2.0);
    benchmark::RunSpecifiedBenchmarks();
    const double page = g_nScans > 0 ? g_PageSeconds / g_nScans : 0.0;
    const double stream = g_nScans > 0 ? g_StreamSeconds / g_nScans : 0.0;
    std::printf("page complete %.1f ms after aScan, emulator's stream %.1f ms (%zu bytes)\n", page * 1e3, stream * 1e3,
                rig.bytes);
    std::printf("ratio %.2f (target <= %.1f)\n", korvabench::Ratio(page, stream), kTargetRatio);
    g_pRig = nullptr;
    return 0;
}
