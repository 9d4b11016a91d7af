// The driver object: construction, the API connection, the waits, the motor normalisation and the forwarding
// members of the C interface.
#include "Corvale_Driver.h"

#include "DriverClock.h"
#include "LogOutput.h"
#include "commonFunctions.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

using namespace korva;

namespace
{
constexpr int kMotorTimeoutMs = 4000;
constexpr int kScanWaitMs = 5000;
constexpr int kReadyPolls = 100;
constexpr unsigned kReadyPollMs = 100;
constexpr int kReconnectAttempts = 3;
} // namespace

Corvale_Driver::Corvale_Driver() : m_sParam(scanoptions::Defaults()), pCompl(this), pProgress(this), pLogSink(this)
{
    Log.SetLogMessageSink(this);
}

Corvale_Driver::~Corvale_Driver()
{
    // Registering takes Log's lock, so no line is being delivered to this object once this returns. Another
    // sink registered since is left in place.
    Log.ReleaseLogMessageSink(this);
    // The API has stopped (DeInitApi came first): nothing writes these blocks any more.
    for (BYTE* block : m_vKeptBlocks)
        std::free(block);
    std::free(m_pBitmapFileHeader);
    std::free(m_sImg.pImg);
}

void Corvale_Driver::KeepWhileWritten(BYTE* pBlock)
{
    if (pBlock == nullptr)
        return;
    Log("Scan job did not end: its buffer at 0x%p is kept until the API has stopped", static_cast<void*>(pBlock));
    if (pBlock == m_pBitmapFileHeader)
    {
        m_pBitmapFileHeader = nullptr;
        m_nBMPSize = 0;
    }
    m_vKeptBlocks.push_back(pBlock);
}

void Corvale_Driver::FreeWhiteRefBlock()
{
    std::free(m_pBitmapFileHeader);
    m_pBitmapFileHeader = nullptr;
    m_nBMPSize = 0;
    m_sImage.pImg = nullptr;
}

void Corvale_Driver::Sleep(unsigned nMilliSeconds)
{
    DriverClock().Sleep(nMilliSeconds);
}

void Corvale_Driver::ShowLog(const char* pszFormat, ...)
{
    constexpr size_t kSize = 16384;
    std::vector<char> buffer;
    try
    {
        buffer.resize(kSize);
    }
    catch (const std::bad_alloc&)
    {
        return; // no buffer: nothing is written
    }
    va_list args;
    va_start(args, pszFormat);
    const int n = std::vsnprintf(buffer.data(), kSize, pszFormat, args);
    va_end(args);
    if (n < 0)
        return;
    logoutput::WriteLine(buffer.data(), std::min(static_cast<size_t>(n), kSize - 1));
}

std::string Corvale_Driver::LastErrorText()
{
    char text[255] = {};
    if (pKorva == nullptr)
        return std::string();
    pKorva->GetLastError(static_cast<KORVA_ERROR*>(nullptr), nullptr, text, sizeof text);
    text[sizeof text - 1] = '\0';
    return text;
}

bool Corvale_Driver::initDirectories()
{
    return initDirectories(commonFunctions::ExecutablePath());
}

bool Corvale_Driver::initDirectories(const std::string& program)
{
    const size_t slash = program.rfind('/');
    if (slash == std::string::npos)
    {
        Log("Couldn't read the path of the running program");
        return false;
    }
    config_file_path = program.substr(0, slash) + "/";
    dll_path = config_file_path + "libs/";
    return true;
}

void Corvale_Driver::LogDeviceInfo()
{
    const SCANNER_DEVICE_INFO& d = m_DeviceInfo;
    // The texts come from the device; they are printed only within their fields.
    Log("\n\nDevice Info:");
    Log("Scanner type: %d = %.*s", int(d.ScannerType), int(sizeof d.ScannerTypeText), d.ScannerTypeText);
    Log("Serial number: %d", int(d.SerialNumberDevice));
    Log("Firmware Version: %d.%d.%d %.*s", d.FirmwareVers, d.FirmwareVersM, d.FirmwareVersL, int(sizeof d.FirmwareText),
        d.FirmwareText);
    Log("Firmware Package: V%d %d.%d.%d.%d %.*s\n", d.fw_status.QPAK_Variant, d.fw_status.QPAK_Data_Release_H,
        d.fw_status.QPAK_Data_Release_MH, d.fw_status.QPAK_Data_Release_ML, d.fw_status.QPAK_Data_Release_L,
        int(sizeof d.fw_status.QPAK_PackText), d.fw_status.QPAK_PackText);
}

