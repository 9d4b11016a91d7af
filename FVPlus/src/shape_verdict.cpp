// The page-shape pipeline's verdict on its own result: whether the fold and both page outlines were established and
// agree with the book's axis, before a rectified page is handed on as corrected.
#include "shape.h"

#include <cmath>
#include <cstdio>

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
} // namespace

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
