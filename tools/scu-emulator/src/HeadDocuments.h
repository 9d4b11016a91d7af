// What each row of the camera head sees of a built-in page (scuemu/CameraHead.h): the colour rows lie on the
// carriage a fixed distance apart (the layout's line shift, in lines of 300 dpi), so a row that lags k rows sees
// the table k row pitches before the carriage's line whatever the resolution along the scan and whichever way
// the scan runs; and each sees the page through its own channel of the optics. A grey window's one row lies on
// the carriage's line and sees the page's grey through the green channel.
#pragma once

#include "ScanDocument.h"
#include "SensorLines.h"
#include "scuemu/CameraHead.h"

#include <array>
#include <functional>
#include <memory>

namespace scuemu
{
// The fine read-out (above 300 dpi across) takes the even and the odd pixels from two halves of the sensor that lie
// apart along the travel: for a colour window the pixels that lag (the odd ones unless evenStart) see the table a
// sixth of the colour rows' pitch behind the others, for a grey window half that pitch ahead. (The stream
// processor's 600 dpi warps take the same offsets from the colour rows' shifts in the geometric reference.)
inline double FineReadOutStaggerMm(bool colour, double rowPitchMm)
{
    return colour ? -rowPitchMm / 6 : rowPitchMm / 2;
}

// Where the middle row of the window (green of a colour window, the one row of a grey one) sees the table against
// the carriage's line, mm along the travel, for the view's lines: the line where the page of the scan lies, and
// what --page-dump draws. Like every row, a whole number of lines when it lies within a fiftieth of one.
double MiddleRowOffsetMm(const SSensorWindow& window, const SensorLayout& layout, const SStripView& view);

// Lays the strip and the focus over a document of the page seen from a view.
using FinishDocument =
    std::function<std::shared_ptr<const CScanDocument>(std::shared_ptr<const CScanDocument>, const SStripView&)>;

// The sources of the window's byte slots. drawn: the page as drawn where the view puts the lines, finished; a row
// whose lens is ideal and whose place lies a whole number of the scan's lines behind (to a fiftieth of a line)
// sees that, lagging by those lines (exactly as drawn), every other row a document of its own.
std::array<SRowSource, 3> PageRows(std::shared_ptr<const CPage> page, const SStripView& view,
                                   const SSensorWindow& window, const SensorLayout& layout, const SOptics& optics,
                                   const FinishDocument& finish, std::shared_ptr<const CScanDocument> drawn);
} // namespace scuemu
