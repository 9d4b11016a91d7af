// The fold and edge detector object: construction, image and parameter set-up, the result accessors and the pixel
// tests that the searches share.
#include "InScribedGeometery.h"

#include "base/FvTrace.h"

#include <algorithm>
#include <cmath>

// Holds one image's detector state for the other search code: image pointer, resolution scale,
// thresholds, dark side margins, fold points and curve sets. SetImage derives the scale and the
// margins, and setSearchParams multiplies its search depth by that scale, so the image has to be
// set first. The fold points carry no found flag; their position in the image decides whether they
// count. The pixel tests at the end combine the margins with three-sample grey comparisons and
// vote over several positions, so a single noisy pixel cannot decide.
int averageBottomDepth = 50;

// The rough and final curve sets start with two empty curves, so indices 0 and 1 are valid before
// a search has run. The original sets start without elements.
InScribedGeometery::InScribedGeometery()
    : m_edgeThreshold(m_searchParams.m_nEdgeThreshold), m_baseEdgeThreshold(m_searchParams.m_nEdgeThreshold - 10),
      m_foldAreaContrast(25), m_roughLeftCurves(2), m_roughRightCurves(2), m_leftCurves(2), m_rightCurves(2)
{
    // The depth is shared by the whole process. Resetting it here keeps a value changed for one
    // image from reaching the next detector, but it would also disturb a detector still at work.
    averageBottomDepth = 50;
}

// The image is not released here; it stays with the caller and has to outlive its use by the
// detector.
InScribedGeometery::~InScribedGeometery()
{
    m_leftCurves.clear();
    m_rightCurves.clear();
}

void InScribedGeometery::SetImage(IMG* img)
{
    m_image = img;
    // With null the detector is detached, while scale and margins keep their former values.
    if (!img)
        return;
    // Pixel distances are tuned for 300 dpi; a 600 dpi image gives 2.0 and doubles them.
    m_correctionFactor = img->res_dpi_vert / 300.0;
    FvTrace("Set image in inscribedGeometry. DPI:%5.2f Correction factor: %5.2f", img->res_dpi_vert,
            m_correctionFactor);
    m_minPoints = 20;
    if (m_correctionFactor > 1.0)
        m_minGradient = short(35.0 * m_correctionFactor);
    determineMargins();
    m_flatDocument[0] = m_flatDocument[1] = false;
}

void InScribedGeometery::setSearchParams(FV_SEARCH_PARAMS params)
{
    m_searchParams = params;
    m_edgeThreshold = m_searchParams.m_nEdgeThreshold;
    m_maxSearchDepth = int(m_searchParams.m_nMaxSearchDepth * m_correctionFactor);
}

void InScribedGeometery::getSearchParams(FV_SEARCH_PARAMS& params)
{
    params = m_searchParams;
}

void InScribedGeometery::setDebugDisplay(int flags)
{
    m_debugDisplay = flags;
}

void InScribedGeometery::SetOffice(unsigned int type)
{
    m_officeType = type;
}

void InScribedGeometery::SetDebugName(const std::string& name)
{
    m_debugName = name;
}

unsigned int InScribedGeometery::GetOfficeType() const
{
    return m_officeType;
}

int InScribedGeometery::GetRotationType() const
{
    return m_rotationType;
}

float InScribedGeometery::getRotationAngle()
{
    return m_rotationAngle;
}

void InScribedGeometery::getImageMargins(long& left, long& right)
{
    left = m_leftMargin;
    right = m_rightMargin;
}

// Measures the black strip at both sides, looking at a quarter of the width at most. The margin is
// the index of the last black pixel, not a count: ten black columns give 9, and a fully black row
// 400 pixels wide gives 99. If the image is unusable, the previous margins stay.
void InScribedGeometery::determineMargins()
{
    // Row 1 is read, so the image needs two rows.
    if (!m_image || !m_image->pImg || m_image->height < 2 || m_image->width < 1)
        return;
    m_leftMargin = 0;
    m_rightMargin = 0;
    const IMG& img = *m_image;
    const bool colour = img.numColorChannels > 1;
    const int limit = img.width / 4;
    const BYTE* row = img.pImg + img.effLinePitch;
    for (int x = 0; x < limit; ++x)
    {
        const BYTE* p = row + ptrdiff_t(x) * img.pixelpitch;
        if ((colour ? p[0] + p[1] + p[2] : p[0]) != 0)
            break;
        m_leftMargin = x;
    }
    // From the last byte of the row's last pixel leftwards (padding after the pixels is not looked at).
    const BYTE* last = row + ptrdiff_t(img.width) * img.pixelpitch - 1;
    for (int k = 0; k < limit; ++k)
    {
        const BYTE* p = last - ptrdiff_t(k) * img.pixelpitch;
        if ((colour ? p[0] + p[-1] + p[-2] : p[0]) != 0)
            break;
        m_rightMargin = k;
    }
}

