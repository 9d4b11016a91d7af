// The device, motion and calibration operations of IKorva: the user-data block, the white balance, homing and
// motor normalising, the calibrations no model of this system implements, the device identity, the height
// sensor and the I/O bits, the FPGA choice, the motor currents and the bus reset. The asynchronous ones check
// their states (and the idle job thread where they ask for it) and start their job; the synchronous ones reach
// the scanner object or a link and turn its CApiException into the stored word.
#include "api/ApiStates.h"
#include "api/Korva.h"

#include "scanner/Scanner.h"
#include "scu/FlashSpaces.h"
#include "scu/ScuTags.h"
#include "scu/iScu.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>
#include <libvesk/Vesk.h>

#include <cstring>

using namespace korva;
using namespace scutags;
using namespace api_states;

namespace
{
constexpr WORD USER_DATA_SPACE = 1;
constexpr int kPowerOnFpgaTimeoutMs = 8000;

const unsigned kInitToScanReady = kInitOrReady;
const unsigned kFromReady = kAboveInit; // KOV_READY and above

const CScuControl::JOB_START_RULE kNormalizeRule = {kReadyOrLive, false,
                                                    MakeErrorWord(ECL_RECOVERABLE, ERROR_STARTING_ASYNC_PROCESS), true};
} // namespace

// ---- the user-data block ----

DWORD CKorva::aSetUserData(const BYTE* data, size_t size)
{
    Log("aSetUserData\n");
    if (!InStates(kInitToScanReady))
        return SetError(NOT_PERMISSIBLE_IN_STATE, ECL_RECOVERABLE);
    if (data == nullptr && size != 0)
        return SetError(SOFTWARE_ERROR, ECL_ILLEGAL_PARAMS);
    // Refused here rather than by the job: the block must fit the user-data space of this SCU generation.
    const SCU_FLASH_SPACE& space = (m_bQB47Scu ? QB47FlashSpaces : ScuFlashSpaces)[USER_DATA_SPACE];
    if (!flashrecord::BinaryBlockFits(size, space.dwSize))
    {
        Log("aSetUserData: %zu bytes do not fit the user-data block\n", size);
        return SetError(PARAMETER_OUT_OF_RANGE, ECL_ILLEGAL_PARAMS);
    }
    const JOB_START_RULE rule = {kInitToScanReady, true, MakeErrorWord(ECL_RECOVERABLE, SOFTWARE_ERROR), true};
    return StartJob(PROC_SET_USER_DATA, rule, [&] { m_UserDataWrite = {data, size}; });
}

DWORD CKorva::aGetUserData(BYTE* buffer, size_t size, size_t* read)
{
    Log("GetUserData\n");
    if (!InStates(kInitToScanReady))
        return SetError(NOT_PERMISSIBLE_IN_STATE, ECL_RECOVERABLE);
    if (buffer == nullptr && size != 0)
        return SetError(SOFTWARE_ERROR, ECL_ILLEGAL_PARAMS);
    const JOB_START_RULE rule = {kInitToScanReady, true, MakeErrorWord(ECL_RECOVERABLE, ERROR_STARTING_ASYNC_PROCESS),
                                 true};
    return StartJob(PROC_GET_USER_DATA, rule, [&] { m_UserDataRead = {buffer, size, read}; });
}

// ---- white balance, homing, normalising ----

DWORD CKorva::aAdjustWhiteBalance(BOOL move, BOOL storeGains, BOOL recalibrateOffset, float docHeight)
{
    Log("aAdjustWhiteBalance\n");
    const unsigned states = kInitToScanReady | Bit(KOV_LIVE_MODE);
    if (!InStates(states))
        return SetError(NOT_PERMISSIBLE_IN_STATE, ECL_RECOVERABLE);
    if (!IsIdle())
    {
        Log("Busy\n");
        return SetError(BUSY, ECL_RECOVERABLE);
    }
    const JOB_START_RULE rule = {states, true, ERROR_STARTING_ASYNC_PROCESS, false};
    return StartJob(PROC_BALANCE_WHITE, rule, [&] {
        m_WhiteBalance = {move, storeGains, recalibrateOffset, docHeight};
    });
}

