// The camera head's video on its way out: the levels the sensor sees the document at (SensorLines.h) pass the
// head's gamma curve and then the SCU's brightness register, as the host set them for the scan.
//
// Gamma. The sensor's own response is the standard gamma 2.2: a document as the emulator draws it (the page dump,
// the test image) is the video at gamma 2.2. The host's GAMMA_VALUE g (gamma x 10, settings tag 553) maps it to
// gamma g / 10, level v to 255 (v / 255)^(22 / g): a lower gamma darkens the middle greys, a higher one lightens
// them; 0 leaves the curve off.
//
// Brightness. The register ("BX" block 644: mode, start, increment, delay; 11 bits, 1024 = factor 1.0) multiplies
// the video, clipped at 255. Mode 0 is neutral whatever the start holds. Mode 1 holds the start value for the first
// delay lines and then steps it; mode 2 steps it over the first delay lines and then holds it (a backward scan
// whose slope ends inside it). A step moves the register by one every (increment & 0xFFF) + 1 sensor lines, up
// when bit 12 (0x1000) is set and down otherwise; an increment of 0 never moves it. A line averaged from n sensor
// lines (LINE_AVERAGE_MODE n - 1, tag 552) moves it n steps' worth of lines. With area shading on
// (AREA_SHADING_MODE, tag 679, not 0) the SCU multiplies the video by its area-shading gains instead of the
// register (the emulator's gains are all 1.0).
#pragma once

#include <array>
#include <cstdint>

namespace scuemu
{

struct SHeadVideo
{
    static constexpr uint16_t kStandardGamma = 22;
    static constexpr int kRegisterOne = 1024;

    uint16_t gamma = 0;                                // GAMMA_VALUE; 0 or 22: the sensor's own curve
    std::array<uint16_t, 4> brightness{0, 1024, 0, 0}; // the last "BX" block 644
    bool areaShading = false;                          // AREA_SHADING_MODE not 0: the register is not used
    uint32_t averaged = 1;                             // sensor lines to a raw line

    // No level changes on any line.
    bool Neutral() const;
    // The register in force on raw line `line` of the scan (0 .. 2047).
    int RegisterAt(uint64_t line) const;
    // Level v of the sensor's video on its way out under register r.
    uint8_t Level(uint8_t v, int r) const;
};

} // namespace scuemu
