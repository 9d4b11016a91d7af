// The box scan receiver's packet handling: placing by the packet's own number, fetching missing packets from the
// box (also across the 16-bit wrap, where the request names the full number), replacements for packets the box
// cannot deliver, the loss limits, and a box that no longer answers.
#include "support/StreamTesting.h"

#include "scu/BoxScanReceiver.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <sstream>

using namespace scustream;
using namespace stream_test;

namespace
{
constexpr size_t kPacket = 8;

// Plays the box for the unit: answers each request from a script (0 unless told otherwise) and, on 0, queues
// the packet it would send again.
class CScriptedBox : public IBoxClient
{
public:
    explicit CScriptedBox(uint32_t packets, uint32_t lastBytes) : m_nPackets(packets), m_nLast(lastBytes)
    {
    }
    int RequestPacket(uint32_t number) override
    {
        requests.push_back(number);
        const auto it = results.find(number);
        const int result = it != results.end() ? it->second : 0;
        if (result == 0 && !dropResend && (number <= m_nPackets || !onlyItsOwn))
            resent.push_back(DataPacket(number, number == m_nPackets ? m_nLast : kPacket));
        return result;
    }
    std::vector<uint32_t> requests;
    std::map<uint32_t, int> results;
    std::deque<Bytes> resent;
    bool dropResend = false;
    bool onlyItsOwn = false; // no packet sent for a number beyond the transfer's

private:
    uint32_t m_nPackets;
    uint32_t m_nLast;
};

struct SBoxFixture
{
    SBoxFixture(uint32_t packets, uint32_t lastBytes = kPacket, WORD consecutive = 7, WORD total = 21)
        : nPackets(packets), nLast(lastBytes), nAnnounced((packets - 1) * kPacket + lastBytes), target(kPacket),
          box(packets, lastBytes), image(nAnnounced + 100),
          receiver(target, status, table, box, {consecutive, total, nAnnounced})
    {
        receiver.SetImage(image.data(), image.size());
        const Bytes start = StartPacket(static_cast<uint32_t>(nAnnounced));
        receiver.OnDatagram(CBoxScanReceiver::ESource::Camera, start.data(), start.size());
    }
    bool Camera(uint32_t index)
    {
        const Bytes d = DataPacket(index, index == nPackets ? nLast : kPacket);
        return receiver.OnDatagram(CBoxScanReceiver::ESource::Camera, d.data(), d.size()) && DeliverResent();
    }
    // The box's datagrams reach the box socket.
    bool DeliverResent()
    {
        bool running = true;
        while (running && !box.resent.empty())
        {
            const Bytes d = box.resent.front();
            box.resent.pop_front();
            running = receiver.OnDatagram(CBoxScanReceiver::ESource::Box, d.data(), d.size());
        }
        return running;
    }
    // What the copy thread would hand on once the scan has stopped, in the recording form.
    std::string Drained()
    {
        receiver.Flush();
        DeliverResent();
        CRecordingTarget out(kPacket);
        for (uint32_t i = 0; i < table.Settled(); ++i)
        {
            const uint16_t size = table.ReceivedSize(i);
            if (size == 0 || size == CPacketTable::kHandedOn)
                break;
            out.CopyPayload(table.IsReplacement(i) ? nullptr : image.data() + i * kPacket, size,
                            table.IsReplacement(i));
            table.Processed(i);
        }
        return out.sequence;
    }
    std::string Requests() const
    {
        std::string s;
        for (uint32_t r : box.requests)
            s += (s.empty() ? "" : " ") + std::to_string(r);
        return s;
    }

