// The generic scanner's scan job (job 9): the carriage to the run-up position, the image path opened (stream
// processor, or the raw-data grabber for raw scans), the SCU's acquisition and the scan move started, the
// optional return move, and the poll for the end of the image, the job's stop request, a stream error or the
// scan's time-out. A raw page whose colour rows or odd/even pixels the SCU could not align is destaggered here.
// Every failure once the image path may write stops the scan first, so nothing writes into the caller's buffer
// after the job has ended.
#include "models/GenericScanner.h"
#include "models/ModelScan.h"

#include "motors/Motor.h"
#include "scu/iScu.h"

#include "KORVA/ITridexa.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

using namespace korva;

namespace
{
constexpr DWORD kPollMs = 20;

void ImageAvailable(CScanner& s, int backward)
{
    if (s.m_pOwner != nullptr)
        if (IProgressEvent* progress = s.m_pOwner->GetProgressSink())
            progress->ImageAvailable(backward == 0 ? 1 : 0);
}

// The lamps of an automatic illumination off after a stopped or failed scan; a failure is only logged.
void LampsOff(CScanner& s) noexcept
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

using models::SScanPlan;

// The ramps: the acceleration eases from the fast to the slow one as the region's top nears the document's end.
void Ramps(const CScanner& s, SScanPlan& plan)
{
    const SCAN_PARAM& param = s.m_ScanParam;
    const CScanSetting::SCANNER_PARAM& dev = s.m_pSettings->m_Param;
    const double v = s.m_dScanSpeed;
    const double k = dev.y_doc_mm != 0.0 ? param.roi.top / dev.y_doc_mm : 0.0;
    const double a = dev.SCAN_ACCELERATION_SLOW * k + (1.0 - k) * dev.SCAN_ACCELERATION;
    plan.runUp = std::max(0.5, a > 0.0 ? v * v * 500.0 / a : 0.5);
    plan.runOut = std::max(0.5, dev.SCAN_DECELERATION > 0.0 ? v * v * 500.0 / dev.SCAN_DECELERATION : 0.5);
    Log("Used scan acceleration way %5.2f\n", plan.runUp);
}

// The carriage's way of one scan from where it stands: start and stop of the move (mm), the trigger steps, the
// direction.
void Way(CScanner& s, SScanPlan& plan, double carriage)
{
    const SCAN_PARAM& param = s.m_ScanParam;
    const CScanSetting& settings = *s.m_pSettings;
    const CScanSetting::SCANNER_PARAM& dev = settings.m_Param;
    CMotor& motor = *s.m_pScanMotor;
    const double pre = dev.PRE_SCAN_CONST_SPEED_WAY;
    plan.backward = 0;
    plan.start = dev.y_start_mm + param.roi.top - plan.runUp - pre;
    plan.end = dev.y_start_mm + param.roi.bottom + plan.runUp + pre;
    const double native = dev.NATIVE_SCANNER_RESOLUTION;
    const double mech = native != 0.0 ? settings.m_CalibParam.MechPosToleranceOffset * 25.4 / native : 0.0;
    if (std::fabs(carriage - plan.start) > std::fabs(carriage - plan.end) && param.scanmode.ReturnMode == 0)
    {
        // Nearer the far end: the scan runs back, both ends lowered by the mechanical offset.
        plan.backward = 1;
        std::swap(plan.start, plan.end);
        const double first = dev.y_start_mm + param.roi.bottom - mech;
        const double second = dev.y_start_mm + param.roi.top;
        plan.triggerStart = motor.MM2Step(first);
        plan.triggerEnd = motor.MM2Step(second);
        plan.start -= mech;
        plan.end -= mech;
        Log("Motor trigger at %d (%5.2fmm) --> %d (%5.2fmm) \n", int(plan.triggerStart), first, int(plan.triggerEnd),
            second);
    }
    else
    {
        plan.triggerStart = motor.MM2Step(dev.y_start_mm + param.roi.top);
        plan.triggerEnd = motor.MM2Step(dev.y_start_mm + param.roi.bottom);
    }
}

// The scan's way: with the scan move, from the carriage's position (carriage), checked against the scan range
// before the carriage goes to the run-up position (a start outside the range would send it there first); without
// it, only the direction the return mode gives.
SScanPlan PlanScan(CScanner& s, double& carriage)
{
    const SCAN_PARAM::SCANMODE& m = s.m_ScanParam.scanmode;
    const CScanSetting::SCANNER_PARAM& dev = s.m_pSettings->m_Param;
    SScanPlan plan;
    plan.backward = 0;
    plan.start = dev.y_start_mm;
    Ramps(s, plan);
    if (m.OmitScanMotion != 0)
    {
        plan.backward = m.ReturnMode != 0 ? 1 : 0;
        return plan;
    }
    s.SetStepModeSMC1(s.m_nScanStepMode);
    DWORD counter = 0, aux = 0;
    s.m_pScu0->GetMotorPosition(counter, aux);
    carriage = s.m_pScanMotor->Step2MM(counter);
    Log("Generic: DoScan Start SMC1 %d %5.2fmm\n", int(counter), carriage);
    Way(s, plan, carriage);
    models::CheckScanRange(plan.start, plan.end, dev);
    return plan;
}

// The carriage to the run-up position.
void PositionForScan(CScanner& s, const SScanPlan& plan, double carriage)
{
    const CScanSetting::SCANNER_PARAM& dev = s.m_pSettings->m_Param;
    s.GoTo(plan.start, dev.POSITIONING_SPEED, dev.MOVEMENT_ACCEL_WAY, dev.MOVEMENT_ACCEL_WAY,
           dev.MOTOR_MOVEMENT_TIMEOUT, -2, SCAN_MOTOR, PROFILE_MODE_POSITIONING, nullptr, nullptr, -1.0);
    if (!plan.backward && plan.start < carriage)
        Log("'StartPosition' ok \n");
    CMotor& motor = *s.m_pScanMotor;
    Log("Motor trigger at %d (%5.2fmm) --> %d (%5.2fmm) \n", int(plan.triggerStart), motor.Step2MM(plan.triggerStart),
        int(plan.triggerEnd), motor.Step2MM(plan.triggerEnd));
}

// The lamps of an automatic illumination on (lightsOn says so at once), the brightness compensation of the scan's
// direction.
void LampsAndShading(CScanner& s, const SScanPlan& plan, bool& lightsOn)
{
    if (s.m_bAutoIllumination)
    {
        s.IoSwitchIllu(1, -1);
        lightsOn = true;
    }
    s.ApplyBrightnessCorrection(plan.backward, 1);
}

// The stream, and the events and results of an earlier scan do not count for this one.
void ResetForThisScan(CScanner& s, BYTE* dest, ULONGLONG size)
{
    iScu& link = *s.m_pScu0;
    BYTE sync = 0xFF;
    link.QuerryImgSyncNum(sync);
    ResetEvent(s.m_hFolvexDone[0]);
    ResetEvent(s.m_hFolvexDone[1]);
    ResetEvent(s.m_hProcessingComplete);
    s.m_nFolvexResult = 0;
    link.PrepareIsochRx(sync);
    s.ResetIsochronousError();
    s.m_nDestSize = size;
    s.m_pDest = dest;
}

// The data path into the job's buffer: the raw-data grabber for a raw scan, else the stream processor started for
// the scan's direction.
void OpenDataPath(CScanner& s, const SScanPlan& plan, BYTE* dest, ULONGLONG size)
{
    const SCAN_PARAM::SCANMODE& m = s.m_ScanParam.scanmode;
    s.m_bRawToGrabber = m.OmitImageProcessing != 0;
    if (m.OmitImageProcessing)
    {
        models::OpenRawPath(s, size, dest);
        return;
    }
    if (m.UseFolvexPlus && s.m_pOwner->GetFVPlus() == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "Folvex Plus not available");
    s.m_DataGrabber.stop_processing();
    ResetEvent(s.m_hProcessingComplete);
    if (m.Use3DBook)
        throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "Not supported");
    if (s.m_pProcessor == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "No streamproc dll");
    Log("ZarvoWrap: Start of image at 0x%p\n", static_cast<void*>(dest));
    const double height = 0.0;
    const int r = s.m_pProcessor->start_processing(dest, unsigned(size), plan.backward ? 1 : 0, height, 0);
    if (r != 0)
        throw CApiException(KORVA_ERROR(r), ECL_TRELM_ERR, "Error in streamproc->start_processing");
}

