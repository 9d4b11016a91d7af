// What the driver adds to a page: a processed 300 dpi colour page of the whole bed (the driver's defaults, white
// reference off) from the emulator, timed from the driver's StartScan to the page it hands back, beside the same
// page through the API alone, timed from aScan to its ImageAvailable report, in the same run against the same
// emulator. The emulator serves its geometric reference record, so the stream processor configures and works on
// the page as on a scanner's.
//
// The driver finds its folders from the running program's path, so the program first copies the runnable tree
// (the driver, the API and its modules, PARAM/) with itself into a temporary folder and runs that copy, with a
// registry of its own pointing the API at the emulator. The copy loads libCorvale.so from its folder with dlopen
// and drives it through its C entries, as a scan program does; after Close it takes the API object from the same
// loaded libKORVA.so and scans the same page with the parameters the driver sets up, setting it up before every
// page as the driver does (timed apart: the API's own time starts at aScan). Each side scans one page first,
// untimed (the driver reads its mode file and sets its motor currents then; not in a brief run, whose one page a
// side is the timed one), and every page lands in a buffer of its own, as the driver's do. Between two pages both
// wait until the scan job's return run is over, untimed, so neither waits for the last page's job inside its timed
// span.
//
// KORVA_BENCH_DRIVER_LOG=FILE keeps the driver's and the API's log there, each line with the milliseconds since
// the run began.
//
// Last line: the driver's time over the API's, and the target.
#include "Corvale/scannerFunctions.h"

#include "KORVA/IKorva.h"

#include "../support/BenchSummary.h"
#include <DriverScanParameters.h>
#include <TempFolder.h>

#include "scuemu/CorvaleGeoRef.h"
#include "scuemu/Emulator.h"

#include <korvabase/LogToFile.h>
#include <winshim/registry.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace korva;
namespace fs = std::filesystem;

namespace
{
constexpr double kTargetRatio = 1.05;
constexpr const char* kTreeVariable = "KORVA_BENCH_DRIVER_TREE";
constexpr const char* kLogVariable = "KORVA_BENCH_DRIVER_LOG";
constexpr const char* kLogName = "driver.log";
constexpr int kJobWaitMs = 120000;

using clock_type = std::chrono::steady_clock;

double SecondsSince(clock_type::time_point t0)
{
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// ---- The starting program: the tree's copy, and the run inside it.

std::string OwnPath()
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).string();
}

