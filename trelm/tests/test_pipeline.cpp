// Whole scans through the processor against an independent Python reference: calibration data written by Python,
// a raw scan fed from the provider's own thread in random-sized buffers (empty, zero-filled replacement and broken
// ones among them, leftovers queued before the start), and the finished page compared byte for byte for the
// plain, staggered, filter, mesh-row and no-warp cases in both scan directions, with the trailing unsharp mask,
// odd/even correction and colour table. Every scan ends with one report, every lent buffer comes back, and
// nothing is written past the page.
#include "streamprocessor.h"

#include "support/fake_provider.h"
#include "support/python_oracle.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace
{
const char* kLutDefinition = "; output stage only\n"
                             "Rz: Ri\nGz: Gi\nBz: Bi\n"
                             "Rt: Rz\nGt: Gz\nBt: Bz\n"
                             "Ro: 255-Rt\nGo: Gt/2\nBo: Bt*1.5\n";

// The window: raw lines of 70 sensor pixels, 52 lines from (3, 2); the page 64 pixels wide.
constexpr int kFull = 70, kRawHeight = 52, kWidth = 64;
// Raw lines the y filter of WriteFilter (at most 5 taps a row) reads beyond a row's source line.
constexpr int kFilterReach = 5 / 2 + 1;
const short kStitch[4] = {2, 30, 38, 68};

struct PipelineCase
{
    const char* name;
    const char* kind; // calibration data: "record", "mesh" or "none" (another tag)
    const char* json; // the oracle's parameters of the kind
    int srcFormat, dstFormat, scanDirection, highRes;
    double dpi;
    bool filter, usm, oddEven, lut, repair;
    int height = 48;
    int width = kWidth;
};

// Shift records whose measured resolution nearly matches the scan's, so that the warps map into the window.
const char* kPlainRecord =
    R"("type":6,"variant":0,"pitch_x":279.3,"pitch_y":30.0,"shift1":0.3,"shift2":0.6,"image_size":[70.0,52.0],"res":[599.9,300.0])";
// Outer colour rows 8 lines before and after the centre's, as the Corvale's are: the page's first and last lines
// take raw lines from before and after the window.
const char* kRowsApartRecord =
    R"("type":6,"variant":0,"pitch_x":279.3,"pitch_y":30.0,"shift1":8.0,"shift2":-8.0,"image_size":[70.0,52.0],"res":[599.9,300.0])";
const char* kStaggeredRecord =
    R"("type":5,"variant":1,"pitch_x":332.0,"pitch_y":20.0,"shift1":0.7,"shift2":-0.4,"image_size":[70.0,52.0],"res":[600.0,600.0])";
const char* kMesh = R"("mesh":[700,500])";
const char* kStaggeredMesh = R"("mesh":[700,250])";
// A mesh whose first colour's dots lie higher the further right: its warp reads lower rows across the line.
const char* kTiltedMesh = R"("mesh":[700,500],"tilt":-6.0)";

class Pipeline : public ::testing::TestWithParam<PipelineCase>
{
protected:
    std::string Oracle(const std::string& script)
    {
        const std::string path = std::string(TRELM_ORACLES) + "/" + script;
        return "import runpy, sys\nsys.argv = ['" + path + "'] + sys.argv[1:]\nrunpy.run_path('" + path +
               "', run_name='__main__')\n";
    }

    // Filter tables of a few taps each, written as a filter-coefficient file; the rows as JSON for the reference.
    std::string WriteFilter(const std::string& file, unsigned seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(-0.2, 0.7);
        std::ostringstream xml, json;
        xml.precision(17);
        json.precision(17);
        xml << "<filter><Function><name/>";
        json << "[";
        for (int r = 0; r < 256; ++r)
        {
            xml << "<row><label/>";
            json << (r ? "," : "") << "[";
            for (int k = 0; k < 1 + (r * 7 + int(seed)) % 5; ++k)
            {
                const double v = u(rng);
                xml << "<tap>" << v << "</tap>";
                json << (k ? "," : "") << v;
            }
            xml << "</row>";
            json << "]";
        }
        xml << "</Function></filter>";
        json << "]";
        std::ofstream(folder.Folder() + file) << xml.str();
        return json.str();
    }

    korvatest::CTempFolder folder{"trelm-pipeline"};
    korvatest::CTempFolder registry{"trelm-pipeline-registry"};
    korvatest::CScopedEnvironment registryDir{"KORVA_REGISTRY_DIR", registry.Path().string()};
    korvatest::CScopedEnvironment confBase{"KORVA_USER_CONF_BASE", registry.Path().string()};
};

// A raw scan of lines whole lines with structure (ramps, bars) and noise, and some zero bytes of its own.
std::vector<unsigned char> RawScan(int channels, unsigned seed, int lines)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> raw(size_t(kFull) * lines * channels);
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < kFull; ++x)
            for (int c = 0; c < channels; ++c)
            {
                int v = 40 + x * 2 + y * 3 + c * 20 + ((x / 5 + y / 4) % 2) * 60 + int(rng() % 24);
                if (rng() % 97 == 0)
                    v = 0;
                raw[(size_t(y) * kFull + x) * channels + c] = static_cast<unsigned char>(v % 256);
            }
    return raw;
}
} // namespace

