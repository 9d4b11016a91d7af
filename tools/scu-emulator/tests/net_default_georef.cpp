// The Corvale's built-in geometric reference: served from flash space 2 as a host's binary block when no record
// is given, its layout and its shifts read by Python from the documented chart and head; none with --georef none;
// other models have none, and one kept in a flash file stays (unless --georef none empties it).
#include "scuemu/BlobChart.h"
#include "scuemu/CorvaleGeoRef.h"
#include "scuemu/Emulator.h"
#include "support/LoopbackClient.h"

#include "PythonScript.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

using namespace scuemu_test;

namespace
{
constexpr uint32_t kGeoRefSector = 896;

scuemu::Options Free(uint32_t model = 15000)
{
    scuemu::Options options;
    options.basePort = 0;
    options.discoveryPort = 0;
    options.model = model;
    return options;
}

// The data of the binary block at the start of space 2, after its header was checked; empty when there is none.
Bytes BlockData(const scuemu::Emulator& emulator)
{
    Bytes header;
    EXPECT_TRUE(emulator.ReadFlash(kGeoRefSector, 0, 24, header));
    if (header.size() != 24 || header[0] != 0xA0 || header[1] != 0x0A || header[2] != 2 || header[3] != 0)
        return {};
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&header[4])), "GEO_REF_DATA");
    const uint32_t length = header[20] | header[21] << 8 | header[22] << 16 | uint32_t(header[23]) << 24;
    Bytes block;
    EXPECT_TRUE(emulator.ReadFlash(kGeoRefSector, 0, 24 + (length + 1) / 2 * 2 + 2, block));
    uint16_t sum = 0;
    for (size_t i = 0; i + 2 < block.size(); i += 2)
        sum = uint16_t(sum + (block[i] | block[i + 1] << 8));
    EXPECT_EQ(block[block.size() - 2] | block[block.size() - 1] << 8, sum);
    return Bytes(block.begin() + 24, block.begin() + 24 + length);
}

TEST(EmulatorDefaultGeoRef, TheCorvaleServesItsBuiltInRecord)
{
    scuemu::Emulator emulator(Free());
    std::string error;
    ASSERT_TRUE(emulator.Start(&error)) << error;
    const Bytes record = BlockData(emulator);
    EXPECT_EQ(record, scuemu::corvale::DefaultGeoRef());

    if (!korvatest::HavePython())
        GTEST_SKIP() << "python3 missing (scripts/install-deps)";
    korvatest::CTempFolder folder("scuemu-georef");
    std::ofstream(folder.Folder() + "record.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(record.data()), std::streamsize(record.size()));
    // The documented layout: tag, version, the blue then the red list, one item per dot of the blob chart in rows,
    // at the dot's green image, with green minus that channel's image; the document's length of the bed at
    // 300 dpi, type 5, variant 1, nothing after. The images from the documented head: red 1.001 and blue 0.999
    // times as large as green about the sensor's middle, red's line bowing 0.05 mm and blue's -0.035 mm at the
    // line's ends; the colour rows 8 lines of 300 dpi apart, blue leading, green one row and red two behind.
    const std::string script = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
tag, version = struct.unpack_from('<QI', data, 0)
assert tag == 0x7ED7992764916DEA and version == 1
at = 12
px = 25.4 / 300
pitch_x, pitch_y = 0.2854330708661417 * 25.4, 0.2909842519685039 * 25.4
x0, y0 = 228.6 - 30 * pitch_x, (364.07 - 46 * pitch_y) / 2
magnification = {'r': 1.001, 'g': 1.0, 'b': 0.999}
bow = {'r': 0.05, 'g': 0.0, 'b': -0.035}
rows_behind = {'r': 2, 'g': 1, 'b': 0}
def image(c, x, y):
    s = 228.6 + (x - 228.6) * magnification[c]
    u = (s - 228.6) / 228.6
    return s / px - 0.5, (y + rows_behind[c] * 8 * px - bow[c] * u * u) / px - 0.5
lists = []
for channel in range(2):
    n, = struct.unpack_from('<I', data, at)
    at += 4
    lists.append([struct.unpack_from('<4d', data, at + 32 * i) for i in range(n)])
    at += 32 * n
assert len(lists[0]) == len(lists[1]) == 61 * 47
i = 0
for r in range(47):
    for k in range(61):
        x, y = x0 + k * pitch_x, y0 + r * pitch_y
        g = image('g', x, y)
        for c, items in (('b', lists[0]), ('r', lists[1])):
            o = image(c, x, y)
            want = (g[0], g[1], g[0] - o[0], g[1] - o[1])
            assert all(abs(a - b) < 1e-6 for a, b in zip(items[i], want)), (c, r, k, items[i], want)
        i += 1
# Red 2.7 pixels outward at the line's ends and 8 lines behind green, blue the other way.
ends = [item for item in lists[1] if item[0] < 200]
assert all(2.4 < dx < 2.6 and -8.1 < dy < -7.4 for _, _, dx, dy in ends), ends[:3]
width, height, dpix, dpiy, kind, variant = struct.unpack_from('<4dii', data, at)
assert (width, height, dpix, dpiy, kind, variant) == (5400, 4300, 300, 300, 5, 1), (width, height, dpix, dpiy)
assert at + 40 == len(data)
print('ok')
)";
    std::string output;
    EXPECT_EQ(korvatest::RunPython(folder.Path(), script, {folder.Folder() + "record.bin"}, output), 0) << output;
}

