// Processed pages through the driver's C interface against the scanner API with its stream processor and the SCU
// emulator (a random page image, a geometric reference record in flash, the white reference off): the plain-C
// harness scans colour and grey pages at 300 dpi, in speed mode (the API's brightness alone) and in quality mode
// with brightness 15 (the driver's own brightness pass). Each page is then scanned once more in this process
// through the API object of the same runnable tree, with the scan parameters the driver's option table gives, on
// the same emulator: both raw streams are the same bytes, and the driver's page is the API's own page with red
// and blue in order and the driver's brightness pass. The driver's page saved with CTiff reads back in libtiff
// and ImageMagick.
#include "DriverScanParameters.h"
#include "HarnessFixture.h"
#include "OwnedImage.h"
#include "ParamName.h"
#include "PythonScript.h"
#include "TiffTesting.h"
#include "TreeApi.h"
#include "support/Recorders.h"

#include "Corvale/scannerDriverDefs.h"
#include "Corvale/tiff.h"
#include "KORVA/IKorva.h"
#include "scuemu/CorvaleGeoRef.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

using drivertest::CTreeApi;
using drivertest::DriverHarness;
using drivertest::SHarnessRun;
using testing::HasSubstr;
using namespace korva;

// The API's stream processor keeps its configuration record, packed to 4 bytes, until the process ends: the
// pointers of its text fields may lie off the 8-byte grid that a sanitizer build's leak check scans, and are
// pointers all the same.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options()
{
    return "use_unaligned=1";
}

namespace
{
constexpr int kTopUm = 50000;    // PARAM_TOP
constexpr int kHeightUm = 20000; // PARAM_HEIGHT

struct SPageCase
{
    std::string name;
    int mode; // PARAM_MODE
    int highQuality;
    int brightness;
};

bool Colour(const SPageCase& c)
{
    return c.mode == SCAN_MODE_COLOR;
}

// The scan parameters the driver sets up for the case, over the window of kTopUm and kHeightUm.
SCAN_PARAM DriverParameters(const SPageCase& c)
{
    return drivertest::DriverScanParameters(Colour(c), c.highQuality != 0, c.brightness, kTopUm / 1000.0f,
                                            (kTopUm + kHeightUm) / 1000.0f);
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A random colour image for the emulator's bed, which repeats it in both directions.
void WriteRandomPage(const std::filesystem::path& path)
{
    const int width = 1201, height = 397;
    std::vector<char> rgb(size_t(width) * height * 3);
    std::mt19937 random(20261227);
    for (char& b : rgb)
        b = char(random());
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    out.write(rgb.data(), std::streamsize(rgb.size()));
}

// The API's page as the driver hands it on: red and blue exchanged when it came blue first, every sample times
// the driver's brightness factor (truncated, at most 255) when it brightens the page itself; packed lines.
std::vector<uint8_t> AsTheDriverDelivers(const IMG& image, const SPageCase& c)
{
    const size_t pitch =
        image.effLinePitch > 0 ? size_t(image.effLinePitch) : size_t(image.width) * size_t(image.pixelpitch);
    const size_t line = size_t(image.width) * size_t(image.numColorChannels);
    const bool swap = image.ColChannelUsage == CCH_BGR && image.numColorChannels == 3;
    const bool brighten = c.brightness != 0 && c.highQuality != 0;
    const double factor = c.brightness < 0 ? 1.0 + c.brightness / 30.0 : 1.0 + c.brightness / 15.0;
    std::vector<uint8_t> out;
    out.reserve(line * size_t(image.height));
    for (int y = 0; y < image.height; ++y)
    {
        const uint8_t* row = image.pImg + size_t(y) * pitch;
        for (size_t i = 0; i < line; ++i)
        {
            const size_t at = swap ? i - i % 3 + (2 - i % 3) : i;
            const int v = row[at];
            out.push_back(brighten ? uint8_t(std::min(255, int(v * factor))) : uint8_t(v));
        }
    }
    return out;
}

// Where the first pixels of two pages differ, for the failure text.
std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t lineBytes)
{
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i] && differing++ == 0)
            first = i;
    if (differing == 0)
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    return std::to_string(differing) + " samples differ, the first in line " + std::to_string(first / lineBytes) +
           " at sample " + std::to_string(first % lineBytes) + ": " + std::to_string(a[first]) + " against " +
           std::to_string(b[first]);
}

