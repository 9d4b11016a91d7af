// The parameter-file keys of the settings record with their fields and defaults.
#include "settings/ScanSettingKeys.h"

#include "devicetypes/DeviceTypes.h"

namespace scan_setting_keys
{
using CAM = CScanSetting::CAMERA_PARAM;
using DEV = CScanSetting::SCANNER_PARAM;
using CAD = CScanSetting::CADREL_PARAM;

// Ties the keys of the settings record to the fields they fill, in five tables that are built on
// first use and handed out by const reference. A row pairs the key text with a pointer to member,
// a default, a condition and a check. Applies turns a row's condition into yes or no for a
// scanner's family and type, and Passes in the header tests a value against the row's check.
// ApplyDefaults looks at neither: it writes the default of every row it is given, so fields that
// belong to another family still hold a known value.
bool Applies(CONDITION condition, WORD family, DWORD type)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when CONDITION grows.
    switch (condition)
    {
    case CONDITION::ALWAYS:
        return true;
    // In these tables only FOCUSMOTOR_MMperStep carries this condition. A family 14 scanner, for
    // example, gets false for it and true for the ALWAYS rows around it.
    case CONDITION::FAMILY_12:
        return family == 12;
    case CONDITION::FAMILY_14:
        return family == 14;
    // Wider than FAMILY_15, because the device type can qualify a scanner of another family. A
    // family 12 scanner whose type row has Spindle mechanics passes here and fails at FAMILY_15,
    // so it takes the four keys A0_mm to Beta0 but not the IllumintionStrength ones.
    case CONDITION::FAMILY_15_OR_SPINDLE: {
        // The braces around this case are needed because row is initialised in it, and C++ does
        // not allow a jump to a later case past an initialisation in the same scope.
        const devicetypes::DEVICE_TYPE* row = devicetypes::Find(type);
        // Family 15 passes even when the type has no row. For other families the null test must
        // stay in front of the read of mechanics; an unknown type then counts as not being a
        // spindle.
        return family == 15 || (row != nullptr && row->mechanics == devicetypes::EMechanics::Spindle);
    }
    case CONDITION::FAMILY_15:
        return family == 15;
    case CONDITION::FAMILY_16:
        return family == 16;
    }
    // Reached only with a value that matches no enumerator, such as one cast from an integer; the
    // key then counts as not belonging to the scanner.
    return false;
}

// The text of the key is the field's own name, so renaming a field of CAMERA_PARAM also renames
// its key, and files written before no longer match. The variadic part takes the condition and
// then the check, by position: CAM_KEY(GAIN_RO, 100) leaves it empty and gets ALWAYS and NONE from
// KEY_DEF. The pointer to member selects the variant alternative, so the field's declared type,
// not the spelling of the default, decides the type number.
#define CAM_KEY(name, def, ...)                                                                                        \
    KEY_DEF<CAM>                                                                                                       \
    {                                                                                                                  \
#name, &CAM::name, def, __VA_ARGS__                                                                            \
    }
#define DEV_KEY(name, def, ...)                                                                                        \
    KEY_DEF<DEV>                                                                                                       \
    {                                                                                                                  \
#name, &DEV::name, def, __VA_ARGS__                                                                            \
    }
// Takes no condition or check: FAMILY_14 is fixed here and the check stays NONE, so Passes accepts
// any value for these rows. A key that needs a range has to be given a KEY_DEF with a check.
#define CAD_KEY(name, def)                                                                                             \
    KEY_DEF<CAD>                                                                                                       \
    {                                                                                                                  \
#name, &CAD::name, def, CONDITION::FAMILY_14                                                                   \
    }

