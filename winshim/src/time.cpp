// Ticks, sleeping and the high-resolution counter on CLOCK_MONOTONIC.
#include "winshim/time.h"

#include <cerrno>
#include <ctime>
#include <sched.h>

namespace
{
// Nanoseconds on a clock that setting the wall time does not move; 2 s and 5 ns give 2000000005.
ULONGLONG MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000000000ull + static_cast<ULONGLONG>(ts.tv_nsec);
}

void SleepNs(ULONGLONG ns)
{
    timespec ts{};
    // nanosleep refuses a tv_nsec of a full second or more, hence the split: 1500000000 ns becomes
    // 1 s and 500000000 ns.
    ts.tv_sec = static_cast<time_t>(ns / 1000000000ull);
    ts.tv_nsec = static_cast<long>(ns % 1000000000ull);
    // Relative sleeps restart with the time left after a signal.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    {
    }
}
} // namespace

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0)
    {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE)
    {
        // Never returns; each pass sleeps one hour.
        for (;;)
            SleepNs(3600ull * 1000000000ull);
    }
    // Widened before multiplying, as 5000 ms is already 5000000000 ns, too much for 32 bits.
    SleepNs(static_cast<ULONGLONG>(milliseconds) * 1000000ull);
}

DWORD SleepEx(DWORD milliseconds, BOOL alertable)
{
    Sleep(milliseconds);
    return 0;
}

ULONGLONG GetTickCount64()
{
    return MonotonicNs() / 1000000ull;
}

DWORD GetTickCount()
{
    // Wraps to 0 after 2^32 ms, about 49.7 days.
    return static_cast<DWORD>(GetTickCount64());
}

DWORD timeGetTime()
{
    return static_cast<DWORD>(GetTickCount64());
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter)
{
    if (counter == nullptr)
        return FALSE;
    // The count is in nanoseconds, so it must change together with the frequency reported below.
    counter->QuadPart = static_cast<LONGLONG>(MonotonicNs());
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (frequency == nullptr)
        return FALSE;
    frequency->QuadPart = 1000000000;
    return TRUE;
}
