// The open book of --page book against a Python reference that carries its model forward (sheets, stack, fingers
// onto the bed) where the emulator looks back from each pixel, as seen and lying flat; the keys of --book; and
// the truth the book hands the tests (where its fold lies, how its raised pages show).
#include "scuemu/BookModel.h"

#include "ParamName.h"
#include "PythonScript.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
struct BookCase
{
    const char* name;
    const char* book; // --book
    bool flat;
    uint32_t firstPixel, pixels, firstLine, lines, dpi;
};

class BookDrawing : public ::testing::TestWithParam<BookCase>
{
protected:
    korvatest::CTempFolder folder{"scuemu-book"};
};

TEST_P(BookDrawing, EqualsTheReferenceOfItsModel)
{
    if (!korvatest::HavePython())
        GTEST_SKIP() << "python3 missing (scripts/install-deps)";
    const BookCase& c = GetParam();
    scuemu::SBookShape shape;
    std::string error;
    ASSERT_TRUE(scuemu::SBookShape::Parse(c.book, shape, &error)) << error;
    const scuemu::CPage page(std::make_shared<const scuemu::CBookModel>(shape), c.flat);
    scuemu::SPageWindow w;
    w.firstPixel = c.firstPixel;
    w.pixelCount = c.pixels;
    w.firstLine = c.firstLine;
    w.lineCount = c.lines;
    w.dpiX = w.dpiY = c.dpi;
    const std::string dump = folder.Folder() + "book.ppm";
    ASSERT_TRUE(page.Dump(w, dump, &error)) << error;
    std::string output;
    const std::string script = "import runpy, sys\nsys.argv = ['" BOOK_REFERENCE "'] + sys.argv[1:]\nrunpy.run_path('" +
                               std::string(BOOK_REFERENCE) + "', run_name='__main__')\n";
    const int status = korvatest::RunPython(folder.Path(), script,
                                            {c.flat ? "flat" : "seen", c.book, std::to_string(w.firstPixel),
                                             std::to_string(w.pixelCount), std::to_string(w.firstLine),
                                             std::to_string(w.lineCount), std::to_string(w.dpiX), dump},
                                            output);
    EXPECT_EQ(status, 0) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Books, BookDrawing,
    ::testing::Values(BookCase{"default_whole_bed_50dpi", "", false, 0, 900, 0, 717, 50},
                      BookCase{"tilted_with_fingers_50dpi", "tilt=2,fingers=left+right+bottom", false, 0, 900, 0, 717,
                               50},
                      BookCase{"unequal_pages_50dpi", "left=170,right=200,left-bend=20,right-bend=45,left-edge=5",
                               false, 0, 900, 0, 717, 50},
                      // The fold's top end of a deep bend: the stack's face, the pages bending into the fold.
                      BookCase{"deep_fold_top_300dpi", "depth=35", false, 2400, 600, 480, 400, 300},
                      BookCase{"flat_default_50dpi", "", true, 0, 900, 0, 717, 50},
                      BookCase{"flat_unequal_100dpi", "left=170,right=200,lines=45", true, 0, 1800, 0, 1433, 100},
                      // Books on covers of their own colour: a white one, brighter than the paper, and a cream one.
                      BookCase{"white_cover_with_fingers_50dpi", "cover=250:250:250,fingers=left+right+bottom", false,
                               0, 900, 0, 717, 50},
                      BookCase{"flat_cream_cover_50dpi", "cover=238:226:196", true, 0, 900, 0, 717, 50},
                      // A small book, its lines set closer on its short pages.
                      BookCase{"small_book_50dpi", "width=120,height=180,top=90", false, 0, 900, 0, 717, 50}),
    korvatest::CaseName());

// A grey window is the luminance of the colour one, pixel by pixel, the cover's of any colour too (the window
// holds the cover above the pages).
TEST(BookModel, GreyIsTheLuminanceOfColour)
{
    for (const char* book : {"", "cover=238:226:196"})
    {
        scuemu::SBookShape shape;
        std::string error;
        ASSERT_TRUE(scuemu::SBookShape::Parse(book, shape, &error)) << error;
        const scuemu::CPage page(std::make_shared<const scuemu::CBookModel>(shape), false);
        scuemu::SPageWindow w;
        w.firstPixel = 2500;
        w.pixelCount = 400;
        w.firstLine = 500;
        w.lineCount = 60;
        const std::vector<uint8_t> colour = page.Render(w);
        w.colour = false;
        const std::vector<uint8_t> grey = page.Render(w);
        ASSERT_EQ(colour.size(), grey.size() * 3);
        int off = 0, cover = 0;
        for (size_t i = 0; i < grey.size(); ++i)
        {
            const double y = 0.299 * colour[3 * i] + 0.587 * colour[3 * i + 1] + 0.114 * colour[3 * i + 2];
            off += std::fabs(y - grey[i]) > 1.0;
            cover += colour[3 * i] == shape.cover.r && colour[3 * i + 1] == shape.cover.g &&
                     colour[3 * i + 2] == shape.cover.b;
        }
        EXPECT_EQ(off, 0) << book;
        EXPECT_GT(cover, 1000) << book;
    }
}

