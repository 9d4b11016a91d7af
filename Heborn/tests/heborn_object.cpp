// The page-height object: the factory's scale and size, the stored curves with their fold points and lines, the
// results before any computation, and the image frame.
#include "support/heborn_support.h"

#include "ThreadTesting.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace hebornTest;

namespace
{
// The scale is the resolution over 300, divided as float and then widened to double: 600 gives
// exactly 2.0, while 400 gives 1.3333333730697632 instead of the double quotient
// 1.3333333333333333. The exact comparisons fail if the division moves to double precision, and
// both geometry values are multiplied by that same widened scale.
TEST(HebornFactory, ScaleIsTakenInSinglePrecision)
{
    // Must exist before the factory calls, because the last check expects one trace line from each
    // of the two.
    korvatest::CDebugCapture debug;
    int w = 5000, h = 7000;
    float dpi600 = 600.0f, dpi400 = 400.0f;
    std::unique_ptr<IHeborn> a(CreateHeborn(&w, &h, &dpi600, 11617.2047, 2005.6));
    std::unique_ptr<IHeborn> b(CreateHeborn(&w, &h, &dpi400, 10.0, 20.0));
    const Heborn& ha = dynamic_cast<const Heborn&>(*a);
    const Heborn& hb = dynamic_cast<const Heborn&>(*b);
    EXPECT_EQ(FactoryView::Scale(ha), 2.0);
    EXPECT_EQ(FactoryView::GeomA(ha), 2.0 * 11617.2047);
    EXPECT_EQ(FactoryView::GeomB(ha), 2.0 * 2005.6);
    EXPECT_EQ(FactoryView::Width(ha), 5000);
    EXPECT_EQ(FactoryView::Height(ha), 7000);
    EXPECT_EQ(FactoryView::Scale(hb), 1.3333333730697632);
    EXPECT_EQ(FactoryView::GeomA(hb), 1.3333333730697632 * 10.0);
    EXPECT_EQ(debug.Text(), " CreateHeborn IHEBORN \n CreateHeborn IHEBORN \n");
}

TEST(HebornCurves, StoringASetTakesFoldPointsLinesAndEnds)
{
    TestableHeborn h(1.0, 2000, 1500);
    IHeborn::CurveSet set{{Point(1000.4, 100.6), Point(990, 101), Point(500.5, 120.25)},
                          {Point(1002, 1400), Point(300, 1380)}};
    IHeborn::CurveSet* pointer = &set;
    h.SetLeft2DCurve(&pointer);
    EXPECT_EQ(h.sizeLeft0, 3);
    EXPECT_EQ(h.sizeLeft1, 2);
    EXPECT_EQ(h.left2D, set);
    // The first point of a curve is its fold point and the last its outer end, both held as float,
    // hence the f suffix in the exact comparisons.
    EXPECT_EQ(h.upperFoldPoint.x, 1000.4f);
    EXPECT_EQ(h.upperFoldPoint.y, 100.6f);
    EXPECT_FALSE(h.upperFoldPoint.valid); // only x and y are written
    EXPECT_EQ(h.lowerFoldPoint.x, 1002.0f);
    EXPECT_EQ(h.leftUpperEnd.x, 500.5f);
    EXPECT_EQ(h.leftLowerEnd.y, 1380.0f);
    // The fold line runs from the lower to the upper fold point.
    EXPECT_EQ(h.leftFoldLine.p1.y, 1400.0f);
    EXPECT_EQ(h.leftFoldLine.p2.y, 100.6f);

    // The right set overwrites the same fold points.
    IHeborn::CurveSet right{{Point(1010, 90)}, {Point(1011, 1410)}};
    pointer = &right;
    h.SetRight2DCurve(&pointer);
    EXPECT_EQ(h.upperFoldPoint.x, 1010.0f);
    EXPECT_EQ(h.lowerFoldPoint.y, 1410.0f);
    EXPECT_EQ(h.rightFoldLine.p1.x, 1011.0f);
    // Each page keeps its own fold line, while the fold points are shared and belong to whichever
    // set was stored last.
    EXPECT_EQ(h.leftFoldLine.p1.y, 1400.0f);
}

TEST(HebornCurves, EmptyOrMissingCurvesGiveZeroPoints)
{
    TestableHeborn h(1.0, 2000, 1500);
    IHeborn::CurveSet set{{}, {Point(700, 1300), Point(600, 1290)}};
    h.SetLeftCurvaturesData(&set);
    EXPECT_EQ(h.upperFoldPoint.x, 0.0f);
    EXPECT_EQ(h.upperFoldPoint.y, 0.0f);
    EXPECT_EQ(h.leftUpperEnd.x, 0.0f);
    EXPECT_EQ(h.leftUpperEnd.y, 0.0f);
    EXPECT_EQ(h.sizeLeft0, 0);
    // A set of one curve counts as one with an empty lower curve.
    IHeborn::CurveSet one{{Point(5, 6)}};
    // Storing again replaces everything from the first set: the lower size drops from 2 to 0, the
    // lower fold point from (700, 1300) to zero, and the stored set is padded to two curves.
    h.SetLeftCurvaturesData(&one);
    EXPECT_EQ(h.sizeLeft1, 0);
    EXPECT_EQ(h.lowerFoldPoint.x, 0.0f);
    EXPECT_EQ(h.left2D.size(), 2u);
}

TEST(HebornResults, NothingBeforeAnyComputation)
{
    TestableHeborn h(1.0, 100, 100);
    // Filled beforehand, so that a failed call which empties its arguments differs from one that
    // leaves them alone.
    IHeborn::Curve3DSet left{{P3D(1, 2, 3)}}, right{{P3D(4, 5, 6)}};
    EXPECT_FALSE(h.GetHebornMeasurements(left, right));
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(right.empty());
    EXPECT_TRUE(h.GetPageCorners()->empty());
    EXPECT_TRUE(h.GetLeftAfterCrop()->empty());
    EXPECT_TRUE(h.GetRightAfterCrop()->empty());

    // Both pages share one set, so the right call rewrites the fold points with equal values and
    // the left heights can still be computed after it.
    IHeborn::CurveSet set{{Point(50, 10), Point(40, 10)}, {Point(50, 90), Point(40, 90)}};
    IHeborn::CurveSet* pointer = &set;
    h.SetLeft2DCurve(&pointer);
    h.SetRight2DCurve(&pointer);
    IHeborn::Curve3DSet* l = nullptr;
    IHeborn::Curve3DSet* r = nullptr;
    h.GetLeft3DCurve(l);
    h.GetRight3DCurve(r);
    // The getters hand out the object's own storage, so the caller must not free it.
    EXPECT_EQ(l, &h.left3D);
    EXPECT_EQ(r, &h.right3D);
    EXPECT_TRUE(h.GetHebornMeasurements(left, right));
    EXPECT_EQ(left, h.left3D);
}

TEST(HebornFrame, ImageCoordinates)
{
    TestableHeborn h(1.0, 640, 480);
    h.SetImageCoordinates();
    // Corners lie on the last pixel, so 640 by 480 gives 639 and 479.
    EXPECT_EQ(h.cornerTopRight.x, 639.0f);
    EXPECT_TRUE(h.cornerTopRight.valid);
    EXPECT_EQ(h.cornerBottomLeft.y, 479.0f);
    // The borders have a direction: the top one runs right to left, the right one bottom to top.
    EXPECT_EQ(h.topBorder.p1.x, 639.0f);
    EXPECT_EQ(h.topBorder.p2.x, 0.0f);
    EXPECT_EQ(h.rightBorder.p1.y, 479.0f);
    EXPECT_EQ(h.rightBorder.p2.y, 0.0f);
}
} // namespace
