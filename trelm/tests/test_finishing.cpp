// The finishing steps on their own: the odd/even filter on one line, and the two whole-image operations, the
// unsharp mask per channel and the colour table, with the images they leave alone.
#include "streamprocessor.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
raster_descriptor_t Line(std::vector<unsigned char>& pixels, int channels)
{
    raster_descriptor_t view(libkesp::vector2t_t<int>(int(pixels.size()) / channels, 1), channels);
    view.data_pointer = pixels.data();
    return view;
}
} // namespace

// The odd/even filter takes out what alternates from pixel to pixel and keeps everything else where it lies: an
// edge keeps its place (a two-pixel bar comes out alike on both sides, where the four-tap half-pixel filter gave
// 127, 255, 127, 0: the bar half a pixel early), a ramp keeps its values up to the line's ends.
TEST(OddEven, TakesOutWhatAlternatesAndKeepsEveryPixelWhereItLies)
{
    struct
    {
        std::vector<unsigned char> in, out;
        int channels;
    } cases[] = {
        {{100, 100, 100, 100, 100, 100, 100}, {100, 100, 100, 100, 100, 100, 100}, 1},
        {{0, 0, 255, 255, 0, 0}, {0, 63, 217, 217, 63, 0}, 1},
        {{0, 200, 0, 200, 0, 200, 0, 200}, {100, 100, 100, 100, 100, 100, 100, 100}, 1}, // the halves alternate
        {{10, 20, 30, 40, 50, 60, 70}, {10, 20, 30, 40, 50, 60, 70}, 1},                 // a ramp
        {{200, 10, 10, 10, 200}, {152, 57, 0, 57, 152}, 1},                              // negative: 0
        {{10, 11, 12, 13}, {10, 11, 12, 13}, 1},                                         // too short: nothing to filter
        {{0, 9, 50, 0, 9, 60, 255, 9, 70, 255, 9, 80, 0, 9, 90, 0, 9, 100},
         {0, 9, 50, 63, 9, 60, 217, 9, 70, 217, 9, 80, 63, 9, 90, 0, 9, 100},
         3}, // each sample with its own
    };
    for (auto& c : cases)
    {
        std::vector<unsigned char> line = c.in;
        stream_processor::oddeven(Line(line, c.channels), 0);
        EXPECT_EQ(line, c.out);
    }
}

namespace
{
class WholeImage : public ::testing::Test
{
protected:
    korvatest::CTempFolder registry{"trelm-whole"};
    korvatest::CScopedEnvironment registryDir{"KORVA_REGISTRY_DIR", registry.Path().string()};
    korvatest::CScopedEnvironment confBase{"KORVA_USER_CONF_BASE", registry.Path().string()};
    stream_processor processor{3};
};

std::vector<unsigned char> Noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v)
        b = static_cast<unsigned char>(rng());
    return v;
}
} // namespace

TEST_F(WholeImage, UnsharpMaskSharpensEachChannelAsTheLineMaskDoes)
{
    process_config c;
    c.general.full_scan_area = RECT{0, 0, 7, 5};
    c.general.dst_size = SIZE{8, 6};
    c.general.src_format = 4;
    c.usm.strength = 600;
    c.usm.threshold = 2;
    const char tag[9] = "no warps";
    c.cac.calibration_data_blob = reinterpret_cast<const unsigned char*>(tag);
    c.cac.calibration_data_size = 8;
    ASSERT_EQ(processor.set_config(c), 0);
    // One channel, three channels, and four (only the first is sharpened).
    for (int channels : {1, 3, 4})
    {
        const int w = 37, h = 23;
        std::vector<unsigned char> image = Noise(size_t(w) * h * channels, unsigned(channels)), expected = image;
        raster_descriptor_t view(libkesp::vector2t_t<int>(w, h), channels);
        view.data_pointer = expected.data();
        for (int k = 0; k < (channels == 3 ? 3 : 1); ++k)
        {
            usm_t u;
            u.create(w, 600, 2);
            u.process_image(view.get_channel_descriptor(unsigned(k)));
        }
        ASSERT_EQ(processor.pp_usm(image.data(), w, h, channels), 0);
        EXPECT_EQ(image, expected) << channels << " channels";
    }
}

TEST_F(WholeImage, TheColourTableMapsPixelsOrLeavesImagesItCannotMap)
{
    std::vector<unsigned char> image = Noise(4 * 5 * 3, 7), original = image;
    // No table yet: unchanged.
    ASSERT_EQ(processor.pp_color_conversion(image.data(), 4, 5, 3), 0);
    EXPECT_EQ(image, original);

    process_config c;
    c.general.full_scan_area = RECT{0, 0, 3, 4};
    c.general.dst_size = SIZE{4, 5};
    c.general.src_format = 1;
    c.use_colour_lut = 1;
    c.tuple_lut.lut_definition = "Rz: Ri\nGz: Gi\nBz: Bi\nRt: Rz\nGt: Gz\nBt: Bz\nRo: Rt\nGo: Gt\nBo: Bt\n";
    const char tag[9] = "no warps";
    c.cac.calibration_data_blob = reinterpret_cast<const unsigned char*>(tag);
    c.cac.calibration_data_size = 8;
    ASSERT_EQ(processor.set_config(c), 0);
    ASSERT_EQ(processor.pp_color_conversion(image.data(), 4, 5, 3), 0);
    EXPECT_EQ(image, original) << "a table mapping every colour to itself";

    c.tuple_lut.lut_definition = "Rz: Ri\nGz: Gi\nBz: Bi\nRt: Rz\nGt: Gz\nBt: Bz\nRo: Bt\nGo: Rt\nBo: 255\n";
    ASSERT_EQ(processor.set_config(c), 0);
    std::vector<unsigned char> grey = original;
    ASSERT_EQ(processor.pp_color_conversion(grey.data(), 12, 5, 1), 0);
    EXPECT_EQ(grey, original) << "a one-channel image";
    std::vector<unsigned char> bgr = image;
    ASSERT_EQ(processor.pp_color_conversion(image.data(), 4, 5, 3), 0);
    for (size_t i = 0; i < image.size(); i += 3)
    {
        EXPECT_EQ(image[i], original[i + 2]);
        EXPECT_EQ(image[i + 1], original[i]);
        EXPECT_EQ(image[i + 2], 255);
    }

    // Pages of blue, green, red pixels (format 2): red is the third byte, in and out.
    c.general.dst_format = 2;
    ASSERT_EQ(processor.set_config(c), 0);
    ASSERT_EQ(processor.pp_color_conversion(bgr.data(), 4, 5, 3), 0);
    for (size_t i = 0; i < bgr.size(); i += 3)
    {
        EXPECT_EQ(bgr[i + 2], original[i]) << "red from blue";
        EXPECT_EQ(bgr[i + 1], original[i + 2]) << "green from red";
        EXPECT_EQ(bgr[i], 255) << "blue";
    }
}
