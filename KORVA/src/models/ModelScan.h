// The scan of the three model classes (CBrisko, CCorvale, CDravik): the set-up that checks a scan's parameters,
// sends the camera settings and the scan window and configures the stream processor (ScanSetup.cpp,
// ScanProcessing.cpp), the area-shading start of a scan (ScanAreaShading.cpp), and the scan job with its stop
// and the completion of the image (ScanJob.cpp). The models follow one algorithm; EModel selects where they
// differ.
#pragma once

#include "models/ModelSupport.h"
#include "scanner/Scanner.h"

#include <chrono>

namespace models
{

// The primary SCU is reached through a network link (Ethernet or offline), not the simulated SCU.
bool NetworkLink(const CScanner& s);
// The grey-only members of the Brisko family (ids 12010, 12012, 12014); never for the other models.
bool IsNativeGrayScanner(EModel model, int scannerId);

// Validates the parameters, sends the camera settings and the scan window, configures the stream processor or
// computes the raw window; size receives the page's bytes, img its geometry. flag goes to PrepareScan.
void SetupScan(CScanner& s, EModel model, ULONGLONG& targetWidth, const korva::SCAN_PARAM* param, unsigned long& size,
               IMG& img, int flag);
// Where in the SCU's data-point grid the scan starts, as the model computes it.
void ApplyAreaShading(CScanner& s, EModel model, int backward);
// Job 9: positions, opens the data path, starts the SCU and the scan movement, waits for the image and hands it
// over, runs the return run.
void DoScan(CScanner& s, EModel model, ULONGLONG targetWidth, IScannerOwner::PAR_SCAN* job);
// Cancels the SCU's scan, stops the motors and every consumer of image data, invalidates the processing
// configuration. Throws nothing.
void HandleScanStop(CScanner& s) noexcept;

// The scan's own values, held while the job runs (the models' and the generic scanner's).
struct SScanPlan
{
    MOTOR_ACCESS_MODE motors = SCAN_MOTOR;
    int backward = 1;
    double start = 0.0;
    double end = 0.0;
    float triggerStartMm = 0.0f; // held in single precision, as the SCU's trigger positions are
    float triggerEndMm = 0.0f;
    DWORD triggerStart = 0; // scan-motor steps in the scan's step mode
    DWORD triggerEnd = 0;
    // Where a page's raw lines lie against where the trigger positions plan them (process_config::raw_lines):
    // how far on the first begins, in planned lines, and their pitch over the planned one.
    double rawFirst = 0.0;
    double rawPitch = 1.0;
    double runUp = 0.0;
    double runOut = 0.0; // the generic scanner's deceleration way
};

// Steps of the scan job that the generic scanner's job takes too.
// A scan move from start to end (mm) outside the scan range is refused with INVALID_SCAN_RANGE.
void CheckScanRange(double start, double end, const CScanSetting::SCANNER_PARAM& dev);
// The raw-data grabber stopped and started anew into dest (size bytes), the data path's completion reset.
void OpenRawPath(CScanner& s, ULONGLONG size, BYTE* dest);
// The software line shift of a raw colour (or odd/even) scan in the job's buffer, in place: each output line takes
// its colour and odd/even bytes from the lines below it that the sensor's rows delivered them in; targetWidth is
// the raw line's width.
void SoftwareLineShift(CScanner& s, EModel model, ULONGLONG targetWidth, IScannerOwner::PAR_SCAN& job);
// A stream error the receiver reported, or more whole seconds than the time-out (ms) since t0, end the poll with
// an exception.
void RefuseStreamErrorOrTimeout(const CScanner& s, std::chrono::steady_clock::time_point t0, DWORD timeout);
} // namespace models
