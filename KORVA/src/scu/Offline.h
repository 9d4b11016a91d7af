// COffline: an SCU link for working without a control unit while keeping the camera-port library in the loop.
// It is the network link's variant: the same bases, helper jobs, command-frame building and shared operations
// (inherited from CGigEBase and the command and device layers), but it loads the camera-interface library by name at
// run time ("libOptivo.so" from the owner's module folder), sends nothing, receives no events and no image stream, and
// reports fixed device properties (a "VIRTUAL" scanner of type 12000). Nothing in the system selects it.
//
// Why it stays among the live links, though nothing constructs it: it is one of the system's link classes, the
// network link with its transport taken out, and shares all but that with CGigE through CGigEBase, so it keeps the
// shared part honest (a change there that assumes a socket breaks it and its tests, scu_offline.cpp and
// net_offline.cpp). Apart, it would need a folder above scu/ for no product path. A caller that wants to work
// without a control unit but with the camera-port library loaded constructs it in place of CGigE.
//
// Threads: its operations run on the caller's thread; it starts no thread of its own.
#pragma once

#include "scu/GigEBase.h"
#include "scu/LibVeskImplOffline.h"

#include <optivo/IOptivo.h>

#include <memory>

class COffline : public CGigEBase
{
public:
    static constexpr const char* kOptivoModule = "libOptivo.so";
    static constexpr DWORD kScannerType = 12000;

    // Creates the link's events and sets the owner's network-link flag; loads no library.
    COffline(IScuOwner* owner, const char* name);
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

    // Connection: refused by device id as on the network link; by address always connected, with nothing opened.
    using CGigEBase::ConnectDevice;
    void ConnectDevice(DWORD chipIdLow, char* ipAddress, unsigned short portNo) override;
    void CloseDevice() override;
    void DisconnectDevice() override;
    // Fixed values of a virtual scanner; the fields it does not name are left as they are.
    void ReadDeviceProperties(korva::SCANNER_DEVICE_INFO* info) override;
    // The primary FPGA, 25,000 ps a pixel.
    void ReadCurrentFpgaId(korva::FPGA_ID& id, DWORD& timePerPixelPs) override;

    // Live image: the camera settings and the live window's frames, as on the network link (none of them goes
    // anywhere); no image stream is set up.
    void InitLiveMode(int width, int lines, int channels, int bitsPerPixel, int useDefaults) override;
    void DeInitLiveMode() override;

    // Command frames: nothing is sent, no reply is copied or checked.
    void VeskCommand(const BYTE* frame, int timeoutMs) override;
    void SendVesk(const BYTE* frame, BYTE* reply, size_t replySize, int timeoutMs) override;
    // FALSE while no helper thread runs (this link starts none); else job 3, which reports 0 to the sink.
    BOOL aSendVesk(const BYTE* frame, BYTE* reply, size_t replySize, int timeoutMs) override;
    // 1, without reading a reply.
    WORD GetSettingShortTag(WORD containerId, WORD tagId, int reload) override;

    // Image buffers: no stream, no buffers.
    int PrepareIsochRx(BYTE syncNumber) override;
    ULONGLONG GetIsoRxDataCount() override;
    CVarBuffer* GetFilledBuffer() override;
    CBufferQueue* GetBufferQueue() override;
    void PutProcessedBuffer(CVarBuffer* buffer) override;

    // The command layer's link operations.
    void InitIsoPath(int packetSize, int streamsPerBuffer, int fifoSize) override;

    // The SCU's scan events: the start sets its event and tells the sink; the stop only sets its event.
    void Signal_ScanStart();
    void Signal_ScanStop();

private:
    CLibVeskLink& Replies() override
    {
        return m_LibVesk;
    }
    // Releases the port and the library it came from.
    void UnloadPort();

    HMODULE m_hOptivo = nullptr;
    std::unique_ptr<IOptivo> m_pPort; // deleted before its library is freed
    int m_bPortLoaded = 0;
    CLibVeskImplOffline m_LibVesk;
};