int Corvale_Driver::initApi(uint64_t nDeadlineMs)
{
    if (!initDirectories())
        return 0;
    if (pKorva == nullptr)
    {
        pKorva = CreateKorva();
        if (pKorva == nullptr)
        {
            Log("Error creating Korva first attempt");
            pKorva = CreateKorva();
            if (pKorva == nullptr)
            {
                Log("Error creating Korva second attempt");
                return 0;
            }
        }
        m_pMaintenance = pKorva->GetMaintenanceInterface();
    }

    KORVA_STATUS state = KOV_UNINIT;
    pKorva->GetApiStatus(state);
    m_DeviceInfo = SCANNER_DEVICE_INFO{};
    if (state == KOV_UNINIT)
    {
        // No address and port 0: the API takes its registry settings.
        const DWORD result = pKorva->InitApi(FALSE, &m_DeviceInfo, pCompl, pProgress, pLogSink,
                                             config_file_path.c_str(), dll_path.c_str(), 0, 2, nullptr, 0);
        if (result != 0)
        {
            Log("Error opening device!");
            // The API's words of why: the scanner unreachable, or not answering, with its address.
            const std::string why = LastErrorText();
            ERROR_MESSAGE_C(0, !why.empty() ? why.c_str() : kUnreachableText);
            return 0;
        }
        LogDeviceInfo();
    }

    m_cProcessState.SetRunning(PROC_INIT_SCANNER);
    if (pKorva->aInitScanner() != 0)
    {
        Log("Couldn't start InitScanner, %s", LastErrorText().c_str());
        return 0;
    }
    Log("InitScanner started.");
    int timeout = kInitTimeoutMs;
    if (nDeadlineMs != 0)
    {
        const uint64_t now = DriverClock().Milliseconds();
        timeout = int(std::clamp<uint64_t>(nDeadlineMs > now ? nDeadlineMs - now : 0, 10, kInitTimeoutMs));
    }
    const int wait = Wait4Completion(PROC_INIT_SCANNER, timeout, true, true);
    if (wait == -3)
        ERROR_MESSAGE_C(62375, "Couldn't reset scanner");
    else if (wait == -2)
        ERROR_MESSAGE_C(62376, "Reset timeout ocurred");
    else if (wait == 0)
        Log("Init Scanner done");

    if (m_DeviceInfo.HardwareInstalled & 1)
    {
        m_bVariableMotorCurrents = TRUE;
        m_cMotorCurrents.Init();
    }
    else
        m_bVariableMotorCurrents = FALSE;
    return wait == 0 ? kScannerId : 0;
}

int Corvale_Driver::DeInitApi()
{
    if (pKorva == nullptr)
    {
        Log("Api not present");
        return -1;
    }
    pKorva->DeInitApi(FALSE);
    KillKorva(pKorva);
    pKorva = nullptr;
    m_pMaintenance = nullptr;
    Log("API and Scanner closed.");
    return 0;
}

int Corvale_Driver::Wait4Completion(PROCESS_ID nProcID, int nTimeout, bool bClearErrorFlag, bool bDoNormalize)
{
    const int rounds = nTimeout / 10;
    if (bClearErrorFlag)
        m_cProcessState.ClearErrorFor(nProcID);
    // The job's end is signalled by the completion sink; a job that is not running returns at once.
    const bool ended =
        rounds > 0 && m_cProcessState.WaitFor([nProcID](const PROCESS_STATE& s) { return !s.bProcessState[nProcID]; },
                                              static_cast<unsigned>(rounds) * 10u);
    if (!ended)
    {
        // The running flag stays: the job's completion clears it. The break is this wait's doing: the job's end
        // with it is no error for the next wait to report.
        m_cProcessState.BrokenOff(nProcID);
        if (pKorva != nullptr)
            pKorva->SetBreak(nProcID);
        return -2;
    }
    // This wait collects the job's outcome.
    m_cProcessState.Collected(nProcID);
    if (m_cProcessState.IsPositionError())
        return bDoNormalize ? NormalizeMotors(1) : 0;
    std::string text;
    DWORD code = 0;
    if (m_cProcessState.IsError(&text, &code))
    {
        ERROR_MESSAGE_C(62582, text.c_str());
        Log("Wait4Completion ended with: %s", text.c_str());
        return code == kAccessDenied ? -4 : -3;
    }
    return 0;
}

bool Corvale_Driver::ConnectionLost()
{
    if (pKorva == nullptr)
        return false;
    // Uninitialised: the link reported its SCU gone. Initialised without a scanner: the scanner's initialisation
    // failed (the connection dropped while it ran).
    KORVA_STATUS state = KOV_UNINIT;
    pKorva->GetApiStatus(state);
    return state == KOV_UNINIT || state == KOV_INIT;
}

