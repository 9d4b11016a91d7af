#include "ScuInterface.h"

#include "Optivo.h"

#include "KORVA/IKorva.h"
#include "KORVA/IMaintenance.h"

#include <korvabase/LogToFile.h>

#include "winshim/sync.h"
#include "winshim/time.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace korva;

namespace
{
constexpr DWORD kWhiteBalanceWaitMs = 50000;
constexpr DWORD kLongWaitMs = 3000000;
// The longest the port waits in all for the end of a package download and of ScuWhiteControl's balance: the
// API's jobs end on their own time-outs well before; a completion that never comes (a host that does not
// report it) must not block the caller for ever. The environment can set a shorter limit.
constexpr DWORD kDownloadLimitMs = kLongWaitMs;
constexpr DWORD kWhiteControlLimitMs = 300000;
constexpr const char* kWaitLimitVariable = "KORVA_SCU_PORT_WAIT_LIMIT_MS";
constexpr int kPassThroughReplySize = 8000;
constexpr size_t kHeaderSize = 10;
constexpr WORD kIntegrationTimeTag = 0x624A; // long tag 586
constexpr WORD kRoiRightTag = 0x4233;        // short tag 563

// Bytes of a frame as its header announces them.
unsigned long long DeclaredBytes(const unsigned char* frame)
{
    const unsigned long long count = (unsigned long long)frame[2] | (unsigned long long)frame[3] << 8 |
                                     (unsigned long long)frame[4] << 16 | (unsigned long long)frame[5] << 24;
    return count * 2 + kHeaderSize;
}

WORD WordAt(const unsigned char* frame, size_t at)
{
    return WORD(frame[at] | frame[at + 1] << 8);
}

// The overall limit of a wait: the built-in one, or a smaller positive value from the environment.
DWORD WaitLimit(DWORD builtIn)
{
    const char* text = std::getenv(kWaitLimitVariable);
    if (text == nullptr || *text == '\0')
        return builtIn;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    return *end == '\0' && value > 0 && value < builtIn ? DWORD(value) : builtIn;
}

// Waits for one of the events until the overall limit, measured from start, has passed.
DWORD WaitWithin(HANDLE* events, DWORD count, ULONGLONG start, DWORD limit)
{
    const ULONGLONG elapsed = GetTickCount64() - start;
    if (elapsed >= limit)
        return WAIT_TIMEOUT;
    return WaitForMultipleObjects(count, events, FALSE, DWORD(std::min<ULONGLONG>(limit - elapsed, kLongWaitMs)));
}
} // namespace

CScuInterface::CScuInterface(void* host)
    : m_pHostRecord(static_cast<SCU_IF_HOST*>(host)), m_pKorva(nullptr), m_pMaintenance(nullptr),
      m_hCompletion(nullptr), m_hError(nullptr), m_hProgress(nullptr), m_pProgressCallback(nullptr),
      m_pSecondCallback(nullptr), m_bScuPresent(0), m_bProgressAsync(0), m_nProtocolMode(0), m_Reply{}
{
    if (m_pHostRecord != nullptr)
    {
        m_pKorva = m_pHostRecord->pKorva;
        m_pMaintenance = m_pHostRecord->pMaintenance;
        m_hCompletion = m_pHostRecord->hCompletion;
        m_hError = m_pHostRecord->hError;
        m_hProgress = m_pHostRecord->hProgress;
    }
    if (m_pKorva != nullptr)
    {
        SCANNER_DEVICE_INFO info{};
        m_pKorva->GetDeviceInformation(&info, 0);
    }
    Log.OpenLogging("scu.log", 512000, false);
}

CScuInterface::~CScuInterface()
{
    if (m_pKorva != nullptr)
        m_pKorva->DeInitApi(0);
    Log.CloseLogging();
}

int CScuInterface::Open(int, int, SERIAL_PARAM*, bool)
{
    if (m_pKorva == nullptr)
        return 0;
    KORVA_STATUS state = KOV_UNINIT;
    m_pKorva->GetApiStatus(state);
    return state != KOV_UNINIT ? 1 : 0;
}

