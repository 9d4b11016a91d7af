// The models' scan job (job 9): the carriage to the start of the scan, the data path opened (stream processor,
// or the raw-data grabber for raw scans), the SCU's acquisition and the scan movement started, the poll for the
// image, the return run and the image's completion (page correction and sharpening, the software line shift of
// raw scans). Every failure once the carriage or the data path has started stops the scan first, so nothing
// writes into the caller's buffer after the job has ended.
#include "models/CentreRowLag.h"
#include "models/ModelScan.h"
#include "models/ModelSupport.h"
#include "models/ScanBook.h"
#include "models/ScanSetupSteps.h"

#include "motors/Motor.h"
#include "scu/AnswerWatch.h"
#include "scu/ScuTags.h"
#include "scu/iScu.h"

#include "KORVA/IFVPlus.h"
#include "KORVA/ITridexa.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

using namespace korva;

namespace
{
constexpr DWORD kPollMs = 20;

const char* Name(models::EModel model)
{
    return models::Traits(model).logName;
}

struct SPositions
{
    DWORD scan = 0;
    DWORD focus = 0;
    double scanMm = 0.0;
    double focusMm = 0.0;
};

SPositions Positions(CScanner& s)
{
    SPositions p;
    s.m_pScu0->GetMotorPosition(p.scan, p.focus);
    // The counter of a motor that is not normalised means nothing (and may lie outside every table).
    p.scanMm = s.m_pScanMotor != nullptr && s.m_bMotorNormalized[0] ? s.m_pScanMotor->Step2MM(p.scan) : 0.0;
    p.focusMm = s.m_pFocusMotor != nullptr && s.m_bMotorNormalized[1] ? s.m_pFocusMotor->Step2MM(p.focus) : 0.0;
    return p;
}

void LogPositions(models::EModel model, const char* when, const SPositions& p)
{
    if (!models::Traits(model).focusMotor)
        Log("CCorvale::DoScan %s SMC1 %d %5.2fmm\n", when, int(p.scan), p.scanMm);
    else
        Log("%s::DoScan %s SMC1 %d %5.2fmm, SMC2 %d %5.2fmm\n", Name(model), when, int(p.scan), p.scanMm, int(p.focus),
            p.focusMm);
}

// Why the engine gave the page back as scanned. Pages that reach an edge of the image reach the window's edge; where
// that edge is the bed's own (its document area, 0 to y_doc_mm along and 0 to x_max_mm across), the book lies off the
// bed.
std::string Uncorrected(CScanner& s, const IMG& page, int result)
{
    switch (result)
    {
    case FV_NO_FOLD:
        return "the book's fold was not found";
    case FV_NO_OUTLINE:
        return "a page outline was not found";
    case FV_IMPLAUSIBLE_FOLD:
        return "the fold found does not fit the book";
    case FV_PAGES_AT_TOP:
    case FV_PAGES_AT_BOTTOM:
    case FV_PAGES_AT_LEFT:
    case FV_PAGES_AT_RIGHT:
        break;
    default:
        return "the correction failed";
    }
    // The image's first line is the window's top unless the image lies bottom up.
    int edge = result;
    if (!page.bTopDown && (edge == FV_PAGES_AT_TOP || edge == FV_PAGES_AT_BOTTOM))
        edge = edge == FV_PAGES_AT_TOP ? FV_PAGES_AT_BOTTOM : FV_PAGES_AT_TOP;
    const SCAN_PARAM::ROI& roi = s.m_ScanParam.roi;
    const CScanSetting::SCANNER_PARAM& dev = s.m_pSettings->m_Param;
    constexpr double kOnTheBedsEdge = 0.5; // mm between the window's edge and the bed's that count as none
    struct SEdge
    {
        const char* name;
        bool bedsOwn;
    };
    const SEdge edges[] = {
        {"upper", roi.top <= kOnTheBedsEdge},
        {"lower", roi.bottom >= dev.y_doc_mm - kOnTheBedsEdge},
        {"left", roi.left <= kOnTheBedsEdge},
        {"right", roi.right >= dev.x_max_mm - kOnTheBedsEdge},
    };
    const SEdge& e = edges[edge - FV_PAGES_AT_TOP];
    if (e.bedsOwn)
        return std::string("the book lies off the bed: its pages are seen at or beyond the bed's ") + e.name + " edge";
    return std::string("the page outline reaches the window's ") + e.name + " edge";
}

// Page correction in the caller's buffer, then sharpening of the page band. A correction that fails, or that could
// not establish the book and gives the page back as scanned, still delivers the image, with a warning to the API
// user.
void CompletePageCorrection(CScanner& s, IScannerOwner::PAR_SCAN& job)
{
    IFVPlus* engine = s.m_pOwner->GetFVPlus();
    if (engine == nullptr || job.pDest == nullptr)
        return;
    if (s.m_bOwnsBookImg)
        delete[] s.m_BookImg.pImg;
    s.m_BookImg.pImg = job.pDest;
    s.m_bOwnsBookImg = false;
    const int set = engine->SetImage(&s.m_BookImg);
    const int computed = set == 0 ? engine->OnComputImage(nullptr, TRUE) : set;
    if (computed != 0)
    {
        // The warning says why: its text (GetLastError) follows the table's.
        const std::string why = Uncorrected(s, s.m_BookImg, computed);
        Log("Page correction failed: %d (%s), the page is delivered uncorrected\n", computed, why.c_str());
        const DWORD warning = MakeErrorWord(ECL_WARNING, _3D_PROCESSING_ERROR);
        s.m_pOwner->SetError(warning, ("the page is delivered as scanned: " + why).c_str());
        if (ICompletionEvent* completion = s.m_pOwner->GetCompletionSink())
            completion->ErrorEvent(PROC_SCAN, warning);
    }
    if (!s.m_ScanParam.scanmode.UseUnsharpMask || s.m_pProcessor == nullptr)
        return;
    IMG& page = s.m_BookImg;
    RECT rects[2] = {};
    BOOK_3D_RES results{};
    results.pPageLocation = rects;
    results.nMaxRect = 2;
    engine->GetFVResults(results);
    int top = 0;
    int bottom = page.height - 1;
    unsigned char* start = job.pDest;
    if (results.nFoundPages >= 1)
    {
        models::PageBand(rects[0], page.height, page.res_dpi, top, bottom);
        start += size_t(top) * size_t(page.effLinePitch);
        Log("imgHeight for usm: %d reduced amount: %d\n", page.height, bottom - top);
    }
    Log("Start USM after Folvex+\n");
    s.m_pProcessor->pp_usm(start, page.width, bottom - top, page.numColorChannels);
    Log("End of USM \n");
}

} // namespace

