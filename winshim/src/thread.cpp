// Threads on pthreads (created detached; the thread object tells waiters when a thread has ended), thread
// identities, stored priorities, thread message queues and thread names.
#include "winshim/thread.h"

#include "handle.h"
#include "winshim/debug.h"
#include "winshim/sync.h"
#include "winshim/time.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

namespace winshim
{
namespace detail
{
namespace
{
// Ids are counted up from 1000 and are separate from the kernel's thread ids. 0 is never the first
// id given out, so SThreadState can use it to mean that a thread has no identity yet.
std::atomic<DWORD> g_nextThreadId{1000};

pid_t KernelThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// ---- message queues ----

// Bounded like the original platform's queues, so a thread that never reads cannot eat the memory.
constexpr size_t kMaxQueuedMessages = 10000;

class CMessageQueue
{
public:
    // Returns false when the queue is full and leaves the queue unchanged; PostThreadMessageA
    // turns that into ERROR_NOT_ENOUGH_QUOTA.
    bool Post(const MSG& msg)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_messages.size() >= kMaxQueuedMessages)
            return false;
        m_messages.push_back(msg);
        m_cv.notify_all();
        return true;
    }
    // Takes (or copies) the first matching message; waits for one when bWait.
    bool Get(MSG& msg, UINT filterMin, UINT filterMax, bool bRemove, bool bWait)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Each wakeup scans again from the front, so a spurious wakeup or a message outside the
        // filter just sends the reader back to waiting.
        for (;;)
        {
            for (auto it = m_messages.begin(); it != m_messages.end(); ++it)
            {
                const UINT message = it->message;
                const bool any = filterMin == 0 && filterMax == 0;
                // A filter of 0 to 0 matches everything, and WM_QUIT passes every filter so that a
                // filtered loop can still end. With a filter of 10 to 20 and messages 5, 12 and 15
                // queued, 12 is taken; 5 and 15 stay in their order.
                if (any || message == WM_QUIT || (message >= filterMin && message <= filterMax))
                {
                    msg = *it;
                    if (bRemove)
                        m_messages.erase(it);
                    return true;
                }
            }
            if (!bWait)
                return false;
            m_cv.wait(lock);
        }
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<MSG> m_messages;
};

// Maps a thread id to its queue. The queues are held by shared_ptr, so a poster that has already
// found one can finish its Post even if the thread ends and drops the entry meanwhile.
struct SQueues
{
    std::mutex lock;
    std::unordered_map<DWORD, std::shared_ptr<CMessageQueue>> byThread;
};

SQueues& Queues()
{
    static SQueues* queues = new SQueues; // never destroyed: threads may end during exit
    return *queues;
}

std::shared_ptr<CMessageQueue> FindQueue(DWORD dwThreadId)
{
    SQueues& queues = Queues();
    std::lock_guard<std::mutex> lock(queues.lock);
    auto it = queues.byThread.find(dwThreadId);
    return it == queues.byThread.end() ? nullptr : it->second;
}

// Returns the thread's existing queue, with whatever was already posted, or creates an empty one.
// Lookup and creation happen under one lock, so two callers cannot make two queues for the same
// id.
std::shared_ptr<CMessageQueue> MakeQueue(DWORD dwThreadId)
{
    SQueues& queues = Queues();
    std::lock_guard<std::mutex> lock(queues.lock);
    std::shared_ptr<CMessageQueue>& queue = queues.byThread[dwThreadId];
    if (!queue)
        queue = std::make_shared<CMessageQueue>();
    return queue;
}

void DropQueue(DWORD dwThreadId)
{
    // Declared before the lock, so it is destroyed after the lock is released: if this was the
    // last reference, the queue and its messages are freed outside the map's lock.
    std::shared_ptr<CMessageQueue> queue;
    SQueues& queues = Queues();
    std::lock_guard<std::mutex> lock(queues.lock);
    auto it = queues.byThread.find(dwThreadId);
    if (it != queues.byThread.end())
    {
        queue = std::move(it->second);
        queues.byThread.erase(it);
    }
}
} // namespace

// ---- thread objects ----

