// The fold and page edges of synthetic open books end to end (light detection, orientation, seed search), against
// their known fold points and page edges; the entry's refusals and scan-type paths; the fold search in the rough
// curves and the rebuild of the curves around the fold points.
#include "fold_edges/InScribedGeometery.h"

#include "support/fold_support.h"
#include "support/fvplus_support.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
const double kPi = 3.14159265358979323846;

struct BookCase
{
    const char* name;
    double tilt, dpi;
    int channels;
};

class FoldBook : public ::testing::TestWithParam<BookCase>
{
};

TEST_P(FoldBook, FoldPointsAndPageEdges)
{
    const BookCase& c = GetParam();
    foldtest::Book spec;
    spec.tilt = c.tilt;
    spec = foldtest::Scaled(spec, c.dpi);
    spec.channels = c.channels;
    auto scan = foldtest::RenderBook(spec);
    const double k = c.dpi / 300.0;

    InScribedGeometery g;
    std::vector<CPoint> upper, lower;
    foldtest::Detect(g, scan->img, BOOK_TYPE_STANDARD_BOOK, upper, lower);
    const book_orientation_t orientation = find_book_orientation(scan->img, 0, 0);
    ASSERT_TRUE(g.PreSelection(upper, lower, orientation));
    EXPECT_EQ(g.GetOfficeType(), unsigned(BOOK_TYPE_STANDARD_BOOK));

    CPoint bottom, top;
    g.GetBottomandUpperFoldingPoints(bottom, top);
    const POINT trueTop = spec.Fold(true), trueBottom = spec.Fold(false);
    // The fold shadow hides the edges next to the fold: the fold point lies where they are last seen.
    EXPECT_NEAR(top.x, trueTop.x, 25 * k);
    EXPECT_NEAR(top.y, trueTop.y, 10 * k);
    EXPECT_NEAR(bottom.x, trueBottom.x, 25 * k);
    EXPECT_NEAR(bottom.y, trueBottom.y, 10 * k);
    Point axis;
    EXPECT_GT(g.GetFoldingVector(axis), 0);
    EXPECT_NEAR(std::atan2(axis.x, axis.y) * 180 / kPi, c.tilt, 1.5);

    for (int curve : {UPPER_CURVE, LOWER_CURVE})
        for (int side : {0, 1})
        {
            const std::vector<Point>& list = (side == 0 ? g.GetLeftCurves() : g.GetRightCurves())[size_t(curve)];
            ASSERT_GT(int(list.size()), g.m_minPoints) << curve << side;
            // From the fold outwards; a first point within 50 pixels (300 dpi) of the fold point stands for it.
            const CPoint fold = curve == UPPER_CURVE ? top : bottom;
            EXPECT_LE(std::fabs(list.front().x - fold.x) + std::fabs(list.front().y - fold.y), 50 * k + 1);
            if (side == 0)
                EXPECT_LT(list.back().x, fold.x - 500 * k);
            else
                EXPECT_GT(list.back().x, fold.x + 500 * k);
            double worst = 0;
            for (const Point& p : list)
            {
                double u, v;
                spec.toBook(p.x, p.y, u, v);
                if (std::fabs(u) > 40 * k)
                    worst = std::max(worst, spec.EdgeDistance(p.x, p.y, curve == UPPER_CURVE));
            }
            EXPECT_LT(worst, 3.0) << curve << side;
        }
}

INSTANTIATE_TEST_SUITE_P(Books, FoldBook,
                         ::testing::Values(BookCase{"straight", 0.0, 300, 3}, BookCase{"right_1_5", 1.5, 300, 3},
                                           BookCase{"left_2_grey", -2.0, 300, 1}, BookCase{"at_600_dpi", 0.0, 600, 3},
                                           BookCase{"right_1_at_400_dpi", 1.0, 400, 3},
                                           BookCase{"at_200_dpi", 0.0, 200, 3}),
                         korvatest::CaseName());

