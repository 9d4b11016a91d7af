// The fold and page-edge detector of one book image: the upper and lower book border from a grey threshold, the
// points where the fold meets those borders, and the page-edge curves left and right of the fold; for office
// documents the sheets' bounding lines, margins, splitter and ring binder. The page-shape pipeline builds one
// detector per image and drives it (SetImage, Light_Detection, PreSelection), then reads the results back.
//
// Process-wide state (no locks; only one image may be analysed at a time in a process, which the pipeline
// guarantees by running one image after the other):
//   averageBottomDepth    depth by which the upper border is shifted in the low-noise point search
//   lim_minDistanceLR, lim_DistanceToBaseline, lim_SecondDerivative   limits of the fold-point estimate
//   SheetDat, LowerLimit, binderLine   office state of the sheet selection and the ring-binder test; SheetDat and
//                          LowerLimit carry over from one image to the next
#pragma once

#include "P3DPoint.h"

#include "book_contours2/orientation.h"

#include "KORVA/IFVPlus.h"
#include "KORVA/IMG.h"

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

extern int averageBottomDepth;
extern double lim_minDistanceLR;
extern double lim_DistanceToBaseline;
extern double lim_SecondDerivative;
// (status, sheet): status -1 margin fit failed, 1 ring binder, 0 with the sheet to keep (0 left, 1 right, -1 both).
extern std::pair<int, int> SheetDat;
extern int LowerLimit;
// Centre of the binder band and a point 1000 pixels away along the normal of its direction.
extern std::vector<CPoint> binderLine;

// The fold-point estimate of one border: score 0 none, 50 from one side, 100 both sides agree.
struct FolderPointProperty
{
    CPoint point;
    int score = 0;
};

// One examined border point of the centre-area analysis.
struct EdgePointProperty
{
    EdgePointProperty(int i, CPoint p, double second, double distance)
        : index(i), point(p), secondDerivative(second), baselineDistance(distance)
    {
    }
    int index;
    CPoint point;
    double secondDerivative;
    double baselineDistance;
};

// The centre-area analysis of one side of the fold.
struct EdgeProperty
{
    bool complete = false;
    std::vector<EdgePointProperty> points;
};

double getDistance(CPoint& a, CPoint& b);
bool IsInRange(CPoint p, int r);
// The magnitude of x exceeds 0.2.
bool rest(double x);
// Marks points into the debug image _DebugImg (which nothing sets); the stream is returned unchanged.
std::istream& operator>>(std::istream& in, const std::vector<CPoint>& points);

class InScribedGeometery
{
public:
    // [0] along the upper border, [1] along the lower border.
    typedef std::vector<std::vector<Point>> CurveSet;

    InScribedGeometery();
    ~InScribedGeometery();

    // ---- set-up and results ------------------------------------------------------------------------------------
    void SetImage(IMG* img);
    void setSearchParams(FV_SEARCH_PARAMS params);
    void getSearchParams(FV_SEARCH_PARAMS& params);
    void setDebugDisplay(int flags);
    void SetOffice(unsigned int type);
    void SetDebugName(const std::string& name);
    unsigned int GetOfficeType() const;
    int GetRotationType() const;
    float getRotationAngle();
    void getImageMargins(long& left, long& right);
    void determineMargins();

    void GetBottomandUpperFoldingPoints(CPoint& first, CPoint& second);
    void SetFoldPoints(const CPoint& upper, const CPoint& lower);
    bool isTopFalzPKT();
    bool isBottomFalzPKT();
    // Unit vector from the upper to the lower fold point and their distance; (0, 0) and 0 without both.
    int GetFoldingVector(Point& out);
    void setbothFolderPointsFound(bool found);
    CurveSet& GetLeftCurves();
    CurveSet& GetRightCurves();
    CurveSet& GetRoughLeftCurves();
    CurveSet& GetRoughRightCurves();
    void SetCurvatureVectors(CurveSet& left, CurveSet& right);
    void SetOriginalCurvatureVectors(CurveSet& left, CurveSet& right);
    // The first-found curves when both fold points were found, else the final curves.
    CurveSet GetOrignalLeftCurve() const;
    CurveSet GetOrignalRightCurve() const;
    bool Is3DShadeActive();

