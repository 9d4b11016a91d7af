// A stop request that poll() can wait on: a pipe that becomes readable once Raise() is called, so every
// thread blocked in poll() wakes at once.
#pragma once

#include <atomic>

namespace scuemu
{

class CStopSignal
{
public:
    CStopSignal();
    ~CStopSignal();
    CStopSignal(const CStopSignal&) = delete;
    CStopSignal& operator=(const CStopSignal&) = delete;

    bool Valid() const
    {
        return m_fdRead >= 0;
    }
    int Fd() const
    {
        return m_fdRead;
    } // readable while raised
    void Raise();
    void Reset();
    bool Raised() const
    {
        return m_bRaised.load();
    }
    // Sleeps up to ms milliseconds; true when the stop was raised meanwhile.
    bool WaitFor(int ms) const;

private:
    int m_fdRead = -1;
    int m_fdWrite = -1;
    std::atomic<bool> m_bRaised{false};
};

} // namespace scuemu
