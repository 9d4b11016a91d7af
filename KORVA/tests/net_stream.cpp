// The image-stream receiver against the SCU emulator on loopback: whole scans, reordering, losses replaced by
// zeros exactly where the packets belong (without a box) or fetched again from the box, the loss limits, the
// scan-stop flush, malformed and stray datagrams, live frames and the queue's bound with a stalled consumer.
#include "support/StreamEmulator.h"

#include "TempFolder.h"
#include "ThreadTesting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

using namespace scustream;
using namespace stream_test;

namespace
{
constexpr uint32_t kPayload = 1468;

class StreamReceiver : public ::testing::Test
{
protected:
    void TearDown() override
    {
        stream.stopThreads();
        consumer.reset();
    }
    // Emulator (with a box when boxed), a receiver set up for a scan of bytes, and a consumer.
    void SetUpScan(uint64_t bytes, scuemu::StreamOptions so = {}, bool boxed = false, WORD consecutive = 7,
                   WORD total = 21, int fifo = 2000)
    {
        so.rate = kSanitized ? 20000 : 50000;
        if (boxed)
        {
            so.boxAddress = kBoxAddress;
            so.boxPort = 0;
        }
        dumpFolder = std::make_unique<korvatest::CTempFolder>("korva-stream");
        so.dumpPrefix = dumpFolder->Folder() + "scan";
        peer = std::make_unique<CEmulatorPeer>(so);
        ASSERT_TRUE(peer->Started());
        stream.setIpParams((*peer)->BasePort(), kScuAddress, kBoxAddress);
        // Without a box: a port on the box address where nothing listens, so the probe is refused at once.
        stream.setBoxPort(boxed ? (*peer)->BoxPort() : 9);
        stream.SetLossLimits(consecutive, total);
        consumer = std::make_unique<CStreamConsumer>(stream, bytes);
        stream.SetUpScan(4096, 160, fifo, static_cast<unsigned long>(bytes), consumer.get());
        ASSERT_TRUE(korvatest::Eventually([&] { return stream.getRcvThreadState() == RCV_READY; }));
    }
    // Sends the scan and waits until the receiver has settled (complete, failed or stopped).
    scuemu::ScanResult Scan(uint64_t bytes, bool flushAtStop = true)
    {
        std::string error;
        EXPECT_TRUE((*peer)->StartScan(bytes, &error)) << error;
        scuemu::ScanResult result;
        EXPECT_TRUE((*peer)->WaitScan(120000, &result));
        if (flushAtStop)
            stream.RequestFlush(); // what the link does on the scan-stop event
        EXPECT_TRUE(korvatest::Eventually([&] { return stream.getRcvThreadState() != RCV_RECEIVING; }));
        return result;
    }
    std::vector<uint8_t> Dump(int scan = 1)
    {
        std::ifstream in(dumpFolder->Folder() + "scan." + std::to_string(scan), std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::unique_ptr<korvatest::CTempFolder> dumpFolder;
    std::unique_ptr<CEmulatorPeer> peer;
    CUDPScanStream stream;
    std::unique_ptr<CStreamConsumer> consumer;
};

TEST_F(StreamReceiver, CleanScanArrivesWhole)
{
    const uint64_t bytes = 3000000;
    SetUpScan(bytes);
    EXPECT_FALSE(stream.BoxPresent());
    const scuemu::ScanResult sent = Scan(bytes);
    ASSERT_TRUE(consumer->WaitBytes(bytes));
    EXPECT_EQ(consumer->Sha256Hex(), sent.Sha256Hex());
    EXPECT_EQ(stream.getRcvThreadState(), RCV_READY);
    EXPECT_EQ(stream.getRcvThreadWarnings(), 0);
    EXPECT_EQ(stream.GetRxDataCount(), bytes);
    EXPECT_EQ(consumer->Buffers(), sent.packets);
    EXPECT_EQ(consumer->Notified(), static_cast<int>(sent.packets));
}

TEST_F(StreamReceiver, ReorderedAndDuplicatedPacketsAreRepaired)
{
    const uint64_t bytes = 2000000;
    scuemu::StreamOptions so;
    so.faults.reorder = {2, 100, 101, 500, 1361};
    so.faults.duplicate = {7, 1000};
    SetUpScan(bytes, so);
    const scuemu::ScanResult sent = Scan(bytes);
    ASSERT_TRUE(consumer->WaitBytes(bytes));
    EXPECT_EQ(consumer->Sha256Hex(), sent.Sha256Hex());
    EXPECT_EQ(stream.getRcvThreadState(), RCV_READY);
    EXPECT_EQ(stream.getRcvThreadWarnings(), WARN_OUT_OF_ORDER);
    EXPECT_EQ(stream.Status().nDuplicates.load(), 2u);
    EXPECT_TRUE(consumer->Replacements().empty());
}

// A packet that comes long after its place: replaced when the window is full, then dropped as a late duplicate
// (not parked, not counted as a further loss).
TEST_F(StreamReceiver, PacketLaterThanTheWindowIsReplacedThenDropped)
{
    const uint64_t bytes = 5000 * kPayload; // lasts longer than the delay
    scuemu::StreamOptions so;
    so.faults.delay = {300};
    so.faults.delayMs = 20;
    SetUpScan(bytes, so);
    Scan(bytes);
    ASSERT_TRUE(consumer->WaitBytes(bytes));
    EXPECT_EQ(consumer->Replacements(), (std::vector<std::pair<size_t, size_t>>{{299 * kPayload, kPayload}}));
    EXPECT_EQ(stream.Status().nDuplicates.load(), 1u);
    EXPECT_EQ(stream.Status().nReplaced.load(), 1u);
    EXPECT_EQ(stream.getRcvThreadState(), RCV_READY);
}

// Without a box, isolated losses become zero-filled replacement buffers exactly at the lost packets' offsets,
// the last packet included (found at the scan stop), and the scan completes.
TEST_F(StreamReceiver, LostPacketsBecomeZerosAtTheirOffsets)
{
    const uint32_t packets = 2000;
    const uint64_t bytes = uint64_t(packets - 1) * kPayload + 100;
    scuemu::StreamOptions so;
    so.faults.drop = {1, 500, 501, 1700, packets};
    SetUpScan(bytes, so);
    Scan(bytes);
    ASSERT_TRUE(consumer->WaitBytes(bytes));
    std::vector<uint8_t> expected = Dump();
    ASSERT_EQ(expected.size(), bytes);
    std::vector<std::pair<size_t, size_t>> lost;
    for (uint32_t n : so.faults.drop)
    {
        const size_t offset = size_t(n - 1) * kPayload;
        const size_t length = n == packets ? 100 : kPayload;
        std::fill(expected.begin() + offset, expected.begin() + offset + length, 0);
        lost.emplace_back(offset, length);
    }
    EXPECT_TRUE(consumer->Data() == expected);
    EXPECT_EQ(consumer->Replacements(), lost);
    EXPECT_EQ(stream.getRcvThreadState(), RCV_READY);
    EXPECT_EQ(stream.getRcvThreadWarnings(), WARN_LOST_REPLACED | WARN_OUT_OF_ORDER);
    EXPECT_EQ(stream.GetRxDataCount(), bytes); // replacements count toward the total
}

TEST_F(StreamReceiver, BurstBeyondTheConsecutiveLimitStopsTheReceiver)
{
    const uint64_t bytes = 1000 * kPayload;
    scuemu::StreamOptions so;
    for (uint32_t n = 300; n < 310; ++n)
        so.faults.drop.push_back(n);
    SetUpScan(bytes, so, false, 7, 21);
    Scan(bytes);
    EXPECT_TRUE(korvatest::Eventually([&] { return stream.getRcvThreadState() == RCV_CONSEC_LIMIT; }));
    EXPECT_EQ(stream.getRcvThreadWarnings(), WARN_LOST_REPLACED | WARN_OUT_OF_ORDER | WARN_CONSEC_LIMIT);
    EXPECT_EQ(consumer->Bytes(), 299u * kPayload);
}

TEST_F(StreamReceiver, TotalBeyondTheLimitStopsTheReceiver)
{
    const uint64_t bytes = 1000 * kPayload;
    scuemu::StreamOptions so;
    for (uint32_t n = 100; n < 1000; n += 100)
        so.faults.drop.push_back(n); // nine isolated losses, the limit is 5
    SetUpScan(bytes, so, false, 7, 5);
    Scan(bytes);
    EXPECT_TRUE(korvatest::Eventually([&] { return stream.getRcvThreadState() == RCV_TOTAL_LIMIT; }));
    EXPECT_EQ(stream.getRcvThreadWarnings(), WARN_LOST_REPLACED | WARN_OUT_OF_ORDER | WARN_TOTAL_LIMIT);
    // The consumer takes the buffers handed on before the stop in its own time.
    EXPECT_TRUE(korvatest::Eventually([&] { return consumer->Replacements().size() >= 5u; }));
    EXPECT_EQ(consumer->Replacements().size(), 5u);
    EXPECT_EQ(stream.Status().nReplaced.load(), 5u);
}

TEST_F(StreamReceiver, BoxResendsLostPackets)
{
    const uint64_t bytes = 3000000;
    scuemu::StreamOptions so;
    so.faults.drop = {1, 2, 999, 2000, 2043};
    SetUpScan(bytes, so, true);
    EXPECT_TRUE(stream.BoxPresent());
    const scuemu::ScanResult sent = Scan(bytes);
    ASSERT_TRUE(consumer->WaitBytes(bytes));
    EXPECT_EQ(consumer->Sha256Hex(), sent.Sha256Hex());
    EXPECT_TRUE(korvatest::Eventually([&] { return stream.getRcvThreadState() == RCV_READY; }));
    EXPECT_EQ(stream.getRcvThreadWarnings(), 0);
    EXPECT_EQ(stream.Status().nFetched.load(), 5u);
    EXPECT_EQ((*peer)->BoxPacketRequestCount(), 5);
    EXPECT_TRUE(consumer->Replacements().empty());
}

TEST_F(StreamReceiver, BoxIsNotAskedForACleanScan)
{
    const uint64_t bytes = 500000;
    SetUpScan(bytes, {}, true);
    const scuemu::ScanResult sent = Scan(bytes);
    ASSERT_TRUE(consumer->WaitBytes(bytes));
    EXPECT_EQ(consumer->Sha256Hex(), sent.Sha256Hex());
    EXPECT_EQ((*peer)->BoxRequestCount(), 1); // the version probe of the set-up
}

TEST_F(StreamReceiver, PacketTheBoxLacksBecomesZeros)
{
    const uint64_t bytes = 100 * kPayload;
    scuemu::StreamOptions so;
    so.faults.drop = {40};
    so.boxMissing = {40};
    SetUpScan(bytes, so, true);
    Scan(bytes);
    ASSERT_TRUE(consumer->WaitBytes(bytes));
    EXPECT_EQ(consumer->Replacements(), (std::vector<std::pair<size_t, size_t>>{{39 * kPayload, kPayload}}));
    EXPECT_EQ(stream.getRcvThreadWarnings(), WARN_LOST_REPLACED);
}

// A short last packet that the SCU sends first must not set the packet size: the page comes back exact, with
// and without a box.
class StreamReceiverPacketSize : public StreamReceiver, public ::testing::WithParamInterface<bool>
{
};

TEST_P(StreamReceiverPacketSize, LastPacketFirstGivesTheExactPage)
{
    const uint64_t bytes = uint64_t(1999) * kPayload + 100;
    scuemu::StreamOptions so;
    so.faults.lastFirst = true;
    SetUpScan(bytes, so, GetParam());
    const scuemu::ScanResult sent = Scan(bytes);
    ASSERT_TRUE(consumer->WaitBytes(bytes)) << "state " << stream.getRcvThreadState();
    EXPECT_EQ(consumer->Sha256Hex(), sent.Sha256Hex());
    EXPECT_TRUE(consumer->Replacements().empty());
    EXPECT_TRUE(korvatest::Eventually([&] { return stream.getRcvThreadState() == RCV_READY; }));
    EXPECT_EQ((*peer)->BoxPacketRequestCount(), 0) << "nothing to fetch";
}

// Every packet but the (short) last one lost: without a box the size of the packets cannot be known and the
// transfer stays incomplete, so the scan fails; with a box the page is fetched whole.
TEST_P(StreamReceiverPacketSize, OnlyTheLastPacketArrives)
{
    const uint32_t packets = 300;
    const uint64_t bytes = uint64_t(packets - 1) * kPayload + 100;
    scuemu::StreamOptions so;
    for (uint32_t n = 1; n < packets; ++n)
        so.faults.drop.push_back(n);
    SetUpScan(bytes, so, GetParam());
    if (!GetParam())
    {
        std::string error;
        ASSERT_TRUE((*peer)->StartScan(bytes, &error)) << error;
        ASSERT_TRUE((*peer)->WaitScan(120000, nullptr));
        stream.RequestFlush();
        ASSERT_TRUE(korvatest::Eventually([&] { return !stream.FlushPending(); }));
        EXPECT_EQ(stream.getRcvThreadState(), RCV_RECEIVING) << "the link reports the scan failed";
        EXPECT_EQ(consumer->Bytes(), 0u) << "nothing is handed on in a place it does not have";
        return;
    }
    const scuemu::ScanResult sent = Scan(bytes);
    {
        ASSERT_TRUE(consumer->WaitBytes(bytes)) << "state " << stream.getRcvThreadState();
        EXPECT_EQ(consumer->Sha256Hex(), sent.Sha256Hex());
        EXPECT_TRUE(consumer->Replacements().empty());
    }
}
INSTANTIATE_TEST_SUITE_P(Box, StreamReceiverPacketSize, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Box" : "Direct"; });

// Beyond 65536 packets a whole last packet that the SCU sends first has the number and length of a packet near the
// start, its namesake. Packet 64 of a scan of 65600 packets is among the first datagrams: neither it nor the last
// packet can be told, so without a box both are replaced by zeros (and said so), and with a box both are fetched
// and the page is exact. Packet 4464 of a scan of 70000 packets comes far from the last one: both are told, and the
// page is exact without a box as well.
struct SWrapBandScan
{
    const char* name;
    bool box;
    uint32_t packets;
    int requests; // of the box
    bool exact;
};

void PrintTo(const SWrapBandScan& c, std::ostream* os)
{
    *os << c.name;
}

class StreamReceiverWrapBand : public StreamReceiver, public ::testing::WithParamInterface<SWrapBandScan>
{
};

TEST_P(StreamReceiverWrapBand, WholeLastPacketFirstTakesNoPlaceOnAGuess)
{
    const SWrapBandScan& c = GetParam();
    scuemu::StreamOptions so;
    so.payload = 32;
    so.faults.lastFirst = true;
    const uint64_t bytes = uint64_t(c.packets) * so.payload;
    SetUpScan(bytes, so, c.box);
    const scuemu::ScanResult sent = Scan(bytes);
    ASSERT_TRUE(consumer->WaitBytes(bytes)) << "state " << stream.getRcvThreadState();
    EXPECT_TRUE(korvatest::Eventually([&] { return stream.getRcvThreadState() == RCV_READY; }));
    EXPECT_EQ((*peer)->BoxPacketRequestCount(), c.requests);
    if (c.exact)
    {
        EXPECT_EQ(consumer->Sha256Hex(), sent.Sha256Hex());
        EXPECT_TRUE(consumer->Replacements().empty());
        return;
    }
    std::vector<uint8_t> expected = Dump();
    ASSERT_EQ(expected.size(), bytes);
    const size_t namesake = size_t((c.packets - 1) % 65536) * so.payload, last = size_t(c.packets - 1) * so.payload;
    std::fill(expected.begin() + long(namesake), expected.begin() + long(namesake + so.payload), 0);
    std::fill(expected.begin() + long(last), expected.end(), 0);
    EXPECT_TRUE(consumer->Data() == expected);
    EXPECT_EQ(consumer->Replacements(),
              (std::vector<std::pair<size_t, size_t>>{{namesake, so.payload}, {last, so.payload}}));
    EXPECT_EQ(stream.getRcvThreadWarnings() & WARN_LOST_REPLACED, WARN_LOST_REPLACED);
}

const SWrapBandScan kWrapBandScans[] = {
    {"NamesakeAmongTheFirstDirect", false, 65600, 0, false},
    {"NamesakeAmongTheFirstBox", true, 65600, 2, true},
    {"NamesakeFarOffDirect", false, 70000, 0, true},
    {"NamesakeFarOffBox", true, 70000, 0, true},
};
INSTANTIATE_TEST_SUITE_P(Scans, StreamReceiverWrapBand, ::testing::ValuesIn(kWrapBandScans),
                         [](const ::testing::TestParamInfo<SWrapBandScan>& info) {
                             return std::string(info.param.name);
                         });

// Two datagrams damaged alike come first (the SCU sends packets 1 and 2 cut to half, or 100 bytes longer): they do
// not decide the packet size. Without a box the two are replaced by zeros where they belong and the rest is the
// emulator's; with a box they are fetched again and the page is exact.
struct SDamageCase
{
    const char* name;
    bool cut;
    bool box;
};

void PrintTo(const SDamageCase& c, std::ostream* os)
{
    *os << c.name;
}

class StreamReceiverDamagedFirst : public StreamReceiver, public ::testing::WithParamInterface<SDamageCase>
{
};

TEST_P(StreamReceiverDamagedFirst, TheScanIsRepaired)
{
    const SDamageCase& c = GetParam();
    const uint64_t bytes = 200 * kPayload;
    scuemu::StreamOptions so;
    (c.cut ? so.faults.truncate : so.faults.oversize) = {1, 2};
    SetUpScan(bytes, so, c.box);
    const scuemu::ScanResult sent = Scan(bytes);
    ASSERT_TRUE(consumer->WaitBytes(bytes)) << "state " << stream.getRcvThreadState();
    EXPECT_TRUE(korvatest::Eventually([&] { return stream.getRcvThreadState() == RCV_READY; }));
    if (c.box)
    {
        EXPECT_EQ(consumer->Sha256Hex(), sent.Sha256Hex());
        EXPECT_TRUE(consumer->Replacements().empty());
        EXPECT_EQ((*peer)->BoxPacketRequestCount(), 2);
        return;
    }
    std::vector<uint8_t> expected = Dump();
    ASSERT_EQ(expected.size(), bytes);
    std::fill(expected.begin(), expected.begin() + 2 * kPayload, 0);
    EXPECT_TRUE(consumer->Data() == expected);
    EXPECT_EQ(consumer->Replacements(), (std::vector<std::pair<size_t, size_t>>{{0, kPayload}, {kPayload, kPayload}}));
    EXPECT_EQ(stream.getRcvThreadWarnings() & WARN_LOST_REPLACED, WARN_LOST_REPLACED);
}

const SDamageCase kDamageCases[] = {
    {"CutDirect", true, false},
    {"CutBox", true, true},
    {"LengthenedDirect", false, false},
    {"LengthenedBox", false, true},
};
INSTANTIATE_TEST_SUITE_P(Datagrams, StreamReceiverDamagedFirst, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<SDamageCase>& info) {
                             return std::string(info.param.name);
                         });

// Datagrams that are no part of the stream never crash the receiver nor spoil the scan: those that come while it
// waits for the start, and those that come once the stream's packet size is known. (Before that, junk of every size
// is each a plausible packet of some size: beyond the datagrams the receiver holds as witnesses it gives the
// transfer up rather than guess, which the receiver tests hold.)
TEST_F(StreamReceiver, MalformedDatagramsAreDropped)
{
    const uint64_t bytes = 200 * kPayload;
    SetUpScan(bytes);
    const std::vector<std::vector<uint8_t>> junk = {{},
                                                    {4},
                                                    {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // short start
                                                    std::vector<uint8_t>(20000, 0x55), // oversized
                                                    {4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}};
    for (const auto& d : junk)
        (*peer)->SendRawImage(d); // while waiting for the start
    std::string error;
    ASSERT_TRUE((*peer)->StartScan(bytes, &error)) << error;
    ASSERT_TRUE(korvatest::Eventually([&] { return consumer->Bytes() > 0; })) << "no packet handed on";
    std::mt19937 random(5);
    for (int i = 0; i < 200; ++i)
    {
        // A datagram of a data packet's exact size is a data packet with some sequence number: the receiver
        // cannot tell it from one, so the junk never has that size.
        size_t size = random() % 3000;
        if (size == scustream::kSequenceBytes + kPayload)
            ++size;
        std::vector<uint8_t> d(size);
        for (auto& b : d)
            b = static_cast<uint8_t>(random());
        (*peer)->SendRawImage(d);
    }
    ASSERT_TRUE((*peer)->WaitScan(60000));
    stream.RequestFlush();
    ASSERT_TRUE(korvatest::Eventually([&] { return stream.getRcvThreadState() != RCV_RECEIVING; }));
    ASSERT_TRUE(consumer->WaitBytes(bytes)) << "state " << stream.getRcvThreadState();
    EXPECT_EQ(consumer->Bytes(), bytes);
}

// The box socket takes only the box's datagrams.
TEST_F(StreamReceiver, StrayDatagramsOnTheBoxSocketAreCounted)
{
    SetUpScan(10 * kPayload, {}, true);
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.5", &from.sin_addr);
    ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>((*peer)->BasePort() + 6));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    const uint8_t d[8] = {1, 0, 1, 2, 3, 4, 5, 6};
    ::sendto(s, d, sizeof d, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(s);
    EXPECT_TRUE(korvatest::Eventually([&] { return stream.Status().nStray.load() == 1; }));
}

// A consumer that gives nothing back: the queue grows in steps of 50 up to its bound and then the scan fails with
// state 3, instead of growing with the stream.
TEST_F(StreamReceiver, StalledConsumerMeetsTheQueueBound)
{
    const uint64_t bytes = 400 * kPayload;
    scuemu::StreamOptions so;
    so.payload = 500; // three times the packets the bound was made for
    SetUpScan(bytes, so, false, 7, 21, 100);
    consumer->Stall(true);
    Scan(bytes, false);
    EXPECT_TRUE(korvatest::Eventually([&] { return stream.getRcvThreadState() == RCV_NO_BUFFER; }));
    EXPECT_LE(stream.getRawBufferPointer()->GetCount(), stream.MaxQueueBuffers());
    EXPECT_EQ(stream.MaxQueueBuffers(), 100 + 400 + CUDPScanStream::kGrowStep);
}

// A new set-up while the consumer still holds buffers: they go back to their own queue, not into the new one.
TEST_F(StreamReceiver, BuffersHeldAcrossASetUpGoBackToTheirQueue)
{
    const uint64_t bytes = 20 * kPayload;
    SetUpScan(bytes);
    consumer->Stall(true);
    Scan(bytes);
    ASSERT_TRUE(consumer->WaitBytes(bytes));
    CBufferQueue* first = stream.getRawBufferPointer();
    stream.stopThreads(); // as the link does before every set-up
    stream.SetUpScan(4096, 160, 100, static_cast<unsigned long>(bytes), consumer.get());
    CBufferQueue* second = stream.getRawBufferPointer();
    ASSERT_NE(first, second);
    for (CVarBuffer* b : consumer->TakeHeld())
        stream.PutProcessedBuffer(b);
    EXPECT_EQ(second->BuffersHome(), second->GetCount());
    EXPECT_EQ(second->GetCount(), 100);
}

TEST_F(StreamReceiver, LiveFramesAreHandedOnWhole)
{
    peer = std::make_unique<CEmulatorPeer>(scuemu::StreamOptions{});
    ASSERT_TRUE(peer->Started());
    stream.setIpParams((*peer)->BasePort(), kScuAddress, kBoxAddress);
    consumer = std::make_unique<CStreamConsumer>(stream);
    stream.SetUpLiveMode(0, 0, 0, 3000, consumer.get());
    ASSERT_TRUE(korvatest::Eventually([&] { return stream.getRcvThreadState() == RCV_READY; }));
    for (int frame = 0; frame < 3; ++frame)
    {
        (*peer)->SendRawImage({4, 0, 0, 0, 0xB8, 0x0B, 0, 0, 0, 0, 0, 0}); // 3000 bytes
        for (uint16_t seq = 1; seq <= 3; ++seq)
        {
            std::vector<uint8_t> d(2 + 1000, static_cast<uint8_t>(frame * 10 + seq));
            d[0] = static_cast<uint8_t>(seq);
            d[1] = 0;
            (*peer)->SendRawImage(d);
        }
    }
    ASSERT_TRUE(consumer->WaitBytes(9000));
    const auto data = consumer->Data();
    EXPECT_EQ(consumer->Buffers(), 3u);
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[2999], 3);
    EXPECT_EQ(data[8999], 23);
}
} // namespace
