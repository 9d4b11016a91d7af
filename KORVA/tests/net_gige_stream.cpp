// The network link's asynchronous side against the SCU emulator: connecting starts the helper and event
// threads (and fails cleanly when the event socket cannot be had), the SCU's events 1 to 6 reach the owner, the
// sink and the link's events, a scan prepared through the link arrives whole, and the scan-stop evaluation
// reports the receiver's losses, limits and repairs; the box's address comes from the settings; the
// asynchronous send, the disconnect and live mode's frame check.
#include "support/EmulatorLink.h"
#include "support/StreamEmulator.h"

#include "LoopbackLinkSettings.h"
#include "ThreadTesting.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

using namespace korva;
using namespace korva_test;
using namespace scustream;
using namespace stream_test;

namespace
{
std::string Word(DWORD word)
{
    return std::to_string(word);
}

class GigEStream : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (link != nullptr)
            link->CloseDevice();
        consumer.reset();
    }
    // The emulator (with a box when boxed), the registry pointing the link at it, the link connected as the
    // owner's primary link.
    void Connect(scuemu::StreamOptions so = {}, bool boxed = false)
    {
        so.rate = kSanitized ? 20000 : 50000;
        if (boxed)
        {
            so.boxAddress = kBoxAddress;
            so.boxPort = 0;
        }
        scuemu::Options options;
        options.address = kScuAddress;
        options.stream = so;
        emulator = korvatest::StartLoopbackEmulator(options);
        ASSERT_TRUE(emulator);
        settings = std::make_unique<korvatest::CLoopbackLinkSettings>(kScuAddress, kBoxAddress,
                                                                      boxed ? emulator->BoxPort() : 9);
        ASSERT_TRUE(settings->Ok());
        link = new CGigE(&api, "PRIMARY_SCU");
        api.m_pPrimaryScu = link; // owned by the API core from here on
        link->SetEventSink(&sink);
        std::string address = emulator->Address();
        ASSERT_NO_THROW(link->ConnectDevice(0, address.data(), emulator->BasePort()));
    }
    bool Called(const std::string& call)
    {
        for (const auto& c : sink.Calls())
            if (c == call)
                return true;
        return false;
    }
    int Count(const std::string& prefix)
    {
        int n = 0;
        for (const auto& c : sink.Calls())
            n += c.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    // Prepares a grey scan of width x lines through the link, sends it from the emulator, and waits until
    // the event thread is done with its scan stop (the white-balance event sent behind it has come through).
    scuemu::ScanResult Scan(int width, int lines)
    {
        consumer = std::make_unique<CStreamConsumer>(link->Stream(), size_t(width) * lines);
        EXPECT_EQ(link->PrepareScan(0, width, 0, lines, SCAN_CHANNEL_GREY, 0, 0, 0, 0), lines);
        EXPECT_TRUE(korvatest::Eventually([&] { return link->Stream().getRcvThreadState() == RCV_READY; }));
        std::string error;
        EXPECT_TRUE(emulator->StartScan(uint64_t(width) * lines, &error)) << error;
        scuemu::ScanResult sent;
        EXPECT_TRUE(emulator->WaitScan(120000, &sent));
        emulator->SendEvent(6);
        EXPECT_EQ(WaitForSingleObject(link->GetEvent_WhiteBalanceReady(), 30000), WAIT_OBJECT_0);
        ResetEvent(link->GetEvent_WhiteBalanceReady());
        return sent;
    }

    CTestLogSink log;
    CRecordingCameraEvents sink;
    std::unique_ptr<korvatest::CLoopbackLinkSettings> settings;
    std::unique_ptr<scuemu::Emulator> emulator;
    CScuControl api;
    CGigE* link = nullptr;
    std::unique_ptr<CStreamConsumer> consumer;
};

TEST_F(GigEStream, ConnectingStartsTheHelperAndEventThreads)
{
    Connect();
    EXPECT_EQ(link->GetEventThreadState(), 1);
    EXPECT_NE(link->GetThreadHandle(), nullptr);
    EXPECT_TRUE(log.Contains("Event thread initialized and running"));
    link->CloseDevice();
    EXPECT_EQ(link->GetEventThreadState(), 0);
    EXPECT_FALSE(link->IsConnected());
}

TEST_F(GigEStream, EventSocketTakenFailsTheConnection)
{
    scuemu::Options options;
    options.address = kScuAddress;
    emulator = korvatest::StartLoopbackEmulator(options);
    ASSERT_TRUE(emulator);
    settings = std::make_unique<korvatest::CLoopbackLinkSettings>(kScuAddress, kBoxAddress, 9);
    // Someone else holds the host's event port.
    const int blocker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(emulator->BasePort() + 3));
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
    link = new CGigE(&api, "PRIMARY_SCU");
    api.m_pPrimaryScu = link;
    std::string address = emulator->Address();
    const auto o = korvatest::CatchApi([&] { link->ConnectDevice(0, address.data(), emulator->BasePort()); });
    EXPECT_EQ(o.word, unsigned(ECL_NOT_RECOVERABLE | SCU_COMM_ERROR));
    EXPECT_EQ(o.text, "Error opening GigE-Device: Event thread could not be initialized. ");
    EXPECT_FALSE(link->IsConnected());
    ::close(blocker);
}

