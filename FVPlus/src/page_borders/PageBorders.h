// The page-border search in the corrected image: the page corners that the page-shape pipeline reports become one
// or two page rectangles in the corrected image, tightened to its content and to the border lines found next to
// them (BorderLines.cpp). The engine (TEXTCURVE, whose members of the same names forward here) makes one over its
// images, its scan type and its results for each search; the search writes the page rectangles into the results.
#pragma once

#include "P3DPoint.h"

#include "KORVA/IMG.h"
#include "KORVA/KorvaTypes.h"

#include <windows.h>

#include <functional>
#include <utility>
#include <vector>

class PageBorderSearch
{
public:
    // rectifiedLimit: the engine's GetRectifiedLimit4Yaxis (the rectified image's y limits of the page curves).
    PageBorderSearch(IMG* rectified, IMG* input, bool curvesEdited, unsigned scanType,
                     std::function<int(int&, int&)> rectifiedLimit, korva::BOOK_3D_RES& results)
        : m_pRectifiedImg(rectified), m_pInputImg(input), m_bCurvesEdited(curvesEdited), m_scanType(scanType),
          m_rectifiedLimit(std::move(rectifiedLimit)), m_results(results)
    {
    }

    std::vector<std::vector<CPoint>> PageBorders(std::vector<std::vector<Point>> corners, unsigned layoutFlags);
    void CheckCornersArea(std::vector<std::vector<Point>>& corners);
    int LeftOrRightBorders(std::vector<std::vector<Point>>& corners, int halfWidth, int height, unsigned layoutFlags,
                           bool left);
    int TopOrBottomBorders(std::vector<std::vector<Point>>& corners, int halfWidth, int height, unsigned layoutFlags,
                           bool top);

private:
    unsigned BorderScanType() const
    {
        return m_scanType;
    }
    int GetRectifiedLimit4Yaxis(int& first, int& second) const
    {
        return m_rectifiedLimit(first, second);
    }

    IMG* m_pRectifiedImg;
    IMG* m_pInputImg;
    bool m_bCurvesEdited;
    unsigned m_scanType;
    std::function<int(int&, int&)> m_rectifiedLimit;
    korva::BOOK_3D_RES& m_results;
};
