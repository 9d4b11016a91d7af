// A page the driver delivers through its C interface, saved with CTiff as the scan program saves it, read back by
// libtiff's tiffinfo and by ImageMagick: the page's geometry, resolution and every pixel, for a colour page that
// came BGR (swapped and brightened by the driver) and a grey one.
#include "DriverTesting.h"
#include "Painters.h"
#include "ParamName.h"
#include "TempFolder.h"
#include "TiffTesting.h"

#include "Corvale/tiff.h"

#include <gmock/gmock.h>

using namespace korva;
using namespace drivertest;
using testing::HasSubstr;

namespace
{
struct SPageCase
{
    std::string name;
    int mode; // PARAM_MODE
    int brightness;
};

class PageTiff : public CScanTest, public testing::WithParamInterface<SPageCase>
{
protected:
    void SetUp() override
    {
        CScanTest::SetUp();
        api.SetPainter(StripAndPage(SStrip{}));
        OpenDriver();
        Option(PARAM_WHITE_REFERENCE, 0);
        Option(PARAM_HEIGHT, 20000);
        Option(PARAM_HIGH_QUALITY, 1);
    }
    korvatest::CTempFolder folder{"page-tiff"};
};

TEST_P(PageTiff, SavedPageReadsBackWithItsGeometryAndPixels)
{
    REQUIRE_TOOL("tiffinfo");
    REQUIRE_TOOL("convert");
    const SPageCase& c = GetParam();
    Option(PARAM_MODE, c.mode);
    Option(PARAM_BRIGHTNESS, c.brightness);
    ASSERT_EQ(Scan(), 0);
    ASSERT_NE(page.pImg, nullptr);
    const bool colour = c.mode == 6;
    ASSERT_EQ(page.numColorChannels, colour ? 3 : 1);

    const std::string path = (folder.Path() / (c.name + ".tif")).string();
    ASSERT_EQ(CTiff::SaveTiff(path.c_str(), &page, nullptr, 0, nullptr), 0);

    const tifftest::CommandResult info = tifftest::RunCommand("tiffinfo '" + path + "'");
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_THAT(info.out, HasSubstr("Image Width: " + std::to_string(page.width) +
                                    " Image Length: " + std::to_string(page.height)));
    EXPECT_THAT(info.out, HasSubstr("Bits/Sample: 8"));
    EXPECT_THAT(info.out, HasSubstr("Samples/Pixel: " + std::to_string(colour ? 3 : 1)));
    EXPECT_THAT(info.out, HasSubstr(colour ? "Photometric Interpretation: RGB" : "min-is-black"));
    EXPECT_THAT(info.out, HasSubstr("Resolution: " + std::to_string(int(page.res_dpi))));

    // What the driver delivered: the pattern, red and blue swapped on a colour page, brightness 15 doubling it.
    const tifftest::Bytes pixels = tifftest::MagickPixels(path, colour);
    ASSERT_EQ(pixels.size(), size_t(page.width) * size_t(page.height) * size_t(page.numColorChannels));
    const int factor = c.brightness == 15 ? 2 : 1;
    size_t wrong = 0;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            for (int k = 0; k < page.numColorChannels; ++k)
            {
                const size_t at =
                    (size_t(y) * size_t(page.width) + size_t(x)) * size_t(page.numColorChannels) + size_t(k);
                const int sample = PageSample(x, y, colour ? 2 - k : 0);
                wrong += pixels[at] != std::min(255, factor * sample);
                wrong += pixels[at] != page.pImg[size_t(y) * size_t(page.effLinePitch) +
                                                 size_t(x) * size_t(page.numColorChannels) + size_t(k)];
            }
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Pages, PageTiff,
                         testing::Values(SPageCase{"ColourBrightened", 6, 15}, SPageCase{"Grey", 3, 0}),
                         korvatest::CaseName());
} // namespace
