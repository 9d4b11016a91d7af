// The direct scan receiver's packet handling: ordering, the reorder window, lost packets replaced by zeros at
// their own offsets, the two loss limits, the 16-bit wrap, late duplicates and malformed datagrams.
#include "support/StreamTesting.h"

#include "scu/DirectScanReceiver.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace scustream;
using namespace stream_test;

namespace
{
constexpr size_t kPacket = 8;

struct SCase
{
    const char* name;
    uint32_t packets;     // in the transfer, kPacket bytes each but the last
    uint32_t lastBytes;   // of the last packet (0: kPacket)
    const char* arrivals; // packet indices in arrival order; "F" is the scan stop (flush)
    WORD maxConsecutive;
    WORD maxTotal;
    const char* handed; // expected hand-overs
    WORD warnings;
    int state;
};

void PrintTo(const SCase& c, std::ostream* os)
{
    *os << c.name;
}

class DirectReceiver : public ::testing::TestWithParam<SCase>
{
};

TEST_P(DirectReceiver, HandsOnInOrder)
{
    const SCase& c = GetParam();
    const uint32_t last = c.lastBytes ? c.lastBytes : kPacket;
    const uint32_t announced = (c.packets - 1) * kPacket + last;
    SStreamStatus status;
    CRecordingTarget target(kPacket);
    CDirectScanReceiver receiver(target, status, {c.maxConsecutive, c.maxTotal, announced, 4096});
    status.nState = RCV_READY;

    const Bytes start = StartPacket(announced);
    bool running = receiver.OnDatagram(start.data(), start.size());
    std::istringstream in(c.arrivals);
    std::string token;
    while (running && in >> token)
    {
        if (token == "F")
        {
            running = receiver.Flush();
            continue;
        }
        const uint32_t index = static_cast<uint32_t>(std::stoul(token));
        const Bytes d = DataPacket(index, index == c.packets ? last : kPacket);
        running = receiver.OnDatagram(d.data(), d.size());
    }
    EXPECT_EQ(target.sequence, c.handed);
    EXPECT_EQ(status.wWarnings.load(), c.warnings);
    EXPECT_EQ(status.nState.load(), c.state);
    EXPECT_EQ(running, c.state != RCV_CONSEC_LIMIT && c.state != RCV_TOTAL_LIMIT);
}

const SCase kCases[] = {
    {"InOrder", 4, 0, "1 2 3 4 F", 7, 21, "1 2 3 4", 0, RCV_READY},
    {"SwappedPairIsRepaired", 4, 0, "1 3 2 4 F", 7, 21, "1 2 3 4", WARN_OUT_OF_ORDER, RCV_READY},
    {"LostPacketBecomesZerosOfItsLength", 8, 0, "1 3 4 5 6 7 8 F", 7, 21, "1 R2 3 4 5 6 7 8",
     WARN_LOST_REPLACED | WARN_OUT_OF_ORDER, RCV_READY},
    {"ShortLastPacketKeepsOffsets", 8, 5, "1 3 4 5 6 7 8 F", 7, 21, "1 R2 3 4 5 6 7 8",
     WARN_LOST_REPLACED | WARN_OUT_OF_ORDER, RCV_READY},
    {"LateDuplicateIsDropped", 4, 0, "1 2 3 2 4 4 F", 7, 21, "1 2 3 4", 0, RCV_READY},
    {"DuplicateWhileParkedIsDropped", 5, 0, "1 3 3 2 4 5 F", 7, 21, "1 2 3 4 5", WARN_OUT_OF_ORDER, RCV_READY},
    {"GapEndsAtLowestParked", 12, 0, "1 6 3 4 5 7 8", 7, 21, "1 R2 3 4 5 6 7 8", WARN_LOST_REPLACED | WARN_OUT_OF_ORDER,
     RCV_RECEIVING},
    {"GapAtTheLimitIsRepaired", 12, 0, "1 5 6 7 8 9 10", 3, 21, "1 R2 R3 R4 5 6 7 8 9 10",
     WARN_LOST_REPLACED | WARN_OUT_OF_ORDER, RCV_RECEIVING},
    {"GapBeyondTheLimitStops", 12, 0, "1 6 7 8 9 10 11", 3, 21, "1", 7, RCV_CONSEC_LIMIT},
    {"TotalBeyondTheLimitStops", 30, 0, "1 3 4 5 6 7 8 10 11 12 13 14 15 17 18 19 20 21 22", 7, 2,
     "1 R2 3 4 5 6 7 8 R9 10 11 12 13 14 15", 11, RCV_TOTAL_LIMIT},
    {"ScanStopReplacesTheLostTail", 8, 3, "1 2 3 4 5 F", 7, 21, "1 2 3 4 5 R6 R7 R8", WARN_LOST_REPLACED, RCV_READY},
    {"ScanStopFillsGapsBetweenParked", 6, 0, "1 2 4 6 F", 7, 21, "1 2 R3 4 R5 6",
     WARN_LOST_REPLACED | WARN_OUT_OF_ORDER, RCV_READY},
    {"ScanStopKeepsTheLimits", 20, 0, "1 2 3 4 F", 7, 21, "1 2 3 4", WARN_LOST_REPLACED | WARN_CONSEC_LIMIT,
     RCV_CONSEC_LIMIT},
    // A few packets that have all come are told at the scan stop: too few to decide their size before.
    {"ShortTransferIsToldAtTheScanStop", 3, 5, "1 2 3 F", 7, 21, "1 2 3", 0, RCV_READY},
    {"ShortTransferWithALossIsNotRepaired", 3, 5, "1 3 F", 7, 21, "", 0, RCV_RECEIVING},
    {"ReorderedTailWithoutLoss", 4, 0, "1 2 4 3 F", 7, 21, "1 2 3 4", WARN_OUT_OF_ORDER, RCV_READY},
    {"ShortLastPacketFirst", 8, 5, "8 1 2 3 4 5 6 7 F", 7, 21, "1 2 3 4 5 6 7 8", WARN_OUT_OF_ORDER, RCV_READY},
    {"FullLastPacketFirst", 8, 0, "8 1 2 3 4 5 6 7 F", 7, 21, "1 2 3 4 5 6 7 8", WARN_OUT_OF_ORDER, RCV_READY},
    {"ShortLastPacketFirstWithALoss", 8, 5, "8 1 3 4 5 6 7 F", 7, 21, "1 R2 3 4 5 6 7 8",
     WARN_LOST_REPLACED | WARN_OUT_OF_ORDER, RCV_READY},
    {"AllButTheLastLost", 12, 5, "12 F", 7, 21, "", 0, RCV_RECEIVING},
    {"AllButTheLastLostWithinTheLimit", 4, 5, "4 F", 7, 21, "", 0, RCV_RECEIVING},
};
INSTANTIATE_TEST_SUITE_P(Cases, DirectReceiver, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SCase>& info) { return std::string(info.param.name); });

