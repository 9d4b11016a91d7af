// The bright-line probe of an image rectangle.
#include "noose.h"

#include "numerics/TemplateCurve.h"
#include "numerics/saturate.h"

#include <algorithm>
#include <cmath>

namespace
{
// A missing buffer, a point outside the image or a pixel of fewer than three bytes counts as dark,
// so the scans may run over a rectangle that overhangs the image.
bool Bright(const IMG& image, int x, int y)
{
    if (!image.pImg || x < 0 || y < 0 || x >= image.width || y >= image.height || image.pixelpitch < 3)
        return false;
    return image.pImg[size_t(y) * image.effLinePitch + size_t(x) * image.pixelpitch + 2] > 50;
}
} // namespace

void Noose::GridCell(const IMG& image, const int&, const tagRECT& rect)
{
    // A step of 0 or less would keep the column loop from ever advancing.
    const int step = std::max(1, m_step);
    std::vector<CPoint> current, longest;
    CPoint previous;
    bool havePrevious = false;
    int closed = 0;
    // The scan ends at the fourth row gap, even where some of the gaps closed no run.
    for (int y = rect.top; y <= rect.bottom && closed < 4; ++y)
        for (int x = rect.left; x <= rect.right && closed < 4; x += step)
        {
            if (!Bright(image, x, y))
                continue;
            const CPoint p(x, y);
            if (havePrevious)
            {
                // Only rows are compared, not columns: with a step of 1 the pixels must share a
                // row, with a step of 8 they may lie up to 7 rows apart.
                if (std::abs(p.y - previous.y) < step)
                {
                    if (current.empty())
                        current.push_back(previous);
                    current.push_back(p);
                }
                else
                {
                    if (!current.empty() && current.size() >= longest.size())
                        longest = current;
                    current.clear();
                    ++closed;
                }
            }
            previous = p;
            havePrevious = true;
        }
    // No gap follows the last run, so it is compared here; on equal length the later run wins, as
    // in the loop.
    if (current.size() >= longest.size() && !current.empty())
        longest = current;
    if (longest.size() < 2)
    {
        m_count = 0;
        m_marker1 = m_marker2 = CPoint(0, 0);
        return;
    }
    std::sort(longest.begin(), longest.end(), SortBy_X());
    // This must be worked out before m_run is replaced, as an empty m_run marks the first run
    // found. A later run moves the stored ends only if it starts within 47 columns and ends within
    // 7 rows of them.
    const bool joins =
        m_run.empty() || (std::abs(m_start.x - longest.front().x) < 48 && std::abs(m_end.y - longest.back().y) < 8);
    m_run = longest;
    if (joins)
    {
        m_start = m_run.front();
        m_end = m_run.back();
    }
    m_count = int(m_run.size());
    // A narrower run updates the count and the run but leaves the earlier line and markers in
    // place.
    if (m_run.back().x - m_run.front().x < 16)
        return;
    LinearRegression fit(&m_run);
    m_slope = fit.getSlope();
    m_line = P3D(fit.getSlope(), fit.getIntercept(), m_count);
    m_gridX = (m_run.front().x / 40) * 40 + 8;
    if (m_gridX < 1)
    {
        m_line.x = m_count == 2 ? 2.0 : 0.0;
        m_line.y = 0.0;
        return;
    }
    unsigned char* pixels = const_cast<unsigned char*>(image.pImg);
    bool first = true;
    // For a run starting at column 100 the marks fall on 88, 96, 104, 112 and 120, the bound being
    // 123. They are drawn in channel 1, which Bright does not read. The second marker ends as the
    // last point, and points too low or outside the image are still recorded.
    for (int x = m_gridX; x < (m_run.front().x / 40) * 40 + 43; x += 8)
    {
        const int y = trunc_int(m_line.x * x + m_line.y);
        if (y < image.height - 10 && y >= 0 && x < image.width && image.pixelpitch > 1)
            pixels[size_t(y) * image.effLinePitch + size_t(x) * image.pixelpitch + 1] = 255;
        (first ? m_marker1 : m_marker2) = CPoint(x, y);
        first = false;
    }
}

void Noose::LinePattern(const IMG& image, const int&, const tagRECT& rect)
{
    std::vector<CPoint> points;
    for (int y = rect.top; y <= rect.bottom; ++y)
        for (int x = rect.left; x <= rect.right; x += std::max(1, m_step))
            if (Bright(image, x, y))
                points.push_back(CPoint(x, y));
    std::sort(points.begin(), points.end(), SortBy_X());
}

bool Noose::IntersectLinePlane(const P3D& a, const P3D& b, const P3D& n, const P3D& p, P3D& out)
{
    const double d = n.DotProduct(a - b);
    if (std::fabs(d) < 0.001)
        return false;
    const double divisor = n.DotProduct(a) + p.DotProduct(p);
    if (divisor == 0.0)
        return false;
    out = a + (b - a) * (d / divisor);
    return true;
}
