// Public types of the scanner API: job numbers, API states, the scan parameters, the device identity and the
// smaller records of the API's operations. The error codes and classes come from korvabase.
#pragma once

#include <korvabase/KorvaErrors.h>
#include <winshim/types.h>

#include <cstddef>

namespace korva
{

// The asynchronous jobs of the API.
enum PROCESS_ID
{
    PROC_IDLE = 0,
    PROC_INIT_SCANNER = 1,
    PROC_SET_USER_DATA = 2,
    PROC_GET_USER_DATA = 3,
    PROC_BALANCE_WHITE = 4,
    PROC_MOVE_SCANNER_HOME = 5,
    PROC_NORMALIZE_SCAN_MOTOR = 6,
    PROC_NORMALIZE_FOCUS_MOTOR = 7,
    PROC_NORMALIZE_ALL_MOTORS = 8,
    PROC_SCAN = 9,
    PROC_RELOAD_FPGA = 10,
    PROC_CALIB_CAM_ALIGNMENT = 11,
    PROC_RECALIBRATE_OFFSET = 12,
    PROC_MOVE_SCANNER = 13,
    PROC_MOVE_FOCUS = 14,
    PROC_MOVE_BOTH_MOTORS = 15,
    PROC_CALIBRATE_FOCUS = 16,
    PROC_CALIBRATE_POSITION = 17,
    PROC_ADJUST_WHITE_LEVEL = 18,
    PROC_CALIBRATE_GEOMETRIC_CORR = 19,
    PROC_SET_GEO_CAL_DATA = 20,
    PROC_DOWNLOAD_QPAK = 21,
    PROC_SEND_VESK = 22,
    PROC_CALIB_3D = 23,
    PROC_CALIB_2D_SHADING = 24,
};

// State of the API object.
enum KORVA_STATUS
{
    KOV_UNINIT = 0,
    KOV_INIT = 1,
    KOV_READY = 2,
    KOV_SCAN_READY = 3,
    KOV_BUSY = 4,
    KOV_SCANNING = 5,
    KOV_LIVE_MODE = 6,
    KOV_ERROR = 7,
};

// Where the carriage goes after a scan.
enum RMODE
{
    RMOD_IDLE = 0,
    RMOD_RETURN_TO_START_POSITION = 1,
    RMOD_RETURN_TO_WHITE_REF_POSITION = 2,
    RMOD_RETURN_TO_AOI_TOP_POSITION = 3,
};

enum FPGA_ID
{
    PRIMARY_FPGA = 0,
    SECONDARY_FPGA = 1,
};

// Control-unit selectors; operations taking an int SCU number use 0 for the primary and 1 for the secondary.
enum
{
    ALL_SCU = -1,
    MASTER_SCU = 0,
    SLAVE_SCU = 1,
};

struct SCAN_PARAM
{
    struct ROI // millimetres
    {
        float top;
        float bottom;
        float left;
        float right;
    } roi;
    struct USM
    {
        int Strength;
        int Threshold;
        int Radius;
    } usm;
    struct SCANMODE
    {
        float OutputResolutionCcdDir;
        float OutputResolutionScanDir;
        float ScanResolutionCcdDir;
        float ScanResolutionScanDir;
        int BitsPerChannel;
        int ChannelCount;
        int AverageMode;
        int HorReductionMode;
        int ShadingReferenceNr;
        int OffsetReferenceNr;
        int WhiteRefPosNr;
        int StepMode;
        float IntegrationTime;
        const char* CalFile;
        float Brightness;
        float Gamma;
        BOOL UseBlackReferenz;
        BOOL UseLineShadingCorrection;
        int BrightnessTracingMode;
        BOOL UseDestagLineshift;
        BOOL UseColourAberrationCorrection;
        BOOL Use3DBook;
        BOOL Use3DFingerRemovalSide;
        BOOL Use3DFingerRemovalBottom;
        int CalMode3DBook;
        BOOL UseFolvexPlus;
        BOOL UseUnsharpMask;
        BOOL UseFilterDewarping;
        BOOL OmitFocusTracing;
        BOOL ShowWhiteRefBorder;
        int ReturnMode; // an RMODE value
        BOOL OmitImageProcessing;
        BOOL OmitScanMotion;
        int nTestImage;
        int AreaShadingMode;
        int ColorConversionMode;
        BOOL UseGreylevelRedistribution;
        BOOL Use3DShadingMode;
    } scanmode;
};

static_assert(sizeof(SCAN_PARAM::SCANMODE) == 160, "SCANMODE layout");
static_assert(offsetof(SCAN_PARAM::SCANMODE, IntegrationTime) == 48 && offsetof(SCAN_PARAM::SCANMODE, CalFile) == 56 &&
                  offsetof(SCAN_PARAM::SCANMODE, UseBlackReferenz) == 72 &&
                  offsetof(SCAN_PARAM::SCANMODE, Use3DShadingMode) == 156,
              "SCANMODE layout");
static_assert(sizeof(SCAN_PARAM) == 192 && offsetof(SCAN_PARAM, usm) == 16 && offsetof(SCAN_PARAM, scanmode) == 32,
              "SCAN_PARAM layout");

// Identity of a scanner and its control unit; texts are NUL-terminated within their length.
struct SCANNER_DEVICE_INFO
{
    DWORD ScannerType;
    DWORD SerialNumberDevice;
    char ScannerTypeText[20];
    DWORD SerialNumberScuBoard;
    WORD FirmwareVers;
    WORD FirmwareVersM;
    WORD FirmwareVersL;
    char FirmwareText[40];
    BYTE BoardRev;
    BYTE TypeOfBoard;
    WORD FpgaVersion;
    char FpgaVersionText[40];
    WORD SecondaryFpgaVersion;
    char SecondaryFpgaVersionText[40];
    WORD SensorFileId;
    char SensorFileText[40];
    DWORD ScanCount;
    DWORD LampOpCountSec;
    BOOL FolvexAvailable;
    struct FIRMWARE_STATUS
    {
        BOOL QPAK_Valid;
        WORD QPAK_Variant;
        WORD QPAK_Data_Release_H;
        WORD QPAK_Data_Release_MH;
        WORD QPAK_Data_Release_ML;
        WORD QPAK_Data_Release_L;
        char QPAK_PackText[50];
    } fw_status;
    WORD HardwareInstalled;
};

static_assert(sizeof(SCANNER_DEVICE_INFO::FIRMWARE_STATUS) == 64, "FIRMWARE_STATUS layout");
static_assert(offsetof(SCANNER_DEVICE_INFO, SerialNumberScuBoard) == 28 &&
                  offsetof(SCANNER_DEVICE_INFO, FirmwareText) == 38 && offsetof(SCANNER_DEVICE_INFO, BoardRev) == 78 &&
                  offsetof(SCANNER_DEVICE_INFO, SensorFileText) == 166 &&
                  offsetof(SCANNER_DEVICE_INFO, ScanCount) == 208 && offsetof(SCANNER_DEVICE_INFO, fw_status) == 220 &&
                  offsetof(SCANNER_DEVICE_INFO, HardwareInstalled) == 284 && sizeof(SCANNER_DEVICE_INFO) == 288,
              "SCANNER_DEVICE_INFO layout");

// Results and search parameters of the 3-D book search.
struct BOOK_3D_RES
{
    RECT* pPageLocation; // the caller's array
    int nMaxRect;        // its capacity
    int nFoundPages;
    int nResult;
    int nLostImages;
    int nError;
    int nBorderTreatment;
    int nSearchToleranceVertical;
    int nSearchToleranceHorizontal;
    int nUsedSearchMethod;
    float recommendedRotationAngle;
};

static_assert(sizeof(BOOK_3D_RES) == 48 && offsetof(BOOK_3D_RES, nMaxRect) == 8 &&
                  offsetof(BOOK_3D_RES, recommendedRotationAngle) == 44,
              "BOOK_3D_RES layout");

// The currents of one stepper motor controller.
struct MOTOR_CURRENT_PAR
{
    WORD HoldingCurrent;
    WORD MovingCurrent;
    WORD MovingCurrentScan;
    WORD ExtraCurrAccel;
    WORD ExtraCurrAccelScan;
    WORD ExtraCurrDecel;
    WORD ExtraCurrDecelScan;
    short ExtraCurrDirection;
    WORD ExtraCurrPosition;
};

static_assert(sizeof(MOTOR_CURRENT_PAR) == 18 && offsetof(MOTOR_CURRENT_PAR, ExtraCurrPosition) == 16,
              "MOTOR_CURRENT_PAR layout");

// The calibration result record of the optional 3-D book module; its layout is the module's.
struct BOOK_3D_CALIBRATION_RES;

} // namespace korva