struct SFixture
{
    explicit SFixture(uint32_t announced, WORD consecutive = 7, WORD total = 21)
        : target(kPacket), receiver(target, status, {consecutive, total, announced, 4096})
    {
    }
    bool Feed(const Bytes& d)
    {
        return receiver.OnDatagram(d.data(), d.size());
    }
    SStreamStatus status;
    CRecordingTarget target;
    CDirectScanReceiver receiver;
};

// More than 65535 packets: the 16-bit sequence numbers wrap twice and nothing is taken as lost, also with a
// pair swapped across the wrap.
TEST(DirectReceiverWrap, LongScanHasNoFalseLoss)
{
    const uint32_t packets = 140000;
    SFixture f(packets * kPacket);
    ASSERT_TRUE(f.Feed(StartPacket(packets * kPacket)));
    for (uint32_t i = 1; i <= packets; ++i)
    {
        uint32_t index = i;
        if (i == 65536)
            index = 65537;
        else if (i == 65537)
            index = 65536;
        ASSERT_TRUE(f.Feed(DataPacket(index, kPacket)));
    }
    EXPECT_TRUE(f.receiver.AwaitsStop()) << "the last packet goes at the scan stop";
    ASSERT_TRUE(f.receiver.Flush());
    EXPECT_EQ(f.status.nState.load(), RCV_READY);
    EXPECT_EQ(f.status.wWarnings.load(), WARN_OUT_OF_ORDER);
    EXPECT_EQ(f.status.nReplaced.load(), 0u);
    EXPECT_EQ(f.target.nHanded, static_cast<int>(packets));
    EXPECT_EQ(f.target.sequence.find('?'), std::string::npos);
    EXPECT_EQ(f.target.sequence.find('R'), std::string::npos);
}

