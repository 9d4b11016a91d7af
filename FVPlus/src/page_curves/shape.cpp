// The page-shape pipeline: the automatic run, the rough book geometry, the fold completion, the shading step and
// the rectification.
#include "shape.h"
#include "paper_surround.h"

#include "base/DrawOnImage.h"
#include "base/FvTrace.h"
#include "numerics/PointCast.h"
#include "numerics/saturate.h"

#include "book_contours2/book_contours2.h"
#include "book_contours2/folder_outline.h"

#include "heborn/IHeborn.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// Takes one scan from pixels to corrected pages: My_way starts the run, RoughBookGeometery looks
// for the fold and the page curves, DrawFolder turns them into splines, shading and corners, and
// Rectify fills the target. Between these steps the fold finder (m_inscribedGeometry) holds the
// curves and the book geometry holds the splines. isFolder, set during detection, chooses between
// DrawFolder and straight curves. The scan is kept by pointer, so it must outlive the run and the
// edits that follow it.
bool isFolder = false;

namespace
{
Point Rounded(const libkesp::vector2t_t<double>& p)
{
    return Point(trunc_int(p.x + 0.5), trunc_int(p.y + 0.5));
}

Point AsPoint(const libkesp::vector2t_t<double>& p)
{
    return Point(p.x, p.y);
}

// 103 points from start in steps of (towards - from) / 100: the last two lie beyond the quadrilateral's corner.
std::vector<Point> Edge(const libkesp::vector2t_t<double>& start, const libkesp::vector2t_t<double>& from,
                        const libkesp::vector2t_t<double>& towards)
{
    // start and from are separate so that a lower edge can begin at its own corner and still run
    // parallel to the upper one. With from at x = 0 and towards at x = 1000 the step is 10, and
    // the last point lies 1020 beyond start.
    const libkesp::vector2t_t<double> step = (towards - from) / 100.0;
    std::vector<Point> points;
    for (int i = 0; i <= 102; ++i)
        points.push_back(Rounded(start + step * double(i)));
    return points;
}

extendArea AreaOf(const FV_EXTRA_PROCESSING_AREA& extra)
{
    // The book geometry takes whole millimetres, so a fraction is dropped here and not rounded.
    extendArea area;
    area.extendTop = int(extra.extendTop_mm);
    area.extendBottom = int(extra.extendBottom_mm);
    area.extendSides = int(extra.extendSides_mm);
    return area;
}

size_t CurveSize(const CurveSet& set, size_t k)
{
    // A missing curve counts as an empty one, so callers can compare lengths without first
    // checking how many curves the set has.
    return set.size() > k ? set[k].size() : 0;
}
} // namespace

shape::shape() = default;

shape::~shape()
{
    m_lowerEdgePoints.clear();
    m_upperEdgePoints.clear();
    m_corners.clear();
}

// ---- configuration --------------------------------------------------------------------------------------------------

void shape::setSearchParams(FV_SEARCH_PARAMS params)
{
    m_inscribedGeometry.setSearchParams(params);
    m_3DShadingStrength = params.m_3DShadingStrength;
    // The strength and the extra area are kept here as well, because RoughBookGeometery replaces
    // the book geometry and has to hand the strength over again, and the area is converted anew
    // for each call that needs it.
    m_extraArea = params.m_extraProcessing;
    m_bookGeometry.set3DShadingStrength(m_3DShadingStrength);
}

void shape::getSearchParams(FV_SEARCH_PARAMS& params)
{
    m_inscribedGeometry.getSearchParams(params);
}

void shape::setHebornParams(double p1, double p2)
{
    // Only stored: the book geometry receives both values when the next RoughBookGeometery builds
    // it, so a later change has no effect on the current run.
    m_hebornParam1 = p1;
    m_hebornParam2 = p2;
}

void shape::SetDebugImage(std::string name)
{
    m_debugName = name;
    m_inscribedGeometry.SetDebugName(m_debugName);
}

