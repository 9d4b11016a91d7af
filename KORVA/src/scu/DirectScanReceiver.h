// The packet handling of the direct scan receiver (no packet-buffer box): it takes the datagrams of one scan
// set-up in arrival order, puts the payloads in sequence order, parks up to five packets that arrive ahead of a
// missing one, declares a gap lost when the window is full (or when the scan has stopped) and hands on
// zero-filled replacements of the lost packets' lengths, within the two loss limits.
//
// Each packet's place follows from its number, its length and the packet size, decided from the packets themselves
// (CPacketSizeVote) before anything is handed on; a datagram is placed only where its place is certain (PacketPlace.h:
// Place). One that may belong to two places (beyond 65536 packets: a packet and the last packet sent first, or a
// datagram far from the stream) is a doubt: it is placed in neither, and the packets it may be count as lost unless
// other datagrams make them certain. Only a lone doubt near the stream is handed on in its place when the window can
// wait no longer, and then the transfer completes only once the last packet has come in its own place, which shows
// that the doubt was no last packet sent first.
//
// Two datagrams of one place with other bytes are a conflict: the place counts as lost, and once a packet has been
// handed on a copy with other bytes gives the transfer up (it stays incomplete, and the link reports the scan
// failed), since either may have been the right one. A digest of the latest packets handed on is kept for that. The
// last packet is handed on only at the scan stop, when no more copies can come, so that a transfer given up never ends
// complete. When packets show that the size was decided from damaged datagrams the transfer is given up as well.
// The page is exact, or its lost packets are replaced and said so, or the scan fails.
#pragma once