namespace models
{
// A line of the SCU's tapped sensor is twice the raw window's width.
void SoftwareLineShift(CScanner& s, models::EModel model, ULONGLONG targetWidth, IScannerOwner::PAR_SCAN& job)
{
    const SCAN_PARAM& param = s.m_ScanParam;
    const CScanSetting& settings = *s.m_pSettings;
    const CScanSetting::SCANNER_PARAM& dev = settings.m_Param;
    const double r = dev.NATIVE_SCANNER_RESOLUTION / param.scanmode.ScanResolutionScanDir;
    double f = 1.0;
    if (model == models::EModel::Corvale)
        f = 1.25;
    else if (param.usm.Radius > 500 && param.usm.Radius < 2000)
        f = param.usm.Radius / 1000.0;
    const int c = param.scanmode.ChannelCount;
    const int oe = models::RoundHalfUp(dev.OE_SKIP_ON_CCD / dev.CCD_PIXEL_PITCH_UM / r);
    const int rgb = c > 1 || model == models::EModel::Corvale
                        ? models::RoundHalfUp(dev.RGB_SHIFT_ON_CCD / dev.CCD_PIXEL_PITCH_UM)
                        : 0;
    long long W = (long long)targetWidth;
    if (settings.m_CameraAct.HARDWARE_CONFIG & scutags::HWCFG_GREY_TAPPED_8875)
        W *= 2;
    if (W <= 0 || c <= 0 || job.pDest == nullptr)
        return;
    const long long rowBytes = W * c;
    const long long lines = (long long)job.nSize / W / c;
    const long long N = lines - 2 * (long long)(rgb * f) - (long long)(oe * f);
    int o[3] = {0, rgb, 2 * rgb};
    int e[3] = {oe, oe + rgb, oe + 2 * rgb};
    if (dev.EVEN_START)
        std::swap(o, e);
    Log("LineOffsets: o0=%d, o1=%d, o2=%d, e0=%d, e1=%d, e2=%d\n", o[0], o[1], o[2], e[0], e[1], e[2]);
    Log(settings.m_CameraAct.RB_EXCHANGE ? "RGB image\n" : "BGR image\n");
    BYTE* image = job.pDest;
    for (long long i = 0; i < N; ++i)
    {
        const auto row = [&](int k) -> const BYTE* {
            const long long stretched = k + (long long)((f - 1.0) * double(i * k / N));
            const long long source = i + stretched;
            return source < lines ? image + source * rowBytes : nullptr;
        };
        BYTE* dest = image + i * rowBytes;
        if (c == 3)
        {
            const BYTE* odd[3] = {row(o[0]), row(o[1]), row(o[2])};
            const BYTE* even[3] = {row(e[0]), row(e[1]), row(e[2])};
            if (dev.RED_START)
            {
                std::swap(odd[0], odd[2]);
                std::swap(even[0], even[2]);
            }
            for (long long x = 0; x + 1 < W; x += 2)
                for (int k = 0; k < 3; ++k)
                {
                    if (odd[k] != nullptr)
                        dest[3 * x + k] = odd[k][3 * x + k];
                    if (even[k] != nullptr)
                        dest[3 * x + 3 + k] = even[k][3 * x + 3 + k];
                }
        }
        else
        {
            const BYTE* odd = row(o[0]);
            const BYTE* even = row(e[0]);
            for (long long x = 0; x + 1 < W; x += 2)
            {
                if (odd != nullptr)
                    dest[x] = odd[x];
                if (even != nullptr)
                    dest[x + 1] = even[x + 1];
            }
        }
    }
}
} // namespace models

