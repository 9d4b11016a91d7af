// The book geometry: curve preparation, page-height cropping and the rectification of both pages on two workers.
#include "BookGeometry.h"

#include "base/FvTrace.h"

#include "libkesp/job_t.h"

#include "heborn/IHeborn.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

// Prepares the upper and lower curves of a left and a right page and fills a target image from
// them. computeSplineCurvatureS smooths and extends the given curves, may have them cropped
// through the IHeborn object owned here, and remembers its success in m_splinesComputed.
// RetrieveRectification then gets a support list for each page from m_rectification and passes the
// lists to two workers, or copies the source where there is nothing to rectify. Images, sides,
// office and folder state must therefore be set before the curves are first prepared.
BookGeometry::BookGeometry()
{
    OutputDebugStringA("\n BookGeometry::BookGeometry  0 \n");
}

// Keeps the caller's pointer, so the image must stay alive while this object uses it. With a null
// image the curve extension runs unclamped and at 300 dpi.
BookGeometry::BookGeometry(const IMG*& image)
    : m_rectification(image ? Rectification(*image) : Rectification()), m_pImage(image)
{
    OutputDebugStringA("\n BookGeometry::BookGeometry  1 \n");
}

BookGeometry::~BookGeometry()
{
    DeleteHeborn();
}

// The assignment deletes m_pHeborn before taking the other one over, so that member must already
// be null from its default in the class.
BookGeometry::BookGeometry(BookGeometry&& other) noexcept
{
    *this = std::move(other);
}

BookGeometry& BookGeometry::operator=(BookGeometry&& other) noexcept
{
    if (this == &other)
        return *this;
    DeleteHeborn();
    m_curvature = std::move(other.m_curvature);
    m_rectification = std::move(other.m_rectification);
    m_heightParam1 = other.m_heightParam1;
    m_heightParam2 = other.m_heightParam2;
    m_shadingStrength = other.m_shadingStrength;
    m_maxShadingDistance[0] = other.m_maxShadingDistance[0];
    m_maxShadingDistance[1] = other.m_maxShadingDistance[1];
    // The image pointers are copied as they are; this class does not delete the images, so both
    // objects may refer to the same one.
    m_pSourceImage = other.m_pSourceImage;
    m_topSide = std::move(other.m_topSide);
    m_bottomSide = std::move(other.m_bottomSide);
    m_corners = std::move(other.m_corners);
    m_imageWidth = other.m_imageWidth;
    m_imageHeight = other.m_imageHeight;
    m_imageDpi = other.m_imageDpi;
    m_pImage = other.m_pImage;
    m_leftSplines = std::move(other.m_leftSplines);
    m_rightSplines = std::move(other.m_rightSplines);
    m_leftSide = std::move(other.m_leftSide);
    m_rightSide = std::move(other.m_rightSide);
    m_minSlopeCell = other.m_minSlopeCell;
    m_maxSlopeCell = other.m_maxSlopeCell;
    m_topLine = other.m_topLine;
    m_bottomLine = other.m_bottomLine;
    m_topFoldPoint = other.m_topFoldPoint;
    m_bottomFoldPoint = other.m_bottomFoldPoint;
    m_topFold = other.m_topFold;
    m_bottomFold = other.m_bottomFold;
    m_foldIndex = other.m_foldIndex;
    m_confirmedFoldIndex = other.m_confirmedFoldIndex;
    m_topFoldPoints = std::move(other.m_topFoldPoints);
    m_bottomFoldPoints = std::move(other.m_bottomFoldPoints);
    for (int i = 0; i < 2; ++i)
    {
        m_leftCurves[i] = std::move(other.m_leftCurves[i]);
        m_rightCurves[i] = std::move(other.m_rightCurves[i]);
    }
    m_splinesComputed = other.m_splinesComputed;
    m_folderState = other.m_folderState;
    std::memcpy(m_trapezoidMatrix, other.m_trapezoidMatrix, sizeof m_trapezoidMatrix);
    m_curvesUsable = other.m_curvesUsable;
    m_pHeborn = other.m_pHeborn;
    // Ownership has moved, and without this both destructors would delete the same object.
    other.m_pHeborn = nullptr;
    m_office = other.m_office;
    m_hasFoldTop = other.m_hasFoldTop;
    m_foldTop = other.m_foldTop;
    return *this;
}