// None of these rows is tied to a family. Defaults are not run through Passes, so a row with a
// check needs a default that meets it, as 2400 does for HSYNC_LENGHT and 150 for the two PHYS_RES
// keys. HARDWARE_CONFIG has a row only as a whole word; its single-bit flags come from
// SplitHardwareConfig, which has to run after the word is set. A word of 0x101 sets BIT_0 and
// BIT_8 to 1 and the other five flags to 0.
const std::vector<KEY_DEF<CAM>>& CameraKeys()
{
    // A function-local static is built on the first call, and once only even if several threads
    // arrive together, so static initialisers elsewhere can ask for the table without depending on
    // the order of source files.
    static const std::vector<KEY_DEF<CAM>> keys = {
        CAM_KEY(GAIN_RO, 100),
        CAM_KEY(GAIN_RE, 100),
        CAM_KEY(GAIN_GO, 100),
        CAM_KEY(GAIN_GE, 100),
        CAM_KEY(GAIN_BO, 100),
        CAM_KEY(GAIN_BE, 100),
        CAM_KEY(SET_VALUE_RO, 900),
        CAM_KEY(SET_VALUE_RE, 900),
        CAM_KEY(SET_VALUE_GO, 900),
        CAM_KEY(SET_VALUE_GE, 900),
        CAM_KEY(SET_VALUE_BO, 900),
        CAM_KEY(SET_VALUE_BE, 900),
        CAM_KEY(SET_WARNING_LEVEL_RO, 1023),
        CAM_KEY(SET_WARNING_LEVEL_RE, 1023),
        CAM_KEY(SET_WARNING_LEVEL_GO, 1023),
        CAM_KEY(SET_WARNING_LEVEL_GE, 1023),
        CAM_KEY(SET_WARNING_LEVEL_BO, 1023),
        CAM_KEY(SET_WARNING_LEVEL_BE, 1023),
        CAM_KEY(INTEGRATION_TIME_NS, 1000000),
        CAM_KEY(HSYNC_START, 300),
        CAM_KEY(HSYNC_LENGHT, 2400, CONDITION::ALWAYS, CHECK::POSITIVE),
        CAM_KEY(VSYNC_START, 1),
        CAM_KEY(VSYNC_LENGTH, 1000),
        CAM_KEY(SCAN_DIR, 1),
        CAM_KEY(SENSOR_NUMBER, 0),
        CAM_KEY(LINE_AVERAGE_MODE, 0),
        CAM_KEY(SCAN_LINE_REDUCTION, 0),
        CAM_KEY(NUMBER_OF_LINESHIFTS, 0),
        CAM_KEY(SCAN_PATTERN_MASK, 0),
        CAM_KEY(SCAN_PATTERN_0, 0),
        CAM_KEY(SCAN_PATTERN_1, 0),
        CAM_KEY(SCAN_PATTERN_2, 0),
        CAM_KEY(SCAN_PATTERN_3, 0),
        CAM_KEY(NUMBER_OF_ENCODER_TRANSITIONS, 0),
        CAM_KEY(ENCODER_RESOLUTION, 0),
        CAM_KEY(ENCODER_AVERAGE_IN_POW_OF_TWO, 0),
        CAM_KEY(EXTENDED_SYNC_MODE, 0),
        CAM_KEY(MAX_CLOCK_CYCLES_PER_INCREMENT, 0),
        CAM_KEY(MIN_CLOCK_CYCLES_PER_INCREMENT, 0),
        CAM_KEY(CTRL_LOW_SPEED, 0),
        CAM_KEY(CTRL_HIGH_SPEED, 0),
        CAM_KEY(NO_INCREMENTS, 0),
        CAM_KEY(USE_ENCODER, 0),
        CAM_KEY(GAMMA_VALUE, 0),
        CAM_KEY(VIDEO_OUT_MODE, 0),
        CAM_KEY(TESTPATTERN_MODE, 0),
        CAM_KEY(WHITE_BALANCE_MODE, 0),
        CAM_KEY(WHITE_BALANCE_NUMBER_OF_LINES_TOAVERAGE, 2),
        CAM_KEY(WHITE_BALANCE_START_PIXEL, 300),
        CAM_KEY(WHITE_BALANCE_NUMBER_OF_PIXEL, 32),
        CAM_KEY(USE_OFFSET_CORRECTION, 0),
        CAM_KEY(USE_SHADING_CORRECTION, 0),
        CAM_KEY(USE_EXPOSURECORRECTION_ENCODER, 0),
        CAM_KEY(LINE_MIRROR, 0),
        CAM_KEY(SHOW_WHITE_REFERENCE_BORDER, 0),
        CAM_KEY(USE_SCAN_CONDITION, 1),
        CAM_KEY(USE_SCAN_READY_MODE, 0),
        CAM_KEY(OFFSET_REF_NUMBER, 0),
        CAM_KEY(SHADING_REF_NUMBER, 0),
        CAM_KEY(USE_DITHERGENERATOR, 0),
        CAM_KEY(COLOUR_WEIGHT_RED, 127),
        CAM_KEY(COLOUR_WEIGHT_GREEN, 127),
        CAM_KEY(COLOUR_WEIGHT_BLUE, 127),
        CAM_KEY(MUX_OUT_COLOUR_SELECT, 0),
        CAM_KEY(RB_EXCHANGE, 0),
        CAM_KEY(VERTICAL_REDUCTION_PATTERN_LENGTH, 0),
        CAM_KEY(VERTICAL_REDUCTION_PATTERN, 0),
        CAM_KEY(HORIZONTAL_REDUCTION_PATTERN_LENGTH, 0),
        CAM_KEY(USE_COLOUR_LUT, 0),
        CAM_KEY(USE_SCAN_DIR_GAIN_CORRECTION, 0),
        CAM_KEY(AUTO_SET_NUMBER_OF_SCANLINES, 0),
        CAM_KEY(MAX_NUMBER_SCAN_LINES, 100000),
        CAM_KEY(VSYNC_OVERSIZE, 0),
        CAM_KEY(STOP_BY_TRIGGER_OVERRUN, 0),
        CAM_KEY(PHYS_RES_VERTICAL, 150, CONDITION::ALWAYS, CHECK::POSITIVE),
        CAM_KEY(PHYS_RES_HORIZONTAL, 150, CONDITION::ALWAYS, CHECK::POSITIVE),
        CAM_KEY(WHITE_BALANCE_REF_WITHOUT_OFFSET_CORR, 1),
        CAM_KEY(VIDEO_INSERT_MODE, 0),
        CAM_KEY(SUPPRESSED_LINES, 0),
        CAM_KEY(ENABLE_FW_TEST_PATTERN, 0),
        CAM_KEY(TRIGGER_SOURCE, 0),
        CAM_KEY(SPEED_VALUE, 0),
        CAM_KEY(PATTERN, 0),
        CAM_KEY(HARDWARE_CONFIG, 0),
        CAM_KEY(SCU_ILLUMINATION_TIMEOUT, 0),
        CAM_KEY(USE_DETAP, 0),
        CAM_KEY(OFFSET_REF_SHIFT, 0),
        CAM_KEY(SHADING_REF_SHIFT, 0),
        CAM_KEY(LINE_SYNC_PULSE, 0),
        CAM_KEY(ILLUMINATION_STRENGHT, 0),
        CAM_KEY(SMC0_HOLDING_CURRENT, 0),
        CAM_KEY(SMC1_HOLDING_CURRENT, 0),
        CAM_KEY(SMC0_MOV_CURRENT, 0),
        CAM_KEY(SMC1_MOV_CURRENT, 0),
        CAM_KEY(ScanDirBrightnessCorr, 1023),
        CAM_KEY(ScanDirBrightnessIncrement, 0),
        CAM_KEY(AREA_SHADING_MODE, 0),
        CAM_KEY(AFE_DIG_OFFSET, 16),
    };
    // The vector is const and lives until static destruction, so callers can keep the reference or
    // a pointer to a row.
    return keys;
}

