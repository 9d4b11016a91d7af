// The page resampler: the flat picture of one page from its support nodes, with the 3-D shading lift.
#include "Rectification.h"
#include "base/FvTrace.h"
#include "numerics/saturate.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>

int AVERAGE_VALUES[3] = {240, 232, 234};

int interValRandom(const int& low, const int& high)
{
    const int64_t span = int64_t(high) - int64_t(low) + 1;
    return int(low + int64_t(std::rand()) * span / (int64_t(RAND_MAX) + 1));
}

namespace
{
// Each byte value as a double, looked up rather than converted for each of the twelve samples of a pixel.
struct SByteValues
{
    double v[256];
    SByteValues()
    {
        for (int i = 0; i < 256; ++i)
            v[i] = i;
    }
};
const SByteValues kByteValues;
const double* const kByteValue = kByteValues.v;

struct sorter_t
{
    bool operator()(const supp_sd_t& a, const supp_sd_t& b) const
    {
        return a.target.x < b.target.x;
    }
};

bool Usable(const IMG& img)
{
    return img.pImg && img.width > 0 && img.height > 0 && img.pixelpitch > 0 && img.effLinePitch > 0 &&
           img.numColorChannels > 0;
}

// The row table: the supports with target x > 0, target y > 0 and a target row inside the target, grouped by
// their integer target row in list order, rows ascending.
std::vector<rs_t> RowTable(const std::vector<supp_sd_t>& supports, int height)
{
    std::vector<int> count(size_t(height), 0);
    for (const supp_sd_t& s : supports)
        if (s.target.x > 0 && s.target.y > 0 && s.target.y < height)
            ++count[size_t(s.target.y)];
    std::vector<int> index(size_t(height), -1);
    std::vector<rs_t> rows;
    for (int r = 0; r < height; ++r)
        if (count[size_t(r)])
        {
            index[size_t(r)] = int(rows.size());
            rows.emplace_back();
            rows.back().row = r;
            rows.back().points.reserve(size_t(count[size_t(r)]));
        }
    for (const supp_sd_t& s : supports)
        if (s.target.x > 0 && s.target.y > 0 && s.target.y < height)
            rows[size_t(index[size_t(s.target.y)])].points.push_back(s);
    return rows;
}
} // namespace

