// The page scan with its white reference through the plain-C harness, against the scanner API and the SCU
// emulator on loopback: the mark of the emulator's white-reference strip confirms the barrier calibration or
// moves it (read back from the SCU's calibration block, the motor homed again), and an image stream the SCU
// withholds ends the scan after the driver's time-out with the scan stopped and the next scan served.
#include "HarnessFixture.h"

#include "KORVA/CalibMachineParam.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

using drivertest::DriverHarness;
using drivertest::SHarnessRun;
using testing::HasSubstr;

namespace
{
// The SCU's calibration block: flash space CALIB_DATA, a binary-block record (u16 0x0AA0, u16 space, name in 16
// bytes, u32 length, the data, u16 sum of the words before it) holding the API's CALIB_MACHINE_PARAM.
constexpr uint32_t kCalibSector = 660;
constexpr size_t kRecordHeader = 24;
// Where the emulated scan motor's light barrier lies (y_lightbarrier_default_pos): an exact calibration.
constexpr double kBarrierMm = 2.0;
constexpr double kLineMm = 25.4 / 300.0;

std::vector<uint8_t> CalibRecord(double barrierMm)
{
    korva::CALIB_MACHINE_PARAM p{};
    p.GeometricCorrectionFactor = 1.0;
    p.seam_pattern_pos = {-10000.0, -10000.0, -10000.0, -10000.0};
    p.CalibScanMotorInvertDirSignal = -1;
    p.CalibFocusMotorInvertDirSignal = -1;
    p.CalibScanMotorPosMM = barrierMm;
    const size_t padded = (sizeof p + 1) / 2 * 2;
    std::vector<uint8_t> block(kRecordHeader + padded + 2, 0);
    block[0] = 0xA0;
    block[1] = 0x0A;
    std::memcpy(block.data() + 4, "CALIB_DATA", 10);
    for (int i = 0; i < 4; ++i)
        block[20 + size_t(i)] = uint8_t(uint32_t(sizeof p) >> (8 * i));
    std::memcpy(block.data() + kRecordHeader, &p, sizeof p);
    uint16_t sum = 0;
    for (size_t i = 0; i < kRecordHeader + padded; i += 2)
        sum = uint16_t(sum + (block[i] | (block[i + 1] << 8)));
    block[kRecordHeader + padded] = uint8_t(sum);
    block[kRecordHeader + padded + 1] = uint8_t(sum >> 8);
    return block;
}

class WhiteRefScan : public DriverHarness
{
protected:
    // The emulator with the strip's mark shiftMm early and a calibration block placing the barrier exactly.
    void Start(double shiftMm, const std::function<void(scuemu::Options&)>& more = {})
    {
        StartEmulator(15000, [&](scuemu::Options& o) {
            o.stream.markShiftMm = shiftMm;
            if (more)
                more(o);
        });
        ASSERT_TRUE(emulator->WriteFlash(kCalibSector, 0, CalibRecord(kBarrierMm)));
    }
    // The barrier position in the SCU's calibration block, NaN when the block is not a valid record.
    double StoredBarrierMm() const
    {
        std::vector<uint8_t> block;
        if (!emulator->ReadFlash(kCalibSector, 0, kRecordHeader + sizeof(korva::CALIB_MACHINE_PARAM), block) ||
            block[0] != 0xA0 || block[1] != 0x0A)
            return std::nan("");
        double mm = 0;
        std::memcpy(&mm, block.data() + kRecordHeader + offsetof(korva::CALIB_MACHINE_PARAM, CalibScanMotorPosMM),
                    sizeof mm);
        return mm;
    }
    std::string Page(int n) const
    {
        return "scan:" + (tree.Folder() / ("page" + std::to_string(n) + ".raw")).string();
    }
    // Colour 300 dpi, 50 mm of the bed, white reference on.
    std::vector<std::string> Steps(std::vector<std::string> more) const
    {
        std::vector<std::string> steps = {"open", "callbacks", "option:109:6", "option:106:50000", "option:114:1"};
        steps.insert(steps.end(), more.begin(), more.end());
        steps.push_back("close");
        return steps;
    }
    // A colour page of the bed's width, 50 mm long at 300 dpi, RGB.
    static void ExpectColourPage(const std::string& line)
    {
        int width = 0, height = 0, channels = 0, pitch = 0, linePitch = 0, usage = -1;
        ASSERT_EQ(
            std::sscanf(line.c_str(), "page %d %d %d %d %d %d", &width, &height, &channels, &pitch, &linePitch, &usage),
            6)
            << line;
        EXPECT_EQ(width, 5400);
        EXPECT_NEAR(height, 590, 3);
        EXPECT_EQ(channels, 3);
        EXPECT_EQ(linePitch, 16200);
        EXPECT_EQ(usage, 1) << "CCH_RGB";
    }
    static size_t Count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

TEST_F(WhiteRefScan, AnExactCalibrationIsConfirmedBalancedAndThePageDelivered)
{
    Start(0.0);
    const SHarnessRun run = tree.Run(Steps({Page(1)}));
    ASSERT_EQ(run.exitCode, 0) << run.log;
    EXPECT_THAT(run.log, HasSubstr("Position of black line found at 280, expected: 280"));
    EXPECT_THAT(run.log, HasSubstr("Plausi check OK, position confirmed."));
    EXPECT_THAT(run.log, HasSubstr("Doing white reference, PermanentPositionAdjust switched on."));
    EXPECT_THAT(run.log, HasSubstr("White reference finished."));
    EXPECT_THAT(run.log, testing::Not(HasSubstr("Couldn't do white balance")));
    EXPECT_TRUE(run.Has("StartScan 0")) << run.log;
    ExpectColourPage(run.Line("page "));
    EXPECT_TRUE(run.Has("states 4 1"));
    EXPECT_DOUBLE_EQ(StoredBarrierMm(), kBarrierMm) << "a confirmed position is not written";
}

TEST_F(WhiteRefScan, AShiftedMarkMovesTheStoredBarrierByTheShiftRehomesAndTheNextScanConfirmsIt)
{
    constexpr double kShiftMm = 0.5;
    Start(kShiftMm);
    const SHarnessRun run = tree.Run(Steps({Page(1), Page(2)}));
    ASSERT_EQ(run.exitCode, 0) << run.log;
    // Found a whole line from where the shift puts it: within half a line of it.
    EXPECT_NEAR(StoredBarrierMm() - kBarrierMm, kShiftMm, kLineMm / 2) << "read back from the calibration block";
    EXPECT_EQ(Count(run.log, "Position changed and saved to scanhead."), 1u);
    char homed[64];
    std::snprintf(homed, sizeof homed, "smc1 calibrated - pos %5.2f mm", StoredBarrierMm());
    EXPECT_THAT(run.log, HasSubstr(homed)) << "homed on the new position";
    // The calibration block written, then the scan motor homed again (its final approach latched the barrier).
    const std::string transcript = Transcript();
    const size_t write = transcript.rfind("\nDX ");
    ASSERT_NE(write, std::string::npos);
    EXPECT_NE(transcript.find("MOTOR BARRIER SMC0 1 capture", write), std::string::npos);

    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "StartScan 0"), 2) << run.log;
    ExpectColourPage(run.Line("page "));
    // The first scan's calibration moved the barrier: no balance then. The second finds the mark where the
    // corrected position expects it and balances.
    EXPECT_EQ(Count(run.log, "Plausi check OK, position confirmed."), 2u);
    const size_t second = run.log.rfind("Position of black line found at ");
    int found = 0;
    ASSERT_NE(second, std::string::npos);
    ASSERT_EQ(std::sscanf(run.log.c_str() + second, "Position of black line found at %d", &found), 1);
    // Within the 0.3 mm the correction leaves alone: the host starts its scans on whole motor steps (four lines).
    EXPECT_NEAR(found, 280, 3) << "the corrected barrier puts the mark where it is expected";
    EXPECT_EQ(Count(run.log, "Doing white reference, PermanentPositionAdjust switched on."), 1u);
    EXPECT_EQ(Count(run.log, "White reference finished."), 1u);
}

