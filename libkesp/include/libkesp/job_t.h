// Worker jobs and the scoped lock of the processing and calibration libraries: job_t runs one function at a time
// on a thread of its own and can be waited for, simple_job_t is a thread that runs one function from its
// construction on, and crit_lock_t holds a CXCriticalSection for a scope. Header-only.
#pragma once

#include "libkesp/XCriticalSection.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

class crit_lock_t
{
public:
    explicit crit_lock_t(CXCriticalSection& cs) : m_cs(cs)
    {
        m_cs.Enter();
    }
    ~crit_lock_t()
    {
        m_cs.Leave();
    }
    crit_lock_t(const crit_lock_t&) = delete;
    crit_lock_t& operator=(const crit_lock_t&) = delete;

private:
    CXCriticalSection& m_cs;
};

// A reusable worker. Each job keeps one run thread for its whole life (made at construction), which runs the
// functions handed to execute one at a time; a caller sees it as the thread of every run (get_thread_handle), and
// a priority raised for a run is put back to normal before the run counts as complete.
class job_t
{
public:
    // Throws the platform's last error code as an unsigned int when the run thread cannot be made.
    job_t()
    {
        m_thread = CreateThread(nullptr, 0, &job_t::_thread, this, 0, &m_threadId);
        if (!m_thread)
        {
            OutputDebugString("Insufficient resources to create thread!\n");
            throw static_cast<unsigned int>(GetLastError());
        }
    }

    // Lets a running function finish, then ends the run thread.
    ~job_t()
    {
        wait(INFINITE);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_cv.notify_all();
        if (WaitForSingleObject(m_thread, 1000) != WAIT_OBJECT_0)
        {
            OutputDebugString("Forced thread terminate!\n");
            TerminateThread(m_thread, 0xFFFFFFFFu);
        }
        CloseHandle(m_thread);
        clear_result();
    }

    job_t(const job_t&) = delete;
    job_t& operator=(const job_t&) = delete;

    // Starts one run of f (a callable without arguments returning T) when the job is idle: 0, or -1 when a run
    // is still pending (f is not run then). The test and the start are one step, so of two threads starting the
    // same idle job exactly one succeeds.
    template <class T, class F> int execute(F f)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_busy)
            return -1;
        m_busy = true;
        m_work = [this, f]() mutable { run_and_keep<T>(f); };
        m_cv.notify_all();
        return 0;
    }

    // Waits up to ms milliseconds (INFINITE: without limit) for the current run; true when the job is complete.
    bool wait(unsigned int ms)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (ms == INFINITE)
        {
            m_cv.wait(lock, [this] { return !m_busy; });
            return true;
        }
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_busy; });
    }
    bool is_complete()
    {
        return wait(0);
    }

    // The result of the last finished run; read only after wait returned true. A run that ended with an exception
    // has no result: what it threw is thrown here, as if the function had run on the caller's thread. A job whose
    // last run returned another type (or none) answers a value-initialised T.
    template <class T> T& result()
    {
        if (m_error)
            std::rethrow_exception(m_error);
        if (m_resultType != type_tag<T>())
            keep_result<T>(T());
        return *static_cast<T*>(m_result);
    }

    // True when the last finished run ended with an exception (of any type) instead of returning; read only
    // after wait returned true. error() is what it threw.
    bool failed() const
    {
        return m_error != nullptr;
    }
    std::exception_ptr error() const
    {
        return m_error;
    }

    // The platform handle of the thread that runs the functions (for SetThreadPriority).
    HANDLE get_thread_handle() const
    {
        return m_thread;
    }

    // Called on the run thread after each function; set it only while the job is idle.
    void set_completion_callback(std::function<void()> callback)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_callback = std::move(callback);
    }

