// The colour-misregistration and shear model.
#include "ReShear.h"

#include <algorithm>
#include <cmath>

namespace
{
// These variables are shared by all ReShear objects; each AssigneGridMatrix call overwrites the
// offsets and fractions of the previous one.
P3D Colorvector;
int minYOffSet = 0, minXOffSet = 0;
int ColorRed[4] = {}, ColorBlue[4] = {};
double vershiebRed[2] = {}, vershiebBlue[2] = {};
IMG sample_obj{}, TestImag{}, GrayImag{}, LABImage{}, Gray600{};

unsigned char Clamp(double v)
{
    return (unsigned char)std::min(255.0, std::max(0.0, v));
}

// The four neighbour offsets (truncated or rounded up per axis) of a displaced sample, and its fractions.
void Neighbours(const P3D& shift, int pitch, int offsets[4], double fractions[2])
{
    const int y0 = int(std::trunc(shift.y)), y1 = int(std::ceil(shift.y));
    const int x0 = int(std::trunc(shift.x)), x1 = int(std::ceil(shift.x));
    // Byte offsets for three bytes per pixel, row by row. A shift of y = 1.5 and x = 0 gives one
    // pitch twice, then two pitches twice, with fractions 0 and 0.5.
    offsets[0] = y0 * pitch + x0 * 3;
    offsets[1] = y0 * pitch + x1 * 3;
    offsets[2] = y1 * pitch + x0 * 3;
    offsets[3] = y1 * pitch + x1 * 3;
    fractions[0] = shift.x - std::trunc(shift.x);
    fractions[1] = shift.y - std::trunc(shift.y);
}
} // namespace

// Stores the caller's two displacements and hands nothing back; the point has no influence.
// AssigneGridMatrix replaces both values.
void ReShear::getDisplacement(const CPoint&, P3D& red, P3D& blue)
{
    m_red = red;
    m_blue = blue;
}

void ReShear::AssigneGridMatrix()
{
    m_gridSpacing = 25.0;
    Colorvector = P3D();
    m_red = P3D(0, -1.5, 0);
    m_blue = P3D(0, 1.5, 0);
    // Whole rows needed for the most negative shift: -1.5 is floored to -2 and gives 2.
    minYOffSet = int(std::fabs(std::floor(std::min(m_red.y, m_blue.y))));
    minXOffSet = int(std::fabs(std::floor(std::min(m_red.x, m_blue.x))));
    const int pitch = m_pImage ? m_pImage->effLinePitch : 0;
    Neighbours(m_red, pitch, ColorRed, vershiebRed);
    Neighbours(m_blue, pitch, ColorBlue, vershiebBlue);
    // Without a resolution there is no grid.
    if (m_dpiX <= 0 || m_dpiY <= 0)
    {
        m_rows = m_columns = 0;
        m_grid.clear();
        m_sourceGrid.clear();
        return;
    }
    // Pixels per millimetre, as the grid spacing is 25 mm: at 300 dpi that is 11.81, or about 295
    // pixels between nodes.
    const double pxX = m_dpiX / 25.4, pxY = m_dpiY / 25.4;
    // The height is extended by the shear's drop across the full width. The 2 adds the node at 0
    // and makes up for the truncation: 2480 columns at 300 dpi are 210 mm, giving 10 nodes, the
    // last at 225 mm.
    m_rows = int(((m_sin * m_width + m_height) / pxY) / 25 + 2);
    m_columns = int((m_width / pxX) / 25 + 2);
    // A negative count would turn into a huge size_t, hence the limit at 0.
    m_grid.assign(size_t(std::max(0, m_rows)), std::vector<P3D>(size_t(std::max(0, m_columns))));
    for (int r = 0; r < m_rows; ++r)
        for (int c = 0; c < m_columns; ++c)
            m_grid[size_t(r)][size_t(c)] = P3D(25.0 * c * pxX, 25.0 * r * pxY, 0);
    ComputeSourcePos();
}

