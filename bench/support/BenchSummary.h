// Collects the time per iteration of every benchmark run, so a benchmark can print its figures and ratios last, and
// says what the figures were measured on.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                m_seconds[run.run_name.function_name].push_back(run.real_accumulated_time / double(run.iterations));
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
};
using bench_function_t = void (*)(benchmark::State&);

// Runs the named benchmarks (in milliseconds of real time, at least minTime seconds each) into reporter. With
// more than one repetition the repetitions of all of them run in random order, so that a change of the machine's
// load meets every benchmark alike, and seconds() gives their median; the command line may say otherwise.
inline void RunAll(int& argc, char** argv, std::initializer_list<std::pair<const char*, bench_function_t>> benchmarks,
                   SummaryReporter& reporter, int repetitions = 1, double minTime = 1.0)
{
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    bool given = false;
    for (int i = 1; i < argc; ++i)
        given = given || std::string(argv[i]).rfind("--benchmark_enable_random_interleaving", 0) == 0;
    if (repetitions > 1 && !given)
        args.insert(args.begin() + 1, interleave);
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    for (const auto& b : benchmarks)
        benchmark::RegisterBenchmark(b.first, b.second)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(minTime)
            ->Repetitions(repetitions);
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
