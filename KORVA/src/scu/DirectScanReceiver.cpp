// Direct scan receiver: ordering, reorder window, loss declaration and zero-filled replacements.
#include "scu/DirectScanReceiver.h"

#include "scu/DebugOut.h"

#include <korvabase/LogToFile.h>

#include <algorithm>
#include <cstring>

namespace scustream
{

CDirectScanReceiver::CDirectScanReceiver(IPayloadTarget& target, SStreamStatus& status, const SLimits& limits)
    : m_Target(target), m_Status(status), m_Limits(limits), m_pSlots(std::make_unique<std::array<SSlot, kSlots>>())
{
    m_Last.pPayload = std::make_unique<std::array<BYTE, kMaxDatagram>>();
}

void CDirectScanReceiver::BeginTransfer(uint32_t announced)
{
    m_bWaiting = false;
    m_nExpected = 1;
    m_nAnnounced = announced;
    m_nHanded = 0;
    m_nPacketSize = 0;
    m_Vote.Reset(announced,
                 static_cast<uint32_t>(std::min<size_t>(m_Limits.nMaxPayload, kMaxDatagram - kSequenceBytes)));
    m_nParked = 0;
    m_Last.bHeld = false;
    for (SSlot& slot : *m_pSlots)
        slot.nIndex = 0;
    m_Status.nAnnounced = announced;
    m_Status.wWarnings = 0;
    m_Status.nState = RCV_RECEIVING;
    ++m_Status.nTransfers;
    DebugOut("SCU will transmit %u Bytes of image Data\n", announced);
}

bool CDirectScanReceiver::OnDatagram(const BYTE* data, size_t length)
{
    if (m_bWaiting)
    {
        uint32_t announced = 0;
        if (!IsStartPacket(data, length, announced))
            return true; // anything else is ignored while waiting for a start
        if (announced == 0 || announced > m_Limits.nMaxAnnounced)
        {
            Log("UDP stream: a start packet announces %u bytes, the scan expects at most %llu; ignored\n", announced,
                static_cast<unsigned long long>(m_Limits.nMaxAnnounced));
            ++m_Status.nMalformed;
            return true;
        }
        if (!m_Target.BeginTransfer(true))
        {
            Log("UDP stream: buffers are still lent out at the start of a transfer; the receiver stops\n");
            m_Status.nState = RCV_NO_BUFFER;
            return false;
        }
        BeginTransfer(announced);
        return true;
    }

    if (length <= kSequenceBytes)
    {
        ++m_Status.nMalformed;
        return true;
    }
    const uint16_t sequence = ReadU16(data);
    const BYTE* payload = data + kSequenceBytes;
    const uint32_t n = static_cast<uint32_t>(length - kSequenceBytes);
    if (n > m_Limits.nMaxPayload || n > kMaxDatagram - kSequenceBytes || (m_nPacketSize != 0 && n > m_nPacketSize))
    {
        ++m_Status.nOversized;
        DebugOut("UDP stream: packet %u with %u payload bytes is too long; dropped\n", sequence, n);
        return true;
    }
    // The last packet may come far ahead of the others (also beyond the reach of the 16-bit numbers): it has a
    // slot of its own.
    const bool last = m_nPacketSize != 0 && IsLastPacket(sequence, n);
    const uint32_t index = last ? TotalPackets() : ExtendSequence(sequence, m_nExpected);
    if (index == 0 && m_nPacketSize == 0 && !m_Last.bHeld)
    {
        KeepLast(sequence, payload, n); // the far side of the numbers: judged once the size is known
        return true;
    }
    if (index == 0 || index < m_nExpected)
    {
        ++m_Status.nDuplicates; // handed on (or replaced) before
        return true;
    }
    if (last && index != m_nExpected)
    {
        if (m_Last.bHeld)
        {
            ++m_Status.nDuplicates;
            return true;
        }
        Log("Received UDP paket %u, expected UDP packet:%u\n", index, m_nExpected);
        m_Status.Warn(WARN_OUT_OF_ORDER);
        KeepLast(sequence, payload, n);
        if (m_nParked < kMaxParked)
            return true;
        // A full window and the last packet: what is missing before the lowest parked packet is lost.
        Log("Too many UDP packets out of sequence, expected %u, received:%u, Marking packet as lost!\n", m_nExpected,
            index);
        m_Status.Warn(WARN_LOST_REPLACED);
        if (!DeclareLost(LowestParked(), index))
            return m_Status.nState != RCV_CONSEC_LIMIT && m_Status.nState != RCV_TOTAL_LIMIT;
        if (HandParked())
            Complete();
        return true;
    }
    if (m_nPacketSize == 0)
    {
        if (Undecided(index, payload, n))
            return true;
        if (IsLastPacket(sequence, n) && TotalPackets() != m_nExpected)
        {
            KeepLast(sequence, payload, n); // the packet that decided the size is the last one
            return true;
        }
    }
    if (index < m_nExpected)
    {
        ++m_Status.nDuplicates; // handed on from the window just now
        return true;
    }
    if (!CPacketSizeVote::Fits(m_nAnnounced, m_nPacketSize, index, n) || index > m_nExpected + kFarAhead)
    {
        ++m_Status.nMalformed; // beyond the announced end, cut short inside the scan, or too far ahead to be this
        DebugOut("UDP stream: packet %u (%u bytes) does not fit the announced %llu bytes; dropped\n", index, n,
                 static_cast<unsigned long long>(m_nAnnounced));
        return true;
    }

    if (index == m_nExpected)
    {
        if (!Hand(payload, n, false))
            return true;
        ++m_nExpected;
        if (!HandParked())
            return true;
        Complete();
        return true;
    }

    Log("Received UDP paket %u, expected UDP packet:%u\n", index, m_nExpected);
    m_Status.Warn(WARN_OUT_OF_ORDER);
    for (const SSlot& slot : *m_pSlots)
        if (slot.nIndex == index)
        {
            ++m_Status.nDuplicates;
            return true;
        }
    if (m_nParked < kMaxParked)
    {
        Park(index, payload, n);
        return true;
    }
    Log("Too many UDP packets out of sequence, expected %u, received:%u, Marking packet as lost!\n", m_nExpected,
        index);
    m_Status.Warn(WARN_LOST_REPLACED);
    if (!DeclareLost(std::min(LowestParked(), index), index))
        return m_Status.nState != RCV_CONSEC_LIMIT && m_Status.nState != RCV_TOTAL_LIMIT;
    if (index == m_nExpected)
    {
        if (!Hand(payload, n, false))
            return true;
        ++m_nExpected;
    }
    else
        Park(index, payload, n); // a slot is free: five were parked, the window has six
    if (HandParked())
        Complete();
    return true;
}

bool CDirectScanReceiver::Undecided(uint32_t index, const BYTE* payload, uint32_t n)
{
    // Nothing can be handed on before the packet size is known, not even packet 1: a cut first packet must not
    // set the offsets of the rest. The packets wait in the reorder window.
    for (const SSlot& slot : *m_pSlots)
        if (slot.nIndex == index && slot.nLength == n)
        {
            ++m_Status.nDuplicates;
            return true;
        }
    if (!m_Vote.Plausible(index, n))
    {
        ++m_Status.nMalformed; // no packet of this transfer, whatever its packet size
        return true;
    }
    if (!m_Vote.Witness(index, n))
    {
        if (index != m_nExpected)
        {
            Log("Received UDP paket %u, expected UDP packet:%u\n", index, m_nExpected);
            m_Status.Warn(WARN_OUT_OF_ORDER);
        }
        // A full window keeps the lowest packets: those the transfer needs first.
        if (m_nParked == kMaxParked)
        {
            SSlot* highest = nullptr;
            for (SSlot& slot : *m_pSlots)
                if (slot.nIndex != 0 && (highest == nullptr || slot.nIndex > highest->nIndex))
                    highest = &slot;
            if (highest == nullptr || highest->nIndex <= index)
            {
                ++m_Status.nMalformed;
                return true;
            }
            highest->nIndex = 0;
            --m_nParked;
            ++m_Status.nMalformed;
        }
        Park(index, payload, n);
        return true;
    }
    m_nPacketSize = m_Vote.Size();
    DebugOut("UDP stream: packet size %u\n", m_nPacketSize);
    if (m_Last.bHeld && !IsLastPacket(m_Last.wSequence, m_Last.nLength))
    {
        ++m_Status.nMalformed;
        m_Last.bHeld = false;
    }
    // Parked packets that do not fit the size are no packets of this transfer (a cut copy of an index that may
    // also be parked whole); the last one goes to its own slot.
    const uint32_t total = TotalPackets();
    for (SSlot& slot : *m_pSlots)
    {
        if (slot.nIndex == 0)
            continue;
        const uint16_t sequence = static_cast<uint16_t>(slot.nIndex & 0xFFFF);
        if (IsLastPacket(sequence, slot.nLength) && m_nExpected != total)
        {
            if (!m_Last.bHeld)
                KeepLast(sequence, slot.payload.data(), slot.nLength);
            else
                ++m_Status.nDuplicates;
        }
        else if (CPacketSizeVote::Fits(m_nAnnounced, m_nPacketSize, slot.nIndex, slot.nLength) &&
                 slot.nIndex <= m_nExpected + kFarAhead)
            continue;
        else
            ++m_Status.nMalformed;
        slot.nIndex = 0;
        --m_nParked;
    }
    if (!HandParked())
        return true;
    return Complete(); // else the packet that decided goes its ordinary way
}

void CDirectScanReceiver::KeepLast(uint16_t sequence, const BYTE* payload, uint32_t n)
{
    m_Last.bHeld = true;
    m_Last.wSequence = sequence;
    m_Last.nLength = n;
    std::memcpy(m_Last.pPayload->data(), payload, n);
}

bool CDirectScanReceiver::IsLastPacket(uint16_t sequence, uint32_t n) const
{
    // Its sequence number names it alone when the transfer has at most 65536 packets, or its length when the last
    // packet is short.
    const uint32_t total = TotalPackets();
    return total > 0 && sequence == static_cast<uint16_t>(total & 0xFFFF) && n == ReplacementLength(total) &&
           TakenForLast(sequence, n, total, m_nPacketSize, m_nExpected);
}

bool CDirectScanReceiver::Flush()
{
    if (m_bWaiting)
        return true; // nothing under way
    if (m_nPacketSize == 0)
    {
        // Without the packet size no packet has a place: the transfer cannot be completed, the byte count stays
        // short and the link reports the scan failed.
        Log("Scan stopped before the packet size of the transfer was known; nothing can be repaired\n");
        return true;
    }
    const uint32_t total = TotalPackets();
    while (!m_bWaiting && m_nExpected <= total)
    {
        uint32_t low = m_nParked > 0 ? LowestParked() : total + 1;
        if (m_Last.bHeld)
            low = std::min(low, total);
        if (low > m_nExpected)
        {
            Log("Scan stopped with packets missing, expected %u; marking them as lost\n", m_nExpected);
            m_Status.Warn(WARN_LOST_REPLACED);
            if (!DeclareLost(low, 0))
                return m_Status.nState != RCV_CONSEC_LIMIT && m_Status.nState != RCV_TOTAL_LIMIT;
        }
        if (!HandParked())
            return true;
        Complete();
    }
    return true;
}

bool CDirectScanReceiver::Hand(const BYTE* data, uint32_t length, bool replacement)
{
    if (!m_Target.CopyPayload(data, length, replacement))
    {
        // The transfer cannot be completed in order any more: state 3 until the next start packet.
        m_Status.nState = RCV_NO_BUFFER;
        m_bWaiting = true;
        m_nParked = 0;
        m_Last.bHeld = false;
        for (SSlot& slot : *m_pSlots)
            slot.nIndex = 0;
        return false;
    }
    m_nHanded += length;
    return true;
}

bool CDirectScanReceiver::DeclareLost(uint32_t upTo, uint32_t current)
{
    const uint32_t gap = upTo - m_nExpected;
    m_nLossTotal = gap > 0xFFFFFFFFu - m_nLossTotal ? 0xFFFFFFFFu : m_nLossTotal + gap;
    if (gap <= m_Limits.wMaxConsecutive && m_nLossTotal <= m_Limits.wMaxTotal)
    {
        Log("Creating %u packets of dummy data, start(current):%u, expected: %u end:%u!\n", gap, current, m_nExpected,
            upTo);
        while (m_nExpected < upTo)
        {
            if (!Hand(nullptr, ReplacementLength(m_nExpected), true))
                return false;
            ++m_Status.nReplaced;
            ++m_nExpected;
        }
        return true;
    }
    if (gap > m_Limits.wMaxConsecutive)
    {
        m_Status.Warn(WARN_LOST_REPLACED | WARN_CONSEC_LIMIT);
        m_Status.nState = RCV_CONSEC_LIMIT;
    }
    if (m_nLossTotal > m_Limits.wMaxTotal)
    {
        m_Status.Warn(WARN_LOST_REPLACED | WARN_TOTAL_LIMIT);
        m_Status.nState = RCV_TOTAL_LIMIT;
    }
    m_bWaiting = true;
    return false;
}

bool CDirectScanReceiver::HandParked()
{
    bool found = true;
    while (found && (m_nParked > 0 || m_Last.bHeld))
    {
        found = false;
        if (m_Last.bHeld && m_nPacketSize != 0 && m_nExpected == TotalPackets())
        {
            Log("UDP-Thread: Repaired data buffer at msg no: %u NoOfBytes: %u\n", m_nExpected, m_Last.nLength);
            m_Last.bHeld = false;
            if (!Hand(m_Last.pPayload->data(), m_Last.nLength, false))
                return false;
            ++m_nExpected;
            found = true;
            continue;
        }
        for (SSlot& slot : *m_pSlots)
        {
            if (slot.nIndex != m_nExpected)
                continue;
            Log("UDP-Thread: Repaired data buffer at msg no: %u NoOfBytes: %u\n", slot.nIndex,
                static_cast<unsigned>(slot.nLength));
            slot.nIndex = 0;
            --m_nParked;
            if (!Hand(slot.payload.data(), slot.nLength, false))
                return false;
            ++m_nExpected;
            found = true;
            break;
        }
    }
    return true;
}

uint32_t CDirectScanReceiver::LowestParked() const
{
    uint32_t low = 0xFFFFFFFFu;
    for (const SSlot& slot : *m_pSlots)
        if (slot.nIndex != 0)
            low = std::min(low, slot.nIndex);
    return low;
}

int CDirectScanReceiver::Park(uint32_t index, const BYTE* data, uint32_t length)
{
    for (int i = 0; i < kSlots; ++i)
    {
        SSlot& slot = (*m_pSlots)[i];
        if (slot.nIndex != 0)
            continue;
        slot.nIndex = index;
        slot.nLength = static_cast<uint16_t>(length);
        std::memcpy(slot.payload.data(), data, length);
        ++m_nParked;
        return i;
    }
    return -1;
}

bool CDirectScanReceiver::Complete()
{
    if (m_bWaiting || m_nHanded < m_nAnnounced)
        return false;
    DebugOut("Received %llu Bytes from camera\n", static_cast<unsigned long long>(m_nHanded));
    m_nParked = 0;
    m_Last.bHeld = false;
    for (SSlot& slot : *m_pSlots)
        slot.nIndex = 0;
    m_bWaiting = true;
    m_Status.nState = RCV_READY;
    return true;
}

uint32_t CDirectScanReceiver::ReplacementLength(uint32_t index) const
{
    const uint64_t offset = static_cast<uint64_t>(index - 1) * m_nPacketSize;
    return offset >= m_nAnnounced ? 0u
                                  : static_cast<uint32_t>(std::min<uint64_t>(m_nPacketSize, m_nAnnounced - offset));
}

uint32_t CDirectScanReceiver::TotalPackets() const
{
    return m_nPacketSize == 0 ? 0u : static_cast<uint32_t>((m_nAnnounced + m_nPacketSize - 1) / m_nPacketSize);
}

} // namespace scustream
