// A clock for the driver's tests: no time passes except what the driver waits for. Before a wait decides
// anything, the stand-in API delivers every event it has queued (settle), so a wait ends exactly as it would
// with a prompt API, and one whose event never comes times out at once, its full time counted.
#pragma once

#include "DriverClock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class CFakeClock : public IDriverClock
{
public:
    explicit CFakeClock(std::function<void()> settle) : m_settle(std::move(settle))
    {
        SetDriverClock(this);
    }
    ~CFakeClock() override
    {
        SetDriverClock(nullptr);
    }
    CFakeClock(const CFakeClock&) = delete;
    CFakeClock& operator=(const CFakeClock&) = delete;

    std::time_t Now() override
    {
        return m_base + std::time_t(m_elapsedMs.load() / 1000);
    }
    uint64_t Milliseconds() override
    {
        return uint64_t(m_elapsedMs.load());
    }
    void Sleep(unsigned ms) override
    {
        m_settle();
        m_elapsedMs += ms;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sleeps.push_back(ms);
    }
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable&, const std::function<bool()>& done,
                 unsigned ms) override
    {
        if (done())
            return true;
        lock.unlock();
        m_settle();
        lock.lock();
        if (done())
            return true;
        m_elapsedMs += ms;
        std::lock_guard<std::mutex> record(m_mutex);
        m_timeouts.push_back(ms);
        return false;
    }

    // Moves the wall clock on (the white-reference schedule).
    void Advance(int64_t ms)
    {
        m_elapsedMs += ms;
    }
    int64_t ElapsedMs() const
    {
        return m_elapsedMs.load();
    }
    // The waits that timed out and the sleeps, in milliseconds, in order.
    std::vector<unsigned> Timeouts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timeouts;
    }
    std::vector<unsigned> Sleeps()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sleeps;
    }

private:
    std::function<void()> m_settle;
    const std::time_t m_base = 1700000000;
    std::atomic<int64_t> m_elapsedMs{0};
    std::mutex m_mutex;
    std::vector<unsigned> m_timeouts;
    std::vector<unsigned> m_sleeps;
};
