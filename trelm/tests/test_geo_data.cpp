// The calibration geometry reader on calibration data written by Python: warp-field blobs (1 and 3 channels),
// mesh-row blobs of a dot grid, shift records (types 5 and 6, 350 and 351 dpi, 600 and 599.9 dpi resolution,
// with and without variant). The slots built, their fields and their prepared rows are checked by an
// independent Python computation.
#include "geo_data.h"

#include "logging.h"
#include "support/collecting_sink.h"
#include "support/python_oracle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using libkesp::vector2t_t;

namespace
{
struct GeoCase
{
    const char* name;
    std::string json; // parameters of the oracle
    int family, srcFormat, scanDirection, highRes, evenStart;
    double dpiX, dpiY;
};

void PrintTo(const GeoCase& c, std::ostream* os)
{
    *os << c.name;
}

// The raw line length: a warp-field record's fields cover lines of 7500 pixels, the other kinds take any.
int FullWidth(const std::string& kind)
{
    return kind == "fields" ? 7500 : 70;
}

// The common geometry: window origin (3, 2), raw template 70 x 52, page 64 x 48, raw line length as above.
std::string Params(const GeoCase& c, const std::string& kind)
{
    std::ostringstream o;
    o << "{\"kind\":\"" << kind << "\",\"roi\":[3,2],\"raw\":[70,52],\"dst\":[64,48],\"full_width\":" << FullWidth(kind)
      << ","
      << "\"colour\":" << (c.srcFormat == 4 ? "false" : "true") << ",\"scan_direction\":" << c.scanDirection
      << ",\"family\":" << c.family << ",\"even_start\":" << c.evenStart << ",\"high_res\":" << c.highRes
      << ",\"dpi\":[" << c.dpiX << "," << c.dpiY << "]," << c.json << "}";
    return o.str();
}

const char* Kind(const GeoCase& c)
{
    return std::string(c.name).rfind("fields", 0) == 0 ? "fields"
           : std::string(c.name).rfind("mesh", 0) == 0 ? "mesh"
                                                       : "record";
}

class CalibrationReader : public ::testing::TestWithParam<GeoCase>
{
protected:
    std::string Oracle()
    {
        const std::string path = std::string(TRELM_ORACLES) + "/geo_reference.py";
        return "import runpy, sys\nsys.argv = ['" + path + "'] + sys.argv[1:]\nrunpy.run_path('" + path +
               "', run_name='__main__')\n";
    }
    korvatest::CTempFolder folder{"trelm-geo"};
    korvatest::CTempFolder registry{"trelm-geo-registry"};
    korvatest::CScopedEnvironment registryDir{"KORVA_REGISTRY_DIR", registry.Path().string()};
};

process_config Config(const GeoCase& c, const unsigned char* blob, uint32_t size, int fullWidth = 70)
{
    process_config config;
    config.general.scanner_kind = c.family;
    config.general.full_scan_area = RECT{0, 0, fullWidth - 1, 999};
    config.general.roi_area = RECT{3, 2, 72, 53};
    config.general.scan_direction = c.scanDirection;
    config.general.document_height = 35.0f;
    config.general.dst_size = SIZE{64, 48};
    config.general.src_format = c.srcFormat;
    config.general.resolution = conf_vector2d_t(c.dpiX, c.dpiY);
    config.general.high_resolution = c.highRes;
    config.destagger.even_start = c.evenStart;
    config.cac.calibration_data_blob = blob;
    config.cac.calibration_data_size = size;
    return config;
}
} // namespace

