// The calibrated machine parameters of a scanner. The API keeps them in its settings record and stores them
// byte for byte as the 648-byte block of the SCU's flash space 0 ("CALIB_DATA"), so the layout below is a
// stored format: natural alignment, little-endian, offsets pinned. The stream processor reads the seam
// pattern position from it without linking the API.
#pragma once

#include <winshim/types.h>

#include <cstddef>

namespace korva
{

// Where the seam pattern was found, relative to its nominal place (mm); -10000.0 each: not calibrated.
struct SEAM_PATTERN_POS
{
    double delta_x;
    double delta_y;
    double extra1;
    double extra2;
};

static_assert(sizeof(SEAM_PATTERN_POS) == 32, "SEAM_PATTERN_POS layout");

struct CALIB_MACHINE_PARAM
{
    double TrueHorizontalResolution;  // dpi
    double GeometricCorrectionFactor; // 1.0 uncorrected
    double CalibScanMotorPosMM;       // scan-motor position at the light barrier; 0.0 not calibrated
    double CalibFocusMotorPosMM;
    WORD CalibGainSetValuesPos0[6]; // the six channels RO, RE, GO, GE, BO, BE
    WORD alignment0[2];             // the alignment gaps are fields, stored as zero: no byte of the block is undefined
    double FocalLenght;
    double DistanceSensorMirror;
    double RotatingMirrorHeight;
    WORD CalibGainSetValuesPos1[6];
    WORD GainInitial[6];
    WORD MechPosToleranceOffset; // pixels at the native resolution
    WORD alignment1[3];
    double CalBrightnessDecline0;
    double CalBrightnessDecline1;
    double CalBrightnessDeclinePos0;
    double CalBrightnessDeclinePos1;
    WORD Slave_GainInitial[6];
    WORD alignment2[2];
    SEAM_PATTERN_POS seam_pattern_pos;
    int PixPosWrefStart_1_Master;
    int PixPosWrefStart_1_Slave;
    int PixPosWrefStart_2_Master;
    int PixPosWrefStart_2_Slave;
    double CalibScanMotorSpindlePitch; // mm; 0.0 not calibrated
    double CalibFocusMotorSpindlePitch;
    int CalibScanMotorInvertDirSignal; // -1 not calibrated: the device parameters decide
    int CalibFocusMotorInvertDirSignal;
    double y_wref_start_1_mm;
    double y_wref_start_2_mm;
    double y_wref_end_1_mm;
    double y_wref_end_2_mm;
    double CameraReadjustPos;
    int CalibPlivonSetValue_0_old;
    int CalibPlivonSetValue_1_old;
    int CalibPlivonSetValue_0;
    int CalibPlivonSetValue_1;
    double CameraReadjustPos2;
    WORD CalibVScanStitchPosition_1;
    WORD CalibVScanStitchPosition_2;
    WORD CalibVScanStitchPosition_3;
    WORD CalibVScanStitchPosition_4;
    int SecondAperture;
    WORD padding[2];
    WORD CalibIlluminationStrength_0;
    WORD CalibIlluminationStrength_1;
    WORD CalibIlluminationStrength_2;
    WORD CalibIlluminationStrength_3;
    WORD GainInitial_Set1[6];
    WORD GainInitial_Set2[6];
    WORD GainInitial_Set3[6];
    WORD GainInitial_Set4[6];
    WORD GainInitial_Set5[6];
    WORD GainInitial_Set6[6];
    WORD GainInitial_Set7[6];
    WORD GainInitial_Set8[6];
    double y_wref_start_3_mm;
    double y_wref_end_3_mm;
    int PixPosWrefStart_3;
    WORD CalibGainSetValuesPos3[6];
    double y_wref_start_4_mm;
    double y_wref_end_4_mm;
    int PixPosWrefStart_4;
    WORD CalibGainSetValuesPos4[6];
    double y_wref_start_5_mm;
    double y_wref_end_5_mm;
    int PixPosWrefStart_5;
    WORD CalibGainSetValuesPos5[6];
    double y_wref_start_6_mm;
    double y_wref_end_6_mm;
    int PixPosWrefStart_6;
    WORD CalibGainSetValuesPos6[6];
    double y_wref_start_7_mm;
    double y_wref_end_7_mm;
    int PixPosWrefStart_7;
    WORD CalibGainSetValuesPos7[6];
    double y_wref_start_8_mm;
    double y_wref_end_8_mm;
    int PixPosWrefStart_8;
    WORD CalibGainSetValuesPos8[6];
    double CalibScanMotorPosMM_Zoom1;
    double CalibFocusMotorPosMM_Zoom1;
    double CalibScanMotorPosMM_Zoom2;
    double CalibFocusMotorPosMM_Zoom2;
    double CalibScanMotorPosMM_Zoom3;
    double CalibFocusMotorPosMM_Zoom3;
};

static_assert(sizeof(CALIB_MACHINE_PARAM) == 648, "CALIB_MACHINE_PARAM is the 648-byte flash block");
static_assert(offsetof(CALIB_MACHINE_PARAM, CalibGainSetValuesPos0) == 32 &&
                  offsetof(CALIB_MACHINE_PARAM, FocalLenght) == 48 &&
                  offsetof(CALIB_MACHINE_PARAM, CalibGainSetValuesPos1) == 72 &&
                  offsetof(CALIB_MACHINE_PARAM, GainInitial) == 84 &&
                  offsetof(CALIB_MACHINE_PARAM, MechPosToleranceOffset) == 96 &&
                  offsetof(CALIB_MACHINE_PARAM, CalBrightnessDecline0) == 104 &&
                  offsetof(CALIB_MACHINE_PARAM, Slave_GainInitial) == 136 &&
                  offsetof(CALIB_MACHINE_PARAM, seam_pattern_pos) == 152 &&
                  offsetof(CALIB_MACHINE_PARAM, PixPosWrefStart_1_Master) == 184 &&
                  offsetof(CALIB_MACHINE_PARAM, CalibScanMotorSpindlePitch) == 200 &&
                  offsetof(CALIB_MACHINE_PARAM, CalibScanMotorInvertDirSignal) == 216 &&
                  offsetof(CALIB_MACHINE_PARAM, y_wref_start_1_mm) == 224 &&
                  offsetof(CALIB_MACHINE_PARAM, y_wref_end_2_mm) == 248 &&
                  offsetof(CALIB_MACHINE_PARAM, CameraReadjustPos) == 256 &&
                  offsetof(CALIB_MACHINE_PARAM, CalibPlivonSetValue_0_old) == 264 &&
                  offsetof(CALIB_MACHINE_PARAM, CalibPlivonSetValue_0) == 272 &&
                  offsetof(CALIB_MACHINE_PARAM, CameraReadjustPos2) == 280 &&
                  offsetof(CALIB_MACHINE_PARAM, CalibVScanStitchPosition_1) == 288 &&
                  offsetof(CALIB_MACHINE_PARAM, SecondAperture) == 296 &&
                  offsetof(CALIB_MACHINE_PARAM, padding) == 300 &&
                  offsetof(CALIB_MACHINE_PARAM, CalibIlluminationStrength_0) == 304 &&
                  offsetof(CALIB_MACHINE_PARAM, GainInitial_Set1) == 312 &&
                  offsetof(CALIB_MACHINE_PARAM, GainInitial_Set8) == 396 &&
                  offsetof(CALIB_MACHINE_PARAM, y_wref_start_3_mm) == 408 &&
                  offsetof(CALIB_MACHINE_PARAM, PixPosWrefStart_3) == 424 &&
                  offsetof(CALIB_MACHINE_PARAM, CalibGainSetValuesPos3) == 428 &&
                  offsetof(CALIB_MACHINE_PARAM, y_wref_start_4_mm) == 440 &&
                  offsetof(CALIB_MACHINE_PARAM, y_wref_start_5_mm) == 472 &&
                  offsetof(CALIB_MACHINE_PARAM, y_wref_start_6_mm) == 504 &&
                  offsetof(CALIB_MACHINE_PARAM, y_wref_start_7_mm) == 536 &&
                  offsetof(CALIB_MACHINE_PARAM, y_wref_start_8_mm) == 568 &&
                  offsetof(CALIB_MACHINE_PARAM, CalibGainSetValuesPos8) == 588 &&
                  offsetof(CALIB_MACHINE_PARAM, CalibScanMotorPosMM_Zoom1) == 600 &&
                  offsetof(CALIB_MACHINE_PARAM, CalibFocusMotorPosMM_Zoom3) == 640,
              "CALIB_MACHINE_PARAM layout");

} // namespace korva