int Corvale_Driver::Reconnect()
{
    if (m_bReconnectFailed)
        return -1; // this scan found the scanner out of reach already
    Log("The scanner connection was lost: connecting again");
    if (m_nReconnectDeadlineMs == 0)
        m_nReconnectDeadlineMs = DriverClock().Milliseconds() + kReconnectBudgetMs;
    DeInitApi();
    // The new API object runs none of the old one's jobs, and has the first mode's file loaded: what the driver
    // set into the old one (mode file, gains) is set again by the next scan.
    m_cProcessState.Forget();
    m_nConfigMode = 0;
    m_bGlassLastGainReset = FALSE;
    // The scanner's initialisation normalises the motors. It needs the connection too: once more when it is lost
    // again while the scanner starts, as long as the scan's budget lasts.
    for (int attempt = 0; attempt < kReconnectAttempts && DriverClock().Milliseconds() < m_nReconnectDeadlineMs;
         ++attempt)
    {
        if (attempt > 0)
        {
            DeInitApi();
            m_cProcessState.Forget();
        }
        if (initApi(m_nReconnectDeadlineMs) == kScannerId)
        {
            // What the failed tries reported belongs to connections that are gone.
            m_bLinkLost = false;
            return 0;
        }
    }
    m_bReconnectFailed = true;
    Log("The scanner could not be connected again");
    ERROR_MESSAGE_C(0, kUnreachableText);
    m_nScanFailure = MakeErrorWord(ECL_RECOVERABLE, DEVICE_DISCONNECT);
    return -1;
}

int Corvale_Driver::Wait4ScannerReady()
{
    if (pKorva == nullptr)
        return -1;
    if (ConnectionLost() && Reconnect() != 0)
        return -1;
    int result = Wait4Completion(PROC_SCAN, kScanWaitMs, true, true);
    if (result == -3)
    {
        ERROR_MESSAGE_C(62286, "Waiting for completion of last scan returned with error");
        return -3;
    }
    if (result == -2)
    {
        ERROR_MESSAGE_C(62287, "Waiting for completion of last scan timed out");
        Log("Breaking scan process before next scan");
        if (NormalizeMotors(0) != 0)
            return -2;
    }
    else if (result != 0)
        return result;

    struct SStep
    {
        PROCESS_ID id;
        const char* report;
        const char* log;
        bool breakFirst;
        bool wait;
    };
    const SStep steps[] = {
        {PROC_NORMALIZE_ALL_MOTORS, "Waiting for completion of normalize all motors after scan timed out",
         "Breaking normalize all motors after scan process", true, true},
        {PROC_NORMALIZE_SCAN_MOTOR, "Waiting for normalize scan motor timed out",
         "Breaking normalize motor after scan process", true, true},
        {PROC_MOVE_SCANNER_HOME, "Waiting for move scanner home after scan timed out",
         "Breaking move scanner home after scan process", false, false},
    };
    for (const SStep& step : steps)
    {
        result = Wait4Completion(step.id, kMotorTimeoutMs, true, true);
        if (result == 0)
            continue;
        ERROR_MESSAGE_C(0, step.report);
        Log("%s", step.log);
        if (step.breakFirst && pKorva != nullptr)
            pKorva->SetBreak(step.id);
        if (NormalizeMotors(step.wait ? 1 : 0) != 0)
            return result;
    }

    for (int poll = 0; poll < kReadyPolls; ++poll)
    {
        KORVA_STATUS state = KOV_UNINIT;
        pKorva->GetApiStatus(state);
        switch (state)
        {
        case KOV_READY:
        case KOV_SCAN_READY:
            return 0;
        case KOV_BUSY:
        case KOV_SCANNING:
            Sleep(kReadyPollMs);
            break;
        case KOV_ERROR:
            ERROR_MESSAGE_C(0, "Waiting for scanner to become ready in error state");
            return -2;
        default:
            ERROR_MESSAGE_C(0, "Waiting for scanner to become ready in unexpected state");
            return -1;
        }
    }
    return 0;
}

