// Test helpers around threads: a capture of the compatibility layer's debug output and a bounded poll.
#pragma once

#include "winshim/debug.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvatest
{
// Bound for waits that only keep a broken build from hanging; never a statement about speed.
constexpr unsigned long kGuardMs = 15000;

// Polls until pred holds (true) or the guard time has passed (false).
inline bool Eventually(const std::function<bool()>& pred, unsigned long guardMs = kGuardMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Collects every debug text while it lives (it is the layer's debug sink then).
class CDebugCapture
{
public:
    CDebugCapture()
    {
        winshim::SetDebugSink(&CDebugCapture::Sink, this);
    }
    ~CDebugCapture()
    {
        winshim::SetDebugSink(nullptr, nullptr);
    }
    CDebugCapture(const CDebugCapture&) = delete;
    CDebugCapture& operator=(const CDebugCapture&) = delete;

    // Everything so far, one text after the other.
    std::string Text()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::string all;
        for (const auto& t : m_texts)
            all += t;
        return all;
    }
    // part occurs in the whole output (it may span texts).
    bool Contains(const std::string& part)
    {
        return Text().find(part) != std::string::npos;
    }
    // The texts so far, one a call of the sink.
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_texts;
    }
    // part occurs within a single text.
    bool OneContains(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& t : m_texts)
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    static void Sink(const char* text, void* context)
    {
        auto* self = static_cast<CDebugCapture*>(context);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_texts.emplace_back(text);
    }
    std::mutex m_lock;
    std::vector<std::string> m_texts;
};
} // namespace korvatest
