// The support grids of the rectification: one node list per page from its upper and lower edge curve.
#include "Rectification.h"

#include "base/FvTrace.h"
#include "numerics/saturate.h"

#include "libkesp/numeric.h"

#include "heborn/IHeborn.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <utility>

// Output of ComputeGrid, one list per page. It appends to them and empties a list only when no
// cross line was completed, so entries of an earlier run stay in front.
std::vector<supp_sd_t> g_support_left;
std::vector<supp_sd_t> g_support_right;
// Tells ComputeGrid whether a first target line exists: 0 makes it use the straight template, 1
// makes it continue from the previous line.
int inital = 0;
int rotAT = 0;

// Static, so one pair of profiles serves all instances: index 0 is left, index 1 is right.
// Constructing from an image or destroying any instance empties both.
std::vector<double> Rectification::m_CorrectFactor[2];
bool Rectification::is3DShading = false;
unsigned char* Rectification::m_OrigIMGBYTE = nullptr;

namespace
{
constexpr int kLastNode = Rectification::kNodes - 1; // 170: on curve 1
constexpr double kDivisions = 170.0;

// Point k of 170 equal steps from start to end. For a line from (0, 0) to (0, 340) the step is 2,
// and k = 85 gives (0, 170).
Point Node(const Point& start, const Point& end, int k)
{
    const Point d = end - start;
    return start + d.Normalize() * (k * (d.getLength() / kDivisions));
}

// A cross line worked out once for all its nodes: node k is Node(start, end, k).
struct SCrossLine
{
    Point start, unit;
    double step = 0.0;

    SCrossLine(const Point& from, const Point& to) : start(from)
    {
        const Point d = to - from;
        unit = d.Normalize();
        step = d.getLength() / kDivisions;
    }
    Point At(int k) const
    {
        return start + unit * (k * step);
    }
};

// The same on the 3-D page surface: a line from curve 0 to curve 1, as Distance3D measures between two of them.
struct SCrossLine3D
{
    P3D start, d;

    SCrossLine3D(const P3D& from, const P3D& to) : start(from), d(to - from)
    {
    }
    P3D At(double t) const
    {
        return start + d * t;
    }
};
} // namespace

Rectification::Rectification() = default;

// Borrows the image and its pixel buffer without copying, so both must outlive their use in
// CellRectification.
Rectification::Rectification(const IMG& image) : m_pImage(&image)
{
    m_OrigIMGBYTE = image.pImg;
    m_corners.resize(2);
    is3DShading = false;
    m_CorrectFactor[0].clear();
    m_CorrectFactor[1].clear();
}

Rectification::~Rectification()
{
    m_CorrectFactor[0].clear();
    m_CorrectFactor[1].clear();
}

void Rectification::SetLeftAndRightCurvatur(const CurveSet& left, const CurveSet& right)
{
    m_leftCurves = left;
    m_rightCurves = right;
}

// Expects an array of at least two curves and copies both, so the caller's vectors may change
// afterwards.
void Rectification::ConvertSourceCurve2TargetCurev(const std::vector<Point>* curves, bool left)
{
    CurveSet set{curves[0], curves[1]};
    (left ? m_leftCurves : m_rightCurves) = std::move(set);
}

void Rectification::SetMinXmaxX(const int& minX, const int& maxX)
{
    m_minX = minX;
    m_maxX = maxX;
}

void Rectification::SetFolder(bool folder)
{
    m_bFolder = folder;
}

// The object stays the caller's: the destructor here does not delete it.
void Rectification::SetHeborn(IHeborn* heborn)
{
    m_pHeborn = heborn;
}

// Copies the profile into the shared slot of the page; a null pointer empties that slot.
void Rectification::SetCorrectFactor(std::vector<double>*& profile, bool right)
{
    std::vector<double>& target = m_CorrectFactor[right ? 1 : 0];
    if (profile)
        target = *profile;
    else
        target.clear();
}

// Values outside -1 to 1 become 0, no turn. ComputeGrid relies on this, since it tests partly the
// sign and partly for exactly 1.
void Rectification::SetRotationType(int type)
{
    m_rotationType = (type >= -1 && type <= 1) ? type : 0;
}