TEST(DirectReceiverWrap, LossAcrossTheWrapIsReplacedInPlace)
{
    const uint32_t packets = 65540;
    SFixture f(packets * kPacket);
    ASSERT_TRUE(f.Feed(StartPacket(packets * kPacket)));
    for (uint32_t i = 1; i <= packets; ++i)
    {
        if (i == 65536)
            continue;
        ASSERT_TRUE(f.Feed(DataPacket(i, kPacket)));
    }
    ASSERT_TRUE(f.receiver.Flush());
    EXPECT_EQ(f.status.nState.load(), RCV_READY);
    EXPECT_EQ(f.status.nReplaced.load(), 1u);
    EXPECT_NE(f.target.sequence.find("65535 R65536 65537"), std::string::npos);
}

TEST(DirectReceiverStart, ElevenBytesDoNotStartATransfer)
{
    SFixture f(4 * kPacket);
    Bytes shortStart = StartPacket(4 * kPacket);
    shortStart.resize(11);
    f.Feed(shortStart);
    EXPECT_FALSE(f.receiver.Receiving());
    EXPECT_EQ(f.target.nBegins, 0);
}

TEST(DirectReceiverStart, AnnouncementBeyondTheScanIsRefused)
{
    SFixture f(4 * kPacket);
    f.Feed(StartPacket(4 * kPacket + 1));
    EXPECT_FALSE(f.receiver.Receiving());
    EXPECT_EQ(f.status.nMalformed.load(), 1u);
    f.Feed(StartPacket(0));
    EXPECT_FALSE(f.receiver.Receiving());
}

TEST(DirectReceiverStart, WordFourInsideATransferIsPacketFour)
{
    SFixture f(6 * kPacket);
    f.Feed(StartPacket(6 * kPacket));
    for (uint32_t i = 1; i <= 3; ++i)
        f.Feed(DataPacket(i, kPacket));
    // Packet 4's first word is 4, like a start packet, and it is 12 bytes long or more.
    const Bytes four = DataPacket(4, 12);
    EXPECT_EQ(four[0], 4);
    f.Feed(DataPacket(4, kPacket));
    EXPECT_EQ(f.target.sequence, "1 2 3 4");
    EXPECT_EQ(f.target.nBegins, 1);
}

TEST(DirectReceiverStart, BuffersStillLentStopTheReceiver)
{
    SFixture f(4 * kPacket);
    f.target.bBeginOk = false;
    EXPECT_FALSE(f.Feed(StartPacket(4 * kPacket)));
    EXPECT_EQ(f.status.nState.load(), RCV_NO_BUFFER);
}

// Datagrams that do not fit their place are dropped and counted; the transfer still completes from the good ones.
TEST(DirectReceiverMalformed, AreDroppedAndCounted)
{
    SFixture f(6 * kPacket);
    f.Feed(StartPacket(6 * kPacket));
    for (uint32_t i = 1; i <= 4; ++i)
        f.Feed(DataPacket(i, kPacket));
    ASSERT_EQ(f.target.sequence, "1 2 3 4") << "four packets decide the size";
    f.Feed(Bytes{0x02});                // shorter than a sequence number
    f.Feed(Bytes{0x05, 0x00});          // no payload
    f.Feed(DataPacket(5, kPacket + 1)); // longer than the packet size
    f.Feed(DataPacket(5, kPacket - 1)); // cut short, not the last packet
    f.Feed(DataPacket(9, kPacket));     // beyond the announced end
    f.Feed(DataPacket(5, 5000));        // longer than a queue buffer
    EXPECT_EQ(f.target.sequence, "1 2 3 4");
    EXPECT_EQ(f.status.nMalformed.load(), 4u);
    EXPECT_EQ(f.status.nOversized.load(), 2u);
    for (uint32_t i = 5; i <= 6; ++i)
        f.Feed(DataPacket(i, kPacket));
    f.receiver.Flush();
    EXPECT_EQ(f.target.sequence, "1 2 3 4 5 6");
    EXPECT_EQ(f.status.nState.load(), RCV_READY);
}

