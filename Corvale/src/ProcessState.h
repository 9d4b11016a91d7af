// CProcessState: what the scanner API's threads report and the driver's own operations wait for: which jobs
// run, whether an image is available, the first error since it was last cleared, a position error and a
// motor-not-normalised error. One lock guards it all; every change wakes the waiters, so a wait ends as soon
// as the event it waits for arrives.
#pragma once

#include <KORVA/KorvaTypes.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

struct PROCESS_STATE
{
    static constexpr int kJobs = korva::PROC_CALIB_2D_SHADING + 1;
    static constexpr size_t kErrorTextSize = 2048;

    bool bTopDown;
    bool bErrorOccured;
    bool bImageReady;
    bool bPositionError;
    bool bMotorNotNormalized;
    bool bDisplayLiveImageInProgress;
    DWORD nLastErrorCode;
    char cLastErrorText[kErrorTextSize];
    bool bProcessState[kJobs];
};

class CProcessState
{
public:
    CProcessState();
    CProcessState(const CProcessState&) = delete;
    CProcessState& operator=(const CProcessState&) = delete;

    void SetRunning(int id);
    void Stop(int id);
    bool IsRunning(int id);
    // Whether any job runs.
    bool AnyRunning();
    // Keeps the first error until ClearError; text may be null. job: the job whose end reported it (-1: none).
    void SetError(const char* text, DWORD code, int job = -1);
    // Clears the error flag, the position-error flag and the stored code; the text stays.
    void ClearError();
    // The error flag; the stored text and code are copied out when asked for.
    bool IsError(std::string* pText, DWORD* pCode);
    void SetImageAvailable(BOOL bTopDown);
    void ClearImageAvailable();
    bool IsImageAvailable(BOOL* pTopDown);
    void SetPositionError(int job = -1);
    bool IsPositionError(); // reading clears it
    void SetMotorNotNormalizedError();
    bool IsMotorNotNormalizedError(); // reading clears it
    void SetDisplayLiveImageInProgress();
    void StopDisplayLiveImageInProgress();
    bool IsDisplayLiveImageInProgress();

    // The outcome of a job's latest start is waiting to be collected: set by SetRunning, cleared by Collected.
    bool IsAwaited(int id);
    void Collected(int id);
    // Collected, when job id has ended without recording an error or a position error of its own.
    void CollectedIfClean(int id);
    // Its waiter gave up on job id's latest start and broke it off: what it records when it ends (the break) is
    // dropped, not left for the next waiter.
    void BrokenOff(int id);
    // ClearError, except what job id itself recorded when it has ended since its latest start and its outcome has
    // not been collected yet: a job that ends before its waiter starts waiting must not lose its error. What
    // another job recorded is cleared as ever: a stale outcome of job id never keeps it.
    void ClearErrorFor(int id);

    // Forgets every job, outcome, error and image: a new API object runs none of the old one's jobs.
    void Forget();

    // Waits (on the driver's clock) until done(state) holds or nMilliSeconds have passed; done()'s last answer.
    // done runs under the lock and must not call back into this object.
    bool WaitFor(const std::function<bool(const PROCESS_STATE&)>& done, unsigned nMilliSeconds);

private:
    static bool ValidId(int id)
    {
        return id >= 0 && id < PROCESS_STATE::kJobs;
    }
    template <class Change> void Update(Change change)
    {
        {
            std::lock_guard<std::mutex> lock(m_sCriticalSection_Korva);
            change(m_sState);
        }
        m_Changed.notify_all();
    }

    PROCESS_STATE m_sState;
    bool m_bAwaited[PROCESS_STATE::kJobs] = {};
    bool m_bBrokenOff[PROCESS_STATE::kJobs] = {};
    int m_nErrorJob = -1;    // the job that recorded the error, -1 none or unknown
    int m_nPositionJob = -1; // the job that reported the position error
    std::mutex m_sCriticalSection_Korva;
    std::condition_variable m_Changed;
};
