// Offset-and-factor image warp against a numpy reference of prepare (segments, row interpolation, range pass) and
// of the run formula (/ 65025): grey, each channel of RGB, the row-range form with a buffer, and the ring form
// without a table and under each table; unwritten pixels stay untouched, and cv::remap would not pass.
#include "libpixmo/warp3.h"

#include "support/raster_support.h"
#include "support/warp_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using libkesp::vector2t_t;

namespace
{
// A smooth field of a few pixels, with larger offsets near one corner so that some source positions fall outside.
warp2_field_t SmoothField(int gw, int gh, double amplitude)
{
    // The size is in nodes, not pixels. Only the offsets are set below; the factors are left as
    // the constructor made them, and the Python warp does not read them.
    warp2_field_t f(vector2t_t<int>(gw, gh));
    // The linear terms drift from (-1.1, 0.6) at node (0, 0) to (1.12, -1.08) at node (6, 8), with
    // the waves on top. At node (0, 0) the sine is 0, so column 0 looks up source column -2 after
    // the shift and is not written: the tests depend on having such pixels.
    for (int r = 0; r < gh; ++r)
        for (int c = 0; c < gw; ++c)
            f.get_offset_at(unsigned(c), unsigned(r)) =
                vector2t_t<double>(amplitude * std::sin(0.7 * c + 0.3 * r) + 0.37 * c - 1.1,
                                   amplitude * std::cos(0.4 * c - 0.5 * r) - 0.21 * r + 0.6);
    return f;
}

// Interleaved 8-bit samples together with a descriptor that points at them. A fill of 0 to 255
// gives a flat picture, used for outputs so that untouched pixels can be recognised; the default
// of -1 asks for the seeded pattern used for inputs.
struct Picture
{
    std::vector<unsigned char> bytes;
    raster_descriptor_t view;
    Picture(int w, int h, int channels, unsigned seed, int fill = -1)
        : bytes(size_t(w * h * channels)), view(vector2t_t<int>(w, h), channels)
    {
        // The seed has no effect on a flat picture, which is why outputs pass 0 for it.
        if (fill >= 0)
            std::fill(bytes.begin(), bytes.end(), uint8_t(fill));
        else
        {
            // A smooth picture with noise: bilinear differences show in every pixel.
            std::vector<unsigned char> noise = raster_test::RandomBytes(bytes.size(), seed);
            // The ramp gives at most 199 / 2 = 99 and the noise at most 255 / 3 = 85, so the sum
            // stays at or below 184 and does not wrap in a byte. The index counts bytes, so the
            // channels of one RGB pixel get different values.
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = uint8_t((i * 7 % 200) / 2 + noise[i] / 3);
        }
        // Set once bytes has its final size. Resizing the vector later could move its storage and
        // leave the view pointing at freed memory.
        view.data_pointer = bytes.data();
    }
    // A copied view would still point into the bytes of the source picture. Declaring this also
    // keeps the compiler from adding a move constructor, so pictures are built in place.
    Picture(const Picture&) = delete;
};

// Common start of the scripts that check a warp. It needs ref.py and field.bin in the folder, and
// takes sys from the lines Oracle::run puts in front. It leaves rows, seglen, W and H for the text
// appended to it; sw and sh stay floats and must be converted before they are used as a shape.
const char* kPrepare = R"(
import ref
sw, sh, dw, dh, ew, eh, ox, oy, scale_on, scx, scy, mirror = (float(a) for a in sys.argv[1:13])
field = ref.read_warp2_field('field.bin')
rows, seglen = ref.warp2_prepare(field, (int(sw), int(sh)), (int(dw), int(dh)), (int(ew), int(eh)),
                                 (int(ox), int(oy)), scale_on > 0, (scx, scy), mirror > 0)
W, H = int(dw), int(dh)
)";

