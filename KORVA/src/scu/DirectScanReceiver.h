// The packet handling of the direct scan receiver (no packet-buffer box): it takes the datagrams of one scan
// set-up in arrival order, puts the payloads in sequence order, parks up to five packets that arrive ahead of a
// missing one, declares a gap lost when the window is full (or when the scan has stopped) and hands on
// zero-filled replacements of the lost packets' lengths, within the two loss limits.
//
// Sequence numbers are 16-bit on the wire; every comparison is made on a 32-bit packet index extended from the
// next expected one, so a scan of more than 65535 packets has no false loss and a late duplicate is recognised
// (dropped and counted). Each packet's place follows from its index and the packet size, decided from the packets
// themselves (CPacketSizeVote) before anything is handed on: a packet longer than that, ending beyond the
// announced byte count, or shorter without being the last one is dropped and counted, so every payload lands at
// its own offset. When such packets show that the size was decided from damaged datagrams, the transfer is given
// up (it stays incomplete, and the link reports the scan failed): what was handed on is not the image.
//
// Beyond 65536 packets a whole last packet that the SCU sends first looks like its namesake near the start (see
// Namesake): such a datagram is held aside until it can be told apart. A second one with other bytes tells them
// apart by where each came (the last packet is sent first), or, when that cannot tell, neither is taken and both
// are lost. A lone one is taken for the namesake when the stream has to go on without it, provided it came near
// its place (else the namesake is lost); the last packet must then come itself, or the transfer is given up. A
// cut packet can look like a short last packet in the same way: such a last packet waits for the one at the end of
// the stream. The page is exact, or repaired, or the scan fails.
#pragma once

#include "scu/PacketSizeVote.h"
#include "scu/StreamWire.h"

#include <array>
#include <cstdint>
#include <memory>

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
    // within the limits; false when a limit stops the receiver.
    bool Flush();

    bool Receiving() const
    {
        return !m_bWaiting;
    }
    uint32_t NextExpected() const
    {
        return m_nExpected;
    }
    uint32_t LossTotal() const
    {
        return m_nLossTotal;
    }

    static constexpr int kSlots = 6;     // reorder window
    static constexpr int kMaxParked = 5; // a sixth out-of-order packet declares the gap lost

