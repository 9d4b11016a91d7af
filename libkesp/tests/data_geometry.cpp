// Geometry helpers and the small vector and circle value types.
#include "libkesp/Vec2.h"
#include "libkesp/circlet_t.h"
#include "libkesp/geometry.h"
#include "libkesp/vector2t_t.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using libkesp::circlet_t;
using libkesp::vector2t_t;

namespace
{
// Angles are in degrees from 0 up to 360, with 0 along +y and 90 along +x, unlike the usual
// atan2(y, x) convention.
TEST(Geometry, AngleFromVectorRunsClockwiseFromY)
{
    struct Case
    {
        double dx, dy, angle;
    };
    // The last two cases show that a component of 1e-6 counts as zero. Otherwise (1e-6, -3) would
    // miss 180 by about 2e-5, far beyond the tolerance, and (-1e-6, 0) would give 270 instead of
    // the 0 used for a null vector.
    for (Case c : {Case{0, 1, 0},
                   {1, 0, 90},
                   {0, -1, 180},
                   {-1, 0, 270},
                   {1, 1, 45},
                   {-1, 1, 315},
                   {1, -1, 135},
                   {-1, -1, 225},
                   {1e-6, -3, 180},
                   {-1e-6, 0, 0}})
        EXPECT_NEAR(AngleFromVector(c.dx, c.dy), c.angle, 1e-9) << c.dx << "," << c.dy;
}

// Even points lie at r - wobble and odd ones at r + wobble. An even n balances the two, so the
// mean distance from the centre stays r.
std::vector<Vec2> CirclePoints(double cx, double cy, double r, int n, double wobble)
{
    std::vector<Vec2> points;
    for (int i = 0; i < n; ++i)
    {
        double t = 2 * std::acos(-1.0) * i / n;
        double rr = r + ((i % 2) ? wobble : -wobble);
        points.emplace_back(cx + rr * std::cos(t), cy + rr * std::sin(t));
    }
    return points;
}

TEST(Geometry, CircleFitFindsCentreAndRadius)
{
    std::vector<Vec2> points = CirclePoints(3.0, -2.0, 5.0, 24, 0.05);
    double cx = 0, cy = 0, r = 0;
    int rounds = -1;
    // False means success: the return value reports that the fit did not converge.
    EXPECT_FALSE(FitCircleToPoints(int(points.size()), points.data(), 1e-9, &cx, &cy, &r, &rounds));
    // Twelve points at 4.95 and twelve at 5.05 are each spread evenly around the centre, so the
    // wobble cancels there, and the centre gets a tighter tolerance than the radius.
    EXPECT_NEAR(cx, 3.0, 1e-6);
    EXPECT_NEAR(cy, -2.0, 1e-6);
    EXPECT_NEAR(r, 5.0, 1e-3);
    EXPECT_GE(rounds, 0);
    EXPECT_LT(rounds, 65536);
    // The iteration count is optional.
    EXPECT_FALSE(FitCircleToPoints(int(points.size()), points.data(), 1e-9, &cx, &cy, &r, nullptr));
}

TEST(Geometry, CircleFitReportsNonConvergence)
{
    // The points lie on a perfect circle, so only the tolerance can keep the fit from converging.
    std::vector<Vec2> points = CirclePoints(0.0, 0.0, 1.0, 8, 0.0);
    double cx = 0, cy = 0, r = 0;
    int rounds = 0;
    // A negative tolerance can never be met: all rounds run.
    EXPECT_TRUE(FitCircleToPoints(int(points.size()), points.data(), -1.0, &cx, &cy, &r, &rounds));
    EXPECT_EQ(rounds, 65536);
    // No points count as not converged too, with a radius of 0.
    EXPECT_TRUE(FitCircleToPoints(0, points.data(), 1e-6, &cx, &cy, &r, &rounds));
    EXPECT_EQ(r, 0.0);
}

TEST(Geometry, CircleThroughThreePoints)
{
    struct Case
    {
        vector2t_t<double> a, b, c;
        int cx, cy, radius;
    };
    // The centre is truncated towards zero first, and the radius is then measured from it to the
    // first point and truncated as well. For (0,0), (5,0), (0,5) the centre 2.5 becomes 2, and the
    // distance from (2,2) to the origin, 2.83, gives 2; the exact radius 3.54 would have given 3.
    // Points on one line, or repeated ones, give the second point with radius 0.
    for (const Case& k : {Case{{0, 0}, {10, 0}, {0, 10}, 5, 5, 7}, Case{{0, 0}, {5, 0}, {0, 5}, 2, 2, 2},
                          Case{{0, 0}, {-5, 0}, {0, -5}, -2, -2, 2}, Case{{0, 0}, {1, 1}, {2, 2}, 1, 1, 0},
                          Case{{0, 0}, {1, 1}, {1, 1}, 1, 1, 0}})
    {
        circlet_t<int> circle = circle_from_points(k.a, k.b, k.c);
        EXPECT_EQ(circle.centre.x, k.cx);
        EXPECT_EQ(circle.centre.y, k.cy);
        EXPECT_EQ(circle.radius, k.radius);
    }
    circlet_t<int> none;
    EXPECT_EQ(none.centre, (vector2t_t<int>(0, 0)));
    EXPECT_EQ(none.radius, 0);
}

TEST(Geometry, Vec2Operations)
{
    Vec2 v(3, 4);
    EXPECT_DOUBLE_EQ(v.Length(), 5.0);
    Vec2 sum = v + Vec2(1, 1) - Vec2(0, 2);
    EXPECT_EQ(sum.x, 4.0);
    EXPECT_EQ(sum.y, 3.0);
    // A scalar acts on both components: 3 * 2 + 1 - 0.5 = 6.5.
    Vec2 shifted = (v * 2.0 + 1.0) - 0.5;
    EXPECT_EQ(shifted.x, 6.5);
    EXPECT_EQ(shifted.y, 8.5);
    v.Normalize();
    EXPECT_DOUBLE_EQ(v.x, 0.6);
    EXPECT_DOUBLE_EQ(v.y, 0.8);
    Vec2 zero;
    // A zero vector stays zero; dividing by its length would give NaN.
    zero.Normalize();
    EXPECT_EQ(zero.x, 0.0);
    EXPECT_EQ(zero.y, 0.0);
    Vec2 t(1, 2);
    // Turn maps (x, y) to (-y, x), a quarter turn anticlockwise with y pointing up. TurnRight
    // undoes it.
    t.Turn();
    EXPECT_EQ(t.x, -2.0);
    EXPECT_EQ(t.y, 1.0);
    t.TurnRight();
    EXPECT_EQ(t.x, 1.0);
    EXPECT_EQ(t.y, 2.0);
}

TEST(Geometry, VectorTemplateOperations)
{
    // Conversion to int cuts towards zero, so -2.7 becomes -2 and not -3. The integer division
    // below behaves the same way.
    vector2t_t<int> truncated = vector2t_t<double>(2.7, -2.7);
    EXPECT_EQ(truncated, (vector2t_t<int>(2, -2)));
    EXPECT_EQ(vector2t_t<int>(7, -7) / vector2t_t<int>(2, 2), (vector2t_t<int>(3, -3)));
    vector2t_t<double> d(3, 4);
    d.normalise();
    EXPECT_DOUBLE_EQ(d.x, 0.6);
    EXPECT_DOUBLE_EQ(d.y, 0.8);
    vector2t_t<double> z;
    z.normalise();
    EXPECT_EQ(z, (vector2t_t<double>(0, 0)));
    vector2t_t<double> turned(1, 2);
    // Goes the other way from Vec2::Turn: (x, y) becomes (y, -x). Replacing one vector type by the
    // other would reverse the turn.
    turned.turn();
    EXPECT_EQ(turned, (vector2t_t<double>(2, -1)));
    EXPECT_EQ(vector2t_t<int>(1, 2).distance_sqr(vector2t_t<int>(4, 6)), 25);
    EXPECT_DOUBLE_EQ(vector2t_t<double>(1, 2).distance(vector2t_t<double>(4, 6)), 5.0);
    // The minus sign applies first: (-1, 2), then 1 is taken from both components.
    EXPECT_EQ(-vector2t_t<int>(1, -2) - 1, (vector2t_t<int>(-2, 1)));
    vector2t_t<double> nan(std::nan(""), 0);
    // Equality follows floating-point comparison, so a vector holding NaN differs even from
    // itself.
    EXPECT_FALSE(nan == nan);
}
} // namespace
