// The plain-C harness drives the built driver from a copy of the runnable tree against the scanner API and the
// SCU emulator on loopback, as the scan program does: the entries before Open, Open without a scanner or with an
// unknown device, and with the Corvale the whole connection, the reset and a second Open in the process.
#include "HarnessFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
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
