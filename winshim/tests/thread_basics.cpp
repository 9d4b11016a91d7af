// Threads: exit codes, waits on threads, suspension, ids, priorities, names, TerminateThread that never
// kills, thread message queues; the tick counters and the debug output.
#include <windows.h>

#include "ThreadTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
using korvatest::CDebugCapture;
// Upper bound for waits that should succeed; a thread that is never released ends by itself after
// ten seconds.
constexpr DWORD kGuardMs = 10000;

// Thread body that lives until the event passed as its parameter is set. It returns 42 even if the
// wait times out, a value that cannot be mistaken for STILL_ACTIVE, which is 259.
DWORD WINAPI WaitThenReturn(LPVOID parameter)
{
    WaitForSingleObject(static_cast<HANDLE>(parameter), kGuardMs);
    return 42;
}

TEST(ShimThread, HandleIsSignalledAtTheEndAndCarriesTheExitCode)
{
    // Manual reset, so the event stays set whether the thread reaches its wait before or after
    // SetEvent. Until then the thread is certain to be alive for the checks on a running thread.
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, WaitThenReturn, go, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(go);
    ASSERT_EQ(WaitForSingleObject(t, kGuardMs), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    // A wait does not consume the signal of an ended thread, unlike that of an auto-reset event,
    // so a second wait succeeds too.
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0) << "stays signalled";
    CloseHandle(t);
    CloseHandle(go);
}

struct SExitProbe
{
    std::atomic<bool> destroyed{false};
};

// Ends the thread from a nested call while a local object is alive. Its destructor sets the flag,
// which can happen only if ExitThread unwinds the stack instead of stopping the thread on the
// spot.
void ExitDeep(SExitProbe* probe)
{
    struct SLocal
    {
        SExitProbe* probe;
        ~SLocal()
        {
            probe->destroyed = true;
        }
    } local{probe};
    ExitThread(7);
}

DWORD WINAPI CallsExitThread(LPVOID parameter)
{
    ExitDeep(static_cast<SExitProbe*>(parameter));
    return 99; // not reached
}

TEST(ShimThread, ExitThreadSetsTheCodeAndUnwinds)
{
    SExitProbe probe;
    HANDLE t = CreateThread(nullptr, 0, CallsExitThread, &probe, 0, nullptr);
    // The probe lives on this stack, so the thread must have ended before the test returns.
    ASSERT_EQ(WaitForSingleObject(t, kGuardMs), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    // 7 comes from ExitThread; 99 would mean that the call had returned and the thread function
    // had gone on.
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(probe.destroyed.load());
    CloseHandle(t);
}

DWORD WINAPI SetFlag(LPVOID parameter)
{
    static_cast<std::atomic<int>*>(parameter)->store(1);
    return 0;
}

TEST(ShimThread, SuspendedThreadRunsOnlyAfterResume)
{
    std::atomic<int> ran{0};
    // Passes a small stack size of 64 KiB as well, so the creation is also tried with a size other
    // than the default.
    HANDLE t = CreateThread(nullptr, 64 * 1024, SetFlag, &ran, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, 50), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(ran.load(), 0);
    // ResumeThread returns the suspend count from before the call: 1 for the thread created
    // suspended. The later call on the ended thread gives 0.
    EXPECT_EQ(ResumeThread(t), 1u);
    ASSERT_EQ(WaitForSingleObject(t, kGuardMs), WAIT_OBJECT_0);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(ResumeThread(t), 0u);
    CloseHandle(t);
}

TEST(ShimThread, ClosingTheHandleLeavesTheThreadRunning)
{
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // Both handles travel in one struct because a thread takes a single pointer. It lives on this
    // stack, and the thread reads it after its own handle has been closed.
    struct SArgs
    {
        HANDLE go, done;
    } args{go, done};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* a = static_cast<SArgs*>(p);
            WaitForSingleObject(a->go, kGuardMs);
            SetEvent(a->done);
            return 0;
        },
        &args, 0, nullptr);
    // The handle is closed while the thread still waits for go. From here on, the done event is
    // what shows that the thread went on running.
    ASSERT_TRUE(CloseHandle(t));
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(done, kGuardMs), WAIT_OBJECT_0);
    Sleep(20); // let the thread finish returning before args leaves scope
    CloseHandle(go);
    CloseHandle(done);
}