// The packet size comes from packets that agree on it, never from the first one alone: a cut packet 1 and a
// short last packet that arrive first are held until the size is decided, and then judged by it.
TEST(DirectReceiverPacketSize, FirstArrivalsDoNotSetItAlone)
{
    SFixture f(5 * kPacket + 3);
    f.Feed(StartPacket(5 * kPacket + 3));
    f.Feed(DataPacket(6, 3));           // the short last packet, first
    f.Feed(DataPacket(1, kPacket / 2)); // packet 1 cut short
    EXPECT_EQ(f.target.sequence, "") << "nothing has a place before the size is known";
    f.Feed(DataPacket(2, kPacket));
    f.Feed(DataPacket(3, kPacket));
    EXPECT_EQ(f.target.sequence, "");
    EXPECT_EQ(f.status.nMalformed.load(), 0u);
    f.Feed(DataPacket(1, kPacket));
    EXPECT_EQ(f.status.nMalformed.load(), 1u) << "the cut packet, once the size is known";
    for (uint32_t i : {4u, 5u})
        f.Feed(DataPacket(i, kPacket));
    f.receiver.Flush();
    EXPECT_EQ(f.target.sequence, "1 2 3 4 5 6");
    EXPECT_EQ(f.status.nState.load(), RCV_READY);
}

// Datagrams that cannot be packets of the transfer, whatever its packet size (from elsewhere, numbers far off),
// arrive before its first packets: they neither fill the vote nor the window.
TEST(DirectReceiverPacketSize, StrayDatagramsBeforeTheFirstPacketsDecideNothing)
{
    SFixture f(5 * kPacket + 3);
    f.Feed(StartPacket(5 * kPacket + 3));
    for (uint32_t i = 0; i < 40; ++i)
        f.Feed(DataPacket(100 + i, 30));
    for (uint32_t i = 1; i <= 6; ++i)
        f.Feed(DataPacket(i, i == 6 ? 3 : kPacket));
    f.receiver.Flush();
    EXPECT_EQ(f.target.sequence, "1 2 3 4 5 6");
    EXPECT_EQ(f.status.nState.load(), RCV_READY);
    EXPECT_EQ(f.status.nMalformed.load(), 40u);
}

// Only the last packet of a transfer (a short one) arrives: its size cannot tell the packet size, nothing can
// be placed, and the transfer stays incomplete (the link reports the scan failed) instead of being padded.
TEST(DirectReceiverPacketSize, LastPacketAloneCompletesNothing)
{
    SFixture f(5 * kPacket + 3);
    f.Feed(StartPacket(5 * kPacket + 3));
    f.Feed(DataPacket(6, 3));
    EXPECT_TRUE(f.receiver.Flush());
    EXPECT_EQ(f.target.sequence, "");
    EXPECT_EQ(f.status.nState.load(), RCV_RECEIVING);
    EXPECT_EQ(f.status.nReplaced.load(), 0u);
}

// The last packet first in a transfer beyond the 16-bit numbers: its number alone does not place it. A short one is
// told by its length once the size is known; a whole one shares number and length with a packet 65536 before it,
// and is told from that one by coming far ahead of the stream.
TEST(DirectReceiverPacketSize, LastPacketFirstBeyondTheWrap)
{
    for (const uint32_t lastBytes : {5u, uint32_t(kPacket)})
    {
        const uint32_t packets = 70000;
        const uint32_t announced = (packets - 1) * kPacket + lastBytes;
        SFixture f(announced);
        ASSERT_TRUE(f.Feed(StartPacket(announced)));
        ASSERT_TRUE(f.Feed(DataPacket(packets, lastBytes)));
        for (uint32_t i = 1; i < packets; ++i)
            ASSERT_TRUE(f.Feed(DataPacket(i, kPacket)));
        ASSERT_TRUE(f.receiver.Flush());
        EXPECT_EQ(f.status.nState.load(), RCV_READY) << lastBytes;
        EXPECT_EQ(f.status.nReplaced.load(), 0u);
        EXPECT_EQ(f.target.nHanded, static_cast<int>(packets));
        EXPECT_EQ(f.target.sequence.find('?'), std::string::npos) << lastBytes;
        EXPECT_EQ(f.target.sequence.find('R'), std::string::npos);
    }
}

// A payload that cannot be handed on (no buffer) abandons the transfer with state 3; it never completes as if
// nothing had happened, and the next start packet begins afresh.
TEST(DirectReceiverNoBuffer, AbandonsTheTransferUntilTheNextStart)
{
    SFixture f(4 * kPacket);
    f.target.nRefuseAfter = 2;
    f.Feed(StartPacket(4 * kPacket));
    for (uint32_t i = 1; i <= 4; ++i)
        EXPECT_TRUE(f.Feed(DataPacket(i, kPacket)));
    EXPECT_EQ(f.status.nState.load(), RCV_NO_BUFFER);
    EXPECT_EQ(f.target.sequence, "1 2");
    f.target.nRefuseAfter = -1;
    f.Feed(StartPacket(4 * kPacket));
    for (uint32_t i = 1; i <= 4; ++i)
        f.Feed(DataPacket(i, kPacket));
    f.receiver.Flush();
    EXPECT_EQ(f.target.sequence, "1 2 3 4");
    EXPECT_EQ(f.status.nState.load(), RCV_READY);
}
} // namespace

