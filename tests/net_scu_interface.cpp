// The SCU port kind of the camera port, driving the SCU emulator through a running scanner API the way a host
// program does: the port opens only on an initialised API, frames pass through to SCU 0 with their replies, a
// firmware package named in a frame is downloaded with its progress report, and the commands the port answers
// itself come back in their own reply forms.
#include "support/RecordFields.h"
#include "support/Recorders.h"
#include "support/TestKorva.h"

#include <LoopbackEmulator.h>
#include <ParamName.h>
#include <QpakPackage.h>
#include <ReplyFrames.h>
#include <TempFolder.h>
#include <TestLogSink.h>

#include <optivo/IOptivo.h>
#include <optivo/IScuInterface.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace korva;
using namespace korva_test;
using Bytes = std::vector<uint8_t>;

namespace
{
// The host's side: its callbacks set the three events of its record. On the end of a download it first sends
// the progress reports it was given, one at a time, each taken by the port before the next.
class CHost : public ICompletionEvent, public IProgressEvent
{
public:
    CHost()
    {
        record.hCompletion = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        record.hError = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        record.hProgress = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    }
    ~CHost()
    {
        CloseHandle(record.hCompletion);
        CloseHandle(record.hError);
        CloseHandle(record.hProgress);
    }
    void ProcessComplete(PROCESS_ID job, DWORD) override
    {
        if (withholdEnd)
            return;
        for (int i = 0; job == PROC_DOWNLOAD_QPAK && i < progressBeforeEnd; ++i)
        {
            SetEvent(record.hProgress);
            WaitFor([&] { return WaitForSingleObject(record.hProgress, 0) != WAIT_OBJECT_0; });
        }
        SetEvent(record.hCompletion);
    }
    void ErrorEvent(PROCESS_ID, DWORD) override
    {
        SetEvent(record.hError);
    }
    void LiveImageAvailable() override
    {
    }
    void CalImageAvailable() override
    {
    }
    void ScanStart() override
    {
    }
    void ScanComplete() override
    {
    }
    void ImageAvailable(BOOL) override
    {
    }
    void ProgressEvent(PROCESS_ID, int) override
    {
    }

    SCU_IF_HOST record{};
    int progressBeforeEnd = 0;
    std::atomic<bool> withholdEnd{false}; // a host that never reports a job's end
};

// What the port's progress callback was given.
class CProgressRecorder : public cCallback
{
public:
    void ExecuteCallback(int percent, void* text) const override
    {
        calls.emplace_back(percent, static_cast<const char*>(text));
    }
    mutable std::vector<std::pair<int, std::string>> calls;
};

class ScuPort : public ::testing::Test
{
protected:
    void SetUp() override
    {
        emulator = korvatest::StartLoopbackEmulator();
        ASSERT_TRUE(emulator);
        host.record.pKorva = &api;
        host.record.pMaintenance = api.GetMaintenanceInterface();
        port.reset(CreateOptivoIF(&host.record, 2, 7));
        ASSERT_NE(port, nullptr);
    }
    void TearDown() override
    {
        port.reset();
    }
    DWORD Init()
    {
        std::string address = emulator->Address();
        const DWORD r =
            api.InitApi(FALSE, &info, &host, &host, nullptr, "", "", 0, 2, address.data(), emulator->BasePort());
        emulator->ClearTranscript();
        return r;
    }
    int OpenPort()
    {
        SERIAL_PARAM params;
        return port->Open(0, OPTIVO_KIND_SCU, &params, false, 0, nullptr, 0, 0);
    }
    std::vector<std::string> Letters()
    {
        std::vector<std::string> letters;
        for (const auto& e : emulator->Transcript())
            letters.push_back(e.letters);
        return letters;
    }

    const std::filesystem::path& lockFolder = IsolateInstanceLock();
    CTestLogSink log;
    std::unique_ptr<scuemu::Emulator> emulator;
    CHost host;
    CTestKorva api;
    SCANNER_DEVICE_INFO info{};
    std::unique_ptr<IOptivo> port;
    CTempDir folder;
};
} // namespace

TEST_F(ScuPort, OpensOnlyOnARunningApi)
{
    EXPECT_EQ(OpenPort(), 6);
    ASSERT_EQ(Init(), 0u);
    EXPECT_EQ(OpenPort(), 0);
    // Closing the port shuts the host's API down and clears the API from the host's record.
    port->Close();
    KORVA_STATUS state = KOV_READY;
    api.GetApiStatus(state);
    EXPECT_EQ(state, KOV_UNINIT);
    EXPECT_EQ(host.record.pKorva, nullptr);
    EXPECT_EQ(host.record.pMaintenance, nullptr);
}

