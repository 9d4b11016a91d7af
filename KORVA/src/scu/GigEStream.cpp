// CGigE: the asynchronous side of the network link: the helper thread's jobs (disconnect, asynchronous send),
// the SCU event thread and its events, the image-stream set-up and the scan-stop evaluation, and live mode.
#include "scu/GigE.h"

#include "scu/DebugOut.h"
#include "scu/IScuOwner.h"
#include "scu/ScuTags.h"
#include "settings/ScanSetting.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>
#include <libvesk/Vesk.h>

#include <winshim/sync.h>
#include <winshim/time.h>

using namespace korva;
using namespace scustream;

namespace
{
// Longest wait of ConnectDevice for the event thread to report (it reports within milliseconds).
constexpr DWORD kEventThreadWaitMs = 5000;
constexpr DWORD kDisconnectPauseMs = 1500;
// Scan stop: the receiver is given this long (in 1 ms polls) to settle.
constexpr int kScanStopPolls = 10000;
// Scan stop without any image data: this long (in 1 ms polls) for a start packet still on its way.
constexpr int kNoStreamPolls = 1000;
constexpr DWORD DEVICE_DISCONNECT_WORD = ECL_RECOVERABLE | DEVICE_DISCONNECT;
// Live mode.
constexpr int kLivePacketSize = 4096;
constexpr DWORD kLiveReleasePauseMs = 500;
constexpr int kLiveReleasePauses = 5;

int ClampOr(int value, int low, int high, int fallback)
{
    return value < low || value > high ? fallback : value;
}
} // namespace

DWORD CGigE::ThreadJob(int job)
{
    switch (job)
    {
    case GIGE_JOB_NONE:
    case GIGE_JOB_NOP:
        return 0;
    case GIGE_JOB_DISCONNECT:
        RunDisconnectJob();
        return 0;
    case GIGE_JOB_ASYNC_SEND:
        return RunAsyncSend();
    default:
        Log("Unknown GIGE job\n");
        return 0;
    }
}

void CGigE::RunDisconnectJob()
{
    Log("Device disconnect!\n");
    if (m_nDisconnectFor.load() != m_nConnection.load())
        return; // connected again since: nothing of that connection is left to close
    const bool primary = m_pOwner != nullptr && m_pOwner->GetPrimaryScu() == static_cast<iScu*>(this);
    if (iCameraEvent* sink = Sink(); primary && m_bConnected && sink != nullptr)
        sink->ErrorEvent(this, PROC_IDLE, DEVICE_DISCONNECT_WORD);
    // A link that is being stopped (the API going down) ends the pause: its owner may be gone by then.
    if (WaitForSingleObject(GetThreadJobStopEvent(), kDisconnectPauseMs) == WAIT_OBJECT_0)
        return;
    if (m_nDisconnectFor.load() != m_nConnection.load())
        return;
    CloseDevice();
    // The sink as it is now: the API clears it before it destroys the object behind it.
    if (iCameraEvent* sink = Sink())
        sink->SetDeviceDisconnect(this);
    // The helper thread ends after this job; the next ConnectDevice starts it again.
    COneThread::SetStop();
}

DWORD CGigE::RunAsyncSend()
{
    const BYTE* frame = nullptr;
    BYTE* reply = nullptr;
    size_t replySize = 0;
    int timeout = 0;
    {
        std::lock_guard<std::mutex> lock(m_AsyncLock);
        frame = m_pAsyncFrame;
        reply = m_pAsyncReply;
        replySize = m_nAsyncReplySize;
        timeout = m_nAsyncTimeout;
    }
    DWORD result = 0;
    try
    {
        SendVesk(frame, reply, replySize, timeout);
    }
    catch (CApiException& e)
    {
        Log("Error downloading asynchronous %s\n", e.what());
        result = static_cast<unsigned int>(e);
    }
    if (iCameraEvent* sink = Sink())
        sink->AsyncScuJob_Complete(this, result);
    Log("Download job complete\n");
    return result;
}

