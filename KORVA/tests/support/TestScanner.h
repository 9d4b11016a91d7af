// A minimal model on top of the real scanner base, for the tests of the base and of the API operations that
// reach a model: it forwards progress and errors to the owner's sinks as the models do, counts the buffers it
// is told about, and its scan set-up and scan play a model's part with values the test chooses. Its DoScan
// waits the way the models' scans do: for the end of the acquisition, the job's stop request or the first
// stream error.
#pragma once

#include "api/ScuControl.h"
#include "scanner/Scanner.h"

#include <korvabase/ApiException.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace korva_test
{
// The calibration data pointer of a scanner's processing configuration, read by value: the record is packed to
// 4 bytes, so a reference to the pointer member itself would be misaligned.
inline const unsigned char* Blob(const CScanner& scanner)
{
    const unsigned char* blob = scanner.m_ProcessConfig.cac.calibration_data_blob;
    return blob;
}

class CTestScanner : public CScanner
{
public:
    CTestScanner(CScuControl* owner, int scannerId)
    {
        AttachOwner(owner, scannerId);
    }
    // The raw grabber's thread ends its acquisition through this object's table: it ends before this object does.
    ~CTestScanner() override
    {
        m_DataGrabber.Stop();
    }

    // What SetupScan answers and what the scan saw.
    unsigned long nPageBytes = 0;
    IMG pageGeometry{};
    std::function<void()> onSetupScan; // runs inside SetupScan; may throw
    std::function<void()> onScannerInit;
    std::function<void()> onScanStarted; // runs inside DoScan once it waits
    BYTE* pScanDest = nullptr;
    size_t nScanSize = 0;
    std::atomic<int> nBuffers0{0};
    std::atomic<int> nBuffers1{0};
    std::atomic<float> fDocHeight{-1.0f};
    std::vector<korva::SCAN_PARAM> setups;
    std::atomic<int> nReInits{0};

    // ---- pure slots ----
    void ProgressEvent(iScu*, korva::PROCESS_ID job, int percent) override
    {
        if (korva::IProgressEvent* sink = m_pOwner->GetProgressSink())
            sink->ProgressEvent(job, percent);
    }
    void ErrorEvent(iScu*, korva::PROCESS_ID, unsigned error) override
    {
        if (korva::ICompletionEvent* sink = m_pOwner->GetCompletionSink())
            sink->ErrorEvent(m_pOwner->GetCurrentProcessId(), error);
    }
    void CamLiveImageAvailable(iScu*) override
    {
    }
    void SetDeviceDisconnect(iScu*) override
    {
        m_pOwner->SetApiState(korva::KOV_UNINIT);
    }
    void SetDocHeight(float mm) override
    {
        if (mm < 0.0f)
            throw CApiException(korva::INVALID_SCAN_HEIGHT, korva::ECL_RECOVERABLE,
                                "Document height value is invalid!");
        m_fDocHeight = mm;
        fDocHeight = mm;
    }
    void ReMakeMotorInstance() override
    {
    }
    // What every model's initialisation starts with.
    void ScannerInit() override
    {
        InitScu(m_pScu0);
        CScanner::ScannerInit();
        SetScanModeDefaults();
        LoadImageProcDLL("libtrelm.so");
        if (onScannerInit)
            onScannerInit();
    }
    void ReInitScanner() override
    {
        ++nReInits;
    }
    void SetupScan(const korva::SCAN_PARAM* param, unsigned long& bytes, IMG& image, int, int) override
    {
        m_bScanSetUp = 0;
        if (onSetupScan)
            onSetupScan();
        setups.push_back(*param);
        m_ScanParam = *param;
        bytes = nPageBytes;
        image = pageGeometry;
        m_nExpectedBytes = nPageBytes;
        m_bScanSetUp = 1;
    }
    void SetupWrefScan(float, float, float, int, int, unsigned long&, IMG&, int) override
    {
    }
    void SetupBrefScan(float, float, float, unsigned long&, IMG&, int) override
    {
    }
    void SetupPosScan(IMG&, unsigned long&) override
    {
    }
    void CalibratePosition(int, IMG&, int&) override
    {
    }
    void DoScan(CScuControl::PAR_SCAN* job) override
    {
        if (!m_bScanSetUp)
            throw CApiException(korva::SOFTWARE_ERROR, korva::ECL_RECOVERABLE,
                                "No scan params set! (Call SetupScan in advance)");
        ResetEvent(m_hProcessingComplete);
        ResetIsochronousError();
        pScanDest = job->pDest;
        nScanSize = job->nSize;
        if (onScanStarted)
            onScanStarted();
        HANDLE events[3] = {m_pOwner->GetThreadJobStopEvent(), m_hIsoError, m_hProcessingComplete};
        switch (WaitForMultipleObjects(3, events, FALSE, 10000))
        {
        case WAIT_OBJECT_0:
            throw CApiException(korva::USER_BREAK_EVENT, korva::ECL_RECOVERABLE, "User break");
        case WAIT_OBJECT_0 + 1: {
            m_csIsoError.Lock();
            const unsigned error = m_nIsoError;
            const unsigned code = m_nIsoTransportCode;
            m_csIsoError.Unlock();
            throw CApiException(static_cast<korva::KORVA_ERROR>(error & korva::ERROR_CODE_MASK), korva::ECL_RECOVERABLE,
                                "Error receiving isochronous data 0x%X (transport 0x%X)", error, code);
        }
        case WAIT_OBJECT_0 + 2:
            return;
        default:
            throw CApiException(korva::TIMEOUT_WAITING_FOR_END_OF_SCAN, korva::ECL_NOT_RECOVERABLE,
                                "Timeout waiting for completion of scan process\n");
        }
    }
    // Announced to the stream processor when there is one, as the models do outside raw scans.
    void SignalNewScu0Buffer() override
    {
        ++nBuffers0;
        if (m_pProcessor != nullptr)
            m_pProcessor->on_new_buffer();
    }
    void SignalNewScu1Buffer() override
    {
        ++nBuffers1;
    }

    using CScanner::AttachOwner;
};
} // namespace korva_test
