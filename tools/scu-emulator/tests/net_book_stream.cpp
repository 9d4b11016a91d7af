// A book scan the host starts ("MK" resolutions, "PA" window, "BS"), streamed as drawn ahead on the emulator's
// drawing threads and drawn the faster way, holds exactly the bytes of the plain drawing (referenceDrawing: each
// line drawn by the one who reads it, every sample from the book's model on its own): the checksum of the payload,
// the stream dump (the bytes sent), the page dump and the flat dump, at 300 and 600 dpi, in colour and grey,
// bars and print, straight and tilted, through the default head's lenses. A sending that breaks off leaves the
// checksum to draw on alone, and a stopped one ends its drawing.
#include "ParamName.h"
#include "SanitizerBuild.h"
#include "scuemu/BookPrint.h"
#include "scuemu/Emulator.h"
#include "scuemu/Sha256.h"
#include "scuemu/WhiteRefStrip.h"
#include "support/HostPorts.h"
#include "support/LoopbackClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <unistd.h>

using namespace scuemu_test;

namespace
{
struct SBookScan
{
    std::string name;
    std::string book; // --book
    uint16_t dpi;
    bool colour;
    uint16_t firstPixel, pixels;
    double topMm; // of the window's first line on the bed
    uint32_t lines;
    bool sanitized = false; // also run in a sanitizer build
};

struct SScanned
{
    scuemu::ScanResult result;
    Bytes sent;     // the stream dump
    Bytes pageDump; // --page-dump
    Bytes flatDump; // --flat-dump
    bool ok = false;
};

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Sha256(const Bytes& b)
{
    scuemu::CSha256 sha;
    sha.Update(b.data(), b.size());
    return scuemu::CSha256::Hex(sha.Final());
}

// Scans of a case by an emulator of their own, their files under a prefix of the test's.
class CBookScanner
{
public:
    CBookScanner(const SBookScan& c, const std::string& name)
        : m_Case(c), m_Prefix((std::filesystem::temp_directory_path() /
                               ("scuemu-book-stream-" + std::to_string(getpid()) + "-" + name))
                                  .string())
    {
    }
    ~CBookScanner()
    {
        for (const char* end : {".1", ".page.ppm", ".flat.ppm", ".flat.txt"})
            std::filesystem::remove(m_Prefix + end);
    }

