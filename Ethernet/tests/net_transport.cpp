// The TCP command channel and the UDP discovery against a scripted peer on 127.0.0.1: framing of replies
// however they are split, time-outs, lost connections, the drain, progress, serialised senders, the camera
// table.
#include "netrova/INetrova.h"

#include "ScriptedScuPeer.h"
#include "TestLogSink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

using namespace fakescu;

namespace
{
char kLoopback[] = "127.0.0.1";

struct Connected
{
    CFakeScu scu;
    std::unique_ptr<CINetrova> net{InitNetrovaIf()};
    Connected()
    {
        EXPECT_EQ(net->openConnection(kLoopback, scu.BasePort()), 0);
    }
};

struct Sent
{
    int result;
    Bytes reply;
    bool replyNull;
};

Sent Send(CINetrova& net, const Bytes& frame, long timeout = 3000)
{
    unsigned char* reply = reinterpret_cast<unsigned char*>(1);
    Sent s;
    s.result = net.SendVesk(frame.data(), &reply, timeout);
    s.replyNull = reply == nullptr;
    if (reply != nullptr)
    {
        uint64_t count =
            uint64_t(reply[2]) | uint64_t(reply[3]) << 8 | uint64_t(reply[4]) << 16 | uint64_t(reply[5]) << 24;
        s.reply.assign(reply, reply + (count + 5) * 2);
    }
    return s;
}

const Bytes kPK = Frame('P', 'K', {});
const Bytes kBX = Frame('B', 'X', {0x431A, 2});

class CRecorder : public cCallback
{
public:
    void ExecuteCallback(int value, void* context) const override
    {
        values.push_back(value);
        texts.push_back(context != nullptr ? static_cast<const char*>(context) : "");
    }
    mutable std::vector<int> values;
    mutable std::vector<std::string> texts;
};
} // namespace

TEST(NetTransport, FrameGoesOutExactlyAndTheReplyComesBack)
{
    Connected c;
    Bytes reply = Frame('b', 'x', {0x4001, 9});
    c.scu.SetAction([reply](CFakeScu& scu, const Bytes&) { scu.Write(reply); });
    Sent s = Send(*c.net, kBX);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.reply, reply);
    ASSERT_EQ(c.scu.Frames().size(), 1u);
    EXPECT_EQ(c.scu.Frames()[0],
              (Bytes{0x58, 0x42, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1A, 0x43, 0x02, 0x00, 0x77, 0x85}));
}

// However the reply is split into segments, it arrives whole.
TEST(NetTransport, RepliesArriveWholeHoweverTheyAreSplit)
{
    struct Case
    {
        const char* name;
        size_t size;
        std::vector<size_t> pieces;
    };
    std::vector<Case> cases = {
        {"one write", 16, {}},
        {"header split", 16, {3, 4, 3}},
        {"byte by byte", 14, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"a full segment and 300 bytes", 1746, {1446}},
        {"exactly one full segment", 1446, {}},
        {"a full segment sent alone", 1446, {1446}},
        {"many segments", 5000, {1000, 1000, 1000, 1000}},
        {"as large as the reply buffer", 8192, {4096}},
    };
    Connected c;
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        Bytes reply = ReplyOfSize(k.size);
        ASSERT_EQ(reply.size(), k.size);
        c.scu.SetAction([reply, pieces = k.pieces](CFakeScu& scu, const Bytes&) { scu.Write(reply, pieces); });
        Sent s = Send(*c.net, kPK);
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.reply, reply);
    }
}

