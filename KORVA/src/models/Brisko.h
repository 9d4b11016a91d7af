// The Brisko family (device types 12000 ... 12999): a scan motor and a focus motor (the variant 12250 has no
// focus motor; 12250 and 12500 move the camera with the Corvale's scan mechanics). The other slots of the
// scanner base stay the base's.
#pragma once

#include "scanner/Scanner.h"

class CBrisko : public CScanner
{
public:
    // The motors of the family and scanner id; a motor that cannot be made throws and leaves no object.
    CBrisko(IScannerOwner* owner, unsigned scannerId);
    // Stops the processor and deletes the motors before the scanner base goes.
    ~CBrisko() override;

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
    void NormalizeFocusMotorPos() override;
    // Homing on the light barriers, the model's own sequence.
    void NormalizeMotors(MOTOR_ACCESS_MODE motors) override;
    void SetupScan(const korva::SCAN_PARAM* param, unsigned long& bytes, IMG& image, int a, int b) override;
    // Job 4: to the white strip, the SCU's own balance, on request its gains as the initial ones.
    void ProcessBalanceWhite() override;
    // The raw reference scans at native resolution (unmirrored).
    void SetupWrefScan(float a, float b, float c, int d, int e, unsigned long& bytes, IMG& image, int f) override;
    void SetupBrefScan(float a, float b, float c, unsigned long& bytes, IMG& image, int d) override;
    // The calibrations: the position chart's set-up and job 17 (the int is not used; upper receives the upper
    // marker's coarse line), the focus job 16, the focus position of a replaced objective unit, the geometric
    // correction (set-up and job 19) and the area shading (set-up, job 24, read-back).
    void SetupPosScan(IMG& image, unsigned long& bytes) override;
    void CalibratePosition(int a, IMG& image, int& upper) override;
    void ProcessCalibrateFocus() override;
    void UpdateFocusUnit(double focalLength, double distanceSensorMirror, double& mm) override;
    void SetupGeoRefScan(IMG& image, unsigned long& bytes) override;
    void ProcessGeometricCorrection() override;
    void SetupScanFor2D_Shading(IMG& image, unsigned long& bytes, float integrationTime) override;
    void ProcCalibrate2D_Shading(IMG& image, unsigned short refNumber, int write, unsigned short target) override;
    void Get2D_ShadingData(unsigned char* buffer, unsigned long size, unsigned long& bytes, int scu) override;
    void DoScan(IScannerOwner::PAR_SCAN* job) override;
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
    // The grey-only members of the family (ids 12010, 12012, 12014).
    bool IsNativeGrayScanner() const;
    // The focus motor to the focus position of a scan position (mm), waiting for it.
    void SynchronizeFocus(double position);

    // Masks the reference image of the variants 12050, 12070 and 12250 outside the lit area; FALSE when no edges.
    BOOL PreProcessVScan2D(IMG& ref);

    ULONGLONG m_targetWidth; // pixels per line of the image the prepared scan delivers

private:
    // One focus sample: the focus step count, its MTF and the chart markers' pixel coordinates.
    struct CAL_MTF_DATA
    {
        int position = 0;
        float MTF = 0.0f;
        int xy[4] = {0, 0, 0, 0};
    };
    // A fine marker search: the smallest marker offset seen (9999 none) and the scan step count there.
    struct SMarkerSearch
    {
        int best = 9999;
        unsigned steps = 0;
    };

    // One calibration image: false (logged) on a stop request. Failures are CApiException.
    bool TakeCalibrationImage(iScu& link);
    // The image-analysis module's object for the calibration image, analysed; null when the module made none.
    // A resolution other than 0 replaces the second horizontal resolution of the image record.
    std::unique_ptr<sivaro::ISivaro, void (*)(sivaro::ISivaro*)> AnalyseCalibrationImage(float resolution);
    // A focus step: 0 ends the sweep (stop request, past the peak), 1 goes on; errors are logged.
    int AcquireAndAnalyseFocus(CAL_MTF_DATA& best, CAL_MTF_DATA& sample);
    // Steps the scan motor two steps at a time over the 20 mm before markerMm until it has passed the marker.
    SMarkerSearch SearchMarker(iScu& link, CMotor& scanMotor, double markerMm, float resolution);
    // The markers' lines in one image (a, b): 1 when both were located, else 0; errors are logged.
    int AcquireMarkerPos(int& a, int& b, float resolution);
};
