// The abstract scanner: every device operation of the API ends in one of its virtual operations. The API object
// owns exactly one object of a model class derived from it; the job thread calls its process operations, the
// maintenance interface its port, reference, live-image and calibration operations, the SCU links report
// through its iCameraEvent side and the stream processor pulls raw buffers through its i_stream_provider side.
//
// The 78 virtual operations keep their fixed order (slots 0 to 12 are iCameraEvent's, 74, 75 and 77 the
// provider's). Pure ones every model supplies; the others have the base behaviour given with each. Failures are
// CApiException objects.
//
// Threads: the job thread (jobs, DoScan), the caller's thread (SetupScan, maintenance calls), the links' receive
// and event threads (iCameraEvent) and the processor's command thread (i_stream_provider) all enter one object.
// There is no general lock: the API runs one job at a time, the first stream error is taken under
// m_csIsoError, and the values those threads share are atomic.
#pragma once

#include "motors/MotorTypes.h"
#include "scanner/DataGrabber.h"
#include "scanner/IScannerOwner.h"
#include "scanner/LastLoadedMotorTable.h"
#include "scanner/SivaroTypes.h"
#include "scu/ScanLineShading.h"
#include "scu/ScuTypes.h"
#include "scu/iCameraEvent.h"
#include "settings/ScanSetting.h"

#include "KORVA/IMG.h"
#include "KORVA/IMaintenance.h"
#include "KORVA/KorvaTypes.h"
#include "KORVA/i_stream_provider.h"
#include "KORVA/process_config.h"
#include "trelm/i_stream_processor.h"

#include <libvesk/Vesk.h>
#include <winshim/sync.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class CMotor;
class IVarBuffer;
class iScu;

// The calibration image: the pixel buffer of the white-level adjustment and the reference scans, handed out to
// the maintenance caller under an atomic lock word.
class CalImg
{
public:
    CalImg();
    virtual ~CalImg();
    CalImg(const CalImg&) = delete;
    CalImg& operator=(const CalImg&) = delete;

    // Takes the lock (0 -> 1); true when this call got it.
    bool Lock();
    void Unlock();
    LONG IsLocked() const;
    // Keeps the buffer when the size is unchanged, else replaces it with one of that size; points img.pImg at
    // it. False when no buffer exists afterwards (size 0 or no memory).
    bool Allocate(ULONGLONG bytes);
    ULONGLONG GetSize() const;
    // Releases the buffer; img.pImg and the size become 0.
    void Free();

    IMG img;
    ULONGLONG size;
    std::unique_ptr<BYTE[]> buffer;
    LONG volatile lock;
};

// The last focus-calibration result. The calibration stores it only when it gets the lock within 20 ms (a
// reader holding it makes the result wait for the next calibration); a reader always waits for the lock.
class CMtfData
{
public:
    CMtfData();
    virtual ~CMtfData() = default;
    CMtfData(const CMtfData&) = delete;
    CMtfData& operator=(const CMtfData&) = delete;

    // Waits for the lock, however long a reader holds it: a focus result is never dropped. Always true.
    bool SetData(const korva::MTF_RESULT_DATA& result);
    void GetData(korva::MTF_RESULT_DATA& result);

protected:
    CCriticalSection m_Lock;
    korva::MTF_RESULT_DATA m_Data;
};

class CScanner : public iCameraEvent, public i_stream_provider
{
public:
    CScanner();

    // ---- iCameraEvent, slots 0 to 12 ----
    // Forward a job's progress, a link's error, a live frame, a lost link to the API user.
    void ProgressEvent(iScu* source, korva::PROCESS_ID job, int percent) override = 0;
    void ErrorEvent(iScu* source, korva::PROCESS_ID job, unsigned error) override = 0;
    void CamLiveImageAvailable(iScu* source) override = 0;
    void SetDeviceDisconnect(iScu* source) override = 0;
    // A filled raw buffer was queued: the primary link's goes to SignalNewScu0Buffer and counts for the
    // progress, the secondary link's to SignalNewScu1Buffer; any other link's is only logged.
    void OnNewIsochrRawBuffer(iScu* source) override;
    // The SCU's scan start and stop events of the primary link reach the progress sink while m_bScanEvents.
    void OnScanStart(iScu* source) override;
    void OnScanStop(iScu* source) override;
    // The first image-stream error of a scan is kept; later ones change nothing until the next scan resets it.
    void OnIsochronousError(iScu* source, unsigned error, unsigned transportCode) override;
    // The scan (focus) motor is no longer normalised; the controller's step mode is unknown again.
    void InvalidateMotorNormSmc1() override;
    void InvalidateMotorNormSmc2() override;
    void SetSmc0EnaState(int enabled) override;
    void SetSmc1EnaState(int enabled) override;
    // Signals the owner's asynchronous-command event of that link.
    void AsyncScuJob_Complete(iScu* source, unsigned result) override;

