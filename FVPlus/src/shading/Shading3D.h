// The 3-D shading model of an opened book: how far each page's middle line bows away from its chord, and from
// that one correction profile per page (1 at the fold falling to 0 at the largest bulge) and the page's maximum
// shading distance, which the resampler turns into a brightening of the paper near the fold.
#pragma once

#include "P3DPoint.h"

#include "KORVA/IMG.h"

#include <map>
#include <vector>

class shading3D
{
public:
    struct RGB_C
    {
    };

    shading3D() = default;
    explicit shading3D(const IMG* const&)
    {
    }
    ~shading3D() = default;

    void setDebugDisplay(int flags)
    {
        m_debugDisplay = flags;
    }
    // MiddleCurvature of the left page, then of the right page.
    void CurrentObjectCurvature(const std::vector<std::vector<Point>>& left,
                                const std::vector<std::vector<Point>>& right);
    // curves[0] the upper and curves[1] the lower edge of one page, from the fold outwards. Pages with fewer than 8
    // common points or a straight middle line get no profile and a distance of 0.
    void MiddleCurvature(const bool& right, const std::vector<std::vector<Point>>& curves, std::vector<Point>& middle);
    // A copy of the profile of the right (element 1) or left page, ordered from the target's left to its right.
    std::vector<double> GetCorrectionFactor(bool right) const
    {
        return m_profile[right ? 1 : 0];
    }
    // out[0] the left, out[1] the right page; nothing for null.
    void getMaxDistances(int* out) const
    {
        if (!out)
            return;
        out[0] = m_maxDistance[0];
        out[1] = m_maxDistance[1];
    }
    const std::vector<Point>& MiddleCurve(bool right) const
    {
        return right ? m_rightMiddle : m_leftMiddle;
    }

private:
    int m_maxDistance[2] = {0, 0};
    std::vector<Point> m_leftMiddle, m_rightMiddle;
    std::vector<double> m_profile[2];
    std::map<double, RGB_C> m_colours;
    int m_debugDisplay = 0; // bit value 0x100: debug drawing
};
