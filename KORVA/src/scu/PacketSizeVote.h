// The payload size of a transfer's data packets, learnt from the packets themselves. Every packet but the last
// carries the same payload P and the last one the rest of the announced bytes, but a single packet cannot tell P:
// a short last packet that arrives first looks like a full packet of a smaller size, and a cut or lengthened
// datagram like a packet of any size. Two datagrams damaged alike (cut to the same length, lengthened by the same
// bytes) agree on a size as well as two whole packets do, so agreement alone is not enough: P is decided when
// packets at different indices fit it, kQuorum at least, and it leads every other size by kLead of them (or more,
// see Reset). A transfer of fewer packets is decided once the scan has stopped (Decide), from packets that are
// every packet the transfer has in one size (a transfer of one packet: index 1 with every announced byte), since a
// damaged first datagram can look like such a transfer while the rest is still on its way. Until then the
// receivers hold the packets back; once P is decided a packet whose length does not fit its index is no packet of
// the transfer. Such packets are still watched: when among the latest ones those that back one other size
// outnumber those that fit P by the lead (and are a quorum), P was decided from damaged datagrams (Observe).
#pragma once

#include <cstdint>

namespace scustream
{
class CPacketSizeVote
{
public:
    static constexpr int kMaxWitnesses = 16; // packets remembered while undecided
    static constexpr int kLead = 2;          // by how many packets a size must lead every other (at the least)
    static constexpr int kQuorum = 4;        // packets it needs: two more than its lead

    // A new transfer of announced bytes whose packets carry at most maxPayload bytes; a size must lead by lead
    // packets (a receiver that can hold more packets undecided asks for more) and be backed by lead + 2.
    void Reset(uint64_t announced, uint32_t maxPayload, int lead = kLead);
    // Any data packet while undecided, plausible or not (index from 1, payload bytes): its index bounds the sizes
    // Decide may take, since a lengthened datagram beyond a larger size's last packet is still one of the
    // transfer's.
    void Arrived(uint32_t index, uint32_t length);
    // One packet (index from 1, payload bytes). True once P is decided. Only plausible packets are remembered; once
    // kMaxWitnesses are, a new one takes the place of the oldest.
    bool Witness(uint32_t index, uint32_t length);
    // The scan has stopped (no more packets come): a size that leads and whose packets have all come, with no
    // packet seen beyond its last (a lengthened datagram is no witness, but it is one of the transfer's packets),
    // is decided now. A copy of one of its packets in another length counts as damaged, unless strict: then any
    // packet seen that does not fit the size rules it out (a receiver that can ask the box for whole copies).
    // True once P is decided.
    bool Decide(bool strict = false);
    // Whether a packet of length bytes at index could belong to the transfer at all: as a full packet of that size,
    // or as the last one of packets of some size. Anything else (a datagram from somewhere else, a number far off)
    // is no witness and need not be held.
    bool Plausible(uint32_t index, uint32_t length) const;
    // Once P is decided, a data packet (index from 1, payload bytes). True when P was wrong: of the latest
    // kMaxWitnesses plausible packets, those that back one other size are a quorum and outnumber those that fit P
    // by the lead.
    bool Observe(uint32_t index, uint32_t length);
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
    struct SWitness
    {
        uint32_t index;
        uint32_t length;
    };
    struct SWitnesses
    {
        int count = 0;
        SWitness at[kMaxWitnesses] = {};
        // Remembers a witness (the oldest makes room); false for one already there.
        bool Add(uint32_t index, uint32_t length);
    };
    struct SBest
    {
        uint32_t size = 0;
        int score = 0;
        int second = 0; // the best score of any other size
    };
    int Score(const SWitnesses& w, uint32_t size) const;
    // Calls f(size) once for each size the witnesses name that a packet can carry: each witness names its length
    // as a full packet, and the size that makes it the last packet.
    template <class F> void EachSize(const SWitnesses& w, F&& f) const;
    // The size most witnesses fit (each witness names two: its length as a full packet, and the size that makes it
    // the last packet).
    SBest Best(const SWitnesses& w) const;

    uint64_t m_nAnnounced = 0;
    uint32_t m_nMaxPayload = 0;
    uint32_t m_nSize = 0;
    int m_nDecidedScore = 0;
    int m_nLead = kLead;
    SWitnesses m_Witnesses;
    uint32_t m_nHighestIndex = 0; // of any packet seen while undecided that some size could hold
    SWitnesses m_Arrivals;        // the latest packets seen while undecided, plausible or not
    // After the decision: the latest plausible packets, and whether each fits it.
    struct SObserved
    {
        uint32_t index;
        uint32_t length;
        bool fits;
    };
    SObserved m_aObserved[kMaxWitnesses] = {};
    int m_nObserved = 0; // entries in use
    int m_nNextObserved = 0;
};
} // namespace scustream
