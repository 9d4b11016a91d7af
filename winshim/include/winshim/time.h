// Time of the compatibility layer, all on the monotonic clock: millisecond ticks since an arbitrary start
// (the 32-bit ones wrap after about 49.7 days), sleeping and the high-resolution counter.
#pragma once
#include "winshim/types.h"

// Sleeps at least the given time; 0 yields, INFINITE never returns.
WINSHIM_API void Sleep(DWORD milliseconds);
// As Sleep; there are no APCs to be alerted by, so the result is always 0.
WINSHIM_API DWORD SleepEx(DWORD milliseconds, BOOL alertable);
WINSHIM_API DWORD timeGetTime();
WINSHIM_API DWORD GetTickCount();
WINSHIM_API ULONGLONG GetTickCount64();
// Counter in nanoseconds; the frequency is therefore 1e9.
WINSHIM_API BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
WINSHIM_API BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
