// Bringing the API up and down without a network: InitApi in simulation (links, device information, folders,
// callbacks, state rules, a job thread that cannot start), and what DeInitApi sends and closes, byte for byte,
// on recording links.
#include "support/FakeScu.h"
#include "support/JobFixture.h"
#include "support/RecordFields.h"
#include "support/TestKorva.h"

#include <ParamName.h>

#include "scu/VirtualScu.h"

#include <korvabase/ApiException.h>

#include <unistd.h>

using namespace korva;
using namespace korva_test;

namespace
{
using Bytes = std::vector<BYTE>;

// Members are built in the order written and destroyed in reverse. The log, the two sinks and the
// folders stand before the API object so that they exist before it and outlive it; keep new
// members the API refers to above it.
class ApiInit : public ::testing::Test
{
protected:
    // Before the API object below: its instance lock is this test process's own.
    const std::filesystem::path& lockFolder = IsolateInstanceLock();
    CTestLogSink log;
    CRecordingCompletion completion;
    CRecordingProgress progress;
    CTempDir conf;
    CTempDir libs;
    CTestKorva api;
    SCANNER_DEVICE_INFO info{};

    // Brings the API up without the 3-D module. A null folder here means the fixture's own
    // temporary folder, so tests of a folder that is really missing have to call InitApi directly.
    DWORD Simulate(DWORD scannerWord, const char* confFolder = nullptr, const char* libFolder = nullptr)
    {
        return api.InitApi(FALSE, &info, &completion, &progress, nullptr,
                           confFolder != nullptr ? confFolder : conf.Folder().c_str(),
                           libFolder != nullptr ? libFolder : libs.Folder().c_str(), scannerWord, 2, nullptr, 0);
    }
};

// "BX" with one short tag set to 0xFFFF, laid out by hand: the letters second first, the word count after the
// header (tag, value, checksum), four zero bytes, the tag word (short kind 0x4000 | id), the value and the sum
// of every word before the checksum.
Bytes CounterFrame(WORD tag)
{
    // For tag 96 the tag word is 0x4060. The sum is 0x4258 + 3 + 0x4060 + 0xFFFF, cut to 16 bits:
    // 0x82BA, sent as BA 82. Adding 0xFFFF in 16 bits is the same as taking one away, and the four
    // zero bytes add nothing.
    const WORD tagWord = WORD(0x4000 | tag);
    const WORD sum = WORD(0x4258 + 3 + tagWord + 0xFFFF);
    return {'X', 'B', 3, 0, 0, 0, 0, 0, 0, 0, BYTE(tagWord), BYTE(tagWord >> 8), 0xFF, 0xFF, BYTE(sum), BYTE(sum >> 8)};
}
} // namespace

TEST_F(ApiInit, SimulationUsesTheSimulatedLink)
{
    // Fills the record with a pattern, so that a zero found in it later must have been written by
    // InitApi.
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(Simulate(15000), 0u);
    EXPECT_EQ(api.GetApiState(), KOV_INIT);
    // The type check has to be an ASSERT, because the next line casts without checking and would
    // go on with a wrong or null pointer.
    ASSERT_NE(dynamic_cast<CVirtualScu*>(api.m_pPrimaryScu), nullptr);
    EXPECT_EQ(static_cast<CVirtualScu*>(api.m_pPrimaryScu)->GetEventSink(), static_cast<iCameraEvent*>(&api));
    EXPECT_EQ(api.m_pSecondaryScu, nullptr);
    EXPECT_EQ(info.ScannerType, 15000u);
    EXPECT_STREQ(info.ScannerTypeText, "Simulated scanner");
    EXPECT_EQ(info.SerialNumberDevice, 0u); // the record was cleared
    EXPECT_EQ(info.FolvexAvailable, 0);
    EXPECT_EQ(korva_test::Fields(api.m_DeviceInfo), korva_test::Fields(info));
    EXPECT_EQ(api.m_dwSimulation, 15000u);
    // The thousands of the device type: 15000 gives 15.
    EXPECT_EQ(api.m_nSimFamily, 15);
    EXPECT_NE(api.GetThreadHandle(), nullptr);
    EXPECT_EQ(api.GetCompletionSink(), &completion);
    EXPECT_EQ(api.GetProgressSink(), &progress);
    EXPECT_STREQ(api.GetConfFilePath(), conf.Folder().c_str());
    EXPECT_STREQ(api.GetDllsPath(), libs.Folder().c_str());
    EXPECT_TRUE(LoggedInOrder(log, {"InitApi\n"}));
    // rfind with position 0 tests for a prefix only, since what follows the colon differs between
    // builds and machines.
    EXPECT_EQ(log.Lines().front().rfind("[InitApi]: Revision: ", 0), 0u);
    EXPECT_EQ(log.Lines()[1].rfind("[InitApi]: machine: ", 0), 0u);
}