// A detector on a book image whose border lists are at hand.
struct Prepared
{
    explicit Prepared(unsigned type)
    {
        scan = foldtest::RenderBook(spec);
        foldtest::Detect(g, scan->img, type, upper, lower);
        orientation = find_book_orientation(scan->img, 0, 0);
    }
    foldtest::Book spec;
    std::unique_ptr<foldtest::Scan> scan;
    InScribedGeometery g;
    std::vector<CPoint> upper, lower;
    book_orientation_t orientation;
};

TEST(FoldBookEntry, TooFewUpperPointsLeaveTheDetectorAlone)
{
    Prepared p(BOOK_TYPE_STANDARD_BOOK);
    p.g.SetFoldPoints(CPoint(5, 6), CPoint(7, 8));
    fvtest::DebugCapture capture;
    const std::vector<CPoint> ten(p.upper.begin(), p.upper.begin() + 10);
    EXPECT_FALSE(p.g.PreSelection(ten, p.lower, p.orientation));
    EXPECT_TRUE(capture.Contains("not enough points to start seed search"));
    CPoint bottom, top;
    p.g.GetBottomandUpperFoldingPoints(bottom, top);
    EXPECT_EQ(top, CPoint(5, 6));
    EXPECT_EQ(bottom, CPoint(7, 8));
    EXPECT_TRUE(p.g.m_roughLeftCurves[0].empty());
    EXPECT_EQ(p.g.m_holdingBarPos, -9999);
}

TEST(FoldBookEntry, ShortLowerListKeepsTheLowerFoldPoint)
{
    Prepared p(BOOK_TYPE_STANDARD_BOOK);
    p.g.SetFoldPoints(CPoint(0, 0), CPoint(1234, 1500));
    const std::vector<CPoint> ten(p.lower.begin(), p.lower.begin() + 10);
    p.g.PreSelection(p.upper, ten, p.orientation);
    CPoint bottom, top;
    p.g.GetBottomandUpperFoldingPoints(bottom, top);
    EXPECT_EQ(bottom, CPoint(1234, 1500));
    EXPECT_TRUE(p.g.m_roughLeftCurves[1].empty());
}

TEST(FoldBookEntry, SimpleScanTypeReturnsThePairUnchecked)
{
    Prepared p(BOOK_TYPE_SIMPLE);
    fvtest::DebugCapture capture;
    const bool both = p.g.PreSelection(p.upper, p.lower, p.orientation);
    EXPECT_EQ(both, p.g.m_topFolderProperty.score > 49 && p.g.m_bottomFolderProperty.score > 49 &&
                        p.g.m_bothFolderPointsFound);
    // None of the checks and rebuilds of the book types ran.
    EXPECT_FALSE(capture.Contains("reset_book_orientation"));
    EXPECT_FALSE(capture.Contains("Returning from ComputeSeeds4Curve"));
    EXPECT_EQ(p.g.GetOfficeType(), unsigned(BOOK_TYPE_SIMPLE));
}

// A detector over an empty image whose rough curves are set by hand.
struct Curves
{
    Curves()
    {
        scan = foldtest::Render(2400, 1800, 1, 300, [](double, double) { return 0; });
        g.SetImage(&scan->img);
        g.SetOffice(BOOK_TYPE_STANDARD_BOOK);
    }
    // Points every step columns from x0 towards x1 along y = y0 + slope * |x - xFold|.
    static std::vector<Point> Line(int x0, int x1, int step, double y0, double slope, int xFold)
    {
        std::vector<Point> out;
        for (int x = x0; step > 0 ? x <= x1 : x >= x1; x += step)
            out.push_back(Point(x, y0 + slope * std::abs(x - xFold)));
        return out;
    }
    // The rough curves: left and right, upper and lower.
    void Set(std::vector<Point> l0, std::vector<Point> l1, std::vector<Point> r0, std::vector<Point> r1)
    {
        g.m_roughLeftCurves = {std::move(l0), std::move(l1)};
        g.m_roughRightCurves = {std::move(r0), std::move(r1)};
    }
    std::unique_ptr<foldtest::Scan> scan;
    InScribedGeometery g;
};

