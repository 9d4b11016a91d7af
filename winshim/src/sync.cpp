// Handle table, events, mutexes, waits and critical sections.
//
// All signal state lives under one process-wide lock (WaitLock), which makes wait-all and auto-reset hand-over
// simple to get right; each waiter has its own condition variable, so a signal wakes only the threads that
// wait on that object.
#include "winshim/sync.h"

#include "handle.h"
#include "winshim/debug.h"
#include "winshim/thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace winshim
{
namespace detail
{
namespace
{
// Implements events, mutexes and waits on a table that maps handles to shared object references. A
// call looks up its handle, which pins the object, then takes WaitLock and works through the
// methods ending in Locked. WaitCore tests its objects with IsSignalledFor and takes them with
// Acquire, or else registers an SWaiter and sleeps until NotifyLocked or PulseLocked wakes it. The
// last reference to a mutex must be dropped outside WaitLock, since its destructor takes that
// lock. Critical sections stand apart as recursive pthread mutexes.
std::atomic<DWORD> g_nextObjectId{1};

// Holds one reference per open handle; an object lives on while a handle, or a call that looked it
// up, still refers to it. The lock here is separate from WaitLock.
struct SHandleTable
{
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<CKernelObject>> objects;
    uintptr_t next = 0x1000; // steps of 4 like the original platform; never reused
};

SHandleTable& Handles()
{
    static SHandleTable* table = new SHandleTable; // never destroyed: static objects close handles at exit
    return *table;
}

// CloseHandle tests for the same value, -2, so the two must stay equal.
const HANDLE kCurrentThreadPseudo = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
} // namespace

// Ids start at 1, which leaves 0 free for GetObjectId to report an unknown handle.
CKernelObject::CKernelObject() : m_dwId(g_nextObjectId.fetch_add(1))
{
}

std::string CKernelObject::Label() const
{
    std::lock_guard<std::mutex> lock(m_labelLock);
    return m_label;
}

void CKernelObject::SetLabel(const std::string& label)
{
    std::lock_guard<std::mutex> lock(m_labelLock);
    m_label = label;
}

// Left undestroyed like the handle table, because mutex objects released during exit still lock it
// in their destructor. It is not recursive: functions ending in Locked expect the caller to hold
// it.
std::mutex& WaitLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Wakes the waiters without granting anything: they test again under WaitLock, the first may take
// the signal and the others go back to sleep. One thread sleeps on each cv, so notify_one is
// enough.
void CWaitableObject::NotifyLocked()
{
    for (SWaiter* waiter : m_waiters)
        waiter->cv.notify_one();
}

// The pointer leads into WaitCore's stack frame, so WaitCore has to remove it before it returns.
void CWaitableObject::AddWaiterLocked(SWaiter* waiter)
{
    m_waiters.push_back(waiter);
}

// Removes one entry per call, so an object listed twice in a wait needs two calls.
void CWaitableObject::RemoveWaiterLocked(SWaiter* waiter)
{
    auto it = std::find(m_waiters.begin(), m_waiters.end(), waiter);
    if (it != m_waiters.end())
        m_waiters.erase(it);
}

// A pulse leaves no signal that a woken thread could find, so the wait is completed here on the
// waiter's behalf: its other objects are acquired where needed and the result goes into dwGranted.
// With bAll false, the first waiter that uses the pulse ends it.
void CWaitableObject::PulseLocked(bool bAll)
{
    const std::vector<SWaiter*> waiters = m_waiters;
    for (SWaiter* waiter : waiters)
    {
        // Granted already, by an earlier pulse or through a second entry in this list, but not yet
        // awake; another grant would acquire objects twice.
        if (waiter->dwGranted != SWaiter::kPending)
            continue;
        const std::vector<CWaitableObject*>& objects = waiter->objects;
        bool usedPulse = false;
        if (!waiter->bWaitAll)
        {
            // The lowest index that can complete, counting this object as signalled.
            for (size_t i = 0; i < objects.size(); ++i)
            {
                if (objects[i] == this)
                {
                    waiter->dwGranted = WAIT_OBJECT_0 + static_cast<DWORD>(i);
                    usedPulse = true;
                    break;
                }
                // A lower index wins even during a pulse: for a wait on {A, this} with A
                // signalled, A is taken, usedPulse stays false and the pulse goes on to the next
                // waiter.
                if (objects[i]->IsSignalledFor(waiter->dwThreadId))
                {
                    const bool abandoned = objects[i]->Acquire(waiter->dwThreadId);
                    waiter->dwGranted = (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
                    break;
                }
            }
        }
        else
        {
            // Tests the objects before taking any. IsSignalledFor may take a mutex's file lock, so
            // those that passed are remembered and undone with Unprobe when a later one fails.
            std::vector<CWaitableObject*> probed;
            bool all = true;
            for (CWaitableObject* object : objects)
            {
                if (object == this)
                    continue;
                if (!object->IsSignalledFor(waiter->dwThreadId))
                {
                    all = false;
                    break;
                }
                probed.push_back(object);
            }
            if (!all)
            {
                for (CWaitableObject* object : probed)
                    object->Unprobe();
                continue;
            }
            DWORD result = WAIT_OBJECT_0;
            for (size_t i = 0; i < objects.size(); ++i)
            {
                // Acquire stands before the test of result, so it still runs for the remaining
                // objects after an abandoned one was found; the first abandoned index is reported.
                if (objects[i] != this && objects[i]->Acquire(waiter->dwThreadId) && result == WAIT_OBJECT_0)
                    result = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
            }
            waiter->dwGranted = result;
            usedPulse = true;
        }
        if (waiter->dwGranted != SWaiter::kPending)
            waiter->cv.notify_one();
        if (usedPulse && !bAll)
            break;
    }
}

// Each call gives a new value, first 0x1000, then 0x1004, so one object can have several handles.
HANDLE RegisterHandle(std::shared_ptr<CKernelObject> object)
{
    SHandleTable& table = Handles();
    std::lock_guard<std::mutex> lock(table.lock);
    const uintptr_t value = table.next;
    table.next += 4;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

// The returned reference keeps the object alive even if another thread closes the handle
// meanwhile.
std::shared_ptr<CKernelObject> LookupHandle(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return nullptr;
    if (handle == kCurrentThreadPseudo)
        return CurrentThreadObject();
    SHandleTable& table = Handles();
    std::lock_guard<std::mutex> lock(table.lock);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == table.objects.end() ? nullptr : it->second;
}

std::shared_ptr<CKernelObject> UnregisterHandle(HANDLE handle)
{
    SHandleTable& table = Handles();
    std::lock_guard<std::mutex> lock(table.lock);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.objects.end())
        return nullptr;
    // Moved out so that the reference is dropped by the caller, after table.lock is free; a
    // destructor would otherwise run under it.
    std::shared_ptr<CKernelObject> object = std::move(it->second);
    table.objects.erase(it);
    return object;
}

namespace
{
// ---- events ----

class CEventObject : public CWaitableObject
{
public:
    CEventObject(bool manualReset, bool initialState) : m_bManualReset(manualReset), m_bSignalled(initialState)
    {
    }
    const char* KindName() const override
    {
        return "event";
    }
    bool IsSignalledFor(DWORD) override
    {
        return m_bSignalled;
    }
    bool Acquire(DWORD) override
    {
        // An auto-reset event lets one wait through and clears itself; a manual-reset one stays
        // set. The result is false because an event cannot be abandoned.
        if (!m_bManualReset)
            m_bSignalled = false;
        return false;
    }

    // The flag persists when no thread waits, so the next wait on the event succeeds at once.
    void SetLocked()
    {
        m_bSignalled = true;
        NotifyLocked();
    }
    void ResetLocked()
    {
        m_bSignalled = false;
    }
    // Manual reset releases all waiters that can complete, auto-reset at most one by the pulse
    // itself. The event ends unsignalled even if it was set before.
    void PulseEventLocked()
    {
        PulseLocked(m_bManualReset);
        m_bSignalled = false;
    }
    bool SignalledLocked() const
    {
        return m_bSignalled;
    }

private:
    const bool m_bManualReset;
    bool m_bSignalled;
};

// ---- named objects of this process ----

struct SNamespace
{
    std::mutex lock;
    // Weak references: a name does not keep its object alive and becomes free again once the last
    // reference is gone.
    std::unordered_map<std::string, std::weak_ptr<CKernelObject>> objects;
};

SNamespace& Names()
{
    static SNamespace* names = new SNamespace;
    return *names;
}

// Strips the session prefixes that only the original platform knows.
std::string PlainName(const char* name)
{
    std::string text(name);
    for (const char* prefix : {"Global\\", "Local\\"})
    {
        const size_t length = std::char_traits<char>::length(prefix);
        // Global\App, Local\App and App all become App and so name the same object.
        if (text.compare(0, length, prefix) == 0)
            return text.substr(length);
    }
    return text;
}

DWORD ErrorFromErrnoValue(int err)
{
    switch (err)
    {
    case ENOENT:
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
    case ENAMETOOLONG:
        return ERROR_INVALID_PARAMETER;
    // Takes in EACCES, and also ELOOP, which open gives when O_NOFOLLOW meets a symbolic link.
    default:
        return ERROR_ACCESS_DENIED;
    }
}

// Lock file of a machine-wide mutex: $XDG_RUNTIME_DIR/winshim-mutex-<name>.lock, or
// /tmp/winshim-mutex-<uid>-<name>.lock. Characters outside [A-Za-z0-9._-] are written as %XX.
std::string LockFilePath(const std::string& name)
{
    std::string safe;
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : name)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
            c == '-')
            safe += static_cast<char>(c);
        else
        {
            // Escaping keeps '/' out of the file name: a/b becomes a%2Fb and stays in the chosen
            // directory. '%' itself becomes %25, so an escaped name cannot collide with a literal
            // one.
            safe += '%';
            safe += hex[c >> 4];
            safe += hex[c & 15];
        }
    }
    if (safe.size() > 160) // keep the file name well below NAME_MAX
    {
        // The hash of the full name separates long names that share their first 140 characters;
        // with a 64-bit size_t the result has 140 + 17 = 157.
        const size_t digest = std::hash<std::string>{}(name);
        char tail[24];
        std::snprintf(tail, sizeof tail, "-%016zx", digest);
        safe = safe.substr(0, 140) + tail;
    }
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    struct stat st
    {
    };
    // The variable counts only as an absolute path to an existing, writable directory. Otherwise
    // /tmp serves, with the uid in the name to keep users apart.
    if (runtimeDir != nullptr && runtimeDir[0] == '/' && stat(runtimeDir, &st) == 0 && S_ISDIR(st.st_mode) &&
        access(runtimeDir, W_OK) == 0)
        return std::string(runtimeDir) + "/winshim-mutex-" + safe + ".lock";
    return "/tmp/winshim-mutex-" + std::to_string(static_cast<unsigned long>(getuid())) + "-" + safe + ".lock";
}
} // namespace

