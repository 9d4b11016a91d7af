// The driver object's API connection through the C entries, against the stand-in API: Open and Close, the
// init job's outcomes, the waits' time-outs on the fake clock, Reset and the homing that follows Open.
#include "DriverTesting.h"
#include "MotorCurrentFields.h"
#include "ParamName.h"

#include "commonFunctions.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>

using namespace korva;
using namespace drivertest;
using standin::Ends;
using standin::Never;
using testing::Contains;
using testing::ElementsAre;

namespace
{
class DriverConnection : public CDriverTest
{
};

const std::string kProgramFolder = commonFunctions::ProgramFolder();

TEST_F(DriverConnection, OpenInitialisesTheApiWithTheProgramFoldersAndNoAddress)
{
    testing::internal::CaptureStderr();
    OpenDriver();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(StateNow(), 0);

    // No address and port 0: the API takes the registry's.
    const auto calls = api.Calls();
    const auto init =
        std::find_if(calls.begin(), calls.end(), [](const standin::SCall& c) { return c.name == "InitApi"; });
    ASSERT_NE(init, calls.end());
    EXPECT_EQ(init->text, kProgramFolder + "/|" + kProgramFolder + "/libs/|(null)|0");
    EXPECT_EQ(driver->ConfigFolder(), kProgramFolder + "/");
    EXPECT_EQ(driver->ModuleFolder(), kProgramFolder + "/libs/");
    // Job 1 waited for, then the homing started without a wait, with the normalising currents.
    EXPECT_THAT(api.CallNames(),
                testing::IsSupersetOf({"CreateKorva", "InitApi", "aInitScanner", "aNormalizeScanMotor"}));
    ASSERT_EQ(api.MotorCurrents().size(), 1u);
    const MOTOR_CURRENT_PAR c = api.MotorCurrents()[0];
    EXPECT_EQ(c.HoldingCurrent, 100);
    EXPECT_EQ(c.MovingCurrent, 350);
    EXPECT_EQ(c.ExtraCurrAccel, 0);
    // The device information and the driver's lines reach standard error.
    EXPECT_NE(err.find("Scanner type: 15000 = Corvale"), std::string::npos) << err;
    EXPECT_NE(err.find("Init Scanner done"), std::string::npos);
    EXPECT_TRUE(clock.Timeouts().empty());
}

TEST_F(DriverConnection, EntriesWithoutDriverAnswerNoScanner)
{
    int value = 0, a = 0, b = 0, c = 0;
    IMG page{};
    EXPECT_EQ(ControlOption(PARAM_MODE, &value, false), ERR_NO_SCANNER);
    EXPECT_EQ(GetOptionDescriptor(PARAM_MODE, &a, &b, &c), ERR_NO_SCANNER);
    EXPECT_EQ(StartScan(&page), ERR_NO_SCANNER);
    EXPECT_EQ(GetState(&value), ERR_NO_SCANNER);
    EXPECT_EQ(Reset(), ERR_NO_SCANNER);
    EXPECT_EQ(SetCallbacks(nullptr, nullptr, nullptr), ERR_NO_SCANNER);
    EXPECT_EQ(Close(), 0);
    EXPECT_TRUE(api.Calls().empty());
}

TEST_F(DriverConnection, NullArgumentsAreIllegalAndWriteNothing)
{
    OpenDriver();
    int a = 7, b = 7;
    EXPECT_EQ(ControlOption(PARAM_MODE, nullptr, false), ERR_ILLEGAL_VALUE);
    EXPECT_EQ(GetOptionDescriptor(PARAM_MODE, &a, nullptr, &b), ERR_ILLEGAL_VALUE);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(GetState(nullptr), ERR_ILLEGAL_VALUE);
    EXPECT_EQ(StartScan(nullptr), ERR_ILLEGAL_VALUE);
}

TEST_F(DriverConnection, CreateKorvaIsTriedTwice)
{
    api.SetCreateFailures(1);
    OpenDriver();
    EXPECT_EQ(api.CountOf("CreateKorva"), 2);

    Close();
    api.Reset();
    api.SetCreateFailures(2);
    EXPECT_EQ(Open(), -1);
    EXPECT_EQ(driver, nullptr);
    EXPECT_EQ(api.CountOf("CreateKorva"), 2);
    EXPECT_EQ(api.CountOf("InitApi"), 0);
}

struct SFailedOpen
{
    std::string name;
    std::function<void(standin::CStandin&)> script;
    unsigned timeoutMs; // of the init wait, 0: none timed out
};

class FailedOpen : public CDriverTest, public testing::WithParamInterface<SFailedOpen>
{
};

TEST_P(FailedOpen, LeavesNoDriverAndNoApiObject)
{
    GetParam().script(api);
    EXPECT_EQ(Open(), -1);
    EXPECT_EQ(driver, nullptr);
    api.WaitIdle();
    EXPECT_EQ(api.LiveObjects(), 0);
    EXPECT_EQ(api.CountOf("DeInitApi"), 1);
    EXPECT_EQ(api.CountOf("KillKorva"), 1);
    const auto timeouts = clock.Timeouts();
    if (GetParam().timeoutMs != 0)
    {
        EXPECT_THAT(timeouts, ElementsAre(GetParam().timeoutMs));
        EXPECT_THAT(api.Breaks(), ElementsAre(PROC_INIT_SCANNER));
    }
    else
        EXPECT_TRUE(timeouts.empty());
    // No homing after a failed start.
    EXPECT_EQ(api.CountOf("aNormalizeScanMotor"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Init, FailedOpen,
    testing::Values(SFailedOpen{"InitApiFails", [](standin::CStandin& s) { s.SetInitApiResult(0x03000001); }, 0},
                    SFailedOpen{"InitScannerRefused",
                                [](standin::CStandin& s) { s.QueueResults("aInitScanner", {0x03000021}); }, 0},
                    SFailedOpen{"InitJobFails",
                                [](standin::CStandin& s) {
                                    s.QueueScripts(PROC_INIT_SCANNER, {Ends(PROC_INIT_SCANNER, 0x03000008)});
                                },
                                0},
                    SFailedOpen{"InitJobAccessDenied",
                                [](standin::CStandin& s) {
                                    s.QueueScripts(PROC_INIT_SCANNER, {Ends(PROC_INIT_SCANNER, 0x03000039)});
                                },
                                0},
                    SFailedOpen{"InitJobNeverEnds",
                                [](standin::CStandin& s) { s.QueueScripts(PROC_INIT_SCANNER, {Never()}); }, 300000}),
    korvatest::CaseName());

TEST_F(DriverConnection, SecondOpenKeepsTheDriver)
{
    OpenDriver();
    Corvale_Driver* first = driver;
    EXPECT_EQ(Open(), 0);
    EXPECT_EQ(driver, first);
    EXPECT_EQ(api.CountOf("CreateKorva"), 1);
}

TEST_F(DriverConnection, CloseEndsTheApiAndAnotherOpenWorks)
{
    OpenDriver();
    EXPECT_EQ(Close(), 0);
    EXPECT_EQ(driver, nullptr);
    EXPECT_EQ(api.LiveObjects(), 0);
    const auto names = api.CallNames();
    EXPECT_THAT(names, Contains("DeInitApi"));
    EXPECT_EQ(names.back(), "KillKorva");

    OpenDriver();
    EXPECT_EQ(api.CountOf("CreateKorva"), 2);
    EXPECT_EQ(StateNow(), 0);
}

TEST_F(DriverConnection, TheMotorTableIsConvertedOncePerProcess)
{
    OpenDriver();
    EXPECT_EQ(sMotorCurrents[0].sMotorCurrentScan.ExtraCurrAccel, 200) << "converted: 500 over a moving current of 300";
    std::vector<std::vector<int>> first;
    for (const MOTOR_CURRENT& row : sMotorCurrents)
        first.push_back(Fields(row));
    Close();
    OpenDriver();
    for (int i = 0; i < kMotorCurrentRows; ++i)
        EXPECT_EQ(Fields(sMotorCurrents[i]), first[size_t(i)]) << "a later driver converts nothing again: row " << i;
}

TEST_F(DriverConnection, AnInitialisedApiSkipsInitApiAndSwitchesMotorCurrentsOff)
{
    OpenDriver();
    EXPECT_TRUE(driver->VariableMotorCurrents());
    // The API is up now: a second bring-up only runs the init job.
    EXPECT_EQ(driver->initApi(), Corvale_Driver::kScannerId);
    EXPECT_EQ(api.CountOf("InitApi"), 1);
    EXPECT_EQ(api.CountOf("aInitScanner"), 2);
    EXPECT_EQ(driver->DeviceInfo().ScannerType, 0u);
    EXPECT_FALSE(driver->VariableMotorCurrents());
}

TEST_F(DriverConnection, WithoutVariableCurrentsNoCurrentIsSent)
{
    SCANNER_DEVICE_INFO info{};
    info.ScannerType = 15000;
    info.HardwareInstalled = 0;
    api.SetDeviceInfo(info);
    OpenDriver();
    EXPECT_EQ(api.CountOf("aNormalizeScanMotor"), 1);
    EXPECT_TRUE(api.MotorCurrents().empty());
}

TEST_F(DriverConnection, ResetGoesFromResettingToReady)
{
    OpenDriver();
    // The homing reports its end only when the test lets it.
    api.QueueScripts(PROC_NORMALIZE_SCAN_MOTOR, {Never()});
    EXPECT_EQ(Reset(), 0);
    EXPECT_EQ(StateNow(), STATE_RESETTING);
    driver->ProcessComplete(PROC_NORMALIZE_SCAN_MOTOR, 0);
    EXPECT_EQ(StateNow(), STATE_READY);
}

// The error words the program's error callback was given.
std::vector<int> g_errorWords;
int OnError(int code)
{
    g_errorWords.push_back(code);
    return 0;
}
int OnFinished()
{
    return 0;
}
int OnProgress(int)
{
    return 0;
}

// A Reset whose homing fails ends: in the error state, the reason in the log and the job's word to the error
// callback (it stayed resetting for good).
TEST_F(DriverConnection, AFailedHomingEndsTheResetInTheErrorStateWithItsReason)
{
    OpenDriver();
    g_errorWords.clear();
    ASSERT_EQ(SetCallbacks(OnFinished, OnProgress, OnError), 0);
    api.QueueScripts(PROC_NORMALIZE_SCAN_MOTOR, {Ends(PROC_NORMALIZE_SCAN_MOTOR, 0x04000013)});
    api.SetLastError(0x04000013, "Timeout waiting for motor to reach a position");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Reset(), 0);
    api.WaitIdle();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(StateNow(), STATE_ERROR);
    EXPECT_FALSE(driver->ProcessState().IsRunning(PROC_NORMALIZE_SCAN_MOTOR));
    EXPECT_THAT(g_errorWords, ElementsAre(0x04000013));
    EXPECT_NE(err.find("Error nr: 0 Reset failed: the homing of the scan motor failed: Timeout waiting for motor"),
              std::string::npos)
        << err;
}

TEST_F(DriverConnection, RefusedHomingClearsItsFlagAndFailsTheReset)
{
    OpenDriver();
    api.QueueResults("aNormalizeScanMotor", {0x03000021});
    api.SetLastError(0x03000021, "Error starting async process");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Reset(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(StateNow(), STATE_ERROR);
    EXPECT_FALSE(driver->ProcessState().IsRunning(PROC_NORMALIZE_SCAN_MOTOR));
    EXPECT_NE(err.find("Normalize Scanner: Error Error starting async process"), std::string::npos) << err;
    EXPECT_NE(err.find("Reset failed: the homing of the scan motor could not be started"), std::string::npos) << err;
}

// A Reset while a job still runs (the scan job's return run goes on after its page) starts no homing the API
// would refuse: the homing starts when that job has reported its end, and the Reset ends ready.
TEST_F(DriverConnection, AResetWhileAJobRunsHomesWhenTheJobHasEnded)
{
    OpenDriver();
    const int before = api.CountOf("aNormalizeScanMotor");
    driver->ProcessState().SetRunning(PROC_SCAN);
    api.QueueScripts(PROC_NORMALIZE_SCAN_MOTOR, {Never()});
    EXPECT_EQ(Reset(), 0);
    EXPECT_EQ(api.CountOf("aNormalizeScanMotor"), before) << "no homing while the scan job runs";
    EXPECT_EQ(StateNow(), STATE_RESETTING);
    driver->ProcessComplete(PROC_SCAN, 0);
    EXPECT_EQ(api.CountOf("aNormalizeScanMotor"), before + 1);
    driver->ProcessComplete(PROC_NORMALIZE_SCAN_MOTOR, 0);
    EXPECT_EQ(StateNow(), STATE_READY);
}

// A Reset that has not ended in its time (the homing or the job before it never reports its end) fails: the
// homing is broken off and the state is the error state.
TEST_F(DriverConnection, AResetThatDoesNotEndInItsTimeFails)
{
    OpenDriver();
    api.QueueScripts(PROC_NORMALIZE_SCAN_MOTOR, {Never()});
    EXPECT_EQ(Reset(), 0);
    clock.Advance(int64_t(Corvale_Driver::kResetBoundMs) - 1);
    EXPECT_EQ(StateNow(), STATE_RESETTING);
    clock.Advance(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(StateNow(), STATE_ERROR);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(api.Breaks(), Contains(PROC_NORMALIZE_SCAN_MOTOR));
    EXPECT_NE(err.find("Reset failed: the scanner did not become ready within 30 s"), std::string::npos) << err;
}

// The homing the Reset's time breaks off ends with the break: the Reset has failed for its time, once, and the
// break is not told as the reason.
TEST_F(DriverConnection, AResetBrokenOffForItsTimeFailsForItsTimeOnce)
{
    OpenDriver();
    g_errorWords.clear();
    ASSERT_EQ(SetCallbacks(OnFinished, OnProgress, OnError), 0);
    api.QueueScripts(PROC_NORMALIZE_SCAN_MOTOR, {standin::SScript{}}); // runs until it is broken off
    EXPECT_EQ(Reset(), 0);
    clock.Advance(int64_t(Corvale_Driver::kResetBoundMs));
    testing::internal::CaptureStderr();
    EXPECT_EQ(StateNow(), STATE_ERROR);
    api.WaitIdle();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(driver->ProcessState().IsRunning(PROC_NORMALIZE_SCAN_MOTOR)) << "the break ended the homing";
    EXPECT_THAT(g_errorWords, ElementsAre(int(MakeErrorWord(ECL_RECOVERABLE, PROCESS_TIMEOUT))));
    EXPECT_EQ(err.find("the homing of the scan motor failed"), std::string::npos) << err;
    EXPECT_EQ(StateNow(), STATE_ERROR);
}

TEST_F(DriverConnection, ResetDuringAHomingThatNeverEndsBreaksItAfterFourSeconds)
{
    OpenDriver();
    api.QueueScripts(PROC_NORMALIZE_SCAN_MOTOR, {Never()});
    EXPECT_EQ(Reset(), 0); // starts the homing that hangs
    EXPECT_EQ(Reset(), 0); // waits for it, breaks it
    EXPECT_THAT(clock.Timeouts(), ElementsAre(4000u));
    EXPECT_THAT(api.Breaks(), ElementsAre(PROC_NORMALIZE_SCAN_MOTOR, PROC_NORMALIZE_SCAN_MOTOR));
    EXPECT_EQ(StateNow(), STATE_RESETTING);
    EXPECT_EQ(api.CountOf("aNormalizeScanMotor"), 2); // Open's homing and the first Reset's
}

TEST_F(DriverConnection, WaitForAJobThatIsNotRunningReturnsAtOnce)
{
    OpenDriver();
    EXPECT_EQ(driver->Wait4Completion(PROC_SCAN, 5000), 0);
    // Below 10 ms no round is left: a time-out, and the job is broken although it does not run.
    EXPECT_EQ(driver->Wait4Completion(PROC_SCAN, 9), -2);
    EXPECT_THAT(api.Breaks(), ElementsAre(PROC_SCAN));
    // An error recorded and not cleared is reported.
    driver->ProcessState().SetError("Error in Process 9 caused by: x", 0x03000039);
    EXPECT_EQ(driver->Wait4Completion(PROC_SCAN, 5000, false, true), -4);
    driver->ProcessState().SetError("Error in Process 9 caused by: y", 0x04000005);
    EXPECT_EQ(driver->Wait4Completion(PROC_SCAN, 5000, false, true), -4); // the first error is kept
    driver->ProcessState().ClearError();
    driver->ProcessState().SetError("Error in Process 9 caused by: y", 0x04000005);
    EXPECT_EQ(driver->Wait4Completion(PROC_SCAN, 5000, false, true), -3);
    EXPECT_EQ(driver->Wait4Completion(PROC_SCAN, 5000, true, true), 0);
}

TEST_F(DriverConnection, ScannerReadyPollsABusyApiForTenSecondsAtMost)
{
    OpenDriver();
    api.QueueStates(std::vector<KORVA_STATUS>(150, KOV_BUSY));
    EXPECT_EQ(driver->Wait4ScannerReady(), 0);
    const auto sleeps = clock.Sleeps();
    EXPECT_EQ(sleeps.size(), 100u);
    EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [](unsigned s) { return s == 100; }));

    api.QueueStates({KOV_SCANNING, KOV_ERROR});
    EXPECT_EQ(driver->Wait4ScannerReady(), -2);
    // The first state answers the look for a lost connection, the next one the poll.
    api.QueueStates({KOV_READY, KOV_LIVE_MODE});
    EXPECT_EQ(driver->Wait4ScannerReady(), -1);
}
} // namespace