void BookGeometry::DeleteHeborn()
{
    delete m_pHeborn;
    // The null lets PageHeightCropping create a new object and makes a second call harmless.
    m_pHeborn = nullptr;
}

// ---- accessors ------------------------------------------------------------------------------------------------------

void BookGeometry::setHebornParams(double p1, double p2)
{
    m_heightParam1 = p1;
    m_heightParam2 = p2;
}

void BookGeometry::set3DShadingStrength(int strength)
{
    m_shadingStrength = strength;
}

void BookGeometry::setMaxShadingDistances(int* distances)
{
    // Entry 0 goes to the left page's worker and entry 1 to the right one's; a null array stands
    // for 150 on both.
    m_maxShadingDistance[0] = distances ? distances[0] : 150;
    m_maxShadingDistance[1] = distances ? distances[1] : 150;
}

void BookGeometry::SetCorrectFactor(std::vector<double>* profile, bool rightPage)
{
    m_rectification.SetCorrectFactor(profile, rightPage);
    // This flag is static, so it switches for the other Rectification objects as well.
    Rectification::is3DShading = true;
}

void BookGeometry::SetProcess(int steps)
{
    // A set of bits: the one with value 4 turns on the page-height cropping here.
    m_rectification.m_processing = steps;
}

void BookGeometry::SetOffice(unsigned office)
{
    m_office = office;
    m_rectification.m_office = office;
}

void BookGeometry::SetRotationType(int type)
{
    m_rectification.m_rotationType = type;
}

void BookGeometry::set(IMG* img)
{
    // Changes the image the workers read and an edited run crops. m_pImage, used for clamping and
    // for the plain copy, stays as it was.
    m_rectification.m_pImage = img;
}

void BookGeometry::SetSourceImage(IMG* img)
{
    // This image is used for cropping in a run that is not edited; without it no IHeborn object is
    // created there.
    m_pSourceImage = img;
}

IMG* BookGeometry::GetSourceImage() const
{
    return m_pSourceImage;
}

void BookGeometry::SetImageWidthHeight(int width, int height, int dpi)
{
    m_imageWidth = width;
    m_imageHeight = height;
    m_imageDpi = dpi;
}

void BookGeometry::SetSides(std::vector<CPoint> top, std::vector<CPoint> bottom)
{
    m_topSide = std::move(top);
    m_bottomSide = std::move(bottom);
}

void BookGeometry::SetCorners(const CurveSet& corners)
{
    m_corners = corners;
}

CurveSet BookGeometry::GetCorners() const
{
    return m_corners;
}

void BookGeometry::SetFolderState(const bool& state)
{
    m_folderState = state;
}

bool BookGeometry::GetFolderState() const
{
    return m_folderState;
}

void BookGeometry::SetFoldTop(const Point& top)
{
    m_foldTop = top;
    // KeepFoldTop does nothing until this is set, so a fold at (0, 0) stays distinct from no fold.
    m_hasFoldTop = true;
}

CurveSet* BookGeometry::GetLeftSplines()
{
    return &m_leftSplines;
}

CurveSet* BookGeometry::GetRightSplines()
{
    return &m_rightSplines;
}

void BookGeometry::SetAllCurvedPoints(const CurveSet& left, const CurveSet& right)
{
    m_leftSplines = left;
    m_rightSplines = right;
}

IHeborn* BookGeometry::GetHeborn() const
{
    // The object stays owned here, and the pointer goes stale once an edited cropping replaces it.
    return m_pHeborn;
}

void BookGeometry::SetSplinePoints(const std::vector<Point>& points, const bool& leftSet, const bool& upperCurve)
{
    // Makes sure that entries 0 (upper) and 1 (lower) exist, whichever curve is set first.
    if (m_leftSplines.size() < 2)
        m_leftSplines.resize(2);
    if (m_rightSplines.size() < 2)
        m_rightSplines.resize(2);
    (leftSet ? m_leftSplines : m_rightSplines)[upperCurve ? 0 : 1] = points;
}

