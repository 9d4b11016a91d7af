// The lower contour of synthetic books against their known lower edges and folds, and the column trackers and
// fold locators it is built from.
#include "book_contours2/book_contours2.h"
#include "book_contours2/contour_settings.h"
#include "book_contours2/lower_contour.h"
#include "book_contours2/ransac.h"

#include "support/contour_fixture.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <cmath>

using fvtest::At;
using libkesp::vector2t_t;

namespace
{
struct LowerCase
{
    const char* name;
    double tilt;
    double rise;
    double foldTolerance; // a straight lower edge marks the fold only by the shadow above it
};

using LowerContour = fvtest::ContourScaleTest<::testing::TestWithParam<LowerCase>>;

TEST_P(LowerContour, ListsFollowTheLowerEdgesFromTheFold)
{
    fvtest::BookSpec spec;
    spec.tilt = GetParam().tilt;
    spec.bottomRise = GetParam().rise;
    fvtest::AnalysedBook a = fvtest::AnalyseBook(spec);
    ASSERT_EQ(a.layout.kind, 1);
    book_orientation_t orientation;
    std::vector<vertical_segment_t> segments;
    contour_t c = lower_contour(a.layout, a.raster, a.grey, raster_descriptor_t(), orientation, segments);
    ASSERT_TRUE(c.is_valid()) << c.left.size() << " " << c.right.size();
    // Both lists start at the fold and run outwards one column a point.
    fvtest::ExpectOutwardsByColumn(c);
    EXPECT_NEAR(c.left.front().y, c.right.front().y, 3);
    // The fold lies where the true lower edge is highest, within the fold shadow's width.
    double fx, fy;
    spec.toImage(0, spec.bottom(0), fx, fy);
    EXPECT_NEAR(c.left.front().x, fx, GetParam().foldTolerance);
    EXPECT_NEAR(c.left.front().y, fy, 6.0);
    // Every point lies on the lower edge (between its last bright and its first dark row), out to near the
    // page's side.
    for (const auto* list : {&c.left, &c.right})
    {
        const fvtest::EdgeFit fit = fvtest::MeasureEdge(spec, *list, false, 2.5);
        EXPECT_LT(fit.off, int(list->size()) / 50);
        EXPECT_LT(fit.worst, 8.0);
        EXPECT_GT(fit.outer, spec.pageWidth - 60);
    }
}

INSTANTIATE_TEST_SUITE_P(Contours, LowerContour,
                         ::testing::Values(LowerCase{"upright", 0.0, 25.0, 25.0},
                                           LowerCase{"tilt_right", 2.0, 25.0, 25.0},
                                           LowerCase{"tilt_left", -1.5, 35.0, 25.0},
                                           LowerCase{"flat_fold", 1.0, 0.0, 60.0}),
                         korvatest::CaseName());

TEST(LowerContourStage, SteepPagesAreRefused)
{
    fvtest::BookSpec spec;
    spec.tilt = 20.0;
    spec.pageHeight = 1000;
    spec.pageWidth = 700;
    fvtest::AnalysedBook a = fvtest::AnalyseBook(spec);
    ASSERT_EQ(a.layout.kind, 1);
    book_orientation_t orientation;
    std::vector<vertical_segment_t> segments;
    fvtest::DebugCapture capture;
    contour_t c = lower_contour(a.layout, a.raster, a.grey, raster_descriptor_t(), orientation, segments);
    EXPECT_TRUE(c.left.empty());
    EXPECT_TRUE(c.right.empty());
    EXPECT_TRUE(capture.Contains("Lower contour not valid. Angles not OK:")) << capture.Text();
    EXPECT_TRUE(capture.Contains("(Max: 15.00)"));
    fvtest::ResetContourScale();
}

TEST(LowerContourStage, NoCandidatesStopTheStage)
{
    fvtest::EmptyStage s;
    fvtest::DebugCapture capture;
    contour_t c = lower_contour(s.twoPages, s.grey->get_descriptor(), s.grey->get_descriptor(), raster_descriptor_t(),
                                s.orientation, s.segments);
    EXPECT_FALSE(c.is_valid());
    EXPECT_TRUE(c.left.empty());
    EXPECT_TRUE(capture.Contains("lower contour: Not enough candidates found "));
    c = lower_contour(s.single, s.grey->get_descriptor(), s.grey->get_descriptor(), raster_descriptor_t(),
                      s.orientation, s.segments);
    EXPECT_TRUE(c.left.empty());
    EXPECT_TRUE(capture.Contains("One PAGE"));
}

// A grey view with a lower edge (bright above, dark below) at row edge(x).
template <class F> std::unique_ptr<image_t> EdgeImage(int w, int h, F edge, bool lower)
{
    auto image = fvtest::MakeImage(w, h, 1);
    const raster_descriptor_t& v = image->get_descriptor();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            At(v, x, y) = ((y <= edge(x)) == lower) ? 200 : 20;
    return image;
}

TEST(ContourTrackers, FollowTheEdgeToTheLimit)
{
    auto lower = EdgeImage(
        200, 100, [](int x) { return 40 + x / 10; }, true);
    const raster_descriptor_t& v = lower->get_descriptor();
    std::vector<vector2t_t<int>> r = lower_track_right(v, v, vector2t_t<int>(20, 42), 150);
    ASSERT_EQ(r.size(), 129u); // columns 21 .. 149
    EXPECT_EQ(r.front().x, 21);
    for (const vector2t_t<int>& p : r)
        EXPECT_NEAR(p.y, 40 + p.x / 10, 2) << p.x;
    std::vector<vector2t_t<int>> l = lower_track_left(v, v, vector2t_t<int>(100, 50), 10);
    ASSERT_EQ(l.size(), 89u); // columns 99 .. 11
    EXPECT_EQ(l.back().x, 11);
    // The limit beyond the view's columns: the view's edge ends the track.
    EXPECT_EQ(lower_track_right(v, v, vector2t_t<int>(190, 59), 400).size(), 9u);
    EXPECT_EQ(lower_track_left(v, v, vector2t_t<int>(5, 40), -50).size(), 5u);
    // No upper edge here.
    EXPECT_TRUE(upper_track_right(v, v, vector2t_t<int>(20, 42), 150).empty());
    // A start too close to the top or bottom gives nothing: h = 9 rows, and 2 more for the gradient.
    auto top = EdgeImage(
        60, 100, [](int) { return 15; }, true);
    const raster_descriptor_t& t = top->get_descriptor();
    EXPECT_TRUE(lower_track_right(t, t, vector2t_t<int>(20, 10), 50).empty());
    EXPECT_EQ(lower_track_right(t, t, vector2t_t<int>(20, 11), 50).size(), 29u);
    auto bottom = EdgeImage(
        60, 100, [](int) { return 85; }, true);
    const raster_descriptor_t& b = bottom->get_descriptor();
    EXPECT_EQ(lower_track_right(b, b, vector2t_t<int>(20, 88), 50).size(), 29u);
    EXPECT_TRUE(lower_track_right(b, b, vector2t_t<int>(20, 89), 50).empty());

    auto upper = EdgeImage(
        200, 100, [](int x) { return 60 - x / 20; }, false);
    const raster_descriptor_t& u = upper->get_descriptor();
    std::vector<vector2t_t<int>> ur = upper_track_left(u, u, vector2t_t<int>(150, 53), 0);
    ASSERT_EQ(ur.size(), 149u);
    for (const vector2t_t<int>& p : ur)
        EXPECT_NEAR(p.y, 60 - p.x / 20, 2) << p.x;
}

// An upper page edge across a fold at column 300 that bends into it, hidden by a dark gutter 18 columns wide;
// a contour 8 rows off it in a smooth wave, as a page-wide fit leaves one.
TEST(ContourEdge, ContoursAreMovedOntoTheEdgeAndTheFoldIntoTheGutter)
{
    const auto edgeRow = [](int x) { return 100.0 + 25.0 * (1.0 - std::exp(-std::fabs(x - 300.0) / 40.0)); };
    auto image = EdgeImage(
        600, 200, [&](int x) { return int(edgeRow(x)); }, false);
    const raster_descriptor_t& v = image->get_descriptor();
    for (int y = 0; y < 200; ++y)
        for (int x = 291; x <= 308; ++x)
            At(v, x, y) = 0;
    // A stray mark under the edge at one column: the points about it hold the contour in place.
    At(v, 450, int(edgeRow(450)) + 12) = 200;
    for (int y = int(edgeRow(450)); y < int(edgeRow(450)) + 12; ++y)
        At(v, 450, y) = 20;
    std::vector<vector2t_t<int>> edge;
    for (int x = 20; x < 580; ++x)
        edge.push_back(vector2t_t<int>(x, int(edgeRow(x) + 8.0 * std::sin(x / 60.0))));
    const size_t given = 310 - 20; // the fold the contour was given, 10 columns off
    const std::vector<bool> seen = snap_to_edge(edge, v, false);
    for (size_t i = 0; i < edge.size(); ++i)
    {
        const int x = edge[i].x;
        // Bright below row edgeRow(x): the upper tracker's gradient peaks on its first rows.
        if (x < 291 || x > 308)
            EXPECT_NEAR(edge[i].y, edgeRow(x), 2.5) << x;
        else
            EXPECT_FALSE(seen[i]) << x;
    }
    // The fold is the gutter's middle.
    EXPECT_NEAR(edge[refine_fold(edge, seen, given)].x, 299.5, 1.0);
    // Without a gutter, where the edge bends most.
    std::vector<bool> all(edge.size(), true);
    std::vector<vector2t_t<int>> bent;
    for (int x = 20; x < 580; ++x)
        bent.push_back(vector2t_t<int>(x, int(std::lround(edgeRow(x)))));
    EXPECT_NEAR(bent[refine_fold(bent, all, given)].x, 300, 2);
}

// The fallback fold point comes from the book's axis, which the pipeline searches on the whole image (points in
// its 1:3 subsample); a 600-dpi image's contour stages work on its half-size view, where the axis lies at half
// the columns.
TEST(ContourFallback, AtSixHundredDpiTheWholeImagesAxisLandsOnTheHalfSizeView)
{
    book_orientation_t o;
    o.computed = true;
    o.top_point = vector2t_t<double>(600, 0); // column 1800 of the whole image
    o.bottom_point = vector2t_t<double>(610, 1000);
    auto half = fvtest::MakeImage(2000, 1500, 1);
    const vector2t_t<int> p = axis_point(orientation_on_half_size(o), half->get_descriptor(), 750);
    EXPECT_EQ(p, vector2t_t<int>(900 + 7, 750)); // 1800 / 2, leaning 15 columns over 1500 rows
    EXPECT_EQ(axis_point(o, half->get_descriptor(), 1500).x, 1815);
}

TEST(ContourTrackers, WeakStepsEndTheTrack)
{
    // A lower edge of 20 grey levels is too weak (21 needed); an upper edge of 11 is enough.
    auto image = fvtest::MakeImage(60, 60, 1);
    const raster_descriptor_t& v = image->get_descriptor();
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            At(v, x, y) = y <= 30 ? 100 : (x < 30 ? 80 : 111);
    EXPECT_EQ(lower_track_right(v, v, vector2t_t<int>(5, 30), 29).size(), 0u);
    EXPECT_EQ(upper_track_right(v, v, vector2t_t<int>(30, 30), 59).size(), 28u);
}

TEST(ContourFoldLocators, GradientLocator)
{
    // A kink at x = 60: flat left of it, steep right of it.
    std::vector<vector2t_t<int>> pts;
    for (int x = 0; x <= 120; ++x)
        pts.push_back(vector2t_t<int>(x, x < 60 ? 100 : 100 + (x - 60) * 2));
    poly_func_t f = coord_list_func(pts, 10);
    double certainty = -1;
    double pos = maxgradient_pos(f, 0, 120, certainty, 1.0);
    EXPECT_GT(pos, 60.0);
    EXPECT_EQ(certainty, 0.0); // a gradient of 1 pixel or more over the window
    // A range shorter than 20 + w: the middle with certainty 1.
    pos = maxgradient_pos(f, 10, 30, certainty, 1.0);
    EXPECT_EQ(pos, 20.0);
    EXPECT_EQ(certainty, 1.0);
    // A window of 0 makes no step.
    pos = maxgradient_pos(f, 0, 120, certainty, 0.0);
    EXPECT_EQ(pos, 60.0);
}

TEST(ContourFoldLocators, ContentLocatorFindsWhereTheBandChanges)
{
    // Above a lower edge at row 80: text-grey band up to column 70, paper after it.
    auto image = fvtest::MakeImage(140, 120, 1);
    const raster_descriptor_t& v = image->get_descriptor();
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 140; ++x)
            At(v, x, y) = y > 80 ? 0 : (x < 70 ? 60 : 220);
    std::vector<vector2t_t<int>> pts = {{0, 80}, {139, 80}};
    poly_func_t f = coord_list_func(pts, 1);
    double certainty = 0;
    double pos = maxcontent_pos_lower(f, 10, 130, v, certainty);
    EXPECT_NEAR(pos, 70.0, 5.0);
    EXPECT_NEAR(certainty, std::pow(26 * 160 / 1000.0, 0.125), 1e-9);
    // Too short a range: the middle, certainty 0.
    pos = maxcontent_pos_lower(f, 40, 50, v, certainty);
    EXPECT_EQ(pos, 45.0);
    EXPECT_EQ(certainty, 0.0);
    // A curve far outside the view reads nothing outside it.
    std::vector<vector2t_t<int>> far = {{0, -5000}, {139, 9000}};
    poly_func_t g = coord_list_func(far, 1);
    maxcontent_pos_upper(g, -50, 300, v, certainty);
    maxcontent_pos_lower(g, -50, 300, v, certainty);
}
} // namespace
