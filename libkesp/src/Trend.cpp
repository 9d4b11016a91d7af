// History of recent values with mean and trend (see Trend.h).
#include "libkesp/Trend.h"

#include "libkesp/numeric.h"

#include <cmath>

// Keeps the most recent values, newest at index 0, and derives their mean, regression slope and
// comparisons from them. The slope and the comparison need a full history, while the mean uses
// what has been fed so far. A capacity of 0 or less makes a history that ignores what it is fed.
CTrend::CTrend(int capacity) : m_nReserved(1), m_pHistory(nullptr), m_nCapacity(capacity > 0 ? capacity : 0), m_nFed(0)
{
    m_pHistory = new double[size_t(m_nCapacity) + 1];
    Reset();
}

CTrend::~CTrend()
{
    delete[] m_pHistory;
}

void CTrend::Reset()
{
    for (int i = 0; i < m_nCapacity; ++i)
        m_pHistory[i] = 0.0;
    m_nFed = 0;
}

void CTrend::Feed(double v)
{
    if (m_nCapacity == 0)
        return;
    if (m_nFed < m_nCapacity)
        ++m_nFed;
    // Runs from the oldest end so that each value is copied before its slot is overwritten; the
    // oldest drops out once the history is full.
    for (int i = m_nCapacity - 1; i > 0; --i)
        m_pHistory[i] = m_pHistory[i - 1];
    m_pHistory[0] = v;
}

double CTrend::Avg() const
{
    return avg(m_pHistory, m_nFed);
}

double CTrend::Steepness() const
{
    if (m_nFed < m_nCapacity || m_nCapacity == 0)
        return 0.0;
    double a = 0.0, b = 0.0;
    regressionline(m_pHistory, m_nCapacity, a, b);
    return b;
}

int CTrend::Direction() const
{
    double steepness = Steepness();
    if (steepness > 0)
        return 1;
    if (steepness < -0.5)
        return -1;
    return 0;
}

bool CTrend::Compare(double v, int& notBelow, int& below) const
{
    // Until the history is full, both counters are left untouched, so they may be used only after
    // a true result.
    if (m_nFed < m_nCapacity)
        return false;
    notBelow = below = 0;
    for (int i = 0; i < m_nCapacity; ++i)
    {
        if (v >= m_pHistory[i])
            ++notBelow;
        else
            ++below;
    }
    return true;
}

unsigned char CTrend::SaturatedByteAvg(unsigned char v) const
{
    // The result is the distance of v from the mean, not the mean itself: 10 against a mean of
    // 12.7 gives 2. The cap comes before the cast because converting an out-of-range double is
    // undefined.
    double difference = std::fabs(v - Avg());
    return difference > 255.0 ? 255 : static_cast<unsigned char>(difference);
}
