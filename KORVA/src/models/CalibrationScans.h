// What the models' calibrations share: the scan-parameter values of their raw chart scans, the set-ups of the
// geometric-correction and position charts, and the geometric correction itself (the chart scan through the
// geometric-calibration library into the reference data of the processing configuration and, on request, into
// the SCU's flash space GEO_REF_DATA).
#pragma once

#include "models/ModelScan.h"

namespace models
{
// The scan parameters every calibration scan takes: the whole width of the bed from its top to bottomMm, 8-bit
// raw lines (no stream processor) at single averaging, the default step mode, no calibration file, neutral
// brightness and gamma, back to the start position after the scan, and every correction, book and test mode off.
// Black and line-shading references stay on unless references is false. The other fields keep their values.
void SetRawCalibrationScan(CScanner& s, float bottomMm, bool references);
// The channel count of a chart scan by the camera settings in force: 1 on either grey sensor (two halves, tapped
// 8875), else 3.
int CalibrationChannels(const CScanner& s);
// The model's own set-up of the prepared parameters (SetupScan with the trailing arguments 0 and 1, the 1 reaching
// PrepareScan).
void SetupCalibrationScan(CScanner& s, unsigned long& size, IMG& img);

// The raw scan of the geometric-correction chart: the whole bed at the native resolution.
void SetupGeoRefScan(CScanner& s, EModel model, IMG& img, unsigned long& size);
// Job 19: calibrates the chart image the API object holds for the job; the old reference data is dropped first,
// so a failure leaves none. The library's failures are SOFTWARE_ERROR "Error %d in mensk", a standard exception
// GEO_CAL_ERROR with its text.
void ProcessGeometricCorrection(CScanner& s, EModel model);
// The raw scan of the position chart (200 mm of the bed at the native resolution, no references); the
// light-barrier calibration in force is cleared, so the chart is scanned from the default barrier position.
void SetupPosScan(CScanner& s, EModel model, IMG& img, unsigned long& size);
} // namespace models
