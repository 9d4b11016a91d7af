// Book contour detection end to end on synthetic books: the four page contours and both fold points against the
// known geometry (300 and 600 dpi), the acceptance test of the caller, the layout choice, the reuse of a given
// orientation, and the fold check against the orientation (correction and reset).
#include "book_contours2/book_contours2.h"
#include "book_contours2/contour_settings.h"

#include "support/contour_fixture.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>

using libkesp::rectt_t;
using libkesp::vector2t_t;

namespace
{
// The caller's acceptance test of the pipeline.
bool Accepted(const book_contour_t& c, double dpi)
{
    if (c.found <= 0.2 || c.left.size() != 2 || c.right.size() != 2)
        return false;
    for (const auto* side : {&c.left, &c.right})
        for (const std::vector<Point>& list : *side)
            if (list.size() <= 20)
                return false;
    const double limit = 100.0 * dpi / 300.0;
    for (int curve : {UPPER_CURVE, LOWER_CURVE})
    {
        const Point a = c.left[size_t(curve)].front(), b = c.right[size_t(curve)].front();
        if (std::fabs(a.x - b.x) > limit || std::fabs(a.y - b.y) > limit)
            return false;
    }
    return true;
}

class BookContour : public ::testing::Test
{
protected:
    void TearDown() override
    {
        fvtest::ResetContourScale();
        g_debugDisplay = 0;
    }
    // Detects the contours of the book; checks what every good result must hold.
    int Detect(const fvtest::BookSpec& spec, book_contour_t& c, const book_orientation_t& o = book_orientation_t())
    {
        book = fvtest::RenderBook(spec);
        return detect_book_contour(book->img, c, o);
    }
    void ExpectTrueContours(const fvtest::BookSpec& spec, const book_contour_t& c, double foldTolerance,
                            double foldRows = 8)
    {
        const double k = spec.dpi / 300.0;
        ASSERT_TRUE(Accepted(c, spec.dpi));
        double ux, uy, lx, ly;
        spec.toImage(0, spec.top(0), ux, uy);
        spec.toImage(0, spec.bottom(0), lx, ly);
        EXPECT_NEAR(c.left[UPPER_CURVE].front().x, ux, foldTolerance * k);
        EXPECT_NEAR(c.left[UPPER_CURVE].front().y, uy, foldRows * k);
        EXPECT_NEAR(c.left[LOWER_CURVE].front().x, lx, foldTolerance * k);
        EXPECT_NEAR(c.left[LOWER_CURVE].front().y, ly, 8 * k);
        for (int side = 0; side < 2; ++side)
            for (int curve : {UPPER_CURVE, LOWER_CURVE})
            {
                const std::vector<Point>& list = (side ? c.right : c.left)[size_t(curve)];
                // On the edge away from the fold's cusp: the rectification's rows are only as straight as these.
                const fvtest::EdgeFit fit = fvtest::MeasureEdge(spec, list, curve == UPPER_CURVE, 3.0 * k, 25 * k);
                EXPECT_EQ(fit.off, 0) << side << " " << curve;
                EXPECT_LT(fit.worst, 10 * k) << side << " " << curve;
                EXPECT_GT(fit.outer, spec.widthOf(side ? 1.0 : -1.0) - 70 * k) << side << " " << curve;
                // From the fold outwards, to near the page's side.
                for (size_t i = 1; i < list.size(); ++i)
                    ASSERT_TRUE(side ? list[i].x > list[i - 1].x : list[i].x < list[i - 1].x);
            }
    }
    std::unique_ptr<fvtest::BookImage> book;
};

struct BookCase
{
    const char* name;
    double tilt;
    double dpi;
    double leftWidth = -1;       // the left page narrower (pixels at 300 dpi; below 0: as wide as the right one)
    bool card = true;            // a card beside the book: more regions than the two pages
    double dip = 40, bend = 120; // the upper edge's dip at the fold and the bends' decay (pixels at 300 dpi)
    double foldRows = 8;         // how near the upper fold point's row is to the fold's (a sharp dip is hard to hit)
};

class BookContourGeometry : public BookContour, public ::testing::WithParamInterface<BookCase>
{
};

TEST_P(BookContourGeometry, FourContoursAndBothFolds)
{
    const BookCase& b = GetParam();
    fvtest::BookSpec spec;
    spec.tilt = b.tilt;
    if (b.leftWidth >= 0)
    {
        // The fold moves left with the narrower page, so that both pages stay in the image.
        spec.leftPageWidth = b.leftWidth;
        spec.cx = b.leftWidth + 150;
    }
    if (!b.card)
        spec.cardWidth = 0;
    spec.topDip = b.dip;
    spec.bend = b.bend;
    spec = fvtest::ScaledBook(spec, b.dpi);
    book_contour_t c;
    EXPECT_EQ(Detect(spec, c), 0);
    EXPECT_EQ(c.found, 1.0);
    ExpectTrueContours(spec, c, 25.0, b.foldRows);
    if (spec.dpi == 600.0)
    {
        for (const Point& p : c.left[UPPER_CURVE])
            ASSERT_EQ(std::fmod(p.x, 2.0), 0.0); // half-size points doubled back
    }
}

INSTANTIATE_TEST_SUITE_P(Contours, BookContourGeometry,
                         ::testing::Values(BookCase{"upright_300", 0.0, 300}, BookCase{"tilted_300", 2.0, 300},
                                           BookCase{"tilted_left_300", -1.5, 300}, BookCase{"tilted_600", 1.0, 600},
                                           BookCase{"upright_400", 0.0, 400},
                                           // The two pages are the image's only two regions.
                                           BookCase{"pages_alone_300", 0.0, 300, -1, false},
                                           // The pages' inliers are far from equal in number.
                                           BookCase{"narrow_left_page_300", 0.0, 300, 780},
                                           // An upper edge that dips fast and deep into the fold: its tip lies
                                           // within a shadow on one side only.
                                           BookCase{"deep_fold_300", 0.0, 300, -1, true, 60, 40, 14}),
                         korvatest::CaseName());

TEST_F(BookContour, ListsAreThinnedFromTheFold)
{
    fvtest::BookSpec spec;
    spec.tilt = 1.0;
    book_contour_t c;
    ASSERT_EQ(Detect(spec, c), 0);
    // Every second column near the fold, every tenth from the hundredth point on.
    const std::vector<Point>& list = c.right[LOWER_CURVE];
    ASSERT_GT(list.size(), 60u);
    EXPECT_EQ(list[1].x - list[0].x, 2.0);
    EXPECT_EQ(list[49].x - list[48].x, 2.0);
    EXPECT_EQ(list[51].x - list[50].x, 10.0);
}

TEST_F(BookContour, GivenOrientationIsUsedWithoutASearch)
{
    fvtest::BookSpec spec;
    spec.tilt = 1.5;
    book_orientation_t o;
    o.computed = true;
    o.angle = 90.0 - 1.5;
    o.confidence = 0.5; // below the check
    book_contour_t c;
    fvtest::DebugCapture capture;
    EXPECT_EQ(Detect(spec, c, o), 0);
    EXPECT_FALSE(capture.Contains("FIND BOOK ORIENTATION!"));
    EXPECT_FALSE(capture.Contains("Difference between current("));
    EXPECT_TRUE(Accepted(c, 300));
}

TEST_F(BookContour, OwnOrientationSearchRunsBeside)
{
    fvtest::BookSpec spec;
    spec.tilt = 2.0;
    book_contour_t c;
    fvtest::DebugCapture capture;
    EXPECT_EQ(Detect(spec, c), 0);
    EXPECT_TRUE(capture.Contains("FIND BOOK ORIENTATION!"));
    // The book's axis is found with confidence, so the fold is checked against it and agrees.
    EXPECT_TRUE(capture.Contains("Difference between current(")) << capture.Text();
    EXPECT_FALSE(capture.Contains("Resetting found folder"));
    EXPECT_EQ(c.found, 1.0);
}

TEST_F(BookContour, DeviatingAxisResetsTheFold)
{
    fvtest::BookSpec spec;
    spec.tilt = 1.0;
    book_orientation_t o;
    o.computed = true;
    o.confidence = 0.9;
    o.angle = 90.0 - 4.0; // the book leans 1 degree, the axis 4
    book_contour_t c;
    fvtest::DebugCapture capture;
    EXPECT_EQ(Detect(spec, c, o), -1);
    EXPECT_EQ(c.found, 0.1);
    EXPECT_TRUE(capture.Contains("Resetting found folder due to deviating folding angle!"));
    // The lists stay filled, and the upper fold was moved where the axis says.
    ASSERT_FALSE(c.left[UPPER_CURVE].empty());
    EXPECT_EQ(c.left[UPPER_CURVE].front().x, c.right[UPPER_CURVE].front().x);
}

TEST_F(BookContour, SlightlyDeviatingAxisMovesTheFold)
{
    fvtest::BookSpec spec;
    spec.tilt = 1.0;
    book_contour_t plain;
    ASSERT_EQ(Detect(spec, plain), 0);
    const Point U = plain.left[UPPER_CURVE].front(), L = plain.left[LOWER_CURVE].front();
    const double found = std::atan(std::fabs(U.x - L.x) / std::fabs(U.y - L.y)) * 180 / 3.14159265358979323846;

    // An axis 1.8 degrees off what was found: corrected (1.7 or more) but not reset (below 4, confidence 0.8).
    book_orientation_t o;
    o.computed = true;
    o.confidence = 0.8;
    o.angle = 90.0 - (found + 1.8);
    book_contour_t c;
    EXPECT_EQ(Detect(spec, c, o), 0);
    EXPECT_EQ(c.found, 1.0);
    const Point V = c.left[UPPER_CURVE].front(), M = c.left[LOWER_CURVE].front();
    const double moved = std::atan(std::fabs(V.x - M.x) / std::fabs(V.y - M.y)) * 180 / 3.14159265358979323846;
    EXPECT_NEAR(moved, found + 1.8, 0.3);
    EXPECT_EQ(c.right[UPPER_CURVE].front().x, V.x);

    // At a confidence of exactly 0.6 nothing is checked.
    o.confidence = 0.6;
    book_contour_t unchecked;
    EXPECT_EQ(Detect(spec, unchecked, o), 0);
    EXPECT_EQ(unchecked.left[UPPER_CURVE].front().x, U.x);
}

TEST_F(BookContour, NoBookNoContours)
{
    auto dark = fvtest::FlatImage(900, 1200, 3, 20);
    const IMG& img = dark->img;
    book_contour_t c;
    c.found = 0.5;
    fvtest::DebugCapture capture;
    EXPECT_EQ(detect_book_contour(img, c, book_orientation_t()), -1);
    EXPECT_TRUE(capture.Contains("not detected\n"));
    EXPECT_EQ(c.found, 0.5);
    ASSERT_EQ(c.left.size(), 2u);
    EXPECT_TRUE(c.left[0].empty() && c.left[1].empty() && c.right[0].empty() && c.right[1].empty());
    IMG none{};
    EXPECT_EQ(detect_book_contour(none, c, book_orientation_t()), -1);
}

TEST_F(BookContour, ScanTypeChoosesTheDilation)
{
    auto dark = fvtest::FlatImage(90, 120, 3, 20, 600);
    const IMG& img = dark->img;
    book_contour_t c;
    c.scan_type = 3;
    detect_book_contour(img, c, book_orientation_t());
    EXPECT_EQ(g_dilationParam, 2);
    c.scan_type = 1;
    detect_book_contour(img, c, book_orientation_t());
    EXPECT_EQ(g_dilationParam, 6);
}

TEST_F(BookContour, ResolutionCorrectionFollowsTheImage)
{
    auto dark = fvtest::FlatImage(90, 120, 3, 20);
    IMG& img = dark->img;
    book_contour_t c;
    img.res_dpi = 450;
    detect_book_contour(img, c, book_orientation_t());
    EXPECT_EQ(g_resolutionCorrection, 1.5);
    // A 600-dpi image is analysed at half size, with the factor of 300 dpi, whatever came before it; the
    // tolerance is 0.01 dpi.
    img.res_dpi = 600.005f;
    detect_book_contour(img, c, book_orientation_t());
    EXPECT_EQ(g_resolutionCorrection, 1.0);
    img.res_dpi = 599.98f;
    detect_book_contour(img, c, book_orientation_t());
    EXPECT_NEAR(g_resolutionCorrection, 599.98 / 300, 1e-4);
}

TEST_F(BookContour, DebugImagesOnRequest)
{
    // The debug images have fixed names in /tmp, which this test of another build running beside this one (CI
    // runs three) writes and removes too: the two take turns.
    struct SLock
    {
        int fd = ::open("/tmp/korva-book-contour-debug.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        SLock()
        {
            if (fd >= 0)
                ::flock(fd, LOCK_EX);
        }
        ~SLock()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } lock;
    fvtest::BookSpec spec;
    spec.tilt = 1.0;
    book_contour_t c;
    c.debug = 0x100;
    const time_t started = time(nullptr) - 1;
    ASSERT_EQ(Detect(spec, c), 0);
    for (const char* name : {"intermedGreyImgInitialRegions.tif", "intermedGreySubImg.tif",
                             "intermedGreySubImg_dilation.tif", "mapimage.tif", "intermedGrey.tif"})
    {
        const std::string path = std::string("/tmp/") + name;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0) << name;
        EXPECT_GE(st.st_mtime, started) << name;
        std::remove(path.c_str());
    }
}

// ---- layout choice ---------------------------------------------------------------------------------------------

region_t Region(int x1, int y1, int x2, int y2)
{
    region_t r;
    r.box = rectt_t<int>(x1, y1, x2, y2);
    r.area = double(x2 - x1) * (y2 - y1);
    return r;
}

class InitialBook : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_scale_factor = 6;
    }
    void TearDown() override
    {
        g_scale_factor = 5;
    }
    const rectt_t<int> frame{vector2t_t<int>(0, 0), vector2t_t<int>(400, 300)}; // 120000 sub-image pixels
};

