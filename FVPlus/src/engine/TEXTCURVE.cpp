// The page-correction engine: construction, image buffers, parameters, results and the manual-edit operations.
#include "TEXTCURVE.h"

#include "base/FvTrace.h"
#include "base/Ivarn.h"
#include "numerics/PointCast.h"
#include "numerics/saturate.h"
#include "page_borders/PageBorders.h"
#include "page_curves/shape.h"

#include "dactro/IDactro.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

// Keeps a private copy of one scanned image together with its parameters and results, and lets a
// host read them and edit the page curves by hand. SetImage fills the copy that the getters and
// the page-border search read. With manual status on, it also builds a shape object from that
// copy. The curve methods convert between integer and double points, pass them to this object, and
// return 1 while there is none. Setting the manual status, then the image, then calling the curve
// methods is one order that provides it. Each border call builds a search object just for that
// call.
CPoint marks;

namespace
{
size_t Bytes(const IMG& img)
{
    // The cast comes before the product so that large scans do not overflow int: 50000 rows of
    // 60000 bytes are 3,000,000,000. A zero or negative height or pitch counts as no bytes, which
    // turns allocations and copies into empty ones.
    return img.height > 0 && img.effLinePitch > 0 ? size_t(img.height) * size_t(img.effLinePitch) : 0;
}

void FreeImage(IMG*& img)
{
    // Pixels go first because the header holds the only pointer to them. The caller's pointer is
    // then set to null, so a second call, for example the destructor after ClearImageBuffers, does
    // nothing.
    if (!img)
        return;
    delete[] img->pImg;
    delete img;
    img = nullptr;
}

std::vector<Point> ToPoints(const std::vector<CPoint>& in)
{
    // The list gets its full size first, because Swap_data fills existing elements and never
    // appends.
    std::vector<Point> out(in.size());
    TEXTCURVE::Swap_data(in, out);
    return out;
}

std::vector<Point> ToPoints(const FV_POSITION* in, int n)
{
    // A null array or a count of zero or less gives an empty list, so callers can pass an outline
    // side that holds no points.
    std::vector<Point> out;
    for (int i = 0; in && i < n; ++i)
        out.push_back(Point(in[i].x, in[i].y));
    return out;
}

std::vector<CPoint> ToCPoints(const std::vector<Point>& in)
{
    std::vector<CPoint> out(in.size());
    TEXTCURVE::Swap_data(in, out);
    return out;
}

// Replaces a library array of the outline by the truncated points of the curve.
void Fill(FV_POSITION*& array, int& count, const std::vector<Point>& curve)
{
    // The array must be null or come from new[], since it is released here before the new one is
    // stored. An empty curve leaves a valid array of length zero and a count of 0.
    delete[] array;
    array = new FV_POSITION[curve.size()];
    count = int(curve.size());
    for (size_t i = 0; i < curve.size(); ++i)
        array[i] = FV_POSITION(trunc_int(curve[i].x), trunc_int(curve[i].y));
}
} // namespace

void TEXTCURVE::Swap_data(const std::vector<CPoint>& in, std::vector<Point>& out)
{
    // Copying stops at the end of the shorter list, so an output that was not sized beforehand
    // receives nothing.
    for (size_t i = 0; i < in.size() && i < out.size(); ++i)
        out[i] = fvgeo::as_point(in[i]);
}

void TEXTCURVE::Swap_data(const std::vector<Point>& in, std::vector<CPoint>& out)
{
    for (size_t i = 0; i < in.size() && i < out.size(); ++i)
        out[i] = fvgeo::as_cpoint(in[i]);
}

TEXTCURVE::TEXTCURVE()
{
    // Both result records point at arrays inside this object. A memberwise copy of the engine
    // would leave the copy's records pointing into the source object.
    m_results.pPageLocation = m_resultPages;
    m_results.nMaxRect = 2;
    m_results.nUsedSearchMethod = -1;
    m_pageDefaults.pPageLocation = m_defaultPages;
    m_pageDefaults.nMaxRect = 2;
    OutputDebugStringA("FV+: ------------> FVPLUS  Object instance <------------- \n");
    FvTrace("[FVPlus 3.0]: Revision: %d, Date: %s\n", 2615, "2022/01/20 11:48:04");
}

TEXTCURVE::~TEXTCURVE()
{
    delete m_pShape;
    FreeImage(m_pInputImg);
    FreeImage(m_pRectifiedImg);
    FreeImage(m_pWorkImg);
    delete m_pDactro;
    OutputDebugStringA("FV+: Textcurve destructor finished\n");
}

