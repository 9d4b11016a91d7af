// The camera head's video in the emulator's scans: the host's gamma register (camera setting 553, gamma x 10) curves
// the levels of the document from the sensor's gamma 2.2 to the one asked for, and the brightness register ("BX"
// block 644: mode, start, increment, delay) multiplies them, held or stepping along the lines, unless area shading
// (setting 679) takes its place. A grey window over a test image of random levels, sent at once; each raw line's
// bytes held against the image's through the curve and the register the host set.
#include "ParamName.h"
#include "scuemu/Emulator.h"
#include "scuemu/WhiteRefStrip.h"
#include "support/HostPorts.h"
#include "support/LoopbackClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

using namespace scuemu_test;

namespace
{
constexpr uint32_t kWidth = 600;
constexpr uint32_t kLines = 500;

struct SVideoCase
{
    std::string name;
    uint16_t gamma = 0;       // camera setting 553
    uint16_t areaShading = 0; // camera setting 679
    uint16_t averageMode = 0; // camera setting 552: sensor lines a raw line averages, less one
    bool brightness = false;  // a "BX" block 644 before the scan
    uint16_t block[4] = {};   // its mode, start, increment, delay
    // The register the case means on raw line y (the oracle, written out for each case).
    int (*registerAt)(uint32_t y) = [](uint32_t) { return 1024; };
};

class HeadVideo : public testing::TestWithParam<SVideoCase>
{
protected:
    void SetUp() override
    {
        prefix = (std::filesystem::temp_directory_path() /
                  ("scuemu-video-" + std::to_string(getpid()) + "-" + GetParam().name))
                     .string();
    }
    void TearDown() override
    {
        std::filesystem::remove(prefix + ".1");
        std::filesystem::remove(prefix + ".pgm");
    }
    void Scan()
    {
        const SVideoCase& c = GetParam();
        image.resize(size_t(kWidth) * kLines);
        std::mt19937 random(20260112);
        for (uint8_t& v : image)
            v = uint8_t(random());
        {
            std::ofstream out(prefix + ".pgm", std::ios::binary);
            out << "P5\n" << kWidth << " " << kLines << "\n255\n";
            out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        }
        scuemu::Options options;
        options.discoveryPort = 0;
        options.stream.imagePath = prefix + ".pgm";
        options.stream.dumpPrefix = prefix;
        options.stream.checksum = false;
        std::vector<std::unique_ptr<CUdpPeer>> peers;
        std::string error;
        const std::unique_ptr<scuemu::Emulator> emulator = StartWithHostPorts(options, {3, 4}, peers, &error);
        ASSERT_TRUE(emulator) << error;
        CLoopbackClient command;
        ASSERT_TRUE(command.Connect("127.0.0.2", emulator->CommandPort()));
        for (int i = 0; i < 400 && emulator->HostAddress().empty(); ++i)
            usleep(5000);
        ASSERT_FALSE(emulator->HostAddress().empty());

        ASSERT_TRUE(command.Send(
            MakeFrame("MK", {0x4000 | 553, c.gamma, 0x4000 | 679, c.areaShading, 0x4000 | 552, c.averageMode})));
        ASSERT_EQ(ReplyLettersOf(command.ReadFrame()), "mk");
        if (c.brightness)
        {
            ASSERT_TRUE(
                command.Send(MakeFrame("BX", {0x8000 | 644, 4, c.block[0], c.block[1], c.block[2], c.block[3]})));
            ASSERT_EQ(ReplyLettersOf(command.ReadFrame()), "bx");
        }
        // A grey window without motion, started on the bed (no strip on its lines): its lines go out at once.
        emulator->WithMotors([&](scuemu::CMotorModel& m) { ASSERT_FALSE(m.SetStepMode(0, 3)); });
        ASSERT_TRUE(
            command.Send(MakeFrame("PA", {0xA000 | 2305, 10, 0x8000 | 2323, 2, 0, uint16_t(kWidth), 0x8000 | 2340, 4, 0,
                                          0, uint16_t(kLines & 0xFFFF), uint16_t(kLines >> 16)})));
        ASSERT_EQ(ReplyLettersOf(command.ReadFrame()), "pa");
        const uint32_t start = uint32_t(scuemu::corvale::MicroStepsOfTableMm(scuemu::corvale::kPageTopMm + 20.0));
        ASSERT_TRUE(command.Send(MakeFrame("BS", {0, uint16_t(start & 0xFFFF), uint16_t(start >> 16), 0, 0})));
        ASSERT_EQ(ReplyLettersOf(command.ReadFrame()), "bs");
        ASSERT_TRUE(emulator->WaitScan(30000));
        std::ifstream in(prefix + ".1", std::ios::binary);
        sent = Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string prefix;
    Bytes image;
    Bytes sent;
};

// Level v through gamma g (0: none) and register r.
int Expected(uint8_t v, uint16_t g, int r)
{
    double level = g == 0 || g == 22 ? v : 255.0 * std::pow(v / 255.0, 2.2 / (g / 10.0));
    level = level * r / 1024.0;
    return int(std::clamp(std::floor(level + 0.5), 0.0, 255.0));
}

TEST_P(HeadVideo, EachLineIsTheDocumentThroughTheCurveAndTheRegister)
{
    Scan();
    if (HasFatalFailure())
        return;
    const SVideoCase& c = GetParam();
    ASSERT_EQ(sent.size(), image.size());
    int worst = 0;
    uint32_t worstLine = 0;
    for (uint32_t y = 0; y < kLines; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
        {
            const size_t at = size_t(y) * kWidth + x;
            const int d = std::abs(int(sent[at]) - Expected(image[at], c.gamma, c.registerAt(y)));
            if (d > worst)
            {
                worst = d;
                worstLine = y;
            }
        }
    EXPECT_EQ(worst, 0) << "line " << worstLine;
    // Where the case changes levels, the lines do differ from the document's.
    const bool neutral = (c.gamma == 0 || c.gamma == 22) && c.registerAt(0) == 1024 && c.registerAt(kLines - 1) == 1024;
    EXPECT_EQ(sent == image, neutral);
}

SVideoCase Case(
    std::string name, uint16_t gamma, std::initializer_list<uint16_t> block = {},
    int (*registerAt)(uint32_t) = [](uint32_t) { return 1024; })
{
    SVideoCase c;
    c.name = std::move(name);
    c.gamma = gamma;
    if (block.size() == 4)
    {
        c.brightness = true;
        std::copy(block.begin(), block.end(), c.block);
    }
    c.registerAt = registerAt;
    return c;
}

std::vector<SVideoCase> Cases()
{
    std::vector<SVideoCase> cases = {
        Case("CurveOff", 0),
        Case("StandardGammaAndNeutralRegister", 22, {1, 1024, 0, 0}),
        Case("Gamma17DarkensTheMiddle", 17),
        Case("Gamma25LightensIt", 25),
        Case("Gamma10", 10),
        Case("GlobalBrightnessClipsAtWhite", 0, {1, 2037, 0, 0}, [](uint32_t) { return 2037; }),
        Case("GlobalBrightnessHalf", 0, {1, 512, 0, 0}, [](uint32_t) { return 512; }),
        Case("ModeZeroIsNeutral", 0, {0, 2037, 0, 0}),
        Case("CurveThenRegister", 18, {1, 1536, 0, 0}, [](uint32_t) { return 1536; }),
        // Down by one every 10 sensor lines over the first 200, then held.
        Case("TracingDownThenHeld", 0, {2, 1500, 9, 200},
             [](uint32_t y) { return 1500 - int(std::min<uint32_t>(y, 200) / 10); }),
    };
    // Up by one every 4 sensor lines after 100 lines, at two sensor lines a raw line.
    SVideoCase up = Case("TracingUpAfterItsDelay", 0, {1, 1000, 0x1003, 100},
                         [](uint32_t y) { return 1000 + int(y > 100 ? (y - 100) * 2 / 4 : 0); });
    up.averageMode = 1;
    cases.push_back(up);
    // Area shading takes the register's place: only the curve is left.
    SVideoCase shaded = Case("AreaShadingLeavesOnlyTheCurve", 17, {1, 2037, 0, 0});
    shaded.areaShading = 3;
    cases.push_back(shaded);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Video, HeadVideo, testing::ValuesIn(Cases()), korvatest::CaseName());
} // namespace