// The SCU's acquisition (its word says forward), and the 3-D book module's page begun.
ITridexa* StartAcquisition(CScanner& s, const SScanPlan& plan)
{
    s.m_pScu0->StartScan(plan.backward ? 0 : 1, plan.triggerStart, plan.triggerEnd, -1);
    ITridexa* book = s.m_pOwner->Get3dProc();
    if (s.m_ScanParam.scanmode.Use3DBook)
    {
        if (book == nullptr)
            throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "3D DLL not available");
        book->Begin();
    }
    return book;
}

// The scan move, not waited for here.
void StartScanMove(CScanner& s, const SScanPlan& plan)
{
    const double v = s.m_dScanSpeed;
    Log("scanning from %5.2f mm to: %5.2f mm ... in steps from %d to %d, Speed %5.5f\n", plan.start, plan.end,
        int(s.m_pScanMotor->MM2Step(plan.start)), int(s.m_pScanMotor->MM2Step(plan.end)), v);
    s.GoTo(plan.end, v, plan.runUp, plan.runOut, 0, s.m_nScanStepMode, SCAN_MOTOR, PROFILE_MODE_CONSTANT, nullptr,
           nullptr, -1.0);
}

// The scan's time-out (ms): its lines at the line time and half a minute.
DWORD ScanTimeout(const CScanner& s)
{
    const SCAN_PARAM::SCANMODE& m = s.m_ScanParam.scanmode;
    const double limit = (double(m.IntegrationTime) / 1000.0) * double(s.m_nScanLines) * m.AverageMode + 30000.0;
    return limit > 0.0 && limit < 4294967295.0 ? DWORD(limit) : 0xFFFFFFFFu;
}

