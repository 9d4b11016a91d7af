// The page-height object: keeps the image, the last page curves and their 3-D curves, crops the curves to the
// book's sides (HebornCropping.cpp) and computes the height of every page-edge point (HebornHeight.cpp).
#pragma once

#include "heborn/IHeborn.h"

#include "Line.h"

#include <opencv2/core.hpp>

#include <vector>

class Heborn : public IHeborn
{
public:
    Heborn(double scale, double p1, double p2);
    ~Heborn() override;

    void SetImage(IMG* img) override;
    void SetLeft2DCurve(CurveSet** curves) override;
    void SetRight2DCurve(CurveSet** curves) override;
    void GetLeft3DCurve(Curve3DSet*& out) override;
    void GetRight3DCurve(Curve3DSet*& out) override;
    P3D* GetAny3DPoint(const Point& a, const Point& b, const Point& c, bool left) override;
    void BookCropping(const std::vector<CPoint>& upperBorder, const std::vector<CPoint>& lowerBorder, CurveSet& left,
                      CurveSet& right, const bool& manual, extendArea* area) override;
    CurveSet* GetPageCorners() override;
    CurveSet* GetLeftAfterCrop() override;
    CurveSet* GetRightAfterCrop() override;
    bool GetHebornMeasurements(Curve3DSet& left, Curve3DSet& right) override;

    void Size(int width, int height);
    // Store a page's curve set and take its fold points, fold line and end points from it. A set of fewer than
    // two curves counts as one with empty curves.
    void SetLeftCurvaturesData(CurveSet* curves);
    void SetRightCurvaturesData(CurveSet* curves);
    void SetImageCoordinates();

    // Column of the book's side next to seed.
    int BookBorders(Point seed, bool left);
    // Width of the black strip at the image's left or right side; 0 when there is none or it is too wide.
    int determineBorderWidth(bool left);
    // Extends L0, L1, R0, R1 in place by steps of their last segment until they reach limits[0..3].
    void ExtendToBorder(CurveSet& left, CurveSet& right, std::vector<int> limits);
    std::vector<Point> ExtendIndex(Point a, Point b, int endIndex, int startIndex);
    // The set resampled along probe lines tilted like the fold; side 1 the left page, 0 the right page.
    CurveSet CorrectVectorPoints(const CurveSet& curves, int side);
    // Two rows of five corners (outer limit, page edge, fold, page edge, outer limit); refreshes left3D, right3D.
    CurveSet PageCorners(const bool& manual);

    // The 3-D points of curve 1 (left upper), 2 (left lower), 3 (right upper) or 4 (right lower); the upper curve
    // of a page needs the page's lower 3-D curve in left3D[1] / right3D[1].
    std::vector<P3D> SHeightMeas(int curve);
    // Cropped page lengths that differ by 100 or more both become the larger.
    static void EqualizeCroppedLengths(double& left, double& right);
    Curve3DSet* LeftHeight();
    Curve3DSet* RightHeight();

protected:
    void SetCurvaturesData(CurveSet* curves, bool left);
    // The segments the probabilistic Hough transform finds in the corner-free areas of the region (clipped to
    // the image:
    // the region's clipped rectangle in clipped, segments in its coordinates). Empty without an image.
    std::vector<cv::Vec4i> FindSegments(cv::Rect region, double theta, cv::Rect& clipped) const;
    bool HaveImage() const;
    // The image column of the page's outer edge near the lower curve's end; false when the search found nothing.
    bool OuterPageEdge(bool left, double& column) const;
    // The line through a fold point (the upper or the lower one) tilted against the horizontal by an angle that
    // grows with the fold's slant; the heights and the resampling measure along it.
    CLine TiltedLine(const CFPoint& p, bool upper) const;
    int FirstByte(int x, int y) const;
    // Paper: every channel of the pixel at least 100 (the bed and a dark cover are not).
    bool Paper(int x, int y) const;

    extendArea* area;
    int leftExtension;
    int rightExtension;
    double scaledGeomA;
    double scaledGeomB;
    double scale;
    int width;
    int height;
    int sizeLeft0;
    int sizeLeft1;
    int sizeRight0;
    int sizeRight1;
    CurveSet pageCorners;
    CurveSet leftAfterCrop;
    CurveSet rightAfterCrop;
    CurveSet left2D;
    CurveSet right2D;
    Curve3DSet left3D;
    Curve3DSet right3D;
    CLine topBorder;
    CLine bottomBorder;
    CLine leftBorder;
    CLine rightBorder;
    CLine rightOuterLine;
    CLine leftOuterLine;
    CLine leftFoldLine;
    CLine rightFoldLine;
    CFPoint leftUpperEnd;
    CFPoint rightUpperEnd;
    CFPoint leftLowerEnd;
    CFPoint rightLowerEnd;
    CFPoint upperFoldPoint;
    CFPoint lowerFoldPoint;
    CFPoint cornerTopLeft;
    CFPoint cornerTopRight;
    CFPoint cornerBottomLeft;
    CFPoint cornerBottomRight;
    IMG* image;
};
