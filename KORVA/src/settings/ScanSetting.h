// The settings record of the API object: everything the API and the scanner models know about the connected
// scanner's camera, mechanics, optics, calibration and image processing, in plain fields named after the
// parameter-file keys that fill them. The record also moves its contents to and from the parameter file
// (sections CAMERA_PARAMETER, DEVICE_PARAMETER, CALIBRATION_PARAM); what goes to and from the SCU (the settings
// command "MK", its read-back "PK", the read-outs "MS"/"PX" and the calibration block in flash space 0) is the
// record's wire form, CScanSettingScu of the SCU link's folder, which works over the record.
//
// The record has no lock: the API's job control lets one thread at a time work on it. Nothing reads it as
// bytes; only CALIB_MACHINE_PARAM has a stored layout.
#pragma once

#include "settings/ConfigFile.h"

#include "KORVA/CalibMachineParam.h"
#include "KORVA/KorvaTypes.h"

#include <winshim/strclass.h>
#include <winshim/types.h>

#include <cstddef>
#include <functional>
#include <string>

class ISettingsOwner;

// The current settings of one motor; keys ScanMotor_<suffix> and FocusMotor_<suffix>.
struct CURRENT_PROP
{
    WORD HoldingCurrent = 0;         // HoldingCurrent
    WORD MovingCurrent = 0;          // MovingCurren (the key lacks the final t)
    WORD ScanningCurrent = 0;        // ScanningCurrent
    WORD AmplCurrentLift = 0;        // ampl_current_lift
    WORD AccelCurrentLift = 0;       // accel_current_lift
    WORD AccelCurrentLiftScan = 0;   // accel_current_lift_scan
    WORD DecelCurrentLift = 0;       // decel_current_lift
    WORD DecelCurrentLiftScan = 0;   // decel_current_lift_scan
    int DirCurrentLift = 0;          // dir_current_lift
    double AmplCurrentZeroPos = 0.0; // ampl_current_zeropos, mm
    double AmplCurrentMaxPos = 0.0;  // ampl_current_maxpos, mm
};

