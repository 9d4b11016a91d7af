// Box scan receiver: placing packets where they certainly belong, fetching the missing ones from the box.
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
    if (m_ePhase == EPhase::Waiting)
    {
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
    const bool run = source == ESource::Camera ? OnCamera(data, length) : OnBoxCopy(data, length);
    return run && AfterDatagram();
}

bool CBoxScanReceiver::AfterDatagram()
{
    switch (m_ePhase)
    {
    case EPhase::Waiting:
        return m_Status.nState != RCV_NO_BUFFER; // given up, or the table could not be made
    case EPhase::Receiving:
        // The stream has reached its end (its last packet, and the camera's numbering up to it): fetch the rest.
        if (m_Shape.nSize != 0 && m_bLastCame && m_nCameraHighest + 1 >= m_Shape.nTotal && m_nPlaced < m_Shape.nTotal)
            return StartFetching();
        return Conclude();
    case EPhase::Probing:
        // The scan has stopped: the box's copies tell the size (a damaged datagram of the camera's beside them
        // can make a whole transfer of another size: a lengthened packet 1 and the box's packet 2 where a third
        // was not sent).
        if (m_Shape.nSize == 0 && m_BoxVote.Decide())
            AdoptSize(m_BoxVote.Size());
        if (m_ePhase == EPhase::Waiting)
            return m_Status.nState != RCV_NO_BUFFER;
        if (m_Shape.nSize != 0)
        {
            m_Table.Settle(m_Shape.nTotal);
            if (m_nPlaced < m_Shape.nTotal)
                return StartFetching();
            return Conclude();
        }
        if (m_bProbeAnswered)
            return Probe(m_nProbe + 1);
        return true;
    case EPhase::Fetching:
        if (m_nConfirming != 0)
            return m_bAnswered ? Confirm(false) : true;
        if (m_nRequested == 0 || m_Table.ReceivedSize(m_nRequested - 1) != 0)
            return FetchNext(false);
        return true;
    case EPhase::Draining:
        // A copy with other bytes took a position back: the box sends it.
        if (m_nPlaced < m_Shape.nTotal)
            return StartFetching();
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
    return m_nConfirming != 0 ? Confirm(true) : FetchNext(true);
}

bool CBoxScanReceiver::Flush()
{
    m_bFlushed = true;
    switch (m_ePhase)
    {
    case EPhase::Waiting:
    case EPhase::Probing:
        return true;
    case EPhase::Receiving:
        if (m_Shape.nSize == 0 && m_Vote.Decide(true))
        {
            // A transfer of a few packets that have all come, none of them damaged (else the box is asked).
            AdoptSize(m_Vote.Size());
            if (m_ePhase != EPhase::Receiving)
                return m_Status.nState != RCV_NO_BUFFER;
        }
        if (m_Shape.nSize == 0)
        {
            // Too few packets came to tell their size: the box sends the first ones again until it is known.
            m_ePhase = EPhase::Probing;
            DebugOut("Scan finished before the packet size was known, asking the box for the first packets\n");
            return Probe(1);
        }
        break;
    case EPhase::Fetching:
    case EPhase::Draining:
        break;
    }
    // No more datagrams come from the camera: what was placed stands, but for a packet taken from a datagram that
    // may have been the last packet sent first, when the last packet did not come in its own place.
    if (m_nProvisional != 0)
        Unconfirmed();
    if (m_nLastAwait != 0)
    {
        // A namesake did not come in its own place: it may have been sent first, and be the one placed last.
        const uint32_t last = m_Shape.nTotal;
        Log("UDP stream: the last packet, sent first, cannot be told from packet %u sent first; fetched from the "
            "box\n",
            m_aLastAwait[0]);
        m_nLastAwait = 0;
        if (m_Table.ReceivedSize(last - 1) != 0 && !m_Table.IsFromBox(last - 1))
        {
            m_Table.Unset(last - 1);
            --m_nPlaced;
        }
        LeaveToBox(last);
    }
    if (m_Watch.Waiting())
        Unwatch(); // before every position settles: those not handed on yet are taken back
    m_Table.Settle(m_Shape.nTotal);
    if (m_nPlaced >= m_Shape.nTotal)
        return Conclude();
    if (m_ePhase == EPhase::Fetching)
        return m_nRequested != 0 ? true : FetchNext(false);
    return StartFetching();
}

bool CBoxScanReceiver::HeldIndex(uint32_t index) const
{
    for (int i = 0; i < m_nHeld; ++i)
        if (m_aHeld[i].index == index)
            return true;
    return false;
}

int CBoxScanReceiver::Ask(uint32_t number)
{
    if (number != m_nRequested)
    {
        // A copy of the one asked before may still come; it must not be taken for a packet of its number.
        if (m_nRequested != 0 && m_bInFlight && !m_bAnswered &&
            std::find(m_vUnanswered.begin(), m_vUnanswered.end(), m_nRequested) == m_vUnanswered.end())
            m_vUnanswered.push_back(m_nRequested);
        m_bInFlight = false;
        m_bAnswered = false;
    }
    const int result = m_Box.RequestPacket(number);
    m_nRequested = number;
    m_bInFlight = m_bInFlight || result == 0;
    m_nIdleRounds = 0;
    return result;
}

bool CBoxScanReceiver::BoxGone(int result)
{
    if (result != 3 && result != 4 && result != 6)
        return false;
    Log("External buffer not present while requesting package !!!\n");
    m_Status.nState = RCV_STOPPED;
    m_ePhase = EPhase::Waiting;
    return true;
}

bool CBoxScanReceiver::Probe(uint32_t number)
{
    if (number != m_nProbe)
        m_nRequests = 0;
    m_nProbe = number;
    // The first round asks for the packets held (the box's copies tell the size, and the camera's may have come
    // cut or lengthened), the second for those not held.
    while (m_nProbe <= static_cast<uint32_t>(kMaxHeld) && HeldIndex(m_nProbe) == m_bProbeRest)
        ++m_nProbe;
    if (m_nProbe > static_cast<uint32_t>(kMaxHeld) || static_cast<uint64_t>(m_nProbe) > m_nAnnounced)
    {
        if (!m_bProbeRest)
        {
            m_bProbeRest = true;
            return Probe(1);
        }
        // The transfer cannot be completed: it stays short and the link reports the scan failed.
        Log("UDP stream: the packet size of the transfer could not be learnt; it stays incomplete\n");
        return true;
    }
    m_bProbeAnswered = false;
    const int result = Ask(m_nProbe);
    ++m_nRequests;
    if (BoxGone(result))
        return false;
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
    if (announced > m_nCapacity)
    {
        // Cannot be: refused above.
        m_Status.nState = RCV_NO_BUFFER;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_Table.Lock());
        m_Table.Release();
    }
    m_nAnnounced = announced;
    m_Shape = STransferShape{};
    m_Shape.nAnnounced = announced;
    m_Vote.Reset(announced, static_cast<uint32_t>(kMaxDatagram - kSequenceBytes), kSizeLead);
    m_BoxVote.Reset(announced, static_cast<uint32_t>(kMaxDatagram - kSequenceBytes), kSizeLead);
    m_bFlushed = false;
    m_nHeld = 0;
    m_nHighestSeen = 0;
    m_nProbe = 0;
    m_bProbeRest = false;
    m_bProbeAnswered = false;
    m_nArrivals = 0;
    m_bLastCame = false;
    m_nPlaced = 0;
    m_nCursor = 0;
    m_nRequested = 0;
    m_bAnswered = false;
    m_bInFlight = false;
    m_nRequests = 0;
    m_nIdleRounds = 0;
    m_vUnanswered.clear();
    m_sBoxOnly.clear();
    m_vWitnesses.clear();
    m_nProvisional = 0;
    m_nLastAwait = 0;
    m_Watch.Reset();
    m_vToConfirm.clear();
    m_nConfirming = 0;
    m_nCameraHighest = 0;
    m_Front.Reset();
    m_Status.nAnnounced = announced;
    m_Status.wWarnings = 0;
    m_Status.nState = RCV_RECEIVING;
    ++m_Status.nTransfers;
    m_ePhase = EPhase::Receiving;
    DebugOut("SCU will transmit %u Bytes of image Data\n", announced);
    return true;
}