TEST_F(GigEStream, ScuEventsReachOwnerSinkAndEvents)
{
    Connect();
    emulator->SendEvent(1, 0x180, "Lamp failure");
    ASSERT_TRUE(korvatest::Eventually([&] { return Called("ErrorEvent(" + Word(0x05000180) + ")"); }));
    DWORD word = 0;
    char text[256] = {};
    api.ReadLastError(word, text, sizeof text);
    EXPECT_EQ(word, 0x05000180u);
    EXPECT_STREQ(text, "Lamp failure");

    emulator->SendEvent(2);
    EXPECT_EQ(WaitForSingleObject(link->GetEvent_ScuEventSmc0Stop(), 10000), WAIT_OBJECT_0);
    emulator->SendEvent(3);
    EXPECT_EQ(WaitForSingleObject(link->GetEvent_ScuEventSmc1Stop(), 10000), WAIT_OBJECT_0);
    emulator->SendEvent(6);
    EXPECT_EQ(WaitForSingleObject(link->GetEvent_WhiteBalanceReady(), 10000), WAIT_OBJECT_0);
    emulator->SendEvent(4);
    EXPECT_TRUE(korvatest::Eventually([&] { return Called("OnScanStart"); }));
    emulator->SendEvent(9);
    EXPECT_TRUE(korvatest::Eventually([&] { return log.Contains("Unknown ScuEvent 9"); }));
    // Datagrams from another sender never reach the link (its socket is connected to the SCU).
    const int other = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(emulator->BasePort() + 3));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    const uint8_t stray[] = {0, 0, 0, 0, 1, 0, 0x11, 0};
    ::sendto(other, stray, sizeof stray, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(other);
    emulator->SendEvent(6);
    EXPECT_EQ(WaitForSingleObject(link->GetEvent_WhiteBalanceReady(), 10000), WAIT_OBJECT_0);
    EXPECT_FALSE(Called("ErrorEvent(" + Word(0x05000011) + ")"));
}

TEST_F(GigEStream, CleanScanArrivesWholeWithoutReports)
{
    Connect();
    const scuemu::ScanResult sent = Scan(2000, 1000);
    ASSERT_TRUE(consumer->WaitBytes(2000000));
    EXPECT_EQ(consumer->Sha256Hex(), sent.Sha256Hex());
    EXPECT_TRUE(Called("OnScanStart"));
    EXPECT_TRUE(Called("OnScanStop"));
    EXPECT_EQ(Count("OnIsochronousError"), 0);
    EXPECT_EQ(Count("ErrorEvent"), 0);
    EXPECT_EQ(link->GetIsoRxDataCount(), 2000000u);
    EXPECT_EQ(Count("OnNewIsochrRawBuffer"), static_cast<int>(sent.packets));
}

// The SCU reports the scan's end but no image data ever began (the stream withheld, its start packet lost): the
// scan is reported failed at its stop, not left to wait for data that cannot come until the scan's time-out.
TEST_F(GigEStream, ScanWhoseStreamNeverBeganFailsAtItsStop)
{
    scuemu::StreamOptions so;
    so.faults.withhold = true;
    Connect(so);
    Scan(2000, 1000);
    EXPECT_TRUE(Called("OnScanStop"));
    EXPECT_EQ(Count("OnIsochronousError"), 1);
    EXPECT_TRUE(Called("OnIsochronousError(" + Word(BUFFERS_MISSING) + ",0)"));
    EXPECT_EQ(consumer->Bytes(), 0u);
}

