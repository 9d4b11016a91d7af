// Corvale_Driver: the one object behind the driver's C interface. It is the log sink of the whole system, owns
// the connection to the scanner API, receives the API's completion, progress and log events, keeps the options
// and the bookkeeping of running jobs, and offers the waits every driver operation is built from.
//
// Threads: every operation runs on the thread of the C entry that called it; the sinks run on the API's
// threads and talk to the operations only through m_cProcessState, the atomic state and the callback pointers.
#pragma once

#include "Corvale/corvale_export.h"
#include "DriverInterface.h"
#include "MotorCurrents.h"
#include "ProcessState.h"
#include "ScanOptions.h"
#include "UserData.h"

#include <KORVA/IKorva.h>
#include <KORVA/IMG.h>
#include <KORVA/IMaintenance.h>
#include <KORVA/KorvaCallbacks.h>
#include <korvabase/LogToFile.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// The scan motor's position at the white-reference strip's black line when none is stored or found (mm).
constexpr double kDefaultMotorPositionMm = 290.0;
// What a user is told when the scanner cannot be reached.
constexpr const char* kUnreachableText =
    "The scanner cannot be reached: is it switched on and its network cable plugged in?";
// And when it took the connection and fell silent.
constexpr const char* kSilentText = "The scanner stopped answering: is it switched on and its network cable plugged "
                                    "in? Switch it off and on again if it stays silent.";
// The API's answer when the user may not store a setting: ECL_RECOVERABLE | USER_ACCESS_DENIED.
constexpr DWORD kAccessDenied = 0x03000039;

