// A model of what reaches the scan receivers, played against the packet handling of both as their threads would.
// A transfer of random bytes (some of them runs of equal packets), packet size and count (tiny payloads, and counts
// around and beyond the 16-bit wraps) goes out as the SCU sends it: the last packet first now and then, a few
// packets sent first as well, the stream stopped short. On the way the network loses datagrams (alone and in
// bursts), duplicates them, reorders them a little, delays some for long (across the 16-bit range), cuts and
// lengthens them, and adds cut copies and copies with other bytes (conflicting copies). The scan stops; in box mode a
// box that holds every packet the SCU sent (or most) sends them again on request, now and then losing one on the way,
// while a copy step hands the settled packets on in order after every datagram, as eagerly as the copy thread can.
// Every byte handed on is held against the transfer: a transfer that ends complete must be exact, except where a
// zero-filled replacement stands for a lost packet and the warning says so.
//
// The model keeps within what the receivers can tell at all: a copy with other bytes comes beside the packet's own
// datagram, a long delay is not within a few hundred packets of a whole number of wraps (it would land where a
// packet of its number belongs; only that packet's own datagram could show it), and a datagram with copies is not
// delayed long. Damaged datagrams alike that outvote whole ones, or that are a whole transfer in another packet size,
// no receiver without the box's copies can tell from the SCU's: such transfers are held to nothing but bounds.
// The choices come from a source that the probe seeds and a fuzz target feeds.
#pragma once

