// The middle colour row's lag behind the carriage's line, from a shift record of the geometric reference.
#include "models/CentreRowLag.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace models
{
namespace
{
constexpr uint64_t kShiftRecordTag = 0x7ED7992764916DEAull;

struct SItem
{
    double x, y, dx, dy;
};

class CReader
{
public:
    CReader(const unsigned char* data, size_t size) : m_pData(data), m_nSize(size)
    {
    }
    bool Take(void* out, size_t n)
    {
        if (m_pData == nullptr || n > m_nSize - m_nAt)
            return false;
        std::memcpy(out, m_pData + m_nAt, n);
        m_nAt += n;
        return true;
    }
    // A shift list: u32 count, then count items of four doubles; false when it runs past the data.
    bool List(std::vector<SItem>& items)
    {
        uint32_t n = 0;
        if (!Take(&n, 4) || n > (m_nSize - m_nAt) / sizeof(SItem))
            return false;
        items.resize(n);
        for (SItem& item : items)
            Take(&item, sizeof item);
        return true;
    }

private:
    const unsigned char* m_pData;
    size_t m_nSize;
    size_t m_nAt = 0;
};

// The value at the line's middle of a least-squares quadratic of the items' shift along the scan against their
// place across (t = -1 .. 1 over the line): the bow of a row is the quadratic's, nought in the middle. False when
// the items do not spread across the line enough to fit it.
bool ShiftAtMiddle(const std::vector<SItem>& items, double width, double& value)
{
    double n[3][4] = {};
    for (const SItem& item : items)
    {
        const double t = (item.x - width / 2) / (width / 2);
        if (!std::isfinite(t) || !std::isfinite(item.dy) || std::fabs(t) > 2.0)
            continue;
        const double b[3] = {1.0, t, t * t};
        for (int i = 0; i < 3; ++i)
        {
            for (int j = 0; j < 3; ++j)
                n[i][j] += b[i] * b[j];
            n[i][3] += b[i] * item.dy;
        }
    }
    if (n[0][0] < 3.0)
        return false;
    // Gaussian elimination with partial pivoting of the 3 x 3 normal equations.
    for (int c = 0; c < 3; ++c)
    {
        int pivot = c;
        for (int r = c + 1; r < 3; ++r)
            if (std::fabs(n[r][c]) > std::fabs(n[pivot][c]))
                pivot = r;
        if (!(std::fabs(n[pivot][c]) > 1e-9 * n[0][0]))
            return false;
        for (int k = 0; k < 4; ++k)
            std::swap(n[c][k], n[pivot][k]);
        for (int r = c + 1; r < 3; ++r)
        {
            const double f = n[r][c] / n[c][c];
            for (int k = c; k < 4; ++k)
                n[r][k] -= f * n[c][k];
        }
    }
    double a[3];
    for (int c = 2; c >= 0; --c)
    {
        double s = n[c][3];
        for (int k = c + 1; k < 3; ++k)
            s -= n[c][k] * a[k];
        a[c] = s / n[c][c];
    }
    value = a[0];
    return std::isfinite(value);
}
} // namespace

bool MeasuredCentreRowMm(const unsigned char* data, size_t size, double maxMm, double& mm)
{
    CReader in(data, size);
    uint64_t tag = 0;
    uint32_t version = 0;
    std::vector<SItem> lists[2];
    double width = 0, height = 0, dpiX = 0, dpiY = 0;
    if (!in.Take(&tag, 8) || tag != kShiftRecordTag || !in.Take(&version, 4) || !in.List(lists[0]) ||
        !in.List(lists[1]) || !in.Take(&width, 8) || !in.Take(&height, 8) || !in.Take(&dpiX, 8) || !in.Take(&dpiY, 8))
        return false;
    if (!(width > 0) || !std::isfinite(width) || !(dpiY > 0) || !std::isfinite(dpiY))
        return false;
    // The leading row sees a dot before green does: its shift (green minus its own place) is the larger.
    bool any = false;
    double lead = 0;
    for (const std::vector<SItem>& list : lists)
    {
        double value = 0;
        if (!ShiftAtMiddle(list, width, value))
            return false;
        lead = any ? std::max(lead, value) : value;
        any = true;
    }
    const double lag = lead * 25.4 / dpiY;
    if (!(lag > 0) || !(lag < maxMm))
        return false;
    mm = lag;
    return true;
}
} // namespace models
