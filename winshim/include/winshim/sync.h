// Synchronisation of the compatibility layer: kernel handles (CloseHandle), events, mutexes (a named one is
// machine-wide), waits on one or several objects, critical sections and interlocked operations.
#pragma once
#include "winshim/types.h"

#include <pthread.h>
#include <string>

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_IO_COMPLETION 0x000000C0u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
#ifndef ERROR_NOT_OWNER
#define ERROR_NOT_OWNER 288L
#endif

// Closes a handle of any kind the layer hands out. The object goes with its last handle; a thread keeps
// running when its handle is closed.
WINSHIM_API BOOL CloseHandle(HANDLE handle);

// Events. A name shares one event within the process (ERROR_ALREADY_EXISTS for the second creator; the
// reset mode and initial state given then are ignored); it does not reach other processes.
WINSHIM_API HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
inline HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    return CreateEventA(attributes, manualReset, initialState, name);
}
WINSHIM_API BOOL SetEvent(HANDLE event);
WINSHIM_API BOOL ResetEvent(HANDLE event);
// Releases the threads waiting at this moment (manual reset: all of them; auto reset: one) and leaves the
// event unsignalled.
WINSHIM_API BOOL PulseEvent(HANDLE event);

// Mutexes, recursive for the owning thread. With a name the mutex is machine-wide: a lock file under
// $XDG_RUNTIME_DIR (or /tmp) held with flock while a thread of this process owns it, so a wait in another
// process times out until the owner releases it or its process ends. A name already open in this process
// gives the same mutex and ERROR_ALREADY_EXISTS (initialOwner then ignored); initial ownership that another
// process holds is not granted, with ERROR_ALREADY_EXISTS. A thread that ends while owning a mutex leaves it
// abandoned: the next wait that takes it returns WAIT_ABANDONED_0 + index.
WINSHIM_API HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
inline HANDLE CreateMutex(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name)
{
    return CreateMutexA(attributes, initialOwner, name);
}
// FALSE with ERROR_NOT_OWNER when the calling thread does not own the mutex.
WINSHIM_API BOOL ReleaseMutex(HANDLE mutex);

// Waits on events, mutexes and threads (a thread is signalled once it has ended). Results: WAIT_OBJECT_0 (+
// index), WAIT_ABANDONED_0 (+ index), WAIT_TIMEOUT, or WAIT_FAILED with the reason in GetLastError. Wait-any
// reports the lowest signalled index and consumes only that object; wait-all consumes all at once.
// INFINITE waits without limit. There are no APCs: the alertable forms wait the same way.
WINSHIM_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
WINSHIM_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
WINSHIM_API DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);
WINSHIM_API DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                           BOOL alertable);

namespace winshim
{
// Debug label of an object (no effect on sharing); FALSE for an unknown handle.
WINSHIM_API BOOL SetObjectName(HANDLE handle, const std::string& name);
WINSHIM_API std::string GetObjectName(HANDLE handle);
// State of an event: 1 signalled, 0 not signalled, -1 not an event.
WINSHIM_API int GetEventState(HANDLE event);
// Serial number of the object behind a handle, unique in the process; 0 for an unknown handle.
WINSHIM_API DWORD GetObjectId(HANDLE handle);
// Threads blocked in a wait on the object at this moment (diagnostics, tests); -1 for an unknown handle.
WINSHIM_API int GetWaitingThreadCount(HANDLE handle);
} // namespace winshim

// Critical sections: recursive locks for the threads of one process.
typedef struct _CRITICAL_SECTION
{
    pthread_mutex_t Mutex;
} CRITICAL_SECTION, *LPCRITICAL_SECTION, *PCRITICAL_SECTION;

WINSHIM_API void InitializeCriticalSection(LPCRITICAL_SECTION section);
WINSHIM_API BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
WINSHIM_API void DeleteCriticalSection(LPCRITICAL_SECTION section);
WINSHIM_API void EnterCriticalSection(LPCRITICAL_SECTION section);
WINSHIM_API void LeaveCriticalSection(LPCRITICAL_SECTION section);
WINSHIM_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);

// The class form of a critical section.
class WINSHIM_API CCriticalSection
{
public:
    CCriticalSection()
    {
        InitializeCriticalSection(&m_sect);
    }
    virtual ~CCriticalSection()
    {
        DeleteCriticalSection(&m_sect);
    }
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    BOOL Lock()
    {
        EnterCriticalSection(&m_sect);
        return TRUE;
    }
    // The time-out is not used: a critical section is always waited for.
    BOOL Lock(DWORD timeout)
    {
        return Lock();
    }
    BOOL Unlock()
    {
        LeaveCriticalSection(&m_sect);
        return TRUE;
    }
    operator CRITICAL_SECTION*()
    {
        return &m_sect;
    }

    CRITICAL_SECTION m_sect;
};

// Interlocked operations, full barriers. Increment and Decrement return the new value, the others the old one.
inline LONG InterlockedExchange(LONG volatile* target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand)
{
    LONG expected = comparand;
    __atomic_compare_exchange_n(destination, &expected, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return expected;
}
inline LONG InterlockedIncrement(LONG volatile* addend)
{
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* addend)
{
    return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value)
{
    return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* destination, PVOID exchange, PVOID comparand)
{
    PVOID expected = comparand;
    __atomic_compare_exchange_n(destination, &expected, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return expected;
}
