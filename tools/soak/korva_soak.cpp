// korva-soak: many scans in a row through the driver's C interface, loaded as the scan program loads it (libCorvale.so
// beside this program, bound by name), against one SCU emulator on loopback whose faults change from scan to scan
// (--chaos). The clean page of each mode, scanned before the faults, is first held against the chart the emulator
// drew for it (--page-dump; the size, the place, the registration of the channels and the grey levels, as the
// driver's tests hold their pages: tests/support/ChartCheck.h), so that a fault every scan of a mode shares does not
// pass as good. After every scan the page is held against the clean page of its mode: equal byte for byte, or the
// driver reported the scan failed, or (see Repaired) it differs only where the packets of its own CHAOS line were
// lost for good. A page that differs otherwise and was reported good is a wrong page: the soak stops
// there and keeps the page, the reference, the emulator's transcript and the scan's log. It also watches the
// process: resident memory, threads and descriptors must come back to what they were after scan 20.
//
//   korva-soak [--scans N] [--seed S] [--rate R] [--time-factor F] [--top-mm MM] [--height-mm MM] [--box 0|1]
//              [--work DIR] [--emulator PATH] [--emulator-arg ARG]... [--base-port P] [--white-reference 0|1]
//              [--keep-going] [--scu-address A] [--box-address A]
//
// The window (--top-mm, --height-mm, below the page's top) must hold enough of the chart to judge a page by: the
// checkerboard (--top-mm 150 --height-mm 30 holds three rows of it) or more. --emulator-arg hands an option to the
// emulator (a shared fault for the soak to find: --emulator-arg --smc0-barrier --emulator-arg 60).
//
// Every address is a loopback one (the SCU on 127.0.0.2, the box on 127.0.0.3 unless told otherwise, and any other
// address is refused); the link settings are written into the soak's own registry folder
// (KORVA_REGISTRY_DIR=DIR/registry).
#include "ChaosTranscript.h"

#include "ChartCheck.h"
#include "Corvale/scannerFunctions.h"

#include <winshim/registry.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
constexpr const char* kScuAddress = "127.0.0.2"; // the emulator's, unless --scu-address says otherwise
constexpr const char* kBoxAddress = "127.0.0.3"; // its packet-buffer box's
constexpr int kResetEvery = 50;                  // Reset and Close / Open after every 50th scan
constexpr int kRestartEvery = 200;               // the emulator restarted (same flash file) every 200 scans,
constexpr int kRestartOffset = 100;              // half-way between two Close / Open, so the driver meets it open
constexpr int kBaselineScan = 20;                // resources are measured after this scan and at the end
constexpr double kRssGrowthMiB = 8.0;            // allowed growth after the baseline
constexpr int kKeptFailureLogs = 50;             // the driver's logs of that many failed scans are kept
constexpr int kChaosLineWaitMs = 5000;           // for a scan's CHAOS line being written

struct SOptions
{
    int scans = 1000;
    unsigned long long seed = 1;
    double rate = 0.3;
    double timeFactor = 20.0;
    int topMm = 0;
    int heightMm = 0; // 0: the driver's whole bed
    bool box = true;
    bool whiteReference = false;
    bool keepGoing = false;
    std::string work;
    std::string emulator;
    std::vector<std::string> emulatorArgs; // --emulator-arg
    std::string scuAddress = kScuAddress;  // loopback only
    std::string boxAddress = kBoxAddress;
    int basePort = 0;
};

std::string ProgramFolder()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = '\0';
    std::string p(path);
    return p.substr(0, p.rfind('/'));
}