struct SIM_WORD_CASE
{
    const char* name;
    // The word as handed to InitApi, which may carry selector bits above the device type.
    DWORD word;
    DWORD type;  // the device type the simulated link reports
    bool second; // family 14 gets a simulated secondary link
};

class SimulationWord : public ApiInit, public ::testing::WithParamInterface<SIM_WORD_CASE>
{
};

// The type must arrive both in the caller's record and in the API's own copy, without the selector
// bits: 0x10000000 | 12100 gives 12100.
TEST_P(SimulationWord, GivesTheDeviceTypeWithoutTheTopBits)
{
    const SIM_WORD_CASE& c = GetParam();
    EXPECT_EQ(Simulate(c.word), 0u);
    EXPECT_EQ(info.ScannerType, c.type);
    EXPECT_EQ(api.m_DeviceInfo.ScannerType, c.type);
    EXPECT_EQ(api.m_pSecondaryScu != nullptr, c.second);
    if (c.second)
    {
        EXPECT_NE(dynamic_cast<CVirtualScu*>(api.m_pSecondaryScu), nullptr);
    }
}

// 80000 does not fit in 16 bits, so the mask that removes the top bits must not cut the type down
// to a WORD. Of the four, only 14300 belongs to the family with a second link.
INSTANTIATE_TEST_SUITE_P(Words, SimulationWord,
                         ::testing::Values(SIM_WORD_CASE{"corvale", 15000, 15000, false},
                                           SIM_WORD_CASE{"generic", 80000, 80000, false},
                                           SIM_WORD_CASE{"selector_bit", 0x10000000u | 12100, 12100, false},
                                           SIM_WORD_CASE{"cadrel", 14300, 14300, true}),
                         korvatest::CaseName());

TEST_F(ApiInit, TheThreeDModuleIsReportedWhenItLoads)
{
    // The module is looked for in the library folder under this file name, so the copy must be in
    // place before InitApi runs.
    std::filesystem::copy_file(TRIDEXA_STANDIN_PATH, libs.path / "libTridexa.so");
    EXPECT_EQ(api.InitApi(TRUE, &info, nullptr, nullptr, nullptr, conf.Folder().c_str(), libs.Folder().c_str(), 15000,
                          2, nullptr, 0),
              0u);
    EXPECT_EQ(info.FolvexAvailable, 1);
    EXPECT_EQ(api.m_DeviceInfo.FolvexAvailable, 0); // the copy was taken before the module was loaded
    // 2 is the state after the module has loaded. The second half finds 3, after the load has
    // failed.
    EXPECT_EQ(api.m_n3dState, 2);
    // Needed before the next InitApi, which would otherwise be refused because the API is already
    // initialised.
    api.DeInitApi(FALSE);

    // A missing module does not fail InitApi: it still returns 0, and only the record and the 3-D
    // state tell the caller.
    std::filesystem::remove(libs.path / "libTridexa.so");
    EXPECT_EQ(api.InitApi(TRUE, &info, nullptr, nullptr, nullptr, conf.Folder().c_str(), libs.Folder().c_str(), 15000,
                          2, nullptr, 0),
              0u);
    EXPECT_EQ(info.FolvexAvailable, 0);
    EXPECT_EQ(api.m_n3dState, 3);
}

// The caller's record and the simulation word are handled before the state is checked, so they
// change even on refusal. Links, sinks and folders come after the check and must stay those of the
// first call. The refusal is class 3 with code 12.
TEST_F(ApiInit, ASecondInitApiIsRefusedButClearsTheRecordAndTakesTheWord)
{
    ASSERT_EQ(Simulate(15000), 0u);
    iScu* link = api.m_pPrimaryScu;
    CRecordingCompletion other;
    // A value no simulated device here reports, so the zero below shows the clearing and not a
    // leftover.
    info.ScannerType = 777;
    EXPECT_EQ(api.InitApi(FALSE, &info, &other, nullptr, nullptr, "/elsewhere/", "/elsewhere/", 16000, 2, nullptr, 0),
              0x0300000Cu);
    EXPECT_EQ(info.ScannerType, 0u);
    EXPECT_EQ(api.m_dwSimulation, 16000u);
    EXPECT_EQ(api.m_pPrimaryScu, link);
    EXPECT_EQ(api.GetCompletionSink(), &completion);
    EXPECT_STREQ(api.GetConfFilePath(), conf.Folder().c_str());
    EXPECT_EQ(api.GetApiState(), KOV_INIT);
}