namespace
{
using models::SScanPlan;

// How far behind the carriage's line the centre colour row of the Corvale's sensor sees the table. The Corvale's
// geometric reference registers the outer colour rows of a processed colour page on that row, so its scan lies
// that much further on, and the page shows the window asked for, as a grey page and every raw scan do from the
// carriage's line (the row that leads). A shift record measured the distance (its leading row's shift); other
// data leave the distance of the colour rows the parameter file gives (RGB_SHIFT_ON_CCD on the sensor through the
// optics' magnification).
double CentreRowMm(const CScanner& s, models::EModel model)
{
    constexpr double kFarthestMm = 10.0;
    const SCAN_PARAM::SCANMODE& m = s.m_ScanParam.scanmode;
    const CScanSetting::SCANNER_PARAM& dev = s.m_pSettings->m_Param;
    if (model != models::EModel::Corvale || m.OmitImageProcessing || m.ChannelCount != 3)
        return 0.0;
    double measured = 0.0;
    const process_config::cac_conf_t& cac = s.m_ProcessConfig.cac;
    if (models::MeasuredCentreRowMm(cac.calibration_data_blob, cac.calibration_data_size, kFarthestMm, measured))
        return measured;
    if (!(dev.CCD_PIXEL_PITCH_UM > 0.0) || !(dev.NATIVE_SCANNER_RESOLUTION > 0.0))
        return 0.0;
    const double mm = dev.RGB_SHIFT_ON_CCD / dev.CCD_PIXEL_PITCH_UM * 25.4 / dev.NATIVE_SCANNER_RESOLUTION;
    return std::isfinite(mm) && std::fabs(mm) < kFarthestMm ? mm : 0.0;
}

SScanPlan Plan(CScanner& s, models::EModel model, double carriage)
{
    const SCAN_PARAM& param = s.m_ScanParam;
    const SCAN_PARAM::SCANMODE& m = param.scanmode;
    const CScanSetting& settings = *s.m_pSettings;
    const CScanSetting::SCANNER_PARAM& dev = settings.m_Param;
    SScanPlan plan;
    if (models::HasFocusMotor(model, unsigned(s.m_nScannerId)) && s.m_pFocusMotor != nullptr && m.OmitFocusTracing == 0)
        plan.motors = BOTH_MOTORS;
    const double v = s.m_dScanSpeed;
    const double a = dev.SCAN_ACCELERATION;
    plan.runUp = std::max(1.0, a > 0.0 ? 500.0 * v * v / a : 1.0);
    const double pre = dev.PRE_SCAN_CONST_SPEED_WAY;
    // The triggers span the raw lines at their pitch (the window, and the lines before and after it that the
    // processor reads): the SCU lays its lines evenly between them.
    const bool span = s.m_dRawBottomMm > s.m_dRawTopMm;
    const double top = span ? s.m_dRawTopMm : param.roi.top, bottom = span ? s.m_dRawBottomMm : param.roi.bottom;
    double start = dev.y_start_mm + (top - plan.runUp - pre);
    double end = dev.y_start_mm + bottom + plan.runUp + pre;
    const double native = dev.NATIVE_SCANNER_RESOLUTION;
    const double mech = native != 0.0 ? settings.m_CalibParam.MechPosToleranceOffset * 25.4 / native : 0.0;
    const double offset = s.GetVerticalPositionOffset() + CentreRowMm(s, model);
    float& triggerStart = plan.triggerStartMm;
    float& triggerEnd = plan.triggerEndMm;
    if (std::fabs(carriage - start) > std::fabs(carriage - end) && m.ReturnMode == 0)
    {
        std::swap(start, end);
        triggerStart = float(dev.backward_scan_pos_offset_mm + (dev.y_start_mm + bottom - mech) + offset);
        triggerEnd = float(dev.backward_scan_pos_offset_mm + top + dev.y_start_mm + offset);
        start -= float(mech);
        end -= float(mech);
    }
    else
    {
        plan.backward = 0;
        triggerStart = float(offset + top + dev.y_start_mm);
        triggerEnd = float(offset + bottom + dev.y_start_mm);
    }
    plan.start = start;
    plan.end = end;
    return plan;
}

void Position(CScanner& s, models::EModel model, const SScanPlan& plan, double carriage)
{
    const CScanSetting::SCANNER_PARAM& dev = s.m_pSettings->m_Param;
    const auto go = [&] {
        s.GoTo(plan.start, dev.POSITIONING_SPEED, dev.MOVEMENT_ACCEL_WAY, dev.MOVEMENT_ACCEL_WAY,
               dev.MOTOR_MOVEMENT_TIMEOUT, -2, plan.motors, PROFILE_MODE_POSITIONING, nullptr, nullptr, -1.0);
    };
    const bool farSide = plan.backward ? carriage < plan.start : plan.start < carriage;
    if (farSide || !models::Traits(model).focusMotor)
    {
        if (!plan.backward)
            Log("Moving to 'StartPosition' %5.2f\n", plan.start);
        go();
        if (!plan.backward)
            Log("'StartPosition' ok \n");
        return;
    }
    // On the run-up side: a start reached soon enough at scan speed needs only the focus brought along.
    const double v = s.m_dScanSpeed;
    const double seconds = plan.backward ? std::fabs(carriage - plan.start) / v / 1000.0
                                         : std::fabs(carriage - plan.start) / double(float(v)) / 1000.0;
    if (plan.motors == BOTH_MOTORS && seconds < (plan.backward ? 2.0 : 0.7))
        models::SynchronizeFocus(s, carriage);
    else
        go();
}

// The scan's way: with the scan move, where it starts and ends, checked against the scan range before anything
// moves; without it, only the direction the return mode gives.
SScanPlan PlanScan(CScanner& s, models::EModel model)
{
    const SCAN_PARAM::SCANMODE& m = s.m_ScanParam.scanmode;
    SScanPlan plan;
    if (m.OmitScanMotion == 0)
    {
        const SPositions now = Positions(s);
        Log("Current Motor position %5.2f mm\n", now.scanMm);
        plan = Plan(s, model, now.scanMm);
        models::CheckScanRange(plan.start, plan.end, s.m_pSettings->m_Param);
    }
    else
        plan.backward = m.ReturnMode != 0 ? 1 : 0;
    return plan;
}

// A trigger position in counts of the scan motor's step mode: MM2Step gives whole full steps, which place the
// scan's lines up to a full step's travel (a third of a millimetre on the Corvale, four lines at 300 dpi) before
// the window; the trigger takes the steps of the mode between that full step and the next as well.
DWORD TriggerStep(CMotor& motor, float mm)
{
    const unsigned n = motor.MM2Step(mm);
    const int m = int(motor.GetStepMode());
    if (m <= 1)
        return n;
    try
    {
        const double y0 = motor.Step2MM(n), y1 = motor.Step2MM(n + unsigned(m));
        const double f = (double(mm) - y0) / (y1 - y0);
        if (!std::isfinite(f))
            return n;
        return n + unsigned(std::lround(std::clamp(f, 0.0, 1.0) * m));
    }
    catch (const CApiException&)
    {
        return n; // no position for the next full step: the full step's
    }
}

// Where the page's raw lines lie, the triggers being steps: the SCU lays the scan's lines evenly from the start
// trigger to the end trigger, which lie up to half a step from the positions planned (0.02 mm in the Corvale's
// eighth steps, half a line at 600 dpi), so the first line begins that much off and the lines lie a little closer
// or farther apart. The processing reads them there: its page begins at the window's top.
void PlaceRawLines(const CScanner& s, CMotor& motor, SScanPlan& plan)
{
    const double planned = double(plan.triggerEndMm) - double(plan.triggerStartMm);
    const double lines = double(s.m_nScanLines);
    double start = 0.0, end = 0.0;
    try
    {
        start = motor.Step2MM(plan.triggerStart);
        end = motor.Step2MM(plan.triggerEnd);
    }
    catch (const CApiException&)
    {
        return; // no position for a trigger: the lines as planned
    }
    if (!(lines > 0.0) || planned == 0.0)
        return;
    const double first = (start - double(plan.triggerStartMm)) / (planned / lines), pitch = (end - start) / planned;
    if (std::isfinite(first) && std::isfinite(pitch) && pitch > 0.0)
    {
        plan.rawFirst = first;
        plan.rawPitch = pitch;
    }
}

// The motors' step modes, the trigger steps in the scan's step mode, and the carriage to the start.
void PositionForScan(CScanner& s, models::EModel model, SScanPlan& plan)
{
    const CScanSetting::SCANNER_PARAM& dev = s.m_pSettings->m_Param;
    if (plan.motors != FOCUS_MOTOR)
        s.SetStepModeSMC1(s.m_nScanStepMode);
    if (plan.motors != SCAN_MOTOR)
        s.SetStepModeSMC2(dev.DEFAULT_STEP_MODE_MOTOR_2);
    CMotor& motor = *s.m_pScanMotor;
    if (s.m_ScanParam.scanmode.OmitImageProcessing)
    {
        // A raw scan is a calibration's: its marks are found where whole full steps put its lines.
        plan.triggerStart = motor.MM2Step(plan.triggerStartMm);
        plan.triggerEnd = motor.MM2Step(plan.triggerEndMm);
    }
    else
    {
        // A page: where the window lies. The end as far from where the start lies as the raw lines span: the SCU
        // lays them evenly between the two.
        plan.triggerStart = TriggerStep(motor, plan.triggerStartMm);
        plan.triggerEnd = TriggerStep(
            motor, float(motor.Step2MM(plan.triggerStart) + (double(plan.triggerEndMm) - plan.triggerStartMm)));
        PlaceRawLines(s, motor, plan);
    }
    Position(s, model, plan, Positions(s).scanMm);
    Log("Motor trigger at %d (%5.2fmm) --> %d (%5.2fmm) \n", int(plan.triggerStart),
        s.m_pScanMotor->Step2MM(plan.triggerStart), int(plan.triggerEnd), s.m_pScanMotor->Step2MM(plan.triggerEnd));
}

// The lamps of an automatic illumination on (lightsOn says so at once), the brightness compensation and the
// area shading of the scan's direction.
void LampsAndShading(CScanner& s, models::EModel model, const SScanPlan& plan, bool& lightsOn)
{
    if (s.m_bAutoIllumination)
    {
        s.IoSwitchIllu(1, -1);
        lightsOn = true;
    }
    s.ApplyBrightnessCorrection(plan.backward, 0);
    models::ApplyAreaShading(s, model, plan.backward);
}

// The events and results of an earlier scan do not count for this one; off the network link the Brisko and the
// Corvale take the SCU's image-sync number, the Dravik does not.
void ResetForThisScan(CScanner& s, models::EModel model)
{
    // The 3-D book module's completions of an earlier scan do not count for this one.
    if (models::Traits(model).book3DEvents)
        ResetEvent(s.m_hFolvexDone[1]);
    ResetEvent(s.m_hFolvexDone[0]);
    s.m_nFolvexResult = 0;
    if (!models::NetworkLink(s) && models::Traits(model).imageSync)
    {
        iScu& link = *s.m_pScu0;
        BYTE sync = 0xFF;
        link.QuerryImgSyncNum(sync);
        link.PrepareIsochRx(sync);
        s.ResetIsochronousError();
    }
}

// The processor's configuration with the raw lines where the plan's triggers put them, set again when the
// processor holds another place (its warps are only prepared again for it).
void TellRawLines(i_stream_processor& processor, const SScanPlan& plan)
{
    process_config pc;
    if (processor.get_config(pc) != 0)
        return;
    process_config::raw_lines_conf_t& lines = pc.raw_lines;
    if (lines.first == plan.rawFirst && (lines.pitch == 0.0 ? 1.0 : lines.pitch) == plan.rawPitch)
        return;
    lines.first = plan.rawFirst;
    lines.pitch = plan.rawPitch;
    const int r = processor.set_config(pc);
    if (r != 0)
        throw CApiException(KORVA_ERROR(r), ECL_TRELM_ERR, "Error in streamproc->set_config");
}

// The data path into the job's buffer: the raw-data grabber (or the 3-D book module's path) for a raw scan, else
// the stream processor started for the scan's direction.
void OpenDataPath(CScanner& s, const IScannerOwner::PAR_SCAN& job, const SScanPlan& plan, bool book)
{
    const SCAN_PARAM::SCANMODE& m = s.m_ScanParam.scanmode;
    s.m_pDest = job.pDest;
    s.m_nDestSize = job.nSize;
    s.m_bRawToGrabber = m.OmitImageProcessing != 0;
    if (m.OmitImageProcessing)
    {
        if (book)
        {
            s.m_DataGrabber.stop_processing();
            ResetEvent(s.m_hProcessingComplete);
            models::OpenBookDataPath(s, job);
        }
        else
            models::OpenRawPath(s, job.nSize, job.pDest);
        return;
    }
    if (s.m_pProcessor == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "No streamprocessor available!");
    s.m_pProcessor->stop_processing();
    TellRawLines(*s.m_pProcessor, plan);
    s.InvalidateImgProcConfig();
    ResetEvent(s.m_hProcessingComplete);
    if (m.UseFolvexPlus && s.m_pOwner->GetFVPlus() == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "Folvex Plus not available");
    if (m.Use3DBook)
        throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "Use3DBook may not be combined with image proc");
    const double height = s.m_fDocHeight;
    const int r = s.m_pProcessor->start_processing(job.pDest, unsigned(job.nSize), plan.backward != 0, height, 0);
    if (r != 0)
        throw CApiException(KORVA_ERROR(r), ECL_TRELM_ERR, "streamproc->start_processing");
}

