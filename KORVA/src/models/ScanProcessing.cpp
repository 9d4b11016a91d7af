// How a scan set-up prepares the stream processor and the page correction: the colour look-up definition, the
// processing configuration beyond the fields every writer fills alike, the raw area and the page size read
// back from the processor, and the search parameters of the page-correction engine.
#include "models/ScanSetupSteps.h"

#include "motors/Motor.h"

#include "KORVA/IFVPlus.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>
#include <libpixmo/calibration_record.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

using namespace korva;

namespace
{
constexpr unsigned kProcessorIdle = 1013;
constexpr int kNoCalibration = 1006;  // the processor found no calibration data
constexpr int kBadCalibration = 1008; // the processor could not build its warps from the calibration data

const char kDarkSaturation[] = "; Eingangstransformation \xC3\xBC"
                               "berspringen (neutral)\nRz: Ri\nGz: Gi\nBz: Bi\n; LUT-Berechnung \xC3\xBC"
                               "berspringen (neutral)\nRt: Rz\nGt: Gz\nBt: Bz\n; nur die Ausgangstransformation "
                               "wird verwendet und \n; berechnet die eigentliche Tabelle\nRo: ToReplaceR\nGo: "
                               "ToReplaceG\nBo: ToReplaceB\n";
const char kDarkRed[] = "if( (Rt+Gt+Bt)/3.0<%d, (Rt+Gt+Bt)/3.0, if( (Rt+Gt+Bt)/3 < %d,  (Rt+Gt+Bt)/3+ "
                        "(Rt-(Rt+Gt+Bt)/3) * ( ((Rt+Gt+Bt)/3.0-%d) / %d ), Rt))";
const char kDarkGreen[] = "if ((Rt+Gt+Bt)/3.0<%d,%d, if( (Rt+Gt+Bt)/3.0<%d, (Rt+Gt+Bt)/3.0, if( (Rt+Gt+Bt)/3 < "
                          "%d,  (Rt+Gt+Bt)/3+ (Gt-(Rt+Gt+Bt)/3) * ( ((Rt+Gt+Bt)/3.0-%d) / %d ), Gt)))";
// Green's curve for blue: only the channel's own value changes, the grey average stays that of all three.
const char kDarkBlue[] = "if ((Rt+Gt+Bt)/3.0<%d,%d, if( (Rt+Gt+Bt)/3.0<%d, (Rt+Gt+Bt)/3.0, if( (Rt+Gt+Bt)/3 < "
                         "%d,  (Rt+Gt+Bt)/3+ (Bt-(Rt+Gt+Bt)/3) * ( ((Rt+Gt+Bt)/3.0-%d) / %d ), Bt)))";
const char kGamma[] =
    "; Eingangstransformation: Eingangsgamma kompensieren\n"
    "Rz: (Ri/255.0)^(1/GammaIn)\n"
    "Gz: (Gi/255.0)^(1/GammaIn)\n"
    "Bz: (Bi/255.0)^(1/GammaIn)\n"
    "; LUT-Berechnung: Farbumsetzungsvorschrift\n"
    "Rt: -0.111851*Bz + 0.0672529*(Bz^2) -\t0.408955*Gz + 0.230364*Bz*Gz -0.125592*(Gz^2) + \t1.40938*Rz "
    "-0.118072*Rz*Bz -\t0.296671*Gz*Rz +   0.342136*(Rz^2)\n"
    "Gt: -0.426055*Bz + 0.354829*(Bz^2) +\t1.68115*Gz - 0.508243*Bz*Gz -0.111464*(Gz^2) -\t0.263893*Rz "
    "+0.0678906 *Rz*Bz +\t0.21675*Gz*Rz -\t0.0388522*(Rz^2)\n"
    "Bt: 1.12606*Bz - 0.239222*(Bz^2) +\t0.318947*Gz + 0.559539*Bz*Gz -0.516413*(Gz^2) - \t0.469449*Rz "
    "+0.0356184*Rz*Bz - 0.301246*Gz*Rz + \t0.502378*(Rz^2)\n"
    "; Ausgangstransformation: Ausgangsgamma und auf 0..255 bringen\n"
    "Ro: 255.0*(Rt^GammaOut)\n"
    "Go: 255.0*(Gt^GammaOut)\n"
    "Bo: 255.0*(Bt^GammaOut)\n";

// How far a page's raw lines may lie from where the window's raw lines are planned, in lines at the scan's pitch:
// the scan motor places the two triggers the SCU lays them between to a step of the scan's step mode, each up to
// half a step from its planned position, so the lines at the window's far end up to a whole step. 0 without the
// scan move.
double RawLineReach(CScanner& s, const SCAN_PARAM& param)
{
    const SCAN_PARAM::SCANMODE& m = param.scanmode;
    CMotor* motor = s.m_pScanMotor;
    if (m.OmitScanMotion != 0 || motor == nullptr || !(m.ScanResolutionScanDir > 0.0f))
        return 0.0;
    // The step mode the scan moves in (the set-up's rule), a full step for one the controller does not know.
    const int mode = m.StepMode == -1 ? 1 : m.StepMode;
    const int divisor = mode >= 0 && mode <= 3 ? 1 << mode : 1;
    try
    {
        const unsigned n = motor->MM2Step(s.m_pSettings->m_Param.y_start_mm + param.roi.top);
        const double fullStepMm = std::fabs(motor->Step2MM(n + unsigned(motor->GetStepMode())) - motor->Step2MM(n));
        const double reach = fullStepMm / divisor / (25.4 / m.ScanResolutionScanDir);
        return std::isfinite(reach) ? reach : 0.0;
    }
    catch (const CApiException&)
    {
        return 0.0; // the window's top has no step: the scan is refused later, its range checked
    }
}

template <typename... A> std::string Format(const char* format, A... args)
{
    const int n = std::snprintf(nullptr, 0, format, args...);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    std::snprintf(out.data(), out.size() + 1, format, args...);
    return out;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

bool Readable(const std::string& path)
{
    FILE* file = _tfopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    std::fclose(file);
    return true;
}

[[noreturn]] void Trelm(int result, const char* text)
{
    throw CApiException(KORVA_ERROR(result), ECL_TRELM_ERR, "%s", text);
}

// The scanner's geometric reference cannot be used: the set-up fails as the processor refuses such data, naming
// the record, why, and what to do.
[[noreturn]] void RefuseGeoReference(const process_config& pc, const std::string& why)
{
    char text[255];
    std::snprintf(text, sizeof text,
                  "Error in streamproc->set_config: the geometric calibration record (GEO_REF_DATA, %u bytes) cannot "
                  "be used: %s; run the geometric calibration",
                  unsigned(pc.cac.calibration_data_size), why.c_str());
    Log("%s\n", text);
    Trelm(kBadCalibration, text);
}
} // namespace

namespace models
{
int RoundHalfUp(double value)
{
    if (!std::isfinite(value) || std::fabs(value) > 2e9)
        return 0;
    const double t = std::trunc(value);
    return int(t) + (value >= t + 0.5 ? 1 : 0);
}

void ColourConversion(CScanner& s, EModel model)
{
    const SCAN_PARAM::SCANMODE& m = s.m_ScanParam.scanmode;
    process_config::tuple_lut_conf_t& lut = s.m_ProcessConfig.tuple_lut;
    std::string definition;
    switch (m.ColorConversionMode)
    {
    case 1: {
        const CScanSetting::CADREL_PARAM& c = s.m_pSettings->m_CadrelParam;
        const int low = int(c.DarkSaturationReductionLow);
        const int high = int(c.DarkSaturationReductionHigh);
        const int clip = int(c.DarkSaturationReductionClip);
        definition = kDarkSaturation;
        ReplaceAll(definition, "ToReplaceR", Format(kDarkRed, low, high, low, high - low));
        ReplaceAll(definition, "ToReplaceG", Format(kDarkGreen, clip, clip, low, high, low, high - low));
        ReplaceAll(definition, "ToReplaceB", Format(kDarkBlue, clip, clip, low, high, low, high - low));
        break;
    }
    case 2: {
        const std::string& own = s.m_pSettings->m_Param.color_conversion_formula_2;
        if (!own.empty())
        {
            if (model != EModel::Corvale)
            {
                OutputDebugStringA("Using string from .ini-file for color conversion!");
                OutputDebugStringA(own.c_str());
            }
            definition = own;
        }
        else
        {
            const double g = m.Gamma < 0.05f ? 1.0 : double(m.Gamma);
            definition = kGamma;
            const std::string inverse = Format("%.17g", 1.0 / g);
            ReplaceAll(definition, "GammaIn", inverse);
            ReplaceAll(definition, "GammaOut", inverse);
        }
        break;
    }
    default:
        // The Corvale keeps the strings of an earlier set-up; its LUT switch is off all the same.
        s.m_ProcessConfig.use_colour_lut = 0;
        if (model != EModel::Corvale)
        {
            lut.lut_definition = "";
            lut.lut_reserved_1 = "";
            lut.lut_reserved_2 = "";
        }
        return;
    }
    s.m_ProcessConfig.use_colour_lut = 1;
    lut.lut_definition = definition;
    lut.lut_reserved_1 = "";
    lut.lut_reserved_2 = "";
}

void ReplaceBookImage(CScanner& s, IMG& img)
{
    if (s.m_bOwnsBookImg)
        delete[] s.m_BookImg.pImg;
    s.m_BookImg.pImg = nullptr;
    s.m_bOwnsBookImg = false;
    CopyImageProperties(s.m_BookImg, img);
}

void ConfigureBookSource(CScanner& s, IMG& img)
{
    const SCAN_PARAM& param = s.m_ScanParam;
    if (param.scanmode.UseUnsharpMask)
    {
        if (s.m_pProcessor == nullptr)
            throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "No streamprocessor available!");
        process_config& pc = s.m_ProcessConfig;
        pc.usm.radius = param.usm.Radius;
        pc.usm.strength = param.usm.Strength;
        pc.usm.threshold = param.usm.Threshold;
        pc.general.scanner_kind = 1;
        pc.reserved_a = 0;
        pc.general.dst_format = param.scanmode.ChannelCount != 3 ? 4 : img.ColChannelUsage == CCH_RGB ? 1 : 2;
        pc.general.src_format = pc.general.dst_format;
        const int configured = s.m_pProcessor->set_config(pc);
        if (configured != 0)
            Trelm(configured, "Error in streamproc->set_config");
    }
    CopyImageProperties(s.m_BookImg, img);
    char line[96];
    std::snprintf(line, sizeof line, "Setting 3Dsrc image to width of %d pixel............%d", img.width,
                  img.effLinePitch);
    OutputDebugStringA(line);
}

void ConfigureProcessor(CScanner& s, EModel model, ULONGLONG& targetWidth, IMG& img, unsigned long& size,
                        SScanWindow& window)
{
    const SCAN_PARAM& param = s.m_ScanParam;
    const SCAN_PARAM::SCANMODE& m = param.scanmode;
    CScanSetting& settings = *s.m_pSettings;
    CScanSetting::CAMERA_PARAM& cam = settings.m_CameraAct;
    const bool network = NetworkLink(s);
    const DWORD deviceType = settings.m_ScannerType;

    // 1, 2. The processor, free of any earlier job.
    i_stream_processor* processor = s.m_pProcessor;
    if (processor == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "No streamprocessor available!");
    IFVPlus* engine = m.UseFolvexPlus ? s.m_pOwner->GetFVPlus() : nullptr;
    if (m.UseFolvexPlus && engine == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "Folvex Plus not available");
    unsigned state = 0;
    processor->get_status(state);
    if (state != kProcessorIdle)
    {
        processor->stop_processing();
        s.InvalidateImgProcConfig();
        processor->get_status(state);
        if (state != kProcessorIdle)
            throw CApiException(STREAM_PROC_BUSY, ECL_NOT_RECOVERABLE, "streamproc busy");
    }
    processor->set_processor_priority(5);

    // 9 (common part), 10, 11. What every writer fills alike; the sensor width across is the model's.
    const MODEL_TRAITS& traits = Traits(model);
    const DEVICE_TYPE* type = FindDeviceType(deviceType);
    int sensorWidth = cam.HSYNC_LENGHT;
    if (traits.rounding)
        sensorWidth = window.grey8875 ? (2 * cam.HSYNC_LENGHT + 3) & ~3 : cam.HSYNC_LENGHT;
    else if (network && window.grey8875)
    {
        Log("8875 grey tapped sensor\n");
        sensorWidth = (2 * cam.HSYNC_LENGHT + 3) & ~3;
    }
    else if (!network && type != nullptr && type->greyOnly)
        sensorWidth = 2 * cam.HSYNC_LENGHT;
    s.FillProcessConfig(param, img, window.rawColour, sensorWidth);
    process_config& pc = s.m_ProcessConfig;
    // The raw lines as planned until the scan places its triggers (DoScan), and how far they may lie from there.
    pc.raw_lines = process_config::raw_lines_conf_t();
    pc.raw_lines.reach = RawLineReach(s, param);

    // 3, 4. Scanner kind and the staggered sensor.
    pc.general.scanner_kind = traits.scannerKind;
    if (traits.deviceVariants)
    {
        if (type != nullptr && type->variant == EVariant::A1)
            pc.general.scanner_kind = 2;
        pc.general.high_resolution =
            type != nullptr && type->resolution != EResolution::Standard && m.ScanResolutionCcdDir >= 398.0f ? 1 : 0;
    }

    // 5. The dewarp filter files must be there.
    if (m.UseFilterDewarping)
    {
        Log("Scanner will be configured to use filter dewarping method");
        if (!Readable(settings.m_Param.filter_imgProc_xDirection_path))
            throw CApiException(DEWARP_FILTER_FILE_NOT_FOUND, ECL_NOT_RECOVERABLE,
                                "Dewarp filter file for x-direction not found");
        if (!Readable(settings.m_Param.filter_imgProc_yDirection_path))
            throw CApiException(DEWARP_FILTER_FILE_NOT_FOUND, ECL_NOT_RECOVERABLE,
                                "Dewarp filter file for y-direction not found");
    }
    else if (model == EModel::Corvale)
        Log("Scanner will be configured to use classic dewarping method");

    // 7. Destaggering.
    pc.destagger.channel_skip = window.lineShift;
    pc.destagger.oe_skip = window.oeSkip;
    pc.destagger.even_start = model == EModel::Corvale || network ? (settings.m_Param.EVEN_START ? 1 : 0) : 1;

    // 11. The switches that are the model's.
    const bool corrected = m.UseFolvexPlus || (traits.book3DCorrects && m.Use3DBook);
    pc.use_usm = m.UseUnsharpMask && !corrected ? 1 : 0;
    if (model == EModel::Corvale)
    {
        pc.use_grey_redistribution = 0;
        pc.use_odd_even = m.ScanResolutionCcdDir == 600.0f && param.usm.Radius != 97531 ? 1 : 0;
    }

    // 12. Stitch columns of the two-part sensors.
    const DEVICE_TYPE* variant = FindDeviceType(unsigned(s.m_nScannerId));
    if (traits.stitchColumns && variant != nullptr && variant->variant == EVariant::V)
    {
        const CALIB_MACHINE_PARAM& c = settings.m_CalibParam;
        const int half = cam.HSYNC_LENGHT / 2;
        pc.general.stitch_columns[0] = int16_t(c.CalibVScanStitchPosition_1);
        pc.general.stitch_columns[1] =
            int16_t(c.CalibVScanStitchPosition_2 != 0 ? c.CalibVScanStitchPosition_2 : half - 1);
        pc.general.stitch_columns[2] = int16_t(c.CalibVScanStitchPosition_3 != 0 ? c.CalibVScanStitchPosition_3 : half);
        pc.general.stitch_columns[3] =
            int16_t(c.CalibVScanStitchPosition_4 != 0 ? c.CalibVScanStitchPosition_4 : cam.HSYNC_LENGHT - 1);
    }
    else
        for (int16_t& column : pc.general.stitch_columns)
            column = 0;
    if (model == EModel::Corvale)
        ColourConversion(s, model);

    // 13 - 15. Configure, then read back the raw area and the page. A geometric reference the processor could not
    // build its corrections from (damaged, or no calibration record at all) fails the set-up naming it: a page is
    // never processed without its corrections and reported good.
    if (pc.cac.calibration_data_blob != nullptr)
    {
        const std::string fault = calibration_record_fault(pc.cac.calibration_data_blob, pc.cac.calibration_data_size);
        if (!fault.empty())
            RefuseGeoReference(pc, fault);
    }
    const int configured = processor->set_config(pc);
    if (configured == kNoCalibration && pc.cac.calibration_data_blob == nullptr)
    {
        // Without its geometric reference the processor has nothing to correct the page with: said so, with
        // what is missing and how to get it, rather than as the bare code.
        const std::string folder = s.m_pOwner != nullptr && s.m_pOwner->GetDllsPath() != nullptr
                                       ? std::string(s.m_pOwner->GetDllsPath())
                                       : std::string();
        Log("No geometric reference data: the SCU's flash space GEO_REF_DATA holds none and there is no "
            "calibration file brisko.geo in %s\n",
            folder.c_str());
        throw CApiException(KORVA_ERROR(configured), ECL_TRELM_ERR,
                            "Error in streamproc->set_config: no geometric reference data (GEO_REF_DATA is empty "
                            "and there is no brisko.geo in the module folder); run the geometric calibration");
    }
    if (configured == kBadCalibration && pc.cac.calibration_data_blob != nullptr)
        RefuseGeoReference(pc, "the image processing cannot build its corrections from it");
    if (configured != 0)
        Trelm(configured, "Error in streamproc->set_config");
    tagRECT area{};
    processor->get_required_raw_area(area);
    window.startPixel = 0;
    if (window.tapped)
    {
        Log("Tapped sensor\n");
        window.rawWidth = 2 * cam.HSYNC_LENGHT;
    }
    else if (window.grey8875)
    {
        Log("8875 grey tapped sensor\n");
        window.rawWidth = 2 * cam.HSYNC_LENGHT;
    }
    else
        window.rawWidth = cam.HSYNC_LENGHT;
    window.rawLines = int(area.bottom - area.top) + (model == EModel::Corvale ? 1 : 0);
    window.linesBefore = std::max(0, int(pc.general.roi_area.top - area.top));
    unsigned width = 0, height = 0, channels = 0, bytes = 0;
    const int page = processor->get_dest_image_data(width, height, channels, bytes);
    if (page != 0)
        Trelm(page, "streamproc->get_dest_image_data");
    img.height = int(height);
    targetWidth = width;
    img.width = int(width);
    img.effLinePitch = img.width * img.pixelpitch;
    size = bytes;

    // 16. The page correction's search parameters and its image.
    if (m.UseFolvexPlus)
    {
        FV_SEARCH_PARAMS search;
        engine->getFVSearchParameters(search);
        search.m_fingerRemovalBottom = m.Use3DFingerRemovalBottom;
        search.m_fingerRemovalSide = m.Use3DFingerRemovalSide;
        search.m_Use3dshade = m.Use3DShadingMode;
        search.m_targetDPI = m.OutputResolutionScanDir;
        search.m_ScanResolutionCcdDir = m.ScanResolutionCcdDir;
        search.m_ScanResolutionScanDir = m.ScanResolutionScanDir;
        engine->setFVSearchParameters(search);
        ReplaceBookImage(s, img);
        if (model == EModel::Corvale && search.m_officePageDetectionMode == 2)
        {
            std::swap(img.width, img.height);
            img.effLinePitch = img.width * img.numColorChannels;
        }
    }
}
} // namespace models
