// The ring-binder page outline on synthetic binders of known page rectangles (two pages, one page, none), and
// the free-path, corner and rotation helpers it is built from.
#include "book_contours2/folder_outline.h"
#include "book_contours2/contour_settings.h"

#include "support/fvplus_support.h"

#include <gtest/gtest.h>

#include <cmath>

using fvtest::At;
using libkesp::vector2t_t;
typedef vector2t_t<double> dvec;

namespace
{
const double kPi = 3.14159265358979323846;

// The true corners of a page (top-left, top-right, bottom-left, bottom-right) in the image.
void TrueCorners(const fvtest::BinderSpec& b, const fvtest::BinderSpec::Page& p, dvec out[4])
{
    const double xs[4] = {p.x0, p.x1, p.x0, p.x1}, ys[4] = {p.y0, p.y0, p.y1, p.y1};
    for (int i = 0; i < 4; ++i)
        b.turn(xs[i], ys[i], out[i].x, out[i].y);
}

class FolderOutline : public ::testing::Test
{
protected:
    void TearDown() override
    {
        g_scale_factor = 5;
        g_debugDisplay = 0;
    }
    folder_outline_t Detect(const fvtest::BinderSpec& b)
    {
        auto image = fvtest::RenderBinder(b);
        folder_outline_t outline;
        outline.layout = 99;
        EXPECT_EQ(detect_folder_outline(image->img, outline, 0, 0, 0, 6, 100), 0);
        EXPECT_EQ(g_scale_factor, 5);
        return outline;
    }
    // Corners within tolerance of the true ones, and the upright group an axis-parallel rectangle.
    void ExpectPage(const fvtest::BinderSpec& b, const fvtest::BinderSpec::Page& p, const folder_outline_t& o,
                    int group, int upright, double tolerance)
    {
        dvec truth[4];
        TrueCorners(b, p, truth);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_NEAR(o.corners[group + i].x, truth[i].x, tolerance) << "corner " << group + i;
            EXPECT_NEAR(o.corners[group + i].y, truth[i].y, tolerance) << "corner " << group + i;
        }
        const dvec* u = o.corners + upright;
        EXPECT_NEAR(u[0].x, u[2].x, 1.5) << upright;
        EXPECT_NEAR(u[1].x, u[3].x, 1.5) << upright;
        EXPECT_NEAR(u[0].y, u[1].y, 1.5) << upright;
        EXPECT_NEAR(u[2].y, u[3].y, 1.5) << upright;
        // Turning keeps the sizes.
        EXPECT_NEAR(
            std::hypot(u[2].x - u[0].x, u[2].y - u[0].y),
            std::hypot(o.corners[group + 2].x - o.corners[group].x, o.corners[group + 2].y - o.corners[group].y), 1e-6);
    }
};

TEST_F(FolderOutline, TwoPagesOfAnOpenBinder)
{
    for (double angle : {0.0, 1.5, -2.0})
    {
        fvtest::BinderSpec b;
        b.angle = angle;
        folder_outline_t o = Detect(b);
        ASSERT_EQ(o.layout, 1) << angle;
        ExpectPage(b, b.pages[0], o, 0, 12, 45.0);
        ExpectPage(b, b.pages[1], o, 8, 20, 45.0);
        // The upright groups turn about the left page's top-right and the right page's top-left corner.
        EXPECT_NEAR(o.corners[13].x, o.corners[1].x, 1e-9);
        EXPECT_NEAR(o.corners[20].y, o.corners[8].y, 1e-9);
        for (int i = 4; i < 8; ++i)
            EXPECT_EQ(o.corners[i].x, 0.0);
    }
}

TEST_F(FolderOutline, OnePage)
{
    fvtest::BinderSpec b;
    b.angle = 1.0;
    b.pages = {{700, 150, 1700, 1650}};
    folder_outline_t o = Detect(b);
    ASSERT_EQ(o.layout, 4);
    ExpectPage(b, b.pages[0], o, 4, 16, 45.0);
    EXPECT_NEAR(o.corners[16].x, o.corners[4].x, 1e-9);
    EXPECT_EQ(o.corners[0].x, 0.0);
}

TEST_F(FolderOutline, PageAtTheBottomIsPulledInside)
{
    fvtest::BinderSpec b;
    b.pages = {{700, 200, 1700, 1800}};
    folder_outline_t o = Detect(b);
    ASSERT_EQ(o.layout, 4);
    EXPECT_LT(std::max(o.corners[6].y, o.corners[7].y), b.height - 2);
}

TEST_F(FolderOutline, NoPage)
{
    fvtest::BinderSpec b;
    b.pages.clear();
    folder_outline_t o = Detect(b);
    EXPECT_EQ(o.layout, 0);
    for (const dvec& c : o.corners)
        EXPECT_EQ(c.x, 0.0);
    // Small pages: below 8 % of the reduced image.
    b.pages = {{1000, 800, 1300, 1100}};
    EXPECT_EQ(Detect(b).layout, 0);
    // Not a colour image.
    auto grey = fvtest::FlatImage(100, 100, 1, 200);
    folder_outline_t none;
    EXPECT_EQ(detect_folder_outline(grey->img, none, 0, 0, 0, 6, 100), 0);
    EXPECT_EQ(none.layout, 0);
}

