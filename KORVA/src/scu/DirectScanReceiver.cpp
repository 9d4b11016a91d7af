// Direct scan receiver: ordering, reorder window, loss declaration and zero-filled replacements.
#include "scu/DirectScanReceiver.h"

#include "scu/DebugOut.h"

#include <korvabase/LogToFile.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace scustream
{

CDirectScanReceiver::CDirectScanReceiver(IPayloadTarget& target, SStreamStatus& status, const SLimits& limits)
    : m_Target(target), m_Status(status), m_Limits(limits), m_pSlots(std::make_unique<std::array<SSlot, kSlots>>())
{
    m_Last.pPayload = std::make_unique<std::array<BYTE, kMaxDatagram>>();
    m_Namesake.pPayload = std::make_unique<std::array<BYTE, kMaxDatagram>>();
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
    m_nArrivals = 0;
    m_nHighest = 0;
    m_nNamesake = 0;
    m_Last.bHeld = false;
    m_Last.bFromNamesake = false;
    m_Namesake.eState = SNamesake::EState::None;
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
    ++m_nArrivals;
    if (n > m_Limits.nMaxPayload || n > kMaxDatagram - kSequenceBytes)
    {
        ++m_Status.nOversized;
        DebugOut("UDP stream: packet %u with %u payload bytes is too long; dropped\n", sequence, n);
        return true;
    }
    if (m_nPacketSize == 0)
    {
        const uint32_t index = ExtendSequence(sequence, m_nExpected);
        if (index == 0)
        {
            // The far side of the numbers: the last packet, judged once the size is known.
            if (m_Last.bHeld)
                ++m_Status.nDuplicates;
            else
                KeepLast(sequence, payload, n);
            return true;
        }
        if (Undecided(index, payload, n) || m_bWaiting)
            return true;
        // The packet decided the size: it goes the ordinary way.
    }
    return Decided(sequence, payload, n);
}

bool CDirectScanReceiver::Decided(uint16_t sequence, const BYTE* payload, uint32_t n)
{
    if (n > m_nPacketSize)
    {
        ++m_Status.nOversized;
        DebugOut("UDP stream: packet %u with %u payload bytes is too long; dropped\n", sequence, n);
        if (m_Vote.Observe(ExtendSequence(sequence, m_nExpected), n))
            return Spoil("packets longer than the packet size agree on another one");
        return true;
    }
    // The last packet may come far ahead of the others (also beyond the reach of the 16-bit numbers).
    const bool last = IsLastPacket(sequence, n);
    const uint32_t index = last ? TotalPackets() : ExtendSequence(sequence, m_nExpected);
    if (!last && index >= m_nExpected && n == m_nPacketSize && MayBeLast(index, m_nNamesake, m_nArrivals))
        return OnNamesake(sequence, payload, n, m_nHighest);
    if (index == 0 || index < m_nExpected)
    {
        // Handed on (or replaced) before. The namesake taken from a lone datagram has a copy with other bytes: one
        // of the two was the last packet.
        if (index == m_nNamesake && index != 0 && n == m_nPacketSize && m_Namesake.eState == SNamesake::EState::Taken &&
            std::memcmp(payload, m_Namesake.pPayload->data(), n) != 0)
            return Spoil("a second packet has the number and length of the namesake of the last packet");
        ++m_Status.nDuplicates;
        return true;
    }
    if (last)
        return OnLast(sequence, payload, n);
    if (!CPacketSizeVote::Fits(m_nAnnounced, m_nPacketSize, index, n) || index > m_nExpected + kFarAhead)
    {
        ++m_Status.nMalformed; // beyond the announced end, cut short inside the scan, or too far ahead to be this
        DebugOut("UDP stream: packet %u (%u bytes) does not fit the announced %llu bytes; dropped\n", index, n,
                 static_cast<unsigned long long>(m_nAnnounced));
        if (m_Vote.Observe(index, n))
            return Spoil("packets that do not fit the packet size agree on another one");
        return true;
    }
    return Take(index, payload, n);
}

void CDirectScanReceiver::NoteArrival(uint32_t index)
{
    if (index != m_nHighest + 1)
    {
        Log("Received UDP paket %u, expected UDP packet:%u\n", index, m_nExpected);
        m_Status.Warn(WARN_OUT_OF_ORDER);
    }
    m_nHighest = std::max(m_nHighest, index);
}

bool CDirectScanReceiver::Take(uint32_t index, const BYTE* payload, uint32_t n)
{
    for (const SSlot& slot : *m_pSlots)
        if (slot.nIndex == index)
        {
            ++m_Status.nDuplicates;
            return true;
        }
    const uint32_t seenBefore = m_nHighest;
    NoteArrival(index);
    m_Vote.Observe(index, n); // it fits
    if (index == m_nExpected)
    {
        if (!Hand(payload, n, false))
            return true;
        ++m_nExpected;
        if (HandParked())
            Complete();
        return true;
    }
    if (m_nParked < kMaxParked)
    {
        Park(index, payload, n, seenBefore);
        return true;
    }
    // A full window: the namesake cannot wait any longer.
    if (m_nExpected == m_nNamesake && m_Namesake.eState == SNamesake::EState::Held && TakeLoneNamesake())
    {
        if (!HandParked() || Complete() || m_bWaiting)
            return true;
        m_nHighest = seenBefore;
        return Take(index, payload, n); // room in the window now, or the next packet missing
    }
    if (m_bWaiting)
        return true;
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
        Park(index, payload, n, seenBefore); // a slot is free: five were parked, the window has six
    if (HandParked())
        Complete();
    return true;
}

bool CDirectScanReceiver::OnLast(uint16_t sequence, const BYTE* payload, uint32_t n)
{
    const uint32_t total = TotalPackets();
    const uint32_t doubt = DoubtIndex(sequence, n);
    if (doubt != 0 && doubt < m_nExpected)
    {
        ++m_Status.nDuplicates; // the packet it may be a cut copy of came before
        return true;
    }
    if (m_Last.bHeld)
    {
        // Told apart from the namesake by the order of the two, it must be this one.
        if (m_Last.bFromNamesake && !SameAsLast(payload, n))
            return Spoil("the last packet differs from the one told apart from its namesake");
        if (m_Last.bDoubtful && doubt == 0 && !SameAsLast(payload, n))
        {
            // The one kept was a cut packet: this is the last packet.
            KeepLast(sequence, payload, n);
            if (total == m_nExpected && HandParked())
                Complete();
            return true;
        }
        ++m_Status.nDuplicates;
        return true;
    }
    if (doubt != 0)
    {
        KeepLast(sequence, payload, n);
        m_Last.bDoubtful = true;
        m_Last.nDoubtIndex = doubt;
        m_Last.bDoubtWhole = false;
        return true;
    }
    switch (m_Namesake.eState)
    {
    case SNamesake::EState::Taken:
        // Told apart (with the same bytes as well: an image can hold both alike).
        m_Namesake.eState = SNamesake::EState::None;
        break;
    case SNamesake::EState::Held:
        if (std::memcmp(payload, m_Namesake.pPayload->data(), n) == 0)
        {
            m_Namesake.eState = SNamesake::EState::None; // the held one was the last packet
            break;
        }
        // The held one is the namesake.
        KeepLast(sequence, payload, n);
        m_Namesake.eState = SNamesake::EState::None;
        return Take(m_nNamesake, m_Namesake.pPayload->data(), m_Namesake.nLength);
    case SNamesake::EState::None:
    case SNamesake::EState::GivenUp:
        break;
    }
    if (total == m_nExpected)
    {
        if (Hand(payload, n, false))
        {
            ++m_nExpected;
            Complete();
        }
        return true;
    }
    Log("Received UDP paket %u, expected UDP packet:%u\n", total, m_nExpected);
    m_Status.Warn(WARN_OUT_OF_ORDER);
    KeepLast(sequence, payload, n);
    if (m_nParked < kMaxParked)
        return true;
    // A full window and the last packet: what is missing before the lowest parked packet is lost.
    Log("Too many UDP packets out of sequence, expected %u, received:%u, Marking packet as lost!\n", m_nExpected,
        total);
    m_Status.Warn(WARN_LOST_REPLACED);
    if (!DeclareLost(LowestParked(), total))
        return m_Status.nState != RCV_CONSEC_LIMIT && m_Status.nState != RCV_TOTAL_LIMIT;
    if (HandParked())
        Complete();
    return true;
}

bool CDirectScanReceiver::OnNamesake(uint16_t sequence, const BYTE* payload, uint32_t n, uint32_t seenBefore)
{
    const uint32_t index = m_nNamesake;
    if (m_Last.bHeld)
    {
        // The last packet is known: this is the namesake, or the last one again.
        if (SameAsLast(payload, n))
        {
            ++m_Status.nDuplicates;
            return true;
        }
        return Take(index, payload, n);
    }
    if (m_Namesake.eState == SNamesake::EState::GivenUp)
    {
        ++m_Status.nDuplicates; // neither the namesake nor the last packet is taken from these
        return true;
    }
    if (m_Namesake.eState != SNamesake::EState::Held)
    {
        m_Namesake.eState = SNamesake::EState::Held;
        m_Namesake.bInPlace = seenBefore + 1 + kMaxParked >= index; // not farther ahead than a reordering
        m_Namesake.nSeenBefore = seenBefore;
        m_Namesake.bTwin = false;
        m_Namesake.nLength = n;
        std::memcpy(m_Namesake.pPayload->data(), payload, n);
        if (seenBefore + 1 != index)
        {
            Log("Received UDP paket %u, expected UDP packet:%u\n", index, m_nExpected);
            m_Status.Warn(WARN_OUT_OF_ORDER);
        }
        if (m_Namesake.bInPlace)
            m_nHighest = std::max(m_nHighest, index); // the stream's order so far
        return true;
    }
    if (std::memcmp(payload, m_Namesake.pPayload->data(), n) == 0)
    {
        // A copy, or the other one with the same bytes (a blank part of the image): either way, those are the bytes.
        ++m_Status.nDuplicates;
        m_Namesake.bTwin = true;
        return true;
    }
    // Two of that number with other bytes: one is the last packet, which the SCU sends first. They are told apart
    // by where they came: the last packet belongs before packet 1, the namesake after the packet before it. The
    // reading that moves them less is taken; when both move them as far (so always when the namesake is packet 1),
    // neither is taken and both are lost.
    m_Namesake.eState = SNamesake::EState::None;
    const auto off = [](uint32_t seen, uint32_t place) { return seen > place ? seen - place : place - seen; };
    const uint32_t held = m_Namesake.nSeenBefore;
    const uint32_t moveLast = off(held, 0) + off(seenBefore, index - 1);
    const uint32_t moveNamesake = off(held, index - 1) + off(seenBefore, 0);
    if (moveNamesake == moveLast)
    {
        Log("UDP stream: two packets of the number of the last one cannot be told apart; taken for neither\n");
        m_Namesake.eState = SNamesake::EState::GivenUp;
        ++m_Status.nDuplicates;
        return true;
    }
    if (moveNamesake < moveLast)
    {
        KeepLast(sequence, payload, n);
        m_Last.bFromNamesake = true;
        return Take(index, m_Namesake.pPayload->data(), m_Namesake.nLength);
    }
    KeepLast(sequence, m_Namesake.pPayload->data(), m_Namesake.nLength);
    m_Last.bFromNamesake = true;
    return Take(index, payload, n);
}

bool CDirectScanReceiver::TakeLoneNamesake()
{
    if (!m_Namesake.bInPlace && !m_Namesake.bTwin)
    {
        // It came ahead of its place: as likely the last packet sent first as the namesake. Neither is taken from
        // it; the namesake is lost (and the last packet, if it does not come again).
        Log("UDP stream: a packet of the number of the last one came before its place; taken for neither\n");
        m_Namesake.eState = SNamesake::EState::None;
        return false;
    }
    if (!Hand(m_Namesake.pPayload->data(), m_Namesake.nLength, false))
        return false;
    m_Namesake.eState = SNamesake::EState::Taken;
    ++m_nExpected;
    return true;
}

bool CDirectScanReceiver::Spoil(const char* why)
{
    Log("UDP stream: %s; the transfer cannot be completed\n", why);
    m_bWaiting = true; // until the next start packet; the state stays "receiving"
    m_nParked = 0;
    m_Last.bHeld = false;
    m_Namesake.eState = SNamesake::EState::None;
    for (SSlot& slot : *m_pSlots)
        slot.nIndex = 0;
    return true;
}

bool CDirectScanReceiver::Undecided(uint32_t index, const BYTE* payload, uint32_t n)
{
    // Nothing can be handed on before the packet size is known, not even packet 1: a cut first packet must not
    // set the offsets of the rest. The packets wait in the reorder window. A copy with other bytes is kept too: it
    // may be the last packet, sent first.
    for (SSlot& slot : *m_pSlots)
        if (slot.nIndex == index && slot.nLength == n && std::memcmp(slot.payload.data(), payload, n) == 0)
        {
            ++m_Status.nDuplicates;
            slot.bTwin = true;
            return true;
        }
    m_Vote.Arrived(index, n);
    if (!m_Vote.Plausible(index, n))
    {
        ++m_Status.nMalformed; // no packet of this transfer, whatever its packet size
        return true;
    }
    const uint32_t seenBefore = m_nHighest;
    if (!m_Vote.Witness(index, n))
    {
        NoteArrival(index);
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
        Park(index, payload, n, seenBefore);
        return true;
    }
    return AdoptSize();
}

bool CDirectScanReceiver::AdoptSize()
{
    m_nPacketSize = m_Vote.Size();
    const uint32_t total = TotalPackets();
    m_nNamesake = Namesake(total, m_nPacketSize, ReplacementLength(total));
    DebugOut("UDP stream: packet size %u\n", m_nPacketSize);
    if (m_Last.bHeld && !IsLastPacket(m_Last.wSequence, m_Last.nLength))
    {
        ++m_Status.nMalformed;
        m_Last.bHeld = false;
    }
    // Parked packets that do not fit the size are no packets of this transfer (a cut copy of an index that may
    // also be parked whole); the last one goes to its own slot, and those that may be it or its namesake are held
    // aside, in the order they came.
    std::array<SSlot*, kSlots> order{};
    int count = 0;
    for (SSlot& slot : *m_pSlots)
    {
        if (slot.nIndex == 0)
            continue;
        int at = count++;
        for (; at > 0 && order[at - 1]->nArrival > slot.nArrival; --at)
            order[at] = order[at - 1];
        order[at] = &slot;
    }
    struct SCandidate
    {
        uint16_t sequence;
        uint32_t seenBefore;
        bool twin;
        std::vector<BYTE> payload;
    };
    std::vector<SCandidate> candidates;
    for (int i = 0; i < count; ++i)
    {
        SSlot& slot = *order[i];
        const uint16_t sequence = static_cast<uint16_t>(slot.nIndex & 0xFFFF);
        const bool fits = CPacketSizeVote::Fits(m_nAnnounced, m_nPacketSize, slot.nIndex, slot.nLength) &&
                          slot.nIndex <= m_nExpected + kFarAhead;
        if (IsLastPacket(sequence, slot.nLength) && m_nExpected != total)
        {
            const uint32_t doubt = DoubtIndex(sequence, slot.nLength);
            if (!m_Last.bHeld)
            {
                KeepLast(sequence, slot.payload.data(), slot.nLength);
                m_Last.bDoubtful = doubt != 0;
                m_Last.nDoubtIndex = doubt;
                m_Last.bDoubtWhole = false;
            }
            else
                ++m_Status.nDuplicates;
        }
        else if (fits && MayBeLast(slot.nIndex, m_nNamesake, slot.nArrival))
            candidates.push_back({sequence, slot.nSeenBefore, slot.bTwin,
                                  std::vector<BYTE>(slot.payload.begin(), slot.payload.begin() + slot.nLength)});
        else if (fits)
        {
            // Two copies of one index with other bytes and no namesake: the later one goes.
            bool earlier = false;
            for (int j = 0; j < i; ++j)
                earlier = earlier || order[j]->nIndex == slot.nIndex;
            if (!earlier)
                continue;
            ++m_Status.nDuplicates;
        }
        else
            ++m_Status.nMalformed;
        slot.nIndex = 0;
        --m_nParked;
    }
    for (const SCandidate& c : candidates)
    {
        if (m_bWaiting)
            break;
        OnNamesake(c.sequence, c.payload.data(), static_cast<uint32_t>(c.payload.size()), c.seenBefore);
        if (c.twin && m_Namesake.eState == SNamesake::EState::Held)
            m_Namesake.bTwin = true;
    }
    if (!HandParked() || m_bWaiting)
        return true;
    return Complete(); // else the packet that decided goes its ordinary way
}

void CDirectScanReceiver::KeepLast(uint16_t sequence, const BYTE* payload, uint32_t n)
{
    m_Last.bHeld = true;
    m_Last.bFromNamesake = false;
    m_Last.bDoubtful = false;
    m_Last.wSequence = sequence;
    m_Last.nLength = n;
    std::memmove(m_Last.pPayload->data(), payload, n);
}

uint32_t CDirectScanReceiver::DoubtIndex(uint16_t sequence, uint32_t n) const
{
    const uint32_t total = TotalPackets();
    if (total <= 0x10000 || n == m_nPacketSize)
        return 0;
    // Near the stream (not on the far side of the numbers, not far ahead) it has the number of another packet.
    const uint32_t index = ExtendSequence(sequence, m_nExpected);
    return index == 0 || index == total || index > m_nExpected + kFarAhead ? 0u : index;
}

void CDirectScanReceiver::SettleDoubtfulLast()
{
    if (!m_Last.bHeld || !m_Last.bDoubtful)
        return;
    if (m_Last.bDoubtWhole)
    {
        m_Last.bDoubtful = false; // that packet came whole: this one is the last packet
        return;
    }
    Log("UDP stream: the last packet cannot be told from a cut packet %u; taken as lost\n", m_Last.nDoubtIndex);
    m_Last.bHeld = false;
}

bool CDirectScanReceiver::SameAsLast(const BYTE* payload, uint32_t n) const
{
    return m_Last.bHeld && m_Last.nLength == n && std::memcmp(m_Last.pPayload->data(), payload, n) == 0;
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
        // short and the link reports the scan failed. A transfer of a few packets that have all come is told now.
        if (!m_Vote.Decide())
        {
            Log("Scan stopped before the packet size of the transfer was known; nothing can be repaired\n");
            return true;
        }
        if (AdoptSize() || m_bWaiting)
            return true;
    }
    const uint32_t total = TotalPackets();
    while (!m_bWaiting && m_nExpected <= total)
    {
        if (m_nExpected == m_nNamesake && m_Namesake.eState == SNamesake::EState::Held && TakeLoneNamesake())
        {
            if (HandParked())
                Complete();
            continue;
        }
        if (m_nExpected == total)
            SettleDoubtfulLast();
        if (m_nExpected == total && !m_Last.bHeld && m_Namesake.eState == SNamesake::EState::Taken)
        {
            if (!m_Namesake.bTwin)
                return Spoil("the last packet did not come: the packet taken for its namesake may have been it");
            // Two of those bytes came: the last packet has them as well.
            KeepLast(static_cast<uint16_t>(total & 0xFFFF), m_Namesake.pPayload->data(), m_Namesake.nLength);
            m_Namesake.eState = SNamesake::EState::None;
        }
        uint32_t low = m_nParked > 0 ? LowestParked() : total + 1;
        if (m_Last.bHeld)
            low = std::min(low, total); // a doubtful one is settled when the stream is there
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
    if (m_Last.bHeld && m_Last.bDoubtful && m_nExpected == m_Last.nDoubtIndex)
        m_Last.bDoubtWhole = !replacement && data != nullptr;
    if (m_nExpected == m_nNamesake && m_nNamesake != 0 && m_Namesake.eState == SNamesake::EState::Held &&
        !replacement && data != nullptr)
    {
        // The namesake came from another datagram: a held one with other bytes is the last packet.
        m_Namesake.eState = SNamesake::EState::None;
        if (!m_Last.bHeld && std::memcmp(data, m_Namesake.pPayload->data(), m_Namesake.nLength) != 0)
        {
            KeepLast(static_cast<uint16_t>(TotalPackets() & 0xFFFF), m_Namesake.pPayload->data(), m_Namesake.nLength);
            m_Last.bFromNamesake = true;
        }
    }
    if (!m_Target.CopyPayload(data, length, replacement))
    {
        // The transfer cannot be completed in order any more: state 3 until the next start packet.
        m_Status.nState = RCV_NO_BUFFER;
        m_bWaiting = true;
        m_nParked = 0;
        m_Last.bHeld = false;
        m_Namesake.eState = SNamesake::EState::None;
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
            // The namesake's place, with a datagram held for it: taken when it came in its place, else lost.
            if (m_nExpected == m_nNamesake && m_Namesake.eState == SNamesake::EState::Held && TakeLoneNamesake())
                continue;
            if (m_bWaiting)
                return false;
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
        if (m_Last.bHeld && !m_Last.bDoubtful && m_nPacketSize != 0 && m_nExpected == TotalPackets())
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

int CDirectScanReceiver::Park(uint32_t index, const BYTE* data, uint32_t length, uint32_t seenBefore)
{
    for (int i = 0; i < kSlots; ++i)
    {
        SSlot& slot = (*m_pSlots)[i];
        if (slot.nIndex != 0)
            continue;
        slot.nIndex = index;
        slot.nLength = static_cast<uint16_t>(length);
        slot.nSeenBefore = seenBefore;
        slot.nArrival = m_nArrivals;
        slot.bTwin = false;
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
    m_Namesake.eState = SNamesake::EState::None;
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
