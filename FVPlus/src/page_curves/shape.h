// The per-image page-shape pipeline of the page correction: the rough book geometry (orientation, page edges, fold
// and page curves, or a ring-binder outline), the repair and completion of the page curves, the 3-D shading
// profiles, and the book geometry that prepares and rectifies the pages; afterwards the engine reads the page
// corners, the page-height object, the rotation angle and the curve detection used.
//
// Process-wide, unlocked state: the fold flag isFolder and the shared result of GetComputedSpline. One image is
// processed per process at a time.
#pragma once

#include "P3DPoint.h"
#include "fold_edges/InScribedGeometery.h"
#include "rectification/BookGeometry.h"
#include "shading/Shading3D.h"

#include "book_contours2/orientation.h"

#include "KORVA/IFVPlus.h"
#include "KORVA/IMG.h"

#include <windows.h>

#include <string>
#include <vector>

class IHeborn;
class TEXTCURVE;

// Whether the current run found a fold (a two-page book or a ring binder).
extern bool isFolder;

class shape
{
public:
    shape();
    ~shape();
    shape(const shape&) = delete;
    shape& operator=(const shape&) = delete;

    // ---- configuration ----------------------------------------------------------------------------------------------
    void setSearchParams(FV_SEARCH_PARAMS params);
    void getSearchParams(FV_SEARCH_PARAMS& params);
    void setHebornParams(double p1, double p2);
    void SetDebugImage(std::string name);
    int SetDebugDisplay(int flags);
    void Set_PROCESSING_STEPS(int steps);
    void Set_Office(unsigned office);
    unsigned GetOffice() const;
    // Manual runs: the source image, handed to the book geometry with the scan type and rotation type 0.
    void SetSrcImg(const IMG& img);
    // Unless the scan type is 129: the fold finder's rotation type to the book geometry.
    void SetRotationType();

    // ---- runs
    // ---------------------------------------------------------------------------------------------------------
    void My_way(const IMG& src, IMG& dst, IMG& target);
    void Rectify(IMG& target, bool edited);
    void RoughBookGeometery(const IMG& src, IMG& dst);
    void DrawFolder();
    void Compute3DShading(const IMG*& src, CurveSet* leftSplines, CurveSet* rightSplines);
    // Repairs and completes the four page curves held by the fold finder.
    void EXtrapolationAllPoints(bool edited);

    // ---- results
    // ------------------------------------------------------------------------------------------------------ A copy of
    // the corners, or two empty lists.
    CurveSet GetCorners() const;
    IHeborn* GetHebornShape() const;
    float getRotationAngle() const;
    int getUsedCurveDetection() const;
    // Whether the last automatic run established the book well enough to hand its rectified pages on: 0, or the
    // reason why not (FV_UNCORRECTED) with its text in why.
    enum
    {
        kBookFound = 0,
        kBookWithoutFold = FV_NO_FOLD,
        kBookWithoutOutline = FV_NO_OUTLINE,
        kBookImplausible = FV_IMPLAUSIBLE_FOLD,
        kPagesAtTop = FV_PAGES_AT_TOP,
        kPagesAtBottom = FV_PAGES_AT_BOTTOM,
        kPagesAtLeft = FV_PAGES_AT_LEFT,
        kPagesAtRight = FV_PAGES_AT_RIGHT
    };
    // A book that was not established and whose pages reach an edge of the image is refused for that (the region
    // map leaves out what lies that near the image's border).
    int BookVerdict(std::string& why) const;
    // The edge of the image the pages' paper reaches (a stretch of it at least 5 mm long lies within 2 mm of the
    // edge; the first of top, bottom, left, right): kPagesAtTop ... kPagesAtRight, or kBookFound for none.
    static int PagesAtEdge(const IMG& image);
    // Whether the last run found the book on a light surround (and found it with the surround darkened).
    bool OnLightSurround() const
    {
        return m_pFindImg == &m_darkened;
    }
    // Whether an end of the fold lies on a page edge of the image: the upper end with paper below it and the cover,
    // the stack's face or the bed above, the lower end the other way round; looked at a little beside the fold
    // line, on both pages. Paper is what the page holds beside the fold halfway to its other end, to within its own
    // variation there; what lies beyond the edge may be darker or lighter, as long as it is not paper.
    static bool FoldEndOnEdge(const IMG& image, const CPoint& end, const CPoint& other, bool upper);
    CPoint GetOrignalY_AxisRectifiedLimit() const;
    static bool xVectorSortAscending(const Point& a, const Point& b);
    static bool xVectorSortDescending(const Point& a, const Point& b);