// The order must match the tuple that kPrepare unpacks from sys.argv[1:13]: four pairs, the scale
// switch, the scale pair and the mirror switch. A value added here needs a name there and a wider
// slice.
std::vector<std::string> Args(vector2t_t<int> src, vector2t_t<int> dst, vector2t_t<int> extent, vector2t_t<int> origin,
                              bool scale_on, vector2t_t<double> scale, bool mirror)
{
    // std::to_string prints six decimals, which is enough for the sizes and for scales such as 0.8
    // and 0.75. A scale with more digits would reach Python rounded and could change the
    // fixed-point values. The switches turn into 1.000000 or 0.000000, so the script compares them
    // with > 0.
    auto s = [](double v) { return std::to_string(v); };
    return {s(src.x),    s(src.y),    s(dst.x),    s(dst.y),   s(extent.x), s(extent.y),
            s(origin.x), s(origin.y), s(scale_on), s(scale.x), s(scale.y),  s(mirror)};
}

// Each case runs the C++ forms first and saves inputs and results as raw files; one script then
// recomputes everything and prints three counts. The forms share one prepared warp, so a mismatch
// in only one of them points to its run and not to the preparation.
TEST(Warp2, GreyAndColourEqualTheReference)
{
    raster_test::Oracle oracle;
    raster_test::WriteWarpReference(oracle);
    struct Case
    {
        const char* what;
        // gw and gh count nodes; w and h are the size of both source and destination.
        int gw, gh, w, h;
        double amplitude;
    };
    // Heights 30 with 9 node rows compute every row (step 3); 90 with 5 interpolate between rows 18 apart.
    for (Case c : {Case{"every row", 7, 9, 61, 30, 2.5}, Case{"interpolated rows", 6, 5, 77, 90, 3.0},
                   Case{"one segment", 2, 2, 40, 41, 1.5}})
    {
        // The last segment takes the columns left over by the division. 61 columns in 6 segments
        // give five of 10 and one of 11 (columns 50 to 60); 77 in 5 give four of 15 and one of 17.
        // The one-segment case computes rows 0, 20 and 40 and interpolates those between.
        warp2_field_t field = SmoothField(c.gw, c.gh, c.amplitude);
        // The raw blob goes to Python, which unpacks it as little-endian, so both sides start from
        // the same bits. Each case overwrites the files of the one before.
        oracle.write("field.bin", field.get_data().get_buffer(), size_t(field.get_data().get_size()));
        const vector2t_t<int> size(c.w, c.h);
        // Built from sizes this way, the warp is expected to run without a call to prepare. The
        // longer constructor used in the next test answers 6 until prepare has been called.
        warp2_t warp(field, size, size, false);

        // 0x5a marks pixels the warp leaves alone. The script fills its expected picture with the
        // same value, so a write outside the valid columns counts as a mismatch.
        Picture grey(c.w, c.h, 1, 3), out(c.w, c.h, 1, 0, 0x5a);
        ASSERT_EQ(warp.engage(grey.view, out.view), 0) << c.what;
        Picture rgb(c.w, c.h, 3, 4), rgb_out(c.w, c.h, 3, 0, 0xa5);
        // The run accepts one channel only, so colour takes three calls on views into the same
        // interleaved bytes. A wrong pixel step would damage a neighbouring channel, and this
        // shows because all three are compared afterwards.
        for (unsigned k = 0; k < 3; ++k)
            ASSERT_EQ(warp.engage(rgb.view.get_channel_descriptor(k), rgb_out.view.get_channel_descriptor(k)), 0);
        // The row-range form writes every row into the buffer from its start: one row per call.
        std::vector<unsigned char> buffered;
        // The first row, one a third of the way down and the last. The script lists the same rows
        // in the same order, so both lists must change together.
        for (int r : {0, c.h / 3, c.h - 1})
        {
            // A fresh line per row, filled with 0x33: columns outside the valid range must keep
            // that value, and the Python line starts from it too.
            std::vector<unsigned char> line(size_t(c.w), 0x33);
            ASSERT_EQ(warp.engage(grey.view, out.view, r, r, line.data()), 0);
            buffered.insert(buffered.end(), line.begin(), line.end());
        }
        int first = 0, end = 0;
        std::vector<int> ranges;
        for (int r = 0; r < c.h; ++r)
        {
            // The -1 does not signal failure here: the range is filled in all the same, and a row
            // outside the picture gives -1 as well. Only the two values tell whether anything was
            // written.
            EXPECT_EQ(warp.get_src_input_range(unsigned(r), first, end), -1);
            // Stored as (first, end) pairs, which the script reads as 4-byte integers in two
            // columns. They cover the source rows of all columns, including those too far out to
            // be written, so first can be negative.
            ranges.push_back(first);
            ranges.push_back(end);
        }
        oracle.write("grey.bin", grey.bytes);
        oracle.write("rgb.bin", rgb.bytes);
        oracle.write("out.bin", out.bytes);
        oracle.write("rgb_out.bin", rgb_out.bytes);
        oracle.write("buffered.bin", buffered);
        oracle.write("ranges.bin", ranges);
        // The expected arrays are int64 because a weighted sum reaches 255 * 65025, beyond a byte.
        // The weights f and 255 - f add up to 255 on each axis, hence the division by 255 * 255 =
        // 65025: with both fractions 0 the result is exactly the upper left pixel. The reference
        // skips a row whose start equals its end, which is also how a row without valid columns is
        // recorded.
        std::string result = oracle.run(std::string(kPrepare) + R"(
grey = np.fromfile('grey.bin', dtype=np.uint8).reshape(H, W)
rgb = np.fromfile('rgb.bin', dtype=np.uint8).reshape(H, W, 3)
exp = np.full((H, W), 0x5a, dtype=np.int64)
ref.warp2_run(rows, seglen, grey, exp, W, 0, H - 1)
bad = int(np.count_nonzero(exp != np.fromfile('out.bin', dtype=np.uint8).reshape(H, W)))
exp3 = np.full((H, W, 3), 0xa5, dtype=np.int64)
for k in range(3):
    e = exp3[:, :, k].copy()
    ref.warp2_run(rows, seglen, rgb[:, :, k], e, W, 0, H - 1)
    exp3[:, :, k] = e
bad += int(np.count_nonzero(exp3 != np.fromfile('rgb_out.bin', dtype=np.uint8).reshape(H, W, 3)))
buffered = np.fromfile('buffered.bin', dtype=np.uint8).reshape(3, W)
for i, r in enumerate((0, H // 3, H - 1)):
    line = np.full(W, 0x33, dtype=np.int64)
    ref.warp2_run(rows, seglen, grey, line, W, r, r)
    bad += int(np.count_nonzero(line != buffered[i]))
ranges = np.fromfile('ranges.bin', dtype='<i4').reshape(H, 2)
bad += sum(1 for r in range(H) if tuple(ranges[r]) != (rows[r][2], rows[r][3]))
written = int(np.count_nonzero(exp != 0x5a))
# cv::remap at the same source positions rounds differently: it must not pass this test.
import cv2
mx = np.zeros((H, W), np.float32); my = np.zeros((H, W), np.float32)
for r in range(H):
    start, end, _, _, segs = rows[r]
    for c in range(W):
        k = min(c // seglen, len(segs) - 1)
        x0, y0, dx, dy = segs[k]
        x, y = x0 + (c - k * seglen) * dx, y0 + (c - k * seglen) * dy
        mx[r, c], my[r, c] = c + x / 131072.0, r + y / 131072.0
remapped = cv2.remap(grey, mx, my, cv2.INTER_LINEAR)
mask = exp != 0x5a
print(bad, written, int(np.count_nonzero(remapped[mask] != exp[mask])))
)",
                                        Args(size, size, size, {0, 0}, false, {0, 0}, false));
        // The starting values make each check below fail if the script's output cannot be parsed,
        // so the result of sscanf needs no test of its own.
        int bad = -1, written = 0, remap_differs = 0;
        std::sscanf(result.c_str(), "%d %d %d", &bad, &written, &remap_differs);
        // One sum for grey, colour, the buffered rows and the row ranges; the printed text does
        // not tell which of them differs.
        EXPECT_EQ(bad, 0) << c.what << ": " << result;
        // Guards against an empty pass: if no pixel were valid, both pictures would keep their
        // fill and agree. A computed value that happens to be 0x5a (90) is not counted, so the
        // count is a lower bound.
        EXPECT_GT(written, c.w * c.h / 2) << c.what;
        // If remap agreed everywhere, the picture would be too plain to tell the two roundings
        // apart, and the zero above would prove little.
        EXPECT_GT(remap_differs, 0) << c.what;
    }
}

// Covers what the equal-size test leaves out: a source and destination of different size, a field
// spread over its own extent, a shifted origin and the vertical mirror. The warp is prepared by an
// explicit call here.
TEST(Warp2, ScaledMirroredAndShiftedPreparationsEqualTheReference)
{
    raster_test::Oracle oracle;
    raster_test::WriteWarpReference(oracle);
    warp2_field_t field = SmoothField(5, 6, 2.0);
    oracle.write("field.bin", field.get_data().get_buffer(), size_t(field.get_data().get_size()));
    struct Case
    {
        const char* what;
        // The extent is the size in pixels over which the nodes are spread, and the origin is
        // added to a position before the field is looked up. Neither has to match a picture size.
        vector2t_t<int> src, dst, extent, origin;
        bool scale_on;
        // With the switch on, (0, 0) means the ratio of the sizes; a positive scale is inverted to
        // get source pixels per destination pixel. With the switch off the pair is ignored.
        vector2t_t<double> scale;
        bool mirror;
    };
    // The size ratio gives 90 / 60 = 1.5 source columns per destination column, so column 59 looks
    // up position 88, which is clamped to the extent of 60. The explicit scale 0.8 gives 1 / 0.8 =
    // 1.25, and 64 * 1.25 = 80 covers the source. Mirrored, row 0 looks up the field at 50 + 2 * 4
    // - 4 = 54 and row 49 at 5: the offsets are turned over, the picture is not.
    for (const Case& c : {Case{"size ratio", {90, 70}, {60, 47}, {60, 47}, {0, 0}, true, {0, 0}, false},
                          Case{"explicit scale", {80, 64}, {64, 48}, {100, 90}, {7, 5}, true, {0.8, 0.75}, false},
                          Case{"mirrored", {64, 50}, {64, 50}, {70, 60}, {3, 4}, false, {0, 0}, true}})
    {
        // Extent and origin come before the two picture sizes. All four have the same type, so
        // swapping them would still compile.
        warp2_t warp(field, c.extent, c.origin, c.src, c.dst, c.scale_on, false, false, c.scale);
        Picture grey(c.src.x, c.src.y, 1, 9), out(c.dst.x, c.dst.y, 1, 0, 0x5a);
        EXPECT_EQ(warp.engage(grey.view, out.view), 6) << "not prepared yet";
        // Must come before prepare, since the mirror acts on the field lookup made there and not
        // on the run. The first argument is true in each case although the reference has no
        // counterpart for it: the test expects it to leave the result as it is.
        warp.set_mirror(true, c.mirror);
        ASSERT_EQ(warp.prepare(), 0) << c.what;
        ASSERT_EQ(warp.engage(grey.view, out.view), 0) << c.what;
        oracle.write("grey.bin", grey.bytes);
        oracle.write("out.bin", out.bytes);
        // The source has its own size here, so grey is shaped by sh and sw while the expected
        // picture uses H and W.
        std::string result = oracle.run(std::string(kPrepare) + R"(
grey = np.fromfile('grey.bin', dtype=np.uint8).reshape(int(sh), int(sw))
exp = np.full((H, W), 0x5a, dtype=np.int64)
ref.warp2_run(rows, seglen, grey, exp, W, 0, H - 1)
print(int(np.count_nonzero(exp != np.fromfile('out.bin', dtype=np.uint8).reshape(H, W))))
)",
                                        Args(c.src, c.dst, c.extent, c.origin, c.scale_on, c.scale, c.mirror));
        EXPECT_EQ(result, "0\n") << c.what;
    }
}

// The ring form treats the source as a ring of rows: with mask 15, source row 17 is read from row
// 1, and the row below row 15 is row 0. Only the first 16 rows of the 40-row picture are read this
// way, as the reference does with the same mask.
TEST(Warp2, RingFormWithoutATableAndUnderEachTable)
{
    raster_test::Oracle oracle;
    raster_test::WriteWarpReference(oracle);
    warp2_field_t field = SmoothField(6, 7, 2.0);
    oracle.write("field.bin", field.get_data().get_buffer(), size_t(field.get_data().get_size()));
    const vector2t_t<int> size(57, 40);
    warp2_t warp(field, size, size, false);
    Picture grey(57, 40, 1, 12);
    oracle.write("grey.bin", grey.bytes);
    // No table has been chosen in this process yet: the exact fractions. Then every table, rows 3 .. 30.
    std::vector<unsigned char> outputs;
    // The pass for -1 has to come first. The table is chosen through a static call and stays
    // chosen for later warps, so there is no way back to the state before the first choice.
    for (int table = -1; table <= 5; ++table)
    {
        if (table >= 0)
        {
            ASSERT_EQ(warp2_t::set_warp_lut(unsigned(table)), 0);
        }
        // A new picture for each pass; otherwise pixels from the previous table could hide ones
        // that were not written.
        Picture out(57, 40, 1, 0, 0x5a);
        // Rows 3 to 30, both included. With a null buffer the rows go into the output view, so the
        // rows above and below must keep 0x5a.
        ASSERT_EQ(warp.engage_modulo(grey.view, out.view, 3, 30, 15, nullptr), 0);
        outputs.insert(outputs.end(), out.bytes.begin(), out.bytes.end());
    }
    // Tables 0 to 5 exist; an index past them is refused.
    EXPECT_EQ(warp2_t::set_warp_lut(6), -1);
    oracle.write("outputs.bin", outputs);
    // The seven pictures are stacked in the order of the passes, hence range(-1, 6). The table
    // replaces both fractions before blending: table 1, for instance, turns 127 into 0 and 128
    // into 255, which picks the nearest pixel.
    std::string result = oracle.run(std::string(kPrepare) + R"(
grey = np.fromfile('grey.bin', dtype=np.uint8).reshape(H, W)
outputs = np.fromfile('outputs.bin', dtype=np.uint8).reshape(7, H, W)
bad = []
for i, table in enumerate(range(-1, 6)):
    exp = np.full((H, W), 0x5a, dtype=np.int64)
    ref.warp2_run(rows, seglen, grey, exp, W, 3, 30, mask=15, lut=None if table < 0 else ref.weight_table(table))
    bad.append(int(np.count_nonzero(exp != outputs[i])))
print(' '.join(str(b) for b in bad))
)",
                                    Args(size, size, size, {0, 0}, false, {0, 0}, false));
    // One count per pass, so the position of a non-zero number names the table: the first is the
    // run without one, the second table 0.
    EXPECT_EQ(result, "0 0 0 0 0 0 0\n");
    // The choice outlives this test. Table 0 maps each fraction to itself, so later ring runs get
    // the exact fractions again.
    warp2_t::set_warp_lut(0);
}