// ---- mutexes ----

class CMutexObject : public CWaitableObject
{
public:
    // fd >= 0 makes the mutex machine-wide through flock on that file.
    explicit CMutexObject(int fd) : m_fd(fd)
    {
    }
    // The owner's list holds raw pointers, so an owned mutex has to leave it before its memory
    // goes.
    ~CMutexObject() override
    {
        {
            std::lock_guard<std::mutex> lock(WaitLock());
            if (m_dwOwner != 0)
                NoteMutexReleasedLocked(m_dwOwner, this);
        }
        if (m_fd >= 0)
            close(m_fd); // also drops the flock
    }
    const char* KindName() const override
    {
        return "mutex";
    }

    // For a free machine-wide mutex the test itself takes the file lock, so a true result must be
    // followed by Acquire or Unprobe. The owner gets true at once, which permits recursive waits.
    bool IsSignalledFor(DWORD dwThreadId) override
    {
        if (m_dwOwner == dwThreadId)
            return true;
        if (m_dwOwner != 0)
            return false;
        return TakeFileLockLocked();
    }
    // Expects a preceding true from IsSignalledFor or TakeFileLockLocked. A new owner starts at
    // count 1, and the current one counts up. The abandoned state is reported once and then
    // cleared.
    bool Acquire(DWORD dwThreadId) override
    {
        if (m_dwOwner != dwThreadId)
        {
            m_dwOwner = dwThreadId;
            m_nCount = 0;
            NoteMutexOwnedLocked(dwThreadId, this);
        }
        ++m_nCount;
        const bool abandoned = m_bAbandoned;
        m_bAbandoned = false;
        return abandoned;
    }
    void Unprobe() override
    {
        // With an owner, the file lock belongs to that ownership and has to stay.
        if (m_dwOwner == 0)
            DropFileLockLocked();
    }
    // Another process dropping its flock wakes no condition variable here, so a wait tests again
    // every 10 ms while this process lacks the lock. 0 means that no polling is needed.
    DWORD PollInterval() const override
    {
        return (m_fd >= 0 && !m_bFileLocked) ? 10 : 0;
    }

