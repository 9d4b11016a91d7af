// The decision core of the detector: the fold points from the border lists, their checks against the scan type,
// the page span and the book orientation, new and rebuilt fold points, the flat-book straightening, and the
// office stage that fits the sheets of office documents and writes their seed lines.
#include "InScribedGeometery.h"

#include "base/FvTrace.h"
#include "numerics/saturate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
const double kPi = 3.14159265358979323846;

double degrees(double radians)
{
    return radians * 180.0 / kPi;
}

// Gives one entry per input point so that the two lists can be walked together. The first entry is
// the point itself, not zero, so GetLowNoisedPoint keeps the first border point only when its own
// row is below the jump limit.
std::vector<CPoint> differences_of(const std::vector<CPoint>& p)
{
    std::vector<CPoint> d(p.size());
    for (size_t i = 0; i < p.size(); ++i)
        d[i] = i == 0 ? p[0] : CPoint(p[i] - p[i - 1]);
    return d;
}

// |atan(dx / dy)| in degrees with zero standing in for a zero row difference.
double lean(double dx, double dy, double zero)
{
    // The sign is lost, so left and right leans look alike and callers compare with the absolute
    // rotation. 10 columns over 1000 rows give about 0.57 degrees; a tiny zero makes equal rows
    // come out near 90, and two equal points give 0.
    return std::fabs(degrees(std::atan(std::fabs(dx) / (std::fabs(dy) == 0.0 ? zero : std::fabs(dy)))));
}
} // namespace

// Entry gate: the upper border must have at least 11 points and an image must be set, since
// ComputeSeeds4Curve reads the image without a test of its own. A short lower border is let
// through.
bool InScribedGeometery::PreSelection(const std::vector<CPoint>& upper, const std::vector<CPoint>& lower,
                                      book_orientation_t orientation)
{
    FvTrace("\n InScribedGeometery::PreSelection  0 \n");
    if (upper.size() < 11)
    {
        FvTrace("\n InScribedGeometery::PreSelection, not enough points to start seed search\n");
        return false;
    }
    if (!m_image || !m_image->pImg)
        return false;
    const bool result = ComputeSeeds4Curve(upper, lower, orientation);
    FvTrace("\n InScribedGeometery::PreSelection  1 \n");
    return result;
}

