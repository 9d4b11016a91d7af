// Where a data packet of a transfer belongs, once the packet size is known: the one rule both scan receivers judge
// every camera datagram by, so that a datagram is placed only where its place is certain.
//
// A 16-bit sequence number names one packet of a transfer of at most 65536 packets (and beyond that, the numbers
// above the last packet's): its place is certain. Otherwise it names a place in every wrap, and the datagram is
// placed where the network can have put it:
//  - near the stream (within kNear of the highest place taken so far): that place. Packets come reordered by a few,
//    a burst of losses is short, and no datagram is delayed by about a whole number of wraps (it would land where a
//    packet of its number belongs, and only that packet's own datagram could show it, as a conflict);
//  - the transfer's last packet, which the SCU may send first, among the first datagrams of the transfer;
//  - as any packet may be sent first, a datagram among the first ones whose number other packets share (the last
//    packet, or one near the start) is that packet once those others have come in their own places
//    (CNamesakeWatch);
//  - farther off: a long delay (or a burst longer than kNear): more than one place is possible, the datagram is
//    taken for none of them.
// Where two places are possible the datagram is a doubt: the receiver holds it until one is certain, asks the box,
// or counts the packet as lost. The length tells the rest: a datagram shorter than a packet is only the last packet
// (a short one), which a copy cut to its length can look like when a packet of its number is near.
#pragma once