// The motors' scan currents and the scan move, not waited for here.
void StartScanMove(CScanner& s, models::EModel model, const SScanPlan& plan)
{
    s.UpdateCurrent(s.m_pScanMotor, 1);
    if (s.m_pFocusMotor != nullptr && models::Traits(model).focusMotor)
        s.UpdateCurrent(s.m_pFocusMotor, 1);
    Log("Scan movement (ScanMotor) from %5.2f mm to: %5.2f mm ... in 1/%d steps from %d to %d, "
        "DocumentHeight=%5.2fmm\n",
        plan.start, plan.end, int(s.m_pScanMotor->GetStepMode()), int(s.m_pScanMotor->MM2Step(plan.start)),
        int(s.m_pScanMotor->MM2Step(plan.end)), double(s.m_fDocHeight));
    s.GoTo(plan.end, s.m_dScanSpeed, plan.runUp, double(float(plan.runUp)), 0, -2, plan.motors, PROFILE_MODE_POSITION,
           nullptr, nullptr, -1.0);
}

// The scan's time-out (ms): its lines at the line time, a minute, and 20 s for each page correction. The Dravik's
// has no term for the 3-D book module.
DWORD ScanTimeout(const CScanner& s, models::EModel model)
{
    const SCAN_PARAM::SCANMODE& m = s.m_ScanParam.scanmode;
    const int corrections = m.UseFolvexPlus + (models::Traits(model).book3DCorrects ? m.Use3DBook : 0);
    return DWORD(20000 * corrections + int(float(m.AverageMode * m.IntegrationTime / 1000.0f * float(s.m_nScanLines))) +
                 60000);
}

