// Random transfers played against the packet handling of both scan receivers, as their threads would: a transfer of
// random bytes, packet size and count (across the 16-bit wraps too) goes out as the SCU sends it (the last packet
// first or last), the network loses, duplicates, swaps, delays, cuts and lengthens datagrams, the scan stops, and
// in box mode a box that holds every packet (or most) sends them again on request while a copy step hands the
// packet table on in order after every datagram, as eagerly as the copy thread can. Every byte handed on is held
// against the transfer: a transfer that ends complete must be exact, except where a zero-filled replacement
// stands for a lost packet. The choices come from a source that the probe seeds and a fuzz target feeds.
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

// One transfer and what the network does to it.
struct STransfer
{
    uint32_t nPackets = 1;
    uint32_t nSize = 8;      // payload of every packet but the last
    uint32_t nLastBytes = 8; // 1 .. nSize
    bool bLastFirst = false; // the SCU sends its last packet right after the start packet
    WORD wMaxConsecutive = 7;
    WORD wMaxTotal = 21;
    uint32_t nLengthen = 100; // bytes a lengthened datagram carries beyond its payload
    // Per sent packet (by index from 1): the faults; the rates are per mille.
    int nDropRate = 0, nDuplicateRate = 0, nSwapRate = 0, nDelayRate = 0, nCutRate = 0, nLengthenRate = 0;
    std::vector<uint32_t> vCut, vLengthen; // always cut / lengthened (the first packets, say)
    uint32_t nDelayMax = 20;               // positions a delayed datagram comes later, at most
    // The box: packets it lacks, resends it loses (per mille).
    std::set<uint32_t> sBoxMissing;
    int nBoxLossRate = 0;
    uint64_t nContentSeed = 1;

    uint64_t Announced() const
    {
        return uint64_t(nPackets - 1) * nSize + nLastBytes;
    }
    // Loss of datagrams that the direct receiver cannot make up for (it replaces them at best).
    bool Lossy() const
    {
        return nDropRate > 0 || nDelayRate > 0 || nCutRate > 0 || nLengthenRate > 0 || !vCut.empty() ||
               !vLengthen.empty();
    }
    std::string Describe() const;
};

inline std::string STransfer::Describe() const
{
    std::string s = std::to_string(nPackets) + " packets of " + std::to_string(nSize) + " (last " +
                    std::to_string(nLastBytes) + ")";
    s += bLastFirst ? ", last first" : "";
    const auto rate = [&](const char* what, int r) {
        if (r > 0)
            s += std::string(", ") + what + " " + std::to_string(r) + "/1000";
    };
    rate("drop", nDropRate);
    rate("duplicate", nDuplicateRate);
    rate("swap", nSwapRate);
    rate("delay", nDelayRate);
    rate("cut", nCutRate);
    rate("lengthen", nLengthenRate);
    for (uint32_t i : vCut)
        s += ", cut " + std::to_string(i);
    for (uint32_t i : vLengthen)
        s += ", lengthen " + std::to_string(i);
    if (!sBoxMissing.empty())
        s += ", box lacks " + std::to_string(sBoxMissing.size());
    rate("box loss", nBoxLossRate);
    s += ", limits " + std::to_string(wMaxConsecutive) + "/" + std::to_string(wMaxTotal);
    return s;
}

