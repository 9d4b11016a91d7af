// Deciding a transfer's packet size from its packets.
#include "scu/PacketSizeVote.h"

#include <algorithm>

namespace scustream
{

// Finds the packet size of one transfer by letting each packet, given as an index and a length,
// back the sizes it would fit. Witness decides once one size leads by enough, while Decide settles
// transfers of few packets by completeness and also weighs what Arrived noted. After a decision
// these three change nothing more, and Observe watches whether later packets back another size.
// Reset comes before each transfer, as the others judge by the byte count and payload limit it
// stores.
void CPacketSizeVote::Reset(uint64_t announced, uint32_t maxPayload, int lead)
{
    m_nLead = std::max(lead, static_cast<int>(kLead));
    m_nAnnounced = announced;
    m_nMaxPayload = maxPayload;
    m_nSize = 0;
    m_nDecidedScore = 0;
    m_Witnesses.count = 0;
    m_nHighestIndex = 0;
    m_Arrivals.count = 0;
    m_nObserved = 0;
    m_nNextObserved = 0;
}

uint32_t CPacketSizeVote::Packets(uint64_t announced, uint32_t size)
{
    return size == 0 ? 0u : static_cast<uint32_t>((announced + size - 1) / size);
}

// Exactly one length fits each index: 10 bytes at size 4 make three packets, of 4, 4 and 2 bytes.
bool CPacketSizeVote::Fits(uint64_t announced, uint32_t size, uint32_t index, uint32_t length)
{
    if (size == 0 || index == 0 || length == 0 || length > size)
        return false;
    const uint64_t packets = (announced + size - 1) / size;
    if (index > packets)
        return false;
    if (index < packets)
        return length == size;
    return length == announced - (packets - 1) * size;
}

bool CPacketSizeVote::Plausible(uint32_t index, uint32_t length) const
{
    if (index == 0 || length == 0 || length > m_nMaxPayload)
        return false;
    // A short last packet passes here too: packet 3 with 2 of 10 bytes gives 6. The product is
    // 64-bit so that it cannot wrap.
    if (uint64_t(index) * length <= m_nAnnounced)
        return true; // a full packet of this size
    // Returning here also keeps the division by index - 1 below from dividing by zero.
    if (index == 1)
        return length == m_nAnnounced;
    if (m_nAnnounced <= length || (m_nAnnounced - length) % (index - 1) != 0)
        return false;
    const uint64_t size = (m_nAnnounced - length) / (index - 1);
    return size >= length && size <= m_nMaxPayload; // the last packet of that size
}

bool CPacketSizeVote::SWitnesses::Add(uint32_t index, uint32_t length)
{
    for (int i = 0; i < count; ++i)
        if (at[i].index == index && at[i].length == length)
            return false; // a duplicate backs nothing new
    if (count == kMaxWitnesses)
    {
        // The oldest entry makes room, so the list holds the latest distinct packets in order of
        // arrival.
        for (int i = 1; i < count; ++i)
            at[i - 1] = at[i];
        --count;
    }
    at[count++] = {index, length};
    return true;
}

// One packet can back two sizes: of 10 bytes, packet 3 with 2 bytes fits size 2 (third of five)
// and size 4 (last of three).
int CPacketSizeVote::Score(const SWitnesses& w, uint32_t size) const
{
    int score = 0;
    for (int i = 0; i < w.count; ++i)
        if (Fits(m_nAnnounced, size, w.at[i].index, w.at[i].length))
            ++score;
    return score;
}

// Offers only sizes that some witness suggests, at most two from each, which is what bounds seen.
template <class F> void CPacketSizeVote::EachSize(const SWitnesses& w, F&& f) const
{
    uint32_t seen[2 * kMaxWitnesses] = {};
    int nSeen = 0;
    const auto consider = [&](uint64_t size) {
        if (size == 0 || size > m_nMaxPayload)
            return;
        // A size offered twice would become its own runner-up in Best and wipe out its lead.
        for (int i = 0; i < nSeen; ++i)
            if (seen[i] == size)
                return;
        seen[nSeen++] = static_cast<uint32_t>(size);
        f(static_cast<uint32_t>(size));
    };
    for (int i = 0; i < w.count; ++i)
    {
        const SWitness& x = w.at[i];
        consider(x.length);
        // Read as the last packet, the rest is shared equally by those before it: (10 - 2) / (3 -
        // 1) = 4.
        if (x.index > 1 && m_nAnnounced > x.length && (m_nAnnounced - x.length) % (x.index - 1) == 0)
            consider((m_nAnnounced - x.length) / (x.index - 1));
    }
}

// On a tie the size offered first stays best, but second equals its score, so the margin is 0.
CPacketSizeVote::SBest CPacketSizeVote::Best(const SWitnesses& w) const
{
    SBest best;
    EachSize(w, [&](uint32_t size) {
        const int score = Score(w, size);
        if (score > best.score)
        {
            best.second = best.score;
            best.score = score;
            best.size = size;
        }
        else if (score > best.second)
            best.second = score;
    });
    return best;
}

void CPacketSizeVote::Arrived(uint32_t index, uint32_t length)
{
    // No size has more packets than announced bytes: an index beyond them is no packet of the transfer.
    if (m_nSize == 0 && index != 0 && length != 0 && index <= m_nAnnounced)
    {
        m_nHighestIndex = std::max(m_nHighestIndex, index);
        m_Arrivals.Add(index, length);
    }
}

// Returns whether the size is known, not whether this packet counted.
bool CPacketSizeVote::Witness(uint32_t index, uint32_t length)
{
    if (m_nSize != 0)
        return true;
    if (!Plausible(index, length) || !m_Witnesses.Add(index, length))
        return false;
    const SBest best = Best(m_Witnesses);
    // If m_nLead were 3, scores of 5 and 2 would decide, but 5 and 3 or 4 and 0 would not.
    if (best.score >= m_nLead + 2 && best.score - best.second >= m_nLead)
    {
        m_nSize = best.size;
        m_nDecidedScore = best.score;
    }
    return m_nSize != 0;
}

bool CPacketSizeVote::Decide(bool strict)
{
    if (m_nSize != 0)
        return true;
    // A size whose every packet has come, with no packet beyond its last (a copy of one of its packets in another
    // length is a damaged one); decided when it is the only such size.
    uint32_t found = 0;
    int count = 0;
    EachSize(m_Witnesses, [&](uint32_t size) {
        const uint32_t packets = Packets(m_nAnnounced, size);
        // Witnesses are distinct and one length fits each index, so a score equal to the packet
        // count means that none is missing.
        if (packets > static_cast<uint32_t>(kMaxWitnesses) || packets < m_nHighestIndex ||
            static_cast<uint32_t>(Score(m_Witnesses, size)) != packets)
            return;
        for (int i = 0; i < m_Witnesses.count; ++i)
            if (m_Witnesses.at[i].index > packets)
                return;
        for (int i = 0; strict && i < m_Arrivals.count; ++i)
            if (!Fits(m_nAnnounced, size, m_Arrivals.at[i].index, m_Arrivals.at[i].length))
                return;
        found = size;
        ++count;
    });
    // Two complete sizes leave the transfer undecided.
    if (count == 1)
    {
        m_nSize = found;
        m_nDecidedScore = static_cast<int>(Packets(m_nAnnounced, found));
    }
    return m_nSize != 0;
}

// Returns true when recent packets speak for another size; the decided size itself stays as it is.
bool CPacketSizeVote::Observe(uint32_t index, uint32_t length)
{
    if (m_nSize == 0)
        return false;
    const bool fits = Fits(m_nAnnounced, m_nSize, index, length);
    if (!fits && !Plausible(index, length))
        return false; // from elsewhere: it backs no size
    // A ring of the latest packets, so old ones stop counting for either side.
    m_aObserved[m_nNextObserved] = {index, length, fits};
    m_nNextObserved = (m_nNextObserved + 1) % kMaxWitnesses;
    m_nObserved = std::min(m_nObserved + 1, static_cast<int>(kMaxWitnesses));
    if (fits)
        return false;
    SWitnesses others;
    int fitting = 0;
    for (int i = 0; i < m_nObserved; ++i)
        if (m_aObserved[i].fits)
            ++fitting;
        else
            others.Add(m_aObserved[i].index, m_aObserved[i].length);
    const SBest best = Best(others);
    return best.score >= m_nLead + 2 && best.score >= fitting + m_nLead;
}

} // namespace scustream