int RunInTreeCopy(char** argv)
{
    korvatest::CTempFolder tree("bench-driver-tree");
    for (const auto& entry : fs::directory_iterator(KORVA_BIN_FOLDER))
    {
        const std::string name = entry.path().filename().string();
        if (name == "Pavlin" || name == "scu-emulator")
            continue; // programs of their own, not needed beside the driver
        fs::copy(entry.path(), tree.Path() / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    fs::create_directories(tree.Path() / "Corvale");
    fs::create_directories(tree.Path() / "registry");
    const std::string program = (tree.Path() / "bench_driver_scan").string();
    fs::copy_file(OwnPath(), program);
    const std::string registry = (tree.Path() / "registry").string();
    ::setenv(kTreeVariable, tree.Path().c_str(), 1);
    ::setenv("KORVA_REGISTRY_DIR", registry.c_str(), 1);
    // The API's machine-wide instance lock is this run's own.
    ::setenv("XDG_RUNTIME_DIR", registry.c_str(), 1);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        argv[0] = const_cast<char*>(program.c_str());
        ::execv(program.c_str(), argv);
        _exit(127);
    }
    int status = 0;
    const int rc = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    const fs::path log = tree.Path() / kLogName;
    if (const char* keep = std::getenv(kLogVariable))
    {
        std::error_code ec;
        fs::copy_file(log, keep, fs::copy_options::overwrite_existing, ec);
    }
    if (rc != 0)
    {
        // The end of the log says what went wrong.
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::fprintf(stderr, "bench_driver_scan: the run in the tree's copy failed (%d); the log ends:\n", rc);
        for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
            std::fprintf(stderr, "  %s\n", lines[i].c_str());
    }
    return rc;
}

// ---- Inside the tree's copy.

// Standard error (the driver's and the API's log) into a file, each line with the milliseconds since the start,
// written by a thread of its own. The program's own complaints go to the original standard error.
class CTimedLog
{
public:
    bool Start(const std::string& path)
    {
        m_out = std::fopen(path.c_str(), "w");
        int fds[2];
        if (m_out == nullptr || ::pipe(fds) != 0)
            return false;
        m_console = fdopen(::dup(STDERR_FILENO), "w");
        ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[1]);
        const int in = fds[0];
        FILE* out = m_out;
        const clock_type::time_point t0 = m_t0;
        // Lives until the process ends: the libraries may log to the very last.
        std::thread([in, out, t0] {
            std::string pending;
            char buffer[4096];
            for (;;)
            {
                const ssize_t n = ::read(in, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                pending.append(buffer, size_t(n));
                for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                    std::fprintf(out, "%10.3f %.*s\n", SecondsSince(t0) * 1e3, int(end), pending.c_str());
                std::fflush(out);
            }
        }).detach();
        return true;
    }
    FILE* Console() const
    {
        return m_console != nullptr ? m_console : stdout;
    }
    // A line of the program's own among the libraries' lines.
    void Mark(const char* text)
    {
        const std::string line = std::string("==== ") + text + "\n";
        if (::write(STDERR_FILENO, line.data(), line.size()) < 0)
        {
        }
    }

private:
    clock_type::time_point m_t0 = clock_type::now();
    FILE* m_out = nullptr;
    FILE* m_console = nullptr;
};

CTimedLog g_Log;

// The program's callbacks given to the driver.
std::atomic<int> g_nFinished{0};
int OnFinished(void)
{
    ++g_nFinished;
    return 0;
}
int OnProgress(int)
{
    return 0;
}
int OnError(int)
{
    return 0;
}

// The API's sinks when it is used alone: the time of the page's report and the jobs' ends.
class CApiSinks : public ICompletionEvent, public IProgressEvent, public ILogSink, public ILogMessageSink
{
public:
    // The libraries' log lines, to standard error as the driver writes them.
    void SetLogMessage(const char* msg) override
    {
        SetLogString(msg);
    }
    void ProcessComplete(PROCESS_ID job, DWORD result) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ends.push_back({job, result});
        m_changed.notify_all();
    }
    void ErrorEvent(PROCESS_ID, DWORD) override
    {
    }
    void LiveImageAvailable() override
    {
    }
    void CalImageAvailable() override
    {
    }
    void ScanStart() override
    {
    }
    void ScanComplete() override
    {
    }
    void ImageAvailable(BOOL) override
    {
        const clock_type::time_point now = clock_type::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_image = now;
        ++m_nImages;
        m_changed.notify_all();
    }
    void ProgressEvent(PROCESS_ID, int) override
    {
    }
    void SetLogString(const char* text) override
    {
        std::string line = text != nullptr ? text : "";
        if (line.empty() || line.back() != '\n')
            line += '\n';
        if (::write(STDERR_FILENO, line.data(), line.size()) < 0)
        {
        }
    }

    size_t Ends()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ends.size();
    }
    // Waits for the count-th job end (from 1); its result, or -1 when it did not come.
    long WaitForEnd(size_t count, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_ends.size() >= count; }))
            return -1;
        return long(m_ends[count - 1].second);
    }
    // Waits for the count-th page report; its time.
    bool WaitForImage(int count, int timeoutMs, clock_type::time_point& at)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_nImages >= count; }))
            return false;
        at = m_image;
        return true;
    }
    int Images()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nImages;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<PROCESS_ID, DWORD>> m_ends;
    clock_type::time_point m_image;
    int m_nImages = 0;
};

// The driver's scan parameters for its defaults (colour, speed mode, brightness 0), over the whole bed.
SCAN_PARAM DriverDefaultPage()
{
    return drivertest::DriverScanParameters(true, false, 0, 0.0f, 364.06668f);
}

struct SGeometry
{
    int width = 0, height = 0, channels = 0, pixelpitch = 0, linepitch = 0;
    bool operator==(const SGeometry& o) const
    {
        return width == o.width && height == o.height && channels == o.channels && pixelpitch == o.pixelpitch &&
               linepitch == o.linepitch;
    }
    static SGeometry Of(const IMG& image)
    {
        return {image.width, image.height, image.numColorChannels, image.pixelpitch, image.effLinePitch};
    }
};