bool IsLoopback(const std::string& address)
{
    in_addr a{};
    return inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// ---- the process's own resources ----

struct SResources
{
    double rssMiB = 0;
    int threads = 0;
    int fds = 0;
};

// Resident memory is measured once the allocator has given back what is free at the top of its heaps: a leak stays,
// free memory the allocator merely keeps does not count.
SResources Measure()
{
    malloc_trim(0);
    SResources r;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
    {
        if (line.rfind("VmRSS:", 0) == 0)
            r.rssMiB = std::atof(line.c_str() + 6) / 1024.0;
        else if (line.rfind("Threads:", 0) == 0)
            r.threads = std::atoi(line.c_str() + 8);
    }
    if (DIR* d = opendir("/proc/self/fd"))
    {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++r.fds;
        closedir(d);
        --r.fds; // the directory's own descriptor
    }
    return r;
}

// ---- the emulator, a child process ----

class CEmulator
{
public:
    CEmulator(const SOptions& o, std::string folder) : m_Options(o), m_Folder(std::move(folder))
    {
    }
    ~CEmulator()
    {
        Stop();
    }
    // Starts it (with chaos drawn from seed when chaos): false when it did not come up.
    bool Start(bool chaos, unsigned long long seed, int run)
    {
        const std::string transcript = Transcript(run);
        std::vector<std::string> args = {m_Options.emulator,
                                         "--address",
                                         m_Options.scuAddress,
                                         "--base-port",
                                         std::to_string(m_nBasePort),
                                         "--transcript",
                                         transcript,
                                         "--flash",
                                         m_Folder + "/flash.bin",
                                         "--page",
                                         "chart",
                                         "--time-factor",
                                         std::to_string(m_Options.timeFactor)};
        if (m_Options.box)
        {
            args.insert(args.end(), {"--box-address", m_Options.boxAddress, "--box-port", std::to_string(m_nBoxPort)});
        }
        if (chaos)
        {
            char text[64];
            std::snprintf(text, sizeof text, "%llu,%g", seed, m_Options.rate);
            args.insert(args.end(), {"--chaos", text});
        }
        else // the clean run draws each page for the soak to hold the clean pages against
            args.insert(args.end(), {"--page-dump", PageDump()});
        args.insert(args.end(), m_Options.emulatorArgs.begin(), m_Options.emulatorArgs.end());
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        const std::string log = m_Folder + "/emulator.log";
        m_nPid = fork();
        if (m_nPid == 0)
        {
            // The emulator ends with the soak, however the soak ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], STDOUT_FILENO);
            const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (err >= 0)
                dup2(err, STDERR_FILENO);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        if (m_nPid < 0)
        {
            close(out[0]);
            return false;
        }
        // "scu-emulator: device type 15000 on 127.0.0.2, base port 12345 ..." and, in box mode, the box's port.
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int lines = 0;
        while (lines < (m_Options.box ? 2 : 1) && std::chrono::steady_clock::now() < deadline)
        {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            char c = 0;
            if (read(out[0], &c, 1) != 1)
                break;
            text += c;
            if (c == '\n')
                ++lines;
        }
        close(out[0]);
        unsigned base = 0, box = 0;
        const size_t at = text.find("base port ");
        if (at == std::string::npos || std::sscanf(text.c_str() + at, "base port %u", &base) != 1)
        {
            std::fprintf(stderr, "korva-soak: the emulator did not come up: %s\n", text.c_str());
            Stop();
            return false;
        }
        const size_t boxAt = text.find(", port ");
        if (m_Options.box && (boxAt == std::string::npos || std::sscanf(text.c_str() + boxAt, ", port %u", &box) != 1))
        {
            Stop();
            return false;
        }
        m_nBasePort = static_cast<int>(base);
        m_nBoxPort = static_cast<int>(box);
        m_nRun = run;
        return true;
    }
    void Stop()
    {
        if (m_nPid <= 0)
            return;
        kill(m_nPid, SIGTERM);
        for (int i = 0; i < 1000; ++i)
        {
            if (waitpid(m_nPid, nullptr, WNOHANG) == m_nPid)
            {
                m_nPid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(m_nPid, SIGKILL);
        waitpid(m_nPid, nullptr, 0);
        m_nPid = -1;
    }
    int BasePort() const
    {
        return m_nBasePort;
    }
    int BoxPort() const
    {
        return m_nBoxPort;
    }
    void SetBasePort(int port)
    {
        m_nBasePort = port;
    }
    std::string Transcript(int run) const
    {
        return m_Folder + "/transcript." + std::to_string(run) + ".txt";
    }
    std::string Transcript() const
    {
        return Transcript(m_nRun);
    }
    std::string PageDump() const
    {
        return m_Folder + "/drawn.pnm";
    }

private:
    const SOptions& m_Options;
    std::string m_Folder;
    pid_t m_nPid = -1;
    int m_nBasePort = 0;
    int m_nBoxPort = 0;
    int m_nRun = 0;
};

// ---- pages ----

struct SPage
{
    int width = 0, height = 0, channels = 0;
    bool topDown = true;
    std::vector<unsigned char> rows; // width x channels bytes a row, no padding
};

SPage Copy(const IMG& img)
{
    SPage p;
    p.width = img.width;
    p.height = img.height;
    p.channels = img.numColorChannels;
    p.topDown = img.bTopDown != FALSE;
    const size_t line = size_t(img.width) * size_t(img.numColorChannels);
    const size_t pitch = img.effLinePitch > 0 ? size_t(img.effLinePitch) : line;
    p.rows.resize(line * size_t(std::max(0, img.height)));
    for (int y = 0; y < img.height; ++y)
        std::memcpy(p.rows.data() + size_t(y) * line, img.pImg + size_t(y) * pitch, line);
    return p;
}

bool WritePnm(const SPage& p, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    out << (p.channels == 3 ? "P6\n" : "P5\n") << p.width << " " << p.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(p.rows.data()), static_cast<std::streamsize>(p.rows.size()));
    return bool(out);
}

// Rows of page that differ from reference; every row when the geometry differs.
std::vector<int> DifferingRows(const IMG& page, const SPage& reference)
{
    std::vector<int> rows;
    if (page.width != reference.width || page.height != reference.height ||
        page.numColorChannels != reference.channels || (page.bTopDown != FALSE) != reference.topDown)
    {
        for (int y = 0; y < std::max(page.height, reference.height); ++y)
            rows.push_back(y);
        return rows;
    }
    const size_t line = size_t(page.width) * size_t(page.numColorChannels);
    const size_t pitch = page.effLinePitch > 0 ? size_t(page.effLinePitch) : line;
    for (int y = 0; y < page.height; ++y)
        if (std::memcmp(page.pImg + size_t(y) * pitch, reference.rows.data() + size_t(y) * line, line) != 0)
            rows.push_back(y);
    return rows;
}

// ---- the driver ----

struct SDriver
{
    void* library = nullptr;
    OpenFunction Open = nullptr;
    CloseFunction Close = nullptr;
    ControlOptionFunction ControlOption = nullptr;
    StartScanFunction StartScan = nullptr;
    GetStateFunction GetState = nullptr;
    ResetFunction Reset = nullptr;
    SetCallbackFunction SetCallbacks = nullptr;
};

int OnFinished()
{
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

template <class F> void Bind(void* library, F& f, const char* name)
{
    void* symbol = dlsym(library, name);
    std::memcpy(&f, &symbol, sizeof symbol);
}

bool Load(SDriver& d)
{
    const std::string path = ProgramFolder() + "/libCorvale.so";
    d.library = dlopen(path.c_str(), RTLD_LAZY);
    if (d.library == nullptr)
    {
        std::fprintf(stderr, "korva-soak: %s\n", dlerror());
        return false;
    }
    Bind(d.library, d.Open, "Open");
    Bind(d.library, d.Close, "Close");
    Bind(d.library, d.ControlOption, "ControlOption");
    Bind(d.library, d.StartScan, "StartScan");
    Bind(d.library, d.GetState, "GetState");
    Bind(d.library, d.Reset, "Reset");
    Bind(d.library, d.SetCallbacks, "SetCallbacks");
    return d.Open && d.Close && d.ControlOption && d.StartScan && d.GetState && d.Reset && d.SetCallbacks;
}

struct SMode
{
    const char* name;
    int mode; // 6 colour, 3 grey
    int quality;
};
// Scan n (from 0) alternates colour and grey, and every second pair speed and quality.
const SMode kModes[4] = {
    {"colour-speed", 6, 0}, {"grey-speed", 3, 0}, {"colour-quality", 6, 1}, {"grey-quality", 3, 1}};

const SMode& ModeOf(int n)
{
    return kModes[(n % 2) + 2 * ((n / 2) % 2)];
}

class CSoak
{
public:
    explicit CSoak(SOptions o) : m_Options(std::move(o)), m_Emulator(m_Options, m_Options.work)
    {
    }
    int Run();

private:
    bool WriteLinkSettings();
    bool OpenDriver();
    void SetMode(const SMode& mode);
    // One scan: its result code, the page (freed here) compared when cmp; time in seconds.
    int Scan(const SMode& mode, IMG& page, double& seconds);
    bool RestartEmulator(bool chaos);
    void KeepEvidence(const IMG& page, const SPage& reference, const std::string& why);
    // The emulator's drawing of the scan just made, and where it lies; false when it did not come.
    bool Drawing(drivertest::SPnm& drawn, drivertest::SPageDump& dump);
    // Holds a clean page against the chart the emulator drew for it; false with the reason when it is not that
    // chart (figures: what was measured).
    bool AsDrawn(const SMode& mode, const IMG& page, std::string& figures);
    int Option(int id);
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int CountInLog(const char* text);
    void TruncateLog();

    SOptions m_Options;
    CEmulator m_Emulator;
    SDriver m_Driver;
    soak::CChaosReader m_Chaos;
    std::map<std::string, SPage> m_References;
    int m_nRun = 0;
    int m_nLog = -1;             // the driver's log (standard error, and standard output the API also prints to)
    std::FILE* m_pOut = nullptr; // the soak's own output: standard output as it was
    int m_nOpens = 0;
    int m_nInits = 0;
};

void CSoak::Log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(m_pOut != nullptr ? m_pOut : stdout, format, args);
    va_end(args);
    std::fflush(m_pOut != nullptr ? m_pOut : stdout);
}

int CSoak::CountInLog(const char* text)
{
    std::ifstream in(m_Options.work + "/driver.log");
    int n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos)
            ++n;
    return n;
}

void CSoak::TruncateLog()
{
    m_nInits += CountInLog("Device Info:");
    if (m_nLog >= 0 && ftruncate(m_nLog, 0) != 0)
        Log("korva-soak: cannot empty the log\n");
}

bool CSoak::WriteLinkSettings()
{
    if (!IsLoopback(m_Options.scuAddress) || !IsLoopback(m_Options.boxAddress))
        return false;
    reg_key_mock_t key("SOFTWARE\\Quenlodyne\\KORVA", 0);
    return key.set_string("ScuIpAddress", m_Options.scuAddress.c_str()) &&
           key.set_int("ScuBasePort", m_Emulator.BasePort()) &&
           key.set_string("BoxIpAddress", m_Options.boxAddress.c_str()) &&
           key.set_int("BoxPort", m_Options.box ? m_Emulator.BoxPort() : m_Emulator.BasePort() + 5);
}

bool CSoak::OpenDriver()
{
    ++m_nOpens;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (m_Driver.Open() == 0)
        {
            m_Driver.SetCallbacks(OnFinished, OnProgress, OnError);
            int value = m_Options.whiteReference ? 1 : 0;
            m_Driver.ControlOption(PARAM_WHITE_REFERENCE, &value, true);
            if (m_Options.topMm > 0)
            {
                value = m_Options.topMm * 1000;
                m_Driver.ControlOption(PARAM_TOP, &value, true);
            }
            if (m_Options.heightMm > 0)
            {
                value = m_Options.heightMm * 1000;
                m_Driver.ControlOption(PARAM_HEIGHT, &value, true);
            }
            return true;
        }
        Log("korva-soak: Open failed (attempt %d)\n", attempt + 1);
    }
    return false;
}

void CSoak::SetMode(const SMode& mode)
{
    int value = mode.mode;
    m_Driver.ControlOption(PARAM_MODE, &value, true);
    value = mode.quality;
    m_Driver.ControlOption(PARAM_HIGH_QUALITY, &value, true);
}

int CSoak::Scan(const SMode& mode, IMG& page, double& seconds)
{
    SetMode(mode);
    page = IMG{};
    const auto t0 = std::chrono::steady_clock::now();
    const int r = m_Driver.StartScan(&page);
    if (r == 0)
    {
        // As the scan program does: the state until the page is reported.
        int state = 0;
        for (int i = 0; i < 1000 && !(state & STATE_IMAGE_AVAILABLE); ++i)
        {
            m_Driver.GetState(&state);
            if (!(state & STATE_IMAGE_AVAILABLE))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!(state & STATE_IMAGE_AVAILABLE))
            Log("korva-soak: StartScan returned 0 but the state never showed the page (%d)\n", state);
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

bool CSoak::RestartEmulator(bool chaos)
{
    m_Emulator.Stop();
    ++m_nRun;
    // Each run draws from a seed of its own, so a restart does not repeat the first run's sets.
    if (!m_Emulator.Start(chaos, m_Options.seed + static_cast<unsigned long long>(m_nRun), m_nRun))
        return false;
    m_Chaos.Reset(m_Emulator.Transcript());
    return true;
}

void CSoak::KeepEvidence(const IMG& page, const SPage& reference, const std::string& why)
{
    const std::string folder = m_Options.work + "/wrong";
    fs::create_directories(folder);
    WritePnm(Copy(page), folder + "/page.pnm");
    WritePnm(reference, folder + "/reference.pnm");
    std::error_code ec;
    fs::copy_file(m_Emulator.Transcript(), folder + "/transcript.txt", fs::copy_options::overwrite_existing, ec);
    fs::copy_file(m_Options.work + "/driver.log", folder + "/driver.log", fs::copy_options::overwrite_existing, ec);
    std::ofstream(folder + "/why.txt") << why << "\n";
}

int CSoak::Option(int id)
{
    int value = 0;
    m_Driver.ControlOption(id, &value, false);
    return value;
}

bool CSoak::Drawing(drivertest::SPnm& drawn, drivertest::SPageDump& dump)
{
    // Every scan the emulator starts ("BS") draws its page, and the transcript notes where the drawing lies once it
    // is written; the page's scan starts last.
    for (int i = 0; i < 1000; ++i)
    {
        std::ifstream in(m_Emulator.Transcript());
        int starts = 0, drawings = 0;
        std::string last;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("BS ", 0) == 0 || line == "BS")
                ++starts;
            else if (line.rfind("PAGE-DUMP ", 0) == 0)
            {
                ++drawings;
                last = line;
            }
        if (starts > 0 && drawings >= starts)
            return drivertest::LastPageDump(last, dump) &&
                   drivertest::ReadDrawing(m_Emulator.PageDump(), int(dump.lines), drawn, 10.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool CSoak::AsDrawn(const SMode& mode, const IMG& page, std::string& figures)
{
    drivertest::SPnm drawn;
    drivertest::SPageDump dump;
    if (!Drawing(drawn, dump))
    {
        figures = "the emulator's drawing of the scan did not come";
        return false;
    }
    drivertest::SChartScan scan;
    scan.colour = mode.mode == 6;
    scan.resolution = int(std::lround(page.res_dpi));
    scan.highQuality = mode.quality != 0;
    scan.brightness = Option(PARAM_BRIGHTNESS);
    scan.gamma = Option(PARAM_GAMMA);
    // The window the driver scans: its height ends at the bed's end.
    const double topMm = Option(PARAM_TOP) / 1000.0,
                 heightMm = std::min(Option(PARAM_HEIGHT) / 1000.0, scuemu::corvale::kPageLengthMm - topMm);
    // The page's rows from the window's top down.
    SPage rows = Copy(page);
    if (!rows.topDown)
    {
        const size_t line = size_t(rows.width) * size_t(rows.channels);
        for (int y = 0; y < rows.height / 2; ++y)
            std::swap_ranges(rows.rows.begin() + long(size_t(y) * line), rows.rows.begin() + long(size_t(y + 1) * line),
                             rows.rows.begin() + long(size_t(rows.height - 1 - y) * line));
    }
    // The drawing's line where the page's line 0 lies: the window's top on the table.
    const double firstLine = (scuemu::corvale::kPageTopMm + topMm - dump.firstLineMm) / dump.lineMm;
    const drivertest::SChartCheck check = drivertest::CheckChartPage(
        scan, rows.rows.data(), rows.width, rows.height, rows.channels, size_t(rows.width) * size_t(rows.channels),
        drawn, firstLine, dump.lineMm, topMm, heightMm, drivertest::ProcessedPageLines(scan, topMm, heightMm));
    figures = check.faults.empty() ? check.Figures() : check.Faults();
    if (!check.faults.empty())
    {
        const std::string folder = m_Options.work + "/wrong";
        fs::create_directories(folder);
        WritePnm(rows, folder + "/page.pnm");
        std::error_code ec;
        fs::copy_file(m_Emulator.PageDump(), folder + "/drawn.pnm", fs::copy_options::overwrite_existing, ec);
        fs::copy_file(m_Emulator.Transcript(), folder + "/transcript.txt", fs::copy_options::overwrite_existing, ec);
        fs::copy_file(m_Options.work + "/driver.log", folder + "/driver.log", fs::copy_options::overwrite_existing, ec);
        std::ofstream(folder + "/why.txt")
            << "the " << mode.name << " reference is not the chart as drawn: " << figures << "\n";
    }
    return check.faults.empty();
}

int CSoak::Run()
{
    fs::create_directories(m_Options.work + "/registry");
    fs::create_directories(m_Options.work + "/runtime");
    fs::remove(m_Options.work + "/flash.bin");
    fs::remove_all(m_Options.work + "/wrong");
    fs::remove_all(m_Options.work + "/failed");
    setenv("KORVA_REGISTRY_DIR", (m_Options.work + "/registry").c_str(), 1);
    // The API's machine-wide instance lock is the soak's own.
    setenv("XDG_RUNTIME_DIR", (m_Options.work + "/runtime").c_str(), 1);
    setenv("KORVA_LOOPBACK_ONLY", "1", 1);

    // The driver's log (and the API's) goes to standard error: into a file, emptied after every scan.
    m_nLog = open((m_Options.work + "/driver.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    const int out = dup(STDOUT_FILENO);
    m_pOut = out >= 0 ? fdopen(out, "w") : nullptr;
    std::fflush(stdout);
    if (m_nLog < 0 || m_pOut == nullptr || dup2(m_nLog, STDERR_FILENO) < 0 || dup2(m_nLog, STDOUT_FILENO) < 0)
    {
        std::printf("korva-soak: cannot write %s/driver.log\n", m_Options.work.c_str());
        return 2;
    }
    fcntl(out, F_SETFD, FD_CLOEXEC);

    m_Emulator.SetBasePort(m_Options.basePort);
    if (!RestartEmulator(false) || !WriteLinkSettings())
    {
        Log("korva-soak: the emulator did not start\n");
        return 2;
    }
    if (!Load(m_Driver))
    {
        Log("korva-soak: libCorvale.so beside the program cannot be loaded\n");
        return 2;
    }
    if (!OpenDriver())
    {
        Log("korva-soak: the driver does not open against the emulator\n");
        return 2;
    }

    // The clean page of each mode.
    for (const SMode& mode : kModes)
    {
        IMG page{};
        double seconds = 0;
        const int r = Scan(mode, page, seconds);
        if (r != 0 || page.pImg == nullptr)
        {
            Log("korva-soak: the clean %s scan failed (%d)\n", mode.name, r);
            return 2;
        }
        // A fault every scan of the mode shares would be in the reference too: it is held against the chart.
        std::string figures;
        if (!AsDrawn(mode, page, figures))
        {
            Log("korva-soak: the %s reference is not the chart as drawn: %s\n", mode.name, figures.c_str());
            std::free(page.pImg);
            return 2;
        }
        m_References[mode.name] = Copy(page);
        Log("korva-soak: reference %s %dx%dx%d in %.2f s, as drawn: %s\n", mode.name, page.width, page.height,
            page.numColorChannels, seconds, figures.c_str());
        std::free(page.pImg);
        TruncateLog();
    }
    // A second clean scan of the first mode: the processing is deterministic, or the soak cannot judge a page.
    {
        IMG page{};
        double seconds = 0;
        const SMode& mode = kModes[0];
        if (Scan(mode, page, seconds) != 0 || !DifferingRows(page, m_References[mode.name]).empty())
        {
            Log("korva-soak: two clean %s scans differ: the pages cannot be judged\n", mode.name);
            if (page.pImg != nullptr)
                KeepEvidence(page, m_References[mode.name], "two clean scans differ");
            std::free(page.pImg);
            return 2;
        }
        std::free(page.pImg);
        TruncateLog();
    }

    // From here on with faults. The driver stays open: it meets the restarted emulator as a scanner that was gone.
    if (!RestartEmulator(true))
    {
        Log("korva-soak: the emulator did not start with --chaos\n");
        return 2;
    }
    const int initsBefore = m_nInits;
    const int opensBefore = m_nOpens;

    int good = 0, exact = 0, repaired = 0, failed = 0, wrong = 0;
    std::vector<double> times;
    SResources baseline, end;
    bool measured = false;
    std::map<std::string, int> failures; // by result code
    int n = 0;
    for (n = 0; n < m_Options.scans; ++n)
    {
        const SMode& mode = ModeOf(n);
        IMG page{};
        double seconds = 0;
        const int r = Scan(mode, page, seconds);
        times.push_back(seconds);
        // The page scan streams last; calibration scans before it stream too.
        const soak::SChaosScan chaos = soak::ParseChaos(m_Chaos.ScanLine(kChaosLineWaitMs));
        if (r != 0)
        {
            ++failed;
            ++failures[std::to_string(r)];
            Log("korva-soak: scan %d (%s) failed with %d in %.2f s; %s\n", n + 1, mode.name, r, seconds,
                chaos.text.c_str());
            // The logs of the first failures are kept for a look at their causes.
            if (failed <= kKeptFailureLogs)
            {
                std::error_code ec;
                fs::create_directories(m_Options.work + "/failed", ec);
                fs::copy_file(m_Options.work + "/driver.log",
                              m_Options.work + "/failed/scan-" + std::to_string(n + 1) + ".log",
                              fs::copy_options::overwrite_existing, ec);
            }
        }
        else
        {
            const SPage& reference = m_References[mode.name];
            const std::vector<int> rows = DifferingRows(page, reference);
            if (rows.empty())
            {
                ++good;
                ++exact;
            }
            else if (soak::Repaired(rows, chaos, reference.height, reference.topDown))
            {
                ++good;
                ++repaired;
            }
            else
            {
                ++wrong;
                const std::string why = "scan " + std::to_string(n + 1) + " (" + mode.name + ") reported good, " +
                                        std::to_string(rows.size()) + " rows differ from the reference, first " +
                                        std::to_string(rows.front()) + "; " + chaos.text;
                Log("korva-soak: WRONG PAGE: %s\n", why.c_str());
                KeepEvidence(page, reference, why);
                if (!m_Options.keepGoing)
                {
                    std::free(page.pImg);
                    ++n;
                    break;
                }
            }
        }
        std::free(page.pImg);
        TruncateLog();

        const int done = n + 1;
        // Both measurements fall on a scan of the same mode (20 and every multiple of 4 after it), before any Close /
        // Open that would let go of what the API object holds.
        if (done == kBaselineScan)
            baseline = Measure();
        if (done == m_Options.scans)
        {
            end = Measure();
            measured = true;
        }
        if (done % kResetEvery == 0)
        {
            m_Driver.Reset();
            int state = 0;
            for (int i = 0; i < 600 && !(state & STATE_READY); ++i)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                m_Driver.GetState(&state);
            }
            m_Driver.Close();
            if (!OpenDriver())
                Log("korva-soak: Open failed after scan %d\n", done);
            TruncateLog();
        }
        if (done % kRestartEvery == kRestartOffset && !RestartEmulator(true))
        {
            Log("korva-soak: the emulator did not restart after scan %d\n", done);
            break;
        }
        if (done % 10 == 0)
        {
            const SResources now = Measure();
            Log("korva-soak: %d scans: good %d (exact %d, repaired %d) failed %d wrong %d; rss %.1f MiB threads %d "
                "fds %d\n",
                done, good, exact, repaired, failed, wrong, now.rssMiB, now.threads, now.fds);
        }
    }
    const int scans = n;
    if (!measured)
        end = Measure();
    if (scans < kBaselineScan)
        baseline = end;
    const int reconnects = std::max(0, (m_nInits - initsBefore) - (m_nOpens - opensBefore));
    std::sort(times.begin(), times.end());
    const double median = times.empty() ? 0 : times[times.size() / 2];
    const double worst = times.empty() ? 0 : times.back();
    const bool flat =
        end.rssMiB - baseline.rssMiB <= kRssGrowthMiB && end.threads <= baseline.threads && end.fds <= baseline.fds;
    std::string codes;
    for (const auto& f : failures)
        codes += (codes.empty() ? "" : ",") + f.first + ":" + std::to_string(f.second);
    m_Driver.Close();
    m_Emulator.Stop();
    Log("korva-soak: scans %d good %d (exact %d repaired %d) failed %d%s%s%s wrong %d reconnects %d rss %.1f/%.1f MiB "
        "threads %d/%d fds %d/%d scan time median %.2f s worst %.2f s; seed %llu rate %g%s\n",
        scans, good, exact, repaired, failed, codes.empty() ? "" : " (", codes.c_str(), codes.empty() ? "" : ")", wrong,
        reconnects, baseline.rssMiB, end.rssMiB, baseline.threads, end.threads, baseline.fds, end.fds, median, worst,
        m_Options.seed, m_Options.rate, flat ? "" : "; resources NOT flat");
    return wrong == 0 && flat ? 0 : 1;
}

bool ParseArgs(int argc, char** argv, SOptions& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        const auto number = [&](long long low, long long high, long long& out) {
            if (v == nullptr)
                return false;
            char* end = nullptr;
            errno = 0;
            out = std::strtoll(v, &end, 10);
            ++i;
            return errno == 0 && *end == '\0' && out >= low && out <= high;
        };
        long long n = 0;
        if (a == "--help" || a == "-h")
            return false;
        else if (a == "--scans" && number(1, 10000000, n))
            o.scans = int(n);
        else if (a == "--seed" && number(0, LLONG_MAX, n))
            o.seed = static_cast<unsigned long long>(n);
        else if (a == "--rate" && v != nullptr)
            o.rate = std::atof(argv[++i]);
        else if (a == "--time-factor" && v != nullptr)
            o.timeFactor = std::atof(argv[++i]);
        else if (a == "--top-mm" && number(0, 363, n))
            o.topMm = int(n);
        else if (a == "--height-mm" && number(1, 364, n))
            o.heightMm = int(n);
        else if (a == "--box" && number(0, 1, n))
            o.box = n != 0;
        else if (a == "--white-reference" && number(0, 1, n))
            o.whiteReference = n != 0;
        else if (a == "--base-port" && number(0, 65000, n))
            o.basePort = int(n);
        else if (a == "--work" && v != nullptr)
            o.work = argv[++i];
        else if (a == "--emulator" && v != nullptr)
            o.emulator = argv[++i];
        else if (a == "--emulator-arg" && v != nullptr)
            o.emulatorArgs.push_back(argv[++i]);
        else if ((a == "--scu-address" || a == "--box-address") && v != nullptr)
        {
            (a == "--scu-address" ? o.scuAddress : o.boxAddress) = argv[++i];
            if (!IsLoopback(argv[i]))
            {
                std::fprintf(stderr, "korva-soak: %s %s refused: only loopback addresses (127.0.0.0/8)\n", a.c_str(),
                             argv[i]);
                return false;
            }
        }
        else if (a == "--keep-going")
            o.keepGoing = true;
        else
        {
            std::fprintf(stderr, "korva-soak: bad argument %s\n", a.c_str());
            return false;
        }
    }
    return o.rate >= 0 && o.rate <= 1 && o.timeFactor > 0;
}
} // namespace

int main(int argc, char** argv)
{
    SOptions o;
    if (!ParseArgs(argc, argv, o))
    {
        std::fprintf(
            stderr,
            "usage: korva-soak [--scans N (1000)] [--seed S (1)] [--rate R (0.3)] [--time-factor F (20)]\n"
            "                  [--top-mm MM (0)] [--height-mm MM (whole bed)] [--box 0|1 (1)]\n"
            "                  [--white-reference 0|1 (0)] [--work DIR] [--emulator PATH]\n"
            "                  [--emulator-arg ARG (an emulator option; repeatable)] [--base-port P (0: free)]\n"
            "                  [--keep-going] [--scu-address A (127.0.0.2)] [--box-address A (127.0.0.3)]:\n"
            "                  loopback only. The window must hold enough of the chart to hold the clean\n"
            "                  pages against: the checkerboard (--top-mm 150 --height-mm 30) or more.\n");
        return 2;
    }
    if (o.emulator.empty())
        o.emulator = ProgramFolder() + "/scu-emulator";
    if (o.work.empty())
    {
        char tmpl[] = "/tmp/korva-soak.XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return 2;
        o.work = tmpl;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("korva-soak: %d scans, seed %llu, rate %g, time factor %g, %s, work folder %s\n", o.scans, o.seed,
                o.rate, o.timeFactor, o.box ? "with the packet-buffer box" : "without a box", o.work.c_str());
    std::fflush(stdout);
    CSoak soak(o);
    return soak.Run();
}