class CThreadObject : public CWaitableObject
{
public:
    explicit CThreadObject(DWORD dwThreadId) : m_dwThreadId(dwThreadId)
    {
    }
    const char* KindName() const override
    {
        return "thread";
    }
    // A thread stays signalled once it has ended, whichever thread asks, because m_bEnded is never
    // set back to false.
    bool IsSignalledFor(DWORD) override
    {
        return m_bEnded;
    }

    const DWORD m_dwThreadId;
    // Guarded by WaitLock.
    bool m_bEnded = false;
    DWORD m_dwExitCode = STILL_ACTIVE;
    // Only stored and reported back by GetThreadPriority; it is not passed to the kernel
    // scheduler.
    int m_nPriority = THREAD_PRIORITY_NORMAL;
    // ThreadEntry holds back the start routine until this is 0. It starts at 1 for
    // CREATE_SUSPENDED and at 0 otherwise.
    DWORD m_dwSuspendCount = 0;
    pid_t m_kernelId = 0;      // 0 until the thread runs
    std::string m_pendingName; // name given before the thread ran
    std::condition_variable m_resumed;
};

namespace
{
// The calling thread's identity; made on first use, also for threads not started by CreateThread.
struct SThreadState
{
    DWORD dwThreadId = 0;
    std::shared_ptr<CThreadObject> self;
    DWORD dwExitCode = 0;
    bool bEnded = false;

    ~SThreadState()
    {
        End();
    }
    // The thread ends: its mutexes become abandoned, its queue goes, waiters on it are released.
    void End()
    {
        // End can be reached twice, first from the guard in ThreadEntry and then from the
        // thread_local destructor, but acts once. A thread that never got an id has nothing to
        // clean up.
        if (bEnded || dwThreadId == 0)
            return;
        bEnded = true;
        DropQueue(dwThreadId);
        // Abandoning the mutexes and marking the thread as ended share one hold of WaitLock, so a
        // waiter cannot see an ended thread that still owns its mutexes.
        std::lock_guard<std::mutex> lock(WaitLock());
        AbandonMutexesLocked(dwThreadId);
        if (self)
        {
            self->m_bEnded = true;
            // Stored before waiters are notified, so whoever wakes from waiting on the thread can
            // read its final exit code.
            self->m_dwExitCode = dwExitCode;
            self->NotifyLocked();
        }
    }
};

thread_local SThreadState t_thread;

SThreadState& CurrentState()
{
    if (t_thread.dwThreadId == 0)
        t_thread.dwThreadId = g_nextThreadId.fetch_add(1);
    return t_thread;
}

// A thread not started by CreateThread gets its object here on first need. It is already running,
// so its kernel id is filled in at once and a later SetThreadName applies directly.
std::shared_ptr<CThreadObject> CurrentThreadObjectImpl()
{
    SThreadState& state = CurrentState();
    if (!state.self)
    {
        auto object = std::make_shared<CThreadObject>(state.dwThreadId);
        object->m_kernelId = KernelThreadId();
        state.self = std::move(object);
    }
    return state.self;
}

struct SThreadStart
{
    std::shared_ptr<CThreadObject> object;
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
};

void* ThreadEntry(void* parameter)
{
    // Takes ownership of the record from CreateThread, which must not touch it again once
    // pthread_create has succeeded.
    std::unique_ptr<SThreadStart> start(static_cast<SThreadStart*>(parameter));
    // Uses t_thread directly instead of CurrentState, which would draw a fresh id; the thread must
    // carry the id that CreateThread gave out and made the queue for.
    SThreadState& state = t_thread;
    state.dwThreadId = start->object->m_dwThreadId;
    state.self = start->object;
    {
        // Publishing the kernel id and reading the pending name under one lock pairs with
        // SetThreadName: it either leaves its name before this point or finds a nonzero kernel id
        // and sets the name itself.
        std::unique_lock<std::mutex> lock(WaitLock());
        start->object->m_kernelId = KernelThreadId();
        if (!start->object->m_pendingName.empty())
        {
            char comm[16];
            std::snprintf(comm, sizeof comm, "%s", start->object->m_pendingName.c_str());
            pthread_setname_np(pthread_self(), comm);
        }
        // A suspended thread already exists in the kernel and waits here, releasing WaitLock until
        // ResumeThread brings the count to 0.
        start->object->m_resumed.wait(lock, [&] { return start->object->m_dwSuspendCount == 0; });
    }
    // Runs on a normal return and on the unwinding of ExitThread.
    struct SEndGuard
    {
        SThreadState& state;
        ~SEndGuard()
        {
            state.End();
        }
    } guard{state};
    // On a normal return the result is stored before the guard runs End. When the routine calls
    // ExitThread this assignment never happens, so the code set there is kept.
    state.dwExitCode = start->start(start->parameter);
    return nullptr;
}

std::shared_ptr<CThreadObject> ThreadFromHandle(HANDLE handle)
{
    std::shared_ptr<CThreadObject> object = LookupHandleAs<CThreadObject>(handle);
    if (!object)
        SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

void SetKernelThreadName(pid_t kernelId, const char* name)
{
    // Linux limits a thread name to 15 characters plus the terminator, and pthread_setname_np
    // rejects longer ones, so the name is cut: "NetworkReceiverThread" becomes "NetworkReceiver".
    char comm[16];
    std::snprintf(comm, sizeof comm, "%s", name != nullptr ? name : "");
    if (kernelId == KernelThreadId())
    {
        pthread_setname_np(pthread_self(), comm);
        return;
    }
    char path[64];
    // Another thread of this process can be renamed through its comm file using just the kernel
    // id. If the thread has gone, the open fails and the name is silently dropped.
    std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", static_cast<int>(kernelId));
    if (FILE* file = std::fopen(path, "w"))
    {
        std::fputs(comm, file);
        std::fclose(file);
    }
}
} // namespace

DWORD CurrentThreadId()
{
    return CurrentState().dwThreadId;
}

std::shared_ptr<CKernelObject> CurrentThreadObject()
{
    return CurrentThreadObjectImpl();
}
} // namespace detail
} // namespace winshim

