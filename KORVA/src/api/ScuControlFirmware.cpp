// Raw access to the control units for service programs: a command frame sent to one SCU on the caller's thread
// or as job 22, the firmware-package download (job 21), the SCU's live log and the upload of its stored log.
#include "api/ApiStates.h"
#include "api/QpakFile.h"
#include "api/ScuControl.h"

#include "scu/ScuTags.h"
#include "scu/ScuTypes.h"
#include "scu/iScu.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>
#include <libvesk/Vesk.h>

#include <algorithm>
#include <climits>
#include <string>

using namespace korva;
using namespace scutags;
using namespace api_states;

namespace
{
constexpr size_t kAsyncReplySize = 2048;   // what an asynchronous send copies into a link's standard reply
constexpr int kMinItemTimeoutMs = 25000;   // a package item's time-out is never shorter
constexpr DWORD kDownloadLimitMs = 120000; // the shortest wait for an item sent to all SCUs at once
constexpr DWORD kDownloadLimitQB47Ms = 240000;
constexpr DWORD kStopPollMs = 100;
constexpr int kDefaultWaitMs = 5000; // a time-out of -1 or 0 waits as long as a command with the default

// The frame's length in bytes as its header says, for the check of a caller's frame whose size is not given.
size_t DeclaredBytes(iScu& link, const BYTE* frame)
{
    return size_t(link.GetVeskWordLength(frame)) * 2;
}

// 2000 ms per whole 10000 bytes of the frame, but at least kMinItemTimeoutMs.
int ItemTimeout(DWORD words)
{
    const unsigned long long ms = (2ull * words / 10000) * 2000;
    return int(std::clamp<unsigned long long>(ms, kMinItemTimeoutMs, INT_MAX));
}
// A package item for every SCU: sent on the links' helper threads at once, then both replies checked.
// failingScu tells, when it throws, which SCU the failure counts against.
void SendToAllScus(CScuControl& api, const BYTE* frame, int timeout, int& failingScu)
{
    failingScu = MASTER_SCU;
    iScu* primary = api.m_pPrimaryScu;
    iScu* secondary = api.m_pSecondaryScu;
    if (primary == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_ILLEGAL_PARAMS, "Scu not available");
    ResetEvent(api.m_hAsyncDone[0]);
    ResetEvent(api.m_hAsyncDone[1]);
    if (!primary->aSendVesk(frame, primary->GetStdResponse(), kAsyncReplySize, timeout))
        throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "Asynchronous send not started\n");
    if (secondary != nullptr)
    {
        failingScu = SLAVE_SCU;
        if (!secondary->aSendVesk(frame, secondary->GetStdResponse(), kAsyncReplySize, timeout))
            throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "Asynchronous send not started\n");
    }
    else
        Log("Secondary SCU not open\n");

    // Both sends run on the links' helper threads; a stop request of this job is seen within kStopPollMs.
    const DWORD limit = std::max<DWORD>(2 * DWORD(timeout), api.m_bQB47Scu ? kDownloadLimitQB47Ms : kDownloadLimitMs);
    const DWORD started = GetTickCount();
    const DWORD links = secondary != nullptr ? 2 : 1;
    while (WaitForMultipleObjects(links, api.m_hAsyncDone, TRUE, kStopPollMs) != WAIT_OBJECT_0)
    {
        if (api.CheckStopJob())
            throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "User break in qpak download\n");
        if (GetTickCount() - started > limit)
            throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "Timeout in qpak download\n");
    }
    Log("Download complete\n");
    failingScu = MASTER_SCU;
    primary->CheckVeskResponse(frame, primary->GetStdResponse(), SCU_STD_RESPONSE_SIZE);
    if (secondary != nullptr)
    {
        failingScu = SLAVE_SCU;
        secondary->CheckVeskResponse(frame, secondary->GetStdResponse(), SCU_STD_RESPONSE_SIZE);
    }
}
} // namespace

// ---- operations of the maintenance interface ----

