// Mutexes: ownership and recursion, abandonment, names within the process and across processes.
//
// The cross-process cases run this test binary again as a child (WINSHIM_TEST_MUTEX_CHILD=<name>), which
// takes the named mutex, reports "locked" on its standard output and holds the mutex until its standard
// input closes.
#include <windows.h>

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Checks the mutex calls of the Windows API from three sides: threads of one process, several
// handles to one name, and two processes competing for one name. Tests that need a second process
// start it through a holder object, which talks to the child over two pipes: a line from the child
// says the lock is taken, and closing the child's input tells it to end. The child branches off
// during static initialization, so it does not reach the test runner. The fixture points the lock
// folder at a fresh directory before the test body runs, and a child must be started after that to
// see the same files.
extern char** environ;

namespace
{
// Bounds the waits that are expected to succeed, so a broken hand-over shows up as a failed check
// after ten seconds instead of a hang.
constexpr DWORD kGuardMs = 10000;

// Child side: runs before main when the variable is set, and never returns.
struct SChildMode
{
    // In a normal test run the variable is absent and the constructor returns at once. Otherwise
    // each path ends in _exit, and the exit code tells the parent what happened: 2 for no mutex, 3
    // for a failed report, 0 for a normal end.
    SChildMode()
    {
        const char* name = std::getenv("WINSHIM_TEST_MUTEX_CHILD");
        if (name == nullptr)
            return;
        // Created without asking for ownership, so that the wait below does the taking and can
        // block while the parent still holds the mutex. An abandoned result would also count as
        // failure here.
        HANDLE h = CreateMutex(nullptr, FALSE, name);
        if (h == nullptr || WaitForSingleObject(h, kGuardMs) != WAIT_OBJECT_0)
            _exit(2);
        // Written straight to the descriptor because _exit does not flush stdio buffers. The
        // parent expects exactly these 7 bytes.
        if (write(1, "locked\n", 7) != 7)
            _exit(3);
        char c;
        // Blocks until end of file, which comes when the last write end of the pipe is closed.
        // Bytes that arrive before that are ignored.
        while (read(0, &c, 1) > 0)
        {
        }
        _exit(0); // ends without ReleaseMutex: the process end frees the lock
    }
} g_childMode;

// Each test gets its own folder for the lock files (as $XDG_RUNTIME_DIR, which the children inherit), removed
// afterwards.
class ShimMutex : public ::testing::Test
{
protected:
    // Lock files made in this test's folder.
    int LockFileCount()
    {
        int count = 0;
        // A folder that cannot be opened counts as 0 files. Subfolders are not searched.
        if (DIR* dir = opendir(m_dir.c_str()))
        {
            while (dirent* entry = readdir(dir))
                count += std::strstr(entry->d_name, ".lock") != nullptr ? 1 : 0;
            closedir(dir);
        }
        return count;
    }

private:
    // The order of these three members matters: the path is read from the folder object, and the
    // variable is set from the path. Destruction runs backwards, so the environment object goes
    // before the folder.
    korvatest::CTempFolder m_temp{"winshim-mutex-test"};
    const std::string m_dir = m_temp.Path().string();
    korvatest::CScopedEnvironment m_runtimeDir{"XDG_RUNTIME_DIR", m_dir};
};

// The process id keeps parallel test runs apart and the counter keeps calls within one run apart,
// for example "winshim-test-killed-1234-3". A child gets the finished name through its
// environment, since calling this itself would give another one.
std::string UniqueName(const char* what)
{
    static int counter = 0;
    return std::string("winshim-test-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// A child process holding the named mutex.
class CHolder
{
public:
    // Starts the child without waiting for it to take the mutex; callers check Started() and then
    // WaitLocked(). If a step fails, m_pid stays or becomes -1.
    explicit CHolder(const std::string& name)
    {
        int in[2], out[2];
        // Close-on-exec keeps the child from inheriting the parent's pipe ends. If it held a copy
        // of in[1], its own read would not see end of file after Release(). The copies made by
        // dup2 onto 0 and 1 do not carry the flag and survive the exec.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string variable = "WINSHIM_TEST_MUTEX_CHILD=" + name;
        std::vector<char*> env;
        // An inherited setting of the variable is dropped so that the new one is the only entry;
        // 25 is the length of the name including the equals sign.
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "WINSHIM_TEST_MUTEX_CHILD=", 25) != 0)
                env.push_back(*e);
        env.push_back(variable.data());
        env.push_back(nullptr);
        // Resolved in the child before the exec, when it still refers to this same test binary.
        char exe[] = "/proc/self/exe";
        char* argv[] = {exe, nullptr};
        if (posix_spawn(&m_pid, exe, &actions, nullptr, argv, env.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up the child's ends. With out[1] still open here, WaitLocked() would
        // block forever on a child that died without reporting.
        close(in[0]);
        close(out[1]);
        m_toChild = in[1];
        m_fromChild = out[0];
    }
    ~CHolder()
    {
        // Release must come before Reap: the child leaves its read loop on end of file, and
        // waitpid would otherwise wait for a child that is itself waiting.
        Release();
        Reap();
        if (m_fromChild >= 0)
            close(m_fromChild);
    }
    // True once the child reports that it holds the mutex.
    bool WaitLocked()
    {
        char buffer[8] = {};
        size_t got = 0;
        // A pipe may deliver the line in pieces, so reading goes on until 7 bytes are there. End
        // of file or an error means the child ended without the lock. The eighth buffer byte stays
        // zero.
        while (got < 7)
        {
            const ssize_t n = read(m_fromChild, buffer + got, 7 - got);
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        return std::strncmp(buffer, "locked\n", 7) == 0;
    }
    void Release()
    {
        if (m_toChild >= 0)
            close(m_toChild);
        m_toChild = -1;
    }
    void Kill()
    {
        // The check matters because kill with -1 would signal every process the user may reach.
        // m_pid is kept, so Reap() must still follow.
        if (m_pid > 0)
            kill(m_pid, SIGKILL);
    }
    // Returns the raw wait status, not the exit code: 0 for a normal end, 512 for exit code 2. A
    // second call, or one without a child, returns -1 without waiting.
    int Reap()
    {
        int status = -1;
        if (m_pid > 0)
        {
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        return status;
    }
    bool Started() const
    {
        return m_pid > 0;
    }

private:
    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
};

TEST_F(ShimMutex, OwnerMayReenterOthersWaitUntilTheLastRelease)
{
    // Ownership count through the test: 1 from the creation, 2 after the wait, 1 after the first
    // release, 0 after the second. The third release then fails.
    HANDLE m = CreateMutex(nullptr, TRUE, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "recursive for the owner";
    DWORD other = 0;
    std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
    EXPECT_EQ(other, static_cast<DWORD>(WAIT_TIMEOUT));

    BOOL foreignRelease = TRUE;
    DWORD foreignError = 0;
    std::thread([&] {
        foreignRelease = ReleaseMutex(m);
        foreignError = GetLastError();
    }).join();
    EXPECT_FALSE(foreignRelease);
    EXPECT_EQ(foreignError, static_cast<DWORD>(ERROR_NOT_OWNER));

    EXPECT_TRUE(ReleaseMutex(m));
    std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
    EXPECT_EQ(other, static_cast<DWORD>(WAIT_TIMEOUT)) << "taken twice, released once";
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));

    // 0xDEAD marks "no result yet". The loop below leaves once the holder's wait has returned, and
    // the go event then keeps the holder owning the mutex while this thread checks that it is
    // blocked.
    std::atomic<DWORD> result{0xDEAD};
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        result = WaitForSingleObject(m, kGuardMs);
        WaitForSingleObject(go, kGuardMs);
        ReleaseMutex(m);
    });
    while (result.load() == 0xDEADu)
        Sleep(1);
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(m, kGuardMs), WAIT_OBJECT_0) << "handed over on release";
    holder.join();
    ReleaseMutex(m);
    CloseHandle(go);
    CloseHandle(m);
}

TEST_F(ShimMutex, ThreadEndingWhileOwningLeavesItAbandoned)
{
    HANDLE m = CreateMutex(nullptr, FALSE, nullptr);
    std::thread([&] { ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(m, kGuardMs), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(m)) << "the abandoned mutex is now owned by the taker";
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "abandonment is reported once";
    ReleaseMutex(m);

    HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::thread([&] { WaitForSingleObject(m, 0); }).join();
    // The event stays unsignalled at index 0, so the result must name index 1 and carry the
    // abandoned state at the same time.
    HANDLE pair[2] = {e, m};
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, kGuardMs), WAIT_ABANDONED_0 + 1);
    ReleaseMutex(m);
    CloseHandle(e);
    CloseHandle(m);
}