// ---- curve preparation ----------------------------------------------------------------------------------------------

namespace
{
bool TwoLongCurves(const CurveSet* set)
{
    // Both curves need at least 21 points; one of 20 makes the set unusable.
    return set && set->size() > 1 && (*set)[0].size() > 20 && (*set)[1].size() > 20;
}
} // namespace

// Tests the given curves, then prepares each one by smoothing, extending and resampling it, and at
// last crops them if asked. The prepared curves go both to the page curves, which the grids use,
// and to the splines, which the cropping reads.
bool BookGeometry::computeSplineCurvatureS(CurveSet* left, CurveSet* right, extendArea* area)
{
    m_curvesUsable = false;
    const bool leftFilled = left && !left->empty(), rightFilled = right && !right->empty();
    if (leftFilled || rightFilled)
    {
        // With office 2 one page is enough, and the right one is tested only if the left one
        // failed. The other offices need both pages here.
        if (m_office == 2)
        {
            if (left && left->size() > 1)
                m_curvesUsable = TwoLongCurves(left);
            if (right && right->size() > 1 && !m_curvesUsable)
                m_curvesUsable = TwoLongCurves(right);
        }
        else if (leftFilled && rightFilled)
            m_curvesUsable = TwoLongCurves(left) && TwoLongCurves(right);
    }
    // Offices above 127 go on even with curves that fail the test; for them the final check on the
    // prepared curves decides.
    if (!m_curvesUsable && m_office <= 127)
        return false;
    if (m_splinesComputed)
        return true;

    m_leftCurves[0].clear();
    m_rightCurves[0].clear();
    const int W = m_pImage ? m_pImage->width : 0, H = m_pImage ? m_pImage->height : 0;
    // The extension of each page, taken from its upper curve and used for its lower curve as well.
    struct extension_t
    {
        bool known = false;
        double length = 0;
        Point direction;
    } extension[2];
    // The curve index is the outer loop so that both upper curves come first: their extensions are
    // then known for the lower ones.
    for (int i = 0; i < 2; ++i)
        for (int page = 0; page < 2; ++page)
        {
            CurveSet* set = page ? right : left;
            if (!set || set->size() <= size_t(i) || (*set)[size_t(i)].size() <= 3)
                continue;
            const std::vector<Point>& curve = (*set)[size_t(i)];
            std::vector<Point> s = m_folderState ? ComputeDeBoorSpline(curve, 2) : curve;
            // At least six points are needed, as the extension reads the third last and then drops
            // three, which leaves three or more.
            if (s.size() <= 5)
                continue;
            if (i == 0)
            {
                // The curve reaches on by 90 pixels of 300 dpi, on to the page's outer edge, and as far on the page
                // at any resolution: the page's flat picture ends where its curves end, so a reach left at 90 pixels
                // stops a 600-dpi page short of its edge and cuts it there.
                const size_t n = s.size();
                const double dpi = m_pImage && m_pImage->res_dpi > 0 ? m_pImage->res_dpi : 300.0;
                const double reach = 90.0 * dpi / 300.0;
                // The last three points are about to be dropped, so the length runs from the third
                // last to the raw curve's end, plus the reach. At 600 dpi and a distance of 25
                // that is 25 + 180 = 205.
                double L = (curve.back() - s[n - 3]).getLength() + reach;
                if (page == 0)
                    L = std::ceil(L);
                // The direction has to be taken before the resize removes the points it comes
                // from.
                extension[page] = {true, L, (s[n - 2] - s[n - 3]).Normalize()};
                s.resize(n - 3);
            }
            // A lower curve whose upper curve gave no extension is not extended.
            if (extension[page].known)
            {
                const int L = trunc_int(extension[page].length);
                // Adds one point more than the whole tens in L: a length of 205 gives k = 0 to
                // 200, which is 21 points or 210 pixels before clamping.
                for (int k = 0; k <= L; k += 10)
                {
                    Point q = s.back() + extension[page].direction * 10.0;
                    if (m_pImage)
                    {
                        // Keeps the added points 10 pixels inside the image. x and y are clamped
                        // separately, so a curve that reaches the border runs on along it.
                        q.x = std::min(std::max(q.x, 10.0), double(W - 10));
                        q.y = std::min(std::max(q.y, 10.0), double(H - 10));
                    }
                    s.push_back(q);
                }
            }
            std::vector<Point>& prepared = page ? m_rightCurves[i] : m_leftCurves[i];
            if (m_folderState)
                SetEquiIntervals(s.begin(), s.end(), prepared, 10.0);
            else
            {
                prepared.clear();
                SwapTo(s, prepared);
            }
            (page ? m_rightSplines : m_leftSplines).push_back(prepared);
        }

    // Must run before the check below, because cropping writes the page curves anew and may leave
    // some of them empty.
    if (m_folderState && (m_rectification.m_processing & 4))
        PageHeightCropping(area, false, nullptr);

    // A turned scan (type 2) holds one page, like the office types: its usability test asks for one page, and
    // so does the result.
    bool result;
    // With just the left pair filled, office 0 fails here while office 2 succeeds.
    if (m_office <= 127 && m_office != 2)
        result = !m_leftCurves[0].empty() && !m_leftCurves[1].empty() && !m_rightCurves[0].empty() &&
                 !m_rightCurves[1].empty();
    else
        result = (!m_rightCurves[0].empty() && !m_rightCurves[1].empty()) ||
                 (!m_leftCurves[0].empty() && !m_leftCurves[1].empty());
    // Only success is remembered, so after a failure the next call prepares the curves again.
    m_splinesComputed = m_curvesUsable = result;
    return result;
}

