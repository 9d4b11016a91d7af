// Client of the packet-buffer box: a small computer on the scanner network that keeps a copy of the SCU's image
// packets and sends one again on request. The protocol is plain text over UDP, one request and one reply at a
// time; a re-sent packet itself arrives at the image receiver's box socket (base port + 6), not here.
//
// Results of the int operations: 0 accepted; 3 sending failed or a zero-length reply; 4 the box address cannot
// be converted; 5 unexpected answer (GetPacket) or shutdown refused; 6 no answer after 5 tries of 100 ms;
// 7 packet not on the box (GetPacket) or a wrong answer to a resend-mode request.
#pragma once

#include <winshim/sockets.h>
#include <winshim/types.h>

class CRaspiConnection
{
public:
    static constexpr int kDefaultPort = 7505;
    static constexpr int kTries = 5;
    static constexpr int kReplyTimeoutMs = 100;

    // One UDP socket; requests go to boxAddress at port (the box port setting, 7505 unless set otherwise). The
    // socket is connected to the box, so replies from any other sender are never taken. origin names the setting
    // the address came from, for the loopback guard's refusal (netrova/LoopbackGuard.h): a refused address gets
    // no socket, and every request fails as one to an unusable address.
    CRaspiConnection(int port, const char* boxAddress, const char* origin = "the box address setting BoxIpAddress");
    ~CRaspiConnection();
    CRaspiConnection(const CRaspiConnection&) = delete;
    CRaspiConnection& operator=(const CRaspiConnection&) = delete;

    // True only when the box answers the version query.
    bool Check4Raspi();
    // Asks the box to send packet n (a full packet number, counted from 1 within the scan) again.
    int GetPacket(int n);
    int StartResendMode();
    int EndResendMode();
    int Shutdown();

private:
    enum class EReply
    {
        Received,
        Failed, // the result is in the out-parameter
    };
    // Sends the request and waits for one reply (5 tries); Received with the reply (NUL-terminated, at most
    // kReplySize - 1 bytes) in m_szReply, else Failed with the result code.
    EReply Exchange(const char* request, bool announce, int& result);
    // A request whose reply must begin with answer: 0, else the refused text and refusedResult.
    int Request(const char* request, const char* answer, const char* refused, int refusedResult);

    static constexpr int kReplySize = 2048;

    SOCKET m_Socket = INVALID_SOCKET;
    int m_nPort;
    char m_szAddress[16] = {};
    bool m_bConnected = false;
    char m_szReply[kReplySize] = {};
};