int CScuInterface::Close()
{
    if (m_pKorva != nullptr)
    {
        m_pKorva->DeInitApi(0);
        m_pKorva = nullptr;
        if (m_pHostRecord != nullptr)
        {
            m_pHostRecord->pKorva = nullptr;
            m_pHostRecord->pMaintenance = nullptr;
        }
    }
    return 1;
}

int CScuInterface::SendVesk(const unsigned char* frame, unsigned char** reply, int timeout)
{
    unsigned char* dummy = nullptr;
    if (reply == nullptr)
        reply = &dummy;
    // Without the API there is no reply to hand out, and no success to report.
    *reply = nullptr;
    if (m_pMaintenance == nullptr || frame == nullptr)
        return -1;
    if (COptivo::IsPackageName(frame))
        return DownloadPackage(frame, reply);

    DWORD result = 0;
    if (frame[0] == 'K' && frame[1] == 'S')
    {
        static_assert(sizeof(SCANNER_DEVICE_INFO) <= kReplySize, "the device information fits the reply");
        SCANNER_DEVICE_INFO info{};
        result = m_pKorva != nullptr ? m_pKorva->GetDeviceInformation(&info, 0) : DWORD(-1);
        std::memcpy(m_Reply.data(), &info, sizeof info);
    }
    else if (frame[0] == 'R' && frame[1] == 'W')
        result = DWORD(WhiteBalance(frame));
    else
    {
        // Two camera settings go into the API's scan parameters as well, so its next set-up keeps them.
        const unsigned long long bytes = DeclaredBytes(frame);
        const WORD tag = bytes >= 16 ? WordAt(frame, 12) : 0;
        if (m_pKorva != nullptr && ((tag == kIntegrationTimeTag && bytes >= 20) || tag == kRoiRightTag))
        {
            SCAN_PARAM p{};
            m_pKorva->GetScanParameter(&p);
            if (tag == kIntegrationTimeTag)
            {
                const int32_t ns = int32_t(DWORD(WordAt(frame, 14)) | DWORD(WordAt(frame, 16)) << 16);
                p.scanmode.IntegrationTime = float(ns) / 1000.0f;
            }
            else
                p.roi.right = float(WordAt(frame, 14));
            size_t size = 0;
            IMG image{};
            m_pKorva->SetScanParameter(&p, size, image, 0);
        }
        result = m_pMaintenance->SendVesk(frame, timeout, m_Reply.data(), kPassThroughReplySize, MASTER_SCU);
    }
    if (result != 0)
        FetchLastError();
    *reply = m_Reply.data();
    return int(result);
}

int CScuInterface::WhiteBalance(const unsigned char* frame)
{
    if (m_pKorva == nullptr)
        return -1;
    SCAN_PARAM p{};
    m_pKorva->GetScanParameter(&p);
    p.usm.Strength = 0;
    p.usm.Threshold = 0;
    p.usm.Radius = 0;
    p.scanmode.OmitFocusTracing = 1;
    p.scanmode.OmitScanMotion = 1;
    p.scanmode.nTestImage = 0;
    size_t size = 0;
    IMG image{};
    m_pKorva->SetScanParameter(&p, size, image, 0);

    // Reset before the start: a balance that ends at once must not be missed.
    if (m_hCompletion != nullptr)
        ResetEvent(m_hCompletion);
    const DWORD result = m_pKorva->aAdjustWhiteBalance(1, 0, 0, 0.0f);
    const bool ended = result == 0 && m_hCompletion != nullptr &&
                       WaitForSingleObject(m_hCompletion, kWhiteBalanceWaitMs) == WAIT_OBJECT_0;
    if (m_hCompletion != nullptr)
        ResetEvent(m_hCompletion);
    KORVA_STATUS state = KOV_UNINIT;
    m_pKorva->GetApiStatus(state);
    FetchLastError();
    if (ended)
        ShortReply(BYTE(frame[0] + 0x20), BYTE(frame[1] + 0x20));
    else
        ShortReply('e', 'f');
    return int(result);
}