DWORD CScuControl::aDownloadQpak(const char* file)
{
    const JOB_START_RULE rule = {kInitOrReady, false, MakeErrorWord(ECL_RECOVERABLE, SOFTWARE_ERROR), true};
    return StartJob(PROC_DOWNLOAD_QPAK, rule, [&] { m_pszQpakFile = file; });
}

DWORD CScuControl::SendVesk(const BYTE* frame, int timeout, void* reply, int replySize, int scu)
{
    ResetUserBreak();
    DWORD result = 0;
    const DWORD word = Guarded(kAboveUninit, "Exception in SendVesk: %s", [&] {
        iScu* link = LinkOf(scu);
        if (link == nullptr)
        {
            result = SetError(INVALID_SCU_NUMBER, ECL_RECOVERABLE);
            return;
        }
        // Without a reply buffer of the caller's the reply is checked where the link keeps it.
        BYTE* out = static_cast<BYTE*>(reply);
        const size_t outSize = out != nullptr ? size_t(std::max(replySize, 0)) : SCU_STD_RESPONSE_SIZE;
        link->SendVesk(frame, out, outSize, timeout);
        if (timeout != 0)
            link->CheckVeskResponse(frame, out != nullptr ? out : link->GetStdResponse(), outSize);
    });
    return word != 0 ? word : result;
}

DWORD CScuControl::aSendVesk(const BYTE* frame, int timeout, void* reply, int replySize, int scu)
{
    const unsigned states = kInitOrReady | kLive;
    if (!InStates(states))
        return SetError(NOT_PERMISSIBLE_IN_STATE, ECL_RECOVERABLE);
    if (!IsIdle())
        return SetError(BUSY, ECL_RECOVERABLE);
    iScu* primary = m_pPrimaryScu;
    if (frame == nullptr || primary == nullptr || !primary->CheckVesk(frame, DeclaredBytes(*primary, frame)))
    {
        Log("Download VESK file has a invalid format, checksum etc.\n");
        return SetError(INVALID_VESK_FILE, ECL_RECOVERABLE);
    }
    const JOB_START_RULE rule = {states, true, ERROR_STARTING_ASYNC_PROCESS, false};
    return StartJob(PROC_SEND_VESK, rule, [&] { m_SendVesk = {frame, timeout, reply, replySize, scu}; });
}

DWORD CScuControl::SetScuLiveLog(IScuLogSink* sink, int scu)
{
    ResetUserBreak();
    DWORD result = 0;
    const DWORD word = Guarded(kAboveUninit, "Exception in SetScuLiveLog: %s", [&] {
        const auto stop = [](iScu* link) {
            if (link == nullptr)
                return;
            link->StartScuLiveLog(0);
            link->SetScuLogSink(nullptr);
        };
        if (sink == nullptr)
        {
            stop(m_pPrimaryScu);
            stop(m_pSecondaryScu);
            return;
        }
        iScu* link = LinkOf(scu);
        if (link == nullptr)
        {
            result = SetError(INVALID_SCU_NUMBER, ECL_RECOVERABLE);
            return;
        }
        // One SCU at a time streams its log.
        stop(link == m_pPrimaryScu ? m_pSecondaryScu : m_pPrimaryScu);
        link->SetScuLogSink(sink);
        link->StartScuLiveLog(1);
    });
    return word != 0 ? word : result;
}

DWORD CScuControl::UploadScuLog(void* buffer, size_t size, size_t& read, int scu)
{
    ResetUserBreak();
    read = 0;
    DWORD result = 0;
    const DWORD word = Guarded(kInitOrReady, "Exception in UploadScuLog: %s", [&] {
        if (!IsIdle())
        {
            result = SetError(BUSY, ECL_RECOVERABLE);
            return;
        }
        iScu* link = LinkOf(scu);
        if (link == nullptr)
        {
            result = SetError(INVALID_SCU_NUMBER, ECL_RECOVERABLE);
            return;
        }
        // No buffer holds nothing: the link then reports that the space is not sufficient.
        link->Scu_UploadScuLog(buffer, buffer != nullptr ? size : 0, read);
    });
    return word != 0 ? word : result;
}

