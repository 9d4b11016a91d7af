// The steps of the scan set-up that the models and the generic scanner share (ScanSetup.cpp), and the models'
// steps that prepare the image processing (ScanProcessing.cpp): the colour-conversion definition, the hand-over
// and configuration of the stream processor, the destination size it reports, the page-correction engine's search
// parameters and the image record the page correction works on.
#pragma once

#include "models/ModelScan.h"

namespace models
{
// The scan window and the destagger distances of a set-up, as its steps compute them.
struct SScanWindow
{
    int startPixel = 0;
    int rawWidth = 0;
    int rawLines = 0;
    int linesBefore = 0; // raw lines the scan brings before the window's first (the processor reads them)
    int lineShift = 0;   // colour lines apart
    int oeSkip = 0;      // odd and even pixels apart
    bool rawColour = false;
    bool tapped = false;   // raw lines of two sensor halves
    bool grey8875 = false; // the grey tapped 8875 sensor
};

// Truncates toward zero and adds 1 when the value is at least the truncated value + 0.5; values that do not
// fit an int give 0.
int RoundHalfUp(double value);
// The set values of white-reference position 0 or 1 into the working camera settings, channel by channel the
// calibrated one unless it is 0, else the device default.
void SetValues(CScanSetting& settings, int position);
// The calibrated initial gains that are not 0 replace the working ones; logs which were used.
void Gains(CScanSetting& settings);
// The horizontal reduction (1 or 2) and the line averaging (1, 2, 4, 8 or 16) into the camera settings: the
// averaging as the mode less one for the second SCU generation, else as its exponent. Anything else is refused
// with INVALID_SCAN_PARAMETER (an averaging refused leaves LINE_AVERAGE_MODE 0).
void ReductionAndAveraging(CScanSetting::CAMERA_PARAM& cam, const korva::SCAN_PARAM::SCANMODE& m,
                           bool secondGeneration);
// A negative gamma switches the SCU's colour look-up on, up to 2.5 it is sent in tenths; beyond, and a
// brightness outside 0.5 ... 2.0, are refused with INVALID_SCAN_PARAMETER.
void GammaAndBrightness(CScanSetting::CAMERA_PARAM& cam, const korva::SCAN_PARAM::SCANMODE& m);
// GammaAndBrightness, then the colour order of the page (RGB when the SCU exchanges red and blue).
void GammaBrightnessColourOrder(CScanSetting::CAMERA_PARAM& cam, const korva::SCAN_PARAM::SCANMODE& m, IMG& img);
// The page record as the scan's mode gives it: no pixels, channels, pixel pitch, top down, the output resolutions.
void StartImage(IMG& img, const korva::SCAN_PARAM::SCANMODE& m);
// The SCU's current FPGA design and its time per pixel (ps; 0 when the SCU reports none); any design but the two
// known ones is refused with SOFTWARE_ERROR.
void ReadFpga(iScu& link, korva::FPGA_ID& fpga, DWORD& pixelTime);
// The second FPGA design scans grey only: anything else is refused with SCAN_MODE_NOT_POSSIBLE_WITH_FPGA.
void GreyOnSecondFpga(korva::FPGA_ID fpga, const korva::SCAN_PARAM::SCANMODE& m);
// The region of interest refused with INVALID_SCAN_PARAMETER, in this order: top below bottom, left right of right,
// outside the scan bed (inside is the caller's test), less than 10 mm high or 20 mm wide.
void CheckRoi(const korva::SCAN_PARAM::ROI& roi, bool inside);
// The reference numbers and the offset, shading, white-border and brightness-tracing switches into the camera
// settings.
void ReferenceSwitches(CScanSetting::CAMERA_PARAM& cam, const korva::SCAN_PARAM::SCANMODE& m);
// A white-reference position other than 0 or 1 is refused with INVALID_SCAN_PARAMETER; then SetValues of that
// position and Gains.
void SetValuesAndGains(CScanSetting& settings, const korva::SCAN_PARAM::SCANMODE& m);
// Only 8-bit samples in one or three channels; anything else is refused with INVALID_SCAN_PARAMETER.
void CheckPixelFormat(const korva::SCAN_PARAM::SCANMODE& m);
// The destagger distances in scan lines for the carriage's advance a line (m): the odd/even skip and the colour
// line shift when the scan destaggers (UseDestagLineshift), else 0; both logged.
void DestaggerDistances(SScanWindow& window, const CScanSetting::SCANNER_PARAM& dev, bool destagger, double advance);
// The scan motor's range check on or off (initialised 1 or 0), the focus motor's too when focus is set.
void InitialiseMotors(CScanner& s, int initialised, bool focus);
// The colour-conversion definition of the scan's ColorConversionMode into the processing configuration.
void ColourConversion(CScanner& s, EModel model);
// The processed path: the processor handed over from any earlier job and configured for this scan; the raw
// window it needs goes into window, the page it delivers into img, size and targetWidth.
void ConfigureProcessor(CScanner& s, EModel model, ULONGLONG& targetWidth, IMG& img, unsigned long& size,
                        SScanWindow& window);
// The page-correction image record takes the page's geometry and no pixels; a buffer the scanner owned is freed.
void ReplaceBookImage(CScanner& s, IMG& img);
// The 3-D book module's raw source: with sharpening the processor is configured to sharpen the module's page
// later; the module's image record takes the raw image's geometry, keeping its buffer.
void ConfigureBookSource(CScanner& s, IMG& img);
} // namespace models