DWORD CKorva::aMoveScannerHome()
{
    Log("aMoveScannerHome\n");
    const JOB_START_RULE rule = {kReadyOrLive, false, MakeErrorWord(ECL_RECOVERABLE, SOFTWARE_ERROR), true};
    return StartJob(PROC_MOVE_SCANNER_HOME, rule, nullptr);
}

DWORD CKorva::aNormalizeScanMotor()
{
    return StartJob(PROC_NORMALIZE_SCAN_MOTOR, kNormalizeRule, nullptr);
}

DWORD CKorva::aNormalizeFocusMotor()
{
    return StartJob(PROC_NORMALIZE_FOCUS_MOTOR, kNormalizeRule, nullptr);
}

DWORD CKorva::aNormalizeAllMotors()
{
    return StartJob(PROC_NORMALIZE_ALL_MOTORS, kNormalizeRule, nullptr);
}

// ---- calibrations only another family has ----

namespace
{
// Jobs 11 and 12: from KOV_READY on, with a scanner object; a busy job thread is the start failure BUSY.
const CScuControl::JOB_START_RULE kCalibrationRule = {kFromReady, false, MakeErrorWord(ECL_RECOVERABLE, BUSY), true};
} // namespace

DWORD CKorva::StartCalibration(PROCESS_ID job, const std::function<void()>& storeArgs, const char* started,
                               const char* failure)
{
    try
    {
        if (m_pScanner == nullptr)
            return SetError(NOT_PERMISSIBLE_IN_STATE, ECL_RECOVERABLE);
        const DWORD result = StartJob(job, kCalibrationRule, storeArgs);
        if (result == 0)
            Log("%s", started);
        return result;
    }
    catch (CApiException& e)
    {
        Log(failure, e.what());
        return SetError(e);
    }
}

DWORD CKorva::aCalibrateCameraAlignment(BOOL, int a, int b, float c)
{
    return StartCalibration(
        PROC_CALIB_CAM_ALIGNMENT,
        [&] {
            m_CamAlignment.nSecond = a;
            m_CamAlignment.nThird = b;
            m_CamAlignment.fFourth = c;
        },
        "Starting aCalibrateCameraAlignment\n", "Exception in CalibrateCameraAlignment: %s");
}

DWORD CKorva::aRecalibrateOffset(BOOL flag)
{
    return StartCalibration(
        PROC_RECALIBRATE_OFFSET, [&] { m_bRecalibrateOffset = flag; }, "Starting PROC_RECALIBRATE_OFFSET\n",
        "Exception in PROC_RECALIBRATE_OFFSET: %s");
}

// ---- identity, height sensor, I/O bits ----

DWORD CKorva::GetDeviceInformation(SCANNER_DEVICE_INFO* info, int scu)
{
    Log("GetDeviceInformation\n");
    if (info == nullptr)
        return SetError(SOFTWARE_ERROR, ECL_ILLEGAL_PARAMS);
    std::memset(info, 0, sizeof *info);
    if (!InStates(kInitToScanReady))
        return SetError(NOT_PERMISSIBLE_IN_STATE, ECL_RECOVERABLE);
    iScu* const link = LinkOf(scu);
    if (link == nullptr)
        return SetError(INVALID_SCU_NUMBER, ECL_RECOVERABLE);
    try
    {
        link->ReadDeviceProperties(info);
    }
    catch (CApiException& e)
    {
        Log("Exception in GetDeviceInformation: %s ", e.what());
        return SetError(e);
    }
    // Only a load of the 3-D module that failed says it is not there.
    info->FolvexAvailable = m_n3dState == 3 ? 0 : 1;
    return 0;
}

DWORD CKorva::GetHeightSensorValue(WORD& value)
{
    return Guarded(kInitToScanReady, "Exception in GetHeightSensorValue: %s ",
                   [&] { PrimaryScu().GetAdcValue(value); });
}

namespace
{
// The I/O bits are the scanner object's: without one they are refused like the document height.
CScanner& PortScanner(CScanner* scanner)
{
    if (scanner == nullptr)
        throw CApiException(SCANNER_NOT_PRESENT, ECL_RECOVERABLE, "No scanner object\n");
    return *scanner;
}
} // namespace