TEST_P(Pipeline, PageEqualsTheReference)
{
    const PipelineCase& c = GetParam();
    const bool colour = c.srcFormat != 4;
    const int channels = colour ? 3 : 1;
    const std::string kind = c.kind;

    std::ostringstream params;
    params << "{\"kind\":\"" << kind << "\",\"roi\":[3,2],\"raw\":[" << kFull << "," << kRawHeight << "],\"dst\":["
           << c.width << "," << c.height << "],\"full_width\":" << kFull
           << ",\"colour\":" << (colour ? "true" : "false") << ",\"scan_direction\":" << c.scanDirection
           << ",\"family\":8,\"even_start\":0,\"high_res\":" << c.highRes << ",\"dpi\":[" << c.dpi << "," << c.dpi
           << "],\"filter_reach\":" << (c.filter ? kFilterReach : 0) << "," << c.json << "}";
    std::string blob;
    if (kind == "none")
        blob = std::string("\x01\x02\x03\x04\x05\x06\x07\x08 no warps", 17);
    else
    {
        trelmtest::Python(folder, Oracle("geo_reference.py"), {"make", folder.Path().string(), params.str()});
        blob = trelmtest::ReadFile(folder.Folder() + "cal.bin");
    }

    process_config config;
    config.general.scanner_kind = 8;
    config.general.full_scan_area = RECT{0, 0, kFull - 1, 999};
    config.general.roi_area = RECT{3, 2, 3 + kFull - 1, 2 + kRawHeight - 1};
    config.general.scan_direction = c.scanDirection;
    config.general.document_height = 35.0f;
    config.general.dst_size = SIZE{c.width, c.height};
    config.general.src_format = c.srcFormat;
    config.general.dst_format = c.dstFormat;
    config.general.resolution = conf_vector2d_t(c.dpi, c.dpi);
    config.general.high_resolution = c.highRes;
    std::copy(kStitch, kStitch + 4, config.general.stitch_columns);
    config.cac.calibration_data_blob = reinterpret_cast<const unsigned char*>(blob.data());
    config.cac.calibration_data_size = uint32_t(blob.size());
    config.use_usm = c.usm;
    config.usm.strength = 700;
    config.usm.threshold = 3;
    config.use_odd_even = c.oddEven;
    config.use_colour_lut = c.lut;
    config.tuple_lut.lut_definition = kLutDefinition;
    config.repair_missing_data = c.repair;
    std::string xfilter = "null", yfilter = "null";
    if (c.filter)
    {
        config.general.use_filter_dewarping = 1;
        xfilter = WriteFilter("x.xml", 3);
        yfilter = WriteFilter("y.xml", 4);
        config.general.filter_x_path = folder.Folder() + "x.xml";
        config.general.filter_y_path = folder.Folder() + "y.xml";
    }

    trelmtest::CFakeProvider provider;
    stream_processor processor;
    processor.set_provider(&provider);
    ASSERT_EQ(processor.set_config(config), 0);
    unsigned width = 0, height = 0, pageChannels = 0, bytes = 0;
    ASSERT_EQ(processor.get_dest_image_data(width, height, pageChannels, bytes), 0);
    EXPECT_EQ(height, unsigned(c.height));
    EXPECT_EQ(pageChannels, c.dstFormat == 4 || !colour ? 1u : 3u);
    EXPECT_EQ(bytes, width * height * pageChannels);

    // The page with a guard behind it; a page of the mesh-row kind is not cleared, any other is.
    const int fill = 0x5A, guard = 256;
    std::vector<unsigned char> page(bytes + guard, fill);

    // The raw area the scan must bring: the window's lines and those the warps read beyond them.
    tagRECT area{};
    ASSERT_EQ(processor.get_required_raw_area(area), 0);
    EXPECT_EQ(area.left, 3);
    EXPECT_EQ(area.right, 3 + kFull - 1);
    const int rawLines = int(area.bottom - area.top) + 1;
    EXPECT_EQ((rawLines - kRawHeight) % 2, 0);
    EXPECT_EQ(kind == "none", rawLines == kRawHeight) << "a margin exactly when there are warps";
    const std::vector<unsigned char> raw = RawScan(channels, 11, rawLines);
    const auto plan = trelmtest::RandomPlan(raw.size() + 100, 300, 17, c.repair ? 25 : 0, true);
    const std::vector<unsigned char> received = trelmtest::ApplyPlan(raw, plan);
    const unsigned char junk[64] = {9, 9, 9};
    for (int i = 0; i < 3; ++i)
        provider.Queue(junk, sizeof junk, false);

    ASSERT_EQ(processor.start_processing(page.data(), bytes, c.scanDirection, 35.0, 0), 0);
    EXPECT_EQ(provider.Queued(), 0u); // the leftovers were given back unread
    EXPECT_EQ(processor.start_processing(page.data(), bytes, c.scanDirection, 35.0, 0), int(TRELM_BUSY));
    unsigned state = 0;
    processor.get_status(state);
    EXPECT_EQ(state, unsigned(TRELM_PROCESSING));

    provider.Feed(received, plan, 5, [&processor] { processor.on_new_buffer(); });
    ASSERT_TRUE(provider.WaitForReports(1));
    provider.StopFeeding();
    ASSERT_TRUE(korvatest::Eventually([&] { return provider.Lent() == 0; }));
    EXPECT_EQ(provider.Reports(), std::vector<unsigned>{TRELM_COMPLETE});
    EXPECT_EQ(provider.Faults(), 0);
    processor.get_status(state);
    EXPECT_EQ(state, unsigned(TRELM_IDLE));
    EXPECT_EQ(std::count(page.begin() + bytes, page.end(), fill), guard) << "written past the page";

    std::ostringstream buffers;
    buffers << "[";
    bool firstBuffer = true;
    for (const auto& b : plan)
        if (!b.broken)
        {
            buffers << (firstBuffer ? "" : ",") << "[" << b.size << "," << (b.replacement ? "true" : "false") << "]";
            firstBuffer = false;
        }
    buffers << "]";
    std::ofstream(folder.Folder() + "case.json")
        << "{\"raw\":[" << kFull << "," << rawLines << "],\"margin\":" << (rawLines - kRawHeight) / 2
        << ",\"channels\":" << channels << ",\"dst\":[" << c.width << "," << c.height << "],\"roi_width\":" << kFull
        << ",\"roi_left\":3"
        << ",\"src_format\":" << c.srcFormat << ",\"dst_format\":" << c.dstFormat
        << ",\"scan_direction\":" << c.scanDirection << ",\"mesh\":" << (kind == "mesh" ? "true" : "false")
        << ",\"calibrated\":" << (kind != "none" ? "true" : "false") << ",\"stitch_columns\":[" << kStitch[0] << ","
        << kStitch[1] << "," << kStitch[2] << "," << kStitch[3] << "],\"page_fill\":" << fill
        << ",\"filter\":" << (c.filter ? "true" : "false") << ",\"yfilter\":" << yfilter << ",\"xfilter\":" << xfilter
        << ",\"usm\":" << (c.usm ? "true" : "false") << ",\"strength\":700"
        << ",\"threshold\":3,\"odd_even\":" << (c.oddEven ? "true" : "false")
        << ",\"lut\":" << (c.lut ? "true" : "false") << ",\"repair\":" << (c.repair ? "true" : "false")
        << ",\"buffers\":" << buffers.str() << "}";
    std::ofstream(folder.Folder() + "raw.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(received.data()), std::streamsize(received.size()));
    std::ofstream(folder.Folder() + "page.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(page.data()), std::streamsize(bytes));
    // The calibration maps the window onto the page: most of it is written (a reference of empty pages proves
    // nothing); the bilinear warps write its first and last lines as well, in every channel.
    const auto written =
        std::count_if(page.begin(), page.begin() + bytes, [](unsigned char v) { return v != 0 && v != fill; });
    EXPECT_GT(written, bytes / 2);
    if (kind != "none" && !c.filter)
    {
        const size_t line = bytes / height;
        for (size_t start : {size_t(0), size_t(bytes) - line})
        {
            const auto blank =
                std::count_if(page.begin() + std::ptrdiff_t(start), page.begin() + std::ptrdiff_t(start + line),
                              [](unsigned char v) { return v == 0 || v == fill; });
            EXPECT_LT(size_t(blank), line / 10) << "page line " << start / line << " is not written";
        }
    }
    EXPECT_EQ(trelmtest::Python(folder, Oracle("pipeline_reference.py"), {folder.Path().string()}), "ok\n");
}

// name, kind, parameters, src, dst, direction, high_res, dpi, filter, usm, odd/even, lut, repair[, height]
INSTANTIATE_TEST_SUITE_P(
    Cases, Pipeline,
    ::testing::Values(
        PipelineCase{"plain_rgb_forward", "record", kPlainRecord, 1, 1, 1, 0, 300, false, true, true, true, true},
        PipelineCase{"plain_bgr_backward", "record", kPlainRecord, 2, 2, 0, 0, 300, false, true, false, false, true},
        PipelineCase{"plain_colour_to_grey", "record", kPlainRecord, 1, 4, 1, 0, 300, false, true, true, true, true},
        PipelineCase{"plain_grey_backward", "record", kPlainRecord, 4, 4, 0, 0, 300, false, true, true, false, true},
        PipelineCase{"plain_ten_lines", "record", kPlainRecord, 1, 1, 0, 0, 300, false, false, true, false, false, 10},
        PipelineCase{"plain_colour_rows_apart", "record", kRowsApartRecord, 2, 2, 1, 0, 300, false, false, false, false,
                     false},
        PipelineCase{"plain_colour_rows_apart_backward", "record", kRowsApartRecord, 1, 1, 0, 0, 300, false, false,
                     false, false, false},
        PipelineCase{"staggered_forward", "record", kStaggeredRecord, 1, 1, 1, 1, 351, false, true, true, false, true},
        PipelineCase{"staggered_backward", "record", kStaggeredRecord, 2, 1, 0, 1, 351, false, false, false, true,
                     true},
        PipelineCase{"staggered_to_grey", "record", kStaggeredRecord, 1, 4, 0, 1, 351, false, true, false, false, true},
        PipelineCase{"staggered_grey", "record", kStaggeredRecord, 4, 4, 1, 1, 351, false, true, true, false, false},
        // The warps' layout decides the line functions, whatever the read-out flag says.
        PipelineCase{"staggered_record_without_read_out_flag", "record", kStaggeredRecord, 1, 1, 0, 0, 351, false,
                     false, true, false, false},
        PipelineCase{"plain_record_with_read_out_flag", "record", kPlainRecord, 2, 4, 1, 1, 300, false, true, false,
                     false, false},
        PipelineCase{"filter_staggered_forward", "record", kStaggeredRecord, 1, 1, 1, 1, 351, true, true, true, false,
                     true},
        PipelineCase{"filter_staggered_backward", "record", kStaggeredRecord, 2, 1, 0, 1, 351, true, false, false,
                     false, false},
        PipelineCase{"filter_staggered_to_grey", "record", kStaggeredRecord, 1, 4, 1, 1, 351, true, false, true, false,
                     false},
        PipelineCase{"filter_staggered_grey", "record", kStaggeredRecord, 4, 4, 0, 1, 351, true, true, false, false,
                     true},
        PipelineCase{"filter_plain_forward", "record", kPlainRecord, 1, 1, 1, 0, 300, true, false, true, true, false},
        PipelineCase{"filter_plain_grey_backward", "record", kPlainRecord, 4, 4, 0, 0, 300, true, true, false, false,
                     false},
        // Raw lines wider than the page: the vertical filter pass runs across the whole raw line.
        PipelineCase{"filter_plain_narrow_page", "record", kPlainRecord, 1, 1, 0, 0, 300, true, false, false, false,
                     false, 48, 20},
        PipelineCase{"mesh_filter_narrow_page", "mesh", kTiltedMesh, 1, 1, 0, 0, 300, true, false, false, false, false,
                     48, 20},
        PipelineCase{"mesh_colour_forward", "mesh", kMesh, 1, 1, 1, 0, 300, false, true, true, false, true},
        PipelineCase{"mesh_colour_to_grey_backward", "mesh", kMesh, 2, 4, 0, 0, 300, false, false, true, false, false},
        PipelineCase{"mesh_staggered_backward", "mesh", kStaggeredMesh, 1, 1, 0, 1, 400, false, true, false, true,
                     true},
        PipelineCase{"mesh_staggered_grey_forward", "mesh", kStaggeredMesh, 4, 4, 1, 1, 400, false, false, true, false,
                     false},
        PipelineCase{"mesh_filter_forward", "mesh", kMesh, 1, 1, 1, 0, 300, true, true, false, false, false},
        PipelineCase{"no_warp_colour", "none", "", 1, 1, 0, 0, 300, false, true, true, true, true},
        PipelineCase{"no_warp_page_higher_than_raw", "none", "", 4, 4, 1, 0, 300, false, false, true, false, false,
                     60}),
    korvatest::CaseName());