extern "C" IFVPlus* Setup_TEXTCURVE()
{
    OutputDebugStringA("FV+: Now FVPlus  will be loaded \n");
    // The nothrow form turns a failed allocation of the object into a null result, which the
    // caller has to test. A new engine belongs to the caller.
    return new (std::nothrow) TEXTCURVE();
}

// ---- image operations ---------------------------------------------------------------------------------------------

int TEXTCURVE::SetImageName(char* name)
{
    // The text is copied, so the caller may reuse its buffer afterwards. A null name is stored as
    // an empty one.
    m_imageName = name ? name : "";
    return 0;
}

const char* TEXTCURVE::GetImageFileName() const
{
    return m_imageName.c_str();
}

int TEXTCURVE::SetDestinationImage(IMG* img)
{
    m_pDestImg = img;
    return 0;
}

int TEXTCURVE::SetImage(IMG* img)
{
    // The destination is the caller's own image and is only remembered. It is set even when img is
    // null, in which case the stored input image stays as it was.
    m_pDestImg = img;
    if (!img)
        return 0;
    const bool fresh = !m_pInputImg;
    // Pitch and height alone determine the byte count of the buffer, so an image that matches in
    // both reuses the memory already there.
    if (fresh || m_pInputImg->effLinePitch != img->effLinePitch || m_pInputImg->height != img->height)
    {
        // This correction is written into the caller's structure as well, before the header is
        // copied from it.
        if (img->effLinePitch < 0)
            img->effLinePitch = 1;
        if (img->height < 0)
            img->height = 1;
        if (fresh)
            m_pInputImg = new IMG(*img);
        else
        {
            // The old pixels must be released before the assignment below overwrites the pointer
            // to them.
            delete[] m_pInputImg->pImg;
            *m_pInputImg = *img;
        }
        // The copied header must not keep the caller's pixel pointer, because the engine later
        // deletes its own. The trailing parentheses zero the buffer, so an image passed without
        // pixels reads as all zero bytes.
        m_pInputImg->pImg = new unsigned char[Bytes(*img)]();
    }
    if (img->pImg)
        std::memcpy(m_pInputImg->pImg, img->pImg, std::min(Bytes(*m_pInputImg), Bytes(*img)));
    // A resolution below 100 is replaced by the target resolution of the search parameters, each
    // axis on its own: 72 is replaced, 300 stays. The search parameters should therefore be set
    // before the image.
    if (m_pInputImg->res_dpi < 100)
        m_pInputImg->res_dpi = m_searchParams.m_targetDPI;
    if (m_pInputImg->res_dpi_vert < 100)
        m_pInputImg->res_dpi_vert = m_searchParams.m_targetDPI;
    if (m_manualStatus)
    {
        // Manual editing works on a shape bound to the current image, so a new image discards the
        // old shape and the curves assigned to it.
        delete m_pShape;
        m_pShape = new shape();
        m_pShape->SetSrcImg(*m_pInputImg);
    }
    return 0;
}

int TEXTCURVE::ClearImageBuffers()
{
    // FreeImage leaves null pointers behind, so the image getters answer 65 from here on and the
    // next SetImage allocates anew.
    FreeImage(m_pRectifiedImg);
    FreeImage(m_pInputImg);
    FreeImage(m_pWorkImg);
    return 0;
}

int TEXTCURVE::GetInputImage(IMG& out)
{
    // The result is 65 without an image, 1 when the header has no pixels and 0 otherwise. The
    // header is handed out with the engine's own pixel pointer, so the caller must neither free it
    // nor use it after the buffer is replaced or cleared.
    if (!m_pInputImg)
        return 65;
    out = *m_pInputImg;
    return out.pImg ? 0 : 1;
}

namespace
{
int HandOut(const IMG* image, IMG& out)
{
    if (!image)
        return 65;
    // This works as two calls. With width and height both zero the caller receives the header; it
    // then supplies its own buffer and pitch and calls again to receive the pixels.
    if (out.width == 0 && out.height == 0)
    {
        out = *image;
        // The zero pitch makes the copy condition below fail, so the header call does not copy the
        // engine's buffer onto itself.
        if (out.pImg)
            out.effLinePitch = 0;
    }
    if (out.width != 0 && out.height != 0 && out.effLinePitch != 0 && out.pImg && image->pImg)
        std::memcpy(out.pImg, image->pImg, std::min(Bytes(out), Bytes(*image)));
    return 0;
}
} // namespace

int TEXTCURVE::GetIntermediateImage(IMG& out)
{
    return HandOut(m_pInputImg, out);
}

