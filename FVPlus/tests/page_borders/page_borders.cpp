// The page-border search on corrected images drawn with pages at known positions: the book split at its middle,
// the one- and two-page office forms, the five-point forms built from them, the content walk, the paper-to-the-edge
// test, and the rectangles' ordering and limits.
#include "engine/TEXTCURVE.h"
#include "page_curves/shape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
typedef std::vector<std::vector<Point>> Corners;

// An engine whose rectified image shows bright pages (value 220) on the zero ground with a thin dark fold line;
// its input has the same size at 300 dpi.
struct Borders : ::testing::Test
{
    static constexpr int W = 2400, H = 1800;
    std::vector<unsigned char> input = std::vector<unsigned char>(size_t(W) * H * 3, 20);
    IMG in{};
    TEXTCURVE engine;

    void Prepare(int scanType = 0)
    {
        in.pImg = input.data();
        in.width = W;
        in.height = H;
        in.numColorChannels = in.pixelpitch = 3;
        in.effLinePitch = W * 3;
        in.res_dpi = in.res_dpi_vert = 300.0f;
        if (scanType)
        {
            ASSERT_EQ(engine.setScanType(scanType, 0), 0u);
        }
        // A run without processing steps leaves the engine with its result buffers and a shape of the scan type.
        engine.setDebugOptions(0, 0);
        engine.SetImage(&in);
        ASSERT_EQ(engine.OnComputImage(nullptr, 0), 0);
        ASSERT_NE(engine.RectifiedImage(), nullptr);
        // Outside the corrected pages the rectified image stays 0.
        std::memset(engine.RectifiedImage()->pImg, 0, size_t(W) * H * 3);
    }
    void Page(int left, int top, int right, int bottom)
    {
        unsigned char* p = engine.RectifiedImage()->pImg;
        for (int y = top; y < bottom; ++y)
            std::memset(p + size_t(y) * W * 3 + size_t(left) * 3, 220, size_t(right - left) * 3);
    }
    void Fold(int x, int top, int bottom)
    {
        unsigned char* p = engine.RectifiedImage()->pImg;
        for (int y = top; y < bottom; ++y)
            for (int dx = -2; dx <= 2; ++dx)
                std::memset(p + size_t(y) * W * 3 + size_t(x + dx) * 3, 60, 3);
    }
    RECT Rect(int i) const
    {
        return engine.Results().pPageLocation[i];
    }
};

#define EXPECT_RECT_NEAR(r, l, t, rr, b, tol)                                                                          \
    do                                                                                                                 \
    {                                                                                                                  \
        EXPECT_NEAR((r).left, l, tol);                                                                                 \
        EXPECT_NEAR((r).top, t, tol);                                                                                  \
        EXPECT_NEAR((r).right, rr, tol);                                                                               \
        EXPECT_NEAR((r).bottom, b, tol);                                                                               \
    } while (0)

TEST_F(Borders, ABookIsSplitAtItsMiddleIntoTwoPagesBoundedByTheirBorderLines)
{
    Prepare();
    Page(300, 200, 2100, 1600);
    Fold(1200, 200, 1600);
    const Corners corners{
        {Point(250, 190), Point(310, 205), Point(1200, 205), Point(2090, 205), Point(2150, 190)},
        {Point(250, 1610), Point(310, 1595), Point(1200, 1595), Point(2090, 1595), Point(2150, 1610)}};
    const std::vector<std::vector<CPoint>> out = engine.PageBorders(corners, 0);
    EXPECT_EQ(engine.Results().nFoundPages, 2);
    EXPECT_RECT_NEAR(Rect(0), 300, 200, 1200, 1600, 12);
    EXPECT_RECT_NEAR(Rect(1), 1200, 200, 2100, 1600, 12);
    // The book form returns three corners a list: the right page begins where the left one ends.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), 3u);
    EXPECT_EQ(out[1].size(), 3u);
}

// A small book corrected with the margin processed around its pages: the bed and the cover show above and beside
// them, and the cover's top edge, bent by the rectification, ends well inside the pages' sides (here it steps down
// there). The topmost line in the search stays the top border, but the pages' sides follow the ends of their own
// top edge, and the side searches find the sides where they are.
TEST_F(Borders, TheSidesFollowThePagesOwnTopEdgeNotTheMarginsAboveIt)
{
    Prepare();
    unsigned char* p = engine.RectifiedImage()->pImg;
    auto fill = [&](int left, int top, int right, int bottom, unsigned char v) {
        for (int y = top; y < bottom; ++y)
            std::memset(p + size_t(y) * W * 3 + size_t(left) * 3, v, size_t(right - left) * 3);
    };
    fill(150, 100, 2250, 1750, 20); // the bed
    fill(200, 180, 2200, 1700, 40); // the cover, its top edge at y 180 beside the middle part
    fill(600, 120, 1800, 180, 40);  // and at y 120 over it
    Page(300, 300, 2100, 1600);
    Fold(1200, 300, 1600);
    engine.Shape()->RectifiedLimit() = CPoint(300, 1600); // the pages' upper and lower limits
    const Corners corners{
        {Point(190, 110), Point(310, 300), Point(1200, 300), Point(2090, 300), Point(2210, 110)},
        {Point(190, 1710), Point(310, 1600), Point(1200, 1600), Point(2090, 1600), Point(2210, 1710)}};
    engine.PageBorders(corners, 0);
    ASSERT_EQ(engine.Results().nFoundPages, 2);
    EXPECT_NEAR(Rect(0).top, 120, 12);
    EXPECT_NEAR(Rect(0).left, 300, 12);
    EXPECT_NEAR(Rect(1).right, 2100, 12);
    EXPECT_NEAR(Rect(0).right, 1200, 12);
}