bool CBoxScanReceiver::OnCamera(const BYTE* data, size_t length)
{
    ++m_nArrivals;
    SDataPacket d;
    if (!ReadDataPacket(data, length, d, m_Status))
        return true;
    if (m_ePhase == EPhase::Probing || m_Shape.nSize == 0)
    {
        if (m_Shape.nSize != 0)
            return true; // decided from the box's copies after the scan stop: a camera datagram comes late
        return Hold(ESource::Camera, ExtendSequence(d.wSequence, m_nHighestSeen + 1), d.wSequence, d.pPayload,
                    d.nLength);
    }
    Judge(d.wSequence, d.pPayload, d.nLength, m_nArrivals);
    if (m_ePhase != EPhase::Waiting)
        SettleBehindTheStream();
    return true;
}

bool CBoxScanReceiver::OnBoxCopy(const BYTE* data, size_t length)
{
    SDataPacket d;
    if (!ReadDataPacket(data, length, d, m_Status))
        return true;
    const uint16_t sequence = d.wSequence;
    const BYTE* payload = d.pPayload;
    const uint32_t n = d.nLength;
    // The box's copy is the packet asked for: its number says which one, never where the camera's stream is.
    const uint32_t number = m_nRequested;
    if (number == 0 || sequence != static_cast<uint16_t>(number & 0xFFFF))
    {
        ++m_Status.nDuplicates; // a copy that comes late, or one asked for before
        return true;
    }
    for (const uint32_t u : m_vUnanswered)
        if (u != number && static_cast<uint16_t>(u & 0xFFFF) == sequence)
        {
            // Packet u of the same number was asked for and its copy may still come: this may be that one.
            ++m_Status.nUncertain;
            return true;
        }
    if (m_Shape.nSize == 0)
        return Hold(ESource::Box, number, sequence, payload, n);
    BoxAt(number, payload, n);
    return true;
}