int CScuInterface::DownloadPackage(const unsigned char* frame, unsigned char** reply)
{
    char name[kMaxPackageName + 1] = {};
    for (size_t i = 0; i < kMaxPackageName && frame[i] != 0; ++i)
        name[i] = char(frame[i]);
    // The events are the host's; without them the end of the job cannot be seen.
    if (m_hCompletion == nullptr || m_hProgress == nullptr)
        return -1;
    // Reset before the start: a download that ends at once must not be missed.
    ResetEvent(m_hCompletion);
    ResetEvent(m_hProgress);
    const DWORD result = m_pMaintenance->aDownloadQpak(name);
    if (result != 0)
    {
        // No job runs: there is no completion to wait for.
        FetchLastError();
        ShortReply('e', 'f');
        *reply = m_Reply.data();
        return int(result);
    }
    HANDLE events[2] = {m_hCompletion, m_hProgress};
    const DWORD limit = WaitLimit(kDownloadLimitMs);
    const ULONGLONG start = GetTickCount64();
    for (int n = 0;;)
    {
        const DWORD r = WaitWithin(events, 2, start, limit);
        if (r == WAIT_OBJECT_0)
        {
            std::printf("Download complete\n");
            FetchLastError();
            break;
        }
        if (r == WAIT_OBJECT_0 + 1)
        {
            ResetEvent(m_hProgress);
            const CString text = ProgressText(n);
            if (m_pProgressCallback != nullptr)
            {
                if (!m_bProgressAsync)
                    m_pProgressCallback->ExecuteCallback(n * 100 / kPackageSteps, const_cast<char*>(text.GetString()));
                else
                    std::printf("%s", text.GetString());
            }
            ++n;
            continue;
        }
        // The limit has passed (or the events cannot be waited on): the download's end is not seen.
        std::printf("keine Ahnung\n");
        std::printf("Download of %s did not end within %u ms\n", name, unsigned(limit));
        std::fflush(stdout);
        Log("ScuInterface: download of %s did not end within %u ms\n", name, unsigned(limit));
        FetchLastError();
        ResetEvent(m_hCompletion);
        ResetEvent(m_hProgress);
        ShortReply('e', 'f');
        *reply = m_Reply.data();
        return int(MakeErrorWord(ECL_RECOVERABLE, PROCESS_TIMEOUT));
    }
    std::fflush(stdout);
    ResetEvent(m_hCompletion);
    ResetEvent(m_hProgress);
    ShortReply(BYTE(name[0] + 0x20), BYTE(name[1] + 0x20));
    *reply = m_Reply.data();
    return 0;
}

CString CScuInterface::ProgressText(int n)
{
    CString text;
    if (n <= 116)
        text.Format("Download Prog (dp):  %d von 116 \n", n);
    else if (n <= 129)
        text.Format("Download MK (mk):  %d von %d\n", n - 117, 12);
    else if (n <= 448)
        text.Format("Download FPGA1 (dl):  %d von %d\n", n - 130, 318);
    else
        text.Format("Download FPGA2 (dl):  %d von %d\n", n - 448, 320);
    return text;
}

void CScuInterface::ShortReply(unsigned char first, unsigned char second)
{
    m_Reply.fill(0);
    m_Reply[0] = first;
    m_Reply[1] = second;
    m_Reply[8] = first;
    m_Reply[9] = second;
}

void CScuInterface::FetchLastError()
{
    if (m_pKorva == nullptr)
        return;
    DWORD word = 0;
    char text[256] = {};
    m_pKorva->GetLastError(word, text, sizeof text);
}

bool CScuInterface::TryInitApi()
{
    SCANNER_DEVICE_INFO info{};
    const bool up = m_pKorva->InitApi(0, &info, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 2, nullptr, 0) == 0;
    return up;
}

void CScuInterface::SetLogMessageSink(ILogMessageSink* sink)
{
    Log.SetLogMessageSink(sink);
}

void CScuInterface::SetCompletionMsgSink(ICompletionStatus*)
{
}

void CScuInterface::SetProgressCallbacks(cCallback* progress, cCallback* second, cCallback*)
{
    m_pProgressCallback = progress;
    m_pSecondCallback = second;
}

