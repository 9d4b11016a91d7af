// In-process SCU emulator: plays the scanner control unit on a loopback address so that the host stack
// (transport, command library, scanner API) can be run and tested without hardware.
//
// Ports, relative to the base port P: TCP P+1 command channel; UDP P discovery (unless set otherwise);
// UDP P+3 the SCU's events and P+4 its image packets, sent to the same ports of the host whose address it
// learns from the command connection (Stream.h); in box mode the box's own address and port.
// Commands are served one frame at a time; a reply echoes the command letters in lower case. A frame with a
// wrong checksum is answered with an error reply (code 1), a command the emulator does not know with an error
// reply (code 2, marked in the transcript); a header that cannot start a frame (count 0 or beyond 4 MiB)
// closes that connection. Discovery: a datagram starting with u16 0x1001 from a loopback address is answered
// with u16 1, u16 8, u16 base port, u16 0, u32 device type.
// The emulator speaks the frame format itself; it links none of the host libraries.
#pragma once

#include "scuemu/MotorModel.h"
#include "scuemu/State.h"
#include "scuemu/Stream.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scuemu
{

class CFrame;

constexpr const char* kNoGeoRef = "none"; // --georef none

struct Options
{
    std::string address = "127.0.0.2"; // loopback address it serves on (anything outside 127/8 is refused)
    uint16_t basePort = 7500;          // 0: pick a base where every port it needs is free, and its host's (+ 3, + 4,
                                       // + 6), in a block of 8 of its own outside the system's ephemeral ports
    std::string transcriptPath;        // empty: no transcript file
    uint32_t model = 15000;            // device type it reports
    int discoveryPort = -1;            // UDP port for discovery: -1 the base port, 0 any free port, n that port
    std::string flashPath;             // empty: flash in memory only; else kept in that file between runs
    bool variableMotorCurrents = true; // the Corvale (15000) reports them: bit 0 of HardwareInstalled
    std::string georefPath;            // a geometric reference record served from flash space 2 (GEO_REF_DATA);
                                       // kNoGeoRef: that space starts empty
    StreamOptions stream;              // image stream, events and packet-buffer box
    std::array<SMotorAxis, 2> motors = DefaultMotorAxes(); // hidden mechanics of SMC0 and SMC1 (MotorModel.h)
    uint32_t whiteBalanceMs = 100; // emulated time from the start of a white balance to its white-counter event
};

struct TranscriptEntry // one received command frame
{
    std::string letters;        // "PK", "BX", ... as the command reads (first letter first)
    std::vector<uint16_t> tags; // tag words (with their kind bits) in frame order
    std::vector<uint8_t> raw;   // the whole frame as received
    bool unknown = false;       // a command the emulator does not know (answered with an error reply)
};

struct HistoryRecord // one record of an SCU error reply: 16-bit code and a text of at most 39 characters
{
    uint16_t code = 0;
    std::string text;
};

class Emulator
{
public:
    explicit Emulator(Options options = {});
    ~Emulator(); // Stop()
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    bool Start(std::string* error = nullptr); // binds and starts serving; false + text on failure
    void Stop();                              // closes everything, joins its threads
    std::string Address() const;
    uint16_t BasePort() const;      // the base actually used
    uint16_t CommandPort() const;   // base + 1 (TCP)
    uint16_t DiscoveryPort() const; // where it answers discovery datagrams
    std::vector<TranscriptEntry> Transcript() const;
    void ClearTranscript();

    // Fault switches (take effect for the next frames):
    // Answer that command with an e/f error reply. Record 0 (the current error) carries scuErrorCode (its low
    // 16 bits, the width of the wire field) and the text "SCU error <code>"; the history records follow it.
    void SetErrorReply(const std::string& letters, uint32_t scuErrorCode, std::vector<HistoryRecord> history = {});
    void ClearErrorReplies();
    void SetReplySegmentSize(size_t bytes); // 0: one write; n: write replies in n-byte TCP segments
    // Write replies in pieces of exactly these sizes (the rest in one write), pausing pauseMs between them so
    // they travel as separate segments; empty: back to the segment size.
    void SetReplySplits(std::vector<size_t> pieces, int pauseMs = 5);
    // Hold each of the next `replies` replies (-1: every reply until set again) for ms before sending it; the
    // connection serves nothing else meanwhile, like a busy SCU. 0 ms: no delay.
    void SetReplyDelay(int ms, int replies = -1);
    void SetWithholdReplies(bool withhold); // receive frames but never answer
    // Close the connection after n further frames (-1 off): those n frames are answered and the connection
    // is closed right after the n-th reply; with 0 the next frame is not answered and the connection closes.
    // Fires once, then the switch is off again.
    void SetDisconnectAfterFrames(int n);
    // Answer that command with exactly these bytes (no checks); an empty vector answers nothing.
    void SetRawReply(const std::string& letters, std::vector<uint8_t> bytes);

    // Additions beyond the shared contract:
    // Error reply with exactly these records (record 0 is the current error).
    void SetErrorReplyRecords(const std::string& letters, std::vector<HistoryRecord> records);
    // Waits (bounded) until the transcript holds at least count entries; true when it does.
    bool WaitForFrames(size_t count, int timeoutMs) const;
    void ClearRawReplies();
    // Replaces the built-in handling of a command: the handler gets the parsed frame and returns the whole
    // reply frame. An empty handler restores the built-in one. Runs one command at a time.
    using CommandHandler = std::function<std::vector<uint8_t>(const CFrame& command)>;
    void SetCommandHandler(const std::string& letters, CommandHandler handler);
    // Number of command connections accepted since Start.
    int ConnectionCount() const;
    // Number of discovery requests received since Start (answered or not).
    int DiscoveryRequestCount() const;
    // Answer discovery requests with exactly these datagrams, in this order; empty: the built-in answer.
    void SetDiscoveryAnswers(std::vector<std::vector<uint8_t>> datagrams);

    // Reads or changes the SCU's state under the lock the commands run under.
    void WithState(const std::function<void(SState& state)>& access);
    // The motor model behind the two controllers (hidden positions, light barriers, tables and runs), under the
    // same lock.
    void WithMotors(const std::function<void(CMotorModel& motors)>& access);
    // What the motor controllers did, one line each (also in the transcript file as "MOTOR <line>").
    std::vector<std::string> MotorNotes() const;
    // The flash spaces' bytes (sector of 4 KiB, byte offset); false when the range lies outside every space.
    bool ReadFlash(uint32_t sector, uint32_t offset, size_t count, std::vector<uint8_t>& bytes) const;
    bool WriteFlash(uint32_t sector, uint32_t offset, const std::vector<uint8_t>& bytes);

    // Image stream, events, packet-buffer box (Stream.h). The host is the peer of the last command connection.
    std::string HostAddress() const; // empty while no host has connected
    // Sends a scan of bytes payload bytes (events 4 and 5 around the stream): the source's bytes (the pattern,
    // the --image raster or the --page drawn for the "PA" window), with the strip over the lines that see it once
    // the host has started a scan; false while one is being sent or no host is known. (A scan the host starts
    // with "BS" goes out by itself, as raw sensor lines.)
    bool StartScan(uint64_t bytes, std::string* error = nullptr);
    // Waits up to timeoutMs for the scan to be sent; its result (checksum of the payload before faults).
    bool WaitScan(int timeoutMs, ScanResult* result = nullptr);
    void SetFaultPlan(const FaultPlan& faults); // for the next scan
    // An event datagram of this type (1 with code and text); SendRawEvent / SendRawImage send bytes as given.
    void SendEvent(uint16_t type, uint16_t code = 0, const std::string& text = {});
    void SendRawEvent(const std::vector<uint8_t>& datagram);
    bool SendRawImage(const std::vector<uint8_t>& datagram);
    // Events of these types are not sent; every event goes out delayMs late.
    void SetEventFaults(const std::vector<uint16_t>& withheldTypes, int delayMs);
    uint32_t EventsSent() const;
    // The SCU vanishes: the scan being sent breaks off, no events go out, command connections are closed.
    void Disconnect();
    // The SCU falls silent, as one whose cable was pulled: the scan being sent breaks off (and one whose carriage
    // is still running up to its trigger sends nothing), no events go out, the box answers nothing, and command frames
    // are taken and never answered, on the open connections and on new ones alike (nothing is closed).
    void FallSilent();
    // Box mode only: its port, requests received, and fault switches.
    uint16_t BoxPort() const;
    int BoxRequestCount() const;
    int BoxPacketRequestCount() const;
    void SetBoxReplyOverride(const std::string& text);
    void SetBoxWithholdReplies(bool withhold);
    void SetBoxMissing(const std::vector<uint32_t>& packets);

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace scuemu
