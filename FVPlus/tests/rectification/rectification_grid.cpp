// The support grids of the rectification: node counts, the upright first line, the unrolling of later lines at
// their distance, the fold flag, the office placement and the corner lists.
#include "rectification/Rectification.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
struct GridFixture : ::testing::Test
{
    IMG source{};
    IMG target{};
    std::vector<unsigned char> pixels;

    void SetUp() override
    {
        pixels.assign(3 * 1000 * 800, 0);
        source.pImg = pixels.data();
        source.width = 1000;
        source.height = 800;
        source.numColorChannels = source.pixelpitch = 3;
        source.effLinePitch = 3000;
        source.res_dpi = source.res_dpi_vert = 300.0f;
        target = source;
        g_support_left.clear();
        g_support_right.clear();
    }

    // Upper curve along y = top, lower along y = bottom, n points dx apart from x0 (dx negative: leftwards).
    static CurveSet Straight(double x0, double dx, int n, double top, double bottom)
    {
        CurveSet set(2);
        for (int i = 0; i < n; ++i)
        {
            set[0].push_back(Point(x0 + i * dx, top));
            set[1].push_back(Point(x0 + i * dx, bottom));
        }
        return set;
    }
};

constexpr size_t kNodes = Rectification::kNodes;

TEST_F(GridFixture, EachCrossLineGivesItsNodesFromUpperToLowerCurveUnrolledAtTheCurvesSpacing)
{
    Rectification r(source);
    r.SetLeftAndRightCurvatur(Straight(500, -10, 30, 100, 440), Straight(500, 10, 30, 100, 440));
    r.SetFolder(true);
    r.ComputeRectificationGRids_ext(nullptr, target, 10.0, false, false);
    // 170 parts a line, a node at each end of every part.
    ASSERT_EQ(kNodes, 171u);
    ASSERT_EQ(g_support_right.size(), 29 * kNodes);
    for (size_t k = 0; k < kNodes; ++k)
    {
        // First line upright at the fold's x, stepping by len0 / 170 from the upper curve down to the lower one.
        EXPECT_DOUBLE_EQ(g_support_right[k].target.x, 500.0);
        EXPECT_NEAR(g_support_right[k].target.y, 100.0 + double(k) * 340.0 / 170.0, 1e-9);
        EXPECT_DOUBLE_EQ(g_support_right[k].source.x, 500.0);
    }
    // The last node of every line lies on the lower curve: the page is resampled down to its lower edge.
    for (size_t i = 0; i < 29; ++i)
    {
        EXPECT_NEAR(g_support_right[i * kNodes + kNodes - 1].source.y, 440.0, 1e-9) << i;
        EXPECT_NEAR(g_support_right[i * kNodes + kNodes - 1].target.y, 440.0, 1e-9) << i;
    }
    // Right page: line i lies i * 10 further right, its node sources on line i.
    for (int i = 1; i < 29; ++i)
    {
        const supp_sd_t& s = g_support_right[size_t(i) * kNodes + 50];
        EXPECT_NEAR(s.target.x, 500.0 + 10.0 * i, 1e-9) << i;
        EXPECT_NEAR(s.source.x, 500.0 + 10.0 * i, 1e-9) << i;
    }

    r.ComputeRectificationGRids_ext(nullptr, target, 10.0, true, false);
    ASSERT_EQ(g_support_left.size(), 29 * kNodes);
    // Left page: lines shrink in x; each line's nodes take their source on the next cross line.
    for (int i = 0; i < 29; ++i)
    {
        const supp_sd_t& s = g_support_left[size_t(i) * kNodes + 7];
        EXPECT_NEAR(s.target.x, 500.0 - 10.0 * i, 1e-9) << i;
        EXPECT_NEAR(s.source.x, 500.0 - 10.0 * (i + 1), 1e-9) << i;
    }
}

