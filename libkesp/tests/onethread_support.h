// Helpers of the job-thread tests: a recording job thread, a gate and a capture of the debug output.
#pragma once

#include "libkesp/OneThread.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace onethread_test
{
// Bound for waits that only keep a broken build from hanging.
constexpr DWORD kGuardMs = 15000;

inline bool Eventually(const std::function<bool()>& pred, DWORD guardMs = kGuardMs)
{
    const ULONGLONG end = GetTickCount64() + guardMs;
    while (!pred())
    {
        if (GetTickCount64() > end)
            return false;
        Sleep(1);
    }
    return true;
}

// Collects every debug text while it lives.
class CDebugCapture
{
public:
    CDebugCapture()
    {
        winshim::SetDebugSink(&CDebugCapture::Sink, this);
    }
    ~CDebugCapture()
    {
        winshim::SetDebugSink(nullptr, nullptr);
    }
    std::string Text()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_text;
    }
    bool Contains(const std::string& part)
    {
        return Text().find(part) != std::string::npos;
    }

private:
    static void Sink(const char* text, void* context)
    {
        auto* self = static_cast<CDebugCapture*>(context);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_text += text;
    }
    std::mutex m_lock;
    std::string m_text;
};

// A manual-reset event that a test opens to let a job (or hook) go on.
class CGate
{
public:
    CGate() : m_h(CreateEvent(nullptr, TRUE, FALSE, nullptr))
    {
    }
    ~CGate()
    {
        CloseHandle(m_h);
    }
    void Open()
    {
        SetEvent(m_h);
    }
    bool Pass(DWORD guardMs = kGuardMs)
    {
        return WaitForSingleObject(m_h, guardMs) == WAIT_OBJECT_0;
    }
    HANDLE Handle() const
    {
        return m_h;
    }

private:
    HANDLE m_h;
};

// Job thread that records its jobs and completions; the body and the completion hook are set before Init.
class CRecordingThread : public COneThread
{
public:
    struct SPost
    {
        int nJob;
        DWORD dwResult;
        BOOL bIdle; // IsIdle() as the completion hook saw it
    };

    std::function<DWORD(CRecordingThread&, int)> body;
    std::function<void(CRecordingThread&, int, DWORD)> onPost;

    ~CRecordingThread()
    {
        Stop(); // the worker calls into this object: stop it before the members go
    }

    DWORD ThreadJob(int nJob) override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_ran.push_back(nJob);
        }
        return body ? body(*this, nJob) : static_cast<DWORD>(nJob * 10);
    }
    void PostJobProcessing(int nJob, DWORD dwResult) override
    {
        const BOOL bIdle = IsIdle();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_posts.push_back({nJob, dwResult, bIdle});
        }
        if (onPost)
            onPost(*this, nJob, dwResult);
    }

    std::vector<int> Ran()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_ran;
    }
    std::vector<SPost> Posts()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_posts;
    }
    size_t PostCount()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_posts.size();
    }

private:
    std::mutex m_lock;
    std::vector<int> m_ran;
    std::vector<SPost> m_posts;
};
} // namespace onethread_test