// The reference follows the head: ideal optics with the rows in line give no shifts.
TEST(EmulatorDefaultGeoRef, AHeadWithoutAberrationsInLineHasNoShifts)
{
    scuemu::Options options = Free();
    options.stream.optics = scuemu::optics::Ideal();
    options.stream.sensor.lineShift = 0;
    scuemu::Emulator emulator(options);
    ASSERT_TRUE(emulator.Start());
    const Bytes record = BlockData(emulator);
    ASSERT_GT(record.size(), 60u);
    uint32_t n = 0;
    std::memcpy(&n, record.data() + 12, 4);
    ASSERT_EQ(record.size(), 60u + 64u * n);
    for (uint32_t i = 0; i < 2 * n; ++i)
    {
        double shift[2];
        std::memcpy(shift, record.data() + 16 + (i < n ? 0 : 4) + 32 * size_t(i) + 16, 16);
        EXPECT_NEAR(shift[0], 0.0, 1e-9);
        EXPECT_NEAR(shift[1], 0.0, 1e-9);
    }
}

// --optics FILE: the channels and the axis it names over the default; a line it cannot use refuses the file.
TEST(EmulatorDefaultGeoRef, AnOpticsFileSetsWhatItNamesAndTheReferenceFollows)
{
    korvatest::CTempFolder folder("scuemu-optics");
    const std::string path = folder.Folder() + "head.optics";
    std::ofstream(path) << "# a stronger red\nred 1.002 0.1\n\naxis 200   # mm\n";
    scuemu::StreamOptions stream;
    std::string error;
    ASSERT_EQ(scuemu::ParseStreamOption("--optics", path.c_str(), stream, &error), 1) << error;
    EXPECT_EQ(stream.optics.lens[0].magnification, 1.002);
    EXPECT_EQ(stream.optics.lens[0].bowMm, 0.1);
    EXPECT_EQ(stream.optics.lens[2].magnification, scuemu::optics::kBlueMagnification) << "blue as the default";
    EXPECT_EQ(stream.optics.axisMm, 200.0);
    for (const char* value : {"ideal", "default"})
        EXPECT_EQ(scuemu::ParseStreamOption("--optics", value, stream, &error), 1) << value;
    EXPECT_TRUE(stream.optics.lens[0].Ideal() == false) << "default after ideal";
    for (const char* bad : {"red 1.5 0\n", "green 1.0\n", "cyan 1.0 0\n", "axis 500\n"})
    {
        std::ofstream(path) << bad;
        EXPECT_EQ(scuemu::ParseStreamOption("--optics", path.c_str(), stream, &error), -1) << bad;
    }

    scuemu::Options options = Free();
    std::ofstream(path) << "red 1.002 0\n";
    ASSERT_EQ(scuemu::ParseStreamOption("--optics", path.c_str(), options.stream, &error), 1) << error;
    scuemu::Emulator emulator(options);
    ASSERT_TRUE(emulator.Start());
    const Bytes record = BlockData(emulator);
    ASSERT_GT(record.size(), 60u);
    uint32_t n = 0;
    std::memcpy(&n, record.data() + 12, 4);
    // The red list's first item (the chart's first dot, left of the axis in the sensor's middle): green minus red x.
    double redDx = 0;
    std::memcpy(&redDx, record.data() + 16 + 32 * size_t(n) + 4 + 16, 8);
    EXPECT_NEAR(redDx, -(scuemu::blobs::DotX(0) - 228.6) * 0.002 * 300 / 25.4, 1e-6);
}

