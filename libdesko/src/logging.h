// The calibration library's log: wide printf-style messages with a level, formatted into one buffer of 8192
// characters and handed to the installed scanner-API sink and to the platform's wide debug output. The library
// keeps its own sink; without one nothing is formatted or sent anywhere.
// The stream processor (trelm/src/logging.*) has the same module, and both are kept on purpose: each library owns
// its sink, level and lock, so a sink installed in one never receives the other's messages, and this one is wide
// only, with a lock that lives until the library is unloaded. Sharing the code would share that state.
#pragma once

#include "libdesko/desko_export.h"

#include <cstdarg>

namespace korva
{
class ILogSink;
}

namespace libdesko
{
// The lowest level that is printed; 0 at load.
DESKO_API extern int TRACE_LEVEL_VAR;
} // namespace libdesko

// Null removes the sink. The sink is called with the log's lock held and must not log through this library.
void set_log_sink(korva::ILogSink* sink);

// Level-0 messages; "%s" takes a narrow string.
void Printf(const wchar_t* format, ...);
void Printf(int level, const wchar_t* format, ...);

void do_print(int level, const wchar_t* format, va_list args);
