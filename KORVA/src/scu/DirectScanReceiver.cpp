// Direct scan receiver: ordering, reorder window, loss declaration and zero-filled replacements.
#include "scu/DirectScanReceiver.h"

#include "scu/DebugOut.h"

#include <korvabase/LogToFile.h>

#include <algorithm>
#include <cstring>

namespace scustream
{

CDirectScanReceiver::CDirectScanReceiver(IPayloadTarget& target, SStreamStatus& status, const SLimits& limits)
    : m_Target(target), m_Status(status), m_Limits(limits), m_pSlots(std::make_unique<std::array<SSlot, kSlots>>()),
      m_pRing(std::make_unique<std::array<SDigest, kRing>>())
{
    m_Last.pPayload = std::make_unique<std::array<BYTE, kMaxDatagram>>();
    for (SDoubt& d : m_aDoubts)
        d.pPayload = std::make_unique<std::array<BYTE, kMaxDatagram>>();
}

void CDirectScanReceiver::Clear()
{
    m_nParked = 0;
    for (SSlot& slot : *m_pSlots)
        slot.nIndex = 0;
    m_Last.bHeld = false;
    m_nDoubts = 0;
    m_vCondemned.clear();
    m_nLostFrom = 1;
    m_nLostTo = 0;
    m_nProvisional = 0;
    m_Watch.Reset();
}

void CDirectScanReceiver::BeginTransfer(uint32_t announced)
{
    m_ePhase = EPhase::Receiving;
    m_nExpected = 1;
    m_nAnnounced = announced;
    m_nHanded = 0;
    m_Shape = STransferShape{};
    m_Shape.nAnnounced = announced;
    m_Vote.Reset(announced,
                 static_cast<uint32_t>(std::min<size_t>(m_Limits.nMaxPayload, kMaxDatagram - kSequenceBytes)));
    m_nArrivals = 0;
    m_nHighestSeen = 0;
    m_nWitnesses = 0;
    m_bWitnessesLost = false;
    m_bLastCame = false;
    m_bStopped = false;
    m_nOrderFront = 0;
    m_Front.Reset();
    Clear();
    m_pRing->fill(SDigest{});
    m_Status.nAnnounced = announced;
    m_Status.wWarnings = 0;
    m_Status.nState = RCV_RECEIVING;
    ++m_Status.nTransfers;
    DebugOut("SCU will transmit %u Bytes of image Data\n", announced);
}

bool CDirectScanReceiver::OnDatagram(const BYTE* data, size_t length)
{
    if (m_ePhase == EPhase::Waiting)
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

    SDataPacket d;
    if (!ReadDataPacket(data, length, d, m_Status))
        return true;
    const uint16_t sequence = d.wSequence;
    const BYTE* payload = d.pPayload;
    const uint32_t n = d.nLength;
    ++m_nArrivals;
    if (n > m_Limits.nMaxPayload || n > kMaxDatagram - kSequenceBytes)
    {
        ++m_Status.nOversized;
        DebugOut("UDP stream: packet %u with %u payload bytes is too long; dropped\n", sequence, n);
        return true;
    }
    if (m_Shape.nSize == 0)
        return Undecided(sequence, ExtendSequence(sequence, m_nExpected), payload, n);
    return Judge(sequence, payload, n, m_nArrivals);
}

bool CDirectScanReceiver::Undecided(uint16_t sequence, uint32_t index, const BYTE* payload, uint32_t n)
{
    // Nothing can be handed on before the packet size is known, not even packet 1: a cut first packet must not
    // set the offsets of the rest. The datagrams wait in the reorder window and are judged once it is known.
    for (SSlot& slot : *m_pSlots)
        if (slot.nIndex == index && slot.nLength == n && std::memcmp(slot.payload.data(), payload, n) == 0)
        {
            ++m_Status.nDuplicates; // the same datagram again backs nothing new, but it came twice
            slot.bTwice = true;
            return true;
        }
    if (index == 0)
    {
        // The far side of the numbers: the last packet, judged once the size is known.
        if (m_Last.bHeld)
        {
            if (m_Last.wSequence == sequence && m_Last.nLength == n &&
                std::memcmp(m_Last.pPayload->data(), payload, n) == 0)
            {
                ++m_Status.nDuplicates;
                m_Last.bTwice = true;
                return true;
            }
            // Another one (sent first too, far ahead): held beside it while there is room (above every number read
            // near, so that it makes room first), else it tells of its place all the same.
            const uint32_t far = 0x10000u + sequence;
            for (SSlot& slot : *m_pSlots)
                if (slot.nIndex == far && slot.nLength == n && std::memcmp(slot.payload.data(), payload, n) == 0)
                {
                    ++m_Status.nDuplicates;
                    slot.bTwice = true;
                    return true;
                }
            if (m_nParked < kSlots)
                Park(far, sequence, payload, n);
            else
                Witness(sequence, payload, n);
        }
        else
        {
            m_Last.bHeld = true;
            m_Last.bTwice = false;
            m_Last.wSequence = sequence;
            m_Last.nArrival = m_nArrivals;
            m_Last.nLength = n;
            std::memcpy(m_Last.pPayload->data(), payload, n);
        }
        return true;
    }
    m_Vote.Arrived(index, n);
    if (!m_Vote.Plausible(index, n))
    {
        ++m_Status.nMalformed; // no packet of this transfer, whatever its packet size
        return true;
    }
    const bool decided = m_Vote.Witness(index, n);
    if (m_nParked == kSlots)
    {
        // A full window keeps the lowest packets: those the transfer needs first.
        SSlot* highest = nullptr;
        for (SSlot& slot : *m_pSlots)
            if (slot.nIndex != 0 && (highest == nullptr || slot.nIndex > highest->nIndex))
                highest = &slot;
        ++m_Status.nMalformed;
        if (highest->nIndex <= index)
        {
            Witness(sequence, payload, n);
            return decided ? AdoptSize() : true;
        }
        Witness(highest->wSequence, highest->payload.data(), highest->nLength, highest->nArrival);
        highest->nIndex = 0;
        --m_nParked;
    }
    Park(index, sequence, payload, n);
    m_nHighestSeen = std::max(m_nHighestSeen, index);
    return decided ? AdoptSize() : true;
}

bool CDirectScanReceiver::AdoptSize()
{
    m_Shape.Set(m_nAnnounced, m_Vote.Size());
    DebugOut("UDP stream: packet size %u\n", m_Shape.nSize);
    // The datagrams held, judged in the order they came as if the size had been known.
    struct SHeld
    {
        uint16_t sequence;
        uint32_t arrival;
        std::vector<BYTE> payload;
    };
    std::vector<SHeld> held;
    for (const SSlot& slot : *m_pSlots)
        if (slot.nIndex != 0)
            for (int k = slot.bTwice ? 2 : 1; k > 0; --k)
                held.push_back({slot.wSequence, slot.nArrival,
                                std::vector<BYTE>(slot.payload.begin(), slot.payload.begin() + slot.nLength)});
    if (m_Last.bHeld)
        for (int k = m_Last.bTwice ? 2 : 1; k > 0; --k)
            held.push_back({m_Last.wSequence, m_Last.nArrival,
                            std::vector<BYTE>(m_Last.pPayload->begin(), m_Last.pPayload->begin() + m_Last.nLength)});
    std::stable_sort(held.begin(), held.end(), [](const SHeld& a, const SHeld& b) { return a.arrival < b.arrival; });
    Clear();
    m_Front.Reset();
    m_nOrderFront = 0;
    if (m_bWitnessesLost)
        return Spoil("too many datagrams came before the packet size was known to tell of every place");
    // All of them are judged before any is handed on: a copy with other bytes among them makes its place lost. The
    // ones that found no room tell of their places too.
    std::stable_sort(m_aWitnesses.begin(), m_aWitnesses.begin() + long(m_nWitnesses),
                     [](const SWitness& a, const SWitness& b) { return a.nArrival < b.nArrival; });
    m_bAdopting = true;
    size_t w = 0;
    for (const SHeld& h : held)
    {
        for (; w < m_nWitnesses && m_aWitnesses[w].nArrival < h.arrival && m_ePhase == EPhase::Receiving; ++w)
            Testify(m_aWitnesses[w]);
        if (m_ePhase != EPhase::Receiving)
            break;
        if (!Judge(h.sequence, h.payload.data(), static_cast<uint32_t>(h.payload.size()), h.arrival))
        {
            m_bAdopting = false;
            return false;
        }
    }
    for (; w < m_nWitnesses && m_ePhase == EPhase::Receiving; ++w)
        Testify(m_aWitnesses[w]);
    m_nWitnesses = 0;
    m_bAdopting = false;
    if (HandParked())
        Complete();
    return true;
}

void CDirectScanReceiver::Witness(uint16_t sequence, const BYTE* payload, uint32_t n, uint32_t arrival)
{
    if (m_nWitnesses == kWitnesses)
    {
        m_bWitnessesLost = true; // too many: every place counts as lost when judged
        return;
    }
    SWitness& w = m_aWitnesses[m_nWitnesses++];
    w.wSequence = sequence;
    w.nLength = n;
    w.nArrival = arrival != 0 ? arrival : m_nArrivals;
    w.nDigest = PayloadDigest(payload, n);
}

void CDirectScanReceiver::Testify(const SWitness& w)
{
    if (w.nLength > m_Shape.nSize)
        return;
    const SPlacing p = Place(m_Shape, w.wSequence, w.nLength, m_Front.Front(), w.nArrival);
    m_Front.Note(p);
    if (p.eKind == SPlacing::None || p.bCut || p.bFar)
        return;
    // Its bytes are not here to hand on: the place is lost unless another datagram brings the same bytes.
    const uint32_t index = p.aPlaces[0];
    if (Condemned(index))
        return;
    if (SSlot* slot = Parked(index))
    {
        if (PayloadDigest(slot->payload.data(), slot->nLength) != w.nDigest)
            Condemn(index, "a datagram that found no room has other bytes than the one parked");
        return;
    }
    if (index == m_Shape.nTotal && m_Last.bHeld && PayloadDigest(m_Last.pPayload->data(), m_Last.nLength) != w.nDigest)
    {
        Condemn(index, "a datagram that found no room has other bytes than the last packet held");
        return;
    }
    for (int i = 0; i < m_nDoubts; ++i)
        if (m_aDoubts[i].nIndex == index)
        {
            if (m_aDoubts[i].nDigest != w.nDigest)
                Condemn(index, "two datagrams that may be one packet have other bytes");
            return;
        }
    if (m_nDoubts == kDoubts)
    {
        Condemn(index, "too many datagrams whose bytes cannot be kept");
        return;
    }
    SDoubt& d = m_aDoubts[m_nDoubts++];
    d.nIndex = index;
    d.nDigest = w.nDigest;
    d.nLength = 0; // no bytes: never handed on
}

bool CDirectScanReceiver::Judge(uint16_t sequence, const BYTE* payload, uint32_t n, uint32_t arrival)
{
    const uint32_t front = m_Front.Front();
    if (n > m_Shape.nSize)
    {
        ++m_Status.nOversized;
        DebugOut("UDP stream: packet %u with %u payload bytes is too long; dropped\n", sequence, n);
        if (m_Vote.Observe(ExtendSequence(sequence, front + 1), n))
            return Spoil("packets longer than the packet size agree on another one");
        return true;
    }
    const SPlacing p = Place(m_Shape, sequence, n, front, arrival);
    if (m_Front.Note(p))
    {
        // The stream is far ahead: the datagrams that showed it were taken for none, and their places count as lost.
        m_nLostFrom = std::max(m_Front.JumpedFrom() + 1, m_nExpected);
        m_nLostTo = m_Front.Front();
    }
    if (p.eKind == SPlacing::Certain && p.aPlaces[0] == m_Shape.nTotal && (p.nNear != 0 || arrival <= kFirstArrivals))
    {
        // The last packet in its own place, or sent first (with its namesake far off): a doubt near the start
        // handed on in its namesake's place was no last packet.
        m_bLastCame = true;
        m_nProvisional = 0;
    }
    if (p.eKind == SPlacing::Doubt && p.bFirstLast)
        m_nOrderFront = std::max(m_nOrderFront, p.aPlaces[0]);
    switch (p.eKind)
    {
    case SPlacing::Certain:
        return OnCertain(p.aPlaces[0], payload, n, front, p.bAwaitNamesakes);
    case SPlacing::Doubt:
        return OnDoubt(p, payload, n);
    case SPlacing::None:
        break;
    }
    ++m_Status.nMalformed; // beyond the announced end, cut short, lengthened, or no packet of this transfer
    DebugOut("UDP stream: packet %u (%u bytes) has no place in the announced %llu bytes; dropped\n", sequence, n,
             static_cast<unsigned long long>(m_nAnnounced));
    if (m_Vote.Observe(ExtendSequence(sequence, front + 1), n))
        return Spoil("packets that do not fit the packet size agree on another one");
    return true;
}

bool CDirectScanReceiver::OnCertain(uint32_t index, const BYTE* payload, uint32_t n, uint32_t front,
                                    bool awaitNamesakes)
{
    if (m_Last.nAwait != 0)
    {
        // A namesake of the last packet held came in its own place: it was not sent first.
        int kept = 0;
        for (int i = 0; i < m_Last.nAwait; ++i)
            if (m_Last.aAwait[i] != index)
                m_Last.aAwait[kept++] = m_Last.aAwait[i];
        m_Last.nAwait = kept;
    }
    if (m_Watch.Waiting())
        m_Watch.Came(index);
    if (Condemned(index))
    {
        ++m_Status.nDuplicates; // its place counts as lost already
        return true;
    }
    if (index < m_nExpected)
        return LateCopy(index, payload, n);
    if (m_nDoubts != 0 && DoubtsDiffer(index, PayloadDigest(payload, n)))
    {
        Condemn(index, "a packet taken for certain differs from a datagram that may have been it");
        return true;
    }
    if (index == m_Shape.nTotal)
        return OnLast(payload, n, front, awaitNamesakes);
    if (awaitNamesakes)
        m_Watch.Await(m_Shape, index);
    return Take(index, payload, n, front);
}

bool CDirectScanReceiver::OnDoubt(const SPlacing& p, const BYTE* payload, uint32_t n)
{
    ++m_Status.nUncertain;
    if (p.bCut)
    {
        // The short last packet sent first, or a copy cut to its length of a packet near the stream: kept, and
        // taken only if nothing shows it to be a cut one before the stream reaches the last place.
        if (Condemned(m_Shape.nTotal))
            return true;
        if (!m_Last.bHeld)
            KeepLast(payload, n, true);
        else if (!m_Last.bDoubtful && (m_Last.nLength != n || std::memcmp(m_Last.pPayload->data(), payload, n) != 0))
            Condemn(m_Shape.nTotal, "a copy of the last packet with other bytes may have been it");
        return true;
    }
    const uint64_t digest = PayloadDigest(payload, n);
    if (!p.bFirstLast)
    {
        // Far from the stream (a long delay): no place of its number can be told. It only shows a packet handed
        // on with other bytes.
        for (int i = 0; i < p.nPlaces; ++i)
            if (HandedOtherwise(p.aPlaces[i], digest))
                return Spoil("a datagram far from the stream has the number of a packet handed on and other bytes");
        return true;
    }
    // Near the stream, or the last packet sent first.
    const uint32_t index = p.aPlaces[0];
    if (Condemned(index))
        return true;
    if (index < m_nExpected)
    {
        if (HandedOtherwise(index, digest))
            return Spoil("a datagram that may be a packet handed on has other bytes");
        return true;
    }
    if (SSlot* slot = Parked(index))
    {
        if (slot->nLength != n || std::memcmp(slot->payload.data(), payload, n) != 0)
            Condemn(index, "a datagram that may be a packet parked has other bytes");
        return true;
    }
    for (int i = 0; i < m_nDoubts; ++i)
        if (m_aDoubts[i].nIndex == index)
        {
            if (m_aDoubts[i].nDigest != digest)
                Condemn(index, "two datagrams that may be one packet have other bytes");
            return true; // the same bytes again (a copy, or both packets carry them)
        }
    if (m_nDoubts == kDoubts)
    {
        Condemn(index, "too many datagrams whose place cannot be told");
        return true;
    }
    SDoubt& d = m_aDoubts[m_nDoubts++];
    d.nIndex = index;
    d.nDigest = digest;
    d.nLength = n;
    std::memcpy(d.pPayload->data(), payload, n);
    return true;
}

bool CDirectScanReceiver::HandedOtherwise(uint32_t index, uint64_t digest) const
{
    const SDigest& e = (*m_pRing)[index & (kRing - 1)];
    return index < m_nExpected && e.nIndex == index && e.bData && e.nDigest != digest;
}

bool CDirectScanReceiver::LateCopy(uint32_t index, const BYTE* payload, uint32_t n)
{
    const SDigest& e = (*m_pRing)[index & (kRing - 1)];
    if (e.nIndex == index && e.bData)
    {
        if (PayloadDigest(payload, n) != e.nDigest)
            return Spoil("a copy with other bytes of a packet already handed on came");
        if (index == m_nProvisional)
            m_nProvisional = 0; // a copy of it taken for certain: those are its bytes
    }
    ++m_Status.nDuplicates;
    return true;
}

bool CDirectScanReceiver::Condemned(uint32_t index) const
{
    if (index >= m_nLostFrom && index <= m_nLostTo)
        return true;
    for (const uint32_t c : m_vCondemned)
        if (c == index)
            return true;
    return false;
}

void CDirectScanReceiver::Condemn(uint32_t index, const char* why)
{
    if (Condemned(index))
        return;
    Log("UDP stream: %s; packet %u counts as lost\n", why, index);
    m_vCondemned.push_back(index);
    if (index >= m_nExpected)
        m_Watch.Forget(index);
    if (SSlot* slot = Parked(index))
    {
        slot->nIndex = 0;
        --m_nParked;
    }
    if (index == m_Shape.nTotal)
        m_Last.bHeld = false;
    int kept = 0;
    for (int i = 0; i < m_nDoubts; ++i)
        if (m_aDoubts[i].nIndex != index)
            std::swap(m_aDoubts[kept++], m_aDoubts[i]);
    m_nDoubts = kept;
}

bool CDirectScanReceiver::DoubtsDiffer(uint32_t index, uint64_t digest) const
{
    for (int i = 0; i < m_nDoubts; ++i)
        if (m_aDoubts[i].nIndex == index && m_aDoubts[i].nDigest != digest)
            return true;
    return false;
}

void CDirectScanReceiver::NoteArrival(uint32_t index, uint32_t front)
{
    // A doubt near the stream took its place in the order the packets came.
    if (index != std::max(front, m_nOrderFront) + 1)
    {
        Log("Received UDP paket %u, expected UDP packet:%u\n", index, m_nExpected);
        m_Status.Warn(WARN_OUT_OF_ORDER);
    }
}

bool CDirectScanReceiver::Take(uint32_t index, const BYTE* payload, uint32_t n, uint32_t front)
{
    if (index > m_nExpected + kNear)
    {
        if (index > m_Front.Front() + 1 + kNear || m_bAdopting)
        {
            // Sent first, or after a burst of losses (a run of such datagrams moves the stream there): kept while
            // the window has room to spare for packets reordered near the stream, else lost with the packets
            // before it.
            if (m_nParked >= (m_bAdopting ? kSlots : kMaxParked - 2) && Parked(index) == nullptr)
            {
                ++m_Status.nMalformed;
                return true;
            }
        }
        else
        {
            // The stream is here (after a burst of losses longer than the window): what is missing before it is lost.
            Log("Received UDP paket %u far ahead of the expected one, %u; marking packets as lost!\n", index,
                m_nExpected);
            while (m_ePhase == EPhase::Receiving && index > m_nExpected + kNear)
            {
                if (!DeclareLost(std::min(LowestParked(), index), index))
                    return m_Status.nState != RCV_CONSEC_LIMIT && m_Status.nState != RCV_TOTAL_LIMIT;
                if (!HandParked())
                    return true;
            }
            if (m_ePhase != EPhase::Receiving)
                return true;
        }
    }
    if (SSlot* slot = Parked(index))
    {
        if (slot->nLength == n && std::memcmp(slot->payload.data(), payload, n) == 0)
            ++m_Status.nDuplicates;
        else
            Condemn(index, "two copies of a packet have other bytes");
        return true;
    }
    NoteArrival(index, front);
    if (index == m_nExpected && !m_bAdopting)
    {
        if (!Hand(payload, n, false))
            return true;
        ++m_nExpected;
        if (HandParked())
            Complete();
        return true;
    }
    if (m_nParked < kMaxParked || (m_bAdopting && m_nParked < kSlots))
    {
        Park(index, static_cast<uint16_t>(index & 0xFFFF), payload, n);
        return true;
    }
    // A full window: what is missing before the lowest parked packet is lost.
    Log("Too many UDP packets out of sequence, expected %u, received:%u, Marking packet as lost!\n", m_nExpected,
        index);
    if (!DeclareLost(std::min(LowestParked(), index), index))
        return m_Status.nState != RCV_CONSEC_LIMIT && m_Status.nState != RCV_TOTAL_LIMIT;
    if (m_ePhase != EPhase::Receiving)
        return true;
    if (index == m_nExpected)
    {
        if (!Hand(payload, n, false))
            return true;
        ++m_nExpected;
    }
    else
        Park(index, static_cast<uint16_t>(index & 0xFFFF), payload, n); // five were parked: room for a sixth
    if (HandParked())
        Complete();
    return true;
}

bool CDirectScanReceiver::OnLast(const BYTE* payload, uint32_t n, uint32_t front, bool awaitNamesakes)
{
    const uint32_t total = m_Shape.nTotal;
    if (m_Last.bHeld)
    {
        if (m_Last.nLength == n && std::memcmp(m_Last.pPayload->data(), payload, n) == 0)
        {
            ++m_Status.nDuplicates;
            if (!awaitNamesakes)
                m_Last.nAwait = 0; // the same bytes in its own place
        }
        else if (m_Last.bDoubtful || (m_Last.nAwait != 0 && !awaitNamesakes))
        {
            // The one kept was a cut copy, or a namesake sent first: this is the last packet.
            KeepLast(payload, n, false);
            if (awaitNamesakes)
                m_Last.nAwait = Namesakes(m_Shape, m_Last.aAwait);
        }
        else
            Condemn(total, "two copies of the last packet have other bytes");
        return true;
    }
    NoteArrival(total, front);
    KeepLast(payload, n, false);
    if (awaitNamesakes)
        m_Last.nAwait = Namesakes(m_Shape, m_Last.aAwait);
    if (m_nParked < kMaxParked || total == m_nExpected || m_bAdopting)
        return true;
    // A full window and the last packet: what is missing before the lowest parked packet is lost.
    Log("Too many UDP packets out of sequence, expected %u, received:%u, Marking packet as lost!\n", m_nExpected,
        total);
    if (!DeclareLost(LowestParked(), total))
        return m_Status.nState != RCV_CONSEC_LIMIT && m_Status.nState != RCV_TOTAL_LIMIT;
    if (HandParked())
        Complete();
    return true;
}

void CDirectScanReceiver::KeepLast(const BYTE* payload, uint32_t n, bool doubtful)
{
    m_Last.bHeld = true;
    m_Last.bDoubtful = doubtful;
    m_Last.nAwait = 0;
    m_Last.nLength = n;
    std::memmove(m_Last.pPayload->data(), payload, n);
}

int CDirectScanReceiver::LoneDoubt(uint32_t index) const
{
    // With a last packet held that came first, the doubt may have been the last one too; one whose bytes were not
    // kept cannot be handed on.
    for (int i = 0; i < m_nDoubts; ++i)
        if (m_aDoubts[i].nIndex == index)
            return m_Last.bHeld || m_aDoubts[i].nLength == 0 ? -1 : i;
    return -1;
}

bool CDirectScanReceiver::TakeLoneDoubt()
{
    const int found = LoneDoubt(m_nExpected);
    if (found < 0)
        return false;
    // Only this datagram may be the packet here, unless it was the last packet sent first: handed on, and the
    // transfer then needs the last packet in its own place.
    Log("UDP stream: packet %u taken from a datagram that may have been the last packet; the last packet must come "
        "in its own place\n",
        m_nExpected);
    const SDoubt& d = m_aDoubts[found];
    if (!Hand(d.pPayload->data(), d.nLength, false))
        return false;
    if (!m_bLastCame)
        m_nProvisional = m_nExpected;
    if (m_nExpected <= kFirstPlaces)
        m_Watch.Await(m_Shape, m_nExpected); // a doubt comes among the first datagrams
    ++m_nExpected;
    return true;
}

bool CDirectScanReceiver::Spoil(const char* why)
{
    Log("UDP stream: %s; the transfer cannot be completed\n", why);
    m_ePhase = EPhase::Waiting; // until the next start packet; the state stays "receiving"
    Clear();
    return true;
}

bool CDirectScanReceiver::Flush()
{
    if (m_ePhase == EPhase::Waiting)
        return true; // nothing under way
    m_bStopped = true;
    if (m_Shape.nSize == 0)
    {
        // Without the packet size no packet has a place: the transfer cannot be completed, the byte count stays
        // short and the link reports the scan failed. A transfer of a few packets that have all come, none of
        // them contradicting it, is told now.
        if (!m_Vote.Decide(true))
        {
            Log("Scan stopped before the packet size of the transfer was known; nothing can be repaired\n");
            return true;
        }
        if (!AdoptSize())
            return m_Status.nState != RCV_CONSEC_LIMIT && m_Status.nState != RCV_TOTAL_LIMIT;
    }
    const uint32_t total = m_Shape.nTotal;
    while (m_ePhase == EPhase::Receiving && m_nExpected <= total)
    {
        if (m_nExpected == total && m_Last.bHeld && m_Last.bDoubtful)
        {
            Log("UDP stream: the last packet cannot be told from a cut copy of a packet of its number; taken as "
                "lost\n");
            m_Last.bHeld = false;
        }
        uint32_t low = m_nParked > 0 ? LowestParked() : total + 1;
        if (m_Last.bHeld)
            low = std::min(low, total);
        if (low > m_nExpected)
        {
            Log("Scan stopped with packets missing, expected %u; marking them as lost\n", m_nExpected);
            if (!DeclareLost(low, 0))
                return m_Status.nState != RCV_CONSEC_LIMIT && m_Status.nState != RCV_TOTAL_LIMIT;
        }
        if (!HandParked())
            return true;
        Complete();
    }
    return true;
}

bool CDirectScanReceiver::LastMayGo()
{
    if (m_Watch.Waiting())
        return !Spoil("a packet of the number of one taken from the first datagrams did not come in its own place: "
                      "sent first, it may have been the one taken");
    if (m_nProvisional == 0)
        return true;
    return !Spoil("the last packet did not come in its own place: the packet taken in its namesake's place may "
                  "have been it");
}

bool CDirectScanReceiver::Hand(const BYTE* data, uint32_t length, bool replacement)
{
    const uint32_t index = m_nExpected;
    SDigest& e = (*m_pRing)[index & (kRing - 1)];
    e.nIndex = index;
    e.bData = !replacement && data != nullptr;
    e.nDigest = e.bData ? PayloadDigest(data, length) : 0;
    if (m_nDoubts != 0)
    {
        int kept = 0;
        for (int i = 0; i < m_nDoubts; ++i)
            if (m_aDoubts[i].nIndex != index)
                std::swap(m_aDoubts[kept++], m_aDoubts[i]);
        m_nDoubts = kept;
    }
    if (!m_Target.CopyPayload(data, length, replacement))
    {
        // The transfer cannot be completed in order any more: state 3 until the next start packet.
        m_Status.nState = RCV_NO_BUFFER;
        m_ePhase = EPhase::Waiting;
        Clear();
        return false;
    }
    m_nHanded += length;
    return true;
}

bool CDirectScanReceiver::DeclareLost(uint32_t upTo, uint32_t current)
{
    // A doubt near the stream in the gap is taken in its place, not lost.
    uint32_t gap = upTo - m_nExpected;
    for (int i = 0; i < m_nDoubts; ++i)
        if (m_aDoubts[i].nIndex >= m_nExpected && m_aDoubts[i].nIndex < upTo && gap > 0 &&
            LoneDoubt(m_aDoubts[i].nIndex) == i)
            --gap;
    m_nLossTotal = gap > 0xFFFFFFFFu - m_nLossTotal ? 0xFFFFFFFFu : m_nLossTotal + gap;
    if (gap <= m_Limits.wMaxConsecutive && m_nLossTotal <= m_Limits.wMaxTotal)
    {
        if (gap > 0)
        {
            m_Status.Warn(WARN_LOST_REPLACED);
            Log("Creating %u packets of dummy data, start(current):%u, expected: %u end:%u!\n", gap, current,
                m_nExpected, upTo);
        }
        while (m_nExpected < upTo)
        {
            if (TakeLoneDoubt())
                continue;
            if (m_ePhase != EPhase::Receiving || (m_nExpected == m_Shape.nTotal && !LastMayGo()))
                return false;
            m_Status.Warn(WARN_LOST_REPLACED);
            if (!Hand(nullptr, m_Shape.Length(m_nExpected), true))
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
    m_ePhase = EPhase::Waiting;
    return false;
}

bool CDirectScanReceiver::HandParked()
{
    bool found = true;
    while (found && m_ePhase == EPhase::Receiving && (m_nParked > 0 || m_Last.bHeld))
    {
        found = false;
        if (m_Last.bHeld && !m_Last.bDoubtful && m_nExpected == m_Shape.nTotal)
        {
            // The last packet goes at the scan stop: until then a copy with other bytes of one handed on may come.
            if (!m_bStopped)
                break;
            if (m_Last.nAwait != 0)
            {
                // A namesake did not come in its own place: it may have been sent first, and be this one.
                Log("UDP stream: the last packet, sent first, cannot be told from packet %u sent first; taken as "
                    "lost\n",
                    m_Last.aAwait[0]);
                m_Last.bHeld = false;
                break;
            }
            if (!LastMayGo())
                return false;
            Log("UDP-Thread: Repaired data buffer at msg no: %u NoOfBytes: %u\n", m_nExpected, m_Last.nLength);
            m_Last.bHeld = false;
            if (!Hand(m_Last.pPayload->data(), m_Last.nLength, false))
                return false;
            ++m_nExpected;
            found = true;
            continue;
        }
        if (SSlot* slot = Parked(m_nExpected))
        {
            Log("UDP-Thread: Repaired data buffer at msg no: %u NoOfBytes: %u\n", slot->nIndex,
                static_cast<unsigned>(slot->nLength));
            slot->nIndex = 0;
            --m_nParked;
            if (!Hand(slot->payload.data(), slot->nLength, false))
                return false;
            ++m_nExpected;
            found = true;
        }
    }
    return m_ePhase == EPhase::Receiving;
}

CDirectScanReceiver::SSlot* CDirectScanReceiver::Parked(uint32_t index)
{
    if (m_nParked == 0)
        return nullptr;
    for (SSlot& slot : *m_pSlots)
        if (slot.nIndex == index)
            return &slot;
    return nullptr;
}

uint32_t CDirectScanReceiver::LowestParked() const
{
    uint32_t low = 0xFFFFFFFFu;
    for (const SSlot& slot : *m_pSlots)
        if (slot.nIndex != 0)
            low = std::min(low, slot.nIndex);
    return low;
}

int CDirectScanReceiver::Park(uint32_t index, uint16_t sequence, const BYTE* data, uint32_t length)
{
    for (int i = 0; i < kSlots; ++i)
    {
        SSlot& slot = (*m_pSlots)[i];
        if (slot.nIndex != 0)
            continue;
        slot.nIndex = index;
        slot.wSequence = sequence;
        slot.nLength = static_cast<uint16_t>(length);
        slot.nArrival = m_nArrivals;
        slot.bTwice = false;
        std::memcpy(slot.payload.data(), data, length);
        ++m_nParked;
        return i;
    }
    return -1;
}

bool CDirectScanReceiver::Complete()
{
    if (m_ePhase != EPhase::Receiving || m_nHanded < m_nAnnounced)
        return false;
    DebugOut("Received %llu Bytes from camera\n", static_cast<unsigned long long>(m_nHanded));
    Clear();
    m_ePhase = EPhase::Waiting;
    m_Status.nState = RCV_READY;
    return true;
}

} // namespace scustream