    // ---- computed curves and edits
    // ------------------------------------------------------------------------------------ The page's two curves in a
    // list shared by all calls (valid until the next call).
    CurveSet* GetComputedSpline(const bool& right);
    void ComputePoints2Spline(const std::vector<Point>& points, std::vector<Point>& result, const double& factor);
    int AssignPoints2Edge(const std::vector<Point>& points, const bool& upper);
    int AssignComputedCurve(const CurveSet& curves, bool right);
    // -1 for fewer than 2 points.
    int AssignComputedCurve(const std::vector<Point>& points, bool right, bool upper);
    // Turns img in place by a quarter turn (angle below -999: by the fold finder's rotation type) and appends the
    // turned page corners to cornersOut. buffer, when not null, holds room for the image's pixels.
    void RotatedImg(IMG* img, CurveSet& cornersOut, unsigned char* buffer, double angle, bool swapSize);
    void ComputeInnerCurve(IMG& img, CurveSet* curves);
    void assignTrapizoidData(std::vector<CurveSet>&)
    {
    }
    void BookGeometry_debug(const IMG& src);

    // ---- image filters (no caller in the system)
    // ----------------------------------------------------------------------
    static void normalize(std::vector<float>& kernel);
    // Channel 1 smoothed along the lines twice into a new buffer of dst (the caller frees it with delete[]).
    void smooth(const IMG& src, float sigma, IMG& dst);
    void convolve_even(const IMG& src, IMG& dst, std::vector<float>& kernel);
    void convolve_odd(const IMG& src, IMG& dst, std::vector<float>& kernel);
    void laplacian(const IMG& src, IMG& dst);
    void laplacian4x4(const IMG& src, IMG& dst);
    void Binerise(const IMG& src, const int& threshold, IMG& dst);
    int FetchSmoothedPixel(const int& x, const int& y);
    int makeSmooth(const IMG& img, int x, int y, int unused);
    int CheckConnection(unsigned char* p, const int& dx, const int& dy, const int& threshold);
    void ImageScaling(const IMG& src, IMG& dst);
    int Search_End_of_Row(const IMG&, const int&, const int&, const int&)
    {
        return 0;
    }
    void SetupDiscriptor(const IMG& img);
    void SearchShape()
    {
    }
    void FetchRectangles(TEXTCURVE*, IMG*)
    {
    }

    // For the tests: the members the pipeline hands between its steps.
    BookGeometry& Geometry()
    {
        return m_bookGeometry;
    }
    InScribedGeometery& FoldFinder()
    {
        return m_inscribedGeometry;
    }
    CPoint& RectifiedLimit()
    {
        return m_rectifiedLimit;
    }

private:
    int Establish(std::string& why) const;

    CurveSet m_corners;
    const IMG* m_pSrcImg = nullptr;
    // What the stages that find the book look at: the source, or the source with its light surround darkened.
    const IMG* m_pFindImg = nullptr;
    std::vector<unsigned char> m_darkenedPixels;
    IMG m_darkened{};
    int m_width = 0, m_height = 0;
    IHeborn* m_pHeborn = nullptr; // owned by the book geometry
    BookGeometry m_bookGeometry;
    std::vector<CPoint> m_lowerEdgePoints;
    std::vector<CPoint> m_upperEdgePoints;
    InScribedGeometery m_inscribedGeometry;
    int m_splineSide = 0;
    int m_debugDisplay = 0;
    int m_processingSteps = 0;
    std::string m_debugName;
    CPoint m_rectifiedLimit;
    int m_usedCurveDetection = -1;
    float m_rotationAngle = 0.0f;
    unsigned m_office = 0;
    shading3D m_shading;
    int m_3DShadingStrength = 100;
    double m_hebornParam1 = 0.0, m_hebornParam2 = 0.0;
    book_orientation_t m_orientation;
    FV_EXTRA_PROCESSING_AREA m_extraArea;
};

// The Gaussian-type kernel of the shape's smoothing: entry i = exp(-0.5 (i / sigma) (1 / sigma)), ceil(4 sigma) + 1
// entries, sigma at least 0.01.
std::vector<float> make_fgauss(float sigma);
// Divides every entry by |k[0]| + 2 (|k[1]| + ... ) so the two-sided kernel sums to 1.
void normalize(std::vector<float>& kernel);
