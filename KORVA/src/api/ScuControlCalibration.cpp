// The maintenance operations of the live view, of the calibration scans and their results, of the reference
// lines and reference records in the SCU flash, and of the geometric correction data. Each checks the API state,
// hands the work to the scanner object or a link (or starts the job that does), and moves the API state where a
// calibration scan has been set up or the live view begins or ends.
#include "api/ApiStates.h"
#include "api/ScuControl.h"

#include "scanner/Scanner.h"
#include "scu/iScu.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>
#include <libpixmo/calibration_record.h>

#include <cstring>
#include <functional>
#include <string>

using namespace korva;

using namespace api_states;

// The common frame of these operations: the state check, then the work, whose CApiException is logged with the
// operation's message and stored. Returns 0 or the stored word.
DWORD CScuControl::Maintain(unsigned states, const char* message, const std::function<DWORD()>& work)
{
    ResetUserBreak();
    DWORD result = 0;
    const DWORD guarded = Guarded(states, message, [&] { result = work(); });
    return guarded != 0 ? guarded : result;
}

void CScuControl::ChangeApiState(KORVA_STATUS to)
{
    Log("API-State %s --> %s\n", GetApiStateText(GetApiState()), GetApiStateText(to));
    SetApiState(to);
}

// ---- live view ----

DWORD CScuControl::StartLiveImage(IMG& img, int mode)
{
    return Maintain(kReady, "Exception in StartLiveImage: %s\n", [&]() -> DWORD {
        Scanner().StartLiveImage(img, mode);
        ChangeApiState(KOV_LIVE_MODE);
        return 0;
    });
}

DWORD CScuControl::GetLiveImage(IMG& img)
{
    return Maintain(kLive, "Exception in GetLiveImage: %s\n", [&]() -> DWORD {
        Scanner().GetLiveImage(img);
        return img.pImg == nullptr ? SetError(NO_LIVE_IMAGE, ECL_RECOVERABLE) : 0;
    });
}

DWORD CScuControl::ReleaseLiveImage()
{
    return Maintain(kLive, "Exception in ReleaseLiveImage: %s\n", [&]() -> DWORD {
        Scanner().ReleaseLiveImage();
        return 0;
    });
}

BOOL CScuControl::IsReleased()
{
    // Without a scanner or a link no frame can be locked.
    try
    {
        return m_pScanner == nullptr || m_pScanner->IsLiveImageReleased() ? TRUE : FALSE;
    }
    catch (CApiException&)
    {
        return TRUE;
    }
}

DWORD CScuControl::StopLiveImage()
{
    return Maintain(kLive, "Exception in StopLiveImage: %s\n", [&]() -> DWORD {
        Scanner().StopLiveImage(); // fails while the caller still holds a frame: the API stays in live mode
        ChangeApiState(KOV_READY);
        return 0;
    });
}

// ---- calibration images and results ----

DWORD CScuControl::GetCalImage(IMG& img)
{
    return Maintain(kReadyToLive, "Exception in GetCalImage: %s", [&]() -> DWORD {
        Scanner().GetCalImage(img);
        return 0;
    });
}

DWORD CScuControl::ReleaseCalImage()
{
    return Maintain(kReadyToLive, "Exception in ReleaseCalImage: %s", [&]() -> DWORD {
        Scanner().ReleaseCalImage();
        return 0;
    });
}

DWORD CScuControl::RequestFocusCalResults(MTF_RESULT_DATA& result)
{
    return Maintain(kReadyToLive, "Exception in RequestFocusCalResults: %s", [&]() -> DWORD {
        Scanner().RequestFocusCalResults(result);
        return 0;
    });
}

// ---- set-ups of the calibration scans: each leaves the API ready to scan the calibration image ----
// Each records the size it hands out: aScan checks the caller's buffer against the set-up the scanner holds.

