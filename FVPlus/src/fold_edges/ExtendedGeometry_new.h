// A second, self-contained contour finder over one book image: column probes of the upper and lower book border,
// the lower border lines and corners, the fold points as the deepest points of border stretches, re-traced border
// lists, the side borders and a blockwise regression smoothing. The book geometry constructs it and runs only
// UpperGeometery; nothing it computes reaches a result of the system. Positions outside the image are no edge,
// and marks that would fall outside are not drawn.
#pragma once

#include "P3DPoint.h"

#include "KORVA/IMG.h"

#include <windows.h>

#include <vector>

class ExtendedGeometry
{
public:
    ExtendedGeometry();
    ExtendedGeometry(IMG* img, int debugFlags);
    ~ExtendedGeometry();

    std::vector<CPoint> UpperGeometery(std::vector<CPoint>& list);
    void UpperBookLimitLine(Point* line);
    std::vector<CPoint> LowerGeometery(std::vector<CPoint>& list);
    void DetektTopCurvature_ext(CPoint const& A, CPoint const& B, std::vector<CPoint>& list);
    void DetektBottomCurvature(CPoint const& A, CPoint const& B, std::vector<CPoint>& out);
    // line = (slope, intercept) of the last 50 points (before a quarter cut when trimEnd), out = the fitted points.
    void SelectedOnlyLimtedPKT(Point& line, std::vector<CPoint>& out, const std::vector<CPoint>& in, bool trimEnd);
    void SimpleSmooth(const std::vector<CPoint>& in, std::vector<CPoint>& out);
    // The crossing of the line through the first and the second-to-last point with the segment's line; out is left
    // unchanged when there is none.
    void FetchInterSection(CPoint& out, const std::vector<CPoint>& points, CPoint* segment);
    void EstimateAvectorFolding(int& idx, const std::vector<CPoint>& points, CPoint* found, bool top);
    CPoint AroundaFolderArea(const std::vector<CPoint>& band, std::vector<CPoint>& list, bool top);
    void ReStimateThePoints(int side, bool bottom, CPoint const& A, CPoint const& B, std::vector<CPoint>& out);
    P3D SetNewFoldingPointFromLeftRight(int k, std::vector<CPoint>& joined);
    bool RetrieveBetweenPoints(CPoint const& A, CPoint const& B, std::vector<CPoint>& out);
    bool SearchLocalPoint(CPoint const& p, Point dir, CPoint& out);
    bool RetrieveVerticalIn_S(CPoint const& p);
    void RetrieveVertical(CPoint const& p, int const& channel, int& a, int& b, bool single);
    void RetrieveHorizontal(CPoint const& p, int const& channel, int& a, int& b);
    void DrawCorner(CPoint const& c, int channel);
    void DebugImage(const std::vector<CPoint>& list, int channel);
    void DebugImage(const std::vector<Point>& list, int channel);

    CPoint BookBorder(int const& side, Point const& line, const std::vector<CPoint>& points, CPoint* corners);
    void RetrieveTheData(int side, int x, Point line, int* counts, bool* found, CPoint* corners);
    CPoint BundSearchHoriz(int const& side, CPoint p);
    std::vector<Point> SmoothViaRegers(int side, const std::vector<Point>& points, P3D const& fold);
    std::vector<CPoint> SmoothViaRegers(int side, const std::vector<CPoint>& points, P3D const& fold);
    std::vector<CPoint> SmoothViaRegersTotal(const std::vector<CPoint>& points, P3D const& fold);

    IMG* m_img = nullptr;
    Point m_bottomLeftLine; // (slope, intercept) of y = intercept + slope * x
    Point m_bottomRightLine;
    CPoint m_leftBorderLine[2];
    CPoint m_rightBorderLine[2];
    CPoint m_topCorners[2];
    CPoint m_bottomCorners[2];
    CPoint m_topBandCentre;
    CPoint m_topFold;
    CPoint m_bottomFold;
    P3D m_topFoldSplit; // (x, y, split index)
    P3D m_bottomFoldSplit;
    std::vector<CPoint> m_leftContours[2]; // [0] top, [1] bottom
    std::vector<CPoint> m_rightContours[2];
    std::vector<CPoint> m_topContour;
    std::vector<CPoint> m_bottomContour;
    int m_debugFlags = 0;

private:
    // Byte k of the sample at (x, y) with the channel offset, or -1 outside the image.
    int Byte(int x, int y, int channel, int k) const;
    // The largest of the three bytes, or -1 outside the image.
    int Brightest(int x, int y, int channel) const;
};
