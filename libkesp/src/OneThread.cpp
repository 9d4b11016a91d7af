// Worker-thread base class.
//
// The owner and the worker share one state block (events, idle flag, job slot, waiting queue) under one lock.
// The worker holds its own reference to the block, so a worker that outlives its owner (a job that ignored
// every stop request) still finds its events open and never touches the owner again.
#include "libkesp/OneThread.h"

#include <cstdio>
#include <cxxabi.h>
#include <deque>
#include <mutex>

struct COneThread::SShared
{
    std::mutex lock;
    THREAD_INFO info;
    HANDLE hThread = nullptr; // null while no worker exists
    DWORD dwThreadId = 0;
    unsigned nGeneration = 0; // counts the workers made by Init
    HANDLE hStopEvent = nullptr;
    HANDLE hStartEvent = nullptr;
    HANDLE hStopJobEvent = nullptr;
    BOOL bIdle = TRUE;
    bool bJobPending = false; // a job was accepted and the worker has not taken it yet
    int nJob = 0;
    std::deque<int> queue;
    bool bDraining = false; // someone is starting the queue's oldest job

    ~SShared()
    {
        for (HANDLE event : {hStopEvent, hStartEvent, hStopJobEvent})
        {
            if (event != nullptr)
                CloseHandle(event);
        }
    }
};

struct COneThread::SWorkerStart
{
    std::shared_ptr<SShared> pShared;
    unsigned nGeneration;
};

COneThread::COneThread() : m_pShared(std::make_shared<SShared>())
{
    SShared& s = *m_pShared;
    s.hStopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    s.hStartEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    s.hStopJobEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (s.hStopEvent == nullptr || s.hStartEvent == nullptr || s.hStopJobEvent == nullptr)
    {
        OutputDebugString("Error creating Events");
        throw static_cast<unsigned int>(0xaffe0001u); // the shared block closes what was made
    }
    m_hStopEvent = s.hStopEvent;
    m_hStartEvent = s.hStartEvent;
    m_hStopJobEvent = s.hStopJobEvent;
}

COneThread::~COneThread()
{
    if (!Stop())
        OutputDebugString("\n\rSerious error closing thread\n\r");
    // A worker still running from here on leaves at its next step without calling back.
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    m_pShared->info.pOwner = nullptr;
}

BOOL COneThread::Init(const char* szName, DWORD dwPriority)
{
    SShared& s = *m_pShared;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        if (!s.bIdle)
            return FALSE;
    }
    ResetEvent(m_hStopEvent);
    ResetEvent(m_hStopJobEvent);

    HANDLE hThread = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        if (s.hThread != nullptr)
            return FALSE;
        s.info.pOwner = this;
        s.info.strName = szName != nullptr ? szName : "";
        auto* start = new SWorkerStart{m_pShared, ++s.nGeneration};
        hThread = CreateThread(nullptr, 0, ThreadProc, start, 0, &s.dwThreadId);
        if (hThread == nullptr)
        {
            delete start;
            return FALSE;
        }
        s.hThread = hThread;
    }
    return SetThreadPriority(hThread, static_cast<int>(dwPriority));
}

BOOL COneThread::Start(int nJob)
{
    SShared& s = *m_pShared;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        if (s.hThread != nullptr)
        {
            // Accepting is one step under the lock: a second Start before the worker has taken this job
            // finds it pending and is refused, so no accepted job number is overwritten.
            if (!s.bIdle || s.bJobPending)
                return FALSE;
            s.nJob = nJob;
            s.bJobPending = true;
            ResetEvent(s.hStopJobEvent);
            SetEvent(s.hStartEvent);
            return TRUE;
        }
    }
    OutputDebugString("COneThread not initialized!");
    return FALSE;
}

BOOL COneThread::StartQueued(int nJob)
{
    SShared& s = *m_pShared;
    bool bInitialized = false;
    bool bQueued = false;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        bInitialized = s.hThread != nullptr;
        if (bInitialized && !s.queue.empty())
        {
            s.queue.push_back(nJob); // behind the jobs that wait already
            bQueued = true;
        }
    }
    if (!bInitialized)
    {
        OutputDebugString("COneThread not initialized!");
        return FALSE;
    }
    if (!bQueued)
    {
        if (Start(nJob))
            return TRUE;
        std::lock_guard<std::mutex> lock(s.lock);
        s.queue.push_back(nJob);
    }
    // The worker drains the queue only after a job; when it went idle between the refusal and the append,
    // nobody else would start this job.
    StartFromQueue(s, false);
    return TRUE;
}

BOOL COneThread::StopJob(DWORD dwTimeout)
{
    if (GetThreadHandle() == nullptr)
        return TRUE;
    SetEvent(m_hStopJobEvent);
    for (int nPoll = 0; nPoll < 40; ++nPoll)
    {
        if (IsIdle())
            return TRUE;
        Sleep(100);
    }
    return FALSE;
}

void COneThread::PreJobProcessing(int nJob)
{
}

void COneThread::PostJobProcessing(int nJob, DWORD dwResult)
{
}

BOOL COneThread::IsIdle()
{
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    return (m_pShared->bIdle && !m_pShared->bJobPending) ? TRUE : FALSE;
}