// The end of the scan move waited for; the lamps off, the motors back to their resting currents.
void AfterScanMove(CScanner& s, models::EModel model, DWORD timeout, bool& lightsOn)
{
    Log("%s::DoScan wait for motor Stop, Timeout:  %d\n", Name(model), int(timeout));
    s.m_pScu0->InterruptableWaitForMotorStop(timeout, SCAN_MOTOR);
    if (s.m_bAutoIllumination)
    {
        s.IoSwitchIllu(0, -1);
        lightsOn = false;
    }
    LogPositions(model, "After Scan", Positions(s));
    s.UpdateCurrent(s.m_pScanMotor, 0);
    if (s.m_pFocusMotor != nullptr && models::Traits(model).focusMotor)
        s.UpdateCurrent(s.m_pFocusMotor, 0);
}

// The return move, not waited for here: to the scan's start, the first white reference or before the region.
void ReturnRun(CScanner& s, const SScanPlan& plan)
{
    const SCAN_PARAM::SCANMODE& m = s.m_ScanParam.scanmode;
    const CScanSetting::SCANNER_PARAM& dev = s.m_pSettings->m_Param;
    Log("Go back ...\n");
    double target = plan.start;
    if (m.ReturnMode == 2)
        target = float((dev.y_wref_start_1_mm + dev.y_wref_end_1_mm) / 2.0);
    else if (m.ReturnMode == 3)
        target = dev.y_start_mm - plan.runUp - dev.PRE_SCAN_CONST_SPEED_WAY;
    s.GoTo(target, dev.RETURN_RUN_SPEED, dev.RETURN_RUN_ACCELERATION, dev.RETURN_RUN_DECCELERATION, 0, -2, plan.motors,
           PROFILE_MODE_POSITIONING, nullptr, nullptr, -1.0);
}

