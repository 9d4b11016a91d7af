// Collects the time per iteration of every benchmark run, so a benchmark can print its figures and ratios last, and
// says what the figures were measured on; the brief run of the test suite.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifndef KORVA_BUILD_TYPE
#define KORVA_BUILD_TYPE "unknown"
#endif
#ifndef KORVA_BUILD_FLAGS
#define KORVA_BUILD_FLAGS ""
#endif

namespace korvabench
{
// The median of the values (the mean of the middle two for an even count), 0 for none.
inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The test suite runs every benchmark binary once with --brief: each benchmark of it one iteration, once, on
// smaller inputs where the whole ones would take long, so that a benchmark that hangs, crashes or fails breaks the
// suite. Its figures are printed as always and say nothing.
inline bool& BriefFlag()
{
    static bool brief = false;
    return brief;
}
inline bool Brief()
{
    return BriefFlag();
}
// Takes --brief out of the arguments; first thing in main, before benchmark::Initialize sees them.
inline void TakeBriefOption(int& argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--brief") == 0)
            BriefFlag() = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
}
// How often a benchmark runs: for at least minTime seconds (or a fixed count of iterations), repetitions times;
// one iteration, once, in a brief run.
inline benchmark::internal::Benchmark* Runs(benchmark::internal::Benchmark* b, double minTime, int repetitions = 1)
{
    if (Brief())
        return b->Iterations(1);
    return b->MinTime(minTime)->Repetitions(repetitions);
}
inline benchmark::internal::Benchmark* FixedRuns(benchmark::internal::Benchmark* b, int iterations, int repetitions = 1)
{
    if (Brief())
        return b->Iterations(1);
    return b->Iterations(iterations)->Repetitions(repetitions);
}
// In random order (the repetitions of all benchmarks), unless the command line says otherwise or the run is brief.
inline std::vector<char*> Interleaved(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    bool given = false;
    for (int i = 1; i < argc; ++i)
        given = given || std::string(argv[i]).rfind("--benchmark_enable_random_interleaving", 0) == 0;
    if (!given && !Brief())
        args.insert(args.begin() + 1, interleave);
    args.push_back(nullptr);
    return args;
}

class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.error_occurred)
                m_failed = true;
            else if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                m_seconds[run.run_name.function_name].push_back(run.real_accumulated_time / double(run.iterations));
        }
    }
    // Whether a benchmark ended with an error (SkipWithError): the program's exit code is then 1.
    bool failed() const
    {
        return m_failed;
    }
    // Seconds per iteration of the named benchmark, the median over its repetitions; 0 when it did not run.
    double seconds(const std::string& name) const
    {
        auto it = m_seconds.find(name);
        return it == m_seconds.end() ? 0.0 : Median(it->second);
    }
    // How many repetitions of it ran.
    size_t runs(const std::string& name) const
    {
        auto it = m_seconds.find(name);
        return it == m_seconds.end() ? 0 : it->second.size();
    }

private:
    std::map<std::string, std::vector<double>> m_seconds;
    bool m_failed = false;
};
using bench_function_t = void (*)(benchmark::State&);

// Runs the named benchmarks (in milliseconds of real time, at least minTime seconds each) into reporter. With
// more than one repetition the repetitions of all of them run in random order, so that a change of the machine's
// load meets every benchmark alike, and seconds() gives their median; the command line may say otherwise.
inline void RunAll(int& argc, char** argv, std::initializer_list<std::pair<const char*, bench_function_t>> benchmarks,
                   SummaryReporter& reporter, int repetitions = 1, double minTime = 1.0)
{
    TakeBriefOption(argc, argv);
    std::vector<char*> args = repetitions > 1 ? Interleaved(argc, argv) : std::vector<char*>(argv, argv + argc + 1);
    int count = int(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    for (const auto& b : benchmarks)
        Runs(benchmark::RegisterBenchmark(b.first, b.second)->Unit(benchmark::kMillisecond)->UseRealTime(), minTime,
             repetitions);
    benchmark::RunSpecifiedBenchmarks(&reporter);
}

// a over b, 0 when b is 0.
inline double Ratio(double a, double b)
{
    return b > 0 ? a / b : 0.0;
}

// The machine's cores, processor model and 1-minute load average.
struct Machine
{
    unsigned cores = std::thread::hardware_concurrency();
    std::string model;
    double load = -1;
    std::string hugePages; // the transparent huge page mode
    Machine()
    {
        std::ifstream cpu("/proc/cpuinfo");
        for (std::string line; model.empty() && std::getline(cpu, line);)
            if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos)
                model = line.substr(line.find(':') + 2);
        double loads[1];
        if (getloadavg(loads, 1) == 1)
            load = loads[0];
        std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
        std::string modes;
        std::getline(thp, modes);
        const size_t open = modes.find('['), close = modes.find(']');
        if (open != std::string::npos && close != std::string::npos && close > open)
            hugePages = modes.substr(open + 1, close - open - 1);
    }
};

// "machine: ..." with what a figure was measured on: the cores, the processor, the load when it ended, the build
// type and its flags, the instruction set the measured kernel took, the huge page mode.
inline std::string MachineLine(const std::string& kernel)
{
    const Machine m;
    char load[32];
    std::snprintf(load, sizeof load, "%.1f", m.load);
    return "machine: " + std::to_string(m.cores) + " cores (" + (m.model.empty() ? "unknown" : m.model) + "), load " +
           load + ", build " + KORVA_BUILD_TYPE + " (" + KORVA_BUILD_FLAGS + "), kernel " + kernel + ", huge pages " +
           (m.hugePages.empty() ? "unknown" : m.hugePages);
}

// The short form for a benchmark's last line: "[15 cores, avx2, RelWithDebInfo, load 3.2]".
inline std::string MachineTag(const std::string& kernel)
{
    const Machine m;
    char load[32];
    std::snprintf(load, sizeof load, "%.1f", m.load);
    return "[" + std::to_string(m.cores) + " cores, " + kernel + ", " + KORVA_BUILD_TYPE + ", load " + load + "]";
}
} // namespace korvabench
