// Helpers of the job-thread tests: a recording job thread and a gate (with the shared debug capture and poll).
#pragma once

#include "libkesp/OneThread.h"

#include "ThreadTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace onethread_test
{
// Bound for waits that only keep a broken build from hanging.
constexpr DWORD kGuardMs = 15000;

using korvatest::CDebugCapture;
using korvatest::Eventually;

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

// Holds the worker in the completion hook of job nJob: entered opens when it gets there, and it goes on once
// leave opens.
inline void HoldInCompletion(CRecordingThread& worker, int nJob, CGate& entered, CGate& leave)
{
    worker.onPost = [nJob, &entered, &leave](CRecordingThread&, int nDone, DWORD) {
        if (nDone == nJob)
        {
            entered.Open();
            leave.Pass();
        }
    };
}
} // namespace onethread_test