TEST_P(CalibrationReader, BuildsTheSlotsAndFieldsOfThePythonReference)
{
    const GeoCase& c = GetParam();
    const std::string kind = Kind(c);
    trelmtest::Python(folder, Oracle(), {"make", folder.Path().string(), Params(c, kind)});
    const std::string bytes = trelmtest::ReadFile(folder.Folder() + "cal.bin");
    process_config config =
        Config(c, reinterpret_cast<const unsigned char*>(bytes.data()), uint32_t(bytes.size()), FullWidth(kind));

    geo_data geo;
    geo.determine_scanner_type(config);
    EXPECT_EQ(geo.scanner_type, kind == "mesh" ? 1 : 0);
    ASSERT_EQ(geo.prepare_cac_scaling(config, vector2t_t<int>(70, 52), vector2t_t<int>(64, 48)), 0);
    std::ofstream slots(folder.Folder() + "slots.txt");
    for (int s = 0; s < 6; ++s)
    {
        warp12_t* w = geo.warps[s];
        if (!w)
            continue;
        slots << s << "\n";
        const data_buffer_t& blob = w->field().get_data();
        std::ofstream(folder.Folder() + "slot" + std::to_string(s) + ".blob", std::ios::binary)
            .write(reinterpret_cast<const char*>(blob.get_buffer()), blob.get_size());
        std::vector<int32_t> values;
        for (const row_struct_t& r : w->rows())
        {
            for (int v : {r.y_first, r.y_last, r.x_first, r.x_last, r.first, r.last, r.lowest_src, r.highest_src})
                values.push_back(v);
            for (const row_segment_t& seg : r.segments)
                for (int32_t v : {seg.x, seg.y, seg.dx, seg.dy})
                    values.push_back(v);
        }
        std::ofstream(folder.Folder() + "slot" + std::to_string(s) + ".rows", std::ios::binary)
            .write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * 4));
        // Every warp runs on the raw lines of its scan (the staggered ones on their halves) into the page: the
        // window's, and the margin's before and after them.
        const int F = FullWidth(kind), halves = geo.staggered ? 2 : 1, lines = 52 + 2 * geo.margin;
        std::vector<unsigned char> raw(size_t(F) * lines, 100), line(64);
        raster_descriptor_t src(vector2t_t<int>(F / halves, lines), 1), dst(vector2t_t<int>(64 / halves, 48), 1);
        src.data_pointer = raw.data();
        src.line_stride = F * 8;
        EXPECT_EQ(w->engage(src, dst, 10, 10, line.data(), false, false), 0u) << "slot " << s;
        int lo = -7, hi = -7;
        EXPECT_EQ(w->get_src_input_range(10, lo, hi), -1);
        EXPECT_EQ(lo, w->rows()[10].lowest_src);
        EXPECT_EQ(hi, w->rows()[10].highest_src);
    }
    slots.close();
    EXPECT_EQ(trelmtest::Python(folder, Oracle(), {"check", folder.Path().string()}), "ok\n");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CalibrationReader,
    ::testing::Values(
        GeoCase{"fields_grey", "\"channels\":1,\"height\":35.0", 8, 4, 0, 0, 0, 300, 300},
        GeoCase{"fields_colour_mirrored", "\"channels\":3,\"height\":35.0", 8, 1, 1, 0, 0, 300, 300},
        GeoCase{"fields_colour_inverted_family2", "\"channels\":3,\"height\":35.0,\"inverted\":true", 2, 2, 0, 0, 0,
                300, 300},
        GeoCase{"mesh_colour", "\"mesh\":[700,500]", 8, 1, 0, 0, 0, 300, 300},
        GeoCase{"mesh_colour_staggered_mirrored", "\"mesh\":[700,250]", 8, 1, 1, 1, 1, 400, 400},
        GeoCase{"mesh_grey_staggered", "\"mesh\":[700,250]", 8, 4, 0, 1, 0, 400, 400},
        GeoCase{
            "record_type5_350dpi_variant1",
            R"("type":5,"variant":1,"pitch_x":100.0,"pitch_y":80.0,"shift1":0.7,"shift2":-0.4,"image_size":[700.6,500.2],"res":[600.0,600.0])",
            8, 1, 0, 1, 0, 350, 350},
        GeoCase{
            "record_type5_351dpi_staggered",
            R"("type":5,"variant":1,"pitch_x":100.0,"pitch_y":80.0,"shift1":0.7,"shift2":-0.4,"image_size":[700.6,500.2],"res":[600.0,600.0])",
            8, 1, 0, 1, 0, 351, 351},
        GeoCase{
            "record_type5_large_grid_old_layout",
            R"("type":5,"variant":null,"pitch_x":120.0,"pitch_y":270.0,"shift1":0.5,"shift2":-0.5,"image_size":[1000.0,1700.0],"res":[600.0,600.0])",
            8, 2, 1, 1, 1, 400, 400},
        GeoCase{
            "record_type6_plain_599_9",
            R"("type":6,"variant":0,"pitch_x":90.0,"pitch_y":60.0,"shift1":0.3,"shift2":0.6,"image_size":[700.0,500.0],"res":[599.9,300.0])",
            8, 1, 0, 0, 0, 400, 300},
        GeoCase{
            "record_type2_factor2_grey",
            R"("type":2,"variant":0,"pitch_x":90.0,"pitch_y":60.0,"shift1":0.3,"shift2":0.6,"image_size":[700.0,500.0],"res":[600.0,300.0])",
            8, 4, 0, 0, 0, 300, 300}),
    [](const ::testing::TestParamInfo<GeoCase>& info) { return info.param.name; });