TEST_F(ShimMutex, NamedMutexIsOneObjectInTheProcess)
{
    const std::string name = UniqueName("inproc");
    HANDLE a = CreateMutex(nullptr, TRUE, name.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // Asks for ownership again, but for an existing mutex the request is ignored. The count stays
    // 1, which is why one release through b frees it and the release through a fails.
    HANDLE b = CreateMutex(nullptr, TRUE, name.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

    DWORD other = 0;
    std::thread([&] { other = WaitForSingleObject(b, 0); }).join();
    EXPECT_EQ(other, static_cast<DWORD>(WAIT_TIMEOUT)) << "owned through the first handle";
    EXPECT_TRUE(ReleaseMutex(b)) << "same mutex, same owner";
    EXPECT_FALSE(ReleaseMutex(a)) << "the second creation did not take ownership";
    std::thread([&] {
        other = WaitForSingleObject(b, 0);
        ReleaseMutex(b);
    }).join();
    EXPECT_EQ(other, WAIT_OBJECT_0);
    CloseHandle(a);
    CloseHandle(b);
}

TEST_F(ShimMutex, NamedMutexHeldByAnotherProcessTimesOutUntilThatProcessEnds)
{
    const std::string name = UniqueName("machine");
    CHolder holder(name);
    ASSERT_TRUE(holder.Started());
    ASSERT_TRUE(holder.WaitLocked());

    HANDLE m = CreateMutex(nullptr, FALSE, name.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(LockFileCount(), 1) << "one lock file under $XDG_RUNTIME_DIR, shared with the child";
    EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(m, 300), static_cast<DWORD>(WAIT_TIMEOUT));

    std::atomic<DWORD> result{0xDEAD};
    // This thread takes the mutex and ends without releasing it, so the mutex is still owned when
    // the handle is closed below.
    std::thread waiter([&] { result = WaitForSingleObject(m, 5000 + kGuardMs); });
    Sleep(50);
    EXPECT_EQ(result.load(), 0xDEADu) << "still held by the child";
    holder.Release(); // the child exits without releasing
    waiter.join();
    // The end of another process gives a plain success, unlike the end of an owning thread in this
    // process, which is reported as abandoned.
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    EXPECT_EQ(holder.Reap(), 0);
    CloseHandle(m); // closing while owned frees the lock file too
}

TEST_F(ShimMutex, NamedMutexOfAKilledProcessIsFree)
{
    const std::string name = UniqueName("killed");
    CHolder holder(name);
    ASSERT_TRUE(holder.Started());
    ASSERT_TRUE(holder.WaitLocked());
    HANDLE m = CreateMutex(nullptr, TRUE, name.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "initial ownership held elsewhere";
    EXPECT_FALSE(ReleaseMutex(m)) << "not granted";
    holder.Kill();
    // Waits until the killed process is really gone, so its lock is no longer held when the next
    // wait starts.
    holder.Reap();
    EXPECT_EQ(WaitForSingleObject(m, kGuardMs), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST_F(ShimMutex, NamedMutexHeldHereBlocksAChildUntilReleased)
{
    const std::string name = UniqueName("parent");
    HANDLE m = CreateMutex(nullptr, TRUE, name.c_str());
    ASSERT_NE(m, nullptr);
    CHolder child(name); // waits up to the guard time for the mutex
    ASSERT_TRUE(child.Started());
    // Gives the child time to start and reach its wait. A slower child finds the mutex free and
    // the test goes on the same way.
    Sleep(100);
    ASSERT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(child.WaitLocked()) << "the child got it after the release";
    EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    child.Release();
    EXPECT_EQ(child.Reap(), 0);
    EXPECT_EQ(WaitForSingleObject(m, kGuardMs), WAIT_OBJECT_0);
    ReleaseMutex(m);
    CloseHandle(m);
}
TEST_F(ShimMutex, NamesWithSessionPrefixOrSeparatorsMapToOneSafeLockFile)
{
    // Carries a slash, two dots, a backslash and a space. The name with the Global prefix and the
    // one without must reach the same mutex, and the single file must lie directly in the test's
    // folder.
    const std::string name = UniqueName("odd") + "/..\\x y";
    HANDLE a = CreateMutex(nullptr, FALSE, ("Global\\" + name).c_str());
    ASSERT_NE(a, nullptr);
    HANDLE b = CreateMutex(nullptr, FALSE, name.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(LockFileCount(), 1);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(b));
    CloseHandle(a);
    CloseHandle(b);
}
} // namespace