// The return move, not waited for here: to the scan's start, the white reference or before the region.
void ReturnRun(CScanner& s, const SScanPlan& plan)
{
    const SCAN_PARAM::SCANMODE& m = s.m_ScanParam.scanmode;
    const CScanSetting::SCANNER_PARAM& dev = s.m_pSettings->m_Param;
    Log("Go back ...\n");
    double target = plan.start;
    if (m.ReturnMode == RMOD_RETURN_TO_WHITE_REF_POSITION)
        target = s.ActualWrefPos(m.WhiteRefPosNr);
    else if (m.ReturnMode == RMOD_RETURN_TO_AOI_TOP_POSITION)
        target = dev.y_start_mm - plan.runUp - dev.PRE_SCAN_CONST_SPEED_WAY;
    unsigned reached = 0;
    s.GoTo(target, dev.RETURN_RUN_SPEED, dev.RETURN_RUN_ACCELERATION, dev.RETURN_RUN_DECCELERATION, 0,
           dev.RETURN_RUN_STEP_MODE, SCAN_MOTOR, PROFILE_MODE_POSITIONING, &reached, nullptr, -1.0);
}

// The poll until the return move has ended, the data path is complete and its page handed over and announced; a
// raw page the SCU could not destagger is destaggered here. The job's stop request ends it after the scan's stop;
// a stream error and the time-out end it with an exception.
void PollForPage(CGenericScanner& s, const SScanPlan& plan, ITridexa* book, BYTE* dest, ULONGLONG size, bool returnRun,
                 std::chrono::steady_clock::time_point t0, DWORD timeout, bool& lightsOn)
{
    const SCAN_PARAM::SCANMODE& m = s.m_ScanParam.scanmode;
    const HANDLE stopped = s.m_pScu0->GetEvent_ScuEventSmc0Stop();
    bool motorDone = false;
    bool processed = false;
    bool imaged = false;
    for (;;)
    {
        if (!motorDone)
            motorDone = !returnRun || WaitForSingleObject(stopped, 0) == WAIT_OBJECT_0;
        if (!processed && WaitForSingleObject(s.m_hProcessingComplete, 0) == WAIT_OBJECT_0)
        {
            if (s.m_bAutoIllumination)
            {
                s.IoSwitchIllu(0, -1);
                lightsOn = false;
            }
            processed = true;
            if (!m.OmitImageProcessing)
            {
                ImageAvailable(s, plan.backward);
                imaged = true;
            }
            else if (m.Use3DBook && m.CalMode3DBook == 0)
            {
                const int r = book->Process(s.m_fDocHeight, &s.m_BookImg, dest, unsigned(size), s.m_pBookSource);
                if (r != 0)
                {
                    Log("Error starting Folvex, cause %d\n", r);
                    throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "Error starting Folvex aProcessImage");
                }
            }
            else
            {
                if (s.PostLineShift != 0 || s.PostOeSkip != 0)
                    s.DestaggerLineshift(s.m_OutImg, s.bPostEvenStart, s.PostOeSkip, s.bPostRedStart,
                                         unsigned(s.PostLineShift));
                ImageAvailable(s, plan.backward);
                if (m.Use3DBook)
                {
                    book->Finish();
                    if (s.m_BookImg.pImg != nullptr && dest != nullptr)
                        std::memcpy(dest, s.m_BookImg.pImg, size_t(std::min<ULONGLONG>(size, s.m_nBookImgSize)));
                }
                imaged = true;
            }
        }
        if (m.Use3DBook && !imaged && WaitForSingleObject(s.m_hFolvexDone[0], 0) == WAIT_OBJECT_0)
        {
            ImageAvailable(s, plan.backward);
            imaged = true;
        }
        if (s.m_pOwner->CheckStopJob())
        {
            s.HandleScanStop();
            if (lightsOn)
                LampsOff(s);
            return;
        }
        models::RefuseStreamErrorOrTimeout(s, t0, timeout);
        Sleep(kPollMs);
        if (motorDone && processed && imaged)
            return;
    }
}
} // namespace