class DriverPages : public DriverHarness, public testing::WithParamInterface<SPageCase>
{
protected:
    std::filesystem::path File(const std::string& name) const
    {
        return tree.Folder() / name;
    }
};

TEST_P(DriverPages, ThePageIsTheApisOwnPageSavedWithItsPixels)
{
    const SPageCase& c = GetParam();
    const bool colour = Colour(c);
    WriteRandomPage(File("page.ppm"));
    {
        const std::vector<uint8_t> record = scuemu::corvale::DefaultGeoRef();
        std::ofstream(File("georef.bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(record.data()), std::streamsize(record.size()));
    }
    StartEmulator(15000, [&](scuemu::Options& o) {
        o.georefPath = File("georef.bin").string();
        o.stream.imagePath = File("page.ppm").string();
        o.stream.dumpPrefix = File("sent").string();
        o.stream.timeFactor = 10.0;
    });
    ASSERT_TRUE(emulator);

    // The driver's page through the C interface.
    const std::string raw = File("driver.raw").string();
    const SHarnessRun run =
        tree.Run({"open", "callbacks", "option:114:0", "option:109:" + std::to_string(c.mode),
                  "option:131:" + std::to_string(c.highQuality), "option:120:" + std::to_string(c.brightness),
                  "option:104:" + std::to_string(kTopUm), "option:106:" + std::to_string(kHeightUm), "scan:" + raw,
                  "counts", "close"});
    ASSERT_EQ(run.exitCode, 0) << run.log;
    ASSERT_TRUE(run.Has("StartScan 0")) << run.log;
    int width = 0, height = 0, channels = 0, pitch = 0, linePitch = 0, usage = -1;
    double dpi = 0, dpiVert = 0;
    ASSERT_EQ(std::sscanf(run.Line("page ").c_str(), "page %d %d %d %d %d %d %lf %lf", &width, &height, &channels,
                          &pitch, &linePitch, &usage, &dpi, &dpiVert),
              8)
        << run.log;
    // The options' geometry: the bed's 457.2 mm across, kHeightUm down (whole lines of the window at the scan
    // resolution along the scan, 200 dpi in speed mode), at 300 dpi.
    EXPECT_EQ(width, 5400);
    EXPECT_NEAR(height, kHeightUm / 25400.0 * 300.0, 1.5);
    EXPECT_EQ(channels, colour ? 3 : 1);
    EXPECT_EQ(dpi, 300.0);
    EXPECT_EQ(dpiVert, 300.0);
    if (colour)
    {
        EXPECT_EQ(usage, int(CCH_RGB));
    }
    EXPECT_TRUE(run.Has("states 4 1")) << "the page reported once, then ready";
    int finished = 0, progress = 0, last = 0;
    ASSERT_EQ(std::sscanf(run.Line("callbacks finished").c_str(), "callbacks finished %d progress %d last %d",
                          &finished, &progress, &last),
              3);
    EXPECT_EQ(finished, 1);
    EXPECT_GE(progress, 1);
    EXPECT_EQ(last, 100) << "the scan's progress ends complete";
    EXPECT_TRUE(run.Has("Close 0"));
    if (!colour)
    {
        EXPECT_THAT(run.log, HasSubstr("Reading new config from file: " + File("PARAM/Corvale_GREY.cfg").string()));
        EXPECT_THAT(run.log, testing::ContainsRegex("New dewarp filter set sucessfully|Found that necessary filter "
                                                    "is loaded"));
    }
    const std::vector<uint8_t> driverPage = ReadFile(raw);
    ASSERT_EQ(driverPage.size(), size_t(width) * size_t(height) * size_t(channels));

    // The API's own page for the same parameters, on the same emulator.
    {
        CTreeApi api(tree.Folder(), tree.RegistryFolder());
        ASSERT_TRUE(api.Up()) << api.Log();
        if (!colour)
        {
            // The grey mode file's own filter, beside it, is the one the grey mode scans with.
            std::string filter;
            api.LoadMode("Corvale_GREY.cfg", "BiLin.xml", &filter);
            EXPECT_EQ(filter, File("PARAM/BiLin.xml").string());
            EXPECT_TRUE(std::filesystem::exists(filter));
        }
        IMG image{};
        std::vector<uint8_t> apiBuffer;
        ASSERT_EQ(api.Scan(DriverParameters(c), image, apiBuffer), 0u) << api.Log();
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
        EXPECT_EQ(image.numColorChannels, channels);
        EXPECT_EQ(image.pixelpitch, pitch);
        EXPECT_EQ(image.effLinePitch, linePitch);
        const std::vector<uint8_t> expected = AsTheDriverDelivers(image, c);
        EXPECT_TRUE(expected == driverPage) << FirstDifference(driverPage, expected, size_t(width) * size_t(channels));
    }
    const std::vector<uint8_t> first = ReadFile(File("sent.1")), second = ReadFile(File("sent.2"));
    EXPECT_FALSE(first.empty());
    EXPECT_TRUE(first == second) << "the raw streams of the two scans differ";
    EXPECT_FALSE(std::filesystem::exists(File("sent.3"))) << "one scan each";

    // The driver's page saved with CTiff reads back with its geometry and pixels.
    REQUIRE_TOOL("tiffinfo");
    REQUIRE_TOOL("convert");
    korvatest::COwnedImage saved(width, height, channels, float(dpi));
    std::copy(driverPage.begin(), driverPage.end(), saved.pixels.begin());
    saved.img.ColChannelUsage = CCH_RGB;
    const std::string tif = File(c.name + ".tif").string();
    ASSERT_EQ(CTiff::SaveTiff(tif.c_str(), &saved.img, nullptr, 0, nullptr), 0);
    const tifftest::CommandResult info = tifftest::RunCommand("tiffinfo '" + tif + "'");
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_THAT(info.out,
                HasSubstr("Image Width: " + std::to_string(width) + " Image Length: " + std::to_string(height)));
    EXPECT_THAT(info.out, HasSubstr("Samples/Pixel: " + std::to_string(channels)));
    EXPECT_THAT(info.out, HasSubstr(colour ? "Photometric Interpretation: RGB" : "min-is-black"));
    EXPECT_THAT(info.out, HasSubstr("Resolution: 300"));
    const tifftest::CommandResult identify = tifftest::RunCommand("identify '" + tif + "'");
    ASSERT_EQ(identify.status, 0) << identify.out;
    EXPECT_THAT(identify.out, HasSubstr(std::to_string(width) + "x" + std::to_string(height)));
    const tifftest::Bytes magick = tifftest::MagickPixels(tif, colour);
    EXPECT_TRUE(magick == tifftest::Bytes(driverPage.begin(), driverPage.end())) << FirstDifference(
        std::vector<uint8_t>(magick.begin(), magick.end()), driverPage, size_t(width) * size_t(channels));
}

INSTANTIATE_TEST_SUITE_P(Pages, DriverPages,
                         testing::Values(SPageCase{"ColourSpeed", SCAN_MODE_COLOR, 0, 0},
                                         SPageCase{"GreySpeedBrightnessMinus15", SCAN_MODE_GREY, 0, -15},
                                         SPageCase{"ColourQualityBrightness15", SCAN_MODE_COLOR, 1, 15},
                                         SPageCase{"GreyQualityBrightness15", SCAN_MODE_GREY, 1, 15}),
                         korvatest::CaseName());
} // namespace

namespace
{
// A warp-field calibration record: tag, 3 channels, each the compressed stored form of a 19 x 19 offset-and-factor
// field with every offset (0, 0) and every factor 1.0.
const char* kIdentityWarpRecord = R"PY(
import struct, sys, zlib
import numpy as np
n = 19
field = struct.pack('<Iii', 0x3DA07F69, n, n) + np.zeros(2 * n * n, '<f8').tobytes() + np.ones(n * n, '<f8').tobytes()
compressed = struct.pack('<I', len(field)) + zlib.compress(field)
stream = struct.pack('<I', len(compressed)) + compressed
with open(sys.argv[1], 'wb') as f:
    f.write(struct.pack('<QI', 0x7ED68E3ABC72FE79, 3) + stream * 3)
)PY";
} // namespace

