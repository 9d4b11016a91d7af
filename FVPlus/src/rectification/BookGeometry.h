// The book geometry of one image and the driver of its rectification: smooths the four page curves (cubic de Boor
// B-spline, equidistant resampling) and extends them to the page border, lets the page-height object crop them,
// has its Rectification build one support grid per page and resamples both pages at once on two workers. It also
// keeps the trapezoid matrix, the curvature model and an older side and fold search that the running system does
// not reach.
//
// The support lists g_support_left / g_support_right and the rectification's statics are process-wide and
// unlocked: one rectification runs per process at a time.
#pragma once

#include "BookCurvature.h"
#include "P3DPoint.h"
#include "Rectification.h"
#include "numerics/saturate.h"

#include "KORVA/IMG.h"

#include <windows.h>

#include <iosfwd>
#include <type_traits>
#include <vector>

class IHeborn;
struct extendArea;

// The curve set handed to the curvature model by the older fold search.
extern std::vector<std::vector<Point>> allPoints;

class BookGeometry
{
public:
    // ---- page-curve splines ---------------------------------------------------------------------------------------
    // A clamped uniform cubic B-spline over n control points, evaluated by de Boor's recursion.
    class DeBoorSpline
    {
    public:
        DeBoorSpline();
        DeBoorSpline(int degree, int n);
        ~DeBoorSpline();
        DeBoorSpline(const DeBoorSpline&) = delete;
        DeBoorSpline& operator=(const DeBoorSpline&) = delete;

        void clear();
        void setParms(int degree, int n);
        void createNodeVector();
        void set(int i, int x, int y, int z);
        // Control point i = points[step * i] for i < n (the points must hold them).
        void set(const std::vector<Point>& points, const int& step);
        P3D deBoor(int r, int i, double t) const;
        // Points at t = 0, 1, ..., n - degree - 1. Fewer control points than degree + 1 give the control points.
        std::vector<Point> ComputeDeBoorSpline() const;
        // Points at t = 0, tStep, 2 tStep, ... (accumulated) up to just before the end; the span of t is the whole
        // part of the last accumulated j (0, jStep, ...) not above t. Fewer control points than degree + 1 give the
        // control points.
        std::vector<Point> ComputeDeBoorSpline(const double& tStep, const double& jStep) const;
        int count() const
        {
            return m_count;
        }
        int knot(int i) const
        {
            return m_knots[i];
        }

    private:
        std::vector<Point> ControlPoints() const;

        int m_degree = 3;
        int m_count = 0;
        int* m_knots = nullptr;         // n + degree + 1
        P3D* m_controlPoints = nullptr; // n + 1; the last one stays (0, 0, 0)
    };

    BookGeometry();
    explicit BookGeometry(const IMG*& image);
    ~BookGeometry();
    // The geometry owns its page-height object: it moves with the geometry and is never shared.
    BookGeometry(BookGeometry&& other) noexcept;
    BookGeometry& operator=(BookGeometry&& other) noexcept;
    BookGeometry(const BookGeometry&) = delete;
    BookGeometry& operator=(const BookGeometry&) = delete;

    // ---- accessors --------------------------------------------------------------------------------------------------
    void setHebornParams(double p1, double p2);
    void set3DShadingStrength(int strength);
    // (150, 150) for null.
    void setMaxShadingDistances(int* distances);
    void SetCorrectFactor(std::vector<double>* profile, bool rightPage);
    // Bit value 4 enables the page-height cropping.
    void SetProcess(int steps);
    void SetOffice(unsigned office);
    void SetRotationType(int type);
    void set(IMG* img);
    void SetSourceImage(IMG* img);
    IMG* GetSourceImage() const;
    void SetImageWidthHeight(int width, int height, int dpi);
    void SetSides(std::vector<CPoint> top, std::vector<CPoint> bottom);
    void SetCorners(const CurveSet& corners);
    CurveSet GetCorners() const;
    void SetFolderState(const bool& state);
    bool GetFolderState() const;
    // The fold's upper end, where the page's top edge meets the fold: the rectified pages keep it in its place.
    void SetFoldTop(const Point& top);
    CurveSet* GetLeftSplines();
    CurveSet* GetRightSplines();
    void SetAllCurvedPoints(const CurveSet& left, const CurveSet& right);
    IHeborn* GetHeborn() const;
    // One edited curve: curve 0 (upper) or 1 of the left (leftSet) or right spline set.
    void SetSplinePoints(const std::vector<Point>& points, const bool& leftSet, const bool& upperCurve);
    const std::vector<Point>& PreparedCurve(bool right, int curve) const
    {
        return right ? m_rightCurves[curve] : m_leftCurves[curve];
    }
    bool CurvesUsable() const
    {
        return m_curvesUsable;
    }
    const Rectification& GetRectification() const
    {
        return m_rectification;
    }
    double TrapezoidMatrix(int row, int col) const
    {
        return m_trapezoidMatrix[row][col];
    }