class CScanSetting
{
public:
    // The camera settings: one field per key of section CAMERA_PARAMETER plus the derived fields. Channels are
    // always RO, RE, GO, GE, BO, BE (red, green, blue; odd and even pixels). Value-initialised to zero; the
    // defaults are set by SetScanSettingsDefaults.
    struct CAMERA_PARAM
    {
        WORD GAIN_RO, GAIN_RE, GAIN_GO, GAIN_GE, GAIN_BO, GAIN_BE; // gain register values
        WORD SET_VALUE_RO, SET_VALUE_RE, SET_VALUE_GO, SET_VALUE_GE, SET_VALUE_BO, SET_VALUE_BE;
        WORD SET_WARNING_LEVEL_RO, SET_WARNING_LEVEL_RE, SET_WARNING_LEVEL_GO, SET_WARNING_LEVEL_GE,
            SET_WARNING_LEVEL_BO, SET_WARNING_LEVEL_BE;
        DWORD INTEGRATION_TIME_NS;
        WORD HSYNC_START;
        WORD HSYNC_LENGHT; // sensor pixels per line
        WORD VSYNC_START;
        DWORD VSYNC_LENGTH;
        BOOL SCAN_DIR;
        WORD SENSOR_NUMBER, LINE_AVERAGE_MODE, SCAN_LINE_REDUCTION, NUMBER_OF_LINESHIFTS;
        WORD SCAN_PATTERN_MASK, SCAN_PATTERN_0, SCAN_PATTERN_1, SCAN_PATTERN_2, SCAN_PATTERN_3;
        BOOL USE_ENCODER;
        WORD NUMBER_OF_ENCODER_TRANSITIONS;
        DWORD ENCODER_RESOLUTION;
        WORD ENCODER_AVERAGE_IN_POW_OF_TWO, EXTENDED_SYNC_MODE, MAX_CLOCK_CYCLES_PER_INCREMENT,
            MIN_CLOCK_CYCLES_PER_INCREMENT, CTRL_LOW_SPEED, CTRL_HIGH_SPEED, NO_INCREMENTS;
        WORD GAMMA_VALUE, VIDEO_OUT_MODE, TESTPATTERN_MODE, WHITE_BALANCE_MODE;
        WORD WHITE_BALANCE_NUMBER_OF_LINES_TOAVERAGE;
        WORD WHITE_BALANCE_START_PIXEL;
        WORD WHITE_BALANCE_NUMBER_OF_PIXEL;
        BOOL USE_OFFSET_CORRECTION, USE_SHADING_CORRECTION, USE_EXPOSURECORRECTION_ENCODER, USE_COLOUR_LUT, LINE_MIRROR,
            SHOW_WHITE_REFERENCE_BORDER;
        BOOL USE_SCAN_CONDITION;
        BOOL USE_SCAN_READY_MODE;
        WORD OFFSET_REF_NUMBER, SHADING_REF_NUMBER;
        BOOL USE_DITHERGENERATOR;
        WORD COLOUR_WEIGHT_RED, COLOUR_WEIGHT_GREEN, COLOUR_WEIGHT_BLUE;
        WORD MUX_OUT_COLOUR_SELECT;
        BOOL RB_EXCHANGE;
        WORD VERTICAL_REDUCTION_PATTERN_LENGTH, VERTICAL_REDUCTION_PATTERN, HORIZONTAL_REDUCTION_PATTERN_LENGTH;
        BOOL USE_SCAN_DIR_GAIN_CORRECTION, AUTO_SET_NUMBER_OF_SCANLINES;
        DWORD MAX_NUMBER_SCAN_LINES;
        WORD VSYNC_OVERSIZE;
        BOOL STOP_BY_TRIGGER_OVERRUN;
        DWORD PHYS_RES_VERTICAL; // dpi
        WORD PHYS_RES_HORIZONTAL;
        BOOL WHITE_BALANCE_REF_WITHOUT_OFFSET_CORR;
        WORD VIDEO_INSERT_MODE, SUPPRESSED_LINES;
        WORD ScanDirBrightnessCorr;
        WORD ScanDirBrightnessIncrement;
        WORD GAIN_CORR_VALUE_3; // third value of the gain-correction tag; no key
        BOOL ENABLE_FW_TEST_PATTERN;
        int TRIGGER_SOURCE;
        WORD SPEED_VALUE;
        int PATTERN;
        WORD HARDWARE_CONFIG; // bit set; bit 1 grey two halves, bit 3 light controller, bit 8 grey tapped 8875
                              // (scu/ScuTags.h)
        DWORD SCU_ILLUMINATION_TIMEOUT;
        // Derived: bits 0 to 5 and 8 of HARDWARE_CONFIG.
        BOOL HARDWARE_CONFIG_BIT_0, HARDWARE_CONFIG_BIT_1, HARDWARE_CONFIG_BIT_2, HARDWARE_CONFIG_BIT_3,
            HARDWARE_CONFIG_BIT_4, HARDWARE_CONFIG_BIT_5, HARDWARE_CONFIG_BIT_8;
        int WHITE_BALANCE_MODE_INT; // derived: WHITE_BALANCE_MODE as int
        double LINEAR_GAIN[6];      // derived: GetLinGain of the six gains
        BOOL USE_DETAP;
        int OFFSET_REF_SHIFT, SHADING_REF_SHIFT;
        WORD LINE_SYNC_PULSE;
        WORD ILLUMINATION_STRENGHT;
        // Holding and moving currents of motor controllers 0 (scan motor) and 1 (focus motor).
        WORD SMC0_HOLDING_CURRENT, SMC1_HOLDING_CURRENT, SMC0_MOV_CURRENT, SMC1_MOV_CURRENT;
        WORD AREA_SHADING_MODE;
        WORD AFE_DIG_OFFSET;
    };

