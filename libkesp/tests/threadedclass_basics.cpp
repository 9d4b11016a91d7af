// Thread-owner base class: one thread per life, abort flag, thread messages, and the destructor that asks the
// thread to end (quit message and abort event) and never kills it.
#include "libkesp/StatedObject.h"
#include "libkesp/ThreadedClass.h"

#include "ThreadTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using korvatest::CDebugCapture;
constexpr DWORD kGuardMs = 15000;

class CReturns : public CThreadedClass
{
public:
    DWORD ThreadFunction() override
    {
        ++runs;
        return 17;
    }
    std::atomic<int> runs{0};
};

TEST(ThreadedClass, StartsItsThreadOnlyOnceInItsLife)
{
    CReturns object;
    EXPECT_EQ(object.GetThread(), nullptr);
    ASSERT_TRUE(object.StartThread());
    ASSERT_NE(object.GetThread(), nullptr);
    ASSERT_EQ(WaitForSingleObject(object.GetThread(), kGuardMs), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(object.GetThread(), &code);
    EXPECT_EQ(code, 17u);
    EXPECT_FALSE(object.StartThread()) << "even after the first thread has ended";
    EXPECT_EQ(object.runs.load(), 1);
}

TEST(ThreadedClass, BaseBodyReturnsZero)
{
    CThreadedClass object;
    ASSERT_TRUE(object.StartThread());
    ASSERT_EQ(WaitForSingleObject(object.GetThread(), kGuardMs), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeThread(object.GetThread(), &code);
    EXPECT_EQ(code, 0u);
}

TEST(ThreadedClass, AbortFlagStaysSet)
{
    CThreadedClass object;
    EXPECT_FALSE(object.IsAbort());
    object.Abort();
    EXPECT_TRUE(object.IsAbort());
    EXPECT_TRUE(object.IsAbort());
}

TEST(ThreadedClass, DestroyingAnObjectWithoutThreadPostsAndWaitsForNothing)
{
    CDebugCapture capture;
    {
        CThreadedClass object;
    }
    EXPECT_FALSE(capture.Contains("did not stop"));
}

// Reads its messages until WM_QUIT; records what it got.
class CMessageReader : public CThreadedClass
{
public:
    ~CMessageReader() override
    {
        PostMsg(WM_QUIT, 0, 0);
        WaitForSingleObject(GetThread(), kGuardMs); // the body uses members: end it here
    }
    DWORD ThreadFunction() override
    {
        MSG msg;
        while (GetMessage(&msg, nullptr, 0, 0) > 0)
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_got.push_back(msg.message);
        }
        return 0;
    }
    std::vector<UINT> Got()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_got;
    }

private:
    std::mutex m_lock;
    std::vector<UINT> m_got;
};

TEST(ThreadedClass, MessagesPostedRightAfterTheStartArrive)
{
    CMessageReader reader;
    ASSERT_TRUE(reader.StartThread());
    EXPECT_TRUE(reader.PostMsg(WM_USER + 1, 1, 2));
    EXPECT_TRUE(reader.PostMsg(WM_USER + 2, 3, 4));
    EXPECT_TRUE(reader.PostMsg(WM_QUIT, 0, 0));
    ASSERT_EQ(WaitForSingleObject(reader.GetThread(), kGuardMs), WAIT_OBJECT_0);
    EXPECT_EQ(reader.Got(), (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
    EXPECT_FALSE(reader.PostMsg(WM_USER, 0, 0)) << "the thread has ended";
}

// Bodies that only listen to one of the two requests the destructor makes; they touch nothing of the object
// after being asked to stop.
std::atomic<int> g_started{0};
std::atomic<int> g_ended{0};

// The destructor must meet the body, not a thread that has not reached it yet.
void WaitStarted()
{
    const ULONGLONG end = GetTickCount64() + kGuardMs;
    while (g_started.load() == 0 && GetTickCount64() < end)
        Sleep(1);
}

class CQuitListener : public CThreadedClass
{
public:
    DWORD ThreadFunction() override
    {
        ++g_started;
        MSG msg;
        while (GetMessage(&msg, nullptr, 0, 0) > 0)
        {
        }
        ++g_ended;
        return 0;
    }
};

class CAbortPoller : public CThreadedClass
{
public:
    DWORD ThreadFunction() override
    {
        HANDLE abort = m_AbortEvent.GetEvent();
        ++g_started;
        WaitForSingleObject(abort, INFINITE);
        ++g_ended;
        return 0;
    }
};

TEST(ThreadedClass, DestructorEndsAThreadThatReadsMessages)
{
    CDebugCapture capture;
    g_started = 0;
    g_ended = 0;
    {
        CQuitListener object;
        ASSERT_TRUE(object.StartThread());
        WaitStarted();
    }
    EXPECT_EQ(g_ended.load(), 1) << "ended before the destructor returned";
    EXPECT_FALSE(capture.Contains("did not stop"));
}

TEST(ThreadedClass, DestructorAlsoSignalsTheAbortEvent)
{
    CDebugCapture capture;
    g_started = 0;
    g_ended = 0;
    {
        CAbortPoller object;
        ASSERT_TRUE(object.StartThread());
        WaitStarted();
    }
    EXPECT_EQ(g_ended.load(), 1);
    EXPECT_FALSE(capture.Contains("did not stop"));
}

HANDLE g_release = nullptr;

class CStuck : public CThreadedClass
{
public:
    DWORD ThreadFunction() override
    {
        // Seen as the base: only the base part is left while its destructor waits for this thread.
        CThreadedClass* self = this;
        ++g_started;
        WaitForSingleObject(g_release, kGuardMs); // deaf to both requests
        g_sawAbort = self->IsAbort();             // still on the object: it must not be gone
        ++g_ended;
        return 0;
    }
    static std::atomic<bool> g_sawAbort;
};
std::atomic<bool> CStuck::g_sawAbort{false};

// A thread deaf to both requests: after 2000 ms it is reported, and the destructor goes on waiting until it has
// ended; the object is not freed under it.
TEST(ThreadedClass, ThreadThatDoesNotEndIsReportedAndWaitedFor)
{
    CDebugCapture capture;
    g_release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    g_started = 0;
    g_ended = 0;
    std::atomic<bool> destroyed{false};
    std::atomic<int> endedWhenDestroyed{-1};
    std::thread owner([&] {
        auto* object = new CStuck;
        if (object->StartThread())
            WaitStarted();
        delete object;
        endedWhenDestroyed = g_ended.load();
        destroyed = true;
    });
    // The report comes while the destructor waits; a destructor that returns now does so without the thread.
    const ULONGLONG end = GetTickCount64() + kGuardMs;
    while (!capture.Contains("did not stop") && GetTickCount64() < end)
        Sleep(5);
    EXPECT_TRUE(capture.Contains("thread") && capture.Contains("did not stop within 2000 ms; waiting for it to end"));
    for (int i = 0; i < 50 && !destroyed; ++i)
        Sleep(10);
    EXPECT_FALSE(destroyed.load()) << "the destructor returned while its thread ran";
    SetEvent(g_release);
    owner.join();
    EXPECT_EQ(endedWhenDestroyed.load(), 1) << "the thread ended before the object went";
    EXPECT_TRUE(CStuck::g_sawAbort.load()) << "and found the destructor's abort request on it";
    CloseHandle(g_release);
}

TEST(StatedObject, IsConstructibleAndDestructibleThroughItsBase)
{
    CStatedObject* object = new CStatedObject;
    delete object;
}
} // namespace