    // ---- shared pixel and geometry functions -------------------------------------------------------------------
    static bool xVectorSortAscending(const Point& a, const Point& b);
    static bool xVectorSortDescending(const Point& a, const Point& b);
    unsigned MINI(const BYTE* p);
    unsigned MAXI(const BYTE* p, unsigned t);
    unsigned MAXIF(const BYTE* p, unsigned t);
    // Enough positions along the path from start show an edge across it.
    bool RetrieveCrossPoint(const CPoint& start, const int& length, bool horizontal);
    // More than 4 steps across direction show an edge.
    bool RetrievePointViaVector(const Point& direction, const CPoint& start, const int& threshold, const int& range);
    // Slopes of a border polyline; range = (first index of the left steep end, index of the right steep end).
    template <class It, class Out> Out adjacent_difference_DY_DX(It first, It last, Out out, CPoint& range);
    void PrintDebugInfo(std::string name, EdgeProperty left, EdgeProperty right);

    // ---- light detection of the border points ------------------------------------------------------------------
    void Light_Detection(std::vector<CPoint>& upper, std::vector<CPoint>& lower, bool first, bool across);
    int calcHistogram(IMG* image, unsigned long bins[256], unsigned int step);
    double Rough_Filter(int res[3], const CPoint& p, bool across, bool down, unsigned int threshold);
    double Rough_FilterF(int res[3], const CPoint& p, bool across, bool down, unsigned int threshold);
    bool isLineSegment(const int& start, const int& end, const std::vector<int>& stripes, bool down, bool across,
                       std::vector<CPoint>& out);
    bool AreaOfInterest(bool first, int lims[2][2], const std::vector<int>& stripes, bool across,
                        std::vector<CPoint>& extra, std::vector<CPoint>& bands,
                        std::vector<std::vector<CPoint>>& areas);
    int FindturningEdge(const CPoint& p, bool across, bool down);
    // Row offset -2 .. +2 of the strongest edge near p (as a 16-bit value), 255 for none.
    unsigned short GibYDiffLinksBW(CPoint p);
    unsigned short GibYDiffRechtsBW(CPoint p);
    unsigned short GibYDiffLinksWB(CPoint p);
    unsigned short GibYDiffRechtsWB(CPoint p);
    unsigned short GibYDiffLinks(CPoint p);
    unsigned short GibYDiffRechts(CPoint p);
    int calcHomogeneity(IMG* image, CRect* rect, int mode, int minBright);

    // ---- centre area and fold-point estimate -------------------------------------------------------------------
    void AnalyseBorderPointsInCenterArea(const std::vector<CPoint>& leftSeeds, const std::vector<CPoint>& leftTrace,
                                         const std::vector<CPoint>& rightSeeds, const std::vector<CPoint>& rightTrace,
                                         EdgeProperty& left, EdgeProperty& right, bool isBottom);
    FolderPointProperty EstimateFolderPoint(const bool& isBottom, EdgeProperty& left, EdgeProperty& right);
    void MedianFilter3x1(const std::vector<double>& in, std::vector<double>& out);
    int getIndexByXPos(std::vector<CPoint> list, long x);
    int detectHoldingBar(bool fromLeft);

    // ---- ring binder -------------------------------------------------------------------------------------------
    bool IsBinderRingexist(const std::vector<Point>& splitter, std::vector<Point>& ringA, std::vector<Point>& ringB);
    bool IsBinderType(const std::vector<Point>& splitter, int& type, std::vector<std::vector<Point>>& unused);
    int RegionToDistinguish(const bool& rowSample, const float& shift, const std::vector<Point>& splitter,
                            std::vector<int>& counts, std::vector<std::vector<CPoint>>& regions, int& best, int steps);
    bool IsHomogen(const CPoint& p, const CRect& size, const CPoint& limit, CPoint& spread, int& mean,
                   const int& minBright);

    // ---- seed computation --------------------------------------------------------------------------------------
    bool PreSelection(const std::vector<CPoint>& upper, const std::vector<CPoint>& lower,
                      book_orientation_t orientation);
    bool ComputeSeeds4Curve(const std::vector<CPoint>& upper, const std::vector<CPoint>& lower,
                            book_orientation_t orientation);
    // The office stage of ComputeSeeds4Curve.
    bool ComputeSeeds4Office(const std::vector<CPoint>& upper, const std::vector<CPoint>& lower);

    // ---- office margins and splitter ---------------------------------------------------------------------------
    void PointsAroundAline(const std::vector<CPoint>& points, const int& count, std::vector<CPoint>& unused,
                           Point& centre, Point& direction, bool flag);
    bool TraceOfficeBoundingRange(const Point& direction, Point* centres, const std::vector<CPoint>& upper,
                                  const int& sheet, std::vector<std::vector<CPoint>>& out);
    void TraceLeftRightMargin(const std::vector<CPoint>& corners, std::vector<CPoint>& left,
                              std::vector<CPoint>& right);
    bool SelectedPointsnearMerginArea(const std::vector<CPoint>& margin, const std::vector<Point>& upperFit,
                                      Point& direction, Point& centre);
    bool ComputeSplitterConturData(const std::vector<std::vector<CPoint>>& bounding, std::vector<CPoint>& leftMargin,
                                   std::vector<std::vector<Point>>& leftEdges,
                                   const std::vector<std::vector<Point>>& upperFits, std::vector<CPoint>& rightMargin,
                                   std::vector<std::vector<Point>>& rightEdges,
                                   const std::vector<std::vector<Point>>& lowerFits, const int& sheets);
    void getMinMaxY(const std::vector<Point>& points, int& smallest, int& largest);

