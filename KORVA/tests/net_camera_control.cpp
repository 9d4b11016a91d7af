// The command layer against the SCU emulator: every operation's frame byte for byte (golden frames written
// from the documented layout), the decoding of its replies, the failure texts for replies of the wrong
// length, the sink calls, the motor-stop waits and the SCU log upload.
#include "support/EmulatorLink.h"

#include <EmulatedMotors.h>
#include <ThreadTesting.h>

#include <libvesk/Vesk.h>

#include <algorithm>
#include <functional>
#include <thread>

using namespace korva_test;
using korva::ECL_ILLEGAL_PARAMS;
using korva::ECL_NOT_RECOVERABLE;
using korva::ECL_RECOVERABLE;
using vesktest::Frame;

namespace
{
struct SFrameCase
{
    const char* name;
    std::function<void(CGigE&)> call;
    char first, second;
    std::vector<uint16_t> words;
};

void PrintTo(const SFrameCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommandFrames : public CEmulatorLinkTest, public ::testing::WithParamInterface<SFrameCase>
{
};

const std::vector<SFrameCase> kFrames = {
    {"StartSmc0_1_1_1", [](CGigE& l) { l.StartSmc0(1, 1, 1); }, 'B', 'X', {0x4006, 0x153}},
    {"StartSmc1_1_1_1", [](CGigE& l) { l.StartSmc1(1, 1, 1); }, 'B', 'X', {0x4006, 0x2AC}},
    {"StartBoth_1_1_1_1", [](CGigE& l) { l.StartSmc0andSmc1(1, 1, 1, 1); }, 'B', 'X', {0x4006, 0x30F}},
    {"StartSmc0_1_0_1", [](CGigE& l) { l.StartSmc0(1, 0, 1); }, 'B', 'X', {0x4006, 0x101}},
    {"StartSmc1_0_1_0", [](CGigE& l) { l.StartSmc1(0, 1, 0); }, 'B', 'X', {0x4006, 0x228}},
    {"StartBoth_0_1_1_0", [](CGigE& l) { l.StartSmc0andSmc1(0, 1, 1, 0); }, 'B', 'X', {0x4006, 0x306}},
    {"StopBoth", [](CGigE& l) { l.StopSmc(BOTH_MOTORS); }, 'B', 'X', {0x4007, 0, 0x4007, 1}},
    {"StopScanMotor", [](CGigE& l) { l.StopSmc(SCAN_MOTOR); }, 'B', 'X', {0x4007, 0}},
    {"StopFocusMotor", [](CGigE& l) { l.StopSmc(FOCUS_MOTOR); }, 'B', 'X', {0x4007, 1}},
    {"PositionSmc0WithoutCapture",
     [](CGigE& l) { l.SetMotorPositionSMC0(70000, 0, 1, 9); },
     'B',
     'X',
     {0x600A, 70000 & 0xFFFF, 70000 >> 16}},
    {"PositionSmc0WithCapture",
     [](CGigE& l) { l.SetMotorPositionSMC0(70000, 1234, 1, 9); },
     'B',
     'X',
     {0x600A, 70000 & 0xFFFF, 70000 >> 16, 0x600F, 1234, 0, 0x2010, 0x4011, 9}},
    {"PositionSmc1WithCapture",
     [](CGigE& l) { l.SetMotorPositionSMC1(5, 0x10002, 0, 3); },
     'B',
     'X',
     {0x600B, 5, 0, 0x6012, 2, 1, 0x0013, 0x4014, 3}},
    {"EnableSmc0", [](CGigE& l) { l.EnableStateSmc0(1); }, 'B', 'X', {0x200C}},
    {"DisableSmc1", [](CGigE& l) { l.EnableStateSmc1(0); }, 'B', 'X', {0x000D}},
    {"StartWhiteBalance", [](CGigE& l) { l.StartWhiteBalance(); }, 'B', 'X', {0x2020}},
    {"StopWhiteBalance", [](CGigE& l) { l.StopWhiteBalance(); }, 'B', 'X', {0x0020}},
    {"LiveLogOn", [](CGigE& l) { l.StartScuLiveLog(1); }, 'B', 'X', {0x431A, 2}},
    {"LiveLogOff", [](CGigE& l) { l.StartScuLiveLog(0); }, 'B', 'X', {0x431A, 0}},
    {"CancelScan", [](CGigE& l) { l.CancelScan(); }, 'B', 'E', {}},
};
} // namespace

TEST_P(CommandFrames, GoOutByteForByteAndAreAccepted)
{
    const SFrameCase& c = GetParam();
    emulator->WithMotors(korvatest::ReadyControllersForStarts); // a controller starts only with a table
    auto o = Catch([&] { c.call(*link); });
    EXPECT_FALSE(o.threw) << o.text;
    const auto frame = ReceivedOne();
    EXPECT_EQ(frame.raw, Frame(c.first, c.second, c.words));
}

INSTANTIATE_TEST_SUITE_P(Link, CommandFrames, ::testing::ValuesIn(kFrames),
                         [](const ::testing::TestParamInfo<SFrameCase>& info) { return std::string(info.param.name); });

TEST_F(CEmulatorLinkTest, ControllerCommandsReachTheControllers)
{
    emulator->WithMotors(korvatest::ReadyControllersForStarts);
    link->SetMotorPositionSMC0(70000, 1234, 1, 9);
    link->EnableStateSmc0(1);
    link->StartSmc0andSmc1(1, 1, 1, 1);
    link->StartWhiteBalance();
    emulator->WithState([](scuemu::SState& s) {
        EXPECT_EQ(s.controllers.smc[0].position, 70000u);
        EXPECT_EQ(s.controllers.smc[0].captureSetPoint, 1234u);
        EXPECT_TRUE(s.controllers.smc[0].captureDirection);
        EXPECT_EQ(s.controllers.smc[0].captureTolerance, 9);
        EXPECT_TRUE(s.controllers.smc[0].enabled);
        EXPECT_EQ(s.controllers.lastStartWord, 0x30F);
        EXPECT_TRUE(s.camera.whiteBalanceOn);
    });
    link->StopSmc(BOTH_MOTORS);
    emulator->WithState([](scuemu::SState& s) {
        EXPECT_FALSE(s.controllers.smc[0].running);
        EXPECT_FALSE(s.controllers.smc[1].running);
    });
}

TEST_F(CEmulatorLinkTest, ReadOutsDecodeTheirReplies)
{
    emulator->WithState([](scuemu::SState& s) {
        s.controllers.smc[0].position = 0x12345678;
        s.controllers.smc[1].position = 42;
        s.controllers.smc[0].captureRegister = 0x10001;
        s.controllers.smc[1].captureRegister = 7;
        s.camera.adcValue = 777;
        s.camera.fpgaId = 1;
        s.camera.timePerPixelPs = 0x20004;
        s.camera.imageSyncNumber = 0x1A7;
    });
    DWORD a = 0, b = 0;
    link->GetMotorPosition(a, b);
    EXPECT_EQ(a, 0x12345678u);
    EXPECT_EQ(b, 42u);
    EXPECT_EQ(ReceivedOne().raw, Frame('P', 'X', {1, 2}));
    link->GetMotorCapturePosition(a, b);
    EXPECT_EQ(a, 0x10001u);
    EXPECT_EQ(b, 7u);
    EXPECT_EQ(ReceivedOne().raw, Frame('P', 'X', {3, 4}));
    WORD adc = 0;
    link->GetAdcValue(adc);
    EXPECT_EQ(adc, 777);
    EXPECT_EQ(ReceivedOne().raw, Frame('P', 'X', {16}));
    korva::FPGA_ID id = korva::PRIMARY_FPGA;
    DWORD timePerPixel = 0;
    link->ReadCurrentFpgaId(id, timePerPixel);
    EXPECT_EQ(id, korva::SECONDARY_FPGA);
    EXPECT_EQ(timePerPixel, 0x20004u);
    EXPECT_EQ(ReceivedOne().raw, Frame('P', 'X', {60, 62}));
    BYTE sync = 0;
    link->QuerryImgSyncNum(sync);
    EXPECT_EQ(sync, 0xA7);
    EXPECT_EQ(ReceivedOne().raw, Frame('P', 'X', {61}));
}

TEST_F(CEmulatorLinkTest, StateWordBitsAreDecoded)
{
    struct Case
    {
        uint16_t word;
        std::vector<int> bits; // Lb1, Lb1_e, Lb2, Lb2_e, e, f
    };
    for (const Case& c : std::vector<Case>{{0x0000, {0, 0, 0, 0, 1, 1}},
                                           {0x0002, {1, 0, 0, 0, 1, 1}},
                                           {0x0004, {0, 1, 0, 0, 1, 1}},
                                           {0x0010, {0, 0, 1, 0, 1, 1}},
                                           {0x0020, {0, 0, 0, 1, 1, 1}},
                                           {0x0001, {0, 0, 0, 0, 0, 1}},
                                           {0x0008, {0, 0, 0, 0, 1, 0}},
                                           {0xFFFF, {1, 1, 1, 1, 0, 0}}})
    {
        SCOPED_TRACE(c.word);
        emulator->WithState([&](scuemu::SState& s) { s.controllers.stateWord = c.word; });
        std::vector<int> bits(6, -1);
        link->GetSmcState(&bits[0], &bits[1], &bits[2], &bits[3], &bits[4], &bits[5]);
        EXPECT_EQ(bits, c.bits);
    }
    // Without outputs the read still goes out and its reply is checked.
    emulator->ClearTranscript();
    link->GetSmcState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(ReceivedOne().raw, Frame('P', 'X', {5}));
    emulator->SetRawReply("PX", Frame('p', 'x', {0x6005, 1, 2}));
    auto o = Catch([&] { link->GetSmcState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); });
    EXPECT_EQ(o.text, "Length error, px response capreg");
}

