// The random-number package's end on a usage error: the message on standard error, then exit(1).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace ranlib_detail
{
[[noreturn]] inline void Abort(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void Abort(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fflush(stderr);
    exit(1);
}
} // namespace ranlib_detail
