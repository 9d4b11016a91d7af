// The Corvale family (device types 15000 ... 15999): one scan motor, no focus motor. The other slots of the
// scanner base stay the base's.
#pragma once

#include "scanner/Scanner.h"

class CCorvale : public CScanner
{
public:
    // The motors of the family and scanner id; a motor that cannot be made throws and leaves no object.
    CCorvale(IScannerOwner* owner, unsigned scannerId);
    // Stops the processor and deletes the motors before the scanner base goes.
    ~CCorvale() override;

    // Link events forwarded to the API user; an error as one of the job that runs now, a lost link as KOV_UNINIT.
    void ProgressEvent(iScu* source, korva::PROCESS_ID job, int percent) override;
    void ErrorEvent(iScu* source, korva::PROCESS_ID job, unsigned error) override;
    void CamLiveImageAvailable(iScu* source) override;
    void SetDeviceDisconnect(iScu* source) override;

    // Job 1 before the normalising: the SCU's first set-up, modules, motor controllers, reference data.
    void ScannerInit() override;
    // 0 ... z_max_height_document_mm, handed to the motors; else INVALID_SCAN_HEIGHT.
    void SetDocHeight(float mm) override;
    // New motors from the settings; the old ones stay until the new ones exist.
    void ReMakeMotorInstance() override;
    void NormalizeScanMotorPos() override;
    // Homing on the light barriers, the model's own sequence.
    void NormalizeMotors(MOTOR_ACCESS_MODE motors) override;
    void SetupScan(const korva::SCAN_PARAM* param, unsigned long& bytes, IMG& image, int a, int b) override;
    // Job 4: to the white strip, the SCU's own balance, on request its gains as the initial ones.
    void ProcessBalanceWhite() override;
    // The raw reference scans at native resolution.
    void SetupWrefScan(float a, float b, float c, int d, int e, unsigned long& bytes, IMG& image, int f) override;
    void SetupBrefScan(float a, float b, float c, unsigned long& bytes, IMG& image, int d) override;
    // The calibrations: the position chart's set-up and job 17 (only logged), the geometric correction (set-up
    // and job 19) and the area shading (set-up, job 24, read-back).
    void SetupPosScan(IMG& image, unsigned long& bytes) override;
    void CalibratePosition(int a, IMG& image, int& b) override;
    void SetupGeoRefScan(IMG& image, unsigned long& bytes) override;
    void ProcessGeometricCorrection() override;
    void SetupScanFor2D_Shading(IMG& image, unsigned long& bytes, float integrationTime) override;
    void ProcCalibrate2D_Shading(IMG& image, unsigned short refNumber, int write, unsigned short target) override;
    void Get2D_ShadingData(unsigned char* buffer, unsigned long size, unsigned long& bytes, int scu) override;
    void DoScan(IScannerOwner::PAR_SCAN* job) override;
    // Nothing to do.
    void ReInitScanner() override;
    // The ramp and current blocks of a controller after a table has been loaded, before homing moves and
    // once the scan motor is normalised.
    void SetRampPositions(CMotor* motor) override;
    void SetRampCurrentPermanent(CMotor* motor) override;
    void SetAmplitudeDependentCurrent(CMotor* motor) override;
    void SignalNewScu0Buffer() override;
    // One SCU only: a secondary link's buffers are given back unread.
    void SignalNewScu1Buffer() override;

    // The geometric reference data from the SCU's flash into the processing configuration (its absence is
    // logged); throws nothing.
    void UploadGeoRefData();

    // The scan's stop: the SCU's scan cancelled, motors and image consumers stopped. Throws nothing.
    void HandleScanStop();
    // Where in the SCU's area-shading grid the scan starts, sent before the scan.
    void ApplyAreaShading(int backward);
    // Never: the family has colour sensors.
    bool IsNativeGrayScanner() const;

    ULONGLONG m_targetWidth; // pixels per line of the image the prepared scan delivers
};