TEST(FoldInCurves, SlopeChangeMarksTheFold)
{
    Curves c;
    // The lower border rises towards the fold at x = 1000 from both sides.
    c.g.m_roughLeftCurves[1] = Curves::Line(995, 300, -5, 1500, 0.3, 1000);
    c.g.m_roughRightCurves[1] = Curves::Line(1005, 1700, 5, 1500, 0.3, 1000);
    CPoint fold(-1, -1);
    int difference = -1;
    EXPECT_EQ(c.g.DetectFoldingPointCombined(1, fold, difference, 0), 1);
    EXPECT_NEAR(fold.x, 1000, 10);
    EXPECT_NEAR(fold.y, 1500, 4);
    EXPECT_GE(difference, 6);
    // The older variant looks at each side alone and finds no change of slope on a straight side.
    EXPECT_EQ(c.g.DetectFoldingPoint(1, fold, difference), -1);
    EXPECT_EQ(difference, 0);

    // A straight border has no fold: -1 and the point (0, 0).
    c.g.m_roughLeftCurves[1] = Curves::Line(995, 300, -5, 1500, 0.0, 1000);
    c.g.m_roughRightCurves[1] = Curves::Line(1005, 1700, 5, 1500, 0.0, 1000);
    EXPECT_EQ(c.g.DetectFoldingPointCombined(1, fold, difference, 0), -1);
    EXPECT_EQ(fold, CPoint(0, 0));
    EXPECT_EQ(difference, 0);

    // Too short a curve: nothing is written but the difference.
    fold = CPoint(3, 3);
    c.g.m_roughLeftCurves[1].resize(19);
    EXPECT_EQ(c.g.DetectFoldingPointCombined(1, fold, difference, 0), -1);
    EXPECT_EQ(fold, CPoint(3, 3));
}

TEST(FoldInCurves, TooFewSamplesForTheStartingWindowsAreNoFold)
{
    Curves c;
    // 40 points a side, one column apart: thinned to one point per 10 columns, 7 slope samples remain, fewer than
    // the two starting windows of 5 + 1 and 5 samples need.
    c.g.m_roughLeftCurves[0] = Curves::Line(1000, 961, -1, 500, 0.5, 1000);
    c.g.m_roughRightCurves[0] = Curves::Line(1001, 1040, 1, 500, 0.5, 1000);
    CPoint fold;
    int difference = 0;
    EXPECT_EQ(c.g.DetectFoldingPointCombined(0, fold, difference, 0), -1);
    EXPECT_EQ(fold, CPoint(0, 0));
    // The older variant with one side shorter than its starting windows (90-degree book).
    c.g.SetOffice(BOOK_TYPE_90_DEGREES);
    c.g.m_roughLeftCurves[0] = Curves::Line(1000, 700, -10, 500, 0.0, 1000);
    c.g.m_roughRightCurves[0] = Curves::Line(1010, 1100, 10, 500, 0.0, 1000);
    EXPECT_EQ(c.g.DetectFoldingPoint(0, fold, difference), 1); // the fallback: the left curve's last point
    EXPECT_EQ(fold, CPoint(700, 500));
}

TEST(FoldInCurves, NinetyDegreeFallbackTakesTheInnerEndOfTheLongerCurve)
{
    Curves c;
    c.g.SetOffice(BOOK_TYPE_90_DEGREES);
    c.g.m_searchParams.m_doAutomaticTurn = 0;
    c.g.m_isNoBook = true;
    c.g.m_roughLeftCurves[1] = Curves::Line(1800, 1300, -10, 1500, 0.0, 1800);
    c.g.m_roughRightCurves[1] = Curves::Line(1810, 1900, 10, 1500, 0.0, 1800);
    CPoint fold;
    int difference = 0;
    EXPECT_EQ(c.g.DetectFoldingPointCombined(1, fold, difference, 0), 1);
    // The left curve is the longer one; its inner end is the one of greater x, right of the middle.
    EXPECT_EQ(fold, CPoint(1800, 1500));
    EXPECT_FALSE(c.g.m_isNoBook);
}

