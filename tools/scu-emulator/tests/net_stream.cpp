// The emulator's UDP side against plain sockets playing the host: the host address learnt from the command
// connection, events from base + 3, the image stream from base + 4 (start packet, numbered data packets, the
// payload of the pattern with its checksum and stream dump), the fault plan per packet, and box mode.
#include "ParamName.h"
#include "scuemu/Chaos.h"
#include "scuemu/Emulator.h"
#include "scuemu/Page.h"
#include "scuemu/Sha256.h"
#include "support/HostPorts.h"
#include "support/LoopbackClient.h"
#include "support/UdpPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

using namespace scuemu_test;

namespace
{
// Words are sent low byte first: the bytes 80 01 read as 0x0180. at() throws on a datagram too
// short for the word, so a cut packet fails the test rather than being read past its end.
uint16_t U16(const Bytes& b, size_t at)
{
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
// The low word comes first. Its partner is widened before the shift, since a uint16_t is promoted
// to a signed int, where a value from 0x8000 up would not fit once shifted by 16.
uint32_t U32(const Bytes& b, size_t at)
{
    return U16(b, at) | (static_cast<uint32_t>(U16(b, at + 2)) << 16);
}

class EmulatorStream : public ::testing::Test
{
protected:
    void Begin(scuemu::StreamOptions stream = {})
    {
        scuemu::Options options;
        options.stream = stream;
        // The offsets decide the order of the peers: 3 and 4 are taken by Start, so the third, 6,
        // is left at peers[2] for the packets the box sends again.
        Start(options, {3, 4, 6});
        resent = std::move(peers[2]);
        ASSERT_TRUE(command.Connect("127.0.0.2", emulator->CommandPort()));
        // The emulator may note the host's address only some time after Connect has returned. A
        // scan started before that is refused with "no host", so every test that scans waits here
        // first.
        ASSERT_TRUE(Eventually([&] { return !emulator->HostAddress().empty(); }));
    }
    // The emulator on a free base, the host's sockets bound at base + 3 (events), + 4 (images) and the offsets
    // after them.
    void Start(const scuemu::Options& options, std::initializer_list<uint16_t> offsets)
    {
        // The list must begin with 3 and 4, because the first two peers are taken as events and
        // images whatever the offsets are. The moved entries stay in the vector as null pointers.
        std::string error;
        emulator = StartWithHostPorts(options, offsets, peers, &error);
        ASSERT_TRUE(emulator) << error;
        base = emulator->BasePort();
        events = std::move(peers[0]);
        images = std::move(peers[1]);
    }
    // Asks about every 5 ms for kWaitMs in all. The last call after the loop counts a condition
    // that came true during the final sleep.
    static bool Eventually(const std::function<bool()>& pred)
    {
        for (int i = 0; i < kWaitMs / 5; ++i)
        {
            if (pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pred();
    }
    // Every image datagram until the scan stop event has come and the stream went quiet.
    std::vector<Bytes> Scan(uint64_t bytes, scuemu::ScanResult* result = nullptr)
    {
        // The images are read while the stream runs, so they don't pile up in the socket's buffer.
        // The first element is the start packet, the rest are data packets in order of arrival; a
        // withheld stream gives an empty vector.
        std::string error;
        EXPECT_TRUE(emulator->StartScan(bytes, &error)) << error;
        std::vector<Bytes> got;
        for (;;)
        {
            // Silence of 300 ms is taken as the end of the stream. A delay in a fault plan has to
            // stay well below this, or the late packet is missing from the result.
            auto d = images->Receive(300);
            if (!d)
                break;
            got.push_back(*d);
        }
        scuemu::ScanResult r;
        // True means that the scan has ended, not that it was sent in full: a scan cut off by a
        // disconnect passes here too and differs only in result.complete.
        EXPECT_TRUE(emulator->WaitScan(kWaitMs, &r));
        if (result)
            *result = r;
        return got;
    }
    // The packet numbers (16-bit sequence words) of the data packets, and their payloads in arrival order.
    static std::vector<uint16_t> Numbers(const std::vector<Bytes>& datagrams)
    {
        std::vector<uint16_t> n;
        // Index 0 is the start packet, which has no sequence number of its own. An empty vector
        // gives an empty list.
        for (size_t i = 1; i < datagrams.size(); ++i)
            n.push_back(U16(datagrams[i], 0));
        return n;
    }

    // Members are destroyed in reverse order, so the command connection and the host's sockets
    // close while the emulator still exists.
    std::unique_ptr<scuemu::Emulator> emulator;
    uint16_t base = 0;
    std::unique_ptr<CUdpPeer> events, images, resent;
    std::vector<std::unique_ptr<CUdpPeer>> peers;
    CLoopbackClient command;
};

TEST_F(EmulatorStream, NoScanBeforeAHostConnected)
{
    scuemu::Options options;
    options.basePort = 0;
    // The fixture's own emulator is never started here. This one gets no command connection, so it
    // has no address to stream to and StartScan must refuse and say why.
    scuemu::Emulator alone(options);
    ASSERT_TRUE(alone.Start());
    std::string error;
    EXPECT_FALSE(alone.StartScan(100, &error));
    EXPECT_NE(error.find("no host"), std::string::npos);
}

TEST_F(EmulatorStream, ScanIsStartPacketThenNumberedPayloads)
{
    scuemu::StreamOptions so;
    // 10500 bytes make ten packets of 1000 and one of 500; with the start packet that is 12
    // datagrams.
    so.payload = 1000;
    Begin(so);
    EXPECT_EQ(emulator->HostAddress(), "127.0.0.1");
    scuemu::ScanResult result;
    const std::vector<Bytes> got = Scan(10500, &result);
    ASSERT_EQ(got.size(), 12u);
    // Start packet: u16 4, u16 0, u32 byte count, 4 bytes.
    ASSERT_EQ(got[0].size(), 12u);
    EXPECT_EQ(U16(got[0], 0), 4);
    EXPECT_EQ(U32(got[0], 4), 10500u);
    scuemu::CSha256 sha;
    // Numbering begins at 1, so without faults the index in the vector equals the sequence number.
    // The checksum covers the payload alone, so the two bytes of the number are left out.
    for (size_t i = 1; i < got.size(); ++i)
    {
        EXPECT_EQ(U16(got[i], 0), i);
        EXPECT_EQ(got[i].size(), 2u + (i < 11 ? 1000u : 500u));
        sha.Update(got[i].data() + 2, got[i].size() - 2);
    }
    EXPECT_EQ(scuemu::CSha256::Hex(sha.Final()), result.Sha256Hex());
    EXPECT_TRUE(result.complete);
    // The start packet is not counted.
    EXPECT_EQ(result.packets, 11u);
    // Events: scan start (4) before the stream, scan stop (5) after it.
    for (uint16_t type : {4, 5})
    {
        // Both events have been waiting in their own socket while Scan read the images, so they
        // can be read afterwards in the order sent. An event without code and text is 6 bytes, its
        // type at offset 4.
        const auto e = events->Receive();
        ASSERT_TRUE(e.has_value());
        ASSERT_EQ(e->size(), 6u);
        EXPECT_EQ(U16(*e, 4), type);
    }
}

TEST_F(EmulatorStream, SequenceNumbersWrapAt16Bits)
{
    scuemu::StreamOptions so;
    // Tiny payloads keep the run short: 4 * 65538 bytes give 65538 packets, two more than the
    // 16-bit number can tell apart. Packet 65536 carries 0 and the next one 1, so zero is not
    // skipped at the wrap.
    so.payload = 4;
    so.rate = 25000; // paced, so a loaded machine keeps every datagram
    Begin(so);
    const std::vector<Bytes> got = Scan(4 * 65538);
    const std::vector<uint16_t> n = Numbers(got);
    ASSERT_EQ(n.size(), 65538u);
    EXPECT_EQ(n[65534], 65535);
    EXPECT_EQ(n[65535], 0);
    EXPECT_EQ(n[65536], 1);
}

TEST_F(EmulatorStream, FaultPlanActsPerPacket)
{
    scuemu::StreamOptions so;
    so.payload = 100;
    Begin(so);
    scuemu::FaultPlan faults;
    faults.drop = {2};
    faults.duplicate = {3};
    faults.reorder = {5};
    faults.truncate = {7};
    faults.oversize = {8};
    faults.delay = {4};
    // Long enough for the other packets to overtake packet 4, short enough for Scan's 300 ms of
    // silence not to end the reading before it arrives.
    faults.delayMs = 100;
    emulator->SetFaultPlan(faults);
    const std::vector<Bytes> got = Scan(1000);
    // Packet 2 is lost, 3 comes twice, 5 changes places with 6, and 4 comes last after its delay.
    // The cut 7 and the lengthened 8 keep their numbers and places.
    EXPECT_EQ(Numbers(got), (std::vector<uint16_t>{1, 3, 3, 6, 5, 7, 8, 9, 10, 4}));
    // got[0] is the start packet, so got[6] is the sixth number in the list above, packet 7.
    EXPECT_EQ(got[6].size(), 2u + 50u);  // 7 cut to half
    EXPECT_EQ(got[7].size(), 2u + 200u); // 8 with 100 bytes more
}

// Copies beside a packet: one with other bytes right before it (--conflict), one cut to the last packet's length
// or lengthened right after it (--copy), a duplicate of a packet sent first (--send-first, --duplicate), and a
// delay counted in packets (--delay-by).
TEST_F(EmulatorStream, CopiesBesideAPacketAndADelayInPackets)
{
    scuemu::StreamOptions so;
    so.payload = 100;
    Begin(so);
    scuemu::FaultPlan faults;
    faults.first = {4};
    faults.lastFirst = true;
    faults.duplicate = {10};
    faults.conflict = {3};
    faults.copy = {5};
    faults.delay = {2};
    faults.delayPackets = 3;
    emulator->SetFaultPlan(faults);
    const std::vector<Bytes> got = Scan(950); // the last packet: 50 bytes
    // Packet 4 and the last packet, 10 with its duplicate, go ahead of 1 and are not sent again in
    // their turns. Packet 2 waits for three turns, 3, 4 and 5, and the turn of 4 counts although
    // it was sent before; so 2 follows 5 and its copy.
    ASSERT_EQ(Numbers(got), (std::vector<uint16_t>{4, 10, 10, 1, 3, 3, 5, 5, 2, 6, 7, 8, 9}));
    EXPECT_EQ(got[2], got[3]) << "the last packet sent first, and its duplicate";
    ASSERT_EQ(got[5].size(), 2u + 100u);
    ASSERT_EQ(got[6].size(), 2u + 100u);
    // The comparison starts after the number, which both copies share. The cast is needed because
    // ~ works on int: ~0x0F is negative there and equals 0xF0 only once cut back to a byte.
    for (size_t k = 2; k < got[6].size(); ++k)
        EXPECT_EQ(got[5][k], static_cast<uint8_t>(~got[6][k])) << "the copy before packet 3 has other bytes";
    ASSERT_EQ(got[8].size(), 2u + 50u) << "a copy of 5 cut to the last packet's length";
    // The range is that of the shorter copy, so its number and its 50 payload bytes must match the
    // beginning of the whole packet.
    EXPECT_TRUE(std::equal(got[8].begin(), got[8].end(), got[7].begin()));

    // Lengthened copies; a packet sent after its successor leaves its copy in its own turn.
    faults = scuemu::FaultPlan{};
    faults.copy = {2, 4};
    faults.copyBytes = 130;
    faults.reorder = {4};
    emulator->SetFaultPlan(faults);
    const std::vector<Bytes> again = Scan(950);
    // Packet 4 is held until 5 has gone, but its copy is not: again[5] is the copy, again[6]
    // packet 5 and again[7] packet 4 itself.
    ASSERT_EQ(Numbers(again), (std::vector<uint16_t>{1, 2, 2, 3, 4, 5, 4, 6, 7, 8, 9, 10}));
    ASSERT_EQ(again[3].size(), 2u + 130u) << "lengthened";
    EXPECT_TRUE(std::equal(again[2].begin(), again[2].end(), again[3].begin()));
    // The 30 bytes beyond the packet's own 100 are filler, seen here at the last one.
    EXPECT_EQ(again[3].back(), 0xEE);
    ASSERT_EQ(again[5].size(), 2u + 130u) << "the copy of 4, in its turn";
    EXPECT_TRUE(std::equal(again[7].begin(), again[7].end(), again[5].begin()));
}

// An SCU that falls silent while its carriage runs up to the scan's first trigger sends no image data when the
// carriage gets there (a host set the window with motion and started it).
TEST_F(EmulatorStream, FallingSilentDuringTheRunUpStopsTheStream)
{
    Begin();
    constexpr uint16_t kPixels = 100, kLines = 50;
    // The number after the first word counts the words that follow it, here 11; each 0x8000 entry
    // likewise gives the count of its own values, 2 and 4. Line values take two words, low word
    // first, so kLines is followed by 0.
    ASSERT_TRUE(command.Send(MakeFrame(
        "PA", {0xA000 | 2305, 11, 0x8000 | 2323, 2, 0, kPixels, 0x8000 | 2340, 4, 0, 0, kLines, 0, 0x2000 | 2352})));
    ASSERT_EQ(ReplyLettersOf(command.ReadFrame()), "pa");
    uint32_t counter = 0;
    emulator->WithMotors([&](scuemu::CMotorModel& m) { counter = m.Counter(0); });
    // The triggers are set relative to the counter just read, since its value at this point is not
    // fixed. 20000 steps leave the carriage short of the start trigger during the sleep below.
    const uint32_t start = counter + 20000, stop = start + 4000;
    ASSERT_TRUE(command.Send(MakeFrame(
        "BS", {0, uint16_t(start & 0xFFFF), uint16_t(start >> 16), uint16_t(stop & 0xFFFF), uint16_t(stop >> 16)})));
    ASSERT_EQ(ReplyLettersOf(command.ReadFrame()), "bs");
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the scan is armed, the carriage before its trigger
    // The silence must come before the counter is moved: the other way round the trigger would be
    // reached by an SCU that still answers, and the stream could begin.
    emulator->FallSilent();
    emulator->WithMotors([&](scuemu::CMotorModel& m) { m.LoadCounter(0, stop + 10); }); // past both triggers
    EXPECT_FALSE(images->Receive(1000).has_value()) << "the silent SCU sent image data";
    // Starts at 1 so that the 0 expected below can only come from the emulator's state.
    uint32_t streamed = 1;
    emulator->WithState([&](scuemu::SState& st) { streamed = st.scan.streamed; });
    EXPECT_EQ(streamed, 0u);
}

// --chaos: every scan's faults drawn anew and written to the transcript; a withheld stream sends no datagram but
// the scan's events.
TEST_F(EmulatorStream, ChaosDrawsEachScansFaultsAndWritesThem)
{
    const std::string transcript =
        (std::filesystem::temp_directory_path() / ("scuemu-chaos-" + std::to_string(getpid()) + ".txt")).string();
    scuemu::Options options;
    options.transcriptPath = transcript;
    options.stream.payload = 100;
    options.stream.chaos = {true, 5, 1.0};
    // Begin can't be used, as it passes on stream options only and the transcript path belongs to
    // Options. The box's socket isn't needed, so resent stays null.
    Start(options, {3, 4});
    ASSERT_TRUE(command.Connect("127.0.0.2", emulator->CommandPort()));
    ASSERT_TRUE(Eventually([&] { return !emulator->HostAddress().empty(); }));

    // Not even the start packet is sent.
    EXPECT_TRUE(Scan(10000).empty()) << "every fault drawn: the stream withheld";
    for (uint16_t type : {4, 5})
    {
        const auto e = events->Receive(5000);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(U16(*e, 4), type);
    }
    Scan(20000);
    // The transcript is read after the stop, when the scans can add no more lines to it.
    emulator->Stop();
    std::ifstream in(transcript);
    std::vector<std::string> lines;
    // rfind with position 0 looks at the beginning of the line only, which picks the CHAOS lines
    // out of the rest of the transcript.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("CHAOS ", 0) == 0)
            lines.push_back(line);
    std::filesystem::remove(transcript);
    ASSERT_EQ(lines.size(), 2u);
    // The same draw is repeated here from the scan's number and its packet count, 10000 / 100, so
    // the line must show exactly the faults that these inputs give.
    EXPECT_EQ(lines[0], "CHAOS scan 1 packets 100 connections 1: " +
                            scuemu::DrawChaos(options.stream.chaos, 1, 100, false).Text());
    EXPECT_EQ(lines[1].rfind("CHAOS scan 2 packets 200 connections 1: drop ", 0), 0u) << lines[1];
}

TEST_F(EmulatorStream, LossRateIsDrawnFromTheSeed)
{
    scuemu::StreamOptions so;
    so.payload = 10;
    Begin(so);
    scuemu::FaultPlan faults;
    faults.dropRate = 0.1;
    faults.seed = 7;
    emulator->SetFaultPlan(faults);
    const auto first = Numbers(Scan(10000));
    const auto second = Numbers(Scan(10000));
    // The draw begins again from the seed at each scan; if it ran on from the first scan, the
    // second would lose other packets.
    EXPECT_EQ(first, second);
    // Of 1000 packets about 100 are lost, with a standard deviation near 9.5, so the limits lie
    // some five deviations to either side of 900.
    EXPECT_GT(first.size(), 850u);
    EXPECT_LT(first.size(), 950u);
}

TEST_F(EmulatorStream, DumpHoldsThePayloadBeforeFaults)
{
    const std::string prefix =
        (std::filesystem::temp_directory_path() / ("scuemu-dump-" + std::to_string(getpid()))).string();
    scuemu::StreamOptions so;
    so.payload = 333;
    so.dumpPrefix = prefix;
    // These three packets hold 999 of the 5000 bytes, so a dump taken from what was really sent
    // would be too short and have another checksum.
    so.faults.drop = {1, 2, 3};
    Begin(so);
    scuemu::ScanResult result;
    Scan(5000, &result);
    Scan(10, nullptr);
    std::ifstream in(prefix + ".1", std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being read as the
    // declaration of a function.
    const Bytes dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(dump.size(), 5000u);
    scuemu::CSha256 sha;
    sha.Update(dump.data(), dump.size());
    EXPECT_EQ(scuemu::CSha256::Hex(sha.Final()), result.Sha256Hex());
    // An independent reader of the checksum.
    const std::string command = "sha256sum " + prefix + ".1";
    std::FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[200] = {};
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    pclose(p);
    // sha256sum prints 64 hex digits and then the file's name, so only the first 64 characters are
    // compared.
    EXPECT_EQ(std::string(line).substr(0, 64), result.Sha256Hex());
    EXPECT_TRUE(std::filesystem::exists(prefix + ".2"));
    std::filesystem::remove(prefix + ".1");
    std::filesystem::remove(prefix + ".2");
}

// A PGM file as the scan's source: its raster bytes, repeated when the scan asks for more.
TEST_F(EmulatorStream, ImageFileIsTheSource)
{
    const std::string path =
        (std::filesystem::temp_directory_path() / ("scuemu-image-" + std::to_string(getpid()) + ".pgm")).string();
    {
        // The inner block closes the file, and so writes it out in full, before the emulator is
        // given its path. The comment line in the header must be skipped and not taken for size or
        // raster.
        std::ofstream out(path, std::ios::binary);
        out << "P5\n# a comment\n4 3\n255\n";
        for (int i = 0; i < 12; ++i)
            out.put(static_cast<char>(10 * i + 1));
    }
    scuemu::StreamOptions so;
    so.payload = 10;
    so.imagePath = path;
    Begin(so);
    const std::vector<Bytes> got = Scan(30);
    std::filesystem::remove(path);
    Bytes payload;
    for (size_t i = 1; i < got.size(); ++i)
        payload.insert(payload.end(), got[i].begin() + 2, got[i].end());
    Bytes expected;
    // The raster has 12 bytes, 1, 11 and so on to 111, so 30 bytes are two whole rounds and the
    // first six values of a third.
    for (int i = 0; i < 30; ++i)
        expected.push_back(static_cast<uint8_t>(10 * (i % 12) + 1));
    EXPECT_EQ(payload, expected);
}

// A built-in page is drawn for the window the host set ("PA"), at the resolution of its settings ("MK" 579
// across, 580 along), sent as the scan's payload and dumped as a PNM file before the stream.
struct PageScanCase
{
    const char* name;
    const char* page;
    bool colour;
    // The two resolutions are set separately and may differ.
    uint16_t dpiAcross, dpiAlong;
    uint16_t firstPixel, pixels;
    uint32_t firstLine, lines;
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class EmulatorPageStream : public EmulatorStream, public ::testing::WithParamInterface<PageScanCase>
{
};

TEST_P(EmulatorPageStream, PageOfTheHostsWindowIsThePayloadAndTheDump)
{
    const PageScanCase& c = GetParam();
    const std::string dump =
        (std::filesystem::temp_directory_path() / ("scuemu-page-" + std::to_string(getpid()) + ".pnm")).string();
    scuemu::StreamOptions so;
    so.page = c.page;
    so.pageDumpPath = dump;
    so.payload = 1400;
    Begin(so);
    // Each reply is read before the next command is sent, so every check looks at the answer to
    // its own frame.
    ASSERT_TRUE(command.Send(MakeFrame("MK", {0x4000 | 579, c.dpiAcross, 0x6000 | 580, c.dpiAlong, 0})));
    EXPECT_EQ(ReplyLettersOf(command.ReadFrame()), "mk");
    // 2306 asks for colour and 2305 for grey. Pixel values fit one word, line values are split
    // into two with the low word first.
    ASSERT_TRUE(command.Send(
        MakeFrame("PA", {uint16_t(0xA000 | (c.colour ? 2306 : 2305)), 10, 0x8000 | 2323, 2, c.firstPixel, c.pixels,
                         0x8000 | 2340, 4, uint16_t(c.firstLine & 0xFFFF), uint16_t(c.firstLine >> 16),
                         uint16_t(c.lines & 0xFFFF), uint16_t(c.lines >> 16)})));
    EXPECT_EQ(ReplyLettersOf(command.ReadFrame()), "pa");

    scuemu::SPageWindow window;
    window.firstPixel = c.firstPixel;
    window.pixelCount = c.pixels;
    window.firstLine = c.firstLine;
    window.lineCount = c.lines;
    window.dpiX = c.dpiAcross;
    window.dpiY = c.dpiAlong;
    window.colour = c.colour;
    scuemu::EPage kind;
    ASSERT_TRUE(scuemu::CPage::Parse(c.page, kind));
    // The expected page comes from the same renderer, called directly. The test therefore shows
    // that the window, resolution and colour reach it unchanged, not that the drawing itself is
    // right.
    const std::vector<uint8_t> page = scuemu::CPage(kind).Render(window);
    // Colour takes three bytes a pixel: 600 * 40 * 3 = 72000 for the first case, against 900 * 30
    // = 27000 for the grey one.
    ASSERT_EQ(page.size(), size_t(c.pixels) * c.lines * (c.colour ? 3 : 1));

    const std::vector<Bytes> got = Scan(page.size());
    Bytes payload;
    for (size_t i = 1; i < got.size(); ++i)
        payload.insert(payload.end(), got[i].begin() + 2, got[i].end());
    // Compared as a truth value, so a mismatch doesn't print both pages byte by byte.
    EXPECT_TRUE(payload == page);
    std::ifstream in(dump, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(dump);
    const std::string header = std::string(c.colour ? "P6" : "P5") + "\n" + std::to_string(c.pixels) + " " +
                               std::to_string(c.lines) + "\n255\n";
    EXPECT_TRUE(file == header + std::string(page.begin(), page.end()));
    // Not one colour: the window shows the page.
    EXPECT_NE(std::count(page.begin(), page.end(), page[0]), static_cast<long>(page.size()));
}

// The grey case has unequal resolutions, so exchanging across and along would show up there.
INSTANTIATE_TEST_SUITE_P(
    Pages, EmulatorPageStream,
    ::testing::Values(PageScanCase{"chart_colour_150dpi", "chart", true, 150, 150, 250, 600, 400, 40},
                      PageScanCase{"chart_grey_300_by_600dpi", "chart", false, 300, 600, 2600, 900, 3500, 30},
                      PageScanCase{"book_colour_300dpi", "book", true, 300, 300, 2500, 800, 650, 25}),
    korvatest::CaseName());

TEST_F(EmulatorStream, EventsWithCodeTextWithheldAndDelayed)
{
    Begin();
    emulator->SendEvent(1, 0x180, "Lamp");
    const auto e = events->Receive();
    ASSERT_TRUE(e.has_value());
    // The type is at offset 4, the code at offset 6 with its low byte first, and the text follows
    // with a closing zero: 13 bytes in all.
    EXPECT_EQ(*e, (Bytes{1, 0, 0, 0, 1, 0, 0x80, 0x01, 'L', 'a', 'm', 'p', 0}));
    emulator->SetEventFaults({2}, 0);
    emulator->SendEvent(2);
    emulator->SendEvent(3);
    const auto next = events->Receive();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(U16(*next, 4), 3); // 2 was withheld
    emulator->SetEventFaults({}, 200);
    // Taken before the call, so the measured time holds the delay whether SendEvent itself waits
    // or the event is sent later.
    const auto sentAt = std::chrono::steady_clock::now();
    emulator->SendEvent(6);
    ASSERT_TRUE(events->Receive().has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - sentAt, std::chrono::milliseconds(200));
}

TEST_F(EmulatorStream, DisconnectMidScanClosesTheCommandConnection)
{
    scuemu::StreamOptions so;
    so.payload = 100;
    so.faults.disconnectAfter = 5;
    Begin(so);
    scuemu::ScanResult result;
    const auto got = Scan(10000, &result);
    EXPECT_EQ(Numbers(got), (std::vector<uint16_t>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(result.complete);
    EXPECT_TRUE(command.WaitClosed());
    // Scan start came, no scan stop.
    const auto start = events->Receive();
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(U16(*start, 4), 4);
    // The missing scan stop can only be shown by silence, here 300 ms after the scan has already
    // ended.
    EXPECT_FALSE(events->Receive(300).has_value());
}

class EmulatorBox : public EmulatorStream
{
protected:
    void SetUp() override
    {
        scuemu::StreamOptions so;
        so.payload = 100;
        so.boxAddress = "127.0.0.3";
        so.boxPort = 0;
        so.boxMissing = {9};
        Begin(so);
        // The box's port is asked from the running emulator, because port 0 was requested; Begin
        // has to come first.
        box = Endpoint("127.0.0.3", emulator->BoxPort());
        client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    void TearDown() override
    {
        ::close(client);
    }
    // Sends one request and waits for one reply. A timeout or a failure comes back as text in
    // brackets, so the comparison in the test shows what happened.
    std::string Ask(const std::string& request)
    {
        ::sendto(client, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&box), sizeof box);
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0)
            return "(none)";
        char reply[2048];
        const ssize_t n = ::recv(client, reply, sizeof reply, 0);
        // Built with the received length, so a zero byte inside or at the end of the reply is
        // kept.
        return n < 0 ? "(error)" : std::string(reply, static_cast<size_t>(n));
    }
    sockaddr_in box{};
    int client = -1;
};

TEST_F(EmulatorBox, AnswersItsTextProtocol)
{
    EXPECT_EQ(Ask("QAH query version").substr(0, 20), "QB47 Vantrel Version");
    EXPECT_EQ(Ask("start resend mode"), "resend mode");
    EXPECT_EQ(Ask("stop resend mode"), "scan mode");
    EXPECT_EQ(Ask("end"), "byebye");
    // 16 is the 15 characters plus the closing zero, which this reply includes and "QTC packet 3"
    // does not.
    EXPECT_EQ(Ask("QSM packet 1"), std::string("QTC packet none", 16)); // no scan yet
}

TEST_F(EmulatorBox, SendsAPacketAgainToBasePlusSix)
{
    scuemu::FaultPlan faults;
    faults.drop = {3};
    emulator->SetFaultPlan(faults);
    const auto got = Scan(1000);
    EXPECT_EQ(Numbers(got).size(), 9u);
    EXPECT_EQ(Ask("QSM packet 3"), "QTC packet 3");
    sockaddr_in from{};
    // The box answers in two places: the text goes to the socket that asked, the packet itself to
    // the host's socket at base + 6, with its number and full 100 bytes.
    const auto again = resent->Receive(kWaitMs, &from);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(U16(*again, 0), 3);
    EXPECT_EQ(again->size(), 102u);
    // Only the address is compared, as the port isn't fixed: the packet comes from the box's own
    // address.
    EXPECT_EQ(from.sin_addr.s_addr, Endpoint("127.0.0.3", 0).sin_addr.s_addr);
    EXPECT_EQ(Ask("QSM packet 9"), std::string("QTC packet none", 16));  // the box does not have it
    EXPECT_EQ(Ask("QSM packet 11"), std::string("QTC packet none", 16)); // beyond the scan
    // A number with anything after it is refused as a whole and not read as 3.
    EXPECT_EQ(Ask("QSM packet 3x"), std::string("QTC packet none", 16));
    // The refused requests for 9, 11 and 3x count as well as the one that was met.
    EXPECT_EQ(emulator->BoxPacketRequestCount(), 4);
}
} // namespace