// The poll until the return move has ended, the data path is complete and its page handed over and announced;
// the job's stop request, a stream error and the time-out end it with an exception.
void PollForPage(CScanner& s, models::EModel model, ULONGLONG targetWidth, IScannerOwner::PAR_SCAN& job,
                 const SScanPlan& plan, bool book, bool returnRun, std::chrono::steady_clock::time_point t0,
                 DWORD timeout, bool& lightsOn)
{
    const SCAN_PARAM::SCANMODE& m = s.m_ScanParam.scanmode;
    iScu& link = *s.m_pScu0;
    std::vector<HANDLE> stops;
    if (plan.motors != FOCUS_MOTOR)
        stops.push_back(link.GetEvent_ScuEventSmc0Stop());
    if (plan.motors != SCAN_MOTOR)
        stops.push_back(link.GetEvent_ScuEventSmc1Stop());

    bool returned = !returnRun;
    bool handled = false;   // the data path is complete and its image taken care of
    bool delivered = false; // the page is announced
    bool complete = false;  // the data path has reported its end
    models::SBookProgress bookProgress;
    CAnswerWatch watch(link);
    for (;;)
    {
        if (!returned && WaitForMultipleObjects(DWORD(stops.size()), stops.data(), TRUE, 0) == WAIT_OBJECT_0)
        {
            const SPositions p = Positions(s);
            if (!models::Traits(model).focusMotor)
                Log("RETURN_RUN_CMPL: %d, %5.2fmm\n", int(p.scan), p.scanMm);
            else
                Log("RETURN_RUN_CMPL: %d, %5.2fmm, %d, %5.2fmm\n", int(p.scan), p.scanMm, int(p.focus), p.focusMm);
            returned = true;
        }
        if (!handled && WaitForSingleObject(s.m_hProcessingComplete, 0) == WAIT_OBJECT_0)
        {
            if (s.m_bAutoIllumination && !complete)
            {
                s.IoSwitchIllu(0, -1);
                lightsOn = false;
            }
            complete = true;
            if (book)
            {
                models::HandleBookAcquisition(s, job, targetWidth, plan.backward, bookProgress);
                handled = bookProgress.handled;
                delivered = bookProgress.delivered;
            }
            else if (!m.OmitImageProcessing && m.UseFolvexPlus)
                CompletePageCorrection(s, job);
            else if (m.OmitImageProcessing && models::NetworkLink(s) && m.UseDestagLineshift)
                models::SoftwareLineShift(s, model, targetWidth, job);
            if (!book)
            {
                if (model != models::EModel::Corvale && !m.UseFolvexPlus)
                    OutputDebugStringA(m.OmitImageProcessing ? "Image available 2!" : "Image available 1!");
                models::ImageAvailable(s, plan.backward);
                handled = delivered = true;
            }
        }
        if (book)
        {
            models::HandleBookPage(s, job, targetWidth, plan.backward, bookProgress);
            delivered = bookProgress.delivered;
        }
        if (s.m_pOwner->CheckStopJob())
            throw CApiException(USER_BREAK_EVENT, ECL_RECOVERABLE, "User break");
        models::RefuseStreamErrorOrTimeout(s, t0, timeout);
        // While the return run or the page is awaited the SCU is asked for an answer now and then: a scanner
        // lost meanwhile fails the scan within a slice and a reply's time-out, not at the scan's time-out.
        watch.Poll();
        Sleep(kPollMs);
        if (returned && handled && delivered)
            return;
    }
}
} // namespace

