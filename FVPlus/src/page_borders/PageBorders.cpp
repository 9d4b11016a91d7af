// The page-border search: the page corners that the pipeline reports become one or two page rectangles in the
// corrected image, tightened to its content and to the border lines found next to them.
#include "PageBorders.h"

#include "BorderLines.h"
#include "base/FvTrace.h"
#include "numerics/saturate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace
{
typedef std::vector<std::vector<Point>> Corners;

// min of the pair, or the other one when that is 0 (a 0 counts as missing).
double Present(double a, double b)
{
    // The caller has made the coordinates non-negative, so a missing 0 is the minimum whenever
    // there is one. Present(0, 120) gives 120, Present(80, 120) gives 80, and two missing values
    // give 0.
    const double m = std::min(a, b);
    return m == 0 ? std::max(a, b) : m;
}

// The five-point form of one page from corners j and j + 1 of both lists.
Corners PageForm(Corners& c, int j)
{
    std::vector<Point>& U = c[0];
    std::vector<Point>& L = c[1];
    const int k = j + 1;
    // A missing corner's 0 cannot win a maximum, so only the minima go through Present. Upper
    // corners (100, 50), (900, 60) and lower corners (110, 1200), (0, 0) give the box x 100 to
    // 900, y 50 to 1200.
    const double maxY = std::max({U[j].y, U[k].y, L[j].y, L[k].y});
    const double minY = std::min(Present(U[j].y, L[j].y), Present(U[k].y, L[k].y));
    const double maxX = std::max({U[j].x, U[k].x, L[j].x, L[k].x});
    const double minX = std::min(Present(U[j].x, L[j].x), Present(U[k].x, L[k].x));
    // The box is written back into the caller's lists, and the form below is built from these
    // squared corners.
    U[j].x = L[j].x = minX;
    U[k].x = L[k].x = maxX;
    U[j].y = U[k].y = minY;
    L[j].y = L[k].y = maxY;
    Corners form(2);
    for (int list = 0; list < 2; ++list)
    {
        const std::vector<Point>& X = c[size_t(list)];
        const Point middle(X[j].x + std::fabs((X[j].x - X[k].x) / 2), X[j].y);
        // Points 0 and 4 are the outer edges, 2 is the middle, and 1 and 3 start on the edges and
        // later take the borders found. For x 100 to 900 the row is 100, 100, 500, 900, 900.
        form[size_t(list)] = {X[j], X[j], middle, X[k], X[k]};
    }
    return form;
}

void SetY(std::vector<Point>& list, double y, size_t count)
{
    for (size_t i = 0; i < count && i < list.size(); ++i)
        list[i].y = y;
}

struct page_t
{
    // Stays all zero for a page that no search fills, and the record at the end is still written
    // from it.
    int top = 0, bottom = 0, left = 0, right = 0;
};

void Order(RECT& r)
{
    if (r.right < r.left)
        std::swap(r.left, r.right);
    if (r.bottom < r.top)
        std::swap(r.top, r.bottom);
}
} // namespace