// A table of its own although the keys share a section with CameraKeys: a KEY_DEF<CAM> can hold
// only pointers to members of CAMERA_PARAM. Code that handles the whole section must walk both
// tables, each with its matching record, and applying DeviceKeys alone does not set the defaults
// 1, 7 and 21.
const std::vector<KEY_DEF<DEV>>& PacketKeys()
{
    static const std::vector<KEY_DEF<DEV>> keys = {
        DEV_KEY(CORRECT_MISSING_PACKETS, 1),
        DEV_KEY(MAX_NO_OF_CONSEC_LOST_PACKETS, 7),
        DEV_KEY(MAX_NO_OF_TOTAL_LOST_PACKETS, 21),
    };
    return keys;
}

// Condition and check are independent: FOCUSMOTOR_MMperStep has both, FAMILY_12 and POSITIVE, and
// stands among rows that hold for all scanners. Whether a key applies must therefore be read from
// its row, not from its place in the table.
const std::vector<KEY_DEF<DEV>>& DeviceKeys()
{
    // Written out where a row has a check but no restriction, because members are given by
    // position and the condition before the check cannot be skipped.
    constexpr CONDITION ALL = CONDITION::ALWAYS;
    // Keeps zero out of values such as thread_pitch_mm. Passes asks for value > 0 and value <=
    // max, so 2.0 is accepted, while 0.0, -2.0, infinity and NaN are refused; NaN fails because an
    // ordered comparison with it is false.
    constexpr CHECK POS = CHECK::POSITIVE;
    // The STEP_MODE rows default to 0, which gives the factor 2^0 = 1. A value of 3 gives 8 and is
    // the highest accepted; 4 is refused.
    static const std::vector<KEY_DEF<DEV>> keys = {
        DEV_KEY(DEFAULT_STEP_MODE_MOTOR_1, 0, ALL, CHECK::STEP_MODE),
        DEV_KEY(DEFAULT_STEP_MODE_MOTOR_2, 0, ALL, CHECK::STEP_MODE),
        DEV_KEY(POSITIONING_SPEED, 0.05),
        DEV_KEY(POSITIONING_SPEED_FOCUS, 0.05),
        DEV_KEY(HOME_POSITION, 125.0),
        DEV_KEY(OFFSET_CAL_POSITION, 417.0),
        DEV_KEY(MOTOR_MOVEMENT_TIMEOUT, 60000),
        DEV_KEY(NATIVE_SCANNER_RESOLUTION, 300.0, ALL, POS),
        DEV_KEY(y_wref_start_1_mm, 300.0),
        DEV_KEY(y_wref_end_1_mm, 330.0),
        DEV_KEY(x_wref_left_1_pix, 3000),
        DEV_KEY(x_wref_1_start_pix_slave, 3000),
        DEV_KEY(y_wref_start_2_mm, 300.0),
        DEV_KEY(y_wref_end_2_mm, 330.0),
        DEV_KEY(x_wref_left_2_pix, 300), // not 3000: the second strip's default differs
        DEV_KEY(x_wref_2_start_pix_slave, 3000),
        DEV_KEY(z_max_height_document_mm, 60.0),
        DEV_KEY(x_max_mm, 635.0),
        DEV_KEY(y_max_mm, 460.0),
        DEV_KEY(y_min_mm, 0.0),
        DEV_KEY(y_start_mm, 340.0),
        DEV_KEY(y_doc_mm, 767.0),
        DEV_KEY(h_dp_mm, 1180.0, ALL, POS),
        DEV_KEY(h_spin_mm, 9010.0),
        DEV_KEY(steps_per_rotation, 90.0, ALL, POS),
        DEV_KEY(thread_pitch_mm, 2.0, ALL, POS),
        DEV_KEY(y_lightbarrier_default_pos, 700.0),
        DEV_KEY(y_focus_switch_default_pos, 700.0),
        DEV_KEY(backward_scan_pos_offset_mm, 0.0),
        DEV_KEY(h_scan_mm, 31.0),
        DEV_KEY(RAMP_PROFILE, 0),
        DEV_KEY(MOTOR_TABLE_STEPS_PER_ENTRY, 0),
        DEV_KEY(BASE_FREQ_SCANMOTOR, 3),
        DEV_KEY(BASE_FREQ_FOCUSMOTOR, 3),
        DEV_KEY(STEP_INTERPOLATION, 0),
        DEV_KEY(USE_STOP_LB_MOTOR_NORM, 0),
        DEV_KEY(NORM_MOVEMENT_FROM_CAP_LB, 20.0),
        DEV_KEY(NORM_MOVEMENT_WAY, 20.0),
        DEV_KEY(NORM_MOVEMENT_FROM_CAP_LB_FOCUS, 20.0),
        DEV_KEY(LbScanMotSignalInverse, 0),
        DEV_KEY(LbScanMotStopSignalInverse, 0),
        DEV_KEY(LbFocusMotSignalInverse, 0),
        DEV_KEY(LbFocusMotStopSignalInverse, 0),
        DEV_KEY(PRE_SCAN_CONST_SPEED_WAY, 4.0),
        DEV_KEY(SCAN_ACCELERATION, 1.0),
        DEV_KEY(SCAN_ACCELERATION_SLOW, 0.5),
        DEV_KEY(SCAN_DECELERATION, 1.5),
        DEV_KEY(MOVEMENT_ACCEL_WAY, 10.0),
        DEV_KEY(MOVEMENT_ACCEL_WAY_FOCUS, 10.0),
        DEV_KEY(RETURN_RUN_SPEED, 1.0),
        DEV_KEY(RETURN_RUN_ACCELERATION, 17.0),
        DEV_KEY(RETURN_RUN_DECCELERATION, 10.0),
        DEV_KEY(RETURN_RUN_STEP_MODE, 0, ALL, CHECK::STEP_MODE),
        DEV_KEY(EVEN_START, 0),
        DEV_KEY(RED_START, 0),
        DEV_KEY(RGB_SHIFT_ON_CCD, 0.0),
        DEV_KEY(OE_SKIP_ON_CCD, 0.0),
        DEV_KEY(CCD_PIXEL_PITCH_UM, 0.0),
        DEV_KEY(FULL_BRIGHTNESS_DECLINE, 0.0),
        DEV_KEY(FULL_BRIGHTNESS_DECLINE_1, 0.0),
        DEV_KEY(BRIGHTNESS_DECLINE_POS0, 0.0),
        DEV_KEY(BRIGHTNESS_DECLINE_POS1, 0.0),
        DEV_KEY(SCANNER_CONNECTED, 0),
        DEV_KEY(NORMALIZE_AT_SCANNER_INIT, 1),
        DEV_KEY(ROTATING_MIRROR_TRANSMISSION, 100.0),
        DEV_KEY(FOCAL_LENGHT, 100.0),
        DEV_KEY(PRINCIPLE_POINT_SEPARATION, 20.0),
        DEV_KEY(DISTANCE_SENSOR_MIRROR, 10.0),
        DEV_KEY(Y_MAX_CURVE_MM, 600.0),
        DEV_KEY(FOCUSMOTOR_MMperStep, 0.008, CONDITION::FAMILY_12, POS),
        DEV_KEY(SCAN_MOTOR_POS_TOLERANCE, 2.0),
        DEV_KEY(FOCUS_MOTOR_POS_TOLERANCE, 2.0),
        DEV_KEY(DEFAULT_SET_VALUE_POS0_RO, 950),
        DEV_KEY(DEFAULT_SET_VALUE_POS0_RE, 950),
        DEV_KEY(DEFAULT_SET_VALUE_POS0_GO, 950),
        DEV_KEY(DEFAULT_SET_VALUE_POS0_GE, 950),
        DEV_KEY(DEFAULT_SET_VALUE_POS0_BO, 950),
        DEV_KEY(DEFAULT_SET_VALUE_POS0_BE, 950),
        DEV_KEY(DEFAULT_SET_VALUE_POS1_RO, 950),
        DEV_KEY(DEFAULT_SET_VALUE_POS1_RE, 950),
        DEV_KEY(DEFAULT_SET_VALUE_POS1_GO, 950),
        DEV_KEY(DEFAULT_SET_VALUE_POS1_GE, 950),
        DEV_KEY(DEFAULT_SET_VALUE_POS1_BO, 950),
        DEV_KEY(DEFAULT_SET_VALUE_POS1_BE, 950),
        DEV_KEY(STREAMS_PER_BUFFER, 0),
        DEV_KEY(FIFO_SIZE_IN_STREAM_BUFFERS, 0),
        DEV_KEY(RasterPeriod, 4, ALL, POS),
        DEV_KEY(MinimumNumberOfLines, 80),
        DEV_KEY(MarkerDistanceMM, 430.0),
        DEV_KEY(MarkerDistanceMMSlave, 430.0),
        DEV_KEY(MtfCalPosBottom, 555.0),
        DEV_KEY(MtfCalPosTop, 125.0),
        DEV_KEY(MarkerWidthMM, 30.0),
        DEV_KEY(RadOfAttack, 400.0),
        DEV_KEY(FixedPnt_A_x, 240.0),
        DEV_KEY(MovablePnt_B_x, 55.0),
        DEV_KEY(FocusSpindlePitch, 2.0, ALL, POS),
        DEV_KEY(FocusStepsPerRotation, 200.0, ALL, POS),
        DEV_KEY(CameraRecalibratePosition, 417.0),
        DEV_KEY(CameraRecalibratePosition2, 417.0),
        DEV_KEY(CameraRecalibrateWindowHeight, 10.0),
        DEV_KEY(FocusMotDirectionToCapLB, 0),
        DEV_KEY(GScanMotorFullStepsPerMM, 1.0, ALL, POS),
        DEV_KEY(GFocusMotorFullStepsPerMM, 1.0, ALL, POS),
        DEV_KEY(MaxPosAuxDriveMM, 1000.0),
        DEV_KEY(GScanMot_InvertMotDirSig, 0),
        DEV_KEY(GScanMot_StopLbForCapture, 0),
        DEV_KEY(GFocusMot_InvertMotDirSig, 0),
        DEV_KEY(GFocusMot_StopLbForCapture, 0),
        DEV_KEY(GGeneric_UseAuxMotor, 0),
        DEV_KEY(AreaShadingDataPntDist_x, 501),
        DEV_KEY(AreaShadingDataPntDist_y, 325),
        DEV_KEY(folvex3_height_offset, 0.0),
        DEV_KEY(folvex3_y_offset, 0.0),
        DEV_KEY(DEBUG_MASK, 0),
        // Family- and type-conditional keys.
        DEV_KEY(RecalibWhiteCorrValues, 0, CONDITION::FAMILY_14),
        DEV_KEY(ResetWhiteCorrValues, 0, CONDITION::FAMILY_14),
        DEV_KEY(RemainigBlackForCombineBRef, 0, CONDITION::FAMILY_14),
        DEV_KEY(A0_mm, 81.0, CONDITION::FAMILY_15_OR_SPINDLE),
        DEV_KEY(B0_mm, 87.27, CONDITION::FAMILY_15_OR_SPINDLE),
        DEV_KEY(C0_mm, 37.0, CONDITION::FAMILY_15_OR_SPINDLE),
        DEV_KEY(Beta0, 86.99, CONDITION::FAMILY_15_OR_SPINDLE),
        DEV_KEY(IllumintionStrength_0, 500, CONDITION::FAMILY_15),
        DEV_KEY(IllumintionStrength_1, 500, CONDITION::FAMILY_15),
        DEV_KEY(IllumintionStrength_2, 500, CONDITION::FAMILY_15),
        DEV_KEY(IllumintionStrength_3, 500, CONDITION::FAMILY_15),
        DEV_KEY(START_SPINDLE_POSITION, 71.33, CONDITION::FAMILY_16),
        DEV_KEY(LEVER_LENGTH_TRIANGLE, 90.0, CONDITION::FAMILY_16),
        DEV_KEY(ANGLE_AGAINST_VERTICAL, 43.96, CONDITION::FAMILY_16),
        DEV_KEY(DISTANCE_ROTATIONPOINT_SPINDLE, 108.0, CONDITION::FAMILY_16),
        DEV_KEY(APPROXIMATION_COEFF_OFFSET, -11.0448823389406, CONDITION::FAMILY_16),
        DEV_KEY(APPROXIMATION_COEFF_LINEAR, 0.628438504751192, CONDITION::FAMILY_16),
        DEV_KEY(APPROXIMATION_COEFF_SQUARE, -8.21205184637468e-05, CONDITION::FAMILY_16),
        DEV_KEY(START_BILDWEITE, 0.0, CONDITION::FAMILY_16),
        DEV_KEY(START_OBJEKTIV_POSITION, -0.1, CONDITION::FAMILY_16),
        DEV_KEY(OFFSET_FOCUSMOTOR_STEPS, 2242.0, CONDITION::FAMILY_16),
        DEV_KEY(CURVE_APPROXIMATION_HEIGHT, 2.05673639337638, CONDITION::FAMILY_16),
        DEV_KEY(CURVE_APPROXIMATION_SCALE, 0.000100199216987368, CONDITION::FAMILY_16),
        DEV_KEY(CURVE_POLYNOM_OFFSET, 0.0, CONDITION::FAMILY_16),
        DEV_KEY(CURVE_POLYNOM_LIN, 0.0, CONDITION::FAMILY_16),
        DEV_KEY(CURVE_POLYNOM_QUA, 0.0, CONDITION::FAMILY_16),
        DEV_KEY(ZOOM_MODE, 0, CONDITION::FAMILY_16),
    };
    return keys;
}

