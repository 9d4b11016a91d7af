// Box scan receiver: placing packets by their own sequence number, fetching the missing ones from the box.
#include "scu/BoxScanReceiver.h"

#include "scu/DebugOut.h"

#include <korvabase/LogToFile.h>

#include <algorithm>
#include <cstring>

namespace scustream
{

CBoxScanReceiver::CBoxScanReceiver(IPayloadTarget& target, SStreamStatus& status, CPacketTable& table, IBoxClient& box,
                                   const SLimits& limits)
    : m_Target(target), m_Status(status), m_Table(table), m_Box(box), m_Limits(limits),
      m_pHeldBytes(std::make_unique<BYTE[]>(static_cast<size_t>(kMaxHeld) * kMaxDatagram))
{
    m_Namesake.pPayload = std::make_unique<BYTE[]>(2 * kMaxDatagram);
}

bool CBoxScanReceiver::OnDatagram(ESource source, const BYTE* data, size_t length)
{
    switch (m_ePhase)
    {
    case EPhase::Waiting: {
        uint32_t announced = 0;
        if (source != ESource::Camera || !IsStartPacket(data, length, announced))
            return true; // anything else is ignored while waiting for a start
        if (announced == 0 || announced > m_Limits.nMaxAnnounced || announced > m_nCapacity)
        {
            Log("UDP stream: a start packet announces %u bytes, the scan expects at most %llu; ignored\n", announced,
                static_cast<unsigned long long>(std::min<uint64_t>(m_Limits.nMaxAnnounced, m_nCapacity)));
            ++m_Status.nMalformed;
            return true;
        }
        return BeginTransfer(announced);
    }
    case EPhase::Draining:
        ++m_Status.nDuplicates; // every position is filled already
        return true;
    case EPhase::Receiving:
        if (!Place(source, data, length))
            return m_ePhase != EPhase::Waiting || m_Status.nState != RCV_NO_BUFFER;
        // The stream has reached its end (its last packet, and the camera's numbering up to it): fetch the rest.
        if (m_bLastPlaced && m_nCameraHighest + 1 >= m_nTotal && m_nPlaced < m_nTotal)
            return StartFetching();
        CheckComplete();
        return true;
    case EPhase::Probing:
        // The scan has stopped: a transfer whose packets have all come is told by them.
        Place(source, data, length);
        if (m_nPacketSize == 0 && m_ePhase == EPhase::Probing)
        {
            if (m_Vote.Decide(true))
                AdoptSize(m_Vote.Size());
            else if (m_BoxVote.Decide())
                AdoptSize(m_BoxVote.Size());
        }
        if (m_nPacketSize != 0)
            return m_nPlaced < m_nTotal ? StartFetching() : (CheckComplete(), true);
        if (m_ePhase == EPhase::Waiting)
            return m_Status.nState != RCV_NO_BUFFER;
        if (m_bProbeAnswered)
            return Probe(m_nProbe + 1);
        return true;
    case EPhase::Fetching:
        Place(source, data, length);
        if (m_ePhase == EPhase::Waiting)
            return true; // given up
        if (m_nRequested == 0 || m_Table.ReceivedSize(m_nRequested - 1) != 0)
            return FetchNext(false);
        return true;
    }
    return true;
}

bool CBoxScanReceiver::OnIdle()
{
    if ((m_ePhase != EPhase::Fetching && m_ePhase != EPhase::Probing) || m_nRequested == 0)
        return true;
    if (++m_nIdleRounds < kIdleRoundsPerRequest)
        return true;
    if (m_ePhase == EPhase::Probing)
        return m_nRequests < kRequestsPerPacket ? Probe(m_nProbe) : Probe(m_nProbe + 1);
    return FetchNext(true);
}

bool CBoxScanReceiver::Flush()
{
    if (m_ePhase != EPhase::Receiving)
        return true;
    if (m_nPacketSize == 0 && m_Vote.Decide(true))
    {
        // A transfer of a few packets that have all come, none of them damaged (else the box is asked).
        AdoptSize(m_Vote.Size());
        if (m_ePhase != EPhase::Receiving)
            return m_Status.nState != RCV_NO_BUFFER;
    }
    if (m_nPacketSize == 0)
    {
        // Too few packets came to tell their size: the box sends the first ones again until it is known.
        m_ePhase = EPhase::Probing;
        DebugOut("Scan finished before the packet size was known, asking the box for the first packets\n");
        return Probe(1);
    }
    if (m_nPlaced >= m_nTotal)
    {
        CheckComplete();
        return true;
    }
    return StartFetching();
}

bool CBoxScanReceiver::HeldIndex(uint32_t index) const
{
    for (int i = 0; i < m_nHeld; ++i)
        if (m_aHeld[i].index == index)
            return true;
    return false;
}

bool CBoxScanReceiver::Probe(uint32_t number)
{
    if (number != m_nProbe)
        m_nRequests = 0;
    m_nProbe = number;
    // The first round asks for the packets not held; the second for those held, since the box may have a whole
    // copy of a packet that came cut or lengthened.
    while (m_nProbe <= static_cast<uint32_t>(kMaxHeld) && HeldIndex(m_nProbe) != m_bProbeHeld)
        ++m_nProbe;
    if (m_nProbe > static_cast<uint32_t>(kMaxHeld) || static_cast<uint64_t>(m_nProbe) > m_nAnnounced)
    {
        if (!m_bProbeHeld)
        {
            m_bProbeHeld = true;
            return Probe(1);
        }
        // The transfer cannot be completed: it stays short and the link reports the scan failed.
        Log("UDP stream: the packet size of the transfer could not be learnt; it stays incomplete\n");
        m_nRequested = 0;
        return true;
    }
    m_bProbeAnswered = false;
    const int result = m_Box.RequestPacket(m_nProbe);
    ++m_nRequests;
    m_nRequested = m_nProbe;
    m_nIdleRounds = 0;
    if (result == 3 || result == 4 || result == 6)
    {
        Log("External buffer not present while requesting package !!!\n");
        m_Status.nState = RCV_STOPPED;
        m_ePhase = EPhase::Waiting;
        return false;
    }
    if (result != 0)
        return Probe(m_nProbe + 1); // the box does not have it: the next one
    return true;
}

void CBoxScanReceiver::FinishTransfer()
{
    if (m_ePhase != EPhase::Draining)
        return;
    m_ePhase = EPhase::Waiting;
    m_Status.nState = RCV_READY;
}

bool CBoxScanReceiver::BeginTransfer(uint32_t announced)
{
    if (!m_Target.BeginTransfer(true))
    {
        Log("UDP stream: buffers are still lent out at the start of a transfer; the receiver stops\n");
        m_Status.nState = RCV_NO_BUFFER;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_Table.Lock());
        m_Table.Release();
    }
    m_nAnnounced = announced;
    m_nPacketSize = 0;
    m_Vote.Reset(announced, static_cast<uint32_t>(kMaxDatagram - kSequenceBytes), kSizeLead);
    m_BoxVote.Reset(announced, static_cast<uint32_t>(kMaxDatagram - kSequenceBytes), kSizeLead);
    m_nHeld = 0;
    m_nProbe = 0;
    m_bProbeHeld = false;
    m_bProbeAnswered = false;
    m_nArrivals = 0;
    m_nNamesake = 0;
    m_Namesake.nHeld = 0;
    m_Namesake.bAsked = false;
    m_bLastPlaced = false;
    m_nTotal = 0;
    m_nPlaced = 0;
    m_nCameraHighest = 0;
    m_nCursor = 0;
    m_nRequested = 0;
    m_nRequests = 0;
    m_nIdleRounds = 0;
    m_Status.nAnnounced = announced;
    m_Status.wWarnings = 0;
    m_Status.nState = RCV_RECEIVING;
    ++m_Status.nTransfers;
    m_ePhase = EPhase::Receiving;
    DebugOut("SCU will transmit %u Bytes of image Data\n", announced);
    return true;
}

