// COffline: an SCU link for working without a control unit while keeping the camera-port library in the loop.
// It is the network link's variant: the same bases, helper jobs and command-frame building (inherited from the
// command and device layers), but it loads the camera-interface library by name at run time ("libOptivo.so"
// from the owner's module folder), sends nothing, receives no events and no image stream, and reports fixed
// device properties (a "VIRTUAL" scanner of type 12000). Nothing in the system selects it.
//
// Threads: its operations run on the caller's thread; it starts no thread of its own.
#pragma once

#include "scu/Camera.h"
#include "scu/LibVeskImplOffline.h"

#include <libkesp/OneThread.h>
#include <optivo/IOptivo.h>

#include <atomic>
#include <memory>

class COffline : public COneThread, public CCamera
{
public:
    // Helper thread jobs, as the network link's.
    enum HELPER_JOB
    {
        GIGE_JOB_NONE = 0,
        GIGE_JOB_DISCONNECT = 1,
        GIGE_JOB_NOP = 2,
        GIGE_JOB_ASYNC_SEND = 3,
    };
    static constexpr const char* kOptivoModule = "libOptivo.so";
    static constexpr DWORD kScannerType = 12000;

    // Creates the link's events and sets the owner's network-link flag; loads no library.
    COffline(CScuControl* owner, const char* name);
    ~COffline() override;
    COffline(const COffline&) = delete;
    COffline& operator=(const COffline&) = delete;

    // COneThread: the helper thread's jobs (no helper thread is started by this link).
    DWORD ThreadJob(int job) override;

    // Loads the camera-interface library from the module folder and takes a port of interface version 2.7
    // from it; a library that is missing or has no such port leaves none (IsPortLoaded false).
    void LoadGigEInterface();
    bool IsPortLoaded() const
    {
        return m_bPortLoaded != 0;
    }
    IOptivo* Port() const
    {
        return m_pPort.get();
    }
    bool IsConnected() const
    {
        return m_bConnected.load();
    }

    // Connection: refused by device id as on the network link; by address always connected, with nothing opened.
    void ConnectDevice(DWORD chipIdLow, SCU_DEVICE_SELECTOR device) override;
    void ConnectDevice(DWORD chipIdLow, char* ipAddress, unsigned short portNo) override;
    void CloseDevice() override;
    void DisconnectDevice() override;
    void SetClosed() override;
    void PerformBusReset() override;
    DWORD GetChipId() override;
    // Fixed values of a virtual scanner; the fields it does not name are left as they are.
    void ReadDeviceProperties(korva::SCANNER_DEVICE_INFO* info) override;
    // The primary FPGA, 25,000 ps a pixel.
    void ReadCurrentFpgaId(korva::FPGA_ID& id, DWORD& timePerPixelPs) override;

    // Scan, live image and log.
    DWORD InterruptableWaitForSingleObject(HANDLE event, DWORD timeoutMs) override;
    // The camera settings and the live window's frames, as on the network link (none of them goes anywhere);
    // no image stream is set up.
    void InitLiveMode(int width, int lines, int channels, int bitsPerPixel, int useDefaults) override;
    void SetLockedLiveBuffer(CVarBuffer* buffer) override;
    CVarBuffer* GetLockedLiveBuffer() override;
    void CancelScan() override;
    void SetScuLogSink(korva::IScuLogSink* sink) override;
    void StartScuLiveLog(int on) override;
    void DeInitLiveMode() override;

    // Command frames: nothing is sent, no reply is copied or checked.
    void VeskCommand(const BYTE* frame, int timeoutMs) override;
    void SendVesk(const BYTE* frame, BYTE* reply, size_t replySize, int timeoutMs) override;
    // FALSE while no helper thread runs (this link starts none); else job 3, which reports 0 to the sink.
    BOOL aSendVesk(const BYTE* frame, BYTE* reply, size_t replySize, int timeoutMs) override;
    void GetSettingsTag(WORD** tag, WORD* length, WORD tagId, WORD containerId, int reload) override;
    // 1, without reading a reply.
    WORD GetSettingShortTag(WORD containerId, WORD tagId, int reload) override;
    DWORD GetSettingLongTag(WORD containerId, WORD tagId, int reload) override;
    BOOL GetSettingBinTag(WORD containerId, WORD tagId, int reload) override;
    void FindVeskTag(BYTE* reply, WORD containerId, WORD tagId, WORD** tag, WORD* length, size_t replySize) override;
    void CheckVeskResponse(const BYTE* frame, BYTE* reply, size_t replySize) override;
    BOOL CheckVesk(const BYTE* frame, size_t size) override;
    BYTE* GetStdResponse() override;
    DWORD GetVeskWordLength(const BYTE* frame) override;
    void EnableVeskLibExceptions(int on) override;

    // Image buffers and event handles: no stream, no buffers.
    int PrepareIsochRx(BYTE syncNumber) override;
    ULONGLONG GetIsoRxDataCount() override;
    CVarBuffer* GetFilledBuffer() override;
    CBufferQueue* GetBufferQueue() override;
    void PutProcessedBuffer(CVarBuffer* buffer) override;
    HANDLE GetEvent_ScuEventSmc0Stop() override;
    HANDLE GetEvent_ScuEventSmc1Stop() override;
    HANDLE GetEvent_WhiteBalanceReady() override;

    // The command layer's link operations.
    void ReadUpload(BYTE* buffer, size_t size) override;
    void LiveImageAvailable() override;
    BOOL CheckStopJob() override;
    void SetIsochronousError(DWORD error, DWORD code) override;
    void OnNewIsochrRawBuffer() override;
    void InitIsoPath(int packetSize, int streamsPerBuffer, int fifoSize) override;

    // The SCU's scan events: the start sets its event and tells the sink; the stop only sets its event.
    void Signal_ScanStart();
    void Signal_ScanStop();

private:
    // Releases the port and the library it came from.
    void UnloadPort();

    HMODULE m_hOptivo = nullptr;
    std::unique_ptr<IOptivo> m_pPort; // deleted before its library is freed
    int m_bPortLoaded = 0;
    CLibVeskImplOffline m_LibVesk;
    std::atomic<bool> m_bConnected{false};
    std::atomic<korva::IScuLogSink*> m_pScuLogSink{nullptr};
    std::atomic<CVarBuffer*> m_pLockedLiveBuffer{nullptr};

    // Events, created unsignalled.
    HANDLE m_hSpareEvent;        // manual reset, not used
    HANDLE m_hSmc0StopEvent;     // manual reset
    HANDLE m_hSmc1StopEvent;     // manual reset
    HANDLE m_hScanStartEvent;    // auto reset
    HANDLE m_hScanStopEvent;     // auto reset
    HANDLE m_hWhiteBalanceEvent; // manual reset
};
