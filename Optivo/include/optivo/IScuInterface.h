// The sub-port behind the SCU port kind: reaches an SCU through a running scanner API instead of a socket.
// Only the interface is here; the port object forwards to it when it has one.
#pragma once

#include "optivo/IOptivo.h"

namespace korva
{
class IKorva;
class IMaintenance;
} // namespace korva

class OPTIVO_API IScuInterface
{
public:
    virtual ~IScuInterface() = default;

    virtual int Open(int reserved, int port, SERIAL_PARAM* params, bool flag) = 0; // 1: the API is running
    virtual int Close() = 0;
    virtual int SendVesk(const unsigned char* frame, unsigned char** reply, int timeout) = 0;
    virtual void SetLogMessageSink(ILogMessageSink* sink) = 0;
    virtual void SetCompletionMsgSink(ICompletionStatus* sink) = 0;
    virtual void SetProgressCallbacks(cCallback* progress, cCallback* second, cCallback* third) = 0;
    virtual int getScuPortCount() = 0;
    virtual int getScuPort(korva::IKorva* api, korva::IMaintenance* maintenance) = 0;
    virtual int getPortInfo(int index, CString& name, int& kind) = 0;
    virtual int getPortInfo(int index, char* name, int size) = 0;
    virtual int setScuScannerType(CString type) = 0;
    virtual int ScuWhiteControl() = 0;
    virtual int getScuVersion(char** text, int size) = 0;
    virtual int scuSwitchIllu(int light, int on) = 0;
    virtual int scuGetGain(void* out) = 0;
    virtual int scuSetGain(int count, int* values) = 0;
    virtual int reinitSerialConnection() = 0;
    virtual int bootstrapCamera(int port, const char* file1, const char* file2, const char* file3) = 0;
    virtual int aBootstrapCamera(int port, const char* file1, const char* file2, const char* file3) = 0;
    virtual void setProgressAsync(int on, void* p) = 0;
    virtual void setProtocolMode(int mode) = 0;
    virtual void setCameraDescr(CString description) = 0;
};
