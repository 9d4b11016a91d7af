// The book cropping: curves extended to their limits by steps of their last segment, resampled along lines
// tilted like the fold, and the whole cropping of a synthetic book (automatic, with the side search, and manual)
// checked against the book's known sides and page widths.
#include "support/heborn_support.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace hebornTest;

namespace
{
struct ExtendCase
{
    const char* name;
    std::vector<Point> curve;
    int limit;
    size_t appended; // points added
    double lastX;    // x of the last point afterwards
};

class HebornExtendToBorder : public ::testing::TestWithParam<ExtendCase>
{
};

TEST_P(HebornExtendToBorder, LeftUpperCurve)
{
    const ExtendCase& c = GetParam();
    TestableHeborn h(1.0, 2000, 1500);
    IHeborn::CurveSet left{c.curve, {}}, right{{}, {}};
    h.ExtendToBorder(left, right, {c.limit, 0, 0, 0});
    ASSERT_EQ(left[0].size(), c.curve.size() + c.appended);
    EXPECT_DOUBLE_EQ(left[0].back().x, c.lastX);
    for (size_t i = c.curve.size(); i < left[0].size(); ++i)
        EXPECT_NEAR(left[0][i].x - left[0][i - 1].x, c.curve[c.curve.size() - 1].x - c.curve[c.curve.size() - 2].x,
                    1e-9);
}

const std::vector<Point> kFour{Point(500, 100), Point(490, 100), Point(480, 101), Point(470, 102)};

INSTANTIATE_TEST_SUITE_P(
    Cases, HebornExtendToBorder,
    ::testing::Values(
        // The last appended point is the first at or beyond the limit.
        ExtendCase{"ToTheLimit", kFour, 425, 5, 420}, ExtendCase{"ExactlyOnTheLimit", kFour, 430, 4, 430},
        ExtendCase{"AlreadyBeyond", kFour, 470, 0, 470},
        ExtendCase{"ThreePointsAreNotExtended", {Point(500, 100), Point(490, 100), Point(480, 100)}, 10, 0, 480},
        // Steps that make no progress towards the limit end at once.
        ExtendCase{"ZeroLastStep", {Point(500, 100), Point(490, 100), Point(480, 100), Point(480, 100)}, 10, 0, 480},
        ExtendCase{
            "LastStepTurnsBack", {Point(500, 100), Point(490, 100), Point(480, 100), Point(485, 100)}, 10, 0, 485},
        ExtendCase{
            "VerticalLastStep", {Point(500, 100), Point(490, 100), Point(480, 100), Point(480, 110)}, 10, 0, 480},
        // A step that would reach a negative coordinate is not taken.
        ExtendCase{
            "StopsAtTheImageEdge", {Point(50, 100), Point(40, 100), Point(30, 100), Point(20, 100)}, -100, 2, 0}),
    korvatest::CaseName());

TEST(HebornExtendToBorder, RightCurvesGoOutwardsToLargerX)
{
    TestableHeborn h(1.0, 2000, 1500);
    IHeborn::CurveSet left{{}, {}};
    IHeborn::CurveSet right{{Point(1000, 100), Point(1010, 100), Point(1020, 100), Point(1030, 100)},
                            {Point(1000, 1400), Point(1010, 1401), Point(1020, 1402), Point(1030, 1403)}};
    h.ExtendToBorder(left, right, {0, 0, 1055, 1061});
    EXPECT_DOUBLE_EQ(right[0].back().x, 1060.0);
    EXPECT_DOUBLE_EQ(right[1].back().x, 1070.0);
    EXPECT_DOUBLE_EQ(right[1].back().y, 1407.0);
}

TEST(HebornExtendIndex, ContinuesTheStepInsideTheImage)
{
    TestableHeborn h(1.0, 100, 100);
    const std::vector<Point> a = h.ExtendIndex(Point(50, 50), Point(40, 52), 10, 5);
    ASSERT_EQ(a.size(), 4u); // 30, 20, 10, 0; -10 leaves the image
    EXPECT_DOUBLE_EQ(a.back().x, 0.0);
    EXPECT_DOUBLE_EQ(a.back().y, 60.0);
    EXPECT_TRUE(h.ExtendIndex(Point(5, 5), Point(5, 5), 1000000000, 0).empty()); // no step, no points
    EXPECT_TRUE(h.ExtendIndex(Point(50, 50), Point(40, 50), 0, 5).empty());
    EXPECT_LE(h.ExtendIndex(Point(50, 0), Point(50, 1e-7), 2000000000, 0).size(), 300u); // bounded
}

// Under a vertical fold the tilted lines are horizontal and the probe lines vertical: the resampled curve has a
// point every step from the fold point to the curve's end, on the curve.
TEST(HebornCorrectVectorPoints, VerticalFoldResamplesEveryStep)
{
    TestableHeborn h(1.0, 2000, 1500);
    IHeborn::CurveSet left{StraightCurve(1000, 100, 400, -1.0, -0.05), StraightCurve(1000, 1400, 400, -1.0, 0.04)};
    IHeborn::CurveSet right{StraightCurve(1000, 100, 1600, 1.0), StraightCurve(1000, 1400, 1600, 1.0)};
    h.SetLeftCurvaturesData(&left);
    h.SetRightCurvaturesData(&right);
    for (int side : {1, 0})
    {
        const IHeborn::CurveSet& in = side == 1 ? left : right;
        const IHeborn::CurveSet out = h.CorrectVectorPoints(in, side);
        ASSERT_EQ(out.size(), 2u);
        for (int i = 0; i < 2; ++i)
        {
            // 600 pixels in steps of 5; the step that reaches the end finds no segment beyond it.
            ASSERT_EQ(out[i].size(), 120u) << side << " " << i;
            EXPECT_EQ(out[i][0].x, 1000.0);
            for (size_t k = 1; k < out[i].size(); ++k)
            {
                const double x = 1000.0 + (side == 1 ? -5.0 : 5.0) * double(k);
                EXPECT_NEAR(out[i][k].x, x, 1e-3) << side << " " << i << " " << k;
                const double slope = side == 1 ? (i == 0 ? -0.05 : 0.04) : 0.0;
                EXPECT_NEAR(out[i][k].y, in[i][0].y + slope * (x - 1000.0), 1e-2) << side << " " << i << " " << k;
            }
        }
    }
}

TEST(HebornCorrectVectorPoints, EmptyCurvesAndTinyScales)
{
    TestableHeborn h(0.01, 2000, 1500); // below 60 dpi: the step stays one pixel
    IHeborn::CurveSet left{StraightCurve(1000, 100, 990, -1.0), {}};
    IHeborn::CurveSet right{StraightCurve(1000, 100, 1100, 1.0), StraightCurve(1000, 1400, 1100, 1.0)};
    h.SetLeftCurvaturesData(&left);
    h.SetRightCurvaturesData(&right);
    const IHeborn::CurveSet out = h.CorrectVectorPoints(left, 1);
    EXPECT_EQ(out[0].size(), 10u); // the fold point and 999 .. 991
    EXPECT_TRUE(out[1].empty());
    EXPECT_TRUE(h.CorrectVectorPoints(IHeborn::CurveSet{}, 0)[0].empty());
}

TEST(HebornPageCorners, CroppedLengthsDifferingBy100BecomeTheLarger)
{
    double a = 900, b = 1020;
    Heborn::EqualizeCroppedLengths(a, b);
    EXPECT_EQ(a, 1020);
    EXPECT_EQ(b, 1020);
    a = 990, b = 900;
    Heborn::EqualizeCroppedLengths(a, b);
    EXPECT_EQ(a, 990);
    EXPECT_EQ(b, 900);
    a = 1000, b = 900;
    Heborn::EqualizeCroppedLengths(a, b);
    EXPECT_EQ(b, 1000);
}

// The manual cropping reads no image: the limits lie 250 pixels (at 300 dpi) beyond the curve ends, and the cropped
// page widths are the full widths less the extensions.
TEST(HebornBookCropping, ManualReadsNoImage)
{
    TestableHeborn h(1.0, 2400, 1800);
    IHeborn::CurveSet left{StraightCurve(1200, 200, 500, -1.0), StraightCurve(1200, 1600, 500, -1.0)};
    IHeborn::CurveSet right{StraightCurve(1200, 200, 1900, 1.0), StraightCurve(1200, 1600, 1900, 1.0)};
    const IHeborn::CurveSet leftIn = left, rightIn = right;
    extendArea area;
    h.BookCropping({}, {}, left, right, true, &area);
    EXPECT_EQ(left, leftIn); // the sets handed in are not changed
    EXPECT_EQ(right, rightIn);
    EXPECT_EQ(h.area, &area);
    const IHeborn::CurveSet& l = *h.GetLeftAfterCrop();
    const IHeborn::CurveSet& r = *h.GetRightAfterCrop();
    ASSERT_EQ(l.size(), 2u);
    // Extended to 250, resampled every 5 pixels from the fold.
    EXPECT_NEAR(l[1].back().x, 250.0, 5.0);
    EXPECT_NEAR(r[1].back().x, 2150.0, 5.0);
    EXPECT_EQ(h.leftExtension, int(500.0 - l[1].back().x));
    EXPECT_EQ(h.rightExtension, int(r[1].back().x - 1900.0));
    // A flat page (the lower curve lies on the lower fold point's row): its 3-D length is its length.
    const IHeborn::CurveSet& corners = *h.GetPageCorners();
    ASSERT_EQ(corners.size(), 2u);
    ASSERT_EQ(corners[0].size(), 5u);
    const double full = 1200.0 - l[1].back().x;
    EXPECT_NEAR(corners[0][0].x, 1200.0 - full, 1e-3);
    EXPECT_NEAR(corners[0][1].x, 1200.0 - (full - h.leftExtension), 1e-3);
    EXPECT_EQ(corners[0][2].x, 1200.0);
    EXPECT_NEAR(corners[0][4].x, 1200.0 + (r[1].back().x - 1200.0), 1e-3);
    EXPECT_EQ(corners[0][2].y, 200.0);
    EXPECT_EQ(corners[1][2].y, 1600.0);
}

TEST(HebornBookCropping, LimitsStayInsideTheImage)
{
    // The left limit 253 - 250 = 3 becomes 10; on a 5000-pixel-wide image 4745 + 250 = 4995 becomes 4990.
    TestableHeborn h(1.0, 5000, 1800);
    IHeborn::CurveSet left{StraightCurve(1203, 200, 253, -1.0), StraightCurve(1203, 1600, 253, -1.0)};
    IHeborn::CurveSet right{StraightCurve(1205, 200, 4745, 1.0), StraightCurve(1205, 1600, 4745, 1.0)};
    // A wavy right lower edge: its 3-D length is far longer than the image is wide.
    for (size_t i = 1; i < right[1].size(); i += 2)
        right[1][i].y += 15.0;
    extendArea area;
    h.BookCropping({}, {}, left, right, true, &area);
    const IHeborn::CurveSet& l = *h.GetLeftAfterCrop();
    const IHeborn::CurveSet& r = *h.GetRightAfterCrop();
    // Extended to 3 (the first step at or below 10) and 4995, resampled every 5 pixels short of the ends.
    EXPECT_EQ(l[0].back().x, 5.0);
    EXPECT_EQ(r[0].back().x, 4990.0);
    // The outer corner columns stay one pixel inside the image.
    const IHeborn::CurveSet& corners = *h.GetPageCorners();
    EXPECT_EQ(corners[0][4].x, 4998.0);
    EXPECT_EQ(corners[1][4].x, 4998.0);
    EXPECT_GE(corners[0][0].x, 1.0);
}

// The automatic cropping of a synthetic book: the curves stop 20 pixels short of the sides; the side search finds
// the sides, the curves reach 50 pixels beyond them, and the page corners fall on the sides.
TEST(HebornBookCropping, AutomaticFindsTheSyntheticBooksSides)
{
    const int w = 2400, hgt = 1800, leftSide = 300, rightSide = 2100;
    Picture p(w, hgt, 3);
    DrawBook(p, leftSide, rightSide, 200, 1600);
    TestableHeborn h(1.0, w, hgt);
    h.SetImage(&p.img);
    IHeborn::CurveSet left{StraightCurve(1200, 200, 320, -1.0), StraightCurve(1200, 1600, 320, -1.0)};
    IHeborn::CurveSet right{StraightCurve(1200, 200, 2080, 1.0), StraightCurve(1200, 1600, 2080, 1.0)};
    extendArea area;
    h.BookCropping({}, {}, left, right, false, &area);
    const IHeborn::CurveSet& l = *h.GetLeftAfterCrop();
    const IHeborn::CurveSet& r = *h.GetRightAfterCrop();
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_NEAR(l[i].back().x, leftSide - 50, 15) << i;
        EXPECT_NEAR(r[i].back().x, rightSide + 50, 15) << i;
    }
    const IHeborn::CurveSet& corners = *h.GetPageCorners();
    ASSERT_EQ(corners[0].size(), 5u);
    EXPECT_NEAR(corners[0][1].x, leftSide, 15);
    EXPECT_NEAR(corners[0][3].x, rightSide, 15);
    EXPECT_NEAR(corners[0][0].x, leftSide - 50, 15);
    EXPECT_NEAR(corners[1][4].x, rightSide + 50, 15);
    EXPECT_NEAR(corners[1][1].y, 1600.0, 1e-3);
    // 3-D curves came with the corners, one per resampled point.
    EXPECT_EQ(h.left3D[1].size(), l[1].size());
}