// ---- jobs ----

void CScuControl::ProcessQPAK()
{
    CQpakFile package;
    switch (package.Load(m_pszQpakFile))
    {
    case CQpakFile::ELoad::NotReadable:
        throw CApiException(ERROR_IN_DATA, ECL_RECOVERABLE, "Invalid Qpak file\n");
    case CQpakFile::ELoad::BadHeader:
        throw CApiException(ERROR_IN_DATA, ECL_RECOVERABLE, "Error open Qpak file\n");
    case CQpakFile::ELoad::Ok:
        break;
    }
    Log("Qpak: %s\n", package.Text().c_str());
    const WORD count = package.ItemCount();
    Log("This Qpak has %d Items\n", int(count));

    bool failed = false;         // a firmware item of the primary SCU failed: nothing more is sent
    int failedItems[2] = {0, 0}; // failed items by the SCU they count against
    size_t offset = CQpakFile::kHeaderSize;
    for (int index = 0; index < int(count) && !failed; ++index)
    {
        CQpakFile::SItem item;
        const CQpakFile::ENext next = package.Next(offset, item);
        if (next == CQpakFile::ENext::End)
            break;
        // A cut or broken item is a bad item: what follows it cannot be found.
        if (next == CQpakFile::ENext::Broken)
            throw CApiException(ERROR_IN_DATA, ECL_ILLEGAL_PARAMS, "Error in Qpak Item %d \n", index);
        Log("Sending: %s\n", item.name.c_str());
        iScu& primary = PrimaryScu();
        if (!primary.CheckVesk(item.pFrame, item.nFrameBytes))
            throw CApiException(ERROR_IN_DATA, ECL_ILLEGAL_PARAMS, "Error in Qpak Item %d \n", index);
        const int timeout = ItemTimeout(primary.GetVeskWordLength(item.pFrame));
        Log("Qpak Item ok, Timeout: %d, order: %x\n", timeout, unsigned(item.order));

        int failingScu = MASTER_SCU; // the SCU a failure of this item counts against
        try
        {
            switch (item.type)
            {
            case CQpakFile::kPrimaryScu:
                primary.VeskCommand(item.pFrame, timeout);
                break;
            case CQpakFile::kSecondaryScu:
                failingScu = SLAVE_SCU;
                if (m_pSecondaryScu == nullptr)
                    throw CApiException(SOFTWARE_ERROR, ECL_ILLEGAL_PARAMS, "Scu not available");
                m_pSecondaryScu->VeskCommand(item.pFrame, timeout);
                break;
            case CQpakFile::kAllScusAsync:
                SendToAllScus(*this, item.pFrame, timeout, failingScu);
                break;
            default:
                Log("Unkown type of data\n");
                break;
            }
        }
        catch (CApiException& e)
        {
            Log("Exception in ProcessQPAK: %s", e.what());
            ++failedItems[failingScu == MASTER_SCU ? 0 : 1];
            // The program or logic of the primary SCU of a network link may be half written: stop here.
            failed = CQpakFile::RewritesFirmware(item.order) && m_bQB47Scu && failingScu == MASTER_SCU;
        }
        if (!failed)
            Log("Download part complete\n");
    }
    // Only an SCU that took every item of its own keeps the package's descriptor: one whose items failed
    // does not hold that package, and a stopped download holds it nowhere.
    if (!failed)
    {
        std::vector<WORD> descriptor = package.Descriptor();
        CVesk bx("BX", 128);
        bx.AddTag(VESK_TAG_BLOCK, TAG_SET_PACKET_DESCRIPTOR, descriptor.data(), WORD(descriptor.size()));
        if (failedItems[0] == 0)
            PrimaryScu().VeskCommand(bx.GetBuffer(), -1);
        if (m_pSecondaryScu != nullptr && failedItems[1] == 0)
            m_pSecondaryScu->VeskCommand(bx.GetBuffer(), -1);
    }

    // The items that went in take effect only after a power cycle.
    if (m_bQB47Scu && !failed)
    {
        static const char kBar[] = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n";
        Log("%s", kBar);
        Log("!!!!!         Close scanner !       !!!!!!!!\n");
        Log("%s", kBar);
        Log("!!!!!   Switch OFF and ON device!   !!!!!!!!\n");
        Log("%s", kBar);
        Log("!!!!!        Re- Init scanner       !!!!!!!!\n");
        Log("%s", kBar);
    }
    if (failedItems[0] != 0 || failedItems[1] != 0)
    {
        std::string where;
        for (int scu = 0; scu < 2; ++scu)
            if (failedItems[scu] != 0)
                where +=
                    (where.empty() ? "" : ", ") + std::to_string(failedItems[scu]) + " on SCU " + std::to_string(scu);
        Log("Qpak download failed: %s\n", where.c_str());
        throw CApiException(SCU_COMM_ERROR, ECL_RECOVERABLE, "Download of qpak item failed! Failed items: %s%s",
                            where.c_str(), failed ? ", download stopped" : "");
    }
}