void CBoxScanReceiver::Judge(uint16_t sequence, const BYTE* payload, uint32_t n, uint32_t arrival)
{
    const uint32_t front = m_Front.Front();
    if (n > m_Shape.nSize)
    {
        ++m_Status.nOversized;
        DebugOut("UDP stream: packet %u with %u payload bytes is too long; dropped\n", sequence, n);
        if (m_Vote.Observe(ExtendSequence(sequence, front + 1), n))
            Spoil("packets longer than the packet size agree on another one");
        return;
    }
    const SPlacing p = Place(m_Shape, sequence, n, front, arrival);
    if (m_Front.Note(p))
        for (uint32_t i = m_Front.JumpedFrom() + 1; i <= m_Front.Front() && i <= m_Shape.nTotal; ++i)
            if (m_Table.ReceivedSize(i - 1) == 0)
                LeaveToBox(i); // the stream is there: the datagrams that showed it were taken for none
    if (p.eKind == SPlacing::Certain && p.aPlaces[0] == m_Shape.nTotal && (p.nNear != 0 || !p.bFar))
    {
        // In its own place (a datagram near the start was its namesake), or first with its namesake far off.
        m_bLastCame = true;
        if (p.nNear != 0)
            m_nProvisional = 0;
    }
    else if (p.nNear != 0 && p.nNear != m_Shape.nTotal)
        m_nCameraHighest = std::max(m_nCameraHighest, p.nNear); // the last packet never leads: it may come first
    switch (p.eKind)
    {
    case SPlacing::Certain:
        if (p.bFar)
        {
            // Far from the stream, a long delay: the box sends what is still missing there.
            if (m_Table.ReceivedSize(p.aPlaces[0] - 1) == 0)
                LeaveToBox(p.aPlaces[0]);
            ++m_Status.nUncertain;
        }
        else
        {
            const uint32_t index = p.aPlaces[0];
            if (m_Watch.Waiting())
                m_Watch.Came(index);
            if (m_nLastAwait != 0 && index != m_Shape.nTotal)
            {
                // A namesake of the last packet placed came in its own place: it was not sent first.
                int kept = 0;
                for (int i = 0; i < m_nLastAwait; ++i)
                    if (m_aLastAwait[i] != index)
                        m_aLastAwait[kept++] = m_aLastAwait[i];
                m_nLastAwait = kept;
            }
            if (index == m_Shape.nTotal && m_nLastAwait != 0 && p.nNear != 0 && !SameAsPlaced(index, payload, n) &&
                !m_Table.IsFromBox(index - 1) && m_Table.ReceivedSize(index - 1) != 0)
            {
                // The one placed was a namesake sent first: this is the last packet, in its own place.
                m_Table.Unset(index - 1);
                --m_nPlaced;
            }
            if (index == m_Shape.nTotal && p.nNear != 0)
                m_nLastAwait = 0;
            const bool open = m_Table.ReceivedSize(index - 1) == 0;
            CameraAt(index, payload, n, false);
            if (open && p.bAwaitNamesakes && m_Table.ReceivedSize(index - 1) != 0)
            {
                if (index == m_Shape.nTotal)
                    m_nLastAwait = Namesakes(m_Shape, m_aLastAwait);
                else
                    m_Watch.Await(m_Shape, index);
            }
        }
        break;
    case SPlacing::Doubt:
        ++m_Status.nUncertain;
        if (p.bFirstLast)
        {
            const uint32_t index = p.aPlaces[0];
            const bool open = m_Table.ReceivedSize(index - 1) == 0;
            // Taken for certain only beside a last packet that is: one placed from a datagram that came first may
            // itself be this namesake, sent first, and this datagram the last packet.
            CameraAt(index, payload, n, !m_bLastCame || m_nLastAwait != 0);
            if (open && p.bAwaitNamesakes && m_Table.ReceivedSize(index - 1) != 0)
                m_Watch.Await(m_Shape, index);
        }
        else if (!p.bCut)
            for (int i = 0; i < p.nPlaces; ++i)
                if (m_Table.ReceivedSize(p.aPlaces[i] - 1) == 0)
                    LeaveToBox(p.aPlaces[i]);
        break;
    case SPlacing::None:
        ++m_Status.nMalformed;
        DebugOut("UDP stream: packet %u (%u bytes) has no place in the announced %llu bytes; dropped\n", sequence, n,
                 static_cast<unsigned long long>(m_nAnnounced));
        if (m_Vote.Observe(ExtendSequence(sequence, front + 1), n))
            Spoil("packets that do not fit the packet size agree on another one");
        break;
    }
}