void ReShear::ComputeSourcePos()
{
    // Starts from the unsheared grid each time, so repeated calls don't add up the shear.
    m_sourceGrid = m_grid;
    for (std::vector<P3D>& row : m_sourceGrid)
        for (P3D& p : row)
            p = P3D(p.x, p.y - m_sin * p.x, 0);
}

bool ReShear::RGB_to_YCbCr(unsigned char* rgb, double* ycbcr)
{
    const double R = rgb[0], G = rgb[1], B = rgb[2];
    // Black gives Y = 16 and white about 234.1. The weights in each of the next two rows sum to 0,
    // so any grey gets 128 there.
    ycbcr[0] = (65.481 * R + 128.553 * G + 24.966 * B) / 256 + 16;
    ycbcr[1] = (-37.797 * R - 74.203 * G + 112 * B) / 256 + 128;
    ycbcr[2] = (112 * R - 93.786 * G - 18.214 * B) / 256 + 128;
    return true;
}

bool ReShear::YCbCr_to_RGB(double* ycbcr, double* rgb)
{
    // The fractions are dropped here, so a round trip isn't exact: white comes back as 254, from
    // (298 * 218 + 128) >> 8.
    const int y = int(ycbcr[0] - 16), u = int(ycbcr[1] - 128), v = int(ycbcr[2] - 128);
    // Right shifts of negative sums as arithmetic shifts, spelt as floor division.
    auto shift8 = [](int value) { return value >= 0 ? value >> 8 : -((-value + 255) >> 8); };
    rgb[0] = Clamp(shift8(298 * y + 409 * v + 128));
    rgb[1] = Clamp(shift8(298 * y - 100 * u - 208 * v + 128));
    rgb[2] = Clamp(shift8(298 * y + 516 * u + 128));
    return true;
}

void ReShear::ConvertGRayImageViaYcbCr(IMG*, IMG*)
{
    if (!sample_obj.pImg || !TestImag.pImg || !LABImage.pImg || !Gray600.pImg || TestImag.res_dpi <= 0)
        return;
    const double scale = 3.0 * sample_obj.res_dpi / TestImag.res_dpi;
    for (int row = 0; row < Gray600.height && row < TestImag.height && row < sample_obj.height; ++row)
    {
        // Reset for each row, so the filter carries nothing over from the row above.
        double last[4] = {};
        for (int col = 0; col < TestImag.width; ++col)
        {
            const double at = col * scale;
            const int i = int(at);
            // The interpolation also reads sample i + 1; the rest of the row stays as it was.
            if (i + 1 >= sample_obj.width)
                break;
            const unsigned char* s = sample_obj.pImg + size_t(row) * sample_obj.effLinePitch;
            const double grey =
                s[i * sample_obj.pixelpitch] * (1 - (at - i)) + s[(i + 1) * sample_obj.pixelpitch] * (at - i);
            std::rotate(last, last + 1, last + 4);
            last[3] = grey;
            // The weights sum to 256, so four samples of 100 stay 100. The negative outer ones can
            // overshoot at edges, hence the clamp. The result is centred 1.5 columns behind col.
            const double filtered =
                col >= 2 ? Clamp((-26 * last[0] + 154 * last[1] + 154 * last[2] - 26 * last[3]) / 256) : grey;
            unsigned char* t = TestImag.pImg + size_t(row) * TestImag.effLinePitch + size_t(col) * TestImag.pixelpitch;
            double ycc[3], rgb[3];
            RGB_to_YCbCr(t, ycc);
            // Only the brightness is replaced; the colour still comes from TestImag, which is read
            // but not changed.
            ycc[0] = filtered;
            YCbCr_to_RGB(ycc, rgb);
            unsigned char* l = LABImage.pImg + size_t(row) * LABImage.effLinePitch + size_t(col) * LABImage.pixelpitch;
            for (int c = 0; c < 3; ++c)
                l[c] = (unsigned char)rgb[c];
        }
    }
    (void)GrayImag;
}