// Flag bit 1 means one page and bit 2 two pages; bits 4 and 8 mark the first or second page during
// a search, and 0 means that no layout is known. The result holds the top corners in list 0 and
// the bottom corners in list 1, both empty when an image is absent. The corners come by value, so
// the edits here stay local.
std::vector<std::vector<CPoint>> PageBorderSearch::PageBorders(std::vector<std::vector<Point>> corners, unsigned flags)
{
    std::vector<std::vector<CPoint>> out(2);
    if (!m_pRectifiedImg || !m_pInputImg)
        return out;
    // Must come before the references below, because a resize can move the lists.
    corners.resize(2);
    std::vector<Point>& U = corners[0];
    std::vector<Point>& L = corners[1];
    const unsigned S = BorderScanType();
    const bool M = m_bCurvesEdited;
    // The search lengths below are pixels at 300 dpi; at 600 dpi s is 2 and 400 * s becomes 800.
    const double s = m_pInputImg->res_dpi / 300.0;
    const int W = m_pRectifiedImg->width, H = m_pRectifiedImg->height;
    const int Win = m_pInputImg->width, Hin = m_pInputImg->height;

    // 1. - 3. Layout, short lists, absolute coordinates.
    if (S == 129 || (U.size() == 2 && L.size() == 2))
        flags |= 1;
    else if (S > 127 || (U.size() == 4 && L.size() == 4))
        flags |= 2;
    for (std::vector<Point>* list : {&U, &L})
        if (list->size() < 2)
        {
            list->resize(2);
            (*list)[1] = Point();
        }
    for (std::vector<Point>* list : {&U, &L})
    {
        for (Point& p : *list)
            p = Point(std::fabs(p.x), std::fabs(p.y));
        // Keeps the first page's right corner from passing the second page's left one: x values
        // 1520 and 1500 both become 1500.
        if (list->size() == 4 && (*list)[1].x > (*list)[2].x)
            (*list)[1].x = (*list)[2].x;
    }

    // 4. Five-point forms of the one or two pages.
    const int n = (flags & 1) ? 1 : 2;
    Corners form[2];
    if (flags != 0)
    {
        // A list shorter than its form needs is padded with missing corners.
        for (std::vector<Point>* list : {&U, &L})
            if (list->size() < size_t(2 * n))
                list->resize(size_t(2 * n));
        for (int p = 0; p < n; ++p)
            form[p] = PageForm(corners, 2 * p);
        if (n == 1)
            corners = form[0];
    }

    // 5. The page loop.
    page_t pages[2];
    // The working outline. After the loop it holds the page searched last, page 0; without a
    // layout it is still the caller's corners, and step 6 works on it.
    Corners C = corners;
    if (flags != 0)
    {
        // True when the widths of the two pages differ by more than 1000 pixels, not scaled by
        // resolution: 2400 and 1300 qualify, 2400 and 1500 do not.
        const bool wide = n == 2 && std::fabs(std::fabs(form[0][0][3].x - form[0][0][1].x) -
                                              std::fabs(form[1][0][3].x - form[1][0][1].x)) > 1000;
        // Page 1 goes first because its left border can set where page 0 looks for its right
        // border.
        for (int k = n - 1; k >= 0; --k)
        {
            if (n == 2)
            {
                C = form[k];
                // Set afresh for each page, so the page bit of the previous pass is dropped. Only
                // a wide pair has its page bit during the top and bottom searches; otherwise it is
                // added just before the side searches.
                flags = wide ? (k == 0 ? 2u + 4u : 2u + 8u) : 2u;
            }
            else
                C = corners;
            std::vector<Point>& CU = C[0];
            std::vector<Point>& CL = C[1];
            CheckCornersArea(C);
            int a = trunc_int(400 * s), b = trunc_int(700 * s);
            if (S == 128)
                a = b = trunc_int(300 * s);
            else if (S == 129)
            {
                a = trunc_int(200 * s);
                b = trunc_int(300 * s);
            }
            // A search result of 0 means that no line was found, and the edge set by
            // CheckCornersArea then stands.
            int top = TopOrBottomBorders(C, a, b, flags, true);
            int bottom = TopOrBottomBorders(C, trunc_int(200 * s), trunc_int(200 * s), flags, false);
            if (top != 0)
                SetY(CU, top, 5);
            else
                top = trunc_int(CU[0].y);
            if (bottom != 0)
                SetY(CL, bottom, 5);
            else
                bottom = trunc_int(CL[0].y);
            if (n == 2)
                flags |= k == 0 ? 4u : 8u;

            a = trunc_int(75 * s);
            b = trunc_int(400 * s);
            if (S == 129)
            {
                // Half of the gap between points 0 and 1 plus 75 * s, but at least 75 * s. At 300
                // dpi, points at 100 and 325 give (225 + 75) / 2 = 150, and point 1 moves to 100 +
                // 149 = 249.
                a = std::max(trunc_int(std::fabs((std::fabs(CU[0].x - CU[1].x) + 75 * s) / 2)), trunc_int(75 * s));
                CU[1].x = CL[1].x = CU[0].x + (a - 1);
            }
            int left = LeftOrRightBorders(C, a, b, flags, true);
            if (S == 129)
            {
                a = std::max(trunc_int(std::fabs((std::fabs(CU[4].x - CU[3].x) + 75 * s) / 2)), trunc_int(75 * s));
                CU[3].x = CL[3].x = CU[4].x - (a - 1);
            }
            int right = LeftOrRightBorders(C, a, b, flags, false);
            if (left != 0)
                CU[1].x = CL[1].x = left;
            else
            {
                // Without a left border, the second page of a wide pair keeps its point 1;
                // otherwise the border falls back to the outer edge.
                if (wide && k != 0)
                    CL[1].x = CU[1].x;
                else
                    CU[1].x = CL[0].x = CL[1].x = CU[0].x;
                left = trunc_int(CL[1].x);
            }
            if (right != 0)
                CU[3].x = CL[3].x = right;
            else
            {
                CU[3].x = CL[3].x = CL[4].x = CU[4].x;
                right = trunc_int(CL[3].x);
            }
            pages[k] = {top, bottom, left, right};

            if (n == 2 && k == 1 && S == 130)
            {
                // The left page starts its right-border search 200 pixels before the right page's left border.
                const int l1 = pages[1].left;
                Corners& leftForm = form[0];
                // These edits go into form[0], which the next pass copies into C. With a border at
                // 1600 and point 3 at 1300 in a wide pair, the outer edge becomes 1600 and point 3
                // becomes 1400.
                if (std::abs(l1 - trunc_int(leftForm[0][3].x)) > 200 && wide)
                    leftForm[0][4].x = leftForm[1][4].x = l1;
                leftForm[0][3].x = leftForm[1][3].x = l1 - 200;
            }
        }
    }

    // 6. / 7. The book split at its middle point, or a manually edited outline.
    if ((S <= 127 && !M) || M)
    {
        std::vector<Point>& CU = C[0];
        std::vector<Point>& CL = C[1];
        // Shorter lists have no middle or inner points to search from, so pages keeps what it had.
        if (CU.size() >= 5 && CL.size() >= 5)
        {
            int lim0 = 0, lim1 = 0;
            if (M)
            {
                for (std::vector<Point>& list : C)
                    for (Point& p : list)
                        p = Point(std::clamp(p.x, 1.0, double(W - 2)), std::clamp(p.y, 1.0, double(H - 2)));
                GetRectifiedLimit4Yaxis(lim0, lim1);
                // The search for an edited outline starts at the y limits of the page curves
                // instead of the heights of the corners.
                SetY(CU, lim0, CU.size());
                SetY(CL, lim1, CL.size());
                const int top = TopOrBottomBorders(C, trunc_int(100 * s), trunc_int(50 * s), flags, true);
                const int bottom = TopOrBottomBorders(C, trunc_int(100 * s), trunc_int(50 * s), flags, false);
                if (top != 0)
                    SetY(CU, top, CU.size());
                if (bottom != 0)
                    SetY(CL, bottom, CL.size());
            }
            else
            {
                CheckCornersArea(C);
                GetRectifiedLimit4Yaxis(lim0, lim1);
                // The search height is the distance from the outline's top to the upper limit: a
                // top at 180 and a limit of 60 give 120 pixels.
                const int top =
                    TopOrBottomBorders(C, trunc_int(300 * s), trunc_int(std::fabs(CU[0].y - lim0)), flags, true);
                const int bottom = TopOrBottomBorders(C, trunc_int(300 * s), trunc_int(200 * s), flags, false);
                if (top != 0)
                    SetY(CU, top, 5);
                if (bottom != 0)
                    SetY(CL, bottom, 5);
            }
            const int left = LeftOrRightBorders(C, trunc_int(100 * s), trunc_int(300 * s), flags, true);
            const int right = LeftOrRightBorders(C, trunc_int(100 * s), trunc_int(300 * s), flags, false);
            if (left != 0)
                CU[1].x = CL[1].x = left;
            if (right != 0)
                CU[3].x = CL[3].x = right;
            // Both pages take the middle point as their shared edge, replacing whatever the loop
            // stored. Borders at 100 and 1900 with the middle at 1000 give 100 to 1000 and 1000 to
            // 1900.
            pages[0] = {trunc_int(CU[1].y), trunc_int(CL[1].y), trunc_int(CU[1].x), trunc_int(CU[2].x)};
            pages[1] = {trunc_int(CU[3].y), trunc_int(CL[3].y), trunc_int(CU[2].x), trunc_int(CU[3].x)};
        }
    }

    // 8. - 11. The record.
    RECT* rects = m_results.pPageLocation;
    for (int p = 0; p < 2; ++p)
    {
        RECT& r = rects[p];
        r = {pages[p].left, pages[p].top, pages[p].right, pages[p].bottom};
        // Ordering comes before clipping, which tests top and left against 0 and bottom and right
        // against the image size.
        Order(r);
        if (r.top < 0)
            r.top = 0;
        if (r.bottom >= Hin)
            r.bottom = Hin - 1;
        if (r.left < 0)
            r.left = 0;
        if (r.right >= Win)
            r.right = Win - 1;
    }
    m_results.nFoundPages = (flags & 1) ? 1 : 2;
    OutputDebugStringA(m_results.nFoundPages == 1 ? "FV+: Found 1 page" : "FV+: Found 2 pages");
    // Page 0 of the record is the left one, which the overlap test and the corner output below
    // rely on.
    if (m_results.nFoundPages == 2 && rects[0].left > rects[1].left)
        std::swap(rects[0], rects[1]);
    for (int p = 0; p < m_results.nFoundPages; ++p)
    {
        RECT& r = rects[p];
        Order(r);
        if (p == 0)
        {
            // A page without width gets one pixel, the first page towards the left if there is
            // room: 40 to 40 becomes 39 to 40, and 0 to 0 becomes 0 to 1. The second page grows
            // the other way, to the right.
            if (r.right == r.left)
                (r.left > 0 ? r.left : r.right) += r.left > 0 ? -1 : 1;
            if (r.bottom == r.top)
                (r.top > 0 ? r.top : r.bottom) += r.top > 0 ? -1 : 1;
        }
        else
        {
            if (r.right == r.left)
                (r.right < Win - 2 ? r.right : r.left) += r.right < Win - 2 ? 1 : -1;
            if (r.bottom == r.top)
                (r.bottom < Hin - 2 ? r.bottom : r.top) += r.bottom < Hin - 2 ? 1 : -1;
        }
    }
    // Exchanging the two edges removes an overlap: a right edge of 1020 and a left edge of 1000
    // become 1000 and 1020, leaving a gap between the pages.
    if (m_results.nFoundPages > 1 && rects[0].right > rects[1].left)
        std::swap(rects[0].right, rects[1].left);

    // 12. / 13. The corners of the found pages.
    for (int p = 0; p < m_results.nFoundPages; ++p)
    {
        const RECT& r = rects[p];
        // In a book split without a known layout the pages share the middle edge, so the second
        // page's left corners are left out and each list has three points instead of four.
        if (!(flags == 0 && p > 0))
        {
            out[0].push_back(CPoint(r.left, r.top));
            out[1].push_back(CPoint(r.left, r.bottom));
        }
        out[0].push_back(CPoint(r.right, r.top));
        out[1].push_back(CPoint(r.right, r.bottom));
    }
    if (m_results.nFoundPages >= 1)
        FvTrace("FV+: Page 1 data: left: %d right: %d top: %d bottom: %d", rects[0].left, rects[0].right, rects[0].top,
                rects[0].bottom);
    return out;
}

