// The rows of the device types, each field set by its name; a field a row does not set keeps the default of
// DEVICE_TYPE (no model class, the file's reference shifts, no focus motor, plain standard sensor, default chart).
#include "devicetypes/DeviceTypes.h"

namespace devicetypes
{
namespace
{
// A row under construction: every setter is named after the field it sets and gives the row back.
class ROW : public DEVICE_TYPE
{
    // Defined ahead of the setters, so that they can be evaluated as constants.
    template <class T> constexpr ROW With(T DEVICE_TYPE::*field, T v) const
    {
        ROW r = *this;
        r.*field = v;
        return r;
    }

public:
    constexpr ROW(unsigned code, const char* file)
    {
        id = code;
        paramFile = file;
    }
    constexpr ROW Family(EModel v) const
    {
        return With(&DEVICE_TYPE::family, v);
    }
    constexpr ROW ReferenceShifts(EReferenceShifts v) const
    {
        return With(&DEVICE_TYPE::referenceShifts, v);
    }
    constexpr ROW GreyOnly() const
    {
        return With(&DEVICE_TYPE::greyOnly, true);
    }
    constexpr ROW FocusMotor() const
    {
        return With(&DEVICE_TYPE::focusMotor, true);
    }
    constexpr ROW Mechanics(EMechanics v) const
    {
        return With(&DEVICE_TYPE::mechanics, v);
    }
    constexpr ROW Variant(EVariant v) const
    {
        return With(&DEVICE_TYPE::variant, v);
    }
    constexpr ROW Resolution(EResolution v) const
    {
        return With(&DEVICE_TYPE::resolution, v);
    }
    constexpr ROW AreaShadingDpi(int v) const
    {
        return With(&DEVICE_TYPE::areaShadingDpi, v);
    }
    constexpr ROW BookTable() const
    {
        return With(&DEVICE_TYPE::bookTable, true);
    }
    constexpr ROW Chart(EChart v) const
    {
        return With(&DEVICE_TYPE::chart, v);
    }
};

// The Brisko family's common facts: a focus motor and the mirror mechanics.
constexpr ROW Brisko(unsigned code, const char* file)
{
    return ROW(code, file).Family(EModel::Brisko).FocusMotor().Mechanics(EMechanics::Mirror);
}

constexpr EReferenceShifts SHORT = EReferenceShifts::Short;
constexpr EReferenceShifts LONG = EReferenceShifts::Long;

constexpr DEVICE_TYPE kDeviceTypes[] = {
    ROW(10101, "Hallix_A1"),
    ROW(10111, "Hallix_A1"),
    ROW(10102, "Hallix_A2"),
    ROW(10112, "Hallix_A2"),
    ROW(10103, "Hallix_A1_600"),
    ROW(10113, "Hallix_A1_600"),
    ROW(10104, "Hallix_A0_400"),
    ROW(10114, "Hallix_A0_400"),
    Brisko(12000, "Brisko").ReferenceShifts(SHORT),
    Brisko(12002, "Brisko_SP").ReferenceShifts(SHORT),
    Brisko(12004, "Brisko_SP_2").ReferenceShifts(SHORT).Resolution(EResolution::StaggeredFine).BookTable(),
    Brisko(12010, "Brisko_gray").ReferenceShifts(LONG).GreyOnly(),
    Brisko(12012, "Brisko_gray_SP").ReferenceShifts(LONG).GreyOnly(),
    Brisko(12014, "Brisko_gray_SP_2").ReferenceShifts(LONG).GreyOnly().Resolution(EResolution::StaggeredFine),
    Brisko(12020, "Brisko_A2_HR").ReferenceShifts(SHORT).BookTable().Chart(EChart::DotShiftB),
    Brisko(12050, "Brisko_V").ReferenceShifts(SHORT).Variant(EVariant::V).Chart(EChart::Rows),
    Brisko(12070, "Brisko_V_HR").ReferenceShifts(SHORT).Variant(EVariant::V).BookTable().Chart(EChart::Rows),
    Brisko(12100, "Brisko_A1").ReferenceShifts(SHORT).Variant(EVariant::A1).AreaShadingDpi(300).Chart(EChart::DotShift),
    Brisko(12102, "Brisko_A1_2")
        .ReferenceShifts(SHORT)
        .Variant(EVariant::A1)
        .Resolution(EResolution::Staggered)
        .AreaShadingDpi(300),
    Brisko(12110, "Brisko_A1_gray").ReferenceShifts(LONG).Variant(EVariant::A1).AreaShadingDpi(300),
    Brisko(12120, "Brisko_A1_HR").ReferenceShifts(SHORT).Variant(EVariant::A1).BookTable(),
    // The two Brisko variants on the Corvale's spindle; the 12250 has no focus motor.
    ROW(12250, "Brisko_2_V")
        .Family(EModel::Brisko)
        .ReferenceShifts(SHORT)
        .Mechanics(EMechanics::Spindle)
        .Variant(EVariant::V)
        .Resolution(EResolution::StaggeredFine)
        .BookTable()
        .Chart(EChart::Rows),
    Brisko(12500, "Gorvan").Mechanics(EMechanics::Spindle).Resolution(EResolution::Staggered),
    ROW(14100, "Cadrel_A1").ReferenceShifts(SHORT),
    ROW(14110, "Cadrel_A1").ReferenceShifts(SHORT),
    ROW(14200, "Cadrel_A2").ReferenceShifts(SHORT),
    ROW(14210, "Cadrel_A2").ReferenceShifts(SHORT),
    ROW(14220, "Cadrel_A2_RT").ReferenceShifts(SHORT),
    ROW(14300, "Cadrel_A0").ReferenceShifts(SHORT),
    ROW(14310, "Cadrel_A0").ReferenceShifts(SHORT),
    ROW(15000, "Corvale").Family(EModel::Corvale).Mechanics(EMechanics::Spindle),
    ROW(16000, "Dravik").Family(EModel::Dravik).FocusMotor().Mechanics(EMechanics::Dravik),
    ROW(80000, "GENERIC").Family(EModel::Generic),
};
static_assert(sizeof kDeviceTypes / sizeof kDeviceTypes[0] == 33, "33 device types");
} // namespace

const DEVICE_TYPE* Find(unsigned id)
{
    for (const DEVICE_TYPE& row : kDeviceTypes)
        if (row.id == id)
            return &row;
    return nullptr;
}

EReferenceShifts ReferenceShifts(unsigned id, unsigned family)
{
    if (const DEVICE_TYPE* row = Find(id))
        return row->referenceShifts;
    return family == 14 ? EReferenceShifts::Short : EReferenceShifts::None;
}
} // namespace devicetypes
