// The 3-D shading model on page curves of known bulge: the middle line, the bulge searched in the half next to the
// fold, the profiles of both pages in target order, and the pages without a bulge.
#include "shading/Shading3D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// A page of n cross lines 10 pixels apart from the fold at x = 1000 outwards (dir -1 left, +1 right), upper edge
// y = 100 and lower edge y = 500, both bulging downwards by bulge(i) (so the middle line bows by bulge(i)).
std::vector<std::vector<Point>> Page(int n, int dir, double (*bulge)(int))
{
    std::vector<std::vector<Point>> set(2);
    for (int i = 0; i < n; ++i)
    {
        const double x = 1000 + dir * 10.0 * i;
        set[0].push_back(Point(x, 100 + bulge(i)));
        set[1].push_back(Point(x, 500 + bulge(i)));
    }
    return set;
}

// A bulge of whole pixels (the middle points are taken to whole pixels) that peaks at middle point 6 with 40.
double Tent(int i)
{
    static const double rising[] = {0, 8, 16, 24, 32, 36, 40};
    return i <= 6 ? rising[i] : std::max(0.0, 40.0 - 4.0 * (i - 6));
}

double Flat(int)
{
    return 0.0;
}

TEST(ShadingProfile, TheBulgeNextToTheFoldScalesBothPagesProfiles)
{
    shading3D model;
    model.CurrentObjectCurvature(Page(30, -1, Tent), Page(30, 1, Tent));
    int distances[2] = {-1, -1};
    model.getMaxDistances(distances);
    EXPECT_EQ(distances[0], 40);
    EXPECT_EQ(distances[1], 40);
    // Left page: 29 entries from the outer edge to the fold; all 0 but the five next to the fold.
    const std::vector<double> left = model.GetCorrectionFactor(false);
    ASSERT_EQ(left.size(), 29u);
    for (size_t j = 0; j < 24; ++j)
        EXPECT_EQ(left[j], 0.0) << j;
    // Entry for middle point m (list entry m - 1): 1 - bulge(m) / 40, the fold side last.
    for (int m = 1; m <= 5; ++m)
        EXPECT_NEAR(left[size_t(29 - m)], 1.0 - Tent(m) / 40.0, 1e-9) << m;
    // Right page: 28 entries from one step off the fold outwards.
    const std::vector<double> right = model.GetCorrectionFactor(true);
    ASSERT_EQ(right.size(), 28u);
    for (int m = 2; m <= 5; ++m)
        EXPECT_NEAR(right[size_t(m - 2)], 1.0 - Tent(m) / 40.0, 1e-9) << m;
    for (size_t j = 4; j < right.size(); ++j)
        EXPECT_EQ(right[j], 0.0) << j;
    // The middle points lie half the fold's page height above the lower edge.
    EXPECT_NEAR(model.MiddleCurve(true)[0].y, 300.0, 1e-9);
}

TEST(ShadingProfile, AStraightOrShortPageHasNoProfileAndNoDistance)
{
    shading3D model;
    model.CurrentObjectCurvature(Page(30, -1, Flat), Page(7, 1, Tent));
    int distances[2] = {-1, -1};
    model.getMaxDistances(distances);
    EXPECT_EQ(distances[0], 0);
    EXPECT_EQ(distances[1], 0);
    EXPECT_TRUE(model.GetCorrectionFactor(false).empty());
    EXPECT_TRUE(model.GetCorrectionFactor(true).empty());
    model.getMaxDistances(nullptr);
}
} // namespace