// Lets the IHeborn object crop the splines of both pages and takes over its results. A plain run
// also copies them to the page curves; an edited run leaves those alone, as its caller passes the
// splines on directly.
void BookGeometry::PageHeightCropping(extendArea* area, bool edited, IMG* target)
{
    IMG* source = m_pSourceImage;
    if (edited)
    {
        // An edited rectification makes a new object for the target and searches the borders in the image.
        DeleteHeborn();
        if (target)
            m_pHeborn = CreateHeborn(&target->width, &target->height, &target->res_dpi, m_heightParam1, m_heightParam2);
        source = const_cast<IMG*>(m_rectification.m_pImage);
    }
    else if (!m_pHeborn && m_office <= 3 && source)
        m_pHeborn = CreateHeborn(&source->width, &source->height, &source->res_dpi, m_heightParam1, m_heightParam2);
    if (!m_pHeborn)
        return;
    m_pHeborn->SetImage(source);
    // BookCropping reads curves 0 and 1 of both sets.
    if (m_leftSplines.size() < 2)
        m_leftSplines.resize(2);
    if (m_rightSplines.size() < 2)
        m_rightSplines.resize(2);
    m_pHeborn->BookCropping(m_topSide, m_bottomSide, m_leftSplines, m_rightSplines, edited, area);
    // A null result means there is nothing to take over, so the previous splines or corners stay.
    if (const CurveSet* cropped = m_pHeborn->GetLeftAfterCrop())
        m_leftSplines = *cropped;
    if (const CurveSet* cropped = m_pHeborn->GetRightAfterCrop())
        m_rightSplines = *cropped;
    if (const CurveSet* corners = m_pHeborn->GetPageCorners())
        m_corners = *corners;
    if (edited)
        return;
    for (int i = 0; i < 2; ++i)
    {
        // A missing spline empties the page curve, which the usability check in
        // computeSplineCurvatureS then sees.
        m_leftCurves[i] = m_leftSplines.size() > size_t(i) ? m_leftSplines[size_t(i)] : std::vector<Point>();
        m_rightCurves[i] = m_rightSplines.size() > size_t(i) ? m_rightSplines[size_t(i)] : std::vector<Point>();
    }
}

void BookGeometry::ComputeNotRectificationGridsNew(IMG& image, CurveSet* left, CurveSet* right, bool, extendArea* area)
{
    // Without usable curves the image is left untouched.
    if (!computeSplineCurvatureS(left, right, area))
        return;
    m_rectification.ComputeNotRectificationGrids(m_leftCurves, image);
    m_rectification.ComputeNotRectificationGrids(m_rightCurves, image);
}

