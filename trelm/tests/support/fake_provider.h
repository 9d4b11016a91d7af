// A buffer provider for the processor's tests: it lends buffers from a queue that a feeding thread fills (random
// sizes, empty buffers, zero-filled replacement buffers, broken ones), counts what is lent and given back, and
// records the end reports.
#pragma once

#include "KORVA/IVarBuffer.h"
#include "KORVA/i_stream_provider.h"

#include "ThreadTesting.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace trelmtest
{
class CFakeBuffer final : public IVarBuffer
{
public:
    CFakeBuffer(const unsigned char* data, size_t size, bool replacement)
        : m_bytes(data, data + size), m_size(size), m_capacity(size), m_replacement(replacement)
    {
    }
    void* Mem() const override
    {
        return m_noMemory ? nullptr : const_cast<unsigned char*>(m_bytes.data());
    }
    size_t GetMaxSize() const override
    {
        return m_capacity;
    }
    size_t GetCurrentSize() const override
    {
        return m_size;
    }
    bool GetDataValid() const override
    {
        return m_replacement;
    }

    // A buffer that claims more bytes than it holds, or has no memory.
    void Break(bool noMemory)
    {
        if (noMemory)
            m_noMemory = true;
        else
            m_capacity = m_size / 2;
    }

private:
    std::vector<unsigned char> m_bytes;
    size_t m_size, m_capacity;
    bool m_replacement;
    bool m_noMemory = false;
};

// One buffer of a feeding plan.
struct PlannedBuffer
{
    size_t size;
    bool replacement; // zero-filled replacement data
    int broken;       // 0, 1 too large for its capacity, 2 no memory: given back unread
};

class CFakeProvider : public i_stream_provider
{
public:
    ~CFakeProvider()
    {
        StopFeeding();
    }

    int get_buffer(const IVarBuffer** out) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_requests;
        if (m_filled.empty())
        {
            *out = nullptr;
            return 0;
        }
        *out = m_filled.front();
        m_filled.pop_front();
        if (!m_lent.insert(*out).second)
            ++m_faults;
        return 0;
    }
    int put_buffer(const IVarBuffer* buffer) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_lent.erase(buffer) != 1)
            ++m_faults; // given back twice, or never lent
        ++m_returned;
        return 0;
    }
    int on_process_complete(unsigned result) override
    {
        // Notified under the lock: a waiter that sees the report may destroy the provider at once.
        std::lock_guard<std::mutex> lock(m_lock);
        m_results.push_back(result);
        m_changed.notify_all();
        return 0;
    }

    // Queues a buffer with these bytes now (without announcing it).
    void Queue(const unsigned char* data, size_t size, bool replacement, int broken = 0)
    {
        auto buffer = std::make_unique<CFakeBuffer>(data, size, replacement);
        if (broken)
            buffer->Break(broken == 2);
        std::lock_guard<std::mutex> lock(m_lock);
        m_filled.push_back(buffer.get());
        m_owned.push_back(std::move(buffer));
    }

    // Feeds bytes in the buffers of plan from a thread of its own, announcing each through announce; pauses now
    // and then so that buffers arrive over many slices. Replacement buffers carry zeros; broken ones junk.
    template <class Announce>
    void Feed(std::vector<unsigned char> bytes, std::vector<PlannedBuffer> plan, unsigned seed, Announce announce)
    {
        StopFeeding();
        m_stop = false;
        m_feeder = std::thread([this, bytes = std::move(bytes), plan = std::move(plan), seed, announce] {
            std::mt19937 rng(seed);
            size_t at = 0;
            std::vector<unsigned char> junk(1 << 16, 0x77);
            for (const PlannedBuffer& b : plan)
            {
                if (m_stop)
                    return;
                if (b.broken)
                    Queue(junk.data(), std::min(b.size, junk.size()), false, b.broken);
                else
                {
                    std::vector<unsigned char> chunk(b.size, 0);
                    if (b.size > 0 && at < bytes.size())
                        std::memcpy(chunk.data(), bytes.data() + at, std::min(b.size, bytes.size() - at));
                    at += b.size;
                    Queue(chunk.data(), chunk.size(), b.replacement);
                }
                announce();
                if (rng() % 8 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1500));
            }
        });
    }
    void StopFeeding()
    {
        m_stop = true;
        if (m_feeder.joinable())
            m_feeder.join();
    }

    // Waits (bounded) for n end reports.
    bool WaitForReports(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(korvatest::kGuardMs),
                                  [&] { return m_results.size() >= n; });
    }
    std::vector<unsigned> Reports()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_results;
    }
    size_t Lent()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lent.size();
    }
    size_t Queued()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_filled.size();
    }
    int Faults()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_faults;
    }
    size_t Returned()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_returned;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<const IVarBuffer*> m_filled;
    std::set<const IVarBuffer*> m_lent;
    std::vector<std::unique_ptr<CFakeBuffer>> m_owned;
    std::vector<unsigned> m_results;
    size_t m_requests = 0, m_returned = 0;
    int m_faults = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_feeder;
};

// The bytes as the processor receives them when plan carries bytes: replacement buffers bring zeros; broken
// buffers bring nothing.
inline std::vector<unsigned char> ApplyPlan(const std::vector<unsigned char>& bytes,
                                            const std::vector<PlannedBuffer>& plan)
{
    std::vector<unsigned char> out(bytes);
    size_t at = 0;
    for (const PlannedBuffer& b : plan)
    {
        if (b.broken)
            continue;
        if (b.replacement)
            for (size_t i = at; i < at + b.size && i < out.size(); ++i)
                out[i] = 0;
        at += b.size;
    }
    return out;
}

// A plan of random buffer sizes (1 .. max_size, with empty ones) covering total bytes; about one buffer in
// replacement_every carries replacement data, and broken ones are mixed in when asked.
inline std::vector<PlannedBuffer> RandomPlan(size_t total, size_t max_size, unsigned seed, int replacement_every,
                                             bool with_broken)
{
    std::mt19937 rng(seed);
    std::vector<PlannedBuffer> plan;
    size_t sent = 0;
    while (sent < total)
    {
        const unsigned roll = rng() % 100;
        if (roll < 5)
        {
            plan.push_back({0, replacement_every > 0 && rng() % 2 == 0, 0});
            continue;
        }
        if (with_broken && roll < 7)
        {
            plan.push_back({size_t(8 + rng() % 64), false, int(1 + rng() % 2)});
            continue;
        }
        const size_t n = std::min(total - sent, size_t(1 + rng() % max_size));
        const bool replacement = replacement_every > 0 && rng() % unsigned(replacement_every) == 0;
        plan.push_back({n, replacement, 0});
        sent += n;
    }
    return plan;
}
} // namespace trelmtest
