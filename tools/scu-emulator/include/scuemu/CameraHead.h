// The emulated camera head's optics, hidden from the host (--optics ideal|default|FILE): how each colour row of
// the sensor sees the table through the objective. The host learns them only from a calibration of the blob chart
// (--page blobs) or from the geometric reference the emulator keeps in flash space 2, which is computed from these
// very numbers (GeoReference below), as a calibrated machine's flash would hold it.
//
// Across the line each channel images the table magnified about the optical axis (lateral chromatic
// aberration): its row's sensor position s (mm on the sensor's scale, pixel p at D dpi covering
// [p, p + 1) * 25.4 / D) sees table x = axis + (s - axis) / magnification. Along the travel each channel's line
// bows: at sensor position s the row sees bow * ((s - axis) / halfWidth)^2 mm further along the travel than its
// straight line. The colour rows themselves lie on the carriage --line-shift lines of 300 dpi apart (Stream.h,
// SensorLayout): fixed distances on the table, so they lag 8 lines at 300 dpi along the scan, 5 1/3 at 200 and
// 16 at 600; the row that leads sees the carriage's line, the middle (green) row one row pitch behind it, and a
// page dump (--page-dump) shows the page as that middle row sees it. The green channel is the reference the
// calibration measures the others against: in the default optics it images the table as it lies. The 600 dpi
// read-out takes its odd pixels from a half of the sensor that lies apart along the travel (a sixth of the row
// pitch behind for colour, half of it ahead for grey), as the stream processor's 600 dpi warps expect.
//
// Built-in pages are seen through these optics; a test image (--image) and the pattern are laid out in the
// sensor's own pixels and are not.
#pragma once

#include "scuemu/CorvaleDefaults.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace scuemu
{
struct SensorLayout;

struct SLens // one channel's view of the table
{
    double magnification = 1.0; // image against the table across the line (1.001: 0.1 % larger)
    double bowMm = 0.0;         // how far along the travel the line's ends look beyond its middle, mm

    bool Ideal() const
    {
        return magnification == 1.0 && bowMm == 0.0;
    }
};

struct SOptics
{
    std::array<SLens, 3> lens{};                    // red, green, blue
    double axisMm = corvale::kScanWidthMm / 2;      // sensor position of the optical axis
    double halfWidthMm = corvale::kScanWidthMm / 2; // where the bow reaches its full amount

    bool Ideal() const
    {
        return lens[0].Ideal() && lens[1].Ideal() && lens[2].Ideal();
    }
    // Table x that channel c's row sees at sensor position s (mm), and back.
    double TableX(int c, double s) const
    {
        return axisMm + (s - axisMm) / lens[size_t(c)].magnification;
    }
    double SensorX(int c, double x) const
    {
        return axisMm + (x - axisMm) * lens[size_t(c)].magnification;
    }
    // How much further along the travel than its straight line channel c's row looks at sensor position s (mm).
    double Bow(int c, double s) const
    {
        const double u = (s - axisMm) / halfWidthMm;
        return lens[size_t(c)].bowMm * u * u;
    }
};

namespace optics
{
// The default head: red 0.1 % larger and blue 0.1 % smaller than green (2.7 pixels at the line's ends at
// 300 dpi), red's line bowing 0.05 mm along the travel at its ends, blue's 0.035 mm against it, green as the
// table lies.
constexpr double kRedMagnification = 1.001, kGreenMagnification = 1.0, kBlueMagnification = 0.999;
constexpr double kRedBowMm = 0.05, kGreenBowMm = 0.0, kBlueBowMm = -0.035;

SOptics Default();
SOptics Ideal();
// "ideal", "default", or a file of lines "red|green|blue MAGNIFICATION BOW_MM" and "axis MM" ('#' starts a
// comment; channels not named keep the default); false with the reason when the text cannot be used.
bool Parse(const std::string& value, SOptics& optics, std::string* error);
// The lines of the program's usage text.
const char* Usage();
} // namespace optics

// The geometric reference a blob-grid calibration of these optics yields (scuemu/CorvaleGeoRef.h describes the
// record): the chart scan of the whole bed at 300 dpi in colour, every dot of the blob chart (scuemu/BlobChart.h)
// at the green barycentre of its image, with the shifts of red and of blue against green.
std::vector<uint8_t> GeoReference(const SOptics& optics, const SensorLayout& layout);

// One support point of that calibration: the green barycentre of a chart dot in pixels of the chart scan, and
// green minus red and green minus blue there.
struct SSupportPoint
{
    double x, y;
    double redDx, redDy;
    double blueDx, blueDy;
};
std::vector<SSupportPoint> SupportPoints(const SOptics& optics, const SensorLayout& layout);
} // namespace scuemu
