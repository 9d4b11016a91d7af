// The Corvale's white-reference strip in the emulator's scans: a scan the host started ("PA", "BS") shows the
// strip on its lines that fall before the bed, placed from where the host's trigger lies on the scan motor's
// travel, so the calibration mark moves with the host's barrier calibration and with --mark-shift; the lines
// on the bed keep the scan's source (the test image's lines). Checked against a Python picture computed from
// the scan drive's geometry.
#include "ParamName.h"
#include "PythonScript.h"
#include "scuemu/Emulator.h"
#include "scuemu/WhiteRefStrip.h"
#include "support/HostPorts.h"
#include "support/LoopbackClient.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

using namespace scuemu_test;

namespace
{
constexpr uint32_t kWidth = 5400; // the driver's strip scan: 457.2 mm at 300 dpi
constexpr uint32_t kLines = 1299; // -30 to 80 mm
constexpr uint32_t kImageLines = 997;

struct SStripCase
{
    std::string name;
    double shiftMm;
    int32_t hostErrorMicroSteps; // the host's counter runs this far ahead of the motor
    int firstDarkRow;            // of the first black line in the middle column
    int stepModeAfterStart = -1; // >= 0: the scan motor's step mode changes right after "BS" is answered
};

class WhiteRefStrip : public testing::TestWithParam<SStripCase>
{
protected:
    void SetUp() override
    {
        prefix = (std::filesystem::temp_directory_path() /
                  ("scuemu-strip-" + std::to_string(getpid()) + "-" + GetParam().name))
                     .string();
    }
    void TearDown() override
    {
        std::filesystem::remove(prefix + ".1");
        std::filesystem::remove(prefix + ".pgm");
    }
    // The host sets the driver's strip window ("PA", grey, no motion) and starts it ("BS" at the trigger of the
    // strip scan): the emulator sends its raw lines at once.
    void Scan()
    {
        image = RandomImage(kWidth, kImageLines);
        const std::string imagePath = prefix + ".pgm";
        {
            std::ofstream out(imagePath, std::ios::binary);
            out << "P5\n" << kWidth << " " << kImageLines << "\n255\n";
            out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        }
        scuemu::Options options;
        options.discoveryPort = 0;
        options.stream.imagePath = imagePath;
        options.stream.dumpPrefix = prefix;
        options.stream.payload = 8000;
        options.stream.checksum = false;
        options.stream.markShiftMm = GetParam().shiftMm;
        std::vector<std::unique_ptr<CUdpPeer>> peers;
        std::string error;
        const std::unique_ptr<scuemu::Emulator> started = StartWithHostPorts(options, {3, 4}, peers, &error);
        ASSERT_TRUE(started) << error;
        scuemu::Emulator& emulator = *started;
        CLoopbackClient command;
        ASSERT_TRUE(command.Connect("127.0.0.2", emulator.CommandPort()));
        for (int i = 0; i < 400 && emulator.HostAddress().empty(); ++i)
            usleep(5000);
        ASSERT_FALSE(emulator.HostAddress().empty());

        // A homed motor in eighth steps whose counter reads the host's idea of where it stands.
        emulator.WithMotors([&](scuemu::CMotorModel& m) {
            ASSERT_FALSE(m.SetStepMode(0, 3));
            m.LoadCounter(0, uint32_t(m.Axis(0).position + GetParam().hostErrorMicroSteps));
        });
        trigger = scuemu::corvale::MicroStepsOfTableMm(scuemu::corvale::kPageTopMm + scuemu::strip::kStripScanTopMm);
        ASSERT_TRUE(
            command.Send(MakeFrame("PA", {0xA000 | 2305, 10, 0x8000 | 2323, 2, 0, uint16_t(kWidth), 0x8000 | 2340, 4, 0,
                                          0, uint16_t(kLines & 0xFFFF), uint16_t(kLines >> 16)})));
        ASSERT_EQ(ReplyLettersOf(command.ReadFrame()), "pa");
        const uint32_t start = uint32_t(trigger);
        ASSERT_TRUE(command.Send(MakeFrame("BS", {0, uint16_t(start & 0xFFFF), uint16_t(start >> 16), 0, 0})));
        ASSERT_EQ(ReplyLettersOf(command.ReadFrame()), "bs");
        // The next command may change the motor at once: the scan sees what stood at its start.
        if (GetParam().stepModeAfterStart >= 0)
            emulator.WithMotors(
                [&](scuemu::CMotorModel& m) { ASSERT_FALSE(m.SetStepMode(0, GetParam().stepModeAfterStart)); });
        uint32_t streamed = 0;
        for (int i = 0; i < 2000 && streamed == 0; ++i)
        {
            emulator.WithState([&](scuemu::SState& s) { streamed = s.scan.streamed; });
            if (streamed == 0)
                usleep(5000);
        }
        ASSERT_EQ(streamed, 1u);
        ASSERT_TRUE(emulator.WaitScan(30000));
        strip = Read(1);
        ASSERT_EQ(strip.size(), size_t(kWidth) * kLines);
    }
    static Bytes RandomImage(uint32_t width, uint32_t height)
    {
        Bytes b(size_t(width) * height);
        std::mt19937 random(20261227);
        for (uint8_t& v : b)
            v = uint8_t(random());
        return b;
    }
    Bytes Read(int n) const
    {
        std::ifstream in(prefix + "." + std::to_string(n), std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    uint8_t At(const Bytes& b, uint32_t x, uint32_t y) const
    {
        return b[size_t(y) * kWidth + x];
    }

    std::string prefix;
    int64_t trigger = 0;
    Bytes image; // kWidth x kImageLines, grey
    Bytes strip;
};

TEST_P(WhiteRefStrip, ShowsTheMarkWhereTheTriggerPutsItAndTheSourceOnTheBed)
{
    Scan();
    if (HasFatalFailure())
        return;
    const SStripCase& c = GetParam();
    int firstDark = -1;
    for (uint32_t y = 0; y < 400 && firstDark < 0; ++y)
        if (At(strip, 2700, y) < 122)
            firstDark = int(y);
    EXPECT_EQ(firstDark, c.firstDarkRow);
    EXPECT_EQ(At(strip, 2700, 10), scuemu::strip::kWhite);
    EXPECT_EQ(At(strip, 100, uint32_t(c.firstDarkRow + 2)), scuemu::strip::kWhite) << "the lines are short";

    // 40 mm lies 355.4 lines after the trigger of an exact calibration, 367 after the early one: from line 380 on
    // the bed shows the source, the test image's lines (a scan without motion sees its lines from 0 on).
    const auto imageLine = [&](uint32_t y) { return image.begin() + long(size_t(y % kImageLines) * kWidth); };
    for (uint32_t y = 380; y < kLines; ++y)
        ASSERT_TRUE(std::equal(strip.begin() + long(size_t(y) * kWidth), strip.begin() + long(size_t(y + 1) * kWidth),
                               imageLine(y)))
            << "line " << y;
    const auto dark = strip.begin() + long(size_t(c.firstDarkRow) * kWidth);
    EXPECT_FALSE(std::equal(dark, dark + kWidth, imageLine(uint32_t(c.firstDarkRow))));

    const std::string command = std::string(korvatest::kPython) + " " STRIP_REFERENCE " " + prefix + ".1 " +
                                std::to_string(kWidth) + " " + std::to_string(kLines) + " " +
                                std::to_string(trigger - c.hostErrorMicroSteps) + " " + std::to_string(c.shiftMm);
    std::string output;
    ASSERT_EQ(korvatest::RunCommand(command, output), 0) << output;
    int maxDiff = -1, lines = 0;
    ASSERT_EQ(std::sscanf(output.c_str(), "max_diff %d lines %d", &maxDiff, &lines), 2) << output;
    EXPECT_LE(maxDiff, 1) << "against the geometry's own picture";
    EXPECT_GT(lines, 340);
}

// Exact: the first black line covers rows 276 to 283. A shift of 0.5 mm is 5.9 lines earlier; a host counter
// three full steps ahead starts the scan about a millimetre before where it means to, so the mark comes later. A
// step mode changed by the command after the start does not move the scan the start armed.
INSTANTIATE_TEST_SUITE_P(Strip, WhiteRefStrip,
                         testing::Values(SStripCase{"Exact", 0.0, 0, 276},
                                         SStripCase{"ShiftedHalfAMillimetre", 0.5, 0, 270},
                                         SStripCase{"HostThreeStepsAhead", 0.0, 24, 288},
                                         SStripCase{"StepModeChangedAfterTheStart", 0.0, 0, 276, 1}),
                         korvatest::CaseName());
} // namespace
