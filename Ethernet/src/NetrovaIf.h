// CNetrovaIf: the TCP command channel to one SCU and the UDP discovery.
//
// A reply is framed by its own header: the 10-byte header is read first, then the rest of the
// (count + 5) * 2 bytes, all within the caller's time-out, however the bytes are split into segments. A reply
// longer than the reply buffer cannot be taken: the stream is out of step, so the connection is closed (-96).
//
// Each sending thread has its own reply buffer on this object: a reply handed out stays valid until that
// thread's next send here, so a thread reading its reply after the send lock was released never sees the reply
// of another thread's frame.
#pragma once

#include "netrova/INetrova.h"

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "winsock2.h"

class CNetrovaIf : public CINetrova
{
public:
    static constexpr int REPLY_BUFFER_SIZE = 8192;
    static constexpr int MAX_CAMERAS = 100;
    static constexpr int SEND_PIECE = 2048;

    CNetrovaIf();
    ~CNetrovaIf() override;

    int Close() override;
    int SendVesk(const unsigned char* frame, unsigned char** reply, long timeout) override;
    void setProgressAsync(int on, void* unused) override;
    void setProtocolMode(int mode) override;
    void SetLogMessageSink(ILogMessageSink* sink) override;
    void SetProgressCallbacks(cCallback* progress, cCallback* completion, cCallback* trace) override;
    int detectCameras(unsigned int timeout, char* address, unsigned short port, cCallback* callback) override;
    int getAvailableCams(cameraInformation** camera, int index) override;
    int connectTraceMsgChannel(cCallback* callback) override;
    int connectEvtMsgChannel(cCallback* callback) override;
    int openConnection(char* address, unsigned short port) override;
    int reinitSerialConnection() override;
    void setCameraDescr(CString description) override;

private:
    // Reads one whole reply into buffer within timeout ms; length = bytes received. 0, -91 or -96.
    int receiveTcpMsg(long timeout, unsigned char* buffer, int& length);
    // Discards what arrived since the last reply; false when the connection was found lost.
    bool Drain(unsigned char* scratch);
    // The calling thread's reply buffer (caller holds m_csSend).
    unsigned char* ReplyBuffer();
    int SendAll(const unsigned char* frame, size_t length);
    void CloseSocket(); // caller holds m_csSend
    void LostConnection(int error);

    cameraInformation m_DefaultCamera;
    cameraInformation m_LastAnswer;
    cameraInformation m_Cameras[MAX_CAMERAS];
    int m_nCameras;
    std::mutex m_csSend; // held over a frame's whole exchange, and while the socket is opened or closed
    SOCKET m_Socket;
    SOCKET m_DetectSocket;
    char m_szAddress[16];
    unsigned short m_wPort;
    cCallback* m_pProgress;
    cCallback* m_pCompletion;
    cCallback* m_pTrace;
    std::unique_ptr<unsigned char[]> m_pReply; // the first sending thread's reply buffer
    std::thread::id m_ReplyOwner;
    std::map<std::thread::id, std::unique_ptr<unsigned char[]>> m_OtherReplies;
    int m_bProgressAsync;
    int m_nProtocolMode;
    CString m_sDescription;
};