TEST_F(Borders, AOnePageOfficeFormBecomesTheFivePointFormAndItsRectangle)
{
    Prepare(129);
    Page(400, 300, 1700, 1500);
    const Corners corners{{Point(420, 320), Point(1680, 310)}, {Point(410, 1490), Point(1690, 1480)}};
    const std::vector<std::vector<CPoint>> out = engine.PageBorders(corners, 0);
    EXPECT_EQ(engine.Results().nFoundPages, 1);
    EXPECT_RECT_NEAR(Rect(0), 400, 300, 1700, 1500, 25);
    EXPECT_EQ(out[0].size(), 2u);
}

TEST_F(Borders, TwoOfficePagesGiveTwoRectanglesInOrder)
{
    Prepare(128);
    Page(200, 300, 1100, 1500);
    Page(1300, 300, 2200, 1500);
    const Corners corners{{Point(210, 310), Point(1090, 310), Point(1310, 310), Point(2190, 310)},
                          {Point(210, 1490), Point(1090, 1490), Point(1310, 1490), Point(2190, 1490)}};
    const std::vector<std::vector<CPoint>> out = engine.PageBorders(corners, 0);
    EXPECT_EQ(engine.Results().nFoundPages, 2);
    EXPECT_LT(Rect(0).left, Rect(1).left);
    EXPECT_LE(Rect(0).right, Rect(1).left);
    EXPECT_EQ(out[0].size(), 4u);
    EXPECT_RECT_NEAR(Rect(0), 200, 300, 1100, 1500, 25);
    EXPECT_RECT_NEAR(Rect(1), 1300, 300, 2200, 1500, 25);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_GE(Rect(i).left, 0);
        EXPECT_LT(Rect(i).right, W);
        EXPECT_LT(Rect(i).left, Rect(i).right);
        EXPECT_LT(Rect(i).top, Rect(i).bottom);
    }
}

TEST_F(Borders, RectanglesAreOrderedInsideTheInputAndAtLeastOnePixelWide)
{
    Prepare(129);
    // Negative and zero-width corners at the image edge: absolute values, then one pixel to the right.
    const Corners corners{{Point(0, -10), Point(0, 5)}, {Point(0, 3000), Point(0, 3000)}};
    engine.PageBorders(corners, 0);
    ASSERT_EQ(engine.Results().nFoundPages, 1);
    const RECT r = Rect(0);
    EXPECT_GE(r.left, 0);
    EXPECT_GT(r.right, r.left);
    EXPECT_LE(r.bottom, H - 1);
    EXPECT_LT(r.top, r.bottom);
}

TEST_F(Borders, PaperReachingTheImageEdgeGivesNoSideBorder)
{
    Prepare();
    // The page's paper runs to the left image edge: the left border search answers 0.
    Page(0, 200, 1500, 1600);
    Corners c{{Point(2, 200), Point(2, 200), Point(700, 200), Point(1500, 200), Point(1550, 200)},
              {Point(2, 1600), Point(2, 1600), Point(700, 1600), Point(1500, 1600), Point(1550, 1600)}};
    EXPECT_EQ(engine.LeftOrRightBorders(c, 75, 400, 0, true), 0);
}

TEST_F(Borders, TheContentWalkMovesTheOuterLimitsOntoThePage)
{
    Prepare();
    Page(500, 400, 1900, 1400);
    Corners c{{Point(100, 300), Point(520, 300), Point(1200, 300), Point(1880, 300), Point(2300, 300)},
              {Point(100, 1500), Point(520, 1500), Point(1200, 1500), Point(1880, 1500), Point(2300, 1500)}};
    engine.CheckCornersArea(c);
    EXPECT_EQ(c[0][0].x, 500);
    EXPECT_EQ(c[0][4].x, 1899);
    EXPECT_EQ(c[0][2].y, 400);
    EXPECT_EQ(c[1][2].y, 1399);
}
} // namespace
