// The support grid's second variant (shape-checked dots, meshed and paired, shown as an overlay), its dot filter,
// and the grid tools: extrapolating a grid past its rows and the field from a grid's rows.
#include "CalibrationCharts.h"
#include "channel_worker.h"
#include "ellipse.h"
#include "impl_desko.h"
#include "support/trace_capture.h"

#include "libpixmo/segmentation.h"

#include <gtest/gtest.h>

#include <memory>

using charttest::Chart;
using charttest::SupportChart;
using charttest::TraceCapture;
using libdesko::blob_grid_t;
using libdesko::blob_t;
using libdesko::dist_calib_config_t;
using libdesko::impl_desko_t;
using libkesp::vector2t_t;

namespace
{
unsigned Count(const raster_overlay_t& overlay, int kind)
{
    unsigned n = 0;
    for (unsigned i = 0; i < overlay.get_size(); ++i)
        n += overlay.get_element(i).kind == kind;
    return n;
}

TEST(SupportGridVariant, GreyChartIsMeshedIntoAnOverlay)
{
    std::unique_ptr<Chart> chart(new Chart(SupportChart::Width(), SupportChart::Height(), 1, 235));
    SupportChart::Draw(*chart, {});
    TraceCapture trace;
    impl_desko_t engine(&chart->view, dist_calib_config_t());
    engine.config.dot_size = vector2t_t<int>(30, 32);
    EXPECT_EQ(engine.run_brisko_2(), 1);
    EXPECT_TRUE(trace.Has("Valid ellipses found: y=8541\n"));
    EXPECT_TRUE(trace.Has("Ellipses missing: y=0\n"));
    const raster_overlay_t& overlay = engine.get_overlay();
    EXPECT_EQ(Count(overlay, 0), 8541u);
    EXPECT_EQ(Count(overlay, 2), 8541u - 73u); // every dot but the first of a row has a left neighbour
}

TEST(SupportGridVariant, ColourLinksStayWithTheirDots)
{
    // The red and blue dots are drawn a little off the green ones; each left-neighbour line must join two
    // neighbouring green dots of one row.
    std::unique_ptr<Chart> chart(new Chart(SupportChart::Width(), SupportChart::Height(), 3, 235));
    SupportChart::Draw(*chart, {{1.0, 0.5}, {0, 0}, {-0.5, 1.0}});
    TraceCapture trace;
    impl_desko_t engine(&chart->view, dist_calib_config_t());
    engine.config.dot_size = vector2t_t<int>(30, 32);
    EXPECT_EQ(engine.run_brisko_2(), 1);
    EXPECT_TRUE(trace.Has("Valid ellipses found: r=8541, g=8541, b=8541\n"));
    EXPECT_TRUE(trace.Has("Found 0 orphaned ellipses\n"));
    const raster_overlay_t& overlay = engine.get_overlay();
    EXPECT_EQ(Count(overlay, 2), 8541u - 73u);
    for (unsigned i = 0; i < overlay.get_size(); ++i)
    {
        const raster_overlay_t::element_t& e = overlay.get_element(i);
        if (e.kind != 2)
            continue;
        const vector2t_t<int> d = e.p1 - e.p2;
        ASSERT_NEAR(d.x, SupportChart::pitch_x, 2) << i;
        ASSERT_LE(std::abs(d.y), 3) << i;
    }
}

TEST(EllipseCoefficient, HandCountedCases)
{
    std::vector<unsigned char> zeros(4, 0), white(4, 255);
    raster_descriptor_t view(vector2t_t<int>(2, 2), 1);
    view.data_pointer = zeros.data();
    EXPECT_EQ(ellipse_coefficient(view), 0.25); // only pixel (1, 1) lies strictly inside
    view.data_pointer = white.data();
    EXPECT_EQ(ellipse_coefficient(view), 0.0);
    raster_descriptor_t no_rows(vector2t_t<int>(2, 0), 1);
    no_rows.data_pointer = zeros.data();
    EXPECT_EQ(ellipse_coefficient(no_rows), 1.0);
}

TEST(BlobFilter, SquaresCountButOnlyEllipsesPassAndTheBorderIsKeptOut)
{
    // A filled square's coefficient is about pi / 4 = 0.785: counted, not accepted.
    Chart chart(256, 256, 1, 255);
    chart.box(40, 40, 70, 70, 0);        // square
    chart.disc(150, 60, 15.5, 16.5, 0);  // ellipse of the nominal size
    chart.disc(0, 180, 15.5, 16.5, 0);   // cut by the left border
    chart.disc(150, 160, 15.5, 16.5, 0); // second ellipse
    Chart copy(256, 256, 1, 255);
    copy.pixels = chart.pixels;
    segmentation_t segmentation;
    ASSERT_EQ(segmentation.run(chart.view, 0.5, true, false), 0);
    ASSERT_EQ(segmentation.get_result_size(), 4);
    libdesko::blob_filter_t filter(chart.view.dim, copy.view);
    EXPECT_TRUE(filter(segmentation));
    ASSERT_EQ(filter.accepted.size(), 2u);
    EXPECT_NEAR(filter.accepted[0].bary_center.x, 150, 0.01);
    EXPECT_NEAR(filter.min_coefficient, M_PI / 4, 0.02);
    EXPECT_GT(filter.max_coefficient, 0.9);
    // Three were measured (the border one never is): the mean lies between.
    EXPECT_NEAR(filter.mean_coefficient, (filter.min_coefficient + 2 * filter.max_coefficient) / 3, 0.02);
}

TEST(ExtrapolateMatrix, ColumnsContinueToTheBorder)
{
    // Three columns of six dots, 50 apart from y = 120: two more fit above (70, 20), two below (420, 470).
    std::vector<blob_t> dots(18);
    blob_grid_t grid;
    for (int r = 0; r < 6; ++r)
        for (int k = 0; k < 3; ++k)
        {
            blob_t& d = dots[size_t(r * 3 + k)];
            d.bary_center = vector2t_t<double>(100 + 60 * k, 120 + 50 * r);
            grid[r][k] = &d;
        }
    std::vector<blob_t*> added;
    EXPECT_EQ(libdesko::extrapolate_matrix(grid, added, vector2t_t<int>(400, 500)), 0);
    EXPECT_EQ(added.size(), 12u);
    ASSERT_TRUE(grid.count(-2) && grid.count(7));
    EXPECT_EQ(grid[-1][1]->bary_center, vector2t_t<double>(160, 70));
    EXPECT_EQ(grid[-2][1]->bary_center, vector2t_t<double>(160, 20));
    EXPECT_EQ(grid[7][2]->bary_center, vector2t_t<double>(220, 470));
    EXPECT_EQ(grid[7][2]->min_corner, vector2t_t<double>(204, 454));
    EXPECT_FALSE(grid.count(-3) || grid.count(8));
    for (blob_t* d : added)
        delete d;
}

TEST(ExtrapolateMatrix, ShortOrFlatGridsAddNothing)
{
    // Fewer than six rows give no pitch; a column without height step would never reach the border.
    std::vector<blob_t> dots(6);
    blob_grid_t short_grid, flat_grid;
    for (int r = 0; r < 6; ++r)
    {
        dots[size_t(r)].bary_center = vector2t_t<double>(100, 200);
        flat_grid[r][0] = &dots[size_t(r)];
        if (r < 3)
            short_grid[r][0] = &dots[size_t(r)];
    }
    std::vector<blob_t*> added;
    EXPECT_EQ(libdesko::extrapolate_matrix(short_grid, added, vector2t_t<int>(400, 500)), 0);
    EXPECT_EQ(libdesko::extrapolate_matrix(flat_grid, added, vector2t_t<int>(400, 500)), 0);
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(short_grid.size(), 3u);
}

TEST(FieldFromMatrices, RowsGiveColumnShiftsBelowTwoOriginRows)
{
    // Rows 0 and 4 are incomplete; rows 1..3 are the run. Column k of row r lies at 4000 + 10 k + r k.
    std::vector<blob_t> dots(5 * 3);
    std::vector<blob_grid_t> grids(1);
    for (int r = 0; r < 5; ++r)
        for (int k = 0; k < 3; ++k)
        {
            if ((r == 0 || r == 4) && k == 2)
                continue;
            blob_t& d = dots[size_t(r * 3 + k)];
            d.bary_center = vector2t_t<double>(4000 + 10 * k + r * k, 50.0 * r);
            grids[0][r][k] = &d;
        }
    Chart chart(8, 8, 1, 0);
    impl_desko_t engine(&chart.view, dist_calib_config_t());
    engine.create_warpfields_from_matrices(grids, vector2t_t<double>(3, 73));
    const warp2_field_t& field = engine.get_warp2_field_r(); // the grey grid writes the first field
    ASSERT_EQ(field.get_size(), vector2t_t<int>(3, 5));
    const double ox = 4000 + 10 + 1 - 3750.0; // middle column of the first complete row, moved by half a line
    for (unsigned k = 0; k < 3; ++k)
    {
        EXPECT_EQ(field.get_offset_at(k, 0), vector2t_t<double>(ox, 0));
        EXPECT_EQ(field.get_offset_at(k, 1), vector2t_t<double>(ox, 0));
        EXPECT_EQ(field.get_offset_at(k, 2), vector2t_t<double>(k + ox, 0));       // row 2 against row 1
        EXPECT_EQ(field.get_offset_at(k, 3), vector2t_t<double>(2.0 * k + ox, 0)); // row 3
        EXPECT_EQ(field.get_offset_at(k, 4), field.get_offset_at(k, 3));
    }
    EXPECT_EQ(engine.get_warp2_field_g().get_size(), vector2t_t<int>(1, 1));
}

TEST(FieldFromMatrices, GridWithoutACompleteRowChangesNothing)
{
    std::vector<blob_t> dots(2);
    std::vector<blob_grid_t> grids(1);
    grids[0][0][0] = &dots[0];
    grids[0][1][1] = &dots[1];
    Chart chart(8, 8, 1, 0);
    impl_desko_t engine(&chart.view, dist_calib_config_t());
    engine.create_warpfields_from_matrices(grids, vector2t_t<double>(3, 73));
    EXPECT_EQ(engine.get_warp2_field_r().get_size(), vector2t_t<int>(1, 1));
}

TEST(OtherSlots, AldenoAndSecondVariantAnswerOne)
{
    Chart chart(256, 256, 3, 255);
    impl_desko_t engine(&chart.view, dist_calib_config_t());
    EXPECT_EQ(engine.run_aldeno(), 1);
    EXPECT_TRUE(engine.colour);
    EXPECT_EQ(engine.run_brisko_2(), 1); // no dots: nothing meshed, no overlay
    EXPECT_EQ(engine.get_overlay().get_size(), 0u);
    impl_desko_t none(nullptr, dist_calib_config_t());
    EXPECT_EQ(none.run_aldeno(), 1);
    EXPECT_EQ(none.run_brisko_2(), 1);
}
} // namespace
