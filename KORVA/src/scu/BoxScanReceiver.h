// The packet handling of the scan receiver used when a packet-buffer box answers: every data packet goes into an
// internal image at the place its own sequence number gives (extended to a 32-bit index, checked against the
// packets the transfer holds and the image's capacity), so arrival order does not matter. The packet size comes
// from the packets themselves (CPacketSizeVote); until it is decided they are held back, and when the scan stops
// before that the box is asked for the first packets (those not held, then those held: the box's copy may be whole
// where the one held was cut). Once the last packet has arrived (or the scan has stopped) the missing ones are
// fetched from the box one at a time; a packet the box cannot deliver becomes a zero-filled replacement within the
// loss limits. A copy thread hands the packets on in position order from the packet table (CPacketTable).
//
// A datagram of a whole last packet's number near the start may be its namesake (see Namesake): it is held aside
// until the last packet or the namesake is placed from a datagram that can only be that one (the last packet at
// the end of the stream, or either from the box, whose copies are told by the number asked for); a held one with
// other bytes is then the other. When two with other bytes have come, or a lone one once the camera is past its
// place, the box is asked for the namesake at once. Should packets show that the size was decided from damaged
// datagrams, the transfer is given up: it stays incomplete and the link reports the scan failed.
//
// The box receiver can hold more packets than the direct one while the size is undecided, and asks for more
// agreement (kSizeLead).
#pragma once

#include "scu/PacketSizeVote.h"
#include "scu/PacketTable.h"
#include "scu/StreamWire.h"

#include <cstdint>
#include <memory>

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
    // How far the camera's numbering goes past a lone datagram held for the namesake before the box is asked.
    static constexpr uint32_t kNamesakeWait = 5;
    // By how many packets the decided size must lead (see CPacketSizeVote).
    static constexpr int kSizeLead = 4;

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
    // The scan has stopped: whatever is still missing is fetched from the box.
    bool Flush();
    // Every position is filled; the transfer ends once the copy thread has handed all of them on.
    bool Draining() const
    {
        return m_ePhase == EPhase::Draining;
    }
    void FinishTransfer();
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

    bool BeginTransfer(uint32_t announced);
    // One data packet: held while the packet size is unknown, else placed; true when it was placed.
    bool Place(ESource source, const BYTE* data, size_t length);
    bool PlaceAt(ESource source, uint32_t index, const BYTE* payload, uint32_t n);
    bool Hold(ESource source, uint32_t index, const BYTE* payload, uint32_t n);
    // The size is decided: the positions are made and the held packets placed; true when one was.
    bool AdoptSize(uint32_t size);
    bool IsLastPacket(uint16_t sequence, uint32_t n) const;
    // A camera datagram that may be the namesake or the last packet.
    bool OnNamesake(const BYTE* payload, uint32_t n);
    // The last packet or the namesake has been placed: a held datagram with other bytes is the other one.
    void ResolveNamesake();
    // Asks the box for the namesake (once a transfer); false when the box no longer answers.
    bool AskForNamesake();
    bool SameAsPlaced(uint32_t index, const BYTE* payload, uint32_t n) const;
    // A camera datagram of a short last packet's number and length beyond 65536 packets that came near the place of
    // packet index of that number: it may be that packet, cut. Not placed: the last packet comes at the end of the
    // stream, or from the box.
    bool DoubtfulLast(uint32_t index, uint32_t n) const;
    // Gives the transfer up (it stays incomplete); false, so that the caller stops placing.
    bool Spoil(const char* why);
    bool HeldIndex(uint32_t index) const;
    // Asks the box for packet number (or the next one not held) while the size is unknown.
    bool Probe(uint32_t number);
    bool StartFetching();
    // Asks for the next missing packet, replacing the ones the box does not have; false when the receiver stops.
    bool FetchNext(bool repeat);
    bool Replace(uint32_t index);
    void CheckComplete();
    uint16_t ReplacementLength(uint32_t index) const;

    IPayloadTarget& m_Target;
    SStreamStatus& m_Status;
    CPacketTable& m_Table;
    IBoxClient& m_Box;
    SLimits m_Limits;
    BYTE* m_pImage = nullptr;
    size_t m_nCapacity = 0;

    EPhase m_ePhase = EPhase::Waiting;
    uint64_t m_nAnnounced = 0;
    uint32_t m_nPacketSize = 0; // 0 until decided
    CPacketSizeVote m_Vote;
    // The box's packets alone. Once the scan has stopped undecided and a damaged datagram keeps the size from being
    // told from all the packets, it is told from the box's: beside them the camera's damaged datagrams can make a
    // whole transfer of another size (a lengthened packet 1 and the box's packet 2 where a third was lost).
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
    bool m_bProbeHeld = false;            // the second round, which asks for the packets held as well
    bool m_bProbeAnswered = false;        // the packet asked for has come
    bool m_bLastPlaced = false;           // the transfer's last packet is in place
    uint32_t m_nTotal = 0;                // packets of the transfer
    uint32_t m_nPlaced = 0;               // positions filled
    uint32_t m_nCameraHighest = 0;        // highest index the camera delivered, the last packet not counted
    uint32_t m_nCursor = 0;               // no position below is missing
    uint32_t m_nRequested = 0;            // packet number asked of the box, 0 for none
    int m_nRequests = 0;                  // times it was asked
    int m_nIdleRounds = 0;
    uint32_t m_nLossTotal = 0; // replacements over the set-up
    uint32_t m_nLastReplaced = 0;
    uint32_t m_nRun = 0;      // consecutive replacements
    uint32_t m_nArrivals = 0; // the camera's data datagrams of this transfer
    uint32_t m_nNamesake = 0; // see Namesake, once the size is known
    struct SNamesake
    {
        int nHeld = 0;                    // datagrams with other bytes that may be the namesake or the last packet
        bool bAsked = false;              // the box was asked for the namesake
        std::unique_ptr<BYTE[]> pPayload; // two payloads of kMaxDatagram bytes (their length: the packet size)
        BYTE* At(int i) const
        {
            return pPayload.get() + static_cast<size_t>(i) * kMaxDatagram;
        }
    };
    SNamesake m_Namesake;
};
} // namespace scustream
