// The keys of the parameter file, one table per record: the key, the field it fills, its default and the
// families it belongs to. The defaults, the reader and the writer of the settings record all walk these
// tables, so a key, its type number and its default are written down once.
#pragma once

#include "settings/ScanSetting.h"

#include <limits>
#include <type_traits>
#include <variant>
#include <vector>

namespace scan_setting_keys
{
constexpr const char* CAMERA_SECTION = "CAMERA_PARAMETER";
constexpr const char* DEVICE_SECTION = "DEVICE_PARAMETER";
constexpr const char* CALIBRATION_SECTION = "CALIBRATION_PARAM";

// For which scanners a key is read and written.
enum class CONDITION
{
    ALWAYS,
    FAMILY_12,
    FAMILY_14,
    FAMILY_15_OR_SPINDLE, // the spindle's lever geometry: the Corvale family and every type on its spindle
    FAMILY_15,
    FAMILY_16,
};

// What a value read from a file or the SCU must satisfy before it is used, else it is refused with
// PARAMETER_OUT_OF_RANGE. POSITIVE guards the values that divide or size something; STEP_MODE the exponent of
// a micro-step factor 2^m (0 to 3, -1 unknown, -2 keep), which the motor code shifts by.
enum class CHECK
{
    NONE,
    POSITIVE,
    STEP_MODE,
};

// A field of record R: WORD keys are type 3, DWORD 4, int and BOOL 1, double 5.
template <class R> using FIELD = std::variant<WORD R::*, DWORD R::*, int R::*, double R::*>;

template <class R> struct KEY_DEF
{
    const char* key;
    FIELD<R> field;
    double def; // the default, exact for every integer type
    CONDITION condition = CONDITION::ALWAYS;
    CHECK check = CHECK::NONE;
};

bool Applies(CONDITION condition, WORD family, DWORD type);

// Whether value passes check; a double must also be finite.
template <class T> bool Passes(CHECK check, T value)
{
    switch (check)
    {
    case CHECK::POSITIVE:
        return value > T(0) && value <= std::numeric_limits<T>::max();
    case CHECK::STEP_MODE:
        return value >= T(-2) && value <= T(3);
    case CHECK::NONE:
        break;
    }
    return true;
}

// Section CAMERA_PARAMETER: the fields of CAMERA_PARAM, in the reader's order.
const std::vector<KEY_DEF<CScanSetting::CAMERA_PARAM>>& CameraKeys();
// The three packet keys: fields of SCANNER_PARAM kept in section CAMERA_PARAMETER.
const std::vector<KEY_DEF<CScanSetting::SCANNER_PARAM>>& PacketKeys();
// Section DEVICE_PARAMETER: the plain fields of SCANNER_PARAM, in the reader's order.
const std::vector<KEY_DEF<CScanSetting::SCANNER_PARAM>>& DeviceKeys();
// The eleven key suffixes of a motor's CURRENT_PROP, after "ScanMotor_" or "FocusMotor_".
const std::vector<KEY_DEF<CURRENT_PROP>>& CurrentKeys();
// Section DEVICE_PARAMETER, family 14 only.
const std::vector<KEY_DEF<CScanSetting::CADREL_PARAM>>& CadrelKeys();

// The seven flags of bits 0 to 5 and 8 of HARDWARE_CONFIG.
inline void SplitHardwareConfig(CScanSetting::CAMERA_PARAM& c)
{
    const unsigned config = c.HARDWARE_CONFIG;
    c.HARDWARE_CONFIG_BIT_0 = (config >> 0) & 1;
    c.HARDWARE_CONFIG_BIT_1 = (config >> 1) & 1;
    c.HARDWARE_CONFIG_BIT_2 = (config >> 2) & 1;
    c.HARDWARE_CONFIG_BIT_3 = (config >> 3) & 1;
    c.HARDWARE_CONFIG_BIT_4 = (config >> 4) & 1;
    c.HARDWARE_CONFIG_BIT_5 = (config >> 5) & 1;
    c.HARDWARE_CONFIG_BIT_8 = (config >> 8) & 1;
}

// Sets every field of the table to its default.
template <class R> void ApplyDefaults(R& record, const std::vector<KEY_DEF<R>>& keys)
{
    for (const KEY_DEF<R>& k : keys)
        std::visit(
            [&](auto member) {
                using T = std::remove_reference_t<decltype(record.*member)>;
                record.*member = static_cast<T>(k.def);
            },
            k.field);
}
} // namespace scan_setting_keys
