// The generic scanner's scan set-up: every check of a scan's parameters in its order, the camera settings, scan
// speed and line shift derived from them, the raw window (or the stream processor's configuration), the settings
// sent to the SCU, the SCU's image window and the geometry of the page the scan will deliver.
#include "models/GenericScanner.h"
#include "models/ScanSetupSteps.h"

#include "scu/ScanSettingScu.h"
#include "scu/iScu.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <string>

using namespace korva;

namespace
{
constexpr unsigned kProcessorIdle = 1013;
constexpr uint64_t kMaxLinePeriods = 0x7FFF0; // of the SCU's timing value

[[noreturn]] void Illegal(const char* text)
{
    throw CApiException(INVALID_SCAN_PARAMETER, ECL_ILLEGAL_PARAMS, "%s", text);
}

// A pixel or line coordinate of the window, truncated toward zero; refused when it cannot be held.
int Coordinate(double value)
{
    if (!std::isfinite(value) || std::fabs(value) > double(std::numeric_limits<int>::max() - 8))
        Illegal("ROI invalid");
    return int(value);
}

int UpToFour(int value)
{
    return int((int64_t(value) + 3) & ~int64_t(3));
}

void TestImage(CScanSetting::CAMERA_PARAM& cam, int test)
{
    cam.ENABLE_FW_TEST_PATTERN = 0;
    if (test >= 1 && test <= 15)
        cam.TESTPATTERN_MODE = WORD(test);
    else if ((test >= 20 && test <= 50) || test == 100)
    {
        // The firmware's own patterns, sent at a fixed line rate without the motor's trigger.
        cam.TESTPATTERN_MODE = test == 100 ? 100 : 0;
        cam.PATTERN = test == 100 ? 1 : test - 20;
        cam.ENABLE_FW_TEST_PATTERN = 1;
        cam.TRIGGER_SOURCE = 0;
        cam.SPEED_VALUE = 13;
    }
    else
    {
        Log("Normal scan\n");
        cam.TESTPATTERN_MODE = 0;
    }
}

// The fields of the processing configuration that the generic scanner writes; the ones it has no value of get
// the neutral ones, so the processor never sees what an earlier set-up or another writer left.
void ConfigureProcessing(CScanner& s, int lineShift, int oeSkip)
{
    const SCAN_PARAM& param = s.m_ScanParam;
    const SCAN_PARAM::SCANMODE& m = param.scanmode;
    const CScanSetting& settings = *s.m_pSettings;
    const CScanSetting::SCANNER_PARAM& dev = settings.m_Param;
    const CScanSetting::CAMERA_PARAM& cam = settings.m_CameraAct;
    process_config& pc = s.m_ProcessConfig;
    process_config::general_conf_t& g = pc.general;

    const float pxN = float(dev.NATIVE_SCANNER_RESOLUTION / 25.4);
    const float py = m.ScanResolutionScanDir / 25.4f;
    pc.destagger.channel_skip = lineShift;
    pc.destagger.oe_skip = oeSkip;
    pc.destagger.even_start = cam.HSYNC_START % 2 == 0 ? 1 : 0;
    pc.destagger.red_start = cam.RB_EXCHANGE == 0 ? 1 : 0;
    g.src_format = g.dst_format = m.ChannelCount == 3 ? 1 : 4;
    // The processor reads both rectangles with their last pixel and line included: the window's last pixel lies
    // one before its rounded right edge and its last line one above its bottom edge; the whole line ends one
    // pixel before the sensor's edge.
    const int left = UpToFour(Coordinate(param.roi.left * pxN)), right = UpToFour(Coordinate(param.roi.right * pxN));
    const int top = Coordinate(param.roi.top * py), bottom = Coordinate(param.roi.bottom * py);
    g.roi_area = {left, top, right - 1, bottom - 1};
    const double across = double(right - left) * (double(m.OutputResolutionCcdDir) / dev.NATIVE_SCANNER_RESOLUTION);
    const double along = double(bottom - top) * (double(m.OutputResolutionScanDir) / double(m.ScanResolutionScanDir));
    g.dst_size.cx = Coordinate(across) & ~3;
    g.dst_size.cy = Coordinate(along);
    g.full_scan_area = {0, 0, std::max(Coordinate(dev.x_max_mm * pxN), right) - 1, Coordinate(dev.y_max_mm * py) - 1};
    g.scan_direction = 0;
    pc.reserved_on = 1;
    pc.reserved_a = pc.reserved_b = 0;
    pc.use_colour_lut = 0;
    pc.use_destagger = m.UseDestagLineshift ? 1 : 0;
    pc.use_colour_aberration = m.UseColourAberrationCorrection ? 1 : 0;
    pc.use_usm = m.UseUnsharpMask ? 1 : 0;
    pc.usm.radius = param.usm.Radius;
    pc.usm.strength = param.usm.Strength;
    pc.usm.threshold = param.usm.Threshold;

    // What the generic scanner has no value of.
    g.scanner_kind = 0;
    g.document_height = s.m_fDocHeight;
    g.resolution = conf_vector2d_t(m.ScanResolutionCcdDir, m.ScanResolutionScanDir);
    for (int16_t& column : g.stitch_columns)
        column = 0;
    g.high_resolution = 0;
    g.use_filter_dewarping = 0;
    g.filter_x_path = "";
    g.filter_y_path = "";
    pc.use_grey_redistribution = 0;
    pc.reserved_c = 0;
    pc.use_odd_even = 0;
    pc.repair_missing_data = dev.CORRECT_MISSING_PACKETS ? 1 : 0;
    pc.tuple_lut.lut_definition = "";
    pc.tuple_lut.lut_reserved_1 = "";
    pc.tuple_lut.lut_reserved_2 = "";
}

// What the steps of one set-up share, as the models' set-up keeps it: the scanner, its settings and the scan's
// parameters, and what the earlier steps found.
struct SGenericSetUp
{
    SGenericSetUp(CGenericScanner& scanner, IMG& image)
        : s(scanner), m(scanner.m_ScanParam.scanmode), roi(scanner.m_ScanParam.roi), img(image),
          settings(*scanner.m_pSettings), cam(settings.m_CameraAct), dev(settings.m_Param),
          limits(models::GenericLimits())
    {
    }
    SGenericSetUp(const SGenericSetUp&) = delete;
    SGenericSetUp& operator=(const SGenericSetUp&) = delete;

