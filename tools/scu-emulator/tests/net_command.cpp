// The emulator over a real loopback TCP connection: frames in, transcript, exact reply bytes, and the
// fault switches (error replies, segmented, withheld and raw replies, disconnects).
#include "scuemu/Emulator.h"
#include "scuemu/Frame.h"
#include "support/EmulatorSession.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

using namespace scuemu_test;

namespace
{
const Bytes kGoldenPk = {0x4B, 0x50, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4C, 0x50};
const Bytes kGoldenBx = {0x58, 0x42, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x1A, 0x43, 0x02, 0x00, 0x77, 0x85};
// Reply "bx" without data: bytes 'x', 'b', count 1, checksum 0x6278 + 1.
const Bytes kGoldenBxReply = {0x78, 0x62, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x79, 0x62};
// Error reply with one record: code 5, text "Motor".
const Bytes kGoldenError = {0x65, 0x66, 0x17, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0x00,
                            0x4D, 0x6F, 0x74, 0x6F, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB5, 0x45};

} // namespace

TEST_F(EmulatorNet, GoldenFramesGiveTranscriptAndExactReplies)
{
    const Bytes pkReply = Exchange(kGoldenPk);
    EXPECT_EQ(ReplyLettersOf(pkReply), "pk");
    EXPECT_TRUE(ChecksumRight(pkReply));
    EXPECT_EQ(Exchange(kGoldenBx), kGoldenBxReply);

    ASSERT_TRUE(m_emulator->WaitForFrames(2, kWaitMs));
    const std::vector<scuemu::TranscriptEntry> transcript = m_emulator->Transcript();
    ASSERT_EQ(transcript.size(), 2u);
    EXPECT_EQ(transcript[0].letters, "PK");
    EXPECT_TRUE(transcript[0].tags.empty());
    EXPECT_EQ(transcript[0].raw, kGoldenPk);
    EXPECT_EQ(transcript[1].letters, "BX");
    EXPECT_EQ(transcript[1].tags, std::vector<uint16_t>{0x431A});
    EXPECT_EQ(transcript[1].raw, kGoldenBx);

    std::ifstream file(m_transcriptPath);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "PK\nBX 431A=2\n");

    m_emulator->ClearTranscript();
    EXPECT_TRUE(m_emulator->Transcript().empty());
}

