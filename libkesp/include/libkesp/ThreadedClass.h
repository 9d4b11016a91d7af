// Thread-owner base class: at most one thread per object, running the virtual ThreadFunction once. The body
// polls IsAbort (or reads its thread messages) to learn that it should stop; a subclass must have made its
// thread end before its own destructor finishes, since the base destructor runs after the subclass is gone.
#pragma once

#include "libkesp/XEvent.h"
#include "libkesp/kesp_export.h"

#include <windows.h>

class KESP_API CThreadedClass
{
public:
    CThreadedClass();

    // The thread body; its result is the thread's exit code. The base returns 0 at once.
    virtual DWORD ThreadFunction();
    // When a thread was started: signals the abort event and posts WM_QUIT to it, then waits for it to end. A
    // thread that has not ended after 2000 ms is reported and waited for further: it is never killed, and the
    // object is never freed under it.
    virtual ~CThreadedClass();
    // Signals the abort event.
    virtual void Abort();

    CThreadedClass(const CThreadedClass&) = delete;
    CThreadedClass& operator=(const CThreadedClass&) = delete;

    // Creates the thread once in the object's life; false when one was created before or creation fails.
    bool StartThread();
    // The abort event is signalled (zero time-out test).
    bool IsAbort();
    // Posts a thread message to the object's thread; the platform's result.
    BOOL PostMsg(UINT nMessage, WPARAM wParam, LPARAM lParam);

    // Handle of the thread; null before StartThread.
    HANDLE GetThread() const
    {
        return m_hThread;
    }

protected:
    static DWORD WINAPI ThreadProc(LPVOID pParam);

    HANDLE m_hThread;
    DWORD m_dwThreadId; // non-zero once a thread was created
    DWORD m_dwReserved; // not used
    CXEvent m_AbortEvent;
};