// Replies whose tag has the wrong number of value words give the failure text of the operation.
TEST_F(CEmulatorLinkTest, WrongLengthsGiveTheFailureTexts)
{
    struct Case
    {
        const char* name;
        std::vector<uint16_t> reply;
        std::function<void(CGigE&)> call;
        const char* text;
    };
    WORD w = 0;
    DWORD a = 0, b = 0;
    korva::FPGA_ID id{};
    const std::vector<Case> cases = {
        {"ADC as a long", {0x6010, 1, 2}, [&](CGigE& l) { l.GetAdcValue(w); }, "Length error, px response"},
        {"position as a short",
         {0x4001, 1, 0x6002, 1, 0},
         [&](CGigE& l) { l.GetMotorPosition(a, b); },
         "Length error, px response"},
        {"second position as a short",
         {0x6001, 1, 0, 0x4002, 1},
         [&](CGigE& l) { l.GetMotorPosition(a, b); },
         "Length error, px response"},
        {"capture register as a short",
         {0x4003, 1, 0x6004, 1, 0},
         [&](CGigE& l) { l.GetMotorCapturePosition(a, b); },
         "Length error, px response capreg"},
        {"time per pixel as a short",
         {0x403C, 0, 0x403E, 9},
         [&](CGigE& l) { l.ReadCurrentFpgaId(id, a); },
         "Length error, px response"},
        {"FPGA id as a long",
         {0x603C, 0, 0, 0x603E, 9, 0},
         [&](CGigE& l) { l.ReadCurrentFpgaId(id, a); },
         "Length error, px response"},
        {"tag missing", {0x4011, 3}, [&](CGigE& l) { l.GetAdcValue(w); }, "FindVeskTag: Tag 0x10 not found"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        emulator->SetRawReply("PX", Frame('p', 'x', c.reply));
        auto o = Catch([&] { c.call(*link); });
        EXPECT_TRUE(o.threw);
        EXPECT_EQ(o.word, unsigned(ECL_NOT_RECOVERABLE | korva::SCU_COMM_ERROR));
        EXPECT_EQ(o.text, c.text);
    }
    // With the reply checker's exceptions off, a missing tag shows as the length error.
    link->EnableVeskLibExceptions(0);
    emulator->SetRawReply("PX", Frame('p', 'x', {0x4011, 3}));
    EXPECT_EQ(Catch([&] { link->GetAdcValue(w); }).text, "Length error, px response");
    link->EnableVeskLibExceptions(1);

    // The image sync number degrades to 255 instead.
    for (const std::vector<uint16_t>& reply :
         {std::vector<uint16_t>{0x403D, 5}, std::vector<uint16_t>{0x4011, 3}, std::vector<uint16_t>{}})
    {
        emulator->SetRawReply("PX", Frame('p', 'x', reply));
        BYTE sync = 0;
        EXPECT_FALSE(Catch([&] { link->QuerryImgSyncNum(sync); }).threw);
        EXPECT_EQ(sync, 255);
    }
    EXPECT_TRUE(log.Contains("Error reading img sync: FindVeskTag: Tag 0x3D not found\n"));
}

TEST_F(CEmulatorLinkTest, EnablingAndBreaksTellTheSink)
{
    link->EnableStateSmc0(1);
    link->EnableStateSmc0(0);
    link->EnableStateSmc1(0);
    EXPECT_EQ(sink.Calls(),
              (std::vector<std::string>{"SetSmc0EnaState(1)", "SetSmc0EnaState(0)", "InvalidateMotorNormSmc1",
                                        "SetSmc1EnaState(0)", "InvalidateMotorNormSmc2"}));
    sink.Clear();
    Received();
    link->HandleMotorBreak();
    EXPECT_EQ(ReceivedOne().raw, Frame('B', 'X', {0x4007, 0, 0x4007, 1}));
    EXPECT_EQ(sink.Calls(), (std::vector<std::string>{"InvalidateMotorNormSmc1", "InvalidateMotorNormSmc2"}));

    // Without a sink the same commands run.
    link->SetEventSink(nullptr);
    sink.Clear();
    EXPECT_FALSE(Catch([&] {
                     link->EnableStateSmc0(0);
                     link->HandleMotorBreak();
                 }).threw);
    EXPECT_TRUE(sink.Calls().empty());

    // A stop that fails is dropped: stopping never throws.
    emulator->SetErrorReply("BX", 9);
    EXPECT_FALSE(Catch([&] { link->StopSmc(BOTH_MOTORS); }).threw);
    EXPECT_TRUE(Catch([&] { link->EnableStateSmc0(1); }).threw);
}

TEST_F(CEmulatorLinkTest, MotorStopWaits)
{
    HANDLE smc0 = link->GetEvent_ScuEventSmc0Stop();
    HANDLE smc1 = link->GetEvent_ScuEventSmc1Stop();
    HANDLE jobStop = api.GetThreadJobStopEvent();
    ASSERT_NE(smc0, nullptr);
    ASSERT_NE(smc1, nullptr);
    const unsigned timeoutWord = ECL_NOT_RECOVERABLE | korva::MOTOR_TIMEOUT;
    const unsigned breakWord = ECL_RECOVERABLE | korva::USER_BREAK_EVENT;
    const Bytes stopBoth = Frame('B', 'X', {0x4007, 0, 0x4007, 1});
    struct Case
    {
        const char* name;
        std::vector<HANDLE> set; // before the wait
        MOTOR_ACCESS_MODE wait;
        unsigned word; // 0: returns
        const char* text;
    };
    const std::vector<Case> cases = {
        {"scan motor stopped", {smc0}, SCAN_MOTOR, 0, ""},
        {"focus motor stopped", {smc1}, FOCUS_MOTOR, 0, ""},
        {"both stopped", {smc0, smc1}, BOTH_MOTORS, 0, ""},
        {"scan motor waited for in vain", {smc1}, SCAN_MOTOR, timeoutWord, "Timeout waiting for motor stop"},
        {"only the scan motor of both", {smc0}, BOTH_MOTORS, timeoutWord, "Timeout waiting for motor 2 to stop"},
        {"only the focus motor of both", {smc1}, BOTH_MOTORS, timeoutWord, "Timeout waiting for motor 1 to stop"},
        {"user break", {jobStop}, SCAN_MOTOR, breakWord, "User break"},
        {"user break before a stop", {jobStop, smc0}, BOTH_MOTORS, breakWord, "User break"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        link->ResetMotorStopEvents();
        ResetEvent(jobStop);
        for (HANDLE h : c.set)
            SetEvent(h);
        Received();
        sink.Clear();
        auto o = Catch([&] { link->InterruptableWaitForMotorStop(50, c.wait); });
        EXPECT_EQ(o.threw, c.word != 0);
        EXPECT_EQ(o.word, c.word);
        EXPECT_EQ(o.text, c.text);
        // Every failed wait has stopped both motors and told the sink both lost their reference.
        const auto frames = Received();
        EXPECT_EQ(frames.size(), c.word != 0 ? 1u : 0u);
        if (c.word != 0 && !frames.empty())
        {
            EXPECT_EQ(frames[0].raw, stopBoth);
            EXPECT_EQ(sink.Calls(), (std::vector<std::string>{"InvalidateMotorNormSmc1", "InvalidateMotorNormSmc2"}));
        }
    }
    ResetEvent(jobStop);

    // A stop event left set by an earlier move ends the next wait at once; the reset clears it.
    SetEvent(smc0);
    EXPECT_FALSE(Catch([&] { link->InterruptableWaitForMotorStop(50, SCAN_MOTOR); }).threw);
    EXPECT_FALSE(Catch([&] { link->InterruptableWaitForMotorStop(50, SCAN_MOTOR); }).threw);
    link->ResetMotorStopEvents();
    EXPECT_TRUE(Catch([&] { link->InterruptableWaitForMotorStop(50, SCAN_MOTOR); }).threw);
}

// A user break while waiting for the second motor of two still stops both before "User break".
TEST_F(CEmulatorLinkTest, UserBreakAfterTheFirstMotorStopped)
{
    HANDLE jobStop = api.GetThreadJobStopEvent();
    link->ResetMotorStopEvents();
    SetEvent(link->GetEvent_ScuEventSmc0Stop());
    Received();
    // The first wait (which includes SMC0's event) returns at once; once the caller waits on the job-stop
    // event again, it can only be in the second wait.
    std::thread breaker([&] {
        korvatest::Eventually([&] { return winshim::GetWaitingThreadCount(jobStop) > 0; });
        SetEvent(jobStop);
    });
    auto o = Catch([&] { link->InterruptableWaitForMotorStop(korvatest::kGuardMs, BOTH_MOTORS); });
    breaker.join();
    ResetEvent(jobStop);
    EXPECT_EQ(o.word, unsigned(ECL_RECOVERABLE | korva::USER_BREAK_EVENT));
    EXPECT_EQ(o.text, "User break");
    EXPECT_EQ(ReceivedOne().raw, Frame('B', 'X', {0x4007, 0, 0x4007, 1}));
}

TEST_F(CEmulatorLinkTest, ScuLogIsUploadedInChunks)
{
    Bytes text(2500);
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = uint8_t('A' + i % 26);
    emulator->WithState([&](scuemu::SState& s) { s.scuLog = text; });

    // Exactly the buffer's size fits; the requests count from 0 and end with the empty chunk.
    Bytes buffer(text.size(), 0);
    size_t length = 0;
    link->Scu_UploadScuLog(buffer.data(), buffer.size(), length);
    EXPECT_EQ(length, text.size());
    EXPECT_EQ(buffer, text);
    const auto frames = Received();
    ASSERT_EQ(frames.size(), 4u);
    for (uint16_t i = 0; i < 4; ++i)
        EXPECT_EQ(frames[i].raw, Frame('U', 'L', {i}));
    EXPECT_TRUE(log.Contains("Request 3, size 452\n"));

    // One byte less room: the whole chunks that fit are kept and the owner's error tells why it stopped.
    Bytes small(text.size() - 1, 0);
    link->Scu_UploadScuLog(small.data(), small.size(), length);
    EXPECT_EQ(length, 2048u);
    EXPECT_TRUE(std::equal(small.begin(), small.begin() + 2048, text.begin()));
    EXPECT_EQ(api.GetErrorWord(), unsigned(ECL_ILLEGAL_PARAMS | korva::MEM_SPACE_NOT_SUFFICIENT));
    EXPECT_TRUE(log.Contains("Space for logdata not sufficient\n"));

    // A chunk size beyond the reply is refused, not copied.
    emulator->SetRawReply("UL", Frame('u', 'l', {100, 0x4141}));
    auto o = Catch([&] { link->Scu_UploadScuLog(buffer.data(), buffer.size(), length); });
    EXPECT_TRUE(o.threw);
    EXPECT_EQ(o.text, "SCU log: reply of 16 bytes announces 100 log bytes");
}

// A chunk is bounded by the reply the upload asked for, also where the reply check is switched off: a header that
// claims more than that (here 1500 words of log after the size word) is refused, not copied from the buffer.
TEST_F(CEmulatorLinkTest, AScuLogChunkLongerThanTheReplyAskedForIsRefusedUnchecked)
{
    std::vector<uint16_t> words(1 + 1500, 0x4242);
    words[0] = 3000;
    emulator->SetRawReply("UL", Frame('u', 'l', words));
    link->EnableVeskLibExceptions(0);
    Bytes buffer(20000, 0);
    size_t length = 0;
    auto o = Catch([&] { link->Scu_UploadScuLog(buffer.data(), buffer.size(), length); });
    link->EnableVeskLibExceptions(1);
    EXPECT_TRUE(o.threw);
    EXPECT_EQ(o.word, unsigned(ECL_NOT_RECOVERABLE | korva::SCU_COMM_ERROR));
    EXPECT_EQ(o.text, "SCU log: reply of 3014 bytes announces 3000 log bytes");
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), std::ptrdiff_t(buffer.size())) << "nothing copied";
}

