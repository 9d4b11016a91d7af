// The packet handling of the scan receiver used when a packet-buffer box answers: every data packet goes into an
// internal image at its place, so arrival order does not matter. The packet size comes from the packets themselves
// (CPacketSizeVote); until it is decided they are held back, and when the scan stops before that the box is asked
// for the first packets (those held, whose copies may have come cut, then the others) until its copies tell it.
// Once the last packet has arrived in its place (or the scan has stopped) the missing ones are fetched from the box
// one at a time; a packet the box cannot deliver becomes a zero-filled replacement within the loss limits. A copy
// thread hands the packets on in position order from the packet table (CPacketTable).
//
// A camera datagram is placed only where its place is certain (PacketPlace.h: Place). Where two places are
// possible, or its place lies far from the stream (a long delay), it is placed in neither: the places it may be
// are left to the box, as are places for which two datagrams with other bytes came (a conflict). A datagram near
// the start that may be the last packet sent first is placed in its namesake's place and kept there until the last
// packet comes in its own place (else the box sends that one too), and any packet taken from the first datagrams
// waits for the others of its number to come in their own places (else the box confirms it). The box's copies are
// placed at the number asked for, and only when no other packet of that 16-bit number was asked for and not answered.
// Positions are handed on once settled: far enough behind the stream that no copy of them can still come near it, or at
// the scan stop. Should packets show that the size was decided from damaged datagrams, or a copy with other bytes come
// for a packet handed on, the transfer is given up: it stays incomplete and the link reports the scan failed.
//
// The box receiver can hold more packets than the direct one while the size is undecided, and asks for more
// agreement (kSizeLead).
#pragma once

