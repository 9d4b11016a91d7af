// The geometric calibration record the scanner keeps, through the scanner API against the SCU emulator: a damaged
// record handed to aSetGeometricCorrectionData is refused with its reason and the scanner keeps its old one (and a
// page still comes out); a damaged record already stored fails every processed scan naming the record, through the
// API and the driver, instead of a page processed without its corrections; a geometric calibration on the test chart
// instead of the blob chart fails and stores nothing.
#include "DriverScanParameters.h"
#include "HarnessFixture.h"
#include "TreeApi.h"

#include "scuemu/CorvaleGeoRef.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>

using namespace drivertest;
using namespace korva;
using testing::HasSubstr;

extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options()
{
    return "use_unaligned=1";
}

namespace
{
// Byte offsets in the emulator's shift record (tag, version, then the first stored list's count and items).
constexpr size_t kFirstCount = 12, kFirstItem = 16;

struct SBadRecord
{
    const char* name;
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>& good)> make;
};

void PutDouble(std::vector<uint8_t>& r, size_t at, double v)
{
    std::memcpy(r.data() + at, &v, 8);
}

// The record's image size (two doubles) lies 40 bytes before its end (size, resolution, type, variant).
size_t SizeAt(const std::vector<uint8_t>& r)
{
    return r.size() - 40;
}

const std::vector<SBadRecord>& BadRecords()
{
    static const std::vector<SBadRecord> cases = {
        {"seven bytes", [](const std::vector<uint8_t>& g) { return std::vector<uint8_t>(g.begin(), g.begin() + 7); }},
        {"random bytes",
         [](const std::vector<uint8_t>& g) {
             std::mt19937 random(7);
             std::vector<uint8_t> r(g.size());
             for (uint8_t& b : r)
                 b = uint8_t(random());
             return r;
         }},
        {"truncated",
         [](const std::vector<uint8_t>& g) { return std::vector<uint8_t>(g.begin(), g.begin() + g.size() / 2); }},
        {"NaN position",
         [](const std::vector<uint8_t>& g) {
             std::vector<uint8_t> r = g;
             PutDouble(r, kFirstItem, std::numeric_limits<double>::quiet_NaN());
             return r;
         }},
        {"infinite shift",
         [](const std::vector<uint8_t>& g) {
             std::vector<uint8_t> r = g;
             PutDouble(r, kFirstItem + 16, std::numeric_limits<double>::infinity());
             return r;
         }},
        {"zero image size",
         [](const std::vector<uint8_t>& g) {
             std::vector<uint8_t> r = g;
             PutDouble(r, SizeAt(r), 0.0);
             PutDouble(r, SizeAt(r) + 8, 0.0);
             return r;
         }},
        {"zero resolution",
         [](const std::vector<uint8_t>& g) {
             std::vector<uint8_t> r = g;
             PutDouble(r, SizeAt(r) + 16, 0.0);
             return r;
         }},
        {"count 0xFFFFFFFF",
         [](const std::vector<uint8_t>& g) {
             std::vector<uint8_t> r = g;
             const uint32_t n = 0xFFFFFFFFu;
             std::memcpy(r.data() + kFirstCount, &n, 4);
             return r;
         }},
    };
    return cases;
}

class CalibrationRecords : public DriverHarness
{
protected:
    std::vector<uint8_t> StoredRecord(CTreeApi& api)
    {
        std::vector<uint8_t> bytes(1 << 20);
        size_t n = 0;
        if (api.Api().GetMaintenanceInterface()->GetGeometricCorrectionData(bytes.data(), bytes.size(), n) != 0)
            return {};
        bytes.resize(n);
        return bytes;
    }
};

TEST_F(CalibrationRecords, ABadRecordIsRefusedAndTheOldOneStays)
{
    StartChartEmulator();
    ASSERT_TRUE(emulator);
    {
        CTreeApi api(tree.Folder(), tree.RegistryFolder());
        ASSERT_TRUE(api.Up()) << api.Log();
        const std::vector<uint8_t> good = StoredRecord(api);
        ASSERT_EQ(good, scuemu::corvale::DefaultGeoRef()) << "the emulator's own reference is the scanner's";
        IMaintenance& m = *api.Api().GetMaintenanceInterface();
        for (const SBadRecord& c : BadRecords())
        {
            SCOPED_TRACE(c.name);
            const std::vector<uint8_t> bad = c.make(good);
            EXPECT_EQ(m.aSetGeometricCorrectionData(bad.data(), bad.size(), 1),
                      MakeErrorWord(ECL_ILLEGAL_PARAMS, ERROR_IN_DATA));
            const std::string why = api.LastErrorText();
            EXPECT_THAT(why, HasSubstr("Geometric calibration record refused: ")) << why;
            std::printf("[ figures ] %s: %s\n", c.name, why.c_str());
            EXPECT_EQ(StoredRecord(api), good) << "the old record is kept";
        }
        std::fflush(stdout);
        // The old record still corrects a page.
        IMG image{};
        std::vector<uint8_t> page;
        EXPECT_EQ(api.Scan(DriverScanParameters(true, false, 0, 150.0f, 170.0f), image, page), 0u) << api.Log();
    }
    // A new process through the driver reads the scanner's flash again: the old record is there, and pages come.
    const SHarnessRun run = tree.Run({"open", "option:114:0", "option:104:150000", "option:106:20000",
                                      "scan:" + (tree.Folder() / "page.raw").string(), "close"});
    EXPECT_TRUE(run.Has("StartScan 0")) << run.log;
}

