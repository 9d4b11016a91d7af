// The resolution measurement on drawn ring marks: labels, lines and the debug table against the drawn spacing.
#include "CalibrationCharts.h"
#include "impl_desko.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using charttest::Chart;
using libdesko::blob_t;
using libdesko::dist_calib_config_t;
using libdesko::dist_calib_t;
using libkesp::vector2t_t;

namespace
{
dist_calib_config_t ResMeasure()
{
    dist_calib_config_t config;
    config.mode = 8;
    return config;
}

// A dark ring of radii 75 and 97.5 about an integer centre, with dark dots of radius 4 at the given offsets.
void Ring(Chart& chart, int cx, int cy, const std::vector<vector2t_t<int>>& dots)
{
    for (int y = cy - 98; y <= cy + 98; ++y)
        for (int x = cx - 98; x <= cx + 98; ++x)
        {
            const double r = std::hypot(x - cx, y - cy);
            if (r >= 75 && r <= 97.5)
                chart.at(x, y) = 15;
        }
    for (const vector2t_t<int>& d : dots)
        chart.disc(cx + d.x, cy + d.y, 4, 4, 15);
}

std::vector<vector2t_t<int>> Cross(int half)
{
    return {{0, 0}, {-half, 0}, {half, 0}, {0, -half}, {0, half}};
}

unsigned Count(const raster_overlay_t& overlay, int kind)
{
    unsigned n = 0;
    for (unsigned i = 0; i < overlay.get_size(); ++i)
        n += overlay.get_element(i).kind == kind;
    return n;
}

std::vector<std::wstring> Labels(const raster_overlay_t& overlay)
{
    std::vector<std::wstring> labels;
    for (unsigned i = 0; i < overlay.get_size(); ++i)
        if (overlay.get_element(i).kind == 3)
            labels.push_back(overlay.get_element(i).text);
    return labels;
}

TEST(ResolutionMeasure, RingsGiveTheirResolutionInLabelsAndTable)
{
    Chart chart(768, 384, 1, 235);
    Ring(chart, 150, 150, Cross(45));                            // outermost dots 90 apart: 300 dpi
    Ring(chart, 400, 150, Cross(48));                            // 96 apart: 320 dpi
    Ring(chart, 640, 200, {{0, 0}, {-45, 0}, {45, 0}, {0, 45}}); // four dots: no measurement
    korvatest::CTempFolder folder("desko-res");
    const std::string table = (folder.Path() / "res.txt").string();
    dist_calib_t calib(&chart.view, ResMeasure());
    calib.set_debug_table(table.c_str());
    EXPECT_EQ(calib.run(), 0);

    const raster_overlay_t& overlay = calib.get_overlay();
    EXPECT_EQ(Count(overlay, 1), 3u + 5 + 5 + 4); // a box per segment
    EXPECT_EQ(Count(overlay, 2), 4u);             // two lines per measured ring
    EXPECT_EQ(Labels(overlay), (std::vector<std::wstring>{L"300.00 / 300.00", L"320.00 / 320.00", L"???"}));

    // The x line runs from the leftmost to the rightmost dot.
    const raster_overlay_t::element_t* line = nullptr;
    for (unsigned i = 0; i < overlay.get_size() && !line; ++i)
        if (overlay.get_element(i).kind == 2)
            line = &overlay.get_element(i);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->p1, vector2t_t<int>(105, 150));
    EXPECT_EQ(line->p2, vector2t_t<int>(195, 150));

    std::ifstream in(table);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "150.00\t150.00\t300.00\t300.00\n400.00\t150.00\t320.00\t320.00\n");
}

TEST(ResolutionMeasure, ChartWithoutRingsHasBoxesOnly)
{
    Chart chart(256, 256, 1, 235);
    chart.disc(60, 60, 5, 5, 15);
    chart.disc(160, 100, 9, 9, 15);
    dist_calib_t calib(&chart.view, ResMeasure());
    EXPECT_EQ(calib.run(), 0);
    EXPECT_EQ(calib.get_overlay().get_size(), 2u);
    EXPECT_EQ(Count(calib.get_overlay(), 1), 2u);
}

TEST(ResolutionMeasure, DotInTwoInnerRectanglesCountsForTheFirstRingOnly)
{
    // The rings' boxes overlap at a corner, where one more dot lies outside both rings. It joins the first ring,
    // which then has six dots; the second keeps its five.
    Chart chart(512, 512, 1, 235);
    Ring(chart, 150, 150, Cross(45));
    Ring(chart, 320, 320, Cross(45));
    chart.disc(235, 235, 3, 3, 15);
    dist_calib_t calib(&chart.view, ResMeasure());
    calib.run();
    EXPECT_EQ(Labels(calib.get_overlay()), (std::vector<std::wstring>{L"???", L"300.00 / 300.00"}));
}

TEST(ResolutionMeasure, ColourImageIsRefusedAndLeavesTheOverlay)
{
    Chart chart(256, 256, 3, 235);
    dist_calib_t calib(&chart.view, ResMeasure());
    EXPECT_EQ(calib.run(), -1);
    EXPECT_EQ(calib.get_overlay().get_size(), 0u);
    dist_calib_t none(nullptr, ResMeasure());
    EXPECT_EQ(none.run(), -1);
}

TEST(FilterBlobs, BoundsAreStrict)
{
    auto dot = [](double area, double w, double h) {
        blob_t d;
        d.area = area;
        d.min_corner = vector2t_t<double>(10, 10);
        d.max_corner = vector2t_t<double>(10 + w, 10 + h);
        return d;
    };
    const std::vector<blob_t> dots = {dot(100, 100, 100), dot(75, 100, 100),  dot(124.9, 100, 100),
                                      dot(100, 75, 100),  dot(100, 100, 125), dot(100, 76, 124)};
    const std::vector<blob_t> kept =
        libdesko::filter_blobs(dots, 100.0, vector2t_t<double>(100, 100), 0.75, vector2t_t<double>(0.75, 0.75));
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].area, 100);
    EXPECT_EQ(kept[1].area, 124.9);
    EXPECT_EQ(kept[2].max_corner, vector2t_t<double>(86, 134));
}
} // namespace
