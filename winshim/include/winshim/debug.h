// Debug output of the compatibility layer: standard error when the environment variable WINSHIM_DEBUG is 1,
// silent otherwise. A sink may be installed to receive every text as well (tests, log forwarding).
#pragma once
#include "winshim/types.h"

WINSHIM_API void OutputDebugStringA(LPCSTR text);
// Wide text is written as UTF-8.
WINSHIM_API void OutputDebugStringW(LPCWSTR text);
inline void OutputDebugString(LPCSTR text)
{
    OutputDebugStringA(text);
}
inline void OutputDebugString(LPCWSTR text)
{
    OutputDebugStringW(text);
}

namespace winshim
{
// Receives each debug text (UTF-8) whether or not WINSHIM_DEBUG is set; called on the writing thread,
// possibly from several threads at once. Null removes the sink.
typedef void (*DebugSink)(const char* text, void* context);
WINSHIM_API void SetDebugSink(DebugSink sink, void* context);
// Whether debug texts go to standard error (WINSHIM_DEBUG=1, read at each call).
WINSHIM_API bool IsDebugOutputEnabled();
} // namespace winshim