bool CBoxScanReceiver::Place(ESource source, const BYTE* data, size_t length)
{
    if (length <= kSequenceBytes)
    {
        ++m_Status.nMalformed;
        return false;
    }
    const uint16_t sequence = ReadU16(data);
    const BYTE* payload = data + kSequenceBytes;
    const uint32_t n = static_cast<uint32_t>(length - kSequenceBytes);
    if (source == ESource::Camera)
        ++m_nArrivals;
    const uint32_t reference = source == ESource::Box && m_nRequested != 0 ? m_nRequested : m_nCameraHighest + 1;
    if (n > kMaxDatagram - kSequenceBytes || (m_nPacketSize != 0 && n > m_nPacketSize))
    {
        ++m_Status.nOversized;
        DebugOut("UDP stream: packet %u with %u payload bytes is too long; dropped\n", sequence, n);
        if (m_nPacketSize != 0 && m_Vote.Observe(ExtendSequence(sequence, reference), n))
            return Spoil("packets longer than the packet size agree on another one");
        return false;
    }
    uint32_t index = 0;
    if (m_nPacketSize != 0 && IsLastPacket(sequence, n))
    {
        index = m_nTotal; // the last packet may come far ahead of the others
        if (source == ESource::Camera && DoubtfulLast(ExtendSequence(sequence, reference), n))
        {
            ++m_Status.nMalformed; // the last packet comes at the end, or from the box
            return false;
        }
    }
    else
        index = ExtendSequence(sequence, reference);
    if (index == 0)
    {
        ++m_Status.nMalformed;
        return false;
    }
    if (m_nPacketSize == 0)
        return Hold(source, index, payload, n);
    if (source == ESource::Camera && index != m_nTotal && index == m_nNamesake && n == m_nPacketSize &&
        m_Table.ReceivedSize(index - 1) == 0 && MayBeLast(index, m_nNamesake, m_nArrivals))
        return OnNamesake(payload, n);
    return PlaceAt(source, index, payload, n);
}