    // ---- Hesse-normal filters and rough book sides -------------------------------------------------------------
    // Side of p (+1, -1, 0) of the line through line[0] and line[1], with the foot and the signed distance.
    static int PointPosViaHessischeNormal(std::vector<CPoint> line, const CPoint& p, CPoint& foot, double& distance);
    bool RetrieveEdgePoints(const std::vector<CPoint>& seeds, bool lower, const int& unused, bool leftwards,
                            std::vector<CPoint>& out);
    int filterViaHessMethod(std::vector<CPoint> points, CPoint& result, bool flag);
    void LightweightSeedsPoints(bool lower, const CPoint& seed, int range, std::vector<CPoint>& out, bool leftwards);
    CPoint HeaveTheRange(std::vector<CPoint>::iterator it, const double& unused, bool lower);
    bool RoughBookSide(const std::vector<CPoint>& points, const std::vector<P3D>& marks, CPoint& result);

    // ---- low-noise border points, seeds, fold in the curves, reconstruction ------------------------------------
    bool GetLowNoisedPoint(const std::vector<CPoint>& points, const std::vector<CPoint>& differences, CPoint& fold,
                           int isBottom);
    void CultivateSeedPointsTop(Point linePoint, Point normal, const CPoint& start, bool isBottom, bool isRight,
                                std::vector<CPoint>& out);
    void CultivateSeedPoints(Point linePoint, Point normal, const CPoint& start, bool isBottom,
                             std::vector<CPoint>& out);
    int DetectFoldingPointCombined(int index, CPoint& fold, int& difference, int holdingBar);
    int DetectFoldingPoint(int index, CPoint& fold, int& difference);
    void reconstructCurvatures();

    // ---- line fits and raw geometry ----------------------------------------------------------------------------
    // Total-least-squares line: unit direction (larger component positive), centroid truncated to whole pixels.
    Point OrthogonalLineFit2(std::vector<CPoint> points, Point& centroid);
    Point OrthogonalLineFit2(std::vector<CPoint> points);
    std::vector<Point> OrthogonalLineFit2WithSegment(int m, std::vector<CPoint> points);
    // A moved along n onto the line through P at right angles to n.
    Point IntersectLinePlane(CPoint const& A, CPoint const& B, Point const& n, CPoint const& P);
    bool FindEdge(double const& range, Point const& start, Point const& dir, CPoint& found, int const& threshold);
    void DetectInnereCurve(int const& k, std::vector<std::vector<Point>>* curves, std::vector<CPoint>& out);
    std::vector<CPoint> FetchUpperGeometery(std::vector<CPoint>& points);
    std::vector<CPoint> FetchLowerGeometery(std::vector<CPoint>& points);
    int CheckAroundPeak(const std::vector<CPoint>& points, const std::vector<std::vector<int>>& groups);
    void CheckUpperPeak(const std::vector<CPoint>& points, const std::vector<std::vector<int>>& groups);
    int RetrieveMorePktFoldingArea(const std::vector<CPoint>& points, const std::vector<int>& indices,
                                   std::vector<CPoint>& out);

    // ---- upper fold line by template ---------------------------------------------------------------------------
    void TemplateCurve(int const& k, bool const& left, std::vector<CPoint>& out);
    Point BookSide_Line(CPoint const& A, CPoint const& B, bool const& left, std::vector<CPoint>& out, int const& mode);
    void VerifyVertikalSide(const std::vector<CPoint>& points, Point& dir, CPoint& corner);
    bool SeitenBookKante(CPoint const& A, CPoint const& B, Point const& dir, std::vector<CPoint>& out);
    int UpperBookFolder(CPoint const& A, CPoint const& B, Point const& dir, std::vector<CPoint>& out);
    int EstimateUpperFolderLine(std::vector<CPoint>& out);
    int VerifyUpperCurveFolderPoint(CPoint const& P, Point const& w, std::vector<CPoint>& out);
    int RetrieveMoreUpperPktFoldingArea(const std::vector<CPoint>& two, std::vector<CPoint>& out);
    std::vector<CPoint> VerifyUpperCurvature(int const& k, std::vector<CPoint>& points, bool left);
    std::vector<CPoint> ApproximateViaTemplate(const std::vector<CPoint>& points, bool const& left, bool whole);
    bool VerifyUpperFolderLine(CPoint const& P, CPoint& out);
    std::vector<CPoint> CorrecturUpperLine(int const& k, const std::vector<CPoint>& points, int& idx);

