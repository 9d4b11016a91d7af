// The page finder by line analysis on synthetic binders, its line test, clustering and small helpers, and the
// two-page upper fold location.
#include "book_contours2/contour_settings.h"
#include "book_contours2/folder_outline.h"
#include "book_contours2/ransac.h"
#include "book_contours2/upper_contour.h"

#include "support/fvplus_support.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdlib>
#include <unistd.h>

using fvtest::At;
using libkesp::vector2t_t;
typedef vector2t_t<double> dvec;

namespace
{
class PagesByLines : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_scale_factor = 5;
    }
    void TearDown() override
    {
        g_scale_factor = 5;
        g_debugDisplay = 0;
    }
};

TEST_F(PagesByLines, TwoPagesAndOne)
{
    fvtest::BinderSpec b;
    b.angle = 1.0;
    auto image = fvtest::RenderBinder(b);
    fvtest::DebugCapture capture;
    folder_outline_t o = find_pages(raster_from_img(image->img));
    EXPECT_TRUE(capture.Contains("skip_initial_dilate == true\n"));
    ASSERT_EQ(o.layout, 1);
    // The left page's corners come first; the corners are scaled back to image pixels.
    EXPECT_NEAR(o.corners[0].x, 150, 50);
    EXPECT_NEAR(o.corners[0].y, 150, 60);
    EXPECT_NEAR(o.corners[11].x, 2250, 50);
    EXPECT_NEAR(o.corners[11].y, 1650, 60);
    EXPECT_NEAR(o.corners[13].x, o.corners[15].x, 1.5);

    b.pages = {{700, 150, 1700, 1650}};
    auto one = fvtest::RenderBinder(b);
    o = find_pages(raster_from_img(one->img));
    ASSERT_EQ(o.layout, 4);
    EXPECT_NEAR(o.corners[7].x, 1700, 50);

    b.pages = {{1000, 800, 1300, 1100}}; // below an eighth of the image
    auto small = fvtest::RenderBinder(b);
    EXPECT_EQ(find_pages(raster_from_img(small->img)).layout, 0);
    EXPECT_EQ(find_pages(raster_descriptor_t()).layout, 0);
}

// A one-channel edge image with full-height vertical lines (255) at the given columns.
std::unique_ptr<image_t> Lines(int w, int h, const std::vector<int>& columns, bool horizontalMiddle = false)
{
    auto image = fvtest::MakeImage(w, h, 1);
    for (int y = 0; y < h; ++y)
        for (int x : columns)
            At(image->get_descriptor(), x, y) = 255;
    if (horizontalMiddle)
        for (int x = 0; x < w; ++x)
            At(image->get_descriptor(), x, h / 2) = 255;
    return image;
}

TEST_F(PagesByLines, LineAnalysis)
{
    // Edges at the left border, in the middle and at the right border: a page layout.
    EXPECT_TRUE(line_analysis(Lines(800, 600, {50, 400, 760})->get_descriptor(), 0.4, 450));
    // Three lines elsewhere: none.
    EXPECT_FALSE(line_analysis(Lines(800, 600, {200, 300, 600})->get_descriptor(), 0.4, 450));
    // Two lines: too few to tell.
    EXPECT_TRUE(line_analysis(Lines(800, 600, {200, 600})->get_descriptor(), 0.4, 450));
    // Two close lines are one: their mean in the middle, the third at the right border.
    EXPECT_TRUE(line_analysis(Lines(800, 600, {390, 420, 760})->get_descriptor(), 0.4, 450));
    EXPECT_FALSE(line_analysis(Lines(800, 600, {200, 230, 600})->get_descriptor(), 0.4, 450));
    // A horizontal line through the middle does not count.
    EXPECT_FALSE(line_analysis(Lines(800, 600, {200, 300, 600}, true)->get_descriptor(), 0.4, 450));
    // Short lines below the threshold vanish.
    EXPECT_TRUE(line_analysis(Lines(800, 400, {200, 300, 600})->get_descriptor(), 0.4, 450));
}