// A damaged record in the scanner's flash (as one uploaded before this check, or damaged there): every processed
// scan is refused at its set-up naming the record, through the API and through the driver.
class StoredBadRecord : public CalibrationRecords, public testing::WithParamInterface<int>
{
};

TEST_P(StoredBadRecord, FailsEveryProcessedScanNamingTheRecord)
{
    const SBadRecord& c = BadRecords()[size_t(GetParam())];
    const std::string file = (tree.Folder() / "bad.geo").string();
    {
        const std::vector<uint8_t> bad = c.make(scuemu::corvale::DefaultGeoRef());
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bad.data()), std::streamsize(bad.size()));
    }
    StartChartEmulator(file);
    ASSERT_TRUE(emulator);
    {
        CTreeApi api(tree.Folder(), tree.RegistryFolder());
        ASSERT_TRUE(api.Up()) << api.Log();
        IMG image{};
        std::vector<uint8_t> page;
        EXPECT_EQ(api.Scan(DriverScanParameters(true, false, 0, 150.0f, 170.0f), image, page),
                  MakeErrorWord(ECL_TRELM_ERR, 1008))
            << api.Log();
        EXPECT_TRUE(page.empty()) << "a page was scanned";
        const std::string why = api.LastErrorText();
        EXPECT_THAT(why, HasSubstr("the geometric calibration record (GEO_REF_DATA, ")) << why;
        EXPECT_THAT(why, HasSubstr("run the geometric calibration")) << why;
    }
    // Every processed scan: a second one fails the same way.
    const std::string page = (tree.Folder() / "page.raw").string();
    const SHarnessRun run = tree.Run({"open", "callbacks", "option:114:0", "option:104:150000", "option:106:20000",
                                      "scan:" + page, "scan:" + page, "counts", "close"});
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "StartScan -3"), 2) << run.log;
    EXPECT_THAT(run.log, HasSubstr("Error nr: 0 Error in streamproc->set_config: the geometric calibration record"))
        << run.log;
    EXPECT_TRUE(run.Has("errors 2 last 0x070003f0")) << run.Line("errors");
}

INSTANTIATE_TEST_SUITE_P(Records, StoredBadRecord, testing::Range(0, int(BadRecords().size())),
                         [](const testing::TestParamInfo<int>& i) {
                             std::string name = BadRecords()[size_t(i.param)].name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// The geometric calibration run on the test chart instead of the blob chart finds no usable grid of dots: it
// fails with the reason and stores nothing (the scanner had no reference before and has none after).
TEST_F(CalibrationRecords, ACalibrationOnTheTestChartFailsAndStoresNothing)
{
    StartEmulator(15000, [&](scuemu::Options& o) {
        o.georefPath = scuemu::kNoGeoRef;
        o.flashPath = (tree.Folder() / "flash.bin").string();
        o.stream.page = "chart";
        o.stream.timeFactor = 20.0;
    });
    ASSERT_TRUE(emulator);
    CTreeApi api(tree.Folder(), tree.RegistryFolder());
    ASSERT_TRUE(api.Up()) << api.Log();
    IMG chart{};
    std::vector<uint8_t> pixels;
    EXPECT_EQ(api.CalibrateGeometry(chart, pixels, 1), MakeErrorWord(ECL_RECOVERABLE, GEO_CAL_ERROR)) << api.Log();
    EXPECT_TRUE(StoredRecord(api).empty()) << "a record was kept";
    std::vector<uint8_t> head;
    EXPECT_TRUE(emulator->ReadFlash(896, 0, 2, head));
    EXPECT_FALSE(head.size() == 2 && head[0] == 0xA0 && head[1] == 0x0A) << "a record was stored in flash";
}
} // namespace