TEST(HebornBookCropping, NarrowRightPageNearTheImagesLeftEdge)
{
    // The right page's edge search region would start left of the image; its columns count from where the
    // clipped region starts, so the corner still falls on the side.
    const int w = 1000, hgt = 1800, leftSide = 100, rightSide = 720;
    Picture p(w, hgt, 1);
    DrawBook(p, leftSide, rightSide, 200, 1600);
    TestableHeborn h(1.0, w, hgt);
    h.SetImage(&p.img);
    IHeborn::CurveSet left{StraightCurve(450, 200, 120, -1.0), StraightCurve(450, 1600, 120, -1.0)};
    IHeborn::CurveSet right{StraightCurve(450, 200, 700, 1.0), StraightCurve(450, 1600, 700, 1.0)};
    extendArea area;
    h.BookCropping({}, {}, left, right, false, &area);
    ASSERT_LT((*h.GetRightAfterCrop())[1].back().x, 800.0);
    const IHeborn::CurveSet& corners = *h.GetPageCorners();
    EXPECT_NEAR(corners[0][3].x, rightSide, 10);
    EXPECT_NEAR(corners[0][1].x, leftSide, 10);
}

// A book on a flat bed, as the emulator draws one: the bed and the cover around the pages have no texture, so they
// are as free of corners as the paper. The lower curves lie where the processed margin below the pages puts them,
// on the bed beyond the cover's lower edge, and run on beyond the pages' corners, so the segments of the bed there
// run on across the pages' sides. The corners still fall on the sides, where the paper ends.
TEST(HebornBookCropping, APageOnAFlatBedEndsWhereItsPaperEnds)
{
    const int w = 2400, hgt = 1800, leftSide = 600, rightSide = 1800, top = 200, bottom = 1500, margin = 60;
    Picture p(w, hgt, 3);
    for (int y = 0; y < hgt; ++y)
        for (int x = 0; x < w; ++x)
        {
            const bool page = x >= leftSide && x < rightSide && y >= top && y < bottom;
            const bool cover = x >= leftSide - margin && x < rightSide + margin && y >= top - margin && y < bottom + 40;
            const unsigned char bed[3] = {48, 48, 48}, blue[3] = {120, 30, 30}, paper[3] = {240, 236, 225};
            for (int c = 0; c < 3; ++c)
                p.At(x, y, c) = page ? paper[c] : cover ? blue[c] : bed[c];
        }
    TestableHeborn h(1.0, w, hgt);
    h.SetImage(&p.img);
    IHeborn::CurveSet left{StraightCurve(1200, top, leftSide + 10, -1.0), StraightCurve(1200, bottom + 95, 500, -1.0)};
    IHeborn::CurveSet right{StraightCurve(1200, top, rightSide - 10, 1.0), StraightCurve(1200, bottom + 95, 1900, 1.0)};
    extendArea area;
    h.BookCropping({}, {}, left, right, false, &area);
    const IHeborn::CurveSet& corners = *h.GetPageCorners();
    ASSERT_EQ(corners[0].size(), 5u);
    EXPECT_NEAR(corners[0][1].x, leftSide, 20);
    EXPECT_NEAR(corners[0][3].x, rightSide, 20);
    EXPECT_NEAR(corners[1][1].x, leftSide, 20);
    EXPECT_NEAR(corners[1][3].x, rightSide, 20);
}

TEST(HebornBookCropping, OnePageAndNoImageDoNotFail)
{
    TestableHeborn h(1.0, 2400, 1800);
    IHeborn::CurveSet left{{}, {}};
    IHeborn::CurveSet right{StraightCurve(1200, 200, 2080, 1.0), StraightCurve(1200, 1600, 2080, 1.0)};
    h.BookCropping({}, {}, left, right, false, nullptr); // no image, no extension record
    EXPECT_TRUE((*h.GetLeftAfterCrop())[1].empty());
    EXPECT_EQ(h.leftExtension, 0);
    EXPECT_FALSE((*h.GetRightAfterCrop())[1].empty());
    // Without an image the search finds no page edge: both widths of each page are 0.
    const IHeborn::CurveSet& corners = *h.GetPageCorners();
    EXPECT_EQ(corners[0][3].x, corners[0][2].x);
}
} // namespace
