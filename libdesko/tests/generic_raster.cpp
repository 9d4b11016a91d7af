// The generic dot-raster calibration on drawn dot grids: the step codes, the dot filters, the displacement fields
// and reference dots against the drawn geometry, the colour pairing, and the grid walk.
#include "CalibrationCharts.h"
#include "impl_desko.h"

#include <gtest/gtest.h>

#include <cmath>

using charttest::Chart;
using libdesko::blob_t;
using libdesko::dist_calib_config_t;
using libdesko::dist_calib_t;
using libdesko::impl_desko_t;
using libkesp::vector2t_t;

namespace
{
dist_calib_config_t Generic()
{
    dist_calib_config_t config;
    config.mode = 1;
    return config;
}

TEST(GenericRaster, StepCodes)
{
    dist_calib_t none(nullptr, Generic());
    EXPECT_EQ(none.run(), 2);

    Chart five(256, 256, 5, 0);
    dist_calib_t calib5(&five.view, Generic());
    EXPECT_EQ(calib5.run(), 3);

    Chart narrow(127, 256, 1, 0); // the tile is 4 x 32 = 128 pixels
    dist_calib_t calib_narrow(&narrow.view, Generic());
    EXPECT_EQ(calib_narrow.run(), 4);

    Chart dark(256, 256, 1, 0); // no dot to mesh
    dist_calib_t calib_dark(&dark.view, Generic());
    EXPECT_EQ(calib_dark.run(), -1);

    dist_calib_config_t no_tile = Generic();
    no_tile.dot_size = vector2t_t<int>(0, 32); // would divide by a zero tile
    dist_calib_t calib_no_tile(&dark.view, no_tile);
    EXPECT_EQ(calib_no_tile.run(), 4);
}

TEST(GenericRaster, TwoByTwoBlockGivesATwoByTwoField)
{
    Chart chart(256, 256, 1, 0);
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 2; ++k)
            chart.box(80 + 64 * k, 80 + 64 * r, 111 + 64 * k, 111 + 64 * r, 255);
    dist_calib_t calib(&chart.view, Generic());
    ASSERT_EQ(calib.run(), 0);
    ASSERT_EQ(calib.get_num_blobs(), 4);
    EXPECT_EQ(calib.get_blob(0)->bary_center, vector2t_t<double>(95.5, 95.5));
    EXPECT_EQ(calib.get_blob(0)->area, 32.0 * 32.0);
    EXPECT_EQ(calib.get_blob(0)->min_corner, vector2t_t<double>(80, 80));
    EXPECT_EQ(calib.get_blob(0)->max_corner, vector2t_t<double>(111, 111));
    const warp_field_t& g = calib.get_warp_field_g();
    ASSERT_EQ(g.get_size(), vector2t_t<int>(2, 2));
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(g[j][i], vector2t_t<double>(0, 0)) << i << "," << j;
    int tl, tr, bl, br;
    EXPECT_EQ(calib.get_reference_indices(tl, tr, bl, br), 0);
    EXPECT_EQ(tl, 0);
    EXPECT_EQ(tr, 1);
    EXPECT_EQ(bl, 2);
    EXPECT_EQ(br, 3);
}