int shape::SetDebugDisplay(int flags)
{
    m_debugDisplay = flags;
    return m_debugDisplay;
}

void shape::Set_PROCESSING_STEPS(int steps)
{
    // Bit 1 lets My_way build the rough geometry and bit 8 adds the rectification, which counts
    // only together with bit 1: 9 does both, 8 alone rectifies nothing.
    m_processingSteps = steps;
}

void shape::Set_Office(unsigned office)
{
    // The book geometry is not told here; it gets the scan type in SetSrcImg and DrawFolder.
    // RoughBookGeometery calls this too, with the type the fold finder settled on, so m_office can
    // change in the middle of a run.
    m_office = office;
    m_inscribedGeometry.SetOffice(office);
}

unsigned shape::GetOffice() const
{
    return m_office;
}

void shape::SetSrcImg(const IMG& img)
{
    m_pSrcImg = &img;
    // Forgetting the image of the last search makes DrawFolder fall back to this source and
    // OnLightSurround answer false.
    m_pFindImg = nullptr;
    m_bookGeometry.set(const_cast<IMG*>(&img));
    m_bookGeometry.SetOffice(m_office);
    m_bookGeometry.SetRotationType(0);
}

void shape::SetRotationType()
{
    if (m_office != 129)
        m_bookGeometry.SetRotationType(m_inscribedGeometry.GetRotationType());
}

// ---- results --------------------------------------------------------------------------------------------------------

CurveSet shape::GetCorners() const
{
    return m_corners.empty() ? CurveSet(2) : m_corners;
}

IHeborn* shape::GetHebornShape() const
{
    return m_pHeborn;
}

float shape::getRotationAngle() const
{
    return m_rotationAngle;
}

int shape::getUsedCurveDetection() const
{
    return m_usedCurveDetection;
}

CPoint shape::GetOrignalY_AxisRectifiedLimit() const
{
    return m_rectifiedLimit;
}

bool shape::xVectorSortAscending(const Point& a, const Point& b)
{
    return a.x < b.x;
}

bool shape::xVectorSortDescending(const Point& a, const Point& b)
{
    return a.x > b.x;
}

// ---- runs -----------------------------------------------------------------------------------------------------------

void shape::My_way(const IMG& src, IMG& dst, IMG& target)
{
    // RoughBookGeometery does not set this pointer itself, yet DrawFolder takes the resolution and
    // the shading image from it, so it has to be set before the run.
    m_pSrcImg = &src;
    // Only the size of dst is set here; the straight curves of a scan without a fold are laid out
    // from it.
    dst.width = src.width;
    dst.height = src.height;
    OutputDebugStringA(" ---->  shape::My_way(const IMG& src, IMG& dst, IMG& TestAPP)  \n");
    m_lowerEdgePoints.clear();
    m_upperEdgePoints.clear();
    if (m_processingSteps & 1)
    {
        OutputDebugStringA(" ---->  RoughBookGeometery  -------  \n");
        RoughBookGeometery(src, dst);
        if (m_processingSteps & 8)
            Rectify(target, false);
    }
    else
        BookGeometry_debug(src);
}

