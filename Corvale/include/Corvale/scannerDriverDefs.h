// The numbers and callback types of the driver's C interface: result codes, option ids, driver states. Shared by
// the driver and by the programs that load it at run time; compiles as C11 and as C++.
#pragma once

// Results of the eight entries (32-bit signed).
typedef enum ERROR_TYPES
{
    ERR_OK = 0,
    ERR_UNKNOWN = -10000,
    ERR_NO_SCANNER = -9999,        // no driver object: Open has not succeeded, or Close has run
    ERR_UNSUPPORTED_PARAM = -9998, // option id not handled
    ERR_PARAM_CANNOT_WRITE = -9997,
    ERR_ILLEGAL_VALUE = -9996, // value outside the option's set or range
} ERROR_TYPES;

// Further results of the entries that ERROR_TYPES has no member for.
enum
{
    ERR_PARAM_READ_ONLY = -10011, // ControlOption: write to a read-only option
    ERR_NO_MEMORY = -10005,       // Open: no driver object; StartScan: no page buffer
};

// Option ids of ControlOption and GetOptionDescriptor; ids between them without a name are unsupported.
typedef enum PARAM_ID
{
    PARAM_LEFT = 103,            // read only, 1/1000 mm
    PARAM_TOP = 104,             // 1/1000 mm
    PARAM_WIDTH = 105,           // read only, 1/1000 mm
    PARAM_HEIGHT = 106,          // 1/1000 mm
    PARAM_MAX_X = 107,           // read only, 1/1000 mm
    PARAM_MAX_Y = 108,           // read only, 1/1000 mm
    PARAM_MODE = 109,            // SCAN_MODE_GREY or SCAN_MODE_COLOR
    PARAM_RESOLUTION = 112,      // dpi
    PARAM_WHITE_REFERENCE = 114, // 0 or 1; has no descriptor
    PARAM_GLASS_PLATE = 115,     // 0 or 1
    PARAM_AVERAGE_MODE = 116,    // lines averaged: 1, 2, 4 or 8
    PARAM_BRIGHTNESS = 120,      // -15 ... 15
    PARAM_BASE_RESOLUTION = 129, // read only, dpi
    PARAM_GAMMA = 130,           // gamma x 10
    PARAM_HIGH_QUALITY = 131,    // 1 quality, 0 speed
} PARAM_ID;

// Values of PARAM_MODE.
enum
{
    SCAN_MODE_GREY = 3,  // 8-bit grey
    SCAN_MODE_COLOR = 6, // 24-bit colour
};

// The driver state that GetState reports: exactly one of these single bits (or 0), so a caller can test a mask.
typedef enum DRIVER_STATE
{
    STATE_NONE = 0,            // nothing reported yet
    STATE_READY = 1,           // after an image was reported, and after a reset
    STATE_SCANNING = 2,        // scan running, or its motion complete
    STATE_IMAGE_AVAILABLE = 4, // reported once per page
    STATE_RESETTING = 8,
    STATE_ERROR = 16, // the last Reset failed; the reason went to the error callback and to the log
} DRIVER_STATE;

// Callbacks of SetCallbacks; the driver calls them on the scanner API's threads and ignores their results.
typedef int (*ScanFinishedFunction)(void);             // the scan motion has ended; the page is not finished yet
typedef int (*AdvanceProgressFunction)(int nProgress); // percent of the running job, when it changes
// A scan or a reset has failed: the scanner API's error word of the cause (class in the top byte, the API's error
// code below; 0x03000017 the scanner's connection was lost, 0x03000001 the scanner stopped answering), once per
// failed StartScan or Reset for which the cause is known. The log says it in words.
typedef int (*ScanErrorFunction)(int nErrorCode);

#ifdef __cplusplus
#define CORVALE_DEFS_ASSERT static_assert
#else
#define CORVALE_DEFS_ASSERT _Static_assert
#endif
CORVALE_DEFS_ASSERT(sizeof(ERROR_TYPES) == 4 && sizeof(PARAM_ID) == 4 && sizeof(DRIVER_STATE) == 4,
                    "the interface's enumerations are 32-bit");
#undef CORVALE_DEFS_ASSERT
