// The working core of the API object: it runs every long device operation as a numbered job on its job thread
// "ThreadKorvaMain", keeps the API state and the last error word with its text, and owns the settings record,
// the SCU links, the scanner object and the optional modules. It receives the events of an SCU link while no
// scanner object has taken them over, the completion of the 3-D book module, and is its own log sink that
// drops every text. The settings record, the links, the scanner and the models reach it only through the
// interfaces of their own folders (ISettingsOwner, IScuOwner, IScannerOwner), which it implements.
//
// Threads: the callers' threads run the synchronous operations and the start of every job; the job thread runs
// the jobs one at a time; the links' threads call the iCameraEvent handlers; the 3-D module calls
// cb_3d_proc_complete from its own thread.
#pragma once

#include "scanner/IScannerOwner.h"
#include "scu/iCameraEvent.h"
#include "settings/ScanSetting.h"

#include "KORVA/IMG.h"
#include "KORVA/IMaintenance.h"
#include "KORVA/KorvaCallbacks.h"
#include "KORVA/KorvaTypes.h"
#include "KORVA/iScan3dCompletion.h"

#include <libkesp/OneThread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class CApiException;
class CScanner;
class IFVPlus;
class ITridexa;
class iScu;

class CScuControl : public korva::IMaintenance,
                    public COneThread,
                    public korva::ILogSink,
                    public iCameraEvent,
                    public korva::iScan3dCompletion,
                    public IScannerOwner
{
public:
    // Job parameter records: written by the operation that starts the job (caller's thread), read by the job.
    // Pointers in them belong to the caller and must stay valid until the job has ended. Those of the jobs that
    // the scanner runs (PAR_SCAN, PAR_MOVE_SCAN_MOTOR, PAR_MOVE_FOCUS_MOTOR, PAR_MOVE_BOTH_MOTORS,
    // WHITE_BALANCE_PAR, GEO_CORRECTION_PAR) come with IScannerOwner.
    struct SEND_VESK_PAR // job 22
    {
        const BYTE* pFrame;
        int nTimeout;
        void* pReply;
        int nReplySize;
        int nScu;
    };
    struct USER_DATA_WRITE_PAR // jobs 2 and 20
    {
        const BYTE* pData;
        size_t nSize;
    };
    struct USER_DATA_READ_PAR // job 3
    {
        BYTE* pBuffer;
        size_t nSize;
        size_t* pRead; // receives the number of bytes read
    };
    struct CALIB_POSITION_PAR // job 17
    {
        int nValue;
        IMG img;
    };
    struct SHADING_2D_PAR // job 24
    {
        IMG img;
        WORD wFirst;
        int nValue;
        WORD wSecond;
    };
    struct CAM_ALIGNMENT_PAR // job 11
    {
        BOOL bFirst;
        int nSecond;
        int nThird;
        float fFourth;
    };

    // What a starting operation accepts and how it reports a job that cannot be started.
    struct JOB_START_RULE
    {
        unsigned uStates;      // StateBit of every accepted state
        bool bIdleCheck;       // BUSY | ECL_RECOVERABLE while a job runs
        DWORD dwStartError;    // returned when the job thread does not take the job
        bool bStoreStartError; // dwStartError is also stored as the error word
    };
    static constexpr unsigned StateBit(korva::KORVA_STATUS state)
    {
        return 1u << unsigned(state);
    }

    CScuControl();

    CScuControl(const CScuControl&) = delete;
    CScuControl& operator=(const CScuControl&) = delete;

    // The maintenance interface, in its slot order. The operations whose work comes with the motor, port,
    // identity, live-image, reference, calibration, gain, firmware and command pass-through parts of the API
    // check their API states (and the idle job thread where their slot says so) and answer SOFTWARE_ERROR |
    // ECL_NOT_RECOVERABLE with a log line until then.
    DWORD aMoveScanMotor(float position, float speed, int absolute, int stepMove, DWORD ramp) override;
    DWORD aMoveFocusMotor(float position, float speed, int absolute, int stepMove, DWORD ramp) override;
    DWORD aMoveMotorsTo(float scanPos, float speed, int absolute, float focusPos) override;
    DWORD GetMotorPositions(DWORD* scan, DWORD* focus) override;
    DWORD GetMotorState(korva::MOTOR_STATE* scan, korva::MOTOR_STATE* focus) override;
    DWORD DisableMotor(int motor) override;
    DWORD EnableMotor(int motor) override;
    DWORD UpdateFocusUnit(double a, double b, double& mm) override;
    DWORD GetPortValues(korva::PORT_STATE& ports) override;
    DWORD SetPortValues(korva::PORT_STATE::OUT_PORT& outputs) override;
    DWORD SetTraceMask(DWORD mask) override;
    DWORD GetTraceMask(DWORD& mask) override;
    DWORD SetDeviceType(const char* text, DWORD type, int scu) override;
    DWORD SetDeviceSerialNumber(DWORD serial, int scu) override;
    DWORD SetScanCounter(DWORD count) override;
    DWORD SetLampOpTime(DWORD seconds) override;
    DWORD StartLiveImage(IMG& image, int mode) override;
    DWORD GetLiveImage(IMG& image) override;
    DWORD ReleaseLiveImage() override;
    BOOL IsReleased() override;
    DWORD StopLiveImage() override;
    DWORD aCalibrateFocus() override;
    DWORD RequestFocusCalResults(korva::MTF_RESULT_DATA& result) override;
    DWORD aSetupScanForCalPosition(IMG& image, size_t& bytes) override;
    DWORD aCalibratePosition(int mode, IMG& image) override;
    DWORD aAdjustWhiteLevel(int target) override;
    DWORD SetupScanForBlackRef(float a, float b, float c, size_t& bytes, IMG& image, int d) override;
    DWORD CalibrateBlack(IMG& image, int a, korva::CALC_REF_PARAM& param, int b) override;
    DWORD CombineBlackReference(IMG& image, korva::CALC_REF_PARAM& param, int a, int b) override;
    DWORD SetupScanForShadingRef(float a, float b, float c, int d, int e, size_t& bytes, IMG& image, int f) override;
    DWORD CalibrateShading(IMG& image, int a, int b, korva::CALC_REF_PARAM& param, int c) override;
    DWORD GetLineOffsetData(BYTE* buffer, DWORD& length, DWORD capacity, int scu) override;
    DWORD GetLineShadingData(BYTE* buffer, DWORD& length, DWORD capacity, int scu) override;
    DWORD SetupScanForGeoRef(IMG& image, size_t& bytes) override;
    DWORD aCalibrateGeometricCorrection(IMG& image, int store) override;
    DWORD GetGeometricCorrectionData(BYTE* buffer, size_t size, size_t& bytes) override;
    DWORD aSetGeometricCorrectionData(const BYTE* data, size_t size, int upload) override;
    DWORD SetupScanFor2D_Shading(IMG& image, size_t& bytes, float integrationTime) override;
    DWORD aCalibrate2D_Shading(IMG& image, WORD refNumber, WORD target, int store) override;
    DWORD Get2D_ShadingData(BYTE* buffer, size_t size, size_t& bytes, int scu) override;
    DWORD GetReferenceFromSCU(BYTE* buffer, size_t size, size_t& bytes, WORD refType, WORD refId, int scu) override;
    DWORD aDownloadQpak(const char* file) override;
    DWORD ScuReset() override;
    DWORD SwitchIllumination(ILLUM_STAT state, int strength) override;
    DWORD SendVesk(const BYTE* frame, int timeout, void* reply, int replySize, int scu) override;
    DWORD aSendVesk(const BYTE* frame, int timeout, void* reply, int replySize, int scu) override;
    DWORD SetScuLiveLog(korva::IScuLogSink* sink, int scu) override;
    DWORD UploadScuLog(void* buffer, size_t size, size_t& bytes, int scu) override;
    void GetCalibratedParams(korva::CALIB_MACHINE_PARAM* params) override;
    DWORD SetCalibratedParams(korva::CALIB_MACHINE_PARAM* params, int store) override;
    void ResetCalibrationParam() override;
    DWORD GetCalImage(IMG& image) override;
    DWORD ReleaseCalImage() override;
    DWORD GetScannerProperties(korva::SC_PROPERTY_STRUC& properties) override;
    DWORD aCalibrate3D(korva::BOOK_3D_CALIBRATION_RES* result) override;
    DWORD Interface3dProcessing(void** a, void* b) override;
    DWORD SetColoutLut(const korva::C_LUT_STRUC* tables, int scu) override;
    DWORD UpdateMotorUnitParameter() override;
    DWORD GetActualGainValues(korva::GAIN_VALUES* gains) override;
    DWORD SetActualGainValues(korva::SET_GAIN_VALUES* gains, int scu) override;
    DWORD GetEnvironmentValuesSCU(korva::ENVIRONMENT_VALUES_SCU* values, int scu) override;
    DWORD GetPLIVONValuesSCU(korva::PLIVON_VALUES_SCU* values, int scu) override;
    DWORD GetStitchCorrections(double& a, double& b) override;
    int pp_usm(BYTE* image, int width, int height, int channels) override;

    // Virtual operations that follow the maintenance slots, in their order.
    // Starts a job; FALSE when the job thread is not running or not free.
    BOOL Start(int job) override;
    void cb_3d_proc_complete(int result, int job) override;
    void SetLogString(const char* text) override;
    // Sets the current and the remembered state (no log line).
    void SetApiState(korva::KORVA_STATUS state) override;
    DWORD ThreadJob(int job) override;
    void PreJobProcessing(int job) override;
    void PostJobProcessing(int job, DWORD result) override;
    void ProgressEvent(iScu* source, korva::PROCESS_ID job, int percent) override;
    void ErrorEvent(iScu* source, korva::PROCESS_ID job, DWORD error) override;
    void CamLiveImageAvailable(iScu* source) override;
    void SetDeviceDisconnect(iScu* source) override;
    void InvalidateMotorNormSmc1() override;
    void InvalidateMotorNormSmc2() override;
    void SetSmc0EnaState(int enabled) override;
    void SetSmc1EnaState(int enabled) override;
    void OnNewIsochrRawBuffer(iScu* source) override;
    void OnScanStart(iScu* source) override;
    void OnScanStop(iScu* source) override;
    void OnIsochronousError(iScu* source, DWORD error, DWORD transportCode) override;
    void AsyncScuJob_Complete(iScu* source, DWORD result) override;
    // Declared after the operations above, so that its vtable entries follow them.
    ~CScuControl() override;

    // Job thread.
    // Starts the job thread "ThreadKorvaMain" (priority 4); FALSE when it cannot be started.
    BOOL InitJobThread();
    // The starting pattern of every asynchronous operation: state check, idle check, storing of the job's
    // arguments, start. The steps run under one lock, and the arguments are stored only once the job thread
    // is known to be free, so two racing starts cannot mix their arguments and the one that loses is refused.
    DWORD StartJob(korva::PROCESS_ID job, const JOB_START_RULE& rule, const std::function<void()>& storeArgs);
    // The running job, or the last one when the thread is idle; PROC_IDLE before the first job.
    korva::PROCESS_ID GetCurrentProcessId() override;
    void ResetUserBreak();
    // Asks the running job to stop and waits up to about 4 s for the thread to become idle.
    void SetUserBreak();
    // As SetUserBreak, except during a firmware-package download, which is never broken off this way.
    void TerminateRunningProcess();

    // API state.
    korva::KORVA_STATUS GetApiState() const override;
    // Takes the raw value: a state outside KORVA_STATUS is a caller's mistake answered with the unknown-state
    // text, and it cannot be held in the enumeration without undefined behaviour.
    static const char* GetApiStateText(int state);

    // Callbacks and folders (given to InitApi).
    void SetCallbacks(korva::ICompletionEvent* completion, korva::IProgressEvent* progress, korva::ILogSink* logSink);
    korva::ICompletionEvent* GetCompletionSink() const override;
    korva::IProgressEvent* GetProgressSink() const override;
    // Null while unset. The module folder ends with a path separator.
    const char* GetDllsPath() const override;
    const char* GetConfFilePath() const override;
    void SetDllsPath(const char* folder);
    void SetConfFilePath(const char* folder);

    // Error word and text; each returns the word it stored.
    DWORD SetError(korva::KORVA_ERROR code, korva::ERROR_CLASS errorClass) override;
    DWORD SetError(DWORD word) override;
    DWORD SetError(DWORD word, const char* text) override;
    DWORD SetError(CApiException& e);
    DWORD GetErrorWord() const;
    // The word form of GetLastError: the stored word and its text (a per-thread copy that stays valid until the
    // calling thread asks again), also copied into text when text is not null and size is not 0.
    char* ReadLastError(DWORD& word, char* text, size_t size);

    // Optional 3-D book module.
    // (Re)loads "libTridexa.so" from the module folder; m_n3dState tells the outcome (2 ready, 3 not available).
    void Load3dProcessing(bool mode);

    // Book-page correction.
    // The engine of "libFVPlus.so" from the module folder, loaded on the first call; null when the library or
    // its engine is missing. A library that is missing is tried again at the next call, a library that loaded
    // is not.
    IFVPlus* GetFVPlus() override;

    // What the settings record, the links, the scanner and the models read of this object, as they stand.
    int GetQB47Scu() const override
    {
        return m_bQB47Scu;
    }
    void SetQB47Scu(int value) override
    {
        m_bQB47Scu = value;
    }
    IFVPlus* GetLoadedFVPlus() const override
    {
        return m_pFVPlus;
    }
    CScanSetting& GetSettings() override
    {
        return m_Settings;
    }
    iScu* GetPrimaryScu() const override
    {
        return m_pPrimaryScu;
    }
    iScu* GetSecondaryScu() const override
    {
        return m_pSecondaryScu;
    }
    const korva::SCANNER_DEVICE_INFO& GetDeviceInfo() const override
    {
        return m_DeviceInfo;
    }
    BOOL CheckStopJob() override
    {
        return COneThread::CheckStopJob();
    }
    HANDLE GetThreadJobStopEvent() const override
    {
        return COneThread::GetThreadJobStopEvent();
    }
    korva::ILogSink* GetOwnLogSink() override
    {
        return this;
    }
    HANDLE GetAsyncDoneEvent(int scu) const override
    {
        return m_hAsyncDone[scu];
    }
    int GetSimFamily() const override
    {
        return m_nSimFamily;
    }
    const WHITE_BALANCE_PAR& GetWhiteBalancePar() const override
    {
        return m_WhiteBalance;
    }
    int GetWhiteLevelTarget() const override
    {
        return m_nWhiteLevelTarget;
    }
    const GEO_CORRECTION_PAR& GetGeoCorrectionPar() const override
    {
        return m_GeoCorrection;
    }
    ITridexa* Get3dProc() const override
    {
        return m_p3dProc;
    }
    int Get3dState() const override
    {
        return m_n3dState;
    }

    // Job parameter records.
    PAR_MOVE_SCAN_MOTOR m_ParMoveScanMotor{};
    PAR_MOVE_FOCUS_MOTOR m_ParMoveFocusMotor{};
    PAR_MOVE_BOTH_MOTORS m_ParMoveBothMotors{};
    SEND_VESK_PAR m_SendVesk{};
    USER_DATA_WRITE_PAR m_UserDataWrite{};
    USER_DATA_READ_PAR m_UserDataRead{};
    int m_nWhiteLevelTarget = 0;
    PAR_SCAN m_ParScan{};
    size_t m_nScanPageSize = 0; // bytes of the page the last scan set-up announced: aScan needs that much
    const char* m_pszQpakFile = nullptr;
    korva::FPGA_ID m_nFpgaId = korva::PRIMARY_FPGA;
    WHITE_BALANCE_PAR m_WhiteBalance{};
    GEO_CORRECTION_PAR m_GeoCorrection{};
    CALIB_POSITION_PAR m_CalibPosition{};
    SHADING_2D_PAR m_Shading2D{};
    BOOL m_bRecalibrateOffset = FALSE;
    CAM_ALIGNMENT_PAR m_CamAlignment{};
    korva::BOOK_3D_CALIBRATION_RES* m_p3dCalibResult = nullptr;

    CScanner* m_pScanner = nullptr; // owned; null until the scanner is initialised
    DWORD m_dwSimulation = 0;
    int m_nSimFamily = 0;
    IFVPlus* m_pFVPlus = nullptr;
    HMODULE m_hFVPlusLib = nullptr;
    HANDLE m_hAsyncDone[2] = {nullptr, nullptr}; // manual reset: an asynchronous SCU command has finished
    int m_n3dState = 0;                          // 0 never loaded, 1 loading, 2 ready, 3 not available
    ITridexa* m_p3dProc = nullptr;               // owned
    HMODULE m_h3dLib = nullptr;
    iScu* m_pPrimaryScu = nullptr;   // owned
    iScu* m_pSecondaryScu = nullptr; // owned, may be null
    korva::SCANNER_DEVICE_INFO m_DeviceInfo{};
    int m_bQB47Scu = 0; // the SCU is of the second hardware generation
    CScanSetting m_Settings;

protected:
    // The operation of a job; failures are exceptions.
    void RunJob(int job);
    void ProcessInitScanner();
    void ProcessReloadFpga();
    void ProcessQPAK();
    void ProcessSendVesk();
    void Process3DCalibration();
    // The scanner object and the primary link, or SCANNER_NOT_PRESENT | ECL_NOT_RECOVERABLE without them.
    CScanner& Scanner();
    iScu& PrimaryScu();
    // Releases the 3-D module's object and library.
    void Unload3dProcessing();
    // Releases the page-correction engine (its image copies first) and its library.
    void ReleaseFVPlus();
    // True when the API state is one of states (a mask of StateBit).
    bool InStates(unsigned states) const;
    // The pattern of the synchronous operations: outside states NOT_PERMISSIBLE_IN_STATE | ECL_RECOVERABLE is
    // stored and returned; else the work runs, and a CApiException from it is logged with format (one %s for
    // the exception's text), stored and its word returned. 0 when the work ends normally.
    DWORD Guarded(unsigned states, const char* format, const std::function<void()>& work);
    // The link of SCU number scu (0 primary, 1 secondary); null when there is none.
    iScu* LinkOf(int scu) const;
    // Held by an operation that changes what a job uses: no job starts meanwhile.
    std::unique_lock<std::mutex> LockJobStarts();
    // Guarded for work that answers an error word of its own (0 when it succeeds), after ResetUserBreak.
    DWORD Maintain(unsigned states, const char* message, const std::function<DWORD()>& work);
    // Logs the change and sets the state.
    void ChangeApiState(korva::KORVA_STATUS to);

private:
    std::atomic<DWORD> m_dwLastError{0};
    CCriticalSection m_csLastError; // guards m_szLastErrorText and m_dwLastErrorTextWord
    char m_szLastErrorText[255];
    DWORD m_dwLastErrorTextWord = 0; // the word the text was stored with

    std::unique_ptr<char[]> m_pszDllPath;
    std::unique_ptr<char[]> m_pszConfPath;

    // The state words are read without a lock; their changes are made under m_StateLock so that a lost link
    // (SetApiState) is never overwritten by the end of a job.
    mutable std::mutex m_StateLock;
    std::atomic<korva::KORVA_STATUS> m_nApiState{korva::KOV_UNINIT};
    std::atomic<korva::KORVA_STATUS> m_nPrevApiState{korva::KOV_UNINIT};

    std::atomic<korva::ICompletionEvent*> m_pCompletionSink{nullptr};
    std::atomic<korva::IProgressEvent*> m_pProgressSink{nullptr};
    std::atomic<korva::ILogSink*> m_pLogSink{nullptr};

    std::mutex m_JobStartLock;
    std::mutex m_FVPlusLock; // the caller's and the job thread's first use of the engine
};