// Hands the page's 2-D curves to the page-height object and then fetches the 3-D ones; the curves
// must be set first. Without the folder flag or the object, the 3-D pointers stay as they were.
void Rectification::PreProcessing3DHeborn(int, int, std::vector<std::vector<Point>>* curves, bool left)
{
    if (!m_bFolder || !m_pHeborn)
        return;
    if (left)
    {
        m_pHeborn->SetLeft2DCurve(&curves);
        m_pHeborn->GetLeft3DCurve(m_pLeft3D);
    }
    else
    {
        m_pHeborn->SetRight2DCurve(&curves);
        m_pHeborn->GetRight3DCurve(m_pRight3D);
    }
}

void Rectification::ComputeRectificationGRids_ext(std::vector<std::vector<Point>>*, IMG& target, double, bool left,
                                                  bool)
{
    rotAT = m_rotationType;
    ComputeGrid(target, left, true);
}

// Runs the grid without storing: supports and corners stay untouched, but the 3-D curves may be
// fetched and inital is changed.
void Rectification::ComputeRectificationGRids_ext(IMG& target, double, bool left, bool)
{
    OutputDebugStringA("---------------------------- ComputeRectificationGRids_ext");
    ComputeGrid(target, left, false);
}

// Walks the cross lines between the two edge curves, 171 nodes each, and pairs each source node
// with a flattened target. The first target line is a straight vertical template; each later one
// is the previous line shifted sideways by the distance between neighbouring source lines, so a
// node's row stays level and the page width unrolls. Office types from 128 up also get turned and
// clamped targets, and types above 3 record page corners.
void Rectification::ComputeGrid(IMG& target, bool left, bool store)
{
    const int W = target.width, H = target.height;
    CurveSet& set = left ? m_leftCurves : m_rightCurves;
    std::vector<supp_sd_t>& out = left ? g_support_left : g_support_right;
    const bool office129 = m_office == 129, office128 = m_office == 128;
    const int rot = m_rotationType;

    std::vector<Point> A, B; // corners of the office scan types
    // Exchanges the two corners only for turn type 1, and does nothing while fewer than two are
    // present.
    auto swapIfTurned = [rot](std::vector<Point>& list) {
        if (list.size() >= 2 && rot == 1)
            std::swap(list[0], list[1]);
    };
    Point savedFirst, savedLast;
    double sx = 0.0, sy = 0.0; // office shift
    int completed = 0;
    bool stopped = false;

    if (m_bFolder && set.size() >= 2 && !set[0].empty() && !set[1].empty())
    {
        // Must come before the 3-D pointers are read below. The call also gets a non-const pointer
        // to set, so the curve references are bound only after it.
        if (m_processing & 4)
            PreProcessing3DHeborn(W, H, &set, left);
        const std::vector<Point>& c0 = set[0];
        const std::vector<Point>& c1 = set[1];

        Point templ[kNodes];
        const double len0 = (c1[0] - c0[0]).getLength();
        // With len0 = 340 and a start at y = 100, the nodes lie 2 apart from y = 100 to y = 440,
        // all at the x of the first point of curve 0.
        for (int k = 0; k < kNodes; ++k)
            templ[k] = Point(c0[0].x, c0[0].y + k * len0 / kDivisions);

        const size_t n = std::min(c0.size(), c1.size());
        // The left page unrolls towards smaller x, the right page towards larger x.
        const double sign = left ? -1.0 : 1.0;
        std::vector<Point> prev, lineTargets;
        // The 3-D curves of the page when the page-height object delivered usable ones (as Distance3D takes them).
        const Curve3DSet* curves3D = left ? m_pLeft3D : m_pRight3D;
        const bool have3D = m_pHeborn && curves3D && curves3D->size() >= 2;
        inital = 0;
        // Each line needs its successor for the distance, so n curve points give at most n - 1
        // target lines, and a single point gives none.
        for (size_t i = 0; i + 1 < n && !stopped; ++i)
        {
            lineTargets.clear();
            const SCrossLine lineP(c0[i], c1[i]), lineQ(c0[i + 1], c1[i + 1]);
            const size_t next = i + 1;
            // The 3-D curves may be shorter than the 2-D ones; from there on the flat distance is
            // used.
            const bool line3D = have3D && next < (*curves3D)[0].size() && next < (*curves3D)[1].size();
            const SCrossLine3D m0Line =
                line3D ? SCrossLine3D((*curves3D)[0][i], (*curves3D)[1][i]) : SCrossLine3D(P3D(), P3D());
            const SCrossLine3D m1Line =
                line3D ? SCrossLine3D((*curves3D)[0][next], (*curves3D)[1][next]) : SCrossLine3D(P3D(), P3D());
            for (int k = 0; k < kNodes; ++k)
            {
                const Point P = lineP.At(k);
                const Point Q = lineQ.At(k);
                const Point source = left ? Q : P;
                double dist = (Q - P).getLength();
                if (line3D)
                {
                    // The distance between the two lines at node k on the page surface.
                    const double t = k / kDivisions;
                    dist = (m1Line.At(t) - m0Line.At(t)).Length();
                }
                if (!store)
                    continue;

                Point T;
                if (inital == 0)
                {
                    // Worked out once from the template and then used for all nodes, so the turned
                    // page moves as a whole.
                    if (i == 0 && k == 0 && rot != 0)
                    {
                        const double L = (templ[kLastNode] - templ[0]).getLength();
                        const int cx = W / 2;
                        // Centres the turned page across the width: for W = 1000 and a template
                        // from y = 100 to 500, sx = 500 - 300 = 200. For the other direction sx
                        // starts at -200, and with H = 700 it is limited to -150.
                        if (rot > 0)
                            sx = cx - (templ[kLastNode].y - L / 2.0);
                        else
                        {
                            sx = (L / 2.0 - cx) + templ[0].y;
                            if (std::fabs(sx) > 0.5 * (W - H))
                                sx = -0.5 * (W - H);
                        }
                        // Puts the first target line at x = 100 once sy is subtracted; only the
                        // turn with rot > 0 uses it.
                        sy = templ[0].x - 100.0;
                    }
                    T = templ[k];
                }
                else if (size_t(k) < prev.size())
                    T = Point(prev[k].x + sign * dist, prev[k].y);

                const bool inside = 0 < T.x && T.x < W - 3 && 0 < T.y && T.y < H - 3;
                if (inside)
                    lineTargets.push_back(T);
                else if (office129)
                {
                    B.push_back(savedFirst);
                    B.push_back(savedLast);
                    swapIfTurned(B);
                    stopped = true;
                    break;
                }

                supp_sd_t support;
                support.source = libkesp::vector2t_t<double>(source.x, source.y);
                // These types keep the target as computed, even when it lies outside the image.
                if (m_office < 128)
                    support.target = libkesp::vector2t_t<double>(T.x, T.y);
                else
                {
                    double x = T.x, y = T.y;
                    if (rot < 0)
                    {
                        x = sx + (W - T.x);
                        y = T.y - sx;
                    }
                    else if (rot > 0)
                    {
                        x = T.x - sy;
                        y = (H - T.y) - sx;
                    }
                    // Values beyond the border move to 20 pixels inside it, while those already in
                    // range near 0 stay: for W = 1000, x = -5 becomes 20, 990 becomes 980 and 8
                    // remains 8.
                    if (x < 0)
                        x = 20;
                    else if (x > W - 20)
                        x = W - 20;
                    if (y < 0)
                        y = 20;
                    else if (y > H - 20)
                        y = H - 20;
                    support.target = libkesp::vector2t_t<double>(x, y);
                    if (office129)
                    {
                        // Corners of a turned page are kept with x and y exchanged, unlike the
                        // support target.
                        const Point c = rot != 0 ? Point(y, x) : Point(x, y);
                        if (i == 0)
                        {
                            // The first line supplies both start corners. The swap takes effect
                            // once, when the second of them has arrived.
                            if (k == 0 || k == kLastNode)
                            {
                                A.push_back(c);
                                swapIfTurned(A);
                            }
                        }
                        else if (k == 0)
                            savedFirst = c;
                        else
                            savedLast = c;
                    }
                }
                out.push_back(support);

                if (office128)
                {
                    // Later lines add their last node as well, but only the first two entries are
                    // read below: both ends of the first line, in coordinates before turn and
                    // clamp.
                    if ((i == 0 && k == 0) || k == kLastNode)
                        A.push_back(T);
                    // The last line processed has i = n - 2, so its two ends become the end
                    // corners.
                    if (i + 2 == n && (k == 0 || k == kLastNode))
                        B.push_back(T);
                }
            }
            if (stopped)
                break;
            prev.swap(lineTargets);
            inital = 1;
            ++completed;
        }
        if (store && !stopped && office129)
        {
            B.push_back(savedFirst);
            B.push_back(savedLast);
            swapIfTurned(B);
        }
    }
    // A run stopped at the border keeps the supports stored so far and leaves m_corners unchanged.
    if (!store || stopped)
        return;

    if (m_office > 3)
    {
        if (m_corners.size() < 2)
            m_corners.resize(2);
        std::vector<Point>& list0 = m_corners[0];
        std::vector<Point>& list1 = m_corners[1];
        // Without corners from the grid, the quarter points of the target stand in: for W = 1000,
        // x = 250 and x = 750.
        if (A.size() < 2)
        {
            list0.push_back(Point(W / 4, H / 4));
            list0.push_back(Point(W / 4, 3 * H / 4));
            list1.push_back(Point(3 * W / 4, H / 4));
            list1.push_back(Point(3 * W / 4, 3 * H / 4));
        }
        else
        {
            list0.push_back(A[0]);
            list0.push_back(A[1]);
            if (B.size() < 2)
            {
                list1.push_back(Point(3 * W / 4, H / 4));
                list1.push_back(Point(3 * W / 4, 3 * H / 4));
            }
            else
            {
                list1.push_back(B[0]);
                list1.push_back(B[1]);
                // A second end corner at (0, 0) is replaced: it takes the x of the first end
                // corner and the y of the second start corner.
                if (list1[1].x == 0 && list1[1].y == 0 && list1[0].x != 0)
                    list1[1] = Point(list1[0].x, list0[1].y);
            }
        }
    }
    // Covers missing curves and curves with a single point. It also drops entries that were in the
    // list before this call.
    if (completed == 0)
        out.clear();
}