bool CBoxScanReceiver::DoubtfulLast(uint32_t index, uint32_t n) const
{
    return m_nTotal > 0x10000 && n != m_nPacketSize && index != 0 && index != m_nTotal &&
           index <= m_nCameraHighest + 1 + kFarAhead;
}

bool CBoxScanReceiver::SameAsPlaced(uint32_t index, const BYTE* payload, uint32_t n) const
{
    // By the image, not the table: the copy thread marks the entries it has handed on.
    const uint16_t entry = m_Table.ReceivedSize(index - 1);
    return entry != 0 && !m_Table.IsReplacement(index - 1) && n == ReplacementLength(index - 1) &&
           std::memcmp(m_pImage + static_cast<uint64_t>(index - 1) * m_nPacketSize, payload, n) == 0;
}

bool CBoxScanReceiver::OnNamesake(const BYTE* payload, uint32_t n)
{
    const uint32_t index = m_nNamesake;
    if (m_bLastPlaced)
    {
        // The last packet is in place: this is the namesake, or the last one again.
        if (SameAsPlaced(m_nTotal, payload, n))
        {
            ++m_Status.nDuplicates;
            return false;
        }
        return PlaceAt(ESource::Camera, index, payload, n);
    }
    for (int i = 0; i < m_Namesake.nHeld; ++i)
        if (std::memcmp(payload, m_Namesake.At(i), n) == 0)
        {
            ++m_Status.nDuplicates;
            return false;
        }
    if (m_Namesake.nHeld == 2)
    {
        ++m_Status.nMalformed; // a third of that number with other bytes: no packet of the transfer
        return false;
    }
    std::memcpy(m_Namesake.At(m_Namesake.nHeld++), payload, n);
    // Two with other bytes: one is the last packet; the box tells which.
    if (m_Namesake.nHeld == 2)
        AskForNamesake();
    return false;
}

