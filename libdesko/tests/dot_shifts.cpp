// The dot-shift calibration on drawn dot charts: the shift record's bytes read by Python's struct against the
// drawn shifts, the channel choice by colour model, the scale line, and the dot filter and pairing rules.
#include "dot_shifts.h"
#include "CalibrationCharts.h"
#include "PythonBlobReader.h"
#include "caldata_briskoa1.h"

#include "libdesko/libdesko.h"

#include <gtest/gtest.h>

#include <sstream>

using charttest::Chart;
using libkesp::vector2t_t;

namespace
{
// Prints every item as "b|r x y sx sy" and the tail as "tail w h rx ry type method", values rounded to 1e-6.
const char* kShiftRecordReader = R"(
data = open(sys.argv[1], 'rb').read()
tag, version = struct.unpack_from('<QI', data, 0)
print('tag %x version %d' % (tag, version))
pos = 12
for name in 'br':
    n, = struct.unpack_from('<I', data, pos); pos += 4
    for i in range(n):
        v = struct.unpack_from('<4d', data, pos); pos += 32
        print(name, ' '.join('%.6f' % x for x in v))
w, h, rx, ry, t, m = struct.unpack_from('<4dii', data, pos); pos += 40
print('tail %.6f %.6f %.6f %.6f %d %d' % (w, h, rx, ry, t, m))
print('length %d rest %d' % (len(data), len(data) - pos))
)";

// The format must equal the Python reader's print line, six decimals included, because the tests
// compare the two as text.
std::string Item(char list, const vector2t_t<double>& p, const vector2t_t<double>& s)
{
    char line[256];
    std::snprintf(line, sizeof line, "%c %.6f %.6f %.6f %.6f\n", list, p.x, p.y, s.x, s.y);
    return line;
}

// A 3 x 2 grid of dark dots of radius 32 (extent 64, the nominal dot at 400 dpi); channel c is drawn shifted by
// shift[c]. Returns the drawn barycentres [c][i].
std::vector<std::vector<vector2t_t<double>>> DrawDots(Chart& chart, const std::vector<vector2t_t<double>>& shift)
{
    // Each channel's list is filled row by row, so dot i is column i % 3 of row i / 3. The record
    // test relies on this order when it lists the expected items.
    std::vector<std::vector<vector2t_t<double>>> centres(size_t(chart.channels));
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < chart.channels; ++c)
            {
                // An empty list means no shift in any channel; otherwise it needs one entry per
                // channel.
                const vector2t_t<double> s = shift.empty() ? vector2t_t<double>() : shift[size_t(c)];
                // The fractional pitches put the dots at different places relative to the pixel
                // grid. The expected values use the centre that disc returns and not the one asked
                // for, since the drawn pixels decide what can be measured.
                centres[size_t(c)].push_back(chart.disc(100 + 120.3 * k + s.x, 100 + 110.6 * r + s.y, 32, 32, 10, c));
            }
    return centres;
}

// The channel index at which each colour model keeps red and blue. Green is channel 1 in both
// cases and serves as the reference.
struct ModelCase
{
    const char* name;
    int colour_model;
    int red;
    int blue;
};

class DotShiftRecord : public ::testing::TestWithParam<ModelCase>
{
};

TEST_P(DotShiftRecord, BytesCarryTheDrawnShifts)
{
    const ModelCase p = GetParam();
    Chart chart(480, 340, 3, 240);
    chart.view.colour_model = p.colour_model;
    // Both values are cut to 400 before use, which gives the factor 1.000 and the 400.000 in the
    // printed line and in the record's tail.
    chart.view.resolution = vector2t_t<double>(400.9, 400.2);
    // Channels 0 and 2 get different shifts and channel 1 none, so mixing up red and blue changes
    // the bytes. A shift is green minus colour: about (-3, 2) for channel 0 and (2, -1.5) for
    // channel 2.
    const auto centres = DrawDots(chart, {{3, -2}, {0, 0}, {-2, 1.5}});
    std::ostringstream out;
    raster_overlay_t overlay;
    testing::internal::CaptureStdout();
    EXPECT_EQ(std::wstring(libdesko::briskoa1_calibration(chart.view, 6, out, &overlay)), L"");
    const std::string printed = testing::internal::GetCapturedStdout();
    // Only this part of the log is looked for; what is printed after it is left open.
    EXPECT_NE(printed.find("Running briskoa1_calibration\nResolution Factor: x:1.000 y:1.000 image res horiz: "
                           "400.000 vert: 400.000 \nSegmentate G\nSegmentate: found 6 elements\nIsolate dots G\n"
                           "Kept 6 of 6 dots\nSegmentate R\n"),
              std::string::npos)
        << printed;

    std::string expected = "tag 7ed7992764916dea version 1\n";
    // The blue list comes first, then the red one, and both give the green centre as the position.
    for (size_t i = 0; i < 6; ++i)
        expected += Item('b', centres[1][i], centres[1][i] - centres[size_t(p.blue)][i]);
    for (size_t i = 0; i < 6; ++i)
        expected += Item('r', centres[1][i], centres[1][i] - centres[size_t(p.red)][i]);
    // 444 bytes are 12 for tag and version, twice 4 + 6 * 32 for the lists, and 40 for the tail.
    // The 6 in the tail is the type passed to the call.
    expected += "tail 480.000000 340.000000 400.000000 400.000000 6 0\nlength 444 rest 0\n";
    EXPECT_EQ(charttest::ReadWithPython(out.str(), kShiftRecordReader), expected);

    // One label per red item at its position.
    ASSERT_EQ(overlay.get_size(), 6u);
    EXPECT_EQ(overlay.get_element(0).kind, 3);
    // The label's place is the green centre converted to whole pixels, while its text keeps the
    // measured shift with two decimals.
    EXPECT_EQ(overlay.get_element(0).p1, vector2t_t<int>(centres[1][0]));
    char label[64];
    const vector2t_t<double> s = centres[1][0] - centres[size_t(p.red)][0];
    std::snprintf(label, sizeof label, "(rgx,rgy)=(%5.2f,%5.2f)", s.x, s.y);
    // Widening char by char is enough because the label is plain ASCII.
    EXPECT_EQ(overlay.get_element(0).text, std::wstring(label, label + std::strlen(label)));
}