TEST_F(ScuPort, AFrameGoesToScuZeroAndItsReplyComesBack)
{
    ASSERT_EQ(Init(), 0u);
    ASSERT_EQ(OpenPort(), 0);
    emulator->WithState([](scuemu::SState& s) { s.camera.fpgaId = 1; });
    const Bytes px = vesktest::Frame('P', 'X', {60});
    unsigned char* reply = nullptr;
    ASSERT_EQ(port->SendVesk(px.data(), &reply, 5000), 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply[0], 'x');
    EXPECT_EQ(reply[1], 'p');
    EXPECT_EQ(reply[12] | reply[13] << 8, 1);
    EXPECT_EQ(Letters(), std::vector<std::string>{"PX"});

    // An SCU error: the port reports a failed send and hands out no reply.
    emulator->SetErrorReply("PX", 0x42);
    EXPECT_EQ(port->SendVesk(px.data(), &reply, 5000), 1);
    EXPECT_EQ(reply, nullptr);
}

TEST_F(ScuPort, ThePortAnswersTheDeviceInformationItself)
{
    ASSERT_EQ(Init(), 0u);
    ASSERT_EQ(OpenPort(), 0);
    std::unique_ptr<IScuInterface> scu(CreateScuIF(&host.record));
    SCANNER_DEVICE_INFO expected{};
    const DWORD word = api.GetDeviceInformation(&expected, 0);
    emulator->ClearTranscript();
    unsigned char* reply = nullptr;
    const Bytes sk = vesktest::Frame('S', 'K', {});
    EXPECT_EQ(DWORD(scu->SendVesk(sk.data(), &reply, 5000)), word);
    ASSERT_NE(reply, nullptr);
    SCANNER_DEVICE_INFO answered;
    std::memcpy(&answered, reply, sizeof answered);
    EXPECT_EQ(korva_test::Fields(answered), korva_test::Fields(expected));
    // The frame itself goes nowhere: the SCU sees only the API reading its identity.
    const std::vector<std::string> letters = Letters();
    EXPECT_EQ(std::count(letters.begin(), letters.end(), "SK"), 0);

    CString name;
    int kind = -1;
    EXPECT_EQ(scu->getPortInfo(0, name, kind), 0);
    EXPECT_STREQ(name.GetString(), expected.ScannerTypeText[0] != '\0' ? expected.ScannerTypeText : "SCU_Generic");
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(scu->getScuPortCount(), 1);
}