// Draws the nodes of the cross lines into the image itself, writing the value 250 over its pixel
// data. The last curve point gets no line.
void Rectification::ComputeNotRectificationGrids(const std::vector<Point>* curves, IMG& image)
{
    if (!image.pImg || image.width <= 0 || image.height <= 0 || image.effLinePitch <= 0)
        return;
    const std::vector<Point>& c0 = curves[0];
    const std::vector<Point>& c1 = curves[1];
    const size_t m = std::min(c0.size(), c1.size());
    const long long size = (long long)image.effLinePitch * image.height;
    // The offset needs its own check although x and y are tested: for the pixel at (0, 0), pixel -
    // 1 is -1.
    auto mark = [&](long long offset) {
        if (offset >= 0 && offset < size)
            image.pImg[offset] = 250;
    };
    for (size_t i = 0; i + 1 < m; ++i)
        for (int k = 0; k < kNodes; ++k)
        {
            const Point p = Node(c0[i], c1[i], k);
            const int x = trunc_int(p.x), y = trunc_int(p.y);
            if (x < 0 || x >= image.width || y < 0 || y >= image.height)
                continue;
            const long long pixel = (long long)y * image.effLinePitch + (long long)x * image.pixelpitch;
            mark(pixel - 1);
            // The first line gets a second mark one byte after the pixel start, which sets it
            // apart from the others.
            if (i == 0)
                mark(pixel + 1);
        }
}

