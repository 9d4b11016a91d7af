// The upper contour of synthetic books against their known upper edges and folds, its fold check against the
// book's axis, and the end comparison of its refinement.
#include "book_contours2/contour_settings.h"
#include "book_contours2/lower_contour.h"
#include "book_contours2/upper_contour.h"

#include "support/contour_fixture.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <cmath>

using fvtest::At;
using libkesp::vector2t_t;

namespace
{
struct UpperCase
{
    const char* name;
    double tilt;
    double dip;
    double dipRight; // below 0: as the left page
};

using UpperContour = fvtest::ContourScaleTest<::testing::TestWithParam<UpperCase>>;

TEST_P(UpperContour, ListsFollowTheUpperEdgesFromTheFold)
{
    fvtest::BookSpec spec;
    spec.tilt = GetParam().tilt;
    spec.topDip = GetParam().dip;
    spec.topDipRight = GetParam().dipRight;
    fvtest::AnalysedBook a = fvtest::AnalyseBook(spec);
    ASSERT_EQ(a.layout.kind, 1);
    book_orientation_t orientation;
    std::vector<vertical_segment_t> segments;
    vector2t_t<int> lowerFold;
    ASSERT_TRUE(fvtest::LowerFold(a, orientation, lowerFold));
    contour_t c = upper_contour(a.layout, a.raster, a.grey, raster_descriptor_t(), orientation, segments, lowerFold);
    ASSERT_TRUE(c.is_valid()) << c.left.size() << " " << c.right.size();
    double fx, fy;
    spec.toImage(0, spec.top(0), fx, fy);
    EXPECT_NEAR(c.left.front().x, fx, 25.0);
    EXPECT_NEAR(c.left.front().y, fy, 8.0);
    fvtest::ExpectOutwardsByColumn(c);
    for (const auto* list : {&c.left, &c.right})
    {
        const fvtest::EdgeFit fit = fvtest::MeasureEdge(spec, *list, true, 2.5);
        EXPECT_LT(fit.off, int(list->size()) / 50);
        EXPECT_LT(fit.worst, 10.0);
        EXPECT_GT(fit.outer, spec.pageWidth - 60);
    }
}

INSTANTIATE_TEST_SUITE_P(Contours, UpperContour,
                         ::testing::Values(UpperCase{"upright", 0.0, 40.0, -1}, UpperCase{"tilt_right", 2.5, 40.0, -1},
                                           UpperCase{"tilt_left", -2.0, 60.0, -1}, UpperCase{"shallow", 1.0, 15.0, -1}),
                         korvatest::CaseName());

// A book without a fold shadow is one region; its fold is only the dip of its upper edge, and the fold-area track
// runs through it unbroken.
class UpperContourOneRegion : public fvtest::ContourScaleTest<>
{
protected:
    void SetUp() override
    {
        spec.shadow = 0.0;
        spec.tilt = 1.0;
        spec.topDip = 50.0;
        a = fvtest::AnalyseBook(spec);
        ASSERT_FALSE(a.regions.regions.empty());
        a.layout = initial_book_t();
        a.layout.kind = 2;
        a.layout.single_page = a.regions.regions[0];
        ASSERT_TRUE(fvtest::LowerFold(a, none, lowerFold));
    }
    fvtest::BookSpec spec;
    fvtest::AnalysedBook a;
    book_orientation_t none;
    std::vector<vertical_segment_t> segments;
    vector2t_t<int> lowerFold;
};

TEST_F(UpperContourOneRegion, FoldAtTheDip)
{
    contour_t c = upper_contour(a.layout, a.raster, a.grey, raster_descriptor_t(), none, segments, lowerFold);
    ASSERT_TRUE(c.is_valid());
    double fx, fy;
    spec.toImage(0, spec.top(0), fx, fy);
    EXPECT_NEAR(c.left.front().x, fx, 25.0);
    EXPECT_NEAR(c.left.front().y, fy, 8.0);
}

TEST_F(UpperContourOneRegion, TrustedAxisMovesTheFold)
{
    // An axis leaning 4 degrees more than the book: the upper fold moves along the track to where the line from
    // the lower fold leans as the axis does.
    book_orientation_t axis;
    axis.confidence = 0.9;
    axis.angle = 90.0 - (spec.tilt + 4.0);
    fvtest::DebugCapture capture;
    contour_t c = upper_contour(a.layout, a.raster, a.grey, raster_descriptor_t(), axis, segments, lowerFold);
    EXPECT_TRUE(capture.Contains("Difference between current(")) << capture.Text();
    ASSERT_FALSE(c.left.empty());
    const vector2t_t<int> U = c.left.front();
    const double lean = std::atan(std::fabs(double(U.x - lowerFold.x)) / std::fabs(double(U.y - lowerFold.y)));
    EXPECT_NEAR(lean * 180 / 3.14159265358979323846, spec.tilt + 4.0, 0.5);
    // A trusted axis that agrees with the book keeps the fold at the dip.
    axis.angle = 90.0 - spec.tilt;
    c = upper_contour(a.layout, a.raster, a.grey, raster_descriptor_t(), axis, segments, lowerFold);
    double fx, fy;
    spec.toImage(0, spec.top(0), fx, fy);
    ASSERT_FALSE(c.left.empty());
    EXPECT_NEAR(c.left.front().x, fx, 25.0);
}

// Pages whose upper edges meet the fold at heights 60 rows apart: the fold area is tracked again from the lower-
// lying side (fold_mix_left or fold_mix_right); away from the fold the curves stay on the edges.
TEST(UpperContourStage, FoldAreaOfDifferentHeightsIsTrackedAgain)
{
    for (bool rightDeeper : {true, false})
    {
        fvtest::BookSpec spec;
        spec.tilt = 1.0;
        spec.topDip = rightDeeper ? 30.0 : 90.0;
        spec.topDipRight = rightDeeper ? 90.0 : 30.0;
        fvtest::AnalysedBook a = fvtest::AnalyseBook(spec);
        ASSERT_EQ(a.layout.kind, 1);
        book_orientation_t orientation;
        std::vector<vertical_segment_t> segments;
        vector2t_t<int> lowerFold;
        ASSERT_TRUE(fvtest::LowerFold(a, orientation, lowerFold));
        fvtest::DebugCapture capture;
        contour_t c =
            upper_contour(a.layout, a.raster, a.grey, raster_descriptor_t(), orientation, segments, lowerFold);
        EXPECT_TRUE(
            capture.Contains(rightDeeper ? "fold_mix_left:Try right fold pos." : "fold_mix_right:Try left fold pos"))
            << rightDeeper;
        ASSERT_TRUE(c.is_valid()) << rightDeeper;
        fvtest::ExpectOutwardsByColumn(c);
        for (const auto* list : {&c.left, &c.right})
            EXPECT_LT(fvtest::MeasureEdge(spec, *list, true, 3.0, 150.0).off, int(list->size()) / 50) << rightDeeper;
    }
    fvtest::ResetContourScale();
}

TEST(UpperContourStage, TooFewCandidatesStop)
{
    fvtest::EmptyStage s;
    fvtest::DebugCapture capture;
    contour_t c = upper_contour(s.twoPages, s.grey->get_descriptor(), s.grey->get_descriptor(), raster_descriptor_t(),
                                s.orientation, s.segments, vector2t_t<int>(50, 80));
    EXPECT_TRUE(c.left.empty());
    EXPECT_TRUE(capture.Contains("upper contour: Not enough candidates found "));
    c = upper_contour(s.single, s.grey->get_descriptor(), s.grey->get_descriptor(), raster_descriptor_t(),
                      s.orientation, s.segments, vector2t_t<int>(50, 80));
    EXPECT_TRUE(c.right.empty());
}

TEST(UpperContourRefinement, EndComparison)
{
    std::vector<vector2t_t<int>> a = {{10, 5}, {11, 6}, {12, 7}, {13, 8}, {14, 100}};
    std::vector<vector2t_t<int>> b = {{20, 9}, {19, 9}, {18, 9}, {17, 9}, {16, 9}};
    // Greatest x: a's last four (6, 7, 8, 100) mean 30; b's first four mean 9.
    EXPECT_EQ(check4coordinateMatch(true, false, a, b), 21);
    // Least x: a's first four mean 6; b's last four mean 9.
    EXPECT_EQ(check4coordinateMatch(false, false, a, b), 3);
    EXPECT_EQ(check4coordinateMatch(true, true, {{1, 1}, {2, 2}, {3, 3}}, b), -1);
}
} // namespace