    uint32_t nPackets;
    uint32_t nLast;
    uint64_t nAnnounced;
    SStreamStatus status;
    CRecordingTarget target;
    CPacketTable table;
    CScriptedBox box;
    std::vector<BYTE> image;
    CBoxScanReceiver receiver;
};

std::string Sequence(uint32_t from, uint32_t to)
{
    std::string s;
    for (uint32_t i = from; i <= to; ++i)
        s += (s.empty() ? "" : " ") + std::to_string(i);
    return s;
}

TEST(BoxReceiver, CleanTransferNeverAsksTheBox)
{
    SBoxFixture f(6, 3);
    for (uint32_t i = 1; i <= 6; ++i)
        ASSERT_TRUE(f.Camera(i));
    EXPECT_TRUE(f.receiver.Draining());
    EXPECT_EQ(f.Requests(), "");
    EXPECT_EQ(f.Drained(), Sequence(1, 6));
    f.receiver.FinishTransfer();
    EXPECT_EQ(f.status.nState.load(), RCV_READY);
    EXPECT_EQ(f.status.wWarnings.load(), 0);
}

TEST(BoxReceiver, OrderOfArrivalDoesNotMatter)
{
    SBoxFixture f(8);
    for (uint32_t i : {2u, 1u, 4u, 3u, 6u, 5u, 8u, 7u})
        ASSERT_TRUE(f.Camera(i));
    EXPECT_EQ(f.Requests(), "");
    EXPECT_EQ(f.Drained(), Sequence(1, 8));
}

TEST(BoxReceiver, FetchesLostPacketsOnceTheLastHasArrived)
{
    SBoxFixture f(8, 5);
    for (uint32_t i : {1u, 3u, 4u, 6u, 7u, 8u})
        ASSERT_TRUE(f.Camera(i));
    EXPECT_EQ(f.Requests(), "2 5");
    EXPECT_TRUE(f.receiver.Draining());
    EXPECT_EQ(f.Drained(), Sequence(1, 8));
    EXPECT_EQ(f.status.nFetched.load(), 2u);
    EXPECT_EQ(f.status.wWarnings.load(), 0);
}

// Too few packets came to tell their size before the scan stop: the box's copies tell it (of the packets held,
// then of the others), and the last one is its copy.
TEST(BoxReceiver, LostLastPacketIsFetchedAtTheScanStop)
{
    SBoxFixture f(4);
    for (uint32_t i = 1; i <= 3; ++i)
        ASSERT_TRUE(f.Camera(i));
    EXPECT_EQ(f.Requests(), "");
    ASSERT_TRUE(f.receiver.Flush());
    ASSERT_TRUE(f.DeliverResent());
    EXPECT_EQ(f.Requests(), "1 2 3 4");
    EXPECT_EQ(f.Drained(), Sequence(1, 4));
}

TEST(BoxReceiver, RequestsNameTheFullPacketNumberAcrossTheWrap)
{
    const uint32_t packets = 66000;
    SBoxFixture f(packets);
    for (uint32_t i = 1; i <= packets; ++i)
    {
        if (i == 65535 || i == 65536 || i == 65537)
            continue;
        ASSERT_TRUE(f.Camera(i));
    }
    // Packet 65537 did not come in its own place: sent first, it would have looked like packet 1, which the box
    // confirms.
    EXPECT_EQ(f.Requests(), "65535 65536 65537 1");
    EXPECT_TRUE(f.receiver.Draining());
    const std::string drained = f.Drained();
    EXPECT_EQ(drained.find('?'), std::string::npos);
    EXPECT_NE(drained.find("65534 65535 65536 65537 65538"), std::string::npos);
}

TEST(BoxReceiver, PacketTheBoxDoesNotHaveBecomesZeros)
{
    SBoxFixture f(10);
    f.box.results[3] = 7; // "QTC packet none"
    for (uint32_t i : {1u, 2u, 4u, 5u, 6u, 7u, 8u, 9u, 10u})
        ASSERT_TRUE(f.Camera(i));
    EXPECT_EQ(f.Drained(), "1 2 R3 " + Sequence(4, 10));
    EXPECT_EQ(f.status.wWarnings.load(), WARN_LOST_REPLACED);
    EXPECT_EQ(f.status.nReplaced.load(), 1u);
}

TEST(BoxReceiver, ResendThatNeverComesIsAskedAgainThenReplaced)
{
    SBoxFixture f(10);
    f.box.dropResend = true;
    for (uint32_t i : {1u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u})
        ASSERT_TRUE(f.Camera(i));
    for (int round = 0; round < CBoxScanReceiver::kIdleRoundsPerRequest * CBoxScanReceiver::kRequestsPerPacket; ++round)
        ASSERT_TRUE(f.receiver.OnIdle());
    EXPECT_EQ(f.Requests(), "2 2 2");
    EXPECT_EQ(f.Drained(), "1 R2 " + Sequence(3, 10));
}

TEST(BoxReceiver, ConsecutiveFailuresBeyondTheLimitStop)
{
    SBoxFixture f(10, kPacket, 2, 21);
    for (uint32_t n : {2u, 3u, 4u})
        f.box.results[n] = 7;
    bool running = true;
    for (uint32_t i : {1u, 5u, 6u, 7u, 8u, 9u, 10u})
        running = f.Camera(i) && running;
    EXPECT_FALSE(running);
    EXPECT_EQ(f.status.nState.load(), RCV_CONSEC_LIMIT);
    EXPECT_EQ(f.status.wWarnings.load(), WARN_LOST_REPLACED | WARN_CONSEC_LIMIT);
}

TEST(BoxReceiver, BoxThatNoLongerAnswersStopsTheReceiver)
{
    SBoxFixture f(10);
    f.box.results[2] = 6; // no answer after five tries
    EXPECT_TRUE(f.Camera(1));
    for (uint32_t i = 3; i < 10; ++i)
        EXPECT_TRUE(f.Camera(i));
    EXPECT_FALSE(f.Camera(10));
    EXPECT_EQ(f.status.nState.load(), RCV_STOPPED);
}

TEST(BoxReceiver, DatagramsThatDoNotFitAreDropped)
{
    SBoxFixture f(10);
    for (uint32_t i = 1; i <= 6; ++i)
        EXPECT_TRUE(f.Camera(i)); // six packets decide the size
    const std::vector<Bytes> bad = {Bytes{1},
                                    Bytes{1, 0},
                                    DataPacket(7, kPacket + 1),
                                    DataPacket(7, 3),
                                    DataPacket(11, kPacket),
                                    DataPacket(40000, kPacket)};
    for (const Bytes& d : bad)
        EXPECT_TRUE(f.receiver.OnDatagram(CBoxScanReceiver::ESource::Camera, d.data(), d.size()));
    EXPECT_TRUE(f.Camera(1)); // a duplicate
    EXPECT_EQ(f.status.nMalformed.load() + f.status.nOversized.load(), 6u);
    EXPECT_EQ(f.status.nDuplicates.load(), 1u);
    for (uint32_t i = 7; i <= 10; ++i)
        EXPECT_TRUE(f.Camera(i));
    EXPECT_EQ(f.Drained(), Sequence(1, 10));
}

// The packet size comes from packets that agree on it: a short last packet that arrives first is held, placed
// once the size is known, and the box is asked for nothing.
TEST(BoxReceiver, LastPacketFirstIsPlacedWithoutAskingTheBox)
{
    SBoxFixture f(8, 5);
    for (uint32_t i : {8u, 1u, 2u, 3u, 4u, 5u, 6u, 7u})
        ASSERT_TRUE(f.Camera(i));
    EXPECT_EQ(f.Requests(), "");
    EXPECT_TRUE(f.receiver.Draining());
    EXPECT_EQ(f.Drained(), Sequence(1, 8));
}

// Beyond the 16-bit numbers a whole last packet shares its number and length with the packet 65536 before it:
// coming far ahead of the stream, it is placed as the last one, and that packet where it belongs.
TEST(BoxReceiver, WholeLastPacketFirstBeyondTheWrapIsPlacedLast)
{
    const uint32_t packets = 70000;
    SBoxFixture f(packets);
    ASSERT_TRUE(f.Camera(packets));
    for (uint32_t i = 1; i < packets; ++i)
        ASSERT_TRUE(f.Camera(i));
    EXPECT_EQ(f.Requests(), "");
    EXPECT_TRUE(f.receiver.Draining());
    const std::string drained = f.Drained();
    EXPECT_EQ(drained.find('?'), std::string::npos);
    EXPECT_EQ(drained.substr(drained.size() - 11), "69999 70000");
    EXPECT_EQ(f.status.nDuplicates.load(), 0u);
}

// Datagrams that cannot be packets of the transfer arrive before its first packets: they are not held and decide
// nothing.
TEST(BoxReceiver, StrayDatagramsBeforeTheFirstPacketsDecideNothing)
{
    SBoxFixture f(6, 3);
    for (uint32_t i = 0; i < 40; ++i)
    {
        const Bytes d = DataPacket(100 + i, 30);
        ASSERT_TRUE(f.receiver.OnDatagram(CBoxScanReceiver::ESource::Camera, d.data(), d.size()));
    }
    for (uint32_t i = 1; i <= 6; ++i)
        ASSERT_TRUE(f.Camera(i));
    EXPECT_EQ(f.Requests(), "");
    EXPECT_TRUE(f.receiver.Draining());
    EXPECT_EQ(f.Drained(), Sequence(1, 6));
}

// Only the last packet came: at the scan stop the box is asked for the first packets until the size is known,
// then for the rest.
TEST(BoxReceiver, LastPacketAloneIsCompletedFromTheBox)
{
    SBoxFixture f(8, 5);
    ASSERT_TRUE(f.Camera(8));
    EXPECT_EQ(f.Requests(), "");
    ASSERT_TRUE(f.receiver.Flush());
    ASSERT_TRUE(f.DeliverResent());
    EXPECT_EQ(f.Requests(), "8 " + Sequence(1, 7));
    EXPECT_TRUE(f.receiver.Draining());
    EXPECT_EQ(f.Drained(), Sequence(1, 8));
    EXPECT_EQ(f.status.wWarnings.load(), 0);
}

// A cut packet 1 does not set the size; it is fetched again once whole packets have set it.
TEST(BoxReceiver, CutFirstPacketIsFetchedAgain)
{
    SBoxFixture f(10);
    const Bytes cut = DataPacket(1, kPacket / 2);
    ASSERT_TRUE(f.receiver.OnDatagram(CBoxScanReceiver::ESource::Camera, cut.data(), cut.size()));
    for (uint32_t i = 2; i <= 10; ++i)
        ASSERT_TRUE(f.Camera(i));
    EXPECT_EQ(f.Requests(), "1");
    EXPECT_TRUE(f.receiver.Draining());
    EXPECT_EQ(f.Drained(), Sequence(1, 10));
    EXPECT_EQ(f.status.nMalformed.load(), 1u);
}

// Packets 1 and 2 of three come lengthened alike to two packets' length and the third is lost. Beside the box's
// whole packet 2, packet 1 as it came would make a whole transfer of twice the size; a damaged datagram seen keeps
// the size from being told from them, and the box's packets tell it.
TEST(BoxReceiver, DamagedPacketsBesideTheBoxsDoNotMakeAnotherSize)
{
    SBoxFixture f(3);
    f.box.onlyItsOwn = true;
    for (uint32_t i : {2u, 1u})
    {
        Bytes d = DataPacket(i, kPacket);
        d.insert(d.end(), kPacket, 0xEE);
        ASSERT_TRUE(f.receiver.OnDatagram(CBoxScanReceiver::ESource::Camera, d.data(), d.size()));
    }
    ASSERT_TRUE(f.receiver.Flush());
    for (int round = 0; round < 100 && !f.receiver.Draining(); ++round)
        ASSERT_TRUE(f.DeliverResent() && f.receiver.OnIdle());
    EXPECT_TRUE(f.receiver.Draining()) << f.Requests();
    EXPECT_EQ(f.Drained(), Sequence(1, 3)) << f.Requests();
}

// The size cannot be learnt (the box has none of the first packets): the transfer stays incomplete.
TEST(BoxReceiver, SizeThatCannotBeLearntLeavesTheTransferIncomplete)
{
    SBoxFixture f(30, 5);
    for (uint32_t n = 1; n < 30; ++n)
        f.box.results[n] = 7;
    ASSERT_TRUE(f.Camera(30));
    ASSERT_TRUE(f.receiver.Flush());
    EXPECT_FALSE(f.receiver.Draining());
    EXPECT_EQ(f.Drained(), "");
    EXPECT_EQ(f.status.nState.load(), RCV_RECEIVING);
}

TEST(BoxReceiver, AnnouncementBeyondTheScanIsRefused)
{
    SBoxFixture f(4);
    SStreamStatus status;
    CPacketTable table;
    CScriptedBox box(4, kPacket);
    std::vector<BYTE> image(100);
    CBoxScanReceiver receiver(f.target, status, table, box, {7, 21, 32});
    receiver.SetImage(image.data(), image.size());
    const Bytes start = StartPacket(33);
    receiver.OnDatagram(CBoxScanReceiver::ESource::Camera, start.data(), start.size());
    EXPECT_EQ(status.nState.load(), RCV_STOPPED);
    EXPECT_EQ(status.nMalformed.load(), 1u);
}

// Two datagrams damaged alike (cut to the same length, lengthened by the same bytes) come before any whole packet:
// they do not decide the packet size; the whole packets do, and the two are fetched again from the box.
class BoxReceiverDamagedFirst : public ::testing::TestWithParam<int>
{
};

TEST_P(BoxReceiverDamagedFirst, DoNotDecideThePacketSize)
{
    const uint32_t packets = 40;
    SBoxFixture f(packets);
    for (uint32_t i = 1; i <= 2; ++i)
    {
        Bytes d = DataPacket(i, GetParam() < 0 ? kPacket / 2 : kPacket);
        if (GetParam() > 0)
            d.insert(d.end(), size_t(GetParam()), 0xEE);
        ASSERT_TRUE(f.receiver.OnDatagram(CBoxScanReceiver::ESource::Camera, d.data(), d.size()));
    }
    for (uint32_t i = 3; i <= packets; ++i)
        ASSERT_TRUE(f.Camera(i));
    EXPECT_EQ(f.Requests(), "1 2");
    EXPECT_TRUE(f.receiver.Draining());
    EXPECT_EQ(f.Drained(), Sequence(1, packets));
}
INSTANTIATE_TEST_SUITE_P(Datagrams, BoxReceiverDamagedFirst, ::testing::Values(-1, 100),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param < 0 ? "CutAlike" : "LengthenedAlike");
                         });