    // The case's window scanned, with the options changed by more; during(emulator) runs once the scan started.
    SScanned Scan(bool reference, const std::function<void(scuemu::Options&)>& more = {},
                  const std::function<void(scuemu::Emulator&)>& during = {})
    {
        SScanned s;
        scuemu::Options o;
        o.discoveryPort = 0;
        o.stream.page = "book";
        o.stream.book = m_Case.book;
        o.stream.referenceDrawing = reference;
        o.stream.dumpPrefix = m_Prefix;
        o.stream.pageDumpPath = m_Prefix + ".page.ppm";
        o.stream.flatDumpPath = m_Prefix + ".flat.ppm";
        if (more)
            more(o);
        std::vector<std::unique_ptr<CUdpPeer>> peers;
        std::string error;
        std::unique_ptr<scuemu::Emulator> emulator = StartWithHostPorts(o, {3, 4}, peers, &error);
        EXPECT_TRUE(emulator) << error;
        if (!emulator)
            return s;
        CLoopbackClient command;
        EXPECT_TRUE(command.Connect("127.0.0.2", emulator->CommandPort()));
        for (int i = 0; i < 400 && emulator->HostAddress().empty(); ++i)
            usleep(5000);
        EXPECT_FALSE(emulator->HostAddress().empty());
        emulator->WithMotors([&](scuemu::CMotorModel& m) {
            EXPECT_FALSE(m.SetStepMode(0, 3));
            m.LoadCounter(0, uint32_t(m.Axis(0).position));
        });
        const auto exchange = [&](const Bytes& frame) {
            EXPECT_TRUE(command.Send(frame));
            return ReplyLettersOf(command.ReadFrame());
        };
        const SBookScan& c = m_Case;
        EXPECT_EQ(exchange(MakeFrame("MK", {0x4000 | 579, c.dpi, 0x4000 | 580, c.dpi})), "mk");
        EXPECT_EQ(exchange(MakeFrame("PA", {uint16_t(0xA000 | (c.colour ? 2306 : 2305)), 10, 0x8000 | 2323, 2,
                                            c.firstPixel, c.pixels, 0x8000 | 2340, 4, 0, 0, uint16_t(c.lines & 0xFFFF),
                                            uint16_t(c.lines >> 16)})),
                  "pa");
        // No motion: every line at once.
        const uint32_t trigger = uint32_t(scuemu::corvale::MicroStepsOfTableMm(scuemu::corvale::kPageTopMm + c.topMm));
        EXPECT_EQ(exchange(MakeFrame("BS", {0, uint16_t(trigger & 0xFFFF), uint16_t(trigger >> 16), 0, 0})), "bs");
        if (during)
            during(*emulator);
        const bool sent = emulator->WaitScan(120000, &s.result);
        EXPECT_TRUE(sent);
        const bool all = s.result.bytes == uint64_t(c.pixels) * (c.colour ? 3 : 1) * c.lines;
        EXPECT_TRUE(all) << s.result.bytes << " bytes";
        command.Close();
        emulator.reset(); // the dumps are written
        s.sent = ReadFile(m_Prefix + ".1");
        s.pageDump = ReadFile(m_Prefix + ".page.ppm");
        s.flatDump = ReadFile(m_Prefix + ".flat.ppm");
        EXPECT_FALSE(s.pageDump.empty());
        EXPECT_FALSE(s.flatDump.empty());
        s.ok = sent && all && !s.pageDump.empty() && !s.flatDump.empty();
        return s;
    }

private:
    SBookScan m_Case;
    std::string m_Prefix;
};

class BookStream : public testing::TestWithParam<SBookScan>
{
};

TEST_P(BookStream, SendsAndDumpsTheBytesOfThePlainDrawing)
{
    const SBookScan& c = GetParam();
    if (korvatest::kSanitized && !c.sanitized)
        GTEST_SKIP() << "left to the plain build (a sanitizer build draws several times slower)";
    std::string why;
    if (c.book.find("text=print") != std::string::npos && !scuemu::CBookPrint::Available(&why))
        GTEST_SKIP() << why;
    CBookScanner scanner(c, c.name);
    const SScanned plain = scanner.Scan(true);
    ASSERT_TRUE(plain.ok);
    const SScanned fast = scanner.Scan(false);
    ASSERT_TRUE(fast.ok);
    ASSERT_TRUE(plain.result.complete && fast.result.complete);
    ASSERT_EQ(plain.sent.size(), plain.result.bytes);
    EXPECT_EQ(plain.result.Sha256Hex(), Sha256(plain.sent)); // the checksum is of the bytes sent
    EXPECT_EQ(fast.result.Sha256Hex(), plain.result.Sha256Hex());
    EXPECT_TRUE(fast.sent == plain.sent) << "the bytes sent differ";
    EXPECT_TRUE(fast.pageDump == plain.pageDump) << "the page dumps differ";
    EXPECT_TRUE(fast.flatDump == plain.flatDump) << "the flat dumps differ";
    std::printf("[ book stream ] %s: %.1f MB sent in %.2f s drawn plainly, %.2f s drawn ahead\n", c.name.c_str(),
                double(plain.result.bytes) / 1e6, plain.result.seconds, fast.result.seconds);
}

// Lines of the sensor across the bed, more of them than are drawn ahead at a time: the pages' top edge with the
// stack's face below it, text lines, the fold, fingers, the cover and the bed.
INSTANTIATE_TEST_SUITE_P(
    Books, BookStream,
    testing::Values(SBookScan{"Bars300DpiColourTiltedFingers", "tilt=2,fingers=left+right+bottom", 300, true, 0, 2800,
                              30.0, 160},
                    SBookScan{"Bars600DpiColour", "", 600, true, 0, 10800, 40.0, 160},
                    SBookScan{"Bars600DpiColourAtTheFold", "", 600, true, 4200, 2400, 40.0, 140, true},
                    SBookScan{"Bars600DpiGreyTiltedFingers", "tilt=-4,top=30,fingers=left+right+bottom", 600, false, 0,
                              5600, 172.0, 150},
                    SBookScan{"Print300DpiGrey", "text=print", 300, false, 0, 5400, 60.0, 200},
                    SBookScan{"Print600DpiColourTilted", "text=print,tilt=3", 600, true, 5200, 3000, 80.0, 140}),
    korvatest::CaseName());

// The sender vanishes after a few packets, and a paced scan is stopped: each ends with its drawing, and what went
// out is the beginning of the scan.
TEST(BookStreamEnds, WhenTheSenderVanishesOrIsStopped)
{
    const SBookScan c{"Ends", "", 600, true, 3400, 4000, 40.0, 200};
    CBookScanner scanner(c, "ends");
    const SScanned whole = scanner.Scan(false);
    ASSERT_TRUE(whole.ok && whole.result.complete);
    ASSERT_EQ(whole.sent.size(), whole.result.bytes);
    const uint32_t packets = 1000;
    const SScanned cut = scanner.Scan(false, [&](scuemu::Options& o) { o.stream.faults.disconnectAfter = packets; });
    ASSERT_TRUE(cut.ok);
    EXPECT_FALSE(cut.result.complete);
    // The dump holds what was made before the SCU vanished: the packets sent and the one it vanished at.
    ASSERT_EQ(cut.sent.size(), size_t(packets + 1) * 1468);
    EXPECT_TRUE(std::equal(cut.sent.begin(), cut.sent.end(), whole.sent.begin()));
    const SScanned stopped = scanner.Scan(
        false, [&](scuemu::Options& o) { o.stream.rate = 4000; },
        [](scuemu::Emulator& emulator) {
            usleep(100000);
            emulator.Disconnect();
        });
    ASSERT_TRUE(stopped.ok);
    EXPECT_FALSE(stopped.result.complete);
    EXPECT_LT(stopped.sent.size(), whole.sent.size());
    EXPECT_TRUE(std::equal(stopped.sent.begin(), stopped.sent.end(), whole.sent.begin()));
}
} // namespace