// The lower point comes first here, whereas SetFoldPoints takes the upper one first.
void InScribedGeometery::GetBottomandUpperFoldingPoints(CPoint& first, CPoint& second)
{
    first = m_bottomFoldPoint;
    second = m_topFoldPoint;
}

void InScribedGeometery::SetFoldPoints(const CPoint& upper, const CPoint& lower)
{
    m_topFoldPoint = upper;
    m_bottomFoldPoint = lower;
}

namespace
{
bool inside_band(const CPoint& p, const IMG* img)
{
    // The limits are strict, so a point at (0, 0) counts as not found, and in an image 100 pixels
    // wide no point passes.
    return img && 50 < p.x && p.x < img->width - 50 && 0 < p.y && p.y < img->height;
}
} // namespace

bool InScribedGeometery::isTopFalzPKT()
{
    return inside_band(m_topFoldPoint, m_image);
}

bool InScribedGeometery::isBottomFalzPKT()
{
    return inside_band(m_bottomFoldPoint, m_image);
}

// The length is cut to whole pixels. Points (1000, 100) and (1030, 140) give the vector (0.6, 0.8)
// and 50.
int InScribedGeometery::GetFoldingVector(Point& out)
{
    out = Point(0.0, 0.0);
    if (!isTopFalzPKT() || !isBottomFalzPKT())
        return 0;
    const Point v(double(m_bottomFoldPoint.x) - m_topFoldPoint.x, double(m_bottomFoldPoint.y) - m_topFoldPoint.y);
    out = v.Normalize();
    return int(v.getLength());
}

void InScribedGeometery::setbothFolderPointsFound(bool found)
{
    m_bothFolderPointsFound = found;
}

InScribedGeometery::CurveSet& InScribedGeometery::GetLeftCurves()
{
    return m_leftCurves;
}

InScribedGeometery::CurveSet& InScribedGeometery::GetRightCurves()
{
    return m_rightCurves;
}

InScribedGeometery::CurveSet& InScribedGeometery::GetRoughLeftCurves()
{
    return m_roughLeftCurves;
}

InScribedGeometery::CurveSet& InScribedGeometery::GetRoughRightCurves()
{
    return m_roughRightCurves;
}

void InScribedGeometery::SetCurvatureVectors(CurveSet& left, CurveSet& right)
{
    m_leftCurves = left;
    m_rightCurves = right;
}

void InScribedGeometery::SetOriginalCurvatureVectors(CurveSet& left, CurveSet& right)
{
    m_originalLeftCurves = left;
    m_originalRightCurves = right;
}

InScribedGeometery::CurveSet InScribedGeometery::GetOrignalLeftCurve() const
{
    // The flag is set separately from the fold points. Once it is true, the originals must have
    // been stored, or the caller gets a set without curves to index.
    return m_bothFolderPointsFound ? m_originalLeftCurves : m_leftCurves;
}

InScribedGeometery::CurveSet InScribedGeometery::GetOrignalRightCurve() const
{
    return m_bothFolderPointsFound ? m_originalRightCurves : m_rightCurves;
}

bool InScribedGeometery::Is3DShadeActive()
{
    return m_searchParams.m_Use3dshade != 0;
}

