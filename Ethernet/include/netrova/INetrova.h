// The network transport of the camera port library: command frames over TCP to an SCU (base port + 1) and
// SCU discovery by UDP. One object per SCU connection, created by InitNetrovaIf and owned by its caller.
//
// Results: 0 success, -1 discovery failed, -90 missing out-pointer or index, -91 time-out, -92 send failed,
// -96 no connection or connection lost (the command socket is then closed; re-connect with
// reinitSerialConnection or openConnection).
#pragma once

#include "korvabase/LogToFile.h"
#include "netrova/NetrovaTypes.h"
#include "netrova/netrova_export.h"

#include "winshim/strclass.h"

class NETROVA_API CINetrova
{
public:
    virtual ~CINetrova() = default;

    // Shuts down the sending side of the command socket and closes it; 1.
    virtual int Close() = 0;
    // Sends one whole frame (its length from its header) and waits up to timeout ms for the whole reply.
    // 0: *reply points to the reply in the object's buffer (8192 bytes, valid until the next send);
    // otherwise *reply is null and the result -92, -91 or -96.
    virtual int SendVesk(const unsigned char* frame, unsigned char** reply, long timeout) = 0;
    virtual void setProgressAsync(int on, void* unused) = 0;
    virtual void setProtocolMode(int mode) = 0;
    // Registers sink with the shared log object (when given).
    virtual void SetLogMessageSink(ILogMessageSink* sink) = 0;
    // Progress (percent, text) while a frame goes out, completion (-92, null) on a failed send, trace:
    // when set, every frame and reply is logged. Null switches one off.
    virtual void SetProgressCallbacks(cCallback* progress, cCallback* completion, cCallback* trace) = 0;
    // Sends the discovery request to address:port and stores the first answer within timeout ms (not read
    // when a callback is given). The number of cameras in the table when an answer was stored, else 0; -1
    // for an invalid address (the limited broadcast included) or a failed send.
    virtual int detectCameras(unsigned int timeout, char* address, unsigned short port, cCallback* callback) = 0;
    // *camera = the record at index; the number of cameras found. None found: null and 0.
    virtual int getAvailableCams(cameraInformation** camera, int index) = 0;
    virtual int connectTraceMsgChannel(cCallback* callback) = 0; // not supported: -1
    virtual int connectEvtMsgChannel(cCallback* callback) = 0;   // not supported: -1
    // Connects to address at port + 1 (5 attempts of up to 2 s); 0 or -96.
    virtual int openConnection(char* address, unsigned short port) = 0;
    // Close, then openConnection with the stored address and port.
    virtual int reinitSerialConnection() = 0;
    // The description named in trace lines.
    virtual void setCameraDescr(CString description) = 0;
};

extern "C" NETROVA_API CINetrova* InitNetrovaIf();
