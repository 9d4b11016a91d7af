// The emulated SCU's output ports and its own white balance over a loopback connection: lamps and output words
// kept as written and read back by "PX"; a white balance that ends after its delay with the white-counter event
// and leaves the gains of the gain law in the settings reply, and one switched off in time that leaves nothing.
#include "support/EmulatorSession.h"
#include "support/HostPorts.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace scuemu_test;

namespace
{
class EmulatorPorts : public ::testing::Test
{
protected:
    void Start(uint32_t whiteBalanceMs)
    {
        scuemu::Options options;
        options.whiteBalanceMs = whiteBalanceMs;
        std::vector<std::unique_ptr<CUdpPeer>> peers;
        std::string error;
        emulator = StartWithHostPorts(options, {3}, peers, &error);
        ASSERT_TRUE(emulator) << error;
        events = std::move(peers[0]);
        ASSERT_TRUE(client.Connect("127.0.0.2", emulator->CommandPort()));
    }
    void TearDown() override
    {
        client.Close();
        emulator.reset();
    }
    Bytes Exchange(const Bytes& frame)
    {
        EXPECT_TRUE(client.Send(frame));
        return client.ReadFrame();
    }
    // The tag word that answers id in a reply (0 when there is none).
    static uint16_t TagWord(const Bytes& reply, uint16_t id)
    {
        for (size_t at = 10; at + 4 <= reply.size(); at += 2)
            if ((WordAt(reply, at) & 0x1FFF) == id)
                return WordAt(reply, at);
        return 0;
    }
    // The type of the next event, 0 when none comes within waitMs.
    uint16_t NextEvent(int waitMs = kWaitMs)
    {
        const auto e = events->Receive(waitMs);
        return e && e->size() >= 6 ? WordAt(*e, 4) : 0;
    }

    std::unique_ptr<scuemu::Emulator> emulator;
    std::unique_ptr<CUdpPeer> events;
    CLoopbackClient client;
};
} // namespace

TEST_F(EmulatorPorts, LampsAndOutputWordsAreKeptAndReadBack)
{
    Start(100);
    // Lamps 1 and 3 on; word A gets bits set and one cleared, word B three bits of which one is cleared again.
    ASSERT_EQ(ReplyLettersOf(Exchange(MakeFrame(
                  "BX", {0x2000 | 48, 49, 0x2000 | 304, 305, 0x4000 | 55, 0x1234, 0x4000 | 56, 0x0004, 0x4000 | 57,
                         0xFFFF, 0x4000 | 58, 0x0002}))),
              "bx");
    emulator->WithState([](scuemu::SState& s) {
        EXPECT_EQ(s.ports.lamps, (std::array<bool, 4>{true, false, true, false}));
        EXPECT_EQ(s.ports.wordA, 0x1230);
        EXPECT_EQ(s.ports.wordB, 0x5);
    });
    const Bytes px = Exchange(MakeFrame("PX", {48, 49, 304, 305, 57, 55}));
    EXPECT_EQ(TagWord(px, 48), 0x2000 | 48);
    EXPECT_EQ(TagWord(px, 49), 49);
    EXPECT_EQ(TagWord(px, 304), 0x2000 | 304);
    EXPECT_EQ(TagWord(px, 305), 305);
    EXPECT_EQ(FindTag(px, 0, 55), std::vector<uint16_t>{0x1230});
    EXPECT_EQ(FindTag(px, 0, 57), std::vector<uint16_t>{0x5});

    // The set and clear pair of a full write leaves exactly the word written.
    Exchange(MakeFrame("BX", {0x4000 | 55, 0x00F0, 0x4000 | 56, 0xFF0F, 0x4000 | 57, 0, 0x4000 | 58, 0xFFFF}));
    const Bytes again = Exchange(MakeFrame("PX", {57, 55}));
    EXPECT_EQ(FindTag(again, 0, 55), std::vector<uint16_t>{0x00F0});
    EXPECT_EQ(FindTag(again, 0, 57), std::vector<uint16_t>{0});
}

TEST_F(EmulatorPorts, AWhiteBalanceEndsWithItsEventAndLeavesTheGainsOfTheGainLaw)
{
    Start(50);
    const std::vector<uint16_t> setValues{900, 900, 800, 800, 700, 600};
    std::vector<uint16_t> mk{0x8000 | 450, 6};
    mk.insert(mk.end(), setValues.begin(), setValues.end());
    ASSERT_EQ(ReplyLettersOf(Exchange(MakeFrame("MK", mk))), "mk");
    emulator->WithState([](scuemu::SState& s) { s.camera.whiteStripLevel = {307, 307, 300, 300, 250, 0}; });

    ASSERT_EQ(ReplyLettersOf(Exchange(MakeFrame("BX", {0x2000 | 32}))), "bx");
    EXPECT_EQ(NextEvent(), 6);

    // Linear gain 10^((5.76 + 0.0359 g) / 20) takes the strip level to the set value; a channel whose strip
    // gives no light keeps its gain.
    const double levels[6] = {307, 307, 300, 300, 250, 0};
    std::vector<uint16_t> expected;
    for (int i = 0; i < 6; ++i)
        expected.push_back(levels[i] == 0 ? 100
                                          : uint16_t(std::lround((20 * std::log10(setValues[i] / levels[i]) - 5.76) /
                                                                 0.0359)));
    const Bytes pk = Exchange(MakeFrame("PK", {}));
    EXPECT_EQ(FindTag(pk, 520, 448), expected);
    EXPECT_EQ(FindTag(pk, 520, 615), expected);
    emulator->WithState([](scuemu::SState& s) {
        EXPECT_EQ(s.camera.whiteBalancesDone, 1u);
        EXPECT_FALSE(s.camera.whiteBalanceRunning);
    });
}

TEST_F(EmulatorPorts, AWhiteBalanceSwitchedOffInTimeSendsNothingAndKeepsTheGains)
{
    Start(60000);
    Exchange(MakeFrame("BX", {0x2000 | 32}));
    Exchange(MakeFrame("BX", {32}));
    EXPECT_EQ(NextEvent(200), 0);
    emulator->WithState([](scuemu::SState& s) {
        EXPECT_EQ(s.camera.whiteBalancesBroken, 1u);
        EXPECT_EQ(s.camera.whiteBalancesDone, 0u);
    });
    EXPECT_EQ(FindTag(Exchange(MakeFrame("PK", {})), 520, 448), (std::vector<uint16_t>(6, 100)));
}