void shape::RoughBookGeometery(const IMG& src, IMG& dst)
{
    m_width = src.width;
    m_height = src.height;
    OutputDebugStringA(" START RoughBook Geometry  0 \n");

    const IMG* source = &src;
    // A new book geometry drops what the previous image left behind. Every setting it needs must
    // therefore be given again after this line, and the scan type follows only in DrawFolder.
    m_bookGeometry = BookGeometry(source);
    m_bookGeometry.set3DShadingStrength(m_3DShadingStrength);
    m_bookGeometry.setHebornParams(m_hebornParam1, m_hebornParam2);
    m_bookGeometry.SetProcess(m_processingSteps);
    m_bookGeometry.ReadIniMatrix();

    // A book on a light cover is found in the scan with its surround darkened; it is rectified from the scan.
    m_pFindImg = &src;
    if (m_office <= 3)
    {
        const paper::SPaper measured = paper::Measure(src);
        // Darken runs only once the surround has proved light. Its pixels go into a member and not
        // a local, because DrawFolder still hands the darkened image to the book geometry after
        // the search is over.
        if (paper::LightSurround(measured) && paper::Darken(src, measured, m_darkenedPixels, m_darkened))
        {
            const paper::SColour &a = measured.paper, &b = measured.surround;
            FvTrace("FV+: The pages (%d,%d,%d) lie on a light surround (%d,%d,%d): they are found with it darkened\n",
                    a.c[0], a.c[1], a.c[2], b.c[0], b.c[1], b.c[2]);
            m_pFindImg = &m_darkened;
        }
    }
    const IMG& find = *m_pFindImg;

    m_inscribedGeometry.setDebugDisplay(m_debugDisplay);
    m_inscribedGeometry.SetImage(const_cast<IMG*>(&find));
    long leftMargin = 0, rightMargin = 0;
    m_inscribedGeometry.getImageMargins(leftMargin, rightMargin);
    FV_SEARCH_PARAMS params;
    // The parameters are read back from the fold finder, where setSearchParams left them; the
    // shape keeps only the strength and the extra area itself.
    m_inscribedGeometry.getSearchParams(params);

    if (m_office == 130)
    {
        isFolder = true;
        folder_outline_t outline;
        detect_folder_outline(src, outline, m_debugDisplay, leftMargin, rightMargin, params.m_ringFolderDilation,
                              params.m_edgeSensitivity);
        CurveSet left(2), right(2);
        const libkesp::vector2t_t<double>* c = outline.corners;
        // Layout 4 is a single page and fills only the right curves. The left ones stay two empty
        // lists, which DrawFolder then drops for having too few points. Layout 1 fills both pages.
        if (outline.layout == 4 || outline.layout == 1)
        {
            if (outline.layout == 4)
            {
                // The single page: from its top-left and bottom-left corners towards its top-right.
                right[0] = Edge(c[4], c[4], c[5]);
                right[1] = Edge(c[6], c[4], c[5]);
                m_bookGeometry.SetCorners(CurveSet{{AsPoint(c[16]), AsPoint(c[17])}, {AsPoint(c[18]), AsPoint(c[19])}});
            }
            else
            {
                right[0] = Edge(c[8], c[8], c[9]);
                right[1] = Edge(c[10], c[8], c[9]);
                // The left page from its right corners towards its top-left.
                left[0] = Edge(c[1], c[1], c[0]);
                left[1] = Edge(c[3], c[1], c[0]);
                m_bookGeometry.SetCorners(CurveSet{{AsPoint(c[12]), AsPoint(c[13]), AsPoint(c[20]), AsPoint(c[21])},
                                                   {AsPoint(c[14]), AsPoint(c[15]), AsPoint(c[22]), AsPoint(c[23])}});
            }
            // The curves are stored twice: DrawFolder works on the current set, while
            // GetComputedSpline hands out the original set for a folder.
            m_inscribedGeometry.SetCurvatureVectors(left, right);
            m_inscribedGeometry.SetOriginalCurvatureVectors(left, right);
            m_inscribedGeometry.setbothFolderPointsFound(true);
            // The right curves begin at the fold, and Edge always returns 103 points, so their
            // first points exist and serve as the fold points. The upper one goes first here,
            // whereas GetBottomandUpperFoldingPoints returns the lower one first.
            m_inscribedGeometry.SetFoldPoints(fvgeo::as_cpoint(right[0][0]), fvgeo::as_cpoint(right[1][0]));
        }
    }
    else
    {
        // Has to come before PreSelection, which decides on the fold from these edge points and
        // the orientation.
        m_inscribedGeometry.Light_Detection(m_upperEdgePoints, m_lowerEdgePoints, true, true);
        OutputDebugStringA(" START RoughBook Geometry 1 \n");
        // Scan types above 3 skip the orientation search, so m_orientation goes into PreSelection
        // with the value it already had.
        if (m_office <= 3)
        {
            OutputDebugStringA(" START RoughBook Geometry calcOrient start \n");
            m_orientation = find_book_orientation(find, leftMargin, rightMargin);
            OutputDebugStringA(" START RoughBook Geometry calcOrient stop \n");
        }
        FvTrace("<<<<<<<<< Book orientation data(ROUGHBOOKGEOMETRY): confidence: %5.2f rotation: %5.2f",
                m_orientation.confidence, m_orientation.angle);
        isFolder = m_inscribedGeometry.PreSelection(m_upperEdgePoints, m_lowerEdgePoints, m_orientation);
        // Must stay ahead of Set_Office: the test for type 129 is meant for the type the run
        // started with, and the next line may replace it.
        SetRotationType();
        Set_Office(m_inscribedGeometry.GetOfficeType());
        m_rotationAngle = m_inscribedGeometry.getRotationAngle();
    }

    // 0 stands for a fold from the fold finder or the ring-binder outline, -1 for none so far; the
    // contour detection below changes it to 1 when its curves are used.
    m_usedCurveDetection = isFolder ? 0 : -1;

    const int method = params.m_curveDetectionMethod;
    // Methods 2 and 4 run the contour detection even when a fold was found, method 3 never does,
    // and other methods use it only as a fallback without a fold. Scan type 2 and types above 127,
    // which include the ring binder's 130, are left out. m_office may already be the fold finder's
    // type here.
    if (((!isFolder && method != 3) || method == 4 || method == 2) && m_office <= 127 && m_office != 2)
    {
        OutputDebugStringA(" START contour detection (method 2) \n");
        book_contour_t contour;
        contour.debug = m_debugDisplay;
        contour.scan_type = int(m_office);
        contour.left_margin = leftMargin;
        contour.right_margin = rightMargin;
        detect_book_contour(find, contour, m_orientation);

        // A third of an inch in pixels: 100 at 300 dpi, 50 at 150 dpi.
        const int tolerance = trunc_int(100.0 * src.res_dpi / 300.0);
        // The shortest of the four curves decides. A missing curve gives 0, so the test n > 20
        // also guards the access to the first points below.
        const size_t n = std::min({CurveSize(contour.left, 0), CurveSize(contour.left, 1), CurveSize(contour.right, 0),
                                   CurveSize(contour.right, 1)});
        bool passed = false;
        if (contour.found > 0.2 && n > 20)
        {
            const Point& lu = contour.left[0][0];
            const Point& ll = contour.left[1][0];
            const Point& ru = contour.right[0][0];
            const Point& rl = contour.right[1][0];
            // Both pages' curves start at the fold, so the left and the right start must agree in
            // x and y, above and below. At 300 dpi a gap of 100 pixels still passes and 101 fails.
            const bool failed = std::fabs(lu.x - ru.x) > tolerance || std::fabs(lu.y - ru.y) > tolerance ||
                                std::fabs(ll.x - rl.x) > tolerance || std::fabs(ll.y - rl.y) > tolerance;
            if (failed)
                FvTrace(" Plausibility check of the folding points failed: left lower: %5.0f %5.0f right lower: %5.0f "
                        "%5.0f left upper: %5.0f %5.0f right upper: %5.0f %5.0f \n",
                        lu.x, lu.y, ru.x, ru.y, rl.x, rl.y, ll.x, ll.y);
            passed = !failed;
        }
        if (passed)
        {
            m_inscribedGeometry.SetCurvatureVectors(contour.left, contour.right);
            m_inscribedGeometry.SetOriginalCurvatureVectors(contour.left, contour.right);
            m_inscribedGeometry.setbothFolderPointsFound(true);
            m_inscribedGeometry.SetFoldPoints(fvgeo::as_cpoint(contour.left[0][0]),
                                              fvgeo::as_cpoint(contour.left[1][0]));
            isFolder = true;
            m_usedCurveDetection = 1;
            OutputDebugStringA(" Contour detection (method 2) succeeded \n");
        }
        else
        {
            OutputDebugStringA(" Contour detection (method 2) failed \n");
            // After a failure, method 2 leaves a fold from the fold finder standing. Method 4
            // insists on the contour's curves, gives up the fold and assumes a vertical line in
            // the middle: for 4000 x 3000 pixels from (2000, 750) to (2000, 2250).
            if (method == 4)
            {
                isFolder = false;
                m_inscribedGeometry.SetCurvatureVectors(contour.left, contour.right);
                m_inscribedGeometry.SetOriginalCurvatureVectors(contour.left, contour.right);
                m_inscribedGeometry.setbothFolderPointsFound(true);
                m_inscribedGeometry.SetFoldPoints(CPoint(m_width / 2, m_height / 4),
                                                  CPoint(m_width / 2, 3 * m_height / 4));
                m_usedCurveDetection = 1;
            }
        }
    }

    // Completes the curves in the fold finder, so it has to run after the last stage that may
    // replace them and before DrawFolder reads them.
    EXtrapolationAllPoints(false);

    char text[200];
    std::snprintf(text, sizeof text,
                  "Vector size ...... :TopElementSize:  %d  \t Bottom ElementSize:  %d Is a Folding available?  %s\n",
                  int(m_upperEdgePoints.size()), int(m_lowerEdgePoints.size()), isFolder ? "YES" : "NO");
    OutputDebugStringA(text);

    if (isFolder)
        DrawFolder();
    else
    {
        // Straight page curves along the top and bottom of the image, from the centre line outwards.
        const int W = dst.width, H = dst.height, half = W / 2;
        // Both pages start at the centre line. For a width of 1000 the left curves run from x =
        // 500 down to 10 and the right ones from 500 up to 990, in steps of 10.
        CurveSet left(2), right(2);
        for (int x = 0; x < half; x += 10)
        {
            left[0].push_back(Point(half - x, 0));
            left[1].push_back(Point(half - x, H));
        }
        for (int x = half; x < 2 * half; x += 10)
        {
            right[0].push_back(Point(x, 0));
            right[1].push_back(Point(x, H));
        }
        extendArea area = AreaOf(m_extraArea);
        m_bookGeometry.ComputeNotRectificationGridsNew(dst, &left, &right, false, &area);
    }

    if (m_debugDisplay & 1)
    {
        OutputDebugStringA("Print debug image 1\n");
        DrawOnImage(0, P3D(100, 250, 200), m_upperEdgePoints, nullptr);
        DrawOnImage(0, P3D(250, 100, 250), m_lowerEdgePoints, nullptr);
    }
}