TEST(CalibrationReaderFailures, DataThatCannotMakeWarpsLeavesNone)
{
    korvatest::CTempFolder registry("trelm-geo-registry");
    korvatest::CScopedEnvironment registryDir("KORVA_REGISTRY_DIR", registry.Path().string());
    GeoCase c{"x", "", 8, 1, 0, 0, 0, 300, 300};
    geo_data geo;
    // Another tag: no warps, 0.
    const unsigned char other[16] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(geo.prepare_cac_scaling(Config(c, other, 16), vector2t_t<int>(70, 52), vector2t_t<int>(64, 48)), 0);
    // A warp-field blob promising a stream it does not hold, and a shift record cut inside its lists.
    std::string truncatedBlob("\x79\xFE\x72\xBC\x3A\x8E\xD6\x7E\x03\x00\x00\x00\xFF\xFF\x00\x00", 16);
    std::string shortRecord("\xEA\x6D\x91\x64\x27\x99\xD7\x7E\x01\x00\x00\x00\x09\x00\x00\x00", 16);
    for (const std::string& bad : {truncatedBlob, shortRecord})
    {
        process_config config = Config(c, reinterpret_cast<const unsigned char*>(bad.data()), uint32_t(bad.size()));
        EXPECT_EQ(geo.prepare_cac_scaling(config, vector2t_t<int>(70, 52), vector2t_t<int>(64, 48)),
                  int(geo_data::bad_data));
        for (warp12_t* w : geo.warps)
            EXPECT_EQ(w, nullptr);
    }
    // No blob and no file in the module folder.
    geo.set_module_path(registry.Folder() + "nowhere");
    EXPECT_EQ(geo.prepare_cac_scaling(Config(c, nullptr, 0), vector2t_t<int>(70, 52), vector2t_t<int>(64, 48)),
              int(geo_data::no_file));
}

// A warp-field record on a scan whose raw lines are not the 7500 pixels its fields cover is refused, naming why:
// its warps could not run on those lines, and the page would stay blank.
TEST(CalibrationReaderFailures, AWarpFieldRecordForOtherRawLinesIsRefusedWithItsReason)
{
    korvatest::CTempFolder folder("trelm-geo-fields");
    korvatest::CScopedEnvironment registryDir("KORVA_REGISTRY_DIR", folder.Path().string());
    const std::string path = std::string(TRELM_ORACLES) + "/geo_reference.py";
    const std::string oracle = "import runpy, sys\nsys.argv = ['" + path + "'] + sys.argv[1:]\nrunpy.run_path('" +
                               path + "', run_name='__main__')\n";
    GeoCase c{"fields_colour", "\"channels\":3,\"height\":0.0", 8, 1, 0, 0, 0, 300, 300};
    trelmtest::Python(folder, oracle, {"make", folder.Path().string(), Params(c, "fields")});
    const std::string bytes = trelmtest::ReadFile(folder.Folder() + "cal.bin");
    trelmtest::CollectingSink sink;
    set_log_sink(&sink);
    geo_data geo;
    for (int width : {70, 5400, 7501})
    {
        SCOPED_TRACE(width);
        const process_config config =
            Config(c, reinterpret_cast<const unsigned char*>(bytes.data()), uint32_t(bytes.size()), width);
        EXPECT_EQ(geo.prepare_cac_scaling(config, vector2t_t<int>(70, 52), vector2t_t<int>(64, 48)),
                  int(geo_data::bad_data));
        for (warp12_t* w : geo.warps)
            EXPECT_EQ(w, nullptr);
        EXPECT_EQ(sink.Count("[trelm] Calibration data refused: the warp-field record covers raw lines of 7500 "
                             "pixels, this scan's raw lines are " +
                             std::to_string(width) + " pixels"),
                  1u);
    }
    set_log_sink(nullptr);
}

TEST(CalibrationReaderFailures, FilterDewarpingNeedsBothFilterFilesWhole)
{
    korvatest::CTempFolder folder("trelm-geo-filters");
    korvatest::CScopedEnvironment registryDir("KORVA_REGISTRY_DIR", folder.Path().string());
    std::string row = "<r><l/><t>0.5</t><t>0.5</t></r>", rows;
    for (int r = 0; r < 256; ++r)
        rows += row;
    std::ofstream(folder.Folder() + "whole.xml") << "<f><Function><n/>" << rows << "</Function></f>";
    std::ofstream(folder.Folder() + "gap.xml")
        << "<f><Function><n/>" << row << "<r><l/></r>" << rows << "</Function></f>";
    // A mesh-row blob: the filter tables are read before anything else of it.
    const unsigned char mesh[8] = {0x93, 0x4B, 0x3C, 0x6F, 0xBB, 0x97, 0x5A, 0x43};
    GeoCase c{"x", "", 8, 1, 0, 0, 0, 300, 300};
    struct
    {
        const char* x;
        const char* y;
        int result;
    } cases[] = {{"whole.xml", "missing.xml", geo_data::no_filter_file},
                 {"missing.xml", "whole.xml", geo_data::no_filter_file},
                 {"whole.xml", "gap.xml", geo_data::bad_data},
                 {"whole.xml", "whole.xml", geo_data::bad_data}}; // the tables load, the blob then ends
    for (const auto& f : cases)
    {
        process_config config = Config(c, mesh, 8);
        config.general.use_filter_dewarping = 1;
        config.general.filter_x_path = folder.Folder() + f.x;
        config.general.filter_y_path = folder.Folder() + f.y;
        geo_data geo;
        EXPECT_EQ(geo.prepare_cac_scaling(config, vector2t_t<int>(70, 52), vector2t_t<int>(64, 48)), f.result)
            << f.x << " " << f.y;
        EXPECT_EQ(geo.x_filter_rows.size(), 256u);
    }
}