private:
    struct SSlot
    {
        uint32_t nIndex = 0;      // packet index, 0 for a free slot
        uint16_t nLength = 0;     // payload bytes
        uint32_t nSeenBefore = 0; // the highest index that had come before it
        uint32_t nArrival = 0;    // its place among the transfer's data datagrams
        bool bTwin = false;       // a second datagram of its index with the same bytes came
        std::array<BYTE, kMaxDatagram> payload;
    };

    void BeginTransfer(uint32_t announced);
    // A data packet while the packet size is not known: the size is decided when it can be; true when the packet
    // has been dealt with (parked, dropped, or the transfer completed), false when it goes the ordinary way.
    bool Undecided(uint32_t index, const BYTE* payload, uint32_t n);
    // The size is decided: the parked packets are judged by it. True when the transfer is complete or given up.
    bool AdoptSize();
    // A data packet once the size is known.
    bool Decided(uint16_t sequence, const BYTE* payload, uint32_t n);
    // A packet that fits its place, at or after the next expected one: handed on or parked.
    bool Take(uint32_t index, const BYTE* payload, uint32_t n);
    // The transfer's last packet, known by its number and length.
    bool OnLast(uint16_t sequence, const BYTE* payload, uint32_t n);
    // At the last packet's place in a scan stop: a doubtful one (see SLast) is taken, or the last packet is lost.
    void SettleDoubtfulLast();
    // A datagram that may be the namesake or the last packet (seenBefore: the highest index that had come before).
    bool OnNamesake(uint16_t sequence, const BYTE* payload, uint32_t n, uint32_t seenBefore);
    // The stream needs the namesake and only a lone datagram is held for it: handed on as the namesake when it came
    // near its place or twice (true), else dropped (false: the namesake is lost).
    bool TakeLoneNamesake();
    // Gives the transfer up: what was handed on cannot be the image. It stays incomplete.
    bool Spoil(const char* why);
    // The out-of-order warning, by arrival: a packet that is not the one after the highest so far.
    void NoteArrival(uint32_t index);
    // Hands one payload on; false (and state 3, transfer abandoned) when it cannot.
    bool Hand(const BYTE* data, uint32_t length, bool replacement);
    // Declares the packets from the expected one up to (not including) index lost; false when a limit stops the
    // receiver or a replacement cannot be handed on.
    bool DeclareLost(uint32_t upTo, uint32_t current);
    // Hands on parked packets while the next expected one is among them.
    bool HandParked();
    uint32_t LowestParked() const;
    // The transfer's last packet, known by its number and length once the packet size is.
    bool IsLastPacket(uint16_t sequence, uint32_t n) const;
    void KeepLast(uint16_t sequence, const BYTE* payload, uint32_t n);
    // The index a datagram of the last packet's number and short length may be a cut copy of; 0 when it can only be
    // the last packet.
    uint32_t DoubtIndex(uint16_t sequence, uint32_t n) const;
    bool SameAsLast(const BYTE* payload, uint32_t n) const;
    int Park(uint32_t index, const BYTE* data, uint32_t length, uint32_t seenBefore);
    bool Complete();
    uint32_t ReplacementLength(uint32_t index) const;
    uint32_t TotalPackets() const;

    IPayloadTarget& m_Target;
    SStreamStatus& m_Status;
    SLimits m_Limits;

    bool m_bWaiting = true;
    uint32_t m_nExpected = 1;
    uint64_t m_nAnnounced = 0;
    uint64_t m_nHanded = 0;     // bytes handed on in this transfer, replacements included
    uint32_t m_nPacketSize = 0; // payload of every packet but the last; 0 until decided
    CPacketSizeVote m_Vote;
    int m_nParked = 0;
    uint32_t m_nLossTotal = 0; // over the whole set-up
    std::unique_ptr<std::array<SSlot, kSlots>> m_pSlots;
    uint32_t m_nArrivals = 0; // data datagrams of this transfer
    uint32_t m_nHighest = 0;  // highest index that has come (the last packet and held namesakes not counted)
    uint32_t m_nNamesake = 0; // see Namesake, once the size is known
    struct SLast
    {
        bool bHeld = false;
        bool bFromNamesake = false; // told apart from the namesake by the order of the two
        // A short last packet beyond 65536 packets that came near the place of a packet of its number: it may be
        // that packet, cut. It waits for the last packet at the end of the stream; at the scan stop it is taken when
        // that packet came whole.
        bool bDoubtful = false;
        uint32_t nDoubtIndex = 0; // the packet it may be
        bool bDoubtWhole = false; // that packet was handed on from a whole one
        uint16_t wSequence = 0;
        uint32_t nLength = 0;
        std::unique_ptr<std::array<BYTE, kMaxDatagram>> pPayload;
    };
    SLast m_Last; // the last packet, when it came ahead of the others
    struct SNamesake
    {
        enum class EState
        {
            None,
            Held,    // a datagram that may be the namesake or the last packet waits
            Taken,   // it was handed on as the namesake: the last packet must come itself
            GivenUp, // two could not be told apart: neither is taken (the two are lost)
        } eState = EState::None;
        bool bInPlace = false;    // it came near its place (within the window) or later, not well ahead
        uint32_t nSeenBefore = 0; // the highest index that had come before it
        bool bTwin = false;       // a second one with the same bytes came
        uint32_t nLength = 0;
        std::unique_ptr<std::array<BYTE, kMaxDatagram>> pPayload;
    };
    SNamesake m_Namesake;
};
} // namespace scustream