TEST_F(PagesByLines, KMeans)
{
    double values[6] = {0, 1, 10, 11, 20, 21};
    double* rows[6];
    for (int i = 0; i < 6; ++i)
        rows[i] = &values[i];
    double centres[3][1];
    double* centreRows[3] = {centres[0], centres[1], centres[2]};
    int* labels = k_means(rows, 6, 1, 3, 1e-4, centreRows);
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(labels[0], 0);
    EXPECT_EQ(labels[3], 1);
    EXPECT_EQ(labels[5], 2);
    EXPECT_DOUBLE_EQ(centres[1][0], 10.5);
    std::free(labels);
    // Two equal starting centroids: the second loses its points and becomes 0, and the clustering goes on.
    double same[4] = {3, 3, 3, 9};
    double* sameRows[4] = {&same[0], &same[1], &same[2], &same[3]};
    labels = k_means(sameRows, 4, 1, 2, 0.0, centreRows);
    EXPECT_EQ(labels[0], labels[1]);
    std::free(labels);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(k_means(rows, 6, 1, 7, 1e-4, nullptr), "k <= n");
}

TEST_F(PagesByLines, Helpers)
{
    const dvec c = intersection(dvec(0, 0), dvec(1, 1), dvec(0, 10), dvec(1, -1));
    EXPECT_NEAR(c.x, 5.0, 1e-12);
    EXPECT_NEAR(c.y, 5.0, 1e-12);
    EXPECT_EQ(intersection(dvec(0, 0), dvec(1, 0), dvec(0, 3), dvec(2, 0)), dvec(-1e10, -1e10));
    EXPECT_EQ(turn(dvec(2, 3)), dvec(3, -2));
    EXPECT_EQ(skal(dvec(2, 3), dvec(4, -1)), 5.0);
    EXPECT_TRUE(same_rect(libkesp::rectt_t<int>(1, 2, 3, 4), libkesp::rectt_t<int>(1, 2, 3, 4)));
    EXPECT_FALSE(same_rect(libkesp::rectt_t<int>(1, 2, 3, 4), libkesp::rectt_t<int>(1, 2, 3, 5)));

    auto image = fvtest::MakeImage(6, 4, 1);
    const raster_descriptor_t& v = image->get_descriptor();
    At(v, 2, 1) = 255;
    At(v, 3, 1) = 255;
    contourize_image(v);
    EXPECT_EQ(At(v, 0, 0), 0);   // row and column 0 keep their values
    EXPECT_EQ(At(v, 1, 2), 255); // nothing changes around it
    EXPECT_EQ(At(v, 2, 2), 0);   // the pixel above differs
    EXPECT_EQ(At(v, 4, 2), 0);   // in the row above, pixel 4 differs from pixel 3
    EXPECT_EQ(At(v, 2, 1), 0);   // the pixel above (0) differs from the copy's 255

    auto g = fvtest::MakeImage(3, 1, 1);
    At(g->get_descriptor(), 0, 0) = 64;
    At(g->get_descriptor(), 1, 0) = 255;
    gamma(g->get_descriptor(), 2.0);
    EXPECT_EQ(At(g->get_descriptor(), 0, 0), 16); // (64 / 255)^2 x 255 = 16.06
    EXPECT_EQ(At(g->get_descriptor(), 1, 0), 255);

    region_t r;
    r.area = 1;
    r.points = std::make_shared<std::vector<vector2t_t<int>>>(1, vector2t_t<int>(1, 0));
    auto grey = fvtest::MakeImage(3, 1, 1);
    EXPECT_EQ(draw_region_y(grey->get_descriptor(), r), 1);
    EXPECT_EQ(At(grey->get_descriptor(), 1, 0), 255);
    rwh_t w;
    w.points = r.points;
    auto colour = fvtest::MakeImage(3, 1, 3);
    const unsigned char rgb[3] = {1, 2, 3};
    EXPECT_EQ(draw_rwhc(colour->get_descriptor(), w, rgb), 1);
    EXPECT_EQ(At(colour->get_descriptor(), 1, 0, 2), 3);
}

