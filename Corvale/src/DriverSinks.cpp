// The driver's event sinks: they run on the scanner API's threads, turn its reports into the process state and
// the driver state, and call the program's callbacks. No exception leaves a sink.
#include "Corvale_Driver.h"

#include "LogOutput.h"
#include "PlainText.h"

#include <cstdio>
#include <exception>
#include <new>

using namespace korva;

namespace
{
// The last progress value forwarded, shared by every driver object of the process.
std::atomic<int> nProgressLastTime{-1};

constexpr DWORD kPositionError = 0x0500004B;  // ECL_SCU_ERROR, code 75
constexpr DWORD kMotorNotInit = 0x04000012;   // ECL_NOT_RECOVERABLE | MOTOR_NOT_INIT
constexpr DWORD kParameterRange = 0x0200000E; // ECL_ILLEGAL_PARAMS | PARAMETER_OUT_OF_RANGE

template <class Body> void Guarded(const char* sink, Body body) noexcept
{
    try
    {
        body();
    }
    catch (const std::exception& e)
    {
        Log("Exception in %s: %s", sink, e.what());
    }
    catch (...)
    {
        Log("Exception in %s", sink);
    }
}
} // namespace

void Corvale_Driver::SetLogMessage(const char* msg)
{
    // Runs inside Log's lock: writes straight to standard error, never through Log.
    logoutput::WriteLine(msg != nullptr ? msg : "");
}

void Corvale_Driver::SetLogCmdMessage(const char* msg, int)
{
    SetLogMessage(msg);
}

void Corvale_Driver::SetLogString(const char* pLogMsg)
{
    logoutput::WriteLine(pLogMsg != nullptr ? pLogMsg : "");
}

void Corvale_Driver::SetScuLogString(const char* pLogMsg)
{
    logoutput::WriteLine(pLogMsg != nullptr ? pLogMsg : "");
}

void Corvale_Driver::ScanStart()
{
    Guarded("ScanStart", [] { Log("Scan start"); });
}

void Corvale_Driver::ScanComplete()
{
    Guarded("ScanComplete", [this] {
        Log("Scan complete");
        int told = m_nScanFinished.load();
        const bool tell = told == kFinishedEach ||
                          (told == kFinishedDue && m_nScanFinished.compare_exchange_strong(told, kFinishedSent));
        ScanFinishedFunction callback = ScanFinished.load();
        if (tell && callback != nullptr)
            callback();
        // A page that has already arrived (ImageAvailable can overtake this event on another thread) keeps its
        // state 4, so the caller always sees it.
        int state = m_nState.load();
        while (!m_bImageThisScan.load() && !m_nState.compare_exchange_weak(state, STATE_SCANNING))
        {
        }
    });
}

void Corvale_Driver::ImageAvailable(BOOL OrientationTopDown)
{
    Guarded("ImageAvailable", [this, OrientationTopDown] {
        Log("Image available");
        std::lock_guard<std::mutex> lock(m_ImageStateLock);
        m_bImageThisScan = true;
        m_cProcessState.SetImageAvailable(OrientationTopDown);
        m_nState = STATE_IMAGE_AVAILABLE;
    });
}

void Corvale_Driver::ProgressEvent(PROCESS_ID pid, int nProgress)
{
    Guarded("ProgressEvent", [this, pid, nProgress] {
        if (nProgressLastTime.exchange(nProgress) == nProgress)
            return;
        if (AdvanceProgressFunction callback = Progress.load())
            callback(nProgress);
        else
            Log("Progress %d: %d%%", int(pid), nProgress);
    });
}

void Corvale_Driver::ProcessComplete(PROCESS_ID pid, DWORD ComplStatus)
{
    Guarded("ProcessComplete", [this, pid, ComplStatus] {
        if (ComplStatus == 0)
            Log("Korva signaled completion of process %d = %s with OK", int(pid), ProcessID(pid));
        else
            Log("Korva signaled completion of process %d = %s with status 0x%x, %s", int(pid), ProcessID(pid),
                unsigned(ComplStatus), ErrorText(int(ComplStatus)));

        const DWORD code = ComplStatus & ERROR_CODE_MASK;
        if (code == SCANNER_NOT_PRESENT && pid == PROC_SCAN)
            m_bScannerSilent = true; // the link's watch found no answer while the scan ran
        else if (code == SCU_COMM_ERROR || code == DEVICE_DISCONNECT)
            m_bLinkLost = true;
        if (code != 0 && pid == PROC_SCAN)
            m_nScanFailure = ComplStatus;
        if ((ComplStatus & ERROR_CODE_MASK) != 0)
        {
            char text[512];
            std::snprintf(text, sizeof text, "Error in Process %d caused by: %s", int(pid), LastErrorText().c_str());
            Log("%s", text);
            const bool scanOrHome = pid == PROC_SCAN || pid == PROC_MOVE_SCANNER_HOME;
            if ((ComplStatus & ERROR_CLASS_MASK) == ECL_WARNING)
                ERROR_MESSAGE_C(0, text);
            else if (ComplStatus == kPositionError && (scanOrHome || pid == PROC_MOVE_SCANNER))
                m_cProcessState.SetPositionError(int(pid));
            else if (ComplStatus == kMotorNotInit && scanOrHome)
                m_cProcessState.SetMotorNotNormalizedError();
            else if (ComplStatus == kParameterRange && pid == PROC_NORMALIZE_SCAN_MOTOR)
                ResetMotorPositionToDefault();
            else
                m_cProcessState.SetError(text, ComplStatus, int(pid));
        }
        else
        {
            if (pid == PROC_NORMALIZE_ALL_MOTORS)
            {
                m_cProcessState.SetRunning(PROC_MOVE_SCANNER_HOME);
                if (pKorva == nullptr || pKorva->aMoveScannerHome() != 0)
                {
                    ERROR_MESSAGE_C(62414, "Couldn't start moving scanner to start position");
                    m_cProcessState.Stop(PROC_MOVE_SCANNER_HOME);
                }
            }
            m_cProcessState.ClearError();
        }
        // The Reset's own homing ends the Reset: ready, or the error state with the reason.
        if (pid == PROC_NORMALIZE_SCAN_MOTOR)
            ResetHomingEnded(ComplStatus);
    });
    // The job's flag is cleared whatever happened above, or its waiters would wait for a job that has ended.
    Guarded("ProcessComplete", [this, pid] { m_cProcessState.Stop(pid); });
    // A Reset that came while this job ran homes now: the API is idle again (the job thread is idle before it
    // reports), and nothing here waits for the homing.
    Guarded("ProcessComplete", [this] {
        if (m_nResetPhase.load() == kResetDue && !m_cProcessState.AnyRunning())
            StartPendingHoming();
    });
}

void Corvale_Driver::ErrorEvent(PROCESS_ID pid, DWORD ComplStatus)
{
    Guarded("ErrorEvent", [this, pid, ComplStatus] {
        Log("ErrorEvent %s in process %d = %s", ErrorText(int(ComplStatus)), int(pid), ProcessID(pid));
        if ((ComplStatus & ERROR_CODE_MASK) == DEVICE_DISCONNECT)
            m_bLinkLost = true;
    });
}

void Corvale_Driver::LiveImageAvailable()
{
    Guarded("LiveImageAvailable", [] { Log("LiveImageAvailable"); });
}

void Corvale_Driver::CalImageAvailable()
{
    Guarded("CalImageAvailable", [] { Log("CalImageAvailable"); });
}
