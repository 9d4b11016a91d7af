// A geometric reference record given to the emulator is served from flash space 2 as the binary block a host
// stores there: magic, space id, name, length, the data padded to even length, the sum of the words.
#include "scuemu/Emulator.h"
#include "support/LoopbackClient.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

using namespace scuemu_test;

namespace
{
struct SGeoRefFile
{
    std::string path = testing::TempDir() + "georef_" + std::to_string(getpid()) + ".bin";
    explicit SGeoRefFile(const Bytes& bytes)
    {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    ~SGeoRefFile()
    {
        std::remove(path.c_str());
    }
};

TEST(EmulatorGeoRef, ServedFromFlashSpaceTwoAsABinaryBlock)
{
    const Bytes record = {0x79, 0xFE, 0x72, 0xBC, 0x3A, 0x8E, 0xD6, 0x7E, 1, 0, 0}; // odd length
    SGeoRefFile file(record);
    scuemu::Options options;
    options.basePort = 0;
    options.discoveryPort = 0;
    options.georefPath = file.path;
    scuemu::Emulator emulator(options);
    std::string error;
    ASSERT_TRUE(emulator.Start(&error)) << error;

    Bytes block;
    ASSERT_TRUE(emulator.ReadFlash(896, 0, 24 + 12 + 2, block));
    // Golden bytes of the block, laid out by hand.
    Bytes expected = {0xA0, 0x0A, 2, 0};
    const std::string name = "GEO_REF_DATA";
    expected.insert(expected.end(), name.begin(), name.end());
    expected.resize(20, 0);
    expected.insert(expected.end(), {11, 0, 0, 0});
    expected.insert(expected.end(), record.begin(), record.end());
    expected.push_back(0); // padding
    uint32_t sum = 0;
    for (size_t i = 0; i < expected.size(); i += 2)
        sum += expected[i] | (expected[i + 1] << 8);
    expected.push_back(uint8_t(sum));
    expected.push_back(uint8_t(sum >> 8));
    EXPECT_EQ(block, expected);

    // A host reads it with "UX" like any other flash bytes.
    CLoopbackClient client;
    ASSERT_TRUE(client.Connect("127.0.0.2", emulator.CommandPort()));
    ASSERT_TRUE(client.Send(MakeFrame("UX", {896, 0, 0, uint16_t(expected.size()), 0, 0})));
    const Bytes reply = client.ReadFrame();
    ASSERT_TRUE(ChecksumRight(reply));
    ASSERT_GE(reply.size(), 12 + expected.size());
    EXPECT_EQ(Bytes(reply.begin() + 10, reply.begin() + 10 + expected.size()), expected);
}

TEST(EmulatorGeoRef, AMissingOrEmptyFileIsRefusedAtStart)
{
    scuemu::Options options;
    options.basePort = 0;
    options.discoveryPort = 0;
    options.georefPath = testing::TempDir() + "no_such_georef.bin";
    std::string error;
    EXPECT_FALSE(scuemu::Emulator(options).Start(&error));
    EXPECT_NE(error.find("cannot read geometric reference"), std::string::npos) << error;
    SGeoRefFile empty(Bytes{});
    options.georefPath = empty.path;
    EXPECT_FALSE(scuemu::Emulator(options).Start(&error));
    EXPECT_NE(error.find("does not fit"), std::string::npos) << error;
}
} // namespace