#include "scu/PacketPlace.h"
#include "scu/PacketSizeVote.h"
#include "scu/PacketTable.h"
#include "scu/StreamWire.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace scustream
{
// The box as the receiver uses it: the result of CRaspiConnection::GetPacket for a full packet number.
class IBoxClient
{
public:
    virtual int RequestPacket(uint32_t number) = 0;

protected:
    ~IBoxClient() = default;
};

class CBoxScanReceiver
{
public:
    enum class ESource
    {
        Camera, // the SCU, base port + 4
        Box,    // the box re-sending, base port + 6
    };
    struct SLimits
    {
        WORD wMaxConsecutive = 7;
        WORD wMaxTotal = 21;
        uint64_t nMaxAnnounced; // the bytes the scan set-up expects
    };
    // Idle rounds after a request before it is asked again, and requests for one packet before it is given up.
    static constexpr int kIdleRoundsPerRequest = 2;
    static constexpr int kRequestsPerPacket = 3;
    // By how many packets the decided size must lead (see CPacketSizeVote).
    static constexpr int kSizeLead = 4;
    // How far behind the stream a position is settled.
    static constexpr uint32_t kSettle = 2 * kNear;

    CBoxScanReceiver(IPayloadTarget& target, SStreamStatus& status, CPacketTable& table, IBoxClient& box,
                     const SLimits& limits);

    // The internal image (at least the announced bytes of any transfer the limits admit).
    void SetImage(BYTE* image, size_t capacity)
    {
        m_pImage = image;
        m_nCapacity = capacity;
    }
    // One datagram; false when the receiver must stop (box gone, loss limit, buffers not resettable).
    bool OnDatagram(ESource source, const BYTE* data, size_t length);
    // No datagram for a while: a request whose packet did not come is repeated, in the end given up.
    bool OnIdle();
    // The scan has stopped: every position settles, and whatever is still missing is fetched from the box.
    bool Flush();
    // Every position is filled; the transfer ends once the copy thread has handed all of them on.
    bool Draining() const
    {
        return m_ePhase == EPhase::Draining;
    }
    void FinishTransfer();
    // Every position is filled, and only the scan stop is awaited to settle the last ones.
    bool AwaitsStop() const
    {
        return m_ePhase == EPhase::Draining && !m_bFlushed;
    }
    bool Fetching() const
    {
        return m_ePhase == EPhase::Fetching;
    }

private:
    enum class EPhase
    {
        Waiting,
        Receiving,
        Probing, // the scan has stopped before the packet size was known: the first packets are asked for
        Fetching,
        Draining,
    };
    static constexpr int kMaxHeld = CPacketSizeVote::kMaxWitnesses;

    // A camera datagram that found no room while the size was unknown: only its digest is kept.
    struct SWitness
    {
        uint16_t wSequence;
        uint32_t nLength;
        uint32_t nArrival;
        uint64_t nDigest;
    };

    bool BeginTransfer(uint32_t announced);
    void Witness(uint16_t sequence, const BYTE* payload, uint32_t n, uint32_t arrival);
    bool OnCamera(const BYTE* data, size_t length);
    bool OnBoxCopy(const BYTE* data, size_t length);
    // A camera datagram once the size is known (arrival: its place among the camera's datagrams of the transfer).
    void Judge(uint16_t sequence, const BYTE* payload, uint32_t n, uint32_t arrival);
    // A camera datagram taken for packet index.
    void CameraAt(uint32_t index, const BYTE* payload, uint32_t n, bool provisional);
    // The box's copy of packet index.
    void BoxAt(uint32_t index, const BYTE* payload, uint32_t n);
    void Store(uint32_t index, const BYTE* payload, uint32_t n, bool fromBox);
    // Two datagrams of one place with other bytes: the box tells (or, once it was handed on, the transfer ends).
    void Conflict(uint32_t index);
    // Only the box's copy is taken for index (when it is not there yet).
    void LeaveToBox(uint32_t index);
    bool LeftToBox(uint32_t index) const;
    // The packet placed in its namesake's place from a datagram that may have been the last packet: not taken
    // after all, the box sends it.
    void Unconfirmed();
    bool SameAsPlaced(uint32_t index, const BYTE* payload, uint32_t n) const;
    // Moves the settled mark up to where the stream is.
    void SettleBehindTheStream();
    // One data packet while the size is unknown: held (index: its number read near the stream, or for a box copy
    // the number asked for).
    bool Hold(ESource source, uint32_t index, uint16_t sequence, const BYTE* payload, uint32_t n);
    // The size is decided: the positions are made and the held packets judged.
    bool AdoptSize(uint32_t size);
    // Gives the transfer up (it stays incomplete).
    void Spoil(const char* why);
    bool HeldIndex(uint32_t index) const;
    // Asks the box for packet number (or the next one not held) while the size is unknown.
    bool Probe(uint32_t number);
    bool StartFetching();
    // Asks for the next missing packet, replacing the ones the box does not have; false when the receiver stops.
    bool FetchNext(bool repeat);
    // Asks the box for packet number; its result.
    int Ask(uint32_t number);
    bool BoxGone(int result);
    bool Replace(uint32_t index);
    void CheckComplete();
    // Every position is filled: the packets near the start taken from the first datagrams that still wait for
    // another of their number (CNamesakeWatch) are asked of the box before the transfer drains.
    bool Conclude();
    // Moves the packets still waiting in m_Watch to the box: those not handed on yet are taken back, the others
    // are to be confirmed by the box's copies.
    void Unwatch();
    // Asks the box for the next packet to be confirmed (repeat: the one asked for did not come).
    bool Confirm(bool repeat);
    // After a datagram of the fetching phase: the next request when the one asked for has come.
    bool AfterDatagram();

    IPayloadTarget& m_Target;
    SStreamStatus& m_Status;
    CPacketTable& m_Table;
    IBoxClient& m_Box;
    SLimits m_Limits;
    BYTE* m_pImage = nullptr;
    size_t m_nCapacity = 0;

    EPhase m_ePhase = EPhase::Waiting;
    bool m_bFlushed = false; // the scan has stopped
    uint64_t m_nAnnounced = 0;
    STransferShape m_Shape; // its size 0 until decided
    CPacketSizeVote m_Vote;
    // The box's packets alone: once the scan has stopped undecided, the size is told from them, since beside them
    // the camera's damaged datagrams can make a whole transfer of another size (a lengthened packet 1 and the box's
    // packet 2 where a third was lost).
    CPacketSizeVote m_BoxVote;
    struct SHeld
    {
        uint32_t index;
        uint16_t sequence;
        uint32_t length;
        ESource source;
        uint32_t arrival; // its place among the camera's datagrams
    };
    SHeld m_aHeld[kMaxHeld] = {};
    int m_nHeld = 0;
    std::unique_ptr<BYTE[]> m_pHeldBytes; // kMaxHeld payloads of kMaxDatagram bytes
    uint32_t m_nProbe = 0;                // packet asked for while probing
    bool m_bProbeRest = false;            // the second round, which asks for the packets not held
    bool m_bProbeAnswered = false;        // the packet asked for has come
    bool m_bLastCame = false;             // the last packet came in its own place
    uint32_t m_nPlaced = 0;               // positions filled
    uint32_t m_nCursor = 0;               // no position below is missing
    uint32_t m_nRequested = 0;            // packet number asked of the box, 0 for none
    bool m_bAnswered = false;             // its copy has come
    bool m_bInFlight = false;             // the box said it sends it
    int m_nRequests = 0;                  // times it was asked
    int m_nIdleRounds = 0;
    std::vector<uint32_t> m_vUnanswered; // numbers asked for whose copies may still come
    uint32_t m_nLossTotal = 0;           // replacements over the set-up
    uint32_t m_nLastReplaced = 0;
    uint32_t m_nRun = 0;           // consecutive replacements
    uint32_t m_nArrivals = 0;      // the camera's data datagrams of this transfer
    uint32_t m_nHighestSeen = 0;   // while the size is unknown: the highest number read near the stream
    uint32_t m_nCameraHighest = 0; // the highest place the camera's stream reached, the last packet not counted
    CStreamFront m_Front;
    std::set<uint32_t> m_sBoxOnly; // places only the box's copy fills
    std::vector<SWitness> m_vWitnesses;
    // A packet placed from a datagram near the start that may have been the last packet sent first (0: none).
    uint32_t m_nProvisional = 0;
    // The last packet placed from a datagram that came first: its namesakes that have not come in their own
    // places yet (one of them sent first would look the same).
    uint32_t m_aLastAwait[2] = {};
    int m_nLastAwait = 0;
    CNamesakeWatch m_Watch;             // packets near the start, each until the others of its number have come
    std::vector<uint32_t> m_vToConfirm; // packets handed on from the camera's datagrams that the box must confirm
    uint32_t m_nConfirming = 0;         // the one asked for (0: none)
};
} // namespace scustream