TEST_F(WhiteRefScan, AWithheldImageStreamEndsAfterTheTimeOutWithTheScanStoppedAndTheNextScanWorks)
{
    // Every data packet lost and the scan's end never reported: the API waits for a page that does not come.
    Start(0.0, [](scuemu::Options& o) { o.stream.faults.dropRate = 1.0; });
    emulator->SetEventFaults({5}, 0);
    const std::string go = (tree.Folder() / "go").string();
    std::vector<std::string> steps = Steps({Page(1), "await:" + go, Page(2)});
    steps[4] = "option:114:0"; // the page alone
    auto harness = std::async(std::launch::async, [&] { return tree.Run(steps); });

    // Once the driver has stopped the scan, the stream flows again.
    bool stopped = false;
    for (int i = 0; i < 1200 && !stopped; ++i)
    {
        for (const auto& e : emulator->Transcript())
            stopped = stopped || e.letters == "BE";
        if (!stopped)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    emulator->SetFaultPlan(scuemu::FaultPlan{});
    emulator->SetEventFaults({}, 0);
    std::ofstream(go).put('\n');
    const SHarnessRun run = harness.get();
    ASSERT_TRUE(stopped) << run.log;
    ASSERT_EQ(run.exitCode, 0) << run.log;

    ASSERT_GE(run.lines.size(), 6u) << run.log;
    EXPECT_TRUE(run.Has("StartScan -1")) << run.log;
    EXPECT_THAT(run.log, HasSubstr("Scan timeout: 23000ms"));
    EXPECT_THAT(run.log, HasSubstr("Scantimeout occured while scanning normal, breaking scan process"));
    EXPECT_THAT(run.log, testing::Not(HasSubstr("Scan job did not end"))) << "the job ended within the wait";
    // The scan stopped after it started and before the next one.
    std::vector<std::string> scanCommands;
    for (const auto& e : emulator->Transcript())
        if (e.letters == "BS" || e.letters == "BE")
            scanCommands.push_back(e.letters);
    const auto stop = std::find(scanCommands.begin(), scanCommands.end(), "BE");
    ASSERT_NE(stop, scanCommands.end());
    EXPECT_EQ(scanCommands.front(), "BS");
    EXPECT_NE(std::find(stop, scanCommands.end(), "BS"), scanCommands.end()) << "the next page's scan";

    EXPECT_TRUE(run.Has("await ok"));
    EXPECT_TRUE(run.Has("StartScan 0")) << run.log;
    ExpectColourPage(run.Line("page "));
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "states 4 1"), 1) << "the page's scan";
}
} // namespace