TEST(NetTransport, TimeOutsGiveMinus91AndTheLateReplyIsDrained)
{
    CTestLogSink sink;
    Connected c;
    // Nothing comes back, then only a header, then all but the last byte.
    std::vector<std::function<void(CFakeScu&)>> partial = {
        [](CFakeScu&) {},
        [](CFakeScu& scu) {
            Bytes r = ReplyOfSize(20);
            r.resize(10);
            scu.Write(r);
        },
        [](CFakeScu& scu) {
            Bytes r = ReplyOfSize(1446);
            r.pop_back();
            scu.Write(r);
        },
    };
    for (size_t i = 0; i < partial.size(); ++i)
    {
        SCOPED_TRACE(i);
        c.scu.SetAction([f = partial[i]](CFakeScu& scu, const Bytes&) { f(scu); });
        Sent s = Send(*c.net, kPK, 200);
        EXPECT_EQ(s.result, -91);
        EXPECT_TRUE(s.replyNull);
        EXPECT_TRUE(sink.Contains("error in get response"));

        // The rest of the late reply (or a whole stale one) lands before the next command: drained.
        c.scu.Write(Frame('p', 'k', {0xDEAD}));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Bytes good = Frame('b', 'x', {0x4001, 1});
        c.scu.SetAction([good](CFakeScu& scu, const Bytes&) { scu.Write(good); });
        Sent next = Send(*c.net, kBX);
        EXPECT_EQ(next.result, 0);
        EXPECT_EQ(next.reply, good);
    }
    // Time-out 0 takes what is already there and waits for nothing.
    c.scu.SetAction(nullptr);
    EXPECT_EQ(Send(*c.net, kPK, 0).result, -91);
}

TEST(NetTransport, LostConnectionGivesMinus96UntilReconnected)
{
    CTestLogSink sink;
    Connected c;
    c.scu.SetAction([](CFakeScu& scu, const Bytes&) { scu.CloseConnection(); });
    EXPECT_EQ(Send(*c.net, kPK).result, -96);
    EXPECT_TRUE(sink.Contains("Server disconnected!\n"));
    // The socket is closed now; nothing is sent until the owner re-connects: the send fails.
    size_t framesBefore = c.scu.Frames().size();
    EXPECT_EQ(Send(*c.net, kPK).result, -92);
    EXPECT_EQ(c.scu.Frames().size(), framesBefore);

    EXPECT_EQ(c.net->reinitSerialConnection(), 0);
    EXPECT_EQ(c.scu.Connections() >= 1, true);
    Bytes reply = Frame('p', 'k', {});
    c.scu.SetAction([reply](CFakeScu& scu, const Bytes&) { scu.Write(reply); });
    Sent s = Send(*c.net, kPK);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.reply, reply);

    // A peer that closed between two commands is found by the drain.
    c.scu.CloseConnection();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Send(*c.net, kPK).result, -96);
}

TEST(NetTransport, ReplyLargerThanTheBufferIsAnError)
{
    CTestLogSink sink;
    Connected c;
    Bytes huge = ReplyOfSize(8194);
    c.scu.SetAction([huge](CFakeScu& scu, const Bytes&) { scu.Write(huge); });
    Sent s = Send(*c.net, kPK);
    EXPECT_EQ(s.result, -96);
    EXPECT_TRUE(s.replyNull);
    EXPECT_TRUE(sink.Contains("does not fit the reply buffer"));
    // A count of 0xFFFFFFFF after reconnecting: the same.
    ASSERT_EQ(c.net->reinitSerialConnection(), 0);
    Bytes bogus = Frame('p', 'k', {});
    bogus[2] = bogus[3] = bogus[4] = bogus[5] = 0xFF;
    c.scu.SetAction([bogus](CFakeScu& scu, const Bytes&) { scu.Write(bogus); });
    EXPECT_EQ(Send(*c.net, kPK).result, -96);
}

TEST(NetTransport, WithoutAConnectionSendsFailAndConnectsGiveMinus96)
{
    CTestLogSink sink;
    std::unique_ptr<CINetrova> net(InitNetrovaIf());
    CRecorder completion;
    net->SetProgressCallbacks(nullptr, &completion, nullptr);
    EXPECT_EQ(Send(*net, kPK).result, -92); // never connected: nothing can be sent
    EXPECT_EQ(completion.values, std::vector<int>{-92});
    net->SetProgressCallbacks(nullptr, nullptr, nullptr);
    char bad[] = "not an address";
    EXPECT_EQ(net->openConnection(bad, 7500), -96);
    EXPECT_EQ(net->openConnection(nullptr, 7500), -96);
    // A loopback port with nobody listening refuses every attempt.
    unsigned short base;
    {
        CFakeScu gone;
        base = gone.BasePort();
    }
    EXPECT_EQ(net->openConnection(kLoopback, base), -96);
    EXPECT_TRUE(sink.Contains("Failed to connect to IP-Address: 127.0.0.1 on Port: " + std::to_string(base + 1)));
    EXPECT_EQ(net->Close(), 1);
    EXPECT_EQ(net->Close(), 1);
}

