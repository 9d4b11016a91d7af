// Colour look-up table: computing a realistic definition (colour matrix, gamma curve) with 1 and with 8 worker
// jobs, beside loading the cache file that the computation leaves where GetMakeConfPath says. Reports the
// speed-up of the eight jobs (the median of five repetitions of each, in random order), how much faster loading
// is than computing with them, and what bounds the speed-up: the processor time the machine gave the eight jobs
// (cores used) and the part of the work that runs on one thread, writing the cache file.
#include "../support/BenchSummary.h"
#include "global_lut.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
const std::wstring kDefinition = L"; linearise, colour matrix, gamma 2.2\n"
                                 L"Rz: Ri/255\nGz: Gi/255\nBz: Bi/255\n"
                                 L"Rt: 1.08*Rz - 0.05*Gz - 0.03*Bz\n"
                                 L"Gt: -0.04*Rz + 1.07*Gz - 0.03*Bz\n"
                                 L"Bt: -0.02*Rz - 0.06*Gz + 1.08*Bz\n"
                                 L"Ro: 255*pow(max(Rt,0),1/2.2)\n"
                                 L"Go: 255*pow(max(Gt,0),1/2.2)\n"
                                 L"Bo: 255*pow(max(Bt,0),1/2.2)\n";

constexpr int kRepetitions = 5;
std::vector<double> g_compute[2], g_cores[2], g_save, g_load;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double ProcessSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void BM_Compute(benchmark::State& state)
{
    const int jobs = int(state.range(0));
    global_lut_t::set_processor_count(jobs);
    for (auto _ : state)
    {
        global_lut_t lut;
        lut.free();
        const double cpu = ProcessSeconds();
        auto start = std::chrono::steady_clock::now();
        lut.init(kDefinition);
        const double t = Seconds(start);
        state.SetIterationTime(t);
        g_compute[jobs == 1 ? 0 : 1].push_back(t);
        g_cores[jobs == 1 ? 0 : 1].push_back((ProcessSeconds() - cpu) / t);
        benchmark::DoNotOptimize(lut.table());
        if (jobs != 1)
        {
            // The cache file written again in one piece (its temporary file made durable, then renamed).
            auto saving = std::chrono::steady_clock::now();
            lut.save();
            g_save.push_back(Seconds(saving));
        }
    }
    global_lut_t::set_processor_count(0);
}

void BM_LoadCache(benchmark::State& state)
{
    {
        // The runs come in random order: this one may come before any computation has left the cache.
        global_lut_t lut;
        if (!lut.table())
            lut.init(kDefinition);
    }
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        global_lut_t lut;
        double t = Seconds(start);
        if (!lut.table())
        {
            state.SkipWithError("no cache to load");
            break;
        }
        state.SetIterationTime(t);
        g_load.push_back(t);
    }
}
} // namespace

int main(int argc, char** argv)
{
    // The cache goes to a folder of our own; the registry is kept apart from the user's.
    char base[] = "/tmp/bench-trelm-lut-XXXXXX";
    if (!mkdtemp(base))
        return 1;
    setenv("KORVA_USER_CONF_BASE", base, 1);
    setenv("KORVA_REGISTRY_DIR", base, 1);
    std::fflush(stdout);
    int saved = dup(1); // the table's progress lines would drown the report
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 1;

    korvabench::TakeBriefOption(argc, argv);
    // The repetitions in random order, so that a change of the machine's load meets both counts of jobs alike.
    std::vector<char*> args = korvabench::Interleaved(argc, argv);
    int count = int(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    korvabench::FixedRuns(benchmark::RegisterBenchmark("BM_Compute", BM_Compute)
                              ->Arg(1)
                              ->Arg(8)
                              ->UseManualTime()
                              ->Unit(benchmark::kMillisecond),
                          1, kRepetitions);
    korvabench::FixedRuns(
        benchmark::RegisterBenchmark("BM_LoadCache", BM_LoadCache)->UseManualTime()->Unit(benchmark::kMillisecond), 10);
    korvabench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::fflush(stdout);
    dup2(saved, 1);
    std::filesystem::remove_all(base);
    using korvabench::Median;
    const double one = Median(g_compute[0]), eight = Median(g_compute[1]), load = Median(g_load);
    const double speedup = eight > 0 ? one / eight : 0, ratio = load > 0 ? eight / load : 0;
    const double save = Median(g_save), cores = Median(g_cores[1]), cores1 = Median(g_cores[0]);
    // The work each count of jobs spent on the table (processor seconds), and what eight jobs could gain with
    // eight whole cores at that cost.
    const double work1 = one * cores1, work8 = eight * cores;
    const double whole = work8 > 0 ? 8 * work1 / work8 : 0;
    std::fprintf(stdout, "compute 1 job %.3f s, 8 jobs %.3f s, load %.4f s (medians of %zu)\n", one, eight, load,
                 g_compute[1].size());
    std::fprintf(stdout,
                 "processor time: 1 job %.2f s on %.1f cores, 8 jobs %.2f s on %.1f cores (the machine's share): "
                 "8 jobs at most %.1f times faster here, %.1f with 8 whole cores; the cache file written in one "
                 "piece %.3f s (init writes each block as it is done)\n",
                 work1, cores1, work8, cores, cores / std::max(cores1, 1e-9), whole, save);
    std::fprintf(stdout, "%s\n", korvabench::MachineLine("fparser bytecode (scalar)").c_str());
    std::fprintf(stdout, "speedup_8_jobs %.2f (target >= 6), load_vs_compute %.1f (target >= 50) %s\n", speedup, ratio,
                 korvabench::MachineTag("fparser").c_str());
    return reporter.failed() ? 1 : 0;
}
