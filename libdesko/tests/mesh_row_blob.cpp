// The row calibration on drawn colour dot charts: the mesh-row blob read by Python's struct and zlib against the
// drawn rows and channel offsets, the half-size analysis, the failures, and the row reader.
#include "CalibrationCharts.h"
#include "PythonBlobReader.h"
#include "mesh_rows.h"

#include "libdesko/libdesko.h"

#include <gtest/gtest.h>

#include <sstream>

using charttest::Chart;
using libkesp::vector2t_t;

namespace
{
// Prints the header, then per part the row count, the dots per row, the largest distance of a green dot from
// the nearest drawn place (given by pitch, origin and part offset on the command line) and the mean partner
// offsets (red and blue minus green) with the number of missing partners.
const char* kMeshRowReader = R"(
data = open(sys.argv[1], 'rb').read()
pitch, x0, y0, right_start = [float(v) for v in sys.argv[2:6]]
tag, w, h = struct.unpack_from('<Qii', data, 0)
print('tag %x size %d %d' % (tag, w, h))
pos = 16
for part, offset in (('left', 0.0), ('right', right_start)):
    n, = struct.unpack_from('<I', data, pos); pos += 4
    block = data[pos:pos + n]; pos += n
    u, = struct.unpack_from('<I', block, 0)
    rows = zlib.decompress(block[4:])
    assert len(rows) == u
    count, = struct.unpack_from('<I', rows, 0); p = 4
    sizes = []; worst = 0.0; red = [0, 0, 0]; blue = [0, 0, 0]
    for r in range(count):
        k, = struct.unpack_from('<I', rows, p); p += 4
        sizes.append(k)
        xs = []
        for i in range(k):
            rx, ry, gx, gy, bx, by = struct.unpack_from('<6d', rows, p); p += 48
            xs.append(gx)
            ax, ay = gx + offset - x0, gy - y0
            worst = max(worst, abs(ax - round(ax / pitch) * pitch), abs(ay - round(ay / pitch) * pitch))
            for acc, (x, y) in ((red, (rx, ry)), (blue, (bx, by))):
                if x == -1 and y == -1: acc[2] += 1
                else: acc[0] += x - gx; acc[1] += y - gy
        assert xs == sorted(xs)
    assert p == len(rows)
    n_dots = sum(sizes)
    print('%s rows %d dots %s near %s' % (part, count, sorted(set(sizes)), worst < 0.5))
    for name, acc in (('red', red), ('blue', blue)):
        found = n_dots - acc[2]
        print('%s %s %.1f %.1f missing %d' % (part, name, acc[0] / found, acc[1] / found, acc[2]))
print('rest %d' % (len(data) - pos))
)";

// Dark dots of radius 8 at a pitch of 40 from (40, 40), in rows 0 .. left_rows - 1 of the left half and
// 0 .. right_rows - 1 of the right half;
// the red dots are drawn (3, -2) off the green ones, the blue ones (-2, 3). scale enlarges everything.
std::unique_ptr<Chart> DrawRowChart(int left_rows, int right_rows, double scale = 1, bool skip_red = false)
{
    const int w = int(2400 * scale), h = int(1000 * scale);
    std::unique_ptr<Chart> chart(new Chart(w, h, 3, 235));
    const vector2t_t<double> shift[3] = {{3, -2}, {0, 0}, {-2, 3}};
    for (int r = 0; r < std::max(left_rows, right_rows); ++r)
        for (int k = 0; k < 59; ++k)
        {
            const double x = 40 + 40 * k, y = 40 + 40 * r;
            if (r >= (x < 1200 ? left_rows : right_rows))
                continue;
            for (int c = 0; c < 3; ++c)
                if (!(skip_red && c == 0 && k == 15 && r == 3))
                    chart->disc(scale * (x + shift[c].x), scale * (y + shift[c].y), 8 * scale, 8 * scale, 20, c);
        }
    return chart;
}