namespace
{
// A shift record of the Corvale's calibration at 300 dpi: 8 x 6 dots 85 and 80 pixels apart over a 700 x 500 chart
// scan, the first outer row lagging rows pixels behind green and the second leading by as much, each row bowing
// its own amount along the scan at the line's ends.
std::string BowedRecord(double rows, double firstBow, double secondBow)
{
    std::string out;
    const auto put = [&](const void* v, size_t n) { out.append(static_cast<const char*>(v), n); };
    const uint64_t tag = 0x7ED7992764916DEAull;
    const uint32_t version = 1;
    put(&tag, 8);
    put(&version, 4);
    for (const double sign : {-1.0, 1.0}) // the second list first
    {
        const uint32_t n = 48;
        put(&n, 4);
        for (int j = 0; j < 6; ++j)
            for (int i = 0; i < 8; ++i)
            {
                const double x = 30.0 + i * 85.0, u = (x - 350.0) / 350.0;
                const double item[4] = {x, 20.0 + j * 80.0, 0.0,
                                        sign * rows + (sign > 0 ? firstBow : secondBow) * u * u};
                put(item, sizeof item);
            }
    }
    const double tail[4] = {700.0, 500.0, 300.0, 300.0};
    const int32_t kind[2] = {5, 1};
    put(tail, sizeof tail);
    put(kind, sizeof kind);
    return out;
}
} // namespace

// At 600 dpi each outer row's warps keep the row's bow across the line (a fit of its shifts along the scan only
// took the bow's mean for every node), and the odd/even offset of the halves, a part of the rows' distance, is
// taken where the rows do not bow: the same for bowed rows as for straight ones.
TEST(ShiftRecordAt600Dpi, TheOuterRowsKeepTheirBowAndTheHalvesTheirOffset)
{
    korvatest::CTempFolder registry("trelm-geo-registry");
    korvatest::CScopedEnvironment registryDir("KORVA_REGISTRY_DIR", registry.Path().string());
    const GeoCase c{"bowed", "", 8, 1, 0, 1, 0, 600, 600};
    const std::string straight = BowedRecord(8.0, 0.0, 0.0), bowed = BowedRecord(8.0, 1.2, -0.8);
    geo_data a, b;
    ASSERT_EQ(a.prepare_cac_scaling(
                  Config(c, reinterpret_cast<const unsigned char*>(straight.data()), uint32_t(straight.size())),
                  vector2t_t<int>(70, 52), vector2t_t<int>(64, 48)),
              0);
    ASSERT_EQ(
        b.prepare_cac_scaling(Config(c, reinterpret_cast<const unsigned char*>(bowed.data()), uint32_t(bowed.size())),
                              vector2t_t<int>(70, 52), vector2t_t<int>(64, 48)),
        0);
    ASSERT_TRUE(a.staggered && b.staggered);
    for (int s = 0; s < 6; ++s)
        ASSERT_TRUE(a.warps[s] && b.warps[s]) << "slot " << s;
    // Slots 0 and 1: the first outer row's halves; 4 and 5 the second's; 3 green's odd half. The record's lines
    // are 300 dpi ones, the fields' 600 dpi ones: twice the shifts.
    for (unsigned gy = 0; gy < 19; ++gy)
        for (unsigned gx = 0; gx < 19; ++gx)
        {
            const double u = gx / 9.0 - 1.0;
            const auto y = [&](const geo_data& g, int s) { return g.warps[s]->field().get_offset_at(gx, gy).y; };
            for (int s : {0, 1})
                EXPECT_NEAR(y(b, s) - y(a, s), -2 * 1.2 * u * u, 1e-9) << "slot " << s << " node " << gx << "," << gy;
            for (int s : {4, 5})
                EXPECT_NEAR(y(b, s) - y(a, s), 2 * 0.8 * u * u, 1e-9) << "slot " << s << " node " << gx << "," << gy;
            EXPECT_NEAR(y(b, 3), y(a, 3), 1e-9) << "node " << gx << "," << gy;
            EXPECT_NEAR(y(a, 1) - y(a, 0), y(a, 3) - y(a, 2), 1e-9) << "node " << gx << "," << gy;
        }
}