// Copies the page cell by cell straight into the target, without support lists. Each cell lies
// between two neighbouring cross lines and two neighbouring nodes; its origin advances by step per
// line and by 1/170 of the first line's length per node. The last five curve points start no cell,
// and the nodes end at 165.
void Rectification::ComputeRectificationGRids(const std::vector<Point>* curves, IMG& target, const double& step,
                                              const bool& mirrored, const bool&)
{
    const std::vector<Point>& c0 = curves[0];
    const std::vector<Point>& c1 = curves[1];
    if (c0.empty() || c1.empty())
        return;
    const size_t n = std::min(c0.size(), c1.size());
    const double len0 = (c1[0] - c0[0]).getLength();
    const double dir = mirrored ? -1.0 : 1.0;
    for (size_t i = 0; i + 5 < n; ++i)
        for (int k = 0; k <= 164; ++k)
        {
            const Point P = Node(c0[i], c1[i], k), Q = Node(c0[i + 1], c1[i + 1], k);
            const Point P1 = Node(c0[i], c1[i], k + 1), Q1 = Node(c0[i + 1], c1[i + 1], k + 1);
            Point cell[3] = {P, Q, P1};
            // The target is always filled from the origin towards larger x. With the origins
            // running to smaller x, the cell therefore has to start at the next line, so that its
            // columns keep their order.
            if (mirrored)
            {
                cell[0] = Q;
                cell[1] = P;
                cell[2] = Q1;
            }
            const Point origin(c0[0].x + double(i) * step * dir, c0[0].y + k * len0 / kDivisions);
            CellRectification(cell, origin, target);
        }
}