void CScuControl::ProcessSendVesk()
{
    const SEND_VESK_PAR par = m_SendVesk;
    BYTE* reply = static_cast<BYTE*>(par.pReply);
    const size_t replySize = reply != nullptr ? size_t(std::max(par.nReplySize, 0)) : 0;
    iScu* checkedOn = nullptr; // the link whose standard reply stands in for a missing reply buffer
    try
    {
        if (par.nScu == MASTER_SCU && m_pPrimaryScu != nullptr)
            (checkedOn = m_pPrimaryScu)->SendVesk(par.pFrame, reply, replySize, par.nTimeout);
        else if (par.nScu == SLAVE_SCU && m_pSecondaryScu != nullptr)
            (checkedOn = m_pSecondaryScu)->SendVesk(par.pFrame, reply, replySize, par.nTimeout);
        else if (par.nScu == ALL_SCU && m_pPrimaryScu != nullptr && m_pSecondaryScu != nullptr)
        {
            checkedOn = m_pPrimaryScu;
            ResetEvent(m_hAsyncDone[0]);
            ResetEvent(m_hAsyncDone[1]);
            BYTE* primaryReply = reply != nullptr ? reply : m_pPrimaryScu->GetStdResponse();
            const size_t primarySize = reply != nullptr ? replySize : kAsyncReplySize;
            if (!m_pPrimaryScu->aSendVesk(par.pFrame, primaryReply, primarySize, par.nTimeout) ||
                !m_pSecondaryScu->aSendVesk(par.pFrame, m_pSecondaryScu->GetStdResponse(), kAsyncReplySize,
                                            par.nTimeout))
                throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "Asynchronous send not started\n");
            const DWORD wait = par.nTimeout > 0 ? DWORD(par.nTimeout) : DWORD(kDefaultWaitMs);
            if (WaitForMultipleObjects(2, m_hAsyncDone, TRUE, wait) != WAIT_OBJECT_0)
                throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE,
                                    "Timeout waiting for completion of asy download\n");
            m_pSecondaryScu->CheckVeskResponse(par.pFrame, m_pSecondaryScu->GetStdResponse(), SCU_STD_RESPONSE_SIZE);
        }
        else
            throw CApiException(INVALID_SCU_NUMBER, ECL_RECOVERABLE, "Download to invalid SCU");
    }
    catch (CApiException& e)
    {
        Log("Error in SendVesk: %s", e.what());
        throw;
    }
    // A frame sent without waiting has no reply to check.
    if (par.nTimeout != 0)
        checkedOn->CheckVeskResponse(par.pFrame, reply != nullptr ? reply : checkedOn->GetStdResponse(),
                                     reply != nullptr ? replySize : SCU_STD_RESPONSE_SIZE);
}
