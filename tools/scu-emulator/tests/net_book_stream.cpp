// A book scan the host starts ("MK" resolutions, "PA" window, "BS"), streamed as drawn ahead on the emulator's
// drawing threads and drawn the faster way, holds exactly the bytes of the plain drawing (referenceDrawing: each
// line drawn by the one who reads it, every sample from the book's model on its own): the checksum of the payload,
// the stream dump (the bytes sent), the page dump and the flat dump, at 300 and 600 dpi, in colour and grey,
// bars and print, straight and tilted, through the default head's lenses; and a sending that breaks off or is
// stopped ends its drawing.
#include "HostPorts.h"
#include "LoopbackClient.h"
#include "ParamName.h"
#include "scuemu/BookPrint.h"
#include "scuemu/Emulator.h"
#include "scuemu/Sha256.h"
#include "scuemu/WhiteRefStrip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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
};

struct SScanned
{
    scuemu::ScanResult result;
    std::string sent;      // SHA-256 of the stream dump
    Bytes pageDump;        // --page-dump
    Bytes flatDump;        // --flat-dump
    bool complete = false; // the scan went out and every check passed
};

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class BookStream : public testing::TestWithParam<SBookScan>
{
protected:
    void SetUp() override
    {
        prefix = (std::filesystem::temp_directory_path() /
                  ("scuemu-book-stream-" + std::to_string(getpid()) + "-" + GetParam().name))
                     .string();
    }
    void TearDown() override
    {
        for (const char* end : {".1", ".page.ppm", ".flat.ppm", ".flat.txt"})
            std::filesystem::remove(prefix + end);
    }

    scuemu::Options Options(bool reference) const
    {
        scuemu::Options o;
        o.discoveryPort = 0;
        o.stream.page = "book";
        o.stream.book = GetParam().book;
        o.stream.referenceDrawing = reference;
        o.stream.dumpPrefix = prefix;
        o.stream.pageDumpPath = prefix + ".page.ppm";
        o.stream.flatDumpPath = prefix + ".flat.ppm";
        return o;
    }

    // An emulator with the options, its host connected, the window of the case set and the scan started (no motion:
    // every line at once).
    std::unique_ptr<scuemu::Emulator> Start(const scuemu::Options& options, CLoopbackClient& command,
                                            std::vector<std::unique_ptr<CUdpPeer>>& peers)
    {
        const SBookScan& c = GetParam();
        std::string error;
        std::unique_ptr<scuemu::Emulator> emulator = StartWithHostPorts(options, {3, 4}, peers, &error);
        EXPECT_TRUE(emulator) << error;
        if (!emulator)
            return nullptr;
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
        EXPECT_EQ(exchange(MakeFrame("MK", {0x4000 | 579, c.dpi, 0x4000 | 580, c.dpi})), "mk");
        EXPECT_EQ(exchange(MakeFrame("PA", {uint16_t(0xA000 | (c.colour ? 2306 : 2305)), 10, 0x8000 | 2323, 2,
                                            c.firstPixel, c.pixels, 0x8000 | 2340, 4, 0, 0, uint16_t(c.lines & 0xFFFF),
                                            uint16_t(c.lines >> 16)})),
                  "pa");
        const uint32_t trigger = uint32_t(scuemu::corvale::MicroStepsOfTableMm(scuemu::corvale::kPageTopMm + c.topMm));
        EXPECT_EQ(exchange(MakeFrame("BS", {0, uint16_t(trigger & 0xFFFF), uint16_t(trigger >> 16), 0, 0})), "bs");
        return emulator;
    }

    SScanned Scan(bool reference)
    {
        SScanned s;
        CLoopbackClient command;
        std::vector<std::unique_ptr<CUdpPeer>> peers;
        std::unique_ptr<scuemu::Emulator> emulator = Start(Options(reference), command, peers);
        if (!emulator || testing::Test::HasFailure())
            return s;
        EXPECT_TRUE(emulator->WaitScan(120000, &s.result));
        EXPECT_TRUE(s.result.complete);
        const SBookScan& c = GetParam();
        EXPECT_EQ(s.result.bytes, uint64_t(c.pixels) * (c.colour ? 3 : 1) * c.lines);
        command.Close();
        emulator.reset(); // the dumps are written
        const Bytes sent = ReadFile(prefix + ".1");
        EXPECT_EQ(sent.size(), s.result.bytes);
        scuemu::CSha256 sha;
        sha.Update(sent.data(), sent.size());
        s.sent = scuemu::CSha256::Hex(sha.Final());
        s.pageDump = ReadFile(prefix + ".page.ppm");
        s.flatDump = ReadFile(prefix + ".flat.ppm");
        EXPECT_FALSE(s.pageDump.empty());
        EXPECT_FALSE(s.flatDump.empty());
        s.complete = !testing::Test::HasFailure();
        return s;
    }

    std::string prefix;
};

TEST_P(BookStream, SendsAndDumpsTheBytesOfThePlainDrawing)
{
    if (GetParam().book.find("text=print") != std::string::npos)
    {
        std::string why;
        if (!scuemu::CBookPrint::Available(&why))
            GTEST_SKIP() << why;
    }
    const SScanned plain = Scan(true);
    ASSERT_TRUE(plain.complete);
    const SScanned fast = Scan(false);
    ASSERT_TRUE(fast.complete);
    EXPECT_EQ(plain.result.Sha256Hex(), plain.sent); // the checksum is of the bytes sent
    EXPECT_EQ(fast.result.Sha256Hex(), plain.result.Sha256Hex());
    EXPECT_EQ(fast.sent, plain.sent);
    EXPECT_TRUE(fast.pageDump == plain.pageDump) << "the page dumps differ";
    EXPECT_TRUE(fast.flatDump == plain.flatDump) << "the flat dumps differ";
    std::printf("[ book stream ] %s: %.1f MB sent in %.2f s drawn plainly, %.2f s drawn ahead\n",
                GetParam().name.c_str(), double(plain.result.bytes) / 1e6, plain.result.seconds, fast.result.seconds);
}

// Whole lines of the sensor across the bed, a few hundred of them (more than the lines drawn ahead at a time): the
// pages' top edge with the stack's face below it, text lines, the fold, fingers, the cover and the bed.
INSTANTIATE_TEST_SUITE_P(
    Books, BookStream,
    testing::Values(SBookScan{"Bars300DpiColourTiltedFingers", "tilt=2,fingers=left+right+bottom", 300, true, 0, 5400,
                              30.0, 320},
                    SBookScan{"Bars600DpiColour", "", 600, true, 0, 10800, 40.0, 240},
                    SBookScan{"Bars600DpiGreyTiltedFingers", "tilt=-4,top=30,fingers=left+right+bottom", 600, false, 0,
                              10800, 170.0, 300},
                    SBookScan{"Print300DpiGrey", "text=print", 300, false, 0, 5400, 60.0, 400},
                    SBookScan{"Print600DpiColourTilted", "text=print,tilt=3", 600, true, 1200, 8400, 90.0, 200}),
    korvatest::CaseName());
} // namespace