bool CBoxScanReceiver::SameAsPlaced(uint32_t index, const BYTE* payload, uint32_t n) const
{
    // By the image, not the table: the copy thread marks the entries it has handed on.
    const uint16_t entry = m_Table.ReceivedSize(index - 1);
    return entry != 0 && !m_Table.IsReplacement(index - 1) && n == m_Shape.Length(index) &&
           std::memcmp(m_pImage + static_cast<uint64_t>(index - 1) * m_Shape.nSize, payload, n) == 0;
}

void CBoxScanReceiver::CameraAt(uint32_t index, const BYTE* payload, uint32_t n, bool provisional)
{
    if (LeftToBox(index))
    {
        ++m_Status.nDuplicates; // the box's copy is taken here
        return;
    }
    if (m_Table.ReceivedSize(index - 1) != 0)
    {
        if (m_Table.IsFromBox(index - 1) || SameAsPlaced(index, payload, n))
        {
            ++m_Status.nDuplicates;
            if (!provisional && index == m_nProvisional && SameAsPlaced(index, payload, n))
                m_nProvisional = 0; // a copy taken for certain: those are its bytes
            return;
        }
        Conflict(index);
        return;
    }
    if (provisional)
    {
        if (m_nProvisional != 0 && m_nProvisional != index)
        {
            LeaveToBox(index);
            return;
        }
        m_nProvisional = index;
    }
    if (index > m_Front.Front() + 1 && index != m_Shape.nTotal)
        DebugOut("Received UDP paket %u, expected UDP packet:%u\n", index, m_Front.Front() + 1);
    m_Vote.Observe(index, n); // it fits
    Store(index, payload, n, false);
}