    // ---- slots 13 and 14 ----
    // The model's destructor stops the processor and deletes the motors first; this one unloads the processor
    // library and releases the calibration data, the book image (when owned), the shading frames and the
    // dewarp copies.
    virtual ~CScanner();

    // ---- slots 15 to 73 ----
    // First set-up of a connected SCU: settings written, stored once, gains, light controller.
    virtual void InitScu(iScu* scu);
    // Copies the two motor-current blocks of the settings record.
    virtual void ScannerInit();
    virtual void SetScanModeDefaults();
    virtual void SetDocHeight(float mm) = 0;
    virtual void ReMakeMotorInstance() = 0;
    virtual void SwitchIllumination(korva::IMaintenance::ILLUM_STAT state, int strength);
    virtual void GetPortValues(korva::PORT_STATE& ports);
    virtual void SetPortValues(korva::PORT_STATE::OUT_PORT& outputs);
    virtual void GetPort(unsigned& bits);
    virtual void SetIoBits(unsigned bits);
    virtual void ClearIoBits(unsigned bits);
    // NormalizeMotors(SCAN_MOTOR) and NormalizeMotors(FOCUS_MOTOR), through the slot.
    virtual void NormalizeScanMotorPos();
    virtual void NormalizeFocusMotorPos();
    // Homing on the light barriers (both motors side by side, polled every 20 ms); on every failure after the
    // preparation both controllers are stopped.
    virtual void NormalizeMotors(MOTOR_ACCESS_MODE motors);
    // Either record may be null.
    virtual void GetMotorState(korva::MOTOR_STATE* scanMotor, korva::MOTOR_STATE* focusMotor);
    // Runs after the initialisation job's normalising; empty.
    virtual void PostScannerInit();
    virtual void ProcessAdjustWhiteLevel();
    // Empty.
    virtual void ProcessGeometricCorrection();
    // Empty.
    virtual void ProcessCalibrateFocus();
    virtual void ProcessBalanceWhite();
    // Moves normalised motors to absolute positions (mm; the vertical position offset is added), loading a
    // table only when the controller does not hold one for the same move; waits for the stop when wait is set.
    virtual void GoTo(double target, double speed, double accelWay, double decelWay, int wait, int stepMode,
                      MOTOR_ACCESS_MODE motors, PROFILE_MODE profile, unsigned* scanSteps, unsigned* focusSteps,
                      double focusTarget);
    // Validates the parameters and prepares one scan; bytes receives the page size, image its geometry.
    virtual void SetupScan(const korva::SCAN_PARAM* param, unsigned long& bytes, IMG& image, int a, int b) = 0;
    // Stores the two dewarp filter names in the settings record: 0, or 13 (ERROR_IN_DATA) for a null name (the
    // x name is stored even when y is null).
    virtual int SetDewarpFilterFile(const char* xFile, const char* yFile);
    // Hands out copies of the two names (owned by the scanner, valid until the next call); the lengths count the
    // terminator. 0, or 13 for a null pointer (x is handed out even when y is null).
    virtual int GetDewarpFilterFile(char** xFile, int& xLength, char** yFile, int& yLength);
    virtual void SetupWrefScan(float a, float b, float c, int d, int e, unsigned long& bytes, IMG& image, int f) = 0;
    virtual void SetupBrefScan(float a, float b, float c, unsigned long& bytes, IMG& image, int d) = 0;
    virtual void SetupPosScan(IMG& image, unsigned long& bytes) = 0;
    // Slots 42 to 48 fail with NOT_AVAILABLE_FOR_SCANNER (UpdateFocusUnit: NOT_ALLOWED_FOR_TYPE_OF_SCANNER,
    // after setting its result to 0.0) unless a model replaces them.
    virtual void ProcessCalibrateCameraAlignment(int a);
    virtual void ProcessRecalibrateOffset();
    virtual void SetupGeoRefScan(IMG& image, unsigned long& bytes);
    virtual void SetupScanFor2D_Shading(IMG& image, unsigned long& bytes, float a);
    virtual void ProcCalibrate2D_Shading(IMG& image, unsigned short a, int b, unsigned short c);
    virtual void Get2D_ShadingData(unsigned char* buffer, unsigned long size, unsigned long& bytes, int a);
    virtual void UpdateFocusUnit(double a, double b, double& mm);
    virtual void CalibratePosition(int a, IMG& image, int& b) = 0;
    virtual void DoScan(IScannerOwner::PAR_SCAN* job) = 0;
    virtual void StartLiveImage(IMG& image, int a);
    virtual void GetLiveImage(IMG& image);
    virtual void ReleaseLiveImage();
    virtual BOOL IsLiveImageReleased();
    virtual void StopLiveImage();
    virtual void CalibrateOffsetRef(IMG& image, int a, korva::CALC_REF_PARAM& param, int b);
    virtual void CombineOffsetRef(IMG& image, korva::CALC_REF_PARAM& param, int a, int b);
    virtual void CalibrateShadingRef(IMG& image, int a, int b, korva::CALC_REF_PARAM& param, int c);
    virtual void GetOffsetRef(unsigned char* buffer, unsigned& length, unsigned capacity, int scu);
    virtual void GetShadingRef(unsigned char* buffer, unsigned& length, unsigned capacity, int scu);
    virtual void SetMotorCurrentEx(int motor, korva::MOTOR_CURRENT_PAR& currents);
    // Empty.
    virtual void ReInitScanner();
    // Step-mode exponent 0 ... 3 of SMC0 / SMC1 (-2 or the present one: nothing happens); a normalised motor
    // keeps its position, its counter rescaled and its capture check re-armed.
    virtual void SetStepModeSMC1(int mode);
    virtual void SetStepModeSMC2(int mode);
    // Empty hooks that the models fill.
    virtual void SetRampPositions(CMotor* motor);
    virtual void SetRampCurrentPermanent(CMotor* motor);
    virtual void SetAmplitudeDependentCurrent(CMotor* motor);
    // Sends the motor's holding and moving (scanning != 0: scanning) currents to its controller.
    virtual void UpdateCurrent(CMotor* motor, int scanning);
    // Currents, then with full != 0 the controller configuration, else enable and step mode; the motor is no
    // longer normalised and its controller's table is forgotten.
    virtual void InitSMC0(int full);
    virtual void InitSMC1(int full);
    virtual void IoSwitchIllu(int on, int strength);
    // Announce a filled buffer to the stream processor or, in a raw scan, to the raw-data grabber.
    virtual void SignalNewScu0Buffer() = 0;
    virtual void SignalNewScu1Buffer() = 0;

