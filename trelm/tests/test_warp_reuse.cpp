// A configuration that changes nothing the warps are built from keeps them: the same record again (the calibration
// data at another address too) keeps the warps and makes the same page; any single change of what a build reads
// (a calibration byte, also rewritten at the same address, the window, the page size, the direction, the document
// height, a filter file's path or its bytes) builds them again and makes the page a new processor makes of that
// configuration; a refused preparation is never kept.
#include "streamprocessor.h"

#include "logging.h"
#include "support/collecting_sink.h"
#include "support/fake_provider.h"
#include "support/python_oracle.h"

#include "ParamName.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>

namespace
{
constexpr int kFull = 70, kRawHeight = 52, kWidth = 64;
const char* kKept = "[trelm] Warps kept";
// Shift records that map the window onto the page; the second differs from the first in its shifts only.
const char* kRecordA =
    R"("type":6,"variant":0,"pitch_x":279.3,"pitch_y":30.0,"shift1":0.3,"shift2":0.6,"image_size":[70.0,52.0],"res":[599.9,300.0])";
const char* kRecordB =
    R"("type":6,"variant":0,"pitch_x":279.3,"pitch_y":30.0,"shift1":0.5,"shift2":0.2,"image_size":[70.0,52.0],"res":[599.9,300.0])";

// Raw lines enough for the window and any margin the warps ask for; a scan takes as many as its raw area has.
constexpr int kRawLines = kRawHeight + 2 * 64;

std::vector<unsigned char> RawScan(unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> raw(size_t(kFull) * kRawLines * 3);
    for (size_t i = 0; i < raw.size(); ++i)
    {
        const size_t pixel = i / 3, x = pixel % kFull, y = pixel / kFull;
        raw[i] = static_cast<unsigned char>(
            (40 + x * 3 + y * 2 + (i % 3) * 30 + ((x / 5 + y / 4) % 2) * 60 + rng() % 16) % 256);
    }
    return raw;
}

class WarpReuse : public ::testing::Test
{
protected:
    void SetUp() override
    {
        set_log_sink(&sink);
        blobA = MakeBlob(kRecordA);
        blobB = MakeBlob(kRecordB);
        WriteFilter("x.xml", 3);
        WriteFilter("y.xml", 4);
        WriteFilter("y2.xml", 9);
    }
    void TearDown() override
    {
        set_log_sink(nullptr);
    }

    std::string MakeBlob(const char* record)
    {
        const std::string path = std::string(TRELM_ORACLES) + "/geo_reference.py";
        const std::string script = "import runpy, sys\nsys.argv = ['" + path + "'] + sys.argv[1:]\nrunpy.run_path('" +
                                   path + "', run_name='__main__')\n";
        std::ostringstream params;
        params << "{\"kind\":\"record\",\"roi\":[3,2],\"raw\":[" << kFull << "," << kRawHeight << "],\"dst\":["
               << kWidth << ",48],\"full_width\":" << kFull << ",\"colour\":true,\"scan_direction\":0,\"family\":8,"
               << "\"even_start\":0,\"high_res\":0,\"dpi\":[300,300]," << record << "}";
        trelmtest::Python(folder, script, {"make", folder.Path().string(), params.str()});
        return trelmtest::ReadFile(folder.Folder() + "cal.bin");
    }

    // A dewarp filter file of a few taps a row.
    void WriteFilter(const std::string& file, unsigned seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(-0.2, 0.7);
        std::ostringstream xml;
        xml.precision(17);
        xml << "<filter><Function><name/>";
        for (int r = 0; r < 256; ++r)
        {
            xml << "<row><label/>";
            for (int k = 0; k < 1 + (r * 7 + int(seed)) % 5; ++k)
                xml << "<tap>" << u(rng) << "</tap>";
            xml << "</row>";
        }
        xml << "</Function></filter>";
        std::ofstream(folder.Folder() + file) << xml.str();
    }

    process_config Config(const std::string& blob)
    {
        process_config c;
        c.general.scanner_kind = 8;
        c.general.full_scan_area = RECT{0, 0, kFull - 1, 999};
        c.general.roi_area = RECT{3, 2, 3 + kFull - 1, 2 + kRawHeight - 1};
        c.general.document_height = 35.0f;
        c.general.dst_size = SIZE{kWidth, 48};
        c.general.src_format = 1;
        c.general.dst_format = 1;
        c.general.resolution = conf_vector2d_t(300, 300);
        c.general.use_filter_dewarping = 1;
        c.general.filter_x_path = folder.Folder() + "x.xml";
        c.general.filter_y_path = folder.Folder() + "y.xml";
        c.use_usm = 1;
        c.usm.strength = 700;
        c.usm.threshold = 3;
        c.cac.calibration_data_blob = reinterpret_cast<const unsigned char*>(blob.data());
        c.cac.calibration_data_size = uint32_t(blob.size());
        return c;
    }