// Results worked out by hand, checked without Python: a plain copy, a half-pixel shift, the codes
// for unsuitable views and the form that uses stored views.
TEST(Warp2, DocumentedCases)
{
    // All-zero field, equal sizes: rows 0 .. H - 2 copy columns 0 .. W - 2; the last row and column stay.
    warp2_field_t zero(vector2t_t<int>(4, 4));
    const vector2t_t<int> size(20, 12);
    warp2_t copy(zero, size, size, false);
    Picture in(20, 12, 1, 2), out(20, 12, 1, 0, 7);
    ASSERT_EQ(copy.engage(in.view, out.view), 0);
    // Blending reads the pixel to the right and the one below even when their weight is 0. Column
    // 19 and row 11 have no such neighbour, so they keep the fill of 7.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(out.bytes[size_t(y * 20 + x)], (x < 19 && y < 11) ? in.bytes[size_t(y * 20 + x)] : 7)
                << x << "," << y;
    int first = 0, end = 0;
    // The end is one past the last row that positions fall in: 5 to 6 for row 5. The blend also
    // reads the row below that position, here row 6, which the range does not include.
    copy.get_src_input_range(5, first, end);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(end, 6);
    // 99 is a marker: row 12 is past the last row, 11, and the call must leave the arguments as
    // they are.
    first = end = 99;
    EXPECT_EQ(copy.get_src_input_range(12, first, end), -1);
    EXPECT_EQ(first, 99);

    // Offsets of half a pixel: fx = 128 everywhere, (127 * left + 128 * right) / 255.
    warp2_field_t half(vector2t_t<int>(11, 11));
    for (unsigned r = 0; r < 11; ++r)
        for (unsigned c = 0; c < 11; ++c)
            half.get_offset_at(c, r) = vector2t_t<double>(0.5, 0);
    // 11 nodes over 101 pixels give cells of exactly (101 - 1) / 10 = 10 pixels, and the constant
    // field makes the step along each segment 0.
    const vector2t_t<int> square(101, 101);
    warp2_t shift(half, square, square, false);
    Picture stripes(101, 101, 1, 0, 0);
    for (int y = 0; y < 101; ++y)
        for (int x = 0; x < 101; ++x)
            stripes.bytes[size_t(y * 101 + x)] = x % 2 ? 255 : 0;
    // The fill of 1 differs from 0, 127, 128 and 255, the values expected below, so an unwritten
    // pixel cannot pass.
    Picture a(101, 101, 1, 0, 1), b(101, 101, 1, 0, 1), n(101, 101, 1, 0, 1);
    ASSERT_EQ(shift.engage(stripes.view, a.view), 0);
    warp2_t::set_warp_lut(0);
    // Mask 127 leaves rows 0 to 100 unchanged, so the ring does not fold and the result must equal
    // that of the plain run.
    ASSERT_EQ(shift.engage_modulo(stripes.view, b.view, 0, 100, 127, nullptr), 0);
    warp2_t::set_warp_lut(1);
    // Table 1 turns the fraction 128 into 255, so the right neighbour gets the full weight and the
    // stripes move by one whole pixel.
    ASSERT_EQ(shift.engage_modulo(stripes.view, n.view, 0, 100, 127, nullptr), 0);
    // One row is enough, since all rows of the picture and of the field are alike.
    for (int x = 0; x < 99; ++x)
    {
        const int left = stripes.bytes[size_t(50 * 101 + x)], right = stripes.bytes[size_t(50 * 101 + x + 1)];
        const int expected = (127 * left + 128 * right) / 255; // 0 then 255 give 128
        EXPECT_EQ(a.bytes[size_t(50 * 101 + x)], expected) << x;
        EXPECT_EQ(b.bytes[size_t(50 * 101 + x)], expected) << x;
        EXPECT_EQ(n.bytes[size_t(50 * 101 + x)], stripes.bytes[size_t(50 * 101 + x + 1)]) << x;
    }
    warp2_t::set_warp_lut(0);

    // Checks keep the last failing code.
    Picture wide(20, 12, 1, 0, 0);
    // The copied descriptor still points at the samples of wide and keeps its strides; only the
    // stated depth changes, which has to be noticed before any sample is used.
    raster_descriptor_t sixteen = wide.view;
    sixteen.bits_per_sample = 16;
    EXPECT_EQ(copy.engage(in.view, sixteen), 5);
    // This view is 21 wide where the warp was prepared for 20, and it has two channels; the
    // expected code is 4.
    Picture two(21, 12, 2, 0, 0);
    EXPECT_EQ(copy.engage(two.view, two.view), 4);
    raster_descriptor_t signed_view = in.view;
    signed_view.sample_type = 1;
    EXPECT_EQ(copy.engage(signed_view, signed_view), 3);
    Picture rgb(20, 12, 3, 0, 0);
    EXPECT_EQ(copy.engage(rgb.view, rgb.view), 1); // passes the checks, then the run wants one channel
    EXPECT_EQ(copy.engage(), 4);                   // built from sizes: the stored views have no samples

    // The view constructor keeps both views.
    std::unique_ptr<warp2_t> from_views(new warp2_t(zero, in.view, out.view, false));
    // Runs on the views given at construction, which point into the bytes of in and out, so both
    // pictures must still exist at this call.
    EXPECT_EQ(from_views->engage(), 0);
}