    // Needs as many releases as acquisitions: after two waits by one thread, the first call leaves
    // a count of 1 and the mutex still owned.
    bool ReleaseLocked(DWORD dwThreadId)
    {
        if (m_dwOwner != dwThreadId || m_nCount == 0)
            return false;
        if (--m_nCount == 0)
            FreeLocked();
        return true;
    }
    // The owning thread ended.
    void AbandonLocked()
    {
        m_bAbandoned = true;
        FreeLocked();
    }
    // Non-blocking attempt at the file lock; true for an unnamed mutex.
    bool TakeFileLockLocked()
    {
        if (m_fd < 0 || m_bFileLocked)
            return true;
        if (flock(m_fd, LOCK_EX | LOCK_NB) == 0)
        {
            m_bFileLocked = true;
            return true;
        }
        return false;
    }

private:
    void FreeLocked()
    {
        // Must run while m_dwOwner still names the thread whose list is edited.
        NoteMutexReleasedLocked(m_dwOwner, this);
        m_dwOwner = 0;
        m_nCount = 0;
        DropFileLockLocked();
        NotifyLocked();
    }
    void DropFileLockLocked()
    {
        if (m_fd >= 0 && m_bFileLocked)
        {
            flock(m_fd, LOCK_UN);
            m_bFileLocked = false;
        }
    }

