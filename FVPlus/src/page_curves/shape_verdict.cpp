// The page-shape pipeline's verdict on its own result: whether the fold and both page outlines were established, the
// fold agrees with the book's axis and its ends lie on the page edges, before a rectified page is handed on as
// corrected.
#include "paper_surround.h"
#include "shape.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern bool isFolder;

namespace
{
const double kPi = 3.14159265358979323846;
constexpr double kAxisTolerance = 5.0; // degrees between the fold and the book's axis
constexpr double kFoldShare = 0.3;     // of the image height the fold spans at least
constexpr double kPageShare = 0.2;     // of the book's width each page spans at least

bool Outline(const CurveSet* set)
{
    return set && set->size() >= 2 && (*set)[0].size() > 20 && (*set)[1].size() > 20;
}

// The median colour of the pixels, and how far (90th percentile) they lie from it.
paper::SColour Median(const IMG& image, const std::vector<CPoint>& points, int* spread = nullptr)
{
    std::vector<paper::SColour> colours;
    for (const CPoint& p : points)
        colours.push_back(paper::At(image, p.x, p.y));
    paper::SColour m;
    const int channels = image.numColorChannels >= 3 ? 3 : 1;
    for (int c = 0; c < channels && !colours.empty(); ++c)
    {
        std::vector<int> v;
        for (const paper::SColour& k : colours)
            v.push_back(k.c[c]);
        std::nth_element(v.begin(), v.begin() + ptrdiff_t(v.size() / 2), v.end());
        m.c[c] = v[v.size() / 2];
    }
    if (spread)
    {
        std::vector<int> off;
        for (const paper::SColour& k : colours)
            off.push_back(paper::Difference(k, m, channels));
        std::nth_element(off.begin(), off.begin() + ptrdiff_t(off.size() * 9 / 10), off.end());
        *spread = off.empty() ? 0 : off[off.size() * 9 / 10];
    }
    return m;
}

// Rows [from, to] of column x, every step-th row.
std::vector<CPoint> Column(int x, int from, int to, int step)
{
    std::vector<CPoint> points;
    for (int y = std::min(from, to); y <= std::max(from, to); y += step)
        points.push_back(CPoint(x, y));
    return points;
}
} // namespace

bool shape::FoldEndOnEdge(const IMG& image, const CPoint& end, const CPoint& other, bool upper)
{
    const int channels = image.numColorChannels >= 3 ? 3 : 1;
    if (!image.pImg || image.width <= 0 || image.height <= 0 || image.pixelpitch < channels)
        return false;
    const double s = image.res_dpi > 0 ? image.res_dpi / 300.0 : 1.0;
    // Off the fold line (1.5 mm) on each page, within the rows the edge climbs there as the page rises; beyond them
    // a band on either side.
    const int aside = std::max(1, int(20 * s)), rows = std::max(1, int(25 * s)), band = std::max(2, int(12 * s));
    const int step = std::max(1, int(s));
    const int dir = upper ? 1 : -1; // from the end into its page
    const int length = std::abs(other.y - end.y);
    for (const int x : {end.x - aside, end.x + aside})
    {
        const int outerFrom = end.y - dir * (rows + band), outerTo = end.y - dir * rows;
        // Both bands and the page between the ends inside the image: an end at the image's edge lies on none.
        if (x < 0 || x >= image.width || end.y - rows - band < 0 || end.y + rows + band >= image.height ||
            other.y < 0 || other.y >= image.height || length < 4 * (rows + band))
            return false;
        // The page's own paper beside the fold (as far aside as here) over the middle half of its length, and how
        // much it varies there.
        std::vector<CPoint> beside;
        for (int k = length / 4; k <= 3 * length / 4; k += step)
        {
            const double t = double(k) / length;
            const int px = int(std::lround(end.x + (other.x - end.x) * t)) + (x - end.x);
            const int py = int(std::lround(end.y + (other.y - end.y) * t));
            if (px >= 0 && px < image.width && py >= 0 && py < image.height)
                beside.push_back(CPoint(px, py));
        }
        if (beside.empty())
            return false;
        int spread = 0;
        const paper::SColour paperColour = Median(image, beside, &spread);
        const int tolerance = std::max(3, 2 * spread + 2);
        const auto isPaper = [&](const paper::SColour& c) {
            return paper::Difference(c, paperColour, channels) <= tolerance;
        };
        // Paper inside, what lies beyond the edge (cover, stack face or bed, darker or lighter) not paper outside,
        // and between them the edge: a row not paper within the rows it climbs.
        const paper::SColour inside = Median(image, Column(x, end.y + dir * rows, end.y + dir * (rows + band), step));
        const paper::SColour outside = Median(image, Column(x, outerFrom, outerTo, step));
        if (!isPaper(inside) || paper::Difference(outside, paperColour, channels) <= 2 * tolerance)
            return false;
        bool edge = false;
        for (int y = end.y - rows; y <= end.y + rows && !edge; ++y)
            edge = !isPaper(paper::At(image, x, y));
        if (!edge)
            return false;
    }
    return true;
}

