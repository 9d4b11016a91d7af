// The emulated Corvale's built-in geometric reference as the stream processor's calibration reader takes it: the
// record it serves builds the three channel warps of a 300 dpi colour scan, and each outer channel's warp reads,
// for every output pixel, where the emulator's head images in that channel what it images in green there: the
// colour row's lag, the lateral chromatic aberration and the bow of the default optics (scuemu/CameraHead.h).
#include "geo_data.h"

#include "scuemu/CameraHead.h"
#include "scuemu/CorvaleGeoRef.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

using libkesp::vector2t_t;

namespace
{
// The offset a prepared warp reads output pixel (x, y) from (source = output + offset), from its row records.
vector2t_t<double> OffsetAt(const warp12_t& warp, int width, int x, int y)
{
    const row_struct_t& row = warp.rows()[size_t(y)];
    const int k = int(row.segments.size()), seg = width / k;
    const int c = std::min(k - 1, x / seg);
    const row_segment_t& s = row.segments[size_t(c)];
    const double n = x - c * seg;
    return vector2t_t<double>((s.x + n * s.dx) / 131071.0, (s.y + n * s.dy) / 131071.0);
}
} // namespace

TEST(EmulatorGeoRef, TheOuterWarpsReadWhereTheHeadImagesWhatGreenShows)
{
    korvatest::CTempFolder registry("emulator-georef");
    korvatest::CScopedEnvironment registryDir("KORVA_REGISTRY_DIR", registry.Path().string());
    const std::vector<uint8_t> record = scuemu::corvale::DefaultGeoRef();
    // Whole sensor lines of a window whose page is 400 lines long (401 raw lines, as the models take a window),
    // 2000 lines down the bed.
    const int width = 5400, height = 400, top = 2000;
    process_config config;
    config.general.full_scan_area = RECT{0, 0, width - 1, 5196};
    config.general.roi_area = RECT{0, top, width - 1, top + height};
    config.general.dst_size = SIZE{width, height};
    config.general.src_format = 2; // blue, green, red: the Corvale's bytes
    config.general.resolution = conf_vector2d_t(300, 300);
    config.cac.calibration_data_blob = record.data();
    config.cac.calibration_data_size = uint32_t(record.size());

    geo_data geo;
    geo.determine_scanner_type(config);
    EXPECT_EQ(geo.scanner_type, 0);
    ASSERT_EQ(geo.prepare_cac_scaling(config, vector2t_t<int>(width, height + 1), vector2t_t<int>(width, height)), 0);
    EXPECT_EQ(geo.record.type, scuemu::corvale::kGeoRefType);
    for (int slot = 0; slot < 3; ++slot)
        ASSERT_NE(geo.warps[slot], nullptr) << slot;
    for (int slot = 3; slot < 6; ++slot)
        EXPECT_EQ(geo.warps[slot], nullptr);

    // Where channel c images the table point green images at output pixel (x, y), in pixels: the lens's
    // magnification about the sensor's middle, the bow, and the rows 8 lines apart (blue leading, red last).
    const scuemu::SOptics optics = scuemu::optics::Default();
    const double px = 25.4 / 300;
    const auto seen = [&](int c, double x) {
        const double s = (x + 0.5) * px, table = optics.TableX(1, s);
        const double sc = optics.SensorX(c, table);
        const int behind = c == 0 ? 2 : c == 2 ? 0 : 1;
        return vector2t_t<double>(sc / px - 0.5, behind * 8.0 - (optics.Bow(c, sc) - optics.Bow(1, s)) / px);
    };
    // Slot 0 warps red (the record's red list), slot 2 blue, slot 1 green by the resolution field alone. Each node of
    // a warp takes the shift of the nearest dot, so beyond the chart's outer dots (130 pixels in) the field stands
    // still: a tenth of a pixel.
    const struct
    {
        int slot, channel;
    } outer[2] = {{0, 0}, {2, 2}};
    for (const auto& o : outer)
        for (int y : {20, 200, 380})
            for (int x : {150, 1000, 2700, 4400, 5250})
            {
                SCOPED_TRACE(testing::Message() << "slot " << o.slot << " at " << x << ", " << y);
                const vector2t_t<double> got = OffsetAt(*geo.warps[o.slot], width, x, y);
                const vector2t_t<double> want = seen(o.channel, x) - seen(1, x);
                EXPECT_NEAR(got.x, want.x, 0.1);
                EXPECT_NEAR(got.y, want.y, 0.1);
                const vector2t_t<double> green = OffsetAt(*geo.warps[1], width, x, y);
                EXPECT_NEAR(green.x, 0.0, 0.06);
                EXPECT_NEAR(green.y, 0.0, 1e-9);
            }
}