    // ---- main operations ----------------------------------------------------------------------------------------
    // Prepares the page curves (and, with the page-height cropping, the corners); true when they can be rectified.
    bool computeSplineCurvatureS(CurveSet* left, CurveSet* right, extendArea* area);
    // The curve preparation, then the identity grids of both pages marked into image.
    void ComputeNotRectificationGridsNew(IMG& image, CurveSet* left, CurveSet* right, bool fold, extendArea* area);
    // Fills target: a copy of the image without fold, else both pages resampled over their grids.
    void RetrieveRectification(IMG& target, bool edited, extendArea* area);

    // Older entries on the curvature model; nothing in the system calls them.
    bool computeSplineCurvatureS();
    void ComputeNotRectificationGrids(IMG& image);
    void RetrieveRectification(IMG& target, const int& unused);

    // ---- spline entry points ------------------------------------------------------------------------------------
    // Cubic spline over every step-th point (n = size / step control points).
    std::vector<Point> ComputeDeBoorSpline(const std::vector<Point>& points, int step);
    // Cubic spline over all points (truncated to whole pixels) at parameter step (0 means 0.1).
    std::vector<Point> ComputeDeBoorSplineExtra(const std::vector<Point>& points, const double& step);
    // Points every step along the polyline [first, last), starting at its first point; out is replaced.
    void SetEquiIntervals(std::vector<Point>::const_iterator first, std::vector<Point>::const_iterator last,
                          std::vector<Point>& out, const double& step);
    // Paired resampling of in[0] and in[1] every distance along in[1]; two curves appended to out.
    void SeTtargetEQuDist(const CurveSet& in, CurveSet& out, const int& distance);
    // Copies with conversion: Point to CPoint and Point to Point truncate, CPoint to Point widens. An empty source
    // leaves the target unchanged.
    template <class S, class T> void SwapTo(std::vector<S> source, std::vector<T>& target);

    // ---- trapezoid matrix -------------------------------------------------------------------------------------------
    // Loads the matrix file (a setting) into the matrix and the rectification's copy; a missing file changes nothing.
    void ReadIniMatrix();
    // The same from an open stream.
    void ReadIniMatrix(std::istream& in);
    // The reader of the matrix text: line k fills row k, at most three rows of three values; a line of 256
    // characters or more ends the loading. Both matrices receive each value read.
    static void ReadMatrix(std::istream& in, double matrix[3][3], double copy[3][3]);
    Point GetTrapizoidTranslation(const Point& p);
    Point ConvertParallel2TRapiz(const Point& p);
    Point ConvertTRapiz2Parallel(const Point& p);

