// The scan parameters the driver sets up from its option defaults (300 dpi, no glass, averaging 1, gamma option
// 10, unsharp mask off with 800 / 6 / 2, finger removal at the side, colour enhancement, white reference off) for
// a mode, quality and brightness, over a window from topMm to bottomMm the whole bed across: what the API is to
// be asked for the same page as the driver's. A resolution of 600 and a window from leftMm to rightMm across
// are what the driver's rules give at 600 dpi and what the API takes beyond the driver (its window is always the
// bed's width).
#pragma once

#include "KORVA/KorvaTypes.h"

#include <algorithm>

namespace drivertest
{
inline korva::SCAN_PARAM DriverScanParameters(bool colour, bool highQuality, int brightness, float topMm,
                                              float bottomMm, int resolution = 300, float leftMm = 0.0f,
                                              float rightMm = 457.2f)
{
    using namespace korva;
    const bool grey = !colour;
    const bool shading2d = highQuality || brightness == 0;
    const bool fine = resolution > 449;
    SCAN_PARAM p{};
    p.roi.top = topMm;
    p.roi.bottom = bottomMm;
    p.roi.left = leftMm;
    p.roi.right = rightMm;
    p.usm.Strength = 800;
    p.usm.Threshold = 6;
    p.usm.Radius = 2;
    SCAN_PARAM::SCANMODE& m = p.scanmode;
    m.OutputResolutionCcdDir = m.OutputResolutionScanDir = m.ScanResolutionCcdDir = float(resolution);
    // Speed mode: two lines in three, at least 300 dpi for grey.
    m.ScanResolutionScanDir =
        highQuality ? float(resolution) : std::max(float(2 * resolution / 3), grey ? 300.0f : 0.0f);
    m.BitsPerChannel = 8;
    m.ChannelCount = grey ? 1 : 3;
    m.AverageMode = 1;
    m.HorReductionMode = 1;
    m.ShadingReferenceNr = (grey ? 2 : 0) + (fine ? 1 : 0);
    m.OffsetReferenceNr = (grey ? 2 : 0) + (fine ? 1 : 0);
    m.WhiteRefPosNr = fine ? 1 : 0;
    m.StepMode = 3;
    m.IntegrationTime = grey ? 250.0f : 450.0f;
    const double factor = brightness < 0 ? 1.0 + brightness / 30.0 : 1.0 + brightness / 15.0;
    m.Brightness = float(std::clamp(factor, 0.5, 1.99));
    m.Gamma = 2.2f;
    m.UseBlackReferenz = TRUE;
    m.UseLineShadingCorrection = TRUE;
    m.BrightnessTracingMode = shading2d ? 0 : 4;
    m.AreaShadingMode = shading2d ? m.ShadingReferenceNr + 1 : 0;
    m.Use3DFingerRemovalSide = TRUE;
    m.ColorConversionMode = 2;
    m.ReturnMode = RMOD_RETURN_TO_START_POSITION;
    return p;
}
} // namespace drivertest