// After a refused prepare, each way to run must answer 6 and leave the picture alone; the range
// query must leave its argument alone.
TEST(Warp2, RefusedPreparationsWriteNothing)
{
    struct Case
    {
        const char* what;
        vector2t_t<int> grid, dst;
        // Goes into the x offset of node (1, 1); the cases about sizes use 0.
        double offset;
    };
    // One node column leaves no segment to divide the width by, and 12 columns make 11 segments,
    // of 10 / 11 = 0 pixels each. An offset of 1e9 times 131072 is about 1.3e14, far more than a
    // 32-bit integer holds, and NaN or infinity have no fixed-point value at all.
    for (const Case& c : {Case{"one node column", {1, 4}, {20, 20}, 0}, Case{"empty destination", {3, 3}, {0, 20}, 0},
                          Case{"narrower than the segments", {12, 3}, {10, 20}, 0},
                          Case{"offset not finite", {3, 3}, {20, 20}, std::nan("")},
                          Case{"offset beyond the fixed point", {3, 3}, {20, 20}, 1e9},
                          Case{"infinite offset", {3, 3}, {20, 20}, HUGE_VAL}})
    {
        warp2_field_t field(c.grid);
        // A grid with one column has no node (1, 1), so there is nothing to set.
        if (c.grid.x > 1)
            field.get_offset_at(1, 1) = vector2t_t<double>(c.offset, 0);
        warp2_t warp(field, c.dst, c.dst, false);
        EXPECT_EQ(warp.prepare(), 1) << c.what;
        // An empty destination has no pixels to check, so only the code from prepare matters for
        // it.
        if (c.dst.x > 0)
        {
            Picture in(c.dst.x, c.dst.y, 1, 0, 9), out(c.dst.x, c.dst.y, 1, 0, 3);
            EXPECT_EQ(warp.engage(in.view, out.view), 6) << c.what;
            EXPECT_EQ(warp.engage_modulo(in.view, out.view, 0, 5, 7, nullptr), 6) << c.what;
            std::vector<unsigned char> buffer(size_t(c.dst.x), 1);
            EXPECT_EQ(warp.engage(in.view, out.view, 0, 3, buffer.data()), 6) << c.what;
            // Checked after all three calls, so a single pixel written by one of them is enough to
            // fail.
            EXPECT_EQ(out.bytes, std::vector<unsigned char>(out.bytes.size(), 3)) << c.what;
            // 42 is a marker that shows whether the query wrote to its argument.
            int first = 42, end = 42;
            warp.get_src_input_range(0, first, end);
            EXPECT_EQ(first, 42);
        }
    }
}
} // namespace