TEST_F(InitialBook, NoRegion)
{
    initial_book_t b = detect_initial_book_information(frame, {});
    EXPECT_EQ(b.kind, 0);
    EXPECT_EQ(b.message, "No initial regions found");
}

TEST_F(InitialBook, OneRegionIsJudgedAloneAndTwoAsAPair)
{
    // Box area x 36 against 0.15 x 120000 = 18000: 30 x 20 sub-pixels (21600) of aspect 1.5 is a single page.
    initial_book_t b = detect_initial_book_information(frame, {Region(10, 10, 40, 30)});
    EXPECT_EQ(b.kind, 2);
    EXPECT_EQ(b.single_page.box.top_left.x, 10);
    // Taller than wide: nothing.
    EXPECT_EQ(detect_initial_book_information(frame, {Region(10, 10, 30, 40)}).kind, 0);
    // Two equal pages are two pages, however few the regions.
    b = detect_initial_book_information(frame, {Region(40, 10, 60, 60), Region(10, 10, 30, 60)});
    EXPECT_EQ(b.kind, 1);
    EXPECT_EQ(b.left_page.box.top_left.x, 10);
    EXPECT_EQ(b.right_page.box.top_left.x, 40);
    // Too small.
    EXPECT_EQ(detect_initial_book_information(frame, {Region(10, 10, 30, 20)}).kind, 0);
}