bool CBoxScanReceiver::AskForNamesake()
{
    if (m_Namesake.bAsked)
        return true;
    m_Namesake.bAsked = true;
    const int result = m_Box.RequestPacket(m_nNamesake);
    if (result == 3 || result == 4 || result == 6)
    {
        Log("External buffer not present while requesting package !!!\n");
        m_Status.nState = RCV_STOPPED;
        m_ePhase = EPhase::Waiting;
        return false;
    }
    if (result == 0)
        m_nRequested = m_nNamesake; // its copy comes on the box socket
    return true; // else the box does not have it: it is fetched (and given up) with the other missing ones
}

void CBoxScanReceiver::ResolveNamesake()
{
    // The held datagrams are copies of the one placed, or the other one.
    for (const uint32_t placed : {m_nTotal, m_nNamesake})
    {
        if (m_Namesake.nHeld == 0 || m_Table.ReceivedSize(placed - 1) == 0 || m_Table.IsReplacement(placed - 1))
            continue;
        const uint32_t other = placed == m_nTotal ? m_nNamesake : m_nTotal;
        int differ = -1, differing = 0;
        for (int i = 0; i < m_Namesake.nHeld; ++i)
            if (!SameAsPlaced(placed, m_Namesake.At(i), m_nPacketSize))
            {
                differ = i;
                ++differing;
            }
        const int held = m_Namesake.nHeld;
        m_Namesake.nHeld = 0;
        if (differing == 1 && (held == 1 || differing < held))
            PlaceAt(ESource::Camera, other, m_Namesake.At(differ), m_nPacketSize);
        return;
    }
}

bool CBoxScanReceiver::Spoil(const char* why)
{
    Log("UDP stream: %s; the transfer cannot be completed\n", why);
    m_ePhase = EPhase::Waiting; // until the next start packet; the state stays "receiving"
    m_nRequested = 0;
    m_Namesake.nHeld = 0;
    return false;
}

bool CBoxScanReceiver::IsLastPacket(uint16_t sequence, uint32_t n) const
{
    // Its sequence number names it alone when the transfer has at most 65536 packets, or its length when the last
    // packet is short.
    return m_nTotal > 0 && sequence == static_cast<uint16_t>(m_nTotal & 0xFFFF) &&
           n == ReplacementLength(m_nTotal - 1) &&
           TakenForLast(sequence, n, m_nTotal, m_nPacketSize, m_nCameraHighest + 1);
}

bool CBoxScanReceiver::PlaceAt(ESource source, uint32_t index, const BYTE* payload, uint32_t n)
{
    const uint64_t offset = static_cast<uint64_t>(index - 1) * m_nPacketSize;
    if (!CPacketSizeVote::Fits(m_nAnnounced, m_nPacketSize, index, n) || offset + n > m_nCapacity)
    {
        ++m_Status.nMalformed;
        DebugOut("UDP stream: packet %u (%u bytes) does not fit the announced %llu bytes; dropped\n", index, n,
                 static_cast<unsigned long long>(m_nAnnounced));
        if (m_Vote.Observe(index, n))
            return Spoil("packets that do not fit the packet size agree on another one");
        return false;
    }
    if (m_Table.ReceivedSize(index - 1) != 0)
    {
        ++m_Status.nDuplicates;
        return false;
    }
    if (source == ESource::Camera && index > m_nCameraHighest + 1 && index != m_nTotal)
        DebugOut("Received UDP paket %u, expected UDP packet:%u\n", index, m_nCameraHighest + 1);
    if (source == ESource::Box)
    {
        ++m_Status.nFetched;
        DebugOut("Received data from external buffer: %u!\n", index);
    }
    m_Vote.Observe(index, n); // it fits
    std::memcpy(m_pImage + offset, payload, n);
    m_Table.SetReceived(index - 1, static_cast<uint16_t>(n), false);
    ++m_nPlaced;
    // The last packet never leads the others' numbering: it may have come first.
    if (source == ESource::Camera && index != m_nTotal)
        m_nCameraHighest = std::max(m_nCameraHighest, index);
    if (index == m_nTotal)
        m_bLastPlaced = true;
    if (m_nNamesake != 0 && (index == m_nTotal || index == m_nNamesake))
        ResolveNamesake();
    else if (m_Namesake.nHeld == 1 && m_nCameraHighest >= m_nNamesake + kNamesakeWait && !AskForNamesake())
        return false;
    return m_ePhase != EPhase::Waiting;
}