    const int m_fd;
    bool m_bFileLocked = false;
    // 0 means free; owner and count return to 0 together in FreeLocked.
    DWORD m_dwOwner = 0;
    LONG m_nCount = 0;
    bool m_bAbandoned = false;
};

namespace
{
// Maps a thread id to the mutexes it owns, under WaitLock. The pointers are not references;
// release and destruction both remove them.
std::unordered_map<DWORD, std::vector<CMutexObject*>>& OwnedMutexes()
{
    static auto* owned = new std::unordered_map<DWORD, std::vector<CMutexObject*>>;
    return *owned;
}
} // namespace

void NoteMutexOwnedLocked(DWORD dwThreadId, CMutexObject* mutex)
{
    OwnedMutexes()[dwThreadId].push_back(mutex);
}

void NoteMutexReleasedLocked(DWORD dwThreadId, CMutexObject* mutex)
{
    auto& owned = OwnedMutexes();
    auto it = owned.find(dwThreadId);
    if (it == owned.end())
        return;
    auto& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), mutex), list.end());
    if (list.empty())
        owned.erase(it);
}

// Expects WaitLock to be held. Each mutex of the thread becomes free and is marked abandoned,
// whatever its recursion count.
void AbandonMutexesLocked(DWORD dwThreadId)
{
    auto& owned = OwnedMutexes();
    auto it = owned.find(dwThreadId);
    if (it == owned.end())
        return;
    const std::vector<CMutexObject*> list = it->second; // AbandonLocked edits the map
    for (CMutexObject* mutex : list)
        mutex->AbandonLocked();
    owned.erase(dwThreadId);
}

