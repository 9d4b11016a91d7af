// Collects the calibration library's trace lines (the tracers' sink is process-wide) for the duration of a scope.
#pragma once

#include "libspoor/trace_t.h"

#include <mutex>
#include <string>
#include <vector>

namespace charttest
{
class TraceCapture
{
public:
    TraceCapture()
    {
        {
            std::lock_guard<std::mutex> lock(Mutex());
            Texts().clear();
        }
        // Not under our lock: the tracers call Record with theirs held.
        trace_t::SetMessageSink(&Record);
    }
    ~TraceCapture()
    {
        trace_t::SetMessageSink(nullptr);
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // The message texts (headers left out), in order.
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(Mutex());
        std::vector<std::string> lines;
        for (const std::string& t : Texts())
            if (t.empty() || t[0] != '[')
                lines.push_back(t);
        return lines;
    }
    bool Has(const std::string& line) const
    {
        for (const std::string& l : Lines())
            if (l == line)
                return true;
        return false;
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& Texts()
    {
        static std::vector<std::string> t;
        return t;
    }
    static void Record(const char* text)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Texts().emplace_back(text);
    }
};
} // namespace charttest
