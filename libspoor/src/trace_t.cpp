// Tracers and the process-wide trace state: one lock serialises the formatting, the header, the clock
// bookkeeping, the sink calls and the file write of a line, so lines of different threads never interleave.
#include "libspoor/trace_t.h"

#include "libkesp/XCriticalSection.h"

#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstring>

std::atomic<trace_t::sink_t> trace_t::Sink{nullptr};
char const* trace_t::File = nullptr;
std::atomic<int> trace_t::TraceLevel{0};
uint32_t trace_t::LastTime = 0;

namespace
{
const char kUnknownSource[] = "UnknownSource";

// Built on first use so a tracer in any library's static initialisation finds it ready; the eager call below
// builds it at load in the ordinary case.
CXCriticalSection& TraceCS()
{
    static CXCriticalSection cs;
    return cs;
}
[[maybe_unused]] const bool g_traceCSBuilt = (TraceCS(), true);

// Header of the current line; guarded by TraceCS.
char HeaderBuffer[trace_t::MESSAGE_SIZE];

// Our own copy of the trace file path, so the caller's text need not outlive the setting; guarded by TraceCS.
char FileBuffer[PATH_MAX];

// The trace lock is recursive for its owner, so a sink that traces would re-enter and overwrite the header
// and message of the line being sent; such nested lines are dropped instead.
thread_local bool t_inLine = false;

class CLineMark
{
public:
    CLineMark()
    {
        t_inLine = true;
    }
    ~CLineMark()
    {
        t_inLine = false;
    }
    CLineMark(const CLineMark&) = delete;
    CLineMark& operator=(const CLineMark&) = delete;
};

class CTraceLock
{
public:
    CTraceLock()
    {
        TraceCS().Enter();
    }
    ~CTraceLock()
    {
        TraceCS().Leave();
    }
    CTraceLock(const CTraceLock&) = delete;
    CTraceLock& operator=(const CTraceLock&) = delete;
};

void CopySource(char* dest, char const* name)
{
    if (name == nullptr)
        name = kUnknownSource;
    std::strncpy(dest, name, trace_t::SOURCE_SIZE - 1);
    dest[trace_t::SOURCE_SIZE - 1] = '\0';
}
} // namespace

trace_t::trace_t(bool header) : trace_t(kUnknownSource, header)
{
}

trace_t::trace_t(char const* name, bool header) : m_pMessage(new char[MESSAGE_SIZE]()), m_bHeader(header)
{
    CopySource(m_szSource, name);
}

trace_t::~trace_t()
{
    delete[] m_pMessage;
}

void trace_t::operator()(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    Write(m_bHeader, format, args);
    va_end(args);
}

void trace_t::operator()(int level, char const* format, ...)
{
    if (level > TraceLevel.load())
        return;
    va_list args;
    va_start(args, format);
    Write(true, format, args);
    va_end(args);
}

void trace_t::Write(bool headerToSink, char const* format, va_list args)
{
    if (t_inLine)
        return;
    CTraceLock lock;
    CLineMark mark; // cleared again even when the sink throws

    // Cut to MESSAGE_SIZE - 1 characters; a null format or a formatting error leaves an empty message.
    m_pMessage[0] = '\0';
    if (format != nullptr)
        _vsnprintf_s(m_pMessage, MESSAGE_SIZE, _TRUNCATE, format, args);

    // Interval in ms since the previous line of any tracer; unsigned difference, so the clock may wrap.
    const uint32_t now = timeGetTime();
    const int32_t interval = static_cast<int32_t>(now - LastTime);
    _snprintf_s(HeaderBuffer, sizeof HeaderBuffer, _TRUNCATE, "[%s,%6.6d]", m_szSource, static_cast<int>(interval));
    LastTime = now;

    if (sink_t sink = Sink.load())
    {
        if (headerToSink)
            sink(HeaderBuffer);
        sink(m_pMessage);
    }

    if (File != nullptr)
    {
        // Opened per line so that the file can be moved or removed between lines; written as plain text.
        if (FILE* file = _tfopen(File, "a+"))
        {
            std::fputs(HeaderBuffer, file);
            std::fputs(m_pMessage, file);
            std::fclose(file);
        }
    }
}

void trace_t::SetMessageSink(sink_t sink)
{
    CTraceLock lock;
    Sink.store(sink);
}

void trace_t::SetMessageFile(char const* path)
{
    CTraceLock lock;
    if (path == nullptr || std::strlen(path) >= sizeof FileBuffer)
    {
        File = nullptr;
        FileBuffer[0] = '\0';
        return;
    }
    // The path may be our own copy again (a caller passing File back).
    std::memmove(FileBuffer, path, std::strlen(path) + 1);
    File = FileBuffer;
}

trace_t::sink_t trace_t::GetMessageSink()
{
    return Sink.load();
}

int trace_t::SetTraceLevel(int level)
{
    return TraceLevel.exchange(level);
}

void DefaultSink(char const* text)
{
    if (text != nullptr)
        OutputDebugString(text);
}