namespace
{
// ---- waits ----

// With WaitLock held: completes the wait when it can and stores its result.
bool TryCompleteLocked(const std::vector<CWaitableObject*>& objects, bool waitAll, DWORD dwThreadId, DWORD& result)
{
    // The lowest signalled index is taken and the objects behind it are not touched.
    if (!waitAll)
    {
        for (size_t i = 0; i < objects.size(); ++i)
        {
            if (objects[i]->IsSignalledFor(dwThreadId))
            {
                const bool abandoned = objects[i]->Acquire(dwThreadId);
                result = (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
                return true;
            }
        }
        return false;
    }
    // Takes all or nothing: on {set auto-reset event, mutex held elsewhere} the event stays set,
    // as the second test fails before any Acquire. Probes made up to then are undone.
    for (size_t i = 0; i < objects.size(); ++i)
    {
        if (!objects[i]->IsSignalledFor(dwThreadId))
        {
            for (size_t j = 0; j < i; ++j)
                objects[j]->Unprobe();
            return false;
        }
    }
    result = WAIT_OBJECT_0;
    for (size_t i = 0; i < objects.size(); ++i)
    {
        if (objects[i]->Acquire(dwThreadId) && result == WAIT_OBJECT_0)
            result = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
    }
    return true;
}

DWORD WaitCore(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Declared before the lock, so the references drop after it is released.
    std::vector<std::shared_ptr<CKernelObject>> keep;
    std::vector<CWaitableObject*> objects;
    keep.reserve(count);
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i)
    {
        std::shared_ptr<CKernelObject> object = LookupHandle(handles[i]);
        CWaitableObject* waitable = object ? object->AsWaitable() : nullptr;
        if (waitable == nullptr)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Compares objects and not handles, so two handles of one object are refused as well;
        // wait-all would acquire it twice.
        if (waitAll && std::find(objects.begin(), objects.end(), waitable) != objects.end())
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        objects.push_back(waitable);
        keep.push_back(std::move(object));
    }

    using Clock = std::chrono::steady_clock;
    const bool infinite = milliseconds == INFINITE;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : milliseconds);
    const DWORD dwThreadId = CurrentThreadId();

    SWaiter waiter;
    waiter.objects = objects;
    waiter.bWaitAll = waitAll;
    waiter.dwThreadId = dwThreadId;
    bool registered = false;
    DWORD result = WAIT_TIMEOUT;

    std::unique_lock<std::mutex> lock(WaitLock());
    for (;;)
    {
        // A pulse grant comes first: its objects are already acquired, and testing again could
        // take them a second time.
        if (waiter.dwGranted != SWaiter::kPending)
        {
            result = waiter.dwGranted;
            break;
        }
        // Tried before the timeout check, so a wait of 0 ms still tests once, and a signal found
        // on waking at the deadline still counts.
        if (TryCompleteLocked(objects, waitAll, dwThreadId, result))
            break;
        const Clock::time_point now = Clock::now();
        if (milliseconds == 0 || (!infinite && now >= deadline))
        {
            result = WAIT_TIMEOUT;
            break;
        }
        // Registered under the same lock as the failed test, so no signal from this process can
        // slip in between.
        if (!registered)
        {
            for (CWaitableObject* object : objects)
                object->AddWaiterLocked(&waiter); // twice for an object given twice: harmless
            registered = true;
        }
        DWORD poll = 0;
        // The shortest interval wins, and the sleep is cut to the deadline: a 25 ms wait polled
        // every 10 ms wakes after about 10, 20 and 25 ms.
        for (CWaitableObject* object : objects)
        {
            const DWORD interval = object->PollInterval();
            if (interval != 0 && (poll == 0 || interval < poll))
                poll = interval;
        }
        if (poll != 0)
        {
            Clock::time_point wake = now + std::chrono::milliseconds(poll);
            if (!infinite && deadline < wake)
                wake = deadline;
            waiter.cv.wait_until(lock, wake);
        }
        else if (infinite)
            waiter.cv.wait(lock);
        else
            waiter.cv.wait_until(lock, deadline);
    }
    // waiter is about to go out of scope, so the objects must drop their pointers to it while
    // WaitLock is still held.
    if (registered)
    {
        for (CWaitableObject* object : objects)
            object->RemoveWaiterLocked(&waiter);
    }
    lock.unlock();
    return result;
}