TEST(NetTransport, ProgressOfALongFrame)
{
    Connected c;
    CRecorder progress;
    c.net->SetProgressCallbacks(&progress, nullptr, nullptr);
    std::vector<uint16_t> data(2494, 0x1111);
    Bytes frame = Frame('D', 'X', data);
    ASSERT_EQ(frame.size(), 5000u);
    c.scu.SetAction([](CFakeScu& scu, const Bytes&) { scu.Write(Frame('d', 'x', {})); });
    testing::internal::CaptureStdout();
    EXPECT_EQ(Send(*c.net, frame).result, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.scu.Frames().back(), frame);
    EXPECT_EQ(progress.values, (std::vector<int>{40, 81, 100}));
    EXPECT_EQ(progress.texts,
              (std::vector<std::string>{"transmitted Frames No: 4 of 10\n", "transmitted Frames No: 8 of 10\n",
                                        "transmitted Frames No: 10 of 10\n"}));
    EXPECT_EQ(out, "transmitted Frames No: 4 of 10\ntransmitted Frames No: 8 of 10\ntransmitted Frames No: 10 of 10\n");

    // Asynchronous progress: no calls.
    c.net->setProgressAsync(1, nullptr);
    progress.values.clear();
    EXPECT_EQ(Send(*c.net, frame).result, 0);
    EXPECT_TRUE(progress.values.empty());
}

TEST(NetTransport, TraceLogsEveryFrame)
{
    CTestLogSink sink;
    Connected c;
    CRecorder trace;
    c.net->SetProgressCallbacks(nullptr, nullptr, &trace);
    c.net->setCameraDescr("SCU-A");
    c.scu.SetAction([](CFakeScu& scu, const Bytes&) { scu.Write(Frame('p', 'k', {})); });
    EXPECT_EQ(Send(*c.net, kPK).result, 0);
    EXPECT_TRUE(sink.Contains("SCU-A:send Vesk-Cmd 0x504b (PK)\n"));
    EXPECT_TRUE(sink.Contains("SCU-A:reply Vesk-Rsp 0x706b (pk), 12 bytes\n"));
}

// Frames from several threads on one connection are exchanged one at a time: each sender gets its reply.
TEST(NetTransport, SendersAreSerialised)
{
    Connected c;
    c.scu.SetAction([](CFakeScu& scu, const Bytes& frame) {
        // Echo the sender's data word back, in two pieces to give a racing sender its chance.
        scu.Write(Frame('m', 'k', {0x4001, uint16_t(frame[12] | frame[13] << 8)}), {7});
    });
    const int threads = 4, rounds = 10;
    std::vector<int> wrong(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r)
            {
                uint16_t id = uint16_t(t * 100 + r);
                Sent s = Send(*c.net, Frame('M', 'K', {0x4001, id}));
                if (s.result != 0 || s.reply.size() != 16 || (s.reply[12] | s.reply[13] << 8) != id)
                    ++wrong[t];
            }
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(wrong, std::vector<int>(threads, 0));
}

