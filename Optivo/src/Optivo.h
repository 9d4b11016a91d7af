// COptivo: the camera port object. Selects the kind by the port number, owns the sub-ports and maps their
// results to the port's codes. In this system the CameraLink and serial port counts are 0 and no sub-port of
// those kinds exists: 1003 selects Ethernet and every other port number the SCU kind.
#pragma once

#include "optivo/IOptivo.h"
#include "optivo/IScuInterface.h"

#include "SerInfo.h"
#include "netrova/INetrova.h"

#include "winshim/array.h"
#include "winshim/types.h"

#include <memory>

class COptivo : public IOptivo
{
public:
    explicit COptivo(void* host);
    ~COptivo() override;

    int Open(int reserved, int port, SERIAL_PARAM* params, bool flag, int flags, char* address, unsigned short ipPort,
             unsigned long timeout) override;
    int Close() override;
    int SendVesk(const unsigned char* frame, unsigned char** reply, int timeout) override;
    void SetLogMessageSink(ILogMessageSink* sink) override;
    void SetCompletionMsgSink(ICompletionStatus* sink) override;
    void SetProgressCallbacks(cCallback* progress, cCallback* completion, cCallback* trace) override;
    int getPortCount() override;
    int getRegelungsData(unsigned char* data) override;
    int getSerialMaxComPort() override;
    int getSerialPortCount() override;
    int getScuPortCount() override;
    int getPortInfo(int index, CString& name, int& kind) override;
    int getPortInfo(int index, char* name, int size) override;
    int setScuScannerType(CString type) override;
    int getScuVersion(char** text, int size) override;
    int ScuWhiteControl() override;
    int scuSwitchIllu(int light, int on) override;
    int scuGetGain(void* out) override;
    int scuSetGain(int count, int* values) override;
    void setProgressAsync(int on, void* p) override;
    int detectGigECameras(unsigned int timeout, char* address, unsigned short port, cCallback* callback) override;
    int getAvailableGigECams(cameraInformation** camera, int index) override;
    int getConnectionSpeed() override;
    int reinitSerialConnection() override;
    int bootstrapCamera(int port, const char* file1, const char* file2, const char* file3) override;
    int aBootstrapCamera(int port, const char* file1, const char* file2, const char* file3) override;
    int isCamLinkLibOK(char** text) override;
    void setProtocolMode(int mode) override;
    void setCameraDescr(CString description) override;

    // Serial side: the tty devices present (scanned once per object), the port descriptions (none here).
    int GetComPorts(CUIntArray& list);
    int EnumPortsWdm(CArray<SSerInfo>& list);
    int doesSerialPortExist(unsigned int n);

    // True when frame, read as a text up to its first zero byte (and never past the frame's length), names a
    // firmware package (".QPAK" in any case).
    static bool IsPackageName(const unsigned char* frame);

private:
    int SendVeskOnce(const unsigned char* frame, unsigned char** reply, int timeout);

    int m_nKind;
    int m_nSerInfoCount;
    int m_nComPorts;
    int m_nClPorts;
    int m_nScuPorts; // no operation sets it
    int m_bOpen;
    int m_nPort;
    int m_nProtocolMode; // mode x 100
    SERIAL_PARAM m_Settings;
    int m_nSpeed;
    std::unique_ptr<IScuInterface> m_pScu;
    std::unique_ptr<CINetrova> m_pEthernet;
    CArray<SSerInfo> m_SerInfo;
    CUIntArray m_ComPorts;
    bool m_bReconnectAllowed;
    bool m_bSerialScanNeeded;
};
