// Deciding a transfer's packet size from its packets.
#include "scu/PacketSizeVote.h"

namespace scustream
{

void CPacketSizeVote::Reset(uint64_t announced, uint32_t maxPayload)
{
    m_nAnnounced = announced;
    m_nMaxPayload = maxPayload;
    m_nSize = 0;
    m_nCount = 0;
}

uint32_t CPacketSizeVote::Packets(uint64_t announced, uint32_t size)
{
    return size == 0 ? 0u : static_cast<uint32_t>((announced + size - 1) / size);
}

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
    if (uint64_t(index) * length <= m_nAnnounced)
        return true; // a full packet of this size
    if (index == 1)
        return length == m_nAnnounced;
    if (m_nAnnounced <= length || (m_nAnnounced - length) % (index - 1) != 0)
        return false;
    const uint64_t size = (m_nAnnounced - length) / (index - 1);
    return size >= length && size <= m_nMaxPayload; // the last packet of that size
}

int CPacketSizeVote::Score(uint32_t size) const
{
    int score = 0;
    for (int i = 0; i < m_nCount; ++i)
        if (Fits(m_nAnnounced, size, m_aWitness[i].index, m_aWitness[i].length))
            ++score;
    return score;
}

bool CPacketSizeVote::Witness(uint32_t index, uint32_t length)
{
    if (m_nSize != 0)
        return true;
    if (index == 0 || length == 0 || length > m_nMaxPayload)
        return false;
    // The whole transfer in one packet.
    if (index == 1 && length == m_nAnnounced)
    {
        m_nSize = length;
        return true;
    }
    if (!Plausible(index, length))
        return false;
    for (int i = 0; i < m_nCount; ++i)
        if (m_aWitness[i].index == index && m_aWitness[i].length == length)
            return false; // a duplicate backs nothing new
    if (m_nCount == kMaxWitnesses)
    {
        for (int i = 1; i < m_nCount; ++i)
            m_aWitness[i - 1] = m_aWitness[i];
        --m_nCount;
    }
    m_aWitness[m_nCount++] = {index, length};

    // Every size some witness fits: its own length as a full packet, or the size that makes it the last one.
    uint32_t best = 0;
    int bestScore = 0;
    bool tie = false;
    const auto consider = [&](uint64_t size) {
        if (size == 0 || size > m_nMaxPayload)
            return;
        const int score = Score(static_cast<uint32_t>(size));
        if (static_cast<uint32_t>(size) == best)
            return;
        if (score > bestScore)
        {
            best = static_cast<uint32_t>(size);
            bestScore = score;
            tie = false;
        }
        else if (score == bestScore)
            tie = true;
    };
    for (int i = 0; i < m_nCount; ++i)
    {
        const SWitness& w = m_aWitness[i];
        consider(w.length);
        if (w.index > 1 && m_nAnnounced > w.length && (m_nAnnounced - w.length) % (w.index - 1) == 0)
            consider((m_nAnnounced - w.length) / (w.index - 1));
    }
    if (bestScore >= 2 && !tie)
        m_nSize = best;
    return m_nSize != 0;
}

} // namespace scustream
