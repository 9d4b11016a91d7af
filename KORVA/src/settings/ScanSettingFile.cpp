// The settings record's parameter file: reading sections CAMERA_PARAMETER and DEVICE_PARAMETER into the
// record, with the family- and type-conditional keys and the values computed while reading, writing them back, and
// writing section CALIBRATION_PARAM.
#include "devicetypes/DeviceTypes.h"
#include "settings/ISettingsOwner.h"
#include "settings/ScanSetting.h"
#include "settings/ScanSettingKeys.h"

#include "KORVA/IFVPlus.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>

#include <exception>
#include <functional>
#include <sstream>
#include <stdexcept>

using namespace korva;
using namespace scan_setting_keys;

namespace
{
using CAM = CScanSetting::CAMERA_PARAM;
using DEV = CScanSetting::SCANNER_PARAM;

// Fallbacks for _ReadFromIniFileDeviceParamerter: the file name serves both filter directions, and
// the two numbers replace offsets that are still zero or negative after the read.
const char* const kDefaultFilter = "BiLin.xml";
constexpr double kDefaultHeightOffset = 11617.2047;
constexpr double kDefaultYOffset = 2005.6;

// The Get overloads let the generic lambda in ReadKeys pick the typed accessor of the file from
// the field's C++ type. BOOL is an int and takes the int overload. Strings have no overload, so
// the filter names and the colour formula are read separately.
void Get(CConfigFile& f, const char* section, const char* key, WORD& v)
{
    f.GetWord(section, key, v);
}
void Get(CConfigFile& f, const char* section, const char* key, DWORD& v)
{
    f.GetDoubleWord(section, key, v);
}
void Get(CConfigFile& f, const char* section, const char* key, int& v)
{
    f.GetInt(section, key, v);
}
void Get(CConfigFile& f, const char* section, const char* key, double& v)
{
    f.GetDouble(section, key, v);
}
// Counterparts of Get for WriteKeys. The overload chosen here decides how the value is stored, so
// changing a field's type also changes the form of its key in the file.
void Set(CConfigFile& f, const char* section, const char* key, const WORD& v)
{
    f.SetWord(section, key, v);
}
void Set(CConfigFile& f, const char* section, const char* key, const DWORD& v)
{
    f.SetDoubleWord(section, key, v);
}
void Set(CConfigFile& f, const char* section, const char* key, const int& v)
{
    f.SetInt(section, key, v);
}
void Set(CConfigFile& f, const char* section, const char* key, const double& v)
{
    f.SetDouble(section, key, v);
}

// The value goes to the log, while the exception names just the key. A string stream formats the
// value because T differs from field to field.
template <class T> [[noreturn]] void Refuse(const std::string& key, T value)
{
    std::ostringstream text;
    text << value;
    Log("Parameter %s out of range: %s\n", key.c_str(), text.str().c_str());
    throw CApiException(PARAMETER_OUT_OF_RANGE, ECL_ILLEGAL_PARAMS, "Parameter %s out of range", key.c_str());
}

// Keeps the function-pointer parameters below out of template deduction, so that null can be passed.
template <class T> struct NOT_DEDUCED
{
    using type = T;
};

// Reads every key of the table that applies to this scanner; a key that is missing or stored with another
// type keeps its field (the file's exceptions are off). skip leaves keys out; zeroOnFailure is the field
// that becomes 0 instead of passing on a failed read.
template <class R>
void ReadKeys(CConfigFile& file, const char* section, const std::string& prefix, R& record,
              const std::vector<KEY_DEF<R>>& keys, WORD family, DWORD type,
              typename NOT_DEDUCED<bool (*)(const KEY_DEF<R>&)>::type skip = nullptr,
              typename NOT_DEDUCED<const FIELD<R>*>::type zeroOnFailure = nullptr)
{
    // Fields are stored one by one in table order, so a refusal halfway leaves the earlier ones
    // already changed. ReadWith therefore runs this on a copy of the record.
    for (const KEY_DEF<R>& k : keys)
    {
        if (!Applies(k.condition, family, type) || (skip != nullptr && skip(k)))
            continue;
        const std::string key = prefix + k.key;
        // The table entry holds a pointer to a member of one of several types; visit instantiates
        // the lambda for the type at hand, which in turn selects the matching Get and Passes.
        std::visit(
            [&](auto member) {
                // Starting from the field's present value is what makes a missing key keep it. The
                // range check below then also applies to that kept value, not just to values found
                // in the file.
                auto value = record.*member;
                try
                {
                    Get(file, section, key.c_str(), value);
                }
                catch (const std::exception&)
                {
                    // An exception is swallowed for the one nominated field and passed on for the
                    // others. The zero put in its place still has to pass the range check.
                    if (zeroOnFailure == nullptr || !(*zeroOnFailure == k.field))
                        throw;
                    value = 0;
                }
                // The check comes before the assignment, so an out-of-range number never reaches
                // the record being filled.
                if (!Passes(k.check, value))
                    Refuse(key, value);
                record.*member = value;
            },
            k.field);
    }
}

// Uses the same condition as ReadKeys, so keys meant for other families or types stay in the file
// content as they were. There is no skip here: reference shifts set from the firmware package are
// written like other fields wherever their keys apply.
template <class R>
void WriteKeys(CConfigFile& file, const char* section, const std::string& prefix, const R& record,
               const std::vector<KEY_DEF<R>>& keys, WORD family, DWORD type)
{
    for (const KEY_DEF<R>& k : keys)
    {
        if (!Applies(k.condition, family, type))
            continue;
        const std::string key = prefix + k.key;
        std::visit([&](auto member) { Set(file, section, key.c_str(), record.*member); }, k.field);
    }
}

// Skip rule for ReadKeys: selects the two camera keys whose values FirmwareReferenceShifts
// supplies when the newer firmware package is present.
bool IsReferenceShift(const KEY_DEF<CAM>& k)
{
    return k.field == FIELD<CAM>(&CAM::OFFSET_REF_SHIFT) || k.field == FIELD<CAM>(&CAM::SHADING_REF_SHIFT);
}

// The reference shifts that a newer firmware package implies for a device type; false: the type has none.
bool FirmwareReferenceShifts(DWORD type, WORD family, int& offsetShift, int& shadingShift)
{
    // The outputs are written just in the Short and Long cases; for None they keep what the caller
    // passed in. A Short type, for example, yields -2 for offset and -5 for shading.
    switch (devicetypes::ReferenceShifts(type, family))
    {
    case devicetypes::EReferenceShifts::Short:
        offsetShift = -2;
        shadingShift = -5;
        return true;
    case devicetypes::EReferenceShifts::Long:
        offsetShift = -4;
        shadingShift = -7;
        return true;
    case devicetypes::EReferenceShifts::None:
        break;
    }
    return false;
}

// The folder of a path with its trailing separator: up to the last '/', else the last '\', else empty.
std::string FolderOf(const std::string& path)
{
    // A forward slash wins even if a backslash follows it. "cfg/scan.ini" gives "cfg/",
    // "C:\cfg\scan.ini" gives "C:\cfg\", and a bare "scan.ini" gives an empty folder, which leaves
    // the filter paths as plain file names.
    size_t cut = path.rfind('/');
    if (cut == std::string::npos)
        cut = path.rfind('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// The order must match the motors arrays in the read and write methods, which are indexed in
// parallel with this one.
const char* const kMotorPrefixes[2] = {"ScanMotor_", "FocusMotor_"};
} // namespace

void CScanSetting::_ReadFromIniFile(std::nullptr_t, const char* path)
{
    ReadParameterFile(path, nullptr);
}

void CScanSetting::ReadParameterFile(const char* path, const std::function<void(CScanSetting&)>& completeRead)
{
    if (path != nullptr)
    {
        // The path is assigned on the record itself, before the working copy exists, which is why
        // it survives a read that is refused later.
        m_ConfigFile.AssignIniFile(path);
        if (!m_ConfigFile.IsFileAvailable())
        {
            Log("Ini-File not found\n");
            throw CApiException(INI_FILE_NOT_FOUND, ECL_NOT_RECOVERABLE, "Cfg file is not available");
        }
        Log("Reading from %s", path);
    }
    // Must precede ReadWith: the working copy takes this folder over and builds the two filter
    // paths from it. With a null path it is derived from the file assigned earlier.
    m_ParamFolder = FolderOf(m_ConfigFile.GetAssignedFile());
    ReadWith([](CConfigFile& file) { file.DeSerialize(); }, completeRead);
}

void CScanSetting::ReadFromText(const std::string& text)
{
    // Neither the assigned path nor m_ParamFolder changes here, so the filter paths are built with
    // the folder of the last file read, or without a folder if there was none.
    ReadWith([&](CConfigFile& file) { file.DeSerializeText(text); }, nullptr);
}

void CScanSetting::ReadWith(const std::function<void(CConfigFile&)>& load,
                            const std::function<void(CScanSetting&)>& completeRead)
{
    // The file is read into a copy, which replaces the record only when everything was read, so a refused
    // file changes nothing.
    CScanSetting work(*this);
    // The content becomes the new file's alone: a key the new file lacks keeps its field's value, but is not
    // read again from an earlier file, nor written back into this one.
    work.m_ConfigFile = CConfigFile();
    // The fresh content object has no path of its own. Without this line the final assignment
    // would wipe the record's assigned file, and DeSerialize would not know what to read.
    work.m_ConfigFile.AssignIniFile(m_ConfigFile.GetAssignedFile().c_str());
    try
    {
        load(work.m_ConfigFile);
    }
    catch (const std::invalid_argument&)
    {
        // Just this exception type is translated into an API exception; others thrown while
        // loading reach the caller unchanged. In both cases the record has not been touched yet.
        throw CApiException(ERROR_IN_DATA, ECL_NOT_RECOVERABLE, "Cfg file: continuation line without its text");
    }
    // Switched off after loading, so a file that cannot be read still throws, while a missing key
    // from here on keeps its field. The switch travels into the record with the final copy.
    work.m_ConfigFile.DisableException();
    work.ReadCameraParameter();
    work._ReadFromIniFileDeviceParamerter();
    // Runs after both sections are read and their derived fields computed, so the callback sees a
    // finished copy, and throwing from it still discards the whole read.
    if (completeRead)
        completeRead(work);
    *this = work;
}

void CScanSetting::ReadCameraParameter()
{
    // The section lands in m_CameraIni alone; m_CameraAct and m_CameraProp are not changed by this
    // method.
    CAMERA_PARAM& cam = m_CameraIni;
    // With the newer firmware package the two reference-shift keys are left out, so the file
    // cannot override the values the device type implies.
    ReadKeys(m_ConfigFile, CAMERA_SECTION, "", cam, CameraKeys(), m_ScannerFamily, m_ScannerType,
             m_bNewQpakFirmware ? &IsReferenceShift : nullptr);
    // The result is ignored on purpose of the skip above: for a device type without implied shifts
    // both fields simply keep the values they had before the read.
    if (m_bNewQpakFirmware)
        FirmwareReferenceShifts(m_ScannerType, m_ScannerFamily, cam.OFFSET_REF_SHIFT, cam.SHADING_REF_SHIFT);

    // The order is that of LINEAR_GAIN. GetLinGain depends on the owner's QB47 flag, so the owner
    // has to be set before the file is read for these values to follow the right law.
    const WORD gains[6] = {cam.GAIN_RO, cam.GAIN_RE, cam.GAIN_GO, cam.GAIN_GE, cam.GAIN_BO, cam.GAIN_BE};
    for (int i = 0; i < 6; ++i)
        cam.LINEAR_GAIN[i] = GetLinGain(gains[i]);
    // Has to follow ReadKeys, since it derives the single-bit fields from the HARDWARE_CONFIG just
    // read.
    SplitHardwareConfig(cam);
    cam.WHITE_BALANCE_MODE_INT = cam.WHITE_BALANCE_MODE;
}

void CScanSetting::_ReadFromIniFileDeviceParamerter()
{
    CConfigFile& f = m_ConfigFile;
    // Nominated as the field that turns to 0 when its read throws. It is a named variable because
    // ReadKeys takes a pointer to it.
    const FIELD<DEV> backwardOffset = &DEV::backward_scan_pos_offset_mm;
    ReadKeys(f, DEVICE_SECTION, "", m_Param, DeviceKeys(), m_ScannerFamily, m_ScannerType, nullptr, &backwardOffset);
    CURRENT_PROP* motors[2] = {&m_Param.ScanMotor, &m_Param.FocusMotor};
    // One key table serves both motors; the prefix tells them apart, as in
    // ScanMotor_HoldingCurrent and FocusMotor_HoldingCurrent.
    for (int i = 0; i < 2; ++i)
        ReadKeys(f, DEVICE_SECTION, kMotorPrefixes[i], *motors[i], CurrentKeys(), m_ScannerFamily, m_ScannerType);
    ReadKeys(f, DEVICE_SECTION, "", m_CadrelParam, CadrelKeys(), m_ScannerFamily, m_ScannerType);
    // These keys stand in the camera section although their fields belong to m_Param, hence the
    // separate table. _SerializeDeviceParameter writes them back to the same section.
    ReadKeys(f, CAMERA_SECTION, "", m_Param, PacketKeys(), m_ScannerFamily, m_ScannerType);

    // Turns the table step count into its index: 80 gives 2, while a count outside the four
    // listed, such as 100, gives 0. It is recomputed on each read, so a stale index cannot remain.
    switch (m_Param.MOTOR_TABLE_STEPS_PER_ENTRY)
    {
    case 40:
        m_Param.MOTOR_TABLE_STEPS_INDEX = 1;
        break;
    case 80:
        m_Param.MOTOR_TABLE_STEPS_INDEX = 2;
        break;
    case 120:
        m_Param.MOTOR_TABLE_STEPS_INDEX = 3;
        break;
    case 160:
        m_Param.MOTOR_TABLE_STEPS_INDEX = 4;
        break;
    default:
        m_Param.MOTOR_TABLE_STEPS_INDEX = 0;
        break;
    }

    // A filter name is a file name: the record keeps it as a C string, so a value that is empty before its first
    // NUL byte is as empty as a missing one and names the default file.
    const auto filterName = [&](const char* key) {
        // A fresh local for each call: unlike the table keys, a missing filter name does not keep
        // the earlier one but falls back to the default.
        std::string value;
        f.GetString(DEVICE_SECTION, key, value);
        const char* name = value.c_str();
        return CString(*name == '\0' ? kDefaultFilter : name);
    };
    m_FilterNameX = filterName("filter_imgProc_xDirection_name");
    // Plain concatenation works because the folder keeps its trailing separator: folder "cfg/" and
    // a missing key give "cfg/BiLin.xml".
    m_Param.filter_imgProc_xDirection_path = m_ParamFolder + m_FilterNameX.GetString();
    m_FilterNameY = filterName("filter_imgProc_yDirection_name");
    m_Param.filter_imgProc_yDirection_path = m_ParamFolder + m_FilterNameY.GetString();

    // A file without the formula clears it.
    std::string formula;
    f.GetString(DEVICE_SECTION, "color_conversion_formula_2", formula);
    m_Param.color_conversion_formula_2 = formula;

    // Zero and negative values count as not set, so an offset of 0 or -5 becomes 11617.2047,
    // whether it came from the file or was already in the record.
    if (m_Param.folvex3_height_offset <= 0.0)
        m_Param.folvex3_height_offset = kDefaultHeightOffset;
    if (m_Param.folvex3_y_offset <= 0.0)
        m_Param.folvex3_y_offset = kDefaultYOffset;
}

void CScanSetting::_SerializeToIniFile(const char* path)
{
    // The new path stays assigned, so later reads and writes with a null path use this file too.
    if (path != nullptr)
        m_ConfigFile.AssignIniFile(path);
    if (!m_ConfigFile.IsFileAvailable())
        Log("No ini file assigned\n");
    // The file receives m_CameraIni. A change made just in m_CameraAct or m_CameraProp is not
    // saved by this method.
    WriteKeys(m_ConfigFile, CAMERA_SECTION, "", m_CameraIni, CameraKeys(), m_ScannerFamily, m_ScannerType);
    _SerializeDeviceParameter();
    m_ConfigFile.Serialize();
}

std::string CScanSetting::SerializeToText()
{
    // Updates m_ConfigFile in memory just as a save to disk does, so asking for the text is not a
    // read-only operation.
    WriteKeys(m_ConfigFile, CAMERA_SECTION, "", m_CameraIni, CameraKeys(), m_ScannerFamily, m_ScannerType);
    _SerializeDeviceParameter();
    return m_ConfigFile.SerializeToText();
}

void CScanSetting::_SerializeDeviceParameter()
{
    CConfigFile& f = m_ConfigFile;
    WriteKeys(f, DEVICE_SECTION, "", m_Param, DeviceKeys(), m_ScannerFamily, m_ScannerType);
    const CURRENT_PROP* motors[2] = {&m_Param.ScanMotor, &m_Param.FocusMotor};
    for (int i = 0; i < 2; ++i)
        WriteKeys(f, DEVICE_SECTION, kMotorPrefixes[i], *motors[i], CurrentKeys(), m_ScannerFamily, m_ScannerType);
    WriteKeys(f, DEVICE_SECTION, "", m_CadrelParam, CadrelKeys(), m_ScannerFamily, m_ScannerType);
    WriteKeys(f, CAMERA_SECTION, "", m_Param, PacketKeys(), m_ScannerFamily, m_ScannerType);
    // The name in use is written, so a file that lacked the key, or had it empty, gains the
    // default name on the next save.
    f.SetString(DEVICE_SECTION, "filter_imgProc_xDirection_name", m_FilterNameX.GetString());
    f.SetString(DEVICE_SECTION, "filter_imgProc_yDirection_name", m_FilterNameY.GetString());

    // Needs an owner with an engine already loaded; otherwise the hand-over is skipped. Since both
    // save paths come through here, producing text with SerializeToText updates the engine as
    // well.
    if (IFVPlus* engine = m_pScuControl != nullptr ? m_pScuControl->GetLoadedFVPlus() : nullptr)
        engine->setHebornParams(m_Param.folvex3_height_offset, m_Param.folvex3_y_offset);
}

void CScanSetting::SerializeCalibrationSection()
{
    // Starting with a copy covers the case where no file is available: the section is then added
    // to the content held in memory.
    CConfigFile file = m_ConfigFile;
    if (file.IsFileAvailable())
    {
        // The copy is emptied before loading, so that what is written back is the disk's content
        // plus this section, without unsaved edits from the record's other sections.
        file = CConfigFile();
        file.AssignIniFile(m_ConfigFile.GetAssignedFile().c_str());
        file.DeSerialize();
    }
    SetCalibrationSection(file);
    // The disk comes first: if writing throws, the record's own content does not yet claim the new
    // calibration values.
    file.Serialize();
    SetCalibrationSection(m_ConfigFile);
}

// Reads m_CalibParam and changes just the content passed in, which lets the caller apply it to the
// disk's version and to the record's. Unlike WriteKeys, it sets its keys for whatever scanner
// family is connected.
void CScanSetting::SetCalibrationSection(CConfigFile& f) const
{
    const CALIB_MACHINE_PARAM& p = m_CalibParam;
    const char* s = CALIBRATION_SECTION;
    static const char* const kChannels[6] = {"RO", "RE", "GO", "GE", "BO", "BE"};
    // Taking references to arrays of exactly six makes a wrongly sized value or suffix table a
    // compile error. Prefix "GAIN_INITIAL_" with index 2 of kChannels gives the key
    // GAIN_INITIAL_GO.
    auto words6 = [&](const std::string& prefix, const WORD(&values)[6], const char* const(&suffixes)[6]) {
        for (int i = 0; i < 6; ++i)
            f.SetWord(s, (prefix + suffixes[i]).c_str(), values[i]);
    };
    f.SetDouble(s, "TRUE_DEVICE_RESOLUTION", p.TrueHorizontalResolution);
    f.SetDouble(s, "GEOMETRIC_CORRECTION_FACTOR", p.GeometricCorrectionFactor);
    f.SetDouble(s, "MOTOR1_POSITION_AT_LB", p.CalibScanMotorPosMM);
    f.SetDouble(s, "MOTOR2_POSITION_AT_LB", p.CalibFocusMotorPosMM);
    f.SetDouble(s, "MOTOR1_POSITION_AT_LB_ZOOM1", p.CalibScanMotorPosMM_Zoom1);
    f.SetDouble(s, "MOTOR1_POSITION_AT_LB_ZOOM2", p.CalibScanMotorPosMM_Zoom2);
    f.SetDouble(s, "MOTOR1_POSITION_AT_LB_ZOOM3", p.CalibScanMotorPosMM_Zoom3);
    f.SetDouble(s, "MOTOR2_POSITION_AT_LB_ZOOM1", p.CalibFocusMotorPosMM_Zoom1);
    f.SetDouble(s, "MOTOR2_POSITION_AT_LB_ZOOM2", p.CalibFocusMotorPosMM_Zoom2);
    f.SetDouble(s, "MOTOR2_POSITION_AT_LB_ZOOM3", p.CalibFocusMotorPosMM_Zoom3);
    words6("GAIN_SET_VALUE_POS0_", p.CalibGainSetValuesPos0, kChannels);
    f.SetDouble(s, "CALIB_FOCAL_LENGTH", p.FocalLenght);
    f.SetDouble(s, "CALIB_DISTANCE_SENS_TO_MIRROR", p.DistanceSensorMirror);
    f.SetDouble(s, "CALIB_ROTATING_MIRROR_HEIGHT", p.RotatingMirrorHeight);
    words6("GAIN_SET_VALUE_POS1_", p.CalibGainSetValuesPos1, kChannels);
    words6("GAIN_INITIAL_", p.GainInitial, kChannels);
    f.SetWord(s, "MECH_POS_OFFSET", p.MechPosToleranceOffset);
    f.SetDouble(s, "CalBrightnessDecline0", p.CalBrightnessDecline0);
    f.SetDouble(s, "CalBrightnessDecline1", p.CalBrightnessDecline1);
    f.SetDouble(s, "CalBrightnessDeclinePos0", p.CalBrightnessDeclinePos0);
    f.SetDouble(s, "CalBrightnessDeclinePos1", p.CalBrightnessDeclinePos1);
    // The green suffixes differ from kChannels: index 2 goes to SLAVE_GAIN_INITIAL_GO_SLAVE, while
    // index 0 goes to SLAVE_GAIN_INITIAL_RO. Using the common table here would write different
    // keys.
    static const char* const kSlaveChannels[6] = {"RO", "RE", "GO_SLAVE", "GE_SLAVE", "BO", "BE"};
    words6("SLAVE_GAIN_INITIAL_", p.Slave_GainInitial, kSlaveChannels);
    f.SetDouble(s, "SeamPatternPosDelta_x", p.seam_pattern_pos.delta_x);
    f.SetDouble(s, "SeamPatternPosDelta_y", p.seam_pattern_pos.delta_y);
    f.SetDouble(s, "SeamPatternPosExtra1", p.seam_pattern_pos.extra1);
    f.SetDouble(s, "SeamPatternPosExtra2", p.seam_pattern_pos.extra2);
    f.SetInt(s, "PixPosWrefStart_1_Master", p.PixPosWrefStart_1_Master);
    f.SetInt(s, "PixPosWrefStart_1_Slave", p.PixPosWrefStart_1_Slave);
    f.SetInt(s, "PixPosWrefStart_2_Master", p.PixPosWrefStart_2_Master);
    f.SetInt(s, "PixPosWrefStart_2_Slave", p.PixPosWrefStart_2_Slave);
    f.SetDouble(s, "CalibScanMotorSpindlePitch", p.CalibScanMotorSpindlePitch);
    f.SetDouble(s, "CalibFocusMotorSpindlePitch", p.CalibFocusMotorSpindlePitch);
    f.SetInt(s, "CalibScanMotorInvertDirSignal", p.CalibScanMotorInvertDirSignal);
    f.SetInt(s, "CalibFocusMotorInvertDirSignal", p.CalibFocusMotorInvertDirSignal);
    f.SetDouble(s, "y_wref_start_1_mm", p.y_wref_start_1_mm);
    f.SetDouble(s, "y_wref_end_1_mm", p.y_wref_end_1_mm);
    f.SetDouble(s, "y_wref_start_2_mm", p.y_wref_start_2_mm);
    f.SetDouble(s, "y_wref_end_2_mm", p.y_wref_end_2_mm);
    // Key and field spellings differ here and in several lines below, so the key strings cannot be
    // derived from the member names.
    f.SetDouble(s, "CameraReAdjustPosition", p.CameraReadjustPos);
    f.SetDouble(s, "CameraReAdjustPosition2", p.CameraReadjustPos2);
    f.SetInt(s, "CalibPlivonSetValue_0", p.CalibPlivonSetValue_0);
    f.SetInt(s, "CalibPlivonSetValue_1", p.CalibPlivonSetValue_1);
    f.SetWord(s, "VScanStitchPos_1", p.CalibVScanStitchPosition_1);
    f.SetWord(s, "VScanStitchPos_2", p.CalibVScanStitchPosition_2);
    f.SetWord(s, "VScanStitchPos_3", p.CalibVScanStitchPosition_3);
    f.SetWord(s, "VScanStitchPos_4", p.CalibVScanStitchPosition_4);
    f.SetInt(s, "SecondAperture", p.SecondAperture);
    f.SetWord(s, "IlluminationStrength_0", p.CalibIlluminationStrength_0);
    f.SetWord(s, "IlluminationStrength_1", p.CalibIlluminationStrength_1);
    f.SetWord(s, "IlluminationStrength_2", p.CalibIlluminationStrength_2);
    f.SetWord(s, "IlluminationStrength_3", p.CalibIlluminationStrength_3);
    // The eight sets are separate members, so pointers to them are collected to allow a loop.
    // Their order fixes the set number in the key.
    const WORD(*sets[8])[6] = {&p.GainInitial_Set1, &p.GainInitial_Set2, &p.GainInitial_Set3, &p.GainInitial_Set4,
                               &p.GainInitial_Set5, &p.GainInitial_Set6, &p.GainInitial_Set7, &p.GainInitial_Set8};
    // Set numbers in the keys start at 1: i = 0 writes GAIN_INITIAL_ADD_SET1_RO to
    // GAIN_INITIAL_ADD_SET1_BE, and i = 7 writes the keys of SET8.
    for (int i = 0; i < 8; ++i)
        words6("GAIN_INITIAL_ADD_SET" + std::to_string(i + 1) + "_", *sets[i], kChannels);
}
