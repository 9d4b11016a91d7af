// The page-shape pipeline's verdict on its own result: whether the fold and both page outlines were established, the
// fold agrees with the book's axis and its ends lie on the page edges, before a rectified page is handed on as
// corrected.
#include "shape.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

extern bool isFolder;

namespace
{
const double kPi = 3.14159265358979323846;
constexpr double kAxisTolerance = 5.0; // degrees between the fold and the book's axis
constexpr double kFoldShare = 0.3;     // of the image height the fold spans at least
constexpr double kPageShare = 0.2;     // of the book's width each page spans at least

constexpr int kEdgeStep = 40; // grey levels between the paper and what lies beyond a page edge, at least

bool Outline(const CurveSet* set)
{
    return set && set->size() >= 2 && (*set)[0].size() > 20 && (*set)[1].size() > 20;
}

// The grey of a pixel, weighted as the contour search weighs it.
int Grey(const IMG& image, int x, int y)
{
    const int pitch = image.pixelpitch > 0 ? image.pixelpitch : std::max(image.numColorChannels, 1);
    const int line = image.effLinePitch > 0 ? image.effLinePitch : image.width * pitch;
    const unsigned char* p = image.pImg + size_t(y) * size_t(line) + size_t(x) * size_t(pitch);
    return image.numColorChannels >= 3 ? (p[0] + 2 * p[1] + p[2]) / 4 : p[0];
}
} // namespace

bool shape::FoldEndOnEdge(const IMG& image, const CPoint& end, bool upper)
{
    if (!image.pImg || image.width <= 0 || image.height <= 0)
        return false;
    const double s = image.res_dpi > 0 ? image.res_dpi / 300.0 : 1.0;
    // Off the fold line (1.5 mm) on each page, within the rows the edge climbs there as the page rises.
    const int aside = std::max(1, int(20 * s)), rows = std::max(1, int(25 * s)), probe = std::max(1, int(2 * s));
    for (const int x : {end.x - aside, end.x + aside})
    {
        if (x < 0 || x >= image.width)
            return false;
        int best = 0;
        for (int y = std::max(probe, end.y - rows); y <= std::min(image.height - 1 - probe, end.y + rows); ++y)
        {
            const int step = Grey(image, x, y + probe) - Grey(image, x, y - probe);
            best = std::max(best, upper ? step : -step);
        }
        if (best < kEdgeStep)
            return false;
    }
    return true;
}

int shape::BookVerdict(std::string& why) const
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
    if (m_pSrcImg && (!FoldEndOnEdge(*m_pSrcImg, upper, true) || !FoldEndOnEdge(*m_pSrcImg, lower, false)))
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
