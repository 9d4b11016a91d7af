// Binarisation: method 0 against cv::threshold, method 1 against a per-tile Python reference with the remainder
// rule, the refusals, and simple_binarise_image against numpy for every sample type.
#include "libpixmo/binarisation.h"

#include "support/raster_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using libkesp::vector2t_t;
using raster_test::PaddedView;

namespace
{
PaddedView<uint8_t> RandomGrey(int w, int h, int pad, unsigned seed)
{
    PaddedView<uint8_t> v(w, h, pad, 0);
    v.fill_random(seed);
    return v;
}

// The cv::Mat wraps the view's bytes without copying them, so it must not outlive the view, and
// after an in-place run it shows the result. The const_cast is needed because this constructor
// takes a non-const pointer.
cv::Mat AsMat(const PaddedView<uint8_t>& v)
{
    return cv::Mat(v.view.dim.y, v.view.dim.x, CV_8UC1, const_cast<unsigned char*>(v.bytes.data()),
                   size_t(v.line_bytes));
}

// line_stride counts bits while cv::Mat wants a row step in bytes, hence the division by 8. The
// header shares the descriptor's memory, so the image that owns it has to stay alive during the
// comparison.
cv::Mat AsMat(const raster_descriptor_t& d)
{
    return cv::Mat(d.dim.y, d.dim.x, CV_8UC1, d.data_pointer, size_t(d.line_stride / 8));
}

// cv::threshold sets samples strictly above its threshold, whereas method 0 sets samples at or
// above trunc(255 * level), so the reference gets one less. Level 0.5 gives 127, and OpenCV
// compares against 126. Levels outside 0 to 1 are accepted as well: -0.5 gives -127, so every
// sample becomes 255, and 7.0 gives 1785, so every sample becomes 0.
TEST(Binarisation, MethodZeroEqualsOpenCvThresholdOneBelow)
{
    for (double level : {0.5, 0.3, 0.0, 1.0, 0.001, 0.999, -0.5, 7.0})
        for (bool in_place : {false, true})
        {
            PaddedView<uint8_t> source = RandomGrey(131, 77, in_place ? 5 : 0, 11);
            cv::Mat expected;
            const double t = std::trunc(255 * level);
            // The reference has to be computed before run(), because an in-place run overwrites
            // the samples it is derived from.
            cv::threshold(AsMat(source), expected, t - 1, 255, cv::THRESH_BINARY);
            binarisation_t b(source.view, in_place);
            b.level = level;
            ASSERT_EQ(b.run(), 0);
            cv::Mat ours = in_place ? AsMat(source) : AsMat(b.get_result_image()->get_descriptor());
            EXPECT_EQ(cv::countNonZero(ours != expected), 0) << level << (in_place ? " in place" : "");
            EXPECT_EQ(b.get_result_image() == nullptr, in_place);
        }
}

TEST(Binarisation, LevelSetAfterConstructionCounts)
{
    unsigned char px[4] = {76, 75, 127, 126};
    raster_descriptor_t v(vector2t_t<int>(4, 1), 1);
    v.data_pointer = px;
    binarisation_t b(v, false);
    EXPECT_EQ(b.get_result_image(), nullptr);
    b.level = 0.3; // T = 76
    ASSERT_EQ(b.run(), 0);
    const unsigned char* out = b.get_result_image()->get_descriptor().data_pointer;
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{255, 0, 255, 255}));
    // The second run must read the source again, not the first result: 76 is now below the
    // threshold and becomes 0, while the 255 left by the first run would have stayed 255.
    b.level = 0.5; // T = 127: 127 becomes 255, 126 becomes 0
    ASSERT_EQ(b.run(), 0);
    // The pointer is fetched again after the second run, so the test does not depend on the result
    // buffer being reused.
    out = b.get_result_image()->get_descriptor().data_pointer;
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{0, 0, 255, 0}));
}

