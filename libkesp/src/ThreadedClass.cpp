// Thread-owner base class.
#include "libkesp/ThreadedClass.h"

#include <winshim/debug.h>

#include <cstdio>
#include <cstring>

namespace
{
// Time the destructor gives the thread to end after the quit message and the abort event, in ms; after it, the
// destructor reports the thread and goes on waiting, with a reminder at this interval.
constexpr DWORD kEndTimeoutMs = 2000;
constexpr DWORD kReminderMs = 10000;

// Seen on standard error whatever the debug switch, and by a debug sink.
void Report(const char* format, DWORD threadId)
{
    char text[160];
    std::snprintf(text, sizeof text, format, unsigned(threadId));
    OutputDebugStringA(text);
    if (!winshim::IsDebugOutputEnabled())
        std::fwrite(text, 1, std::strlen(text), stderr);
}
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
        // The body runs on this object: it is never freed under a running thread, however long that takes.
        if (WaitForSingleObject(m_hThread, kEndTimeoutMs) == WAIT_TIMEOUT)
        {
            Report("CThreadedClass: thread %u did not stop within 2000 ms; waiting for it to end\n", m_dwThreadId);
            while (WaitForSingleObject(m_hThread, kReminderMs) == WAIT_TIMEOUT)
                Report("CThreadedClass: still waiting for thread %u to end\n", m_dwThreadId);
        }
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
