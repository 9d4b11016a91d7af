// The emulated SCU's own program and logic over a real loopback connection: the firmware frames are kept and
// answered, the package descriptor and the FPGA design the host writes are what the SCU then reports, and a
// reset goes unanswered and drops the connection.
#include "scuemu/Emulator.h"
#include "support/EmulatorSession.h"

#include <gtest/gtest.h>

using namespace scuemu_test;

namespace
{
// The data words of the block tag that opens a "px" reply.
std::vector<uint16_t> BlockValues(const Bytes& reply)
{
    std::vector<uint16_t> values;
    const size_t words = WordAt(reply, 12);
    for (size_t i = 0; i < words && 14 + 2 * i + 1 < reply.size(); ++i)
        values.push_back(WordAt(reply, 14 + 2 * i));
    return values;
}
} // namespace

TEST_F(EmulatorNet, FirmwareFramesAreKeptInOrderAndNeedARestart)
{
    const Bytes dp1 = Exchange(MakeFrame("DP", {0x1111, 0x2222}));
    EXPECT_EQ(ReplyLettersOf(dp1), "dp");
    EXPECT_TRUE(ChecksumRight(dp1));
    EXPECT_EQ(ReplyLettersOf(Exchange(MakeFrame("DP", {0x3333}))), "dp");
    EXPECT_EQ(ReplyLettersOf(Exchange(MakeFrame("DL", {0xABCD}))), "dl");
    EXPECT_EQ(ReplyLettersOf(Exchange(MakeFrame("DB", {}))), "db");

    m_emulator->WithState([](scuemu::SState& s) {
        EXPECT_EQ(s.firmware.images["DP"], (Bytes{0x11, 0x11, 0x22, 0x22, 0x33, 0x33}));
        EXPECT_EQ(s.firmware.images["DL"], (Bytes{0xCD, 0xAB}));
        EXPECT_TRUE(s.firmware.images["DB"].empty());
        EXPECT_EQ(s.firmware.frames, 4u);
        EXPECT_TRUE(s.firmware.restartNeeded);
    });
}

TEST_F(EmulatorNet, TheWrittenPackageDescriptorAndFpgaDesignAreReported)
{
    std::vector<uint16_t> descriptor(33);
    for (size_t i = 0; i < descriptor.size(); ++i)
        descriptor[i] = static_cast<uint16_t>(0x0100 + i);
    std::vector<uint16_t> bx = {static_cast<uint16_t>(0x8000 | 59), 33};
    bx.insert(bx.end(), descriptor.begin(), descriptor.end());
    EXPECT_EQ(ReplyLettersOf(Exchange(MakeFrame("BX", bx))), "bx");
    const Bytes px59 = Exchange(MakeFrame("PX", {59}));
    EXPECT_EQ(WordAt(px59, 10), 0x8000 | 59);
    EXPECT_EQ(BlockValues(px59), descriptor);

    // A descriptor of another length is not taken.
    Exchange(MakeFrame("BX", {static_cast<uint16_t>(0x8000 | 59), 2, 7, 7}));
    EXPECT_EQ(BlockValues(Exchange(MakeFrame("PX", {59}))), descriptor);

    EXPECT_EQ(ReplyLettersOf(Exchange(MakeFrame("BX", {0x4000 | 60, 1}))), "bx");
    EXPECT_EQ(WordAt(Exchange(MakeFrame("PX", {60})), 12), 1);
    Exchange(MakeFrame("BX", {0x4000 | 60, 7})); // no such design: nothing loaded
    EXPECT_EQ(WordAt(Exchange(MakeFrame("PX", {60})), 12), 1);
    m_emulator->WithState([](scuemu::SState& s) { EXPECT_EQ(s.firmware.fpgaReloads, 1u); });
}

TEST_F(EmulatorNet, AResetIsNotAnsweredAndDropsTheConnection)
{
    Exchange(MakeFrame("BX", {0x4000 | 60, 1, 0x4000 | 794, 2}));
    m_emulator->WithState([](scuemu::SState& s) { s.firmware.restartNeeded = true; });
    ASSERT_TRUE(m_client.Send(MakeFrame("DR", {})));
    EXPECT_TRUE(m_client.WaitClosed());
    m_emulator->WithState([](scuemu::SState& s) {
        EXPECT_EQ(s.firmware.resets, 1u);
        EXPECT_FALSE(s.firmware.restartNeeded);
        EXPECT_EQ(s.camera.fpgaId, 0u);
        EXPECT_EQ(s.camera.liveLog, 0u);
    });
    const auto transcript = m_emulator->Transcript();
    ASSERT_FALSE(transcript.empty());
    EXPECT_EQ(transcript.back().letters, "DR");

    // The SCU takes the next connection as before.
    CLoopbackClient again;
    ASSERT_TRUE(Connect(again));
    ASSERT_TRUE(again.Send(MakeFrame("PX", {60})));
    EXPECT_EQ(ReplyLettersOf(again.ReadFrame()), "px");
}
