// The facts of the device types the three model classes serve and of the models themselves, in one place: a row
// per device type (ModelTable.cpp) and a row per model. The models' code asks these rows where the device types and
// the models differ, instead of naming device types and models where it branches.
#pragma once

namespace models
{
// The model class, where the models' shared code differs between them.
enum class EModel
{
    Brisko,
    Corvale,
    Dravik,
};

// How the scan motor moves the camera.
enum class EMechanics
{
    Mirror,  // the Brisko's scan motor turns a mirror (CScanMotorBrisko)
    Spindle, // the Corvale's spindle (CScanMotorCorvale)
    Dravik,  // the Dravik's own scan motor
};

// The variants of a family that the set-up and the calibrations tell apart.
enum class EVariant
{
    Plain,
    A1, // the A1 format: scanner kind 2 of the stream processor
    V,  // a two-part sensor: stitch columns, a reference masked outside the lit area, the rows chart
};

// The resolution class of the sensor.
enum class EResolution
{
    Standard,
    Staggered,     // staggered sensor: the stream processor's high-resolution switch from 398 dpi across
    StaggeredFine, // also the focus analysis at twice the raster from 398 dpi across
};

// The calibration chart of the geometric correction, where a device type has its own.
enum class EChart
{
    Default, // the model's (by link)
    DotShift,
    DotShiftB,
    Rows,
};

// The kind of parameter file: the reference shifts that a newer firmware package implies when it is read.
enum class EParamFile
{
    None,
    Short, // offset -2, shading -5
    Long,  // offset -4, shading -7
};

struct DEVICE_TYPE
{
    unsigned id;
    EModel family;
    bool greyOnly;   // a native grey scanner (IsNativeGrayScanner): its sensor delivers twice HSYNC_LENGHT pixels
    bool focusMotor; // the model's focus motor is fitted
    EMechanics mechanics;
    EVariant variant;
    EResolution resolution;
    int areaShadingDpi; // the resolution the area-shading distances are scaled from; 0: the native resolution
    bool bookTable;     // the 3-D module's line sync follows the scan's lines per inch
    EChart chart;
    EParamFile paramFile;
};

// The row of a device type; nullptr for a type no model row names.
const DEVICE_TYPE* FindDeviceType(unsigned id);

// The limits a scan's set-up holds its parameters to.
struct SCAN_LIMITS
{
    double resolutionTolerance; // dpi the scan resolution across may lie off the native one over the reduction
    unsigned minIntegrationNs;  // the integration time's range with an SCU that reports no time per pixel
    unsigned maxIntegrationNs;
};

// The generic scanner's limits (device type 80000, which no model row names).
const SCAN_LIMITS& GenericLimits();

// The tapped sensors a model knows.
enum class ETappedSensor
{
    TwoHalvesAnd8875, // read out in two halves (HWCFG_GREY_TWO_HALVES) or the grey 8875 (HWCFG_GREY_TAPPED_8875)
    Only8875,         // only the grey tapped 8875 sensor
};

struct MODEL_TRAITS
{
    EModel model;
    const char* logName;       // the class name the scan logs carry
    bool focusMotor;           // the model class has a focus motor (where the device type fits one)
    bool book3D;               // the classic 3-D book scan (Use3DBook) is the model's
    const char* book3DRefusal; // the refusal of Use3DBook by a model without it
    bool book3DCorrects;       // Use3DBook counts as a page correction (scan time-out, sharpening)
    bool book3DEvents;         // the 3-D module's second completion is reset before a scan
    bool imageSync;            // the simulated SCU's image sync number is read before a scan
    bool rounding;             // the grey 8875 sensor's double width is rounded up to a multiple of 4 on every link
    ETappedSensor tappedSensor;
    int scannerKind;     // the stream processor's scanner kind
    bool deviceVariants; // the device type's variant and resolution choose the scanner kind (A1: 2) and the
                         // staggered-sensor switch
    bool stitchColumns;  // the stitch columns of the V variants are set
    SCAN_LIMITS limits;
};

const MODEL_TRAITS& Traits(EModel model);

// The device type's row when it belongs to the model's family; nullptr otherwise.
const DEVICE_TYPE* DeviceTypeOf(EModel model, unsigned id);
// The model object made for a device type has a focus motor: the model has one and the variant fits it.
bool HasFocusMotor(EModel model, unsigned id);
} // namespace models