// Beyond 65536 packets a whole last packet has the number and length of a packet near the start (its namesake):
// neither takes the other's place. Sent first while its namesake is near the start, neither can be told: the box
// sends both, also when the namesake is packet 1 and in the band after the second wrap. A namesake far from the
// start is told by where it comes, and a stream in order by the last packet coming in its own place: the box is
// asked for nothing.
struct SWrapCase
{
    const char* name;
    uint32_t packets;
    bool lastFirst;
    bool asked; // the box is asked for the namesake and the last packet
};

void PrintTo(const SWrapCase& c, std::ostream* os)
{
    *os << c.name;
}

class BoxReceiverWrapBand : public ::testing::TestWithParam<SWrapCase>
{
};

TEST_P(BoxReceiverWrapBand, NoPacketTakesAnothersPlace)
{
    const SWrapCase& c = GetParam();
    SBoxFixture f(c.packets);
    if (c.lastFirst)
    {
        ASSERT_TRUE(f.Camera(c.packets));
    }
    for (uint32_t i = 1; i <= (c.lastFirst ? c.packets - 1 : c.packets); ++i)
        ASSERT_TRUE(f.Camera(i));
    ASSERT_TRUE(f.receiver.Flush());
    ASSERT_TRUE(f.DeliverResent());
    EXPECT_EQ(f.Requests(), c.asked ? std::to_string(((c.packets - 1) & 0xFFFF) + 1) + " " + std::to_string(c.packets)
                                    : std::string());
    EXPECT_TRUE(f.receiver.Draining());
    const std::string drained = f.Drained();
    EXPECT_EQ(drained.find('?'), std::string::npos) << "a packet with another's bytes";
    EXPECT_EQ(drained.find('R'), std::string::npos);
    EXPECT_EQ(drained.substr(drained.rfind(' ') + 1), std::to_string(c.packets));
}