// Moves the outer edges inward to the first non-black pixel, along one middle row and then one
// middle column. Lists with fewer than five points are left as they are.
void PageBorderSearch::CheckCornersArea(std::vector<std::vector<Point>>& corners)
{
    if (corners.size() < 2 || corners[0].size() < 5 || corners[1].size() < 5 || !m_pRectifiedImg ||
        !m_pRectifiedImg->pImg)
        return;
    std::vector<Point>& U = corners[0];
    std::vector<Point>& L = corners[1];
    const IMG& t = *m_pRectifiedImg;
    const int W = t.width, H = t.height;
    // Keeps the points one pixel inside the image. std::clamp needs its lower bound not above its
    // upper one, so the image must be at least 3 pixels wide and high.
    auto limit = [&] {
        for (std::vector<Point>& list : corners)
            for (Point& p : list)
                p = Point(std::clamp(p.x, 1.0, double(W - 2)), std::clamp(p.y, 1.0, double(H - 2)));
    };
    auto content = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= W || y >= H)
            return false;
        const unsigned char* p = t.pImg + size_t(t.pixelpitch) * x + size_t(t.effLinePitch) * y;
        for (int c = 0; c < std::min(t.numColorChannels == 1 ? 1 : 3, t.pixelpitch); ++c)
            if (p[c] != 0)
                return true;
        return false;
    };
    limit();

    const int ym = trunc_int(U[0].y + trunc_int(std::fabs(L[0].y - U[0].y) / 2.0));
    int x = trunc_int(U[0].x + 2.0);
    // The middle point bounds the walk, so a black row ends it one pixel past the middle.
    while (!content(x, ym) && !(x > U[2].x))
        ++x;
    if (1 < x && x < W - 2)
        U[0].x = L[0].x = x;
    x = trunc_int(U[4].x - 2.0);
    while (!content(x, ym) && !(x < U[2].x))
        --x;
    if (1 < x && x < W - 2)
        U[4].x = L[4].x = x;

    // The outer edges may have moved past the inner points, which are pulled along to keep the
    // five x values in order.
    if (U[0].x > U[1].x)
        U[1].x = L[1].x = U[0].x;
    if (U[3].x > U[4].x)
        U[3].x = L[3].x = U[4].x;

    // Uses the edges just found, so the sides must be settled before this column is chosen. Edges
    // at 100 and 900 give column 500.
    const int xm = trunc_int(U[0].x + trunc_int(std::fabs(U[0].x - U[4].x) / 2.0));
    int y = trunc_int(U[0].y);
    while (!content(xm, y) && !(y > L[0].y))
        ++y;
    if (1 < y && y < H - 2)
        SetY(U, y, 5);
    y = trunc_int(L[0].y);
    while (!content(xm, y) && !(y < U[0].y))
        --y;
    if (1 < y && y < H - 2)
        SetY(L, y, 5);

    limit();
    if (BorderScanType() == 3)
    {
        // For this scan type the inner points start exactly on the tightened outer edges.
        U[1].x = U[0].x;
        L[1].x = L[0].x;
        U[3].x = U[4].x;
        L[3].x = L[4].x;
    }
}