BOOL CGigE::aSendVesk(const BYTE* frame, BYTE* reply, size_t replySize, int timeoutMs)
{
    // Checked and started under one lock, so a second caller cannot overwrite the values of a started job.
    std::lock_guard<std::mutex> lock(m_AsyncLock);
    if (!COneThread::IsIdle())
        return FALSE;
    m_pAsyncFrame = frame;
    m_pAsyncReply = reply;
    m_nAsyncReplySize = replySize;
    m_nAsyncTimeout = timeoutMs;
    return COneThread::Start(GIGE_JOB_ASYNC_SEND);
}

void CGigE::DisconnectDevice()
{
    SetDeviceDisconnect();
}

void CGigE::SetDeviceDisconnect()
{
    // Once per connection; queued behind an asynchronous send that is running.
    if (m_bDisconnectPending.exchange(true))
        return;
    m_nDisconnectFor = m_nConnection.load();
    if (!COneThread::StartQueued(GIGE_JOB_DISCONNECT))
        m_bDisconnectPending = false; // no helper thread: the link is not connected
}

void CGigE::StartEventThread()
{
    std::lock_guard<std::recursive_mutex> lock(m_ThreadsLock);
    OutputDebugStringA("Starting udpEventThread");
    switch (m_EventChannel.Start(m_szIpAddress, m_wBasePort, kEventThreadWaitMs))
    {
    case CScuEventChannel::EStart::Running:
        Log("Event thread initialized and running");
        return;
    case CScuEventChannel::EStart::Failed:
        m_bConnected = false;
        if (m_pPort)
            m_pPort->Close();
        throw CApiException(SCU_COMM_ERROR, ECL_NOT_RECOVERABLE,
                            "Error opening GigE-Device: Event thread could not be initialized. ");
    case CScuEventChannel::EStart::TimedOut:
        break;
    }
    m_bConnected = false;
    if (m_pPort)
        m_pPort->Close();
    throw CApiException(SCU_COMM_ERROR, ECL_NOT_RECOVERABLE,
                        "Error opening GigE-Device: Event thread could not be initialized(Unspecified error). ");
}

void CGigE::StopStreamAndEventThreads()
{
    std::lock_guard<std::recursive_mutex> lock(m_ThreadsLock);
    m_Stream.stopThreads();
    m_EventChannel.Stop();
}

void CGigE::ShutDownThreads()
{
    std::lock_guard<std::recursive_mutex> lock(m_ThreadsLock);
    OutputDebugStringA("CGigE: Shutting down UDP Receive thread\n");
    m_Stream.stopThreads();
    OutputDebugStringA("CGigE: Shutting down UDP Receive thread accomplished\n");
    m_EventChannel.Stop();
}

// ---- SCU events ----

void CGigE::OnScuError(WORD code, const char* text)
{
    setErrorEvent(code, text);
}

void CGigE::setErrorEvent(WORD code, const char* text)
{
    const DWORD word = ECL_SCU_ERROR | code;
    if (text != nullptr)
        SetError(word, text);
    else
        SetError(word);
    if (iCameraEvent* sink = Sink())
        sink->ErrorEvent(this, PROC_IDLE, word);
}

void CGigE::OnMotorStopped(int controller)
{
    SetEvent(controller == 0 ? m_hSmc0StopEvent : m_hSmc1StopEvent);
}

void CGigE::OnScanStart()
{
    Signal_ScanStart();
}

void CGigE::OnScanStop()
{
    Signal_ScanStop();
}

void CGigE::OnWhiteBalanceReady()
{
    SetEvent(m_hWhiteBalanceEvent);
}

void CGigE::OnConnectionLost()
{
    SetDeviceDisconnect();
}

void CGigE::Signal_ScanStart()
{
    m_bScanStarted = true;
    SetEvent(m_hScanStartEvent);
    if (iCameraEvent* sink = Sink())
        sink->OnScanStart(this);
}

