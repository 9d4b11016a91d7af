// RANSAC contour fits: the iteration counts, recovery of a known curve among outliers, and the degenerate lists.
#include "book_contours2/ransac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using libkesp::vector2t_t;

namespace
{
// The expected counts fit log(1 - probability) / log(1 - (1 - outlier_ratio)^sample_size), rounded
// to the nearest integer and kept within 0 to 1000000.
TEST(RansacFit, IterationCounts)
{
    ransac_contour_parameters_t p;
    EXPECT_EQ(p.compute_min_iterations(), 145);
    EXPECT_EQ(p.sample_size, 5);
    EXPECT_EQ(p.degree, 3);
    EXPECT_EQ(p.inlier_distance, 3.0);
    p.probability = 0.999;
    p.outlier_ratio = 0.57;
    p.sample_size = 7;
    // 0.43^7 is about 0.002718, so log(0.001) / log(1 - 0.002718) gives about 2537.9.
    EXPECT_EQ(p.compute_min_iterations(), 2538);
    p.outlier_ratio = 0.55;
    p.sample_size = 6;
    // One point fewer per sample and a slightly lower outlier ratio cut the count to a third:
    // 0.45^6 is about 0.0083, giving 828.4.
    EXPECT_EQ(p.compute_min_iterations(), 828);
    // Settings without a finite count stay bounded.
    p.probability = 1.0;
    // log(1 - 1) is minus infinity, so the quotient is infinite and the upper bound takes over.
    EXPECT_EQ(p.compute_min_iterations(), 1000000);
    p.probability = 0.99;
    p.outlier_ratio = 1.0; // log(1) = 0, replaced by 1e-25: a huge negative count
    EXPECT_EQ(p.compute_min_iterations(), 0);
    p.outlier_ratio = 0.0;
    // With no outliers the divisor is log(0), minus infinity, and the quotient falls to 0.
    EXPECT_EQ(p.compute_min_iterations(), 0);
}

TEST(RansacFit, RecoversAContourAmongOutliers)
{
    // A page edge y = 300 + 0.05 x - 0.00004 x^2 with 40 % outliers above it (text, a finger).
    std::mt19937 random(11);
    std::uniform_int_distribution<int> above(20, 200);
    std::vector<vector2t_t<int>> points, truth;
    auto edge = [](int x) { return 300.0 + 0.05 * x - 0.00004 * x * x; };
    for (int x = 0; x < 1000; x += 5)
    {
        vector2t_t<int> p(x, int(std::lround(edge(x))));
        // Two of every five columns become outliers, 80 of the 200 points. They are shifted by at
        // least 20 rows, far outside the inlier distance of 3.
        if ((x / 5) % 5 < 2)
            p.y -= above(random);
        else
            truth.push_back(p);
        points.push_back(p);
    }
    ransac_contour_parameters_t parameters;
    parameters.probability = 0.999;
    parameters.outlier_ratio = 0.57;
    parameters.sample_size = 7;
    parameters.degree = 7;
    double ratio = -1.0;
    std::vector<vector2t_t<int>> inliers;
    poly_func_t f = ransac3(parameters, points, &ratio, &inliers);
    // The ratio reported is the share of inliers, here 120 / 200 = 0.6, not the share of outliers
    // as in the parameters.
    EXPECT_NEAR(ratio, double(truth.size()) / points.size(), 0.02);
    EXPECT_GE(inliers.size(), truth.size() - 4);
    for (const vector2t_t<int>& p : inliers)
        EXPECT_LT(std::fabs(p.y - edge(p.x)), 4.0) << p.x;
    for (int x = 0; x < 1000; x += 50)
        EXPECT_NEAR(f(x), edge(x), 1.5) << x;
    // The inliers come in list order.
    EXPECT_TRUE(std::is_sorted(inliers.begin(), inliers.end(), x_sort_t()));
}

TEST(RansacFit, TooFewDistinctPointsFitNothing)
{
    ransac_contour_parameters_t p;
    std::vector<vector2t_t<int>> four = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
    double ratio = 0.25;
    std::vector<vector2t_t<int>> inliers = {{9, 9}};
    poly_func_t f = ransac3(p, four, &ratio, &inliers);
    // Four points cannot fill a sample of five: the ratio keeps the caller's value, while the old
    // inlier list is emptied and the returned function is zero.
    EXPECT_EQ(ratio, 0.25);
    EXPECT_TRUE(inliers.empty());
    EXPECT_EQ(f(2.0), 0.0);
    // Copies of one point are one point for a sample.
    std::vector<vector2t_t<int>> copies(50, vector2t_t<int>(3, 3));
    ransac3(p, copies, &ratio, &inliers);
    EXPECT_TRUE(inliers.empty());
    // Both output pointers may be null.
    EXPECT_EQ(ransac3(p, {}, nullptr, nullptr)(1.0), 0.0);
}

TEST(RansacFit, DuplicatesCountAsInliersEachTime)
{
    ransac_contour_parameters_t p;
    p.degree = 1;
    std::vector<vector2t_t<int>> points;
    for (int x = 0; x < 10; ++x)
        points.push_back(vector2t_t<int>(x, 2 * x));
    points.push_back(vector2t_t<int>(4, 8));
    points.push_back(vector2t_t<int>(4, 8));
    double ratio = 0.0;
    std::vector<vector2t_t<int>> inliers;
    poly_func_t f = ransac3(p, points, &ratio, &inliers);
    // All 12 entries count, although only 10 are distinct.
    EXPECT_EQ(ratio, 1.0);
    EXPECT_EQ(inliers.size(), points.size());
    EXPECT_NEAR(f(20.0), 40.0, 1e-6);
}

TEST(RansacFit, PlainFitAndColumnOrder)
{
    std::vector<vector2t_t<int>> points = {{0, 1}, {1, 3}, {2, 5}, {3, 7}};
    poly_func_t f = coord_list_func(points, 1);
    EXPECT_NEAR(f(10.0), 21.0, 1e-9);
    EXPECT_TRUE(x_sort_t()(vector2t_t<int>(1, 9), vector2t_t<int>(2, 0)));
    // Equal columns compare as not less whatever their rows, which the strict ordering of the
    // standard sort functions requires.
    EXPECT_FALSE(x_sort_t()(vector2t_t<int>(2, 0), vector2t_t<int>(2, 1)));
}
} // namespace
