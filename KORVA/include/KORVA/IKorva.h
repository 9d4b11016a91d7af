// The scanner API: the interface IKorva of the one API object and its two C entries.
//
//     korva::IKorva* api = CreateKorva();   // null while another API object lives on this machine
//     api->InitApi(...); ... api->DeInitApi(FALSE);
//     KillKorva(api);
//
// An operation whose name begins with a lower-case "a" starts a job on the API's job thread and returns at
// once; the job's end comes back through ICompletionEvent::ProcessComplete. Unless said otherwise an operation
// returns 0 on success or an error word (class in the top byte, code in the low 24 bits), which GetLastError
// reads back later.
#pragma once

#include "KORVA/IMG.h"
#include "KORVA/IMaintenance.h"
#include "KORVA/KorvaCallbacks.h"
#include "KORVA/KorvaTypes.h"
#include "KORVA/korva_export.h"

class IFVPlus;

namespace korva
{

class KORVA_API IKorva
{
public:
    virtual ~IKorva() = default;

    virtual DWORD InitApi(BOOL load3dModule, SCANNER_DEVICE_INFO* info, ICompletionEvent* completion,
                          IProgressEvent* progress, ILogSink* logSink, const char* configFolder,
                          const char* libraryFolder, DWORD scannerWord, DWORD reserved, char* scuAddress,
                          WORD basePort) = 0;
    virtual DWORD DeInitApi(BOOL clearPowerOnFpga) = 0;
    virtual DWORD aInitScanner() = 0;
    virtual DWORD ReadConfigFile(const char* parameterFile) = 0;
    virtual DWORD initFolvex(bool mode) = 0;
    virtual DWORD GetDeviceInformation(SCANNER_DEVICE_INFO* info, int scu) = 0;
    virtual char* GetApiStatus(KORVA_STATUS& state) = 0;
    virtual DWORD aSetUserData(const BYTE* data, size_t size) = 0;
    virtual DWORD aGetUserData(BYTE* buffer, size_t size, size_t* read) = 0;
    virtual DWORD GetHeightSensorValue(WORD& value) = 0;
    virtual DWORD SetPort(DWORD bits) = 0;
    virtual DWORD ClearPort(DWORD bits) = 0;
    virtual DWORD GetPort(DWORD& bits) = 0;
    virtual DWORD SetScanHeight(float documentHeightMm) = 0;
    virtual DWORD aMoveScannerHome() = 0;
    virtual DWORD aNormalizeScanMotor() = 0;
    virtual DWORD aNormalizeFocusMotor() = 0;
    virtual DWORD aNormalizeAllMotors() = 0;
    virtual DWORD SetScanParameter(const SCAN_PARAM* param, size_t& imageBytes, IMG& geometry,
                                   BOOL calibrationScan) = 0;
    virtual DWORD GetScanParameter(SCAN_PARAM* param) = 0;
    virtual DWORD SetDewarpFilterFile(const char* xFile, const char* yFile) = 0;
    virtual DWORD GetDewarpFilterFile(char** xFile, int& xLength, char** yFile, int& yLength) = 0;
    virtual DWORD aAdjustWhiteBalance(BOOL a, BOOL b, BOOL recalibrateOffset, float f) = 0;
    virtual DWORD aCalibrateCameraAlignment(BOOL a, int b, int c, float d) = 0;
    virtual DWORD aRecalibrateOffset(BOOL a) = 0;
    virtual DWORD aScan(const BYTE* destination, SIZE_T size) = 0;
    virtual IMaintenance* GetMaintenanceInterface() = 0;
    virtual DWORD SetBreak(PROCESS_ID job) = 0;
    // The last error split into code and class (either pointer may be null), with its text.
    virtual char* GetLastError(KORVA_ERROR* code, ERROR_CLASS* errorClass, char* text, size_t textSize) = 0;
    // The last error word and its text. The text is also copied into text (at most textSize bytes with the
    // NUL) when text is not null and textSize is not 0. The returned text stays valid until the calling
    // thread asks again.
    virtual char* GetLastError(DWORD& word, char* text, size_t textSize) = 0;
    virtual DWORD aSetActiveFpga(FPGA_ID fpga) = 0;
    virtual DWORD SelectPowerOnFPGA(FPGA_ID fpga) = 0;
    virtual DWORD GetActiveFpga(FPGA_ID& fpga, int scu) = 0;
    virtual DWORD Get3DResults(BOOK_3D_RES& results) = 0;
    virtual DWORD set3DSearchParameters(BOOK_3D_RES& parameters) = 0;
    virtual DWORD UpdateMotorCurrent(int motor, MOTOR_CURRENT_PAR& currents) = 0;
    virtual DWORD SetVerticalPositionOffset(double mm) = 0;
    virtual DWORD GetVerticalPositionOffset(double* mm) = 0;
    virtual DWORD Force1394BusReset() = 0;
    virtual IFVPlus* GetTheFVPlus() = 0;
};

} // namespace korva

extern "C"
{
    // The API object; null when another one lives on this machine (after waiting 5 s for it to go) or when
    // it cannot be created.
    KORVA_API korva::IKorva* CreateKorva();
    // Destroys the object (de-initialising it first when needed); null is ignored.
    KORVA_API void KillKorva(korva::IKorva* api);
}
