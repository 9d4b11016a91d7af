// The link to one scanner control unit (SCU): connecting and closing, identity, flash storage, motor
// controllers, white balance, scan and live-image preparation, raw command frames, the image-buffer queue and
// the SCU's event handles. The API object owns one link per SCU; everything else uses a link only through
// this interface. Unless said otherwise an operation reports failure by throwing CApiException.
#pragma once

#include "scu/ScuTypes.h"
#include "scu/iCameraEvent.h"

#include "KORVA/KorvaCallbacks.h"
#include "KORVA/KorvaTypes.h"

#include <cstddef>
#include <vector>

class CVarBuffer;
class CBufferQueue;

class iScu
{
public:
    virtual ~iScu() = default;

    // Connection and identity.
    virtual void ConnectDevice(DWORD chipIdLow, SCU_DEVICE_SELECTOR device) = 0;
    virtual void ConnectDevice(DWORD chipIdLow, char* ipAddress, unsigned short portNo) = 0;
    virtual void ReadDeviceProperties(korva::SCANNER_DEVICE_INFO* info) = 0;
    virtual void SetClosed() = 0;
    virtual void CloseDevice() = 0;
    virtual void DisconnectDevice() = 0;
    virtual void PerformBusReset() = 0;
    virtual DWORD GetChipId() = 0;
    // The one sink of this link's events; null unregisters.
    virtual void SetEventSink(iCameraEvent* sink) = 0;

    // SCU commands.
    virtual void StartWhiteBalance() = 0;
    virtual void StopWhiteBalance() = 0;
    virtual void GetAdcValue(WORD& value) = 0;
    virtual void ReadCurrentFpgaId(korva::FPGA_ID& id, DWORD& timePerPixelPs) = 0;
    virtual void InterruptableWaitForMotorStop(DWORD timeoutMs, MOTOR_ACCESS_MODE waitFor) = 0;
    virtual void DownloadBinaryData(WORD spaceId, const BYTE* data, size_t length) = 0;
    virtual void UploadBinaryData(WORD spaceId, BYTE* buffer, size_t bufferSize, size_t* length) = 0;
    virtual void UploadBinaryDataMapMode(WORD spaceId, BYTE* buffer, size_t bufferSize, size_t* length) = 0;
    virtual void ReadRawFlashSector(WORD sector, std::vector<BYTE>& data) = 0;
    virtual void UploadReferenceDataSCU(BYTE* buffer, size_t bufferSize, size_t* length, WORD refType, WORD refId,
                                        int scu) = 0;
    virtual void Scu_UploadScuLog(void* buffer, size_t bufferSize, size_t& length) = 0;
    // 255 when the number cannot be read.
    virtual void QuerryImgSyncNum(BYTE& number) = 0;
    virtual void WriteSetting() = 0;

    // Scan, live image and log.
    // 0 the event was set, 1 the owner's job-stop event was set (user break), 110 time-out.
    virtual DWORD InterruptableWaitForSingleObject(HANDLE event, DWORD timeoutMs) = 0;
    // Lines the SCU will deliver.
    virtual int PrepareScan(int x0, int width, int y0, int lines, SCAN_CHANNEL_MODE mode, int motion,
                            unsigned int value, int roundToFour, int flag) = 0;
    virtual void StartScan(int direction, DWORD trigger1, DWORD trigger2, int last) = 0;
    virtual void InitLiveMode(int width, int height, int channels, int bitsPerChannel, int mode) = 0;
    virtual void SetLockedLiveBuffer(CVarBuffer* buffer) = 0;
    virtual CVarBuffer* GetLockedLiveBuffer() = 0;
    virtual void SetIgnoreJobStop(int ignore) = 0;
    virtual void CancelScan() = 0;
    virtual void SetScuLogSink(korva::IScuLogSink* sink) = 0;
    virtual void StartScuLiveLog(int on) = 0;
    virtual void DeInitLiveMode() = 0;

