// Whole correction runs on drawn open books: the engine finds both pages, flattens their bent upper and lower
// edges, writes the corrected image into the caller's buffer with the target resolution and reports page
// rectangles around the drawn pages; with the finger removal on, a finger over a page edge is painted over in the
// scan buffer, and with the 3-D shading on, the paper beside the fold is lifted.
#include "engine/TEXTCURVE.h"

#include "support/fvplus_support.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
// The first row from the top whose pixel is paper (> 150) in column x, or -1.
int FirstPaperRow(const IMG& img, int x)
{
    for (int y = 0; y < img.height; ++y)
        if (img.pImg[size_t(y) * img.effLinePitch + size_t(x) * img.pixelpitch] > 150)
            return y;
    return -1;
}

// Pixels of the first channel in [x0, x1) x [y0, y1) darker than the limit.
int DarkPixels(const IMG& img, int x0, int y0, int x1, int y1, int limit)
{
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(img.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(img.width, x1); ++x)
            n += img.pImg[size_t(y) * img.effLinePitch + size_t(x) * img.pixelpitch] < limit;
    return n;
}

// Mean of the first channel over [x0, x1) x [y0, y1).
double Mean(const IMG& img, int x0, int y0, int x1, int y1)
{
    double sum = 0;
    long n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++n)
            sum += img.pImg[size_t(y) * img.effLinePitch + size_t(x) * img.pixelpitch];
    return n ? sum / double(n) : 0.0;
}

// One scan as the scanner API makes it: parameters with the scan's resolutions (and what the test turns on), the
// image, the run on the scan buffer, the results.
struct CorrectedBook
{
    std::unique_ptr<fvtest::BookImage> book;
    std::unique_ptr<IFVPlus> engine{Setup_TEXTCURVE()};
    RECT rects[2] = {};
    korva::BOOK_3D_RES res{};

    explicit CorrectedBook(const fvtest::BookSpec& spec, const std::function<void(FV_SEARCH_PARAMS&)>& tune = {},
                           const std::function<void(fvtest::BookImage&)>& paint = {})
        : book(fvtest::RenderBook(spec))
    {
        if (paint)
            paint(*book);
        FV_SEARCH_PARAMS p;
        engine->getFVSearchParameters(p);
        p.m_targetDPI = float(spec.dpi);
        p.m_ScanResolutionCcdDir = p.m_ScanResolutionScanDir = float(spec.dpi);
        if (tune)
            tune(p);
        engine->setFVSearchParameters(p);
        engine->SetImage(&book->img);
        EXPECT_EQ(engine->OnComputImage(nullptr, 1), 0);
        res.pPageLocation = rects;
        res.nMaxRect = 2;
        engine->GetFVResults(res);
    }
};

TEST(CorrectionRun, BothPagesOfABentBookComeOutFlatAndBordered)
{
    const fvtest::BookSpec spec;
    CorrectedBook run(spec);
    const IMG& out = run.book->img;
    EXPECT_EQ(out.res_dpi, 300.0f);
    ASSERT_EQ(run.res.nFoundPages, 2);
    // The drawn pages: x from cx - pageWidth to cx + pageWidth, y from cy - pageHeight / 2 (the corrected image
    // keeps their scale); the rectangles lie around them within a few millimetres.
    const double tol = 60;
    EXPECT_NEAR(run.rects[0].left, spec.cx - spec.pageWidth, 2 * tol);
    EXPECT_NEAR(run.rects[1].right, spec.cx + spec.pageWidth, 2 * tol);
    EXPECT_LT(run.rects[0].left, run.rects[1].left);
    // The upper edge dipped by 40 pixels towards the fold; corrected, it runs straight across each page.
    std::vector<int> rows;
    for (int x = int(spec.cx + 150); x < int(spec.cx + spec.pageWidth - 150); x += 50)
        rows.push_back(FirstPaperRow(out, x));
    ASSERT_FALSE(rows.empty());
    const auto [lo, hi] = std::minmax_element(rows.begin(), rows.end());
    EXPECT_GE(*lo, 0);
    EXPECT_LT(*hi - *lo, 12) << "upper edge of the right page not flat";
}

// A finger laid over the left page's outer edge, reaching from the background 160 pixels onto the paper: its tip
// 60 pixels wide, 80 in the 10 pixels behind it and 100 further back.
void PaintFinger(fvtest::BookImage& book, const fvtest::BookSpec& spec)
{
    const int edge = int(spec.cx - spec.pageWidth), cy = int(spec.cy);
    for (int x = edge - 40; x < edge + 160; ++x)
    {
        const int half = x >= edge + 150 ? 30 : x >= edge + 140 ? 40 : 50;
        for (int y = cy - half; y < cy + half; ++y)
            for (int c = 0; c < book.img.numColorChannels; ++c)
                book.pixels[size_t(y) * book.img.effLinePitch + size_t(x) * book.img.pixelpitch + size_t(c)] = 80;
    }
}