int TEXTCURVE::GetRectifiedImage(IMG& out)
{
    return HandOut(m_pRectifiedImg, out);
}

// ---- parameters -----------------------------------------------------------------------------------------------------

DWORD TEXTCURVE::setFVSearchParameters(FV_SEARCH_PARAMS params)
{
    m_searchParams = params;
    FvTrace("FV+: Setting FV search params, OfficeMode: %d", m_searchParams.m_curveDetectionMethod);
    // This runs after the parameters are stored because it takes the new finger flags, and it may
    // bind the finger-removal library.
    setFingerExtraction(m_searchParams.m_fingerRemovalSide, m_searchParams.m_fingerRemovalBottom);
    return 0;
}

DWORD TEXTCURVE::getFVSearchParameters(FV_SEARCH_PARAMS& params)
{
    params = m_searchParams;
    return 0;
}

void TEXTCURVE::set_PAGE_DETECTION(int mode)
{
    m_searchParams.m_officePageDetectionMode = mode;
}

int TEXTCURVE::get_PAGE_DETECTION() const
{
    return m_searchParams.m_officePageDetectionMode;
}

void TEXTCURVE::setHebornParams(double heightOffset, double yOffset)
{
    m_hebornHeightOffset = heightOffset;
    m_hebornYOffset = yOffset;
}

void TEXTCURVE::getHebornParams(double& heightOffset, double& yOffset)
{
    heightOffset = m_hebornHeightOffset;
    yOffset = m_hebornYOffset;
}

void TEXTCURVE::setDebugOptions(unsigned debugDisplay, unsigned processingSteps)
{
    m_debugDisplay = debugDisplay;
    m_processingSteps = processingSteps;
}

void TEXTCURVE::SetManualAutomaticStatus(BOOL manual)
{
    // SetImage reads this flag to decide whether it builds a shape, so it has to be set before the
    // image is passed in.
    m_manualStatus = manual;
}

DWORD TEXTCURVE::setOfficeRotaionType(int type)
{
    m_searchParams.m_doAutomaticTurn = type;
    return 0;
}

int TEXTCURVE::getOfficeRotaionType()
{
    return m_searchParams.m_doAutomaticTurn;
}

DWORD TEXTCURVE::InterfaceToApplication(Ivarn* app)
{
    m_pApp = app;
    return 0;
}

Ivarn* TEXTCURVE::GetTheApp() const
{
    return m_pApp;
}

DWORD TEXTCURVE::setScanType(int type, int variant)
{
    // The switch writes straight into the parameters, so the old depth and rectification flag are
    // saved to undo a rejected call.
    const int depth = m_searchParams.m_nMaxSearchDepth;
    const BOOL rectify = m_searchParams.m_bDoRectification;
    DWORD error = 0;
    switch (type)
    {
    case 0:
    case 1:
        m_searchParams.m_nMaxSearchDepth = 250;
        m_searchParams.m_bDoRectification = 1;
        break;
    case 2:
    case 3:
        m_searchParams.m_nMaxSearchDepth = 60;
        m_searchParams.m_bDoRectification = 1;
        break;
    case 128:
    case 129:
    case 130:
        m_searchParams.m_nMaxSearchDepth = 200;
        m_searchParams.m_bDoRectification = 0;
        break;
    default:
        m_searchParams.m_nMaxSearchDepth = 200;
        m_searchParams.m_bDoRectification = 1;
        error |= 1;
    }
    // The errors are bits that add up: 1 for an unknown type, 2 for a variant outside 0 to 2. Type
    // 5 with variant 3 returns 3 and changes nothing, while type 2 with variant 1 returns 0 and
    // sets depth 60 with rectification on.
    if (variant < 0 || variant > 2)
        error |= 2;
    if (error)
    {
        m_searchParams.m_nMaxSearchDepth = depth;
        m_searchParams.m_bDoRectification = rectify;
    }
    else
    {
        m_scanType = type;
        m_scanVariant = variant;
    }
    return error;
}

DWORD TEXTCURVE::getScanType(int& type, int& variant)
{
    type = m_scanType;
    variant = m_scanVariant;
    return 0;
}

void TEXTCURVE::setDllPath(const char* dir)
{
    // Only the pointer is kept, so the caller's string must stay alive as long as the engine may
    // read it.
    m_dllPath = dir;
}

int TEXTCURVE::ThreadJob(int)
{
    return 0;
}

TEXTCURVE* TEXTCURVE::create()
{
    // Nothing is allocated here: the target pointer is reset and the same engine is returned.
    m_pTargetImg = nullptr;
    return this;
}

