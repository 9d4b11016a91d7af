// The rows of the models, and the models' view of the device types' rows.
#include "models/ModelTable.h"

#include <iterator>

namespace models
{
namespace
{
constexpr EModel B = EModel::Brisko;
constexpr EModel C = EModel::Corvale;
constexpr EModel D = EModel::Dravik;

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
    const DEVICE_TYPE* row = devicetypes::Find(id);
    if (row == nullptr)
        return nullptr;
    switch (row->family)
    {
    case EModel::Brisko:
    case EModel::Corvale:
    case EModel::Dravik:
        return row;
    case EModel::Generic:
    case EModel::None:
        break;
    }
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