namespace
{
Bytes Lengthened(uint32_t index, size_t extra)
{
    Bytes d = DataPacket(index, kPacket);
    d.insert(d.end(), extra, 0xEE);
    return d;
}

// Two datagrams damaged alike (cut to the same length, lengthened by the same bytes) come before any whole packet:
// they agree on a size as two whole packets would, but do not decide it; the whole packets do, and the two are
// replaced as lost.
struct SDamageCase
{
    const char* name;
    int extra; // bytes beyond the payload; negative: cut to half
};

void PrintTo(const SDamageCase& c, std::ostream* os)
{
    *os << c.name;
}

class DirectReceiverDamagedFirst : public ::testing::TestWithParam<SDamageCase>
{
};

TEST_P(DirectReceiverDamagedFirst, DoNotDecideThePacketSize)
{
    const uint32_t packets = 40;
    SFixture f(packets * kPacket);
    ASSERT_TRUE(f.Feed(StartPacket(packets * kPacket)));
    for (uint32_t i = 1; i <= 2; ++i)
        ASSERT_TRUE(f.Feed(GetParam().extra < 0 ? DataPacket(i, kPacket / 2) : Lengthened(i, GetParam().extra)));
    for (uint32_t i = 3; i <= packets; ++i)
        ASSERT_TRUE(f.Feed(DataPacket(i, kPacket)));
    ASSERT_TRUE(f.receiver.Flush());
    EXPECT_EQ(f.status.nState.load(), RCV_READY);
    EXPECT_EQ(
        f.target.sequence, "R1 R2 " + [&] {
            std::string s;
            for (uint32_t i = 3; i <= packets; ++i)
                s += (i == 3 ? "" : " ") + std::to_string(i);
            return s;
        }());
}

const SDamageCase kDamageCases[] = {{"CutAlike", -1}, {"LengthenedAlike", 100}};
INSTANTIATE_TEST_SUITE_P(Datagrams, DirectReceiverDamagedFirst, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<SDamageCase>& info) {
                             return std::string(info.param.name);
                         });

// More datagrams damaged alike than whole ones at the start decide a wrong size; the whole packets that follow
// contradict it, and the transfer is given up (it stays incomplete and the link reports the scan failed) instead
// of ending complete with the damaged bytes and replacements.
TEST(DirectReceiverPacketSize, ASizeThatWholePacketsContradictGivesTheTransferUp)
{
    const uint32_t packets = 12;
    SFixture f(packets * kPacket, 21, 21);
    ASSERT_TRUE(f.Feed(StartPacket(packets * kPacket)));
    for (uint32_t i = 1; i <= 4; ++i)
        ASSERT_TRUE(f.Feed(DataPacket(i, kPacket / 2)));
    for (uint32_t i = 5; i <= packets; ++i)
        ASSERT_TRUE(f.Feed(DataPacket(i, kPacket)));
    ASSERT_TRUE(f.receiver.Flush());
    EXPECT_EQ(f.status.nState.load(), RCV_RECEIVING);
    EXPECT_FALSE(f.receiver.Receiving());
}

// A transfer of three packets with its last sent first and lengthened to two packets' length, then packet 1 alike:
// the two whole-looking datagrams and packet 2 are every packet of a transfer in packets of twice the size, but
// the third packet lies beyond it. No size is decided from them at the stop, and nothing is handed on as complete.
TEST(DirectReceiverPacketSize, APacketBeyondASizesLastKeepsThatSizeUndecided)
{
    SFixture f(3 * kPacket);
    ASSERT_TRUE(f.Feed(StartPacket(3 * kPacket)));
    ASSERT_TRUE(f.Feed(Lengthened(3, kPacket)));
    ASSERT_TRUE(f.Feed(Lengthened(1, kPacket)));
    ASSERT_TRUE(f.Feed(DataPacket(2, kPacket)));
    f.receiver.Flush();
    EXPECT_NE(f.status.nState.load(), RCV_READY) << f.target.sequence;
}