TEST(GenericRaster, DisplacementFieldShowsTheDrawnOffsets)
{
    // 7 x 6 bright dots at a pitch of 64 with a known displacement each (none in the top row, which sets the
    // cell width), drawn as discs; the field holds measured centre minus nominal place.
    const int K = 7, R = 6;
    Chart chart(K * 64 + 128, R * 64 + 128, 1, 10);
    std::vector<std::vector<vector2t_t<double>>> centre(R, std::vector<vector2t_t<double>>(K));
    for (int r = 0; r < R; ++r)
        for (int k = 0; k < K; ++k)
        {
            const vector2t_t<double> d =
                r == 0 ? vector2t_t<double>() : vector2t_t<double>(3.0 * std::sin(k + r), 2.5 * std::cos(k * r));
            centre[r][k] = chart.disc(96 + 64 * k + d.x, 96 + 64 * r + d.y, 14, 14, 250);
        }
    dist_calib_t calib(&chart.view, Generic());
    ASSERT_EQ(calib.run(), 0);
    const warp_field_t& g = calib.get_warp_field_g();
    ASSERT_EQ(g.get_size(), vector2t_t<int>(K, R));
    double cell_x = 0;
    for (int k = 0; k < K - 1; ++k)
        cell_x += std::fabs(centre[0][k + 1].x - centre[0][k].x);
    cell_x /= K - 1;
    for (int r = 0; r < R; ++r)
        for (int k = 0; k < K; ++k)
        {
            const vector2t_t<double> nominal = centre[0][0] + vector2t_t<double>(cell_x * k, 64.0 * r);
            const vector2t_t<double> expected = centre[r][k] - nominal;
            EXPECT_NEAR(g[r][k].x, expected.x, 1e-9) << k << "," << r;
            EXPECT_NEAR(g[r][k].y, expected.y, 1e-9) << k << "," << r;
        }
    int tl, tr, bl, br;
    calib.get_reference_indices(tl, tr, bl, br);
    EXPECT_EQ(calib.get_blob(tl)->bary_center, centre[0][0]);
    EXPECT_EQ(calib.get_blob(tr)->bary_center, centre[0][K - 1]);
    EXPECT_EQ(calib.get_blob(bl)->bary_center, centre[R - 1][0]);
    EXPECT_EQ(calib.get_blob(br)->bary_center, centre[R - 1][K - 1]);
}

TEST(GenericRaster, ColourFieldsFollowTheirChannelsAndSwap)
{
    // Three channels; the red dots are drawn (2, 1) right of and below the green ones, the blue ones (-1, -2).
    Chart chart(4 * 64 + 128, 3 * 64 + 128, 3, 0);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k)
        {
            const double x = 96 + 64 * k, y = 96 + 64 * r;
            chart.disc(x + 2, y + 1, 12, 12, 255, 0);
            chart.disc(x, y, 12, 12, 255, 1);
            chart.disc(x - 1, y - 2, 12, 12, 255, 2);
        }
    for (bool swap : {false, true})
    {
        dist_calib_config_t config = Generic();
        config.swap_red_blue = swap;
        dist_calib_t calib(&chart.view, config);
        ASSERT_EQ(calib.run(), 0);
        const warp_field_t& g = calib.get_warp_field_g();
        const warp_field_t& r = calib.get_warp_field_r();
        const warp_field_t& b = calib.get_warp_field_b();
        ASSERT_EQ(r.get_size(), vector2t_t<int>(4, 3));
        const vector2t_t<double> red(2, 1), blue(-1, -2);
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 4; ++i)
            {
                EXPECT_EQ(r[j][i] - g[j][i], swap ? blue : red) << i << "," << j;
                EXPECT_EQ(b[j][i] - g[j][i], swap ? red : blue) << i << "," << j;
            }
        EXPECT_NE(&r, &g);
        ASSERT_EQ(calib.get_num_blobs(), 12);
        EXPECT_NE(calib.get_blob(0)->red, nullptr);
        EXPECT_NE(calib.get_blob(0)->blue, nullptr);
    }
}

TEST(GenericRaster, BorderDotsAndAreaTolerance)
{
    Chart chart(256, 256, 1, 0);
    chart.box(0, 100, 31, 131, 255);    // touches the left border
    chart.box(100, 100, 131, 131, 255); // nominal 32 x 32
    chart.box(180, 100, 195, 115, 255); // 16 x 16: a quarter of the nominal area
    auto count = [&](bool reject, double tolerance) {
        dist_calib_config_t config = Generic();
        config.reject_border_dots = reject;
        config.area_tolerance = tolerance;
        dist_calib_t calib(&chart.view, config);
        calib.run();
        return calib.get_num_blobs();
    };
    EXPECT_EQ(count(true, -1.0), 2);
    EXPECT_EQ(count(false, -1.0), 3);
    EXPECT_EQ(count(true, 0.5), 1);   // 256 < 0.5 x 1024
    EXPECT_EQ(count(true, 1.5), 2);   // a tolerance above 1 is off
    EXPECT_EQ(count(false, 0.25), 3); // exactly 0.25 x 1024 is not below
}

