// The abstract scanner's life cycle, its events from the links and the stream processor, the calibration image
// and the base behaviour of the slots that only hold a default.
#include "scanner/Scanner.h"

#include "scu/VarBuffer.h"
#include "scu/iScu.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>

#include <windows.h>

#include <cstring>
#include <new>

using namespace korva;

namespace
{
// Scan progress in percent: received x 100 / expected, truncated, capped at 100; 0 while nothing is expected.
int ScanProgress(ULONGLONG received, ULONGLONG expected)
{
    if (expected == 0)
        return 0;
    if (received >= expected)
        return 100;
    return int(static_cast<unsigned __int128>(received) * 100 / expected);
}

void CloseEvent(HANDLE& event)
{
    if (event != nullptr)
        CloseHandle(event);
    event = nullptr;
}
} // namespace

// ---- CalImg ----

CalImg::CalImg() : img{}, size(0), lock(0)
{
}

CalImg::~CalImg() = default;

bool CalImg::Lock()
{
    return InterlockedCompareExchange(&lock, 1, 0) == 0;
}

void CalImg::Unlock()
{
    InterlockedExchange(&lock, 0);
}

LONG CalImg::IsLocked() const
{
    return __atomic_load_n(&lock, __ATOMIC_SEQ_CST);
}

bool CalImg::Allocate(ULONGLONG bytes)
{
    if (bytes != size || !buffer)
    {
        buffer.reset();
        size = 0;
        if (bytes != 0)
        {
            buffer.reset(new (std::nothrow) BYTE[bytes]);
            if (buffer)
                size = bytes;
        }
    }
    img.pImg = buffer.get();
    return buffer != nullptr;
}

ULONGLONG CalImg::GetSize() const
{
    return size;
}

void CalImg::Free()
{
    buffer.reset();
    img.pImg = nullptr;
    size = 0;
}

// ---- CMtfData ----

CMtfData::CMtfData() : m_Data{}
{
}

bool CMtfData::SetData(const MTF_RESULT_DATA& result)
{
    // The callers do not look at the answer: a result given up on a busy lock would be lost without a word.
    m_Lock.Lock();
    m_Data = result;
    m_Lock.Unlock();
    return true;
}

void CMtfData::GetData(MTF_RESULT_DATA& result)
{
    m_Lock.Lock();
    result = m_Data;
    m_Lock.Unlock();
}

// ---- construction and destruction ----

