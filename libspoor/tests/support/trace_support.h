// Helpers of the tracer tests: a sink that keeps every text it receives, a fixture that leaves the
// process-wide trace state as it found it, and header parsing.
#pragma once

#include "libspoor/trace_t.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace spoortest
{
inline std::mutex g_sinkMutex;
inline std::vector<std::string> g_sinkTexts;

inline void RecordingSink(char const* text)
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sinkTexts.emplace_back(text);
}

inline std::vector<std::string> SinkTexts()
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    return g_sinkTexts;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Header
{
    std::string name;
    uint32_t interval = 0; // the printed signed value taken back to the unsigned clock difference
    size_t length = 0;     // characters of the header
};

// Parses "[name,dddddd]" at the start of text; the interval has at least six digits, possibly a sign.
inline bool ParseHeader(const std::string& text, Header& header)
{
    if (text.empty() || text[0] != '[')
        return false;
    const size_t comma = text.find(',');
    const size_t close = text.find(']');
    if (comma == std::string::npos || close == std::string::npos || comma > close)
        return false;
    size_t digits = comma + 1;
    if (digits < close && text[digits] == '-')
        ++digits;
    if (close - digits < 6)
        return false;
    for (size_t i = digits; i < close; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    header.name = text.substr(1, comma - 1);
    header.interval =
        static_cast<uint32_t>(static_cast<int32_t>(std::stoll(text.substr(comma + 1, close - comma - 1))));
    header.length = close + 1;
    return true;
}

// Whether text is exactly the header of a line of the named tracer followed by message.
inline bool IsLine(const std::string& text, const std::string& name, const std::string& message)
{
    Header h;
    return ParseHeader(text, h) && h.name == name && text.substr(h.length) == message;
}

class TraceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Reset();
    }
    void TearDown() override
    {
        Reset();
    }
    static void Reset()
    {
        trace_t::SetMessageSink(nullptr);
        trace_t::SetMessageFile(nullptr);
        trace_t::SetTraceLevel(0);
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        g_sinkTexts.clear();
    }
};
} // namespace spoortest
