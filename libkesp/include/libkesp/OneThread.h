// Worker-thread base class: one worker thread per object that sleeps until it is given a job number, runs
// that job through PreJobProcessing / ThreadJob / PostJobProcessing and goes back to sleep. Job numbers mean
// whatever the subclass says.
//
// Usage: construct, Init(name, priority) once, then Start / StartQueued / StopJob / IsIdle from the owning
// thread; job bodies poll CheckStopJob; end with Stop. A subclass must call Stop in its own destructor when a
// job may still be running then: the worker calls the subclass's virtual operations, which are gone once the
// base destructor runs.
#pragma once

#include "libkesp/kesp_export.h"

#include <windows.h>

#include <memory>
#include <string>

class KESP_API COneThread
{
public:
    // The record handed to the worker thread's entry.
    struct THREAD_INFO
    {
        COneThread* pOwner = nullptr; // whose Run the worker executes; null once the owner is destroyed
        std::string strName;          // thread name, empty until Init
    };

    // Creates the stop (manual reset), start (auto reset) and stop-job (manual reset) events. Throws the bare
    // unsigned int 0xaffe0001 when an event cannot be created.
    COneThread();

    COneThread(const COneThread&) = delete;
    COneThread& operator=(const COneThread&) = delete;

    // Accepts a job when the worker exists and is idle with no other job waiting to be taken. A second Start
    // before the worker has taken the first job is refused like a Start while busy.
    virtual BOOL Start(int nJob);
    // Start, or append the job to the waiting queue when the worker is busy; jobs queued earlier run first.
    // TRUE whenever the worker exists.
    virtual BOOL StartQueued(int nJob);
    // Signals the stop-job event and polls the idle flag 40 times at 100 ms. The argument is not used.
    virtual BOOL StopJob(DWORD dwTimeout);
    // The job body, on the worker thread; its result goes to PostJobProcessing.
    virtual DWORD ThreadJob(int nJob) = 0;
    // On the worker, before ThreadJob.
    virtual void PreJobProcessing(int nJob);
    // On the worker, after ThreadJob, with the idle flag already set again: it may start the next job.
    virtual void PostJobProcessing(int nJob, DWORD dwResult);
    // Stops the worker (Stop). A worker that does not end in time is left running on its own, detached from
    // this object: it never touches the object again and the events stay open until it has ended. Declared
    // after the six operations above so that they keep their slots.
    virtual ~COneThread();

    // Creates the worker thread with the given name and priority. FALSE when a job runs, a worker exists
    // already, the thread cannot be created or the priority cannot be set (the worker runs all the same).
    BOOL Init(const char* szName, DWORD dwPriority);
    // TRUE while no job runs and none is waiting to be taken by the worker.
    BOOL IsIdle();
    // Non-blocking test for job bodies: the stop event or the stop-job event is signalled.
    BOOL CheckStopJob();
    // Signals the stop-job and the stop event without waiting.
    void SetStop();
    // StopJob, then signals the stop event and polls up to 41 times at 100 ms for the worker to end. TRUE when
    // it ended within 40 polls. Never ends the thread by force.
    BOOL Stop();

    // Stop-job event (manual reset), for job bodies that wait on it together with other objects.
    HANDLE GetThreadJobStopEvent() const
    {
        return m_hStopJobEvent;
    }
    // Handle of the worker thread; null while no worker exists.
    HANDLE GetThreadHandle() const;
    // The job that was last accepted; 0 before the first one.
    int GetJobId() const;

private:
    struct SShared;
    struct SWorkerStart;

    // Thread entry; the argument is the worker's start record (SWorkerStart), which the worker deletes.
    static DWORD WINAPI ThreadProc(LPVOID pParam);
    // Worker loop; returns 0. Works on the shared state only, so it stays sound after the owner is gone.
    static DWORD Run(const std::shared_ptr<SShared>& pShared, unsigned nGeneration);
    // After each job: starts the oldest queued job, which stays queued when Start refuses it.
    static void ProcessQueue(SShared& shared);
    // Starts the oldest queued job when the worker is idle; bReport writes the refusal to the debug output.
    static bool StartFromQueue(SShared& shared, bool bReport);

    // State shared with the worker thread; it outlives this object while a detached worker still runs.
    std::shared_ptr<SShared> m_pShared;
    HANDLE m_hStopEvent;
    HANDLE m_hStartEvent;
    HANDLE m_hStopJobEvent;
};