TEST(GenericRaster, HistogramMethodKeepsTheLastThreshold)
{
    // Dark 40 with a bright 200 dot in the last tile: that tile's threshold is (40 + 200) / 2 = 120. The tiles
    // without a dot get 40 and turn bright as a whole, one region along the border that is dropped.
    Chart chart(256, 256, 1, 40);
    chart.box(150, 150, 181, 181, 200);
    dist_calib_config_t config = Generic();
    config.binarisation.method = 1;
    impl_desko_t engine(&chart.view, config);
    ASSERT_EQ(engine.run(), 0);
    EXPECT_EQ(engine.config.binarisation.level, 120);
    EXPECT_EQ(engine.get_num_blobs(), 1);
}

TEST(GenericRaster, DarkPolarityFindsTheZeroDots)
{
    Chart chart(256, 256, 1, 255);
    chart.box(100, 100, 131, 131, 0);
    dist_calib_config_t config = Generic();
    config.dot_polarity = 0;
    dist_calib_t calib(&chart.view, config);
    ASSERT_EQ(calib.run(), 0);
    ASSERT_EQ(calib.get_num_blobs(), 1);
    EXPECT_EQ(calib.get_blob(0)->area, 1024);
}

TEST(DetectBlobAt, ComblikeBlobNeedingManySeedsIsFoundWhole)
{
    // A spine with 15000 teeth: every tooth leaves one seed waiting, more than a fixed 10000-entry stack holds.
    const int teeth = 15000;
    Chart chart(4, 2 * teeth, 1, 0);
    for (int y = 0; y < 2 * teeth; ++y)
        chart.at(1, y) = 255;
    for (int t = 0; t < teeth; ++t)
        chart.at(2, 2 * t) = 255;
    blob_t dot;
    EXPECT_EQ(libdesko::detect_blob_at(chart.view, vector2t_t<int>(1, 0), dot, false), 0);
    EXPECT_EQ(dot.area, 3 * teeth);
    EXPECT_EQ(dot.min_corner, vector2t_t<double>(1, 0));
    EXPECT_EQ(dot.max_corner, vector2t_t<double>(2, 2 * teeth - 1));
    EXPECT_EQ(chart.at(1, 77), 0); // filled with the other value
}

TEST(Traverse, DeepChainGetsItsCoordinatesWithoutDeepRecursion)
{
    // A million dots in a row, each the right neighbour of the one before: a recursive walk would be a million
    // frames deep.
    const int n = 1000000;
    std::vector<blob_t> dots(n);
    for (int i = 0; i + 1 < n; ++i)
    {
        dots[i].neighbours[blob_t::right] = &dots[i + 1];
        dots[i + 1].neighbours[blob_t::left] = &dots[i];
    }
    std::atomic<int> percent(0);
    libdesko::traverse_t walk(dots.size(), &percent);
    walk(&dots[0]);
    ASSERT_EQ(walk.grid.size(), 1u);
    ASSERT_EQ(walk.grid[0].size(), size_t(n));
    EXPECT_EQ(walk.grid[0][n - 1], &dots[n - 1]);
    EXPECT_EQ(walk.depth, 0);
    EXPECT_EQ(percent.load(), 100);
}

TEST(Traverse, OrderAndCoordinatesOfABranchingMesh)
{
    // A 3 x 2 block linked in all directions: the walk assigns each dot its place relative to the first.
    std::vector<blob_t> dots(6);
    auto at = [&](int k, int r) { return &dots[size_t(r * 3 + k)]; };
    const int dk[8] = {-1, 0, 1, -1, 1, -1, 0, 1}, dr[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 3; ++k)
            for (int d = 0; d < 8; ++d)
            {
                const int kk = k + dk[d], rr = r + dr[d];
                if (kk >= 0 && kk < 3 && rr >= 0 && rr < 2)
                    at(k, r)->neighbours[d] = at(kk, rr);
            }
    libdesko::traverse_t walk(dots.size(), nullptr);
    walk(at(1, 1));
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(walk.grid[r - 1][k - 1], at(k, r)) << k << "," << r;
    for (const blob_t& d : dots)
        EXPECT_TRUE(d.visited);
}
} // namespace