// The truth the tests hold a corrected page against.
TEST(BookModel, TheFoldLiesOnTheBedAndRaisedPagesShowFurtherDownTheBed)
{
    scuemu::SBookShape shape;
    std::string error;
    ASSERT_TRUE(scuemu::SBookShape::Parse("tilt=2,fold=258.6", shape, &error)) << error;
    const scuemu::CBookModel book(shape);
    double tx, ty, bx, by;
    book.FoldEnds(tx, ty, bx, by);
    // Turned clockwise by 2 degrees about the fold's middle: the bottom end lies further left.
    EXPECT_NEAR((tx + bx) / 2, 258.6, 1e-9);
    EXPECT_NEAR(tx - bx, shape.height * std::sin(2.0 * 3.14159265358979 / 180.0), 1e-9);
    double x, y;
    book.Seen(0, 0, x, y);
    EXPECT_NEAR(x, tx, 1e-6);
    EXPECT_NEAR(y, ty, 1e-6); // on the bed: not moved
    EXPECT_EQ(book.HeightAt(0), 0.0);
    // A page point a third across stands about the fold's depth high and shows lower down the bed, by as much as
    // the centre of projection 169.8 mm before the bed and 983.6 mm above it makes of that height.
    const double z = book.HeightAt(60.0);
    EXPECT_GT(z, 0.8 * shape.depth);
    double fx, fy;
    const scuemu::CBookModel straight;
    straight.Seen(60.0, 100.0, fx, fy);
    const double bedY = straight.Shape().pagesTop + 100.0;
    const double hz = straight.HeightAt(60.0);
    EXPECT_NEAR(fy, -169.8 + (bedY + 169.8) * 983.6 / (983.6 - hz), 0.05);
    // Seen from above the page is narrower than lying flat.
    double ex, ey;
    straight.Seen(straight.Shape().rightWidth, 100.0, ex, ey);
    EXPECT_LT(ex - straight.Shape().foldX, straight.Shape().rightWidth - 0.5);
    // Thirty lines of text 9 mm apart by default.
    EXPECT_DOUBLE_EQ(straight.TextTop(29) - straight.TextTop(0), 261.0);
    EXPECT_DOUBLE_EQ(straight.TextHeight(), 3.0);
}

// A page shorter than the default sets its lines closer and keeps them all on it, the last one's top 15 mm above
// the bottom edge as on the default page: cut off at the edge, a small book showed only 18 of its 30 lines, the last
// one 2 mm above its edge.
TEST(BookModel, AShortPageKeepsAllItsLinesAndItsBottomMargin)
{
    for (const double height : {298.0, 180.0, 120.0})
    {
        scuemu::SBookShape shape;
        shape.height = height;
        const scuemu::CBookModel book(shape);
        EXPECT_NEAR(book.TextTop(shape.lines - 1), height - 15.0, 1e-9) << height;
        EXPECT_LE(book.TextTop(shape.lines - 1) + book.TextHeight(), height - 12.0) << height;
    }
}

TEST(BookModel, KeysAreCheckedAndDefaultsKept)
{
    scuemu::SBookShape shape;
    std::string error;
    EXPECT_TRUE(scuemu::SBookShape::Parse("", shape, &error));
    EXPECT_EQ(shape.depth, 20.0);
    EXPECT_TRUE(scuemu::SBookShape::Parse("width=180,bend=40,edge=5,fingers=left+bottom,lines=40", shape, &error));
    EXPECT_EQ(shape.leftWidth, 180.0);
    EXPECT_EQ(shape.rightWidth, 180.0);
    EXPECT_EQ(shape.leftBend, 40.0);
    EXPECT_EQ(shape.rightEdge, 5.0);
    EXPECT_TRUE(shape.fingerLeft);
    EXPECT_FALSE(shape.fingerRight);
    EXPECT_TRUE(shape.fingerBottom);
    EXPECT_EQ(shape.lines, 40);
    EXPECT_EQ(shape.cover.r, 120);
    EXPECT_EQ(shape.cover.g, 30);
    EXPECT_TRUE(scuemu::SBookShape::Parse("cover=250:0:17", shape, &error)) << error;
    EXPECT_EQ(shape.cover.r, 250);
    EXPECT_EQ(shape.cover.g, 0);
    EXPECT_EQ(shape.cover.b, 17);
    for (const char* bad : {"depth=-1", "tilt=11", "lines=2.5", "colour=red", "fingers=thumb", "width=x", "fold",
                            "height=340,top=100", "cover=256:0:0", "cover=1:2", "cover=1:2:3:4", "cover=a:b:c",
                            "cover=1.5:2:3", "cover=-1:2:3", "cover=1::3", "cover"})
    {
        scuemu::SBookShape kept = shape;
        EXPECT_FALSE(scuemu::SBookShape::Parse(bad, kept, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        EXPECT_EQ(kept.lines, 40) << "a refused text changes nothing: " << bad;
    }
}
} // namespace