// A warp-field record in the Corvale's flash: its fields cover raw lines of 7500 pixels, the Corvale's are 5400 at
// 300 dpi, so no warp of it could read a line of the scan. The processor refuses it when the scan is set up, and
// the scan does not start; it never delivers a blank page as a good one.
TEST_F(DriverHarness, AWarpFieldRecordTheCorvaleCannotUseRefusesTheScan)
{
    REQUIRE_TOOL("python3");
    const std::filesystem::path record = tree.Folder() / "georef.bin";
    std::string out;
    ASSERT_EQ(korvatest::RunPython(tree.Folder(), kIdentityWarpRecord, {record.string()}, out), 0) << out;
    StartChartEmulator(record.string());
    ASSERT_TRUE(emulator);
    CTreeApi api(tree.Folder(), tree.RegistryFolder());
    ASSERT_TRUE(api.Up()) << api.Log();
    IMG image{};
    std::vector<uint8_t> page;
    const SCAN_PARAM param = drivertest::DriverScanParameters(true, false, 0, 150.0f, 170.0f);
    EXPECT_EQ(api.Scan(param, image, page), MakeErrorWord(ECL_TRELM_ERR, 1008)) << api.Log();
    EXPECT_TRUE(page.empty()) << "a page was scanned";
}

// A Corvale whose flash holds no geometric reference, with no calibration file beside the stream processor either:
// the processor has nothing to correct a page with, and every processed scan is refused as it is set up, saying what
// is missing and how to get it, in the API's error and its log, and in the driver's error text. (A raw scan, the
// geometric calibration's chart scan, still works: the calibration loop calibrates such a scanner.)
TEST_F(DriverHarness, WithoutAGeometricReferenceAProcessedScanIsRefusedNamingWhatIsMissing)
{
    StartChartEmulator(scuemu::kNoGeoRef);
    ASSERT_TRUE(emulator);
    {
        CTreeApi api(tree.Folder(), tree.RegistryFolder());
        ASSERT_TRUE(api.Up()) << api.Log();
        IMG image{};
        std::vector<uint8_t> page;
        const SCAN_PARAM param = drivertest::DriverScanParameters(true, false, 0, 150.0f, 170.0f);
        EXPECT_EQ(api.Scan(param, image, page), MakeErrorWord(ECL_TRELM_ERR, 1006)) << api.Log();
        EXPECT_TRUE(page.empty()) << "a page was scanned";
        DWORD word = 0;
        char text[512] = {};
        api.Api().GetLastError(word, text, sizeof text);
        EXPECT_EQ(word, MakeErrorWord(ECL_TRELM_ERR, 1006));
        EXPECT_THAT(std::string(text), HasSubstr("no geometric reference data")) << text;
        EXPECT_THAT(std::string(text), HasSubstr("run the geometric calibration")) << text;
    }
    // Through the driver: the API's log (the driver's standard error) and the driver's own error report.
    const SHarnessRun run = tree.Run({"open", "option:114:0", "option:104:150000", "option:106:20000",
                                      "scan:" + (tree.Folder() / "page.raw").string(), "close"});
    EXPECT_TRUE(run.Has("StartScan -3")) << run.log;
    EXPECT_THAT(run.log, HasSubstr("No geometric reference data: the SCU's flash space GEO_REF_DATA holds none"))
        << run.log;
    EXPECT_THAT(run.log, HasSubstr("Exception in SetScanParameter: Error in streamproc->set_config: no geometric "
                                   "reference data"))
        << run.log;
    EXPECT_THAT(run.log, HasSubstr("Error nr: 62430 Couldn't set scan parameter")) << run.log;
    EXPECT_THAT(run.log, HasSubstr("Error nr: 0 Error in streamproc->set_config: no geometric reference data"))
        << run.log;
}
