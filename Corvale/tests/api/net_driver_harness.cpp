// The plain-C harness drives the built driver from a copy of the runnable tree against the scanner API and the
// SCU emulator on loopback, as the scan program does: the entries before Open, Open without a scanner or with an
// unknown device, and with the Corvale the whole connection, the reset and a second Open in the process.
#include "HarnessFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ParamName.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <unistd.h>

using drivertest::DriverHarness;
using drivertest::SHarnessRun;
using testing::HasSubstr;

namespace
{
TEST_F(DriverHarness, EveryEntryBeforeOpenAnswersNoScannerAndCloseSucceeds)
{
    const SHarnessRun run = tree.Run({"before", "driver"});
    ASSERT_EQ(run.exitCode, 0) << run.log;
    for (const char* entry : {"GetState", "ControlOption", "GetOptionDescriptor", "StartScan", "Reset", "SetCallbacks"})
        EXPECT_TRUE(run.Has(std::string("before ") + entry + " -9999")) << entry;
    EXPECT_TRUE(run.Has("before Close 0"));
    EXPECT_TRUE(run.Has("driver null"));
}

TEST_F(DriverHarness, OpenWithoutAScannerFailsAndLeavesNoDriver)
{
    PointAtNothing();
    const SHarnessRun run = tree.Run({"open", "driver", "state", "open", "driver"});
    ASSERT_EQ(run.exitCode, 0) << run.log;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "Open -1"), 2) << run.log;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "driver null"), 2);
    EXPECT_TRUE(run.Has("GetState -9999 -1"));
}

// Open that fails says what a user can act on (it said "Device open failed" or "GetSettingsTag: Firewire error"):
// nothing answers at the address, or the scanner takes the connection and answers nothing.
struct SOpenFailure
{
    std::string name;
    bool silentScanner; // an emulator that has fallen silent, else nothing at the address
    std::string says;
};

class OpenFailure : public DriverHarness, public testing::WithParamInterface<SOpenFailure>
{
};

TEST_P(OpenFailure, SaysWhatTheUserCanDo)
{
    if (GetParam().silentScanner)
    {
        StartEmulator();
        emulator->FallSilent();
    }
    else
        PointAtNothing();
    const SHarnessRun run = tree.Run({"open", "driver"});
    ASSERT_EQ(run.exitCode, 0) << run.log;
    EXPECT_TRUE(run.Has("Open -1")) << run.log;
    EXPECT_THAT(run.log, HasSubstr(GetParam().says)) << run.log;
    EXPECT_TRUE(run.Has("driver null"));
}

INSTANTIATE_TEST_SUITE_P(
    Open, OpenFailure,
    testing::Values(SOpenFailure{"NothingAtTheAddress", false,
                                 "(port 7501): is it switched on, its network cable plugged in and its address right?"},
                    SOpenFailure{"SilentScanner", true,
                                 "accepted the connection but does not answer: switch it off and on again"}),
    korvatest::CaseName());

// A scan the driver or the API refuses says why in the log, and the program's error callback gets the word: a
// window too short (the log said only "Invalid value in scan parameter set"), a mode file that is no parameter file
// (it said only "Ini-File not found").
struct SRefusedScan
{
    std::string name;
    std::string option;                                      // the option that makes the scan refused
    std::function<void(const std::filesystem::path&)> spoil; // the tree before the run
    std::string result;
    std::string says;
    std::string word;
};

class RefusedScan : public DriverHarness, public testing::WithParamInterface<SRefusedScan>
{
};

TEST_P(RefusedScan, SaysWhy)
{
    StartEmulator();
    if (GetParam().spoil)
        GetParam().spoil(tree.Folder());
    const SHarnessRun run = tree.Run({"open", "callbacks", "option:114:0", GetParam().option,
                                      "scan:" + (tree.Folder() / "page.raw").string(), "counts", "close"});
    ASSERT_EQ(run.exitCode, 0) << run.log;
    EXPECT_TRUE(run.Has(GetParam().result)) << run.Line("StartScan") << run.log;
    EXPECT_THAT(run.log, HasSubstr(GetParam().says)) << run.log;
    EXPECT_TRUE(run.Has(GetParam().word)) << run.Line("errors");
}