TEST_F(ScuPort, AWhiteBalanceThatCannotRunIsAnErrorReply)
{
    ASSERT_EQ(Init(), 0u);
    ASSERT_EQ(OpenPort(), 0);
    std::unique_ptr<IScuInterface> scu(CreateScuIF(&host.record));
    const Bytes wr = vesktest::Frame('W', 'R', {});
    unsigned char* reply = nullptr;
    // The balance is refused before it starts (the API is down again): no wait for an end that cannot come.
    api.DeInitApi(FALSE);
    EXPECT_NE(scu->SendVesk(wr.data(), &reply, 5000), 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(Bytes(reply, reply + 10), (Bytes{'e', 'f', 0, 0, 0, 0, 0, 0, 'e', 'f'}));
    EXPECT_EQ(scu->ScuWhiteControl(), -1);
}

TEST_F(ScuPort, APackageNamedInAFrameIsDownloadedWithItsProgress)
{
    ASSERT_EQ(Init(), 0u);
    ASSERT_EQ(OpenPort(), 0);
    const Bytes package = qpaktest::Package("port", {{2, "program", qpaktest::DataFrame('D', 'P', 3)}});
    const std::string path = (folder.path / "Firmware.QpAk").string();
    ASSERT_TRUE(qpaktest::Write(path, package));
    CProgressRecorder progress;
    port->SetProgressCallbacks(&progress, nullptr, nullptr);
    host.progressBeforeEnd = 451;

    Bytes frame(path.begin(), path.end());
    frame.push_back(0);
    unsigned char* reply = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(port->SendVesk(frame.data(), &reply, 5000), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Download complete"), std::string::npos);
    ASSERT_NE(reply, nullptr);
    const unsigned char a = path[0] + 0x20, b = path[1] + 0x20;
    EXPECT_EQ(Bytes(reply, reply + 10), (Bytes{a, b, 0, 0, 0, 0, 0, 0, a, b}));
    EXPECT_EQ(Letters(), (std::vector<std::string>{"DP", "BX"}));

    ASSERT_EQ(progress.calls.size(), 451u);
    const auto at = [&](size_t n) { return progress.calls[n]; };
    EXPECT_EQ(at(0), std::make_pair(0, std::string("Download Prog (dp):  0 von 116 \n")));
    EXPECT_EQ(at(116).second, "Download Prog (dp):  116 von 116 \n");
    EXPECT_EQ(at(117).second, "Download MK (mk):  0 von 12\n");
    EXPECT_EQ(at(129).second, "Download MK (mk):  12 von 12\n");
    EXPECT_EQ(at(130).second, "Download FPGA1 (dl):  0 von 318\n");
    EXPECT_EQ(at(448).second, "Download FPGA1 (dl):  318 von 318\n");
    EXPECT_EQ(at(449), std::make_pair(449 * 100 / 768, std::string("Download FPGA2 (dl):  1 von 320\n")));
}

TEST_F(ScuPort, APackageTheApiRefusesIsNotWaitedFor)
{
    // The API is not initialised: the download cannot start, and the port does not wait for its end.
    const Bytes frame = {'x', '.', 'q', 'p', 'a', 'k', 0, 0, 0, 0, 0, 0};
    std::unique_ptr<IScuInterface> scu(CreateScuIF(&host.record));
    unsigned char* reply = nullptr;
    EXPECT_NE(scu->SendVesk(frame.data(), &reply, 5000), 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply[0], 'e');
    EXPECT_EQ(reply[1], 'f');
}

// A job whose end the host never reports: the download and the white control end with an error once their
// overall limit (set short here) has passed, instead of waiting for ever. Should a port wait on regardless, the
// test reports the end after its own bound, so that the call returns and the test fails instead of hanging.
struct UNSEEN_END_CASE
{
    const char* name;
    std::function<int(IScuInterface&, const std::string& package)> call;
    int result;
    const char* text;
};

class ScuPortUnseenEnd : public ScuPort, public ::testing::WithParamInterface<UNSEEN_END_CASE>
{
};

TEST_P(ScuPortUnseenEnd, EndsWithAnErrorAfterTheOverallLimit)
{
    const UNSEEN_END_CASE& c = GetParam();
    korvatest::CScopedEnvironment limit("KORVA_SCU_PORT_WAIT_LIMIT_MS", "300");
    ASSERT_EQ(Init(), 0u);
    ASSERT_EQ(OpenPort(), 0);
    const std::string path = (folder.path / "firmware.qpak").string();
    ASSERT_TRUE(qpaktest::Write(path, qpaktest::Package("port", {{2, "program", qpaktest::DataFrame('D', 'P', 3)}})));
    std::unique_ptr<IScuInterface> scu(CreateScuIF(&host.record));
    host.withholdEnd = true;
    std::atomic<bool> returned{false};
    int result = 0;
    testing::internal::CaptureStdout();
    std::thread caller([&] {
        result = c.call(*scu, path);
        returned = true;
    });
    const bool inTime = WaitFor([&] { return returned.load(); }, 15000);
    if (!inTime)
        SetEvent(host.record.hCompletion);
    caller.join();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(inTime) << "the port waited past its limit";
    EXPECT_EQ(result, c.result);
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    EXPECT_TRUE(log.Contains(c.text)) << c.text;
    host.withholdEnd = false;
    WaitFor([&] { return api.IsIdle() != FALSE; });
}

INSTANTIATE_TEST_SUITE_P(
    Waits, ScuPortUnseenEnd,
    ::testing::Values(UNSEEN_END_CASE{"Download",
                                      [](IScuInterface& scu, const std::string& package) {
                                          Bytes frame(package.begin(), package.end());
                                          frame.push_back(0);
                                          unsigned char* reply = nullptr;
                                          const int r = scu.SendVesk(frame.data(), &reply, 5000);
                                          // The reply says the download failed.
                                          return reply != nullptr && reply[0] == 'e' && reply[1] == 'f' ? r : -100;
                                      },
                                      int(MakeErrorWord(ECL_RECOVERABLE, PROCESS_TIMEOUT)),
                                      "did not end within 300 ms"},
                      UNSEEN_END_CASE{"WhiteControl",
                                      [](IScuInterface& scu, const std::string&) { return scu.ScuWhiteControl(); }, -1,
                                      "AdjustWhiteBalance did not end within 300 ms"}),
    korvatest::CaseName());

TEST(ScuPortWithoutHost, SendsNothingAndReportsNoSuccess)
{
    std::unique_ptr<IScuInterface> scu(CreateScuIF(nullptr));
    const Bytes px = vesktest::Frame('P', 'X', {60});
    unsigned char* reply = reinterpret_cast<unsigned char*>(1);
    EXPECT_NE(scu->SendVesk(px.data(), &reply, 5000), 0);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(scu->Open(0, 0, nullptr, false), 0);
    EXPECT_EQ(scu->getScuPortCount(), 0);
    EXPECT_EQ(scu->setScuScannerType("x"), -1);
    EXPECT_EQ(scu->scuSwitchIllu(0, 1), -1);
    EXPECT_EQ(scu->ScuWhiteControl(), -1);
}