void CGenericScanner::HandleScanStop()
{
    models::HandleScanStop(*this);
    if (m_pOwner != nullptr && m_pOwner->Get3dProc() != nullptr)
        m_pOwner->Get3dProc()->Abort();
}

void CGenericScanner::DoScan(IScannerOwner::PAR_SCAN* job)
{
    if (!m_bScanSetUp)
        throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "No scan params set! (Call SetupScan in advance)");
    if (job == nullptr || m_pScu0 == nullptr || m_pScanMotor == nullptr || m_pSettings == nullptr ||
        m_pOwner == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "Scan without a job, link or scan motor");
    const SCAN_PARAM::SCANMODE& m = m_ScanParam.scanmode;
    BYTE* const dest = job->pDest;
    const ULONGLONG size = job->nSize;
    m_OutImg.pImg = dest;
    const bool motion = m.OmitScanMotion == 0;
    double carriage = 0.0;
    const SScanPlan plan = PlanScan(*this, carriage);
    if (motion)
        PositionForScan(*this, plan, carriage);

    bool lightsOn = false;
    try
    {
        LampsAndShading(*this, plan, lightsOn);
        ResetForThisScan(*this, dest, size);
        OpenDataPath(*this, plan, dest, size);
        ITridexa* book = StartAcquisition(*this, plan);
        if (motion)
            StartScanMove(*this, plan);
        const auto t0 = std::chrono::steady_clock::now();
        const DWORD timeout = ScanTimeout(*this);
        if (!m_pOwner->CheckStopJob() && motion)
            m_pScu0->InterruptableWaitForMotorStop(timeout, SCAN_MOTOR);
        const bool returnRun = motion && m.ReturnMode != 0;
        if (returnRun)
            ReturnRun(*this, plan);
        PollForPage(*this, plan, book, dest, size, returnRun, t0, timeout, lightsOn);
    }
    catch (CApiException&)
    {
        // Nothing may go on writing into the caller's buffer, and nothing moves, once the job has ended.
        HandleScanStop();
        if (lightsOn)
            LampsOff(*this);
        throw;
    }
}
