// What the emulator drew for a processed scan of a window of the bed, on the page's grid: the page must be the window
// asked for. Across, the window's pixels as the processing configuration takes them (its left and right edges each
// rounded up to a multiple of 4 sensor pixels) in whole sensor lines; along, the page's lines at the output
// resolution from the window's top, wherever the scan's raw lines lie (the window's and as many before and after
// them as the stream processor reads beyond it: the scan motor places the triggers the SCU lays them between to its
// steps, so they begin up to half a step from the window's top and lie a little closer or farther apart).
#pragma once

#include "Registration.h"

#include "KORVA/KorvaTypes.h"
#include "scuemu/CorvaleDefaults.h"
#include "scuemu/Emulator.h"
#include "scuemu/Stream.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace drivertest
{
struct SWindowTruth
{
    std::vector<cv::Mat> channels; // the drawing's channels on the page's grid
    int first = 0;                 // the window's first pixel in the sensor's line
    int lines = 0;                 // the window's raw lines
    int margin = 0;                // raw lines the scan brought before and after the window's
    double topMm = 0;              // where the window's first raw line begins from its top, mm along the travel
    double lineMm = 0;             // the pitch of the scan's raw lines
    double pageLineMm = 0;         // the pitch of the page's lines, by the output resolution
};

// The truth for a processed window scan of param whose page is width x height with the given channels, by an
// emulator whose colour rows lie lineShift lines of 300 dpi apart; false with the reason in why.
inline bool WindowTruth(scuemu::Emulator& emulator, const std::string& drawing, const korva::SCAN_PARAM& param,
                        int width, int height, int channels, SWindowTruth& truth, std::string& why,
                        int lineShift = scuemu::SensorLayout{}.lineShift)
{
    const korva::SCAN_PARAM::SCANMODE& m = param.scanmode;
    const double px = m.ScanResolutionCcdDir / 25.4, py = m.ScanResolutionScanDir / 25.4;
    truth.first = (int(param.roi.left * px) + 3) & ~3;
    truth.lines = int(param.roi.bottom * py) - 1 - int(param.roi.top * py) + 1;
    truth.pageLineMm = 25.4 / m.OutputResolutionScanDir;
    double firstLineMm = 0;
    int lines = 0;
    emulator.WithState([&](scuemu::SState& s) {
        firstLineMm = s.scan.firstLineMm;
        truth.lineMm = s.scan.lineMm;
        lines = int(s.scan.lineCount);
    });
    SPnm drawn;
    if (!(truth.lineMm > 0) || !ReadDrawing(drawing, lines, drawn))
    {
        why = "no drawing of the scan's " + std::to_string(lines) + " lines";
        return false;
    }
    if (drawn.channels != channels || drawn.width != int(std::lround(scuemu::corvale::kScanWidthMm * px)))
    {
        why = "a drawing of " + std::to_string(drawn.width) + " pixels, " + std::to_string(drawn.channels) +
              " channels, not of the whole sensor line";
        return false;
    }
    const int beyond = drawn.height - truth.lines;
    if (beyond < 0 || beyond % 2 != 0)
    {
        why = std::to_string(drawn.height) + " raw lines for a window of " + std::to_string(truth.lines);
        return false;
    }
    truth.margin = beyond / 2;
    // A colour drawing shows the table as the middle (green) colour row sees it, one row pitch behind the carriage.
    if (channels == 3)
        firstLineMm -= lineShift * 25.4 / scuemu::corvale::kResolutionDpi;
    truth.topMm = firstLineMm + truth.margin * truth.lineMm - (scuemu::corvale::kPageTopMm + param.roi.top);
    const double across = m.OutputResolutionCcdDir / m.ScanResolutionCcdDir;
    // The drawing's rows are the raw lines; the page's first line begins at the window's top.
    const double along = truth.lineMm / truth.pageLineMm;
    const double top = truth.margin - truth.topMm / truth.lineMm;
    truth.channels.clear();
    for (int k = 0; k < channels; ++k)
        truth.channels.push_back(DrawingOnPage(drawn, k, width, height, across, along, top, truth.first));
    return true;
}

// The tile offsets of a page's channel up to its ends: tiles from its first line and column, and a column of them
// that ends at its last column.
inline SChannelOffsets EdgeToEdgeTiles(const cv::Mat& drawing, const cv::Mat& page, const cv::Mat& colour, int size,
                                       const cv::Mat& structure = cv::Mat())
{
    SChannelOffsets o = TileOffsets(drawing, page, colour, size, 40.0, 0, structure);
    const int width = page.cols;
    if (width < size)
        return o;
    const cv::Range last(width - size, width);
    const SChannelOffsets right =
        TileOffsets(drawing.colRange(last), page.colRange(last), colour.empty() ? cv::Mat() : colour.colRange(last),
                    size, 40.0, 0, structure.empty() ? cv::Mat() : structure.colRange(last));
    for (STileOffset t : right.tiles)
    {
        t.x += width - size;
        o.tiles.push_back(t);
    }
    if (!o.tiles.empty())
    {
        std::vector<double> xs, ys;
        for (const STileOffset& t : o.tiles)
        {
            xs.push_back(t.dx);
            ys.push_back(t.dy);
        }
        std::nth_element(xs.begin(), xs.begin() + long(xs.size() / 2), xs.end());
        std::nth_element(ys.begin(), ys.begin() + long(ys.size() / 2), ys.end());
        o.dx = xs[xs.size() / 2];
        o.dy = ys[ys.size() / 2];
    }
    return o;
}
} // namespace drivertest