TEST(Binarisation, MinMaxTilesEqualAPythonReferenceWithTheRemainderRule)
{
    raster_test::Oracle oracle;
    struct Case
    {
        int w, h, tx, ty;
        double level;
    };
    // The sizes exercise the remainder rule, by which the last column and row of tiles absorb what
    // is left over. 300 x 200 with 128 x 128 tiles makes two columns and one row, the second tile
    // being 172 wide and both 200 high. 77 x 300 with 20 x 290 tiles makes three columns, the last
    // 37 wide, in one row 300 high. 128 x 128 is a single tile with no remainder.
    for (Case c : {Case{300, 200, 128, 128, 0.55}, Case{1000, 700, 128, 128, 0.65}, Case{259, 131, 64, 32, 0.5},
                   Case{128, 128, 128, 128, 1.0}, Case{77, 300, 20, 290, 0.3}})
    {
        PaddedView<uint8_t> source = RandomGrey(c.w, c.h, 3, unsigned(c.w));
        // Darken some tiles so that their brightest samples differ.
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                if ((x / c.tx + y / c.ty) % 2)
                    source.set(x, y, uint8_t(source.at(x, y) / 3));
        oracle.write("source.bin", source.samples());
        binarisation_t b(source.view, false);
        b.method = 1;
        b.tile_size = vector2t_t<int>(c.tx, c.ty);
        b.level = c.level;
        ASSERT_EQ(b.run(), 0);
        const raster_descriptor_t& result = b.get_result_image()->get_descriptor();
        // The script reshapes this file to h by w, which fails unless data_size is exactly w * h,
        // so the result image must have no row padding.
        oracle.write("ours.bin", result.data_pointer, result.data_size);
        // The script prints the number of differing samples, so a match is "0" and a newline. Its
        // threshold follows a fixed order, level * m / 255, then times 255, then truncation,
        // because another order could round to a neighbouring integer.
        std::string out = oracle.run(R"(
w, h, tx, ty = (int(a) for a in sys.argv[1:5])
level = float(sys.argv[5])
s = np.fromfile('source.bin', dtype=np.uint8).reshape(h, w)
ours = np.fromfile('ours.bin', dtype=np.uint8).reshape(h, w)
expected = np.zeros_like(s)
nx, ny = w // tx, h // ty
for j in range(ny):
    for i in range(nx):
        x0, y0 = i * tx, j * ty
        x1 = x0 + tx + (w % tx if i == nx - 1 else 0)
        y1 = y0 + ty + (h % ty if j == ny - 1 else 0)
        tile = s[y0:y1, x0:x1]
        m = int(tile.max())
        working = level * m / 255.0
        t = int(255.0 * working)
        expected[y0:y1, x0:x1] = np.where(tile >= t, 255, 0)
print(int(np.count_nonzero(expected != ours)))
)",
                                     {std::to_string(c.w), std::to_string(c.h), std::to_string(c.tx),
                                      std::to_string(c.ty), std::to_string(c.level)});
        EXPECT_EQ(out, "0\n") << c.w << "x" << c.h << " tiles " << c.tx << "x" << c.ty;
    }
}

TEST(Binarisation, MinMaxThresholdOfTheBrightestSample)
{
    // Brightest 200 at level 0.55: threshold 110.
    unsigned char px[4] = {200, 110, 109, 0};
    raster_descriptor_t v(vector2t_t<int>(4, 1), 1);
    v.data_pointer = px;
    binarisation_t b(v, true);
    b.method = 1;
    // One tile covers the whole image; the default 128 x 128 tile would not fit and the run would
    // be refused. The samples also tell the methods apart: method 0 at this level has threshold
    // 140, which would turn 110 into 0.
    b.tile_size = vector2t_t<int>(4, 1);
    b.level = 0.55;
    ASSERT_EQ(b.run(), 0);
    EXPECT_EQ(std::vector<int>(px, px + 4), (std::vector<int>{255, 255, 0, 0}));
    EXPECT_EQ(b.get_result_image(), nullptr);
}