void CGigE::Signal_ScanStop()
{
    // A stop without a start since the scan's set-up belongs to an earlier scan (events that came late): it must
    // not end this scan's transfer.
    if (!m_Stream.Live() && !m_bScanStarted.exchange(false))
    {
        Log("GigE: a scan-stop event without a scan start since the set-up is ignored\n");
        return;
    }
    SetEvent(m_hScanStopEvent);
    if (iCameraEvent* sink = Sink())
        sink->OnScanStop(this);
    OutputDebugStringA("Received Scan Stop\n");

    // The SCU has sent everything: what is still missing once the socket is empty is lost.
    m_Stream.RequestFlush();
    // A scan whose stream never began (its start packet lost, the stream withheld) cannot complete: reported now,
    // once a start packet that this event may have overtaken has had time to come, not at the scan's time-out.
    int state = m_Stream.getRcvThreadState();
    if (!m_Stream.Live())
        for (int poll = 0; state == RCV_READY && m_Stream.Status().nTransfers.load() == 0 && poll < kNoStreamPolls &&
                           !m_EventChannel.getUdpStopRequest();
             ++poll)
        {
            Sleep(1);
            state = m_Stream.getRcvThreadState();
        }
    if (state == RCV_READY && !m_Stream.Live() && m_Stream.Status().nTransfers.load() == 0)
    {
        OutputDebugStringA("GigE: the scan ended without a start of its image data!\n");
        SetIsochronousError(BUFFERS_MISSING, 0);
        return;
    }
    // Only a transfer under way can still settle; a stopped or failed receiver keeps its state.
    for (int poll = 0; state == RCV_RECEIVING && poll < kScanStopPolls && !m_EventChannel.getUdpStopRequest(); ++poll)
    {
        Sleep(1);
        state = m_Stream.getRcvThreadState();
    }
    if (state != RCV_READY)
    {
        KORVA_ERROR error = FATAL_UNKNOWN_ERROR;
        switch (state)
        {
        case RCV_RECEIVING:
            OutputDebugStringA("GigE: Signal Error with lost packages!\n");
            error = BUFFERS_MISSING;
            break;
        case RCV_NO_BUFFER:
            OutputDebugStringA("GigE: Signal Error with memory allocation problem!\n");
            error = OUT_OF_MEMORY;
            break;
        case RCV_CONSEC_LIMIT:
            OutputDebugStringA("GigE: Lost to many consecutive UDP packets!\n");
            error = LOST_2MANY_CONSEC_UDP_PACKAGES;
            break;
        case RCV_TOTAL_LIMIT:
            OutputDebugStringA("GigE: Lost to many total UDP packets!\n");
            error = LOST_2MANY_TOTAL_UDP_PACKAGES;
            break;
        default:
            OutputDebugStringA("GigE: Signal unknown Error !\n");
            break;
        }
        SetIsochronousError(error, 0);
    }

    // The warnings of the transfer, also when the receiver settled during the wait above.
    struct SWarning
    {
        WORD bit;
        KORVA_ERROR stored;
        KORVA_ERROR reported;
    };
    static const SWarning kWarnings[] = {
        {WARN_OUT_OF_ORDER, REPAIRED_SWAPPED_UDP_PACKAGES, REPAIRED_SWAPPED_UDP_PACKAGES},
        {WARN_LOST_REPLACED, LOST_UDP_PACKAGES, REPAIRED_LOST_UDP_PACKAGES},
        {WARN_CONSEC_LIMIT, LOST_2MANY_CONSEC_UDP_PACKAGES, LOST_2MANY_CONSEC_UDP_PACKAGES},
        {WARN_TOTAL_LIMIT, LOST_2MANY_TOTAL_UDP_PACKAGES, LOST_2MANY_TOTAL_UDP_PACKAGES},
    };
    const WORD warnings = m_Stream.getRcvThreadWarnings();
    for (const SWarning& w : kWarnings)
    {
        if ((warnings & w.bit) == 0)
            continue;
        SetError(MakeErrorWord(ECL_WARNING, w.stored));
        if (iCameraEvent* sink = Sink())
            sink->ErrorEvent(this, PROC_IDLE, MakeErrorWord(ECL_WARNING, w.reported));
    }
}