void shape::DrawFolder()
{
    OutputDebugStringA("  shape::DrawFolder() *****  \n");
    CPoint lower, upper;
    m_inscribedGeometry.GetBottomandUpperFoldingPoints(lower, upper);
    Point direction;
    const int length = m_inscribedGeometry.GetFoldingVector(direction);
    // Provisional: a fold line of some length switches the folder state on, but it is switched off
    // again below when neither page keeps its curves.
    m_bookGeometry.SetFolderState(length > 0);
    m_bookGeometry.SetFoldTop(Point(upper.x, upper.y));
    if (m_debugDisplay & 1)
    {
        OutputDebugStringA("Print debug image 2\n");
        DrawOnImage(0, P3D(100, 100, 200), m_lowerEdgePoints, nullptr);
    }

    CurveSet left = m_inscribedGeometry.GetLeftCurves();
    CurveSet right = m_inscribedGeometry.GetRightCurves();
    // The lower curve decides for the whole page: with 15 points or fewer the upper curve is
    // dropped too, with 16 both stay.
    if (CurveSize(left, 1) <= 15)
        left.clear();
    if (CurveSize(right, 1) <= 15)
        right.clear();
    if (left.empty() && right.empty())
        m_bookGeometry.SetFolderState(false);

    m_bookGeometry.SetImageWidthHeight(m_width, m_height, m_pSrcImg ? int(m_pSrcImg->res_dpi) : 0);
    m_bookGeometry.SetSourceImage(const_cast<IMG*>(m_pFindImg ? m_pFindImg : m_pSrcImg));
    m_bookGeometry.SetSides(m_upperEdgePoints, m_lowerEdgePoints);
    m_bookGeometry.SetOffice(m_office);

    // The size, image and sides are handed over before this return because the book geometry needs
    // them without curves as well. m_corners stays as it was; Rectify clears it when the folder
    // state is off.
    if (left.empty() && right.empty())
        return;
    extendArea area = AreaOf(m_extraArea);
    // Shading profiles are derived from the splines, so they are computed only when the splines
    // succeeded. The corners and the height object are read after that step in either case.
    if (m_bookGeometry.computeSplineCurvatureS(&left, &right, &area))
        Compute3DShading(m_pSrcImg, m_bookGeometry.GetLeftSplines(), m_bookGeometry.GetRightSplines());
    m_corners = m_bookGeometry.GetCorners();
    m_pHeborn = m_bookGeometry.GetHeborn();
}

