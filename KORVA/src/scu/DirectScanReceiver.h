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
// its own offset.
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
        uint32_t nIndex = 0;  // packet index, 0 for a free slot
        uint16_t nLength = 0; // payload bytes
        std::array<BYTE, kMaxDatagram> payload;
    };

    void BeginTransfer(uint32_t announced);
    // A data packet while the packet size is not known: the size is decided when it can be; true when the packet
    // has been dealt with (parked, dropped, or the transfer completed), false when it goes the ordinary way.
    bool Undecided(uint32_t index, const BYTE* payload, uint32_t n);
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
    int Park(uint32_t index, const BYTE* data, uint32_t length);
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
    struct SLast
    {
        bool bHeld = false;
        uint16_t wSequence = 0;
        uint32_t nLength = 0;
        std::unique_ptr<std::array<BYTE, kMaxDatagram>> pPayload;
    };
    SLast m_Last; // the last packet, when it came ahead of the others
};
} // namespace scustream
