// The emulated SCU's colour tables and power-on FPGA choice over a loopback connection: a "DD" frame of the
// documented layout is kept byte for byte, one of another length or head is refused with the tables left as
// they were; the power-on choice ("BX" short 63) is kept and read back by "PX".
#include "support/EmulatorSession.h"

#include <gtest/gtest.h>

using namespace scuemu_test;

namespace
{
using CameraTables = EmulatorNet;

// The data words of a "DD" frame: u16 0x314B, bytes 0 and 1, eleven zero words, then the three tables.
std::vector<uint16_t> ColourTableWords(const std::vector<uint8_t>& tables)
{
    std::vector<uint16_t> words = {0x314B, 0x0100};
    words.resize(13, 0);
    for (size_t i = 0; i + 1 < tables.size(); i += 2)
        words.push_back(static_cast<uint16_t>(tables[i] | tables[i + 1] << 8));
    return words;
}

TEST_F(CameraTables, ADdFrameKeepsItsThreeTables)
{
    std::vector<uint8_t> tables(3072);
    for (size_t i = 0; i < tables.size(); ++i)
        tables[i] = static_cast<uint8_t>(i * 5 + i / 1024);
    const std::vector<uint16_t> words = ColourTableWords(tables);
    ASSERT_EQ(words.size(), 1549u);
    ASSERT_EQ(ReplyLettersOf(Exchange(MakeFrame("DD", words))), "dd");
    m_emulator->WithState([&](scuemu::SState& s) {
        EXPECT_EQ(s.camera.colourTables, tables);
        EXPECT_EQ(s.camera.colourTableLoads, 1u);
    });

    // One word short, or another head: refused, and the tables stay.
    std::vector<uint16_t> shortFrame(words.begin(), words.end() - 1);
    EXPECT_EQ(ReplyLettersOf(Exchange(MakeFrame("DD", shortFrame))), "fe");
    std::vector<uint16_t> otherHead = words;
    otherHead[5] = 1;
    EXPECT_EQ(ReplyLettersOf(Exchange(MakeFrame("DD", otherHead))), "fe");
    m_emulator->WithState([&](scuemu::SState& s) {
        EXPECT_EQ(s.camera.colourTables, tables);
        EXPECT_EQ(s.camera.colourTableLoads, 1u);
    });
}

TEST_F(CameraTables, ThePowerOnFpgaIsKeptAndReadBack)
{
    EXPECT_EQ(FindTag(Exchange(MakeFrame("PX", {63})), 0, 63), std::vector<uint16_t>{0xFFFF});
    ASSERT_EQ(ReplyLettersOf(Exchange(MakeFrame("BX", {0x4000 | 63, 1}))), "bx");
    EXPECT_EQ(FindTag(Exchange(MakeFrame("PX", {63})), 0, 63), std::vector<uint16_t>{1});
    m_emulator->WithState([](scuemu::SState& s) { EXPECT_EQ(s.camera.powerOnFpga, 1); });
}
} // namespace
