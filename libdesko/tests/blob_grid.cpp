// The blob-grid calibration on drawn colour grids under uneven light: the shift record against the drawn channel
// offsets, the half-size analysis, and the grid, matching and outlier rules.
#include "blob_grid.h"
#include "CalibrationCharts.h"
#include "PythonBlobReader.h"

#include "libdesko/libdesko.h"

#include <gtest/gtest.h>

#include <sstream>

using charttest::Chart;
using libdesko::RGBSupportPoint;
using libkesp::vector2t_t;

namespace
{
// Prints "n <count>", the first red and blue items, and the tail.
const char* kRecordSummary = R"(
data = open(sys.argv[1], 'rb').read()
tag, version, n1 = struct.unpack_from('<QII', data, 0)
pos = 16
blue = [struct.unpack_from('<4d', data, pos + 32 * i) for i in range(n1)]
pos += 32 * n1
n2, = struct.unpack_from('<I', data, pos); pos += 4
red = [struct.unpack_from('<4d', data, pos + 32 * i) for i in range(n2)]
pos += 32 * n2
w, h, rx, ry, t, m = struct.unpack_from('<4dii', data, pos)
print('tag %x n %d %d' % (tag, n1, n2))
print('tail %.2f %.2f %.2f %.2f %d %d rest %d' % (w, h, rx, ry, t, m, len(data) - pos - 40))
same = all(b[0] == r[0] and b[1] == r[1] for b, r in zip(blue, red))
print('positions shared %s' % same)
for name, items in (('red', red), ('blue', blue)):
    sx = sum(i[2] for i in items) / len(items); sy = sum(i[3] for i in items) / len(items)
    spread = max(max(abs(i[2] - sx), abs(i[3] - sy)) for i in items)
    print('%s mean %.1f %.1f spread_below_0.3 %s' % (name, sx, sy, spread < 0.3))
)";