TEST(ShimThread, PrioritiesAreStored)
{
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE t = CreateThread(nullptr, 0, WaitThenReturn, go, 0, nullptr);
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
    // Includes 4 and 5, which lie between THREAD_PRIORITY_HIGHEST (2) and
    // THREAD_PRIORITY_TIME_CRITICAL (15) and have no named constant. Each value must come back
    // exactly, not rounded to a named level.
    for (int priority : {THREAD_PRIORITY_HIGHEST, 4, 5, THREAD_PRIORITY_IDLE, THREAD_PRIORITY_TIME_CRITICAL})
    {
        EXPECT_TRUE(SetThreadPriority(t, priority));
        EXPECT_EQ(GetThreadPriority(t), priority);
    }
    EXPECT_FALSE(SetThreadPriority(t, 99));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_ABOVE_NORMAL);
    // The main thread also runs the tests that follow, so its priority is put back.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    EXPECT_FALSE(SetThreadPriority(nullptr, 0));
    SetEvent(go);
    WaitForSingleObject(t, kGuardMs);
    CloseHandle(t);
    CloseHandle(go);
}

TEST(ShimThread, TerminateThreadReportsAndNeverKills)
{
    CDebugCapture capture;
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE t = CreateThread(nullptr, 0, WaitThenReturn, go, 0, nullptr);
    // Captures standard error around this one call. The message is expected in two places, on
    // standard error and in the debug sink, and each is checked on its own.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(TerminateThread(t, 0xFFFFFFFFu));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("did not stop in time"), std::string::npos) << "visible without WINSHIM_DEBUG";
    EXPECT_NE(capture.Text().find("did not stop in time"), std::string::npos);

    DWORD code = 0;
    // The call reported success, yet the code passed to it must not show up: the thread reads as
    // STILL_ACTIVE now and as 42 once it has returned by itself.
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, STILL_ACTIVE) << "the thread still runs";
    EXPECT_EQ(WaitForSingleObject(t, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(go);
    ASSERT_EQ(WaitForSingleObject(t, kGuardMs), WAIT_OBJECT_0);
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 42u) << "it ended by itself, with its own code";
    CloseHandle(t);
    CloseHandle(go);
}

// Asks the system for the calling thread's name, so the tests see what was really set and not a
// stored copy. Linux names take at most 16 bytes with the terminator, so 32 is ample.
std::string OwnName()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(ShimThread, NamesAreCutToFifteenCharacters)
{
    std::string seen;
    // Runs on a thread of its own so that the test runner's main thread keeps its name.
    std::thread([&] {
        winshim::SetCurrentThreadName("ThreadDataGrabber");
        seen = OwnName();
    }).join();
    // The name given has 17 characters, of which the first 15 remain. "ThreadKorvaMain" below has
    // exactly 15 and must come through whole.
    EXPECT_EQ(seen, "ThreadDataGrabb");

    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE named = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    struct SArgs
    {
        HANDLE go, named;
        std::string name;
    } args{go, named, {}};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* a = static_cast<SArgs*>(p);
            // Reads its name only after the event, which is set once the test has named and
            // resumed it. The result is written to args.name and read by the test after the wait
            // for the thread's end.
            WaitForSingleObject(a->named, kGuardMs);
            a->name = OwnName();
            WaitForSingleObject(a->go, kGuardMs);
            return 0;
        },
        &args, CREATE_SUSPENDED, nullptr);
    EXPECT_TRUE(winshim::SetThreadName(t, "ThreadKorvaMain")); // before it runs
    ResumeThread(t);
    SetEvent(named);
    SetEvent(go);
    WaitForSingleObject(t, kGuardMs);
    EXPECT_EQ(args.name, "ThreadKorvaMain");
    EXPECT_FALSE(winshim::SetThreadName(t, "late")) << "the thread has ended";
    CloseHandle(t);
    CloseHandle(go);
    CloseHandle(named);
}