    // Command frames. A time-out of -1 means 5000 ms; 0 means no reply check.
    virtual void VeskCommand(const BYTE* frame, int timeoutMs) = 0;
    virtual void SendVesk(const BYTE* frame, BYTE* reply, size_t replySize, int timeoutMs) = 0;
    // As SendVesk on the link's helper thread; the end is reported by AsyncScuJob_Complete. FALSE while an
    // earlier one still runs.
    virtual BOOL aSendVesk(const BYTE* frame, BYTE* reply, size_t replySize, int timeoutMs) = 0;
    virtual void GetSettingsTag(WORD** tag, WORD* length, WORD tagId, WORD containerId, int reload) = 0;
    virtual WORD GetSettingShortTag(WORD containerId, WORD tagId, int reload) = 0;
    virtual DWORD GetSettingLongTag(WORD containerId, WORD tagId, int reload) = 0;
    virtual BOOL GetSettingBinTag(WORD containerId, WORD tagId, int reload) = 0;
    // Every reply walk is bounded by the bytes the caller holds of the reply (replySize): for the standard
    // reply SCU_STD_RESPONSE_SIZE, for a reply copied by SendVesk the size given to it.
    virtual void FindVeskTag(BYTE* reply, WORD containerId, WORD tagId, WORD** tag, WORD* length, size_t replySize) = 0;
    virtual void CheckVeskResponse(const BYTE* frame, BYTE* reply, size_t replySize) = 0;
    // TRUE when the frame's letters and checksum are right, the frame lying within size bytes.
    virtual BOOL CheckVesk(const BYTE* frame, size_t size) = 0;
    // The standard reply buffer (SCU_STD_RESPONSE_SIZE bytes): the reply of the last VeskCommand.
    virtual BYTE* GetStdResponse() = 0;
    // Length of a frame in 16-bit words, header and checksum included.
    virtual DWORD GetVeskWordLength(const BYTE* frame) = 0;
    // 0: the calling thread's reply and tag errors on this link are logged instead of raised, until it switches
    // them on again; the link's other users keep their checks.
    virtual void EnableVeskLibExceptions(int on) = 0;

    // Motor controllers.
    virtual void SetMotorPositionSMC0(DWORD position, DWORD captureSetPoint, int captureDirection, WORD tolerance) = 0;
    virtual void SetMotorPositionSMC1(DWORD position, DWORD captureSetPoint, int captureDirection, WORD tolerance) = 0;
    virtual void StartSmc0(int direction, int stopAtLightBarrier, int lightBarrierInitState) = 0;
    virtual void StartSmc1(int direction, int stopAtLightBarrier, int lightBarrierInitState) = 0;
    virtual void StartSmc0andSmc1(int direction0, int stop0, int direction1, int stop1) = 0;
    virtual void StopSmc(MOTOR_ACCESS_MODE motors) = 0;
    virtual void EnableStateSmc0(int enable) = 0;
    virtual void EnableStateSmc1(int enable) = 0;
    virtual void ResetMotorStopEvents() = 0;
    virtual void GetMotorPosition(DWORD& smc0, DWORD& smc1) = 0;
    virtual void GetMotorCapturePosition(DWORD& smc0, DWORD& smc1) = 0;
    // Decoded bits of the controller state word; null pointers are skipped.
    virtual void GetSmcState(int* in1, int* in2, int* in3, int* in4, int* in5, int* in6) = 0;
    virtual void HandleMotorBreak() = 0;

    // Image buffers and event handles.
    virtual int PrepareIsochRx(BYTE syncNumber) = 0;
    // Image bytes received so far in the current scan.
    virtual ULONGLONG GetIsoRxDataCount() = 0;
    // Next filled image buffer, or null.
    virtual CVarBuffer* GetFilledBuffer() = 0;
    virtual CBufferQueue* GetBufferQueue() = 0;
    virtual void PutProcessedBuffer(CVarBuffer* buffer) = 0;
    virtual HANDLE GetEvent_ScuEventSmc0Stop() = 0;
    virtual HANDLE GetEvent_ScuEventSmc1Stop() = 0;
    virtual HANDLE GetEvent_WhiteBalanceReady() = 0;

    // The watch of a long wait: asks the SCU for a small read-out and throws when it gives none within
    // timeoutMs: DEVICE_DISCONNECT when its connection has closed, SCANNER_NOT_PRESENT when it stays silent
    // (both ECL_RECOVERABLE). A link without a connection of its own has nothing to ask.
    virtual void CheckAnswers(int timeoutMs)
    {
        (void)timeoutMs;
    }
};