CScanner::CScanner()
    : m_nScanStepMode(1), m_dScanSpeed(0.0), m_nExpectedBytes(0), m_nScanLines(0), PostLineShift(0),
      bPostRedStart(false), PostOeSkip(0), bPostEvenStart(false), m_OutImg{}, m_bScanSetUp(0), m_pDest(nullptr),
      m_nDestSize(0), m_pScanMotor(nullptr), m_pFocusMotor(nullptr), m_BookImg{}, m_nBookImgSize(0), m_LiveImg{},
      m_hIsoError(nullptr), m_nIsoError(0), m_nIsoTransportCode(0), m_nScannerId(0),
      m_bOwnsBookImg(false), m_nStepModeSmc{-1, -1}, m_bInvertDirSmc{0, 0}, m_bStopAtLbSmc{0, 0},
      m_nStepsPerEntry(0), m_bMotorNormalized{0, 0}, m_bSmcEnabled{0, 0}, m_hSivaro(nullptr),
      m_pfnCreateSivaro(nullptr), m_pfnDeleteSivaro(nullptr), m_ScanParam{}, m_pSettings(nullptr), m_pOwner(nullptr),
      m_bAutoIllumination(1), m_bInvertStart{0, 0}, m_nCaptureDir{0, 0}, m_DatapointDistance_X(0xFFFF),
      m_DatapointDistance_Y(0xFFFF), m_bScanMotorScanCurrents(0), m_bFocusMotorScanCurrents(0), m_pScu0(nullptr),
      m_pScu1(nullptr), m_bScanEvents(1), m_hProcessingComplete(nullptr), m_pProcessor(nullptr),
      m_hProcessorModule(nullptr), m_pfnProcessorEntry(nullptr), m_hFolvexDone{nullptr, nullptr}, m_nFolvexResult(0),
      m_fDocHeight(0.0f), m_dVerticalPositionOffset(0.0), m_nWhiteLevelPassLimit(30), m_dwWhiteBalanceTimeoutMs(30000),
      m_bIlluminationOn(0)
{
    m_hProcessingComplete = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_hFolvexDone[0] = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_hFolvexDone[1] = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_hIsoError = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

CScanner::~CScanner()
{
    // The grabber's thread ends the acquisition on this object: it goes before anything it could reach.
    m_DataGrabber.Stop();
    // The processor goes first: stopping it reports the end of a scan, which sets an event of this object.
    if (m_hProcessorModule != nullptr)
    {
        if (m_pProcessor != nullptr)
            m_pProcessor->stop_processing();
        // The processor outlives this object and its owner: it must forget them both, as provider and as sink.
        if (m_pfnProcessorEntry != nullptr)
            m_pfnProcessorEntry(nullptr, nullptr, nullptr);
        m_pfnProcessorEntry = nullptr;
        Log("Free Library TRELM");
        const BOOL freed = FreeLibrary(m_hProcessorModule);
        Log("Free Library TRELM done!");
        if (!freed)
            Log("Could not unload Lib TRELM - cause 0x%X\n", unsigned(GetLastError()));
        m_hProcessorModule = nullptr;
        m_pProcessor = nullptr;
    }
    if (m_hSivaro != nullptr)
        FreeLibrary(m_hSivaro);
    m_hSivaro = nullptr;

    CloseEvent(m_hProcessingComplete);
    CloseEvent(m_hFolvexDone[0]);
    CloseEvent(m_hFolvexDone[1]);
    CloseEvent(m_hIsoError);

    ReleaseCalibrationData();
    if (m_bOwnsBookImg)
        delete[] m_BookImg.pImg;
    m_BookImg.pImg = nullptr;
    m_nBookImgSize = 0;
}

void CScanner::AttachOwner(IScannerOwner* owner, int scannerId)
{
    m_nScannerId = scannerId;
    m_pOwner = owner;
    m_pSettings = owner != nullptr ? &owner->GetSettings() : nullptr;
    m_pScu0 = owner != nullptr ? owner->GetPrimaryScu() : nullptr;
    m_pScu1 = owner != nullptr ? owner->GetSecondaryScu() : nullptr;
    m_ProcessConfig.size = sizeof(process_config);
}

void CScanner::ReleaseCalibrationData()
{
    m_pCalibrationData.reset();
    m_ProcessConfig.cac.calibration_data_blob = nullptr;
    m_ProcessConfig.cac.calibration_data_size = 0;
}

// ---- events of the links ----

void CScanner::OnNewIsochrRawBuffer(iScu* source)
{
    if (source != nullptr && source == m_pScu0)
    {
        SignalNewScu0Buffer();
        // Every buffer that lands on a multiple of 5 % reports it, repeats included.
        const int percent = ScanProgress(source->GetIsoRxDataCount(), m_nExpectedBytes.load());
        if (percent % 5 == 0)
            ProgressEvent(nullptr, PROC_SCAN, percent);
    }
    else if (source != nullptr && source == m_pScu1)
        SignalNewScu1Buffer();
    else
        Log("Invalid scu\n");
}

void CScanner::OnScanStart(iScu* source)
{
    if (source == nullptr || source != m_pScu0 || !m_bScanEvents || m_pOwner == nullptr)
        return;
    if (IProgressEvent* sink = m_pOwner->GetProgressSink())
        sink->ScanStart();
}

void CScanner::OnScanStop(iScu* source)
{
    if (source == nullptr || source != m_pScu0 || !m_bScanEvents || m_pOwner == nullptr)
        return;
    if (IProgressEvent* sink = m_pOwner->GetProgressSink())
        sink->ScanComplete();
}

void CScanner::OnIsochronousError(iScu*, unsigned error, unsigned transportCode)
{
    m_csIsoError.Lock();
    if (WaitForSingleObject(m_hIsoError, 0) != WAIT_OBJECT_0)
    {
        // Stored before the event is set, so whoever wakes on it reads this error.
        m_nIsoError = error;
        m_nIsoTransportCode = transportCode;
        SetEvent(m_hIsoError);
    }
    m_csIsoError.Unlock();
}

void CScanner::ResetIsochronousError()
{
    m_csIsoError.Lock();
    m_nIsoError = 0;
    m_nIsoTransportCode = 0;
    ResetEvent(m_hIsoError);
    m_csIsoError.Unlock();
}

void CScanner::InvalidateMotorNormSmc1()
{
    m_bMotorNormalized[0] = 0;
    m_nStepModeSmc[0] = -1;
}

void CScanner::InvalidateMotorNormSmc2()
{
    m_bMotorNormalized[1] = 0;
    m_nStepModeSmc[1] = -1;
}

void CScanner::SetSmc0EnaState(int enabled)
{
    m_bSmcEnabled[0] = enabled;
}

void CScanner::SetSmc1EnaState(int enabled)
{
    m_bSmcEnabled[1] = enabled;
}

void CScanner::AsyncScuJob_Complete(iScu* source, unsigned)
{
    if (m_pOwner != nullptr && source != nullptr && source == m_pScu0)
        SetEvent(m_pOwner->GetAsyncDoneEvent(0));
    else if (m_pOwner != nullptr && source != nullptr && source == m_pScu1)
        SetEvent(m_pOwner->GetAsyncDoneEvent(1));
    else
        Log("Invalid Scu\n");
}

// ---- the stream processor's side ----

int CScanner::get_buffer(const IVarBuffer** out)
{
    if (out == nullptr)
        return 0;
    *out = m_pScu0 != nullptr ? m_pScu0->GetFilledBuffer() : nullptr;
    return 0;
}

int CScanner::put_buffer(const IVarBuffer* buffer)
{
    // Every buffer the processor holds came from the primary link's queue as a CVarBuffer.
    if (buffer != nullptr && m_pScu0 != nullptr)
        m_pScu0->PutProcessedBuffer(static_cast<CVarBuffer*>(const_cast<IVarBuffer*>(buffer)));
    return 0;
}

int CScanner::on_process_complete(unsigned)
{
    SetEvent(m_hProcessingComplete);
    return 0;
}

int CScanner::on_folvex_complete(int result, int job)
{
    // The result is stored before the event is set, so a waiter woken by the event reads this result.
    m_nFolvexResult = result;
    SetEvent(m_hFolvexDone[job == 2 ? 1 : 0]);
    return 0;
}

int CScanner::GetStitchCorrections(double& a, double& b)
{
    a = 0.0;
    b = 0.0;
    return 0;
}

void CScanner::InvalidateImgProcConfig()
{
    m_ProcessConfig.general.full_scan_area = {0, 0, 0, 0};
    m_ProcessConfig.general.dst_size = {0, 0};
    m_ProcessConfig.general.document_height = -1.0f;
}

// ---- slots with a fixed base behaviour ----

void CScanner::ScannerInit()
{
    if (m_pSettings == nullptr)
        return;
    m_ScanMotorCurrents = m_pSettings->m_Param.ScanMotor;
    m_FocusMotorCurrents = m_pSettings->m_Param.FocusMotor;
}

void CScanner::PostScannerInit()
{
}

void CScanner::ProcessGeometricCorrection()
{
}

void CScanner::ProcessCalibrateFocus()
{
}

void CScanner::ReInitScanner()
{
}

void CScanner::SetRampPositions(CMotor*)
{
}

void CScanner::SetRampCurrentPermanent(CMotor*)
{
}

void CScanner::SetAmplitudeDependentCurrent(CMotor*)
{
}

void CScanner::ProcessCalibrateCameraAlignment(int)
{
    throw CApiException(NOT_AVAILABLE_FOR_SCANNER, ECL_RECOVERABLE, "Camera alignment only available for Cadrel");
}

void CScanner::ProcessRecalibrateOffset()
{
    throw CApiException(NOT_AVAILABLE_FOR_SCANNER, ECL_RECOVERABLE, "RecalibrateOffset only available for Cadrel");
}

void CScanner::SetupGeoRefScan(IMG&, unsigned long&)
{
    throw CApiException(NOT_AVAILABLE_FOR_SCANNER, ECL_RECOVERABLE, "Not available for this scanner");
}

void CScanner::SetupScanFor2D_Shading(IMG&, unsigned long&, float)
{
    throw CApiException(NOT_AVAILABLE_FOR_SCANNER, ECL_RECOVERABLE, "Not available for this scanner");
}

void CScanner::ProcCalibrate2D_Shading(IMG&, unsigned short, int, unsigned short)
{
    throw CApiException(NOT_AVAILABLE_FOR_SCANNER, ECL_RECOVERABLE, "Not available for this scanner");
}

void CScanner::Get2D_ShadingData(unsigned char*, unsigned long, unsigned long&, int)
{
    throw CApiException(NOT_AVAILABLE_FOR_SCANNER, ECL_RECOVERABLE, "Not available for this scanner");
}

void CScanner::UpdateFocusUnit(double, double, double& mm)
{
    mm = 0.0;
    throw CApiException(NOT_ALLOWED_FOR_TYPE_OF_SCANNER, ECL_RECOVERABLE, "UpdateFocusUnit only for Brisko");
}