    // ---- i_stream_provider, slots 74, 75 and 77, and slot 76 ----
    // The next filled buffer of the primary link, or null; always 0.
    int get_buffer(const IVarBuffer** out) override;
    // Back to the primary link's empty buffers; always 0.
    int put_buffer(const IVarBuffer* buffer) override;
    // Both 0.0; returns 0.
    virtual int GetStitchCorrections(double& a, double& b);
    // The acquisition has ended (processor or raw grabber): signals m_hProcessingComplete; returns 0.
    int on_process_complete(unsigned result) override;

    // ---- non-virtual operations ----
    // The motor jobs of the job thread.
    void ProcessMoveScanMotor(const IScannerOwner::PAR_MOVE_SCAN_MOTOR* par);
    void ProcessMoveFocusMotor(const IScannerOwner::PAR_MOVE_FOCUS_MOTOR* par);
    void ProcessMoveBothMotors(const IScannerOwner::PAR_MOVE_BOTH_MOTORS* par);
    void ProcessMoveScanMotorHome();

    // The motor controllers' start. Each sends the step-interpolation switch first; a controller that is not
    // enabled is refused with MOTOR_NOT_ENABLED | ECL_RECOVERABLE before anything is sent. Direction 1 runs
    // towards smaller positions; with stopAtBarrier the controller stops when its light-barrier signal leaves
    // barrierInitialState. StartM1 and StartM2 return the direction sent, StartM1andM2 returns 0.
    void SetStepInterpolation();
    int StartM1(int direction, int stopAtBarrier, int barrierInitialState);
    int StartM2(int direction, int stopAtBarrier, int barrierInitialState);
    int StartM1andM2(int direction0, int stop0, int direction1, int stop1);
    // Forgets the tables of both controllers (after an FPGA reload nothing is known to be loaded).
    void InvalidateLoadedMotorTables();
    // No motor is to be moved: the settings say no scanner is connected (SCANNER_CONNECTED 0), or the API works
    // against the simulated SCU, whose controllers never report a stop. The homing then sets the counters by
    // decree.
    bool NoScannerConnected() const;