TEST_F(EmulatorNet, SettingsReplyCarriesIdentityAndWrittenSettings)
{
    // Device type (long tag 4) and its text (block 5) in container 1801, settings in container 520.
    const Bytes before = Exchange(kGoldenPk);
    ASSERT_TRUE(ChecksumRight(before));
    const auto type = FindTag(before, 1801, 4);
    ASSERT_TRUE(type);
    EXPECT_EQ((*type)[0] | ((*type)[1] << 16), 15000);
    EXPECT_TRUE(FindTag(before, 1801, 5));
    EXPECT_TRUE(FindTag(before, 0, 263)); // firmware version, found without a container
    // The settings it keeps from power-on: the emulated Corvale's integration time.
    EXPECT_EQ(FindTag(before, 520, 586), (std::vector<uint16_t>{450000 & 0xFFFF, 450000 >> 16}));

    // "MK" with long 586 = 70000 and block 615 of 6 gains; "BX" with long tag 4 = 14300.
    const Bytes mk = MakeFrame("MK", {0x6000 | 586, 70000 & 0xFFFF, 70000 >> 16, 0x8000 | 615, 6, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(ReplyLettersOf(Exchange(mk)), "mk");
    EXPECT_EQ(ReplyLettersOf(Exchange(MakeFrame("BX", {0x6000 | 4, 14300, 0}))), "bx");

    const Bytes after = Exchange(kGoldenPk);
    ASSERT_TRUE(ChecksumRight(after));
    EXPECT_EQ(FindTag(after, 520, 586), (std::vector<uint16_t>{70000 & 0xFFFF, 70000 >> 16}));
    EXPECT_EQ(FindTag(after, 520, 615), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(FindTag(after, 1801, 4), (std::vector<uint16_t>{14300, 0}));
}

TEST_F(EmulatorNet, ErrorReplies)
{
    // Exact golden bytes for one record; the default form puts the code in record 0, history after it.
    m_emulator->SetErrorReplyRecords("BX", {{5, "Motor"}});
    EXPECT_EQ(Exchange(kGoldenBx), kGoldenError);
    EXPECT_EQ(ReplyLettersOf(Exchange(kGoldenPk)), "pk"); // only the named command

    m_emulator->SetErrorReply("PK", 0x10007, {{3, "older error"}});
    const Bytes reply = Exchange(kGoldenPk);
    ASSERT_EQ(reply.size(), 14u + 2 * 42);
    EXPECT_TRUE(ChecksumRight(reply));
    EXPECT_EQ(reply[0], 'e');
    EXPECT_EQ(reply[1], 'f');
    EXPECT_EQ(WordAt(reply, 10), 2);
    EXPECT_EQ(WordAt(reply, 12), 7); // the wire field holds 16 bits
    EXPECT_EQ(WordAt(reply, 12 + 42), 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(reply.data() + 12 + 42 + 2), "older error");

    m_emulator->ClearErrorReplies();
    EXPECT_EQ(Exchange(kGoldenBx), kGoldenBxReply);
}

TEST_F(EmulatorNet, WrongChecksumIsAnsweredWithAnErrorReply)
{
    Bytes bad = kGoldenBx;
    bad.back() ^= 0x10;
    const Bytes reply = Exchange(bad);
    EXPECT_EQ(ReplyLettersOf(reply), "fe");
    EXPECT_TRUE(ChecksumRight(reply));
    EXPECT_EQ(WordAt(reply, 12), 1);
    ASSERT_TRUE(m_emulator->WaitForFrames(1, kWaitMs));
    EXPECT_EQ(m_emulator->Transcript()[0].raw, bad);
}

TEST_F(EmulatorNet, SegmentedRepliesArriveWhole)
{
    // Replies cut into writes of several sizes (1446: one full host segment) arrive whole and in order.
    struct Case
    {
        size_t segment;
        size_t replyBytes;
    };
    for (const Case& c : std::vector<Case>{{1446, 3000}, {1000, 2500}, {7, 300}, {1, 40}})
    {
        Bytes raw(c.replyBytes);
        for (size_t i = 0; i < raw.size(); ++i)
            raw[i] = static_cast<uint8_t>(i * 7 + c.segment);
        m_emulator->SetRawReply("PX", raw);
        m_emulator->SetReplySegmentSize(c.segment);
        ASSERT_TRUE(m_client.Send(MakeFrame("PX", {21})));
        EXPECT_EQ(m_client.ReadExact(raw.size()), raw) << "segment " << c.segment;
        EXPECT_EQ(Exchange(kGoldenBx), kGoldenBxReply) << "segment " << c.segment;
    }
}

TEST_F(EmulatorNet, FramesByteByByteAndBackToBack)
{
    // One byte per write, then two frames in one write: every frame answered in order.
    for (uint8_t b : kGoldenBx)
        ASSERT_TRUE(m_client.Send({b}));
    EXPECT_EQ(m_client.ReadFrame(), kGoldenBxReply);
    Bytes two = kGoldenBx;
    two.insert(two.end(), kGoldenPk.begin(), kGoldenPk.end());
    ASSERT_TRUE(m_client.Send(two));
    EXPECT_EQ(m_client.ReadFrame(), kGoldenBxReply);
    EXPECT_EQ(ReplyLettersOf(m_client.ReadFrame()), "pk");
}

TEST_F(EmulatorNet, WithheldRepliesAndRawReplies)
{
    m_emulator->SetWithholdReplies(true);
    ASSERT_TRUE(m_client.Send(kGoldenPk));
    ASSERT_TRUE(m_emulator->WaitForFrames(1, kWaitMs));
    bool closed = false;
    EXPECT_TRUE(m_client.ReadSome(200, &closed).empty());
    EXPECT_FALSE(closed);

    // Answering again: the next reply is that of the next frame, nothing late from the withheld one.
    m_emulator->SetWithholdReplies(false);
    EXPECT_EQ(Exchange(kGoldenBx), kGoldenBxReply);

    m_emulator->SetRawReply("BX", {0x01, 0x02, 0x03});
    ASSERT_TRUE(m_client.Send(kGoldenBx));
    EXPECT_EQ(m_client.ReadExact(3), (Bytes{0x01, 0x02, 0x03}));
    m_emulator->ClearRawReplies();
    EXPECT_EQ(Exchange(kGoldenBx), kGoldenBxReply);
}

TEST_F(EmulatorNet, DisconnectAfterFrames)
{
    // n = 2: two frames answered, then closed; the switch then is off and a new connection is served.
    m_emulator->SetDisconnectAfterFrames(2);
    EXPECT_EQ(Exchange(kGoldenBx), kGoldenBxReply);
    EXPECT_EQ(Exchange(kGoldenBx), kGoldenBxReply);
    EXPECT_TRUE(m_client.WaitClosed());

    ASSERT_TRUE(Connect(m_client));
    EXPECT_EQ(Exchange(kGoldenBx), kGoldenBxReply);

    // n = 0: the next frame is not answered, the connection closes.
    m_emulator->SetDisconnectAfterFrames(0);
    ASSERT_TRUE(m_client.Send(kGoldenPk));
    EXPECT_TRUE(m_client.ReadFrame().empty());
    EXPECT_TRUE(m_client.WaitClosed());

    ASSERT_TRUE(Connect(m_client));
    EXPECT_EQ(Exchange(kGoldenBx), kGoldenBxReply);
    EXPECT_EQ(m_emulator->ConnectionCount(), 3);
    EXPECT_EQ(m_emulator->Transcript().size(), 5u);
}

TEST_F(EmulatorNet, BadHeaderDropsOnlyThatConnection)
{
    // Count 0 cannot start a frame: the connection is closed; others are unaffected.
    CLoopbackClient other;
    ASSERT_TRUE(Connect(other));
    Bytes zero = kGoldenPk;
    zero[2] = 0;
    ASSERT_TRUE(m_client.Send(zero));
    EXPECT_TRUE(m_client.WaitClosed());
    ASSERT_TRUE(other.Send(kGoldenBx));
    EXPECT_EQ(other.ReadFrame(), kGoldenBxReply);
}

TEST_F(EmulatorNet, StopEndsConnectionsAndFreesThePort)
{
    // A frame half received while stopping: Stop returns, the client sees the close, the port is free.
    ASSERT_TRUE(m_client.Send(Bytes(kGoldenBx.begin(), kGoldenBx.begin() + 7)));
    const uint16_t port = m_emulator->CommandPort();
    m_emulator->Stop();
    EXPECT_TRUE(m_client.WaitClosed());
    CLoopbackClient late;
    EXPECT_FALSE(late.Connect("127.0.0.2", port));
    m_emulator->Stop(); // twice is harmless
}

TEST_F(EmulatorNet, CommandHandlerReplacesTheBuiltInOne)
{
    m_emulator->SetCommandHandler("PK", [](const scuemu::CFrame& command) {
        return MakeFrame("pk", {static_cast<uint16_t>(command.Data().size()), 0x1234});
    });
    EXPECT_EQ(Exchange(MakeFrame("PK", {7, 8})), MakeFrame("pk", {2, 0x1234}));
    m_emulator->SetCommandHandler("PK", {});
    EXPECT_TRUE(FindTag(Exchange(kGoldenPk), 1801, 4));
}
