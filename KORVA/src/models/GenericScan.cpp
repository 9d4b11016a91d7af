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

// The carriage's way of one scan: start and stop of the move (mm), the trigger steps, the direction.
struct SScanWay
{
    int backward = 0;
    double start = 0.0;
    double end = 0.0;
    DWORD trigger1 = 0;
    DWORD trigger2 = 0;
};

SScanWay Plan(CScanner& s, double carriage, double runUp)
{
    const SCAN_PARAM& param = s.m_ScanParam;
    const CScanSetting& settings = *s.m_pSettings;
    const CScanSetting::SCANNER_PARAM& dev = settings.m_Param;
    CMotor& motor = *s.m_pScanMotor;
    SScanWay way;
    const double pre = dev.PRE_SCAN_CONST_SPEED_WAY;
    way.start = dev.y_start_mm + param.roi.top - runUp - pre;
    way.end = dev.y_start_mm + param.roi.bottom + runUp + pre;
    const double native = dev.NATIVE_SCANNER_RESOLUTION;
    const double mech = native != 0.0 ? settings.m_CalibParam.MechPosToleranceOffset * 25.4 / native : 0.0;
    if (std::fabs(carriage - way.start) > std::fabs(carriage - way.end) && param.scanmode.ReturnMode == 0)
    {
        // Nearer the far end: the scan runs back, both ends lowered by the mechanical offset.
        way.backward = 1;
        std::swap(way.start, way.end);
        const double first = dev.y_start_mm + param.roi.bottom - mech;
        const double second = dev.y_start_mm + param.roi.top;
        way.trigger1 = motor.MM2Step(first);
        way.trigger2 = motor.MM2Step(second);
        way.start -= mech;
        way.end -= mech;
        Log("Motor trigger at %d (%5.2fmm) --> %d (%5.2fmm) \n", int(way.trigger1), first, int(way.trigger2), second);
    }
    else
    {
        way.trigger1 = motor.MM2Step(dev.y_start_mm + param.roi.top);
        way.trigger2 = motor.MM2Step(dev.y_start_mm + param.roi.bottom);
    }
    return way;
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
    // 1.
    if (!m_bScanSetUp)
        throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "No scan params set! (Call SetupScan in advance)");
    if (job == nullptr || m_pScu0 == nullptr || m_pScanMotor == nullptr || m_pSettings == nullptr ||
        m_pOwner == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "Scan without a job, link or scan motor");
    iScu& link = *m_pScu0;
    const SCAN_PARAM& param = m_ScanParam;
    const SCAN_PARAM::SCANMODE& m = param.scanmode;
    const CScanSetting::SCANNER_PARAM& dev = m_pSettings->m_Param;
    BYTE* const dest = job->pDest;
    const ULONGLONG size = job->nSize;

    // 2. The ramps: the acceleration eases from the fast to the slow one as the region's top nears the
    // document's end.
    const double v = m_dScanSpeed;
    const double k = dev.y_doc_mm != 0.0 ? param.roi.top / dev.y_doc_mm : 0.0;
    const double a = dev.SCAN_ACCELERATION_SLOW * k + (1.0 - k) * dev.SCAN_ACCELERATION;
    const double runUp = std::max(0.5, a > 0.0 ? v * v * 500.0 / a : 0.5);
    const double runOut = std::max(0.5, dev.SCAN_DECELERATION > 0.0 ? v * v * 500.0 / dev.SCAN_DECELERATION : 0.5);
    Log("Used scan acceleration way %5.2f\n", runUp);

    // 3, 4. Positioning.
    m_OutImg.pImg = dest;
    const bool motion = m.OmitScanMotion == 0;
    SScanWay way;
    way.start = dev.y_start_mm;
    if (motion)
    {
        SetStepModeSMC1(m_nScanStepMode);
        DWORD counter = 0, aux = 0;
        link.GetMotorPosition(counter, aux);
        const double carriage = m_pScanMotor->Step2MM(counter);
        Log("Generic: DoScan Start SMC1 %d %5.2fmm\n", int(counter), carriage);
        way = Plan(*this, carriage, runUp);
        // The range is checked before the carriage goes to the run-up position: a start outside the scan range
        // would send it there first.
        models::CheckScanRange(way.start, way.end, dev);
        GoTo(way.start, dev.POSITIONING_SPEED, dev.MOVEMENT_ACCEL_WAY, dev.MOVEMENT_ACCEL_WAY,
             dev.MOTOR_MOVEMENT_TIMEOUT, -2, SCAN_MOTOR, PROFILE_MODE_POSITIONING, nullptr, nullptr, -1.0);
        if (!way.backward && way.start < carriage)
            Log("'StartPosition' ok \n");
        Log("Motor trigger at %d (%5.2fmm) --> %d (%5.2fmm) \n", int(way.trigger1), m_pScanMotor->Step2MM(way.trigger1),
            int(way.trigger2), m_pScanMotor->Step2MM(way.trigger2));
    }
    else
        way.backward = m.ReturnMode != 0 ? 1 : 0;

    bool lightsOn = false;
    try
    {
        // 5, 6.
        if (m_bAutoIllumination)
        {
            IoSwitchIllu(1, -1);
            lightsOn = true;
        }
        ApplyBrightnessCorrection(way.backward, 1);

        // 7, 8. The stream, and the events of this scan only.
        BYTE sync = 0xFF;
        link.QuerryImgSyncNum(sync);
        ResetEvent(m_hFolvexDone[0]);
        ResetEvent(m_hFolvexDone[1]);
        ResetEvent(m_hProcessingComplete);
        m_nFolvexResult = 0;
        link.PrepareIsochRx(sync);
        ResetIsochronousError();
        m_nDestSize = size;
        m_pDest = dest;

        // 9. The image path.
        if (m.OmitImageProcessing)
            models::OpenRawPath(*this, size, dest);
        else
        {
            if (m.UseFolvexPlus && m_pOwner->GetFVPlus() == nullptr)
                throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "Folvex Plus not available");
            m_DataGrabber.stop_processing();
            ResetEvent(m_hProcessingComplete);
            if (m.Use3DBook)
                throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "Not supported");
            if (m_pProcessor == nullptr)
                throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "No streamproc dll");
            Log("ZarvoWrap: Start of image at 0x%p\n", static_cast<void*>(dest));
            const double height = 0.0;
            const int r = m_pProcessor->start_processing(dest, unsigned(size), way.backward ? 1 : 0, height, 0);
            if (r != 0)
                throw CApiException(KORVA_ERROR(r), ECL_TRELM_ERR, "Error in streamproc->start_processing");
        }

        // 10, 11. The SCU's acquisition (its word says forward).
        link.StartScan(way.backward ? 0 : 1, way.trigger1, way.trigger2, -1);
        ITridexa* book = m_pOwner->Get3dProc();
        if (m.Use3DBook)
        {
            if (book == nullptr)
                throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "3D DLL not available");
            book->Begin();
        }

        // 12. The scan move, not waited for here.
        if (motion)
        {
            Log("scanning from %5.2f mm to: %5.2f mm ... in steps from %d to %d, Speed %5.5f\n", way.start, way.end,
                int(m_pScanMotor->MM2Step(way.start)), int(m_pScanMotor->MM2Step(way.end)), v);
            GoTo(way.end, v, runUp, runOut, 0, m_nScanStepMode, SCAN_MOTOR, PROFILE_MODE_CONSTANT, nullptr, nullptr,
                 -1.0);
        }

        // 13, 14. The time-out, and the end of the scan move.
        const auto t0 = std::chrono::steady_clock::now();
        const double limit = (double(m.IntegrationTime) / 1000.0) * double(m_nScanLines) * m.AverageMode + 30000.0;
        const DWORD timeout = limit > 0.0 && limit < 4294967295.0 ? DWORD(limit) : 0xFFFFFFFFu;
        if (!m_pOwner->CheckStopJob() && motion)
            link.InterruptableWaitForMotorStop(timeout, SCAN_MOTOR);

        // 15. The return move.
        const bool returnRun = motion && m.ReturnMode != 0;
        if (returnRun)
        {
            Log("Go back ...\n");
            double target = way.start;
            if (m.ReturnMode == RMOD_RETURN_TO_WHITE_REF_POSITION)
                target = ActualWrefPos(m.WhiteRefPosNr);
            else if (m.ReturnMode == RMOD_RETURN_TO_AOI_TOP_POSITION)
                target = dev.y_start_mm - runUp - dev.PRE_SCAN_CONST_SPEED_WAY;
            unsigned reached = 0;
            GoTo(target, dev.RETURN_RUN_SPEED, dev.RETURN_RUN_ACCELERATION, dev.RETURN_RUN_DECCELERATION, 0,
                 dev.RETURN_RUN_STEP_MODE, SCAN_MOTOR, PROFILE_MODE_POSITIONING, &reached, nullptr, -1.0);
        }

        // 16. The wait.
        const HANDLE stopped = link.GetEvent_ScuEventSmc0Stop();
        bool motorDone = false;
        bool processed = false;
        bool imaged = false;
        for (;;)
        {
            if (!motorDone)
                motorDone = !returnRun || WaitForSingleObject(stopped, 0) == WAIT_OBJECT_0;
            if (!processed && WaitForSingleObject(m_hProcessingComplete, 0) == WAIT_OBJECT_0)
            {
                if (m_bAutoIllumination)
                {
                    IoSwitchIllu(0, -1);
                    lightsOn = false;
                }
                processed = true;
                if (!m.OmitImageProcessing)
                {
                    ImageAvailable(*this, way.backward);
                    imaged = true;
                }
                else if (m.Use3DBook && m.CalMode3DBook == 0)
                {
                    const int r = book->Process(m_fDocHeight, &m_BookImg, dest, unsigned(size), m_pBookSource);
                    if (r != 0)
                    {
                        Log("Error starting Folvex, cause %d\n", r);
                        throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "Error starting Folvex aProcessImage");
                    }
                }
                else
                {
                    if (PostLineShift != 0 || PostOeSkip != 0)
                        DestaggerLineshift(m_OutImg, bPostEvenStart, PostOeSkip, bPostRedStart,
                                           unsigned(PostLineShift));
                    ImageAvailable(*this, way.backward);
                    if (m.Use3DBook)
                    {
                        book->Finish();
                        if (m_BookImg.pImg != nullptr && dest != nullptr)
                            std::memcpy(dest, m_BookImg.pImg, size_t(std::min<ULONGLONG>(size, m_nBookImgSize)));
                    }
                    imaged = true;
                }
            }
            if (m.Use3DBook && !imaged && WaitForSingleObject(m_hFolvexDone[0], 0) == WAIT_OBJECT_0)
            {
                ImageAvailable(*this, way.backward);
                imaged = true;
            }
            if (m_pOwner->CheckStopJob())
            {
                HandleScanStop();
                if (lightsOn)
                    LampsOff(*this);
                return;
            }
            models::RefuseStreamErrorOrTimeout(*this, t0, timeout);
            Sleep(kPollMs);
            if (motorDone && processed && imaged)
                return;
        }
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
