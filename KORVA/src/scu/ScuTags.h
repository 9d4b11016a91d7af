// Every tag the host sends to the SCU or reads from its replies, by name, in one place. A tag's number means
// something only within its command and container: "PX" tag 1 reads the scan motor's counter while a "BX" long
// tag 1 sets the scan counter, and tag 824 is the white-balance mode among the settings but a voltage in the
// hardware monitor. So the groups below follow the SCU's parts, and each names the commands it serves.
//
// The SCU emulator (tools/scu-emulator) keeps its own list of these numbers, written apart from this one: the
// tests that run the host against it check each side's numbers against the other's.
#pragma once

#include <winshim/types.h>

namespace scutags
{
// ---- Containers ----
constexpr WORD TAG_SETTINGS_CONTAINER = 520;     // the settings ("MK" tags) in the "PK" settings reply
constexpr WORD TAG_MONITOR_CONTAINER = 658;      // "MS": asked for with a short tag, answered with the values in it
constexpr WORD TAG_IDENTITY_CONTAINER = 1801;    // the device identity in the "PK" settings reply
constexpr WORD TAG_2D_SHADING_CONTAINER = 0x701; // "DT": a grid of two-dimensional shading gains for flash

// ---- Motor controllers SMC0 (scan motor) and SMC1 (focus motor) ----
// "PX" read-outs.
constexpr WORD TAG_SMC0_POSITION = 1; // long: step counter
constexpr WORD TAG_SMC1_POSITION = 2;
constexpr WORD TAG_SMC0_CAPTURE_REG = 3; // long: counter captured at the light barrier
constexpr WORD TAG_SMC1_CAPTURE_REG = 4;
constexpr WORD TAG_SMC_STATE = 5; // short: run and stop bits of both controllers
// "BX" controls.
constexpr WORD TAG_SMC_START = 6;         // short: the start word
constexpr WORD TAG_SMC_STOP = 7;          // short: the controller to stop
constexpr WORD TAG_SMC_CONFIGURATION = 8; // block: controller, step mode, clock and flags, steps per entry
constexpr WORD TAG_SMC0_SET_POS = 10;     // long: counter preset
constexpr WORD TAG_SMC1_SET_POS = 11;
constexpr WORD TAG_SMC0_ENABLE = 12; // bool
constexpr WORD TAG_SMC1_ENABLE = 13;
constexpr WORD TAG_SMC0_CAPTURE = 15;     // long: capture set point; the direction and tolerance follow it
constexpr WORD TAG_SMC0_CAPTURE_DIR = 16; // bool
constexpr WORD TAG_SMC0_CAPTURE_TOL = 17; // short
constexpr WORD TAG_SMC1_CAPTURE = 18;
constexpr WORD TAG_SMC1_CAPTURE_DIR = 19;
constexpr WORD TAG_SMC1_CAPTURE_TOL = 20;
constexpr WORD TAG_AMPLITUDE_CURRENT = 0x41;    // block: the stretch of lifted current of the scan motor (SMC0 only)
constexpr WORD TAG_SMC0_DIRECTION_CURRENT = 66; // short
constexpr WORD TAG_SMC1_DIRECTION_CURRENT = 68;
constexpr WORD TAG_SMC0_RAMPS = 0x45; // block: the ramps of the table SMC0 holds, and their current lifts
constexpr WORD TAG_SMC1_RAMPS = 0x46;
constexpr WORD TAG_SMC0_STEP_MODE = 71; // short: exponent
constexpr WORD TAG_SMC1_STEP_MODE = 72;
constexpr WORD TAG_SMC0_INTERPOLATION = 78; // short
constexpr WORD TAG_SMC1_INTERPOLATION = 79;
// "BX" and "MK" (settings): the currents of the controllers.
constexpr WORD TAG_SMC0_HOLDING_CURRENT = 674; // short, mA
constexpr WORD TAG_SMC0_MOV_CURRENT = 675;
constexpr WORD TAG_SMC1_HOLDING_CURRENT = 677;
constexpr WORD TAG_SMC1_MOV_CURRENT = 678;
// The same, by controller index.
constexpr WORD TAG_SMC_ENABLE[2] = {TAG_SMC0_ENABLE, TAG_SMC1_ENABLE};
constexpr WORD TAG_SMC_CAPTURE[2] = {TAG_SMC0_CAPTURE, TAG_SMC1_CAPTURE};
constexpr WORD TAG_SMC_STEP_MODE[2] = {TAG_SMC0_STEP_MODE, TAG_SMC1_STEP_MODE};
constexpr WORD TAG_SMC_INTERPOLATION[2] = {TAG_SMC0_INTERPOLATION, TAG_SMC1_INTERPOLATION};
constexpr WORD TAG_SMC_DIRECTION_CURRENT[2] = {TAG_SMC0_DIRECTION_CURRENT, TAG_SMC1_DIRECTION_CURRENT};
constexpr WORD TAG_SMC_HOLDING_CURRENT[2] = {TAG_SMC0_HOLDING_CURRENT, TAG_SMC1_HOLDING_CURRENT};
constexpr WORD TAG_SMC_MOV_CURRENT[2] = {TAG_SMC0_MOV_CURRENT, TAG_SMC1_MOV_CURRENT};
constexpr WORD TAG_SMC_RAMPS[2] = {TAG_SMC0_RAMPS, TAG_SMC1_RAMPS};

// ---- Camera, FPGA and image stream ----
constexpr WORD TAG_ADC_VALUE = 16;      // "PX" short
constexpr WORD TAG_WHITE_BALANCE = 32;  // "BX" bool: the SCU's white balance on or off
constexpr WORD TAG_FPGA_ID = 60;        // "PX" short: the design running; "BX" short: load that design
constexpr WORD TAG_IMG_SYNC = 61;       // "PX": the image-sync number of the next scan
constexpr WORD TAG_TIME_PER_PIXEL = 62; // "PX" long, ps
constexpr WORD TAG_POWER_ON_FPGA = 63;  // "BX" short: the design loaded at power-on (all ones: none chosen)
constexpr WORD TAG_LIVE_STREAM = 572;   // bool: the live image stream ("BX"); among the settings USE_SCAN_READY_MODE
constexpr WORD TAG_LIVE_LOG = 794;      // "BX" short: 2 streams the SCU's log, 0 stops it

// ---- Lamps and ports: "PX" reads them, "BX" sets them ----
constexpr WORD TAG_LAMP_1 = 48; // bool
constexpr WORD TAG_LAMP_2 = 49;
constexpr WORD TAG_LAMP_3 = 304; // second SCU generation only
constexpr WORD TAG_LAMP_4 = 305;
constexpr WORD TAG_WORD_A_SET = 55; // short: output bits set (and read back)
constexpr WORD TAG_WORD_A_CLEAR = 56;
constexpr WORD TAG_WORD_B_SET = 57;
constexpr WORD TAG_WORD_B_CLEAR = 58;

// ---- Brightness and area shading ----
constexpr WORD TAG_PX_DP_DISTANCE_X = 23; // "PX" short: the SCU's data-point distances of the shading grid
constexpr WORD TAG_PX_DP_DISTANCE_Y = 24;
constexpr WORD TAG_DP_DISTANCE_X = 74;   // "BX" short: x data-point distance (pixels)
constexpr WORD TAG_DP_START_POINT = 75;  // first data-point row of the scan
constexpr WORD TAG_DP_START_OFFSET = 76; // lines into that row
constexpr WORD TAG_DP_DISTANCE_Y = 77;   // y data-point distance (lines)
// "BX" and "MK" block of four words: mode, start register (the correction), increment, delay.
constexpr WORD TAG_SET_GAIN_CORR_VALUES = 644;

// ---- Identity, counters, firmware and the SCU's log ----
// "BX" long tags that set them; the device's three are read back from the identity container.
constexpr WORD TAG_SCAN_COUNTER = 1;
constexpr WORD TAG_LAMP_TIME = 2; // s
constexpr WORD TAG_DEVICE_SERIAL = 3;
constexpr WORD TAG_DEVICE_TYPE = 4;
constexpr WORD TAG_DEVICE_TYPE_TEXT = 5; // block: text with its terminating zero
// Read from the top level of the "PK" settings reply.
constexpr WORD TAG_FIRMWARE_VERSION = 263; // block
constexpr WORD TAG_FIRMWARE_TEXT = 265;
constexpr WORD TAG_BOARD = 528;
constexpr WORD TAG_FPGA_VERSION = 529;
constexpr WORD TAG_SENSOR_FILE = 530;
constexpr WORD TAG_FPGA_TEXT = 597;
constexpr WORD TAG_FPGA2_VERSION = 599;
constexpr WORD TAG_FPGA2_TEXT = 600;
constexpr WORD TAG_BOARD_SERIAL_LOW = 610;
constexpr WORD TAG_BOARD_SERIAL_HIGH = 611;
constexpr WORD TAG_LAMP_COUNT = 1808; // long, s
constexpr WORD TAG_SCAN_COUNT = 1809; // long
constexpr WORD TAG_HARDWARE_INSTALLED = 1824;
constexpr WORD TAG_TRACE_MASK = 783;           // "BX" short: the SCU's half of the trace mask, read back from "PK"
constexpr WORD TAG_SET_PACKET_DESCRIPTOR = 59; // "BX" block of 33 words: the firmware package held; "PX" reads it
constexpr WORD TAG_STORE_COUNTERS = 96;        // "BX" short: the SCU stores its operation counters

// ---- Settings: the tags of "MK", the same tags in the settings container of "PK" ----
constexpr WORD TAG_SETTINGS_PENDING = 64;        // "BX" bool off: the settings sent are taken
constexpr WORD TAG_SETTINGS_BURN = 576;          // "MK" short: the settings go into the SCU's flash
constexpr WORD TAG_SETTINGS_STORED = 577;        // short: the SCU keeps its settings
constexpr WORD TAG_SET_GAIN = 448;               // block of six: the gains as set (a copy of TAG_GAINS, on request)
constexpr WORD TAG_SET_VALUES = 450;             // block of six
constexpr WORD TAG_ACTUAL_WHITE_REFERENCE = 451; // block of six, read only
constexpr WORD TAG_SET_WARNING_LEVEL = 452;      // block of six
constexpr WORD TAG_USE_EXPOSURECORRECTION_ENCODER = 545;
constexpr WORD TAG_TESTPATTERN_MODE = 546;
constexpr WORD TAG_WHITE_BALANCE_START_PIXEL = 547;
constexpr WORD TAG_WHITE_BALANCE_NUMBER_OF_PIXEL = 548;
constexpr WORD TAG_SHOW_WHITE_REFERENCE_BORDER = 550;
constexpr WORD TAG_LINE_AVERAGE_MODE = 552;
constexpr WORD TAG_GAMMA_VALUE = 553;
constexpr WORD TAG_USE_SHADING_CORRECTION = 554;
constexpr WORD TAG_USE_OFFSET_CORRECTION = 555;
constexpr WORD TAG_USE_COLOUR_LUT = 556;
constexpr WORD TAG_VSYNC_START = 560;
constexpr WORD TAG_VSYNC_LENGTH = 561; // long out, short back
constexpr WORD TAG_HSYNC_START = 562;
constexpr WORD TAG_HSYNC_LENGTH = 563;
constexpr WORD TAG_SCAN_LINE_REDUCTION = 564;
constexpr WORD TAG_USE_SCAN_CONDITION = 566;
constexpr WORD TAG_SCAN_PATTERN = 567; // block of five: the mask and the four patterns
constexpr WORD TAG_NUMBER_OF_ENCODER_TRANSITIONS = 568;
constexpr WORD TAG_NUMBER_OF_LINESHIFTS = 569;
constexpr WORD TAG_SCAN_DIR = 570;
constexpr WORD TAG_USE_ENCODER = 571;
// 572 is TAG_LIVE_STREAM (USE_SCAN_READY_MODE).
constexpr WORD TAG_STOP_BY_TRIGGER_OVERRUN = 573;
constexpr WORD TAG_USE_DITHERGENERATOR = 574;
constexpr WORD TAG_PHYS_RES_HORIZONTAL = 579;
constexpr WORD TAG_PHYS_RES_VERTICAL = 580; // long
constexpr WORD TAG_LINE_MIRROR = 582;
constexpr WORD TAG_COMMENT = 583; // block of 64: text, at most 127 characters and a zero
constexpr WORD TAG_SENSOR_NUMBER = 584;
constexpr WORD TAG_INTEGRATION_TIME = 586; // long, ns
constexpr WORD TAG_VIDEO_OUT_MODE = 613;
constexpr WORD TAG_GAINS = 615; // block of six
constexpr WORD TAG_LINE_SYNC_PULSE = 618;
constexpr WORD TAG_AUTO_SET_NUMBER_OF_SCANLINES = 624;
constexpr WORD TAG_MAX_NUMBER_SCAN_LINES = 625; // long
constexpr WORD TAG_VSYNC_OVERSIZE = 627;
constexpr WORD TAG_ENCODER = 633; // block: resolution, averaging, sync mode, clock limits, speeds, increments
constexpr WORD TAG_OFFSET_REF_NUMBER = 640;
constexpr WORD TAG_SHADING_REF_NUMBER = 641;
constexpr WORD TAG_USE_SCAN_DIR_GAIN_CORRECTION = 642;
constexpr WORD TAG_WHITE_BALANCE_NUMBER_OF_LINES = 643;
// 644 is TAG_SET_GAIN_CORR_VALUES.
constexpr WORD TAG_WHITE_BALANCE_REF_WITHOUT_OFFSET_CORR = 645;
constexpr WORD TAG_VIDEO_INSERT_MODE = 659;
constexpr WORD TAG_MUX_OUT_COLOUR_SELECT = 661;
constexpr WORD TAG_RB_EXCHANGE = 662;
constexpr WORD TAG_VERTICAL_REDUCTION_PATTERN_LENGTH = 664;
constexpr WORD TAG_VERTICAL_REDUCTION_PATTERN = 665;
constexpr WORD TAG_HORIZONTAL_REDUCTION_PATTERN_LENGTH = 666;
constexpr WORD TAG_ILLUMINATION_STRENGTH = 672;
// 674 to 678 are the controllers' currents.
constexpr WORD TAG_AREA_SHADING_MODE = 679;
constexpr WORD TAG_AFE_DIG_OFFSET = 680;
constexpr WORD TAG_USE_DETAP = 752;
constexpr WORD TAG_COLOUR_WEIGHT = 773; // block of three
constexpr WORD TAG_SUPPRESSED_LINES = 782;
constexpr WORD TAG_WHITE_BALANCE_MODE = 824;
constexpr WORD TAG_MODE_WORD = 1810; // short: test pattern, trigger source, speed and pattern packed
constexpr WORD TAG_HARDWARE_CONFIG = 1811;
// Bits of the hardware-configuration word (HARDWARE_CONFIG, sent and read back as tag 1811) that scans and
// calibrations test; the settings record also keeps them as the flags HARDWARE_CONFIG_BIT_1 and _8.
// Bit 1: a grey sensor read out in two halves; raw lines of twice HSYNC_LENGHT, shaded half by half.
constexpr WORD HWCFG_GREY_TWO_HALVES = 0x2;
// Bit 8: the 8875 grey tapped sensor, two bytes a sensor pixel; the SCU's tapped-sensor flag.
constexpr WORD HWCFG_GREY_TAPPED_8875 = 0x100;
constexpr WORD TAG_ALWAYS_ON = 1812;                // bool the settings command always sends on; never read back
constexpr WORD TAG_SCU_ILLUMINATION_TIMEOUT = 1813; // long
constexpr WORD TAG_OFFSET_REF_SHIFT = 1814;         // short, signed
constexpr WORD TAG_SHADING_REF_SHIFT = 1815;

// ---- The hardware monitor: short tags of the monitor container of "MS" ----
constexpr WORD TAG_HWMONITOR_VOLTAGE_VANALOG = 816;
constexpr WORD TAG_HWMONITOR_VOLTAGE_VCORE = 817;
constexpr WORD TAG_HWMONITOR_VOLTAGE_SUPPLY1 = 818;
constexpr WORD TAG_HWMONITOR_VOLTAGE_SUPPLY2 = 819;
constexpr WORD TAG_HWMONITOR_VOLTAGE_VACCD = 820;
constexpr WORD TAG_HWMONITOR_VOLTAGE_VIN = 821;
constexpr WORD TAG_HWMONITOR_TEMPERATURE_FPGA = 822;
constexpr WORD TAG_HWMONITOR_TEMPERATURE_BOARD = 823;
constexpr WORD TAG_HWMONITOR_VOLTAGE_BOARD = 824;
// The environment values, in the order of SCU_READ_ONLY_VALUES::ENVIRONMENT_VALUES.
constexpr WORD TAG_ENVIRONMENT_VALUES[9] = {825, 932, 928, 929, 930, 931, 933, 934, 935};

// ---- Read-outs of the second SCU generation ("PX" with the bool tag off, a block back) ----
constexpr WORD TAG_LIGHT_CONTROLLER = 21;           // the light controller's values, its id and release
constexpr WORD TAG_OFFSET_CORRECTION = 80;          // the six offset-correction values
constexpr WORD TAG_LIGHT_CONTROLLER_COMMAND = 3847; // "BX" block: a text command for the light controller

// ---- The scan window: "PA" ----
constexpr WORD TAG_WINDOW_GREY = 2305;   // container of a one-channel window
constexpr WORD TAG_WINDOW_COLOUR = 2306; // container of a three-channel window
constexpr WORD TAG_PIXELS = 2323;        // block: first pixel, pixel count
constexpr WORD TAG_LINES = 2340;         // block: first line and line count, 32 bits each
constexpr WORD TAG_MOTION = 2352;        // bool
constexpr WORD TAG_MOTION_VALUE = 2353;  // long, only with TAG_MOTION on
constexpr WORD TAG_FLAG = 2354;          // bool
} // namespace scutags
