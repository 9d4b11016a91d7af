// CGigEBase: what the Ethernet link (CGigE) and its offline variant (COffline) do alike, written once. Its bases
// are theirs: the helper thread, then the device and command layers. It holds the helper jobs' numbers, the
// link's six events, the connected flag, the SCU log sink and the live buffer the consumer holds, and implements
// the operations the two share: the readers of the reply checker (the adapter each link embeds, reached through
// Replies()), the wait that the owner's job stop ends, the scan cancel, the SCU's live log, the live image's
// first frames, and the reports of the image path to the sink.
#pragma once

#include "scu/Camera.h"
#include "scu/LibVeskLink.h"

#include <libkesp/OneThread.h>

#include <atomic>

class CGigEBase : public COneThread, public CCamera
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

    ~CGigEBase() override;
    CGigEBase(const CGigEBase&) = delete;
    CGigEBase& operator=(const CGigEBase&) = delete;

    bool IsConnected() const
    {
        return m_bConnected.load();
    }

    // Connection.
    // Always refused: a network SCU is reached by address.
    void ConnectDevice(DWORD chipIdLow, SCU_DEVICE_SELECTOR device) override;
    using CCamera::ConnectDevice;
    void SetClosed() override;
    void PerformBusReset() override;
    DWORD GetChipId() override;

    // Scan, live image and log.
    // 0 the event came, 1 the owner's job stop (user break), 110 time-out or failure.
    DWORD InterruptableWaitForSingleObject(HANDLE event, DWORD timeoutMs) override;
    BOOL CheckStopJob() override;
    // Sends "BE"; a failure is dropped.
    void CancelScan() override;
    void SetScuLogSink(korva::IScuLogSink* sink) override;
    void StartScuLiveLog(int on) override;
    void SetLockedLiveBuffer(CVarBuffer* buffer) override;
    CVarBuffer* GetLockedLiveBuffer() override;

    // Command frames: the reply checker's readers.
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

    // Event handles.
    HANDLE GetEvent_ScuEventSmc0Stop() override;
    HANDLE GetEvent_ScuEventSmc1Stop() override;
    HANDLE GetEvent_WhiteBalanceReady() override;

    // The command layer's link operations.
    // The network links deliver no bulk data: the buffer is left as it is.
    void ReadUpload(BYTE* buffer, size_t size) override;
    void LiveImageAvailable() override;
    void SetIsochronousError(DWORD error, DWORD code) override;
    void OnNewIsochrRawBuffer() override;

protected:
    // Creates the link's events, unsignalled, and sets the owner's QB47 flag.
    CGigEBase(IScuOwner* owner, const char* name);

    // The link's reply checker, whose reply buffer is the standard reply.
    virtual CLibVeskLink& Replies() = 0;

    // The live image's frame: its width rounded up to four pixels, its bytes, and the part of them handed on at
    // a time (a fifth).
    struct SLiveFrame
    {
        unsigned w4;
        unsigned frame;
        unsigned part;
    };
    // The first steps of InitLiveMode: the frame checked (one too small to be handed on in fifths, or too large,
    // is refused), the camera settings taken (the file's with useDefaults) and written, and a pending SCU error
    // cleared with "RS".
    SLiveFrame BeginLiveMode(int width, int lines, int channels, int useDefaults);
    // The live window ("PA", without motion) of w4 pixels and lineCount lines.
    void SendLiveWindow(unsigned w4, int channels, DWORD lineCount);
    // "DE", then the live stream on.
    void StartLiveStream();

    std::atomic<bool> m_bConnected{false};
    std::atomic<korva::IScuLogSink*> m_pScuLogSink{nullptr};
    // Live mode: the live buffer the consumer holds.
    std::atomic<CVarBuffer*> m_pLockedLiveBuffer{nullptr};

    // Events, created unsignalled.
    HANDLE m_hSpareEvent;        // manual reset, not used
    HANDLE m_hSmc0StopEvent;     // manual reset
    HANDLE m_hSmc1StopEvent;     // manual reset
    HANDLE m_hScanStartEvent;    // auto reset
    HANDLE m_hScanStopEvent;     // auto reset
    HANDLE m_hWhiteBalanceEvent; // manual reset
};