// A grid of dark blobs of radius 8, pitch 40, under light that falls from 250 to 150 across the image; channel 0
// is drawn offset by (1.5, -1), channel 2 by (-1, 2) from channel 1. scale enlarges everything.
std::unique_ptr<Chart> DrawBlobGrid(int channels, double scale = 1)
{
    const int w = int(800 * scale), h = int(600 * scale);
    std::unique_ptr<Chart> chart(new Chart(w, h, channels, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                chart->at(x, y, c) = (unsigned char)(250 - 100 * x / w);
    const vector2t_t<double> shift[3] = {{1.5, -1}, {0, 0}, {-1, 2}};
    for (int r = 0; r < 13; ++r)
        for (int k = 0; k < 18; ++k)
            for (int c = 0; c < channels; ++c)
            {
                const vector2t_t<double> s = channels == 3 ? shift[c] : vector2t_t<double>();
                chart->disc(scale * (60 + 40 * k + s.x), scale * (60 + 40 * r + s.y), 8 * scale, 8 * scale, 30, c);
            }
    return chart;
}

// Channel 0 is red in colour model 2 and blue in colour model 4 (blue, green, red samples), as the stream
// processor reads the record's lists.
TEST(BlobGrid, RecordCarriesTheChannelOffsetsOfRedAndBlueInTheImagesColourModel)
{
    std::unique_ptr<Chart> chart = DrawBlobGrid(3);
    chart->view.resolution = vector2t_t<double>(300.5, 300.25);
    for (int model : {2, 4})
    {
        SCOPED_TRACE(model);
        chart->view.colour_model = model;
        std::ostringstream out;
        EXPECT_EQ(std::wstring(libdesko::corvale_calibration(chart->view, 8, out, nullptr)), L"");
        const std::string zero = "mean -1.5 1.0 spread_below_0.3 True\n", two = "mean 1.0 -2.0 spread_below_0.3 True\n";
        EXPECT_EQ(charttest::ReadWithPython(out.str(), kRecordSummary), "tag 7ed7992764916dea n 234 234\n"
                                                                        "tail 800.00 600.00 300.50 300.25 5 1 rest 0\n"
                                                                        "positions shared True\n"
                                                                        "red " +
                                                                            (model == 4 ? two : zero) + "blue " +
                                                                            (model == 4 ? zero : two));
    }
}

TEST(BlobGrid, HalfSizeAnalysisBetween350And650Dpi)
{
    std::unique_ptr<Chart> chart = DrawBlobGrid(3, 2);
    for (double dpi : {350.0, 650.0})
    {
        chart->view.resolution = vector2t_t<double>(dpi, dpi);
        std::ostringstream out;
        EXPECT_EQ(std::wstring(libdesko::corvale_calibration(chart->view, 8, out, nullptr)), L"");
        char tail[128];
        std::snprintf(tail, sizeof tail, "tail 800.00 600.00 %.2f %.2f 5 1 rest 0\n", dpi / 2, dpi / 2);
        const std::string read = charttest::ReadWithPython(out.str(), kRecordSummary);
        EXPECT_NE(read.find(tail), std::string::npos) << read;
        EXPECT_NE(read.find("n 234 234"), std::string::npos) << read;
    }
    chart->view.resolution = vector2t_t<double>(700, 700);
    std::ostringstream full;
    libdesko::corvale_calibration(chart->view, 8, full, nullptr);
    EXPECT_NE(charttest::ReadWithPython(full.str(), kRecordSummary).find("tail 1600.00 1200.00 700.00"),
              std::string::npos);
}

TEST(BlobGrid, WithoutThreeChannelsNothingIsWrittenAndTheEntrySaysSo)
{
    std::unique_ptr<Chart> grey = DrawBlobGrid(1);
    for (double dpi : {300.0, 400.0})
    {
        grey->view.resolution = vector2t_t<double>(dpi, dpi);
        std::ostringstream out;
        testing::internal::CaptureStdout();
        EXPECT_NE(std::wstring(libdesko::corvale_calibration(grey->view, 8, out, nullptr)), L"");
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(out.str().empty());
    }
    Chart tiny(9, 40, 3, 200); // too small for the background estimate
    std::ostringstream out;
    testing::internal::CaptureStdout();
    EXPECT_EQ(std::wstring(libdesko::corvale_calibration(tiny.view, 8, out, nullptr)), L"");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("empty segmentation!"), std::string::npos);
    EXPECT_EQ(out.str().size(), 60u); // a record with empty lists
}

seg_element_t Blob(double x, double y, double w, double h, double area)
{
    seg_element_t s;
    s.bary_center = vector2t_t<double>(x, y);
    s.min_corner = vector2t_t<double>(x - w / 2, y - h / 2);
    s.max_corner = vector2t_t<double>(x + w / 2, y + h / 2);
    s.area = area;
    return s;
}

TEST(IdentifyGrid, AreaWindowAroundTheMostFrequentClass)
{
    // Most frequent bin 20 (area 200): 140 and 260 stay, 139 and 261 go, 119 is never a candidate, nor is a blob
    // within 20 pixels of the border or one of aspect above 3.
    std::vector<seg_element_t> s;
    for (int i = 0; i < 5; ++i)
        s.push_back(Blob(100 + 30 * i, 100, 16, 16, 200));
    s.push_back(Blob(100, 200, 16, 16, 140));
    s.push_back(Blob(130, 200, 16, 16, 260));
    s.push_back(Blob(160, 200, 16, 16, 139));
    s.push_back(Blob(190, 200, 16, 16, 261));
    s.push_back(Blob(220, 200, 16, 16, 119));
    s.push_back(Blob(25, 200, 16, 16, 200));  // lower corner x 17 < 20
    s.push_back(Blob(250, 200, 64, 16, 200)); // aspect 4
    const std::vector<seg_element_t> grid = libdesko::IdentifyGrid(vector2t_t<int>(400, 300), s);
    ASSERT_EQ(grid.size(), 7u);
    EXPECT_EQ(grid[5].area, 140);
    EXPECT_EQ(grid[6].area, 260);
}

TEST(MatchRGBChannels, BothPartnersAreNeeded)
{
    std::vector<std::vector<seg_element_t>> lists(3);
    for (int i = 0; i < 30; ++i)
    {
        const double x = 50 + 40 * i, y = 100;
        lists[1].push_back(Blob(x, y, 16, 16, 200));
        if (i != 7)
            lists[0].push_back(Blob(x + 1 + 0.01 * i, y - 1, 16, 16, 200)); // green 7 has no channel-0 partner
        // The box is as wide as the green blob and twice as high: blue 12 lies just below it.
        lists[2].push_back(Blob(x - 1, y + (i == 12 ? 17.5 : 15.5), 16, 16, 200));
    }
    const std::vector<RGBSupportPoint> points = libdesko::MatchRGBChannels(lists);
    ASSERT_EQ(points.size(), 28u);
    for (const RGBSupportPoint& p : points)
    {
        EXPECT_NE(p.blobs[1].bary_center.x, 50 + 40 * 7);
        EXPECT_NE(p.blobs[1].bary_center.x, 50 + 40 * 12);
    }
}

TEST(SanitizeSupport, SinglePointAndTheTenSigmaRule)
{
    RGBSupportPoint one;
    EXPECT_EQ(libdesko::SanitizeSupport({one}).size(), 1u); // deviation 0, distance 0: kept

    // d1.x = +-1 for 1000 points and 50 for one: the deviation (outlier included) is about 1.9, so 50 lies
    // beyond 10 deviations while d2 is typical. (Below about 100 points no value can lie that far out.)
    std::vector<RGBSupportPoint> points(1001);
    for (size_t i = 0; i < points.size(); ++i)
        points[i].blobs[0].bary_center = vector2t_t<double>(i % 2 ? 1 : -1, 0);
    points[500].blobs[0].bary_center.x = 50;
    const std::vector<RGBSupportPoint> kept = libdesko::SanitizeSupport(points);
    EXPECT_EQ(kept.size(), 1000u);
    for (const RGBSupportPoint& p : kept)
        EXPECT_NE(p.blobs[0].bary_center.x, 50);
}
} // namespace
