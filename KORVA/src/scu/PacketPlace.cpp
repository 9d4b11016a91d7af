// Where a data packet belongs, from its number, its length and where the stream is.
#include "scu/PacketPlace.h"

#include <cstring>

namespace scustream
{
namespace
{
bool Near(uint32_t index, uint32_t reference)
{
    const int64_t d = int64_t(index) - int64_t(reference);
    return d >= -int64_t(kNear) && d <= int64_t(kNear);
}

// The smallest packet index of a sequence number.
uint32_t FirstOfNumber(uint16_t sequence)
{
    return sequence == 0 ? 0x10000u : sequence;
}

uint64_t Rotl(uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}
} // namespace

void STransferShape::Set(uint64_t announced, uint32_t size)
{
    nAnnounced = announced;
    nSize = size;
    nTotal = size == 0 ? 0u : static_cast<uint32_t>((announced + size - 1) / size);
    nLast = nTotal == 0 ? 0u : static_cast<uint32_t>(announced - uint64_t(nTotal - 1) * size);
}

uint32_t STransferShape::Length(uint32_t index) const
{
    if (index == 0 || index > nTotal)
        return 0;
    return index == nTotal ? nLast : nSize;
}

SPlacing Place(const STransferShape& s, uint16_t sequence, uint32_t length, uint32_t front, uint32_t arrival)
{
    SPlacing p;
    if (s.nTotal == 0 || length == 0 || length > s.nSize)
        return p;
    const bool whole = length == s.nSize;
    const bool lastNumber = sequence == static_cast<uint16_t>(s.nTotal & 0xFFFF);
    if (!whole && !(lastNumber && length == s.nLast))
        return p; // shorter than a packet, and not the last one: cut
    const uint32_t reference = front + 1;
    const auto certain = [&p](uint32_t index, bool near) {
        p.eKind = SPlacing::Certain;
        p.nPlaces = 1;
        p.aPlaces[0] = index;
        p.nNear = near ? index : 0;
        return p;
    };
    // A packet far ahead of the stream came early (sent first), or after a burst of losses (see CStreamFront).
    const auto unique = [&](uint32_t index) {
        certain(index, Near(index, reference));
        if (index > reference + kNear && index != s.nTotal)
            p.nAhead = index;
        return p;
    };
    if (s.nTotal <= 0x10000)
    {
        // A number names one packet.
        const uint32_t index = whole ? FirstOfNumber(sequence) : s.nTotal;
        if (!s.Fits(index, length))
            return p;
        return unique(index);
    }

    // The last packet, sent first, may be this one.
    const bool firstLast = lastNumber && arrival <= kFirstArrivals;
    if (!whole)
    {
        // The short last packet, or a copy cut to its length of a packet of its number near the stream.
        if (Near(s.nTotal, reference))
            return certain(s.nTotal, true);
        if (!firstLast)
            return p; // in the middle of the stream the last packet is not sent: a cut copy, or one long delayed
        for (uint64_t t = FirstOfNumber(sequence); t < s.nTotal; t += 0x10000)
            if (Near(static_cast<uint32_t>(t), reference))
            {
                p.eKind = SPlacing::Doubt;
                p.nPlaces = 1;
                p.aPlaces[0] = s.nTotal;
                p.bCut = true;
                return p;
            }
        certain(s.nTotal, false);
        p.bAwaitNamesakes = true;
        return p;
    }

    if (!lastNumber)
    {
        // A number that only one packet of the transfer carries (beyond the last packet's namesakes' numbers).
        const uint32_t only = FirstOfNumber(sequence);
        if (uint64_t(only) + 0x10000 > s.nTotal)
        {
            if (!s.Fits(only, length))
                return p;
            return unique(only);
        }
    }
    const uint32_t r = ExtendSequence(sequence, reference); // the nearest reading, 0 before packet 1
    if (r != 0 && r <= s.nTotal && Near(r, reference))
    {
        if (!s.Fits(r, length))
            return p; // a whole packet's length where only the short last packet fits: lengthened
        if (arrival <= kFirstArrivals && uint64_t(r) + 0x10000 < s.nTotal)
        {
            // Among the first datagrams: a packet of its number beyond it may have been sent first.
            if (r > kFirstPlaces)
                return p;
            p.bAwaitNamesakes = true;
        }
        if (!firstLast || r == s.nTotal)
            return certain(r, true);
        // Near the stream, or the last packet sent first (whole, or lengthened to a whole packet's length).
        p.eKind = SPlacing::Doubt;
        p.nPlaces = 1;
        p.aPlaces[0] = r;
        if (s.nLast == s.nSize)
            p.aPlaces[p.nPlaces++] = s.nTotal;
        p.bFirstLast = true;
        return p; // not where the stream is, for certain
    }
    if (firstLast && s.nLast == s.nSize)
    {
        certain(s.nTotal, false); // the last packet, sent first: its namesakes are far off
        p.bAwaitNamesakes = true;
        return p;
    }
    if (r > reference)
        p.nAhead = r;
    if (arrival <= kFirstArrivals)
        return p; // nothing comes long delayed among the first datagrams; far ahead they follow a burst of losses
    // Far from the stream: a long delay (a burst of losses longer than kNear shows as a run of such datagrams, see
    // CStreamFront). Any place of its number behind the stream may be it.
    for (uint64_t t = FirstOfNumber(sequence); t <= s.nTotal && p.nPlaces < 3; t += 0x10000)
        if (s.Fits(static_cast<uint32_t>(t), length) && t + kNear < reference)
            p.aPlaces[p.nPlaces++] = static_cast<uint32_t>(t);
    if (p.nPlaces == 0)
        return p;
    p.bFar = true;
    p.eKind = p.nPlaces == 1 ? SPlacing::Certain : SPlacing::Doubt;
    return p;
}

int Namesakes(const STransferShape& s, uint32_t (&out)[2])
{
    int n = 0;
    if (s.nTotal > 0x10000)
        for (uint64_t t = FirstOfNumber(static_cast<uint16_t>(s.nTotal & 0xFFFF)); t < s.nTotal && n < 2; t += 0x10000)
            out[n++] = static_cast<uint32_t>(t);
    return n;
}

uint64_t PayloadDigest(const BYTE* data, uint32_t length)
{
    // Four lanes a word each, so the multiplications run side by side.
    constexpr uint64_t k0 = 0x9E3779B97F4A7C15ull, k1 = 0xC2B2AE3D27D4EB4Full, k2 = 0x165667B19E3779F9ull,
                       k3 = 0xD6E8FEB86659FD93ull;
    uint64_t a = k0 ^ length, b = k1, c = k2, d = k3;
    uint32_t i = 0;
    for (; i + 32 <= length; i += 32)
    {
        uint64_t w[4];
        std::memcpy(w, data + i, sizeof w);
        a = Rotl((a ^ w[0]) * k0, 31);
        b = Rotl((b ^ w[1]) * k1, 31);
        c = Rotl((c ^ w[2]) * k2, 31);
        d = Rotl((d ^ w[3]) * k3, 31);
    }
    for (; i + 8 <= length; i += 8)
    {
        uint64_t w = 0;
        std::memcpy(&w, data + i, sizeof w);
        a = Rotl((a ^ w) * k0, 31);
    }
    if (i < length)
    {
        uint64_t w = 0;
        std::memcpy(&w, data + i, length - i);
        b = Rotl((b ^ w) * k1, 31);
    }
    uint64_t h = a ^ Rotl(b, 17) ^ Rotl(c, 31) ^ Rotl(d, 47);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

} // namespace scustream