void shape::Compute3DShading(const IMG*&, CurveSet* leftSplines, CurveSet* rightSplines)
{
    // The spline pointers are not checked for null; this test returns before they are used when
    // shading is off or the scan type is above 127.
    if (!m_inscribedGeometry.Is3DShadeActive() || m_office > 127)
    {
        OutputDebugStringA("3D-Shading turned off");
        return;
    }
    OutputDebugStringA("Calculate 3D-Shading");
    m_shading.setDebugDisplay(m_debugDisplay);
    m_shading.CurrentObjectCurvature(*leftSplines, *rightSplines);
    int distances[2] = {0, 0};
    m_shading.getMaxDistances(distances);
    std::vector<double> left = m_shading.GetCorrectionFactor(false);
    std::vector<double> right = m_shading.GetCorrectionFactor(true);
    m_bookGeometry.SetCorrectFactor(&left, false);
    m_bookGeometry.SetCorrectFactor(&right, true);
    m_bookGeometry.setMaxShadingDistances(distances);
}

void shape::Rectify(IMG& target, bool edited)
{
    OutputDebugStringA(" ---->  RetrieveRectification  -------  \n");
    if (m_debugDisplay & 2)
    {
        // Copies are needed: GetComputedSpline returns the same shared list each time, so the
        // second call would overwrite the first page's curves.
        const CurveSet first = *GetComputedSpline(true);
        const CurveSet second = *GetComputedSpline(false);
        if (first.size() > 1)
        {
            DrawOnImage(1, P3D(250, 120, 50), first[0], nullptr);
            DrawOnImage(1, P3D(150, 120, 150), first[1], nullptr);
        }
        if (second.size() > 1)
        {
            DrawOnImage(1, P3D(150, 120, 150), second[0], nullptr);
            DrawOnImage(1, P3D(250, 120, 50), second[1], nullptr);
        }
    }
    // Edits live in the book geometry's splines. They go back to the fold finder, are completed
    // there and return as the full curves, and this has to happen before the rectification uses
    // them.
    if (edited)
    {
        m_inscribedGeometry.SetCurvatureVectors(*m_bookGeometry.GetLeftSplines(), *m_bookGeometry.GetRightSplines());
        EXtrapolationAllPoints(true);
        m_inscribedGeometry.setbothFolderPointsFound(true);
        m_bookGeometry.SetAllCurvedPoints(m_inscribedGeometry.GetLeftCurves(), m_inscribedGeometry.GetRightCurves());
    }
    extendArea area = AreaOf(m_extraArea);
    m_bookGeometry.RetrieveRectification(target, edited, &area);
    // Without a folder the corners are cleared, so that GetCorners answers with two empty lists
    // and RotatedImg turns the image without a page box.
    if (m_bookGeometry.GetFolderState())
        m_corners = m_bookGeometry.GetCorners();
    else
        m_corners.clear();
}
