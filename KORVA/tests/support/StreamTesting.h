// Helpers for the image-stream tests: datagrams written out from the wire layout (start packet, data packets with
// their 16-bit sequence number), a payload pattern that tells every packet apart, and a target that records the
// payloads a receiver hands on.
#pragma once

#include "scu/StreamWire.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace stream_test
{
using Bytes = std::vector<BYTE>;

inline void PutU16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<BYTE>(v & 0xFF));
    b.push_back(static_cast<BYTE>(v >> 8));
}
inline void PutU32(Bytes& b, uint32_t v)
{
    PutU16(b, static_cast<uint16_t>(v & 0xFFFF));
    PutU16(b, static_cast<uint16_t>(v >> 16));
}

// u16 4, u16 0, u32 announced, 4 bytes 0.
inline Bytes StartPacket(uint32_t announced)
{
    Bytes b;
    PutU16(b, 4);
    PutU16(b, 0);
    PutU32(b, announced);
    PutU32(b, 0);
    return b;
}

// Payload byte k of packet index i (counted from 1): never 0, so a zero-filled replacement is told apart.
inline BYTE PatternByte(uint32_t index, size_t k)
{
    return static_cast<BYTE>(1 + (index * 7 + k * 13) % 251);
}

inline Bytes Payload(uint32_t index, size_t length)
{
    Bytes p(length);
    for (size_t k = 0; k < length; ++k)
        p[k] = PatternByte(index, k);
    return p;
}

// Data packet of packet index i: sequence number i modulo 2^16, then its pattern payload.
inline Bytes DataPacket(uint32_t index, size_t length)
{
    Bytes b;
    PutU16(b, static_cast<uint16_t>(index & 0xFFFF));
    const Bytes p = Payload(index, length);
    b.insert(b.end(), p.begin(), p.end());
    return b;
}

// Records the hand-overs: "3" a received packet whose bytes are packet 3's pattern, "R3" a zero-filled
// replacement standing where packet 3 belongs (told by its offset), "?" anything else.
class CRecordingTarget : public scustream::IPayloadTarget
{
public:
    explicit CRecordingTarget(size_t packetSize) : m_nPacketSize(packetSize)
    {
    }
    bool BeginTransfer(bool) override
    {
        ++nBegins;
        m_nOffset = 0;
        sequence.clear();
        return bBeginOk;
    }
    bool CopyPayload(const BYTE* data, unsigned int length, bool replacement) override
    {
        if (nRefuseAfter >= 0 && nHanded >= nRefuseAfter)
            return false;
        ++nHanded;
        const uint32_t index = static_cast<uint32_t>(m_nOffset / m_nPacketSize + 1);
        std::string entry;
        if (replacement)
        {
            bool zeros = true;
            for (unsigned k = 0; data != nullptr && k < length; ++k)
                zeros = zeros && data[k] == 0;
            entry = zeros ? "R" + std::to_string(index) : "?";
        }
        else
            entry =
                data != nullptr && Bytes(data, data + length) == Payload(index, length) ? std::to_string(index) : "?";
        if (m_nOffset % m_nPacketSize != 0)
            entry = "?";
        sequence += (sequence.empty() ? "" : " ") + entry;
        m_nOffset += length;
        return true;
    }

    std::string sequence; // the hand-overs of the current transfer
    int nBegins = 0;
    int nHanded = 0;
    int nRefuseAfter = -1; // >= 0: CopyPayload fails from this hand-over on
    bool bBeginOk = true;

private:
    size_t m_nPacketSize;
    size_t m_nOffset = 0;
};
// The order an SCU sends packets 1 to packets in when it sends those of first ahead of packet 1 (in that order,
// and not again), those of lost never arriving.
inline std::vector<uint32_t> SendingOrder(uint32_t packets, const std::vector<uint32_t>& first,
                                          const std::vector<uint32_t>& lost)
{
    const auto among = [](const std::vector<uint32_t>& v, uint32_t i) {
        return std::find(v.begin(), v.end(), i) != v.end();
    };
    std::vector<uint32_t> order(first);
    for (uint32_t i = 1; i <= packets; ++i)
        if (!among(first, i) && !among(lost, i))
            order.push_back(i);
    return order;
}
} // namespace stream_test