// ---- Image stream ----

void CGigE::InitIsoPath(int packetSize, int streamsPerBuffer, int fifoSize)
{
    std::lock_guard<std::recursive_mutex> lock(m_ThreadsLock);
    m_Stream.setIpParams(m_wBasePort, m_szIpAddress, m_szExternalIpAddress, m_pszBoxOrigin);
    m_Stream.setBoxPort(m_nBoxPort);
    m_Stream.stopThreads();
    m_bScanStarted = false;
    if (m_pOwner != nullptr)
    {
        const CScanSetting::SCANNER_PARAM& param = m_pOwner->GetSettings().m_Param;
        m_Stream.SetLossLimits(param.MAX_NO_OF_CONSEC_LOST_PACKETS,
                               static_cast<WORD>(param.MAX_NO_OF_TOTAL_LOST_PACKETS & 0xFFFF));
    }
    m_Stream.SetUpScan(packetSize, streamsPerBuffer, fifoSize, static_cast<unsigned long>(m_nExpectedImageBytes.load()),
                       this);
}

int CGigE::PrepareIsochRx(BYTE)
{
    return 0;
}

ULONGLONG CGigE::GetIsoRxDataCount()
{
    return m_Stream.GetRxDataCount();
}

CVarBuffer* CGigE::GetFilledBuffer()
{
    return m_Stream.GetFilledBuffer();
}

CBufferQueue* CGigE::GetBufferQueue()
{
    return m_Stream.getRawBufferPointer();
}

void CGigE::PutProcessedBuffer(CVarBuffer* buffer)
{
    m_Stream.PutProcessedBuffer(buffer);
}

// ---- Live mode ----

void CGigE::InitLiveMode(int width, int lines, int channels, int, int useDefaults)
{
    const SLiveFrame f = BeginLiveMode(width, lines, channels, useDefaults);
    const unsigned long long bufferSize = 1ull * (f.frame / f.part + 1) * f.part + 1ull * f.w4 * unsigned(channels);
    SendLiveWindow(f.w4, channels, unsigned(lines) + 1);

    std::lock_guard<std::recursive_mutex> lock(m_ThreadsLock);
    m_Stream.setIpParams(m_wBasePort, m_szIpAddress, m_szExternalIpAddress, m_pszBoxOrigin);
    m_Stream.setBoxPort(m_nBoxPort);
    m_Stream.stopThreads();
    m_bScanStarted = false;
    const CScanSetting::SCANNER_PARAM defaults{};
    const CScanSetting::SCANNER_PARAM& param = m_pOwner != nullptr ? m_pOwner->GetSettings().m_Param : defaults;
    const int streamsPerBuffer = ClampOr(param.STREAMS_PER_BUFFER, 80, 1000, 160);
    const int fifo = ClampOr(param.FIFO_SIZE_IN_STREAM_BUFFERS, 20, 1000, 40);
    m_Stream.SetUpLiveMode(kLivePacketSize, streamsPerBuffer, fifo, static_cast<unsigned long>(bufferSize), this);
    StartLiveStream();
}

void CGigE::DeInitLiveMode()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_ThreadsLock);
        m_Stream.stopThreads();
    }
    CVesk bx("BX");
    bx.AddBinTag(scutags::TAG_LIVE_STREAM, false);
    Command(bx);
    for (int pause = 0; pause < kLiveReleasePauses; ++pause)
    {
        Sleep(kLiveReleasePauseMs);
        if (m_pLockedLiveBuffer.load() == nullptr)
            return;
    }
    OutputDebugStringA("Timeout waiting for locked buffers\n");
}
