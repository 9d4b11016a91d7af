// The camera head's optics and the geometric reference a calibration of them yields.
#include "scuemu/CameraHead.h"

#include "scuemu/BlobChart.h"
#include "scuemu/CorvaleGeoRef.h"
#include "scuemu/Stream.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace scuemu
{
namespace optics
{
// The lenses are indexed red, green, blue, the numbering that Parse and SupportPoints use as well.
// The axis keeps the value SOptics gives it.
SOptics Default()
{
    SOptics o;
    o.lens[0] = {kRedMagnification, kRedBowMm};
    o.lens[1] = {kGreenMagnification, kGreenBowMm};
    o.lens[2] = {kBlueMagnification, kBlueBowMm};
    return o;
}

SOptics Ideal()
{
    return SOptics{};
}

// The two names win over files called the same; "./ideal" would read such a file. On failure
// optics is left as it was, and error may be null.
bool Parse(const std::string& value, SOptics& optics, std::string* error)
{
    if (value == "ideal" || value == "default")
    {
        optics = value == "ideal" ? Ideal() : Default();
        return true;
    }
    std::ifstream in(value);
    if (!in)
    {
        if (error)
            *error = "is neither ideal, default nor a readable file";
        return false;
    }
    // Starting from the default lets a file name only what it changes. A key given twice takes its
    // last values.
    SOptics o = Default();
    int number = 0;
    for (std::string line; std::getline(in, line);)
    {
        // Counts blank and comment lines too, so that the number in the message is the one an
        // editor shows.
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string key;
        if (!(words >> key))
            continue;
        double a = 0, b = 0;
        std::string rest;
        const bool axis = key == "axis";
        const int channel = key == "red" ? 0 : key == "green" ? 1 : key == "blue" ? 2 : -1;
        // Reading rest has to fail, which refuses extra words: "red 1.001 0.05 x" is an error. The
        // limits themselves are allowed, and an unknown key fails both halves.
        const bool ok =
            (axis && (words >> a) && !(words >> rest) && a >= 0 && a <= corvale::kScanWidthMm) ||
            (channel >= 0 && (words >> a >> b) && !(words >> rest) && a >= 0.9 && a <= 1.1 && std::fabs(b) <= 5.0);
        if (!ok)
        {
            if (error)
                *error = "line " + std::to_string(number) +
                         ": want \"red|green|blue MAGNIFICATION BOW_MM\" (0.9 .. 1.1, -5 .. 5) or \"axis MM\"";
            return false;
        }
        if (axis)
            o.axisMm = a;
        else
            o.lens[size_t(channel)] = {a, b};
    }
    // Reached only when every line was good, so a half-read file never takes effect.
    optics = o;
    return true;
}

// The figures are typed into the text, not taken from the constants Default uses, so a change
// there has to be repeated here.
const char* Usage()
{
    return "  --optics ideal|default|FILE  the camera head's optics, hidden from the host; built-in pages are seen\n"
           "                        through them (scuemu/CameraHead.h holds the numbers). default: red imaged\n"
           "                        1.001 and blue 0.999 times as large as green about the sensor's middle\n"
           "                        (228.6 mm), red's line bowing 0.05 mm along the travel at the line's ends,\n"
           "                        blue's -0.035 mm, green as the table lies; ideal: every channel as green.\n"
           "                        FILE: lines \"red|green|blue MAGNIFICATION BOW_MM\" and \"axis MM\" over the\n"
           "                        default. The colour rows lie --line-shift lines of 300 dpi apart on the\n"
           "                        carriage whatever the optics (at 600 dpi across, the odd pixels of a\n"
           "                        colour row a sixth of that pitch behind, of the grey row half of it ahead);\n"
           "                        the built-in geometric reference (--georef) is what a calibration of these\n"
           "                        optics on the blob chart yields\n";
}
} // namespace optics

namespace
{
// Lowest byte first whatever the host's own order: 0x0102 in 4 bytes becomes 02 01 00 00. bytes
// must not exceed 8, the size of value.
void Put(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// memcpy takes the double's bit pattern unchanged, where a cast would convert the number.
void PutDouble(std::vector<uint8_t>& out, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Put(out, bits, 8);
}

// The chart scan the calibration analyses: the document's length of the whole bed at the Corvale's resolution.
constexpr double kDpi = corvale::kResolutionDpi;
// The side of a chart scan pixel in mm; at 300 dpi, for example, 0.0847.
constexpr double kPixelMm = page::kMmPerInch / kDpi;
} // namespace

// Points run row by row, the columns within each, and positions are in pixels of the chart scan.
std::vector<SSupportPoint> SupportPoints(const SOptics& optics, const SensorLayout& layout)
{
    // The rows on the carriage, in blue, green, red bytes (the Corvale's order): the row of the first byte leads
    // unless redStart; a row that lags k rows sees the table k row pitches before the carriage's line.
    const double rowPitchMm = layout.lineShift * kPixelMm;
    double offset[3];
    // c is 0 for red, 1 for green, 2 for blue. With redStart red is at 0, green one pitch behind
    // and blue two; without it blue leads and red is two behind. At a lineShift of 4 red then sees
    // a dot 8 pixels later than blue.
    for (int c = 0; c < 3; ++c)
        offset[c] = -(layout.redStart ? c : 2 - c) * rowPitchMm;
    std::vector<SSupportPoint> points;
    for (int r = 0; r < blobs::kRows; ++r)
        for (int k = 0; k < blobs::kColumns; ++k)
        {
            // The barycentre of the dot's image in channel c, in pixels of the chart scan (pixel p's middle at
            // p + 0.5 pixel pitches).
            double x[3], y[3];
            for (int c = 0; c < 3; ++c)
            {
                // The bow is taken at the place on the sensor where the lens puts the dot, not at
                // the dot's place on the table, so s comes first.
                const double s = optics.SensorX(c, blobs::DotX(k));
                x[c] = s / kPixelMm - 0.5;
                y[c] = (blobs::DotY(r) - offset[c] - optics.Bow(c, s)) / kPixelMm - 0.5;
            }
            // Green is the reference, and each shift is green minus the other channel: green at
            // 100.0 and red at 100.2 give -0.2, what has to be added to red to reach green.
            points.push_back({x[1], y[1], x[1] - x[0], y[1] - y[0], x[1] - x[2], y[1] - y[2]});
        }
    return points;
}

// The order and widths of the fields are the format. For n points the record takes 60 + 64 n
// bytes, so 10 points make 700.
std::vector<uint8_t> GeoReference(const SOptics& optics, const SensorLayout& layout)
{
    const std::vector<SSupportPoint> points = SupportPoints(optics, layout);
    std::vector<uint8_t> record;
    Put(record, corvale::kShiftRecordTag, 8);
    Put(record, 1, 4);
    for (int list = 0; list < 2; ++list) // blue against green first, then red
    {
        // Each list carries its own count and repeats the green positions, followed by that
        // channel's shifts: four doubles, 32 bytes, a point.
        Put(record, uint32_t(points.size()), 4);
        for (const SSupportPoint& p : points)
        {
            PutDouble(record, p.x);
            PutDouble(record, p.y);
            PutDouble(record, list == 0 ? p.blueDx : p.redDx);
            PutDouble(record, list == 0 ? p.blueDy : p.redDy);
        }
    }
    // The width is rounded to the nearest pixel, the length below down to whole pixels.
    PutDouble(record, std::floor(corvale::kScanWidthMm / kPixelMm + 0.5));
    PutDouble(record, std::floor(corvale::kPageLengthMm / kPixelMm));
    PutDouble(record, kDpi);
    PutDouble(record, kDpi);
    Put(record, uint32_t(corvale::kGeoRefType), 4);
    Put(record, uint32_t(corvale::kGeoRefVariant), 4);
    return record;
}
} // namespace scuemu
