// CGigE: the link to one SCU over Ethernet. The command and device layers it derives from build every frame;
// this class supplies the transport: the camera port (TCP command channel at base port + 1), the reply
// checker adapter whose buffer is the standard reply, and the frame operations. Its asynchronous side (the
// SCU event thread on base port + 3, the image-stream receiver on base port + 4, the helper thread's jobs
// "GIGE_HelperThread", disconnect handling and live mode) lives in GigEStream.cpp.
//
// Failures of a send (time-out, lost connection, failed send) reach the caller as SCU_COMM_ERROR in
// ECL_RECOVERABLE; a failed send never leaves the previous reply in the standard reply to be checked again.
//
// Threads: commands come from the API's job thread and callers' threads; the standard reply is held under the
// command layer's reply lock from a send until its values are read. The port serialises the exchanges.
#pragma once

#include "scu/Camera.h"
#include "scu/LibVeskImplGigE.h"
#include "scu/ScuEventChannel.h"
#include "scu/UDPScanStream.h"

#include <libkesp/OneThread.h>
#include <optivo/IOptivo.h>

#include <atomic>
#include <memory>
#include <mutex>

class CGigE : public COneThread, public CCamera, private IScanStreamClient, private IScuEventHandler
{
public:
    // Helper thread jobs.
    enum HELPER_JOB
    {
        GIGE_JOB_NONE = 0,
        GIGE_JOB_DISCONNECT = 1,
        GIGE_JOB_NOP = 2,
        GIGE_JOB_ASYNC_SEND = 3,
    };

    // Loads the camera port and creates the link's events; starts no thread. Sets the owner's QB47 flag.
    CGigE(CScuControl* owner, const char* name);
    ~CGigE() override;

    CGigE(const CGigE&) = delete;
    CGigE& operator=(const CGigE&) = delete;

    // COneThread: the helper thread's jobs.
    DWORD ThreadJob(int job) override;

    // Connection.
    // Always refused: a network SCU is reached by address.
    void ConnectDevice(DWORD chipIdLow, SCU_DEVICE_SELECTOR device) override;
    // Opens the command channel to ipAddress at portNo + 1 and starts the helper and event threads. The
    // address and port are kept even when the connection fails.
    void ConnectDevice(DWORD chipIdLow, char* ipAddress, unsigned short portNo) override;
    void CloseDevice() override;
    void DisconnectDevice() override;
    void SetClosed() override;
    void PerformBusReset() override;
    DWORD GetChipId() override;

    // Scan, live image and log.
    // 0 the event came, 1 the owner's job stop (user break), 110 time-out or failure.
    DWORD InterruptableWaitForSingleObject(HANDLE event, DWORD timeoutMs) override;
    void InitLiveMode(int width, int lines, int channels, int bitsPerPixel, int useDefaults) override;
    void SetLockedLiveBuffer(CVarBuffer* buffer) override;
    CVarBuffer* GetLockedLiveBuffer() override;
    // Sends "BE"; a failure is dropped.
    void CancelScan() override;
    void SetScuLogSink(korva::IScuLogSink* sink) override;
    void StartScuLiveLog(int on) override;
    void DeInitLiveMode() override;

    // Command frames.
    void VeskCommand(const BYTE* frame, int timeoutMs) override;
    // The reply goes into the standard reply (whole) and into reply (replySize bytes, at most 8192). With
    // time-out 0 nothing is awaited and nothing copied.
    void SendVesk(const BYTE* frame, BYTE* reply, size_t replySize, int timeoutMs) override;
    BOOL aSendVesk(const BYTE* frame, BYTE* reply, size_t replySize, int timeoutMs) override;
    void GetSettingsTag(WORD** tag, WORD* length, WORD tagId, WORD containerId, int reload) override;
    WORD GetSettingShortTag(WORD containerId, WORD tagId, int reload) override;
    DWORD GetSettingLongTag(WORD containerId, WORD tagId, int reload) override;
    BOOL GetSettingBinTag(WORD containerId, WORD tagId, int reload) override;
    void FindVeskTag(BYTE* reply, WORD containerId, WORD tagId, WORD** tag, WORD* length, size_t replySize) override;
    void CheckVeskResponse(const BYTE* frame, BYTE* reply, size_t replySize) override;
    BOOL CheckVesk(const BYTE* frame, size_t size) override;
    BYTE* GetStdResponse() override;
    DWORD GetVeskWordLength(const BYTE* frame) override;
    void EnableVeskLibExceptions(int on) override;

    // Image buffers and event handles.
    int PrepareIsochRx(BYTE syncNumber) override;
    ULONGLONG GetIsoRxDataCount() override;
    CVarBuffer* GetFilledBuffer() override;
    CBufferQueue* GetBufferQueue() override;
    void PutProcessedBuffer(CVarBuffer* buffer) override;
    HANDLE GetEvent_ScuEventSmc0Stop() override;
    HANDLE GetEvent_ScuEventSmc1Stop() override;
    HANDLE GetEvent_WhiteBalanceReady() override;

    // The command layer's link operations.
    // The network link delivers no bulk data: the buffer is left as it is.
    void ReadUpload(BYTE* buffer, size_t size) override;
    void LiveImageAvailable() override;
    BOOL CheckStopJob() override;
    void SetIsochronousError(DWORD error, DWORD code) override;
    void OnNewIsochrRawBuffer() override;
    void InitIsoPath(int packetSize, int streamsPerBuffer, int fifoSize) override;

    // Own operations.
    // Obtains the camera port (interface version 2.7).
    void LoadGigEInterface();
    unsigned short getCurrentPortNo() const;
    const char* getCurrentIpAddress() const;
    const char* getCurrentExternalIpAddress() const;
    bool IsConnected() const
    {
        return m_bConnected.load();
    }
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
    std::atomic<bool> m_bConnected;
    std::atomic<korva::IScuLogSink*> m_pScuLogSink;

    // Events, created unsignalled.
    HANDLE m_hSpareEvent;        // manual reset, not used
    HANDLE m_hSmc0StopEvent;     // manual reset
    HANDLE m_hSmc1StopEvent;     // manual reset
    HANDLE m_hScanStartEvent;    // auto reset
    HANDLE m_hScanStopEvent;     // auto reset
    HANDLE m_hWhiteBalanceEvent; // manual reset
    // (The event thread's running / failed handshake events are the event channel's.)

    // Live mode: the live buffer the consumer holds.
    std::atomic<CVarBuffer*> m_pLockedLiveBuffer;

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