TEST_F(ApiInit, WithoutItsJobThreadTheApiStaysUninitialised)
{
    // A worker that already runs cannot be started again: InitApi fails like a thread that cannot start.
    ASSERT_TRUE(api.InitJobThread());
    // Class 4 with code 2, a software error that is not recoverable. The primary link is null
    // afterwards, so a failed start leaves no half-built API behind.
    EXPECT_EQ(Simulate(15000), 0x04000002u);
    EXPECT_EQ(api.GetApiState(), KOV_UNINIT);
    EXPECT_EQ(api.GetErrorWord(), 0x04000002u);
    EXPECT_EQ(api.m_pPrimaryScu, nullptr);
    api.Stop();

    // The same object can be brought up once the worker has stopped; the failed attempt leaves
    // nothing that blocks a new one.
    EXPECT_EQ(Simulate(15000), 0u);
    EXPECT_EQ(api.GetApiState(), KOV_INIT);
}

TEST_F(ApiInit, TheConfigurationFolderComesFromTheEnvironmentWhenNotGiven)
{
    {
        korvatest::CScopedEnvironment base("KORVA_USER_CONF_BASE", "/home/user/conf");
        ASSERT_EQ(
            api.InitApi(FALSE, &info, nullptr, nullptr, nullptr, nullptr, libs.Folder().c_str(), 15000, 2, nullptr, 0),
            0u);
        // "/Korva/" is appended to the base from the environment, while the log line names the
        // base alone.
        EXPECT_STREQ(api.GetConfFilePath(), "/home/user/conf/Korva/");
        EXPECT_TRUE(log.Contains("Expecting config files in: /home/user/conf\n"));
    }
    // Back to uninitialised, so that the second InitApi is accepted and works out its folder anew.
    api.DeInitApi(FALSE);

    // Without it the folder is empty: parameter files are looked up in the current folder.
    ::unsetenv("KORVA_USER_CONF_BASE");
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(
        api.InitApi(FALSE, &info, nullptr, nullptr, nullptr, nullptr, libs.Folder().c_str(), 15000, 2, nullptr, 0), 0u);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Failed to get GetEnvironmentVariable(CommonProgramFiles) ....\n", 0), 0u) << out;
    // The folder is an empty string and not a null pointer, so code that appends a file name to it
    // gets a plain relative name.
    ASSERT_NE(api.GetConfFilePath(), nullptr);
    EXPECT_STREQ(api.GetConfFilePath(), "");
}

TEST_F(ApiInit, WithoutALibraryFolderTheModulesFolderIsTheCodes)
{
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(
        api.InitApi(FALSE, &info, nullptr, nullptr, nullptr, conf.Folder().c_str(), nullptr, 15000, 2, nullptr, 0), 0u);
    ::testing::internal::GetCapturedStdout();
    ASSERT_NE(api.GetDllsPath(), nullptr);
    char self[4096] = {};
    // readlink does not end the string. The buffer starts zeroed and one byte is held back, so a
    // terminator is there even when the path fills the rest.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string exe = self;
    // The trailing slash is part of the folder: "/a/b/tests" gives "/a/b/". Here the API's code is
    // linked into the test program, so the folder is that of the executable.
    EXPECT_EQ(std::string(api.GetDllsPath()), exe.substr(0, exe.rfind('/') + 1));
}

// ---- DeInitApi ----

class ApiShutdown : public ApiInit
{
protected:
    // The tests read both links after DeInitApi has returned, so it may close them but must not
    // delete them.
    CFakeScu* primary = new CFakeScu;
    CFakeScu* secondary = new CFakeScu;

    // Puts the fakes in place without InitApi, which would create links of its own. The worker is
    // started so that its null handle after the shutdown means something, and the state is set to
    // ready because an uninitialised API sends no counters.
    void SetUp() override
    {
        ApiInit::SetUp();
        api.m_pPrimaryScu = primary;
        api.m_pSecondaryScu = secondary;
        ASSERT_TRUE(api.InitJobThread());
        api.SetApiState(KOV_READY);
    }
};