// Looks for both fold points, then checks them by tilt, position in the page and book orientation.
// A failed check clears found flags rather than returning, which sends control into the rebuild
// part: new points when both are missing, a point derived from the other when one is left. Types
// above 3 go to ComputeSeeds4Office directly, the others when no pair results.
bool InScribedGeometery::ComputeSeeds4Curve(const std::vector<CPoint>& upper, const std::vector<CPoint>& lower,
                                            book_orientation_t orientation)
{
    // Every curve set holds its upper and its lower list, whatever the pipeline stored before.
    for (CurveSet* set : {&m_roughLeftCurves, &m_roughRightCurves, &m_leftCurves, &m_rightCurves})
        if (set->size() < 2)
            set->resize(2);
    const unsigned T = m_officeType;
    const int W = m_image->width;
    const double hf = m_image->res_dpi / 300.0;
    const int turn = m_searchParams.m_doAutomaticTurn;
    m_curveCount = T == BOOK_TYPE_STANDARD_OFFICE ? 2 : 1;
    bool upperFound = false, lowerFound = false;
    m_bothFolderPointsFound = false;
    // Anything below -1 means the bar has not been searched for in this run, so the first step
    // that needs it calls detectHoldingBar and stores the result.
    m_holdingBarPos = -9999;

    if (upper.size() > 10)
    {
        CPoint result(0, 0);
        if (T < 128)
            upperFound = GetLowNoisedPoint(upper, differences_of(upper), result, 0);
        // The point is stored even when the search failed and may then hold a rejected estimate;
        // upperFound tells whether it counts.
        m_topFoldPoint = result;
    }
    if (lower.size() > 10)
    {
        CPoint result(0, 0);
        if (T < 128)
            lowerFound = GetLowNoisedPoint(lower, differences_of(lower), result, 1);
        m_bottomFoldPoint = result;
    }
    FvTrace("Used %d threads! RESULT: Upper: %d (%d,%d), lower: %d(%d,%d)", 0, int(upperFound), m_topFoldPoint.x,
            m_topFoldPoint.y, int(lowerFound), m_bottomFoldPoint.x, m_bottomFoldPoint.y);
    m_bothFolderPointsFound = upperFound && lowerFound;
    FvTrace("Book orientation data: confidence: %5.2f rotation: %5.2f", orientation.confidence, orientation.angle);
    if (T > 3)
        return ComputeSeeds4Office(upper, lower);

    if (!m_bothFolderPointsFound && T == BOOK_TYPE_90_DEGREES)
        upperFound = lowerFound = false;
    FvTrace("\n ::-reset_book_orientation  0 \n");
    reset_book_orientation();
    FvTrace("\n ::-reset_book_orientation  1 \n");
    // 90 degrees is an upright book, so an angle of 91.2 becomes a rotation of 1.2.
    const double rot = orientation.angle - 90.0;
    const double confidence = orientation.confidence;

    // Both found flags drop although only one point is cleared, so the rebuild below starts with a
    // fresh search rather than building on the other point.
    auto resetUpper = [&](const char* message) {
        m_bothFolderPointsFound = false;
        upperFound = lowerFound = false;
        m_topFoldPoint = CPoint(0, 0);
        FvTrace("%s", message);
    };
    auto resetLower = [&](const char* message) {
        m_bothFolderPointsFound = false;
        upperFound = lowerFound = false;
        m_bottomFoldPoint = CPoint(0, 0);
        FvTrace("%s", message);
    };

    if (m_bothFolderPointsFound)
    {
        if (T == BOOK_TYPE_90_DEGREES)
        {
            const double dx = double(m_topFoldPoint.x) - m_bottomFoldPoint.x;
            const double dy = double(m_topFoldPoint.y) - m_bottomFoldPoint.y;
            // Equal rows lean by 90 degrees; two equal points have no lean and pass.
            const bool tooBig = dy == 0.0 ? dx != 0.0 : std::fabs(degrees(std::atan(dx / dy))) > 2.5;
            // Over 1000 rows, a shift of 40 columns leans by about 2.3 degrees and passes, one of
            // 50 by about 2.9 and fails.
            if (tooBig)
                resetUpper("Angle of folder is too big, resetting found book fold \n");
            if (turn == 0 || turn == 1)
            {
                double left = double(m_leftMargin);
                if (m_roughLeftCurves[0].size() > 2)
                    left = m_roughLeftCurves[0].back().x;
                const double right = double(W - m_rightMargin);
                // For turn 0 and 1 the fold must lie in the right 40 percent of the page. A left
                // edge at 200 and a right edge at 3200 put the limit at 2000. The left edge is the
                // outer end of the rough curve when that has more than two points, otherwise the
                // margin.
                const int limit = int(0.6 * (right - left) + left);
                if (m_topFoldPoint.x < limit)
                    resetUpper("Upper folding point too far left, resetting found book fold \n");
                if (m_bottomFoldPoint.x < limit)
                    resetLower("Lower folding point too far left, resetting found book fold \n");
            }
            else
            {
                double right = 0.0;
                if (m_roughRightCurves[0].size() > 2)
                    right = m_roughRightCurves[0].back().x;
                else if (!m_roughLeftCurves[0].empty())
                    right = m_roughLeftCurves[0].front().x;
                // The mirrored rule: with the right edge at 3000 the fold may lie no further right
                // than 1200. Without a rough curve to read, the edge is 0 and a positive position
                // is dropped.
                const int limit = int(0.4 * right);
                if (m_topFoldPoint.x > limit)
                    resetUpper("Upper folding point too far right, resetting found book fold \n");
                if (m_bottomFoldPoint.x > limit)
                    resetLower("Lower folding point too far right, resetting found book fold \n");
            }
        }
        if (confidence > 0.6)
        {
            const double foldAngle = lean(double(m_topFoldPoint.x) - m_bottomFoldPoint.x,
                                          double(m_topFoldPoint.y) - m_bottomFoldPoint.y, 1e-19);
            const double diff = std::fabs(foldAngle - std::fabs(rot));
            FvTrace("Difference between current(%5.2f) and calculated angle(%5.2f): %5.2f Confidence level: %5.2f\n",
                    foldAngle, rot, diff, confidence);
            // The tolerance tightens with confidence: a difference of 0.2 degrees passes at 0.65
            // but costs a point at 0.75.
            if (diff >= 0.5 || (diff >= 0.15 && confidence > 0.7))
            {
                auto middle = [](const std::vector<Point>& a, const std::vector<Point>& b, bool& ok) {
                    ok = !a.empty() && !b.empty();
                    return ok ? int(a.back().x + int(b.back().x - a.back().x) / 2) : 0;
                };
                bool okTop, okBottom;
                // The point that lies farther from the middle between the outer curve ends of its
                // own border loses its flag. The other survives as the anchor for the single-point
                // rebuild.
                const int midTop = middle(m_leftCurves[0], m_rightCurves[0], okTop);
                const int midBottom = middle(m_leftCurves[1], m_rightCurves[1], okBottom);
                // Without the curves to measure against, the upper point is dropped as on a tie.
                if (okTop && okBottom &&
                    std::abs(m_bottomFoldPoint.x - midBottom) > std::abs(m_topFoldPoint.x - midTop))
                    lowerFound = false;
                else
                    upperFound = false;
                FvTrace("The found upper folding point will be reset due to a deviating book orientation!");
                m_bothFolderPointsFound = false;
            }
        }
    }

    if (!m_bothFolderPointsFound)
    {
        if (!upperFound && !lowerFound)
        {
            FvTrace("Not both folder points found(Both)");
            CPoint candidate(0, 0);
            int dLower = 0, dUpper = 0;
            int hb = m_holdingBarPos;
            if (hb < -1 && T == BOOK_TYPE_90_DEGREES)
            {
                hb = detectHoldingBar(turn == 2);
                m_holdingBarPos = hb;
            }
            // The lower point is searched first, and the upper one only for the 90 degree type
            // once a lower one exists. Other types go on with a single point to the rebuild by
            // orientation.
            if (DetectFoldingPointCombined(1, candidate, dLower, hb) >= 0)
            {
                lowerFound = true;
                m_bottomFoldPoint = candidate;
                FvTrace("Created new lower book fold: isRight: %d Folding Point: %d,%d \n", 0, candidate.x,
                        candidate.y);
                if (T == BOOK_TYPE_90_DEGREES && DetectFoldingPointCombined(0, candidate, dUpper, hb) >= 0)
                {
                    upperFound = true;
                    m_topFoldPoint = candidate;
                    const double tilt = lean(double(m_topFoldPoint.x) - m_bottomFoldPoint.x,
                                             double(m_topFoldPoint.y) - m_bottomFoldPoint.y, 1e-19);
                    if (tilt <= 2.5)
                    {
                        FvTrace("Created new upper book fold: isRight: %d Folding Point: %d,%d \n", 0, candidate.x,
                                candidate.y);
                        m_bothFolderPointsFound = true;
                        reconstructCurvatures();
                    }
                    else
                    {
                        // The pair leans too much, so one point has to go, by default the lower
                        // one. For turn 0 and 1, half is the middle between the outer page edge
                        // and the image side: a width of 3000 and a curve end at 400 give 1700.
                        // The upper point goes instead if it lies left of half, or if dUpper is
                        // below dLower while the lower point lies right of half but outside the
                        // last 400 scaled pixels.
                        int half = W / 2;
                        bool dropLower = true;
                        const CPoint up = m_topFoldPoint, lo = m_bottomFoldPoint;
                        if (turn == 0 || turn == 1)
                        {
                            const std::vector<Point>* e = nullptr;
                            if (int(m_leftCurves[1].size()) > m_minPoints)
                                e = &m_leftCurves[1];
                            else if (int(m_leftCurves[0].size()) > m_minPoints)
                                e = &m_leftCurves[0];
                            if (e)
                                half = int((W - e->back().x) / 2 + e->back().x);
                            if ((dUpper < dLower && lo.x < W - 400 * hf && half < lo.x) || up.x < half)
                                dropLower = false;
                        }
                        else
                        {
                            const std::vector<Point>* e = nullptr;
                            if (int(m_rightCurves[1].size()) > m_minPoints)
                                e = &m_rightCurves[1];
                            else if (int(m_rightCurves[0].size()) > m_minPoints)
                                e = &m_rightCurves[0];
                            // Mirrored case, measured from column 0: a right curve end at 2600
                            // gives a middle of 1300, and an upper point to the right of it is the
                            // one dropped.
                            if (e)
                                half = int(e->back().x / 2);
                            if ((dUpper < dLower && lo.x < W - 400 * hf && lo.x < half) || half < up.x)
                                dropLower = false;
                        }
                        if (dropLower)
                        {
                            FvTrace("Lower folding point did not match criteria, resetting found book fold \n");
                            lowerFound = false;
                            m_bottomFoldPoint = CPoint(0, 0);
                        }
                        else
                        {
                            FvTrace("Upper folding point did not match criteria, resetting found book fold \n");
                            upperFound = false;
                            m_topFoldPoint = CPoint(0, 0);
                        }
                    }
                }
            }
        }
        if (!m_bothFolderPointsFound && upperFound != lowerFound)
        {
            FvTrace("Book orientation data: confidence: %5.2f rotation: %5.2f", confidence, rot);
            if (confidence > 0.5 && std::fabs(rot) < 20)
            {
                FvTrace("Not both folder points found(book rotation and confidence of found orientation OK, "
                        "reconstruction!)");
                const bool searchUpper = lowerFound;
                const size_t k = searchUpper ? 0 : 1;
                const std::vector<Point>& a = m_roughLeftCurves[k];
                const std::vector<Point>& b = m_roughRightCurves[k];
                // One long rough curve is enough for the 90 degree type, where the fold sits
                // toward one side of the page; the other types need both.
                const bool usable = T == BOOK_TYPE_90_DEGREES
                                        ? int(a.size()) > m_minPoints || int(b.size()) > m_minPoints
                                        : int(a.size()) > m_minPoints && int(b.size()) > m_minPoints;
                if (usable)
                {
                    const CPoint ref = searchUpper ? m_bottomFoldPoint : m_topFoldPoint;
                    CPoint& target = searchUpper ? m_topFoldPoint : m_bottomFoldPoint;
                    FvTrace(searchUpper ? "FV+ will use orientation and the lower folding point for dewarp!(Find "
                                          "upper)\n"
                                        : "FV+ will use orientation and the upper folding point for dewarp (Find "
                                          "lower)!\n");
                    FvTrace("Confidence: %5.2f Angle: %5.2f Folding Point (%d,%d)\n", confidence, rot, ref.x, ref.y);
                    double best[2] = {1000.0, 1000.0};
                    CPoint candidate[2];
                    for (int i = 0; i < 2; ++i)
                    {
                        std::vector<Point> curve(i == 0 ? a : b);
                        std::sort(curve.begin(), curve.end(), xVectorSortDescending);
                        double bd = 1000.0;
                        for (const Point& p : curve)
                        {
                            // Each curve point is tried as the missing fold point. From (1500,
                            // 3000) to (1560, 200) the line leans by 60 / 2800, about 1.23
                            // degrees, which fits a rotation of 1.2 within 0.1.
                            const double angle = lean(p.x - ref.x, p.y - ref.y, 1e-15);
                            const double d = std::fabs(angle - std::fabs(rot));
                            if (d < bd)
                            {
                                bd = d;
                                best[i] = d;
                                target = CPoint(trunc_int(p.x), trunc_int(p.y));
                                candidate[i] = target;
                            }
                            // lean() has no sign, so the side has to come from the rotation. For a
                            // missing upper point a positive rotation ends the walk at the first
                            // point at or left of ref; a negative one lifts bd to 50 for points
                            // right of ref, so a match there can be replaced by a later point.
                            // This depends on the sorted order. The lower point uses the opposite
                            // signs.
                            if (searchUpper)
                            {
                                if (p.x <= ref.x && rot > 0)
                                    break;
                                if (p.x > ref.x && rot < 0)
                                    bd = 50;
                            }
                            else
                            {
                                if (p.x <= ref.x && rot < 0)
                                    break;
                                if (p.x >= ref.x && rot > 0)
                                    bd = 50;
                            }
                        }
                        // A match under 0.1 degrees on the left curve spares the right one, whose
                        // best stays at 1000, so candidate[0] is taken below. On a tie the right
                        // curve wins.
                        if (bd < 0.1)
                            break;
                    }
                    target = best[1] <= best[0] ? candidate[1] : candidate[0];
                }
                if (m_topFoldPoint.x > 0 && m_bottomFoldPoint.x > 0)
                    reconstructCurvatures();
            }
        }
        if (!m_bothFolderPointsFound)
            return ComputeSeeds4Office(upper, lower);
    }

    // Flat book: the centre areas showed no fold.
    if ((m_isNoBook && m_bottomCenterMaxDistance > 12.0) || m_topCenterMaxDistance > 12.0 || T == BOOK_TYPE_90_DEGREES)
    {
        m_isNoBook = false;
        FvTrace("Reverted No book decission !!!!!!!!!\n");
    }
    if (m_isNoBook && !m_leftCurves[0].empty() && !m_rightCurves[0].empty() && !m_leftCurves[1].empty() &&
        !m_rightCurves[1].empty())
    {
        std::vector<CPoint> fitPoints;
        for (size_t i = 0; i + 1 < m_leftCurves[0].size(); ++i)
            fitPoints.push_back(CPoint(trunc_int(m_leftCurves[0][i].x), trunc_int(m_leftCurves[0][i].y)));
        Point centroid(m_topFoldPoint.x, m_topFoldPoint.y);
        // s is the row component of the fitted direction and serves as rows per column, which
        // holds for a nearly level border: 0.01 moves the line by one row over 100 columns.
        const double s = OrthogonalLineFit2(fitPoints, centroid).y;
        for (size_t k = 0; k < 2; ++k)
        {
            // The outer ends are copied because both curves are cleared before the ends are used.
            // One straight line from end to end then replaces the pair: it goes into the left
            // curve with a point every 10 columns, and the right curve stays empty.
            const Point a = m_leftCurves[k].back(), b = m_rightCurves[k].back();
            m_leftCurves[k].clear();
            m_rightCurves[k].clear();
            for (int x = int(a.x), j = 0; x < int(b.x); x += 10, j += 10)
                m_leftCurves[k].push_back(Point(x, a.y + s * j));
            std::sort(m_leftCurves[k].begin(), m_leftCurves[k].end(), xVectorSortDescending);
        }
        // A flat book thus ends with false although its left curve lists are filled.
        m_bothFolderPointsFound = false;
        const std::string dashes(99, '-');
        FvTrace("%s\n", dashes.c_str());
        FvTrace(
            "----------------------- Did reset found edge positions because of flatness ------------------------\n");
        FvTrace("%s\n", dashes.c_str());
    }
    FvTrace("Returning from ComputeSeeds4Curve. m_bothFolderPointsFound: %d  isNoBook: %d",
            int(m_bothFolderPointsFound), int(m_isNoBook));
    return m_bothFolderPointsFound;
}

