// The generic scanner's scan set-up: every check of a scan's parameters in its order, the camera settings, scan
// speed and line shift derived from them, the raw window (or the stream processor's configuration), the settings
// sent to the SCU, the SCU's image window and the geometry of the page the scan will deliver.
#include "models/GenericScanner.h"
#include "models/ScanProcessing.h"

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
constexpr uint32_t kDefaultMinIntegrationNs = 269000; // an SCU that reports no timing value
constexpr uint32_t kDefaultMaxIntegrationNs = 10000000;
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

// The raw window the scan delivers: first sensor pixel, pixels, first line, lines.
struct SWindow
{
    int x0 = 0;
    int width = 0;
    int y0 = 0;
    int lines = 0;
};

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
} // namespace

void CGenericScanner::SetupScan(const SCAN_PARAM* param, unsigned long& bytes, IMG& img, int, int)
{
    if (param == nullptr || m_pSettings == nullptr || m_pOwner == nullptr || m_pScu0 == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "SetupScan without parameters, settings or SCU");
    CScanSetting& settings = *m_pSettings;
    CScanSetting::CAMERA_PARAM& cam = settings.m_CameraAct;
    const CScanSetting::SCANNER_PARAM& dev = settings.m_Param;
    const CALIB_MACHINE_PARAM& calib = settings.m_CalibParam;
    iScu& link = *m_pScu0;

    // 1, 2. Every set-up starts from the parameters and the file's camera values.
    m_bScanSetUp = 0;
    models::StartImage(img, param->scanmode);
    m_ScanParam = *param;
    const SCAN_PARAM::SCANMODE& m = m_ScanParam.scanmode;
    const SCAN_PARAM::ROI& roi = m_ScanParam.roi;
    cam = settings.m_CameraIni;

    // 3, 4. The page corrections.
    if (m.Use3DBook && m_pOwner->Get3dProc() == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "3D DLL not available");
    if (m.UseFolvexPlus && m_pOwner->GetFVPlus() == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "Folvex Plus not available");

    // 5, 6. FPGA design and integration time.
    FPGA_ID fpga = PRIMARY_FPGA;
    DWORD t = 0;
    models::ReadFpga(link, fpga, t);
    uint64_t minNs = kDefaultMinIntegrationNs;
    uint64_t maxNs = kDefaultMaxIntegrationNs;
    if (t != 0)
    {
        minNs = uint64_t(t) * (uint64_t(cam.HSYNC_START) + cam.HSYNC_LENGHT) / 1000u;
        maxNs = uint64_t(t) * kMaxLinePeriods / 1000u;
    }
    models::GreyOnSecondFpga(fpga, m);
    const float integrationNs = 1000.0f * m.IntegrationTime;
    if (!(integrationNs >= 0.0f && integrationNs < 4294967296.0f))
        throw CApiException(PARAMETER_OUT_OF_RANGE, ECL_RECOVERABLE, "Invalid integration time");
    cam.INTEGRATION_TIME_NS = DWORD(integrationNs);
    if (cam.INTEGRATION_TIME_NS < minNs || cam.INTEGRATION_TIME_NS > maxNs)
        throw CApiException(PARAMETER_OUT_OF_RANGE, ECL_RECOVERABLE, "Invalid integration time");

    // 7 - 9. Reduction, averaging, resolution.
    models::ReductionAndAveraging(cam, m, m_pOwner->GetQB47Scu() != 0);
    const double native = dev.NATIVE_SCANNER_RESOLUTION;
    if (!(std::fabs(m.ScanResolutionCcdDir - native / m.HorReductionMode) <= 5.0))
        Illegal("Scan resolution differs");

    // 10. Scan speed and the sensor's line distances in scan lines.
    const double trueResolution = calib.TrueHorizontalResolution;
    const double f = trueResolution > 0.5 && trueResolution < 10000.0 ? trueResolution / native : 1.0;
    const float lineTime = 1000.0f * m.IntegrationTime;
    if (!(m.ScanResolutionScanDir > 0.0f) || !(lineTime > 0.0f))
        Illegal("Scan resolution differs");
    const double speed = (25.4 / (m.ScanResolutionScanDir * f)) * (1.0 / (double(lineTime) * 1e-6)) / m.AverageMode;
    Log("Scan speed %5.5f m/s\n", speed);
    const double magnification = (25.4 / native) / (0.001 * dev.CCD_PIXEL_PITCH_UM);
    const double advance = m.AverageMode * 1e-9 * double(lineTime) * speed;
    int oeSkip = 0;
    int lineShift = 0;
    if (m.UseDestagLineshift)
    {
        oeSkip = models::RoundHalfUp(1e-6 * dev.OE_SKIP_ON_CCD * magnification / advance);
        lineShift = models::RoundHalfUp(1e-6 * dev.RGB_SHIFT_ON_CCD * magnification / advance);
    }
    Log("Odd/Even skip: %d", oeSkip);
    Log("Number of line shift: %d", lineShift);

    // 11 - 13. Gamma, brightness, colour order.
    models::GammaBrightnessColourOrder(cam, m, img);

    // 14. The region of interest.
    const bool inside = roi.top >= dev.y_min_mm - dev.y_start_mm && roi.top <= dev.y_doc_mm && roi.bottom >= 0.0f &&
                        (roi.bottom <= dev.y_doc_mm || roi.bottom - dev.y_doc_mm <= 0.01) && roi.left >= 0.0f &&
                        roi.left <= dev.x_max_mm && roi.right >= 0.0f &&
                        (roi.right <= dev.x_max_mm || roi.right - dev.x_max_mm <= 0.01);
    models::CheckRoi(roi, inside);

    // 15 - 18. The image path and its raw window.
    PostLineShift = 0;
    PostOeSkip = 0;
    SWindow window;
    if (m.OmitImageProcessing)
    {
        const double px = native / 25.4;
        window.x0 = Coordinate(roi.left * px);
        window.width = UpToFour(Coordinate(roi.right * px - window.x0));
        window.y0 = 0;
        window.lines = Coordinate((double(roi.bottom) - roi.top) * m.ScanResolutionScanDir / 25.4);
        img.width = window.width;
        img.effLinePitch = img.pixelpitch * window.width;
        img.height = window.lines;
        bytes = (unsigned long)(uint64_t(window.width) * uint64_t(window.lines) * (m.ChannelCount == 3 ? 3u : 1u));
        if (lineShift > 4 || oeSkip != 0)
        {
            // Beyond what the SCU can shift: the scan destaggers the raw page itself.
            Log("Max. HW-Lineshift exceeded, or OE-skip -> apply ls/oe-skip in software");
            cam.NUMBER_OF_LINESHIFTS = 0;
            PostLineShift = lineShift;
            PostOeSkip = oeSkip;
            const bool evenStart = (int64_t(window.x0) + cam.HSYNC_START) % 2 == 0;
            bPostEvenStart = dev.EVEN_START ? evenStart : !evenStart;
            const bool redStart = cam.RB_EXCHANGE == 0;
            bPostRedStart = dev.RED_START ? redStart : !redStart;
        }
        else
            cam.NUMBER_OF_LINESHIFTS = WORD(m.AverageMode * lineShift);
        Log("Scu line shift: %d", int(cam.NUMBER_OF_LINESHIFTS));
        Log("PostLineShift: %d", PostLineShift);
        Log("PostOeSkip: %d", PostOeSkip);
        Log("bPostEvenStart: %d", int(bPostEvenStart));
        Log("bPostRedStart: %d", int(bPostRedStart));
    }
    else
    {
        i_stream_processor* processor = m_pProcessor;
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
            LoadImgProcCorrData(calFile);
        }
        cam.NUMBER_OF_LINESHIFTS = 0;
        ConfigureProcessing(*this, lineShift, oeSkip);
        const int configured = processor->set_config(m_ProcessConfig);
        if (configured != 0)
            throw CApiException(KORVA_ERROR(configured), ECL_TRELM_ERR, "Error in streamproc->set_config");
        // The processor takes whole sensor lines and cuts the window from them (as from every model's scan): the
        // SCU sends the lines across the whole sensor, as many as the window is high.
        RECT area{};
        processor->get_required_raw_area(area);
        const RECT& whole = m_ProcessConfig.general.full_scan_area;
        window.x0 = int(whole.left);
        window.width = int(whole.right - whole.left + 1);
        window.y0 = 0;
        window.lines = int(area.bottom - area.top + 1);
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
            if (m_bOwnsBookImg)
                delete[] m_BookImg.pImg;
            m_BookImg.pImg = nullptr;
            m_bOwnsBookImg = false;
            m_nBookImgSize = 0;
            CopyImageProperties(m_BookImg, img);
            m_BookImg.pImg = new (std::nothrow) BYTE[bytes];
            if (m_BookImg.pImg == nullptr)
                throw CApiException(OUT_OF_MEMORY, ECL_NOT_RECOVERABLE, "No memory for the book image");
            m_bOwnsBookImg = true;
            m_nBookImgSize = bytes;
        }
    }

    // 20, 21. Step mode, test images, references, white reference, set values and gains; then the settings go out.
    m_nScanStepMode = m.StepMode == -1 ? 1 : m.StepMode;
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
    cam.WHITE_BALANCE_START_PIXEL = WORD(GetWhiteRefPixStartPos(m.WhiteRefPosNr, 0));
    Log("Use fist whiteref Start-PixPos:%d\n", int(cam.WHITE_BALANCE_START_PIXEL));
    models::SetValuesAndGains(settings, m);
    settings.WriteAsMk(&link, 1, 0);

    // 22. The image window on the SCU.
    models::CheckPixelFormat(m);
    const bool colour = m.ChannelCount == 3;
    m_nExpectedBytes = ULONGLONG(colour ? 3u : 1u) * ULONGLONG(window.width) * ULONGLONG(window.lines);
    m_nScanLines =
        unsigned(link.PrepareScan(window.x0, window.width, window.y0, window.lines,
                                  colour ? SCAN_CHANNEL_COLOUR : SCAN_CHANNEL_GREY, m.OmitScanMotion ? 0 : 1, 0, 1, 0));
    m_dScanSpeed = speed;
    m_bScanSetUp = 1;
    m_OutImg = img;
    models::InitialiseMotors(*this, m.OmitScanMotion ? 0 : 1, true);
}
