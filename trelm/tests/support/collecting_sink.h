// A log sink for the processor's tests: keeps every line it receives (from any thread).
#pragma once

#include "KORVA/KorvaCallbacks.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace trelmtest
{
class CollectingSink : public korva::ILogSink
{
public:
    void SetLogString(const char* text) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.emplace_back(text);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }
    // Lines that contain part.
    size_t Count(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return size_t(std::count_if(m_lines.begin(), m_lines.end(),
                                    [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};
} // namespace trelmtest
