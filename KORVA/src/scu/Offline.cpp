// COffline: the camera-interface library loaded by name, the fixed device properties, and the link operations
// that send and receive nothing.
#include "scu/Offline.h"

#include "api/ScuControl.h"
#include "scu/ScuTags.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>
#include <libvesk/Vesk.h>

#include <winshim/debug.h>
#include <winshim/module.h>
#include <winshim/strings.h>

#include <string>

using namespace korva;
using namespace scutags;

namespace
{
constexpr int kOptivoMajor = 2;
constexpr int kOptivoMinor = 7;
constexpr size_t kCommandReplySize = 2048;
constexpr DWORD kWaitTimedOut = 110;
constexpr DWORD kTimePerPixelPs = 25000;
constexpr const char* kOptivoFactory = "CreateOptivoIF";

using PFN_CREATE_OPTIVO = IOptivo* (*)(void* host, int major, int minor);
} // namespace

COffline::COffline(CScuControl* owner, const char* name) : CCamera(owner, name), m_LibVesk(this)
{
    if (owner != nullptr)
        owner->m_bQB47Scu = 1;
    m_hSpareEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_hSmc0StopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_hSmc1StopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_hScanStartEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_hScanStopEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_hWhiteBalanceEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

COffline::~COffline()
{
    // A helper thread would run this object's jobs: it ends before the object does.
    COneThread::Stop();
    UnloadPort();
    for (HANDLE event :
         {m_hSpareEvent, m_hSmc0StopEvent, m_hSmc1StopEvent, m_hScanStartEvent, m_hScanStopEvent, m_hWhiteBalanceEvent})
        if (event != nullptr)
            CloseHandle(event);
}

void COffline::UnloadPort()
{
    m_pPort.reset();
    if (m_hOptivo != nullptr)
        FreeLibrary(m_hOptivo);
    m_hOptivo = nullptr;
    m_bPortLoaded = 0;
}

void COffline::LoadGigEInterface()
{
    UnloadPort();
    // By its full path in the module folder; the process's current folder is left alone, since other threads
    // may be opening files relative to it meanwhile.
    std::string path;
    if (const char* folder = m_pOwner != nullptr ? m_pOwner->GetDllsPath() : nullptr; folder != nullptr && *folder)
    {
        path = folder;
        if (path.back() != '/' && path.back() != '\\')
            path += '/';
    }
    path += kOptivoModule;
    Log("Loading Optivo-DLL from: %s\n", path.c_str());
    HMODULE module = LoadLibrary(path.c_str());
    Log("Loading Library successful\n");
    OutputDebugString("Loading Library successful\n");
    if (module == nullptr)
    {
        Log("Cant load GigE camera interface\n");
        return;
    }
    OutputDebugString("Pointer to Library OK\n");
    auto create = reinterpret_cast<PFN_CREATE_OPTIVO>(GetProcAddress(module, kOptivoFactory));
    if (create == nullptr)
    {
        OutputDebugString("Error in 'GetProcAddress for GigE camera interface\n");
        FreeLibrary(module);
        return;
    }
    OutputDebugString("Getting ProcAddress successful\n");
    IOptivo* port = create(nullptr, kOptivoMajor, kOptivoMinor);
    if (port == nullptr)
    {
        OutputDebugString("Error in initializing camera interface\n");
        FreeLibrary(module);
        return;
    }
    OutputDebugString("Successfully loaded camera interface DLL(GigE)\n");
    m_hOptivo = module;
    m_pPort.reset(port);
    m_bPortLoaded = 1;
}

DWORD COffline::ThreadJob(int job)
{
    iCameraEvent* sink = Sink();
    switch (job)
    {
    case GIGE_JOB_NONE:
    case GIGE_JOB_NOP:
        return 0;
    case GIGE_JOB_DISCONNECT: {
        Log("Device disconnect!\n");
        const bool primary = m_pOwner != nullptr && m_pOwner->m_pPrimaryScu == static_cast<iScu*>(this);
        if (primary && m_bConnected && sink != nullptr)
            sink->ErrorEvent(this, PROC_IDLE, MakeErrorWord(ECL_RECOVERABLE, DEVICE_DISCONNECT));
        CloseDevice();
        if (sink != nullptr)
            sink->SetDeviceDisconnect(this);
        COneThread::SetStop();
        return 0;
    }
    case GIGE_JOB_ASYNC_SEND:
        // Nothing is sent, so nothing can fail.
        if (sink != nullptr)
            sink->AsyncScuJob_Complete(this, 0);
        Log("Download job complete\n");
        return 0;
    default:
        Log("Unknown GIGE job\n");
        return 0;
    }
}

// ---- Connection and identity ----

void COffline::ConnectDevice(DWORD, SCU_DEVICE_SELECTOR)
{
    throw CApiException(SCU_COMM_ERROR, ECL_NOT_RECOVERABLE,
                        "Wrong function for GigE Device Open. Use 'ConnectDevice( DWORD chipIdLow, char* "
                        "ipAddress, unsigned short portNo )'");
}

void COffline::ConnectDevice(DWORD, char*, unsigned short)
{
    m_bConnected = true;
}

void COffline::CloseDevice()
{
    if (m_pPort)
        m_pPort->Close();
    m_bConnected = false;
}

void COffline::DisconnectDevice()
{
    COneThread::StartQueued(GIGE_JOB_DISCONNECT);
}

void COffline::SetClosed()
{
}

void COffline::PerformBusReset()
{
}

DWORD COffline::GetChipId()
{
    return 0;
}

void COffline::ReadDeviceProperties(SCANNER_DEVICE_INFO* info)
{
    if (info == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "ReadDeviceProperties: no record");
    info->ScannerType = kScannerType;
    info->SerialNumberDevice = 1234;
    strcpy_s(info->ScannerTypeText, sizeof(info->ScannerTypeText), "VIRTUAL");
    info->SerialNumberScuBoard = 1234;
    info->FirmwareVers = 1;
    info->FirmwareVersM = 2;
    info->FirmwareVersL = 3;
    strcpy_s(info->FirmwareText, sizeof(info->FirmwareText), "Dummy");
    info->BoardRev = 1;
    info->TypeOfBoard = 2;
    info->FpgaVersion = 1;
    strcpy_s(info->FpgaVersionText, sizeof(info->FpgaVersionText), "firmware");
    info->SecondaryFpgaVersion = 0;
    strcpy_s(info->SecondaryFpgaVersionText, sizeof(info->SecondaryFpgaVersionText), "firmware");
    info->SensorFileId = 0;
    strcpy_s(info->SensorFileText, sizeof(info->SensorFileText), "sensorfiletext");
    info->ScanCount = 12345;
    info->LampOpCountSec = 12345;
    info->FolvexAvailable = 0;
    info->fw_status.QPAK_Valid = 1;
    info->fw_status.QPAK_Variant = 0;
    info->HardwareInstalled = 0;
}

void COffline::ReadCurrentFpgaId(FPGA_ID& id, DWORD& timePerPixelPs)
{
    id = PRIMARY_FPGA;
    timePerPixelPs = kTimePerPixelPs;
}

// ---- Scan, live image and log ----

DWORD COffline::InterruptableWaitForSingleObject(HANDLE event, DWORD timeoutMs)
{
    // The awaited event first: when both are set, the event wins.
    HANDLE handles[2] = {event, m_pOwner != nullptr ? m_pOwner->GetThreadJobStopEvent() : nullptr};
    const DWORD count = handles[1] != nullptr ? 2 : 1;
    const DWORD r = WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
    if (r == WAIT_OBJECT_0)
        return 0;
    if (count == 2 && r == WAIT_OBJECT_0 + 1)
        return 1;
    return kWaitTimedOut;
}

BOOL COffline::CheckStopJob()
{
    return m_pOwner != nullptr ? m_pOwner->CheckStopJob() : FALSE;
}

void COffline::InitLiveMode(int width, int lines, int channels, int, int useDefaults)
{
    // A frame is handed on in parts of a fifth of its bytes: one too small for that cannot be set up.
    const unsigned w4 = (static_cast<unsigned>(width) + 3) / 4 * 4;
    const unsigned long long frameBytes =
        width > 0 && lines > 0 && channels > 0 ? 1ull * w4 * unsigned(lines) * unsigned(channels) : 0;
    if (frameBytes < 5 || frameBytes > 0xFFFFFFFFull)
        throw CApiException(PARAMETER_OUT_OF_RANGE, ECL_ILLEGAL_PARAMS,
                            "InitLiveMode: a frame of %d x %d x %d cannot be set up", width, lines, channels);
    const unsigned frame = static_cast<unsigned>(frameBytes);
    const unsigned part = frame / 5;
    // The lines the buffer of a whole frame and its parts would hold.
    const unsigned long long lineCount = (1ull * (frame / part + 1) * part) / (1ull * w4 * unsigned(channels)) + 1;

    if (m_pOwner != nullptr && useDefaults != 0)
        m_pOwner->m_Settings.m_CameraAct = m_pOwner->m_Settings.m_CameraIni;
    WriteSetting();
    if (m_pOwner != nullptr)
        m_pOwner->m_Settings.m_CameraProp = m_pOwner->m_Settings.m_CameraAct;

    try
    {
        CVesk rs("RS");
        Command(rs);
    }
    catch (CApiException& e)
    {
        Log("Pending scu error %s\n", e.what());
    }
    CVesk pa("PA", 64);
    pa.AddContainerTag(channels == 1 ? TAG_WINDOW_GREY : TAG_WINDOW_COLOUR, 10);
    WORD pixels[2] = {0, WORD(w4)};
    pa.AddTag(VESK_TAG_BLOCK, TAG_PIXELS, pixels, 2);
    WORD window[4] = {0, 0, WORD(lineCount & 0xFFFF), WORD(lineCount >> 16)};
    pa.AddTag(VESK_TAG_BLOCK, TAG_LINES, window, 4);
    pa.AddBinTag(TAG_MOTION, false);
    Command(pa);
    CVesk de("DE");
    Command(de);
    CVesk bx("BX");
    bx.AddBinTag(TAG_LIVE_STREAM, true);
    Command(bx);
}

void COffline::DeInitLiveMode()
{
}

void COffline::SetLockedLiveBuffer(CVarBuffer* buffer)
{
    m_pLockedLiveBuffer = buffer;
}

CVarBuffer* COffline::GetLockedLiveBuffer()
{
    return m_pLockedLiveBuffer.load();
}

void COffline::CancelScan()
{
    try
    {
        CVesk be("BE", 32);
        Command(be);
    }
    catch (CApiException& e)
    {
        Log("CancelScan: %s\n", e.what());
    }
}

void COffline::SetScuLogSink(IScuLogSink* sink)
{
    m_pScuLogSink = sink;
}

void COffline::StartScuLiveLog(int on)
{
    CVesk bx("BX");
    bx.AddShortTag(TAG_LIVE_LOG, on != 0 ? 2 : 0);
    Command(bx);
}

void COffline::Signal_ScanStart()
{
    SetEvent(m_hScanStartEvent);
    if (iCameraEvent* sink = Sink())
        sink->OnScanStart(this);
}

void COffline::Signal_ScanStop()
{
    SetEvent(m_hScanStopEvent);
}

// ---- Command frames ----

void COffline::VeskCommand(const BYTE* frame, int timeoutMs)
{
    SendVesk(frame, GetStdResponse(), kCommandReplySize, timeoutMs);
}

void COffline::SendVesk(const BYTE*, BYTE*, size_t, int)
{
}

BOOL COffline::aSendVesk(const BYTE*, BYTE*, size_t, int)
{
    return COneThread::Start(GIGE_JOB_ASYNC_SEND);
}

void COffline::GetSettingsTag(WORD** tag, WORD* length, WORD tagId, WORD containerId, int reload)
{
    std::lock_guard<std::recursive_mutex> lock(m_csReply);
    m_LibVesk.GetSettingsTag(tag, length, tagId, containerId, reload);
}

WORD COffline::GetSettingShortTag(WORD, WORD, int)
{
    return 1;
}

DWORD COffline::GetSettingLongTag(WORD containerId, WORD tagId, int reload)
{
    std::lock_guard<std::recursive_mutex> lock(m_csReply);
    return m_LibVesk.GetSettingLongTag(containerId, tagId, reload);
}

BOOL COffline::GetSettingBinTag(WORD containerId, WORD tagId, int reload)
{
    std::lock_guard<std::recursive_mutex> lock(m_csReply);
    return m_LibVesk.GetSettingBinTag(containerId, tagId, reload);
}

void COffline::FindVeskTag(BYTE* reply, WORD containerId, WORD tagId, WORD** tag, WORD* length, size_t replySize)
{
    m_LibVesk.FindVeskTag(reply, containerId, tagId, tag, length, replySize);
}

void COffline::CheckVeskResponse(const BYTE* frame, BYTE* reply, size_t replySize)
{
    m_LibVesk.CheckVeskResponse(frame, reply, replySize);
}

BOOL COffline::CheckVesk(const BYTE* frame, size_t size)
{
    return m_LibVesk.CheckVesk(frame, size);
}

BYTE* COffline::GetStdResponse()
{
    return m_LibVesk.GetStdResponse();
}

DWORD COffline::GetVeskWordLength(const BYTE* frame)
{
    return DWORD(m_LibVesk.GetVeskWordLength(frame));
}

void COffline::EnableVeskLibExceptions(int on)
{
    m_LibVesk.SetEnableExceptions(on);
}

// ---- Image buffers and events: no stream ----

int COffline::PrepareIsochRx(BYTE)
{
    return 0;
}

ULONGLONG COffline::GetIsoRxDataCount()
{
    return 0;
}

CVarBuffer* COffline::GetFilledBuffer()
{
    return nullptr;
}

CBufferQueue* COffline::GetBufferQueue()
{
    return nullptr;
}

void COffline::PutProcessedBuffer(CVarBuffer*)
{
}

HANDLE COffline::GetEvent_ScuEventSmc0Stop()
{
    return m_hSmc0StopEvent;
}

HANDLE COffline::GetEvent_ScuEventSmc1Stop()
{
    return m_hSmc1StopEvent;
}

HANDLE COffline::GetEvent_WhiteBalanceReady()
{
    return m_hWhiteBalanceEvent;
}

void COffline::ReadUpload(BYTE*, size_t)
{
}

void COffline::InitIsoPath(int, int, int)
{
}

void COffline::LiveImageAvailable()
{
    if (iCameraEvent* sink = Sink())
        sink->CamLiveImageAvailable(this);
}

void COffline::OnNewIsochrRawBuffer()
{
    if (iCameraEvent* sink = Sink())
        sink->OnNewIsochrRawBuffer(this);
}

void COffline::SetIsochronousError(DWORD error, DWORD code)
{
    if (iCameraEvent* sink = Sink())
        sink->OnIsochronousError(this, error, code);
}
