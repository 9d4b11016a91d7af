// The first contact with a freshly connected SCU: the parameter file's camera settings with the calibrated
// gains are written, stored in the SCU once, and a light controller behind it is given the program the
// scanner needs.
#include "scanner/Scanner.h"

#include "scu/ScanSettingScu.h"
#include "scu/ScuTags.h"
#include "scu/iScu.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>
#include <libvesk/Vesk.h>

#include <cstdio>
#include <cstring>

using namespace korva;
using namespace scutags;

namespace
{
constexpr WORD PLIVON_A0 = 140; // the program of the Cadrel A0's light controller
constexpr WORD PLIVON_DEFAULT = 141;

void SendShortTag(iScu& link, const char* command, WORD tag, WORD value)
{
    CVesk frame(command);
    frame.AddShortTag(tag, value);
    link.VeskCommand(frame.GetBuffer(), -1);
}

// The light controller's program is chosen by a text command: STX "WB 8191," id ETX.
void SendLightControllerProgram(iScu& link, int id)
{
    char text[48];
    const int length = std::snprintf(text, sizeof text, "%cWB 8191,%d%c", 0x02, id, 0x03);
    WORD data[sizeof text / 2] = {};
    std::memcpy(data, text, size_t(length));
    CVesk frame("BX", 128);
    frame.AddTag(VESK_TAG_BLOCK, TAG_LIGHT_CONTROLLER_COMMAND, data, WORD((length + 2) / 2));
    link.VeskCommand(frame.GetBuffer(), -1);
}
} // namespace

void CScanner::InitScu(iScu* scu)
{
    if (scu == nullptr || m_pSettings == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "InitScu: no scu or no settings\n");
    iScu& link = *scu;
    CScanSetting& settings = *m_pSettings;

    WORD stored = 0;
    try
    {
        stored = link.GetSettingShortTag(0, TAG_SETTINGS_STORED, 1);
    }
    catch (CApiException& e)
    {
        Log("Error in GetSettingShortTag: %s\n", e.what());
        stored = 0;
    }

    // What earlier set-ups and calibrations changed in memory is dropped.
    settings.m_CameraAct = settings.m_CameraIni;
    CScanSetting::CAMERA_PARAM& camera = settings.m_CameraAct;
    const WORD whiteBalanceMode = camera.WHITE_BALANCE_MODE;
    camera.WHITE_BALANCE_MODE = 0;

    const WORD* calibrated =
        scu == m_pScu0 ? settings.m_CalibParam.GainInitial : settings.m_CalibParam.Slave_GainInitial;
    WORD* gains[6] = {&camera.GAIN_RO, &camera.GAIN_RE, &camera.GAIN_GO,
                      &camera.GAIN_GE, &camera.GAIN_BO, &camera.GAIN_BE};
    bool anyCalibrated = false;
    for (int i = 0; i < 6; ++i)
    {
        if (calibrated[i] == 0)
            continue;
        *gains[i] = calibrated[i];
        anyCalibrated = true;
    }
    Log(anyCalibrated ? "Use calibrated gain values\n" : "Use default gain values\n");

    try
    {
        CScanSettingScu(settings).WriteAsMk(scu, 0, 0);
        camera.WHITE_BALANCE_MODE = whiteBalanceMode;
        CVesk frame("BX");
        frame.AddBinTag(TAG_SETTINGS_PENDING, 0);
        link.VeskCommand(frame.GetBuffer(), -1);
    }
    catch (CApiException& e)
    {
        // The working settings keep their white-balance mode whether or not the SCU took them.
        camera.WHITE_BALANCE_MODE = whiteBalanceMode;
        Log("Fe-Response writing default Setting: %s\n", e.what());
    }

    if (stored == 0)
    {
        Log("Burn setting one\n");
        SendShortTag(link, "MK", TAG_SETTINGS_BURN, 1);
        SendShortTag(link, "MK", TAG_SETTINGS_STORED, 1);
    }

    if (!camera.HARDWARE_CONFIG_BIT_3)
        return;
    CScanSetting::SCU_READ_ONLY_VALUES values{};
    CScanSettingScu(settings).ReadOperationalValues(scu, values, 1);
    const DWORD type = m_pOwner != nullptr ? m_pOwner->GetDeviceInfo().ScannerType : settings.m_ScannerType;
    const bool a0 = type == 14300 || type == 14310;
    const int required = a0 ? PLIVON_A0 : PLIVON_DEFAULT;
    if (!a0 && scu == m_pScu1 && m_pScu1 != nullptr)
        return;
    Log("PLIVON current release %d\n", int(values.PLIVON_RELEASE));
    if (values.PLIVON_ID == required)
    {
        Log("PLIVON ok\n");
        return;
    }
    Log("PLIVON current id %d\n", int(values.PLIVON_ID));
    if (values.PLIVON_ID != PLIVON_A0 && values.PLIVON_ID != PLIVON_DEFAULT)
    {
        Log("PLIVON unknown version %d\n", int(values.PLIVON_ID));
        return;
    }
    Log("PLIVON change to id %d\n", required);
    SendLightControllerProgram(link, required);
}
