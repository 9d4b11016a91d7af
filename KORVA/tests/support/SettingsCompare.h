// Comparing settings records field by field, for the tests of the parameter files: every keyed field of the
// key tables, the derived fields and the texts. A difference is reported by its key.
#pragma once

#include "settings/ScanSetting.h"
#include "settings/ScanSettingKeys.h"

#include <sstream>
#include <string>
#include <vector>

namespace korva_test
{
template <class R>
void CompareKeys(const R& a, const R& b, const std::vector<scan_setting_keys::KEY_DEF<R>>& keys,
                 const std::string& prefix, std::vector<std::string>& out)
{
    for (const auto& k : keys)
        std::visit(
            [&](auto member) {
                if (!(a.*member == b.*member))
                {
                    std::ostringstream s;
                    s << prefix << k.key << ": " << a.*member << " != " << b.*member;
                    out.push_back(s.str());
                }
            },
            k.field);
}

// Every field in which two camera records differ, as "KEY: a != b" (the record holds alignment gaps, so its
// bytes are not its value).
inline std::vector<std::string> CameraDifferences(const CScanSetting::CAMERA_PARAM& ca,
                                                  const CScanSetting::CAMERA_PARAM& cb)
{
    std::vector<std::string> out;
    CompareKeys(ca, cb, scan_setting_keys::CameraKeys(), "", out);
    for (int i = 0; i < 6; ++i)
        if (ca.LINEAR_GAIN[i] != cb.LINEAR_GAIN[i])
            out.push_back("LINEAR_GAIN[" + std::to_string(i) + "]");
    if (ca.HARDWARE_CONFIG_BIT_0 != cb.HARDWARE_CONFIG_BIT_0 || ca.HARDWARE_CONFIG_BIT_1 != cb.HARDWARE_CONFIG_BIT_1 ||
        ca.HARDWARE_CONFIG_BIT_2 != cb.HARDWARE_CONFIG_BIT_2 || ca.HARDWARE_CONFIG_BIT_3 != cb.HARDWARE_CONFIG_BIT_3 ||
        ca.HARDWARE_CONFIG_BIT_4 != cb.HARDWARE_CONFIG_BIT_4 || ca.HARDWARE_CONFIG_BIT_5 != cb.HARDWARE_CONFIG_BIT_5 ||
        ca.HARDWARE_CONFIG_BIT_8 != cb.HARDWARE_CONFIG_BIT_8)
        out.push_back("HARDWARE_CONFIG_BIT_*");
    if (ca.WHITE_BALANCE_MODE_INT != cb.WHITE_BALANCE_MODE_INT)
        out.push_back("WHITE_BALANCE_MODE_INT");
    return out;
}

// Every field in which two records differ, as "KEY: a != b".
inline std::vector<std::string> Differences(const CScanSetting& a, const CScanSetting& b)
{
    using namespace scan_setting_keys;
    std::vector<std::string> out;
    out = CameraDifferences(a.m_CameraIni, b.m_CameraIni);
    CompareKeys(a.m_Param, b.m_Param, DeviceKeys(), "", out);
    CompareKeys(a.m_Param, b.m_Param, PacketKeys(), "", out);
    CompareKeys(a.m_Param.ScanMotor, b.m_Param.ScanMotor, CurrentKeys(), "ScanMotor_", out);
    CompareKeys(a.m_Param.FocusMotor, b.m_Param.FocusMotor, CurrentKeys(), "FocusMotor_", out);
    CompareKeys(a.m_CadrelParam, b.m_CadrelParam, CadrelKeys(), "", out);
    auto text = [&](const char* name, const std::string& x, const std::string& y) {
        if (x != y)
            out.push_back(std::string(name) + ": '" + x + "' != '" + y + "'");
    };
    text("filter_imgProc_xDirection_name", a.m_FilterNameX.GetString(), b.m_FilterNameX.GetString());
    text("filter_imgProc_yDirection_name", a.m_FilterNameY.GetString(), b.m_FilterNameY.GetString());
    text("filter_imgProc_xDirection_path", a.m_Param.filter_imgProc_xDirection_path,
         b.m_Param.filter_imgProc_xDirection_path);
    text("filter_imgProc_yDirection_path", a.m_Param.filter_imgProc_yDirection_path,
         b.m_Param.filter_imgProc_yDirection_path);
    text("color_conversion_formula_2", a.m_Param.color_conversion_formula_2, b.m_Param.color_conversion_formula_2);
    text("m_ParamFolder", a.m_ParamFolder, b.m_ParamFolder);
    if (a.m_Param.MOTOR_TABLE_STEPS_INDEX != b.m_Param.MOTOR_TABLE_STEPS_INDEX)
        out.push_back("MOTOR_TABLE_STEPS_INDEX");
    return out;
}

// A record of a scanner of this type, with the firmware-package flag set when asked.
inline void SetScanner(CScanSetting& s, DWORD type, bool newFirmware = false)
{
    korva::SCANNER_DEVICE_INFO info{};
    info.ScannerType = type;
    if (newFirmware)
    {
        info.fw_status.QPAK_Data_Release_H = 2;
        info.fw_status.QPAK_Data_Release_MH = 3;
    }
    s.SetDeviceInfo(info);
}
} // namespace korva_test