int Corvale_Driver::NormalizeMotors(int bWait)
{
    if (pKorva == nullptr)
        return 0;
    int result = Wait4Completion(PROC_NORMALIZE_SCAN_MOTOR, kMotorTimeoutMs, true, true);
    if (result != 0)
    {
        ERROR_MESSAGE_C(0, "Waiting for normalize scan motor timed out");
        Log("Breaking normalize motor");
        pKorva->SetBreak(PROC_NORMALIZE_SCAN_MOTOR);
        return result;
    }
    const DWORD started = StartHoming();
    if (started != 0)
        return static_cast<int>(started);
    if (bWait)
    {
        result = Wait4Completion(PROC_NORMALIZE_SCAN_MOTOR, kMotorTimeoutMs, true, true);
        if (result != 0)
        {
            ERROR_MESSAGE_C(0, "Waiting for normalize scan motor timed out");
            Log("Breaking normalize motor");
            pKorva->SetBreak(PROC_NORMALIZE_SCAN_MOTOR);
            return result;
        }
    }
    return 0;
}

DWORD Corvale_Driver::StartHoming()
{
    UpdateMotorCurrents(kScannerId, 200, 1, 0);
    m_cProcessState.SetRunning(PROC_NORMALIZE_SCAN_MOTOR);
    const DWORD started = pKorva->aNormalizeScanMotor();
    if (started != 0)
    {
        Log("Normalize Scanner: Error %s", LastErrorText().c_str());
        m_cProcessState.Stop(PROC_NORMALIZE_SCAN_MOTOR);
        return started;
    }
    Log("SMC1 normalizing ...");
    return 0;
}

void Corvale_Driver::StartPendingHoming()
{
    int due = kResetDue;
    if (pKorva == nullptr || !m_nResetPhase.compare_exchange_strong(due, kResetHoming))
        return;
    const DWORD started = StartHoming();
    if (started == 0)
        return;
    ResetFailed(started, ConnectionLost() ? kUnreachableText
                                          : "the homing of the scan motor could not be started: " + LastErrorText());
}

void Corvale_Driver::ResetHomingEnded(DWORD ComplStatus)
{
    int homing = kResetHoming;
    if (!m_nResetPhase.compare_exchange_strong(homing, kResetNone))
        return; // a homing the Reset did not start (Open's, or one the Reset broke off)
    if ((ComplStatus & ERROR_CODE_MASK) == 0)
    {
        int resetting = STATE_RESETTING;
        m_nState.compare_exchange_strong(resetting, STATE_READY);
        return;
    }
    if ((ComplStatus & ERROR_CODE_MASK) == SCANNER_NOT_PRESENT)
        ResetFailed(ComplStatus, kSilentText); // the homing's watch had no answer
    else if (m_bLinkLost.load() || ConnectionLost())
        ResetFailed(ComplStatus, kUnreachableText);
    else
        ResetFailed(ComplStatus, "the homing of the scan motor failed: " + LastErrorText());
}

void Corvale_Driver::ResetFailed(DWORD word, const std::string& why)
{
    m_nResetPhase = kResetNone;
    int resetting = STATE_RESETTING;
    if (!m_nState.compare_exchange_strong(resetting, STATE_ERROR))
        return;
    const std::string text = "Reset failed: " + why;
    ERROR_MESSAGE_C(0, text.c_str());
    ReportError(word);
}

void Corvale_Driver::ReportError(DWORD word)
{
    if (ScanErrorFunction callback = ScanError.load())
        callback(static_cast<int>(word));
}

void Corvale_Driver::ResetMotorPositionToDefault()
{
    Log("Reseting motor position to default");
    Log("Getting approved position from Brevant Values.\n");
    // The only caller is the completion sink on the API's job thread, which cannot run the user-data job
    // while it is inside the sink: the read counts as failed.
    ERROR_MESSAGE_C(62220, "Couldn't read Brevant values");
    const double position = kDefaultMotorPositionMm;
    Log("Using fallback for position calibration: %lf mm.", position);
    const DWORD result = StoreScanMotorPosition(position);
    if (result == kAccessDenied)
        ERROR_MESSAGE_C(0, "Start scan program as administrator to make this persistent");
    else if (result != 0)
        ERROR_MESSAGE_C(62186, "Couldn't set calibrated machine params");
}

DWORD Corvale_Driver::StoreScanMotorPosition(double mm)
{
    if (m_pMaintenance == nullptr)
        return MakeErrorWord(ECL_RECOVERABLE, SCANNER_NOT_PRESENT);
    CALIB_MACHINE_PARAM params{};
    Log("Reading calibrated machine params");
    m_pMaintenance->GetCalibratedParams(&params);
    Log("done");
    params.CalibScanMotorPosMM = mm;
    Log("Writing calibrated machine params");
    return m_pMaintenance->SetCalibratedParams(&params, 1);
}

