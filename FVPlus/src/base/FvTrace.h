// The narrow debug trace of the fold and edge detection: printf-style text to the platform debug output.
#pragma once

void FvTrace(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