template <class T> std::shared_ptr<T> LookupOrFail(HANDLE handle)
{
    std::shared_ptr<T> object = LookupHandleAs<T>(handle);
    if (!object)
        SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

// Creates or opens a named object of kind T; make() builds a new one. Returns the handle or null.
template <class T, class Make> HANDLE CreateNamed(LPCSTR name, Make make, std::shared_ptr<T>* opened)
{
    // Without a name there is nothing to share: no entry is made, and make() learns of it through
    // the empty key.
    if (name == nullptr || name[0] == '\0')
    {
        std::shared_ptr<T> object = make(std::string());
        if (!object)
            return nullptr;
        SetLastError(ERROR_SUCCESS);
        return RegisterHandle(std::move(object));
    }
    const std::string key = PlainName(name);
    SNamespace& names = Names();
    // Held across search, make() and insertion, so two threads asking for one name get one object.
    // The handle table's lock is taken inside this one.
    std::lock_guard<std::mutex> lock(names.lock);
    auto it = names.objects.find(key);
    if (it != names.objects.end())
    {
        std::shared_ptr<CKernelObject> existing = it->second.lock();
        if (existing)
        {
            std::shared_ptr<T> same = std::dynamic_pointer_cast<T>(existing);
            if (!same)
            {
                SetLastError(ERROR_INVALID_HANDLE); // the name belongs to another kind of object
                return nullptr;
            }
            if (opened != nullptr)
                *opened = same;
            HANDLE handle = RegisterHandle(std::move(same));
            // The call succeeds, and this value tells the caller that the object is not new.
            SetLastError(ERROR_ALREADY_EXISTS);
            return handle;
        }
    }
    std::shared_ptr<T> object = make(key);
    if (!object)
        return nullptr;
    names.objects[key] = object;
    // Forget the names of objects that are gone, so the map does not grow without bound.
    for (auto cur = names.objects.begin(); cur != names.objects.end();)
        cur = cur->second.expired() ? names.objects.erase(cur) : std::next(cur);
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(std::move(object));
}
} // namespace
} // namespace detail
} // namespace winshim

using namespace winshim::detail;

BOOL CloseHandle(HANDLE handle)
{
    if (handle == reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)))
        return TRUE; // pseudo handle of the current thread
    // Removing a handle does not end waits in progress, as they hold references of their own.
    std::shared_ptr<CKernelObject> object = UnregisterHandle(handle);
    if (!object)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object.reset(); // outside every lock of the layer
    return TRUE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    auto make = [&](const std::string&) {
        return std::make_shared<CEventObject>(manualReset != FALSE, initialState != FALSE);
    };
    return CreateNamed<CEventObject>(name, make, nullptr);
}

BOOL SetEvent(HANDLE event)
{
    std::shared_ptr<CEventObject> object = LookupOrFail<CEventObject>(event);
    if (!object)
        return FALSE;
    // object is declared before lock, so its reference is dropped after WaitLock is released; the
    // functions below keep the same order.
    std::lock_guard<std::mutex> lock(WaitLock());
    object->SetLocked();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    std::shared_ptr<CEventObject> object = LookupOrFail<CEventObject>(event);
    if (!object)
        return FALSE;
    std::lock_guard<std::mutex> lock(WaitLock());
    object->ResetLocked();
    return TRUE;
}