// The reply check switched off on one thread (as the settings read-back does while it looks for tags that may
// be missing) is off for that thread only: a command of another thread on the same link still raises its error.
TEST_F(CEmulatorLinkTest, TheReplyCheckIsSwitchedOffForTheSwitchingThreadOnly)
{
    emulator->SetErrorReply("BX", 0x21);
    CVesk bx("BX");
    bx.AddShortTag(60, 0);
    HANDLE off = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE checked = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    korvatest::SApiOutcome quiet;
    std::thread reader([&] {
        link->EnableVeskLibExceptions(0);
        SetEvent(off);
        WaitForSingleObject(checked, korvatest::kGuardMs);
        quiet = Catch([&] { link->VeskCommand(bx.GetBuffer(), -1); });
        link->EnableVeskLibExceptions(1);
    });
    ASSERT_EQ(WaitForSingleObject(off, korvatest::kGuardMs), WAIT_OBJECT_0);
    auto o = Catch([&] { link->VeskCommand(bx.GetBuffer(), -1); });
    SetEvent(checked);
    reader.join();
    EXPECT_TRUE(o.threw) << "another thread's command is still checked";
    EXPECT_EQ(o.word & 0xFF000000u, unsigned(korva::ECL_SCU_ERROR));
    EXPECT_FALSE(quiet.threw) << "the switching thread's own command is only logged";
    EXPECT_TRUE(log.Contains("LibVesk Exception SCU_Error: "));
    // Switched on again, the thread's errors are raised as before.
    EXPECT_TRUE(Catch([&] { link->VeskCommand(bx.GetBuffer(), -1); }).threw);
    CloseHandle(off);
    CloseHandle(checked);
}