// Rows are written by hand because the key text is not the member's name: ampl_current_lift fills
// AmplCurrentLift, which the macros above could not produce. Each key is only a suffix, so one
// table serves both motors: HoldingCurrent stands for ScanMotor_HoldingCurrent and
// FocusMotor_HoldingCurrent, and a row added here adds a key for each motor.
const std::vector<KEY_DEF<CURRENT_PROP>>& CurrentKeys()
{
    // 0 and 0.0 mean the same here, as the default is a double in each row; the member's type
    // alone decides the type number.
    static const std::vector<KEY_DEF<CURRENT_PROP>> keys = {
        {"HoldingCurrent", &CURRENT_PROP::HoldingCurrent, 0},
        {"MovingCurren", &CURRENT_PROP::MovingCurrent, 0},
        {"ScanningCurrent", &CURRENT_PROP::ScanningCurrent, 0},
        {"ampl_current_lift", &CURRENT_PROP::AmplCurrentLift, 0},
        {"accel_current_lift", &CURRENT_PROP::AccelCurrentLift, 0},
        {"accel_current_lift_scan", &CURRENT_PROP::AccelCurrentLiftScan, 0},
        {"decel_current_lift", &CURRENT_PROP::DecelCurrentLift, 0},
        {"decel_current_lift_scan", &CURRENT_PROP::DecelCurrentLiftScan, 0},
        {"dir_current_lift", &CURRENT_PROP::DirCurrentLift, 0},
        {"ampl_current_zeropos", &CURRENT_PROP::AmplCurrentZeroPos, 0.0},
        {"ampl_current_maxpos", &CURRENT_PROP::AmplCurrentMaxPos, 0.0},
    };
    return keys;
}