#include "scu/BoxScanReceiver.h"
#include "scu/DirectScanReceiver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace stream_probe
{
using Bytes = std::vector<BYTE>;

// Where the random choices come from.
class IChoices
{
public:
    // A value in 0 .. bound - 1 (0 when bound is 0).
    virtual uint32_t Pick(uint32_t bound) = 0;

protected:
    ~IChoices() = default;
};

class CSeededChoices final : public IChoices
{
public:
    explicit CSeededChoices(uint64_t seed) : m_Random(seed)
    {
    }
    uint32_t Pick(uint32_t bound) override
    {
        return bound == 0 ? 0u : static_cast<uint32_t>(m_Random() % bound);
    }

private:
    std::mt19937_64 m_Random;
};

// The bytes of a fuzzer's input, two at a time; 0 once they are used up.
class CByteChoices final : public IChoices
{
public:
    CByteChoices(const uint8_t* data, size_t size) : m_pData(data), m_nSize(size)
    {
    }
    uint32_t Pick(uint32_t bound) override
    {
        uint32_t v = 0;
        for (int k = 0; k < 2; ++k)
            v = (v << 8) | (m_nPos < m_nSize ? m_pData[m_nPos++] : 0u);
        return bound == 0 ? 0u : v % bound;
    }

private:
    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nPos = 0;
};

// The model's bounds: how far a datagram is reordered at most, and how near a whole number of wraps no long delay
// lands (the receivers' own reach is wider).
constexpr uint32_t kReorder = 64;
constexpr uint32_t kWrapMargin = 1200;
constexpr uint32_t kLongestDelay = 140000;

// One transfer and what happens to it.
struct STransfer
{
    uint32_t nPackets = 1;
    uint32_t nSize = 8;           // payload of every packet but the last
    uint32_t nLastBytes = 8;      // 1 .. nSize
    bool bLastFirst = false;      // the SCU sends its last packet right after the start packet
    std::vector<uint32_t> vFirst; // packets it sends first as well (small numbers)
    uint32_t nSent = 0;           // the SCU stops after this many data packets (0: it sends them all)
    WORD wMaxConsecutive = 7;
    WORD wMaxTotal = 21;
    uint32_t nLengthen = 100; // bytes a lengthened datagram carries beyond its payload
    // Per sent packet: the faults; the rates are per mille.
    int nDropRate = 0, nBurstRate = 0, nDuplicateRate = 0, nReorderRate = 0, nDelayRate = 0, nCutRate = 0,
        nLengthenRate = 0, nConflictRate = 0, nCutCopyRate = 0;
    uint32_t nBurstMax = 20;               // datagrams a burst loses, at most
    uint32_t nReorderMax = 1;              // positions a reordered datagram comes later, at most (<= kReorder)
    std::vector<uint32_t> vCut, vLengthen; // always cut / lengthened (the first packets, say)
    // The box: packets it lacks, re-sends it loses (per mille).
    std::set<uint32_t> sBoxMissing;
    int nBoxLossRate = 0;
    uint64_t nContentSeed = 1;
    bool bEqualRuns = false; // runs of packets with equal bytes (blank lines of a page)

    uint64_t Announced() const
    {
        return uint64_t(nPackets - 1) * nSize + nLastBytes;
    }
    // Nothing but duplicates, neighbours swapped and packets sent first: every packet comes.
    bool Whole() const
    {
        return nDropRate == 0 && nBurstRate == 0 && nDelayRate == 0 && nCutRate == 0 && nLengthenRate == 0 &&
               nConflictRate == 0 && nCutCopyRate == 0 && nSent == 0 && vCut.empty() && vLengthen.empty() &&
               (nReorderRate == 0 || nReorderMax <= 1);
    }
    std::string Describe() const;
};

inline std::string STransfer::Describe() const
{
    std::string s = std::to_string(nPackets) + " packets of " + std::to_string(nSize) + " (last " +
                    std::to_string(nLastBytes) + ")";
    s += bLastFirst ? ", last first" : "";
    for (uint32_t i : vFirst)
        s += ", " + std::to_string(i) + " first";
    if (nSent != 0)
        s += ", stopped after " + std::to_string(nSent);
    const auto rate = [&](const char* what, int r) {
        if (r > 0)
            s += std::string(", ") + what + " " + std::to_string(r) + "/1000";
    };
    rate("drop", nDropRate);
    rate("burst", nBurstRate);
    rate("duplicate", nDuplicateRate);
    rate("reorder", nReorderRate);
    rate("long delay", nDelayRate);
    rate("cut", nCutRate);
    rate("lengthen", nLengthenRate);
    rate("conflicting copy", nConflictRate);
    rate("cut copy", nCutCopyRate);
    for (uint32_t i : vCut)
        s += ", cut " + std::to_string(i);
    for (uint32_t i : vLengthen)
        s += ", lengthen " + std::to_string(i);
    if (bEqualRuns)
        s += ", equal runs";
    if (!sBoxMissing.empty())
        s += ", box lacks " + std::to_string(sBoxMissing.size());
    rate("box loss", nBoxLossRate);
    s += ", limits " + std::to_string(wMaxConsecutive) + "/" + std::to_string(wMaxTotal);
    return s;
}

// A transfer drawn from the choices: mostly small ones, some around and beyond the 16-bit wraps (where a whole last
// packet shares its number with a packet near the start, its namesake, and beyond), each with a random set of
// faults. wrapEvery: one draw in this many may be a wrap-sized transfer (0: never).
inline STransfer DrawTransfer(IChoices& c, uint32_t wrapEvery, uint32_t maxSmall = 300)
{
    STransfer t;
    t.nContentSeed = c.Pick(0xFFFFFFFFu) + 1;
    const bool wrap = wrapEvery != 0 && c.Pick(wrapEvery) == 0;
    if (wrap)
    {
        static const uint32_t kBases[] = {65536, 65536, 131072};
        const uint32_t base = kBases[c.Pick(3)];
        switch (c.Pick(4))
        {
        case 0:
            t.nPackets = base - 2 + c.Pick(5); // at the wrap
            break;
        case 1:
            t.nPackets = base + 200 + c.Pick(3000); // a namesake past the first datagrams
            break;
        default:
            t.nPackets = base + 1 + c.Pick(300); // a namesake among them
            break;
        }
        t.nSize = 1 + c.Pick(3);
    }
    else
    {
        t.nPackets = 1 + c.Pick(maxSmall);
        t.nSize = 1 + c.Pick(c.Pick(4) == 0 ? 600 : 40);
    }
    t.nLastBytes = c.Pick(2) == 0 ? t.nSize : 1 + c.Pick(t.nSize);
    t.bLastFirst = c.Pick(wrap ? 2 : 4) == 0;
    if (c.Pick(8) == 0)
        for (uint32_t k = 0, n = 1 + c.Pick(2); k < n; ++k)
        {
            // Another packet sent first too: a small one, the namesake itself now and then, or any (beyond
            // 65536 packets often one whose number names a packet near the start).
            const uint32_t namesake = (t.nPackets - 1) % 65536 + 1;
            const uint32_t pick = c.Pick(4);
            uint32_t i = namesake;
            if (pick == 2)
                i = t.nPackets > 65536 && c.Pick(2) == 0 ? 65537 + c.Pick(300) : 1 + c.Pick(t.nPackets);
            else if (t.nPackets <= 65536 || pick == 3)
                i = 1 + c.Pick(16);
            if (i < t.nPackets && std::find(t.vFirst.begin(), t.vFirst.end(), i) == t.vFirst.end())
                t.vFirst.push_back(i);
        }
    t.wMaxConsecutive = static_cast<WORD>(c.Pick(4) == 0 ? 1 + c.Pick(10) : 7);
    t.wMaxTotal = static_cast<WORD>(c.Pick(4) == 0 ? 1 + c.Pick(40) : 21);
    t.nLengthen = 1 + c.Pick(120);
    // Each fault is present in some transfers only, at a rate of up to a few per cent.
    const auto rate = [&](uint32_t bound) { return c.Pick(3) == 0 ? static_cast<int>(1 + c.Pick(bound)) : 0; };
    t.nDropRate = rate(40);
    t.nBurstRate = c.Pick(4) == 0 ? static_cast<int>(1 + c.Pick(5)) : 0;
    t.nBurstMax = 2 + c.Pick(c.Pick(8) == 0 ? 500 : 20);
    t.nDuplicateRate = rate(40);
    t.nReorderRate = rate(80);
    t.nReorderMax = c.Pick(2) == 0 ? 1 : 1 + c.Pick(kReorder);
    t.nDelayRate = rate(10);
    t.nCutRate = rate(30);
    t.nLengthenRate = rate(30);
    t.nConflictRate = rate(20);
    t.nCutCopyRate = rate(20);
    if (c.Pick(8) == 0)
        t.nSent = 1 + c.Pick(t.nPackets); // the SCU stops short
    // Now and then the first packets are damaged alike.
    if (c.Pick(8) == 0)
    {
        const uint32_t n = 1 + c.Pick(2);
        std::vector<uint32_t>& v = c.Pick(2) == 0 ? t.vCut : t.vLengthen;
        for (uint32_t i = 1; i <= n && i <= t.nPackets; ++i)
            v.push_back(i);
    }
    t.bEqualRuns = c.Pick(4) == 0;
    if (c.Pick(4) == 0)
        for (uint32_t k = 0, n = 1 + c.Pick(4); k < n; ++k)
            t.sBoxMissing.insert(1 + c.Pick(t.nPackets));
    t.nBoxLossRate = c.Pick(4) == 0 ? static_cast<int>(c.Pick(300)) : 0;
    return t;
}

// The transfer's payload bytes: random, and with equal runs the first and last packets (and a stretch between) all
// of one value, as a page's blank margins give.
inline Bytes Content(const STransfer& t)
{
    Bytes b(t.Announced());
    std::mt19937_64 random(t.nContentSeed);
    for (BYTE& x : b)
        x = static_cast<BYTE>(random());
    if (t.bEqualRuns)
    {
        const uint64_t run = std::max<uint64_t>(t.nSize, b.size() / 8);
        std::fill(b.begin(), b.begin() + long(std::min<uint64_t>(run, b.size())), BYTE(0x80));
        std::fill(b.end() - long(std::min<uint64_t>(run, b.size())), b.end(), BYTE(0x80));
        const uint64_t middle = random() % b.size();
        std::fill(b.begin() + long(middle), b.begin() + long(std::min<uint64_t>(middle + run, b.size())), BYTE(0x80));
    }
    return b;
}

inline uint32_t PacketLength(const STransfer& t, uint32_t index)
{
    return index == t.nPackets ? t.nLastBytes : t.nSize;
}

inline Bytes DataPacket(const STransfer& t, const Bytes& content, uint32_t index)
{
    Bytes d;
    d.push_back(static_cast<BYTE>(index & 0xFF));
    d.push_back(static_cast<BYTE>((index >> 8) & 0xFF));
    const size_t offset = size_t(index - 1) * t.nSize;
    d.insert(d.end(), content.begin() + long(offset), content.begin() + long(offset + PacketLength(t, index)));
    return d;
}

inline Bytes StartPacket(const STransfer& t)
{
    const uint32_t a = static_cast<uint32_t>(t.Announced());
    return {4, 0, 0, 0, BYTE(a), BYTE(a >> 8), BYTE(a >> 16), BYTE(a >> 24), 0, 0, 0, 0};
}

// One datagram on the way: packet index's number and the first length payload bytes it carries (its own, then
// 0xEE where it was lengthened), or, for a conflicting copy, its own length of other bytes.
struct SDatagram
{
    uint32_t index;
    uint32_t length;
    bool conflict = false;
};

// Its bytes, into out.
inline void Datagram(const STransfer& t, const Bytes& content, const SDatagram& d, Bytes& out)
{
    out.assign(2 + size_t(d.length), 0xEE);
    out[0] = static_cast<BYTE>(d.index & 0xFF);
    out[1] = static_cast<BYTE>((d.index >> 8) & 0xFF);
    const size_t own = std::min<size_t>(d.length, PacketLength(t, d.index));
    std::memcpy(out.data() + 2, content.data() + size_t(d.index - 1) * t.nSize, own);
    if (d.conflict)
        for (size_t k = 2; k < out.size(); ++k)
            out[k] = static_cast<BYTE>(~out[k]);
}

// Damaged datagrams this many alike can outvote whole ones (they agree on a size as whole packets do): a receiver
// may then decide the size from them, and a transfer of theirs is no longer told from the SCU's. The probe holds
// such transfers to nothing but bounds.
constexpr int kAlikeBeyondTelling = 3;

// Whether the datagrams that came hold every packet of a transfer of the announced bytes in another packet size, and
// none beyond its last (a lengthened first packet when the rest was lost, say): no receiver can tell that transfer
// from the SCU's.
inline bool WholeInAnotherSize(const STransfer& t, const std::vector<SDatagram>& arrivals)
{
    const uint64_t announced = t.Announced();
    std::set<uint64_t> sizes;
    for (const SDatagram& d : arrivals)
    {
        sizes.insert(d.length); // as a full packet
        if (d.index > 1 && announced > d.length && (announced - d.length) % (d.index - 1) == 0)
            sizes.insert((announced - d.length) / (d.index - 1)); // as the last one
    }
    for (uint64_t size : sizes)
    {
        if (size == 0 || size == t.nSize)
            continue;
        const uint64_t packets = (announced + size - 1) / size;
        std::set<uint32_t> have;
        bool beyond = false;
        for (const SDatagram& d : arrivals)
        {
            beyond = beyond || (d.index > packets && d.index <= announced);
            const uint64_t own = d.index < packets ? size : announced - (packets - 1) * size;
            if (d.index >= 1 && d.index <= packets && d.length == own)
                have.insert(d.index);
        }
        if (!beyond && have.size() == packets)
            return true;
    }
    return false;
}

// The packets the SCU sends first.
inline std::set<uint32_t> SentFirst(const STransfer& t)
{
    std::set<uint32_t> first;
    if (t.bLastFirst && t.nPackets > 1)
        first.insert(t.nPackets);
    for (uint32_t i : t.vFirst)
        if (i >= 1 && i < t.nPackets)
            first.insert(i);
    return first;
}

// The datagrams of the scan as they arrive, the start packet not included. alike, when given, receives the largest
// number of datagrams damaged to one and the same length (and so agreeing on a packet size of their own), and
// kAlikeBeyondTelling at least when those that came are a whole transfer of another size.
inline std::vector<SDatagram> Arrivals(const STransfer& t, IChoices& c, int* alike = nullptr)
{
    // The SCU's order: the packets it sends first, then the others.
    std::vector<uint32_t> order;
    const std::set<uint32_t> first = SentFirst(t);
    if (first.count(t.nPackets) != 0)
        order.push_back(t.nPackets);
    for (uint32_t i : t.vFirst)
        if (first.count(i) != 0 && i != t.nPackets && std::find(order.begin(), order.end(), i) == order.end())
            order.push_back(i);
    for (uint32_t i = 1; i <= t.nPackets; ++i)
        if (first.count(i) == 0)
            order.push_back(i);
    if (t.nSent != 0 && t.nSent < order.size())
        order.resize(t.nSent);

    const std::set<uint32_t> cut(t.vCut.begin(), t.vCut.end()), lengthen(t.vLengthen.begin(), t.vLengthen.end());
    const auto chance = [&](int perMille) { return perMille > 0 && static_cast<int>(c.Pick(1000)) < perMille; };
    const auto reorder = [&] { return chance(t.nReorderRate) ? 1.0 + c.Pick(t.nReorderMax) : 0.0; };
    struct SOnTheWay
    {
        SDatagram d;
        double key; // where it comes among the others
        bool late;  // delayed long
    };
    std::vector<SOnTheWay> way;
    std::map<uint32_t, int> damaged; // lengths of the damaged ones, and how many
    uint32_t burst = 0;
    for (size_t pos = 0; pos < order.size(); ++pos)
    {
        const uint32_t index = order[pos];
        const uint32_t own = PacketLength(t, index);
        if (burst == 0 && chance(t.nBurstRate))
            burst = 2 + c.Pick(t.nBurstMax - 1);
        if (burst > 0)
        {
            --burst;
            continue;
        }
        if (chance(t.nDropRate))
            continue;
        SDatagram d{index, own};
        if (cut.count(index) != 0 || chance(t.nCutRate))
            d.length = c.Pick(2) == 0 && t.nLastBytes < own ? t.nLastBytes : std::max<uint32_t>(1, own / 2);
        else if (lengthen.count(index) != 0 || chance(t.nLengthenRate))
            d.length = index == t.nPackets && own < t.nSize && c.Pick(2) == 0 ? t.nSize : own + t.nLengthen;
        if (d.length != own)
            ++damaged[d.length];
        const bool dup = chance(t.nDuplicateRate), conflict = d.length == own && chance(t.nConflictRate),
                   cutCopy = chance(t.nCutCopyRate);
        const double at = double(pos);
        // Only a packet sent in its turn, without copies, is delayed long.
        if (!dup && !conflict && !cutCopy && first.count(index) == 0 && chance(t.nDelayRate))
        {
            way.push_back({d, at + 2 * kReorder + c.Pick(kLongestDelay), true});
            continue;
        }
        way.push_back({d, at + reorder(), false});
        if (dup)
            way.push_back({d, at + 0.5 + reorder(), false});
        if (conflict)
            way.push_back({SDatagram{index, own, true}, at + (c.Pick(2) == 0 ? -0.5 : 0.5) + reorder(), false});
        if (cutCopy)
        {
            const uint32_t length =
                c.Pick(2) == 0 && t.nLastBytes < own ? t.nLastBytes : std::max<uint32_t>(1, own / 2);
            way.push_back({SDatagram{index, length}, at + 0.5 + reorder(), false});
            if (length != own)
                ++damaged[length];
        }
    }
    std::stable_sort(way.begin(), way.end(), [](const SOnTheWay& a, const SOnTheWay& b) { return a.key < b.key; });
    // A long delay that lands within the margin of a whole number of wraps from where the stream is would put the
    // datagram where a packet of its number belongs: lost instead.
    std::vector<SDatagram> out;
    out.reserve(way.size());
    uint32_t front = 0; // the highest packet come in its turn so far
    for (const SOnTheWay& w : way)
    {
        if (w.late)
        {
            const int64_t behind = int64_t(front) - int64_t(w.d.index);
            bool blind = false;
            for (int64_t m = 1; m <= 3; ++m)
                blind = blind || std::llabs(behind - 65536 * m) <= int64_t(kWrapMargin);
            if (blind)
                continue;
        }
        else if (first.count(w.d.index) == 0)
            front = std::max(front, w.d.index);
        out.push_back(w.d);
    }
    if (alike != nullptr)
    {
        *alike = 0;
        for (const auto& length : damaged)
            *alike = std::max(*alike, length.second);
        if (!damaged.empty() && WholeInAnotherSize(t, out))
            *alike = std::max(*alike, kAlikeBeyondTelling);
    }
    return out;
}

// Holds every hand-over against the transfer's bytes.
class CCheckingTarget final : public scustream::IPayloadTarget
{
public:
    CCheckingTarget(const Bytes& content, size_t maxPayload) : m_Content(content), m_nMaxPayload(maxPayload)
    {
    }
    bool BeginTransfer(bool) override
    {
        nOffset = 0;
        nWrong = nReplaced = nOverrun = 0;
        ++nBegins;
        return true;
    }
    bool CopyPayload(const BYTE* data, unsigned int length, bool replacement) override
    {
        if (length == 0 || length > m_nMaxPayload)
            ++nOverrun; // no buffer takes that
        if (nOffset + length > m_Content.size())
            ++nOverrun;
        else if (replacement)
        {
            ++nReplaced;
            for (unsigned k = 0; data != nullptr && k < length; ++k)
                nWrong += data[k] != 0 ? 1 : 0;
        }
        else if (data == nullptr || std::memcmp(data, m_Content.data() + nOffset, length) != 0)
        {
            if (nWrong++ == 0)
                nFirstWrong = nOffset;
        }
        nOffset += length;
        return true;
    }

    uint64_t nOffset = 0;
    uint32_t nWrong = 0;      // payloads (or replacement bytes) that are not the transfer's at their place
    uint32_t nReplaced = 0;   // zero-filled replacements
    uint32_t nOverrun = 0;    // bytes beyond the transfer, or a payload no buffer holds
    uint64_t nFirstWrong = 0; // where the first wrong payload was handed on
    int nBegins = 0;

private:
    const Bytes& m_Content;
    size_t m_nMaxPayload;
};

// The box of the probe: every packet the SCU sent but the ones it lacks, sent again on request (and now and then
// lost on the way).
class CProbeBox final : public scustream::IBoxClient
{
public:
    CProbeBox(const STransfer& t, const Bytes& content, IChoices& c) : m_T(t), m_Content(content), m_Choices(c)
    {
        if (t.nSent != 0)
        {
            // The SCU stopped short: the box has what it sent (the packets sent first, then the others in turn).
            const std::set<uint32_t> first = SentFirst(t);
            uint32_t left = t.nSent;
            for (uint32_t i : first)
                if (left > 0)
                {
                    m_Sent.insert(i);
                    --left;
                }
            for (uint32_t i = 1; i <= t.nPackets && left > 0; ++i)
                if (first.count(i) == 0)
                {
                    m_Sent.insert(i);
                    --left;
                }
        }
    }
    int RequestPacket(uint32_t number) override
    {
        ++nRequests;
        if (number == 0 || number > m_T.nPackets || m_T.sBoxMissing.count(number) != 0 ||
            (m_T.nSent != 0 && m_Sent.count(number) == 0))
            return 7;
        if (!(m_T.nBoxLossRate > 0 && static_cast<int>(m_Choices.Pick(1000)) < m_T.nBoxLossRate))
            resent.push_back(DataPacket(m_T, m_Content, number));
        return 0;
    }
    // Whether it can send every packet of the transfer.
    bool HasAll() const
    {
        return m_T.sBoxMissing.empty() && m_T.nBoxLossRate == 0 && m_T.nSent == 0;
    }
    std::deque<Bytes> resent;
    int nRequests = 0;

private:
    const STransfer& m_T;
    const Bytes& m_Content;
    IChoices& m_Choices;
    std::set<uint32_t> m_Sent;
};

struct SOutcome
{
    bool bComplete = false; // the receiver reported the transfer complete (state 0)
    int nState = 0;
    WORD wWarnings = 0;
    uint64_t nHanded = 0; // bytes handed on
    uint32_t nWrong = 0, nReplaced = 0, nOverrun = 0;
    uint64_t nFirstWrong = 0;
    int nBoxRequests = 0;
    // A complete transfer must be exact where nothing was replaced, say so where something was, and hand on exactly
    // the announced bytes (unless damaged datagrams alike could outvote the whole ones: then only the bounds hold).
    bool Sound(uint64_t announced, int alike = 0) const
    {
        return nOverrun == 0 && (!bComplete || alike >= kAlikeBeyondTelling ||
                                 (nWrong == 0 && nHanded == announced &&
                                  (nReplaced == 0 || (wWarnings & scustream::WARN_LOST_REPLACED) != 0)));
    }
    std::string Describe() const
    {
        return std::string(bComplete ? "complete" : "not complete") + ", state " + std::to_string(nState) +
               ", warnings " + std::to_string(wWarnings) + ", " + std::to_string(nHanded) + " bytes, " +
               std::to_string(nWrong) + " wrong" +
               (nWrong != 0 ? " (first at byte " + std::to_string(nFirstWrong) + ")" : "") + ", " +
               std::to_string(nReplaced) + " replaced, " + std::to_string(nOverrun) + " overrun, " +
               std::to_string(nBoxRequests) + " box requests";
    }
};

// What a receiver's status and the checking target say of a transfer played.
inline SOutcome Outcome(const scustream::SStreamStatus& status, const CCheckingTarget& target)
{
    SOutcome o;
    o.nState = status.nState.load();
    o.bComplete = o.nState == scustream::RCV_READY;
    o.wWarnings = status.wWarnings.load();
    o.nHanded = target.nOffset;
    o.nWrong = target.nWrong;
    o.nFirstWrong = target.nFirstWrong;
    o.nReplaced = target.nReplaced;
    o.nOverrun = target.nOverrun;
    return o;
}

constexpr size_t kBufferSize = 4096; // a queue buffer of the scan set-up

inline SOutcome RunDirect(const STransfer& t, const Bytes& content, const std::vector<SDatagram>& arrivals)
{
    using namespace scustream;
    SStreamStatus status;
    CCheckingTarget target(content, kBufferSize);
    CDirectScanReceiver receiver(target, status,
                                 {t.wMaxConsecutive, t.wMaxTotal, uint64_t(t.Announced()), kBufferSize});
    status.nState = RCV_READY;
    const Bytes start = StartPacket(t);
    bool running = receiver.OnDatagram(start.data(), start.size());
    Bytes d;
    for (size_t i = 0; running && i < arrivals.size(); ++i)
    {
        Datagram(t, content, arrivals[i], d);
        running = receiver.OnDatagram(d.data(), d.size());
    }
    if (running)
        receiver.Flush(); // the scan has stopped
    return Outcome(status, target);
}

inline SOutcome RunBox(const STransfer& t, const Bytes& content, const std::vector<SDatagram>& arrivals, IChoices& c)
{
    using namespace scustream;
    SStreamStatus status;
    CCheckingTarget target(content, kBufferSize);
    CPacketTable table;
    CProbeBox box(t, content, c);
    Bytes image(t.Announced() + 15000);
    CBoxScanReceiver receiver(target, status, table, box, {t.wMaxConsecutive, t.wMaxTotal, uint64_t(t.Announced())});
    receiver.SetImage(image.data(), image.size());
    status.nState = RCV_READY;

    // The copy thread's part, after every datagram: the table's settled packets in order, as far as they are there.
    const auto copy = [&] {
        for (uint32_t i = table.NextToProcess(); i < table.Settled(); i = table.NextToProcess())
        {
            const uint16_t size = table.ReceivedSize(i);
            if (size == 0 || size == CPacketTable::kHandedOn)
                break;
            const bool replacement = table.IsReplacement(i);
            const uint64_t offset = uint64_t(table.PacketSize()) * i;
            if (!replacement && offset + size > image.size())
            {
                ++target.nOverrun;
                break;
            }
            target.CopyPayload(replacement ? nullptr : image.data() + offset, size, replacement);
            table.Processed(i);
        }
    };
    const auto deliver = [&] {
        bool running = true;
        while (running && !box.resent.empty())
        {
            const Bytes d = box.resent.front();
            box.resent.pop_front();
            running = receiver.OnDatagram(CBoxScanReceiver::ESource::Box, d.data(), d.size());
            copy();
        }
        return running;
    };

    const Bytes start = StartPacket(t);
    bool running = receiver.OnDatagram(CBoxScanReceiver::ESource::Camera, start.data(), start.size());
    Bytes d;
    for (size_t i = 0; running && i < arrivals.size(); ++i)
    {
        Datagram(t, content, arrivals[i], d);
        running = receiver.OnDatagram(CBoxScanReceiver::ESource::Camera, d.data(), d.size());
        copy();
        running = running && deliver();
    }
    if (running)
        running = receiver.Flush() && deliver();
    // Idle rounds while the box is asked (each request is repeated and given up in a bounded number of them), until
    // the receiver asks for nothing more.
    for (int quiet = 0; running && !receiver.Draining() && quiet <= 2 * CBoxScanReceiver::kIdleRoundsPerRequest;)
    {
        const int requests = box.nRequests;
        running = receiver.OnIdle() && deliver();
        quiet = box.nRequests == requests ? quiet + 1 : 0;
    }
    copy();
    if (receiver.Draining() && table.NextToProcess() >= table.Count())
        receiver.FinishTransfer();
    SOutcome o = Outcome(status, target);
    o.nBoxRequests = box.nRequests;
    return o;
}

// The packet sharing its number and length with a whole last packet, beyond 65536 packets (0: none).
inline uint32_t Namesake(const STransfer& t)
{
    return t.nPackets > 65536 && t.nLastBytes == t.nSize ? (t.nPackets - 1) % 65536 + 1 : 0u;
}

// Whether another packet of the transfer carries the 16-bit number of packet index.
inline bool SharesItsNumber(const STransfer& t, uint32_t index)
{
    return t.nPackets > 65536 && (index > 65536 || uint64_t(index) + 65536 <= t.nPackets);
}

// Of a transfer that came whole (STransfer::Whole), the packets the direct receiver may replace (or it gives the
// transfer up): the last packet sent first and a namesake among the first datagrams, or its short last packet sent
// first beside a packet of its number among them, cannot be told apart; nor can a packet sent first away from the
// start from another packet of its number (both replaced, at most).
inline uint32_t Untold(const STransfer& t)
{
    const uint32_t namesake = (t.nPackets - 1) % 65536 + 1;
    const bool sentFirst = t.bLastFirst || std::find(t.vFirst.begin(), t.vFirst.end(), namesake) != t.vFirst.end();
    uint32_t untold = t.nPackets > 65536 && sentFirst && namesake <= scustream::kFirstArrivals + 2 * kReorder ? 2u : 0u;
    for (uint32_t i : t.vFirst)
        untold += i < t.nPackets && i > scustream::kNear && SharesItsNumber(t, i) ? 2u : 0u;
    return untold;
}

// Whether a packet sent first beyond 65536 packets came where a packet near the start of its number belongs, that
// one not coming in its turn (lost, or long delayed): the box receiver may then have handed it on there before the
// box could tell, and gives the transfer up.
inline bool SentFirstInPlaceOfOneLost(const STransfer& t, const std::vector<SDatagram>& arrivals)
{
    for (uint32_t i : t.vFirst)
    {
        if (i >= t.nPackets || i <= 65536)
            continue;
        const uint32_t near = (i - 1) % 65536 + 1;
        bool came = false;
        for (size_t k = 0; k < arrivals.size() && k <= near + 2 * scustream::kNear && !came; ++k)
            came = arrivals[k].index == near && arrivals[k].length == PacketLength(t, near) && !arrivals[k].conflict;
        if (!came)
            return true;
    }
    return false;
}
} // namespace stream_probe