double getDistance(CPoint& a, CPoint& b)
{
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Only y is compared, and strictly: r = 5 accepts -4 to 4, whatever x is.
bool IsInRange(CPoint p, int r)
{
    return r > std::abs(p.y);
}

bool InScribedGeometery::xVectorSortAscending(const Point& a, const Point& b)
{
    return a.x < b.x;
}

bool InScribedGeometery::xVectorSortDescending(const Point& a, const Point& b)
{
    return a.x > b.x;
}

unsigned InScribedGeometery::MINI(const BYTE* p)
{
    return m_image->numColorChannels > 1 ? std::min(p[0], p[2]) : p[0];
}

// Zero means "not above t". In colour the middle byte is ignored: (90, 250, 120) with t = 100
// gives 120, but with t = 120 it gives 0.
unsigned InScribedGeometery::MAXI(const BYTE* p, unsigned t)
{
    const unsigned v = m_image->numColorChannels > 1 ? std::max(p[0], p[2]) : p[0];
    return v > t ? v : 0;
}

unsigned InScribedGeometery::MAXIF(const BYTE* p, unsigned t)
{
    return MAXI(p, t);
}

bool InScribedGeometery::Inside(int x, int y) const
{
    return m_image && 0 <= x && x < m_image->width && 0 <= y && y < m_image->height;
}

// There is no bounds check, so callers test the position with Inside first.
int InScribedGeometery::GreyAt(int x, int y) const
{
    const IMG& img = *m_image;
    const BYTE* p = img.pImg + int(double(y) * img.effLinePitch) + int(double(x) * img.pixelpitch);
    // The mean of the pixel's three bytes; a grey image gives its own byte.
    if (img.numColorChannels > 1)
        return (p[0] + p[1] + p[2]) / 3;
    return p[0];
}

bool InScribedGeometery::RetrieveCrossPoint(const CPoint& start, const int& length, bool horizontal)
{
    if (!m_image || !m_image->pImg)
        return false;
    const int sx = horizontal ? 1 : 0, sy = horizontal ? 0 : 1;
    // This both lengthens the path and sets the vote: at 300 dpi, length + 5 positions are tried
    // and at least 6 must show an edge.
    const int extra = int(5.0 * m_correctionFactor);
    const int margin = int(6.0 * m_correctionFactor + 0.5);
    // The neighbours lie 3 rows (horizontal path) or 3 columns away, across the path.
    const int nx = horizontal ? 0 : 3, ny = horizontal ? 3 : 0;
    const int W = m_image->width, H = m_image->height;
    int x = start.x, y = start.y, count = 0;
    for (int k = 0; k < length + extra; ++k)
    {
        x += sx;
        y += sy;
        // Skipped positions still use up path length without adding a vote, so a path mostly in
        // the dark margin or near the image border fails.
        if (!(margin < y && y < H - 12 && m_leftMargin + margin < x && x < W - 12 - m_rightMargin))
            continue;
        if (!Inside(x - nx, y - ny) || !Inside(x + nx, y + ny))
            continue;
        const int a = GreyAt(x - nx, y - ny), b = GreyAt(x, y), c = GreyAt(x + nx, y + ny);
        // Each outer sample must differ from the other two taken together. Greys 200, 200, 100
        // give 200 and 100, an edge at threshold 40; 100, 110, 120 give 30 and 30, none.
        if (std::abs(a + b - 2 * c) > m_edgeThreshold && std::abs(b + c - 2 * a) > m_edgeThreshold)
            ++count;
    }
    return count > extra;
}

bool InScribedGeometery::RetrievePointViaVector(const Point& direction, const CPoint& start, const int& threshold,
                                                const int& range)
{
    if (!m_image || !m_image->pImg)
        return false;
    const int W = m_image->width, H = m_image->height;
    if (!(4 < start.y && start.y < H - 9 && m_leftMargin + 4 < start.x && start.x < W - 9 - m_rightMargin))
        return false;
    // The walk runs at right angles to direction: (1, 0) gives (0, 1), down the rows. The
    // direction should have unit length, since it also sets the step and the sample distance.
    const Point n(-direction.y, direction.x);
    // The grey at start is the fixed reference for all steps; only the two outer samples move
    // along the walk.
    const int s0 = GreyAt(start.x, start.y);
    int count = 0;
    for (int i = 0; i <= range + 4; ++i)
    {
        const Point q = Point(start.x, start.y) + n * double(i);
        const Point b = q - direction * 2.0, a = q + direction * 2.0;
        const int bx = int(b.x), by = int(b.y), ax = int(a.x), ay = int(a.y);
        // A step whose neighbours leave the image shows no edge.
        if (!Inside(bx, by) || !Inside(ax, ay))
            continue;
        const int s1 = GreyAt(bx, by), s2 = GreyAt(ax, ay);
        if (std::abs(s0 + s1 - 2 * s2) > threshold && std::abs(s0 + s2 - 2 * s1) > threshold)
            ++count;
    }
    return count > 4;
}

void InScribedGeometery::PrintDebugInfo(std::string, EdgeProperty, EdgeProperty)
{
}