    // The calibration image of the last calibration scan; a null pixel pointer while an acquisition writes it.
    void GetCalImage(IMG& out);
    void ReleaseCalImage();
    void RequestFocusCalResults(korva::MTF_RESULT_DATA& out);

    // Image operations of the calibrations on raw 8-bit images (ScannerImageOps.cpp).
    // The scan-direction line of the two position markers below the white reference strip; draws the
    // segmentation and the result into img. ySpan 0 searches to the end of the image.
    static void FindPosMarker(IMG& img, int& line, int yStart, int ySpan);
    // Repairs in place an image whose colour lines lie lineShift lines apart and whose odd and even pixels
    // oeSkip lines apart; the last oeSkip + 2 x lineShift lines stay as they were.
    static void DestaggerLineshift(IMG& img, bool evenFirst, int oeSkip, bool redFirst, unsigned lineShift);
    // Describes img for the image-analysis module.
    static void ImgToIap(sivaro::IMAG_ACCESS_PARAMETER& out, IMG& img);

    // Loads the stream processor module by name from the owner's module folder and binds it; failures are
    // logged and leave m_pProcessor null (the models' SetupScan then fails). A second call keeps the first.
    void LoadImageProcDLL(const char* name);
    // Loads the optional image-analysis module "Sivaro.dll"; its absence is only logged.
    void LoadSivaroDll();
    // Replace the calibration data handed to the processor: with a file's bytes (an unreadable file leaves
    // none) or with a copy of the given bytes. Both stop the processor and invalidate the configuration first.
    void LoadImgProcCorrData(std::string& path);
    void SetImgProcData(const unsigned char* data, unsigned long size);
    // Makes data the calibration data of the processing configuration, size bytes of it used; null: none.
    void AdoptCalibrationData(std::unique_ptr<unsigned char[]> data, unsigned size);
    // Marks m_ProcessConfig as not configured (document height -1.0, no scan area, no page).
    void InvalidateImgProcConfig();
    // The fields of m_ProcessConfig that every writer fills alike from the scan parameters and the settings:
    // region of interest, page size, full scan area (sensorWidth raw pixels across, y_max_mm along), formats
    // (colour in the order of output.ColChannelUsage; the source is colour when rawColour), resolution,
    // threads, direction, document height, high-resolution and filter-dewarping switches with the filter
    // paths, the switches taken from the parameters, even and red start, and the unsharp-mask values. The
    // model then sets what is its own (kind, colour table, odd/even, line shifts, stitch columns). A region
    // or resolution whose pixel values do not fit is refused with INVALID_SCAN_PARAMETER.
    void FillProcessConfig(const korva::SCAN_PARAM& param, const IMG& output, bool rawColour, int sensorWidth);
    const korva::SCAN_PARAM& GetScanParam() const
    {
        return m_ScanParam;
    }
    void SetVerticalPositionOffset(double mm);
    double GetVerticalPositionOffset() const;

    // Where the white reference strips are. ActualWrefPos: the scan-direction position (mm) of strip 0, or of
    // strip 2 for any other index, a third into the strip (the calibrated strip unless one of its ends is 0.0).
    // OnWrefPos: pos lies less than 0.7 mm from it. GetWhiteRefPixStartPos: the first sensor pixel of the strip
    // of white-reference position refPos (0 to 7) on SCU index; the calibrated one unless it is 0.
    double ActualWrefPos(int index) const;
    bool OnWrefPos(int index, double pos) const;
    int GetWhiteRefPixStartPos(int refPos, int index) const;
    // Clears the stored stream error and resets m_hIsoError; called before an acquisition starts.
    void ResetIsochronousError();

