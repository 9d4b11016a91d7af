// The packet handling of the scan receiver used when a packet-buffer box answers: every data packet goes into an
// internal image at the place its own sequence number gives (extended to a 32-bit index, checked against the
// packets the transfer holds and the image's capacity), so arrival order does not matter. The packet size comes
// from the packets themselves (CPacketSizeVote); until it is decided they are held back, and when the scan stops
// before that the box is asked for the first packets. Once the last packet
// has arrived (or the scan has stopped) the missing ones are fetched from the box one at a time; a packet the box
// cannot deliver becomes a zero-filled replacement within the loss limits. A copy thread hands the packets on in
// position order from the packet table (CPacketTable).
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
    bool IsLastPacket(uint16_t sequence, uint32_t n) const;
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
    struct SHeld
    {
        uint32_t index;
        uint16_t sequence;
        uint32_t length;
        ESource source;
    };
    SHeld m_aHeld[kMaxHeld] = {};
    int m_nHeld = 0;
    std::unique_ptr<BYTE[]> m_pHeldBytes; // kMaxHeld payloads of kMaxDatagram bytes
    uint32_t m_nProbe = 0;                // packet asked for while probing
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
    uint32_t m_nRun = 0; // consecutive replacements
};
} // namespace scustream