    // ---- members, in their declared order ----------------------------------------------------------------------
    FV_SEARCH_PARAMS m_searchParams;
    int m_edgeThreshold;
    int m_baseEdgeThreshold;
    int m_foldAreaContrast; // no operation sets it; 25 as the upper fold-area search uses
    int m_debugDisplay = 0;
    unsigned int m_officeType = 0;
    int m_rotationType = 0;
    float m_rotationAngle = 0.0f;
    int m_curveCount = 0;
    CPoint m_curveStartY;
    CurveSet m_originalLeftCurves, m_originalRightCurves;
    CurveSet m_roughLeftCurves, m_roughRightCurves;
    CurveSet m_leftCurves, m_rightCurves;
    double m_topCenterMaxDistance = 0.0;
    double m_bottomCenterMaxDistance = 0.0;
    bool m_isNoBook = false;
    int m_upperBorderMinY = 0;
    int m_lowerBorderMaxY = 0;
    IMG* m_image = nullptr;
    int m_columnStep = 40;
    std::vector<CPoint> m_templatePoints;
    Point m_upperLineDirection;
    Point m_foldLineDirection;
    CPoint m_upperPeakPoints[2];
    std::vector<std::vector<P3D>> m_templateSteps;
    CPoint m_bottomFoldPoint;
    CPoint m_topFoldPoint;
    CPoint m_templateEndPoints[2];
    int m_maxSearchDepth = 0;
    FolderPointProperty m_bottomFolderProperty;
    FolderPointProperty m_topFolderProperty;
    std::string m_debugName;
    short m_minGradient = 70;
    // Per column of the image of the first low-noise search: smallest lower-border row (height - 1 = none) and
    // largest upper-border row (0 = none). Empty until then.
    std::vector<int16_t> m_bottomEdgeRows;
    std::vector<int16_t> m_topEdgeRows;
    bool m_bothFolderPointsFound = false;
    int m_minPoints = 20;
    double m_correctionFactor = 1.0;
    bool m_officeMode = false;
    int m_holdingBarPos = -9999;
    int m_roughThreshold = 120;
    long m_leftMargin = 0;
    long m_rightMargin = 0;
    bool m_flatDocument[2] = {false, false};

private:
    // The rough curves of border index are enough for the fold search in the curves.
    bool RoughCurvesUsable(int index) const;
    // The first row of every raw-search column from yFrom towards yEnd (exclusive) that an edge crosses.
    std::vector<CPoint> RawColumnHits(int yFrom, int yEnd);
    // The fold-area scan: from base along the chord every 8 pixels (length), the first edge within 200 steps
    // across; the hits replace out when more than 5; the index of the farthest one (the last on ties) or 0.
    int FoldAreaHits(const Point& base, const Point& along, const Point& across, const Point& test, double length,
                     int threshold, std::vector<CPoint>& out);
    // Grey value of pixel (x, y) for the edge tests; the pixel must lie inside the image.
    int GreyAt(int x, int y) const;
    bool Inside(int x, int y) const;
};

template <class It, class Out>
Out InScribedGeometery::adjacent_difference_DY_DX(It first, It last, Out out, CPoint& range)
{
    const long n = long(last - first);
    range = CPoint(0, int(n));
    if (n <= 0)
        return out;
    *out++ = *first;
    if (n == 1)
        return out;
    It it = first;
    auto previous = *++it;
    bool leftSet = false, rightSet = false;
    long i = 0;
    for (++it; it != last; ++it, ++i)
    {
        const double dx = double(it->x) - double(previous.x);
        const double dy = double(it->y) - double(previous.y);
        // A vertical step is infinitely steep; a zero step has no slope and is not steep.
        const bool none = dx == 0.0 && dy == 0.0;
        const double slope = none ? 0.0 : (dx == 0.0 ? 1e300 : std::fabs(dy / dx));
        if (i < n / 2)
        {
            if (!leftSet && slope > 1.0 && i < 0.5 * double(n) - 10.0)
            {
                range.x = int(i + 1);
                leftSet = true;
            }
        }
        else if (!rightSet && slope > 1.0 && i > 0.5 * double(n) + 10.0)
        {
            range.y = int(i);
            rightSet = true;
        }
        typename std::iterator_traits<It>::value_type v;
        v.x = slope >= 2147483647.0 ? 2147483647 : int(slope);
        v.y = 0;
        *out++ = v;
        previous = *it;
    }
    return out;
}
