// Every mode the scan dialog offers comes back as drawn: the driver's C interface against the scanner API with its
// stream processor and the emulated Corvale (default optics, its built-in geometric reference) scanning its test
// chart, one page per row of a table of modes: colour and grey, speed and quality, both resolutions, averaging 1,
// 2, 4 and 8, brightness -15, 0 and 15 in both modes, every gamma the dialog's slider offers, glass plate and white
// reference on and off; and heads of other optics, each with the reference a calibration of it gives (TestHeads.h:
// outer rows bowing 0.1 mm, colour rows 12 lines apart). Each page has the size the option table promises, lies
// where the chart lies (its first line at the window's top, whatever the scan motor's steps made of the scan's
// lines), has every channel in register with the chart drawn for its scan tile by tile, and shows the chart's grey
// wedge and checkerboard at the levels the brightness and gamma rules give through the head's curve and brightness
// register (ChartCheck.h, which the soak holds its pages to as well); each row prints its wedge's levels beside
// them. A second table scans windows of the bed (below).
#include "ChartCheck.h"
#include "DriverScanParameters.h"
#include "HarnessFixture.h"
#include "ParamName.h"
#include "SanitizerBuild.h"
#include "TestHeads.h"
#include "TreeApi.h"
#include "WindowTruth.h"

#include "scuemu/BlobChart.h"
#include "scuemu/CameraHead.h"
#include "scuemu/CorvaleDefaults.h"
#include "scuemu/Page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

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
    STestHead head = DefaultHead();
    bool calibrated = false; // the head calibrated on the blob chart first, else its built-in reference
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

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Both tables' fixture: the emulator's drawing and the page beside the runnable tree.
class ChartHarness : public DriverHarness
{
protected:
    std::string File(const std::string& name) const
    {
        return (tree.Folder() / name).string();
    }
    // The head calibrated as a user does it: an emulator of the head with an empty geometric reference and the
    // calibration chart on the bed, the API's geometric calibration, which stores its record in the flash file
    // the scanning emulator then opens (FlashFile()).
    void Calibrate(const STestHead& head)
    {
        StartEmulator(scuemu::corvale::kDeviceType, [&](scuemu::Options& o) {
            o.georefPath = scuemu::kNoGeoRef;
            o.flashPath = FlashFile();
            o.stream.page = "blobs";
            o.stream.timeFactor = 20.0;
            head.Apply(o);
        });
        ASSERT_TRUE(emulator);
        CTreeApi api(tree.Folder(), tree.RegistryFolder());
        ASSERT_TRUE(api.Up()) << api.Log();
        IMG chart{};
        std::vector<uint8_t> pixels;
        ASSERT_EQ(api.CalibrateGeometry(chart, pixels, 1), 0u) << api.Log();
        emulator.reset();
    }
    std::string FlashFile() const
    {
        return File("flash.bin");
    }
};

class DriverModes : public ChartHarness, public testing::WithParamInterface<SModeCase>
{
};