IMG* TEXTCURVE::GetTargetImg() const
{
    return m_pTargetImg;
}

// ---- results --------------------------------------------------------------------------------------------------------

int TEXTCURVE::GetFVResults(korva::BOOK_3D_RES& results)
{
    results.nFoundPages = m_results.nFoundPages;
    results.nResult = m_results.nResult;
    // The caller's nMaxRect is the capacity of its array, and the engine holds two rectangles at
    // most. With two pages found and nMaxRect 1, nFoundPages still reports 2 but one rectangle is
    // copied. A negative count copies none.
    const int count = std::min({m_results.nFoundPages, results.nMaxRect, 2});
    for (int i = 0; results.pPageLocation && i < count; ++i)
        results.pPageLocation[i] = m_results.pPageLocation[i];
    if (m_results.nFoundPages <= 0)
        OutputDebugStringA("FV+: FVBook: No pages found!\n");
    else
        for (int i = 0; i < std::min(m_results.nFoundPages, 2); ++i)
        {
            const RECT& r = m_results.pPageLocation[i];
            FvTrace("FV+: GetFVRESULTS: Page %d data: left: %d right: %d top: %d bottom: %d\n", i + 1, r.left, r.right,
                    r.top, r.bottom);
        }
    return 0;
}

DWORD TEXTCURVE::setFVPageDefaults(korva::BOOK_3D_RES& results)
{
    // This takes over the caller's array pointer too, so both paths below must point it back at
    // m_defaultPages.
    m_pageDefaults = results;
    if (!results.pPageLocation)
    {
        // The preset keeps no pointer into the caller's memory.
        m_pageDefaults.pPageLocation = m_defaultPages;
        OutputDebugStringA("FV+: No Data for 'Preselect pages FV+' set");
        return 0;
    }
    // Only as many rectangles are read as the caller declares, so with one page the second preset
    // keeps its earlier value.
    if (results.nFoundPages >= 1)
        m_defaultPages[0] = results.pPageLocation[0];
    if (results.nFoundPages >= 2)
        m_defaultPages[1] = results.pPageLocation[1];
    m_pageDefaults.pPageLocation = m_defaultPages;
    return 0;
}

IHeborn* TEXTCURVE::GetHebornInfo()
{
    return m_pHeborn;
}

int TEXTCURVE::GetRectifiedLimit4Yaxis(int& first, int& second)
{
    // Without a shape first and second keep the values the caller gave them, and the return value
    // is 1 either way.
    if (!m_pShape)
        return 1;
    const CPoint limit = m_pShape->GetOrignalY_AxisRectifiedLimit();
    first = limit.x;
    second = limit.y;
    return 1;
}

unsigned TEXTCURVE::BorderScanType() const
{
    return m_pShape ? m_pShape->GetOffice() : unsigned(m_scanType);
}

// ---- page-border search ---------------------------------------------------------------------------------------------

PageBorderSearch TEXTCURVE::BorderSearch()
{
    // The callback captures this engine, so a search object must not outlive it. The wrappers
    // below use it within a single statement.
    return PageBorderSearch(
        m_pRectifiedImg, m_pInputImg, m_bCurvesEdited, BorderScanType(),
        [this](int& first, int& second) { return GetRectifiedLimit4Yaxis(first, second); }, m_results);
}

std::vector<std::vector<CPoint>> TEXTCURVE::PageBorders(std::vector<std::vector<Point>> corners, unsigned layoutFlags)
{
    return BorderSearch().PageBorders(std::move(corners), layoutFlags);
}

void TEXTCURVE::CheckCornersArea(std::vector<std::vector<Point>>& corners)
{
    BorderSearch().CheckCornersArea(corners);
}

int TEXTCURVE::LeftOrRightBorders(std::vector<std::vector<Point>>& corners, int halfWidth, int height,
                                  unsigned layoutFlags, bool left)
{
    return BorderSearch().LeftOrRightBorders(corners, halfWidth, height, layoutFlags, left);
}

int TEXTCURVE::TopOrBottomBorders(std::vector<std::vector<Point>>& corners, int halfWidth, int height,
                                  unsigned layoutFlags, bool top)
{
    return BorderSearch().TopOrBottomBorders(corners, halfWidth, height, layoutFlags, top);
}

// ---- manual edits ---------------------------------------------------------------------------------------------------

int TEXTCURVE::GetComputedSpline(std::vector<std::vector<CPoint>>**, const bool&)
{
    return 1;
}

