// CSize, CPoint and CRect: the exclusive right and bottom edges, emptiness, intersection and union, moves, and
// that the classes pass where the plain records are asked.
#include "winshim/geometry.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

// Equal sizes let arrays and pointers of the classes be handed to code that expects the plain
// records.
static_assert(sizeof(CRect) == sizeof(RECT) && sizeof(CPoint) == sizeof(POINT) && sizeof(CSize) == sizeof(SIZE),
              "the classes add no fields to the records");

// Found by argument lookup, so failures print rectangles readably.
static std::ostream& operator<<(std::ostream& os, const RECT& r)
{
    return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace
{
// A function written against the plain records.
void SetToUnitAt(LPRECT out, LONG value)
{
    // A value of 7 gives (7, 7, 8, 8), which is one unit wide and high because the right and
    // bottom edges are exclusive.
    out->left = out->top = value;
    out->right = out->bottom = value + 1;
}
} // namespace

TEST(PointRect, PointAndSizeArithmetic)
{
    CPoint p(3, 4);
    CSize s(10, 20);
    EXPECT_EQ(p + s, CPoint(13, 24));
    EXPECT_EQ(p - s, CPoint(-7, -16));
    EXPECT_EQ(CPoint(13, 24) - p, CSize(10, 20)); // point minus point is a size
    EXPECT_EQ(-p, CPoint(-3, -4));
    // (3, 4) plus (10, 20) is (13, 24); taking off (1, 1) leaves (12, 23), which the Offset below
    // brings back to the origin.
    p += s;
    p -= CPoint(1, 1);
    EXPECT_EQ(p, CPoint(12, 23));
    p.Offset(-12, -23);
    EXPECT_EQ(p, CPoint());
    EXPECT_NE(p, CPoint(0, 1));
    EXPECT_EQ(s + CSize(1, 2), CSize(11, 22));
    EXPECT_EQ(-s, CSize(-10, -20));

    POINT raw = {5, 6};
    CPoint fromRaw(raw);
    EXPECT_EQ(fromRaw.x, 5);
    EXPECT_EQ(fromRaw.y, 6);
    EXPECT_EQ(CSize().cx, 0);
}

TEST(PointRect, RectMeasures)
{
    // The two flags differ: null means that all four edges are zero, empty means that the width or
    // the height is zero or negative.
    struct Case
    {
        CRect r;
        int width, height;
        bool empty, null;
    };
    // (0, 0, 5, 0) is empty but not null, because its right edge is 5. The reversed rectangle
    // reports its width as -10 and is not clamped to zero. A null record pointer builds the zero
    // rectangle.
    const std::vector<Case> cases = {
        {CRect(), 0, 0, true, true},
        {CRect(1, 2, 11, 22), 10, 20, false, false},
        {CRect(0, 0, 5, 0), 5, 0, true, false},
        {CRect(10, 0, 0, 10), -10, 10, true, false}, // the wrong way round counts as empty
        {CRect(CPoint(2, 3), CSize(4, 5)), 4, 5, false, false},
        {CRect(CPoint(2, 3), CPoint(4, 5)), 2, 2, false, false},
        {CRect(static_cast<LPCRECT>(nullptr)), 0, 0, true, true},
    };
    for (const Case& c : cases)
    {
        // Prints the rectangle through the operator<< above, so a failure names the case.
        SCOPED_TRACE(::testing::Message() << c.r);
        EXPECT_EQ(c.r.Width(), c.width);
        EXPECT_EQ(c.r.Height(), c.height);
        EXPECT_EQ(c.r.Size(), CSize(c.width, c.height));
        EXPECT_EQ(c.r.IsRectEmpty(), c.empty);
        EXPECT_EQ(c.r.IsRectNull(), c.null);
    }
    const CRect r(-4, 10, 5, 21);
    EXPECT_EQ(r.TopLeft(), CPoint(-4, 10));
    EXPECT_EQ(r.BottomRight(), CPoint(5, 21));
    // Halves are dropped: (-4 + 5) / 2 gives 0 and (10 + 21) / 2 gives 15.
    EXPECT_EQ(r.CenterPoint(), CPoint(0, 15));
}

TEST(PointRect, PtInRectTakesLeftAndTopButNotRightAndBottom)
{
    const CRect r(10, 20, 30, 40);
    struct Case
    {
        CPoint p;
        bool inside;
    };
    // (29, 39) is the last point inside; x = 30 or y = 40 alone is enough to be outside.
    const std::vector<Case> cases = {
        {{15, 25}, true}, {{10, 20}, true},  {{29, 39}, true},  {{30, 25}, false},   {{15, 40}, false},
        {{9, 25}, false}, {{15, 19}, false}, {{30, 40}, false}, {{-15, -25}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.p.x << "," << c.p.y);
        EXPECT_EQ(r.PtInRect(c.p), c.inside);
    }
    // The point meets the left edge, but 5 is not less than the right edge, also 5.
    EXPECT_FALSE(CRect(5, 5, 5, 10).PtInRect(CPoint(5, 5))); // an empty rectangle holds no point
}

TEST(PointRect, IntersectAndUnion)
{
    struct Case
    {
        const char* name;
        CRect a, b;
        bool intersects;
        CRect intersection;
        bool unites;
        CRect unionRect;
    };
    // Touching edges share no point because x = 10 lies outside the first rectangle. A union
    // ignores an empty operand: in "other_empty", taking the outermost edges of both would give
    // (1, 2, 40, 60) in place of (1, 2, 3, 4). Two empty operands give the zero rectangle and a
    // false result.
    const std::vector<Case> cases = {
        {"overlap", {0, 0, 10, 10}, {5, 5, 15, 15}, true, {5, 5, 10, 10}, true, {0, 0, 15, 15}},
        {"contained", {0, 0, 10, 10}, {2, 3, 4, 5}, true, {2, 3, 4, 5}, true, {0, 0, 10, 10}},
        {"edges_touch", {0, 0, 10, 10}, {10, 0, 20, 10}, false, {}, true, {0, 0, 20, 10}},
        {"apart", {0, 0, 1, 1}, {5, 5, 6, 6}, false, {}, true, {0, 0, 6, 6}},
        {"one_empty", {0, 0, 10, 10}, {3, 3, 3, 8}, false, {}, true, {0, 0, 10, 10}},
        {"other_empty", {50, 50, 40, 60}, {1, 2, 3, 4}, false, {}, true, {1, 2, 3, 4}},
        {"both_empty", {0, 0, 0, 0}, {7, 7, 7, 7}, false, {}, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts out non-zero, so a call without a result must clear it itself to pass.
        CRect r(99, 99, 100, 100);
        EXPECT_EQ(r.IntersectRect(&c.a, &c.b), c.intersects);
        EXPECT_EQ(r, c.intersection);
        EXPECT_EQ(r.UnionRect(&c.a, &c.b), c.unites);
        EXPECT_EQ(r, c.unionRect);
        EXPECT_EQ(c.a & c.b, c.intersection);
        EXPECT_EQ(c.a | c.b, c.unionRect);
    }
    // The result may be one of the operands.
    CRect r(0, 0, 10, 10);
    const CRect other(5, -5, 20, 5);
    // The output is also the first operand, so its edges must be read before they are overwritten.
    // The larger left and top and the smaller right and bottom give (5, 0, 10, 5).
    EXPECT_TRUE(r.IntersectRect(&r, &other));
    EXPECT_EQ(r, CRect(5, 0, 10, 5));
    // r now lies wholly within other, so the union equals other.
    EXPECT_TRUE(r.UnionRect(&other, &r));
    EXPECT_EQ(r, other);
    // A missing operand counts as no intersection, and the output is still cleared.
    EXPECT_FALSE(r.IntersectRect(&r, nullptr));
    EXPECT_TRUE(r.IsRectNull());
}

TEST(PointRect, MovesAndNormalize)
{
    // Both axes are reversed: 10 and 0 swap, and so do 20 and 5. A second call finds them in order
    // and changes nothing.
    CRect r(10, 20, 0, 5);
    r.NormalizeRect();
    EXPECT_EQ(r, CRect(0, 5, 10, 20));
    r.NormalizeRect();
    EXPECT_EQ(r, CRect(0, 5, 10, 20));

    r.OffsetRect(3, -5);
    EXPECT_EQ(r, CRect(3, 0, 13, 15));
    // Adding (-3, 0) gives (0, 0, 10, 15); taking off (0, 1) then moves both top and bottom up by
    // one.
    r += CPoint(-3, 0);
    r -= CSize(0, 1);
    EXPECT_EQ(r, CRect(0, -1, 10, 14));
    r.InflateRect(2, 1);
    EXPECT_EQ(r, CRect(-2, -2, 12, 15));
    // Four separate insets for left, top, right and bottom: -2 + 1, -2 + 2, 12 - 3 and 15 - 4.
    r.DeflateRect(1, 2, 3, 4);
    EXPECT_EQ(r, CRect(-1, 0, 9, 11));
    r.MoveToXY(100, 200);
    EXPECT_EQ(r, CRect(100, 200, 110, 211)); // size kept
    r.MoveToX(0);
    r.MoveToY(0);
    EXPECT_EQ(r, CRect(0, 0, 10, 11));
    EXPECT_EQ(r + CPoint(1, 1), CRect(1, 1, 11, 12));
    EXPECT_EQ(r - CSize(1, 2), CRect(-1, -2, 9, 9));

    SetToUnitAt(r, 7); // converts to LPRECT
    EXPECT_EQ(r, CRect(7, 7, 8, 8));
    RECT raw = r;
    EXPECT_TRUE(r.EqualRect(&raw));
    EXPECT_FALSE(r.EqualRect(nullptr));
}