    size_t Kept()
    {
        return sink.Count(kKept);
    }

    korvatest::CTempFolder folder{"trelm-warp-reuse"};
    korvatest::CTempFolder registry{"trelm-warp-reuse-registry"};
    korvatest::CScopedEnvironment registryDir{"KORVA_REGISTRY_DIR", registry.Path().string()};
    korvatest::CScopedEnvironment confBase{"KORVA_USER_CONF_BASE", registry.Path().string()};
    trelmtest::CollectingSink sink;
    std::string blobA, blobB;
    const std::vector<unsigned char> raw = RawScan(11);
};

// One processor and its provider, scanning page after page.
struct Scanner
{
    Scanner()
    {
        processor.set_provider(&provider);
    }

    // The page of a scan with the configuration set just before (the result of set_config in configured).
    std::vector<unsigned char> Page(const process_config& c, const std::vector<unsigned char>& raw,
                                    int* configured = nullptr)
    {
        const int result = processor.set_config(c);
        if (configured)
            *configured = result;
        if (result != 0)
            return {};
        unsigned width = 0, height = 0, channels = 0, bytes = 0;
        EXPECT_EQ(processor.get_dest_image_data(width, height, channels, bytes), 0);
        tagRECT area{};
        processor.get_required_raw_area(area);
        const size_t lines = size_t(area.bottom - area.top + 1);
        EXPECT_LE(lines, size_t(kRawLines));
        const std::vector<unsigned char> scan(
            raw.begin(), raw.begin() + std::ptrdiff_t(std::min(lines, size_t(kRawLines)) * kFull * 3));
        std::vector<unsigned char> page(bytes, 0x5A);
        EXPECT_EQ(processor.start_processing(page.data(), bytes, c.general.scan_direction,
                                             double(c.general.document_height), 0),
                  0);
        provider.Feed(scan, trelmtest::RandomPlan(scan.size(), 300, 17, 0, false), 5,
                      [this] { processor.on_new_buffer(); });
        EXPECT_TRUE(provider.WaitForReports(++scans));
        provider.StopFeeding();
        EXPECT_EQ(provider.Reports().back(), unsigned(TRELM_COMPLETE));
        return page;
    }

    trelmtest::CFakeProvider provider;
    stream_processor processor{2};
    size_t scans = 0;
};
} // namespace

TEST_F(WarpReuse, TheSameConfigurationKeepsTheWarpsAndMakesTheSamePage)
{
    const process_config c = Config(blobA);
    Scanner scanner;
    const std::vector<unsigned char> first = scanner.Page(c, raw);
    EXPECT_EQ(Kept(), 0u);
    const size_t written =
        size_t(std::count_if(first.begin(), first.end(), [](unsigned char v) { return v != 0 && v != 0x5A; }));
    EXPECT_GT(written, first.size() / 2);

    // The same record, then a copy of it with the calibration data at another address.
    EXPECT_EQ(scanner.Page(c, raw), first);
    EXPECT_EQ(Kept(), 1u);
    const std::string copy = blobA;
    EXPECT_EQ(scanner.Page(Config(copy), raw), first);
    EXPECT_EQ(Kept(), 2u);

    Scanner fresh;
    EXPECT_EQ(fresh.Page(c, raw), first);
}

TEST_F(WarpReuse, ASingleChangeBuildsTheWarpsAgain)
{
    struct Change
    {
        const char* name;
        std::function<void(process_config&)> apply;
        bool pageChanges;
    };
    const Change changes[] = {
        {"calibration data",
         [this](process_config& c) {
             c.cac.calibration_data_blob = reinterpret_cast<const unsigned char*>(blobB.data());
         },
         true},
        {"window origin",
         [](process_config& c) {
             c.general.roi_area.left += 1;
             c.general.roi_area.right += 1;
         },
         true},
        {"page height", [](process_config& c) { c.general.dst_size.cy = 40; }, true},
        {"direction", [](process_config& c) { c.general.scan_direction = 1; }, true},
        {"document height", [](process_config& c) { c.general.document_height = 36.0f; }, false},
        {"filter path", [this](process_config& c) { c.general.filter_y_path = folder.Folder() + "y2.xml"; }, true},
        {"filter dewarping off", [](process_config& c) { c.general.use_filter_dewarping = 0; }, true},
        // More margin: the window's lines lie further on in the raw scan.
        {"raw lines' reach", [](process_config& c) { c.raw_lines.reach = 1.5; }, true},
    };
    ASSERT_EQ(blobA.size(), blobB.size());
    ASSERT_NE(blobA, blobB);
    for (const Change& change : changes)
    {
        SCOPED_TRACE(change.name);
        Scanner scanner;
        const std::vector<unsigned char> before = scanner.Page(Config(blobA), raw);
        process_config c = Config(blobA);
        change.apply(c);
        const size_t kept = Kept();
        const std::vector<unsigned char> after = scanner.Page(c, raw);
        EXPECT_EQ(Kept(), kept);
        Scanner fresh;
        EXPECT_EQ(after, fresh.Page(c, raw));
        if (change.pageChanges)
        {
            EXPECT_NE(after, before);
        }
        // Back to the first configuration: built again, the first page.
        EXPECT_EQ(scanner.Page(Config(blobA), raw), before);
        EXPECT_EQ(Kept(), kept);
    }
}