// A run returns -1 for unusable settings or input and -2 when the image cannot hold one tile.
// Working in place makes any partial write visible in the byte comparison that follows.
TEST(Binarisation, RefusalsChangeNothing)
{
    PaddedView<uint8_t> small = RandomGrey(100, 300, 0, 5);
    const std::vector<unsigned char> before = small.bytes;
    binarisation_t tiles(small.view, true);
    tiles.method = 1;
    EXPECT_EQ(tiles.run(), -2); // narrower than one 128 x 128 tile
    tiles.tile_size = vector2t_t<int>(0, 128);
    EXPECT_EQ(tiles.run(), -1);
    tiles.tile_size = vector2t_t<int>(16, -4);
    EXPECT_EQ(tiles.run(), -1);
    // The tile size is made valid again so that the next refusal can come only from the unknown
    // method.
    tiles.tile_size = vector2t_t<int>(16, 16);
    tiles.method = 2;
    EXPECT_EQ(tiles.run(), -1);
    EXPECT_EQ(small.bytes, before);

    binarisation_t copy(small.view, false);
    copy.method = 1;
    EXPECT_EQ(copy.run(), -2);
    EXPECT_EQ(copy.get_result_image(), nullptr);

    std::vector<unsigned char> rgb(30, 9);
    raster_descriptor_t colour(vector2t_t<int>(10, 1), 3);
    colour.data_pointer = rgb.data();
    EXPECT_EQ(binarisation_t(colour, true).run(), -1);
    for (int bits : {16, 32})
    {
        PaddedView<uint16_t> wide(8, 8, 0, 0);
        // Only the declared depth changes; the buffer stays as built for 16-bit samples. The
        // refusal must therefore come before any sample is touched.
        wide.view.bits_per_sample = bits;
        std::fill(wide.bytes.begin(), wide.bytes.end(), 0x55);
        std::vector<unsigned char> wide_before = wide.bytes;
        binarisation_t b(wide.view, true);
        EXPECT_EQ(b.run(), -1) << bits;
        EXPECT_EQ(wide.bytes, wide_before);
    }
    raster_descriptor_t none(vector2t_t<int>(10, 10), 1);
    EXPECT_EQ(binarisation_t(none, false).run(), -1);
    raster_descriptor_t empty(vector2t_t<int>(0, 10), 1);
    empty.data_pointer = rgb.data();
    EXPECT_EQ(binarisation_t(empty, false).run(), -1); // a tile of no width

    // Cancelling before a run returns 0 and does not stop the later run. That run succeeds on an
    // image 100 wide with nothing configured, so the default method is not the tiled one.
    std::unique_ptr<binarisation_t> held(new binarisation_t(small.view, false));
    EXPECT_EQ(held->cancel(), 0);
    EXPECT_EQ(held->run(), 0);
    EXPECT_NE(held->get_result_image(), nullptr);
}