// Beyond 65536 packets a whole last packet has the number and length of a packet near the start (its namesake):
// sent first, it must not take that packet's place. When the namesake is near the start, a datagram of that number
// among the first ones may be either, whatever the order they come in: both are replaced (and said so). A namesake
// far from the start is told by where it comes, and the page is exact. The same holds in the band after the second
// wrap; a stream in order is exact (its namesake waits for the last packet in its own place).
struct SWrapCase
{
    const char* name;
    uint32_t packets;
    bool lastFirst;
    uint32_t replaced; // of packet 1 and the last one
};

void PrintTo(const SWrapCase& c, std::ostream* os)
{
    *os << c.name;
}

class DirectReceiverWrapBand : public ::testing::TestWithParam<SWrapCase>
{
};

TEST_P(DirectReceiverWrapBand, NoPacketTakesAnothersPlace)
{
    const SWrapCase& c = GetParam();
    SFixture f(c.packets * kPacket);
    ASSERT_TRUE(f.Feed(StartPacket(c.packets * kPacket)));
    if (c.lastFirst)
    {
        ASSERT_TRUE(f.Feed(DataPacket(c.packets, kPacket)));
    }
    for (uint32_t i = 1; i <= (c.lastFirst ? c.packets - 1 : c.packets); ++i)
        ASSERT_TRUE(f.Feed(DataPacket(i, kPacket)));
    ASSERT_TRUE(f.receiver.Flush());
    EXPECT_EQ(f.status.nState.load(), RCV_READY);
    EXPECT_EQ(f.target.nHanded, static_cast<int>(c.packets));
    EXPECT_EQ(f.target.sequence.find('?'), std::string::npos) << "a packet with another's bytes";
    EXPECT_EQ(f.status.nReplaced.load(), c.replaced);
    if (!c.lastFirst)
    {
        EXPECT_EQ(f.status.wWarnings.load(), 0) << "nothing came out of order";
    }
    if (c.replaced != 0)
    {
        const std::string namesake = std::to_string((c.packets - 1) % 65536 + 1);
        EXPECT_NE((" " + f.target.sequence + " ").find(" R" + namesake + " "), std::string::npos);
        EXPECT_EQ(f.target.sequence.substr(f.target.sequence.rfind(' ') + 1), "R" + std::to_string(c.packets));
        EXPECT_NE(f.status.wWarnings.load() & WARN_LOST_REPLACED, 0) << "and said so";
    }
}

const SWrapCase kWrapCases[] = {
    {"LastFirstOf65600", 65600, true, 2},   {"LastFirstOf65792", 65792, true, 2},
    {"LastFirstOf131136", 131136, true, 2}, {"InOrderOf65600", 65600, false, 0},
    {"LastFirstOf65537", 65537, true, 2},   {"LastFirstOf70000", 70000, true, 0},
    {"LastFirstOf135000", 135000, true, 0},
};
INSTANTIATE_TEST_SUITE_P(Transfers, DirectReceiverWrapBand, ::testing::ValuesIn(kWrapCases),
                         [](const ::testing::TestParamInfo<SWrapCase>& info) { return std::string(info.param.name); });

// Beyond 65536 packets a cut copy of a packet near the start can have the number and the length of a short last
// packet: it is not taken for it; the last packet is the one at the end, and the cut one is lost.
TEST(DirectReceiverWrapBand, CutPacketOfTheShortLastOnesNumberIsNotTakenForIt)
{
    const uint32_t packets = 65600;
    const uint32_t announced = (packets - 1) * kPacket + 5;
    SFixture f(announced);
    ASSERT_TRUE(f.Feed(StartPacket(announced)));
    for (uint32_t i = 1; i <= packets; ++i)
        ASSERT_TRUE(f.Feed(DataPacket(i, i == 64 || i == packets ? 5 : kPacket)));
    ASSERT_TRUE(f.receiver.Flush());
    EXPECT_EQ(f.status.nState.load(), RCV_READY);
    EXPECT_EQ(f.target.sequence.find('?'), std::string::npos) << "a packet with another's bytes";
    EXPECT_NE(f.target.sequence.find(" R64 "), std::string::npos);
    EXPECT_EQ(f.target.sequence.substr(f.target.sequence.size() - 6), " 65600");
}
} // namespace