// A scan-stop event that comes after the next scan's set-up, before that scan's start (events of the earlier
// scan delayed), belongs to the earlier scan: it neither ends nor fails the new one, which then arrives whole.
TEST_F(GigEStream, StopEventOfAnEarlierScanIsIgnored)
{
    Connect();
    consumer = std::make_unique<CStreamConsumer>(link->Stream(), size_t(2000) * 1000);
    ASSERT_EQ(link->PrepareScan(0, 2000, 0, 1000, SCAN_CHANNEL_GREY, 0, 0, 0, 0), 1000);
    emulator->SendEvent(5);
    emulator->SendEvent(6);
    ASSERT_EQ(WaitForSingleObject(link->GetEvent_WhiteBalanceReady(), 30000), WAIT_OBJECT_0);
    ResetEvent(link->GetEvent_WhiteBalanceReady());
    EXPECT_FALSE(Called("OnScanStop"));
    EXPECT_EQ(Count("OnIsochronousError"), 0);
    EXPECT_EQ(link->Stream().getRcvThreadState(), RCV_READY);

    std::string error;
    ASSERT_TRUE(emulator->StartScan(uint64_t(2000) * 1000, &error)) << error;
    scuemu::ScanResult sent;
    ASSERT_TRUE(emulator->WaitScan(120000, &sent));
    ASSERT_TRUE(consumer->WaitBytes(2000000));
    EXPECT_EQ(consumer->Sha256Hex(), sent.Sha256Hex());
    EXPECT_TRUE(korvatest::Eventually([&] { return Called("OnScanStop"); }));
    EXPECT_EQ(Count("OnIsochronousError"), 0);
}

TEST_F(GigEStream, RepairedScanReportsItsWarnings)
{
    scuemu::StreamOptions so;
    so.faults.drop = {10, 700};
    so.faults.reorder = {300};
    Connect(so);
    Scan(2000, 1000);
    ASSERT_TRUE(consumer->WaitBytes(2000000));
    EXPECT_EQ(consumer->Replacements().size(), 2u);
    EXPECT_EQ(Count("OnIsochronousError"), 0);
    const auto calls = sink.Calls();
    const std::vector<std::string> warnings(calls.end() - 2, calls.end());
    EXPECT_EQ(warnings, (std::vector<std::string>{"ErrorEvent(" + Word(0x01000043) + ")",
                                                  "ErrorEvent(" + Word(0x01000047) + ")"}));
    EXPECT_EQ(api.GetErrorWord(), 0x01000044u); // the stored word of a repaired loss
}

struct SLimitCase
{
    const char* name;
    std::vector<uint32_t> drop;
    KORVA_ERROR error;
    DWORD limitWarning;
};

void PrintTo(const SLimitCase& c, std::ostream* os)
{
    *os << c.name;
}

class GigEStreamLimits : public GigEStream, public ::testing::WithParamInterface<SLimitCase>
{
};

std::vector<uint32_t> Range(uint32_t first, uint32_t end, uint32_t step)
{
    std::vector<uint32_t> v;
    for (uint32_t n = first; n < end; n += step)
        v.push_back(n);
    return v;
}

// Loss beyond a limit (7 in a row, 21 in all by the settings' defaults) ends in the isochronous error of its
// kind, beside the warnings of the repaired and the refused losses.
TEST_P(GigEStreamLimits, EndInTheirIsochronousError)
{
    scuemu::StreamOptions so;
    so.faults.drop = GetParam().drop;
    Connect(so);
    Scan(2000, 1000);
    EXPECT_TRUE(Called("OnIsochronousError(" + std::to_string(GetParam().error) + ",0)"));
    EXPECT_TRUE(Called("ErrorEvent(" + Word(GetParam().limitWarning) + ")"));
    EXPECT_TRUE(Called("ErrorEvent(" + Word(0x01000047) + ")"));
    EXPECT_EQ(Count("OnIsochronousError"), 1);
}

const SLimitCase kLimitCases[] = {
    {"Consecutive", Range(200, 220, 1), LOST_2MANY_CONSEC_UDP_PACKAGES, 0x01000045},
    {"Total", Range(20, 1320, 50), LOST_2MANY_TOTAL_UDP_PACKAGES, 0x01000046},
};
INSTANTIATE_TEST_SUITE_P(Losses, GigEStreamLimits, ::testing::ValuesIn(kLimitCases),
                         [](const ::testing::TestParamInfo<SLimitCase>& info) { return std::string(info.param.name); });

TEST_F(GigEStream, BoxFromTheSettingsResendsLosses)
{
    scuemu::StreamOptions so;
    so.faults.drop = {1, 50, 1363};
    Connect(so, true);
    const scuemu::ScanResult sent = Scan(2000, 1000);
    EXPECT_TRUE(link->Stream().BoxPresent());
    ASSERT_TRUE(consumer->WaitBytes(2000000));
    EXPECT_EQ(consumer->Sha256Hex(), sent.Sha256Hex());
    EXPECT_EQ(emulator->BoxPacketRequestCount(), 3);
    EXPECT_EQ(Count("ErrorEvent"), 0);
    EXPECT_EQ(Count("OnIsochronousError"), 0);
}

TEST_F(GigEStream, AsynchronousSendReportsItsEnd)
{
    Connect();
    const Bytes rs = vesktest::Frame('R', 'S', {});
    BYTE reply[64] = {};
    emulator->SetReplyDelay(300, 1);
    ASSERT_TRUE(link->aSendVesk(rs.data(), reply, sizeof reply, 5000));
    EXPECT_FALSE(link->aSendVesk(rs.data(), reply, sizeof reply, 5000)); // the first still runs
    ASSERT_TRUE(korvatest::Eventually([&] { return Called("AsyncScuJob_Complete(0)"); }));
    EXPECT_EQ(reply[1], 'r');
}