DWORD CScuControl::aSetupScanForCalPosition(IMG& img, size_t& bytes)
{
    return Maintain(kReady, "Exception in SetupScanForCalibPosition: %s\n", [&]() -> DWORD {
        unsigned long size = 0;
        Scanner().SetupPosScan(img, size);
        bytes = size;
        m_nScanPageSize = size;
        ChangeApiState(KOV_SCAN_READY);
        const JOB_START_RULE rule = {kReady, false, ERROR_STARTING_ASYNC_PROCESS, false};
        return StartJob(PROC_NORMALIZE_SCAN_MOTOR, rule, nullptr);
    });
}

DWORD CScuControl::SetupScanForBlackRef(float a, float b, float c, size_t& bytes, IMG& img, int d)
{
    return Maintain(kReady, "Exception in SetupScanForBlackRef: %s\n", [&]() -> DWORD {
        unsigned long size = 0;
        Scanner().SetupBrefScan(a, b, c, size, img, d);
        bytes = size;
        m_nScanPageSize = size;
        ChangeApiState(KOV_SCAN_READY);
        return 0;
    });
}

DWORD CScuControl::SetupScanForShadingRef(float a, float b, float c, int d, int e, size_t& bytes, IMG& img, int f)
{
    return Maintain(kReady, "Exception in SetupScanForShadingRef: %s\n", [&]() -> DWORD {
        if (m_pScanner == nullptr)
            return SetError(SCANNER_NOT_PRESENT, ECL_NOT_RECOVERABLE);
        unsigned long size = 0;
        m_pScanner->SetupWrefScan(a, b, c, d, e, size, img, f);
        bytes = size;
        m_nScanPageSize = size;
        ChangeApiState(KOV_SCAN_READY);
        return 0;
    });
}

DWORD CScuControl::SetupScanForGeoRef(IMG& img, size_t& bytes)
{
    return Maintain(kReady, "Exception in SetupGeoRefScan: %s\n", [&]() -> DWORD {
        unsigned long size = 0;
        Scanner().SetupGeoRefScan(img, size);
        bytes = size;
        m_nScanPageSize = size;
        ChangeApiState(KOV_SCAN_READY);
        return 0;
    });
}

DWORD CScuControl::SetupScanFor2D_Shading(IMG& img, size_t& bytes, float value)
{
    return Maintain(kReady, "Exception in SetupScanFor2D_Shading: %s\n", [&]() -> DWORD {
        if (m_pScanner == nullptr)
            return SetError(SCANNER_NOT_PRESENT, ECL_NOT_RECOVERABLE);
        if (!IsIdle())
            return SetError(BUSY, ECL_RECOVERABLE);
        unsigned long size = 0;
        m_pScanner->SetupScanFor2D_Shading(img, size, value);
        bytes = size;
        m_nScanPageSize = size; // the scanner now holds this set-up, whatever the state
        return 0;
    });
}

// ---- reference lines, built from a calibration image and written into the SCU ----

DWORD CScuControl::CalibrateBlack(IMG& img, int refNr, CALC_REF_PARAM& par, int scu)
{
    return Maintain(kAnyState, "Exception in CalibrateBlack: %s\n", [&]() -> DWORD {
        if (m_pScanner == nullptr)
            return SetError(SCANNER_NOT_PRESENT, ECL_NOT_RECOVERABLE);
        m_pScanner->CalibrateOffsetRef(img, refNr, par, scu);
        return 0;
    });
}

DWORD CScuControl::CombineBlackReference(IMG& img, CALC_REF_PARAM& par, int a, int b)
{
    return Maintain(kAnyState, "Exception in CombineBlackReference: %s\n", [&]() -> DWORD {
        if (m_pScanner == nullptr)
            return SetError(SCANNER_NOT_PRESENT, ECL_NOT_RECOVERABLE);
        m_pScanner->CombineOffsetRef(img, par, a, b);
        return 0;
    });
}