    // Brightness compensation of the coming scan (ScannerShading.cpp). ApplyBrightnessCorrection sends the
    // brightness-tracing register set-up, or the global brightness when tracing is off; kind 1 refuses a
    // delayed slope start. The declines are the calibrated values unless below 0.1, else the device defaults.
    void ApplyBrightnessCorrection(int backward, int kind);
    double GetValid_BrightnessDecline0() const;
    double GetValid_BrightnessDecline1() const;
    double GetValid_BrightnessDeclinePos0() const;
    double GetValid_BrightnessDeclinePos1() const;
    // Reads the SCU's area-shading data-point distances ("PX" 23, 24); a reply without them fails with
    // SCU_COMM_ERROR and leaves the missing one not reported (0xFFFF).
    void Get2DShading_DatapointDistance();
    // The base area-shading set-up: where in the SCU's data-point grid the scan starts ("BX" 74 to 77).
    void ApplyAreaShading(int backward);
    // The y data-point distance of the scanner family's table row for base at the current AverageMode; 0
    // when there is none.
    int GetDataPointDistance_Y(int base) const;
    static bool DataPointDistance_X_valid(int x);
    // Four times the mean of byte channel over the window: the sum divided by a quarter of the nx x ny pixels
    // (4 to 2097150 of them; another window is refused with SOFTWARE_ERROR).
    static WORD VidMean(IMG& img, int x0, long y0, int nx, long ny, int channel);
    // The parts the models' own area-shading set-ups share: false (and the log line) when area shading is off
    // or the SCU reported no distances; the checks, the start data point and offset of the scan edge at resY
    // lines per inch and the "BX" frame with the y distance dy, offsets scaled by scale.
    bool AreaShadingReady() const;
    void SendAreaShading(int backward, double resY, int dy, double scale);
    // The optional 3-D book module has finished a job: stores the result, then signals m_hFolvexDone[1] for
    // job 2 and m_hFolvexDone[0] for every other job; returns 0.
    int on_folvex_complete(int result, int job);

    CScanner(const CScanner&) = delete;
    CScanner& operator=(const CScanner&) = delete;