// Reaches just the threads registered at this moment; a later wait finds the event unsignalled.
BOOL PulseEvent(HANDLE event)
{
    std::shared_ptr<CEventObject> object = LookupOrFail<CEventObject>(event);
    if (!object)
        return FALSE;
    std::lock_guard<std::mutex> lock(WaitLock());
    object->PulseEventLocked();
    return TRUE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name)
{
    std::shared_ptr<CMutexObject> opened;
    DWORD error = ERROR_SUCCESS;
    // An empty key leaves fd at -1 and the mutex local to this process. A failed open is kept in
    // error, because CreateNamed passes on nothing but null.
    auto make = [&](const std::string& key) -> std::shared_ptr<CMutexObject> {
        int fd = -1;
        if (!key.empty())
        {
            const std::string path = LockFilePath(key);
            // O_CLOEXEC keeps the descriptor, and with it the lock, out of programs started by
            // exec; 0600 grants access to the file's owner alone.
            fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0)
            {
                error = ErrorFromErrnoValue(errno);
                return nullptr;
            }
        }
        return std::make_shared<CMutexObject>(fd);
    };
    HANDLE handle = CreateNamed<CMutexObject>(name, make, &opened);
    if (handle == nullptr)
    {
        if (error != ERROR_SUCCESS)
            SetLastError(error);
        return nullptr;
    }
    if (opened)
        return handle; // existed in this process: ERROR_ALREADY_EXISTS, initial ownership ignored
    if (initialOwner)
    {
        std::shared_ptr<CMutexObject> object = LookupHandleAs<CMutexObject>(handle);
        const DWORD self = CurrentThreadId();
        bool owned = false;
        {
            std::lock_guard<std::mutex> lock(WaitLock());
            // A single attempt without waiting: if the lock is held elsewhere, the caller still
            // gets a handle, but no ownership.
            if (object->TakeFileLockLocked())
            {
                object->Acquire(self);
                owned = true;
            }
        }
        SetLastError(owned ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS); // held by another process
    }
    return handle;
}

// Fails for any thread but the owner and then leaves the mutex unchanged.
BOOL ReleaseMutex(HANDLE mutex)
{
    std::shared_ptr<CMutexObject> object = LookupOrFail<CMutexObject>(mutex);
    if (!object)
        return FALSE;
    const DWORD self = CurrentThreadId();
    std::lock_guard<std::mutex> lock(WaitLock());
    if (!object->ReleaseLocked(self))
    {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return WaitCore(1, &handle, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    return WaitCore(count, handles, waitAll != FALSE, milliseconds);
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable)
{
    return WaitCore(1, &handle, false, milliseconds);
}

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, BOOL alertable)
{
    return WaitCore(count, handles, waitAll != FALSE, milliseconds);
}

namespace winshim
{
BOOL SetObjectName(HANDLE handle, const std::string& name)
{
    std::shared_ptr<CKernelObject> object = LookupHandle(handle);
    if (!object)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->SetLabel(name);
    return TRUE;
}

std::string GetObjectName(HANDLE handle)
{
    std::shared_ptr<CKernelObject> object = LookupHandle(handle);
    return object ? object->Label() : std::string();
}

// Gives -1 for a handle that is not an event. Reading the state does not consume an auto-reset
// signal.
int GetEventState(HANDLE event)
{
    std::shared_ptr<CEventObject> object = LookupHandleAs<CEventObject>(event);
    if (!object)
        return -1;
    std::lock_guard<std::mutex> lock(WaitLock());
    return object->SignalledLocked() ? 1 : 0;
}

DWORD GetObjectId(HANDLE handle)
{
    std::shared_ptr<CKernelObject> object = LookupHandle(handle);
    return object ? object->Id() : 0;
}

// Gives -1 when the handle is unknown or cannot be waited on. The count is a snapshot and may be
// out of date on return.
int GetWaitingThreadCount(HANDLE handle)
{
    std::shared_ptr<CKernelObject> object = LookupHandle(handle);
    CWaitableObject* waitable = object ? object->AsWaitable() : nullptr;
    if (waitable == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(WaitLock());
    return static_cast<int>(waitable->WaiterCountLocked());
}
} // namespace winshim

// ---- critical sections ----

void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Recursive, so a thread may enter again what it already holds; it must leave as often as it
    // entered.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->Mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount)
{
    InitializeCriticalSection(section);
    return TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutex_destroy(&section->Mutex);
}

void EnterCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutex_lock(&section->Mutex);
}

void LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutex_unlock(&section->Mutex);
}

// Returns at once; a thread that already holds the section succeeds and owes one more
// LeaveCriticalSection.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section)
{
    return pthread_mutex_trylock(&section->Mutex) == 0 ? TRUE : FALSE;
}