    // The device parameters: one field per key of section DEVICE_PARAMETER (three live in CAMERA_PARAMETER)
    // plus the derived fields. Positions in mm, speeds in m/s, accelerations and ways as the motion code takes
    // them. Value-initialised to zero; the defaults are set by SetScanSettingsDefaults.
    struct SCANNER_PARAM
    {
        double POSITIONING_SPEED, POSITIONING_SPEED_FOCUS;
        double HOME_POSITION;
        double OFFSET_CAL_POSITION;
        int MOTOR_MOVEMENT_TIMEOUT;       // ms
        double NATIVE_SCANNER_RESOLUTION; // dpi
        int RAMP_PROFILE;
        int MOTOR_TABLE_STEPS_INDEX; // derived: 1..4 for 40, 80, 120, 160 steps per entry, else 0
        WORD MOTOR_TABLE_STEPS_PER_ENTRY;
        int STEP_INTERPOLATION;
        int BASE_FREQ_SCANMOTOR, BASE_FREQ_FOCUSMOTOR; // step clock 0: 8 MHz, 1: 4 MHz, 2: 2 MHz, else 1 MHz
        BOOL USE_STOP_LB_MOTOR_NORM;
        double NORM_MOVEMENT_FROM_CAP_LB;
        double NORM_MOVEMENT_WAY;
        BOOL FocusMotDirectionToCapLB;
        double NORM_MOVEMENT_FROM_CAP_LB_FOCUS;
        BOOL LbScanMotSignalInverse, LbScanMotStopSignalInverse, LbFocusMotSignalInverse, LbFocusMotStopSignalInverse;
        int DEFAULT_STEP_MODE_MOTOR_1, DEFAULT_STEP_MODE_MOTOR_2; // micro-step factor; 0 the motor's own
        double PRE_SCAN_CONST_SPEED_WAY;
        double SCAN_ACCELERATION;
        double SCAN_ACCELERATION_SLOW;
        double SCAN_DECELERATION;
        double MOVEMENT_ACCEL_WAY, MOVEMENT_ACCEL_WAY_FOCUS;
        double RETURN_RUN_SPEED;
        double RETURN_RUN_ACCELERATION;
        double RETURN_RUN_DECCELERATION;
        int RETURN_RUN_STEP_MODE;
        double RGB_SHIFT_ON_CCD, OE_SKIP_ON_CCD, CCD_PIXEL_PITCH_UM;
        double FULL_BRIGHTNESS_DECLINE, FULL_BRIGHTNESS_DECLINE_1, BRIGHTNESS_DECLINE_POS0, BRIGHTNESS_DECLINE_POS1;
        double x_max_mm;
        double y_max_mm;
        double y_min_mm;
        double y_start_mm;
        double y_doc_mm;
        double h_dp_mm;
        double h_spin_mm;
        double backward_scan_pos_offset_mm;
        double steps_per_rotation;
        double thread_pitch_mm;
        double y_wref_start_1_mm;
        double y_wref_end_1_mm;
        WORD x_wref_left_1_pix;
        WORD x_wref_1_start_pix_slave;
        double y_wref_start_2_mm;
        double y_wref_end_2_mm;
        WORD x_wref_left_2_pix;
        WORD x_wref_2_start_pix_slave;
        double z_max_height_document_mm;
        double y_lightbarrier_default_pos, y_focus_switch_default_pos;
        double h_scan_mm;
        BOOL EVEN_START, RED_START, SCANNER_CONNECTED;
        BOOL NORMALIZE_AT_SCANNER_INIT; // home the motors at the end of the initialisation job
        double ROTATING_MIRROR_TRANSMISSION;
        double FOCAL_LENGHT;
        double PRINCIPLE_POINT_SEPARATION;
        double DISTANCE_SENSOR_MIRROR;
        double Y_MAX_CURVE_MM;
        double FOCUSMOTOR_MMperStep;
        double SCAN_MOTOR_POS_TOLERANCE, FOCUS_MOTOR_POS_TOLERANCE;
        WORD DEFAULT_SET_VALUE_POS0_RO, DEFAULT_SET_VALUE_POS0_RE, DEFAULT_SET_VALUE_POS0_GO, DEFAULT_SET_VALUE_POS0_GE,
            DEFAULT_SET_VALUE_POS0_BO, DEFAULT_SET_VALUE_POS0_BE;
        WORD DEFAULT_SET_VALUE_POS1_RO, DEFAULT_SET_VALUE_POS1_RE, DEFAULT_SET_VALUE_POS1_GO, DEFAULT_SET_VALUE_POS1_GE,
            DEFAULT_SET_VALUE_POS1_BO, DEFAULT_SET_VALUE_POS1_BE;
        int STREAMS_PER_BUFFER, FIFO_SIZE_IN_STREAM_BUFFERS;
        BOOL CORRECT_MISSING_PACKETS;
        WORD MAX_NO_OF_CONSEC_LOST_PACKETS;
        DWORD MAX_NO_OF_TOTAL_LOST_PACKETS;
        WORD RasterPeriod;
        WORD MinimumNumberOfLines;
        double MarkerDistanceMM, MarkerDistanceMMSlave;
        double MarkerWidthMM;
        double MtfCalPosBottom;
        double MtfCalPosTop;
        double RadOfAttack;
        double FixedPnt_A_x;
        double MovablePnt_B_x;
        double FocusSpindlePitch;
        double FocusStepsPerRotation;
        double CameraRecalibratePosition;
        double CameraRecalibrateWindowHeight;
        double CameraRecalibratePosition2;
        CURRENT_PROP ScanMotor;
        CURRENT_PROP FocusMotor;
        double GScanMotorFullStepsPerMM, GFocusMotorFullStepsPerMM;
        BOOL GScanMot_InvertMotDirSig, GScanMot_StopLbForCapture, GFocusMot_InvertMotDirSig, GFocusMot_StopLbForCapture;
        BOOL GGeneric_UseAuxMotor; // the generic scanner drives an auxiliary (focus) motor
        double MaxPosAuxDriveMM;
        int AreaShadingDataPntDist_x;
        int AreaShadingDataPntDist_y;
        double A0_mm;
        double B0_mm;
        double C0_mm;
        double Beta0;
        double START_BILDWEITE;
        double START_SPINDLE_POSITION;
        double LEVER_LENGTH_TRIANGLE;
        double ANGLE_AGAINST_VERTICAL;
        double DISTANCE_ROTATIONPOINT_SPINDLE;
        double APPROXIMATION_COEFF_OFFSET;
        double APPROXIMATION_COEFF_LINEAR;
        double APPROXIMATION_COEFF_SQUARE;
        double START_OBJEKTIV_POSITION;
        double OFFSET_FOCUSMOTOR_STEPS;
        double CURVE_APPROXIMATION_HEIGHT;
        double CURVE_APPROXIMATION_SCALE;
        double CURVE_POLYNOM_OFFSET, CURVE_POLYNOM_LIN, CURVE_POLYNOM_QUA;
        int ZOOM_MODE;
        WORD IllumintionStrength_0, IllumintionStrength_1, IllumintionStrength_2, IllumintionStrength_3;
        std::string filter_imgProc_xDirection_path; // derived: m_ParamFolder + m_FilterNameX
        std::string filter_imgProc_yDirection_path; // derived: m_ParamFolder + m_FilterNameY
        std::string color_conversion_formula_2;     // a colour conversion formula for the stream processor
        double folvex3_height_offset;               // handed to the book-page correction
        double folvex3_y_offset;
        BOOL RecalibWhiteCorrValues, ResetWhiteCorrValues;
        WORD RemainigBlackForCombineBRef;
        WORD DEBUG_MASK;
    };