TEST_F(ApiShutdown, TheCountersAreStoredAndEverythingClosed)
{
    EXPECT_EQ(api.DeInitApi(FALSE), 0u);
    for (CFakeScu* link : {primary, secondary})
    {
        const auto frames = link->Frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].bytes, CounterFrame(96));
        EXPECT_EQ(frames[0].timeout, -1);
        // The order matters: the counter command needs an open link, so CloseDevice comes last.
        EXPECT_EQ(link->Names(), (std::vector<std::string>{"VeskCommand", "SetEventSink", "CloseDevice"}));
        EXPECT_EQ(link->pSink, static_cast<iCameraEvent*>(&api));
    }
    EXPECT_EQ(api.GetApiState(), KOV_UNINIT);
    EXPECT_EQ(api.GetThreadHandle(), nullptr);
}

// Tag 63 goes out before tag 96, and both links receive the pair. The plain shutdown above sends
// 96 alone.
TEST_F(ApiShutdown, ThePowerOnFpgaIsClearedFirstWhenAsked)
{
    EXPECT_EQ(api.DeInitApi(TRUE), 0u);
    const auto frames = primary->Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytes, CounterFrame(63));
    EXPECT_EQ(frames[1].bytes, CounterFrame(96));
    EXPECT_EQ(secondary->Frames().size(), 2u);
}

TEST_F(ApiShutdown, FailingCommandsAreLoggedAndTheShutdownGoesOn)
{
    // Only the command throws, so the sink and close calls still work and can be seen to follow.
    // Both commands fail on the primary link, and both messages are expected: the first failure
    // must not skip the second command.
    primary->onCall = [](const std::string& name) {
        if (name == "VeskCommand")
            throw CApiException(SCU_COMM_ERROR, ECL_RECOVERABLE, "no reply");
    };
    EXPECT_EQ(api.DeInitApi(TRUE), 0u);
    EXPECT_TRUE(log.Contains("Failed to update Power-On-FPGA in SCU: no reply\n"));
    EXPECT_TRUE(log.Contains("Failed to store operation counters in SCU: no reply\n"));
    EXPECT_EQ(secondary->Frames().size(), 2u);
    EXPECT_EQ(primary->Names().back(), "CloseDevice");
    EXPECT_EQ(api.GetApiState(), KOV_UNINIT);
    // The exceptions end in the log and are not stored, so a shutdown with failed commands still
    // reads as free of errors.
    EXPECT_EQ(api.GetErrorWord(), 0u);
}

// The two commands hang on different conditions: tag 96 on the state, tag 63 on the argument
// alone. Here the state rules out the first and the argument asks for the second.
TEST_F(ApiShutdown, UninitialisedSendsNoCountersButStillClears)
{
    api.SetApiState(KOV_UNINIT);
    EXPECT_EQ(api.DeInitApi(TRUE), 0u);
    const auto frames = primary->Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, CounterFrame(63));
}

TEST_F(ApiShutdown, TheRawDataGrabberIsStopped)
{
    // A grab that waits for data that never comes: the shutdown ends it, and it reports its end.
    auto* scanner = new CTestScanner(&api, 15000);
    api.m_pScanner = scanner;
    std::vector<BYTE> page(300);
    // 300 bytes are announced and none are delivered, so the grab stays open until it is broken
    // off. The check after it makes sure of that, or being idle after the shutdown would prove
    // nothing.
    scanner->m_DataGrabber.SetupDataGrabber(scanner, long(page.size()), page.data());
    ASSERT_FALSE(scanner->m_DataGrabber.IsIdle());
    EXPECT_EQ(api.DeInitApi(FALSE), 0u);
    EXPECT_TRUE(scanner->m_DataGrabber.IsIdle());
    EXPECT_TRUE(log.Contains("Break grabbing\n"));
    // With a timeout of zero the event must already be signalled, so the grab has reported its end
    // by the time DeInitApi returns.
    EXPECT_EQ(WaitForSingleObject(scanner->m_hProcessingComplete, 0), WAIT_OBJECT_0);
}

TEST_F(ApiShutdown, AScannerWithoutAProcessorIsPassedOver)
{
    // A scanner without a processor is passed over; the links are still closed.
    api.m_pScanner = new CTestScanner(&api, 15000);
    EXPECT_EQ(api.DeInitApi(FALSE), 0u);
    EXPECT_EQ(primary->Names().back(), "CloseDevice");
}
