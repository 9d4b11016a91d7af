// The Corvale's identity in the settings reply: variable motor currents (bit 0 of the hardware word, short 1824)
// unless switched off, and never for another model.
#include "scuemu/Emulator.h"
#include "support/LoopbackClient.h"

#include <gtest/gtest.h>

using namespace scuemu_test;

namespace
{
std::optional<std::vector<uint16_t>> HardwareWord(uint32_t model, bool variable)
{
    scuemu::Options options;
    options.basePort = 0;
    options.discoveryPort = 0;
    options.model = model;
    options.variableMotorCurrents = variable;
    scuemu::Emulator emulator(options);
    std::string error;
    EXPECT_TRUE(emulator.Start(&error)) << error;
    CLoopbackClient client;
    EXPECT_TRUE(client.Connect("127.0.0.2", emulator.CommandPort()));
    EXPECT_TRUE(client.Send(MakeFrame("PK", {})));
    const Bytes pk = client.ReadFrame();
    EXPECT_TRUE(ChecksumRight(pk));
    return FindTag(pk, 520, 1824);
}

TEST(CorvaleIdentity, VariableMotorCurrentsUnlessSwitchedOff)
{
    EXPECT_EQ(HardwareWord(15000, true), std::vector<uint16_t>{1});
    EXPECT_EQ(HardwareWord(15000, false), std::vector<uint16_t>{0});
    EXPECT_EQ(HardwareWord(12000, true), std::vector<uint16_t>{0});
}
} // namespace