    // ---- members ----
    int m_nScanStepMode;                     // step-mode exponent of the set-up scan
    double m_dScanSpeed;                     // m/s, the GoTo speed of DoScan
    std::atomic<ULONGLONG> m_nExpectedBytes; // raw bytes of the set-up scan: the progress denominator
    // Where the stream's buffers go (the data grabber for a raw scan, else the processor): set as the scan's data
    // path opens, read by the stream's thread, which may still hand on a late buffer while the next scan is set up.
    std::atomic<bool> m_bRawToGrabber{false};
    unsigned m_nScanLines; // lines the SCU will send
    // Where the set-up scan's raw lines lie along the travel, mm from the document's zero: the top of the first
    // and the bottom of the last (the window's and, for a processed scan, those the processor reads beyond it),
    // at the scan's line pitch. The scan's trigger positions.
    double m_dRawTopMm = 0.0;
    double m_dRawBottomMm = 0.0;
    int PostLineShift; // software destaggering of the raw path
    bool bPostRedStart;
    int PostOeSkip;
    bool bPostEvenStart;
    IMG m_OutImg;     // output image of the set-up scan
    int m_bScanSetUp; // 1 after a successful SetupScan
    BYTE* m_pDest;    // where the running acquisition writes
    ULONGLONG m_nDestSize;
    CMotor* m_pScanMotor;           // owned by the model
    CMotor* m_pFocusMotor;          // owned by the model; may be absent
    process_config m_ProcessConfig; // the processor's configuration; its blob is m_pCalibrationData
    CMtfData m_MtfData;             // the last focus-calibration result
    IMG m_BookImg;                  // the page handed to the book-page correction
    ULONGLONG m_nBookImgSize;
    IMG m_LiveImg;
    CCriticalSection m_csIsoError; // guards the first stream error
    HANDLE m_hIsoError;            // manual reset: a stream error was reported
    unsigned m_nIsoError;
    unsigned m_nIsoTransportCode;
    int m_nScannerId;    // device type the model was made for (12000, 15000 ...)
    bool m_bOwnsBookImg; // m_BookImg.pImg is array-new memory of this object
    // Motor controllers SMC0 and SMC1.
    std::atomic<int> m_nStepModeSmc[2]; // present step-mode exponent, -1 not set
    int m_bInvertDirSmc[2];
    int m_bStopAtLbSmc[2];
    BYTE m_nStepsPerEntry;                  // shared by both controllers
    std::atomic<int> m_bMotorNormalized[2]; // 0 not normalised (cleared by the links' threads)
    std::atomic<int> m_bSmcEnabled[2];
    HMODULE m_hSivaro; // the optional image-analysis module
    FARPROC m_pfnCreateSivaro;
    FARPROC m_pfnDeleteSivaro;
    korva::SCAN_PARAM m_ScanParam;        // the current scan parameters
    CScanSetting* m_pSettings;            // the owner's settings record, not owned
    std::unique_ptr<char[]> m_pszDewarpX; // the copies GetDewarpFilterFile hands out
    std::unique_ptr<char[]> m_pszDewarpY;
    IScannerOwner* m_pOwner; // the API object, not owned
    int m_bAutoIllumination; // lamps on before and off after the operations that need light
    int m_bInvertStart[2];
    int m_nCaptureDir[2];
    CLastLoadedMotorTable m_LastTable[2]; // the tables SMC0 and SMC1 hold, as far as positioning knows
    CalImg m_CalImg;
    WORD m_DatapointDistance_X; // area-shading data-point distances, 0xFFFF not reported
    WORD m_DatapointDistance_Y;
    CURRENT_PROP m_ScanMotorCurrents;
    int m_bScanMotorScanCurrents; // the scanning currents are in use
    CURRENT_PROP m_FocusMotorCurrents;
    int m_bFocusMotorScanCurrents;
    iScu* m_pScu0;                    // primary link, not owned
    iScu* m_pScu1;                    // secondary link, null on single-SCU scanners
    std::atomic<int> m_bScanEvents;   // forward the SCU's scan start and stop to the API user
    HANDLE m_hProcessingComplete;     // manual reset: the processor or the grabber has finished
    i_stream_processor* m_pProcessor; // belongs to its module, never deleted
    HMODULE m_hProcessorModule;
    impl_get_processor_interface_t m_pfnProcessorEntry; // told when this object goes (the module stays mapped)
    HANDLE m_hFolvexDone[2];                            // automatic reset: the 3-D book module has finished
    std::atomic<int> m_nFolvexResult;
    float m_fDocHeight;                     // mm
    double m_dVerticalPositionOffset;       // mm, added to every scan-direction target
    std::unique_ptr<CVesk> m_p2DShadingCmd; // the last area-shading record the models' calibration built
    CScanLineShading m_LineShading;         // black and white reference lines
    CDataGrabber m_DataGrabber;             // the raw image path; stopped first in the destructor
    int m_nWhiteLevelPassLimit;             // passes of the white-level adjustment before it gives up
    DWORD m_dwWhiteBalanceTimeoutMs;        // the wait of a white balance for the SCU's white counter (30 s)
    int m_bIlluminationOn;                  // the lamps were last switched on

protected:
    // The black (shading false) or white reference line of CalibrateOffsetRef and CalibrateShadingRef.
    void BuildReferenceLine(bool shading, IMG& img, int useDarkRef, int refNr, korva::CALC_REF_PARAM& par, int scu);
    // The primary link; SCANNER_NOT_PRESENT without one.
    iScu& PrimaryLink();
    // Sends a command frame to the primary link and, when there is one, to the secondary link.
    void SendToLinks(CVesk& frame);
    void SendBrightness(WORD mode, WORD start, WORD increment, WORD delay);
    // The owner's SCU is of the second hardware generation (four lamp outputs, its flash and reference tables).
    bool SecondGenerationScu() const;
    // The SCU's own white balance: started when asked, then waited for (m_dwWhiteBalanceTimeoutMs); a balance
    // that does not end is stopped and fails with CALIBRATION_ERROR "Timeout in white balance\n", a stop request
    // with USER_BREAK_EVENT.
    void RunWhiteBalance(bool start);
    // The part of every model constructor that ties the scanner to its owner: scanner id, owner, settings
    // record, both links and the size word of the processing configuration.
    void AttachOwner(IScannerOwner* owner, int scannerId);

    // m_CalImg as the calibration image of 50 lines of the whole sensor line (grey: one channel at twice the line's
    // length) at those resolutions, and the SCU's window for it (flag: PrepareScan's last argument); the raw bytes
    // of one image.
    long PrepareCalibrationImage(iScu& link, bool grey, float resX, float resY, int flag);
    // One raw calibration scan of rawBytes into m_CalImg (its lines spread to the image's line pitch); a scan
    // that does not end within 10 s fails with "Error receiving image data", a stop request with USER_BREAK_EVENT.
    void AcquireCalibrationImage(iScu& link, long rawBytes);

private:
    // The passes of ProcessAdjustWhiteLevel.
    void AdjustWhiteLevel(iScu& link, CScanSetting::CAMERA_PARAM& camera);

    // The calibration data the processing configuration points at.
    std::unique_ptr<unsigned char[]> m_pCalibrationData;
    // Releases the calibration data; the configuration points at none.
    void ReleaseCalibrationData();
};
