// The geometric reference the emulated Corvale keeps in flash space 2 (GEO_REF_DATA) unless --georef names
// another (or none): the shift calibration record that the Corvale's blob-grid calibration gives for its camera
// head (scuemu/CameraHead.h), computed from the head's own optics and colour rows as the emulator starts.
//
// Record (little-endian): u64 tag 0x7ED7992764916DEA, u32 version 1, the blue then the red channel's shift list
// (u32 count, then per dot four doubles: the green barycentre x, y in pixels of the chart scan, and green minus
// that channel's barycentre in x and y), f64 width and height of the chart scan, f64 its x and y resolution, i32
// scanner type 5, i32 variant 1 (the Corvale chart's dot pitch, kChartPitchInch).
//
// The dots are those of the blob chart (scuemu/BlobChart.h) seen in a chart scan of the document's length of the
// whole bed at 300 dpi that starts at the document zero.
#pragma once

#include "scuemu/CorvaleDefaults.h"

#include <cstdint>
#include <vector>

namespace scuemu
{
namespace corvale
{
constexpr uint64_t kShiftRecordTag = 0x7ED7992764916DEAull;
constexpr double kChartPitchInch = 0.2854330708661417; // 7.25 mm between the dots of the Corvale chart
constexpr int32_t kGeoRefType = 5, kGeoRefVariant = 1;

// The record's bytes (without the flash block around them) for the default optics and sensor.
std::vector<uint8_t> DefaultGeoRef();
} // namespace corvale
} // namespace scuemu