int CScuInterface::getScuPortCount()
{
    if (!m_bScuPresent && m_pKorva != nullptr)
    {
        KORVA_STATUS state = KOV_UNINIT;
        m_pKorva->GetApiStatus(state);
        if (state == KOV_UNINIT)
        {
            if (TryInitApi())
                m_bScuPresent = 1;
            m_pKorva->DeInitApi(0);
        }
        else
            m_bScuPresent = 1;
    }
    return m_bScuPresent;
}

int CScuInterface::getScuPort(IKorva*, IMaintenance*)
{
    return 1;
}

int CScuInterface::getPortInfo(int, CString& name, int&)
{
    if (m_pKorva == nullptr)
        return 0;
    KORVA_STATUS state = KOV_UNINIT;
    m_pKorva->GetApiStatus(state);
    SCANNER_DEVICE_INFO info{};
    m_pKorva->GetDeviceInformation(&info, 0);
    if (state == KOV_UNINIT)
    {
        if (TryInitApi())
        {
            m_pKorva->GetDeviceInformation(&info, 0);
            name = info.ScannerTypeText;
        }
        m_pKorva->DeInitApi(0);
    }
    else
        name = info.ScannerTypeText[0] != '\0' ? info.ScannerTypeText : "SCU_Generic";
    return 0;
}

int CScuInterface::getPortInfo(int, char*, int)
{
    return 0;
}

int CScuInterface::setScuScannerType(CString)
{
    return -1;
}

int CScuInterface::ScuWhiteControl()
{
    if (m_pKorva == nullptr || m_hCompletion == nullptr || m_hError == nullptr)
        return -1;
    // Reset before the start: an end or an error that comes at once must not be missed.
    ResetEvent(m_hCompletion);
    ResetEvent(m_hError);
    if (m_pKorva->aAdjustWhiteBalance(1, 0, 0, 0.0f) != 0)
    {
        FetchLastError();
        return -1; // no job runs: there is no completion to wait for
    }
    HANDLE events[2] = {m_hCompletion, m_hError};
    bool errorSignalled = false;
    int result = -1;
    const DWORD limit = WaitLimit(kWhiteControlLimitMs);
    const ULONGLONG start = GetTickCount64();
    for (;;)
    {
        const DWORD r = WaitWithin(events, 2, start, limit);
        if (r == WAIT_OBJECT_0)
        {
            std::printf("AdjustWhiteBalance complete\n");
            FetchLastError();
            result = 0;
            break;
        }
        if (r == WAIT_OBJECT_0 + 1)
        {
            // Taken, so that the wait goes on for the end instead of seeing the same error again.
            ResetEvent(m_hError);
            errorSignalled = true;
            result = -2;
        }
        else
        {
            // The limit has passed (or the events cannot be waited on): the balance's end is not seen.
            std::printf("AdjustWhiteBalance did not end within %u ms\n", unsigned(limit));
            Log("ScuInterface: AdjustWhiteBalance did not end within %u ms\n", unsigned(limit));
            result = -1;
            break;
        }
    }
    std::fflush(stdout);
    ResetEvent(m_hCompletion);
    ResetEvent(m_hError);
    KORVA_STATUS state = KOV_UNINIT;
    m_pKorva->GetApiStatus(state);
    FetchLastError();
    return errorSignalled ? -2 : result;
}

int CScuInterface::getScuVersion(char**, int)
{
    return -1;
}

int CScuInterface::scuSwitchIllu(int, int)
{
    return -1;
}

int CScuInterface::scuGetGain(void*)
{
    return -1;
}

int CScuInterface::scuSetGain(int, int*)
{
    return -1;
}

int CScuInterface::reinitSerialConnection()
{
    Close();
    return Open(0, 0, nullptr, false);
}

int CScuInterface::bootstrapCamera(int, const char*, const char*, const char*)
{
    return 0;
}

int CScuInterface::aBootstrapCamera(int, const char*, const char*, const char*)
{
    return 0;
}

void CScuInterface::setProgressAsync(int on, void*)
{
    m_bProgressAsync = on;
    m_nProtocolMode = 0;
}

void CScuInterface::setProtocolMode(int mode)
{
    m_nProtocolMode = mode;
}

void CScuInterface::setCameraDescr(CString description)
{
    m_strCameraDescr = description;
}

extern "C" IScuInterface* CreateScuIF(void* host)
{
    return new CScuInterface(host);
}