// Samples the source parallelogram spanned by cell[0], cell[1] and cell[2] in steps of one pixel
// and writes the samples unscaled from origin on. The fourth corner of the cell plays no part.
void Rectification::CellRectification(Point* cell, const Point& origin, IMG& target)
{
    // The source is the construction image; its pixels are read only where a whole 2 x 2 neighbourhood lies
    // inside it, and a three-channel target is written only inside its rows and columns.
    if (!m_pImage || !m_OrigIMGBYTE || !target.pImg || target.pixelpitch < 3)
        return;
    const IMG& src = *m_pImage;
    const int channels = std::min(3, src.numColorChannels);
    const Point u = cell[1] - cell[0], v = cell[2] - cell[0];
    const double lu = u.getLength(), lv = v.getLength();
    const Point uh = u.Normalize(), vh = v.Normalize();
    // Channel 1 is the reference; channels 0 and 2 get their own row from a factor and an offset
    // in m_matrix, which BookGeometry::ReadIniMatrix fills. With factor 0.001 and offset 0.5, y =
    // 1000 becomes row 1001. All zeros leave the three channels on the same row.
    const double a0 = m_matrix[2][1], b0 = m_matrix[2][2], a2 = m_matrix[1][1], b2 = m_matrix[1][2];
    const int H = target.height, W = target.width;
    Point sa = cell[0];
    // Rounding up and including the end makes neighbouring cells overlap rather than leave gaps: a
    // side of 2.3 gives four samples, 0 to 3.
    for (int a = 0; a <= int(std::ceil(lu)); ++a, sa = sa + uh)
    {
        Point s = sa;
        for (int b = 0; b <= int(std::ceil(lv)); ++b, s = s + vh)
        {
            const int ix = trunc_int(s.x), iy = trunc_int(s.y);
            // The sign is tested on s itself, because truncation turns -0.5 into 0. The + 1 keeps
            // the right and lower neighbours inside the image.
            if (s.x < 0 || s.y < 0 || ix + 1 >= src.width || iy + 1 >= src.height)
                continue;
            const double fx = s.x - ix, fy = s.y - iy;
            // Bilinear weights, which add up to 1: fx = 0.25 and fy = 0.5 give 0.375, 0.125, 0.375
            // and 0.125.
            const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
            const unsigned char* p00 =
                m_OrigIMGBYTE + (long long)ix * src.pixelpitch + (long long)iy * src.effLinePitch;
            const unsigned char* p10 = p00 + src.pixelpitch;
            const unsigned char* p01 = p00 + src.effLinePitch;
            const unsigned char* p11 = p01 + src.pixelpitch;
            // Channels the source does not have stay 0.
            int value[3] = {0, 0, 0};
            for (int c = 0; c < channels; ++c)
                value[c] = trunc_int(p00[c] * w00 + p01[c] * w01 + p10[c] * w10 + p11[c] * w11);
            const Point t = origin + Point(a, b);
            const int col = trunc_int(t.x), row1 = trunc_int(t.y);
            const int r0 = trunc_int(t.y * a0 + t.y + b0), r2 = trunc_int(t.y * a2 + t.y + b2);
            // One test for all three rows, so a pixel position is written with all its channels or
            // not at all.
            if (!(0 < t.y && t.y < H && 0 < r0 && r0 < H - 3 && 0 < r2 && r2 < H && 0 <= col && col < W))
                continue;
            unsigned char* column = target.pImg + (long long)col * target.pixelpitch;
            column[(long long)row1 * target.effLinePitch + 1] = _sat(value[1]);
            column[(long long)r0 * target.effLinePitch + 0] = _sat(value[0]);
            column[(long long)r2 * target.effLinePitch + 2] = _sat(value[2]);
        }
    }
}