TEST_F(WarpReuse, CalibrationDataOrAFilterFileRewrittenInPlaceBuildsAgain)
{
    Scanner scanner, fresh;
    std::string blob = blobA;
    const process_config c = Config(blob);
    const std::vector<unsigned char> before = scanner.Page(c, raw);

    // The same address and size, other bytes.
    std::copy(blobB.begin(), blobB.end(), &blob[0]);
    const size_t kept = Kept();
    const std::vector<unsigned char> rewritten = scanner.Page(c, raw);
    EXPECT_EQ(Kept(), kept);
    EXPECT_NE(rewritten, before);
    EXPECT_EQ(rewritten, fresh.Page(Config(blobB), raw));

    // The same path, other filter taps.
    std::ifstream other(folder.Folder() + "y2.xml", std::ios::binary);
    std::ostringstream bytes;
    bytes << other.rdbuf();
    std::ofstream(folder.Folder() + "y.xml", std::ios::binary) << bytes.str();
    const std::vector<unsigned char> refiltered = scanner.Page(c, raw);
    EXPECT_EQ(Kept(), kept);
    EXPECT_NE(refiltered, rewritten);
    Scanner third;
    EXPECT_EQ(refiltered, third.Page(c, raw));
}

TEST_F(WarpReuse, ARefusedPreparationIsNotKept)
{
    Scanner scanner;
    process_config c = Config(blobA);
    c.general.filter_x_path = folder.Folder() + "later.xml";
    int configured = 0;
    scanner.Page(c, raw, &configured);
    EXPECT_EQ(configured, int(TRELM_NO_CALIBRATION));
    scanner.Page(c, raw, &configured);
    EXPECT_EQ(configured, int(TRELM_NO_CALIBRATION));

    // Data that is refused twice is built (and refused) twice.
    std::string damaged = blobA.substr(0, 40);
    process_config d = Config(damaged);
    EXPECT_EQ(scanner.processor.set_config(d), int(TRELM_BUSY));
    EXPECT_EQ(scanner.processor.set_config(d), int(TRELM_BUSY));
    EXPECT_EQ(Kept(), 0u);

    // Once the file is there the same record works and makes the page of a new processor.
    WriteFilter("later.xml", 3);
    const std::vector<unsigned char> page = scanner.Page(c, raw, &configured);
    EXPECT_EQ(configured, 0);
    EXPECT_EQ(Kept(), 0u);
    Scanner fresh;
    EXPECT_EQ(page, fresh.Page(c, raw));
}

// Where the scan's raw lines lie (raw_lines' first line and pitch) is no input of a build: a place that changes
// keeps the warps and only prepares them again for it (where they read is the line warp's, held against its
// Python reference), and makes the page a new processor makes of that configuration; back to the planned place,
// the first page again.
TEST_F(WarpReuse, TheRawLinesPlaceKeepsTheWarpsAndMakesThePageOfANewProcessor)
{
    const struct
    {
        const char* name;
        double first, pitch;
        bool filters;
    } places[] = {{"a line on", 1.0, 0.0, true},
                  {"a third of a line back, closer", -0.33, 0.9996, false},
                  {"a quarter line on, farther", 0.25, 1.0007, true}};
    for (const auto& place : places)
    {
        SCOPED_TRACE(place.name);
        process_config planned = Config(blobA);
        planned.general.use_filter_dewarping = place.filters ? 1 : 0;
        planned.raw_lines.reach = 1.0;
        Scanner scanner;
        const std::vector<unsigned char> before = scanner.Page(planned, raw);
        process_config c = planned;
        c.raw_lines.first = place.first;
        c.raw_lines.pitch = place.pitch;
        const size_t kept = Kept();
        const std::vector<unsigned char> page = scanner.Page(c, raw);
        EXPECT_EQ(Kept(), kept + 1);
        EXPECT_NE(page, before);
        Scanner fresh;
        EXPECT_EQ(page, fresh.Page(c, raw));
        EXPECT_EQ(scanner.Page(planned, raw), before);
        EXPECT_EQ(Kept(), kept + 2);
    }
}