namespace models
{
void HandleScanStop(CScanner& s) noexcept
{
    OutputDebugStringA("Handle Scan Stop!!!!");
    const auto quietly = [](auto&& step) {
        try
        {
            step();
        }
        catch (CApiException& e)
        {
            Log("Scan stop: %s\n", e.what());
        }
        catch (...)
        {
        }
    };
    if (iScu* link = s.m_pScu0)
    {
        quietly([link] { link->SetIgnoreJobStop(1); });
        quietly([link] { link->CancelScan(); });
        quietly([link] { link->SetIgnoreJobStop(0); });
        quietly([link] { link->HandleMotorBreak(); });
    }
    quietly([&s] { s.m_DataGrabber.stop_processing(); });
    if (s.m_pProcessor != nullptr)
    {
        quietly([&s] { s.m_pProcessor->stop_processing(); });
        OutputDebugStringA("Handle Scan Stop: Stopping TRELM!!!!");
    }
    quietly([&s] { s.InvalidateImgProcConfig(); });
    if (s.m_pOwner != nullptr && s.m_pOwner->Get3dProc() != nullptr)
        quietly([&s] { s.m_pOwner->Get3dProc()->Abort(); });
}

void CheckScanRange(double start, double end, const CScanSetting::SCANNER_PARAM& dev)
{
    if (start > dev.y_max_mm || start < dev.y_min_mm || end > dev.y_max_mm || end < dev.y_min_mm)
        throw CApiException(INVALID_SCAN_RANGE, ECL_ILLEGAL_PARAMS,
                            "Invalid scan range StartPos:%3.2f  StopPos:%3.2f min:%3.2f max:%3.2f", start, end,
                            dev.y_min_mm, dev.y_max_mm);
}

void OpenRawPath(CScanner& s, ULONGLONG size, BYTE* dest)
{
    s.m_DataGrabber.stop_processing();
    ResetEvent(s.m_hProcessingComplete);
    s.m_DataGrabber.SetupDataGrabber(&s, long(size), dest);
}

void RefuseStreamErrorOrTimeout(const CScanner& s, std::chrono::steady_clock::time_point t0, DWORD timeout)
{
    if (WaitForSingleObject(s.m_hIsoError, 0) == WAIT_OBJECT_0)
        throw CApiException(KORVA_ERROR(s.m_nIsoError & 0xFFFFFF), ECL_RECOVERABLE,
                            "Error receiving isochronous data 0x%X (transport 0x%X)", s.m_nIsoError,
                            s.m_nIsoTransportCode);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
    if (elapsed > static_cast<long long>(timeout / 1000))
        throw CApiException(TIMEOUT_WAITING_FOR_END_OF_SCAN, ECL_NOT_RECOVERABLE,
                            "Timeout waiting for completion of scan process\n");
}

void DoScan(CScanner& s, EModel model, ULONGLONG targetWidth, IScannerOwner::PAR_SCAN* job)
{
    ResetEvent(s.m_hIsoError);
    if (!s.m_bScanSetUp)
        throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "No scan params set! (Call SetupScan in advance)");
    if (job == nullptr || s.m_pScu0 == nullptr || s.m_pScanMotor == nullptr || s.m_pSettings == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "Scan without a job, link or scan motor");
    // A scan motor that is not normalised has no position to start from (a broken homing leaves its counter
    // anywhere): the caller is told so, and can normalise it, rather than of a position out of range.
    if (s.m_ScanParam.scanmode.OmitScanMotion == 0 && !s.m_bMotorNormalized[0])
        throw CApiException(MOTOR_NOT_INIT, ECL_NOT_RECOVERABLE, "Motor 1 not normalized");
    LogPositions(model, "Start", Positions(s));
    SScanPlan plan = PlanScan(s, model);
    const SCAN_PARAM::SCANMODE& m = s.m_ScanParam.scanmode;
    const bool motion = m.OmitScanMotion == 0;
    // The Brisko's classic book scan: the 3-D book module makes the page of a raw scan.
    const bool book = Traits(model).book3D && m.Use3DBook && m.OmitImageProcessing;