// Fits the borders sheet by sheet, traces the four corners of each sheet, corrects them from the
// edge data, then writes evenly spaced points along the upper and lower edges as curves. Corners
// are indexed 0 upper left, 1 upper right, 2 lower left, 3 lower right throughout. Types other
// than the two office ones return early with the flag unchanged.
bool InScribedGeometery::ComputeSeeds4Office(const std::vector<CPoint>& upper, const std::vector<CPoint>& lower)
{
    // Type choice: a distance from the upper to the lower border larger than the upper span is one stapled sheet.
    if (m_officeType == BOOK_TYPE_STANDARD_OFFICE && upper.size() >= 3 && !lower.empty())
    {
        // An upper span of 2400 with a lower border 3300 away gives one stapled sheet, while 1700
        // away keeps the two-sheet type. Either way the turn setting becomes 3, which later makes
        // the trace result count as false.
        const Point e(double(upper[0].x) - upper[upper.size() - 2].x, double(upper[0].y) - upper[upper.size() - 2].y);
        const Point g(double(upper[0].x) - lower[0].x, double(upper[0].y) - lower[0].y);
        m_officeType = g.getLength() > e.getLength() ? BOOK_TYPE_STAPLED_DOCUMENTS : BOOK_TYPE_STANDARD_OFFICE;
        m_searchParams.m_doAutomaticTurn = 3;
    }
    const unsigned T = m_officeType;
    if (T != BOOK_TYPE_STANDARD_OFFICE && T != BOOK_TYPE_STAPLED_DOCUMENTS)
        return m_bothFolderPointsFound;
    const int H = m_image->height;
    const int sheets = T == BOOK_TYPE_STANDARD_OFFICE ? 2 : 1;
    m_curveCount = sheets == 2 ? 2 : 1;

    // Border fits per part: [0] direction, [1] centre.
    auto partOf = [&](const std::vector<CPoint>& list, int j) {
        const size_t n = list.size();
        return std::vector<CPoint>(list.begin() + ptrdiff_t(n * size_t(j) / size_t(sheets)),
                                   list.begin() + ptrdiff_t(n * size_t(j + 1) / size_t(sheets)));
    };
    std::vector<std::vector<CPoint>> upperParts, lowerParts;
    std::vector<std::vector<Point>> upperFits, lowerFits;
    for (int pass = 0; pass < 2; ++pass)
    {
        const std::vector<CPoint>& list = pass == 0 ? upper : lower;
        std::vector<std::vector<CPoint>>& parts = pass == 0 ? upperParts : lowerParts;
        std::vector<std::vector<Point>>& fits = pass == 0 ? upperFits : lowerFits;
        Point direction, centre; // carried over from part to part
        for (int j = 0; j < sheets; ++j)
        {
            parts.push_back(partOf(list, j));
            const std::vector<CPoint>& part = parts.back();
            const int size = int(part.size());
            const int count = (size * (j + 1)) / sheets;
            std::vector<CPoint> unused;
            PointsAroundAline(part, count, unused, centre, direction, false);
            const size_t fallback = size_t(((size * (j + 1)) / sheets) / 2);
            // A zero direction means no line was fitted; a point of the part then serves as
            // centre, and an empty part is skipped by the size test.
            if (direction.getLength() == 0.0 && fallback < part.size() && (pass == 0 || j < size))
                centre = Point(part[fallback].x, part[fallback].y);
            fits.push_back({direction, centre});
        }
    }

    std::vector<bool> parallel(static_cast<size_t>(sheets), false);
    bool joint = true;
    for (size_t j = 0; j < size_t(sheets); ++j)
    {
        std::vector<Point>& u = upperFits[j];
        std::vector<Point>& l = lowerFits[j];
        if (u[0].getLength() > 0.0 && l[0].getLength() == 0.0)
            l = u;
        else if (u[0].getLength() == 0.0 && l[0].getLength() > 0.0)
            u = l;
        // With unit directions q is 1 minus the absolute cosine between them. Below 0.002 the
        // borders differ by less than about 3.6 degrees; above 0.999 they are nearly at right
        // angles, which counts as well, and so does the case where neither border has a fit, as q
        // is then exactly 1.
        const double q = 1.0 - std::fabs(u[0].x * l[0].x + u[0].y * l[0].y);
        parallel[j] = q < 0.002 || q > 0.999;
        joint = joint && parallel[j];
    }

    std::vector<std::vector<std::vector<CPoint>>> bounding(static_cast<size_t>(sheets));
    std::vector<CPoint> leftMargin, rightMargin;
    bool traced = false;
    CPoint middle;
    for (int j = 0; j < sheets; ++j)
    {
        LowerLimit = sheets == 1 ? 0 : std::max(trunc_int(lowerFits[0][1].y), trunc_int(lowerFits[1][1].y));
        Point centres[2] = {upperFits[size_t(j)][1], lowerFits[size_t(j)][1]};
        traced =
            TraceOfficeBoundingRange(upperFits[size_t(j)][0], centres, upperParts[size_t(j)], j, bounding[size_t(j)]);
        // Only the return value is dropped for turn 3; the corners and margin data in bounding are
        // still used.
        if (m_searchParams.m_doAutomaticTurn == 3)
            traced = false;
        const std::vector<CPoint>& quad = bounding[size_t(j)][0];
        middle = CPoint(int((quad[2].x + quad[3].x) / 2.0), int((quad[2].y + quad[3].y) / 2.0));
        // Of two sheets only the outer margins matter: the left one of sheet 0 and the right one
        // of sheet 1. The inner ones land in scratch.
        std::vector<CPoint> scratch;
        if (sheets == 1)
            TraceLeftRightMargin(bounding[size_t(j)][1], leftMargin, rightMargin);
        else if (j == 0)
            TraceLeftRightMargin(bounding[0][1], leftMargin, scratch);
        else
            TraceLeftRightMargin(bounding[1][1], scratch, rightMargin);
    }
    if (leftMargin.empty() || rightMargin.empty())
    {
        m_bothFolderPointsFound = false;
        return false;
    }

    std::vector<std::vector<Point>> leftEdges(static_cast<size_t>(sheets)), rightEdges(static_cast<size_t>(sheets));
    const bool noSplit = ComputeSplitterConturData(bounding[size_t(sheets - 1)], leftMargin, leftEdges, upperFits,
                                                   rightMargin, rightEdges, lowerFits, sheets);
    auto toC = [](const Point& p) { return CPoint(trunc_int(p.x), trunc_int(p.y)); };
    if (!noSplit)
    {
        std::vector<Point> ringA, ringB;
        IsBinderRingexist(leftEdges[1], ringA, ringB);
        // Element 0 of a ring line is used as a point and element 1 as its direction. The corners
        // on the ring side are recomputed against these lines, the outer ones come from the edge
        // data; if one of the lists is too short the traced corners stay.
        if (ringA.size() >= 2 && ringB.size() >= 2 && leftEdges[0].size() >= 2 && rightEdges[1].size() >= 2)
        {
            std::vector<CPoint>& q0 = bounding[0][0];
            q0[0] = toC(leftEdges[0][0]);
            q0[2] = toC(leftEdges[0][1]);
            const Point nA(-ringA[1].y, ringA[1].x);
            const CPoint pA = toC(ringA[0]);
            q0[1] = toC(IntersectLinePlane(q0[0], q0[0], nA, pA));
            q0[3] = toC(IntersectLinePlane(q0[2], q0[2], nA, pA));
            std::vector<CPoint>& q1 = bounding[1][0];
            const CPoint oldUL = q1[0], oldLL = q1[2];
            q1[1] = toC(rightEdges[1][0]);
            q1[3] = toC(rightEdges[1][1]);
            const Point nB(-ringB[1].y, ringB[1].x);
            const CPoint pB = toC(ringB[0]);
            q1[0] = toC(IntersectLinePlane(oldUL, oldUL, nB, pB));
            q1[2] = toC(IntersectLinePlane(oldLL, oldLL, nB, pB));
        }
    }
    else if (sheets == 1 && leftEdges[0].size() >= 2 && !rightEdges[0].empty())
    {
        bounding[0][0][0] = toC(leftEdges[0][0]);
        bounding[0][0][2] = toC(leftEdges[0][1]);
    }

    // Rotation of a stapled sheet.
    m_rotationType = 0;
    if (T == BOOK_TYPE_STAPLED_DOCUMENTS)
    {
        m_officeMode = true;
        const int turn = FindturningEdge(CPoint(middle.x, H - 100), true, true);
        m_officeMode = false;
        const std::vector<CPoint>& q = bounding[0][0];
        const bool wide = std::abs(q[1].x - q[0].x) > std::abs(q[2].y - q[0].y);
        const int automatic = m_searchParams.m_doAutomaticTurn;
        // Turn 3 always takes this branch, since traced was cleared for it, and gets a rotation
        // angle from the edge found. A traced sheet gets a rotation type instead, nonzero only if
        // its upper edge is wider than its left edge is high.
        if (!traced)
            m_rotationAngle = turn == 0 ? 0.0f : (turn == 1 ? 90.0f : -90.0f);
        else if (automatic == 0)
            m_rotationType = wide ? turn : 0;
        else
            m_rotationType = wide ? (automatic == 2 ? 1 : -1) : 0;
    }

    // Which sheets get seeds.
    m_leftCurves.assign(2, std::vector<Point>());
    m_rightCurves.assign(2, std::vector<Point>());
    std::vector<int> build;
    for (int j = 0; j < sheets; ++j)
        build.push_back(j);
    // A reference, so the choice made below is written back to the search parameters.
    int& mode = m_searchParams.m_officePageDetectionMode;
    if (T == BOOK_TYPE_STANDARD_OFFICE && !joint)
    {
        // Reached when at least one sheet lacks parallel borders. Sheet 0 alone is built if mode
        // is 1 or its own borders are parallel; otherwise modes 0 and 2 build sheet 1 alone, and
        // other modes keep both.
        if (mode == 1 || parallel[0])
        {
            build = {0};
            if (parallel[0])
                mode = 1;
        }
        else if (mode == 2 || mode == 0)
        {
            build = {1};
            SheetDat = std::make_pair(0, 1);
            mode = 2;
        }
    }
    for (int j : build)
    {
        const std::vector<CPoint>& q = bounding[size_t(j)][0];
        const Point d = upperFits[size_t(j)][0];
        CurveSet& target = sheets == 1 ? m_rightCurves : (j == 0 ? m_leftCurves : m_rightCurves);
        // An upper edge of 1000 pixels gives 25 steps and 26 points. The lower list uses the same
        // count and direction, so both lists pair up by index.
        const int count = int(Point(double(q[1].x) - q[0].x, double(q[1].y) - q[0].y).getLength() / 40);
        // The left corners are stored as the fold points; when two sheets are built the last one
        // decides, as it does for m_curveStartY.
        m_bottomFoldPoint = q[2];
        m_topFoldPoint = q[0];
        // The left one of two sheets starts at its right corners and walks against d. With d
        // pointing right, each curve then begins on the inner side and runs outwards, as the
        // traced curves do.
        const bool fromRight = sheets == 2 && j == 0;
        const Point up(fromRight ? q[1].x : q[0].x, fromRight ? q[1].y : q[0].y);
        const Point low(fromRight ? q[3].x : q[2].x, fromRight ? q[3].y : q[2].y);
        const double sign = fromRight ? -1.0 : 1.0;
        for (int k = 0; k <= count; ++k)
        {
            target[0].push_back(up + d * (40.0 * k * sign));
            target[1].push_back(low + d * (40.0 * k * sign));
        }
        m_curveStartY = CPoint(trunc_int(target[0].front().y), trunc_int(target[1].front().y));
    }

    if (T == BOOK_TYPE_STANDARD_OFFICE)
    {
        if (SheetDat.first == 0)
        {
            // -1 keeps both sheets, 0 only the left and 1 only the right.
            if (mode == 3)
                SheetDat.second = -1;
            else if (mode == 1)
                SheetDat.second = 0;
            else if (mode == 2)
                SheetDat.second = 1;
            // clear() removes the upper and lower lists themselves, not just their points, so
            // elements 0 and 1 of that set must not be read until ComputeSeeds4Curve has resized
            // it again.
            if (SheetDat.second == 0)
                m_rightCurves.clear();
            else if (SheetDat.second == 1)
                m_leftCurves.clear();
            m_bothFolderPointsFound = true;
        }
        else
            m_bothFolderPointsFound = SheetDat.first == 1;
    }
    else
        m_bothFolderPointsFound = true;
    return m_bothFolderPointsFound;
}
