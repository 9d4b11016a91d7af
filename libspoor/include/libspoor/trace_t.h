// Named tracers: printf-style trace lines, each preceded by a "[name,interval]" header, sent to one
// process-wide sink function and/or appended to one process-wide trace file, filtered by one process-wide level.
#pragma once

#include "libspoor/spoor_export.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>

class SPOOR_API trace_t
{
public:
    typedef void (*sink_t)(char const* text);

    // Name capacity including the terminator, and message capacity including the terminator.
    enum
    {
        SOURCE_SIZE = 32,
        MESSAGE_SIZE = 8192
    };

    // Named "UnknownSource".
    explicit trace_t(bool header);
    // At most 31 characters of the name are kept; a null name gives "UnknownSource".
    trace_t(char const* name, bool header);
    // A name alone would silently convert to the bool form above.
    trace_t(char const* name) = delete;
    virtual ~trace_t();

    trace_t(const trace_t&) = delete;
    trace_t& operator=(const trace_t&) = delete;

    // One trace line; the header goes to the sink only when the header flag is set (the file always gets it).
    void operator()(char const* format, ...) __attribute__((format(printf, 2, 3)));
    // One trace line when level <= TraceLevel, with the header always going to the sink.
    void operator()(int level, char const* format, ...) __attribute__((format(printf, 3, 4)));

    // Installs the receiver of trace text; null removes it. The sink runs with the trace lock held, on the
    // tracing thread, and must not trace (such nested lines are dropped).
    static void SetMessageSink(sink_t sink);
    // Sets the file that every line is appended to; null stops file output. The path is copied, in either
    // '\' or '/' form; a path longer than the system's path limit stops file output as well.
    static void SetMessageFile(char const* path);
    static sink_t GetMessageSink();
    // Returns the previous level.
    static int SetTraceLevel(int level);

    // Process-wide state shared by all tracers. Sink and File change only through the setters above.
    static std::atomic<sink_t> Sink;
    // Points at the library's own copy of the path, or null.
    static char const* File;
    // Highest level the levelled call passes.
    static std::atomic<int> TraceLevel;
    // Millisecond clock (timeGetTime) of the last line of any tracer; guarded by the trace lock.
    static uint32_t LastTime;

private:
    void Write(bool headerToSink, char const* format, va_list args) __attribute__((format(printf, 3, 0)));

    char m_szSource[SOURCE_SIZE];
    char* m_pMessage; // MESSAGE_SIZE bytes, owned
    bool m_bHeader;
};

// Passes the text to the platform's debug output. Not installed by default.
SPOOR_API void DefaultSink(char const* text);