int TEXTCURVE::GetComputedSpline(BOOK_OUTLINE* outline)
{
    if (!m_pShape || !outline)
        return 1;
    const CurveSet right = *m_pShape->GetComputedSpline(true);
    // When both curves are empty only the counts drop to 0, and the arrays stay allocated for a
    // later Fill. If just one is empty, both are still filled and that one gets count 0.
    if (right.size() < 2 || (right[0].empty() && right[1].empty()))
        outline->nCountRightUpper = outline->nCountRightLower = 0;
    else
    {
        Fill(outline->pRightUpper, outline->nCountRightUpper, right[UPPER_CURVE]);
        Fill(outline->pRightLower, outline->nCountRightLower, right[LOWER_CURVE]);
    }
    const CurveSet left = *m_pShape->GetComputedSpline(false);
    if (left.size() < 2 || (left[0].empty() && left[1].empty()))
        outline->nCountLeftUpper = outline->nCountLeftLower = 0;
    else
    {
        Fill(outline->pLeftUpper, outline->nCountLeftUpper, left[UPPER_CURVE]);
        Fill(outline->pLeftLower, outline->nCountLeftLower, left[LOWER_CURVE]);
    }
    return 0;
}

int TEXTCURVE::SetModifiedSpline(const std::vector<std::vector<CPoint>>& curves, const bool& right)
{
    if (!m_pShape)
        return 1;
    // Both entries exist from the start, so a curve missing from the input reaches the shape as an
    // empty list. This overload leaves m_bCurvesEdited alone, whereas the outline overload sets
    // it.
    CurveSet pair(2);
    if (curves.size() > size_t(UPPER_CURVE))
        pair[0] = ToPoints(curves[UPPER_CURVE]);
    if (curves.size() > size_t(LOWER_CURVE))
        pair[1] = ToPoints(curves[LOWER_CURVE]);
    m_pShape->AssignComputedCurve(pair, right);
    return 0;
}

int TEXTCURVE::SetModifiedSpline(BOOK_OUTLINE* outline, const bool& right)
{
    if (!m_pShape || !outline)
        return 1;
    // BorderSearch passes this flag on, so later border searches know that the curves were set by
    // hand.
    m_bCurvesEdited = true;
    CurveSet pair(2);
    if (right)
    {
        pair[0] = ToPoints(outline->pRightUpper, outline->nCountRightUpper);
        pair[1] = ToPoints(outline->pRightLower, outline->nCountRightLower);
    }
    else
    {
        pair[0] = ToPoints(outline->pLeftUpper, outline->nCountLeftUpper);
        pair[1] = ToPoints(outline->pLeftLower, outline->nCountLeftLower);
    }
    m_pShape->AssignComputedCurve(pair, right);
    return 0;
}

int TEXTCURVE::AssignPoints(const std::vector<CPoint>& points, const bool& a, const bool& b)
{
    if (!m_pShape)
        return 1;
    m_bCurvesEdited = true;
    // The result of the shape is returned here, not a fixed 0.
    return m_pShape->AssignComputedCurve(ToPoints(points), a, b);
}

int TEXTCURVE::AssignPoints(const FV_POSITION* points, int n, const bool& a, const bool& b)
{
    if (!m_pShape)
        return 1;
    m_bCurvesEdited = true;
    return m_pShape->AssignComputedCurve(ToPoints(points, n), a, b);
}

int TEXTCURVE::AssignPoints2Edge(const std::vector<CPoint>& points, const bool& flag)
{
    if (!m_pShape)
        return 1;
    m_pShape->AssignPoints2Edge(ToPoints(points), flag);
    return 0;
}

int TEXTCURVE::ComputePointsToCompleteCurve(const std::vector<CPoint>& in, std::vector<CPoint>& out)
{
    if (!m_pShape)
        return 1;
    std::vector<Point> result;
    // This overload fixes the factor at 0.3, while the array overload takes it from the caller.
    m_pShape->ComputePoints2Spline(ToPoints(in), result, 0.3);
    out = ToCPoints(result);
    return 0;
}

int TEXTCURVE::ComputePointsToCompleteCurve(const FV_POSITION* in, int n, FV_POSITION*& out, int& nOut,
                                            const double& factor)
{
    if (!m_pShape)
        return 1;
    std::vector<Point> result;
    m_pShape->ComputePoints2Spline(ToPoints(in, n), result, factor);
    nOut = int(result.size());
    // The caller owns the new array and must release it with delete[]. Whatever out held before is
    // overwritten without being freed, and an empty result still gives a non-null array.
    out = new FV_POSITION[result.size()];
    for (size_t i = 0; i < result.size(); ++i)
        out[i] = FV_POSITION(trunc_int(result[i].x), trunc_int(result[i].y));
    return 0;
}
