// A page of the emulated Corvale's test chart held against the chart the emulator drew for its scan (--page-dump):
// the size the driver's option table promises, the page where the chart lies (its lines at the resolution from the
// window's top), every channel in register with the drawing tile by tile (Registration.h), and the chart's grey
// patches (the wedge's steps, the checkerboard's squares) at the levels the driver's brightness and gamma rules give
// through the emulated head's curve and brightness register (tools/scu-emulator/src/HeadVideo.h).
// The driver's tests and the soak hold their pages to the same limits.
#pragma once

#include "Registration.h"

#include "scuemu/CorvaleDefaults.h"
#include "scuemu/Page.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace drivertest
{
constexpr double kChannelPx = 0.5; // every tile of every channel from the page's offset
// At 600 dpi each half of a line (every second pixel, the 300 dpi grid of the sensor's halves) is warped by itself
// with bilinear weights: nine tiles in ten within half a pixel, every tile within three quarters.
constexpr double kFineChannelPx = 0.75;
constexpr double kFineNineInTenPx = 0.5;
// A page brightened (brightness above 0: by the SCU's register in speed mode, by the driver itself in quality mode)
// has its card clipped at white. A clipped edge looks moved toward the dark by a part of its blur's width, and the
// channels' edges are blurred apart (each channel's warp reads between raw lines by a fraction of its own): a
// quarter pixel more at 300 dpi, phase by phase.
constexpr double kClippedChannelPx = 0.75;
// In speed mode the SCU clips the colour video before the stream processor aligns the channels and converts the
// colours: each channel's edge pixel is clipped where the optics put it, the warp that aligns it reads between
// clipped pixels, and the colour conversion (a red gain of some 1.4 against green) turns what is left of the
// difference into a fringe of a pixel at a clipped edge, which the tiles see as up to a pixel and a half.
constexpr double kClippedBeforeConversionPx = 2.0;
// A grey page the SCU brightened is clipped before the processor resamples its lines: where the window's top falls
// between two raw lines, the warp reads between clipped samples, whose edge is sharper than the blur the chart was
// drawn with, and a clipped edge moves by a quarter pixel more with that phase (0.60 px on the raw lines' own
// phase, 0.83 px half a line from it).
constexpr double kClippedBeforeResamplingPx = 1.0;
// The page from where the chart lies, across and along: its first line at the window's top, its first column at the
// window's first pixel.
constexpr double kPlacePx = 0.25;
constexpr double kLevelTolerance = 4.0; // a grey patch's mean level against the rules
constexpr size_t kMinTiles = 20;        // tiles a channel must be measured on

// What the driver was asked for.
struct SChartScan
{
    bool colour = true;
    int resolution = 300;
    bool highQuality = false;
    int brightness = 0;
    int gamma = 10; // PARAM_GAMMA: gamma x 10 - 12, 10 for 2.2
};

// The gamma the driver asks for (its option rule).
inline double GammaOf(const SChartScan& c)
{
    return c.gamma == 10 ? 2.2 : 1.2 + c.gamma / 10.0;
}

// The driver's brightness factor for its option.
inline double BrightnessFactorOf(const SChartScan& c)
{
    return c.brightness < 0 ? 1 + c.brightness / 30.0 : 1 + c.brightness / 15.0;
}

// The camera settings' gamma register the API sets for the scan: gamma x 10, truncated from the float the scan
// parameters keep.
inline unsigned GammaRegisterOf(const SChartScan& c)
{
    return unsigned(float(GammaOf(c)) * 10.0f);
}

// The SCU's brightness register is in force where the driver scans without area shading: in speed mode at a
// brightness other than 0. The API sends 1024 x the factor the scan parameters keep (a float within 0.5 ... 1.99),
// truncated; elsewhere the driver brightens the page itself.
inline bool HeadBrightens(const SChartScan& c)
{
    return !c.highQuality && c.brightness != 0;
}

inline int BrightnessRegisterOf(const SChartScan& c)
{
    if (!HeadBrightens(c))
        return 1024;
    const float factor = float(std::clamp(BrightnessFactorOf(c), 0.5, 1.99));
    return int(std::trunc(1024.0 * double(factor)));
}

// How far any tile of any channel may lie from the page's offset in a scan of c.
inline double ChannelLimitPx(const SChartScan& c)
{
    if (c.resolution == 600)
        return kFineChannelPx;
    if (c.brightness > 0)
    {
        if (!HeadBrightens(c))
            return kClippedChannelPx;
        return c.colour ? kClippedBeforeConversionPx : kClippedBeforeResamplingPx;
    }
    return kChannelPx;
}

// How far nine tiles in ten of every channel may lie from the page's offset.
inline double NineInTenLimitPx(const SChartScan& c)
{
    return c.resolution == 600 ? kFineNineInTenPx : ChannelLimitPx(c);
}

// The head's video of a drawn level v: the drawing is the sensor's video at gamma 2.2, which the head's curve takes
// to the scan's gamma; then the register multiplies it (clipped at white).
inline double HeadLevel(const SChartScan& c, double v)
{
    const unsigned g = GammaRegisterOf(c);
    double out = g == 0 || g == 22 ? v : 255.0 * std::pow(v / 255.0, 22.0 / double(g));
    out *= BrightnessRegisterOf(c) / 1024.0;
    return std::clamp(std::floor(out + 0.5), 0.0, 255.0);
}

// The level a neutral sample v of the chart takes in channel k of the page: the head's video of it (HeadLevel); for
// colour then the conversion the API sets up for the dialog's colour enhancement (input gamma removed, the
// channel's conversion polynomial on the neutral axis, the gamma given back, truncated), grey as it comes; then the
// driver's own brightness pass where it makes one (quality mode, brightness not 0).
inline double ExpectedLevel(const SChartScan& c, double v, int k)
{
    double out = HeadLevel(c, v);
    if (c.colour)
    {
        const double g = GammaOf(c), z = std::pow(out / 255.0, g);
        // R = G = B = z in the conversion's red, green and blue polynomials: linear and square terms.
        const double linear[3] = {-0.111851 - 0.408955 + 1.40938, -0.426055 + 1.68115 - 0.263893,
                                  1.12606 + 0.318947 - 0.469449};
        const double square[3] = {0.0672529 + 0.230364 - 0.125592 - 0.118072 - 0.296671 + 0.342136,
                                  0.354829 - 0.508243 - 0.111464 + 0.0678906 + 0.21675 - 0.0388522,
                                  -0.239222 + 0.559539 - 0.516413 + 0.0356184 - 0.301246 + 0.502378};
        const double t = std::max(0.0, linear[k] * z + square[k] * z * z);
        out = std::clamp(std::floor(255.0 * std::pow(t, 1.0 / g)), 0.0, 255.0);
    }
    if (c.highQuality && c.brightness != 0)
        out = std::min(255.0, std::floor(out * BrightnessFactorOf(c)));
    return out;
}

// The drawing's channel k through those rules, pixel by pixel.
inline cv::Mat ThroughLevels(const SChartScan& c, const cv::Mat& drawn, int k)
{
    float table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = float(ExpectedLevel(c, v, k));
    cv::Mat out(drawn.size(), CV_32F);
    for (int y = 0; y < drawn.rows; ++y)
        for (int x = 0; x < drawn.cols; ++x)
        {
            const float v = std::clamp(drawn.at<float>(y, x), 0.0f, 255.0f);
            const int i = std::min(254, int(v));
            out.at<float>(y, x) = table[i] + (table[i + 1] - table[i]) * (v - float(i));
        }
    return out;
}

// A grey patch of the chart: its drawn value and its rectangle in chart millimetres.
struct SGreyPatch
{
    std::string name;
    double value;
    double x0, y0, x1, y1;
};

// The wedge's steps (value 25 i) and the checkerboard's squares (ink or card), each 4 mm inside its edges.
inline std::vector<SGreyPatch> GreyPatches()
{
    namespace p = scuemu::page;
    std::vector<SGreyPatch> patches;
    for (int i = 0; i < p::kWedgeSteps; ++i)
    {
        const double x0 = p::kWedgeLeft + p::kWedgeWidth * i;
        patches.push_back({"wedge patch " + std::to_string(i), 25.0 * i, x0 + 4, p::kWedgeTop + 4,
                           x0 + p::kWedgeWidth - 4, p::kWedgeTop + p::kWedgeHeight - 4});
    }
    const auto grey = [](const p::SRgb& c) { return std::round(0.299 * c.r + 0.587 * c.g + 0.114 * c.b); };
    for (int row = 0; row < p::kCheckerRows; ++row)
        for (int column = 0; column < p::kCheckerColumns; ++column)
        {
            const double x0 = p::kCheckerLeft + p::kCheckerSquare * column,
                         y0 = p::kCheckerTop + p::kCheckerSquare * row;
            patches.push_back({"checkerboard square " + std::to_string(column) + "," + std::to_string(row),
                               grey((column + row) % 2 == 0 ? p::kInk : p::kCard), x0 + 4, y0 + 4,
                               x0 + p::kCheckerSquare - 4, y0 + p::kCheckerSquare - 4});
        }
    return patches;
}

// Where the emulator's page dump of its last scan lies: its transcript line "PAGE-DUMP lines N first-line-mm Y
// line-mm P" (the table y where the dump's first row begins, the rows' pitch); false when the text holds none.
struct SPageDump
{
    unsigned lines = 0;
    double firstLineMm = 0, lineMm = 0;
};

inline bool LastPageDump(const std::string& transcript, SPageDump& dump)
{
    const size_t at = transcript.rfind("PAGE-DUMP ");
    return at != std::string::npos && (at == 0 || transcript[at - 1] == '\n') &&
           std::sscanf(transcript.c_str() + at, "PAGE-DUMP lines %u first-line-mm %lf line-mm %lf", &dump.lines,
                       &dump.firstLineMm, &dump.lineMm) == 3 &&
           dump.lineMm > 0;
}

// The outcome: the figures, and each limit the page breaks in words (none: the page is the chart as drawn).
struct SChartCheck
{
    int width = 0, height = 0;
    double offsetX = 0, offsetY = 0; // the page from where the chart lies (the reference channel's median)
    size_t tiles = 0;                // over all channels
    double worst = 0, rms = 0;       // the tiles' distances from that offset
    double nineInTen = 0;            // the worst channel's distance nine tiles in ten keep within
    int patches = 0;
    double levelWorst = 0;
    // The wedge's steps in the window, darkest first: the level measured in the reference channel (green, or the
    // grey page's one) and the level the rules give.
    std::vector<std::pair<double, double>> wedge;
    std::vector<std::string> faults;

    std::string Faults() const
    {
        std::string text;
        for (const std::string& f : faults)
            text += (text.empty() ? "" : "; ") + f;
        return text;
    }
    std::string Figures() const
    {
        char text[320];
        std::snprintf(text, sizeof text,
                      "%dx%d, %zu tiles, page offset (%.2f, %.2f) px, worst channel offset %.2f px, nine tiles in ten "
                      "within %.2f px, rms %.2f px, %d grey patches within %.1f",
                      width, height, tiles, offsetX, offsetY, worst, nineInTen, rms, patches, levelWorst);
        return text;
    }
    std::string WedgeFigures() const
    {
        std::string text;
        char step[32];
        for (const auto& [measured, expected] : wedge)
        {
            std::snprintf(step, sizeof step, "%s%.1f/%.0f", text.empty() ? "" : " ", measured, expected);
            text += step;
        }
        return text;
    }
};

// The lines of the page a window of the driver gives, as the processed area takes them: the window's top and bottom
// (at most the bed's end) cut down to whole scan lines, its last line left out, at the output over the scan
// resolution (a speed scan takes two lines in three, grey never below 300 dpi).
inline int ProcessedPageLines(const SChartScan& c, double topMm, double heightMm)
{
    const float top = float(topMm), bottom = std::min(float(topMm + heightMm), 364.06668f);
    float scanDpi = float(c.resolution);
    if (!c.highQuality)
        scanDpi = float(std::max((2 * c.resolution) / 3, c.colour ? 0 : 300));
    const double py = scanDpi / 25.4;
    const int first = int(top * py), last = int(bottom * py) - 1;
    return int(float(double(last) - first) * float(c.resolution) / scanDpi);
}

// page: width x height pixels of channels bytes (R G B for colour), linePitch bytes a line, the window topMm below
// the page's top and heightMm high; drawn: the emulator's whole dump for the scan (ReadDrawing), whose line
// firstLine lies where the page's line 0 lies and whose lines lie lineMm apart: the page's lines follow at the
// resolution from there, wherever the scan's own lines lie.
inline SChartCheck CheckChartPage(const SChartScan& c, const uint8_t* page, int width, int height, int channels,
                                  size_t linePitch, const SPnm& drawn, double firstLine, double lineMm, double topMm,
                                  double heightMm, int expectedHeight = -1)
{
    SChartCheck r;
    r.width = width;
    r.height = height;
    const auto fault = [&](const std::string& text) { r.faults.push_back(text); };
    char text[256];
    // The size the option table promises: the bed's width and the window's height at the resolution, less what
    // the processed area loses to whole lines (both edges cut down to a line, the last line left out, a colour
    // page's destagger one more): under three lines.
    const int wantWidth = int(std::lround(scuemu::corvale::kScanWidthMm / 25.4 * c.resolution)) & ~3;
    // With expectedHeight the page's height is known exactly (ProcessedPageLines).
    if (width != wantWidth ||
        (expectedHeight >= 0 ? height != expectedHeight : std::fabs(height - heightMm / 25.4 * c.resolution) >= 3.0))
    {
        std::snprintf(text, sizeof text, "the page is %dx%d, not %dx%.0f", width, height, wantWidth,
                      expectedHeight >= 0 ? double(expectedHeight) : heightMm / 25.4 * c.resolution);
        fault(text);
    }
    if (channels != (c.colour ? 3 : 1) || drawn.channels != channels || width <= 0 || height <= 0)
    {
        fault("the page or the drawing has the wrong channels");
        return r;
    }
    if (!(lineMm > 0))
    {
        fault("the drawing's lines have no pitch");
        return r;
    }

    // The chart as drawn for the scan's lines, on the page's grid.
    std::vector<cv::Mat> truth;
    for (int k = 0; k < channels; ++k)
        truth.push_back(DrawingOnPage(drawn, k, width, height, double(width) / drawn.width,
                                      lineMm * c.resolution / 25.4, firstLine));
    const cv::Mat spread = c.colour ? ChannelSpread(truth[0], truth[1], truth[2]) : cv::Mat();
    const int tile = c.resolution == 600 ? 256 : 128;
    std::vector<SChannelOffsets> offsets;
    for (int k = 0; k < channels; ++k)
        offsets.push_back(TileOffsets(ThroughLevels(c, truth[size_t(k)], k),
                                      PageChannel(page, width, height, channels, linePitch, k), spread, tile, 40.0, 32,
                                      truth[size_t(k)]));
    const SChannelOffsets& reference = offsets[c.colour ? 1 : 0];
    r.offsetX = reference.dx;
    r.offsetY = reference.dy;
    if (std::fabs(reference.dx) > kPlacePx || std::fabs(reference.dy) > kPlacePx)
    {
        std::snprintf(text, sizeof text, "the page lies (%.2f, %.2f) px from where the chart lies", reference.dx,
                      reference.dy);
        fault(text);
    }
    double sumSquares = 0;
    for (int k = 0; k < channels; ++k)
    {
        const SChannelOffsets& o = offsets[size_t(k)];
        if (o.tiles.size() < kMinTiles)
        {
            std::snprintf(text, sizeof text, "channel %d: %zu tiles to measure, too little of the chart", k,
                          o.tiles.size());
            fault(text);
        }
        const SResidual residual = ResidualAbout(o, reference.dx, reference.dy);
        r.worst = std::max(r.worst, residual.worst);
        r.nineInTen = std::max(r.nineInTen, residual.nineInTen);
        sumSquares += residual.rms * residual.rms * double(o.tiles.size());
        r.tiles += o.tiles.size();
        if (residual.worst > ChannelLimitPx(c))
        {
            std::snprintf(text, sizeof text, "channel %d: the tile at (%d, %d) lies at (%.2f, %.2f)", k, residual.at.x,
                          residual.at.y, residual.at.dx, residual.at.dy);
            fault(text);
        }
        if (residual.nineInTen > NineInTenLimitPx(c))
        {
            std::snprintf(text, sizeof text, "channel %d: one tile in ten lies more than %.2f px from the page", k,
                          residual.nineInTen);
            fault(text);
        }
    }
    r.rms = std::sqrt(sumSquares / double(std::max<size_t>(1, r.tiles)));

    // The grey patches that lie in the window, each measured 4 mm inside its edges.
    const double perMm = c.resolution / 25.4;
    for (const SGreyPatch& patch : GreyPatches())
    {
        const double y0 = patch.y0 - topMm, y1 = patch.y1 - topMm;
        if (y0 < 0 || y1 > heightMm || int(y1 * perMm) > height || int(patch.x1 * perMm) > width)
            continue;
        ++r.patches;
        for (int k = 0; k < channels; ++k)
        {
            double sum = 0;
            long n = 0;
            for (int y = int(y0 * perMm); y < int(y1 * perMm); ++y)
                for (int x = int(patch.x0 * perMm); x < int(patch.x1 * perMm); ++x)
                {
                    sum += page[size_t(y) * linePitch + size_t(x) * size_t(channels) + size_t(k)];
                    ++n;
                }
            const double level = sum / double(std::max(1L, n)), want = ExpectedLevel(c, patch.value, k);
            r.levelWorst = std::max(r.levelWorst, std::fabs(level - want));
            if (patch.name.rfind("wedge", 0) == 0 && k == (c.colour ? 1 : 0))
                r.wedge.emplace_back(level, want);
            if (std::fabs(level - want) > kLevelTolerance)
            {
                std::snprintf(text, sizeof text, "%s, channel %d: level %.1f, not %.1f", patch.name.c_str(), k, level,
                              want);
                fault(text);
            }
        }
    }
    if (r.patches == 0)
        fault("no grey patch of the chart in the window");
    return r;
}
} // namespace drivertest