// These fields form a separate record and so need a separate table, yet they share the section
// with DeviceKeys, so a key name must not occur in both. ApplyDefaults fills the record for any
// family; it is Applies that gives true for 14 and false for the rest.
const std::vector<KEY_DEF<CAD>>& CadrelKeys()
{
    static const std::vector<KEY_DEF<CAD>> keys = {
        CAD_KEY(ln_start_x_L, 0),
        CAD_KEY(ln_valid_x_L, 7500),
        CAD_KEY(ln_start_x_R, 0),
        CAD_KEY(ln_valid_x_R, 7500),
        CAD_KEY(vertical_shift, 0),
        CAD_KEY(DynamicOffsetCalc, 0),
        CAD_KEY(DynamicOffsetStart, 0),
        CAD_KEY(DynamicOffsetCount, 7500),
        CAD_KEY(RecalcOffsetCorrValues, 0),
        CAD_KEY(RecalcOffsetStart, 0),
        CAD_KEY(RecalcOffsetCount, 100),
        CAD_KEY(RecalcOffsetMax, 8),
        CAD_KEY(RecalcOffsetMaxVideo, 30),
        CAD_KEY(DarkSaturationReductionLow, 20),
        CAD_KEY(DarkSaturationReductionHigh, 40),
        CAD_KEY(DarkSaturationReductionClip, 2),
    };
    return keys;
}

#undef CAM_KEY
#undef DEV_KEY
#undef CAD_KEY
} // namespace scan_setting_keys
