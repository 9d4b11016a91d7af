// The camera port through which the scanner API reaches an SCU: one object per SCU link, created by
// CreateOptivoIF for interface version 2.7. A port is opened as one of four kinds, chosen by the port number
// given to Open: 1003 Ethernet (the TCP command channel of libNetrova), any other number the SCU kind (a
// running scanner API as the sub-port, only with a host); the CameraLink and RS232 kinds have no sub-port
// in this system.
//
// Results of Open and SendVesk: 0 success; 3 time-out waiting for the reply; 5 connection failed (Ethernet
// open) or port not open (send); 6 open failed or a firmware package name refused; 1 a failed send on the SCU
// kind; -92 send failed and -96 connection lost (Ethernet, passed through).
#pragma once

#include "korvabase/LogToFile.h"
#include "netrova/NetrovaTypes.h"
#include "optivo/optivo_export.h"

#include "winshim/strclass.h"

#include <cstddef>
#include <cstdint>

class ICompletionStatus;

// Port settings passed to Open.
struct OPTIVO_API SERIAL_PARAM
{
    SERIAL_PARAM() : wFirst(0), wDataBits(8), dwBaudRate(115200), dwReserved(0), dwSerialFlag(0), dwReconnect(1)
    {
    }

    uint16_t wFirst;
    uint16_t wDataBits;
    uint32_t dwBaudRate;
    uint32_t dwReserved;
    uint32_t dwSerialFlag; // the serial sub-port is told whether it equals 1
    uint32_t dwReconnect;  // nonzero: a failed send may reconnect (not on the Ethernet kind)
};
static_assert(sizeof(SERIAL_PARAM) == 20, "SERIAL_PARAM is shared with the scanner API");
static_assert(offsetof(SERIAL_PARAM, dwBaudRate) == 4 && offsetof(SERIAL_PARAM, dwSerialFlag) == 12 &&
                  offsetof(SERIAL_PARAM, dwReconnect) == 16,
              "SERIAL_PARAM field offsets");

constexpr int OPTIVO_KIND_CAMERALINK = 1000;
constexpr int OPTIVO_KIND_RS232 = 1001;
constexpr int OPTIVO_KIND_SCU = 1002;
constexpr int OPTIVO_KIND_ETHERNET = 1003;

class OPTIVO_API IOptivo
{
public:
    virtual ~IOptivo() = default;

    // Closes an open port and opens the kind the port number selects. Ethernet: connects to address at
    // ipPort + 1.
    virtual int Open(int reserved, int port, SERIAL_PARAM* params, bool flag, int flags, char* address,
                     unsigned short ipPort, unsigned long timeout) = 0;
    virtual int Close() = 0;
    // Sends one frame; on success *reply points to the reply (8192 bytes readable, valid until the next
    // send on this port); otherwise *reply is null.
    virtual int SendVesk(const unsigned char* frame, unsigned char** reply, int timeout) = 0;
    virtual void SetLogMessageSink(ILogMessageSink* sink) = 0;
    virtual void SetCompletionMsgSink(ICompletionStatus* sink) = 0;
    virtual void SetProgressCallbacks(cCallback* progress, cCallback* completion, cCallback* trace) = 0;
    virtual int getPortCount() = 0;
    virtual int getRegelungsData(unsigned char* data) = 0;
    virtual int getSerialMaxComPort() = 0;
    virtual int getSerialPortCount() = 0;
    virtual int getScuPortCount() = 0;
    virtual int getPortInfo(int index, CString& name, int& kind) = 0;
    virtual int getPortInfo(int index, char* name, int size) = 0;
    virtual int setScuScannerType(CString type) = 0;
    virtual int getScuVersion(char** text, int size) = 0;
    virtual int ScuWhiteControl() = 0;
    virtual int scuSwitchIllu(int light, int on) = 0;
    virtual int scuGetGain(void* out) = 0;
    virtual int scuSetGain(int count, int* values) = 0;
    virtual void setProgressAsync(int on, void* p) = 0;
    // Discovery on the Ethernet sub-port (-1 before any Ethernet Open). An address whose first 8 characters
    // are those of "255.255.255.255" is asked on the directed broadcast address of every local interface.
    virtual int detectGigECameras(unsigned int timeout, char* address, unsigned short port, cCallback* callback) = 0;
    virtual int getAvailableGigECams(cameraInformation** camera, int index) = 0;
    virtual int getConnectionSpeed() = 0;
    virtual int reinitSerialConnection() = 0;
    virtual int bootstrapCamera(int port, const char* file1, const char* file2, const char* file3) = 0;
    virtual int aBootstrapCamera(int port, const char* file1, const char* file2, const char* file3) = 0;
    virtual int isCamLinkLibOK(char** text) = 0;
    virtual void setProtocolMode(int mode) = 0;
    virtual void setCameraDescr(CString description) = 0;
};

// A new port for interface version 2.7, owned by the caller; null (and a debug text) for any other version.
// host: the scanner API record an SCU sub-port works on; null for the scanner API's own ports.
extern "C" OPTIVO_API IOptivo* CreateOptivoIF(void* host, int major, int minor);
