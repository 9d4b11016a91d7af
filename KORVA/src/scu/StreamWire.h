// The SCU's image stream on the wire (UDP, little-endian) and what its receivers share: the start packet that
// announces a transfer, the data packets with their 16-bit sequence numbers, the receiver states and warning
// bits that the link reads, and the target that takes the ordered payloads.
#pragma once

#include <winshim/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace scustream
{
// Start packet: u16 4, u16 (the SCU's), u32 number of payload bytes that follow, 4 bytes (the SCU's).
constexpr uint16_t kStartPacketId = 4;
constexpr size_t kStartPacketMinBytes = 12;
// Data packet: u16 sequence number (1 for the first after the start packet, wrapping at 16 bits), payload.
constexpr size_t kSequenceBytes = 2;
// Nominal payload of one data packet.
constexpr size_t kNominalPayload = 1468;
// Largest datagram a receiver reads; anything longer is cut by the system and dropped here.
constexpr size_t kMaxDatagram = 10240;

inline uint16_t ReadU16(const BYTE* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t ReadU32(const BYTE* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// A data packet's parts: its sequence number and its payload.
struct SDataPacket
{
    uint16_t wSequence = 0;
    const BYTE* pPayload = nullptr;
    uint32_t nLength = 0; // payload bytes
};

// False for a datagram too short to carry a payload.
inline bool ReadDataPacket(const BYTE* data, size_t length, SDataPacket& packet)
{
    if (length <= kSequenceBytes)
        return false;
    packet.wSequence = ReadU16(data);
    packet.pPayload = data + kSequenceBytes;
    packet.nLength = static_cast<uint32_t>(length - kSequenceBytes);
    return true;
}

// True for a start packet; announced receives its byte count.
inline bool IsStartPacket(const BYTE* data, size_t length, uint32_t& announced)
{
    if (length < kStartPacketMinBytes || ReadU16(data) != kStartPacketId)
        return false;
    announced = ReadU32(data + 4);
    return true;
}

// The packet index (counted from 1, 32 bits) that a 16-bit sequence number stands for, taken as the one
// nearest to reference (within -32768 .. +32767 of it); 0 when that would lie before the first packet.
inline uint32_t ExtendSequence(uint16_t sequence, uint32_t reference)
{
    const int16_t delta = static_cast<int16_t>(static_cast<uint16_t>(sequence - static_cast<uint16_t>(reference)));
    const int64_t index = static_cast<int64_t>(reference) + delta;
    return index < 1 || index > 0xFFFFFFFFll ? 0u : static_cast<uint32_t>(index);
}

// Receive states, as getRcvThreadState reports them.
enum ERcvState : int
{
    RCV_READY = 0,        // waiting for a start packet, or the last transfer is complete
    RCV_STOPPED = 1,      // no receiver running
    RCV_RECEIVING = 2,    // a transfer is under way
    RCV_NO_BUFFER = 3,    // a payload could not be handed on (no buffer, no memory)
    RCV_CONSEC_LIMIT = 4, // a gap exceeded the consecutive-loss limit; the receiver stopped
    RCV_TOTAL_LIMIT = 5,  // the loss total exceeded its limit; the receiver stopped
};

// Warning bits, cleared at each start packet.
enum ERcvWarning : WORD
{
    WARN_LOST_REPLACED = 1, // packets were declared lost and replaced by zero-filled payloads
    WARN_OUT_OF_ORDER = 2,  // packets arrived out of order
    WARN_CONSEC_LIMIT = 4,
    WARN_TOTAL_LIMIT = 8,
};

// What a receiver reports, read by other threads while it runs. The counters run from the set-up on.
struct SStreamStatus
{
    std::atomic<int> nState{RCV_STOPPED};
    std::atomic<WORD> wWarnings{0};
    std::atomic<uint64_t> nAnnounced{0};  // byte count of the last accepted start packet
    std::atomic<uint32_t> nDuplicates{0}; // late or repeated packets dropped
    std::atomic<uint32_t> nMalformed{0};  // too short, truncated, beyond the announced end, bad start packets
    std::atomic<uint32_t> nOversized{0};  // longer than the packet size or a buffer
    std::atomic<uint32_t> nStray{0};      // from a sender other than the SCU and the box
    std::atomic<uint32_t> nReplaced{0};   // packets handed on as zero-filled replacements
    std::atomic<uint32_t> nFetched{0};    // packets the box sent again
    std::atomic<uint32_t> nUncertain{0};  // datagrams whose place could not be told (left to the box, or lost)
    std::atomic<uint32_t> nTransfers{0};  // start packets accepted

    void Warn(WORD bits)
    {
        wWarnings.fetch_or(bits);
    }
    void ResetCounters()
    {
        nDuplicates = 0;
        nMalformed = 0;
        nOversized = 0;
        nStray = 0;
        nReplaced = 0;
        nFetched = 0;
        nUncertain = 0;
        nTransfers = 0;
    }
};

// The same for a receiver: a datagram too short to carry a payload is counted as malformed.
inline bool ReadDataPacket(const BYTE* data, size_t length, SDataPacket& packet, SStreamStatus& status)
{
    if (ReadDataPacket(data, length, packet))
        return true;
    ++status.nMalformed;
    return false;
}

// Where the ordered payloads of a transfer go.
class IPayloadTarget
{
public:
    // A start packet begins a transfer: the received count goes to 0 and, for a scan (resetBuffers), every
    // filled buffer back to the empty FIFO. False when that cannot be done (buffers are still lent out); the
    // transfer does not start.
    virtual bool BeginTransfer(bool resetBuffers) = 0;
    // Hands one payload on in a buffer of its own (zeros when data is null); replacement marks zero-filled data
    // for lost packets. False when it could not be handed on.
    virtual bool CopyPayload(const BYTE* data, unsigned int length, bool replacement) = 0;

protected:
    ~IPayloadTarget() = default;
};
} // namespace scustream