TEST_F(FolderOutline, MarginsLeaveOutTheSides)
{
    // Margins that leave only 150 columns of each page: too small.
    fvtest::BinderSpec b;
    auto image = fvtest::RenderBinder(b);
    folder_outline_t o;
    detect_folder_outline(image->img, o, 0, 1000, 1000, 6, 100);
    EXPECT_EQ(o.layout, 0);
}

// A one-channel mask: 255 set, 0 free.
std::unique_ptr<image_t> MaskWith(int w, int h, const std::vector<libkesp::rectt_t<int>>& set)
{
    auto image = fvtest::MakeImage(w, h, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (const auto& r : set)
                if (r.contains_point(vector2t_t<int>(x, y)))
                    At(image->get_descriptor(), x, y) = 255;
    return image;
}

TEST(FolderOutlineHelpers, FreePathsAndTheDividingColumn)
{
    // Two pages with a gap at columns 28..31; the path from column 28 squeezes past nothing and reaches the top.
    auto mask = MaskWith(60, 40, {libkesp::rectt_t<int>(2, 5, 27, 35), libkesp::rectt_t<int>(32, 5, 57, 35)});
    const raster_descriptor_t& m = mask->get_descriptor();
    std::vector<vector2t_t<int>> path(40);
    EXPECT_EQ(up(m, 29, path.data()), 40);
    EXPECT_EQ(path[0], vector2t_t<int>(29, 39));
    EXPECT_EQ(up(m, 10, path.data()), 4); // blocked under the page
    // A path at the page's edge steps aside: column 27 moves to 28 at the page's bottom row.
    EXPECT_EQ(up(m, 27, path.data()), 40);
    EXPECT_EQ(path[4], vector2t_t<int>(28, 35));
    bool top = false;
    double column = -1;
    auto paths = split_points(m, 20, 40, top, column);
    EXPECT_TRUE(top);
    EXPECT_EQ(paths.size(), 6u); // start columns 27 .. 32
    EXPECT_NEAR(column, 29.5, 1.0);
    EXPECT_NEAR(ffb(m), 29.5, 1.0);
    // No free path in the left and middle thirds.
    auto closed = MaskWith(60, 40, {libkesp::rectt_t<int>(0, 5, 45, 35)});
    EXPECT_EQ(ffb(closed->get_descriptor()), -1.0);
}

TEST(FolderOutlineHelpers, StretchTurnAndEnlarge)
{
    dvec p(3, 4);
    stretch(dvec(1, 1), p, 2.0);
    EXPECT_EQ(p, dvec(5, 7));
    dvec r = rotated(dvec(1, 0), kPi / 2);
    EXPECT_NEAR(r.x, 0.0, 1e-12);
    EXPECT_NEAR(r.y, 1.0, 1e-12);
    dvec in[4] = {dvec(0, 0), dvec(10, 0), dvec(0, 20), dvec(10, 20)}, out[4];
    rotate_points(in, out, dvec(10, 0), kPi);
    EXPECT_NEAR(out[0].x, 20.0, 1e-9);
    EXPECT_NEAR(out[3].y, -20.0, 1e-9);
    // Mode 2 keeps the middle of the right edge, mode 3 that of the left edge, others the centre.
    dvec c[4] = {dvec(0, 0), dvec(10, 0), dvec(0, 20), dvec(10, 20)};
    enlarge_rect(c, 1.5, 2);
    EXPECT_NEAR(c[0].x, -5.0, 1e-12);
    EXPECT_NEAR(c[1].x, 10.0, 1e-12);
    EXPECT_NEAR(c[1].y, -5.0, 1e-12);
    dvec d[4] = {dvec(0, 0), dvec(10, 0), dvec(0, 20), dvec(10, 20)};
    enlarge_rect(d, 1.5, 3);
    EXPECT_NEAR(d[0].x, 0.0, 1e-12);
    EXPECT_NEAR(d[3].x, 15.0, 1e-12);
    dvec e[4] = {dvec(0, 0), dvec(10, 0), dvec(0, 20), dvec(10, 20)};
    enlarge_rect(e, 2.0, 4);
    EXPECT_NEAR(e[0].x, -5.0, 1e-12);
    EXPECT_NEAR(e[3].y, 30.0, 1e-12);
}

TEST(FolderOutlineHelpers, DegenerateRectangleEndsItsLoops)
{
    // A rectangle of no size at the top-left corner: its corners coincide, the direction is zero.
    g_scale_factor = 5;
    auto image = fvtest::MakeImage(400, 300, 3);
    auto mask = fvtest::MakeImage(80, 60, 1);
    dvec corners[4];
    assign_points(image->get_descriptor(), cv::RotatedRect(cv::Point2f(0, 0), cv::Size2f(0, 0), 0), 4, corners,
                  mask->get_descriptor());
    EXPECT_GT(std::min(corners[0].x, corners[2].x), 50.0);
}
} // namespace