const SWrapCase kWrapCases[] = {
    {"LastFirstOf65600", 65600, true, true},   {"LastFirstOf65792", 65792, true, true},
    {"LastFirstOf131136", 131136, true, true}, {"InOrderOf65600", 65600, false, false},
    {"LastFirstOf65537", 65537, true, true},   {"LastFirstOf70000", 70000, true, false},
};
INSTANTIATE_TEST_SUITE_P(Transfers, BoxReceiverWrapBand, ::testing::ValuesIn(kWrapCases),
                         [](const ::testing::TestParamInfo<SWrapCase>& info) { return std::string(info.param.name); });

// Beyond 65536 packets a cut copy of a packet near the start can have the number and the length of a short last
// packet: it is not placed as the last one; that comes at the end, and the cut packet from the box.
TEST(BoxReceiverWrapBand, CutPacketOfTheShortLastOnesNumberIsNotPlacedAsIt)
{
    const uint32_t packets = 65600;
    SBoxFixture f(packets, 5);
    for (uint32_t i = 1; i <= packets; ++i)
    {
        const Bytes d = DataPacket(i, i == 64 || i == packets ? 5 : kPacket);
        ASSERT_TRUE(f.receiver.OnDatagram(CBoxScanReceiver::ESource::Camera, d.data(), d.size()));
        ASSERT_TRUE(f.DeliverResent());
    }
    EXPECT_EQ(f.Requests(), "64");
    EXPECT_TRUE(f.receiver.Draining());
    const std::string drained = f.Drained();
    EXPECT_EQ(drained.find('?'), std::string::npos) << "a packet with another's bytes";
    EXPECT_EQ(drained.find('R'), std::string::npos);
}