class Corvale_Driver final : public ILogMessageSink,
                             public korva::ILogSink,
                             public korva::IScuLogSink,
                             public korva::ICompletionEvent,
                             public korva::IProgressEvent
{
public:
    static constexpr int kScannerId = 15000;      // what initApi answers once the scanner is up
    static constexpr int kInitTimeoutMs = 300000; // the wait for the scanner's initialisation (job 1)
    // What one StartScan may spend connecting again: the InitApi tries and the waits for the scanner's start. A
    // try under way when it is used up ends by its own time-outs (the connect's, a command's).
    static constexpr uint64_t kReconnectBudgetMs = 60000;
    // A Reset has ended within this time: ready, or the error state (GetState breaks a homing that runs longer).
    static constexpr uint64_t kResetBoundMs = 30000;

    Corvale_Driver();
    // The API connection must have been ended (DeInitApi) before.
    ~Corvale_Driver();
    Corvale_Driver(const Corvale_Driver&) = delete;
    Corvale_Driver& operator=(const Corvale_Driver&) = delete;

    // C interface (the entries forward here).
    int GetOptionDescriptor(int nType, int* nMin, int* nMax, int* nStep);
    int ControlOption(int nParamID, int* nValue, bool bWrite);
    int StartScan(IMG* pImg);
    int GetState(int* nState);
    int Reset();
    int SetCallbacks(ScanFinishedFunction pScanFinished, AdvanceProgressFunction pAdvanceProgress,
                     ScanErrorFunction pScanError);

    // API connection and waits.
    bool initDirectories();
    // The folders of a program at programPath (its folder + "/", and "libs/" there).
    bool initDirectories(const std::string& programPath);
    // nDeadlineMs (driver clock, 0: none): the wait for job 1 ends then at the latest, 300 s without.
    int initApi(uint64_t nDeadlineMs = 0);
    int DeInitApi();
    int Wait4Completion(korva::PROCESS_ID nProcID, int nTimeout, bool bClearErrorFlag = true, bool bDoNormalize = true);
    int Wait4ScannerReady();
    // The API has lost its SCU (the connection dropped, the SCU went away): it is back in KOV_UNINIT, or in
    // KOV_INIT when the scanner's initialisation failed.
    bool ConnectionLost();
    // Ends the lost API connection and brings the scanner up again, as Open does: 0, or -1 when it stays down.
    // Within one StartScan all of it shares kReconnectBudgetMs, and once it has failed it is not tried again.
    int Reconnect();
    int NormalizeMotors(int bWait);
    // The homing a Reset asked for, started once: now, or by the completion sink when the job that ran has ended.
    void StartPendingHoming();
    // A homing has ended with this status: when it was the Reset's, the Reset ends (ready, or failed).
    void ResetHomingEnded(DWORD ComplStatus);
    // The Reset has failed: the error state, the reason in the log and the word to the error callback.
    void ResetFailed(DWORD word, const std::string& why);
    // The program's error callback with the word of a failure's cause.
    void ReportError(DWORD word);
    void ResetMotorPositionToDefault();
    // Writes the scan motor's calibrated light-barrier position into the calibrated machine parameters and has
    // them stored in the scanner: the API's answer (0, the access-denied word, or another error word).
    DWORD StoreScanMotorPosition(double mm);
    int UpdateMotorCurrents(int nScannerId, int nResolution, int nAverageMode, int nHighQuality);
    void Sleep(unsigned nMilliSeconds);
    // printf-style into at most 16384 bytes, written with its line break in one piece to standard error.
    void ShowLog(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

    // Page scan.
    int SetParameter(size_t* pSCI_Bytes, IMG* pImage, bool* pCheckReferencesNow);
    bool SwitchConfigFile(korva::SCAN_PARAM* pAPI_ScanParameter, BOOL bGlass);
    bool SwitchConfigFile(int nConfigMode, BOOL bGlass);
    int DoScan(IMG* pImage, size_t nSCI_Bytes);
    // One attempt of StartScan: set-up (again on a new connection when the SCU cannot be reached), page buffer,
    // scan.
    int ScanOnce(IMG* pImg);
    static int SwapRedBlue(IMG* pImage);
    static int AdjustBrightness(IMG* pImage, double fFactor);
    int SetDefaultParameter(float fIntegrationTime, size_t* pSCI_Bytes, IMG* pImage, bool bVirginal, bool bGeoRef,
                            bool b2DShading, BOOL bOmitScanMotion, bool bGlasplate);
    int StartScanFileDummy(IMG* pImg);

    // White reference and gains.
    int WhiteReference(BOOL bGlassPlate, BOOL bUseHighTolerance, BOOL bSave);
    int GetInitialGainValues(korva::SET_GAIN_VALUES* pGainValues, korva::GAIN_VALUES* pGainValuesBefore,
                             int nConfigMode, BOOL bGlass);
    static bool ExcessiveChange(const korva::GAIN_VALUES* pGainValuesBefore, const korva::GAIN_VALUES* pGainValuesAfter,
                                int nConfigMode, bool bHighTolerance, char* pCause);
    int ScanWhiteRefArea(int* pRecommendedThreshold, int* pRecommendedThresholdLeft, int* pRecommendedThresholdRight,
                         bool bUseLineShadingCorrection, bool bExtendedArea);
    // Gives pImage a new block of at least nBytes (and at least height x line pitch) + 256 bytes, replacing the
    // block in *ppBlock: 0 or -1.
    static int AllocateBMPMemory(IMG* pImage, BYTE** ppBlock, size_t* pBMPSize, size_t nBytes);
    static int ReduceToGray(IMG* pImg, BYTE** ppBlock, size_t* pBMPSize);
    static int GetWhiteRefHistogram(const IMG* pImage, int* pHistogram, int* pHistogramLeft, int* pHistogramRight,
                                    int nPercentage);
    static int GetThreshold(const int* pHistogram);

    // Scan-head user data.
    int GetBrevantData(BREVANT_VALUES_IN_CAMERA* pBrevantData, BREVANT_MAINTENANCE_DATA_IN_CAMERA* pMaintenanceData);
    int SetBrevantData(BREVANT_VALUES_IN_CAMERA* pBrevantData, BREVANT_MAINTENANCE_DATA_IN_CAMERA* pMaintenanceData);

    // Sinks.
    void SetLogMessage(const char* msg) override;
    void SetLogCmdMessage(const char* msg, int count);
    void ScanStart() override;
    void ScanComplete() override;
    void ImageAvailable(BOOL OrientationTopDown) override;
    void ProgressEvent(korva::PROCESS_ID pid, int nProgress) override;
    void ProcessComplete(korva::PROCESS_ID pid, DWORD ComplStatus) override;
    void ErrorEvent(korva::PROCESS_ID pid, DWORD ComplStatus) override;
    void LiveImageAvailable() override;
    void CalImageAvailable() override;
    void SetLogString(const char* pLogMsg) override;
    void SetScuLogString(const char* pLogMsg) override;

    const std::string& ConfigFolder() const
    {
        return config_file_path;
    }
    const std::string& ModuleFolder() const
    {
        return dll_path;
    }
    korva::IKorva* Korva() const
    {
        return pKorva;
    }
    korva::IMaintenance* Maintenance() const
    {
        return m_pMaintenance;
    }
    CProcessState& ProcessState()
    {
        return m_cProcessState;
    }
    const korva::SCANNER_DEVICE_INFO& DeviceInfo() const
    {
        return m_DeviceInfo;
    }
    BOOL VariableMotorCurrents() const
    {
        return m_bVariableMotorCurrents;
    }

    // What the scan uses of the driver's state, for the page scan's own tests.
    int ConfigMode() const
    {
        return m_nConfigMode;
    }
    const IMG& WhiteRefImage() const
    {
        return m_sImage;
    }
    const BYTE* WhiteRefBlock() const
    {
        return m_pBitmapFileHeader;
    }
    SCANNER_PARAM_CORVALE& Param()
    {
        return m_sParam;
    }

private:
    friend class Calibration;

    // The API's text of its last error.
    std::string LastErrorText();
    // Starts the scan motor's homing job with its currents: the API's answer.
    DWORD StartHoming();
    // A page or strip block the API may still write: kept until the API has stopped (destructor).
    void KeepWhileWritten(BYTE* pBlock);
    // Frees the driver's white-reference block.
    void FreeWhiteRefBlock();
    // The scan parameters of a page scan from the options.
    korva::SCAN_PARAM PageScanParameters();
    void LogScanParameters(const korva::SCAN_PARAM& p, bool bWhiteRef);
    // Reads the user-data block into m_UserData and checks the values record: 0, -1, -2, -3.
    int ReadUserData();
    void LogDeviceInfo();

    std::atomic<int> m_nState{STATE_NONE};
    IMG m_sImg{};
    IMG* m_pImg = nullptr;
    std::atomic<ScanFinishedFunction> ScanFinished{nullptr};
    std::atomic<AdvanceProgressFunction> Progress{nullptr};
    std::atomic<ScanErrorFunction> ScanError{nullptr};
    int m_nConfigMode = 1;
    SCANNER_PARAM_CORVALE m_sParam;
    int m_nExpectedPosition = 280;
    korva::IKorva* pKorva = nullptr;
    korva::IMaintenance* m_pMaintenance = nullptr;
    korva::SCANNER_DEVICE_INFO m_DeviceInfo{};
    korva::ICompletionEvent* pCompl;
    korva::IProgressEvent* pProgress;
    korva::ILogSink* pLogSink;
    std::string config_file_path; // program folder + "/"
    std::string dll_path;         // config_file_path + "libs/"
    CProcessState m_cProcessState;
    CMotorCurrents m_cMotorCurrents;
    int m_nScanMotorType = 1;
    BOOL m_bVariableMotorCurrents = TRUE;
    // The image of the running scan has arrived (a later ScanComplete must not hide it).
    std::atomic<bool> m_bImageThisScan{false};
    // The image flag and the state 4 change together, under this lock, so GetState never sees one without the
    // other (taken before the process state's lock).
    std::mutex m_ImageStateLock;
    IMG m_sImage{};                      // the white-reference strip
    BYTE* m_pBitmapFileHeader = nullptr; // the one block holding m_sImage's pixels
    size_t m_nBMPSize = 0;
    int m_nRimSizePercent = 10;
    DWORD m_nWhiteRefTimeout = 1800000; // ms
    DWORD m_nLastWhiteRef = 0;          // time() x 1000, 32 bits; 0 never
    int m_nScansWithoutWhiteReference = 999999;
    int m_nConfigModeLastScan = 0;
    BOOL m_bGlassPlateLastTime = FALSE;
    BOOL m_b3DLastTime = FALSE;
    BOOL bUse2dShading = TRUE;
    BOOL m_bGlassLastGainReset = FALSE; // glass flag of the last gain reset of SwitchConfigFile
    std::vector<BYTE*> m_vKeptBlocks;
    DWORD m_nLastSetupAnswer = 0; // the API's last answer to the page scan's SetScanParameter
    // The API reported its SCU unreachable (a lost connection, a communication error) since the scan began or
    // the connection it scans on was made.
    std::atomic<bool> m_bLinkLost{false};
    // This StartScan's connecting again: when its budget ends (driver clock, 0: not begun), and whether it failed.
    uint64_t m_nReconnectDeadlineMs = 0;
    bool m_bReconnectFailed = false;
    // The scanner stopped answering during this StartScan's scan job (its connection open, no reply): it is not
    // connected again, which would wait for the same silence once more.
    std::atomic<bool> m_bScannerSilent{false};
    // The error word of this StartScan's failure, for the error callback (0: none known).
    std::atomic<DWORD> m_nScanFailure{0};
    // The mode file of the scan's mode could not be read: the scan fails (its reason is reported).
    bool m_bModeFileRefused = false;
    // Where the last Reset is: none (ended, or never asked for), waiting for a homing that ran when it came, its
    // homing due once no job runs, its homing running. Only the Reset's own homing ends it.
    enum EResetPhase
    {
        kResetNone,
        kResetWaiting,
        kResetDue,
        kResetHoming
    };
    std::atomic<int> m_nResetPhase{kResetNone};
    // When the Reset's time is up (driver clock).
    std::atomic<uint64_t> m_nResetDeadlineMs{0};
    // Which reports of the end of a scan motion reach the caller's ScanFinished: outside StartScan each one (the
    // sink's own rule); within it only the page scan's, once, however often the page is scanned again on a new
    // connection, and none of the white-reference strip's.
    enum EScanFinished
    {
        kFinishedEach,
        kFinishedHeld, // within StartScan, the page scan not running
        kFinishedDue,  // the page scan runs, the caller not told yet
        kFinishedSent, // told
    };
    std::atomic<int> m_nScanFinished{kFinishedEach};
    // The user-data block and its byte count: the API writes them from its job thread, also after the
    // driver's wait has timed out, so they live as long as the object and are reused only once the job ended.
    USER_DATA m_UserData{};
    size_t m_nUserDataBytes = 0;
};

// The one driver object; null before Open and after Close.
extern "C" CORVALE_API Corvale_Driver* driver;