bool CBoxScanReceiver::Hold(ESource source, uint32_t index, const BYTE* payload, uint32_t n)
{
    // Until the packet size is known no packet has a place: the packets wait here. A copy with other bytes is kept
    // too: it may be the last packet, sent first.
    if (source == ESource::Box && index == m_nRequested)
        m_bProbeAnswered = true;
    if (source == ESource::Box)
    {
        m_BoxVote.Arrived(index, n);
        m_BoxVote.Witness(index, n);
    }
    for (int i = 0; i < m_nHeld; ++i)
        if (m_aHeld[i].index == index && m_aHeld[i].length == n &&
            std::memcmp(m_pHeldBytes.get() + static_cast<size_t>(i) * kMaxDatagram, payload, n) == 0)
        {
            ++m_Status.nDuplicates;
            return false;
        }
    m_Vote.Arrived(index, n);
    if (!m_Vote.Plausible(index, n))
    {
        ++m_Status.nMalformed; // no packet of this transfer, whatever its packet size
        return false;
    }
    const bool decided = m_Vote.Witness(index, n);
    int slot = m_nHeld;
    if (m_nHeld == kMaxHeld)
    {
        // Full: the highest packet makes room for a lower one (fetched again once the size is known).
        slot = 0;
        for (int i = 1; i < m_nHeld; ++i)
            if (m_aHeld[i].index > m_aHeld[slot].index)
                slot = i;
        ++m_Status.nMalformed;
        if (m_aHeld[slot].index <= index)
            slot = -1;
    }
    else
        ++m_nHeld;
    if (slot >= 0)
    {
        SHeld& h = m_aHeld[slot];
        h.index = index;
        h.sequence = static_cast<uint16_t>(index & 0xFFFF);
        h.length = n;
        h.source = source;
        h.arrival = m_nArrivals;
        std::memcpy(m_pHeldBytes.get() + static_cast<size_t>(slot) * kMaxDatagram, payload, n);
    }
    if (source == ESource::Camera)
        m_nCameraHighest = std::max(m_nCameraHighest, index);
    if (!decided)
        return false;
    return AdoptSize(m_Vote.Size());
}

bool CBoxScanReceiver::AdoptSize(uint32_t size)
{
    // The first packets fix the packet size and with it the number of positions.
    const uint32_t total = CPacketSizeVote::Packets(m_nAnnounced, size);
    {
        std::lock_guard<std::mutex> lock(m_Table.Lock());
        if (!m_Table.Allocate(total, size))
        {
            Log("UDP stream: no memory for the packet table of %u packets\n", total);
            m_Status.nState = RCV_NO_BUFFER;
            m_ePhase = EPhase::Waiting;
            return false;
        }
    }
    m_nPacketSize = size;
    m_nTotal = total;
    m_nNamesake = Namesake(total, size, ReplacementLength(total - 1));
    DebugOut("Setting packet size: %u!\n", size);
    // The held packets in the order they came.
    const int held = m_nHeld;
    int order[kMaxHeld];
    for (int i = 0; i < held; ++i)
    {
        int at = i;
        for (; at > 0 && m_aHeld[order[at - 1]].arrival > m_aHeld[i].arrival; --at)
            order[at] = order[at - 1];
        order[at] = i;
    }
    m_nHeld = 0;
    m_nCameraHighest = 0;
    bool placed = false;
    for (int k = 0; k < held && m_ePhase != EPhase::Waiting; ++k)
    {
        const SHeld& h = m_aHeld[order[k]];
        const BYTE* bytes = m_pHeldBytes.get() + static_cast<size_t>(order[k]) * kMaxDatagram;
        if (IsLastPacket(h.sequence, h.length))
        {
            if (h.source == ESource::Camera && DoubtfulLast(h.index, h.length))
                ++m_Status.nMalformed;
            else
                placed = PlaceAt(h.source, m_nTotal, bytes, h.length) || placed;
        }
        else if (h.source == ESource::Camera && h.index == m_nNamesake && h.length == m_nPacketSize &&
                 m_Table.ReceivedSize(h.index - 1) == 0 && MayBeLast(h.index, m_nNamesake, h.arrival))
            placed = OnNamesake(bytes, h.length) || placed;
        else
            placed = PlaceAt(h.source, h.index, bytes, h.length) || placed;
    }
    return placed;
}

