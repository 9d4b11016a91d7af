// The generic scanner (device type 80000, parameter file "GENERIC"): a configurable machine with a scan motor and
// an optional auxiliary motor, both generic motors whose mechanics are three plain values of the settings record,
// one primary SCU, and the stream processor "zarvowrap.dll" or the raw-data grabber as its image path. It takes
// its calibration data from "default.cal" in the configuration folder instead of the SCU's flash, and its raw
// path repairs the colour line shift and the odd/even skip in software when the SCU cannot apply them.
//
// The auxiliary motor sits where the other models have their focus motor (m_pFocusMotor, controller SMC1,
// FOCUS_MOTOR); it exists only while GGeneric_UseAuxMotor is set. The other slots of the scanner base stay the
// base's (its homing among them).
#pragma once

#include "motors/MotorGeneric.h"
#include "scanner/Scanner.h"

#include <cstdint>

class CGenericScanner : public CScanner
{
public:
    // The motors from the settings record; a motor that cannot be made throws and leaves no object. Sends
    // nothing to the SCU.
    CGenericScanner(IScannerOwner* owner, unsigned scannerId);
    // Stops the processor and deletes the motors before the scanner base goes.
    ~CGenericScanner() override;

    // Link events forwarded to the API user; an error as one of the job that runs now, a lost link as KOV_UNINIT.
    void ProgressEvent(iScu* source, korva::PROCESS_ID job, int percent) override;
    void ErrorEvent(iScu* source, korva::PROCESS_ID job, unsigned error) override;
    void CamLiveImageAvailable(iScu* source) override;
    void SetDeviceDisconnect(iScu* source) override;

    // Job 1 before the normalising: the SCU's first set-up, the stream processor, the calibration file, the
    // processing configuration's constant parts and the motor controllers.
    void ScannerInit() override;
    // 0 ... z_max_height_document_mm, handed to the scan motor in whole mm; else INVALID_SCAN_HEIGHT.
    void SetDocHeight(float mm) override;
    // New motors from the present settings (the step-clock selectors stay those of the construction); the old
    // ones stay until the new ones exist.
    void ReMakeMotorInstance() override;
    void PostScannerInit() override;

    // Positioning without a vertical offset or backward correction; every move loads a new table.
    void GoTo(double target, double speed, double accelWay, double decelWay, int wait, int stepMode,
              MOTOR_ACCESS_MODE motors, PROFILE_MODE profile, unsigned* scanSteps, unsigned* focusSteps,
              double focusTarget) override;
    void SetupScan(const korva::SCAN_PARAM* param, unsigned long& bytes, IMG& image, int a, int b) override;
    // The calibration scans: raw colour scans at the native resolution over the whole width.
    void SetupWrefScan(float top, float bottom, float integrationTime, int useBlackRef, int offsetRefNr,
                       unsigned long& bytes, IMG& image, int unused) override;
    void SetupBrefScan(float top, float bottom, float integrationTime, unsigned long& bytes, IMG& image,
                       int unused) override;
    void SetupPosScan(IMG& image, unsigned long& bytes) override;
    // The light-barrier position from the position markers of a position scan, written into the SCU.
    void CalibratePosition(int unused, IMG& image, int& line) override;
    void DoScan(IScannerOwner::PAR_SCAN* job) override;
    // The ramp and current blocks of a controller after a table has been loaded, before homing moves and once
    // the scan motor is normalised.
    void SetRampPositions(CMotor* motor) override;
    void SetRampCurrentPermanent(CMotor* motor) override;
    void SetAmplitudeDependentCurrent(CMotor* motor) override;
    void SignalNewScu0Buffer() override;
    // One SCU only: a second link's buffers are given back unread.
    void SignalNewScu1Buffer() override;

    // The scan's stop: the SCU's scan cancelled, both controllers stopped, the grabber, the processor and the
    // 3-D book module stopped. Throws nothing.
    void HandleScanStop();

    MOT_CONF m_ScanMotConf; // GScanMotorFullStepsPerMM, y_max_mm, BASE_FREQ_SCANMOTOR
    MOT_CONF m_AuxMotConf;  // GFocusMotorFullStepsPerMM, MaxPosAuxDriveMM, BASE_FREQ_FOCUSMOTOR
    int64_t m_pBookSource;  // handed to the 3-D book module with a page; never set by this class

private:
    // The file's camera values and the calibration scans' common parameters: raw colour at the native
    // resolution over the whole width, returning to the start.
    void SetupCalibrationScan(float top, float bottom, float integrationTime);
};