#include "scu/StreamWire.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace scustream
{
// How far from the stream's place a datagram may land and be taken for what its number says nearest to it.
constexpr uint32_t kNear = 256;
// A last packet that the SCU sends first comes among the transfer's first datagrams.
constexpr uint32_t kFirstArrivals = kNear + 1;
// Packets taken from those first datagrams while other packets share their numbers lie below this place (a
// datagram among them read near the stream beyond it is taken for none).
constexpr uint32_t kFirstPlaces = 4 * kNear;
// Consecutive datagrams far ahead of the stream that show it has moved on (a burst of losses longer than kNear).
constexpr int kJumpRun = 4;

// A transfer's packets once their size is known.
struct STransferShape
{
    uint64_t nAnnounced = 0;
    uint32_t nSize = 0;  // payload of every packet but the last
    uint32_t nTotal = 0; // packets
    uint32_t nLast = 0;  // payload of the last one

    void Set(uint64_t announced, uint32_t size);
    // Payload bytes of packet index (from 1); 0 beyond the transfer.
    uint32_t Length(uint32_t index) const;
    bool Fits(uint32_t index, uint32_t length) const
    {
        return index >= 1 && index <= nTotal && length != 0 && length == Length(index);
    }
};

// What a datagram's number and length say of its place.
struct SPlacing
{
    enum EKind : uint8_t
    {
        None,    // no packet of the transfer carries these bytes (cut, lengthened, from elsewhere)
        Certain, // aPlaces[0] is its place
        Doubt,   // it may carry the bytes of any of aPlaces (or be a damaged copy): taken for none
    };
    EKind eKind = None;
    int nPlaces = 0;
    uint32_t aPlaces[3] = {};
    // Doubt: the place near the stream (aPlaces[0]), or the last packet sent first; the last packet coming later in
    // its own place shows it is the first (aPlaces[1] is the last one when this datagram may carry its bytes).
    bool bFirstLast = false;
    // Doubt: the short last packet sent first (aPlaces[0]), or a copy of a packet near the stream cut to its length.
    bool bCut = false;
    // The place near the stream it was taken for, for certain (0: none): where the stream is.
    uint32_t nNear = 0;
    // The nearest reading of its number when that lies far ahead of the stream (0: none), for a burst of losses.
    uint32_t nAhead = 0;
    // Its places lie far behind the stream: it came long delayed (beyond 65536 packets only).
    bool bFar = false;
    // It came among the first datagrams, and other packets share its number: one of them sent first would look the
    // same. Certain (or the doubt's place near the stream) once each of them has come in its own place: for the
    // last packet sent first its namesakes (see Namesakes), far from the start; for a packet near the start those
    // beyond it (see CNamesakeWatch).
    bool bAwaitNamesakes = false;

    bool Names(uint32_t index) const
    {
        for (int i = 0; i < nPlaces; ++i)
            if (aPlaces[i] == index)
                return true;
        return false;
    }
};

// The packets below the last one that share its number (its namesakes), up to two; their count.
int Namesakes(const STransferShape& shape, uint32_t (&out)[2]);

// The datagram of sequence number and length payload bytes, the stream being at front (the highest place taken
// near it, 0 before any), the datagram the arrival-th of the transfer's data datagrams.
SPlacing Place(const STransferShape& shape, uint16_t sequence, uint32_t length, uint32_t front, uint32_t arrival);

// Where the camera's stream is: the highest place taken near it, and a run of datagrams far ahead of it that, long
// enough, moves it there.
class CStreamFront
{
public:
    void Reset()
    {
        m_nFront = 0;
        m_nRunNext = 0;
        m_nRun = 0;
    }
    uint32_t Front() const
    {
        return m_nFront;
    }
    // After each camera datagram placed (or not). True when the stream was found far ahead: the places from
    // JumpedFrom() + 1 up to the front were taken for none of the datagrams that came for them (they count as
    // missing, and a datagram for them near the stream now may be a copy with other bytes of one of those).
    bool Note(const SPlacing& p)
    {
        if (p.nNear > m_nFront)
            m_nFront = p.nNear;
        if (p.nAhead == 0)
        {
            m_nRun = 0;
            return false;
        }
        m_nRun = p.nAhead == m_nRunNext ? m_nRun + 1 : 1;
        m_nRunNext = p.nAhead + 1;
        if (m_nRun < kJumpRun)
            return false;
        m_nJumpedFrom = m_nFront;
        m_nFront = p.nAhead;
        m_nRun = 0;
        return true;
    }
    uint32_t JumpedFrom() const
    {
        return m_nJumpedFrom;
    }

private:
    uint32_t m_nFront = 0;
    uint32_t m_nRunNext = 0;
    int m_nRun = 0;
    uint32_t m_nJumpedFrom = 0;
};

// The packets near the start taken from the transfer's first datagrams while other packets of their numbers lie
// beyond them: any of those, sent first, would look the same. Each is certain once they have all come in their own
// places; one that never came may be the datagram taken (the box is asked, or the transfer is given up).
class CNamesakeWatch
{
public:
    CNamesakeWatch() : m_pWaiting(std::make_unique<uint64_t[]>(kFirstPlaces + 1))
    {
    }
    void Reset()
    {
        std::fill(m_pWaiting.get(), m_pWaiting.get() + m_nHighest + 1, 0);
        m_nHighest = 0;
        m_nOpen = 0;
    }
    bool Waiting() const
    {
        return m_nOpen != 0;
    }
    // Packet index (at most kFirstPlaces) was taken from one of the first datagrams: the packets of its number
    // beyond it, the last one not counted, must come in their own places.
    void Await(const STransferShape& shape, uint32_t index)
    {
        uint64_t beyond = 0;
        int wrap = 1;
        for (uint64_t t = uint64_t(index) + 0x10000; t < shape.nTotal && wrap < 64; t += 0x10000, ++wrap)
            beyond |= uint64_t(1) << wrap;
        uint64_t& w = m_pWaiting[index];
        const uint64_t added = beyond & ~w;
        w |= added;
        m_nOpen += Count(added);
        m_nHighest = std::max(m_nHighest, index);
    }
    // Packet index came in its own place.
    void Came(uint32_t index)
    {
        if (index <= 0x10000)
            return;
        const uint32_t near = ((index - 1) & 0xFFFF) + 1;
        const uint32_t wrap = (index - near) >> 16;
        if (near > m_nHighest || wrap >= 64)
            return;
        uint64_t& w = m_pWaiting[near];
        if ((w >> wrap & 1) != 0)
        {
            w &= ~(uint64_t(1) << wrap);
            --m_nOpen;
        }
    }
    // Packet index was not taken after all (or the box's copy was).
    void Forget(uint32_t index)
    {
        if (index > m_nHighest)
            return;
        m_nOpen -= Count(m_pWaiting[index]);
        m_pWaiting[index] = 0;
    }
    // The lowest packet still waiting from index on (0: none).
    uint32_t NextWaiting(uint32_t index) const
    {
        for (; index <= m_nHighest; ++index)
            if (m_pWaiting[index] != 0)
                return index;
        return 0;
    }

private:
    static uint32_t Count(uint64_t bits)
    {
        uint32_t n = 0;
        for (; bits != 0; bits &= bits - 1)
            ++n;
        return n;
    }
    std::unique_ptr<uint64_t[]> m_pWaiting; // per packet near the start: the wraps whose packet has not come
    uint32_t m_nHighest = 0;
    uint32_t m_nOpen = 0; // bits set
};

// A 64-bit digest of a payload, to tell copies with other bytes apart without keeping them.
uint64_t PayloadDigest(const BYTE* data, uint32_t length);
} // namespace scustream