void BookGeometry::ComputeNotRectificationGrids(IMG& image)
{
    if (!computeSplineCurvatureS())
        return;
    m_rectification.ComputeNotRectificationGrids(m_leftCurves, image);
    m_rectification.ComputeNotRectificationGrids(m_rightCurves, image);
}

void BookGeometry::RetrieveRectification(IMG& target, const int&)
{
    computeSplineCurvatureS();
    m_rectification.ComputeRectificationGRids(m_leftCurves, target, 10.0, true, false);
    m_rectification.ComputeRectificationGRids(m_rightCurves, target, 10.0, false, false);
}

// ---- rectification --------------------------------------------------------------------------------------------------

namespace
{
size_t ImageBytes(const IMG& img)
{
    // Zero for an image without pixels or with a height or pitch that is not positive, so the
    // copies limited by this size move nothing.
    if (!img.pImg || img.height <= 0 || img.effLinePitch <= 0)
        return 0;
    return size_t(img.height) * size_t(img.effLinePitch);
}

// The worker body of one page.
struct runner_t
{
    // The worker holds references only, so both images and the support list must outlive it;
    // RetrieveRectification waits for that reason.
    const IMG& source;
    const IMG& target;
    std::vector<supp_sd_t>& supports;
    bool rightPage;
    int maxShadingDistance;
    int shadingStrength;

    void run()
    {
        // Offices above 3 start both workers even if a list is empty, and such a worker ends here.
        if (!supports.empty())
            rectify_image(source, target, supports, rightPage, maxShadingDistance, shadingStrength);
    }
};
} // namespace

// The grid stands each page's first cross line upright at its upper end, the top of the margin processed above
// the page; on a turned book that lies beside the fold's upper end by the margin's height times the turn's sine
// (18 px at 5 degrees), and the pages came out that far aside of where the fold lay. Both pages and their corners
// move so that the fold's upper end keeps its place (on an upright book they stay).
void BookGeometry::KeepFoldTop(std::vector<supp_sd_t>& left, std::vector<supp_sd_t>& right)
{
    // Either page will do, as long as it has both curves; the left one is preferred. Its first
    // cross line joins the first points of the upper and the lower curve.
    const std::vector<Point>* first = !m_leftCurves[0].empty() && !m_leftCurves[1].empty()     ? m_leftCurves
                                      : !m_rightCurves[0].empty() && !m_rightCurves[1].empty() ? m_rightCurves
                                                                                               : nullptr;
    if (!m_hasFoldTop || !first)
        return;
    const Point c0 = first[0].front(), line = first[1].front() - c0, u = line.Normalize();
    // Two equal points give no direction. Written this way the test also stops on a length that is
    // not a number.
    if (!(line.getLength() > 0))
        return;
    // The fold's upper end on the first cross line, t from its upper end; there the grid puts it at (c0.x, c0.y + t).
    const Point d = m_foldTop - c0;
    // t is the fold's distance along the cross line. With u = (0.6, 0.8) and t = 100 the fold lies
    // at c0 + (60, 80) but the grid puts it at c0 + (0, 100), so the shift is (60, -20).
    const double t = d.x * u.x + d.y * u.y;
    const double dx = t * u.x, dy = t * (u.y - 1.0);
    if (dx == 0 && dy == 0)
        return;
    // Both pages get the same shift, which keeps their distance; only the target positions move,
    // not where the pixels are read.
    for (std::vector<supp_sd_t>* list : {&left, &right})
        for (supp_sd_t& node : *list)
            node.target = libkesp::vector2t_t<double>(node.target.x + dx, node.target.y + dy);
    for (std::vector<Point>& row : m_corners)
        for (Point& corner : row)
            corner = Point(corner.x + dx, corner.y + dy);
}