std::string Read(const std::string& blob, int right_start)
{
    const std::string script = std::string(kMeshRowReader);
    korvatest::CTempFolder folder("desko-rows");
    const std::string file = (folder.Path() / "blob.bin").string();
    {
        std::ofstream out(file, std::ios::binary);
        out.write(blob.data(), std::streamsize(blob.size()));
    }
    std::string output;
    EXPECT_EQ(korvatest::RunPython(folder.Path(), "import struct, sys, zlib\n" + script,
                                   {file, "40", "40", "40", std::to_string(right_start)}, output),
              0)
        << output;
    return output;
}

TEST(RowCalibration, BlobHoldsTheRowsOfBothPartsWithTheirPartners)
{
    std::unique_ptr<Chart> chart = DrawRowChart(24, 24);
    chart->view.resolution = vector2t_t<double>(300, 300);
    std::ostringstream out;
    testing::internal::CaptureStdout();
    EXPECT_EQ(std::wstring(libdesko::briskov_calibration(chart->view, 7, out, nullptr)), L"");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.substr(0, 50), "Running briskov_calibration\nRunning briskov_part\nR");
    EXPECT_NE(printed.find("Rows found = 24\ncp 01\ncp 02\ncp 03\ncp 04\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("cp 01a\ncp 02a\n"), std::string::npos);
    // Left part: columns 408 (after the blanked margin) to 899; right part from 1499 to 1992.
    EXPECT_EQ(Read(out.str(), 1499), "tag 435a97bb6f3c4b93 size 2400 1000\n"
                                     "left rows 24 dots [12] near True\n"
                                     "left red 3.0 -2.0 missing 0\n"
                                     "left blue -2.0 3.0 missing 0\n"
                                     "right rows 24 dots [12] near True\n"
                                     "right red 3.0 -2.0 missing 0\n"
                                     "right blue -2.0 3.0 missing 0\n"
                                     "rest 0\n");
    EXPECT_EQ(chart->at(5, 5, 0), 0); // the caller's image was binarised and blanked
    EXPECT_EQ(chart->at(1300, 20, 1), 255);
}

TEST(RowCalibration, HalfSizeFrom350To450Dpi)
{
    std::unique_ptr<Chart> chart = DrawRowChart(24, 24, 2, true);
    for (double dpi : {400.0, 450.0})
    {
        chart->view.resolution = vector2t_t<double>(dpi, dpi);
        const std::vector<unsigned char> before = chart->pixels;
        std::ostringstream out;
        testing::internal::CaptureStdout();
        EXPECT_EQ(std::wstring(libdesko::briskov_calibration(chart->view, 7, out, nullptr)), L"");
        testing::internal::GetCapturedStdout();
        const std::string read = Read(out.str(), 1499);
        EXPECT_NE(read.find("size 2400 1000\n"), std::string::npos) << read;
        EXPECT_NE(read.find("left red 3.0 -2.0 missing 1\n"), std::string::npos) << read; // the red dot left out
        EXPECT_TRUE(chart->pixels == before);                                             // a copy was analysed
    }
    chart->view.resolution = vector2t_t<double>(451, 451);
    std::ostringstream out;
    testing::internal::CaptureStdout();
    libdesko::briskov_calibration(chart->view, 7, out, nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(chart->at(0, 0, 1), 0); // full size: the caller's pixels were binarised
}

// The entry's message; its console lines are kept in printed.
std::wstring Calibrate(const raster_descriptor_t& image, std::ostream& out, std::string* printed = nullptr)
{
    testing::internal::CaptureStdout();
    const std::wstring message = libdesko::briskov_calibration(image, 7, out, nullptr);
    const std::string text = testing::internal::GetCapturedStdout();
    if (printed)
        *printed = text;
    return message;
}

TEST(RowCalibration, FailuresWriteNothing)
{
    std::ostringstream out;
    Chart grey(2400, 1000, 1, 235);
    EXPECT_EQ(Calibrate(grey.view, out), L"RGB image is required.");

    std::unique_ptr<Chart> exact = DrawRowChart(20, 20);
    EXPECT_EQ(Calibrate(exact->view, out), L"");
    const size_t written = out.str().size();
    EXPECT_GT(written, 0u);

    std::string printed;
    std::unique_ptr<Chart> short_left = DrawRowChart(19, 20);
    EXPECT_EQ(Calibrate(short_left->view, out, &printed), L"Blob detection failed: left image");
    EXPECT_NE(printed.find("Rows found = 19\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Running briskov_part", printed.find("Rows found = 19")), std::string::npos);
    std::unique_ptr<Chart> short_right = DrawRowChart(20, 19);
    EXPECT_EQ(Calibrate(short_right->view, out), L"Blob detection failed: right image");
    Chart narrow(500, 1000, 3, 235); // parts of no width
    EXPECT_EQ(Calibrate(narrow.view, out), L"Blob detection failed: left image");
    EXPECT_EQ(out.str().size(), written);
}

TEST(RowCalibration, StrayDotLeftOfTheRowsDoesNotStopTheChaining)
{
    // The leftmost dot of the left part lies far below the rows, so no neighbour of it starts a row; the rows to
    // its right are chained all the same.
    std::unique_ptr<Chart> chart = DrawRowChart(20, 20);
    chart->disc(420, 960, 8, 8, 20);
    std::ostringstream out;
    std::string printed;
    EXPECT_EQ(Calibrate(chart->view, out, &printed), L"");
    EXPECT_NE(printed.find("Rows found = 20\n"), std::string::npos) << printed;
}

TEST(IterateRow, FollowsTheStepAndTakesEqualPointsInPlace)
{
    // The start comes first (as the leftmost of the sorted points does); the copy of (60, 52) is taken while
    // (60, 52) is the current point, without changing the step.
    std::vector<vector2t_t<double>> points = {{20, 50}, {141, 49}, {60, 52}, {60, 52}, {100, 50}, {300, 50}, {60, 90}};
    const std::vector<vector2t_t<double>> row =
        libdesko::iterate_row(points, vector2t_t<double>(20, 50), vector2t_t<double>(40, 2));
    // 300 lies beyond the box predicted after 141; (60, 90) is below the row.
    EXPECT_EQ(row, (std::vector<vector2t_t<double>>{{20, 50}, {60, 52}, {60, 52}, {100, 50}, {141, 49}}));
    EXPECT_EQ(points, (std::vector<vector2t_t<double>>{{300, 50}, {60, 90}}));
}

TEST(RowsFromBuffer, ReadsRowsAndStopsAtACountTheBytesDoNotHold)
{
    std::vector<unsigned char> bytes;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    };
    auto tuple = [&](double base) {
        for (int i = 0; i < 6; ++i)
        {
            const double v = base + i;
            const unsigned char* p = reinterpret_cast<const unsigned char*>(&v);
            bytes.insert(bytes.end(), p, p + 8);
        }
    };
    u32(3);
    u32(2);
    tuple(10);
    tuple(20);
    u32(1);
    tuple(30);
    u32(1000000); // the third row promises far more than there is
    tuple(40);
    data_buffer_t buffer;
    ASSERT_TRUE(buffer.create(int(bytes.size())));
    std::memcpy(buffer.get_buffer(), bytes.data(), bytes.size());
    const auto rows = libdesko::rows_from_buffer(buffer);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[0].size(), 2u);
    EXPECT_EQ(rows[0][1].red, vector2t_t<double>(20, 21));
    EXPECT_EQ(rows[0][1].green, vector2t_t<double>(22, 23));
    EXPECT_EQ(rows[1][0].blue, vector2t_t<double>(34, 35));
    data_buffer_t empty;
    EXPECT_TRUE(libdesko::rows_from_buffer(empty).empty());
}

} // namespace