int Corvale_Driver::UpdateMotorCurrents(int nScannerId, int nResolution, int nAverageMode, int nHighQuality)
{
    if (!m_bVariableMotorCurrents || pKorva == nullptr)
        return 0;
    MOTOR_CURRENT_PAR currents{};
    if (m_cMotorCurrents.GetCurrents(&currents, nScannerId, 0, m_nScanMotorType, nResolution, nAverageMode,
                                     nHighQuality) != 0)
    {
        Log("Couldn't find motor currents for given parameters");
        return 0;
    }
    if (pKorva->UpdateMotorCurrent(0, currents) != 0)
        ERROR_MESSAGE_C(62586, "Couldn't set motor current for scan motor.");
    Log("Motor current for scan set");
    return 0;
}

int Corvale_Driver::GetOptionDescriptor(int nType, int* nMin, int* nMax, int* nStep)
{
    if (nMin == nullptr || nMax == nullptr || nStep == nullptr)
        return ERR_ILLEGAL_VALUE;
    return scanoptions::GetOptionDescriptor(nType, nMin, nMax, nStep);
}

int Corvale_Driver::ControlOption(int nParamID, int* nValue, bool bWrite)
{
    if (nValue == nullptr)
        return ERR_ILLEGAL_VALUE;
    return scanoptions::ControlOption(m_sParam, nParamID, nValue, bWrite);
}

int Corvale_Driver::GetState(int* nState)
{
    if (nState == nullptr)
        return ERR_ILLEGAL_VALUE;
    if (m_nState.load() == STATE_RESETTING && DriverClock().Milliseconds() >= m_nResetDeadlineMs.load())
    {
        // The homing (or the job before it) has not ended in the Reset's time: broken off, and the Reset fails
        // for that reason (taken over first, so that the break's end of the homing is not the reason given).
        m_nResetPhase = kResetNone;
        const bool homing = m_cProcessState.IsRunning(PROC_NORMALIZE_SCAN_MOTOR);
        if (homing && pKorva != nullptr)
            pKorva->SetBreak(PROC_NORMALIZE_SCAN_MOTOR);
        char why[160];
        std::snprintf(why, sizeof why, "the scanner did not become ready within %d s (%s)", int(kResetBoundMs / 1000),
                      homing ? "the homing did not end" : "a job before the homing did not end");
        ResetFailed(MakeErrorWord(ECL_RECOVERABLE, PROCESS_TIMEOUT), why);
    }
    std::lock_guard<std::mutex> lock(m_ImageStateLock);
    if (m_cProcessState.IsImageAvailable(nullptr))
    {
        // The page is reported once: 4, then ready.
        *nState = m_nState.load();
        m_cProcessState.ClearImageAvailable();
        m_nState = STATE_READY;
        return ERR_OK;
    }
    *nState = m_nState.load();
    return ERR_OK;
}

int Corvale_Driver::Reset()
{
    m_nResetDeadlineMs = DriverClock().Milliseconds() + kResetBoundMs;
    // Until the homing running now has ended (or been broken off) the Reset's own homing is not started, so that
    // nothing here breaks it off instead.
    m_nResetPhase = kResetWaiting;
    m_nState = STATE_RESETTING;
    if (pKorva == nullptr)
    {
        ResetFailed(MakeErrorWord(ECL_RECOVERABLE, SCANNER_NOT_PRESENT), kUnreachableText);
        return ERR_OK;
    }
    if (m_cProcessState.IsRunning(PROC_NORMALIZE_SCAN_MOTOR) &&
        Wait4Completion(PROC_NORMALIZE_SCAN_MOTOR, kMotorTimeoutMs, true, false) == -2)
    {
        ERROR_MESSAGE_C(0, "Waiting for normalize scan motor timed out");
        Log("Breaking normalize motor");
        pKorva->SetBreak(PROC_NORMALIZE_SCAN_MOTOR);
    }
    // A job still running (the scan's return run, which goes on after its page, or a homing broken off that has
    // not reported its end yet) keeps the API busy: the homing starts when that job has ended (the completion
    // sink), or now.
    m_nResetPhase = kResetDue;
    if (!m_cProcessState.AnyRunning())
        StartPendingHoming();
    else
        Log("Reset: the homing starts when the running job has ended");
    return ERR_OK;
}

int Corvale_Driver::SetCallbacks(ScanFinishedFunction pScanFinished, AdvanceProgressFunction pAdvanceProgress,
                                 ScanErrorFunction pScanError)
{
    ScanFinished = pScanFinished;
    Progress = pAdvanceProgress;
    ScanError = pScanError;
    if (pScanFinished == nullptr)
        return -1;
    if (pAdvanceProgress == nullptr)
        return -2;
    if (pScanError == nullptr)
        return -3;
    return ERR_OK;
}