bool CBoxScanReceiver::StartFetching()
{
    if (m_ePhase == EPhase::Waiting)
        return true;
    m_ePhase = EPhase::Fetching;
    DebugOut("Scan finished, now retrieving %u number of missed packets!\n", m_nTotal - m_nPlaced);
    return FetchNext(false);
}

bool CBoxScanReceiver::FetchNext(bool repeat)
{
    for (;;)
    {
        uint32_t index = CPacketTable::kNone;
        if (repeat && m_nRequested != 0 && m_Table.ReceivedSize(m_nRequested - 1) == 0)
            index = m_nRequested - 1;
        else
        {
            index = m_Table.NextMissing(m_nCursor);
            m_nRequests = 0;
        }
        repeat = false;
        if (index == CPacketTable::kNone)
        {
            m_nRequested = 0;
            CheckComplete();
            return true;
        }
        m_nCursor = index;
        if (m_nRequests < kRequestsPerPacket)
        {
            const int result = m_Box.RequestPacket(index + 1);
            ++m_nRequests;
            m_nRequested = index + 1;
            m_nIdleRounds = 0;
            if (result == 0)
                return true; // the packet comes on the box socket
            if (result == 3 || result == 4 || result == 6)
            {
                Log("External buffer not present while requesting package !!!\n");
                m_Status.nState = RCV_STOPPED;
                m_ePhase = EPhase::Waiting;
                return false;
            }
        }
        Log("Error retrieving packet fropm Raspi! Packet No %u\n", index + 1);
        m_nRequested = 0;
        if (!Replace(index))
            return m_Status.nState == RCV_RECEIVING; // a loss limit stops the receiver; a transfer given up does not
    }
}

bool CBoxScanReceiver::Replace(uint32_t index)
{
    m_nRun = m_nLastReplaced == index && m_nRun > 0 ? m_nRun + 1 : 1; // m_nLastReplaced holds the last index + 1
    m_nLastReplaced = index + 1;
    ++m_nLossTotal;
    m_Status.Warn(WARN_LOST_REPLACED);
    bool stop = false;
    if (m_nRun > m_Limits.wMaxConsecutive)
    {
        m_Status.Warn(WARN_CONSEC_LIMIT);
        m_Status.nState = RCV_CONSEC_LIMIT;
        stop = true;
    }
    if (m_nLossTotal > m_Limits.wMaxTotal)
    {
        m_Status.Warn(WARN_TOTAL_LIMIT);
        m_Status.nState = RCV_TOTAL_LIMIT;
        stop = true;
    }
    if (stop)
    {
        m_ePhase = EPhase::Waiting;
        return false;
    }
    m_Table.SetReceived(index, ReplacementLength(index), true);
    ++m_nPlaced;
    ++m_Status.nReplaced;
    return true;
}

void CBoxScanReceiver::CheckComplete()
{
    if (m_ePhase == EPhase::Waiting || m_ePhase == EPhase::Draining || m_nTotal == 0 || m_nPlaced < m_nTotal)
        return;
    m_ePhase = EPhase::Draining;
    DebugOut("Received %llu Bytes from camera\n", static_cast<unsigned long long>(m_nAnnounced));
}

uint16_t CBoxScanReceiver::ReplacementLength(uint32_t index) const
{
    const uint64_t offset = static_cast<uint64_t>(index) * m_nPacketSize;
    return offset >= m_nAnnounced ? uint16_t(0)
                                  : static_cast<uint16_t>(std::min<uint64_t>(m_nPacketSize, m_nAnnounced - offset));
}

} // namespace scustream
