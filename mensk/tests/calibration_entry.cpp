// The geometric calibration entry: the method chosen by chart and scanner kind (told apart by the blob each
// writes), the library-owned result buffers, failures, and the warp-field blob of the thread run read by
// Python's struct and zlib.
#include "CalibrationCharts.h"
#include "PythonBlobReader.h"
#include "calib_process.h"

#include "mensk/mensk.h"

#include "libdesko/calib_blobs.h"
#include "libdesko/dist_calib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>

using charttest::Chart;
using charttest::SupportChart;
using libkesp::vector2t_t;

namespace
{
uint64_t Tag(const data_buffer_t& blob)
{
    uint64_t tag = 0;
    if (blob.get_size() >= 8)
        std::memcpy(&tag, blob.get_buffer(), 8);
    return tag;
}

std::string Bytes(const data_buffer_t& blob)
{
    return std::string(reinterpret_cast<const char*>(blob.get_buffer()), size_t(blob.get_size()));
}

// The type and method words at the end of a shift record.
std::pair<int32_t, int32_t> TypeAndMethod(const data_buffer_t& blob)
{
    int32_t words[2];
    std::memcpy(words, blob.get_buffer() + blob.get_size() - 8, 8);
    return {words[0], words[1]};
}

// A small colour dot chart that the dot-shift and the blob-grid calibration both find dots in.
std::unique_ptr<Chart> SmallChart()
{
    std::unique_ptr<Chart> chart(new Chart(800, 600, 3, 240));
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 6; ++k)
            chart->disc(100 + 120 * k, 100 + 120 * r, 32, 32, 20);
    chart->view.resolution = vector2t_t<double>(400, 400);
    return chart;
}

std::unique_ptr<Chart> SupportGridChart(int channels)
{
    std::unique_ptr<Chart> chart(new Chart(SupportChart::Width(), SupportChart::Height(), channels, 235));
    SupportChart::Draw(*chart, {{1.5, -0.5}, {0, 0}, {-1, 1}});
    return chart;
}

int Calibrate(const raster_descriptor_t& image, int chart, unsigned scanner, const data_buffer_t** out)
{
    mensk::mensk_t entry("libmensk.so");
    testing::internal::CaptureStdout();
    const int result = entry.run_function(image, mensk::chart_type_t(chart), scanner_type_t(scanner), out, nullptr);
    testing::internal::GetCapturedStdout();
    return result;
}

TEST(CalibrationEntry, ChartCalibrationsByChartAndScannerKind)
{
    std::unique_ptr<Chart> chart = SmallChart();
    struct Case
    {
        int chart;
        unsigned scanner;
        int32_t type;
        int32_t method;
    };
    // The scanner kinds 2 and 6 win over the blob-grid chart; the blob-grid chart over kind 7.
    for (const Case& c : {Case{0, 2, 2, 0}, Case{5, 6, 6, 0}, Case{5, 7, 5, 1}, Case{5, 8, 5, 1}})
    {
        const data_buffer_t* out = nullptr;
        ASSERT_EQ(Calibrate(chart->view, c.chart, c.scanner, &out), 0) << c.chart << "/" << c.scanner;
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(Tag(*out), libdesko::shift_record_tag);
        EXPECT_EQ(TypeAndMethod(*out), std::make_pair(c.type, c.method)) << c.chart << "/" << c.scanner;
    }
}

TEST(CalibrationEntry, RowCalibrationForKindSeven)
{
    // Rows of dots over the whole width give the mesh-row blob.
    Chart rows(2400, 1000, 3, 235);
    for (int r = 0; r < 22; ++r)
        for (int k = 0; k < 59; ++k)
            rows.disc(40 + 40 * k, 40 + 40 * r, 8, 8, 20);
    const data_buffer_t* out = nullptr;
    ASSERT_EQ(Calibrate(rows.view, 0, 7, &out), 0);
    EXPECT_EQ(Tag(*out), libdesko::mesh_row_blob_tag);

    // Too few rows on the small chart: -1, and the pointer stays as the caller set it.
    std::unique_ptr<Chart> chart = SmallChart();
    const data_buffer_t sentinel;
    out = &sentinel;
    EXPECT_EQ(Calibrate(chart->view, 0, 7, &out), -1);
    EXPECT_EQ(out, &sentinel);
}

TEST(CalibrationEntry, FailingChartCalibrationLeavesTheCallersPointer)
{
    Chart odd(801, 600, 3, 240);
    const data_buffer_t sentinel;
    const data_buffer_t* out = &sentinel;
    EXPECT_EQ(Calibrate(odd.view, 0, 2, &out), -1);
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(Calibrate(odd.view, 0, 2, nullptr), -1);
}