// Fills the target along one of three ways: a plain copy when no folder state is set, the two page
// workers, or a copy of the source when the support lists do not allow a run. An edited call works
// from the stored splines and forces the folder state.
void BookGeometry::RetrieveRectification(IMG& target, bool edited, extendArea* area)
{
    if (edited)
    {
        m_rectification.SetFolder(true);
        m_folderState = true;
        // Pixels that neither page covers stay zero.
        if (const size_t bytes = ImageBytes(target))
            std::memset(target.pImg, 0, bytes);
        if (m_rectification.m_processing & 4)
            PageHeightCropping(area, true, &target);
        // Has to follow the cropping, which replaces the splines handed over here.
        m_rectification.SetLeftAndRightCurvatur(m_leftSplines, m_rightSplines);
        m_curvesUsable = TwoLongCurves(&m_leftSplines) && TwoLongCurves(&m_rightSplines);
    }
    if (!m_folderState && !edited)
    {
        if (!m_pImage)
            return;
        // The room must be measured before the header is overwritten, because it depends on the
        // target's own height and pitch.
        const size_t room = ImageBytes(target);
        unsigned char* pixels = target.pImg;
        target = *m_pImage;
        // The assignment copied the source's pixel pointer as well; the target gets its own buffer
        // back so that the two images do not share one.
        target.pImg = pixels;
        if (pixels && m_pImage->pImg)
            std::memcpy(pixels, m_pImage->pImg, std::min(room, ImageBytes(*m_pImage)));
        return;
    }
    // Comes after the edited block because the cropping there deletes and recreates the object,
    // and an earlier pointer would be stale.
    m_rectification.SetHeborn(m_pHeborn);
    if (!m_curvesUsable)
        return;
    if (!edited)
    {
        m_rectification.ConvertSourceCurve2TargetCurev(m_leftCurves, true);
        m_rectification.SetFolder(m_folderState);
        m_rectification.ConvertSourceCurve2TargetCurev(m_rightCurves, false);
    }

    // The grid function leaves its nodes in g_support_left, so the list is cleared first and
    // copied out afterwards. A page without an upper curve thus gets an empty list and not the one
    // of an earlier run.
    g_support_left.clear();
    if (!m_leftCurves[0].empty())
        m_rectification.ComputeRectificationGRids_ext(nullptr, target, 10.0, true, false);
    std::vector<supp_sd_t> leftList = g_support_left;
    g_support_right.clear();
    if (!m_rightCurves[0].empty())
        m_rectification.ComputeRectificationGRids_ext(nullptr, target, 10.0, false, false);
    std::vector<supp_sd_t> rightList = g_support_right;
    // Offices above 3, except 130, take the corners from the rectification. Up to 3 the corners
    // kept here stay, and a run that is not edited shifts them along with the pages.
    if (m_office > 3 && m_office != 130)
        m_corners = m_rectification.m_corners;
    else if (!edited && m_office <= 3)
        KeepFoldTop(leftList, rightList);
    FvTrace("RetrieveRectification ComputeRectificationGRids_ext finished");

    bool runLeft, runRight;
    if (m_office == 2)
    {
        runLeft = !leftList.empty();
        runRight = !rightList.empty();
    }
    else
        runLeft = runRight = (!leftList.empty() && !rightList.empty()) || m_office > 3;

    const IMG* source = m_rectification.m_pImage;
    if ((runLeft || runRight) && source)
    {
        runner_t left{*source, target, leftList, false, m_maxShadingDistance[0], m_shadingStrength};
        runner_t right{*source, target, rightList, true, m_maxShadingDistance[1], m_shadingStrength};
        job_t first, second;
        if (runLeft)
            first.execute<void>([&left] { left.run(); });
        if (runRight)
            second.execute<void>([&right] { right.run(); });
        // Both waits must stay in this block, as the workers use runners and lists that live on
        // this stack.
        first.wait(INFINITE);
        second.wait(INFINITE);
    }
    else
    {
        // Clearing the state sends the next call that is not edited to the plain copy above.
        m_folderState = false;
        if (source && source->pImg && target.pImg)
            std::memcpy(target.pImg, source->pImg, std::min(ImageBytes(target), ImageBytes(*source)));
    }
    m_rectification.SetFolder(false);
}
