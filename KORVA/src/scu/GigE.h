// CGigE: the link to one SCU over Ethernet. The command and device layers it derives from build every frame, and
// CGigEBase holds what it shares with the offline link; this class supplies the transport: the camera port (TCP command
// channel at base port + 1), the reply checker adapter whose buffer is the standard reply, and the frame operations.
// Its asynchronous side (the SCU event thread on base port + 3, the image-stream receiver on base port + 4, the helper
// thread's jobs "GIGE_HelperThread", disconnect handling and live mode) lives in GigEStream.cpp.
//
// Failures of a send (time-out, lost connection, failed send) reach the caller as SCU_COMM_ERROR in
// ECL_RECOVERABLE; a failed send never leaves the previous reply in the standard reply to be checked again.
//
// Threads: commands come from the API's job thread and callers' threads; the standard reply is held under the
// command layer's reply lock from a send until its values are read. The port serialises the exchanges.
#pragma once

#include "scu/GigEBase.h"
#include "scu/LibVeskImplGigE.h"
#include "scu/ScuEventChannel.h"
#include "scu/UDPScanStream.h"

#include <optivo/IOptivo.h>

#include <atomic>
#include <memory>
#include <mutex>

class CGigE : public CGigEBase, private IScanStreamClient, private IScuEventHandler
{
public:
    // Loads the camera port and creates the link's events; starts no thread. Sets the owner's QB47 flag.
    CGigE(IScuOwner* owner, const char* name);
    ~CGigE() override;

    CGigE(const CGigE&) = delete;
    CGigE& operator=(const CGigE&) = delete;

    // COneThread: the helper thread's jobs.
    DWORD ThreadJob(int job) override;

    // Connection (by device id refused, as CGigEBase does).
    using CGigEBase::ConnectDevice;
    // Opens the command channel to ipAddress at portNo + 1 and starts the helper and event threads. The
    // address and port are kept even when the connection fails.
    void ConnectDevice(DWORD chipIdLow, char* ipAddress, unsigned short portNo) override;
    void CloseDevice() override;
    void DisconnectDevice() override;

    // Live image.
    void InitLiveMode(int width, int lines, int channels, int bitsPerPixel, int useDefaults) override;
    void DeInitLiveMode() override;

    // Command frames.
    void VeskCommand(const BYTE* frame, int timeoutMs) override;
    bool ConnectionClosing() const override
    {
        return m_bDisconnectPending.load();
    }
    // The reply goes into the standard reply (whole) and into reply (replySize bytes, at most 8192). With
    // time-out 0 nothing is awaited and nothing copied.
    void SendVesk(const BYTE* frame, BYTE* reply, size_t replySize, int timeoutMs) override;
    BOOL aSendVesk(const BYTE* frame, BYTE* reply, size_t replySize, int timeoutMs) override;

    // Image buffers.
    int PrepareIsochRx(BYTE syncNumber) override;
    ULONGLONG GetIsoRxDataCount() override;
    CVarBuffer* GetFilledBuffer() override;
    CBufferQueue* GetBufferQueue() override;
    void PutProcessedBuffer(CVarBuffer* buffer) override;

    // The command layer's link operations.
    void InitIsoPath(int packetSize, int streamsPerBuffer, int fifoSize) override;
    // Also the stream receiver's reports (IScanStreamClient): to the sink, as CGigEBase reports them.
    void LiveImageAvailable() override
    {
        CGigEBase::LiveImageAvailable();
    }
    void OnNewIsochrRawBuffer() override
    {
        CGigEBase::OnNewIsochrRawBuffer();
    }

    // Own operations.
    // Obtains the camera port (interface version 2.7).
    void LoadGigEInterface();
    unsigned short getCurrentPortNo() const;
    const char* getCurrentIpAddress() const;
    const char* getCurrentExternalIpAddress() const;
    // The SCU's scan events (from the event thread): the scan-start event and the sink; the scan-stop event,
    // the sink, then the stream receiver's outcome once it has settled (at most 10 s): its error, if any, through
    // SetIsochronousError and its warning words through the owner and the sink.
    void Signal_ScanStart();
    void Signal_ScanStop();
    // The SCU's error event: word 0x05000000 | code stored with the owner and reported to the sink.
    void setErrorEvent(WORD code, const char* text = nullptr);
    // The link is lost: helper job 1 (report, close, tell the sink), queued behind a job that runs.
    void SetDeviceDisconnect();
    int GetEventThreadState() const
    {
        return m_EventChannel.GetThreadState();
    }
    bool getUdpStopRequest() const
    {
        return m_EventChannel.getUdpStopRequest();
    }
    // The image-stream receiver (tests and the benchmark read its state and counters).
    CUDPScanStream& Stream()
    {
        return m_Stream;
    }

private:
    CLibVeskLink& Replies() override
    {
        return m_LibVesk;
    }

    // IScuEventHandler: the event thread's reports.
    void OnScuError(WORD code, const char* text) override;
    void OnMotorStopped(int controller) override;
    void OnScanStart() override;
    void OnScanStop() override;
    void OnWhiteBalanceReady() override;
    void OnConnectionLost() override;
    void RunDisconnectJob();
    DWORD RunAsyncSend();

    // The asynchronous side's part of connecting and closing (GigEStream.cpp): start the event thread after
    // the command channel is open (throws, with the port closed, when it cannot run); stop the stream and
    // event threads after the port was closed; stop them for good when the link is destroyed.
    void StartEventThread();
    void StopStreamAndEventThreads();
    void ShutDownThreads();

    // Command transport.
    std::unique_ptr<IOptivo> m_pPort; // the link owns the port it was given
    int m_bPortLoaded;
    unsigned short m_wBasePort;
    char m_szIpAddress[16];
    char m_szExternalIpAddress[16]; // the packet-buffer box
    // Where the two addresses came from (static texts), for the messages that name them.
    const char* m_pszScuOrigin = "the SCU address setting ScuIpAddress";
    const char* m_pszBoxOrigin = "the box address setting BoxIpAddress";
    CLibVeskImplGigE m_LibVesk;
    // (The events are CGigEBase's; the event thread's running / failed handshake events are the event channel's.)

    // The box's UDP port, kept beside its address.
    int m_nBoxPort;
    // Asynchronous send (helper job 3): stored by aSendVesk while the helper is idle.
    std::mutex m_AsyncLock;
    const BYTE* m_pAsyncFrame = nullptr;
    BYTE* m_pAsyncReply = nullptr;
    size_t m_nAsyncReplySize = 0;
    int m_nAsyncTimeout = 0;
    // A disconnect job is queued or running; cleared by the next ConnectDevice. The job acts only on the
    // connection it was started for (a ConnectDevice meanwhile makes it stale).
    std::atomic<bool> m_bDisconnectPending{false};
    std::atomic<unsigned> m_nConnection{0};
    std::atomic<unsigned> m_nDisconnectFor{0};
    std::atomic<bool> m_bScanStarted{false}; // a scan-start event came since the last scan set-up
    // Serialises starting and stopping the stream and event threads (caller, job and helper threads).
    std::recursive_mutex m_ThreadsLock;

    // Declared last: they end (in ShutDownThreads) before anything they use goes.
    CUDPScanStream m_Stream;
    CScuEventChannel m_EventChannel;
};