DWORD CScuControl::CalibrateShading(IMG& img, int useDarkRef, int whiteLevel, CALC_REF_PARAM& par, int scu)
{
    return Maintain(kAnyState, "Exception in CalibrateShading: %s\n", [&]() -> DWORD {
        if (m_pScanner == nullptr)
        {
            Log("CalibrateShading: no Scanner active\n");
            return SetError(SCANNER_NOT_PRESENT, ECL_NOT_RECOVERABLE);
        }
        m_pScanner->CalibrateShadingRef(img, useDarkRef, whiteLevel, par, scu);
        return 0;
    });
}

DWORD CScuControl::GetLineOffsetData(BYTE* buffer, DWORD& length, DWORD capacity, int scu)
{
    return Maintain(kAnyState, "Exception in GetLineOffsetData: %s\n", [&]() -> DWORD {
        if (m_pScanner == nullptr)
            return SetError(SCANNER_NOT_PRESENT, ECL_NOT_RECOVERABLE);
        unsigned size = 0;
        length = 0;
        m_pScanner->GetOffsetRef(buffer, size, capacity, scu);
        length = size;
        return 0;
    });
}

DWORD CScuControl::GetLineShadingData(BYTE* buffer, DWORD& length, DWORD capacity, int scu)
{
    return Maintain(kAnyState, "Exception in GetLineShadingData: %s\n", [&]() -> DWORD {
        if (m_pScanner == nullptr)
            return SetError(SCANNER_NOT_PRESENT, ECL_NOT_RECOVERABLE);
        unsigned size = 0;
        length = 0;
        m_pScanner->GetShadingRef(buffer, size, capacity, scu);
        length = size;
        return 0;
    });
}

// ---- calibration jobs ----

DWORD CScuControl::aCalibrateFocus()
{
    ResetUserBreak();
    return StartJob(PROC_CALIBRATE_FOCUS, {kReady, false, ERROR_STARTING_ASYNC_PROCESS, false}, nullptr);
}

DWORD CScuControl::aCalibratePosition(int value, IMG& img)
{
    ResetUserBreak();
    return StartJob(PROC_CALIBRATE_POSITION, {kReady, true, ERROR_STARTING_ASYNC_PROCESS, false}, [&] {
        m_CalibPosition.nValue = value;
        m_CalibPosition.img = img;
    });
}

DWORD CScuControl::aAdjustWhiteLevel(int target)
{
    ResetUserBreak();
    return StartJob(PROC_ADJUST_WHITE_LEVEL, {kReadyOrLive, true, ERROR_STARTING_ASYNC_PROCESS, false},
                    [&] { m_nWhiteLevelTarget = target; });
}

DWORD CScuControl::aCalibrateGeometricCorrection(IMG& img, int value)
{
    ResetUserBreak();
    return StartJob(PROC_CALIBRATE_GEOMETRIC_CORR, {kAnyState, true, ERROR_STARTING_ASYNC_PROCESS, false}, [&] {
        m_GeoCorrection.img = img;
        m_GeoCorrection.nValue = value;
    });
}

DWORD CScuControl::aCalibrate2D_Shading(IMG& img, WORD first, WORD second, int value)
{
    ResetUserBreak();
    if ((kReady & StateBit(GetApiState())) == 0)
        return SetError(NOT_PERMISSIBLE_IN_STATE, ECL_RECOVERABLE);
    if (m_pScanner == nullptr)
        return SetError(SCANNER_NOT_PRESENT, ECL_NOT_RECOVERABLE);
    const JOB_START_RULE rule = {kReady, true, MakeErrorWord(ECL_RECOVERABLE, SOFTWARE_ERROR), true};
    return StartJob(PROC_CALIB_2D_SHADING, rule, [&] {
        m_Shading2D.img = img;
        m_Shading2D.wFirst = first;
        m_Shading2D.nValue = value;
        m_Shading2D.wSecond = second;
    });
}

