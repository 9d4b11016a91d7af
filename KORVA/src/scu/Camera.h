// CCamera: the device layer of the SCU links. Reads the SCU's identity into the API's device-information
// record, prepares the SCU and the link's image stream for a scan window, starts the scan, and requests the
// SCU state (which also clears a pending SCU error). The connection operations are the concrete link's.
#pragma once

#include "scu/CameraControl.h"

class CCamera : public CCameraControl
{
public:
    CCamera();
    CCamera(IScuOwner* owner, const char* name);

    // Nothing to do here; the concrete link connects and closes.
    void ConnectDevice(DWORD chipIdLow, SCU_DEVICE_SELECTOR device) override;
    void ConnectDevice(DWORD chipIdLow, char* ipAddress, unsigned short portNo) override;
    void CloseDevice() override;
    void DisconnectDevice() override;

    // Fails only when the first settings read fails; every later field that cannot be read is logged and
    // left as it was.
    void ReadDeviceProperties(korva::SCANNER_DEVICE_INFO* info) override;
    // Returns the number of lines the SCU will deliver.
    int PrepareScan(int firstPixel, int pixelCount, int firstLine, int lineCount, SCAN_CHANNEL_MODE mode,
                    int withMotion, unsigned int motionValue, int roundToFour, int flag) override;
    // forward 0 scans backward; the triggers are the motor step positions at which capture starts and stops;
    // extra < 0 is not sent.
    void StartScan(int forward, DWORD triggerStart, DWORD triggerStop, int extra) override;
    // "RS"; an SCU error it reports is logged, not thrown.
    void RequestScuState();
};