void CBoxScanReceiver::BoxAt(uint32_t index, const BYTE* payload, uint32_t n)
{
    if (!m_Shape.Fits(index, n) || static_cast<uint64_t>(index - 1) * m_Shape.nSize + n > m_nCapacity)
    {
        ++m_Status.nMalformed; // cut or lengthened on the way: asked again
        return;
    }
    m_bAnswered = true;
    if (m_Table.ReceivedSize(index - 1) != 0)
    {
        if (m_Table.IsFromBox(index - 1) || SameAsPlaced(index, payload, n))
        {
            ++m_Status.nDuplicates;
            return;
        }
        // Placed from the camera with other bytes: the box's copy is the packet.
        if (index - 1 < m_Table.Settled())
        {
            Spoil("the box's copy of a packet handed on has other bytes");
            return;
        }
        --m_nPlaced;
        if (index == m_nProvisional)
            m_nProvisional = 0;
        m_Watch.Forget(index);
    }
    m_sBoxOnly.erase(index);
    ++m_Status.nFetched;
    DebugOut("Received data from external buffer: %u!\n", index);
    Store(index, payload, n, true);
}

void CBoxScanReceiver::Store(uint32_t index, const BYTE* payload, uint32_t n, bool fromBox)
{
    std::memcpy(m_pImage + static_cast<uint64_t>(index - 1) * m_Shape.nSize, payload, n);
    m_Table.SetReceived(index - 1, static_cast<uint16_t>(n), false, fromBox);
    ++m_nPlaced;
}

void CBoxScanReceiver::Conflict(uint32_t index)
{
    if (index - 1 < m_Table.Settled())
    {
        Spoil("a copy with other bytes came for a packet handed on");
        return;
    }
    Log("UDP stream: two datagrams of packet %u with other bytes: the box sends it\n", index);
    m_Table.Unset(index - 1);
    --m_nPlaced;
    m_nCursor = std::min(m_nCursor, index - 1);
    if (index == m_nProvisional)
        m_nProvisional = 0;
    m_Watch.Forget(index);
    LeaveToBox(index);
}

void CBoxScanReceiver::LeaveToBox(uint32_t index)
{
    m_sBoxOnly.insert(index);
    m_nCursor = std::min(m_nCursor, index - 1);
}

bool CBoxScanReceiver::LeftToBox(uint32_t index) const
{
    return !m_sBoxOnly.empty() && m_sBoxOnly.count(index) != 0;
}

void CBoxScanReceiver::Unconfirmed()
{
    const uint32_t index = m_nProvisional;
    m_nProvisional = 0;
    Log("UDP stream: the last packet did not come in its own place: packet %u, taken from a datagram that may have "
        "been it, is fetched from the box\n",
        index);
    if (m_Table.ReceivedSize(index - 1) != 0 && !m_Table.IsFromBox(index - 1))
    {
        m_Table.Unset(index - 1);
        --m_nPlaced;
    }
    m_Watch.Forget(index);
    LeaveToBox(index);
}

void CBoxScanReceiver::SettleBehindTheStream()
{
    if (m_Shape.nTotal == 0)
        return;
    const uint32_t front = m_Front.Front();
    uint32_t upTo = m_bFlushed ? m_Shape.nTotal : front + 1 > kSettle ? front + 1 - kSettle : 0;
    if (m_nProvisional != 0)
        upTo = std::min(upTo, m_nProvisional - 1);
    m_Table.Settle(upTo);
}

void CBoxScanReceiver::Spoil(const char* why)
{
    Log("UDP stream: %s; the transfer cannot be completed\n", why);
    m_ePhase = EPhase::Waiting; // until the next start packet; the state stays "receiving"
    m_nRequested = 0;
    m_sBoxOnly.clear();
    m_nProvisional = 0;
    m_vToConfirm.clear();
    m_nConfirming = 0;
}

