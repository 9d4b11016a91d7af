// The processor's log: printf-style lines with a level, formatted as wide text of at most 8192 characters and
// handed to the installed sink and to the platform debug output. Lines carry their own "[trelm] " prefix.
// The distortion calibration (libdesko/src/logging.*) carries a module like this one, kept apart on purpose: each
// library owns its sink, level and lock, so a sink installed in one never receives the other's messages.
#pragma once

#include "trelm_export.h"

#include <cstdarg>

namespace korva
{
class ILogSink;
}

// The lowest level that is printed (0 debug, 1 information, 2 warning, 3 error).
extern "C" TRELM_API int TRACE_LEVEL_VAR;

enum
{
    TRELM_DEBUG = 0,
    TRELM_INFO = 1,
    TRELM_WARNING = 2,
    TRELM_ERROR = 3,
};

// Null switches the log off: without a sink nothing is printed, not even to the debug output. The sink is called
// under the log's lock, so it must not log through this library again.
void set_log_sink(korva::ILogSink* sink);

// Level-0 lines; a "%s" takes a narrow string in either form.
void Printf(const wchar_t* format, ...);
void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Printf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Printf(int level, const wchar_t* format, ...);

void do_print(int level, const wchar_t* format, va_list args);
void do_print(int level, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// Narrows a wide string in place: each character's low byte.
void _fconv(wchar_t* text);