// The SCU vanishes: the next command finds the connection lost, the disconnect job reports DEVICE_DISCONNECT
// (this is the primary link), closes the link and tells the sink.
TEST_F(GigEStream, LostScuGivesTheDisconnectJobsError)
{
    Connect();
    emulator->Disconnect();
    const Bytes rs = vesktest::Frame('R', 'S', {});
    EXPECT_TRUE(korvatest::CatchApi([&] { link->VeskCommand(rs.data(), -1); }).threw);
    ASSERT_TRUE(korvatest::Eventually([&] { return Called("SetDeviceDisconnect"); }));
    EXPECT_TRUE(Called("ErrorEvent(" + Word(ECL_RECOVERABLE | DEVICE_DISCONNECT) + ")"));
    EXPECT_TRUE(log.Contains("Device disconnect!"));
    EXPECT_FALSE(link->IsConnected());
    EXPECT_EQ(link->GetEventThreadState(), 0);
    EXPECT_EQ(api.GetApiState(), KOV_UNINIT);
}

TEST_F(GigEStream, DisconnectDeviceClosesTheLink)
{
    Connect();
    link->DisconnectDevice();
    ASSERT_TRUE(korvatest::Eventually([&] { return Called("SetDeviceDisconnect"); }));
    EXPECT_FALSE(link->IsConnected());
    // Connecting again starts the threads again.
    std::string address = emulator->Address();
    ASSERT_NO_THROW(link->ConnectDevice(0, address.data(), emulator->BasePort()));
    EXPECT_EQ(link->GetEventThreadState(), 1);
}

TEST_F(GigEStream, LiveModeRefusesFramesTooSmallToSplit)
{
    Connect();
    const auto o = korvatest::CatchApi([&] { link->InitLiveMode(1, 1, 1, 8, 0); });
    EXPECT_EQ(o.word, unsigned(ECL_ILLEGAL_PARAMS | PARAMETER_OUT_OF_RANGE));
    EXPECT_TRUE(emulator->Transcript().empty() || emulator->Transcript().back().letters != "PA");
}
} // namespace

namespace
{
// Live mode: the settings, "RS", the window of one frame ("PA" with its container, pixel and line blocks and
// the motion flag off), "DE" and the live switch on; frames then arrive whole; switching off sends the switch
// off.
TEST_F(GigEStream, LiveModeSetsUpTheWindowAndReceivesFrames)
{
    Connect();
    emulator->ClearTranscript();
    ASSERT_NO_THROW(link->InitLiveMode(99, 10, 1, 8, 0));
    std::vector<std::string> letters;
    std::vector<uint16_t> paTags, bxTags;
    for (const auto& e : emulator->Transcript())
    {
        letters.push_back(e.letters);
        if (e.letters == "PA")
            paTags = e.tags;
        if (e.letters == "BX")
            bxTags = e.tags;
    }
    EXPECT_EQ(letters, (std::vector<std::string>{"MK", "RS", "PA", "DE", "BX"}));
    EXPECT_EQ(paTags, (std::vector<uint16_t>{0xA000 | 2305, 0x8000 | 2323, 0x8000 | 2340, 2352}));
    EXPECT_EQ(bxTags, (std::vector<uint16_t>{0x2000 | 572}));

    // A frame of 100 x 10 bytes (the width rounded up to 4) in three packets.
    const std::vector<uint8_t> start = {4, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0};
    emulator->SendRawImage(start);
    for (uint16_t seq = 1; seq <= 3; ++seq)
    {
        std::vector<uint8_t> d(2 + (seq < 3 ? 400 : 200), static_cast<uint8_t>(seq));
        d[0] = static_cast<uint8_t>(seq);
        d[1] = 0;
        emulator->SendRawImage(d);
    }
    ASSERT_TRUE(korvatest::Eventually([&] { return Called("CamLiveImageAvailable"); }))
        << "state " << link->Stream().getRcvThreadState() << " malformed " << link->Stream().Status().nMalformed
        << " announced " << link->Stream().Status().nAnnounced;
    CVarBuffer* frame = link->GetFilledBuffer();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetCurrentSize(), 1000u);
    EXPECT_EQ(static_cast<const uint8_t*>(frame->Mem())[999], 3);
    link->PutProcessedBuffer(frame);

    emulator->ClearTranscript();
    link->DeInitLiveMode();
    const auto after = emulator->Transcript();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].letters, "BX");
    EXPECT_EQ(after[0].tags, (std::vector<uint16_t>{572}));
}
} // namespace