class CRig
{
public:
    bool Start()
    {
        const char* folder = std::getenv(kTreeVariable);
        if (folder == nullptr)
            return Fail("no tree");
        m_tree = folder;
        const std::string georef = (m_tree / "georef.bin").string();
        const std::vector<uint8_t> record = scuemu::corvale::DefaultGeoRef();
        std::ofstream(georef, std::ios::binary)
            .write(reinterpret_cast<const char*>(record.data()), std::streamsize(record.size()));
        scuemu::Options options;
        options.basePort = 0;
        options.georefPath = georef;
        options.stream.checksum = false;
        m_emulator = std::make_unique<scuemu::Emulator>(options);
        std::string error;
        if (!m_emulator->Start(&error))
            return Fail(("emulator not started: " + error).c_str());
        reg_key_mock_t key("SOFTWARE\\Quenlodyne\\KORVA", 0);
        const int base = m_emulator->BasePort();
        if (!key.set_string("ScuIpAddress", m_emulator->Address().c_str()) || !key.set_int("ScuBasePort", base) ||
            !key.set_string("BoxIpAddress", "127.0.0.3") || !key.set_int("BoxPort", base + 5))
            return Fail("registry not written");
        m_driver = dlopen((m_tree / "libCorvale.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_driver == nullptr)
            return Fail(dlerror());
        return Bind(m_driver, m_pOpen, "Open") && Bind(m_driver, m_pClose, "Close") &&
               Bind(m_driver, m_pControlOption, "ControlOption") && Bind(m_driver, m_pStartScan, "StartScan") &&
               Bind(m_driver, m_pGetState, "GetState") && Bind(m_driver, m_pSetCallbacks, "SetCallbacks");
    }

    // The driver open, its options set and its first page scanned.
    bool EnsureDriver()
    {
        if (m_bDriverOpen)
            return true;
        if (m_bDriverDone)
            return Fail("the driver was closed already");
        g_Log.Mark("driver: Open");
        if (m_pOpen() != 0)
            return Fail("Open failed");
        m_bDriverOpen = true;
        m_pSetCallbacks(OnFinished, OnProgress, OnError);
        int value = 0;
        const std::pair<int, int> options[] = {
            {PARAM_MODE, SCAN_MODE_COLOR}, {PARAM_RESOLUTION, 300}, {PARAM_WHITE_REFERENCE, 0}, {PARAM_TOP, 0}};
        for (const auto& o : options)
        {
            value = o.second;
            if (m_pControlOption(o.first, &value, true) != 0)
                return Fail("option refused");
        }
        if (m_pControlOption(PARAM_MAX_Y, &value, false) != 0 || m_pControlOption(PARAM_HEIGHT, &value, true) != 0)
            return Fail("height refused");
        if (korvabench::Brief()) // its one page is the timed one
            return true;
        g_Log.Mark("driver: first page");
        double seconds = 0;
        return DriverPage(seconds);
    }

    // One page through the driver: the seconds from StartScan to its return.
    bool DriverPage(double& seconds)
    {
        IMG page{};
        const clock_type::time_point t0 = clock_type::now();
        const int rc = m_pStartScan(&page);
        seconds = SecondsSince(t0);
        g_Log.Mark("driver: page returned");
        if (rc != 0 || page.pImg == nullptr)
        {
            std::free(page.pImg);
            return Fail("StartScan failed");
        }
        m_driverPage = SGeometry::Of(page);
        m_nDriverBytes =
            size_t(page.height) * size_t(page.effLinePitch > 0 ? page.effLinePitch : page.width * page.pixelpitch);
        std::free(page.pImg);
        int state = 0;
        m_pGetState(&state);
        return WaitForReturnRun();
    }

    // The driver closed, the API object up with the driver's page set up, its first page scanned.
    bool EnsureApi()
    {
        if (m_pApi != nullptr)
            return true;
        if (m_bDriverOpen)
        {
            g_Log.Mark("driver: Close");
            m_pClose();
            m_bDriverOpen = false;
            m_bDriverDone = true;
        }
        // libKORVA.so as the driver loaded it.
        m_korva = dlopen((m_tree / "libKORVA.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_korva == nullptr)
            return Fail(dlerror());
        using create_t = IKorva* (*)();
        create_t create = nullptr;
        if (!Bind(m_korva, create, "CreateKorva") || !Bind(m_korva, m_pKill, "KillKorva"))
            return false;
        g_Log.Mark("api: InitApi");
        m_pApi = create();
        if (m_pApi == nullptr)
            return Fail("CreateKorva failed");
        // The log lines go out as in the driver's pages.
        Log.SetLogMessageSink(&m_sinks);
        const std::string conf = m_tree.string() + "/";
        const std::string libs = conf + "libs/";
        SCANNER_DEVICE_INFO info{};
        if (m_pApi->InitApi(FALSE, &info, &m_sinks, &m_sinks, &m_sinks, conf.c_str(), libs.c_str(), 0, 2, nullptr, 0) !=
                0 ||
            m_pApi->aInitScanner() != 0 || m_sinks.WaitForEnd(1, kJobWaitMs) != 0)
            return Fail("the API did not come up");
        // The driver's mode file for this page, as it reads it before its first page.
        if (m_pApi->ReadConfigFile((conf + "PARAM/Corvale.cfg").c_str()) != 0)
            return Fail("mode file not read");
        if (korvabench::Brief())
            return true;
        g_Log.Mark("api: first page");
        double seconds = 0, setup = 0;
        return ApiPage(seconds, setup);
    }

    // One page through the API, set up as the driver sets up each of its pages: the seconds from aScan to the
    // page's report, and apart from them the seconds of the set-up.
    bool ApiPage(double& seconds, double& setupSeconds)
    {
        const SCAN_PARAM p = DriverDefaultPage();
        IMG geometry{};
        const clock_type::time_point s0 = clock_type::now();
        if (m_pApi->SetScanParameter(&p, m_nApiBytes, geometry, FALSE) != 0)
            return Fail("SetScanParameter failed");
        setupSeconds = SecondsSince(s0);
        // (Alone, without the driver's pages before, there is nothing to compare with.)
        if (m_driverPage.width != 0 && !(SGeometry::Of(geometry) == m_driverPage))
            return Fail("the API's page is not the driver's");
        BYTE* page = static_cast<BYTE*>(std::malloc(m_nApiBytes + 256));
        if (page == nullptr)
            return Fail("no memory");
        const size_t ends = m_sinks.Ends();
        const int images = m_sinks.Images();
        const clock_type::time_point t0 = clock_type::now();
        clock_type::time_point at;
        const bool ok = m_pApi->aScan(page, m_nApiBytes) == 0 && m_sinks.WaitForImage(images + 1, kJobWaitMs, at);
        seconds = std::chrono::duration<double>(at - t0).count();
        g_Log.Mark("api: page reported");
        // The job goes on with its return run; the buffer is the caller's again once it has ended.
        const long result = m_sinks.WaitForEnd(ends + 1, kJobWaitMs);
        std::free(page);
        if (!ok || result != 0)
            return Fail("aScan failed");
        return WaitForReturnRun();
    }

    void Stop()
    {
        if (m_bDriverOpen)
            m_pClose();
        m_bDriverOpen = false;
        if (m_pApi != nullptr)
        {
            m_pApi->DeInitApi(FALSE);
            m_pKill(m_pApi);
            m_pApi = nullptr;
            Log.ReleaseLogMessageSink(&m_sinks);
        }
        if (m_emulator)
            m_emulator->Stop();
    }

    size_t Bytes() const
    {
        return m_nDriverBytes;
    }
    const SGeometry& Page() const
    {
        return m_driverPage;
    }

private:
    bool Fail(const char* text)
    {
        std::fprintf(g_Log.Console(), "bench_driver_scan: %s\n", text);
        g_Log.Mark(text);
        return false;
    }
    template <class F> bool Bind(void* library, F& function, const char* name)
    {
        void* symbol = dlsym(library, name);
        if (symbol == nullptr)
            return Fail(name);
        std::memcpy(&function, &symbol, sizeof symbol);
        return true;
    }
    // The scan job ends with the carriage's return run: until the motors stand, and the job's end after it.
    bool WaitForReturnRun()
    {
        const clock_type::time_point t0 = clock_type::now();
        for (bool running = true; running;)
        {
            m_emulator->WithMotors([&](scuemu::CMotorModel& m) { running = m.AnyRunning(); });
            if (SecondsSince(t0) * 1e3 > kJobWaitMs)
                return Fail("the motors do not stop");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The job looks at the motors' stop every 20 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return true;
    }

    fs::path m_tree;
    std::unique_ptr<scuemu::Emulator> m_emulator;
    void* m_driver = nullptr;
    void* m_korva = nullptr;
    OpenFunction m_pOpen = nullptr;
    CloseFunction m_pClose = nullptr;
    ControlOptionFunction m_pControlOption = nullptr;
    StartScanFunction m_pStartScan = nullptr;
    GetStateFunction m_pGetState = nullptr;
    SetCallbackFunction m_pSetCallbacks = nullptr;
    void (*m_pKill)(IKorva*) = nullptr;
    bool m_bDriverOpen = false;
    bool m_bDriverDone = false;
    SGeometry m_driverPage;
    size_t m_nDriverBytes = 0;
    IKorva* m_pApi = nullptr;
    CApiSinks m_sinks;
    size_t m_nApiBytes = 0;
};

CRig* g_pRig = nullptr;
bool g_bRigUp = false;
double g_DriverSeconds = 0.0, g_ApiSeconds = 0.0, g_ApiSetupSeconds = 0.0;
int g_nDriverPages = 0, g_nApiPages = 0;
bool g_bFailed = false;

double Mean(double seconds, int pages)
{
    return pages > 0 ? seconds / pages : 0.0;
}

void BM_DriverPage(benchmark::State& state)
{
    if (!g_bRigUp || !g_pRig->EnsureDriver())
    {
        g_bFailed = true;
        state.SkipWithError("the driver did not scan its first page");
        return;
    }
    for (auto _ : state)
    {
        double seconds = 0.0;
        if (!g_pRig->DriverPage(seconds))
        {
            g_bFailed = true;
            state.SkipWithError("StartScan failed");
            return;
        }
        g_DriverSeconds += seconds;
        ++g_nDriverPages;
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_pRig->Bytes()));
}

void BM_ApiPage(benchmark::State& state)
{
    if (!g_bRigUp || !g_pRig->EnsureApi())
    {
        g_bFailed = true;
        state.SkipWithError("the API did not scan its first page");
        return;
    }
    for (auto _ : state)
    {
        double seconds = 0.0, setup = 0.0;
        if (!g_pRig->ApiPage(seconds, setup))
        {
            g_bFailed = true;
            state.SkipWithError("aScan failed");
            return;
        }
        g_ApiSeconds += seconds;
        g_ApiSetupSeconds += setup;
        ++g_nApiPages;
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_pRig->Bytes()));
    state.counters["driver_ratio"] =
        korvabench::Ratio(Mean(g_DriverSeconds, g_nDriverPages), Mean(g_ApiSeconds, g_nApiPages));
    state.counters["setup_ms"] = Mean(g_ApiSetupSeconds, g_nApiPages) * 1e3;
}

int RunHere(int argc, char** argv)
{
    const fs::path tree = std::getenv(kTreeVariable);
    if (!g_Log.Start((tree / kLogName).string()))
    {
        std::fprintf(stderr, "bench_driver_scan: no log file in %s\n", tree.c_str());
        return 1;
    }
    korvabench::TakeBriefOption(argc, argv);
    CRig rig;
    g_pRig = &rig;
    g_bRigUp = rig.Start();
    benchmark::Initialize(&argc, argv);
    // The driver's pages first: the API object is the driver's until Close.
    for (const auto& b : {std::make_pair("BM_DriverPage", BM_DriverPage), std::make_pair("BM_ApiPage", BM_ApiPage)})
        korvabench::Runs(
            benchmark::RegisterBenchmark(b.first, b.second)->Unit(benchmark::kMillisecond)->UseManualTime(), 3.0);
    korvabench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    rig.Stop();
    g_pRig = nullptr;
    const double driver = Mean(g_DriverSeconds, g_nDriverPages);
    const double api = Mean(g_ApiSeconds, g_nApiPages);
    const SGeometry& page = rig.Page();
    const double setup = Mean(g_ApiSetupSeconds, g_nApiPages);
    std::printf("page %d x %d x %d (%zu bytes), %d pages through the driver, %d through the API\n", page.width,
                page.height, page.channels, rig.Bytes(), g_nDriverPages, g_nApiPages);
    // The driver sets up every page (SetScanParameter) inside StartScan; the API's own time starts at aScan.
    std::printf("API's set-up of the page %.1f ms; driver over set-up and page %.2f\n", setup * 1e3,
                korvabench::Ratio(driver, api + setup));
    std::printf("driver_scan: driver %.1f ms, API %.1f ms, ratio %.2f (target <= %.2f)\n", driver * 1e3, api * 1e3,
                korvabench::Ratio(driver, api), kTargetRatio);
    std::fflush(stdout);
    return g_bRigUp && !g_bFailed && !reporter.failed() ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (std::getenv(kTreeVariable) == nullptr)
        return RunInTreeCopy(argv);
    return RunHere(argc, argv);
}
