// The driver's event sinks against the stand-in API, whose jobs report from its own thread: completion words,
// the driver state they move, progress, and the callbacks.
#include "DriverTesting.h"

#include <gmock/gmock.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace korva;
using namespace drivertest;
using standin::Call;
using standin::Complete;
using standin::Ends;
using standin::Image;
using standin::Never;
using standin::SScript;
using testing::ElementsAre;

namespace
{
std::mutex g_progressLock;
std::vector<int> g_progress;
// Atomic for the same reason: the sink's thread counts up while the test thread reads and resets
// it without a lock.
std::atomic<int> g_finished{0};

int OnFinished()
{
    ++g_finished;
    return 0;
}
int OnProgress(int percent)
{
    std::lock_guard<std::mutex> lock(g_progressLock);
    g_progress.push_back(percent);
    return 0;
}
int OnError(int)
{
    return 0;
}
// Hands back a copy made under the lock, so a matcher can walk the values while the job thread may
// still append to the original.
std::vector<int> ProgressSeen()
{
    std::lock_guard<std::mutex> lock(g_progressLock);
    return g_progress;
}

// Fixture for tests that feed events to an opened driver, either through a scripted homing job
// (HomingPlays) or by calling the sink methods directly on the test's thread.
class DriverEvents : public CDriverTest
{
protected:
    void SetUp() override
    {
        CDriverTest::SetUp();
        {
            // The globals outlive a test. They are cleared before SetCallbacks registers the
            // callbacks, so what a test counts comes from its own events.
            std::lock_guard<std::mutex> lock(g_progressLock);
            g_progress.clear();
        }
        g_finished = 0;
        OpenDriver();
        ASSERT_EQ(SetCallbacks(OnFinished, OnProgress, OnError), 0);
    }
    // A homing job (Reset) whose script plays these events before it completes with word.
    void HomingPlays(std::vector<standin::SEvent> events, DWORD word = 0)
    {
        // The completion is appended last, because it ends the job: events queued behind it would
        // come too late for the homing. With an empty list the script is a bare completion with
        // word, which is how the homing failures are played. WaitIdle then lets a test check the
        // results without sleeping.
        SScript s;
        s.events = std::move(events);
        s.events.push_back(Complete(PROC_NORMALIZE_SCAN_MOTOR, word));
        api.QueueScripts(PROC_NORMALIZE_SCAN_MOTOR, {s});
        ASSERT_EQ(Reset(), 0);
        api.WaitIdle();
    }
    CProcessState& state()
    {
        return driver->ProcessState();
    }
};

TEST_F(DriverEvents, ScanEventsMoveTheStateAndGetStateReportsTheImageOnce)
{
    HomingPlays({standin::ScanComplete()});
    EXPECT_EQ(g_finished.load(), 1);
    EXPECT_EQ(StateNow(), STATE_SCANNING) << "homing done while 2 stays 2";

    HomingPlays({Image(FALSE)});
    // Starts as the opposite of what Image(FALSE) reports, so the check fails if IsImageAvailable
    // leaves it unwritten. Asking for the image here does not use up state 4; the first GetState
    // after it still reports 4, and the next reports 1.
    BOOL topDown = TRUE;
    EXPECT_TRUE(state().IsImageAvailable(&topDown));
    EXPECT_FALSE(topDown);
    EXPECT_EQ(StateNow(), STATE_IMAGE_AVAILABLE);
    EXPECT_EQ(StateNow(), STATE_READY);
    EXPECT_FALSE(state().IsImageAvailable(nullptr));
}

// The events come in the reverse order of a normal scan. The end of the motion is still passed to
// the caller, but it must not pull the state back from 4 to 2, or the caller would miss the page.
TEST_F(DriverEvents, ScanCompleteAfterTheImageLeavesTheImageState)
{
    HomingPlays({Image(TRUE), standin::ScanComplete()});
    EXPECT_EQ(g_finished.load(), 1);
    EXPECT_EQ(StateNow(), STATE_IMAGE_AVAILABLE);
    EXPECT_EQ(StateNow(), STATE_READY);
}

// The image event and a caller's GetState on another thread: whenever the caller looks, the page is reported
// once (4), and ready (1) is what it leaves behind. A GetState between the image flag and the state 4 must not
// leave 4 standing until the next scan.
TEST_F(DriverEvents, GetStateDuringTheImageEventReportsThePageOnce)
{
    testing::internal::CaptureStderr();
    // Holds the first round that went wrong, or -1. The loop stops there, so the message names the
    // round.
    int stuck = -1;
    for (int round = 0; round < 400 && stuck < 0; ++round)
    {
        std::atomic<bool> polling{false};
        std::thread caller([&] {
            int state = -1;
            polling = true;
            // The bound on the polls lets the thread end even if it misses state 4; without it,
            // join would hang instead of the test failing.
            for (long polls = 0; polls < 10000000 && state != STATE_IMAGE_AVAILABLE; ++polls)
                GetState(&state);
        });
        // Waits until the other thread is about to poll, so that ImageAvailable has a chance to
        // overlap a GetState. Without it the event would often be over before the thread had
        // started.
        while (!polling)
            std::this_thread::yield();
        driver->ImageAvailable(TRUE);
        caller.join();
        // By now the caller has taken the 4, so one more look must give 1. A 4 seen here was
        // either left behind or never reported to the caller.
        if (StateNow() != STATE_READY)
            stuck = round;
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(stuck, -1) << "state 4 left behind in round " << stuck;
}

TEST_F(DriverEvents, ProgressForwardsChangesOnlyAndRemembersAcrossDrivers)
{
    // The reports 5, 5, 10 reach the caller as 5, 10: a value equal to the last one forwarded is
    // dropped.
    HomingPlays({standin::Progress(PROC_SCAN, 5), standin::Progress(PROC_SCAN, 5), standin::Progress(PROC_SCAN, 10)});
    EXPECT_THAT(ProgressSeen(), ElementsAre(5, 10));

    // The last value is the process's: a new driver's first report of 10 is dropped.
    Close();
    OpenDriver();
    // The -1 does not undo the call: the progress callback is installed and receives 15 below,
    // while the ScanComplete event finds no finished callback and leaves g_finished at 0.
    ASSERT_EQ(SetCallbacks(nullptr, OnProgress, OnError), -1) << "a missing callback is reported";
    HomingPlays({standin::Progress(PROC_SCAN, 10), standin::Progress(PROC_SCAN, 15), standin::ScanComplete()});
    EXPECT_THAT(ProgressSeen(), ElementsAre(5, 10, 15)) << "and the pointers given are kept";
    EXPECT_EQ(g_finished.load(), 0);
}

TEST_F(DriverEvents, PositionErrorDuringAWaitIsRepairedByAHoming)
{
    BYTE page[64] = {};
    const struct
    {
        PROCESS_ID job;
        std::function<DWORD()> start;
    } jobs[] = {{PROC_SCAN, [&] { return driver->Korva()->aScan(page, sizeof page); }},
                {PROC_MOVE_SCANNER_HOME, [&] { return driver->Korva()->aMoveScannerHome(); }}};
    for (const auto& j : jobs)
    {
        api.QueueScripts(j.job, {Ends(j.job, 0x0500004B)});
        // The job is marked as running before it starts. It completes on another thread, and a
        // mark set after the start could arrive behind the completion and leave the wait below
        // without an end.
        state().SetRunning(j.job);
        ASSERT_EQ(j.start(), 0u);
        // Opening the driver has homed the motor already, so the repair is measured as a
        // difference from here.
        const int homings = api.CountOf("aNormalizeScanMotor");
        EXPECT_EQ(driver->Wait4Completion(j.job, 5000, true, true), 0) << j.job;
        EXPECT_EQ(api.CountOf("aNormalizeScanMotor"), homings + 1) << j.job;
        EXPECT_FALSE(state().IsError(nullptr, nullptr));
    }
    // Without the repair the wait just ends; an error before the wait is cleared by it.
    api.QueueScripts(PROC_MOVE_SCANNER_HOME, {Ends(PROC_MOVE_SCANNER_HOME, 0x0500004B)});
    state().SetRunning(PROC_MOVE_SCANNER_HOME);
    ASSERT_EQ(driver->Korva()->aMoveScannerHome(), 0u);
    const int homings = api.CountOf("aNormalizeScanMotor");
    EXPECT_EQ(driver->Wait4Completion(PROC_MOVE_SCANNER_HOME, 5000, true, false), 0);
    EXPECT_EQ(api.CountOf("aNormalizeScanMotor"), homings);
    // For another job the word is an ordinary error.
    driver->ProcessComplete(PROC_BALANCE_WHITE, 0x0500004B);
    // The direct call above recorded the error before this wait. With the third argument false the
    // wait keeps it and returns -3; with true, on the next line, the error is dropped first and
    // the wait returns 0.
    EXPECT_EQ(driver->Wait4Completion(PROC_BALANCE_WHITE, 5000, false, true), -3);
    EXPECT_EQ(driver->Wait4Completion(PROC_BALANCE_WHITE, 5000, true, true), 0);
}

TEST_F(DriverEvents, MotorNotInitialisedSetsItsFlagWithoutAnError)
{
    // The same word is judged by its process: for PROC_SCAN it raises the motor flag, for
    // PROC_BALANCE_WHITE below it is recorded as an error. StartScan relies on this to repeat a
    // scan after a homing.
    driver->ProcessComplete(PROC_SCAN, 0x04000012);
    EXPECT_FALSE(state().IsError(nullptr, nullptr));
    EXPECT_TRUE(state().IsMotorNotNormalizedError());
    EXPECT_FALSE(state().IsMotorNotNormalizedError()) << "reading clears it";
    driver->ProcessComplete(PROC_BALANCE_WHITE, 0x04000012);
    EXPECT_TRUE(state().IsError(nullptr, nullptr));
}

TEST_F(DriverEvents, HomingOutOfRangeStoresTheDefaultPositionWithoutReadingUserData)
{
    CALIB_MACHINE_PARAM params{};
    // Differs from the 290.0 expected below, so the stored value is shown to be the driver's
    // default and not the old position written back.
    params.CalibScanMotorPosMM = 312.5;
    params.GainInitial[0] = 1234;
    api.SetCalibratedParams(params);
    testing::internal::CaptureStderr();
    HomingPlays({}, 0x0200000E);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(api.CountOf("aGetUserData"), 0) << "no job from inside the sink";
    EXPECT_THAT(api.StoredMotorPositions(), ElementsAre(290.0));
    EXPECT_EQ(api.CalibratedParams().GainInitial[0], 1234) << "the other fields go back unchanged";
    EXPECT_NE(err.find("Error nr: 62220 Couldn't read Brevant values"), std::string::npos) << err;
    EXPECT_FALSE(state().IsError(nullptr, nullptr));
    // The state and the recorded error are separate: this failure sets the state to error although
    // IsError reports nothing.
    EXPECT_EQ(StateNow(), STATE_ERROR);
}

TEST_F(DriverEvents, AccessDeniedStoreIsReportedAsAdministratorsOnly)
{
    // Answers the store that the failed homing triggers. The two result words lead to different
    // messages: 0x03000039 tells the user about administrator rights, 0x04000004 below is reported
    // as error 62186.
    api.QueueResults("SetCalibratedParams", {0x03000039});
    testing::internal::CaptureStderr();
    HomingPlays({}, 0x0200000E);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error nr: 0 Start scan program as administrator to make this persistent"), std::string::npos)
        << err;
    EXPECT_DOUBLE_EQ(api.CalibratedParams().CalibScanMotorPosMM, 290.0) << "applied, not stored";

    api.QueueResults("SetCalibratedParams", {0x04000004});
    testing::internal::CaptureStderr();
    HomingPlays({}, 0x0200000E);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error nr: 62186 Couldn't set calibrated machine params"), std::string::npos) << err;
}

TEST_F(DriverEvents, WarningsAreReportedOnlyAndOtherErrorsKeepTheFirst)
{
    api.SetLastError(0x01000044, "lost packets");
    testing::internal::CaptureStderr();
    driver->ProcessComplete(PROC_SCAN, 0x01000044);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error nr: 0 Error in Process 9 caused by: lost packets"), std::string::npos) << err;
    EXPECT_FALSE(state().IsError(nullptr, nullptr));

    // The text set here is the one the driver fetches when the completion arrives. The later
    // "second" must replace neither the text nor the code, so that the cause is reported and not
    // what followed from it.
    api.SetLastError(0x04000005, "first");
    driver->ProcessComplete(PROC_SCAN, 0x04000005);
    api.SetLastError(0x04000004, "second");
    driver->ProcessComplete(PROC_SCAN, 0x04000004);
    std::string text;
    DWORD code = 0;
    EXPECT_TRUE(state().IsError(&text, &code));
    EXPECT_EQ(text, "Error in Process 9 caused by: first");
    EXPECT_EQ(code, 0x04000005u);

    // A job started while an error is recorded clears it.
    state().SetRunning(PROC_SCAN);
    EXPECT_FALSE(state().IsError(nullptr, nullptr));
    // A word whose code is 0 is a success, whatever its class.
    driver->ProcessComplete(PROC_SCAN, 0x03000000);
    EXPECT_FALSE(state().IsRunning(PROC_SCAN));
    EXPECT_FALSE(state().IsError(nullptr, nullptr));
}

TEST_F(DriverEvents, HomingAllMotorsGoesOnToTheStartPosition)
{
    // The move to the start position is started from inside this call, so it is counted as soon as
    // the call returns. WaitIdle then covers the move itself.
    driver->ProcessComplete(PROC_NORMALIZE_ALL_MOTORS, 0);
    EXPECT_EQ(api.CountOf("aMoveScannerHome"), 1);
    api.WaitIdle();
    EXPECT_FALSE(state().IsRunning(PROC_MOVE_SCANNER_HOME));

    api.QueueResults("aMoveScannerHome", {0x0300000C});
    testing::internal::CaptureStderr();
    driver->ProcessComplete(PROC_NORMALIZE_ALL_MOTORS, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error nr: 62414 Couldn't start moving scanner to start position"), std::string::npos);
    // The running mark must be withdrawn when the start is refused: no completion will arrive to
    // clear it, and a later wait would sit out its time.
    EXPECT_FALSE(state().IsRunning(PROC_MOVE_SCANNER_HOME));
}

TEST_F(DriverEvents, ErrorEventsAndLiveImagesAreLoggedOnly)
{
    testing::internal::CaptureStderr();
    // The word splits into a class in the top byte and a code in the low part: 0x03000009 is
    // logged as class 3 and error 9.
    driver->ErrorEvent(PROC_SCAN, 0x03000009);
    driver->LiveImageAvailable();
    driver->CalImageAvailable();
    driver->ScanStart();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ErrorEvent API Error: 9: BUSY, Class: 3 RECOVERABLE in process 9 = PROC_SCAN"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("LiveImageAvailable"), std::string::npos);
    EXPECT_NE(err.find("Scan start"), std::string::npos);
    EXPECT_FALSE(state().IsError(nullptr, nullptr));
}

TEST_F(DriverEvents, AJobStartedFromTheSinkOfAnotherRunsOnItsThread)
{
    // The sink of one job may start the next (the move home after homing all motors); the stand-in's job thread
    // is idle by then, as the API's is.
    SScript all;
    all.events.push_back(Call([] {}));
    all.events.push_back(Complete(PROC_NORMALIZE_ALL_MOTORS, 0));
    api.QueueScripts(PROC_NORMALIZE_ALL_MOTORS, {all});
    driver->ProcessState().SetRunning(PROC_NORMALIZE_ALL_MOTORS);
    ASSERT_EQ(driver->Korva()->aNormalizeAllMotors(), 0u);
    EXPECT_EQ(driver->Wait4Completion(PROC_NORMALIZE_ALL_MOTORS, 4000), 0);
    // This job was started by the driver from the sink, not by the test, so the wait also shows
    // that the sink marked it and that its completion came through.
    EXPECT_EQ(driver->Wait4Completion(PROC_MOVE_SCANNER_HOME, 4000), 0);
    EXPECT_EQ(api.CountOf("aMoveScannerHome"), 1);
}
} // namespace