// A transfer of one packet whose only packet came cut: the box is asked for the one held, whose whole copy completes
// the transfer; a box without it leaves the transfer incomplete after a bounded number of requests (the link reports
// the scan failed).
TEST(BoxReceiver, OnePacketThatCameCutIsCompletedFromTheBox)
{
    for (const bool boxHasIt : {true, false})
    {
        SBoxFixture f(1, 300);
        for (uint32_t n = 2; n <= 20; ++n)
            f.box.results[n] = 7; // the box has no such packet
        if (!boxHasIt)
            f.box.results[1] = 7;
        const Bytes cut = DataPacket(1, 150);
        ASSERT_TRUE(f.receiver.OnDatagram(CBoxScanReceiver::ESource::Camera, cut.data(), cut.size()));
        ASSERT_TRUE(f.receiver.Flush());
        ASSERT_TRUE(f.DeliverResent());
        EXPECT_EQ(f.Requests(), boxHasIt ? std::string("1") : Sequence(1, CPacketSizeVote::kMaxWitnesses)) << boxHasIt;
        EXPECT_EQ(f.receiver.Draining(), boxHasIt);
        if (boxHasIt)
        {
            EXPECT_EQ(f.Drained(), "1");
            f.receiver.FinishTransfer();
            EXPECT_EQ(f.status.nState.load(), RCV_READY);
        }
        else
            EXPECT_EQ(f.status.nState.load(), RCV_RECEIVING);
    }
}
} // namespace