// A 600 dpi colour scan of the same head (staggered: each half of a line by itself, in its 300 dpi pixels): the outer
// halves' warps read the chromatic aberration as measured (not one and a half times it), the odd halves lag the even
// ones by the sixth of the colour rows' pitch that the head's fine read-out has, and the outer channels' vertical
// shifts are their rows' lag (16 lines at 600 dpi) with their bow where they are on the line.
TEST(EmulatorGeoRef, TheHalfLineWarpsOfA600DpiScanReadTheHeadsAberrationAndStagger)
{
    korvatest::CTempFolder registry("emulator-georef");
    korvatest::CScopedEnvironment registryDir("KORVA_REGISTRY_DIR", registry.Path().string());
    const std::vector<uint8_t> record = scuemu::corvale::DefaultGeoRef();
    const int width = 10800, height = 800, top = 4000, half = width / 2;
    process_config config;
    config.general.full_scan_area = RECT{0, 0, width - 1, 10393};
    config.general.roi_area = RECT{0, top, width - 1, top + height};
    config.general.dst_size = SIZE{width, height};
    config.general.src_format = 2;
    config.general.resolution = conf_vector2d_t(600, 600);
    config.general.high_resolution = 1;
    config.cac.calibration_data_blob = record.data();
    config.cac.calibration_data_size = uint32_t(record.size());
    geo_data geo;
    geo.determine_scanner_type(config);
    ASSERT_EQ(geo.prepare_cac_scaling(config, vector2t_t<int>(width, height + 1), vector2t_t<int>(width, height)), 0);
    EXPECT_TRUE(geo.staggered);
    for (int slot = 0; slot < 6; ++slot)
        ASSERT_NE(geo.warps[slot], nullptr) << slot;
    const scuemu::SOptics optics = scuemu::optics::Default();
    const double stagger = 8.0 * 2 / 6; // a sixth of the rows' pitch, in lines of 600 dpi
    for (int x : {400, 1500, 2700, 3900, 5000})
    {
        SCOPED_TRACE(x);
        // Slots: red even, red odd, green even, green odd, blue even, blue odd.
        vector2t_t<double> o[6];
        for (int slot = 0; slot < 6; ++slot)
            o[slot] = OffsetAt(*geo.warps[slot], half, x, 400);
        const double s = (x + 0.5) * 25.4 / 300; // the half line's pixels are the sensor's 300 dpi ones
        const double red = (optics.SensorX(0, s) - s) * 300 / 25.4, blue = (optics.SensorX(2, s) - s) * 300 / 25.4;
        for (int h = 0; h < 2; ++h)
        {
            EXPECT_NEAR(o[h].x, red, 0.1);
            EXPECT_NEAR(o[4 + h].x, blue, 0.1);
            EXPECT_NEAR(o[2 + h].x, 0.0, 0.06);
        }
        EXPECT_NEAR(o[2].y, 0.0, 1e-9);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(o[2 * c + 1].y - o[2 * c].y, stagger, 0.1) << "channel " << c;
        // A row that bows along the travel sees the dot sooner: its shift (green's place less its own) grows.
        const double lines = 600 / 25.4;
        EXPECT_NEAR(o[0].y, 16.0 - optics.Bow(0, optics.SensorX(0, s)) * lines, 0.1) << "red: its rows' lag and bow";
        EXPECT_NEAR(o[4].y, -16.0 - optics.Bow(2, optics.SensorX(2, s)) * lines, 0.1) << "blue";
    }
}