// The same drawing runs under both models with red and blue exchanged. The last argument names the
// cases, and googletest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Models, DotShiftRecord,
                         ::testing::Values(ModelCase{"rgb", 2, 0, 2}, ModelCase{"bgr", 4, 2, 0}),
                         [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

TEST(DotShifts, OddWidthWritesNothing)
{
    Chart chart(481, 340, 3, 240);
    std::ostringstream out;
    testing::internal::CaptureStdout();
    // The width is checked before anything is written, so the stream stays empty. A null overlay
    // is allowed.
    EXPECT_EQ(std::wstring(libdesko::briskoa1_calibration(chart.view, 2, out, nullptr)), L"Image must have even width");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Running briskoa1_calibration\nImage must have even width\n");
    EXPECT_TRUE(out.str().empty());
}

TEST(DotShifts, GreyChartPairsItsDotsWithThemselvesAndTruncatesTheResolution)
{
    Chart chart(480, 340, 1, 240);
    // The cut is not a rounding: 399.7 becomes 399, and 399 / 400 = 0.9975 is printed as 0.998.
    chart.view.resolution = vector2t_t<double>(399.7, 400.2);
    DrawDots(chart, {});
    std::ostringstream out;
    testing::internal::CaptureStdout();
    EXPECT_EQ(std::wstring(libdesko::briskoa1_calibration(chart.view, 2, out, nullptr)), L"");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Resolution Factor: x:0.998 y:1.000 image res horiz: 399.000 vert: 400.000 \n"),
              std::string::npos);
    const std::string read = charttest::ReadWithPython(out.str(), kShiftRecordReader);
    // The length is again 444, since a single channel still yields a blue and a red list of six
    // items each.
    EXPECT_NE(read.find("tail 480.000000 340.000000 399.000000 400.000000 2 0\nlength 444 rest 0\n"), std::string::npos)
        << read;
    std::istringstream lines(read);
    int items = 0;
    for (std::string line; std::getline(lines, line);)
        if (line[0] == 'b' || line[0] == 'r')
        {
            // Two zeros of eight characters and the space between them make 17, so this is the
            // shift at the end of the line.
            EXPECT_EQ(line.substr(line.size() - 17), "0.000000 0.000000") << line;
            ++items;
        }
    EXPECT_EQ(items, 12);
}

TEST(DotShifts, EmptyChartStillWritesARecord)
{
    Chart chart(480, 340, 3, 240);
    std::ostringstream out;
    testing::internal::CaptureStdout();
    EXPECT_EQ(std::wstring(libdesko::briskoa1_calibration(chart.view, 6, out, nullptr)), L"");
    testing::internal::GetCapturedStdout();
    // 12 bytes of header, two list counts of 4 bytes each and the 40-byte tail: finding no dots is
    // not an error, and the counts are written even for empty lists.
    EXPECT_EQ(out.str().size(), 60u);
}

TEST(ShiftRecord, LayoutOfTwoBlueItemsAndNoRed)
{
    // The record is filled by hand here, so its layout is tested apart from any dot detection.
    caldata_briskoa1_t record;
    record.type = 6;
    record.method = 1;
    record.size = vector2t_t<double>(7500, 5433);
    record.resolution = vector2t_t<double>(400, 399);
    for (int i = 0; i < 2; ++i)
    {
        shift_item_t item;
        item.position = vector2t_t<double>(10.5 + i, 20.25);
        item.shift = vector2t_t<double>(-1.5, 0.125 * i);
        record.blue_shifts.push_back(item);
    }
    std::ostringstream out;
    EXPECT_EQ(record.write_to(out), 1);
    const std::string bytes = out.str();
    // 12 + (4 + 2 * 32) + 4 + 40 = 124; the empty red list still takes its four-byte count.
    ASSERT_EQ(bytes.size(), 124u);
    // The tag's lowest byte comes first, as in the '<Q' of the reader.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\xea\x6d\x91\x64\x27\x99\xd7\x7e", 8));
    EXPECT_EQ(charttest::ReadWithPython(bytes, kShiftRecordReader),
              "tag 7ed7992764916dea version 1\n"
              "b 10.500000 20.250000 -1.500000 0.000000\n"
              "b 11.500000 20.250000 -1.500000 0.125000\n"
              "tail 7500.000000 5433.000000 400.000000 399.000000 6 1\nlength 124 rest 0\n");
}

