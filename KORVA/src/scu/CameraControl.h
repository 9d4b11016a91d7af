// CCameraControl: the command layer of every real SCU link. It turns the iScu command operations (motor
// controllers, white balance, ADC, FPGA identity, image sync number, SCU log, settings, flash spaces) into
// command frames and reads their replies; the transport (VeskCommand, SendVesk, the reply checks) is left to
// the concrete link.
//
// Threads: the operations run on the caller's thread. The standard reply is shared, so an operation holds
// the reply lock from its send until it has read what it needs (the link's own sends take the same lock).
#pragma once

#include "scu/iScu.h"

#include <korvabase/KorvaErrors.h>

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>

class IScuOwner;
class CVesk;
struct SCU_FLASH_SPACE;

class CCameraControl : public iScu
{
public:
    CCameraControl();
    CCameraControl(IScuOwner* owner, const char* name);
    ~CCameraControl() override;

    void SetEventSink(iCameraEvent* sink) override;

    void StartWhiteBalance() override;
    void StopWhiteBalance() override;
    void GetAdcValue(WORD& value) override;
    void ReadCurrentFpgaId(korva::FPGA_ID& id, DWORD& timePerPixelPs) override;
    void InterruptableWaitForMotorStop(DWORD timeoutMs, MOTOR_ACCESS_MODE waitFor) override;
    void CheckAnswers(int timeoutMs) override;
    void DownloadBinaryData(WORD spaceId, const BYTE* data, size_t length) override;
    void UploadBinaryData(WORD spaceId, BYTE* buffer, size_t bufferSize, size_t* length) override;
    void UploadBinaryDataMapMode(WORD spaceId, BYTE* buffer, size_t bufferSize, size_t* length) override;
    void ReadRawFlashSector(WORD sector, std::vector<BYTE>& data) override;
    void UploadReferenceDataSCU(BYTE* buffer, size_t bufferSize, size_t* length, WORD refType, WORD refId,
                                int scu) override;
    void Scu_UploadScuLog(void* buffer, size_t bufferSize, size_t& length) override;
    void QuerryImgSyncNum(BYTE& number) override;
    void WriteSetting() override;
    void SetIgnoreJobStop(int ignore) override;

    void SetMotorPositionSMC0(DWORD position, DWORD captureSetPoint, int captureDirection, WORD tolerance) override;
    void SetMotorPositionSMC1(DWORD position, DWORD captureSetPoint, int captureDirection, WORD tolerance) override;
    void StartSmc0(int direction, int stopAtLightBarrier, int lightBarrierInitState) override;
    void StartSmc1(int direction, int stopAtLightBarrier, int lightBarrierInitState) override;
    void StartSmc0andSmc1(int direction0, int stop0, int direction1, int stop1) override;
    // Never throws: a failed stop is dropped.
    void StopSmc(MOTOR_ACCESS_MODE motors) override;
    void EnableStateSmc0(int enable) override;
    void EnableStateSmc1(int enable) override;
    void ResetMotorStopEvents() override;
    void GetMotorPosition(DWORD& smc0, DWORD& smc1) override;
    void GetMotorCapturePosition(DWORD& smc0, DWORD& smc1) override;
    // in1 = bit 1 (scan motor light barrier), in2 = bit 2, in3 = bit 4 (focus switch), in4 = bit 5,
    // in5 = 1 when bit 0 is clear, in6 = 1 when bit 3 is clear.
    void GetSmcState(int* in1, int* in2, int* in3, int* in4, int* in5, int* in6) override;
    void HandleMotorBreak() override;

    // Implemented by the concrete link; only the link's own parts call them.
    // Data the SCU streams back during a bulk read.
    virtual void ReadUpload(BYTE* buffer, size_t size) = 0;
    virtual void LiveImageAvailable() = 0;
    // The owner's job-stop request (a user break).
    virtual BOOL CheckStopJob() = 0;
    virtual void SetIsochronousError(DWORD error, DWORD code) = 0;
    virtual void OnNewIsochrRawBuffer() = 0;
    virtual void InitIsoPath(int packetSize, int streamsPerBuffer, int fifoSize) = 0;

    // The owner's last error word (and text); each returns the word.
    DWORD SetError(korva::KORVA_ERROR code, korva::ERROR_CLASS errorClass);
    DWORD SetError(DWORD word);
    DWORD SetError(DWORD word, const char* text);

    const std::string& GetName() const
    {
        return m_strName;
    }
    int GetIgnoreJobStop() const
    {
        return m_bIgnoreJobStop.load();
    }

protected:
    // The link's connection has been found closed and is being given up.
    virtual bool ConnectionClosing() const
    {
        return false;
    }
    // The owner uses the second-generation (QB47) flash tables and stream limits.
    bool IsQB47() const;
    // Sends a frame with the link's default time-out (or the one given) and checks the reply.
    void Command(CVesk& frame, int timeoutMs = -1);
    // Sends "PX" asking for the tags; the values are then in the standard reply (caller holds m_csReply).
    void ReadOut(std::initializer_list<WORD> tags);
    // The value of a tag of the last "PX" reply, which must have `words` value words (1 or 2).
    DWORD ReplyValue(WORD tag, WORD words, const char* lengthError);
    iCameraEvent* Sink() const
    {
        return m_pSink.load();
    }

    // One chunk of flash (modes 0 read, 3 reference record) into out: the reply must carry exactly count
    // bytes. Reference records may come from the owner's primary or secondary SCU (scu 0 or 1), blocks come
    // from this link (THIS_SCU); withSector false leaves the sector word out (first-generation continuation
    // requests).
    static constexpr int THIS_SCU = -1;
    void ReadFlashChunk(WORD sector, DWORD offset, DWORD count, WORD mode, BYTE* out, int scu = THIS_SCU,
                        bool withSector = true);
    // Sends through this link, or the owner's primary (0; this link when it has none) or secondary (1) link,
    // into this link's standard reply.
    void SendToScu(const BYTE* frame, int timeoutMs, int scu);
    const SCU_FLASH_SPACE& MainSpace(WORD spaceId) const;

    IScuOwner* m_pOwner;
    std::string m_strName;
    std::atomic<iCameraEvent*> m_pSink;
    std::atomic<int> m_bIgnoreJobStop;
    // width × lines × channels of the prepared scan (CCamera::PrepareScan); the stream set-up reads it.
    std::atomic<ULONGLONG> m_nExpectedImageBytes;
    // Held from a send into the standard reply until its values are read.
    std::recursive_mutex m_csReply;
};