    // Parameters read only for the Cadrel family (14).
    struct CADREL_PARAM
    {
        int ln_start_x_L, ln_valid_x_L, ln_start_x_R, ln_valid_x_R, vertical_shift;
        int DynamicOffsetCalc, DynamicOffsetStart, DynamicOffsetCount;
        BOOL RecalcOffsetCorrValues;
        int RecalcOffsetStart, RecalcOffsetCount, RecalcOffsetMax, RecalcOffsetMaxVideo;
        int DarkSaturationReductionLow, DarkSaturationReductionHigh, DarkSaturationReductionClip;
    };

    // Operating values of one SCU ("MS", "PK", "PX" read-outs).
    struct SCU_READ_ONLY_VALUES
    {
        WORD SET_GAIN[6];
        double LINEAR_GAIN[6];
        WORD ACTUAL_WHITE_REFERENCE[6];
        WORD HWMONITOR_TEMPERATURE_FPGA, HWMONITOR_TEMPERATURE_BOARD;
        WORD HWMONITOR_VOLTAGE_VANALOG, HWMONITOR_VOLTAGE_SUPPLY1, HWMONITOR_VOLTAGE_SUPPLY2, HWMONITOR_VOLTAGE_VACCD,
            HWMONITOR_VOLTAGE_VCORE, HWMONITOR_VOLTAGE_VIN, HWMONITOR_VOLTAGE_BOARD;
        WORD PLIVON_VALUES[16]; // the light-controller unit behind the SCU
        WORD PLIVON_ID;         // its program: 140 or 141
        WORD PLIVON_RELEASE;
        WORD ENVIRONMENT_VALUES[9]; // TAG_ENVIRONMENT_VALUES, in their order
    };

    struct SCU_READ_OFFSCORR_VALUES
    {
        DWORD OFFSET_CORR_VALUES[6];
    };

    // Builds the members and sets every default.
    CScanSetting();
    CScanSetting(const CScanSetting&) = default;
    // Copies every member (the parameter file's content, path and exception switch included) and the owner.
    CScanSetting& operator=(const CScanSetting&) = default;
    virtual ~CScanSetting() = default;

    // For a property editor: every property is enabled and every change accepted.
    virtual BOOL IsPropertyEnabled(const void* property);
    virtual BOOL PropertyChanging(const void* property, void* value);

    // The owning API object, for its QB47 flag, state, module folder and book-page correction engine. Not owned.
    void SetScuAccess(ISettingsOwner* owner)
    {
        m_pScuControl = owner;
    }
    // Assigns the parameter file; CApiException INI_FILE_NOT_FOUND (ECL_NOT_RECOVERABLE) "INI file not
    // available" when it cannot be read or lacks the magic line. The path stays assigned in either case.
    void AssignIniFile(const char* path);
    bool IsFileAvailable() const;
    // Identity of the connected SCU: scanner type, family and the firmware-package flag.
    void SetDeviceInfo(korva::SCANNER_DEVICE_INFO info);
    // Linear amplification of a gain register value; the law depends on the owner's QB47 flag.
    double GetLinGain(int gain) const;
    // The owner's QB47 flag; 0 without an owner.
    bool IsQB47() const;
    // Brings the derived fields up to date after an edit of m_CameraProp or the device parameters.
    void PropertyChanged();