using namespace winshim::detail;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId)
{
    if (start == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const DWORD dwThreadId = g_nextThreadId.fetch_add(1);
    auto object = std::make_shared<CThreadObject>(dwThreadId);
    object->m_dwSuspendCount = (creationFlags & CREATE_SUSPENDED) != 0 ? 1 : 0;
    MakeQueue(dwThreadId); // before the thread runs, so nothing posted to it is lost

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0)
    {
        const long page = sysconf(_SC_PAGESIZE);
        const SIZE_T minimum = static_cast<SIZE_T>(PTHREAD_STACK_MIN);
        SIZE_T size = stackSize < minimum ? minimum : stackSize;
        // Rounds up to whole pages. With 4096-byte pages, 20000 gives 24095 / 4096 = 5 pages, so
        // 20480 bytes.
        if (page > 0)
            size = (size + static_cast<SIZE_T>(page) - 1) / static_cast<SIZE_T>(page) * static_cast<SIZE_T>(page);
        pthread_attr_setstacksize(&attr, size);
    }
    auto* record = new SThreadStart{object, start, parameter};
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, ThreadEntry, record);
    pthread_attr_destroy(&attr);
    if (rc != 0)
    {
        // The thread never started, so the record and the queue made in advance are still this
        // function's to clean up.
        delete record;
        DropQueue(dwThreadId);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId != nullptr)
        *threadId = dwThreadId;
    return RegisterHandle(std::move(object));
}

DWORD ResumeThread(HANDLE thread)
{
    std::shared_ptr<CThreadObject> object = ThreadFromHandle(thread);
    if (!object)
        return static_cast<DWORD>(-1);
    std::lock_guard<std::mutex> lock(WaitLock());
    const DWORD previous = object->m_dwSuspendCount;
    // Returns the count from before the call. The first resume of a suspended thread goes from 1
    // to 0, wakes it and returns 1; another returns 0, and the check keeps the unsigned count from
    // wrapping.
    if (previous > 0 && --object->m_dwSuspendCount == 0)
        object->m_resumed.notify_all();
    return previous;
}

DWORD GetCurrentThreadId()
{
    return CurrentThreadId();
}

HANDLE GetCurrentThread()
{
    // A fixed value, the same in every thread and not entered by RegisterHandle; OpenCurrentThread
    // registers a handle for the calling thread's object instead.
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
}

BOOL SetThreadPriority(HANDLE thread, int priority)
{
    std::shared_ptr<CThreadObject> object = ThreadFromHandle(thread);
    if (!object)
        return FALSE;
    if (priority < THREAD_PRIORITY_IDLE || priority > THREAD_PRIORITY_TIME_CRITICAL)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(WaitLock());
    object->m_nPriority = priority;
    return TRUE;
}