struct SampleFormat
{
    const char* name;
    // The sample_type codes are 0 for unsigned integers, 1 for signed integers and 2 for floats,
    // as the table of formats below pairs them.
    int sample_type, bits;
    const char* numpy_type;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the name in place of the
// raw bytes of the struct.
void PrintTo(const SampleFormat& f, std::ostream* os)
{
    *os << f.name;
}

class SimpleBinarise : public ::testing::TestWithParam<SampleFormat>
{
};

TEST_P(SimpleBinarise, EqualsNumpyAtEveryLevel)
{
    const SampleFormat f = GetParam();
    raster_test::Oracle oracle;
    const int w = 53, h = 19, bytes = f.bits / 8, pad = 6;
    std::vector<unsigned char> memory = raster_test::RandomBytes(size_t((w * bytes * 2 + pad) * h), 3);
    if (f.sample_type == 2) // finite floats, with a few NaNs and infinities
        for (size_t i = 0; i + 4 <= memory.size(); i += 4)
        {
            // These values are multiples of 1.5 from -192 to 190.5. Byte 179 gives exactly 76.5,
            // one of the tested levels, so equality is covered and must yield 0. NaN and negative
            // infinity are not greater than any tested level, so they yield 0 too.
            float v = float(int(memory[i]) - 128) * 1.5f;
            if (memory[i + 1] == 7)
                v = std::numeric_limits<float>::quiet_NaN();
            if (memory[i + 1] == 8)
                v = -std::numeric_limits<float>::infinity();
            std::memcpy(&memory[i], &v, 4);
        }
    // Two samples a pixel; only the first counts.
    raster_descriptor_t view(vector2t_t<int>(w, h), 2);
    view.sample_type = f.sample_type;
    view.bits_per_sample = f.bits;
    view.channel_step = f.bits;
    view.pixel_stride = 2 * f.bits;
    // Strides are in bits, and this one includes the 6 padding bytes: for 16-bit samples a row is
    // 53 * 2 * 2 + 6 = 218 bytes, or 1744 bits.
    view.line_stride = (w * bytes * 2 + pad) * 8;
    view.data_pointer = memory.data();
    oracle.write("memory.bin", memory);
    // Integer formats truncate the level towards zero and then wrap it to the sample width. For 8
    // bits, 300 becomes 44, and -129.5 becomes -129, which wraps to 127. For unsigned 32 bits,
    // 4.5e9 wraps to 205032704.
    for (double level : {0.0, 76.5, 300.0, -1.0, -129.5, 100000.7, -3e9, 4.5e9, 2147483647.9, -2147483648.9})
    {
        std::unique_ptr<image_t> image(simple_binarise_image(view, level, true));
        // Integers between 32 bits and 64 bits: the unsigned 32-bit form converts through 64 bits.
        const bool fits = f.sample_type == 2 || (f.sample_type == 0 && f.bits == 32) ||
                          (level > -2147483649.0 && level < 2147483648.0);
        if (!fits)
        {
            EXPECT_EQ(image, nullptr) << level;
            continue;
        }
        ASSERT_NE(image, nullptr) << level;
        const raster_descriptor_t& out = image->get_descriptor();
        EXPECT_EQ(out.channels, 1);
        EXPECT_EQ(out.bits_per_sample, 8);
        EXPECT_EQ(out.dim, view.dim);
        oracle.write("ours.bin", out.data_pointer, out.data_size);
        std::string result =
            oracle.run(R"(
w, h, bytes, pad = (int(a) for a in sys.argv[1:5])
dtype, st, level = sys.argv[5], int(sys.argv[6]), float(sys.argv[7])
raw = np.fromfile('memory.bin', dtype=np.uint8)
line = w * bytes * 2 + pad
rows = [raw[y * line: y * line + w * bytes * 2].view(dtype).reshape(w, 2)[:, 0] for y in range(h)]
s = np.array(rows)
bits = bytes * 8
if st == 2:
    lv = np.float32(level)
else:
    lv = int(level) & ((1 << bits) - 1)
    if st == 1 and lv >= 1 << (bits - 1):
        lv -= 1 << bits
    lv = np.array(lv).astype(dtype)
expected = np.where(s > lv, 255, 0).astype(np.uint8)
ours = np.fromfile('ours.bin', dtype=np.uint8).reshape(h, w)
print(int(np.count_nonzero(expected != ours)))
)",
                       {std::to_string(w), std::to_string(h), std::to_string(bytes), std::to_string(pad), f.numpy_type,
                        std::to_string(f.sample_type), std::to_string(level)});
        EXPECT_EQ(result, "0\n") << f.name << " level " << level;
    }
    // A NaN level is refused for every format, floats included.
    EXPECT_EQ(simple_binarise_image(view, std::nan(""), false), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Formats, SimpleBinarise,
                         ::testing::Values(SampleFormat{"u8", 0, 8, "<u1"}, SampleFormat{"u16", 0, 16, "<u2"},
                                           SampleFormat{"u32", 0, 32, "<u4"}, SampleFormat{"s8", 1, 8, "<i1"},
                                           SampleFormat{"s16", 1, 16, "<i2"}, SampleFormat{"s32", 1, 32, "<i4"},
                                           SampleFormat{"f32", 2, 32, "<f4"}),
                         [](const ::testing::TestParamInfo<SampleFormat>& info) { return info.param.name; });

TEST(SimpleBinariseImage, DocumentedCasesAndRefusals)
{
    unsigned char px[3] = {77, 76, 45};
    raster_descriptor_t v(vector2t_t<int>(3, 1), 1);
    v.data_pointer = px;
    // The level truncates to 76 and the comparison is strict, so 76 becomes 0, unlike in
    // binarisation_t, where a sample equal to the threshold becomes 255.
    std::unique_ptr<image_t> a(simple_binarise_image(v, 76.5, false));
    EXPECT_EQ(std::vector<int>(a->get_descriptor().data_pointer, a->get_descriptor().data_pointer + 3),
              (std::vector<int>{255, 0, 0}));
    std::unique_ptr<image_t> b(simple_binarise_image(v, 300, false)); // compares against 44
    EXPECT_EQ(std::vector<int>(b->get_descriptor().data_pointer, b->get_descriptor().data_pointer + 3),
              (std::vector<int>{255, 255, 255}));
    // The copy still points at the three bytes of px, so the unsupported depth has to be refused
    // before any sample is read.
    raster_descriptor_t f64 = v;
    f64.sample_type = 2;
    f64.bits_per_sample = 64;
    EXPECT_EQ(simple_binarise_image(f64, 1.0, false), nullptr);
    raster_descriptor_t none(vector2t_t<int>(3, 1), 1);
    EXPECT_EQ(simple_binarise_image(none, 1.0, false), nullptr);
    float fl[2] = {1e30f, -1e30f};
    raster_descriptor_t floats = v;
    floats.dim = vector2t_t<int>(2, 1);
    floats.sample_type = 2;
    floats.bits_per_sample = 32;
    // The copied descriptor still has the 8-bit pixel stride, which would place the second float
    // one byte after the first.
    floats.pixel_stride = 32;
    floats.data_pointer = reinterpret_cast<unsigned char*>(fl);
    // 1e300 is beyond the range of a float, yet the level is accepted and behaves as larger than
    // any finite sample; -1e300 below behaves as smaller, so even -1e30 becomes 255.
    std::unique_ptr<image_t> huge(simple_binarise_image(floats, 1e300, false));
    EXPECT_EQ(huge->get_descriptor().data_pointer[0], 0);
    std::unique_ptr<image_t> tiny(simple_binarise_image(floats, -1e300, false));
    EXPECT_EQ(tiny->get_descriptor().data_pointer[1], 255);
}
} // namespace