TEST(CurvatureRebuild, CurvesAreCutAtTheFoldAndJoinedToIt)
{
    Curves c;
    c.g.SetFoldPoints(CPoint(1000, 200), CPoint(1000, 1500));
    // Left curves run past the fold; the upper right one starts 100 pixels away from it.
    c.Set(Curves::Line(1100, 300, -10, 200, 0.0, 1000), Curves::Line(1000, 300, -10, 1500, 0.0, 1000),
          Curves::Line(1100, 1700, 10, 200, 0.0, 1000), Curves::Line(1000, 1700, 10, 1500, 0.0, 1000));
    fvtest::DebugCapture capture;
    c.g.reconstructCurvatures();
    EXPECT_TRUE(c.g.m_bothFolderPointsFound);
    const auto& L = c.g.GetLeftCurves();
    const auto& R = c.g.GetRightCurves();
    // Cut: one point at or right of the fold stays.
    EXPECT_EQ(L[0].front().x, 1000);
    EXPECT_EQ(L[0][1].x, 990);
    EXPECT_EQ(L[1].front().x, 1000);
    // Joined: a gap of 100 > 50 gets the fold point in front.
    EXPECT_EQ(R[0].front().x, 1000);
    EXPECT_EQ(R[0][1].x, 1100);
    EXPECT_TRUE(capture.Contains("Added folding point to right Curvature list!"));
    for (size_t i = 1; i < L[0].size(); ++i)
        EXPECT_LT(L[0][i].x, L[0][i - 1].x);
}

TEST(CurvatureRebuild, CurveWithoutPointsBeyondTheFoldIsCleared)
{
    Curves c;
    c.g.SetFoldPoints(CPoint(1000, 200), CPoint(1000, 1500));
    c.Set(Curves::Line(1500, 1010, -10, 200, 0.0, 1000), Curves::Line(1000, 300, -10, 1500, 0.0, 1000),
          Curves::Line(1000, 1700, 10, 200, 0.0, 1000), Curves::Line(1000, 1700, 10, 1500, 0.0, 1000));
    c.g.reconstructCurvatures();
    // The upper left curve is copied from the lower left one (which is flat) onto the upper border.
    ASSERT_FALSE(c.g.m_roughLeftCurves[0].empty());
    EXPECT_EQ(c.g.m_roughLeftCurves[0].front().y, 200);
    EXPECT_TRUE(c.g.m_bothFolderPointsFound);
}

TEST(CurvatureRebuild, StepAtTheStartOfAnUpperCurve)
{
    for (int step : {30, 31})
    {
        Curves c;
        c.g.SetFoldPoints(CPoint(1000, 200), CPoint(1000, 1500));
        c.Set(Curves::Line(1000, 300, -10, 200 + step, 0.0, 1000), Curves::Line(1000, 300, -10, 1500, 0.0, 1000),
              Curves::Line(1000, 1700, 10, 200, 0.0, 1000), Curves::Line(1000, 1700, 10, 1500, 0.0, 1000));
        c.g.m_roughLeftCurves[0][0].y = 200;
        c.g.reconstructCurvatures();
        EXPECT_EQ(c.g.GetLeftCurves()[0][1].y, step == 30 ? 230 : 200) << step;
    }
}

TEST(CurvatureRebuild, TooShortCurvesAreNotAssigned)
{
    Curves c;
    c.g.SetFoldPoints(CPoint(1000, 200), CPoint(1000, 1500));
    c.g.m_roughLeftCurves[0] = Curves::Line(1000, 810, -10, 200, 0.0, 1000); // 20 points
    c.g.m_roughLeftCurves[1] = Curves::Line(1000, 300, -10, 1500, 0.0, 1000);
    c.g.m_roughRightCurves[0] = Curves::Line(1000, 1700, 10, 200, 0.0, 1000);
    c.g.m_roughRightCurves[1] = Curves::Line(1000, 1700, 10, 1500, 0.0, 1000);
    c.g.reconstructCurvatures();
    EXPECT_FALSE(c.g.m_bothFolderPointsFound);
    EXPECT_TRUE(c.g.GetLeftCurves()[0].empty());
}
} // namespace