// A transfer drawn from the choices: mostly small ones, some around and beyond the 16-bit wraps (in the band where a
// whole last packet shares its number with a packet near the start, too), each with a random set of faults.
// wrapEvery: one draw in this many may be a wrap-sized transfer (0: never).
inline STransfer DrawTransfer(IChoices& c, uint32_t wrapEvery, uint32_t maxSmall = 300)
{
    STransfer t;
    t.nContentSeed = c.Pick(0xFFFFFFFFu) + 1;
    const bool wrap = wrapEvery != 0 && c.Pick(wrapEvery) == 0;
    if (wrap)
    {
        // Near a wrap or in the band after one (a whole last packet's number then names a packet near the start).
        static const uint32_t kBases[] = {65536, 65536, 131072};
        const uint32_t base = kBases[c.Pick(3)];
        t.nPackets = c.Pick(3) == 0 ? base - 2 + c.Pick(5) : base + 1 + c.Pick(300);
        t.nSize = 1 + c.Pick(3);
    }
    else
    {
        t.nPackets = 1 + c.Pick(maxSmall);
        t.nSize = 1 + c.Pick(c.Pick(4) == 0 ? 600 : 40);
    }
    t.nLastBytes = c.Pick(2) == 0 ? t.nSize : 1 + c.Pick(t.nSize);
    t.bLastFirst = c.Pick(wrap ? 2 : 4) == 0;
    t.wMaxConsecutive = static_cast<WORD>(c.Pick(4) == 0 ? 1 + c.Pick(10) : 7);
    t.wMaxTotal = static_cast<WORD>(c.Pick(4) == 0 ? 1 + c.Pick(40) : 21);
    t.nLengthen = 1 + c.Pick(120);
    // Each fault is present in some transfers only, at a rate of up to a few per cent.
    const auto rate = [&](uint32_t bound) { return c.Pick(3) == 0 ? static_cast<int>(1 + c.Pick(bound)) : 0; };
    t.nDropRate = rate(40);
    t.nDuplicateRate = rate(40);
    t.nSwapRate = rate(60);
    t.nDelayRate = rate(20);
    t.nCutRate = rate(30);
    t.nLengthenRate = rate(30);
    t.nDelayMax = 2 + c.Pick(30);
    // Now and then the first packets are damaged alike.
    if (c.Pick(8) == 0)
    {
        const uint32_t n = 1 + c.Pick(2);
        std::vector<uint32_t>& v = c.Pick(2) == 0 ? t.vCut : t.vLengthen;
        for (uint32_t i = 1; i <= n && i <= t.nPackets; ++i)
            v.push_back(i);
    }
    if (c.Pick(4) == 0)
        for (uint32_t k = 0, n = 1 + c.Pick(4); k < n; ++k)
            t.sBoxMissing.insert(1 + c.Pick(t.nPackets));
    t.nBoxLossRate = c.Pick(4) == 0 ? static_cast<int>(c.Pick(300)) : 0;
    return t;
}

