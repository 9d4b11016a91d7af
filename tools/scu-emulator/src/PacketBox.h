// Packet-buffer box mode: on its own loopback address the emulator answers the box's text protocol (UDP, one
// request and one reply) and, asked for a packet of the last scan, sends that data packet again from the box
// socket to the host's base + 6 before it confirms. Requests: "QAH query version" -> "QB47 Vantrel Version
// 1.0"; "QSM packet N" -> "QTC packet N" or "QTC packet none" and a NUL; "start resend mode" -> "resend mode";
// "stop resend mode" -> "scan mode"; "end" -> "byebye". Fault switches: packets the box does not have, a fixed
// reply text, withheld replies, re-sends lost or late.
#pragma once

#include "ImageStream.h"
#include "Socket.h"
#include "StopSignal.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

namespace scuemu
{
class CPacketBox
{
public:
    CPacketBox(CSocket socket, const CImageStream& stream, std::function<bool(in_addr&)> host, uint16_t resendPort,
               std::set<uint32_t> missing);
    ~CPacketBox();
    CPacketBox(const CPacketBox&) = delete;
    CPacketBox& operator=(const CPacketBox&) = delete;

    uint16_t Port() const
    {
        return m_nPort;
    }
    void SetReplyOverride(const std::string& text); // empty: the protocol's replies
    void SetWithholdReplies(bool withhold);
    void SetMissing(std::set<uint32_t> missing);
    // Re-sends lost with probability loss (drawn from seed) and sent lateMs late (the box answers at once).
    void SetResendFaults(double loss, int lateMs, uint64_t seed);
    int RequestCount() const
    {
        return m_nRequests.load();
    }
    int PacketRequestCount() const
    {
        return m_nPacketRequests.load();
    }

private:
    void Run();
    std::string Answer(const std::string& request, const sockaddr_in& from);

    CSocket m_Socket;
    uint16_t m_nPort;
    const CImageStream& m_Stream;
    std::function<bool(in_addr&)> m_Host;
    uint16_t m_nResendPort;
    std::mutex m_Lock;
    std::set<uint32_t> m_Missing;
    std::string m_strOverride;
    bool m_bWithhold = false;
    double m_fResendLoss = 0.0;
    int m_nResendLateMs = 0;
    std::mt19937_64 m_Random;
    std::atomic<int> m_nRequests{0};
    std::atomic<int> m_nPacketRequests{0};
    CStopSignal m_Stop;
    std::thread m_Thread;
};
} // namespace scuemu