DWORD CKorva::SetPort(DWORD bits)
{
    return Guarded(kAboveUninit, "Exception in SetPort: %s", [&] { PortScanner(m_pScanner).SetIoBits(bits); });
}

DWORD CKorva::ClearPort(DWORD bits)
{
    return Guarded(kAboveUninit, "Exception in ClearPort: %s", [&] { PortScanner(m_pScanner).ClearIoBits(bits); });
}

DWORD CKorva::GetPort(DWORD& bits)
{
    return Guarded(kAboveUninit, "Exception in GetPort: %s", [&] {
        unsigned value = 0;
        PortScanner(m_pScanner).GetPort(value);
        bits = value;
    });
}

// ---- FPGA choice ----

DWORD CKorva::aSetActiveFpga(FPGA_ID fpga)
{
    const JOB_START_RULE rule = {kInitToScanReady, false, MakeErrorWord(ECL_RECOVERABLE, ERROR_STARTING_ASYNC_PROCESS),
                                 true};
    return StartJob(PROC_RELOAD_FPGA, rule, [&] { m_nFpgaId = fpga; });
}

DWORD CKorva::SelectPowerOnFPGA(FPGA_ID fpga)
{
    return Guarded(kInitToScanReady, "Failed to update Power-On-FPGA in SCU: %s\n", [&] {
        CVesk bx("BX");
        bx.AddShortTag(TAG_POWER_ON_FPGA, WORD(unsigned(fpga) & 0xFFFF));
        // The secondary SCU is not asked once the primary has failed.
        PrimaryScu().VeskCommand(bx.GetBuffer(), kPowerOnFpgaTimeoutMs);
        if (m_pSecondaryScu != nullptr)
            m_pSecondaryScu->VeskCommand(bx.GetBuffer(), kPowerOnFpgaTimeoutMs);
    });
}

DWORD CKorva::GetActiveFpga(FPGA_ID& fpga, int scu)
{
    return Guarded(kInitToScanReady, "Exception in GetActiveFpga: %s", [&] {
        DWORD timePerPixel = 0;
        if (scu == MASTER_SCU)
            PrimaryScu().ReadCurrentFpgaId(fpga, timePerPixel);
        else if (scu == SLAVE_SCU)
        {
            if (m_pSecondaryScu != nullptr)
                m_pSecondaryScu->ReadCurrentFpgaId(fpga, timePerPixel);
            else
                Log("Second SCU is not available\n");
        }
        else
            throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "SCU with number is not available");
    });
}

// ---- motor currents, bus reset ----

DWORD CKorva::UpdateMotorCurrent(int motor, MOTOR_CURRENT_PAR& currents)
{
    // The currents are the scanner's: never changed under a running job, and no job starts meanwhile.
    std::unique_lock<std::mutex> noJobStarts = LockJobStarts();
    if (!InStates(kFromReady) || m_pScanner == nullptr)
        return SetError(NOT_PERMISSIBLE_IN_STATE, ECL_RECOVERABLE);
    if (!IsIdle())
    {
        Log("Busy\n");
        return SetError(BUSY, ECL_RECOVERABLE);
    }
    try
    {
        m_pScanner->SetMotorCurrentEx(motor, currents);
    }
    catch (CApiException& e)
    {
        Log("Exception in UpdateMotorCurrent: %s", e.what());
        return SetError(e);
    }
    return 0;
}

DWORD CKorva::Force1394BusReset()
{
    Log("Force1394BusReset\n");
    if (GetApiState() == KOV_UNINIT)
    {
        Log("[Force1394BusReset]: Function not available in current API-State: %s", GetApiStateText(KOV_UNINIT));
        return SetError(NOT_PERMISSIBLE_IN_STATE, ECL_RECOVERABLE);
    }
    try
    {
        PrimaryScu().PerformBusReset();
        if (m_pSecondaryScu != nullptr)
            m_pSecondaryScu->PerformBusReset();
    }
    catch (CApiException& e)
    {
        return SetError(e);
    }
    Log("Bus Reset return ok\n");
    return 0;
}
