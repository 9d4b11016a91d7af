// Job thread stopped while its job ignores the requests: the 40 idle polls of StopJob, the 41 passes of Stop,
// and a worker that outlives its object. These take the full polling time (about 4 and 8 seconds).
#include "support/onethread_support.h"

#include <atomic>

using namespace onethread_test;

namespace
{
TEST(OneThreadStopPolls, StopJobGivesUpAfterFortyPollsAndStopThenEndsTheWorker)
{
    CGate release;
    CRecordingThread worker;
    worker.body = [&](CRecordingThread&, int) -> DWORD {
        release.Pass(); // ignores CheckStopJob
        return 0;
    };
    ASSERT_TRUE(worker.Init("Deaf", 4));
    ASSERT_TRUE(worker.Start(1));
    ASSERT_TRUE(Eventually([&] { return worker.Ran().size() == 1; }));

    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(worker.StopJob(0));
    EXPECT_GE(GetTickCount64() - start, 4000u) << "40 polls of 100 ms";
    EXPECT_TRUE(worker.CheckStopJob());

    release.Open();
    EXPECT_TRUE(worker.Stop());
    EXPECT_EQ(worker.GetThreadHandle(), nullptr);
    EXPECT_EQ(worker.PostCount(), 1u);
}

// The job outlives its object, so it must not touch it: everything it uses is here.
CGate* g_release = nullptr;
std::atomic<bool> g_jobRunning{false};
std::atomic<bool> g_jobReturned{false};

class CDeafThread : public COneThread
{
public:
    // Deliberately no Stop here: the base destructor meets a job that is still running.
    DWORD ThreadJob(int nJob) override
    {
        g_jobRunning = true;
        g_release->Pass(30000);
        g_jobReturned = true;
        return 0;
    }
};

TEST(OneThreadStopPolls, WorkerThatOutlivesItsObjectIsDetachedSafely)
{
    CDebugCapture capture;
    CGate release;
    g_release = &release;
    {
        auto* worker = new CDeafThread;
        ASSERT_TRUE(worker->Init("Orphan", 4));
        ASSERT_TRUE(worker->Start(1));
        ASSERT_TRUE(Eventually([&] { return g_jobRunning.load(); }));
        const ULONGLONG start = GetTickCount64();
        delete worker;
        EXPECT_GE(GetTickCount64() - start, 4000u + 4100u) << "40 idle polls, then 41 passes";
    }
    EXPECT_TRUE(capture.Contains("\n\rSerious error closing thread\n\r"));
    EXPECT_FALSE(capture.Contains("Thread Orphan\n\r"));

    // The job ends later; the worker leaves without calling back into the freed object and its events are
    // still there to be closed.
    release.Open();
    EXPECT_TRUE(Eventually([&] { return capture.Contains("Exception in thread Orphan\n\rThread Orphan\n\r"); }));
    EXPECT_TRUE(g_jobReturned.load());
}
} // namespace