namespace
{
TEST(DirectReceiverWrapBand, ABurstLongerThanTheReachIsReplaced)
{
    const uint32_t packets = 70000;
    SFixture f(packets * kPacket, 2000, 2000);
    ASSERT_TRUE(f.Feed(StartPacket(packets * kPacket)));
    for (uint32_t i = 1; i <= packets; ++i)
        if (i <= 1000 || i > 2500)
        {
            ASSERT_TRUE(f.Feed(DataPacket(i, kPacket)));
        }
    ASSERT_TRUE(f.receiver.Flush());
    EXPECT_EQ(f.status.nState.load(), RCV_READY);
    EXPECT_EQ(f.target.sequence.find('?'), std::string::npos) << "a packet with another's bytes";
    EXPECT_GE(f.status.nReplaced.load(), 1500u);
    EXPECT_LE(f.status.nReplaced.load(), 1500u + kJumpRun) << "the lost ones and those that showed the stream";
    EXPECT_NE(f.status.wWarnings.load() & WARN_LOST_REPLACED, 0);
    EXPECT_EQ(f.target.nHanded, static_cast<int>(packets));
}
} // namespace

namespace
{
// Any packet may be sent first. One far ahead of the stream is kept until the stream reaches it. Beyond 65536
// packets one that shares its number with a packet near the start looks like that packet among the first
// datagrams: the packet taken there is certain only once the others of its number have come in their own places.
// Where one of them never came the transfer is given up (without a box nothing can tell which it was), as it is
// when the other came with other bytes after the one taken was handed on; while it is held (the packet size still
// unknown), both places are replaced and said so.
struct SSentFirstCase
{
    const char* name;
    uint32_t packets;
    std::vector<uint32_t> first; // sent ahead of packet 1, in this order
    std::vector<uint32_t> lost;
    int state;
    uint32_t replaced;
};

void PrintTo(const SSentFirstCase& c, std::ostream* os)
{
    *os << c.name;
}

class DirectReceiverSentFirst : public ::testing::TestWithParam<SSentFirstCase>
{
};

TEST_P(DirectReceiverSentFirst, TakesAPacketOnlyWhereItIsCertain)
{
    const SSentFirstCase& c = GetParam();
    SFixture f(c.packets * kPacket);
    ASSERT_TRUE(f.Feed(StartPacket(c.packets * kPacket)));
    for (uint32_t i : SendingOrder(c.packets, c.first, c.lost))
        ASSERT_TRUE(f.Feed(DataPacket(i, kPacket)));
    ASSERT_TRUE(f.receiver.Flush());
    ASSERT_EQ(f.status.nState.load(), c.state);
    if (c.state != RCV_READY)
        return; // what was handed on is no page
    EXPECT_EQ(f.target.sequence.find('?'), std::string::npos) << "a packet with another's bytes";
    EXPECT_EQ(f.target.nHanded, static_cast<int>(c.packets));
    EXPECT_EQ(f.status.nReplaced.load(), c.replaced);
    EXPECT_EQ(f.status.wWarnings.load() & WARN_LOST_REPLACED, c.replaced != 0 ? WARN_LOST_REPLACED : 0);
}

const SSentFirstCase kSentFirstCases[] = {
    {"FarAheadIsKept", 3000, {2000}, {}, RCV_READY, 0},
    {"TwoFarAheadAreKept", 3000, {2900, 2000}, {}, RCV_READY, 0},
    {"FarAheadWithANumberOfItsOwnIsKept", 65600, {40000}, {}, RCV_READY, 0},
    {"NearTheStartWithItsNamesakeComingIsExact", 65600, {5}, {}, RCV_READY, 0},
    {"BeyondTheWrapBesidePacketOneWhileTheSizeIsUnknownIsReplaced", 65600, {65537}, {}, RCV_READY, 2},
    {"BeyondTheWrapHandedOnBeforeItsNamesakeCameGivesUp", 65600, {65560}, {}, RCV_RECEIVING, 0},
    {"BeyondTheWrapInPlaceOfALostNamesakeGivesUp", 65600, {65540}, {4}, RCV_RECEIVING, 0},
    {"ANamesakeOfOneOfTheFirstLostGivesUp", 65600, {}, {65540}, RCV_RECEIVING, 0},
};
INSTANTIATE_TEST_SUITE_P(Transfers, DirectReceiverSentFirst, ::testing::ValuesIn(kSentFirstCases),
                         [](const ::testing::TestParamInfo<SSentFirstCase>& info) {
                             return std::string(info.param.name);
                         });
} // namespace