TEST_F(InitialBook, ThreeRegionsGiveTwoPages)
{
    fvtest::DebugCapture capture;
    initial_book_t b = detect_initial_book_information(
        frame, {Region(210, 20, 390, 280), Region(10, 20, 190, 275), Region(5, 5, 8, 8)});
    EXPECT_EQ(b.kind, 1);
    EXPECT_EQ(b.left_page.box.top_left.x, 10);
    EXPECT_EQ(b.right_page.box.top_left.x, 210);
    EXPECT_TRUE(capture.Contains("min area: 9000.00 similarity:  0.75 aspect match:  0.75"));
    // Equal centres: the left page is the second largest.
    b = detect_initial_book_information(frame,
                                        {Region(10, 20, 190, 280), Region(10, 20, 190, 275), Region(5, 5, 8, 8)});
    EXPECT_EQ(b.kind, 1);
    EXPECT_EQ(b.left_page.box.bottom_right.y, 275);
    // Dissimilar: the largest alone decides (wide enough: one page).
    b = detect_initial_book_information(frame,
                                        {Region(10, 20, 390, 280), Region(10, 20, 100, 100), Region(5, 5, 8, 8)});
    EXPECT_EQ(b.kind, 2);
    EXPECT_TRUE(capture.Contains("Two candidates(single book):"));
}
} // namespace