int shape::PagesAtEdge(const IMG& image)
{
    const paper::SPaper p = paper::Measure(image);
    if (!p.paperFound)
        return kBookFound;
    const double mm = (image.res_dpi > 0 ? image.res_dpi : 300.0f) / 25.4;
    const int band = std::max(1, int(2 * mm)), least = std::max(2, int(5 * mm));
    // The longest stretch of paper along an edge, on any of its band's rows (or columns).
    const auto longest = [&](bool rows, bool far) {
        const int along = rows ? image.width : image.height, across = rows ? image.height : image.width;
        int best = 0;
        for (int d = 0; d < std::min(band, across); ++d)
        {
            const int at = far ? across - 1 - d : d;
            int run = 0;
            for (int k = 0; k < along; ++k)
            {
                run = paper::IsPaper(p, rows ? paper::At(image, k, at) : paper::At(image, at, k)) ? run + 1 : 0;
                best = std::max(best, run);
            }
        }
        return best;
    };
    if (longest(true, false) >= least)
        return kPagesAtTop;
    if (longest(true, true) >= least)
        return kPagesAtBottom;
    if (longest(false, false) >= least)
        return kPagesAtLeft;
    if (longest(false, true) >= least)
        return kPagesAtRight;
    return kBookFound;
}

int shape::BookVerdict(std::string& why) const
{
    const int verdict = Establish(why);
    if (verdict == kBookFound || !m_pSrcImg)
        return verdict;
    static const char* const kEdges[] = {"first line", "last line", "first column", "last column"};
    const int edge = PagesAtEdge(*m_pSrcImg);
    if (edge == kBookFound)
        return verdict;
    why = std::string("the pages reach the image's ") + kEdges[edge - kPagesAtTop] + " (" + why + ")";
    return edge;
}

int shape::Establish(std::string& why) const
{
    char text[200];
    if (!isFolder || !m_bookGeometry.GetFolderState())
    {
        why = "no fold of the book was found";
        return kBookWithoutFold;
    }
    BookGeometry& geometry = const_cast<BookGeometry&>(m_bookGeometry);
    const CurveSet* left = geometry.GetLeftSplines();
    const CurveSet* right = geometry.GetRightSplines();
    if (!Outline(left) || !Outline(right))
    {
        why = !Outline(left) ? "the left page's outline was not found" : "the right page's outline was not found";
        return kBookWithoutOutline;
    }
    CPoint lower, upper;
    const_cast<InScribedGeometery&>(m_inscribedGeometry).GetBottomandUpperFoldingPoints(lower, upper);
    const double dx = double(lower.x) - upper.x, dy = double(lower.y) - upper.y;
    if (dy < kFoldShare * m_height)
    {
        std::snprintf(text, sizeof text, "the fold from (%d,%d) to (%d,%d) does not run across the pages", upper.x,
                      upper.y, lower.x, lower.y);
        why = text;
        return kBookImplausible;
    }
    // Both leans from the vertical unsigned, as the contour detection compares them.
    const double lean = std::atan(std::fabs(dx) / dy) * 180.0 / kPi;
    const double axis = std::fabs(m_orientation.angle - 90.0);
    if (m_orientation.confidence > 0.6 && std::fabs(lean - axis) > kAxisTolerance)
    {
        std::snprintf(text, sizeof text, "the fold from (%d,%d) to (%d,%d) leans %.1f degrees, the book's axis %.1f",
                      upper.x, upper.y, lower.x, lower.y, lean, axis);
        why = text;
        return kBookImplausible;
    }
    // The page rests on the bed at both ends of the fold, which the page heights are measured from: an end placed
    // off the page edge (a contour that lost the edge at the fold and was fitted across the gap) makes every
    // height wrong by the same amount and stretches the page near the fold and at its outer edge.
    if (m_pSrcImg &&
        (!FoldEndOnEdge(*m_pSrcImg, upper, lower, true) || !FoldEndOnEdge(*m_pSrcImg, lower, upper, false)))
    {
        std::snprintf(text, sizeof text, "the fold's ends (%d,%d) and (%d,%d) do not both lie on the page edges",
                      upper.x, upper.y, lower.x, lower.y);
        why = text;
        return kBookImplausible;
    }
    // Each page reaches out from the fold: the fold lies inside the book.
    const double fold = (double(lower.x) + upper.x) / 2;
    const double outerLeft = std::min((*left)[0].back().x, (*left)[1].back().x);
    const double outerRight = std::max((*right)[0].back().x, (*right)[1].back().x);
    const double width = outerRight - outerLeft;
    if (!(width > 0) || fold - outerLeft < kPageShare * width || outerRight - fold < kPageShare * width)
    {
        std::snprintf(text, sizeof text, "the fold at column %.0f lies outside the pages from %.0f to %.0f", fold,
                      outerLeft, outerRight);
        why = text;
        return kBookImplausible;
    }
    why.clear();
    return kBookFound;
}