TEST_F(GridFixture, WithoutTheFoldFlagNoGridIsBuilt)
{
    Rectification r(source);
    r.SetLeftAndRightCurvatur(CurveSet(), Straight(500, 10, 30, 100, 440));
    g_support_right.push_back(supp_sd_t());
    r.ComputeRectificationGRids_ext(nullptr, target, 10.0, false, false);
    EXPECT_TRUE(g_support_right.empty());
}

TEST_F(GridFixture, ShortOrMissingCurvesBuildNothingAndReadNothingBeyondThem)
{
    for (CurveSet set : {CurveSet(), CurveSet(1), CurveSet(2), Straight(500, 10, 1, 100, 440)})
    {
        Rectification r(source);
        r.SetLeftAndRightCurvatur(set, set);
        r.SetFolder(true);
        g_support_right.clear();
        r.ComputeRectificationGRids_ext(nullptr, target, 10.0, false, false);
        EXPECT_TRUE(g_support_right.empty());
    }
}

TEST_F(GridFixture, NodesOutsideTheMarginAreStoredButLaterLinesPairByPosition)
{
    // The lines run past the right image edge: every node is stored, (n - 1) * 171 of them.
    Rectification r(source);
    r.SetLeftAndRightCurvatur(CurveSet(), Straight(900, 10, 20, 100, 440));
    r.SetFolder(true);
    r.ComputeRectificationGRids_ext(nullptr, target, 10.0, false, false);
    EXPECT_EQ(g_support_right.size(), 19 * kNodes);
    // A line after one that was outside has no previous targets left: (0, 0).
    EXPECT_EQ(g_support_right.back().target.x, 0.0);
}

TEST_F(GridFixture, OfficeTargetsAreClampedIntoTheImageAndGiveTheCornersOfTheFirstAndLastLine)
{
    // Scan type 128 without turn: line 11 of the left page lands left of the image and is stored at x = 20; the
    // lines after it have no previous targets to pair with and land at (0, 0).
    Rectification r(source);
    r.SetOffice(128);
    r.SetLeftAndRightCurvatur(Straight(105, -10, 30, 100, 440), Straight(500, 10, 30, 100, 440));
    r.SetFolder(true);
    r.ComputeRectificationGRids_ext(nullptr, target, 10.0, true, false);
    ASSERT_EQ(g_support_left.size(), 29 * kNodes);
    EXPECT_DOUBLE_EQ(g_support_left[10 * kNodes].target.x, 5.0);
    EXPECT_DOUBLE_EQ(g_support_left[11 * kNodes].target.x, 20.0);
    EXPECT_DOUBLE_EQ(g_support_left.back().target.x, 0.0);
    // The corners: the first line's first and last node, then those of the last line.
    const CurveSet& corners = r.GetCorners();
    ASSERT_EQ(corners.size(), 2u);
    ASSERT_EQ(corners[0].size(), 2u);
    EXPECT_DOUBLE_EQ(corners[0][0].x, 105.0);
    EXPECT_DOUBLE_EQ(corners[0][0].y, 100.0);
    EXPECT_NEAR(corners[0][1].y, 440.0, 1e-9);
    ASSERT_EQ(corners[1].size(), 2u);
    EXPECT_DOUBLE_EQ(corners[1][0].x, 0.0);
}

TEST(RectificationRotation, OnlyMinusOneZeroAndOneAreKept)
{
    Rectification r;
    for (int type : {-1, 0, 1})
    {
        r.SetRotationType(type);
        EXPECT_EQ(r.GetRotationType(), type);
    }
    r.SetRotationType(2);
    EXPECT_EQ(r.GetRotationType(), 0);
}

TEST_F(GridFixture, AMarkedGridWritesOnlyInsideTheImage)
{
    Rectification r(source);
    // Curves through the image's first pixel: the byte before pixel (0, 0) is not in the buffer.
    CurveSet set = Straight(0, 10, 5, 0, 100);
    r.ComputeNotRectificationGrids(set.data(), target);
    EXPECT_EQ(pixels[0 + 1], 250); // the byte after the first node of the first line
    EXPECT_EQ(pixels[size_t(10 * 3 - 1)], 250);
}
} // namespace