// The transfer's payload bytes (never all the same, so packets are told apart by their bytes).
inline Bytes Content(const STransfer& t)
{
    Bytes b(t.Announced());
    std::mt19937_64 random(t.nContentSeed);
    for (BYTE& x : b)
        x = static_cast<BYTE>(random());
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
// 0xEE where it was lengthened).
struct SDatagram
{
    uint32_t index;
    uint32_t length;
};

// Its bytes, into out.
inline void Datagram(const STransfer& t, const Bytes& content, const SDatagram& d, Bytes& out)
{
    out.assign(2 + size_t(d.length), 0xEE);
    out[0] = static_cast<BYTE>(d.index & 0xFF);
    out[1] = static_cast<BYTE>((d.index >> 8) & 0xFF);
    const size_t own = std::min<size_t>(d.length, PacketLength(t, d.index));
    std::memcpy(out.data() + 2, content.data() + size_t(d.index - 1) * t.nSize, own);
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

// The datagrams of the scan as they arrive, the start packet not included. alike, when given, receives the largest
// number of datagrams damaged to one and the same length (and so agreeing on a packet size of their own), and
// kAlikeBeyondTelling at least when those that came are a whole transfer of another size.
inline std::vector<SDatagram> Arrivals(const STransfer& t, IChoices& c, int* alike = nullptr)
{
    std::vector<uint32_t> order;
    if (t.bLastFirst && t.nPackets > 1)
        order.push_back(t.nPackets);
    for (uint32_t i = 1; i <= t.nPackets; ++i)
        if (!(t.bLastFirst && t.nPackets > 1 && i == t.nPackets))
            order.push_back(i);
    const std::set<uint32_t> cut(t.vCut.begin(), t.vCut.end()), lengthen(t.vLengthen.begin(), t.vLengthen.end());
    const auto chance = [&](int perMille) { return perMille > 0 && static_cast<int>(c.Pick(1000)) < perMille; };

    std::vector<SDatagram> sent;
    std::vector<std::pair<size_t, SDatagram>> delayed; // due after this many further datagrams
    std::map<uint32_t, int> damaged;                   // lengths of the damaged ones, and how many
    for (uint32_t index : order)
    {
        if (chance(t.nDropRate))
            continue;
        SDatagram d{index, PacketLength(t, index)};
        if (cut.count(index) != 0 || chance(t.nCutRate))
            d.length = std::max<uint32_t>(1, d.length / 2);
        else if (lengthen.count(index) != 0 || chance(t.nLengthenRate))
            d.length += t.nLengthen;
        if (d.length != PacketLength(t, index))
            ++damaged[d.length];
        const bool twice = chance(t.nDuplicateRate);
        if (chance(t.nDelayRate))
            delayed.emplace_back(sent.size() + 2 + c.Pick(t.nDelayMax), d);
        else
            sent.push_back(d);
        if (twice)
            sent.push_back(d);
        if (sent.size() >= 2 && chance(t.nSwapRate))
            std::swap(sent[sent.size() - 1], sent[sent.size() - 2]);
    }
    // The delayed ones, each at its place (or at the end).
    std::stable_sort(delayed.begin(), delayed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SDatagram> out;
    out.reserve(sent.size() + delayed.size());
    size_t k = 0;
    for (size_t i = 0; i <= sent.size(); ++i)
    {
        while (k < delayed.size() && delayed[k].first <= i)
            out.push_back(delayed[k++].second);
        if (i < sent.size())
            out.push_back(sent[i]);
    }
    while (k < delayed.size())
        out.push_back(delayed[k++].second);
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
            ++nWrong;
        nOffset += length;
        return true;
    }

    uint64_t nOffset = 0;
    uint32_t nWrong = 0;    // payloads (or replacement bytes) that are not the transfer's at their place
    uint32_t nReplaced = 0; // zero-filled replacements
    uint32_t nOverrun = 0;  // bytes beyond the transfer, or a payload no buffer holds
    int nBegins = 0;

private:
    const Bytes& m_Content;
    size_t m_nMaxPayload;
};

// The box of the probe: every packet of the transfer but the ones it lacks, sent again on request (and now and
// then lost on the way).
class CProbeBox final : public scustream::IBoxClient
{
public:
    CProbeBox(const STransfer& t, const Bytes& content, IChoices& c) : m_T(t), m_Content(content), m_Choices(c)
    {
    }
    int RequestPacket(uint32_t number) override
    {
        ++nRequests;
        if (number == 0 || number > m_T.nPackets || m_T.sBoxMissing.count(number) != 0)
            return 7;
        if (!(m_T.nBoxLossRate > 0 && static_cast<int>(m_Choices.Pick(1000)) < m_T.nBoxLossRate))
            resent.push_back(DataPacket(m_T, m_Content, number));
        return 0;
    }
    std::deque<Bytes> resent;
    int nRequests = 0;

private:
    const STransfer& m_T;
    const Bytes& m_Content;
    IChoices& m_Choices;
};

struct SOutcome
{
    bool bComplete = false; // the receiver reported the transfer complete (state 0)
    int nState = 0;
    WORD wWarnings = 0;
    uint64_t nHanded = 0; // bytes handed on
    uint32_t nWrong = 0, nReplaced = 0, nOverrun = 0;
    int nBoxRequests = 0;
    // A complete transfer must be exact where nothing was replaced and hand on exactly the announced bytes (unless
    // damaged datagrams alike could outvote the whole ones: then only the bounds hold).
    bool Sound(uint64_t announced, int alike = 0) const
    {
        return nOverrun == 0 && (!bComplete || alike >= kAlikeBeyondTelling || (nWrong == 0 && nHanded == announced));
    }
    std::string Describe() const
    {
        return std::string(bComplete ? "complete" : "not complete") + ", state " + std::to_string(nState) +
               ", warnings " + std::to_string(wWarnings) + ", " + std::to_string(nHanded) + " bytes, " +
               std::to_string(nWrong) + " wrong, " + std::to_string(nReplaced) + " replaced, " +
               std::to_string(nOverrun) + " overrun, " + std::to_string(nBoxRequests) + " box requests";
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

    // The copy thread's part, after every datagram: the table's packets in order, as far as they are there.
    const auto copy = [&] {
        for (uint32_t i = table.NextToProcess(); i < table.Count(); i = table.NextToProcess())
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
    for (size_t i = 0; running && i < arrivals.size() && !receiver.Draining(); ++i)
    {
        Datagram(t, content, arrivals[i], d);
        running = receiver.OnDatagram(CBoxScanReceiver::ESource::Camera, d.data(), d.size());
        copy();
        running = running && deliver();
    }
    if (running && !receiver.Draining())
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
} // namespace stream_probe