TEST(NetDiscovery, FindsTheAnsweringScuAndIgnoresOtherDatagrams)
{
    CFakeScu scu;
    std::unique_ptr<CINetrova> net(InitNetrovaIf());
    cameraInformation* cam = reinterpret_cast<cameraInformation*>(1);
    EXPECT_EQ(net->getAvailableCams(&cam, 0), 0);
    EXPECT_EQ(cam, nullptr);
    EXPECT_EQ(net->getAvailableCams(nullptr, 0), -90);

    scu.SetDiscoveryAnswers({DiscoveryAnswer(1, 7500, 0x11, 11), DiscoveryAnswer(2, 7500, 0x22),
                             DiscoveryAnswer(1, 7600, 0x12345678), DiscoveryAnswer(1, 7700, 0x33)});
    EXPECT_EQ(net->detectCameras(2000, kLoopback, scu.DiscoveryPort(), nullptr), 1);
    ASSERT_EQ(scu.DiscoveryRequestBytes().size(), 1u);
    EXPECT_EQ(scu.DiscoveryRequestBytes()[0], (Bytes{0x01, 0x10, 0x00, 0x00}));
    ASSERT_EQ(net->getAvailableCams(&cam, 0), 1);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->ullAddress, uint64_t(inet_addr("127.0.0.1")));
    EXPECT_EQ(cam->ullAddress & 0xFF, 127u); // first octet in the low byte
    EXPECT_EQ(cam->usPort, 7600);
    EXPECT_EQ(cam->uiParam0, 0x12345678u);
    EXPECT_EQ(net->getAvailableCams(&cam, 1), -90);

    // Only ignored answers: nothing stored within the time-out.
    scu.SetDiscoveryAnswers({DiscoveryAnswer(1, 7500, 0, 11), DiscoveryAnswer(2, 7500, 0)});
    EXPECT_EQ(net->detectCameras(300, kLoopback, scu.DiscoveryPort(), nullptr), 0);
    EXPECT_EQ(net->getAvailableCams(&cam, 0), 1);
}

TEST(NetDiscovery, RefusesInvalidAddressesWithoutSending)
{
    CTestLogSink sink;
    std::unique_ptr<CINetrova> net(InitNetrovaIf());
    char limited[] = "255.255.255.255", bad[] = "scu.local";
    EXPECT_EQ(net->detectCameras(100, limited, 7500, nullptr), -1);
    EXPECT_TRUE(sink.Contains("Error: no valid IP address\n"));
    EXPECT_EQ(net->detectCameras(100, bad, 7500, nullptr), -1);
    EXPECT_EQ(net->detectCameras(100, nullptr, 7500, nullptr), -1);
}

TEST(NetDiscovery, WithACallbackTheRequestIsSentAndNoAnswerRead)
{
    CFakeScu scu;
    scu.SetDiscoveryAnswers({DiscoveryAnswer(1, 7500, 0)});
    std::unique_ptr<CINetrova> net(InitNetrovaIf());
    CRecorder cb;
    EXPECT_EQ(net->detectCameras(1000, kLoopback, scu.DiscoveryPort(), &cb), 0);
    for (int i = 0; i < 100 && scu.DiscoveryRequests() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(scu.DiscoveryRequests(), 1);
    cameraInformation* cam = nullptr;
    EXPECT_EQ(net->getAvailableCams(&cam, 0), 0);
}

TEST(NetDiscovery, CameraTableStopsAtItsHundredRecords)
{
    CTestLogSink sink;
    CFakeScu scu;
    std::unique_ptr<CINetrova> net(InitNetrovaIf());
    for (int i = 0; i < 100; ++i)
    {
        scu.SetDiscoveryAnswers({DiscoveryAnswer(1, uint16_t(8000 + i), 0)});
        ASSERT_EQ(net->detectCameras(2000, kLoopback, scu.DiscoveryPort(), nullptr), i + 1);
    }
    scu.SetDiscoveryAnswers({DiscoveryAnswer(1, 9999, 0)});
    EXPECT_EQ(net->detectCameras(2000, kLoopback, scu.DiscoveryPort(), nullptr), 0);
    EXPECT_TRUE(sink.Contains("Camera table full"));
    cameraInformation* cam = nullptr;
    EXPECT_EQ(net->getAvailableCams(&cam, 99), 100);
    EXPECT_EQ(cam->usPort, 8099);
    EXPECT_EQ(net->getAvailableCams(&cam, 100), -90);
}

TEST(NetTransport, UnsupportedChannels)
{
    std::unique_ptr<CINetrova> net(InitNetrovaIf());
    EXPECT_EQ(net->connectTraceMsgChannel(nullptr), -1);
    EXPECT_EQ(net->connectEvtMsgChannel(nullptr), -1);
}