TEST(CorrectionRun, AFingerOverThePageEdgeIsPaintedOverInTheScanBufferOnlyWhenAsked)
{
    const fvtest::BookSpec spec;
    const auto finger = [&](fvtest::BookImage& book) { PaintFinger(book, spec); };
    CorrectedBook kept(spec, {}, finger);
    CorrectedBook removed(
        spec, [](FV_SEARCH_PARAMS& p) { p.m_fingerRemovalSide = 1; }, finger);
    ASSERT_EQ(kept.res.nFoundPages, 2);
    ASSERT_EQ(removed.res.nFoundPages, 2);
    // The finger on the page, inside the left page rectangle beside its left border.
    const RECT& page = kept.rects[0];
    const int x0 = page.left + 10, x1 = page.left + 150, y0 = int(spec.cy) - 120, y1 = int(spec.cy) + 120;
    EXPECT_GT(DarkPixels(kept.book->img, x0, y0, x1, y1, 130), 5000);
    EXPECT_LT(DarkPixels(removed.book->img, x0, y0, x1, y1, 130), 200);
    // The page-height step ran and its object stays with the engine.
    EXPECT_NE(removed.engine->GetHebornInfo(), nullptr);
}

TEST(CorrectionRun, TheShadingCorrectionBrightensThePaperBesideTheFoldOnly)
{
    // A deep dip of the upper edge bows the pages' middle lines towards the fold.
    fvtest::BookSpec spec;
    spec.topDip = 120;
    spec.bend = 200;
    CorrectedBook plain(spec);
    CorrectedBook shaded(spec, [](FV_SEARCH_PARAMS& p) { p.m_Use3dshade = 1; });
    ASSERT_EQ(plain.res.nFoundPages, 2);
    ASSERT_EQ(shaded.res.nFoundPages, 2);
    const int y0 = int(spec.cy) - 300, y1 = int(spec.cy) + 300, cx = int(spec.cx);
    const auto lift = [&](int x0, int x1) {
        return Mean(shaded.book->img, x0, y0, x1, y1) - Mean(plain.book->img, x0, y0, x1, y1);
    };
    EXPECT_GT(lift(cx - 120, cx - 80), 1.5) << "left page beside the fold";
    EXPECT_GT(lift(cx, cx + 40), 2.5) << "right page beside the fold";
    EXPECT_NEAR(lift(cx - 400, cx - 300), 0.0, 0.05) << "left page far from the fold";
    EXPECT_NEAR(lift(cx + 300, cx + 400), 0.0, 0.05) << "right page far from the fold";
}
} // namespace

// A scan in which the engine cannot establish a book is handed back as it was scanned, with the reason as the
// run's answer, not rectified into a damaged page reported as corrected; also for the scan type whose input the
// run turns by a quarter before it looks for the book (2, turned either way).
struct UncorrectedCase
{
    const char* name;
    std::function<void(fvtest::BookSpec&)> shape;
    int answer;
    int scanType = 0;
    int turn = 0; // m_doAutomaticTurn: 2 turns scan type 2 by -90 degrees, else +90
};

class UncorrectedPage : public ::testing::TestWithParam<UncorrectedCase>
{
};

