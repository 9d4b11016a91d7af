// The driver after faults it must get over, through the plain-C harness against the scanner API and the SCU
// emulator on loopback: a scan after the command connection dropped is served on a new connection (and gives the
// page of a scan without the drop), Close while the connection is lost ends the API cleanly, a scan after a
// homing that was broken off homes the motor again instead of failing on a position it does not have, and a scan
// with the scanner out of reach fails after one turn of connecting again.
#include "HarnessFixture.h"

#include "ParamName.h"
#include "ThreadTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

using drivertest::DriverHarness;
using drivertest::SHarnessRun;
using testing::HasSubstr;

namespace
{
class DriverConnection : public DriverHarness
{
protected:
    // What the harness has printed so far.
    std::string Output() const
    {
        std::ifstream in(tree.Folder() / "harness.out");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Runs steps with "await:go1", "await:go2" ... among them: once the harness has printed a line beginning with
    // the i-th act's text, that act runs and the harness goes on past "await:go<i>".
    using Acts = std::vector<std::pair<std::string, std::function<void()>>>;
    SHarnessRun RunWith(const std::vector<std::string>& steps, const Acts& acts)
    {
        const auto go = [&](size_t i) { return (tree.Folder() / ("go" + std::to_string(i + 1))).string(); };
        std::vector<std::string> all;
        for (const std::string& s : steps)
            all.push_back(s.rfind("await:go", 0) == 0 ? "await:" + (tree.Folder() / s.substr(6)).string() : s);
        auto harness = std::async(std::launch::async, [&] { return tree.Run(all); });
        for (size_t i = 0; i < acts.size(); ++i)
        {
            EXPECT_TRUE(
                korvatest::Eventually([&] { return Output().find(acts[i].first) != std::string::npos; }, 120000))
                << acts[i].first;
            acts[i].second();
            std::ofstream(go(i)).put('\n');
        }
        return harness.get();
    }
    static size_t Count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    std::vector<uint8_t> Page(const char* name) const
    {
        std::ifstream in(tree.Folder() / name, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

// The command connection drops between two scans (the SCU closes it, as it does when it restarts): the second
// scan connects again and delivers the same page as the first.
TEST_F(DriverConnection, AScanAfterTheConnectionDroppedIsServedOnANewOne)
{
    StartEmulator(15000, [](scuemu::Options& o) { o.stream.page = "chart"; });
    const std::string a = (tree.Folder() / "a.raw").string(), b = (tree.Folder() / "b.raw").string();
    const SHarnessRun run = RunWith(
        {"open", "callbacks", "option:114:0", "option:106:20000", "scan:" + a, "await:go1", "scan:" + b, "close"},
        {{"states ", [&] { emulator->SetDisconnectAfterFrames(0); }}});
    ASSERT_EQ(run.exitCode, 0) << run.log;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "StartScan 0"), 2) << run.log;
    EXPECT_THAT(run.log, HasSubstr("The scanner connection was lost"));
    EXPECT_GE(emulator->ConnectionCount(), 2);
    const std::vector<uint8_t> first = Page("a.raw"), second = Page("b.raw");
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first == second) << "the page of the scan on the new connection";
}

// The connection is lost again and again while the driver connects anew (each initialisation of the scanner fails
// with it): that scan fails, and the next one, the connection holding again, is served.
TEST_F(DriverConnection, AScanAfterConnectingAgainFailedIsServed)
{
    StartEmulator();
    const std::string a = (tree.Folder() / "a.raw").string(), c = (tree.Folder() / "c.raw").string();
    std::future<void> dropping;
    const auto scansDone = [this] {
        const std::string out = Output();
        size_t n = 0;
        for (size_t at = out.find("states "); at != std::string::npos; at = out.find("states ", at + 1))
            ++n;
        return n;
    };
    const SHarnessRun run = RunWith({"open", "callbacks", "option:114:0", "option:106:20000", "scan:" + a, "await:go1",
                                     "scan:" + (tree.Folder() / "b.raw").string(), "scan:" + c, "close"},
                                    {{"states ", [&] {
                                          emulator->SetDisconnectAfterFrames(0);
                                          // Every connection the driver makes during the second scan is lost a few
                                          // commands later.
                                          dropping = std::async(std::launch::async, [&] {
                                              int seen = emulator->ConnectionCount();
                                              korvatest::Eventually(
                                                  [&] {
                                                      if (emulator->ConnectionCount() > seen)
                                                      {
                                                          seen = emulator->ConnectionCount();
                                                          emulator->SetDisconnectAfterFrames(3);
                                                      }
                                                      return scansDone() >= 2;
                                                  },
                                                  120000);
                                              emulator->SetDisconnectAfterFrames(-1);
                                          });
                                      }}});
    dropping.get();
    ASSERT_EQ(run.exitCode, 0) << run.log;
    std::vector<std::string> results;
    for (const std::string& l : run.lines)
        if (l.rfind("StartScan ", 0) == 0)
            results.push_back(l);
    ASSERT_EQ(results.size(), 3u) << run.log;
    EXPECT_EQ(results[0], "StartScan 0");
    EXPECT_NE(results[1], "StartScan 0") << "no connection held during the second scan";
    EXPECT_EQ(results[2], "StartScan 0") << run.log;
    EXPECT_TRUE(Page("a.raw") == Page("c.raw"));
}

// Close while the connection is lost: the link's disconnect report, pending when the API goes, must not reach
// the API object it was made for once that is gone.
TEST_F(DriverConnection, CloseWhileTheConnectionIsLostEndsCleanly)
{
    StartEmulator();
    const SHarnessRun run = RunWith({"open", "callbacks", "await:go1", "close", "driver"},
                                    {{"SetCallbacks", [&] { emulator->Disconnect(); }}});
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_TRUE(run.Has("Close 0")) << run.log;
    EXPECT_TRUE(run.Has("driver null"));
}
// A reset whose homing never sees its stop (the events late or lost) is broken off after four seconds and leaves
// the scan motor without a position; the Reset's own homing after it hangs the same way. The next scan breaks that
// off (or, once it has ended, finds the motor not normalised), homes it and scans.
TEST_F(DriverConnection, AScanAfterABrokenHomingHomesAgain)
{
    StartEmulator();
    const std::string page = (tree.Folder() / "page.raw").string();
    const SHarnessRun run = RunWith({"open", "callbacks", "option:114:0", "option:106:20000", "await:go1", "reset:6000",
                                     "await:go2", "scan:" + page, "close"},
                                    {{"ControlOption 106", [&] { emulator->SetEventFaults({2}, 0); }},
                                     {"reset ends", [&] { emulator->SetEventFaults({}, 0); }}});
    ASSERT_EQ(run.exitCode, 0) << run.log;
    // The homing does not end ready: still resetting when the harness stops waiting, or failed (the error state).
    EXPECT_TRUE(run.Has("reset ends 8") || run.Has("reset ends 16")) << run.Line("reset ends");
    EXPECT_FALSE(run.Has("reset ends 1")) << "the homing was broken off";
    EXPECT_THAT(run.log, HasSubstr("Breaking normalize motor"));
    EXPECT_TRUE(run.Has("StartScan 0")) << run.log;
    const size_t scan = run.log.find("Setting up Scan in Corvale driver.");
    ASSERT_NE(scan, std::string::npos) << run.log;
    EXPECT_NE(run.log.find("completion of process 6 = PROC_NORMALIZE_SCAN_MOTOR with OK", scan), std::string::npos)
        << "the scan homed again";
    EXPECT_THAT(run.log, testing::Not(HasSubstr("no position for"))) << "no position read before the homing";
}

// The user presses Scan with the scanner out of reach: the emulator stopped (every connection refused at once), or
// fallen silent as a scanner whose cable was pulled (nothing answered, nothing closed). The scan fails with the
// driver's failure code and its report, the caller hears of no scan's end, and the driver connects again once, with
// three tries at most, instead of three times. The time the scan took is printed.
struct SOutOfReach
{
    std::string name;
    std::function<void(scuemu::Emulator&)> cut;
};

class ScannerOutOfReach : public DriverConnection, public testing::WithParamInterface<SOutOfReach>
{
};

TEST_P(ScannerOutOfReach, FailsTheScanAfterOneTurnOfConnectingAgain)
{
    StartEmulator();
    const auto idle = [&] {
        bool running = true;
        emulator->WithMotors([&](scuemu::CMotorModel& m) { running = m.AnyRunning(); });
        return !running;
    };
    const SHarnessRun run =
        RunWith({"open", "callbacks", "option:106:20000", "await:go1", "scan:" + (tree.Folder() / "page.raw").string(),
                 "counts", "close"},
                {{"ControlOption 106", [&] {
                      // The homing after Open has ended and no command has come for a second:
                      // the driver is idle, as when a user presses Scan.
                      size_t frames = emulator->Transcript().size();
                      for (int i = 0; i < 300 && (emulator->WaitForFrames(frames + 1, 1000) || !idle()); ++i)
                          frames = emulator->Transcript().size();
                      GetParam().cut(*emulator);
                  }}});
    ASSERT_EQ(run.exitCode, 0) << run.log;
    std::cout << GetParam().name << ": " << run.Line("scan took") << "\n";
    EXPECT_TRUE(run.Has("StartScan -1")) << run.Line("StartScan");
    EXPECT_TRUE(run.Has("callbacks finished 0 progress 0 last -1")) << run.Line("callbacks");
    EXPECT_NE(run.log.find("Error nr: 0 The scanner cannot be reached"), std::string::npos);
    EXPECT_EQ(Count(run.log, "The scanner connection was lost: connecting again"), 1u);
    EXPECT_LE(Count(run.log, "[InitApi]: Revision"), 1u + 3u) << "Open's and three tries";
    EXPECT_TRUE(run.Has("driver null"));
}

// A Reset right after a page: the scan job still drives the carriage's return run, so the homing can only start
// once that has ended. The Reset ends ready, its time printed.
TEST_F(DriverConnection, AResetRightAfterAScanHomesOnceTheReturnRunIsDone)
{
    StartEmulator(15000, [](scuemu::Options& o) { o.stream.page = "chart"; });
    const SHarnessRun run = tree.Run({"open", "callbacks", "option:114:0", "option:106:30000",
                                      "scan:" + (tree.Folder() / "a.raw").string(), "reset:60000", "counts", "close"});
    ASSERT_EQ(run.exitCode, 0) << run.log;
    std::cout << "reset after a scan: " << run.Line("reset took") << "\n";
    EXPECT_TRUE(run.Has("StartScan 0")) << run.log;
    EXPECT_TRUE(run.Has("reset ends 1")) << run.Line("reset ends") << run.log;
    EXPECT_THAT(run.log, testing::Not(HasSubstr("Normalize Scanner: Error")));
    EXPECT_TRUE(run.Has("errors 0 last 0x00000000")) << run.Line("errors");
    // A build slower than the carriage (a sanitizer's, under load) may end the scan's job, return run and all,
    // before the program's Reset comes: no job runs at the Reset then, and the case cannot be made.
    const std::string waited = "Reset: the homing starts when the running job has ended";
    const size_t jobEnded = run.log.find("Korva signaled completion of process 9 = PROC_SCAN");
    const size_t homing = run.log.rfind("Process 6 set to running");
    if (run.log.find(waited) == std::string::npos && jobEnded != std::string::npos && homing != std::string::npos &&
        jobEnded < homing)
        GTEST_SKIP() << "the scan's job had ended before the Reset came";
    EXPECT_THAT(run.log, HasSubstr(waited));
}

// The scanner goes away while a Reset homes the carriage, killed (its connections close) or fallen silent: the
// homing finds it out by asking, and the Reset ends in the error state with its reason, which the program's error
// callback hears of too.
struct SResetLoss
{
    std::string name;
    std::function<void(scuemu::Emulator&)> cut;
    // A silent scanner is found by the homing's own command that times out as well as by the watch's question.
    std::string reason, orReason;
};

class ResetLosingTheScanner : public DriverConnection, public testing::WithParamInterface<SResetLoss>
{
};

TEST_P(ResetLosingTheScanner, EndsInTheErrorStateWithTheReason)
{
    StartEmulator(15000, [](scuemu::Options& o) { o.stream.page = "chart"; });
    // A scan near the bed's end leaves the carriage there, so the homing has a long way to go.
    const SHarnessRun run =
        RunWith({"open", "callbacks", "option:114:0", "option:104:320000", "option:106:20000",
                 "scan:" + (tree.Folder() / "a.raw").string(), "await:go1", "reset:60000", "counts", "close"},
                {{"states ", [] {}}, {"reset state", [&] { GetParam().cut(*emulator); }}});
    ASSERT_EQ(run.exitCode, 0) << run.log;
    std::cout << "reset losing the scanner, " << GetParam().name << ": " << run.Line("reset took") << "\n";
    EXPECT_TRUE(run.Has("reset ends 16")) << run.Line("reset ends") << run.log;
    EXPECT_THAT(run.log, testing::AnyOf(HasSubstr("Error nr: 0 Reset failed: " + GetParam().reason),
                                        HasSubstr("Error nr: 0 Reset failed: " + GetParam().orReason)))
        << run.log;
    EXPECT_THAT(run.Line("errors"), testing::StartsWith("errors 1 ")) << run.Line("errors");
}

INSTANTIATE_TEST_SUITE_P(Reset, ResetLosingTheScanner,
                         testing::Values(SResetLoss{"Killed", [](scuemu::Emulator& e) { e.Stop(); },
                                                    "The scanner cannot be reached", "The scanner cannot be reached"},
                                         SResetLoss{"FallenSilent", [](scuemu::Emulator& e) { e.FallSilent(); },
                                                    "The scanner stopped answering", "The scanner cannot be reached"}),
                         korvatest::CaseName());

// The scanner is lost while its page is scanned: killed (its connections close at once) or fallen silent (nothing
// answers, nothing closes). The scan fails with the driver's failure code, the reason in words in the log, and
// the error word to the program's error callback; how long after the loss it failed is printed.
struct SLostMidScan
{
    std::string name;
    std::function<void(scuemu::Emulator&)> cut;
    int averaging;
    std::string reason;
};

class ScannerLostMidScan : public DriverConnection, public testing::WithParamInterface<SLostMidScan>
{
};

TEST_P(ScannerLostMidScan, FailsTheScanSoonWithTheReason)
{
    StartEmulator(15000, [](scuemu::Options& o) { o.stream.page = "chart"; });
    std::chrono::steady_clock::time_point cutAt;
    std::thread cutter;
    const std::string average = "option:116:" + std::to_string(GetParam().averaging);
    const SHarnessRun run = RunWith(
        {"open", "callbacks", "option:114:0", average, "await:go1", "scan:" + (tree.Folder() / "page.raw").string(),
         "counts", "close"},
        {{"ControlOption 116", [&] {
              // Once the page's scan has begun and the carriage runs, the scanner is lost.
              uint32_t starts = 0;
              emulator->WithState([&](scuemu::SState& st) { starts = st.scan.starts; });
              cutter = std::thread([this, starts, &cutAt] {
                  korvatest::Eventually(
                      [&] {
                          uint32_t now = 0;
                          emulator->WithState([&](scuemu::SState& st) { now = st.scan.starts; });
                          return now > starts;
                      },
                      120000);
                  std::this_thread::sleep_for(std::chrono::milliseconds(500));
                  cutAt = std::chrono::steady_clock::now();
                  GetParam().cut(*emulator);
                  korvatest::Eventually([&] { return Output().find("StartScan ") != std::string::npos; }, 300000);
                  std::cout << GetParam().name << ": the scan failed "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                     cutAt)
                                   .count()
                            << " ms after the scanner was lost\n";
              });
          }}});
    if (cutter.joinable())
        cutter.join();
    ASSERT_EQ(run.exitCode, 0) << run.log;
    std::cout << GetParam().name << ": " << run.Line("scan took") << "\n";
    EXPECT_TRUE(run.Has("StartScan -1")) << run.Line("StartScan") << run.log;
    EXPECT_THAT(run.log, HasSubstr(GetParam().reason)) << run.log;
    EXPECT_THAT(run.Line("errors"), testing::StartsWith("errors 1 ")) << run.Line("errors");
    EXPECT_TRUE(run.Has("driver null"));
}

INSTANTIATE_TEST_SUITE_P(Scan, ScannerLostMidScan,
                         testing::Values(SLostMidScan{"Killed", [](scuemu::Emulator& e) { e.Stop(); }, 1,
                                                      "Error nr: 0 The scanner cannot be reached"},
                                         SLostMidScan{"FallenSilent", [](scuemu::Emulator& e) { e.FallSilent(); }, 1,
                                                      "Error nr: 0 The scanner stopped answering: is it switched on"},
                                         SLostMidScan{"FallenSilentAveraging8",
                                                      [](scuemu::Emulator& e) { e.FallSilent(); }, 8,
                                                      "Error nr: 0 The scanner stopped answering: is it switched on"}),
                         korvatest::CaseName());

INSTANTIATE_TEST_SUITE_P(Scan, ScannerOutOfReach,
                         testing::Values(SOutOfReach{"EmulatorStopped", [](scuemu::Emulator& e) { e.Stop(); }},
                                         SOutOfReach{"ScuFallenSilent", [](scuemu::Emulator& e) { e.FallSilent(); }}),
                         korvatest::CaseName());
} // namespace
