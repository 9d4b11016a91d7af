// The orientation search on synthetic books of known tilt, the descent rules, the empty results, and the
// wrapping of image records.
#include "book_contours2/orientation.h"

#include "support/fvplus_support.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <cmath>

using fvtest::At;
using libkesp::vector2t_t;

namespace
{
// A tilt of t degrees is expected back as an axis angle of 90 - t: right_3 gives 87 and left_4
// gives 94.
struct TiltCase
{
    const char* name;
    double tilt;
    double dpi;
};

class BookOrientation : public ::testing::TestWithParam<TiltCase>
{
};

TEST_P(BookOrientation, AngleOfTheBooksAxis)
{
    const TiltCase& c = GetParam();
    fvtest::BookSpec spec;
    spec.tilt = c.tilt;
    // The scaled copy replaces the spec, because the checks below compare with its centre in the
    // pixels of the rendered image.
    spec = fvtest::ScaledBook(spec, c.dpi);
    auto book = fvtest::RenderBook(spec);
    book_orientation_t o = find_book_orientation(book->img, 0, 0);
    EXPECT_TRUE(o.computed);
    ASSERT_FALSE(o.segments.empty());
    // This is the message that a successful search leaves; a search without a result says "no
    // vertical segments" instead.
    EXPECT_EQ(o.message, "unknown error");
    EXPECT_NEAR(o.angle, 90.0 - c.tilt, 0.5);
    EXPECT_GT(o.confidence, 0.5);
    EXPECT_LE(o.confidence, 1.0);
    // The axis line (in the coordinates of the 1:3 subsample) runs through the book's centre.
    const vector2t_t<double> d = o.bottom_point - o.top_point;
    // The top point must lie above the bottom one, which also keeps the division below from
    // meeting zero.
    ASSERT_GT(d.y, 0.0);
    // The axis is followed to the row of the book's centre, a third of its full-size row, and the
    // column found there is multiplied by 3 to compare at full size. The tolerance grows with the
    // resolution: 25 pixels at 300 dpi, about 33 at 400.
    const double xAtCentre = o.top_point.x + d.x * (spec.cy / 3 - o.top_point.y) / d.y;
    EXPECT_NEAR(xAtCentre * 3, spec.cx, 25.0 * c.dpi / 300);
    for (const vertical_segment_t& s : o.segments)
    {
        EXPECT_LE(std::fabs(s.slope), 0.2125565616700221);
        // No segment starts in the topmost rows, 50 of them at 300 dpi and 100 at 600.
        EXPECT_GE(s.start.y, 50 * c.dpi / 300);
        // Both end rows count towards the length, which must come to at least one inch, for
        // instance 200 rows at 200 dpi.
        EXPECT_GE(s.end.y - s.start.y + 1, int(c.dpi));
    }
}

INSTANTIATE_TEST_SUITE_P(Orientation, BookOrientation,
                         ::testing::Values(TiltCase{"right_0_5", 0.5, 300}, TiltCase{"right_3", 3.0, 300},
                                           TiltCase{"left_4", -4.0, 300}, TiltCase{"right_1_5", 1.5, 300},
                                           TiltCase{"right_2_at_200dpi", 2.0, 200},
                                           TiltCase{"left_2_at_400dpi", -2.0, 400}),
                         korvatest::CaseName());

TEST(BookOrientationSearch, SegmentsAreAlsoHandedOut)
{
    fvtest::BookSpec spec;
    spec.tilt = 1.5;
    auto book = fvtest::RenderBook(spec);
    std::vector<vertical_segment_t> segments;
    // This overload takes a raster view and a place for the segments; the list handed out must
    // agree with the one in the result.
    book_orientation_t o = find_book_orientation(raster_from_img(book->img), &segments, 0, 0);
    ASSERT_EQ(segments.size(), o.segments.size());
    EXPECT_EQ(segments.front().start, o.segments.front().start);
}

TEST(BookOrientationSearch, NothingToFind)
{
    auto flat = fvtest::FlatImage(900, 1200, 3, 180);
    const IMG& img = flat->img;
    fvtest::DebugCapture capture;
    book_orientation_t o = find_book_orientation(img, 0, 0);
    // The flag tells only that a search ran, not that it found an axis: an empty result has it set
    // too, with angle and confidence at 0.
    EXPECT_TRUE(o.computed);
    EXPECT_EQ(o.angle, 0.0);
    EXPECT_EQ(o.confidence, 0.0);
    EXPECT_EQ(o.message, "no vertical segments");
    EXPECT_TRUE(o.segments.empty());
    EXPECT_TRUE(capture.Contains("FIND BOOK ORIENTATION!"));
    EXPECT_TRUE(capture.Contains("No vertical segments"));
}

TEST(BookOrientationSearch, MarginsThatLeaveNoColumn)
{
    auto book = fvtest::RenderBook(fvtest::BookSpec());
    // The image does hold a book, so it is the two margins that leave the search without a column.
    book_orientation_t o = find_book_orientation(book->img, 1300, 1300);
    EXPECT_EQ(o.message, "no vertical segments");
    EXPECT_TRUE(o.segments.empty());
}

TEST(BookOrientationSearch, RecordsWithoutSoundPixelsFindNothing)
{
    std::vector<unsigned char> pixels(64 * 64 * 3, 0);
    IMG good{};
    good.pImg = pixels.data();
    good.width = good.height = 64;
    good.numColorChannels = 3;
    good.pixelpitch = 3;
    good.effLinePitch = 0; // packed
    good.res_dpi = good.res_dpi_vert = 300;
    good.ColChannelUsage = CCH_BGR;
    raster_descriptor_t v = raster_from_img(good);
    // The stride is counted in bits and, with a line pitch of 0, comes from the width: 64 pixels x
    // 3 bytes x 8 = 1536.
    EXPECT_EQ(v.line_stride, 64 * 3 * 8);
    EXPECT_EQ(v.colour_model, 4);
    EXPECT_EQ(v.resolution.y, 300.0);
    // Each pass spoils one field of the sound record: no pixels, a negative width, 2 bytes per
    // pixel for 3 channels, a line pitch of 100 where a row needs 192 bytes, and no channels.
    for (int field = 0; field < 5; ++field)
    {
        IMG bad = good;
        if (field == 0)
            bad.pImg = nullptr;
        if (field == 1)
            bad.width = -3;
        if (field == 2)
            bad.pixelpitch = 2;
        if (field == 3)
            bad.effLinePitch = 100;
        if (field == 4)
            bad.numColorChannels = 0;
        // A refused record becomes a view without pixels, which the search must answer with its
        // ordinary empty result.
        EXPECT_EQ(raster_from_img(bad).data_pointer, nullptr) << field;
        book_orientation_t o = find_book_orientation(bad, 0, 0);
        EXPECT_EQ(o.message, "no vertical segments") << field;
    }
}

TEST(BookOrientationSearch, SubsampleTakesTheLargestOfThreeBytes)
{
    auto image = fvtest::MakeImage(7, 4, 3);
    const raster_descriptor_t& v = image->get_descriptor();
    At(v, 3, 3, 0) = 10;
    At(v, 3, 3, 1) = 90;
    At(v, 3, 3, 2) = 40;
    auto sub = subsample_rgbmax(v);
    ASSERT_TRUE(sub);
    // Sizes are rounded down: 7 / 3 gives 2 columns and 4 / 3 gives 1 row. The bytes set above lie
    // in source row 3, which would belong to a second output row, so the sample at output (1, 0)
    // stays 0.
    EXPECT_EQ(sub->get_descriptor().dim, vector2t_t<int>(2, 1));
    EXPECT_EQ(At(sub->get_descriptor(), 1, 1 - 1), 0);
    auto grey = fvtest::MakeImage(9, 9, 1);
    const raster_descriptor_t& g = grey->get_descriptor();
    // With one byte per pixel the three bytes compared are three neighbouring columns: output (1,
    // 1) starts at source (3, 3) and takes the largest of 5, 7 and 6.
    At(g, 3, 3) = 5;
    At(g, 4, 3) = 7;
    At(g, 5, 3) = 6;
    auto s = subsample_rgbmax(g);
    EXPECT_EQ(At(s->get_descriptor(), 1, 1), 7); // the picked sample and the two to its right
    // A view without pixels, or one with a side below 3 that would shrink to nothing, gives no
    // image.
    EXPECT_FALSE(subsample_rgbmax(raster_descriptor_t()));
    EXPECT_FALSE(subsample_rgbmax(fvtest::MakeImage(2, 9, 1)->get_descriptor()));
}

TEST(BookOrientationSearch, ConvolutionIsTheHorizontalStepOfAWindow)
{
    auto source = fvtest::MakeImage(12, 8, 1);
    auto dest = fvtest::MakeImage(12, 8, 1);
    const raster_descriptor_t& s = source->get_descriptor();
    const raster_descriptor_t& d = dest->get_descriptor();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x)
        {
            At(s, x, y) = x >= 6 ? 40 : 0;
            // The value 99 marks untouched cells, so that a written 0 can be told from a cell the
            // convolution skipped.
            At(d, x, y) = 99;
        }
    convolution(s, d);
    // The window opens to the right of its cell: from column 2 it reaches the bright column 6,
    // while from column 1 it ends at column 5 and sees only dark. From column 6 on everything is
    // bright, and the difference is 0 again.
    EXPECT_EQ(At(d, 2, 0), 200); // 5 rows x 40
    EXPECT_EQ(At(d, 1, 0), 0);
    EXPECT_EQ(At(d, 6, 2), 0);
    EXPECT_EQ(At(d, 7, 0), 99); // the last five columns keep their values
    EXPECT_EQ(At(d, 2, 3), 99); // and the last five rows
}