#include "scu/PacketPlace.h"
#include "scu/PacketSizeVote.h"
#include "scu/StreamWire.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace scustream
{
class CDirectScanReceiver
{
public:
    struct SLimits
    {
        WORD wMaxConsecutive = 7; // a gap of more lost packets stops the receiver (state 4)
        WORD wMaxTotal = 21;      // a loss total above this stops it (state 5)
        uint64_t nMaxAnnounced;   // the bytes the scan set-up expects; a start packet announcing more is refused
        size_t nMaxPayload;       // the queue's buffer size
    };

    CDirectScanReceiver(IPayloadTarget& target, SStreamStatus& status, const SLimits& limits);

    // One datagram; false when the receiver must stop (a loss limit was exceeded, the buffers could not be reset
    // for a new transfer). The state is set then.
    bool OnDatagram(const BYTE* data, size_t length);
    // The scan has stopped and no more datagrams are waiting: every packet still missing is lost. Replaces them
    // within the limits and completes the transfer; false when a limit stops the receiver.
    bool Flush();

    bool Receiving() const
    {
        return m_ePhase == EPhase::Receiving;
    }
    // Every packet is handed on but the last one, which waits for the scan stop (Flush).
    bool AwaitsStop() const
    {
        return m_ePhase == EPhase::Receiving && m_Shape.nTotal != 0 && m_nExpected == m_Shape.nTotal && m_Last.bHeld &&
               !m_Last.bDoubtful && m_Last.nAwait == 0;
    }
    uint32_t NextExpected() const
    {
        return m_nExpected;
    }
    uint32_t LossTotal() const
    {
        return m_nLossTotal;
    }

    static constexpr int kSlots = 8;        // datagrams held while the packet size is unknown; the reorder window
    static constexpr int kMaxParked = 5;    // a sixth out-of-order packet declares the gap lost
    static constexpr int kDoubts = 4;       // doubts kept (more make the places they name lost)
    static constexpr uint32_t kRing = 1024; // digests of the latest packets handed on (a power of two)

private:
    enum class EPhase
    {
        Waiting,   // for a start packet
        Receiving, // a transfer under way
    };
    struct SSlot
    {
        uint32_t nIndex = 0; // its place, 0 for a free slot (while the size is unknown: its number read near)
        uint16_t wSequence = 0;
        uint16_t nLength = 0;  // payload bytes
        uint32_t nArrival = 0; // its place among the transfer's data datagrams
        bool bTwice = false;   // while the size is unknown: the same datagram came again
        std::array<BYTE, kMaxDatagram> payload;
    };
    struct SDoubt
    {
        uint32_t nIndex = 0; // the place near the stream it may be (or the last packet sent first)
        uint64_t nDigest = 0;
        uint32_t nLength = 0;
        std::unique_ptr<std::array<BYTE, kMaxDatagram>> pPayload; // kept for a near one, handed on at the latest
    };
    struct SDigest
    {
        uint32_t nIndex = 0; // 0: none
        bool bData = false;  // handed on from a datagram (not a replacement)
        uint64_t nDigest = 0;
    };

    // A datagram that has no room while the size is unknown: only its digest is kept, to tell of its place.
    struct SWitness
    {
        uint16_t wSequence = 0;
        uint32_t nLength = 0;
        uint32_t nArrival = 0;
        uint64_t nDigest = 0;
    };
    static constexpr size_t kWitnesses = 16;

    void BeginTransfer(uint32_t announced);
    void Witness(uint16_t sequence, const BYTE* payload, uint32_t n, uint32_t arrival = 0);
    void Testify(const SWitness& w);
    // A data packet while the packet size is not known: parked until it is, then judged with the others.
    bool Undecided(uint16_t sequence, uint32_t index, const BYTE* payload, uint32_t n);
    // The size is decided: the transfer's shape is known and the datagrams held are judged in the order they came.
    bool AdoptSize();
    // A data packet once the size is known (arrival: its place among the transfer's data datagrams).
    bool Judge(uint16_t sequence, const BYTE* payload, uint32_t n, uint32_t arrival);
    bool OnCertain(uint32_t index, const BYTE* payload, uint32_t n, uint32_t front, bool awaitNamesakes);
    bool OnDoubt(const SPlacing& place, const BYTE* payload, uint32_t n);
    // A copy of a packet already handed on (or replaced): a duplicate, or, with other bytes, the end of the transfer.
    bool LateCopy(uint32_t index, const BYTE* payload, uint32_t n);
    // Whether packet index was handed on from a datagram with bytes of another digest.
    bool HandedOtherwise(uint32_t index, uint64_t digest) const;
    // A packet at or after the next expected one: handed on or parked.
    bool Take(uint32_t index, const BYTE* payload, uint32_t n, uint32_t front);
    // The transfer's last packet: held until the scan stop (awaitNamesakes: see SPlacing).
    bool OnLast(const BYTE* payload, uint32_t n, uint32_t front, bool awaitNamesakes);
    // Whether the last packet (or its replacement) may be handed on: not while a doubt handed on in its namesake's
    // place waits for it, nor while a packet taken from one of the first datagrams waits for another of its number
    // (the transfer is given up then).
    bool LastMayGo();
    // The place cannot be told: the packet counts as lost (replaced when the stream reaches it).
    void Condemn(uint32_t index, const char* why);
    bool Condemned(uint32_t index) const;
    // Whether a doubt naming index carries other bytes than these.
    bool DoubtsDiffer(uint32_t index, uint64_t digest) const;
    // The next expected packet has only a lone doubt near the stream: handed on in its place (true), the transfer
    // then waiting for the last packet in its own place.
    bool TakeLoneDoubt();
    // The doubt that would be handed on in place index (-1: none).
    int LoneDoubt(uint32_t index) const;
    // Gives the transfer up: what was handed on cannot be the image. It stays incomplete.
    bool Spoil(const char* why);
    // The out-of-order warning, for a packet taken for certain that is not the one after the stream's place.
    void NoteArrival(uint32_t index, uint32_t front);
    // Hands one payload on; false (and state 3, transfer abandoned) when it cannot.
    bool Hand(const BYTE* data, uint32_t length, bool replacement);
    // Declares the packets from the expected one up to (not including) index lost; false when a limit stops the
    // receiver or a replacement cannot be handed on.
    bool DeclareLost(uint32_t upTo, uint32_t current);
    // Hands on parked packets while the next expected one is among them.
    bool HandParked();
    uint32_t LowestParked() const;
    SSlot* Parked(uint32_t index);
    int Park(uint32_t index, uint16_t sequence, const BYTE* data, uint32_t length);
    void KeepLast(const BYTE* payload, uint32_t n, bool doubtful);
    void Clear();
    bool Complete();

    IPayloadTarget& m_Target;
    SStreamStatus& m_Status;
    SLimits m_Limits;

    EPhase m_ePhase = EPhase::Waiting;
    uint32_t m_nExpected = 1;
    uint64_t m_nAnnounced = 0;
    uint64_t m_nHanded = 0; // bytes handed on in this transfer, replacements included
    STransferShape m_Shape; // its size 0 until decided
    CPacketSizeVote m_Vote;
    int m_nParked = 0;
    uint32_t m_nLossTotal = 0; // over the whole set-up
    std::unique_ptr<std::array<SSlot, kSlots>> m_pSlots;
    uint32_t m_nArrivals = 0;    // data datagrams of this transfer
    uint32_t m_nHighestSeen = 0; // while the size is unknown: the highest number read near the stream
    CStreamFront m_Front;
    std::array<SWitness, kWitnesses> m_aWitnesses{};
    size_t m_nWitnesses = 0;
    bool m_bWitnessesLost = false;
    struct SLast
    {
        bool bHeld = false;
        // The short last packet sent first, which a copy cut to its length of a packet near the stream can look
        // like: taken only when the last packet comes in its own place (this one then goes), else lost. While the
        // size is unknown: a datagram held from the far side of the numbers.
        bool bDoubtful = false;
        uint16_t wSequence = 0;
        uint32_t nArrival = 0;
        uint32_t nLength = 0;
        bool bTwice = false;
        // The last packet sent first, its namesakes far off: taken once each of them has come in its own place.
        uint32_t aAwait[2] = {};
        int nAwait = 0;
        std::unique_ptr<std::array<BYTE, kMaxDatagram>> pPayload;
    };
    SLast m_Last; // the last packet, when it came ahead of the others
    std::array<SDoubt, kDoubts> m_aDoubts;
    int m_nDoubts = 0;
    std::vector<uint32_t> m_vCondemned;      // places that count as lost
    uint32_t m_nLostFrom = 1, m_nLostTo = 0; // and those the stream jumped over (none while from > to)
    // A lone doubt handed on in its place: the last packet must come in its own place for the transfer to complete.
    uint32_t m_nProvisional = 0;
    CNamesakeWatch m_Watch;     // packets near the start handed on, each until the others of its number have come
    bool m_bLastCame = false;   // the last packet came in its own place (or first, its namesake far off)
    bool m_bStopped = false;    // the scan has stopped: the last packet goes
    uint32_t m_nOrderFront = 0; // the highest place of a doubt near the stream, for the order the packets came in
    bool m_bAdopting = false;   // the datagrams held while the size was unknown are judged: none is handed on yet
    std::unique_ptr<std::array<SDigest, kRing>> m_pRing;
};
} // namespace scustream