TEST(CalibrationEntry, SecondCallReusesTheBuffer)
{
    std::unique_ptr<Chart> chart = SmallChart();
    const data_buffer_t* first = nullptr;
    const data_buffer_t* second = nullptr;
    ASSERT_EQ(Calibrate(chart->view, 0, 2, &first), 0);
    ASSERT_EQ(Calibrate(chart->view, 5, 8, &second), 0);
    EXPECT_EQ(first, second); // the first result now shows the second call's bytes
    EXPECT_EQ(TypeAndMethod(*first).second, 1);
    EXPECT_EQ(Calibrate(chart->view, 0, 2, nullptr), 0); // without a pointer only the code comes back
}

// Prints the channel count and per field its length check, magic and grid.
const char* kWarpBlobReader = R"(
data = open(sys.argv[1], 'rb').read()
print(data[:8].hex(), struct.unpack_from('<i', data, 8)[0])
pos = 12
while pos < len(data):
    n, = struct.unpack_from('<I', data, pos); pos += 4
    length, = struct.unpack_from('<I', data, pos)
    field = zlib.decompress(data[pos + 4:pos + n]); pos += n
    magic, gw, gh = struct.unpack_from('<Iii', field, 0)
    print('%08x %dx%d %s' % (magic, gw, gh, len(field) == length == 12 + 24 * gw * gh))
print('end', pos == len(data))
)";

TEST(CalibrationEntry, ThreadRunWritesTheWarpFieldBlob)
{
    for (int channels : {1, 3})
    {
        std::unique_ptr<Chart> chart = SupportGridChart(channels);
        const data_buffer_t* out = nullptr;
        ASSERT_EQ(Calibrate(chart->view, 0, 1, &out), 0) << channels;
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(Bytes(*out).substr(0, 8), std::string("\x79\xfe\x72\xbc\x3a\x8e\xd6\x7e", 8));
        const std::string field = "3da07f69 117x73 True\n";
        EXPECT_EQ(charttest::ReadWithPython(Bytes(*out), kWarpBlobReader),
                  std::string("79fe72bc3a8ed67e ") + (channels == 3 ? "3\n" + field + field + field : "1\n" + field) +
                      "end True\n");

        // The fields are the calibration object's, green first.
        libdesko::dist_calib_config_t config;
        config.mode = 2;
        libdesko::dist_calib_t calib(&chart->view, config);
        testing::internal::CaptureStdout();
        ASSERT_EQ(calib.run(), 0);
        testing::internal::GetCapturedStdout();
        std::istringstream in(Bytes(*out).substr(12));
        const warp2_field_t* expected[3] = {&calib.get_warp2_field_g(), &calib.get_warp2_field_r(),
                                            &calib.get_warp2_field_b()};
        for (int f = 0; f < channels; ++f)
        {
            data_buffer_t buffer;
            ASSERT_EQ(buffer.read_from_stream(in), 0);
            ASSERT_EQ(buffer.uncompress(), 0);
            const data_buffer_t& want = expected[f]->get_data();
            ASSERT_EQ(buffer.get_size(), want.get_size());
            EXPECT_EQ(std::memcmp(buffer.get_buffer(), want.get_buffer(), size_t(want.get_size())), 0) << f;
        }
        mensk::mensk_t entry("libmensk.so");
        EXPECT_EQ(entry.get_overlay()->get_size(), 2u * 8541u);
    }
    EXPECT_TRUE(calib_done);
}

TEST(CalibrationEntry, FailedThreadRunKeepsThePointerAndShowsItsOverlay)
{
    // A grey chart one dot short: the engine's -4 comes back.
    std::unique_ptr<Chart> chart(new Chart(SupportChart::Width(), SupportChart::Height(), 1, 235));
    SupportChart::Draw(*chart, {}, [](int k, int r, int) { return k != 3 || r != 3; });
    const data_buffer_t sentinel;
    const data_buffer_t* out = &sentinel;
    EXPECT_EQ(Calibrate(chart->view, 0, 1, &out), -4);
    EXPECT_EQ(out, &sentinel);
    mensk::mensk_t entry("libmensk.so");
    EXPECT_EQ(entry.get_overlay()->get_size(), 2u * 8540u);

    // A chart calibration does not touch the overlay.
    std::unique_ptr<Chart> small = SmallChart();
    ASSERT_EQ(Calibrate(small->view, 0, 2, &out), 0);
    EXPECT_EQ(entry.get_overlay()->get_size(), 2u * 8540u);
}

TEST(CalibrationProcess, LifecycleAndFailedRun)
{
    calib_process_t process;
    EXPECT_EQ(process.get_rtn(), -1);
    EXPECT_FALSE(process.is_finished());
    EXPECT_STREQ(process.get_status(), "");
    Chart blank(300, 300, 1, 235);
    ASSERT_EQ(process.start(blank.view), 0);
    EXPECT_EQ(process.start(blank.view), -1);
    while (!process.is_finished())
        Sleep(1);
    EXPECT_EQ(process.get_rtn(), -4); // no dots
    EXPECT_EQ(process.get_result().get_size(), 0);
    EXPECT_STREQ(process.get_status(), "Calibration in progress");
    EXPECT_TRUE(calib_done);
}
} // namespace
