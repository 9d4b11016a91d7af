// The facts of every device type the API knows, one row per device-type code an SCU reports (DeviceTypes.cpp): the
// base name of its parameter file, the model class that serves it, the reference shifts its parameter file takes
// from a newer firmware package, and what the models tell apart (sensor, focus motor, scan mechanics, variant,
// resolution class, area shading, book table, calibration chart). It lies below every other folder of the API, so
// the API object, the models and the settings record read the same rows instead of naming device types themselves.
// The device family of a type is its code / 1000.
#pragma once

namespace devicetypes
{
// The model class that serves a device type.
enum class EModel
{
    Brisko,
    Corvale,
    Dravik,
    Generic, // the generic scanner (CGenericScanner)
    None,    // a parameter file but no model class (the families 10 and 14)
};

// How the scan motor moves the camera.
enum class EMechanics
{
    Mirror,  // the Brisko's scan motor turns a mirror (CScanMotorBrisko)
    Spindle, // the Corvale's spindle (CScanMotorCorvale), whose lever geometry the parameter file holds
    Dravik,  // the Dravik's own scan motor
    None,    // no model class of the API moves it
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

// The reference shifts that a newer firmware package implies when the parameter file is read (the file's own
// OFFSET_REF_SHIFT and SHADING_REF_SHIFT are then not read).
enum class EReferenceShifts
{
    None,  // the file's
    Short, // offset -2, shading -5
    Long,  // offset -4, shading -7
};

struct DEVICE_TYPE
{
    unsigned id = 0;                 // the device-type code
    const char* paramFile = nullptr; // base name of its parameter file in the configuration folder's PARAM/
    EModel family = EModel::None;    // the model class aInitScanner makes for it
    EReferenceShifts referenceShifts = EReferenceShifts::None;
    bool greyOnly = false; // a native grey scanner (IsNativeGrayScanner): its sensor delivers twice HSYNC_LENGHT pixels
    bool focusMotor = false; // the model's focus motor is fitted
    EMechanics mechanics = EMechanics::None;
    EVariant variant = EVariant::Plain;
    EResolution resolution = EResolution::Standard;
    int areaShadingDpi = 0; // the resolution the area-shading distances are scaled from; 0: the native resolution
    bool bookTable = false; // the 3-D module's line sync follows the scan's lines per inch
    EChart chart = EChart::Default;
};

// The row of a device type; nullptr for a code the API does not know.
const DEVICE_TYPE* Find(unsigned id);
// The reference shifts of a device type; a type of family 14 without a row of its own has the family's (Short).
EReferenceShifts ReferenceShifts(unsigned id, unsigned family);
} // namespace devicetypes