    void SetScanSettingsDefaults();
    void CalibValueDefaults();
    void OpValueDefault(SCU_READ_ONLY_VALUES& values);
    void OffsCorrValDefault(SCU_READ_OFFSCORR_VALUES& values);

    // ---- the parameter file ----
    // Reads the file (path null: the assigned one) into the record, without a link: the calibration block is read
    // from an SCU by the wire form's _ReadFromIniFile(link, path). Keys missing or of another type keep their
    // values. A value that would divide or size something and is out of range refuses the whole read with
    // PARAMETER_OUT_OF_RANGE naming the key; a file that cannot be read refuses it with the file's exception. A
    // refused read leaves the record unchanged except for the assigned path and m_ParamFolder.
    void _ReadFromIniFile(std::nullptr_t noLink, const char* path);
    // As _ReadFromIniFile; completeRead, when given, works on the read copy before it replaces the record (and may
    // refuse the read by throwing).
    void ReadParameterFile(const char* path, const std::function<void(CScanSetting&)>& completeRead);
    // As _ReadFromIniFile, with the file's text given instead of a file (for tools and tests).
    void ReadFromText(const std::string& text);
    // Section DEVICE_PARAMETER and the three packet keys; part of _ReadFromIniFile.
    void _ReadFromIniFileDeviceParamerter();
    // Writes CAMERA_PARAMETER and DEVICE_PARAMETER (and every other section the file holds) to the file
    // (path null: the assigned one), replacing it whole or not at all.
    void _SerializeToIniFile(const char* path);
    // As _SerializeToIniFile, returning the file's text instead of writing it.
    std::string SerializeToText();
    // Sets the DEVICE_PARAMETER and packet keys in m_ConfigFile and hands the book-height parameters to the
    // owner's book-page correction engine when one is loaded.
    void _SerializeDeviceParameter();

    // Writes section CALIBRATION_PARAM from m_CalibParam into the parameter file as it is on disk, so that nothing
    // written there since it was read (or never read into this record) is lost, and into the record's copy. The
    // wire form's _SerializeCalibParameter calls it once the SCU holds the block.
    void SerializeCalibrationSection();

    // The defaults of the calibration block.
    static korva::CALIB_MACHINE_PARAM DefaultCalibValues();

    // ---- members ----
    CConfigFile m_ConfigFile; // the parameter file in memory, with its assigned path
    ISettingsOwner* m_pScuControl = nullptr;
    DWORD m_ScannerType = 0;  // device type of the connected scanner (10101 ... 80000)
    WORD m_ScannerFamily = 0; // m_ScannerType / 1000
    korva::SCANNER_DEVICE_INFO m_ScannerInfo{};
    bool m_bNewQpakFirmware = false; // firmware package newer than 2.2.0.4 on family 12 or 14
    std::string m_ParamFolder;       // folder of the parameter file last read, with its trailing separator
    CString m_FilterNameX;           // dewarp filter file names
    CString m_FilterNameY;
    CAMERA_PARAM m_CameraAct{};           // the settings in force: what "MK" sends and "PK" reads back
    CAMERA_PARAM m_CameraProp{};          // the property copy (also the copy last written to the SCU)
    CAMERA_PARAM m_CameraIni{};           // as read from section CAMERA_PARAMETER
    SCU_READ_ONLY_VALUES m_OpValues[2]{}; // [0] primary, [1] secondary SCU
    SCU_READ_OFFSCORR_VALUES m_OffsCorrValues[2]{};
    SCANNER_PARAM m_Param{};
    CADREL_PARAM m_CadrelParam{};
    korva::CALIB_MACHINE_PARAM m_CalibParam{};
    CString m_Comment; // sent with the settings command

private:
    // The read of _ReadFromIniFile once the file is assigned: load fills the file content of a copy, completeRead
    // (when given) finishes the copy.
    void ReadWith(const std::function<void(CConfigFile&)>& load,
                  const std::function<void(CScanSetting&)>& completeRead);
    // Section CAMERA_PARAMETER into m_CameraIni with its derived fields.
    void ReadCameraParameter();
    // Section CALIBRATION_PARAM of a file's content from m_CalibParam.
    void SetCalibrationSection(CConfigFile& file) const;
};