TEST(ShimThread, ForeignThreadGetsAWaitableHandle)
{
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<HANDLE> handle{nullptr};
    std::atomic<DWORD> id{0};
    std::thread worker([&] {
        // The id is stored before the handle, so the loop below, which waits for a handle other
        // than null, can rely on the id being there too.
        id = GetCurrentThreadId();
        handle = winshim::OpenCurrentThread();
        WaitForSingleObject(go, kGuardMs);
    });
    while (handle.load() == nullptr)
        Sleep(1);
    EXPECT_NE(id.load(), GetCurrentThreadId());
    EXPECT_EQ(WaitForSingleObject(handle.load(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(go);
    // The handle of a thread started by std::thread must become signalled at its end, even though
    // CreateThread was not involved. It belongs to the test and is closed after the join.
    EXPECT_EQ(WaitForSingleObject(handle.load(), kGuardMs), WAIT_OBJECT_0);
    worker.join();
    CloseHandle(handle.load());
    CloseHandle(go);
}

struct SMessageLog
{
    std::vector<UINT> messages;
    std::vector<WPARAM> params;
    // Starts at -2, which GetMessage does not return, so a loop that never finished cannot pass
    // for one ended by WM_QUIT (0) or by an error (-1).
    BOOL lastResult = -2;
};

DWORD WINAPI MessageLoop(LPVOID parameter)
{
    auto* log = static_cast<SMessageLog*>(parameter);
    MSG msg;
    BOOL result;
    // Compared with > 0 and not just tested for non-zero, because the error result -1 would
    // otherwise keep the loop going.
    while ((result = GetMessage(&msg, nullptr, 0, 0)) > 0)
    {
        log->messages.push_back(msg.message);
        log->params.push_back(msg.wParam);
    }
    log->lastResult = result;
    // After WM_QUIT, msg still holds that message, so its wParam becomes the thread's exit code.
    return static_cast<DWORD>(msg.wParam);
}

TEST(ShimThreadMessages, PostedBeforeTheThreadReadsAreKeptInOrder)
{
    SMessageLog log;
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, MessageLoop, &log, CREATE_SUSPENDED, &id);
    // The thread is still suspended, so the queue must exist before the thread runs any code.
    // WM_QUIT ends the loop without being logged, which leaves two entries in the log and 5 as the
    // exit code.
    ASSERT_TRUE(PostThreadMessage(id, WM_USER + 1, 10, 0));
    ASSERT_TRUE(PostThreadMessage(id, WM_USER + 2, 20, 0));
    ASSERT_TRUE(PostThreadMessage(id, WM_QUIT, 5, 0));
    ResumeThread(t);
    ASSERT_EQ(WaitForSingleObject(t, kGuardMs), WAIT_OBJECT_0);
    EXPECT_EQ(log.messages, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
    EXPECT_EQ(log.params, (std::vector<WPARAM>{10, 20}));
    EXPECT_EQ(log.lastResult, FALSE);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 5u);
    EXPECT_FALSE(PostThreadMessage(id, WM_USER, 0, 0)) << "the queue went with the thread";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
    CloseHandle(t);
}

TEST(ShimThreadMessages, PeekFiltersAndRemoves)
{
    MSG msg{};
    // A new thread starts with an empty queue, so messages left by other tests cannot disturb the
    // order checked here.
    std::thread([&] {
        const DWORD self = GetCurrentThreadId();
        EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) << "makes the queue";
        EXPECT_TRUE(PostThreadMessage(self, WM_USER + 5, 1, 2));
        EXPECT_TRUE(PostThreadMessage(self, WM_USER + 9, 3, 4));
        EXPECT_TRUE(PostThreadMessage(self, WM_QUIT, 0, 0));

        // Looks without removing, so WM_USER + 5 stays first in the queue. The next call takes
        // WM_USER + 9 from behind it, and WM_USER + 5 is still found after WM_QUIT has been taken.
        ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(msg.message, WM_USER + 5u);
        ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_USER + 9, WM_USER + 9, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_USER + 9u);
        EXPECT_EQ(msg.lParam, 4);
        ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_USER + 100, WM_USER + 200, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_QUIT) << "WM_QUIT passes every filter";
        ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_USER + 5u);
        EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
        // Leaves a quit request with code 3 in the now empty queue, so GetMessage returns 0 at
        // once instead of blocking.
        PostQuitMessage(3);
        EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), FALSE);
        EXPECT_EQ(msg.wParam, 3u);
    }).join();
    // Bad arguments must fail without blocking: no thread has id 0, and a missing MSG gives -1,
    // which differs from the 0 of WM_QUIT.
    EXPECT_FALSE(PostThreadMessage(0, WM_USER, 0, 0));
    EXPECT_EQ(GetMessage(nullptr, nullptr, 0, 0), -1);
}

