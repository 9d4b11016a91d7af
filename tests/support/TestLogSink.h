// A log sink for unit tests: registers itself with Log while alive and keeps every line.
#pragma once

#include "korvabase/LogToFile.h"

#include <mutex>
#include <string>
#include <vector>

class CTestLogSink : public ILogMessageSink
{
public:
    CTestLogSink()
    {
        Log.SetLogMessageSink(this);
    }
    ~CTestLogSink()
    {
        Log.SetLogMessageSink(nullptr);
    }
    void SetLogMessage(const char* msg) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(msg);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // True when some line contains the text.
    bool Contains(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& l : m_lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
