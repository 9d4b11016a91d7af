// The rows of the device types and of the models.
#include "models/ModelTable.h"

#include <iterator>

namespace models
{
namespace
{
constexpr EModel B = EModel::Brisko;
constexpr EModel C = EModel::Corvale;
constexpr EModel D = EModel::Dravik;
constexpr EMechanics MIRROR = EMechanics::Mirror;
constexpr EMechanics SPINDLE = EMechanics::Spindle;
constexpr EVariant PLAIN = EVariant::Plain;
constexpr EVariant A1 = EVariant::A1;
constexpr EVariant V = EVariant::V;
constexpr EResolution STD = EResolution::Standard;
constexpr EResolution STAG = EResolution::Staggered;
constexpr EResolution FINE = EResolution::StaggeredFine;
constexpr EChart CHART = EChart::Default;
constexpr EParamFile SHORT = EParamFile::Short;
constexpr EParamFile LONG = EParamFile::Long;
constexpr EParamFile NONE = EParamFile::None;

// id, family, grey-only, focus motor, mechanics, variant, resolution, area-shading dpi, book table, chart,
// parameter file
constexpr DEVICE_TYPE kDeviceTypes[] = {
    {12000, B, false, true, MIRROR, PLAIN, STD, 0, false, CHART, SHORT},
    {12002, B, false, true, MIRROR, PLAIN, STD, 0, false, CHART, SHORT},
    {12004, B, false, true, MIRROR, PLAIN, FINE, 0, true, CHART, SHORT},
    {12010, B, true, true, MIRROR, PLAIN, STD, 0, false, CHART, LONG},
    {12012, B, true, true, MIRROR, PLAIN, STD, 0, false, CHART, LONG},
    {12014, B, true, true, MIRROR, PLAIN, FINE, 0, false, CHART, LONG},
    {12020, B, false, true, MIRROR, PLAIN, STD, 0, true, EChart::DotShiftB, SHORT},
    {12050, B, false, true, MIRROR, V, STD, 0, false, EChart::Rows, SHORT},
    {12070, B, false, true, MIRROR, V, STD, 0, true, EChart::Rows, SHORT},
    {12100, B, false, true, MIRROR, A1, STD, 300, false, EChart::DotShift, SHORT},
    {12102, B, false, true, MIRROR, A1, STAG, 300, false, CHART, SHORT},
    {12110, B, false, true, MIRROR, A1, STD, 300, false, CHART, LONG},
    {12120, B, false, true, MIRROR, A1, STD, 0, true, CHART, SHORT},
    {12250, B, false, false, SPINDLE, V, FINE, 0, true, EChart::Rows, SHORT},
    {12500, B, false, true, SPINDLE, PLAIN, STAG, 0, false, CHART, NONE},
    {15000, C, false, false, SPINDLE, PLAIN, STD, 0, false, CHART, NONE},
    {16000, D, false, true, EMechanics::Dravik, PLAIN, STD, 0, false, CHART, NONE},
};

constexpr SCAN_LIMITS kModelLimits = {0.1, 269000, 10000000};
constexpr SCAN_LIMITS kGenericLimits = {5.0, 269000, 10000000};

// model, log name, focus motor, 3-D book, its refusal, 3-D book corrects, 3-D events, image sync, rounding,
// tapped sensor, scanner kind, device variants, stitch columns, limits
constexpr MODEL_TRAITS kModels[] = {
    {B, "CBrisko", true, true, nullptr, true, true, true, false, ETappedSensor::TwoHalvesAnd8875, 1, true, true,
     kModelLimits},
    {C, "CCorvale", false, false, "Folvex classic is not available with this scanner-type!", true, false, true, true,
     ETappedSensor::Only8875, 8, false, false, kModelLimits},
    {D, "CDravik", true, false, "3D-Book not supported at Dravik", false, true, false, false,
     ETappedSensor::TwoHalvesAnd8875, 9, false, true, kModelLimits},
};
} // namespace

const DEVICE_TYPE* FindDeviceType(unsigned id)
{
    for (const DEVICE_TYPE& row : kDeviceTypes)
        if (row.id == id)
            return &row;
    return nullptr;
}

const MODEL_TRAITS& Traits(EModel model)
{
    for (const MODEL_TRAITS& row : kModels)
        if (row.model == model)
            return row;
    return kModels[0];
}

const SCAN_LIMITS& GenericLimits()
{
    return kGenericLimits;
}

const DEVICE_TYPE* DeviceTypeOf(EModel model, unsigned id)
{
    const DEVICE_TYPE* row = FindDeviceType(id);
    return row != nullptr && row->family == model ? row : nullptr;
}

bool HasFocusMotor(EModel model, unsigned id)
{
    const DEVICE_TYPE* row = DeviceTypeOf(model, id);
    return Traits(model).focusMotor && (row == nullptr || row->focusMotor);
}
} // namespace models
