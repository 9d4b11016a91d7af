// Thread-owner base class.
#include "libkesp/ThreadedClass.h"

namespace
{
// Time the destructor gives the thread to end after the quit message and the abort event, in ms.
constexpr DWORD kEndTimeoutMs = 2000;
} // namespace

CThreadedClass::CThreadedClass() : m_hThread(nullptr), m_dwThreadId(0), m_dwReserved(0)
{
}

DWORD CThreadedClass::ThreadFunction()
{
    return 0;
}

CThreadedClass::~CThreadedClass()
{
    if (m_dwThreadId != 0)
    {
        // Both ways a body may listen: its message loop and the abort event.
        PostThreadMessage(m_dwThreadId, WM_QUIT, 0, 0);
        m_AbortEvent.Signal();
        if (WaitForSingleObject(m_hThread, kEndTimeoutMs) != WAIT_OBJECT_0)
            TerminateThread(m_hThread, 0xFFFFFFFFu); // reports and lets the thread run on, detached
        CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
}

void CThreadedClass::Abort()
{
    m_AbortEvent.Signal();
}

bool CThreadedClass::StartThread()
{
    if (m_dwThreadId != 0)
        return false;
    m_hThread = CreateThread(nullptr, 0, ThreadProc, this, 0, &m_dwThreadId);
    return m_hThread != nullptr;
}

bool CThreadedClass::IsAbort()
{
    return m_AbortEvent.Wait(0);
}

BOOL CThreadedClass::PostMsg(UINT nMessage, WPARAM wParam, LPARAM lParam)
{
    return PostThreadMessage(m_dwThreadId, nMessage, wParam, lParam);
}

DWORD WINAPI CThreadedClass::ThreadProc(LPVOID pParam)
{
    return static_cast<CThreadedClass*>(pParam)->ThreadFunction();
}