INSTANTIATE_TEST_SUITE_P(
    Scan, RefusedScan,
    testing::Values(
        SRefusedScan{"WindowTooShort",
                     "option:106:9000",
                     {},
                     "StartScan -3",
                     "Error nr: 0 Invalid value in scan parameter set: ROI invalid, too small: the window is 457.2 mm "
                     "across and 9.0 mm along, a scan needs at least 20 mm across and 10 mm along",
                     "errors 1 last 0x02000011"},
        SRefusedScan{"ModeFileOfRandomBytes", "option:112:600",
                     [](const std::filesystem::path& tree) {
                         std::mt19937 random(11);
                         std::string bytes(3000, '\0');
                         for (char& b : bytes)
                             b = char(random());
                         std::ofstream(tree / "PARAM" / "Corvale_HR.cfg", std::ios::binary) << bytes;
                     },
                     "StartScan -10000",
                     "Corvale_HR.cfg cannot be read as a parameter file (Cfg file is not available); install the "
                     "driver's PARAM files again",
                     "errors 1 last 0x0400000a"}),
    korvatest::CaseName());

TEST_F(DriverHarness, AnUnknownDeviceTypeFailsAndLeavesNoDriver)
{
    StartEmulator(4242);
    const SHarnessRun run = tree.Run({"open", "driver"});
    ASSERT_EQ(run.exitCode, 0) << run.log;
    EXPECT_THAT(run.log, HasSubstr("4242"));
    EXPECT_TRUE(run.Has("Open -1")) << run.log;
    EXPECT_TRUE(run.Has("driver null"));
}

TEST_F(DriverHarness, OpenResetCloseAndOpenAgain)
{
    StartEmulator();
    const SHarnessRun run =
        tree.Run({"open", "state", "table", "reset", "close", "open", "table", "state", "close", "driver"});
    ASSERT_EQ(run.exitCode, 0) << run.log;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "Open 0"), 2) << run.log;
    EXPECT_TRUE(run.Has("GetState 0 0"));
    // Resetting (8) until the homing ends; the emulator's motors may have homed before the first look.
    EXPECT_THAT(run.Line("reset state "), testing::AnyOf("reset state 8", "reset state 1"));
    EXPECT_TRUE(run.Has("reset ends 1"));
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "Close 0"), 2);
    EXPECT_TRUE(run.Has("driver null"));
    // Converted once: the table reads the same after the second Open.
    std::vector<std::string> tables;
    for (const auto& l : run.lines)
        if (l.rfind("table ", 0) == 0)
            tables.push_back(l);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0], tables[1]);
    EXPECT_TRUE(std::filesystem::exists(tree.Folder() / "Corvale" / "UsedCurrentTable.txt"));
    EXPECT_THAT(run.log, HasSubstr("Scanner type: 15000"));
}

TEST_F(DriverHarness, AResetDuringAHomingWhoseStopNeverComesBreaksItAfterFourSeconds)
{
    StartEmulator();
    // The scan motor's stop events (type 2) withheld: the homing never ends.
    emulator->SetEventFaults({2}, 0);
    const SHarnessRun run = tree.Run({"open", "reset:6000", "close"});
    ASSERT_EQ(run.exitCode, 0) << run.log;
    EXPECT_TRUE(run.Has("reset state 8"));
    EXPECT_TRUE(run.Has("reset ends 8")) << "the state stays resetting";
    EXPECT_THAT(run.log, HasSubstr("Breaking normalize motor"));
    EXPECT_THAT(Transcript(), HasSubstr("MOTOR STOP SMC0")) << "the motors were stopped";
}
} // namespace