TEST(EmulatorDefaultGeoRef, NoneLeavesSpaceTwoEmptyAlsoInAFlashFileThatHeldOne)
{
    korvatest::CTempFolder folder("scuemu-georef-none");
    scuemu::Options options = Free();
    options.flashPath = folder.Folder() + "flash.bin";
    {
        scuemu::Emulator first(options); // stores the built-in record in the file
        ASSERT_TRUE(first.Start());
        EXPECT_FALSE(BlockData(first).empty());
    }
    options.georefPath = scuemu::kNoGeoRef;
    {
        scuemu::Emulator second(options);
        ASSERT_TRUE(second.Start());
        Bytes header;
        ASSERT_TRUE(second.ReadFlash(kGeoRefSector, 0, 24, header));
        EXPECT_EQ(header, Bytes(24, 0xFF));
        EXPECT_TRUE(second.WriteFlash(kGeoRefSector, 0, {0xA0, 0x0A})); // what a calibration would store
    }
    options.georefPath.clear();
    scuemu::Emulator third(options);
    ASSERT_TRUE(third.Start());
    Bytes kept;
    ASSERT_TRUE(third.ReadFlash(kGeoRefSector, 0, 4, kept));
    EXPECT_EQ(kept, (Bytes{0xA0, 0x0A, 0xFF, 0xFF})) << "the host's own record stays";
}

TEST(EmulatorDefaultGeoRef, OtherModelsHaveNone)
{
    scuemu::Emulator emulator(Free(12000));
    ASSERT_TRUE(emulator.Start());
    Bytes header;
    ASSERT_TRUE(emulator.ReadFlash(kGeoRefSector, 0, 24, header));
    EXPECT_EQ(header, Bytes(24, 0xFF));
}

// What a host stored in space 2 of a flash file is what the next run serves.
TEST(EmulatorDefaultGeoRef, ARecordInTheFlashFileStays)
{
    korvatest::CTempFolder folder("scuemu-georef-flash");
    scuemu::Options options = Free();
    options.flashPath = folder.Folder() + "flash.bin";
    const Bytes stored = {0xA0, 0x0A, 2, 0, 'm', 'i', 'n', 'e'};
    {
        scuemu::Emulator first(options);
        ASSERT_TRUE(first.Start());
        ASSERT_TRUE(first.WriteFlash(kGeoRefSector, 0, stored));
    }
    scuemu::Emulator second(options);
    ASSERT_TRUE(second.Start());
    Bytes read;
    ASSERT_TRUE(second.ReadFlash(kGeoRefSector, 0, stored.size(), read));
    EXPECT_EQ(read, stored);
}
} // namespace