BOOL COneThread::CheckStopJob()
{
    if (WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0)
        return TRUE;
    return WaitForSingleObject(m_hStopJobEvent, 0) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

void COneThread::SetStop()
{
    SetEvent(m_hStopJobEvent);
    SetEvent(m_hStopEvent);
}

BOOL COneThread::Stop()
{
    StopJob(0xFFFFFFFFu);
    for (int nPass = 1; nPass <= 41; ++nPass)
    {
        SetEvent(m_hStopEvent);
        Sleep(100);
        if (GetThreadHandle() == nullptr)
            return nPass <= 40 ? TRUE : FALSE;
    }
    return FALSE;
}

HANDLE COneThread::GetThreadHandle() const
{
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    return m_pShared->hThread;
}

int COneThread::GetJobId() const
{
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    return m_pShared->nJob;
}

DWORD WINAPI COneThread::ThreadProc(LPVOID pParam)
{
    std::unique_ptr<SWorkerStart> start(static_cast<SWorkerStart*>(pParam));
    std::string strName;
    {
        std::lock_guard<std::mutex> lock(start->pShared->lock);
        strName = start->pShared->info.strName;
    }
    if (!strName.empty())
        winshim::SetCurrentThreadName(strName.c_str());
    std::printf("Thread %s created.\n", strName.c_str());
    std::fflush(stdout);
    return Run(start->pShared, start->nGeneration);
}

DWORD COneThread::Run(const std::shared_ptr<SShared>& pShared, unsigned nGeneration)
{
    SShared& s = *pShared;
    const HANDLE objects[2] = {s.hStopEvent, s.hStartEvent}; // stop first: a pending stop wins over a start

    // Leaving the loop, by a stop or an exception: report, then give up the handle, so that a Stop that sees
    // the handle null finds the worker's messages written.
    auto finish = [&s, nGeneration]() {
        std::string strName;
        {
            std::lock_guard<std::mutex> lock(s.lock);
            strName = s.info.strName;
        }
        const std::string strLineEnd = strName.empty() ? std::string() : strName + "\n\r";
        OutputDebugString(("Exception in thread " + strLineEnd).c_str());
        OutputDebugString(("Thread " + strLineEnd).c_str());
        HANDLE hThread = nullptr;
        {
            std::lock_guard<std::mutex> lock(s.lock);
            if (s.nGeneration == nGeneration)
            {
                hThread = s.hThread;
                s.hThread = nullptr;
            }
        }
        if (hThread != nullptr)
            CloseHandle(hThread); // the thread object lives on until this thread has ended
    };

    try
    {
        for (;;)
        {
            {
                std::lock_guard<std::mutex> lock(s.lock);
                s.bIdle = TRUE;
            }
            const DWORD dwWait = WaitForMultipleObjects(2, objects, FALSE, INFINITE);
            if (dwWait == WAIT_OBJECT_0)
            {
                std::lock_guard<std::mutex> lock(s.lock);
                s.bIdle = TRUE;
                s.bJobPending = false; // a start that lost against the stop is dropped, not run later
                ResetEvent(s.hStartEvent);
                break;
            }
            if (dwWait == WAIT_OBJECT_0 + 1)
            {
                COneThread* pOwner = nullptr;
                int nJob = 0;
                {
                    std::lock_guard<std::mutex> lock(s.lock);
                    pOwner = s.info.pOwner;
                    s.bJobPending = false;
                    if (pOwner == nullptr)
                        break;
                    s.bIdle = FALSE;
                    nJob = s.nJob;
                }
                ResetEvent(s.hStartEvent);
                // The job number is taken once: a job started from another thread once the idle flag is set
                // again must not change what PostJobProcessing is told.
                pOwner->PreJobProcessing(nJob);
                const DWORD dwResult = pOwner->ThreadJob(nJob);
                {
                    std::lock_guard<std::mutex> lock(s.lock);
                    s.bIdle = TRUE;
                    pOwner = s.info.pOwner;
                }
                if (pOwner == nullptr)
                    break; // the owner was destroyed while the job ran
                pOwner->PostJobProcessing(nJob, dwResult);
                ProcessQueue(s);
                continue;
            }
            OutputDebugString("Unexpected behaviour in COneThread::Run\n");
            {
                std::lock_guard<std::mutex> lock(s.lock);
                s.bIdle = TRUE;
            }
            Sleep(100); // a wait that keeps failing must not spin
        }
    }
    catch (abi::__forced_unwind&)
    {
        finish(); // ExitThread from a job body: the thread ends, the object is told
        throw;
    }
    catch (...)
    {
    }
    finish();
    return 0;
}

void COneThread::ProcessQueue(SShared& shared)
{
    StartFromQueue(shared, true);
}

bool COneThread::StartFromQueue(SShared& shared, bool bReport)
{
    bool bFirst = true;
    for (;;)
    {
        COneThread* pOwner = nullptr;
        int nJob = 0;
        {
            std::lock_guard<std::mutex> lock(shared.lock);
            if (shared.bDraining || shared.queue.empty())
                return !bFirst;
            // After a start the worker drains the rest itself, unless it is already idle again.
            if (!bFirst && (!shared.bIdle || shared.bJobPending))
                return true;
            pOwner = shared.info.pOwner;
            if (pOwner == nullptr)
                return !bFirst;
            shared.bDraining = true;
            nJob = shared.queue.front();
        }
        const BOOL bStarted = pOwner->Start(nJob);
        {
            std::lock_guard<std::mutex> lock(shared.lock);
            if (bStarted)
                shared.queue.pop_front();
            shared.bDraining = false;
        }
        if (!bStarted)
        {
            if (bReport && bFirst)
                OutputDebugString("COneThread:: Error starting queued job\n");
            return !bFirst;
        }
        bFirst = false;
    }
}