TEST_P(DriverModes, ThePageComesBackAsTheChartWasDrawn)
{
    const SModeCase& c = GetParam();
    const bool colour = Colour(c);
    const int channels = colour ? 3 : 1;
    if (c.calibrated)
    {
        ASSERT_NO_FATAL_FAILURE(Calibrate(c.head));
    }
    StartEmulator(scuemu::corvale::kDeviceType, [&](scuemu::Options& o) {
        o.stream.page = "chart";
        o.stream.pageDumpPath = File("drawn.pnm");
        o.stream.timeFactor = 20.0;
        c.head.Apply(o);
        if (c.calibrated)
            o.flashPath = FlashFile();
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

    // The chart as drawn for the scan's lines: page line 0 where the window begins on the table, the page's lines at
    // the resolution from there.
    const SDrawnLines lines = DrawnLines(colour);
    const double firstLineMm = lines.firstLineMm, lineMm = lines.lineMm;
    ASSERT_GT(lineMm, 0);
    SPnm drawn;
    ASSERT_TRUE(ReadDrawing(File("drawn.pnm"), lines.lines, drawn));
    ASSERT_EQ(drawn.channels, channels);
    // The emulator's transcript says the same, for a reader that has only the transcript (the soak): it notes the
    // drawing just after writing it.
    SPageDump dump;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(LastPageDump(Transcript(), dump) && dump.lines == unsigned(drawn.height)) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(LastPageDump(Transcript(), dump));
    EXPECT_NEAR(dump.firstLineMm, firstLineMm, 1e-3);
    EXPECT_NEAR(dump.lineMm, lineMm, 1e-6);
    EXPECT_EQ(dump.lines, unsigned(drawn.height));
    const double top = scuemu::corvale::kPageTopMm + kTopUm / 1000.0;
    const SChartCheck check =
        CheckChartPage(ChartScanOf(c), page.data(), width, height, channels, size_t(width) * size_t(channels), drawn,
                       (top - firstLineMm) / lineMm, lineMm, kTopUm / 1000.0, kHeightUm / 1000.0);
    EXPECT_TRUE(check.faults.empty()) << check.Faults();
    std::printf("[ figures ] %s: %s, scan %.1f s\n", c.name.c_str(), check.Figures().c_str(), seconds);
    std::printf("[ wedge   ] %s (brightness %d, gamma option %d): measured/expected %s\n", c.name.c_str(), c.brightness,
                c.gamma, check.WedgeFigures().c_str());
}

// Sanitizer builds run several times slower: they scan the rows marked so, one of each path through the stack.
using korvatest::kSanitized;

// Each mode of the dialog in at least one row: colour and grey, speed and quality, 300 and 600 dpi, averaging 1, 2,
// 4 and 8, brightness -15, 0 and 15 (in speed mode the SCU's register brightens the page, in quality mode the driver
// itself), every gamma option of the dialog's slider, 5 to 13 (gamma 1.7 to 2.5: shown as 0.5 to 1.3, the driver's
// rule is 1.2 + option / 10, 2.2 at 10, and never gives 1.0), glass plate and white reference on and off. The first
// row is the dialog's defaults.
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
    // The SCU's register: both ends in either colour mode.
    for (const int brightness : {-15, 15})
        for (const int mode : {6, 3})
            add(std::string(mode == 6 ? "Colour" : "Grey") + "Speed300Brightness" + (brightness < 0 ? "Minus" : "") +
                    std::to_string(std::abs(brightness)),
                false, [&](SModeCase& c) {
                    c.mode = mode;
                    c.brightness = brightness;
                });
    add("GreySpeed300", false, [](SModeCase& c) { c.mode = 3; });
    // The head's curve: every gamma of the slider, colour and grey by turns.
    for (int gamma = 5; gamma <= 13; ++gamma)
        if (gamma != 10)
            add(std::string(gamma % 2 == 0 ? "Colour" : "Grey") + "Speed300Gamma" + std::to_string(12 + gamma), false,
                [&](SModeCase& c) {
                    c.mode = gamma % 2 == 0 ? 6 : 3;
                    c.gamma = gamma;
                });
    // Heads calibrated on the blob chart (the default, and those of other optics): colour at both resolutions in
    // both modes, grey at 600 dpi. None in a sanitizer build: a 600-dpi colour page processed there under CI's load
    // takes longer than the driver's scan time-out (23 s).
    for (const STestHead& head : {DefaultHead(), LargeBowHead(), RowsTwelveHead()})
    {
        const std::string name = std::string(head.name) + "Calibrated";
        const auto calibrated = [&](SModeCase& c) {
            c.head = head;
            c.calibrated = true;
        };
        add("ColourSpeed300" + name, false, calibrated);
        add("ColourQuality300" + name, false, [&](SModeCase& c) {
            calibrated(c);
            c.highQuality = 1;
        });
        add("ColourSpeed600" + name, false, [&](SModeCase& c) {
            calibrated(c);
            c.resolution = 600;
        });
        add("ColourQuality600" + name, false, [&](SModeCase& c) {
            calibrated(c);
            c.resolution = 600;
            c.highQuality = 1;
        });
        add("GreySpeed600" + name, false, [&](SModeCase& c) {
            calibrated(c);
            c.mode = 3;
            c.resolution = 600;
        });
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, DriverModes, testing::ValuesIn(Cases()), korvatest::CaseName());

// A window of the bed through the API with the scan parameters the driver's rules give (the driver's own window is
// always the bed's width): colour and grey, speed and quality, 300 and 600 dpi, windows touching either side of the
// bed, in its middle and a narrow one, over the Corvale's dot chart (dots everywhere, the bed's edges beside it).
// The page must be the window asked for: its first column where the window's first pixel lies (the left edge
// rounded up to a multiple of 4 pixels, as the processing configuration rounds it), its first line at the window's
// top (wherever the scan motor's steps put the scan's raw lines), its pixels at the resolution asked for across and
// along, every channel in register up to the line's ends (the limits of the table above), and all three colours in
// every line and column; also with the heads of other optics.
struct SWindowCase
{
    std::string name;
    bool colour = true;
    int resolution = 300;
    int highQuality = 0;
    float left = 0, right = 0;    // mm across
    float top = 100, height = 60; // mm along
    STestHead head = DefaultHead();
    bool calibrated = false; // the head calibrated on the blob chart first, else its built-in reference
};

constexpr double kWindowScale = 0.0005; // the page's pixel pitch from the resolution's, across and along
// A line at the page's top or bottom (a column at its sides) from the drawing, beyond what the page's other lines
// (columns) are: a channel missing there gives some 200 levels on the card.
constexpr double kBorderLevels = 10.0;
constexpr int kBorderLines = 24; // lines at the page's top and bottom, columns at its sides, held so

// The least-squares slope of offset against position over the tiles (with the tile's middle as its position).
double Slope(const std::vector<STileOffset>& tiles, bool across, int tile)
{
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const STileOffset& t : tiles)
    {
        const double p = (across ? t.x : t.y) + tile / 2.0, d = across ? t.dx : t.dy;
        n += 1;
        sx += p;
        sy += d;
        sxx += p * p;
        sxy += p * d;
    }
    const double det = n * sxx - sx * sx;
    return det > 1e-9 ? (n * sxy - sx * sy) / det : 0.0;
}

// How far a page's lines (or columns) at its ends are from the drawing's, and how far its other lines are: the
// largest mean absolute difference of a line among the count lines at either end, and the 95th percentile of the
// others' (a line across a sharp edge of the card differs by far more than most).
struct SBorder
{
    double border = 0, inner = 0;
};

SBorder BorderAndInner(const cv::Mat& truth, const cv::Mat& page, bool lines, int count)
{
    SBorder r;
    std::vector<double> inner;
    const int n = lines ? page.rows : page.cols;
    for (int i = 0; i < n; ++i)
    {
        const cv::Mat a = lines ? truth.row(i) : truth.col(i), b = lines ? page.row(i) : page.col(i);
        cv::Mat d;
        cv::absdiff(a, b, d);
        const double mean = cv::mean(d)[0];
        if (i < count || i >= n - count)
            r.border = std::max(r.border, mean);
        else
            inner.push_back(mean);
    }
    if (!inner.empty())
    {
        const auto at = inner.begin() + long(inner.size() * 95 / 100);
        std::nth_element(inner.begin(), at, inner.end());
        r.inner = *at;
    }
    return r;
}

class DriverWindows : public ChartHarness, public testing::WithParamInterface<SWindowCase>
{
};

TEST_P(DriverWindows, TheWindowComesBackWhereItLiesOnTheChart)
{
    const SWindowCase& c = GetParam();
    const int channels = c.colour ? 3 : 1;
    if (c.calibrated)
    {
        ASSERT_NO_FATAL_FAILURE(Calibrate(c.head));
    }
    StartEmulator(scuemu::corvale::kDeviceType, [&](scuemu::Options& o) {
        o.stream.page = "blobs";
        o.stream.pageDumpPath = File("drawn.pnm");
        o.stream.timeFactor = 20.0;
        c.head.Apply(o);
        if (c.calibrated)
            o.flashPath = FlashFile();
    });
    ASSERT_TRUE(emulator);
    CTreeApi api(tree.Folder(), tree.RegistryFolder());
    ASSERT_TRUE(api.Up()) << api.Log();
    // The mode file and dewarp filter the driver switches to for the mode.
    const bool fine = c.resolution == 600;
    std::string filter;
    api.LoadMode(std::string(fine ? "Corvale_HR" : "Corvale") + (c.colour ? "" : "_GREY") + ".cfg",
                 fine ? "OEFiltMitBiLinInt.xml" : "BiLin.xml", &filter);
    const SCAN_PARAM param =
        DriverScanParameters(c.colour, c.highQuality != 0, 0, c.top, c.top + c.height, c.resolution, c.left, c.right);
    IMG image{};
    std::vector<uint8_t> page;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(api.Scan(param, image, page), 0u) << api.Log();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    // The page has the window's size: its raw pixels across (from its left edge to its right, each rounded up to a
    // multiple of 4 pixels), its raw lines along (from the line of its top to the line before that of its bottom),
    // at the output resolution.
    const SCAN_PARAM::SCANMODE& m = param.scanmode;
    const double px = m.ScanResolutionCcdDir / 25.4, py = m.ScanResolutionScanDir / 25.4;
    const int first = (int(param.roi.left * px) + 3) & ~3, end = (int(param.roi.right * px) + 3) & ~3;
    const int roiTop = int(param.roi.top * py), roiBottom = int(param.roi.bottom * py) - 1;
    const int width = image.width, height = image.height;
    EXPECT_EQ(width, (end - first) & ~3);
    EXPECT_EQ(height, int(float(roiBottom - roiTop) * m.OutputResolutionScanDir / m.ScanResolutionScanDir));
    ASSERT_EQ(image.numColorChannels, channels);
    ASSERT_GE(page.size(), size_t(width) * size_t(height) * size_t(channels));
    SWindowTruth truth;
    std::string why;
    ASSERT_TRUE(WindowTruth(*emulator, File("drawn.pnm"), param, width, height, channels, truth, why, layout.lineShift))
        << why;

    const cv::Mat spread =
        c.colour ? ChannelSpread(truth.channels[0], truth.channels[1], truth.channels[2]) : cv::Mat();
    const int tile = fine ? 256 : 128;
    // Red is the first sample of a pixel unless the page came blue first.
    const bool bgr = c.colour && image.ColChannelUsage == CCH_BGR;
    std::vector<cv::Mat> got, expected;
    std::vector<SChannelOffsets> offsets;
    SChartScan levels;
    levels.colour = c.colour;
    levels.resolution = c.resolution;
    levels.highQuality = c.highQuality != 0;
    for (int k = 0; k < channels; ++k)
    {
        got.push_back(PageChannel(page.data(), width, height, channels, size_t(width) * channels, bgr ? 2 - k : k));
        expected.push_back(ThroughLevels(levels, truth.channels[size_t(k)], k));
        offsets.push_back(EdgeToEdgeTiles(expected.back(), got.back(), spread, tile, truth.channels[size_t(k)]));
    }
    const SChannelOffsets& reference = offsets[c.colour ? 1 : 0];
    ASSERT_GE(reference.tiles.size(), 3u);
    EXPECT_LE(std::fabs(reference.dx), kPlacePx) << "the page's first column from the window's";
    EXPECT_LE(std::fabs(reference.dy), kPlacePx) << "the page's first line from the window's top";
    // The scale across and along against the resolution's, whatever the scan's own lines are (the scan motor places
    // the triggers that the SCU lays its lines between to its step, up to 0.02 mm: 0.04 % of this window).
    const double scaleAcross = Slope(reference.tiles, true, tile), scaleAlong = Slope(reference.tiles, false, tile);
    const double pitch = truth.lineMm * py - 1;
    EXPECT_LE(std::fabs(scaleAcross), kWindowScale) << "the page's scale across";
    EXPECT_LE(std::fabs(scaleAlong), kWindowScale) << "the page's scale along";
    double worst = 0, nineInTen = 0, sumSquares = 0;
    size_t tiles = 0;
    for (int k = 0; k < channels; ++k)
    {
        const SChannelOffsets& o = offsets[size_t(k)];
        EXPECT_GE(o.tiles.size(), 3u) << "channel " << k;
        const SResidual r = ResidualAbout(o, reference.dx, reference.dy);
        worst = std::max(worst, r.worst);
        nineInTen = std::max(nineInTen, r.nineInTen);
        EXPECT_LE(r.nineInTen, NineInTenLimitPx(levels)) << "channel " << k << ": one tile in ten beyond";
        sumSquares += r.rms * r.rms * double(o.tiles.size());
        tiles += o.tiles.size();
        EXPECT_LE(r.worst, ChannelLimitPx(levels)) << "channel " << k << ": the tile at (" << r.at.x << ", " << r.at.y
                                                   << ") lies at (" << r.at.dx << ", " << r.at.dy << ")";
    }
    // Every line and column at the page's borders holds every channel of the drawing as the others do.
    double borderLines = 0, borderColumns = 0, innerLines = 0, innerColumns = 0;
    for (int k = 0; k < channels; ++k)
    {
        const SBorder lines = BorderAndInner(expected[size_t(k)], got[size_t(k)], true, kBorderLines);
        const SBorder columns = BorderAndInner(expected[size_t(k)], got[size_t(k)], false, kBorderLines);
        EXPECT_LE(lines.border, lines.inner + kBorderLevels) << "a line at the page's top or bottom, channel " << k;
        EXPECT_LE(columns.border, columns.inner + kBorderLevels) << "a column at the page's side, channel " << k;
        borderLines = std::max(borderLines, lines.border);
        borderColumns = std::max(borderColumns, columns.border);
        innerLines = std::max(innerLines, lines.inner);
        innerColumns = std::max(innerColumns, columns.inner);
    }
    std::printf("[ figures ] %s: %.1f-%.1f mm across, %dx%d, %zu tiles, page from the window (%.2f, %.2f) px, scale "
                "across %+.3f %%, along %+.3f %% (the scan's raw lines from the window's top %+.2f px, their pitch "
                "%+.3f %%), worst channel offset %.2f px, nine tiles in ten within %.2f px, rms %.2f px; border lines "
                "within %.1f (inner %.1f), edge columns within %.1f (inner %.1f); raw lines beyond the window %d each "
                "side; scan %.1f s\n",
                c.name.c_str(), double(c.left), double(c.right), width, height, tiles, reference.dx, reference.dy,
                100 * scaleAcross, 100 * scaleAlong, truth.topMm / truth.pageLineMm, 100 * pitch, worst, nineInTen,
                std::sqrt(sumSquares / double(std::max<size_t>(1, tiles))), borderLines, innerLines, borderColumns,
                innerColumns, truth.margin, seconds);
}

// Windows touching the bed's left and right sides, one in its middle and a narrow one, each in colour and grey at
// 300 and 600 dpi, in speed and quality mode by turns; short along the travel.
std::vector<SWindowCase> WindowCases()
{
    struct SWindow
    {
        const char* name;
        float left, right;
    };
    const SWindow windows[] = {
        {"Left", 0.0f, 150.0f}, {"Right", 310.0f, 457.2f}, {"Middle", 100.0f, 350.0f}, {"Narrow", 205.0f, 245.0f}};
    std::vector<SWindowCase> cases;
    int turn = 0;
    for (const SWindow& w : windows)
    {
        for (int resolution : {300, 600})
        {
            for (bool colour : {true, false})
            {
                SWindowCase c;
                c.colour = colour;
                c.resolution = resolution;
                c.highQuality = turn++ % 2;
                c.left = w.left;
                c.right = w.right;
                c.name = std::string(colour ? "Colour" : "Grey") + (c.highQuality ? "Quality" : "Speed") +
                         std::to_string(resolution) + w.name;
                // Sanitizer builds: a colour window at 300 dpi and a grey one at 600.
                const std::string name = w.name;
                if (!kSanitized || (colour && resolution == 300 && name == "Middle") ||
                    (!colour && resolution == 600 && name == "Narrow"))
                    cases.push_back(c);
            }
            ++turn; // the other mode for the other resolution
        }
        ++turn;
    }
    // Heads of other optics, calibrated on the blob chart: colour windows at both resolutions, one touching the
    // bed's side, one in its middle, and a grey one at 600 dpi.
    if (!kSanitized)
        for (const STestHead& head : {LargeBowHead(), RowsTwelveHead()})
            for (const SWindow& w : {windows[0], windows[2]})
                for (int resolution : {300, 600})
                    for (bool colour : {true, false})
                    {
                        if (!colour && (resolution == 300 || w.left == 0.0f))
                            continue;
                        SWindowCase c;
                        c.colour = colour;
                        c.resolution = resolution;
                        c.highQuality = resolution == 600 && colour ? 1 : 0;
                        c.left = w.left;
                        c.right = w.right;
                        c.head = head;
                        c.calibrated = true;
                        c.name = std::string(colour ? "Colour" : "Grey") + (c.highQuality ? "Quality" : "Speed") +
                                 std::to_string(resolution) + w.name + head.name + "Calibrated";
                        cases.push_back(c);
                    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Windows, DriverWindows, testing::ValuesIn(WindowCases()), korvatest::CaseName());
} // namespace
