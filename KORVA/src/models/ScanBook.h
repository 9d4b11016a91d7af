// The Brisko's classic book scan with the optional 3-D book module: the scan's geometry and the camera's
// line-sync pulses at the set-up, the module's raw buffer as the scan's data path, and the page the module
// makes of it, sharpened and colour-converted on the page band.
#pragma once

#include "models/ScanSetupSteps.h"

class ITridexa;

namespace models
{
// The API object's module; throws "3D DLL not available" without one.
ITridexa& BookModule(CScanner& s);
// Before the settings go out: the geometry as far as it is known (the line count of the previous set-up) and
// the line-sync pulses the module asks of the camera.
void PreviewBookGeometry(CScanner& s, const SScanWindow& window);
// Once the SCU has given the line count: the calibration height and the whole geometry.
void CompleteBookGeometry(CScanner& s, const SScanWindow& window);
// The grabber fills the scanner's own raw buffer, large enough for the module's page at the scan resolution.
void OpenBookDataPath(CScanner& s, const IScannerOwner::PAR_SCAN& job);

// What the scan's poll loop has of the book scan.
struct SBookProgress
{
    bool handled = false;   // the raw scan is with the module
    bool delivered = false; // the page is in the caller's buffer and announced
};
// One pass of the poll loop once the grabber is complete: waits for the module's acquisition, then starts its
// processing, or in calibration mode completes the calibration and delivers the raw image itself.
void HandleBookAcquisition(CScanner& s, const IScannerOwner::PAR_SCAN& job, ULONGLONG targetWidth, int backward,
                           SBookProgress& progress);
// One pass of the poll loop while the page is not delivered: the module's page sharpened and colour-converted
// on its band, then announced.
void HandleBookPage(CScanner& s, const IScannerOwner::PAR_SCAN& job, ULONGLONG targetWidth, int backward,
                    SBookProgress& progress);

// The rows of the page band: 17 mm above the first page to 8.5 mm below it, at d dpi, within H rows.
void PageBand(const RECT& page, int rows, double dpi, int& top, int& bottom);
// Tells the API user that the page is there (top-down for a forward scan).
void ImageAvailable(CScanner& s, int backward);
} // namespace models