int GetThreadPriority(HANDLE thread)
{
    std::shared_ptr<CThreadObject> object = ThreadFromHandle(thread);
    if (!object)
        return THREAD_PRIORITY_ERROR_RETURN;
    std::lock_guard<std::mutex> lock(WaitLock());
    return object->m_nPriority;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
{
    std::shared_ptr<CThreadObject> object = ThreadFromHandle(thread);
    if (!object || exitCode == nullptr)
    {
        // For a bad handle ThreadFromHandle has already set the error, so only a null exitCode
        // sets one here.
        if (object)
            SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(WaitLock());
    *exitCode = object->m_bEnded ? object->m_dwExitCode : STILL_ACTIVE;
    return TRUE;
}

void ExitThread(DWORD exitCode)
{
    // Must be set before pthread_exit, because the unwinding runs End, which copies this value to
    // the thread object.
    CurrentState().dwExitCode = exitCode;
    pthread_exit(nullptr);
}

// Succeeds for any valid thread handle, whether or not the thread has ended, and does not apply
// exitCode. A caller that must know the thread is gone has to wait on the handle.
BOOL TerminateThread(HANDLE thread, DWORD exitCode)
{
    std::shared_ptr<CThreadObject> object = ThreadFromHandle(thread);
    if (!object)
        return FALSE;
    {
        std::lock_guard<std::mutex> lock(WaitLock());
        if (object->m_bEnded)
            return TRUE;
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  "TerminateThread: thread %u did not stop in time; it is not killed but left running, detached\n",
                  static_cast<unsigned>(object->m_dwThreadId));
    ReportAlways(text);
    return TRUE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A thread not started by CreateThread has no queue until its first GetMessageA or
    // PeekMessageA, and posting to it before then fails.
    std::shared_ptr<CMessageQueue> queue = FindQueue(threadId);
    if (!queue)
    {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    MSG msg{};
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = GetTickCount();
    if (!queue->Post(msg))
    {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    return TRUE;
}

void PostQuitMessage(int exitCode)
{
    // The exit code travels in wParam. The message joins the end of the queue, so an unfiltered
    // reader gets earlier messages first.
    PostThreadMessageA(CurrentThreadId(), WM_QUIT, static_cast<WPARAM>(exitCode), 0);
}

BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax)
{
    if (msg == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        // -1 counts as true, so a message loop has to test for a result above 0 to stop on this
        // error.
        return -1;
    }
    std::shared_ptr<CMessageQueue> queue = MakeQueue(CurrentThreadId());
    queue->Get(*msg, filterMin, filterMax, true, true);
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    if (msg == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<CMessageQueue> queue = MakeQueue(CurrentThreadId());
    // Without PM_REMOVE the message is copied and keeps its place, so the next matching call
    // returns it again.
    return queue->Get(*msg, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, false) ? TRUE : FALSE;
}

namespace winshim
{
void SetCurrentThreadName(const char* name)
{
    char comm[16];
    std::snprintf(comm, sizeof comm, "%s", name != nullptr ? name : "");
    pthread_setname_np(pthread_self(), comm);
    // The label goes only to an object that already exists; none is created just to hold a name.
    if (t_thread.self)
        t_thread.self->SetLabel(name != nullptr ? name : "");
}

BOOL SetThreadName(HANDLE thread, const char* name)
{
    std::shared_ptr<CThreadObject> object = ThreadFromHandle(thread);
    if (!object)
        return FALSE;
    object->SetLabel(name != nullptr ? name : "");
    pid_t kernelId = 0;
    {
        std::lock_guard<std::mutex> lock(WaitLock());
        if (object->m_bEnded)
            return FALSE;
        if (object->m_kernelId == 0)
        {
            object->m_pendingName = name != nullptr ? name : ""; // the thread applies it when it starts
            return TRUE;
        }
        kernelId = object->m_kernelId;
    }
    // Called after WaitLock is released, so writing the comm file does not hold up other threads'
    // waits.
    SetKernelThreadName(kernelId, name);
    return TRUE;
}

HANDLE OpenCurrentThread()
{
    return RegisterHandle(CurrentThreadObjectImpl());
}
} // namespace winshim