seg_element_t Segment(double x0, double y0, double x1, double y1)
{
    seg_element_t s;
    s.min_corner = vector2t_t<double>(x0, y0);
    s.max_corner = vector2t_t<double>(x1, y1);
    // The centre is simply the middle of the box, and the extent is the plain difference of the
    // corners: 10 to 42 counts as 32, not 33.
    s.bary_center = (s.min_corner + s.max_corner) / 2.0;
    s.area = (x1 - x0) * (y1 - y0);
    return s;
}

TEST(IsolateDots, SizeBoundsAreInclusiveAndTheFarEdgesAreOut)
{
    Chart chart(400, 300, 1, 0);
    const vector2t_t<double> scale(1, 1); // E = 64
    // Each dropped segment breaks just one rule. The two at the edges have the nominal 64 x 64,
    // and 90 x 50 lies within 32 to 96 on both sides, so only its aspect can exclude it. On a 400
    // x 300 chart the last column is 399 and the last row 299.
    const std::vector<seg_element_t> segments = {
        Segment(10, 10, 42, 42),     // 0.5 E: kept
        Segment(50, 10, 146, 106),   // 1.5 E: kept
        Segment(10, 120, 41, 152),   // 31 x 32: too narrow
        Segment(200, 10, 264, 74),   // nominal: kept
        Segment(335, 10, 399, 74),   // upper corner on the last column: dropped
        Segment(200, 235, 264, 299), // on the last row: dropped
        Segment(100, 150, 190, 200), // 90 x 50: aspect 1.8
    };
    testing::internal::CaptureStdout();
    const std::vector<seg_element_t> kept = isolate_dots(chart.view, segments, scale);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Kept 3 of 7 dots\n");
    ASSERT_EQ(kept.size(), 3u);
    // The kept segments stay in input order: index 1 is the 1.5 E one and index 2 the nominal one.
    EXPECT_EQ(kept[1].max_corner, vector2t_t<double>(146, 106));
    EXPECT_EQ(kept[2].min_corner, vector2t_t<double>(200, 10));
}

TEST(DetectShifts, FirstMovingDotInTheBoxPairsOnce)
{
    // Reference 0's box holds two moving barycentres: the first of the list pairs, the other serves reference 1.
    const std::vector<seg_element_t> reference = {Segment(0, 0, 20, 20), Segment(5, 5, 25, 25),
                                                  Segment(100, 100, 120, 120)};
    // The centres are (14, 14) and (7, 7), and both lie in the boxes of references 0 and 1. For
    // reference 0, centred at (10, 10), the second is nearer, yet the first is taken: list order
    // decides, not distance.
    std::vector<seg_element_t> moving = {Segment(8, 8, 20, 20), Segment(2, 2, 12, 12)};
    const shift_list_t shifts = detect_shifts(moving, reference);
    // Reference 2 has no moving dot in its box and yields no item. Reference 1 gets (7, 7) because
    // (14, 14) is already used; otherwise its shift would be (1, 1).
    ASSERT_EQ(shifts.size(), 2u);
    EXPECT_EQ(shifts[0].position, vector2t_t<double>(10, 10));
    EXPECT_EQ(shifts[0].shift, vector2t_t<double>(-4, -4)); // against (14, 14)
    EXPECT_EQ(shifts[1].position, vector2t_t<double>(15, 15));
    EXPECT_EQ(shifts[1].shift, vector2t_t<double>(8, 8)); // against (7, 7)

    // Margins widen the box on each side.
    const std::vector<seg_element_t> far = {Segment(30, 0, 40, 10)};
    // The moving centre is (35, 5), and the box ends at x = 20.
    EXPECT_EQ(detect_shifts(far, {Segment(0, 0, 20, 20)}).size(), 0u);
    // The second margin of 15 brings the right edge to exactly 35, and a centre on the edge still
    // counts.
    EXPECT_EQ(detect_shifts(far, {Segment(0, 0, 20, 20)}, vector2t_t<int>(0, 0), vector2t_t<int>(15, 0)).size(), 1u);
}

TEST(DumpShiftList, OneLinePerItem)
{
    shift_list_t list;
    list.resize(1);
    list[0].position = vector2t_t<double>(1.5, 2);
    list[0].shift = vector2t_t<double>(-3, 4.25);
    std::ostringstream x, y;
    // The flag selects the third column, the x shift for true and the y shift for false; the
    // position comes first in both.
    dump_shift_list(list, x, true);
    dump_shift_list(list, y, false);
    EXPECT_EQ(x.str(), "1.5\t2\t-3\n");
    EXPECT_EQ(y.str(), "1.5\t2\t4.25\n");
}
} // namespace
