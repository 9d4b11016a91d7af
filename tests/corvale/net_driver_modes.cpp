// Every mode the scan dialog offers comes back as drawn: the driver's C interface against the scanner API with its
// stream processor and the emulated Corvale (default optics, its built-in geometric reference) scanning its test
// chart, one page per row of a table of modes: colour and grey, speed and quality, both resolutions, averaging 1,
// 2, 4 and 8, brightness -15, 0 and 15, gamma 2.2 and the ends of the option's range, glass plate and white
// reference on and off. Each page has the size the option table promises, lies where the chart lies, has every
// channel in register with the chart drawn for its scan tile by tile, and shows the chart's grey wedge and
// checkerboard at the levels the brightness and gamma rules give (ChartCheck.h, which the soak holds its pages to
// as well).
#include "ChartCheck.h"
#include "HarnessFixture.h"
#include "ParamName.h"
#include "SanitizerBuild.h"

#include "scuemu/BlobChart.h"
#include "scuemu/CameraHead.h"
#include "scuemu/CorvaleDefaults.h"
#include "scuemu/Page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

using namespace drivertest;

extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options()
{
    return "use_unaligned=1";
}

namespace
{
constexpr int kTopUm = 65000, kHeightUm = 120000; // the wedge, the colour patches, the checkerboard and bars

struct SModeCase
{
    std::string name;
    int mode = 6; // PARAM_MODE: 6 colour, 3 grey
    int resolution = 300;
    int highQuality = 0;
    int average = 1;
    int brightness = 0;
    int gamma = 10; // PARAM_GAMMA: gamma x 10 - 12, 10 for 2.2
    int glass = 0;
    int whiteReference = 0;
};

bool Colour(const SModeCase& c)
{
    return c.mode == 6;
}

SChartScan ChartScanOf(const SModeCase& c)
{
    SChartScan s;
    s.colour = Colour(c);
    s.resolution = c.resolution;
    s.highQuality = c.highQuality != 0;
    s.brightness = c.brightness;
    s.gamma = c.gamma;
    return s;
}

// By design the 600 dpi warps cannot take the bow of an outer channel out: the stream processor builds their
// nodes' vertical shifts from a fit of the reference's shifts along the scan alone (the 600 dpi camera's warp
// field), so the channel keeps its bow across the line less the mean bow over the chart's dots. The residual, in
// page pixels, at page column x, from the emulator's own optics.
double FineBowResidual(int channel, double x, int resolution)
{
    const scuemu::SOptics optics = scuemu::optics::Default();
    double mean = 0;
    for (int k = 0; k < scuemu::blobs::kColumns; ++k)
        mean += optics.Bow(channel, optics.SensorX(channel, scuemu::blobs::DotX(k)));
    mean /= scuemu::blobs::kColumns;
    const double pixelMm = 25.4 / resolution;
    return -(optics.Bow(channel, (x + 0.5) * pixelMm) - mean) / pixelMm;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DriverModes : public DriverHarness, public testing::WithParamInterface<SModeCase>
{
protected:
    std::string File(const std::string& name) const
    {
        return (tree.Folder() / name).string();
    }
};

TEST_P(DriverModes, ThePageComesBackAsTheChartWasDrawn)
{
    const SModeCase& c = GetParam();
    const bool colour = Colour(c);
    const int channels = colour ? 3 : 1;
    StartEmulator(scuemu::corvale::kDeviceType, [&](scuemu::Options& o) {
        o.stream.page = "chart";
        o.stream.pageDumpPath = File("drawn.pnm");
        o.stream.timeFactor = 20.0;
    });
    ASSERT_TRUE(emulator);
    const std::string raw = File("page.raw");
    const auto t0 = std::chrono::steady_clock::now();
    const SHarnessRun run = tree.Run(
        {"open", "option:109:" + std::to_string(c.mode), "option:112:" + std::to_string(c.resolution),
         "option:131:" + std::to_string(c.highQuality), "option:116:" + std::to_string(c.average),
         "option:120:" + std::to_string(c.brightness), "option:130:" + std::to_string(c.gamma),
         "option:115:" + std::to_string(c.glass), "option:114:" + std::to_string(c.whiteReference),
         "option:104:" + std::to_string(kTopUm), "option:106:" + std::to_string(kHeightUm), "scan:" + raw, "close"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(run.exitCode, 0) << run.log;
    ASSERT_TRUE(run.Has("StartScan 0")) << run.log;

    // The page as the driver describes it and as it came.
    int width = 0, height = 0, got = 0, pitch = 0, linePitch = 0, usage = -1;
    double dpi = 0, dpiVert = 0;
    ASSERT_EQ(std::sscanf(run.Line("page ").c_str(), "page %d %d %d %d %d %d %lf %lf", &width, &height, &got, &pitch,
                          &linePitch, &usage, &dpi, &dpiVert),
              8)
        << run.log;
    EXPECT_EQ(got, channels);
    EXPECT_EQ(dpi, double(c.resolution));
    EXPECT_EQ(dpiVert, double(c.resolution));
    const std::vector<uint8_t> page = ReadFile(raw);
    ASSERT_EQ(page.size(), size_t(width) * size_t(height) * size_t(channels));

    // The chart as drawn for the scan's lines: page line 0 where the window begins on the table.
    SPnm drawn;
    ASSERT_TRUE(ReadPnm(File("drawn.pnm"), drawn));
    ASSERT_EQ(drawn.channels, channels);
    double firstLineMm = 0, lineMm = 0;
    emulator->WithState([&](scuemu::SState& s) {
        firstLineMm = s.scan.firstLineMm;
        lineMm = s.scan.lineMm;
    });
    ASSERT_GT(lineMm, 0);
    // The drawing's lines lie where the window's middle row sees the table: for colour the green row, one row pitch
    // behind the carriage's line.
    if (colour)
        firstLineMm -= scuemu::SensorLayout{}.lineShift * 25.4 / scuemu::corvale::kResolutionDpi;
    // The emulator's transcript says the same, for a reader that has only the transcript (the soak).
    SPageDump dump;
    ASSERT_TRUE(LastPageDump(Transcript(), dump));
    EXPECT_NEAR(dump.firstLineMm, firstLineMm, 1e-3);
    EXPECT_NEAR(dump.lineMm, lineMm, 1e-6);
    EXPECT_EQ(dump.lines, unsigned(drawn.height));
    const double top = scuemu::corvale::kPageTopMm + kTopUm / 1000.0;
    // At 600 dpi the outer colour channels keep their bow less its mean (FineBowResidual): taken off before the
    // check.
    const auto bow = [&](int k, double x) { return k == 1 ? 0.0 : FineBowResidual(k, x, c.resolution); };
    const SChartCheck check =
        CheckChartPage(ChartScanOf(c), page.data(), width, height, channels, size_t(width) * size_t(channels), drawn,
                       (top - firstLineMm) / lineMm, kTopUm / 1000.0, kHeightUm / 1000.0,
                       colour && c.resolution == 600 ? std::function<double(int, double)>(bow) : nullptr);
    EXPECT_TRUE(check.faults.empty()) << check.Faults();
    std::printf("[ figures ] %s: %s, scan %.1f s\n", c.name.c_str(), check.Figures().c_str(), seconds);
}

// Sanitizer builds run several times slower: they scan the rows marked so, one of each path through the stack.
using korvatest::kSanitized;

// Each mode of the dialog in at least one row: colour and grey, speed and quality, 300 and 600 dpi, averaging 1, 2,
// 4 and 8, brightness -15, 0 and 15, gamma options 5, 10 and 13 (gamma 1.7, 2.2, 2.5; the dialog's slider offers
// 5 to 13, shown as 0.5 to 1.3, and the driver's rule 1.2 + option / 10, 2.2 at 10, never gives 1.0), glass plate
// and white reference on and off. The first row is the dialog's defaults.
std::vector<SModeCase> Cases()
{
    std::vector<SModeCase> cases;
    const auto add = [&](const std::string& name, bool sanitized, auto&& set) {
        SModeCase c;
        c.name = name;
        set(c);
        if (sanitized || !kSanitized)
            cases.push_back(c);
    };
    add("ColourSpeed300WhiteReference", true, [](SModeCase& c) { c.whiteReference = 1; });
    add("ColourQuality300Brightness15", false, [](SModeCase& c) {
        c.highQuality = 1;
        c.brightness = 15;
    });
    add("ColourSpeed300Average2BrightnessMinus15Gamma17", false, [](SModeCase& c) {
        c.average = 2;
        c.brightness = -15;
        c.gamma = 5;
    });
    add("GreySpeed300Average8Glass", false, [](SModeCase& c) {
        c.mode = 3;
        c.average = 8;
        c.glass = 1;
    });
    add("GreyQuality300Average4BrightnessMinus15Gamma25", true, [](SModeCase& c) {
        c.mode = 3;
        c.highQuality = 1;
        c.average = 4;
        c.brightness = -15;
        c.gamma = 13;
    });
    add("ColourQuality600WhiteReference", false, [](SModeCase& c) {
        c.resolution = 600;
        c.highQuality = 1;
        c.whiteReference = 1;
    });
    add("ColourSpeed600Glass", false, [](SModeCase& c) {
        c.resolution = 600;
        c.glass = 1;
    });
    add("GreySpeed600", true, [](SModeCase& c) {
        c.mode = 3;
        c.resolution = 600;
    });
    add("GreyQuality600Brightness15", false, [](SModeCase& c) {
        c.mode = 3;
        c.resolution = 600;
        c.highQuality = 1;
        c.brightness = 15;
    });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, DriverModes, testing::ValuesIn(Cases()), korvatest::CaseName());
} // namespace