private:
    static constexpr std::size_t inline_size = 1024;

    template <class T> static const void* type_tag()
    {
        static const char tag = 0;
        return &tag;
    }

    static DWORD WINAPI _thread(LPVOID parameter)
    {
        static_cast<job_t*>(parameter)->serve();
        return 0;
    }

    void serve()
    {
        for (;;)
        {
            std::function<void()> work, callback;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_cv.wait(lock, [this] { return m_stop || m_work; });
                if (!m_work)
                    return;
                work.swap(m_work);
                callback = m_callback;
            }
            // A run starts without the result and the failure of the one before. Whatever it throws ends the run,
            // not the process: the run counts as failed and keeps what it threw.
            clear_result();
            m_error = nullptr;
            try
            {
                work();
            }
            catch (...)
            {
                m_error = std::current_exception();
                note_failure();
            }
            try
            {
                if (callback)
                    callback();
            }
            catch (...)
            {
                note_failure();
            }
            SetThreadPriority(m_thread, THREAD_PRIORITY_NORMAL);
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_busy = false;
            }
            m_cv.notify_all();
        }
    }

    static void note_failure()
    {
        std::string text = "job_t: the function ended with an exception";
        try
        {
            throw;
        }
        catch (const std::exception& e)
        {
            text += std::string(": ") + e.what();
        }
        catch (...)
        {
        }
        OutputDebugString((text + "\n").c_str());
    }

    template <class T, class F> void run_and_keep(F& f)
    {
        if constexpr (std::is_void<T>::value)
            f();
        else
            keep_result<T>(f());
    }

    template <class T> void keep_result(T&& value)
    {
        using V = typename std::decay<T>::type;
        clear_result();
        if constexpr (sizeof(V) <= inline_size && alignof(V) <= alignof(std::max_align_t))
            m_result = new (m_inline) V(std::forward<T>(value));
        else
        {
            m_heap = new V(std::forward<T>(value));
            m_result = m_heap;
        }
        m_destroy = [](void* p, bool heap) {
            if (heap)
                delete static_cast<V*>(p);
            else
                static_cast<V*>(p)->~V();
        };
        m_resultType = type_tag<V>();
    }

    void clear_result()
    {
        if (m_result)
            m_destroy(m_result, m_heap != nullptr);
        m_result = m_heap = nullptr;
        m_destroy = nullptr;
        m_resultType = nullptr;
    }

    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_busy = false; // from a successful execute until the function (and callback) returned
    bool m_stop = false;
    std::function<void()> m_work;
    std::function<void()> m_callback;

    std::exception_ptr m_error; // what the last run threw; null when it returned
    void* m_result = nullptr;   // into m_inline, or m_heap
    void* m_heap = nullptr;
    void (*m_destroy)(void*, bool) = nullptr;
    const void* m_resultType = nullptr;
    alignas(std::max_align_t) unsigned char m_inline[inline_size] = {};
};

// A thread that runs one function from its construction on.
class simple_job_t
{
public:
    template <class F> explicit simple_job_t(F f) : m_function(std::move(f))
    {
        m_thread = CreateThread(nullptr, 0, &simple_job_t::entry, this, 0, nullptr);
    }
    ~simple_job_t()
    {
        wait(INFINITE);
    }
    simple_job_t(const simple_job_t&) = delete;
    simple_job_t& operator=(const simple_job_t&) = delete;

    // False when the thread could not be made: the function does not run.
    bool started() const
    {
        return m_thread != nullptr;
    }

    // Waits up to ms for the thread to end and then lets its handle go. A wait that runs out keeps the handle,
    // so a later wait (or the destructor) still waits for the function that uses this object.
    void wait(unsigned int ms)
    {
        if (!m_thread)
            return;
        if (WaitForSingleObject(m_thread, ms) == WAIT_OBJECT_0)
        {
            CloseHandle(m_thread);
            m_thread = nullptr;
        }
    }

private:
    static DWORD WINAPI entry(LPVOID parameter)
    {
        static_cast<simple_job_t*>(parameter)->m_function();
        return 0;
    }

    HANDLE m_thread = nullptr;
    std::function<void()> m_function;
};