    iScu& Link() const
    {
        return *s.m_pScu0;
    }

    CGenericScanner& s;
    const SCAN_PARAM::SCANMODE& m;
    const SCAN_PARAM::ROI& roi;
    IMG& img;
    CScanSetting& settings;
    CScanSetting::CAMERA_PARAM& cam;
    const CScanSetting::SCANNER_PARAM& dev;
    const models::SCAN_LIMITS& limits;
    models::SScanWindow window;
    double speed = 0.0;
};

// 1. Every set-up starts from the parameters and the file's camera values.
void StartFromFileValues(SGenericSetUp& st, const SCAN_PARAM& param)
{
    st.s.m_bScanSetUp = 0;
    models::StartImage(st.img, param.scanmode);
    st.s.m_ScanParam = param;
    st.cam = st.settings.m_CameraIni;
}

// 2, 3. The page corrections.
void CheckPageCorrections(SGenericSetUp& st)
{
    if (st.m.Use3DBook && st.s.m_pOwner->Get3dProc() == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "3D DLL not available");
    if (st.m.UseFolvexPlus && st.s.m_pOwner->GetFVPlus() == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "Folvex Plus not available");
}

// 4 - 7. FPGA design and integration time.
void FpgaAndIntegrationTime(SGenericSetUp& st)
{
    CScanSetting::CAMERA_PARAM& cam = st.cam;
    FPGA_ID fpga = PRIMARY_FPGA;
    DWORD t = 0;
    models::ReadFpga(st.Link(), fpga, t);
    uint64_t minNs = st.limits.minIntegrationNs;
    uint64_t maxNs = st.limits.maxIntegrationNs;
    if (t != 0)
    {
        minNs = uint64_t(t) * (uint64_t(cam.HSYNC_START) + cam.HSYNC_LENGHT) / 1000u;
        maxNs = uint64_t(t) * kMaxLinePeriods / 1000u;
    }
    models::GreyOnSecondFpga(fpga, st.m);
    const float integrationNs = 1000.0f * st.m.IntegrationTime;
    if (!(integrationNs >= 0.0f && integrationNs < 4294967296.0f))
        throw CApiException(PARAMETER_OUT_OF_RANGE, ECL_RECOVERABLE, "Invalid integration time");
    cam.INTEGRATION_TIME_NS = DWORD(integrationNs);
    if (cam.INTEGRATION_TIME_NS < minNs || cam.INTEGRATION_TIME_NS > maxNs)
        throw CApiException(PARAMETER_OUT_OF_RANGE, ECL_RECOVERABLE, "Invalid integration time");
}

// 8 - 11. Reduction, averaging, resolution.
void ReductionAveragingResolution(SGenericSetUp& st)
{
    models::ReductionAndAveraging(st.cam, st.m, st.s.m_pOwner->GetQB47Scu() != 0);
    const double native = st.dev.NATIVE_SCANNER_RESOLUTION;
    if (!(std::fabs(st.m.ScanResolutionCcdDir - native / st.m.HorReductionMode) <= st.limits.resolutionTolerance))
        Illegal("Scan resolution differs");
}

// 12 - 14. Scan speed and the sensor's line distances in scan lines, from the nominal line time and the
// calibrated resolution.
void SpeedAndLineDistances(SGenericSetUp& st)
{
    const SCAN_PARAM::SCANMODE& m = st.m;
    const CScanSetting::SCANNER_PARAM& dev = st.dev;
    const double native = dev.NATIVE_SCANNER_RESOLUTION;
    const double trueResolution = st.settings.m_CalibParam.TrueHorizontalResolution;
    const double f = trueResolution > 0.5 && trueResolution < 10000.0 ? trueResolution / native : 1.0;
    const float lineTime = 1000.0f * m.IntegrationTime;
    if (!(m.ScanResolutionScanDir > 0.0f) || !(lineTime > 0.0f))
        Illegal("Scan resolution differs");
    const double speed = (25.4 / (m.ScanResolutionScanDir * f)) * (1.0 / (double(lineTime) * 1e-6)) / m.AverageMode;
    Log("Scan speed %5.5f m/s\n", speed);
    // The integration time and the speed are positive here, and so is the advance.
    models::DestaggerDistances(st.window, dev, m.UseDestagLineshift != 0,
                               m.AverageMode * 1e-9 * double(lineTime) * speed);
    st.speed = speed;
}

// 18. The scan area.
void CheckScanArea(SGenericSetUp& st)
{
    const SCAN_PARAM::ROI& roi = st.roi;
    const CScanSetting::SCANNER_PARAM& dev = st.dev;
    const bool inside = roi.top >= dev.y_min_mm - dev.y_start_mm && roi.top <= dev.y_doc_mm && roi.bottom >= 0.0f &&
                        (roi.bottom <= dev.y_doc_mm || roi.bottom - dev.y_doc_mm <= 0.01) && roi.left >= 0.0f &&
                        roi.left <= dev.x_max_mm && roi.right >= 0.0f &&
                        (roi.right <= dev.x_max_mm || roi.right - dev.x_max_mm <= 0.01);
    models::CheckRoi(roi, inside);
}

// 22. The raw window in sensor pixels; a line shift beyond what the SCU can shift, or an odd/even skip, the scan
// repairs in software.
void RawWindow(SGenericSetUp& st, unsigned long& bytes)
{
    const SCAN_PARAM::SCANMODE& m = st.m;
    const SCAN_PARAM::ROI& roi = st.roi;
    CScanSetting::CAMERA_PARAM& cam = st.cam;
    const CScanSetting::SCANNER_PARAM& dev = st.dev;
    models::SScanWindow& window = st.window;
    CGenericScanner& s = st.s;
    IMG& img = st.img;
    const double px = dev.NATIVE_SCANNER_RESOLUTION / 25.4;
    window.startPixel = Coordinate(roi.left * px);
    window.rawWidth = UpToFour(Coordinate(roi.right * px - window.startPixel));
    window.rawLines = Coordinate((double(roi.bottom) - roi.top) * m.ScanResolutionScanDir / 25.4);
    img.width = window.rawWidth;
    img.effLinePitch = img.pixelpitch * window.rawWidth;
    img.height = window.rawLines;
    bytes = (unsigned long)(uint64_t(window.rawWidth) * uint64_t(window.rawLines) * (m.ChannelCount == 3 ? 3u : 1u));
    if (window.lineShift > 4 || window.oeSkip != 0)
    {
        // Beyond what the SCU can shift: the scan destaggers the raw page itself.
        Log("Max. HW-Lineshift exceeded, or OE-skip -> apply ls/oe-skip in software");
        cam.NUMBER_OF_LINESHIFTS = 0;
        s.PostLineShift = window.lineShift;
        s.PostOeSkip = window.oeSkip;
        const bool evenStart = (int64_t(window.startPixel) + cam.HSYNC_START) % 2 == 0;
        s.bPostEvenStart = dev.EVEN_START ? evenStart : !evenStart;
        const bool redStart = cam.RB_EXCHANGE == 0;
        s.bPostRedStart = dev.RED_START ? redStart : !redStart;
    }
    else
        cam.NUMBER_OF_LINESHIFTS = WORD(m.AverageMode * window.lineShift);
    Log("Scu line shift: %d", int(cam.NUMBER_OF_LINESHIFTS));
    Log("PostLineShift: %d", s.PostLineShift);
    Log("PostOeSkip: %d", s.PostOeSkip);
    Log("bPostEvenStart: %d", int(s.bPostEvenStart));
    Log("bPostRedStart: %d", int(s.bPostRedStart));
}

// 21, 23. The stream processor configured for this scan; it takes whole sensor lines and cuts the window from
// them (as from every model's scan): the SCU sends the lines across the whole sensor, as many as the window is
// high. The 3-D book module's page gets a buffer of the page's size.
void ConfigureProcessor(SGenericSetUp& st, unsigned long& bytes)
{
    CGenericScanner& s = st.s;
    const SCAN_PARAM::SCANMODE& m = st.m;
    models::SScanWindow& window = st.window;
    IMG& img = st.img;
    i_stream_processor* processor = s.m_pProcessor;
    if (processor == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "No streamproc dll");
    unsigned state = 0;
    processor->get_status(state);
    if (state != kProcessorIdle)
    {
        processor->stop_processing();
        processor->get_status(state);
        if (state != kProcessorIdle)
            throw CApiException(STREAM_PROC_BUSY, ECL_NOT_RECOVERABLE, "streamproc busy");
    }
    processor->set_processor_priority(5);
    if (m.CalFile != nullptr && m.UseColourAberrationCorrection == 1)
    {
        std::string calFile(m.CalFile);
        s.LoadImgProcCorrData(calFile);
    }
    st.cam.NUMBER_OF_LINESHIFTS = 0;
    ConfigureProcessing(s, window.lineShift, window.oeSkip);
    const int configured = processor->set_config(s.m_ProcessConfig);
    if (configured != 0)
        throw CApiException(KORVA_ERROR(configured), ECL_TRELM_ERR, "Error in streamproc->set_config");
    RECT area{};
    processor->get_required_raw_area(area);
    const RECT& whole = s.m_ProcessConfig.general.full_scan_area;
    window.startPixel = int(whole.left);
    window.rawWidth = int(whole.right - whole.left + 1);
    window.rawLines = int(area.bottom - area.top + 1);
    unsigned width = 0, height = 0, channels = 0, size = 0;
    const int page = processor->get_dest_image_data(width, height, channels, size);
    if (page != 0)
        throw CApiException(KORVA_ERROR(page), ECL_TRELM_ERR, "streamproc->get_dest_image_data");
    img.height = int(height);
    img.width = int(width);
    img.effLinePitch = int(width) * img.pixelpitch;
    bytes = size;
    if (m.Use3DBook)
    {
        if (s.m_bOwnsBookImg)
            delete[] s.m_BookImg.pImg;
        s.m_BookImg.pImg = nullptr;
        s.m_bOwnsBookImg = false;
        s.m_nBookImgSize = 0;
        CopyImageProperties(s.m_BookImg, img);
        s.m_BookImg.pImg = new (std::nothrow) BYTE[bytes];
        if (s.m_BookImg.pImg == nullptr)
            throw CApiException(OUT_OF_MEMORY, ECL_NOT_RECOVERABLE, "No memory for the book image");
        s.m_bOwnsBookImg = true;
        s.m_nBookImgSize = bytes;
    }
}

// 21 - 23. The image path: the raw window, or the stream processor.
void ImagePath(SGenericSetUp& st, unsigned long& bytes)
{
    st.s.PostLineShift = 0;
    st.s.PostOeSkip = 0;
    if (st.m.OmitImageProcessing)
        RawWindow(st, bytes);
    else
        ConfigureProcessor(st, bytes);
}

// 24 - 28. Step mode, test images, references, colour weights, white reference, set values and gains.
void ReferencesAndGains(SGenericSetUp& st)
{
    const SCAN_PARAM::SCANMODE& m = st.m;
    CScanSetting::CAMERA_PARAM& cam = st.cam;
    st.s.m_nScanStepMode = m.StepMode == -1 ? 1 : m.StepMode;
    TestImage(cam, m.nTestImage);
    if ((m.ShadingReferenceNr != 0 && m.ShadingReferenceNr != 1) ||
        (m.OffsetReferenceNr != 0 && m.OffsetReferenceNr != 1))
        Illegal("Invalid ShadingReferenceNr or OffsetReferenceNr");
    models::ReferenceSwitches(cam, m);
    if (m.ChannelCount == 3)
        cam.COLOUR_WEIGHT_RED = cam.COLOUR_WEIGHT_GREEN = cam.COLOUR_WEIGHT_BLUE = 127;
    else
    {
        cam.COLOUR_WEIGHT_RED = 77;
        cam.COLOUR_WEIGHT_GREEN = 150;
        cam.COLOUR_WEIGHT_BLUE = 28;
    }
    cam.WHITE_BALANCE_START_PIXEL = WORD(st.s.GetWhiteRefPixStartPos(m.WhiteRefPosNr, 0));
    Log("Use fist whiteref Start-PixPos:%d\n", int(cam.WHITE_BALANCE_START_PIXEL));
    models::SetValuesAndGains(st.settings, m);
}

// 30 - 32. The settings sent, the pixel format.
void SendSettings(SGenericSetUp& st)
{
    CScanSettingScu(st.settings).WriteAsMk(&st.Link(), 1, 0);
    models::CheckPixelFormat(st.m);
}

// 33 - 39. The scan window on the SCU, the motors' range checks, the page.
void ScanWindowOnScu(SGenericSetUp& st)
{
    CGenericScanner& s = st.s;
    const models::SScanWindow& window = st.window;
    const bool colour = st.m.ChannelCount == 3;
    s.m_nExpectedBytes = ULONGLONG(colour ? 3u : 1u) * ULONGLONG(window.rawWidth) * ULONGLONG(window.rawLines);
    s.m_nScanLines = unsigned(st.Link().PrepareScan(window.startPixel, window.rawWidth, 0, window.rawLines,
                                                    colour ? SCAN_CHANNEL_COLOUR : SCAN_CHANNEL_GREY,
                                                    st.m.OmitScanMotion ? 0 : 1, 0, 1, 0));
    s.m_dScanSpeed = st.speed;
    s.m_bScanSetUp = 1;
    s.m_OutImg = st.img;
    models::InitialiseMotors(s, st.m.OmitScanMotion ? 0 : 1, true);
}
} // namespace

void CGenericScanner::SetupScan(const SCAN_PARAM* param, unsigned long& bytes, IMG& img, int, int)
{
    if (param == nullptr || m_pSettings == nullptr || m_pOwner == nullptr || m_pScu0 == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "SetupScan without parameters, settings or SCU");
    SGenericSetUp st(*this, img);
    StartFromFileValues(st, *param);
    CheckPageCorrections(st);
    FpgaAndIntegrationTime(st);
    ReductionAveragingResolution(st);
    SpeedAndLineDistances(st);
    // 15 - 17.
    models::GammaBrightnessColourOrder(st.cam, st.m, img);
    CheckScanArea(st);
    ImagePath(st, bytes);
    ReferencesAndGains(st);
    SendSettings(st);
    ScanWindowOnScu(st);
}