TEST_P(UncorrectedPage, ComesBackAsScannedWithItsReason)
{
    fvtest::BookSpec spec;
    GetParam().shape(spec);
    auto book = fvtest::RenderBook(spec);
    const std::vector<unsigned char> scanned = book->pixels;
    const IMG geometry = book->img;
    std::unique_ptr<IFVPlus> engine(Setup_TEXTCURVE());
    ASSERT_EQ(engine->setScanType(GetParam().scanType, 0), 0);
    FV_SEARCH_PARAMS p;
    engine->getFVSearchParameters(p);
    p.m_targetDPI = p.m_ScanResolutionCcdDir = p.m_ScanResolutionScanDir = float(spec.dpi);
    p.m_doAutomaticTurn = GetParam().turn;
    engine->setFVSearchParameters(p);
    engine->SetImage(&book->img);
    fvtest::DebugCapture log;
    EXPECT_EQ(engine->OnComputImage(nullptr, 1), GetParam().answer);
    EXPECT_TRUE(book->pixels == scanned);
    EXPECT_EQ(book->img.width, geometry.width);
    EXPECT_EQ(book->img.height, geometry.height);
    EXPECT_EQ(book->img.effLinePitch, geometry.effLinePitch);
    EXPECT_EQ(book->img.pImg, geometry.pImg);
    EXPECT_TRUE(log.Contains("the page is left uncorrected"));
    RECT rects[2] = {};
    korva::BOOK_3D_RES res{};
    res.pPageLocation = rects;
    res.nMaxRect = 2;
    engine->GetFVResults(res);
    EXPECT_EQ(res.nFoundPages, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Books, UncorrectedPage,
    ::testing::Values(
        UncorrectedCase{"no_book", [](fvtest::BookSpec& s) { s.pageWidth = 0; }, FV_NO_FOLD},
        UncorrectedCase{"no_book_turned", [](fvtest::BookSpec& s) { s.pageWidth = 0; }, FV_NO_FOLD, 2},
        UncorrectedCase{"no_book_turned_back", [](fvtest::BookSpec& s) { s.pageWidth = 0; }, FV_NO_FOLD, 2, 2},
        // The pages run out of the image below it and beside it: that is the reason, not the fold.
        UncorrectedCase{"pages_beyond_the_last_line", [](fvtest::BookSpec& s) { s.cy += 400; }, FV_PAGES_AT_BOTTOM},
        UncorrectedCase{"pages_beyond_the_last_column", [](fvtest::BookSpec& s) { s.cx += 500; }, FV_PAGES_AT_RIGHT}),
    korvatest::CaseName());

// The turned scan type turns the scan a quarter before the pipeline: its rectified image is as wide as the scan is
// high. A run that is not refused hands the caller that image whole, as wide and high as it is and with its line
// pitch, over the caller's buffer, whichever way round the scan was. No drawn book is established by the fold
// finder of that type (its single page at 90 degrees), so the run here stops before the rectification and hands on
// the rectified image as it stands, through the same copy into the caller's image.
struct TurnedCase
{
    const char* name;
    int width, height; // of the scan
    int turn;          // m_doAutomaticTurn: 2 turns by -90 degrees, else +90
};

class TurnedScan : public ::testing::TestWithParam<TurnedCase>
{
};

TEST_P(TurnedScan, HandsTheRectifiedImageOnWhole)
{
    const TurnedCase& c = GetParam();
    fvtest::BookSpec spec;
    spec.width = c.width;
    spec.height = c.height;
    spec.cx = c.width / 2.0;
    spec.cy = c.height / 2.0;
    spec.tilt = 90.0;
    spec.pageWidth = 0.4 * c.height;
    spec.pageHeight = 0.7 * c.width;
    spec.cardWidth = 0;
    auto book = fvtest::RenderBook(spec);
    const size_t buffer = book->pixels.size();
    std::unique_ptr<IFVPlus> engine(Setup_TEXTCURVE());
    ASSERT_EQ(engine->setScanType(2, 0), 0);
    FV_SEARCH_PARAMS p;
    engine->getFVSearchParameters(p);
    p.m_targetDPI = p.m_ScanResolutionCcdDir = p.m_ScanResolutionScanDir = float(spec.dpi);
    p.m_doAutomaticTurn = c.turn;
    engine->setFVSearchParameters(p);
    // The rough geometry and the page height, without the rectification.
    engine->setDebugOptions(0, 0xFFFFFFFFu & ~8u);
    IMG& out = book->img;
    engine->SetImage(&out);
    ASSERT_EQ(engine->OnComputImage(nullptr, 1), 0);
    IMG rectified{};
    ASSERT_EQ(engine->GetRectifiedImage(rectified), 0);
    EXPECT_EQ(rectified.width, c.height);
    EXPECT_EQ(rectified.height, c.width);
    // A sound record over the caller's buffer that is the rectified image.
    EXPECT_EQ(out.pImg, book->pixels.data());
    EXPECT_LE(out.width * out.numColorChannels, out.effLinePitch);
    EXPECT_LE(size_t(out.height) * size_t(out.effLinePitch), buffer);
    EXPECT_EQ(out.width, rectified.width);
    EXPECT_EQ(out.height, rectified.height);
    // The turned image's lines follow each other without a gap.
    const size_t line = size_t(rectified.width) * size_t(rectified.numColorChannels);
    EXPECT_EQ(size_t(out.effLinePitch), line);
    int unlike = 0;
    for (int y = 0; y < std::min(out.height, rectified.height); ++y)
        unlike += !std::equal(rectified.pImg + size_t(y) * line,
                              rectified.pImg + size_t(y) * line +
                                  size_t(std::min(out.width, rectified.width) * rectified.numColorChannels),
                              out.pImg + size_t(y) * size_t(out.effLinePitch));
    EXPECT_EQ(unlike, 0) << "rows unlike the rectified image's";
}

INSTANTIATE_TEST_SUITE_P(Scans, TurnedScan,
                         ::testing::Values(TurnedCase{"wider_than_high", 1200, 900, 0},
                                           TurnedCase{"higher_than_wide", 900, 1200, 0},
                                           TurnedCase{"turned_back", 1200, 900, 2}),
                         korvatest::CaseName());