    bool lightsOn = false;
    try
    {
        if (motion)
            PositionForScan(s, model, plan);
        LampsAndShading(s, model, plan, lightsOn);
        ResetForThisScan(s, model);
        OpenDataPath(s, *job, plan, book);
        s.m_pScu0->StartScan(plan.backward ? 0 : 1, plan.triggerStart, plan.triggerEnd, -1);
        if (book)
            BookModule(s).Begin();
        if (motion)
            StartScanMove(s, model, plan);
        const DWORD timeout = ScanTimeout(s, model);
        const auto t0 = std::chrono::steady_clock::now();
        if (motion)
            AfterScanMove(s, model, timeout, lightsOn);
        const bool returnRun = motion && m.ReturnMode != 0;
        if (returnRun)
            ReturnRun(s, plan);
        PollForPage(s, model, targetWidth, *job, plan, book, returnRun, t0, timeout, lightsOn);
    }
    catch (CApiException&)
    {
        // Nothing may go on writing into the caller's buffer, and nothing moves, once the job has ended.
        HandleScanStop(s);
        if (lightsOn)
        {
            try
            {
                s.IoSwitchIllu(0, -1);
            }
            catch (CApiException& e)
            {
                Log("Scan stop: %s\n", e.what());
            }
        }
        throw;
    }
}
} // namespace models