TEST(ShimTime, TicksAreMonotonicAndSleepWaitsAtLeastTheTime)
{
    const ULONGLONG t0 = GetTickCount64();
    const DWORD m0 = timeGetTime();
    const DWORD g0 = GetTickCount();
    Sleep(25);
    EXPECT_GE(GetTickCount64() - t0, 25u);
    // The 32-bit counters wrap around, and the unsigned difference stays right across that point:
    // from 0xFFFFFFF0 to 0x0000000F is 31 ms.
    EXPECT_GE(static_cast<DWORD>(timeGetTime() - m0), 25u);
    EXPECT_GE(static_cast<DWORD>(GetTickCount() - g0), 25u);
    Sleep(0);

    LARGE_INTEGER f{}, c0{}, c1{};
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    // A frequency of 1000000000 makes one count a nanosecond, so the sleep of 2 ms below must add
    // at least 2000000 counts.
    EXPECT_EQ(f.QuadPart, 1000000000);
    ASSERT_TRUE(QueryPerformanceCounter(&c0));
    SleepEx(2, FALSE);
    ASSERT_TRUE(QueryPerformanceCounter(&c1));
    EXPECT_GE(c1.QuadPart - c0.QuadPart, 2000000);
}

TEST(ShimDebug, StandardErrorOnlyWithWinshimDebug)
{
    const char* old = std::getenv("WINSHIM_DEBUG");
    // Copied before the variable is changed, since the pointer from getenv may not survive setenv
    // or unsetenv. Later, old is only compared with null, to choose between restoring the value
    // and removing the variable.
    const std::string saved = old != nullptr ? old : "";

    unsetenv("WINSHIM_DEBUG");
    testing::internal::CaptureStderr();
    OutputDebugString("quiet text\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The value "0" must count as off, just like a missing variable.
    setenv("WINSHIM_DEBUG", "0", 1);
    testing::internal::CaptureStderr();
    OutputDebugStringA("still quiet\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    setenv("WINSHIM_DEBUG", "1", 1);
    testing::internal::CaptureStderr();
    OutputDebugString("loud text\n");
    OutputDebugString(L"wide \u00e9\n");
    OutputDebugStringA(nullptr);
    // The null text adds nothing, and the wide text comes out as UTF-8: U+00E9 becomes the two
    // bytes C3 A9.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "loud text\nwide \xc3\xa9\n");

    if (old != nullptr)
        setenv("WINSHIM_DEBUG", saved.c_str(), 1);
    else
        unsetenv("WINSHIM_DEBUG");
}

TEST(ShimDebug, SinkHearsEveryTextEvenWhenQuiet)
{
    unsetenv("WINSHIM_DEBUG");
    CDebugCapture capture;
    OutputDebugString("one ");
    OutputDebugString(L"two");
    // Narrow and wide texts arrive in call order, joined as they are with no line break added; the
    // space comes from the first text.
    EXPECT_EQ(capture.Text(), "one two");
}
} // namespace