// A one-channel edge map: 0 on the path, 255 elsewhere.
std::unique_ptr<image_t> PathImage(int w, int h)
{
    auto image = fvtest::MakeImage(w, h, 1);
    const raster_descriptor_t& v = image->get_descriptor();
    // The whole map starts without a path; each test then draws its own with zeros.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            At(v, x, y) = 255;
    return image;
}

TEST(BookOrientationSearch, DescentNeedsFifteenStraightStepsBeforeTurning)
{
    auto image = PathImage(20, 60);
    const raster_descriptor_t& v = image->get_descriptor();
    // Rows 0 to 9 lie in column 5, which makes 9 straight steps, too few to allow the turn into
    // column 6, so the descent stops there.
    for (int y = 0; y < 60; ++y)
        At(v, y < 10 ? 5 : 6, y) = 0; // turns after 9 straight steps
    vertical_segment_t early = __descent(v, vector2t_t<int>(5, 0), 1);
    EXPECT_EQ(early.end.y, 8); // 9 points: rows 1..9 recorded with the row they left
    EXPECT_EQ(early.slope, 0.0);

    auto image2 = PathImage(20, 60);
    const raster_descriptor_t& w = image2->get_descriptor();
    // Here 19 straight steps come before the turn, so the path is followed into column 6 and down
    // to the bottom.
    for (int y = 0; y < 60; ++y)
        At(w, y < 20 ? 5 : 6, y) = 0;
    vertical_segment_t turned = __descent(w, vector2t_t<int>(5, 0), 10);
    EXPECT_EQ(turned.start, vector2t_t<int>(5, 0));
    EXPECT_EQ(turned.end, vector2t_t<int>(6, 58)); // ends on the row before the last
    EXPECT_GT(turned.slope, 0.0);
    // The descent writes 128 over the points it reaches, the last row included although the
    // segment ends one row earlier. It changes its map, so each case draws a new one.
    EXPECT_EQ(At(w, 6, 59), 128);
    EXPECT_EQ(At(w, 5, 0), 0); // the start is not marked
    // The temporary image lives until the end of this statement, long enough for the call. On a
    // map without a path no step is possible, and the segment comes back empty, not even holding
    // the start.
    vertical_segment_t tooShort = __descent(PathImage(20, 60)->get_descriptor(), vector2t_t<int>(5, 0), 1);
    EXPECT_EQ(tooShort.slope, 0.0);
    EXPECT_EQ(tooShort.end, vector2t_t<int>(0, 0));
}

TEST(BookOrientationSearch, StraightVerticalEdgeGivesAnUprightAxis)
{
    // A perfectly vertical page edge (a page below the image's first rows): every path keeps its column, so its
    // slope is 0, as upright as a book lies.
    auto edge = fvtest::FlatImage(900, 1500, 1, 30);
    // The page fills the right half from row 300 to the last row, so its left edge is a single
    // straight column 1200 rows long.
    for (int y = 300; y < 1500; ++y)
        for (int x = 450; x < 900; ++x)
            edge->pixels[size_t(y) * 900 + size_t(x)] = 220;
    const IMG& img = edge->img;
    book_orientation_t o = find_book_orientation(img, 0, 0);
    EXPECT_EQ(o.message, "unknown error");
    ASSERT_FALSE(o.segments.empty());
    // A slope of 0 must count as a real measurement: the angle is 90, not the 0 of an empty
    // result.
    EXPECT_NEAR(o.angle, 90.0, 0.05);
    EXPECT_GT(o.confidence, 0.5);
}

} // namespace
