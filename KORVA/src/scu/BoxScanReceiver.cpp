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
        Place(source, data, length);
        if (m_nPacketSize != 0)
            return m_nPlaced < m_nTotal ? StartFetching() : (CheckComplete(), true);
        if (m_ePhase == EPhase::Waiting)
            return m_Status.nState != RCV_NO_BUFFER;
        if (HeldIndex(m_nRequested))
            return Probe(m_nProbe + 1);
        return true;
    case EPhase::Fetching:
        Place(source, data, length);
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
    if (m_nPacketSize == 0)
    {
        // Too few packets came to tell their size: the box sends the first ones again until it is known.
        m_ePhase = EPhase::Probing;
        DebugOut("Scan finished before the packet size was known, asking the box for the first packets\n");
        return Probe(1);
    }
    if (m_nPlaced >= m_nTotal)
        return true;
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
    while (m_nProbe <= static_cast<uint32_t>(kMaxHeld) && HeldIndex(m_nProbe))
        ++m_nProbe;
    if (m_nProbe > static_cast<uint32_t>(kMaxHeld) || static_cast<uint64_t>(m_nProbe) > m_nAnnounced)
    {
        // The transfer cannot be completed: it stays short and the link reports the scan failed.
        Log("UDP stream: the packet size of the transfer could not be learnt; it stays incomplete\n");
        m_nRequested = 0;
        return true;
    }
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
    m_Vote.Reset(announced, static_cast<uint32_t>(kMaxDatagram - kSequenceBytes));
    m_nHeld = 0;
    m_nProbe = 0;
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
    const uint32_t n = static_cast<uint32_t>(length - kSequenceBytes);
    if (n > kMaxDatagram - kSequenceBytes || (m_nPacketSize != 0 && n > m_nPacketSize))
    {
        ++m_Status.nOversized;
        DebugOut("UDP stream: packet %u with %u payload bytes is too long; dropped\n", sequence, n);
        return false;
    }
    uint32_t index = 0;
    if (m_nPacketSize != 0 && IsLastPacket(sequence, n))
        index = m_nTotal; // the last packet may come far ahead of the others
    else
    {
        const uint32_t reference = source == ESource::Box && m_nRequested != 0 ? m_nRequested : m_nCameraHighest + 1;
        index = ExtendSequence(sequence, reference);
    }
    if (index == 0)
    {
        ++m_Status.nMalformed;
        return false;
    }
    if (m_nPacketSize == 0)
        return Hold(source, index, data + kSequenceBytes, n);
    return PlaceAt(source, index, data + kSequenceBytes, n);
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
    std::memcpy(m_pImage + offset, payload, n);
    m_Table.SetReceived(index - 1, static_cast<uint16_t>(n), false);
    ++m_nPlaced;
    // The last packet never leads the others' numbering: it may have come first.
    if (source == ESource::Camera && index != m_nTotal)
        m_nCameraHighest = std::max(m_nCameraHighest, index);
    if (index == m_nTotal)
        m_bLastPlaced = true;
    return true;
}

bool CBoxScanReceiver::Hold(ESource source, uint32_t index, const BYTE* payload, uint32_t n)
{
    // Until the packet size is known no packet has a place: the packets wait here.
    for (int i = 0; i < m_nHeld; ++i)
        if (m_aHeld[i].index == index && m_aHeld[i].length == n)
        {
            ++m_Status.nDuplicates;
            return false;
        }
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
        std::memcpy(m_pHeldBytes.get() + static_cast<size_t>(slot) * kMaxDatagram, payload, n);
    }
    if (source == ESource::Camera)
        m_nCameraHighest = std::max(m_nCameraHighest, index);
    if (!decided)
        return false;

    // The first packets fix the packet size and with it the number of positions.
    const uint32_t size = m_Vote.Size();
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
    DebugOut("Setting packet size: %u!\n", size);
    const int held = m_nHeld;
    m_nHeld = 0;
    m_nCameraHighest = 0;
    bool placed = false;
    for (int i = 0; i < held; ++i)
    {
        const SHeld& h = m_aHeld[i];
        const BYTE* bytes = m_pHeldBytes.get() + static_cast<size_t>(i) * kMaxDatagram;
        const uint32_t at = IsLastPacket(h.sequence, h.length) ? m_nTotal : h.index;
        placed = PlaceAt(h.source, at, bytes, h.length) || placed;
    }
    return placed;
}

bool CBoxScanReceiver::StartFetching()
{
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
            return false;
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
