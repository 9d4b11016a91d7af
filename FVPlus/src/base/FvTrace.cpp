// The narrow debug trace of the fold and edge detection.
#include "FvTrace.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

void FvTrace(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    OutputDebugString(text);
}
