// The SCU's identity and counters as a service program writes them, the trace mask shared by the log and the
// SCU, the reset of the SCUs and the job that switches them to another FPGA design.
#include "api/ApiStates.h"
#include "api/ScuControl.h"

#include "scanner/Scanner.h"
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
constexpr size_t kMaxDeviceTypeText = 18;
constexpr size_t kMaxTextWords = 64;
constexpr int kTraceMaskTimeoutMs = 5000;
constexpr int kIdentityTimeoutMs = 8000;
constexpr int kCounterTimeoutMs = 2000;
constexpr int kFpgaReloadTimeoutMs = 30000;
constexpr DWORD kResetSettleMs = 1000;

// One "BX" frame with one long tag.
CVesk LongTagFrame(WORD tag, DWORD value)
{
    CVesk bx("BX");
    bx.AddLongTag(tag, value);
    return bx;
}
} // namespace

DWORD CScuControl::SetTraceMask(DWORD mask)
{
    ResetUserBreak();
    Log.SetTraceMask(mask & 0xFFFF);
    if (!InStates(kInitOrReady))
    {
        Log("Can't set Trace mask in state %d\n", int(GetApiState()));
        return SetError(NOT_PERMISSIBLE_IN_STATE, ECL_RECOVERABLE);
    }
    return Guarded(kInitOrReady, "Exception in SetTraceMask: %s", [&] {
        CVesk bx("BX");
        bx.AddShortTag(TAG_TRACE_MASK, WORD(mask >> 16));
        PrimaryScu().VeskCommand(bx.GetBuffer(), kTraceMaskTimeoutMs);
        if (m_pSecondaryScu != nullptr)
            m_pSecondaryScu->VeskCommand(bx.GetBuffer(), kTraceMaskTimeoutMs);
    });
}

DWORD CScuControl::GetTraceMask(DWORD& mask)
{
    ResetUserBreak();
    mask = 0;
    return Guarded(kAnyState, "Exception in GetTraceMask: %s", [&] {
        mask |= Log.GetTraceMask();
        // Before InitApi there is no link, and the SCU's half stays 0.
        if (m_pPrimaryScu != nullptr)
            mask |= DWORD(m_pPrimaryScu->GetSettingShortTag(0, TAG_TRACE_MASK, 1)) << 16;
    });
}

DWORD CScuControl::SetDeviceType(const char* text, DWORD type, int scu)
{
    ResetUserBreak();
    DWORD result = 0;
    const DWORD word = Guarded(kInitOrReady, "Exception in SetDeviceType: %s", [&] {
        const size_t length = text != nullptr ? std::strlen(text) : 0;
        if (length > kMaxDeviceTypeText)
        {
            result = SetError(DATASIZE_TOO_HIGH, ECL_ILLEGAL_PARAMS);
            return;
        }
        Log("SetDeviceType__");
        // The text with its terminating zero, the last word padded with a zero byte.
        WORD words[kMaxTextWords] = {};
        const size_t count = std::min((length + 2) / 2, kMaxTextWords);
        if (text != nullptr)
            for (size_t i = 0; i < length && i / 2 < count; ++i)
                words[i / 2] |= WORD(BYTE(text[i]) << (8 * (i % 2)));
        CVesk bx("BX", 1024);
        bx.AddLongTag(TAG_DEVICE_TYPE, type);
        bx.AddTag(VESK_TAG_BLOCK, TAG_DEVICE_TYPE_TEXT, words, WORD(count));
        iScu* link = LinkOf(scu);
        if (link == nullptr)
        {
            result = SetError(INVALID_SCU_NUMBER, ECL_RECOVERABLE);
            return;
        }
        link->VeskCommand(bx.GetBuffer(), kIdentityTimeoutMs);
    });
    return word != 0 ? word : result;
}

DWORD CScuControl::SetDeviceSerialNumber(DWORD serial, int scu)
{
    ResetUserBreak();
    DWORD result = 0;
    const DWORD word = Guarded(kInitOrReady, "Exception in SetDeviceSerialNumber: %s", [&] {
        iScu* link = LinkOf(scu);
        if (link == nullptr)
        {
            result = SetError(INVALID_SCU_NUMBER, ECL_RECOVERABLE);
            return;
        }
        CVesk bx = LongTagFrame(TAG_DEVICE_SERIAL, serial);
        link->VeskCommand(bx.GetBuffer(), kIdentityTimeoutMs);
    });
    return word != 0 ? word : result;
}

DWORD CScuControl::SetScanCounter(DWORD count)
{
    ResetUserBreak();
    return Guarded(kInitOrReady, "Exception in SetScanCounter: %s\n", [&] {
        CVesk bx = LongTagFrame(TAG_SCAN_COUNTER, count);
        PrimaryScu().VeskCommand(bx.GetBuffer(), kCounterTimeoutMs);
    });
}

DWORD CScuControl::SetLampOpTime(DWORD seconds)
{
    ResetUserBreak();
    return Guarded(kInitOrReady, "Exception: SetLampOpTime %s\n", [&] {
        CVesk bx = LongTagFrame(TAG_LAMP_TIME, seconds);
        PrimaryScu().VeskCommand(bx.GetBuffer(), kCounterTimeoutMs);
    });
}

DWORD CScuControl::ScuReset()
{
    ResetUserBreak();
    return Guarded(kInitToLive, "Exception in ScuReset: %s", [&] {
        // A resetting SCU need not answer: nothing is awaited, and a failed send is of no account.
        CVesk dr("DR");
        SendVesk(dr.GetBuffer(), 0, nullptr, 0, MASTER_SCU);
        if (m_pSecondaryScu != nullptr)
            SendVesk(dr.GetBuffer(), 0, nullptr, 0, SLAVE_SCU);
        Sleep(kResetSettleMs);
        // Each link reports its lost SCU, which leaves the API uninitialised.
        if (m_pPrimaryScu != nullptr)
            m_pPrimaryScu->DisconnectDevice();
        if (m_pSecondaryScu != nullptr)
            m_pSecondaryScu->DisconnectDevice();
    });
}

void CScuControl::ProcessReloadFpga()
{
    CVesk bx("BX");
    bx.AddShortTag(TAG_FPGA_ID, WORD(m_nFpgaId));
    PrimaryScu().VeskCommand(bx.GetBuffer(), kFpgaReloadTimeoutMs);
    if (m_pSecondaryScu != nullptr)
        m_pSecondaryScu->VeskCommand(bx.GetBuffer(), kFpgaReloadTimeoutMs);
    // The new design holds neither the scan set-up nor the motor tables loaded before.
    if (m_pScanner != nullptr)
    {
        m_pScanner->InvalidateLoadedMotorTables();
        m_pScanner->m_bScanSetUp = 0;
    }
}
