// The facts of the models, in one place: a row per model (ModelTable.cpp), and the models' view of the device types'
// rows (devicetypes/DeviceTypes.h), the types a model class serves. The models' code asks these rows where the device
// types and the models differ, instead of naming device types and models where it branches.
#pragma once

#include "devicetypes/DeviceTypes.h"

namespace models
{
using devicetypes::DEVICE_TYPE;
using devicetypes::EChart;
using devicetypes::EMechanics;
using devicetypes::EModel;
using devicetypes::EResolution;
using devicetypes::EVariant;

// The row of a device type that one of the model classes Brisko, Corvale and Dravik serves; nullptr for any other.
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