bool CBoxScanReceiver::Hold(ESource source, uint32_t index, uint16_t sequence, const BYTE* payload, uint32_t n)
{
    // Until the packet size is known no packet has a place: the packets wait here. A copy with other bytes is kept
    // too: it may be the last packet, sent first.
    if (index == 0)
    {
        ++m_Status.nMalformed;
        if (source == ESource::Camera)
            Witness(sequence, payload, n, m_nArrivals);
        return true;
    }
    if (source == ESource::Box)
    {
        m_bProbeAnswered = true;
        m_bAnswered = true;
        m_BoxVote.Arrived(index, n);
        m_BoxVote.Witness(index, n);
    }
    for (int i = 0; i < m_nHeld; ++i)
        if (m_aHeld[i].index == index && m_aHeld[i].length == n &&
            std::memcmp(m_pHeldBytes.get() + static_cast<size_t>(i) * kMaxDatagram, payload, n) == 0)
        {
            ++m_Status.nDuplicates;
            return true;
        }
    m_Vote.Arrived(index, n);
    if (!m_Vote.Plausible(index, n))
    {
        ++m_Status.nMalformed; // no packet of this transfer, whatever its packet size
        return true;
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
        {
            if (source == ESource::Camera)
                Witness(sequence, payload, n, m_nArrivals);
            slot = -1;
        }
        else if (m_aHeld[slot].source == ESource::Camera)
            Witness(m_aHeld[slot].sequence, m_pHeldBytes.get() + static_cast<size_t>(slot) * kMaxDatagram,
                    m_aHeld[slot].length, m_aHeld[slot].arrival);
    }
    else
        ++m_nHeld;
    if (slot >= 0)
    {
        SHeld& h = m_aHeld[slot];
        h.index = index;
        h.sequence = sequence;
        h.length = n;
        h.source = source;
        h.arrival = m_nArrivals;
        std::memcpy(m_pHeldBytes.get() + static_cast<size_t>(slot) * kMaxDatagram, payload, n);
    }
    if (source == ESource::Camera)
        m_nHighestSeen = std::max(m_nHighestSeen, index);
    if (!decided)
        return true;
    return AdoptSize(m_Vote.Size());
}

void CBoxScanReceiver::Witness(uint16_t sequence, const BYTE* payload, uint32_t n, uint32_t arrival)
{
    m_vWitnesses.push_back({sequence, n, arrival, PayloadDigest(payload, n)});
}

bool CBoxScanReceiver::AdoptSize(uint32_t size)
{
    // The first packets fix the packet size and with it the number of positions.
    STransferShape shape;
    shape.Set(m_nAnnounced, size);
    {
        std::lock_guard<std::mutex> lock(m_Table.Lock());
        if (!m_Table.Allocate(shape.nTotal, size))
        {
            Log("UDP stream: no memory for the packet table of %u packets\n", shape.nTotal);
            m_Status.nState = RCV_NO_BUFFER;
            m_ePhase = EPhase::Waiting;
            return false;
        }
    }
    m_Shape = shape;
    DebugOut("Setting packet size: %u!\n", size);
    // The held packets in the order they came, judged as if the size had been known.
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
    m_Front.Reset();
    for (int k = 0; k < held && m_ePhase != EPhase::Waiting; ++k)
    {
        const SHeld& h = m_aHeld[order[k]];
        const BYTE* bytes = m_pHeldBytes.get() + static_cast<size_t>(order[k]) * kMaxDatagram;
        if (h.source == ESource::Camera)
            Judge(h.sequence, bytes, h.length, h.arrival);
        else
            BoxAt(h.index, bytes, h.length);
    }
    // The camera's datagrams that found no room tell of their places: where one of them may belong, the box sends
    // the packet unless the same bytes are there.
    for (const SWitness& w : m_vWitnesses)
    {
        if (m_ePhase == EPhase::Waiting || w.nLength > m_Shape.nSize)
            continue;
        const SPlacing p = Place(m_Shape, w.wSequence, w.nLength, m_Front.Front(), w.nArrival);
        for (int i = 0; i < p.nPlaces && p.eKind != SPlacing::None && !p.bCut; ++i)
        {
            const uint32_t t = p.aPlaces[i];
            if (m_Table.ReceivedSize(t - 1) == 0)
                LeaveToBox(t);
            else if (!m_Table.IsFromBox(t - 1) && PayloadDigest(m_pImage + static_cast<uint64_t>(t - 1) * m_Shape.nSize,
                                                                m_Table.ReceivedSize(t - 1)) != w.nDigest)
                Conflict(t);
        }
    }
    m_vWitnesses.clear();
    if (m_ePhase != EPhase::Waiting)
        SettleBehindTheStream();
    return true;
}

