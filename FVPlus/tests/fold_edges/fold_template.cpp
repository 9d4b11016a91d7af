// The upper fold line by template: the page side row, the fold-area edge walk, the template trace along a drawn
// upper border, the template approximation, and the refusals without edges or template data.
#include "fold_edges/InScribedGeometery.h"

#include "support/fold_support.h"
#include "support/fvplus_support.h"

#include <gtest/gtest.h>

namespace
{
// Bright from row 300 down.
std::unique_ptr<foldtest::Scan> UpperBorder(int width = 2000)
{
    return foldtest::Render(width, 800, 3, 300, [](double, double y) { return y >= 300 ? 200 : 20; });
}

std::unique_ptr<foldtest::Scan> Blank()
{
    return foldtest::Render(800, 800, 3, 300, [](double, double) { return 128; });
}

TEST(FoldTemplate, PageSideRow)
{
    InScribedGeometery g;
    std::vector<CPoint> out;
    EXPECT_TRUE(g.SeitenBookKante(CPoint(100, 100), CPoint(300, 150), Point(0, 1), out));
    EXPECT_EQ(out, (std::vector<CPoint>{{100, 100}, {100, 120}, {100, 140}}));
}

TEST(FoldTemplate, FoldAreaEdgeAboveTheLowerFoldPoint)
{
    auto scan = UpperBorder();
    InScribedGeometery g;
    g.setSearchParams(FV_SEARCH_PARAMS());
    g.SetImage(&scan->img);
    std::vector<CPoint> out = {{1, 1}};
    // Up the line through A, from 200 pixels below the height of B: the edge at row 300.
    EXPECT_EQ(g.UpperBookFolder(CPoint(500, 500), CPoint(520, 200), Point(0, -1), out), 7);
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[0], CPoint(500, 281));
    EXPECT_EQ(out[1], CPoint(500, 301));
    EXPECT_EQ(out[6], CPoint(500, 401));
    auto blank = Blank();
    g.SetImage(&blank->img);
    EXPECT_EQ(g.UpperBookFolder(CPoint(500, 500), CPoint(520, 200), Point(0, -1), out), 0);
    EXPECT_TRUE(out.empty());
}

TEST(FoldTemplate, TemplateTraceFollowsTheUpperBorder)
{
    auto scan = UpperBorder();
    InScribedGeometery g;
    g.setSearchParams(FV_SEARCH_PARAMS());
    g.SetImage(&scan->img);
    g.m_upperLineDirection = Point(1, 0);
    std::vector<CPoint> out;
    // Without template points nothing happens.
    g.TemplateCurve(1, false, out);
    EXPECT_TRUE(out.empty());
    g.m_templatePoints = {{1000, 300}, {1100, 300}, {1200, 300}};
    g.TemplateCurve(3, false, out);
    EXPECT_TRUE(out.empty());
    g.TemplateCurve(1, false, out);
    ASSERT_GT(out.size(), 30u);
    EXPECT_EQ(out[0], CPoint(1100, 300));
    EXPECT_EQ(out[1], CPoint(1200, 300));
    for (size_t i = 2; i < out.size(); ++i)
    {
        EXPECT_NEAR(out[i].y, 301, 2) << i;
        EXPECT_GT(out[i].x, out[i - 1].x);
    }
    EXPECT_GT(out.back().x, 1900);
    // The straight border has no corner: the last hit ends it.
    EXPECT_GT(g.m_templateEndPoints[1].x, out.back().x);
    ASSERT_EQ(g.GetRightCurves()[1].size(), out.size());
    EXPECT_EQ(g.GetRightCurves()[1][5].x, out[5].x);
}

TEST(FoldTemplate, ApproximationFollowsAMatchingTemplate)
{
    InScribedGeometery g;
    std::vector<CPoint> points;
    for (int i = 0; i < 10; ++i)
        points.push_back(CPoint(100 + 10 * i, 200));
    // Without two template lists there is nothing to follow.
    EXPECT_TRUE(g.ApproximateViaTemplate(points, false, true).empty());
    g.m_upperLineDirection = Point(1, 0);
    g.m_templateSteps = {std::vector<P3D>(10, P3D(-1, 0, 10)), std::vector<P3D>(10, P3D(1, 0, 10))};
    const std::vector<CPoint> right = g.ApproximateViaTemplate(points, false, true);
    EXPECT_EQ(right, std::vector<CPoint>(points.begin(), points.end() - 1));
    // Not whole: the predicted points up to the last agreeing one.
    const std::vector<CPoint> lead = g.ApproximateViaTemplate(points, false, false);
    ASSERT_FALSE(lead.empty());
    EXPECT_LT(lead.back().x, right.back().x);
}

TEST(FoldTemplate, WithoutEdgesNothingIsConfirmed)
{
    auto blank = Blank();
    InScribedGeometery g;
    g.setSearchParams(FV_SEARCH_PARAMS());
    g.SetImage(&blank->img);
    g.SetFoldPoints(CPoint(0, 0), CPoint(400, 700));
    CPoint out;
    EXPECT_FALSE(g.VerifyUpperFolderLine(CPoint(400, 200), out));
    EXPECT_EQ(out, CPoint(400, 200));
    CPoint bottom, top;
    g.GetBottomandUpperFoldingPoints(bottom, top);
    EXPECT_EQ(top, CPoint(400, 200));

    // A list of at most k + 4 points: point k is checked directly.
    std::vector<CPoint> five = {{300, 200}, {350, 200}, {400, 200}, {450, 200}, {500, 200}};
    int idx = 0;
    EXPECT_EQ(g.CorrecturUpperLine(1, five, idx), five);
    EXPECT_EQ(idx, -1);
    // A longer list needs the template.
    std::vector<CPoint> longer(five);
    longer.push_back(CPoint(550, 200));
    EXPECT_TRUE(g.CorrecturUpperLine(1, longer, idx).empty());

    std::vector<CPoint> list;
    g.m_upperLineDirection = Point(1, 0);
    fvtest::DebugCapture capture;
    EXPECT_EQ(g.EstimateUpperFolderLine(list), 0);
    EXPECT_TRUE(capture.Contains("EstimateUpperFolderLine"));
    EXPECT_EQ(g.VerifyUpperCurveFolderPoint(CPoint(400, 300), Point(0, 1), list), 0);
    EXPECT_EQ(g.RetrieveMoreUpperPktFoldingArea({CPoint(1, 1)}, list), 0);
    EXPECT_TRUE(g.VerifyUpperCurvature(0, five, true).empty());
    std::vector<CPoint> one = {{5, 5}};
    EXPECT_TRUE(g.VerifyUpperCurvature(0, one, true).empty());
    Point side = g.BookSide_Line(CPoint(300, 200), CPoint(200, 200), true, list, 1);
    EXPECT_EQ(side.x, 0.0);
    EXPECT_EQ(side.y, 0.0);
}
} // namespace
