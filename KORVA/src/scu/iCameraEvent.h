// What a control-unit link reports to its one registered sink. The calls arrive on the link's own threads
// (event, image-stream and helper threads) and on the thread of the command that caused them, so a sink must
// be thread-safe and must not block.
#pragma once

#include "KORVA/KorvaTypes.h"

class iScu;

class iCameraEvent
{
public:
    virtual void ProgressEvent(iScu* source, korva::PROCESS_ID job, int percent) = 0;
    virtual void ErrorEvent(iScu* source, korva::PROCESS_ID job, DWORD error) = 0;
    virtual void CamLiveImageAvailable(iScu* source) = 0;
    virtual void SetDeviceDisconnect(iScu* source) = 0;
    virtual void OnNewIsochrRawBuffer(iScu* source) = 0;
    virtual void OnScanStart(iScu* source) = 0;
    virtual void OnScanStop(iScu* source) = 0;
    virtual void OnIsochronousError(iScu* source, DWORD error, DWORD transportCode) = 0;
    // The scan motor (SMC0) must be normalised again.
    virtual void InvalidateMotorNormSmc1() = 0;
    // The focus motor (SMC1) must be normalised again.
    virtual void InvalidateMotorNormSmc2() = 0;
    virtual void SetSmc0EnaState(int enabled) = 0;
    virtual void SetSmc1EnaState(int enabled) = 0;
    virtual void AsyncScuJob_Complete(iScu* source, DWORD result) = 0;

protected:
    ~iCameraEvent() = default;
};