    // ---- older side and fold search ---------------------------------------------------------------------------------
    void RetrieveVertical(const CPoint& p, const int& channel, int& c1, int& c2);
    void RetrieveHorizontal(const CPoint& p, const int& channel, int& c1, int& c2);
    CPoint* RoughBookGeometery(const IMG& image, IMG& out);
    void TopBottomGeometery(std::vector<CPoint>& top, std::vector<CPoint>& bottom);
    void LeftRightGeometery(std::vector<CPoint>& left, std::vector<CPoint>& right);
    void ReveisedSearch(const CPoint& start, const Point& from, const Point& to, const bool& top, CPoint& fold);
    void BookMainFold(const std::vector<CPoint>& edge, CPoint& fold, const bool& top);
    std::vector<CPoint> ConfirmAFolder(const CPoint& candidate, const bool& top, int& index);
    bool ContrasetedPoint(const bool& top, const CPoint& p);
    std::vector<CPoint> ComputeImmedaiteNeighbor(const std::vector<CPoint>& edge, int& count);
    bool ImmediateNeighbor(std::vector<CPoint>::const_iterator p, std::vector<CPoint>::const_iterator begin,
                           std::vector<CPoint>::const_iterator end, const int& limit);
    std::vector<CPoint> Inject_point_list(const std::vector<CPoint>& base, const std::vector<CPoint>& insert);
    int PointPosViaHessischeNormal(std::vector<CPoint> line, const CPoint& p, CPoint& foot, const bool& reversed);
    std::vector<Point> setPointsinGridcell(const std::vector<CPoint>& edge, CPoint& first, const bool& flat);
    std::vector<Point> GlattLine(const std::vector<CPoint>& edge, const int& unused, const CPoint& limit,
                                 const std::vector<Point>& unusedLines);
    std::vector<Point> ApproxtoSmooth(IMG image, const std::vector<CPoint>& edge);
    void Compute2LinesRegresion(const std::vector<CPoint>& edge, std::vector<Point>& lines);
    void BookCurvature();
    void GetXlimit(const CPoint&, int&, int&)
    {
    }
    void PrintDebug(IMG& image, const std::vector<Point>& points, const int& channel);
    void PrintDebug(IMG& image, const std::vector<CPoint>& points, const int& channel, bool grid = false);
    void DRawAllPoints(IMG& image, const int& channel);
    void DrawBookSides(IMG& image);
    std::vector<CPoint> adjacent_2diff(const std::vector<CPoint>& in, std::vector<CPoint>& diffs, const bool& lineFlag,
                                       std::vector<CPoint>& line);

    // Results of the older search.
    const std::vector<CPoint>& LeftSide() const
    {
        return m_leftSide;
    }
    const std::vector<CPoint>& RightSide() const
    {
        return m_rightSide;
    }
    CPoint TopFoldPoint() const
    {
        return m_topFoldPoint;
    }
    int FoldIndex() const
    {
        return m_foldIndex;
    }
    Point TopLine() const
    {
        return m_topLine;
    }

private:
    // The page-height cropping of the curve preparation (edited false) and of an edited rectification.
    void PageHeightCropping(extendArea* area, bool edited, IMG* target);
    // Moves both pages' grids and the page corners so that the fold's upper end keeps its place.
    void KeepFoldTop(std::vector<supp_sd_t>& left, std::vector<supp_sd_t>& right);
    void DeleteHeborn();
    bool InsideImage(const CPoint& p, int border) const;
    unsigned char Pixel(int x, int y, int channel) const;

    ::BookCurvature m_curvature;
    Rectification m_rectification;
    double m_heightParam1 = 0.0, m_heightParam2 = 0.0;
    int m_shadingStrength = 100;
    int m_maxShadingDistance[2] = {150, 150};
    IMG* m_pSourceImage = nullptr;
    std::vector<CPoint> m_topSide, m_bottomSide;
    CurveSet m_corners;
    int m_imageWidth = 0, m_imageHeight = 0, m_imageDpi = 0;
    const IMG* m_pImage = nullptr;
    CurveSet m_leftSplines, m_rightSplines;
    std::vector<CPoint> m_leftSide, m_rightSide;
    Point m_minSlopeCell, m_maxSlopeCell;
    Point m_topLine, m_bottomLine;
    CPoint m_topFoldPoint, m_bottomFoldPoint;
    P3D m_topFold, m_bottomFold;
    int m_foldIndex = 0, m_confirmedFoldIndex = 0;
    std::vector<Point> m_topFoldPoints, m_bottomFoldPoints;
    std::vector<Point> m_leftCurves[2];
    std::vector<Point> m_rightCurves[2];
    bool m_splinesComputed = false;
    bool m_folderState = false;
    double m_trapezoidMatrix[3][3] = {};
    bool m_curvesUsable = false;
    IHeborn* m_pHeborn = nullptr; // owned
    unsigned m_office = 0;
    bool m_hasFoldTop = false;
    Point m_foldTop;
};

template <class S, class T> void BookGeometry::SwapTo(std::vector<S> source, std::vector<T>& target)
{
    if (source.empty())
        return;
    target.resize(source.size());
    for (size_t i = 0; i < source.size(); ++i)
    {
        if constexpr (std::is_same_v<S, CPoint>)
            target[i] = T(double(source[i].x), double(source[i].y));
        else if constexpr (std::is_same_v<T, CPoint>)
            target[i] = CPoint(trunc_int(source[i].x), trunc_int(source[i].y));
        else
            target[i] = T(double(trunc_int(source[i].x)), double(trunc_int(source[i].y)));
    }
}