bool CBoxScanReceiver::StartFetching()
{
    if (m_ePhase == EPhase::Waiting)
        return true;
    m_ePhase = EPhase::Fetching;
    DebugOut("Scan finished, now retrieving %u number of missed packets!\n", m_Shape.nTotal - m_nPlaced);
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
            if (m_Watch.Waiting())
            {
                Unwatch(); // the ones taken back are fetched
                continue;
            }
            if (!m_vToConfirm.empty())
                return Confirm(false);
            CheckComplete();
            return true;
        }
        m_nCursor = index;
        if (m_nRequests < kRequestsPerPacket)
        {
            const int result = Ask(index + 1);
            ++m_nRequests;
            if (result == 0)
                return true; // the packet comes on the box socket
            if (BoxGone(result))
                return false;
        }
        Log("Error retrieving packet fropm Raspi! Packet No %u\n", index + 1);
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
    m_sBoxOnly.erase(index + 1);
    m_Table.SetReceived(index, static_cast<uint16_t>(m_Shape.Length(index + 1)), true);
    ++m_nPlaced;
    ++m_Status.nReplaced;
    return true;
}

bool CBoxScanReceiver::Conclude()
{
    if (m_ePhase == EPhase::Waiting || m_ePhase == EPhase::Draining || m_Shape.nTotal == 0 ||
        m_nPlaced < m_Shape.nTotal)
        return true;
    if (m_Watch.Waiting() || !m_vToConfirm.empty())
        return StartFetching();
    CheckComplete();
    return true;
}

void CBoxScanReceiver::Unwatch()
{
    for (uint32_t index = m_Watch.NextWaiting(1); index != 0; index = m_Watch.NextWaiting(index + 1))
    {
        m_Watch.Forget(index);
        if (m_Table.ReceivedSize(index - 1) == 0 || m_Table.IsFromBox(index - 1) || m_Table.IsReplacement(index - 1))
            continue; // the box's copy is (or will be) there, or the packet is replaced
        Log("UDP stream: packet %u, taken from one of the first datagrams, may be another of its number that was "
            "sent first and never came in its own place; the box is asked\n",
            index);
        if (index - 1 >= m_Table.Settled())
        {
            m_Table.Unset(index - 1);
            --m_nPlaced;
            LeaveToBox(index);
        }
        else
            m_vToConfirm.push_back(index);
    }
}

bool CBoxScanReceiver::Confirm(bool repeat)
{
    while (!m_vToConfirm.empty())
    {
        const uint32_t index = m_vToConfirm.back();
        if (m_nConfirming == index)
        {
            if (m_bAnswered)
            {
                // The copy has come: the same bytes, or the transfer was given up (see BoxAt).
                m_vToConfirm.pop_back();
                m_nConfirming = 0;
                continue;
            }
            if (!repeat)
                return true;
        }
        else
        {
            m_nConfirming = index;
            m_nRequests = 0;
        }
        const bool again = repeat;
        repeat = false;
        const int result = m_nRequests < kRequestsPerPacket ? Ask(index) : -1;
        ++m_nRequests;
        if (!again)
            m_bAnswered = false; // only a copy that comes now confirms it
        if (BoxGone(result))
            return false;
        if (result != 0)
        {
            Log("Error retrieving packet fropm Raspi! Packet No %u\n", index);
            Spoil("a packet handed on from one of the first datagrams cannot be confirmed by the box");
        }
        return true;
    }
    return FetchNext(false); // a position taken back meanwhile is fetched first
}

void CBoxScanReceiver::CheckComplete()
{
    if (m_ePhase == EPhase::Waiting || m_ePhase == EPhase::Draining || m_Shape.nTotal == 0 ||
        m_nPlaced < m_Shape.nTotal)
        return;
    m_ePhase = EPhase::Draining;
    DebugOut("Received %llu Bytes from camera\n", static_cast<unsigned long long>(m_nAnnounced));
}

} // namespace scustream
