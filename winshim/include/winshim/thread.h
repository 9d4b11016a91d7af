// Threads of the compatibility layer on pthreads: creation, identity, stored priorities, exit codes, thread
// message queues and thread names. No thread is ever killed: TerminateThread only reports and lets go.
#pragma once
#include "winshim/types.h"

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID parameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u
#define STILL_ACTIVE 259u

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

#ifndef ERROR_INVALID_THREAD_ID
#define ERROR_INVALID_THREAD_ID 1444L
#endif
#ifndef ERROR_NOT_ENOUGH_QUOTA
#define ERROR_NOT_ENOUGH_QUOTA 1816L
#endif

// Starts a thread running start(parameter); its return value becomes the exit code. stackSize 0 takes the
// default. CREATE_SUSPENDED holds the thread before start until ResumeThread. The thread has its message
// queue from the start, so messages posted right after creation are kept. The handle is waitable and is
// signalled when the thread has ended.
WINSHIM_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                                LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
// Previous suspend count; (DWORD)-1 on failure.
WINSHIM_API DWORD ResumeThread(HANDLE thread);
// The calling thread's id: non-zero, unique in the process for the thread's life, never reused.
WINSHIM_API DWORD GetCurrentThreadId();
// Pseudo handle of the calling thread, valid in the calling thread only; needs no CloseHandle.
WINSHIM_API HANDLE GetCurrentThread();
// Priorities are only stored (THREAD_PRIORITY_IDLE .. THREAD_PRIORITY_TIME_CRITICAL, any value in between);
// the scheduler is not asked.
WINSHIM_API BOOL SetThreadPriority(HANDLE thread, int priority);
WINSHIM_API int GetThreadPriority(HANDLE thread);
// STILL_ACTIVE while the thread runs, then its exit code.
WINSHIM_API BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// Ends the calling thread with an exit code by unwinding its stack (destructors run); a catch (...) that
// does not rethrow must not stand between this call and the thread's start.
[[noreturn]] WINSHIM_API void ExitThread(DWORD exitCode);
// Never kills: writes that the thread did not stop in time to the debug output and standard error and lets
// the thread run on, detached from its owner. The exit code is not used; the handle stays unsignalled until
// the thread really ends.
WINSHIM_API BOOL TerminateThread(HANDLE thread, DWORD exitCode);

// Thread messages.
#define WM_NULL 0x0000u
#define WM_QUIT 0x0012u
#define WM_TIMER 0x0113u
#define WM_USER 0x0400u
#define WM_APP 0x8000u
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u

typedef struct tagMSG
{
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *PMSG, *LPMSG;

// Posts to the queue of the thread with this id: FALSE with ERROR_INVALID_THREAD_ID when the thread has no
// queue (it ended, or was not made by CreateThread and has not called GetMessage / PeekMessage yet).
WINSHIM_API BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
inline BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    return PostThreadMessageA(threadId, message, wParam, lParam);
}
// Posts WM_QUIT with the exit code to the calling thread's queue.
WINSHIM_API void PostQuitMessage(int exitCode);
// Waits for the first message of the calling thread's queue within [filterMin, filterMax] (both 0: any;
// WM_QUIT always matches). 0 for WM_QUIT, -1 for a null msg, else non-zero. The window is not used.
WINSHIM_API BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
inline BOOL GetMessage(LPMSG msg, HWND window, UINT filterMin, UINT filterMax)
{
    return GetMessageA(msg, window, filterMin, filterMax);
}
// As GetMessage without waiting: TRUE when a message was there; PM_REMOVE takes it off the queue.
WINSHIM_API BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
inline BOOL PeekMessage(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    return PeekMessageA(msg, window, filterMin, filterMax, removeFlags);
}

namespace winshim
{
// Gives the calling thread a name the system shows (top, gdb); cut to 15 characters.
WINSHIM_API void SetCurrentThreadName(const char* name);
// The same for the thread behind a handle; FALSE when it is not a running thread.
WINSHIM_API BOOL SetThreadName(HANDLE thread, const char* name);
// A real (closable, waitable) handle of the calling thread, also for threads not made by CreateThread; it is
// signalled when the thread ends.
WINSHIM_API HANDLE OpenCurrentThread();
} // namespace winshim