DWORD CScuControl::Get2D_ShadingData(BYTE* buffer, size_t size, size_t& bytes, int scu)
{
    return Maintain(kReady, "Exception in [Get2D_ShadingData]: %s", [&]() -> DWORD {
        if (m_pScanner == nullptr)
            return SetError(SCANNER_NOT_PRESENT, ECL_NOT_RECOVERABLE);
        if (!IsIdle())
            return SetError(BUSY, ECL_RECOVERABLE);
        m_pScanner->Get2D_ShadingData(buffer, size, bytes, scu);
        return 0;
    });
}

// ---- geometric correction data ----

DWORD CScuControl::GetGeometricCorrectionData(BYTE* buffer, size_t size, size_t& bytes)
{
    Log("GetGeometricCorrectionData\n");
    return Maintain(kReady, "Exception in GetGeometricCorrectionData: %s\n", [&]() -> DWORD {
        if (!IsIdle())
            return SetError(BUSY, ECL_RECOVERABLE);
        const process_config::cac_conf_t* data = m_pScanner != nullptr ? &m_pScanner->m_ProcessConfig.cac : nullptr;
        if (data == nullptr || data->calibration_data_blob == nullptr)
        {
            Log("No data available\n");
            return SetError(NO_REFERENCE_AVAILAVLE, ECL_RECOVERABLE);
        }
        bytes = data->calibration_data_size;
        if (size < bytes || buffer == nullptr)
            return SetError(MEM_SPACE_NOT_SUFFICIENT, ECL_RECOVERABLE);
        std::memcpy(buffer, data->calibration_data_blob, bytes);
        return 0;
    });
}

DWORD CScuControl::aSetGeometricCorrectionData(const BYTE* data, size_t size, int upload)
{
    Log("aSetGeometricCorrectionData: Uplod to SCU=%d\n", upload);
    const unsigned states = Bit(KOV_INIT) | kReady;
    return Maintain(states, "Exception in aSetGeometricCorrectionData: %s\n", [&]() -> DWORD {
        if (!IsIdle())
            return SetError(BUSY, ECL_RECOVERABLE);
        // A record the processor cannot build its warps from is refused before anything takes it: the scanner's
        // record and the flash keep the old one.
        const std::string fault = calibration_record_fault(data, size);
        if (!fault.empty())
        {
            const std::string text = "Geometric calibration record refused: " + fault;
            Log("%s\n", text.c_str());
            return SetError(MakeErrorWord(ECL_ILLEGAL_PARAMS, ERROR_IN_DATA), text.c_str());
        }
        // The scanner keeps its own copy for the next configuration; the upload job writes the caller's bytes.
        Scanner().SetImgProcData(data, size);
        if (upload == 0)
            return 0;
        const JOB_START_RULE rule = {states, true, MakeErrorWord(ECL_RECOVERABLE, SOFTWARE_ERROR), true};
        return StartJob(PROC_SET_GEO_CAL_DATA, rule, [&] {
            m_UserDataWrite.pData = data;
            m_UserDataWrite.nSize = size;
        });
    });
}

// ---- reference records in the SCU flash ----

DWORD CScuControl::GetReferenceFromSCU(BYTE* buffer, size_t size, size_t& bytes, WORD refType, WORD refId, int scu)
{
    Log("GetReferenceFromSCU\n");
    // A failed upload is answered with its error word like every other operation, not thrown at the caller.
    return Maintain(kReady, "Exception in GetReferenceFromSCU: %s\n", [&]() -> DWORD {
        iScu* link = scu == 0 ? m_pPrimaryScu : m_pSecondaryScu;
        if (link == nullptr)
            return SetError(scu == 0 ? SCANNER_NOT_PRESENT : INVALID_SCU_NUMBER,
                            scu == 0 ? ECL_NOT_RECOVERABLE : ECL_RECOVERABLE);
        link->UploadReferenceDataSCU(buffer, size, &bytes, refType, refId, scu);
        return 0;
    });
}