TEST_F(PagesByLines, SavedImagesStayInTmp)
{
    auto image = fvtest::MakeImage(8, 4, 3);
    At(image->get_descriptor(), 7, 3, 1) = 99;
    const std::string base = "fvplus_save_" + std::to_string(getpid()) + ".tif";
    cvSaveImage(("C:\\scans\\..\\" + base).c_str(), image->get_descriptor());
    cv::Mat back = cv::imread("/tmp/" + base, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.at<cv::Vec3b>(3, 7)[1], 99);
    std::remove(("/tmp/" + base).c_str());
    // A forward-slash path keeps only its base name too.
    cvSaveImage(("../../" + base).c_str(), image->get_descriptor());
    EXPECT_EQ(access(("/tmp/" + base).c_str(), F_OK), 0);
    std::remove(("/tmp/" + base).c_str());
    cvSaveImage("..", image->get_descriptor());
}

// ---- the two-page upper fold location ------------------------------------------------------------------------

class UpperFoldTwoPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        grey = fvtest::MakeImage(600, 300, 1);
        drawing = fvtest::MakeImage(600, 300, 3);
        for (int x = 100; x <= 280; ++x)
            left.push_back(vector2t_t<int>(x, 100));
        for (int x = 320; x <= 500; ++x)
            right.push_back(vector2t_t<int>(x, 100));
        leftFit = coord_list_func(left, 1);
        rightFit = coord_list_func(right, 1);
    }
    void TearDown() override
    {
        g_debugDisplay = 0;
    }
    // Dark above row 100, paper below, and a fold shadow in the columns [s0, s1) below the edge.
    void Paint(int s0, int s1)
    {
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 600; ++x)
                At(grey->get_descriptor(), x, y) = y < 100 ? 30 : (s0 <= x && x < s1 ? 60 : 200);
    }
    // The fold column, from the debug line that marks it.
    int FoldColumn()
    {
        fvtest::AttachedHost attached;
        g_debugDisplay = 0x100;
        upper_fold_location_twopage(drawing->get_descriptor(), grey->get_descriptor(), left, right, leftFit, rightFit);
        for (const fvtest::DrawCall& c : attached.host.calls)
            if (c.kind == 'l' && c.a.x == c.b.x)
                return c.a.x;
        return -1;
    }
    std::unique_ptr<image_t> grey, drawing;
    std::vector<vector2t_t<int>> left, right;
    poly_func_t leftFit, rightFit;
};

TEST_F(UpperFoldTwoPage, FoldAtTheContentStepAndEdgesMarked)
{
    Paint(290, 310);
    const int fold = FoldColumn();
    // The first column whose sums ten columns either side differ most: 20 columns before the shadow's end.
    EXPECT_EQ(fold, 280);
    const raster_descriptor_t& d = drawing->get_descriptor();
    // Every window column got its edge point (channel 1) at the last dark-to-bright row, and its start (channel 2).
    int marked = 0;
    for (int x = 225; x <= 375; ++x)
        marked += At(d, x, 100, 1) == 255;
    EXPECT_EQ(marked, 151);
    EXPECT_EQ(At(d, 230, 105, 2), 255); // left start rows lie 5 below the fit
    EXPECT_EQ(At(d, 300, 100, 2), 255);
}

TEST_F(UpperFoldTwoPage, UniformWindowTakesTheFlattestPlace)
{
    Paint(0, 0);
    EXPECT_EQ(FoldColumn(), 10 + 300 - 75);
}

TEST_F(UpperFoldTwoPage, WindowAtTheViewsBorderStaysInside)
{
    Paint(0, 0);
    left.clear();
    right = {vector2t_t<int>(5, 100)};
    // The first estimate lies near the left border: the window reaches past the view.
    upper_fold_location_twopage(drawing->get_descriptor(), grey->get_descriptor(), left, right, leftFit, rightFit);
}
} // namespace
