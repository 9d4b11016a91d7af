// Kernel objects behind HANDLE values, shared by every area of the layer that hands out handles.
//
// A handle is a number in a process-wide table that maps to a reference-counted object; numbers are never
// reused, so a stale or closed handle is reported as ERROR_INVALID_HANDLE instead of reaching freed memory.
// CloseHandle drops one reference; the object goes when its last handle is closed and no wait holds it.
//
// To add a handle kind: derive from CKernelObject (or CWaitableObject when WaitForSingleObject /
// WaitForMultipleObjects should accept it), create it with std::make_shared and hand out RegisterHandle(obj).
#pragma once

#include "winshim/types.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace winshim
{
namespace detail
{
class CWaitableObject;

class CKernelObject
{
public:
    CKernelObject();
    virtual ~CKernelObject() = default;
    CKernelObject(const CKernelObject&) = delete;
    CKernelObject& operator=(const CKernelObject&) = delete;

    // Short name of the kind, for diagnostics ("event", "mutex", "thread" ...).
    virtual const char* KindName() const = 0;
    virtual CWaitableObject* AsWaitable()
    {
        return nullptr;
    }

    // Serial number, unique in the process for its life.
    DWORD Id() const
    {
        return m_dwId;
    }
    // Debug label (winshim::SetObjectName); not a sharing name.
    std::string Label() const;
    void SetLabel(const std::string& label);

private:
    const DWORD m_dwId;
    mutable std::mutex m_labelLock;
    std::string m_label;
};

// One thread blocked in a wait; lives on that thread's stack while it is registered with its objects.
struct SWaiter
{
    std::condition_variable cv;
    std::vector<CWaitableObject*> objects;
    bool bWaitAll = false;
    DWORD dwThreadId = 0;
    // Result handed over by a signalling thread (PulseEvent), or kPending.
    DWORD dwGranted = kPending;
    static constexpr DWORD kPending = 0xFFFFFFFEu;
};

// The lock that guards the signal state of every waitable object and every waiter list. Held only briefly;
// never held while calling out of the layer. Objects must not be destroyed while it is held.
std::mutex& WaitLock();

class CWaitableObject : public CKernelObject
{
public:
    CWaitableObject* AsWaitable() override
    {
        return this;
    }

    // With WaitLock held: whether a wait by thread dwThreadId would be satisfied by this object now.
    virtual bool IsSignalledFor(DWORD dwThreadId) = 0;
    // With WaitLock held, after IsSignalledFor returned true: take what the wait consumes (an auto-reset
    // event resets, a mutex becomes owned). True when this took over an abandoned mutex.
    virtual bool Acquire(DWORD dwThreadId)
    {
        return false;
    }
    // With WaitLock held: IsSignalledFor returned true for a wait-all that then did not complete.
    virtual void Unprobe()
    {
    }
    // Milliseconds between re-tests for objects whose state can change outside the process (a lock file);
    // 0 when every change comes with NotifyLocked.
    virtual DWORD PollInterval() const
    {
        return 0;
    }

    // With WaitLock held: wakes the threads waiting on this object so they test it again.
    void NotifyLocked();
    // With WaitLock held: hands this object's signal to waiting threads without leaving it signalled:
    // every waiter (bAll) or the first one that can complete (PulseEvent).
    void PulseLocked(bool bAll);

    void AddWaiterLocked(SWaiter* waiter);
    void RemoveWaiterLocked(SWaiter* waiter);
    size_t WaiterCountLocked() const
    {
        return m_waiters.size();
    }

private:
    std::vector<SWaiter*> m_waiters; // in arrival order
};

// Registers an object and returns its new handle (never null or INVALID_HANDLE_VALUE).
HANDLE RegisterHandle(std::shared_ptr<CKernelObject> object);
// The object behind a handle, or null. The pseudo handle of GetCurrentThread gives the calling thread.
std::shared_ptr<CKernelObject> LookupHandle(HANDLE handle);
template <class T> std::shared_ptr<T> LookupHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
// Removes a handle from the table and returns its object (null for an unknown handle). The caller drops the
// reference outside WaitLock.
std::shared_ptr<CKernelObject> UnregisterHandle(HANDLE handle);

// Thread side, implemented with the threads (thread.cpp).
DWORD CurrentThreadId();
std::shared_ptr<CKernelObject> CurrentThreadObject();
// With WaitLock held: a mutex now owned by / no longer owned by the thread, so the thread's end can mark it
// abandoned.
class CMutexObject;
void NoteMutexOwnedLocked(DWORD dwThreadId, CMutexObject* mutex);
void NoteMutexReleasedLocked(DWORD dwThreadId, CMutexObject* mutex);
// With WaitLock held: a thread has ended; its mutexes become abandoned.
void AbandonMutexesLocked(DWORD dwThreadId);

// Debug output that is always visible: through OutputDebugString when WINSHIM_DEBUG=1, else straight to
// standard error (debug.cpp).
void ReportAlways(const std::string& text);
} // namespace detail
} // namespace winshim
