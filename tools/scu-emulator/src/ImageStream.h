// The image stream of emulated scans, sent from the SCU's image socket (base + 4) to the host's base + 4: the
// start packet with the byte count, then the data packets paced on the emulator's clock, with the fault plan
// applied per packet. The scan event 4 goes out before the start packet and 5 after the last data packet. The
// checksum of the payload (before faults) is taken on a thread of its own, from the source, so it never slows
// the sending; a stream dump writes the same bytes to a file. A source that draws its lines (a page under the
// sensor) is drawn ahead of both on a few threads of its own, each line once (DrawAhead.h).
#pragma once

#include "Clock.h"
#include "DrawAhead.h"
#include "ImageSource.h"
#include "Socket.h"
#include "StopSignal.h"
#include "scuemu/Stream.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace scuemu
{
class CEventSender;

// What the box needs of the last scan to send any of its packets again.
struct SScanRecord
{
    std::shared_ptr<const CImageSource> source;
    uint64_t bytes = 0;
    uint32_t payload = 0;
    uint32_t packets = 0;

    // Data packet n (from 1): sequence number n modulo 2^16, then its payload.
    std::vector<uint8_t> Packet(uint32_t n) const;
    void PacketInto(uint32_t n, std::vector<uint8_t>& datagram) const;
};

class CImageStream
{
public:
    CImageStream(CSocket socket, const CEmuClock& clock, CEventSender& events, std::function<bool(in_addr&)> host,
                 uint16_t port);
    ~CImageStream(); // Abort() and join
    CImageStream(const CImageStream&) = delete;
    CImageStream& operator=(const CImageStream&) = delete;

    // Takes effect for the next scan.
    void SetOptions(const StreamOptions& options, std::shared_ptr<const CImageSource> source);
    void SetSource(std::shared_ptr<const CImageSource> source);
    void SetFaults(const FaultPlan& faults);
    // Called as each scan starts, with its packet count and the faults set: the faults it is sent with.
    using PlanHook = std::function<FaultPlan(uint32_t packets, const FaultPlan& faults)>;
    void SetPlanHook(PlanHook hook);
    // Called once each scan has been sent (or broken off), after its last event.
    void SetEndHook(std::function<void()> hook);
    // Starts sending a scan of bytes payload bytes; false (and a text) while one is being sent or no host is
    // known. onVanish runs when the fault plan makes the SCU vanish mid-scan. The bytes come from source, or
    // from the stream's own source when it is null; with released, a data packet leaves only once the payload
    // up to its end has been released (the sensor has delivered those lines).
    bool StartScan(uint64_t bytes, const std::function<void()>& onVanish, std::string* error,
                   std::shared_ptr<const CImageSource> source = nullptr,
                   std::shared_ptr<const std::atomic<uint64_t>> released = nullptr);
    // Waits up to timeoutMs for the scan to be sent; true and its result when it was.
    bool Wait(int timeoutMs, ScanResult* result);
    // Breaks the current scan off.
    void Abort();
    // A silent SCU sends no scan (one whose stream is about to begin, once its carriage reaches the trigger, too).
    void SetSilent(bool silent)
    {
        m_bSilent = silent;
    }
    std::shared_ptr<const SScanRecord> LastScan() const;
    // One datagram exactly as given, to the host's base + 4.
    bool SendRaw(const std::vector<uint8_t>& datagram);

private:
    void Run(std::shared_ptr<const SScanRecord> scan, FaultPlan faults, StreamOptions options, in_addr host,
             std::function<void()> onVanish, std::shared_ptr<const std::atomic<uint64_t>> released,
             std::shared_ptr<CDrawAhead> ahead);
    bool SendTo(const in_addr& host, const uint8_t* data, size_t length);
    void JoinIdle();

    CSocket m_Socket;
    const CEmuClock& m_Clock;
    CEventSender& m_Events;
    std::function<bool(in_addr&)> m_Host;
    uint16_t m_nPort;

    mutable std::mutex m_Lock;
    StreamOptions m_Options;
    PlanHook m_PlanHook;
    std::function<void()> m_EndHook;
    std::shared_ptr<const CImageSource> m_pSource;
    std::shared_ptr<const SScanRecord> m_pLast;
    uint32_t m_nScans = 0;
    // The sending and hashing threads of the last scan; started and joined under m_ThreadLock, since the host's
    // "BS" (the clock's thread) and a test's StartScan or Wait may meet.
    std::mutex m_ThreadLock;
    std::thread m_Sender;
    std::thread m_Hasher;
    std::shared_ptr<CDrawAhead> m_pAhead; // the lines drawn for both, while they read
    std::atomic<bool> m_bBusy{false};
    std::atomic<bool> m_bSilent{false};
    CStopSignal m_Stop;
    ScanResult m_Result;
    std::array<uint8_t, 32> m_Digest{};
};
} // namespace scuemu
