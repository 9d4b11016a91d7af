// The payload size of a transfer's data packets, learnt from the packets themselves. Every packet but the last
// carries the same payload P and the last one the rest of the announced bytes, but a single packet cannot tell P:
// a short last packet that arrives first looks like a full packet of a smaller size, and a cut or lengthened
// datagram like a packet of any size. So P is decided only when two packets at different indices fit it and no
// other size is fitted by as many (a transfer of one packet, index 1 with every announced byte, decides alone).
// Until then the receivers hold the packets back; once P is decided a packet whose length does not fit its index
// is no packet of the transfer.
#pragma once

#include <cstdint>

namespace scustream
{
class CPacketSizeVote
{
public:
    static constexpr int kMaxWitnesses = 16; // packets remembered while undecided

    // A new transfer of announced bytes whose packets carry at most maxPayload bytes.
    void Reset(uint64_t announced, uint32_t maxPayload);
    // One packet (index from 1, payload bytes). True once P is decided. Only plausible packets are remembered; once
    // kMaxWitnesses are, a new one takes the place of the oldest.
    bool Witness(uint32_t index, uint32_t length);
    // Whether a packet of length bytes at index could belong to the transfer at all: as a full packet of that size,
    // or as the last one of packets of some size. Anything else (a datagram from somewhere else, a number far off)
    // is no witness and need not be held.
    bool Plausible(uint32_t index, uint32_t length) const;
    bool Decided() const
    {
        return m_nSize != 0;
    }
    // The decided size, 0 while undecided.
    uint32_t Size() const
    {
        return m_nSize;
    }
    // Whether a packet of length bytes at index belongs to a transfer of announced bytes in packets of size.
    static bool Fits(uint64_t announced, uint32_t size, uint32_t index, uint32_t length);
    // The packets of such a transfer.
    static uint32_t Packets(uint64_t announced, uint32_t size);

private:
    int Score(uint32_t size) const;

    struct SWitness
    {
        uint32_t index;
        uint32_t length;
    };
    uint64_t m_nAnnounced = 0;
    uint32_t m_nMaxPayload = 0;
    uint32_t m_nSize = 0;
    int m_nCount = 0;
    SWitness m_aWitness[kMaxWitnesses] = {};
};
} // namespace scustream