namespace
{
// Beyond 65536 packets a burst of losses longer than the reach of a reordering, where the numbers name two places:
// the datagrams after it come far ahead of the stream and are taken for no place until a run of them shows the
// stream is there. The box sends those and the lost ones, and the page is exact; without a box (and limits that
// let so many go) they are replaced and said so.
TEST(BoxReceiverWrapBand, ABurstLongerThanTheReachIsFetched)
{
    const uint32_t packets = 70000;
    SBoxFixture f(packets);
    for (uint32_t i = 1; i <= packets; ++i)
        if (i <= 1000 || i > 2500)
        {
            ASSERT_TRUE(f.Camera(i));
        }
    ASSERT_TRUE(f.receiver.Flush());
    ASSERT_TRUE(f.DeliverResent());
    EXPECT_GE(f.box.requests.size(), 1500u);
    EXPECT_LE(f.box.requests.size(), 1500u + kJumpRun) << "the lost ones and those that showed the stream";
    EXPECT_TRUE(f.receiver.Draining());
    const std::string drained = f.Drained();
    EXPECT_EQ(drained.find('?'), std::string::npos) << "a packet with another's bytes";
    EXPECT_EQ(drained.find('R'), std::string::npos);
}
} // namespace

namespace
{
// Any packet may be sent first. One far ahead of the stream is placed. Beyond 65536 packets one that shares its
// number with a packet near the start looks like that packet among the first datagrams: where the others of that
// number did not come in their own places, the box confirms the packet taken there. Once it was handed on with
// other bytes the transfer is given up; otherwise the page is exact.
struct SSentFirstCase
{
    const char* name;
    uint32_t packets;
    std::vector<uint32_t> first; // sent ahead of packet 1, in this order
    std::vector<uint32_t> lost;
    const char* requests;
    bool exact; // else given up
};

void PrintTo(const SSentFirstCase& c, std::ostream* os)
{
    *os << c.name;
}

class BoxReceiverSentFirst : public ::testing::TestWithParam<SSentFirstCase>
{
};

TEST_P(BoxReceiverSentFirst, PlacesAPacketOnlyWhereItIsCertain)
{
    const SSentFirstCase& c = GetParam();
    SBoxFixture f(c.packets);
    for (uint32_t i : SendingOrder(c.packets, c.first, c.lost))
        ASSERT_TRUE(f.Camera(i));
    ASSERT_TRUE(f.receiver.Flush());
    ASSERT_TRUE(f.DeliverResent());
    EXPECT_EQ(f.Requests(), c.requests);
    ASSERT_EQ(f.receiver.Draining(), c.exact);
    if (!c.exact)
    {
        EXPECT_EQ(f.status.nState.load(), RCV_RECEIVING) << "the transfer stays incomplete";
        return;
    }
    const std::string drained = f.Drained();
    EXPECT_EQ(drained, Sequence(1, c.packets));
}

const SSentFirstCase kSentFirstCases[] = {
    {"FarAheadIsPlaced", 3000, {2000}, {}, "", true},
    {"NearTheStartWithItsNamesakeComingIsExact", 65600, {5}, {}, "", true},
    {"BeyondTheWrapBesideItsNamesakeIsFetched", 65600, {65540}, {}, "4 65540", true},
    {"BeyondTheWrapInPlaceOfALostNamesakeGivesUp", 65600, {65540}, {4}, "65540 4", false},
    {"BeyondTheWrapTakenForPacketOneIsFetched", 65600, {65537}, {}, "1 65537", true},
    {"ANamesakeOfOneOfTheFirstLostIsFetchedAndTheFirstConfirmed", 65600, {}, {65540}, "65540 4", true},
};
INSTANTIATE_TEST_SUITE_P(Transfers, BoxReceiverSentFirst, ::testing::ValuesIn(kSentFirstCases),
                         [](const ::testing::TestParamInfo<SSentFirstCase>& info) {
                             return std::string(info.param.name);
                         });

// The last packet's namesake sent first is taken for the last packet; the last packet, sent first too, comes a few
// datagrams later, where the namesake may belong. Neither comes again in its own place: the box sends both (the
// namesake's place once held the last packet's bytes).
TEST(BoxReceiverSentFirst, TheLastsNamesakeAndTheLastBothSentFirstAreFetched)
{
    const uint32_t packets = 65798, namesake = 262;
    std::vector<uint32_t> first{namesake};
    for (uint32_t i = 1; i <= 28; ++i)
        first.push_back(i);
    first.push_back(packets);
    SBoxFixture f(packets);
    for (uint32_t i : SendingOrder(packets, first, {}))
        ASSERT_TRUE(f.Camera(i));
    ASSERT_TRUE(f.receiver.Flush());
    ASSERT_TRUE(f.DeliverResent());
    EXPECT_EQ(f.Requests(), "262 65798");
    ASSERT_TRUE(f.receiver.Draining());
    EXPECT_EQ(f.Drained(), Sequence(1, packets));
}
} // namespace