void rectify_image(const IMG& source, const IMG& target, std::vector<supp_sd_t>& supports, bool rightPage,
                   int maxShadingDistance, int shadingStrength)
{
    const double maxDis = maxShadingDistance * 60.0 / 160.0;
    const double resolutionFactor = source.res_dpi > 0 ? shadingStrength / 100.0 * 300.0 / source.res_dpi : 0.0;
    const int stretch = trunc_int(double(trunc_int(resolutionFactor)) * maxDis);
    FvTrace("maxShadingDistance: %d maxDis: %5.2f STRETCH: %d", maxShadingDistance, maxDis, stretch);
    OutputDebugStringA("rectify_image");

    if (!Usable(source) || !Usable(target))
        return;
    // Three channels per pixel in the system's images; fewer where an image has fewer, so nothing is read or
    // written beyond a pixel.
    const int channels =
        std::min({3, source.numColorChannels, source.pixelpitch, target.numColorChannels, target.pixelpitch});
    const int Ws = source.width, Hs = source.height, Wt = target.width, Ht = target.height;
    const size_t sp = size_t(source.pixelpitch), sl = size_t(source.effLinePitch);
    const size_t tp = size_t(target.pixelpitch), tl = size_t(target.effLinePitch);

    const std::vector<double>& profile = Rectification::m_CorrectFactor[rightPage ? 1 : 0];
    const bool shading = Rectification::is3DShading;
    const int lastSeg = int(profile.size()) - 1;
    const bool transposed = rotAT != 0;

    const std::vector<rs_t> rows = RowTable(supports, Ht);
    // The page's rows in bands, each on a thread of its own: every target row depends on its two support rows
    // alone, so the bands write rows of their own.
    const auto band = [&](int from, int to) {
        std::vector<supp_sd_t> nodes;
        size_t j = 0;
        for (int y = from; y < to; ++y)
        {
            while (j + 1 < rows.size() && rows[j + 1].row < y)
                ++j;
            if (j + 1 >= rows.size() || rows[j].row > y)
                continue;
            const std::vector<supp_sd_t>& L = rows[j].points;
            const std::vector<supp_sd_t>& U = rows[j + 1].points;
            const double y0 = L[0].target.y, y1 = U[0].target.y, dy = y1 - y0;
            const double wU = (y - y0) / dy, wL = (y1 - y) / dy;
            const size_t m = std::min(L.size(), U.size());
            nodes.resize(m);
            for (size_t k = 0; k < m; ++k)
            {
                nodes[k].target.x = L[k].target.x * wL + U[k].target.x * wU;
                nodes[k].target.y = y;
                nodes[k].source.x = L[k].source.x * wL + U[k].source.x * wU;
                nodes[k].source.y = L[k].source.y * wL + U[k].source.y * wU;
            }
            // The grid's lines usually arrive in order (left to right, or right to left on the left page).
            if (!std::is_sorted(nodes.begin(), nodes.end(), sorter_t()))
            {
                std::reverse(nodes.begin(), nodes.end());
                if (!std::is_sorted(nodes.begin(), nodes.end(), sorter_t()))
                    std::sort(nodes.begin(), nodes.end(), sorter_t());
            }

            size_t next = 0;
            double px = 0, py = 0, slx = 0, sly = 0;
            int seg = 0;
            // Columns left of the first node are skipped.
            const double first = nodes[0].target.x;
            int x = 0;
            if (first > 0)
                x = first < Wt ? int(std::ceil(first)) : Wt;
            for (; x < Wt; ++x)
            {
                if (x < nodes[next].target.x)
                {
                    px += slx;
                    py += sly;
                }
                else
                {
                    if (next + 1 >= m)
                        break;
                    const supp_sd_t& a = nodes[next];
                    const supp_sd_t& b = nodes[next + 1];
                    const double dtx = b.target.x - a.target.x;
                    if (dtx != 0)
                    {
                        slx = (b.source.x - a.source.x) / dtx;
                        sly = (b.source.y - a.source.y) / dtx;
                    }
                    else // two nodes in one place: no finite step, the column stays untouched
                        slx = sly = std::numeric_limits<double>::quiet_NaN();
                    px = (a.source.x - a.target.x * slx) + x * slx;
                    py = (a.source.y - a.target.x * sly) + x * sly;
                    ++next;
                    if (seg < lastSeg)
                        ++seg;
                }
                // Not finite (nodes in one place) or beyond the last three columns or rows: untouched. A position
                // left of or above the image (down to minus infinity) samples its first column or row.
                if (!(px < Ws - 3 && py < Hs - 3))
                    continue;
                const int ix = px >= 0 ? int(px) : 0, iy = py >= 0 ? int(py) : 0;
                const double fx = px >= 0 ? px - ix : 0.0, fy = py >= 0 ? py - iy : 0.0;
                const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
                const unsigned char* p00 = source.pImg + size_t(ix) * sp + size_t(iy) * sl;
                const unsigned char* p10 = p00 + sp;
                const unsigned char* p01 = p00 + sl;
                const unsigned char* p11 = p01 + sp;
                unsigned char* out = (transposed && y < Wt - 3 && x < Ht - 3)
                                         ? target.pImg + size_t(y) * tp + size_t(x) * tl
                                         : target.pImg + size_t(x) * tp + size_t(y) * tl;
                const double* d = kByteValue;
                if (!shading && channels == 3)
                {
                    out[0] = (unsigned char)int(d[p00[0]] * w00 + d[p01[0]] * w01 + d[p10[0]] * w10 + d[p11[0]] * w11);
                    out[1] = (unsigned char)int(d[p00[1]] * w00 + d[p01[1]] * w01 + d[p10[1]] * w10 + d[p11[1]] * w11);
                    out[2] = (unsigned char)int(d[p00[2]] * w00 + d[p01[2]] * w01 + d[p10[2]] * w10 + d[p11[2]] * w11);
                    continue;
                }
                for (int c = 0; c < channels; ++c)
                {
                    const int v = int(d[p00[c]] * w00 + d[p01[c]] * w01 + d[p10[c]] * w10 + d[p11[c]] * w11);
                    int written = v;
                    if (shading && v >= 0.5 * AVERAGE_VALUES[c])
                    {
                        const int white = AVERAGE_VALUES[c];
                        const int corrected =
                            seg >= 0 && seg <= lastSeg ? trunc_int(v + profile[size_t(seg)] * stretch) : v;
                        if (corrected > white)
                            written = interValRandom(white - 5, white + 5);
                        else if (corrected <= 254)
                            written = corrected;
                        else
                            written = 255;
                    }
                    out[c] = (unsigned char)written;
                }
            }
        }
    };
    // Both pages run at once: each takes half the machine's threads, in bands of rows from the top down.
    const int bands = int(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u));
    std::vector<std::thread> others;
    for (int b = 1; b < bands; ++b)
    {
        const int from = int(int64_t(Ht) * b / bands), to = int(int64_t(Ht) * (b + 1) / bands);
        try
        {
            others.emplace_back(band, from, to);
        }
        catch (const std::system_error&)
        {
            band(from, to); // no thread to be had: this band here, after all
        }
    }
    band(0, int(int64_t(Ht) / bands));
    for (std::thread& t : others)
        t.join();
}
