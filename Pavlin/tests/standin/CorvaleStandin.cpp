// A stand-in for the driver library, for the program's tests: the eight entries of the driver's C interface,
// each call logged with its arguments, answering as the test's script says. Pages are allocated at exactly
// height x pitch, so a reader past the page's end meets the sanitizer. Built as libCorvale.so beside the test
// programs (and once without "Reset", for the binding test).
//
// The folder of script and log is $CORVALE_STANDIN_DIR, or the library's own folder: "standin.script" holds one
// setting a line (read by Open), "standin.log" gets one line per call.
//   open RESULT [MS]              Open's result, after blocking MS ms
//   descriptor MIN MAX STEP [RES] resolution descriptor (RES non-zero: GetOptionDescriptor fails with it)
//   refuse ID VALUE               a write of VALUE to option ID gives ERR_ILLEGAL_VALUE
//   option_result ID CODE         every write to option ID gives CODE
//   page CHANNELS W H PITCH       page of the next scan (repeat for later scans; the last one stays)
//   scan_result CODE              StartScan fails with CODE (no page)
//   scan_ms MS                    StartScan blocks MS ms in all
//   option ID VALUE               option ID holds VALUE when the library opens (else the driver's defaults)
//   progress STEP                 progress every STEP percent from an API thread during StartScan
//   passes N                      the progress runs from STEP to 100 % N times in one StartScan (default 1)
//   handshake                     after each progress report, wait (bounded) for CorvaleStandinAcknowledge
//   getstate_result CODE          GetState always fails with CODE
//   image_after N                 GetState shows the image after N polls without it
//   reset_result CODE             Reset's result
//   reset_ready_after N           polls after Reset until the state is ready (-1: never)
//   reset_fails_after N           polls after Reset until the state is the error state (before ready)
#include "Corvale/scannerFunctions.h"

#include "StandinPattern.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define STANDIN_API extern "C" __attribute__((visibility("default")))

namespace
{
struct PageFormat
{
    int channels;
    int width;
    int height;
    int pitch; // 0: width x channels
};

struct Script
{
    int openResult = 0;
    int openMs = 0;
    int descriptorMin = 300;
    int descriptorMax = 600;
    int descriptorStep = 300;
    int descriptorResult = 0;
    std::map<int, std::set<int>> refused;
    std::map<int, int> optionResult;
    std::vector<PageFormat> pages;
    int scanResult = 0;
    int scanMs = 0;
    std::map<int, int> options;
    int progressStep = 0;
    int passes = 1;
    bool handshake = false;
    int getStateResult = 0;
    int imageAfter = 0;
    int resetResult = 0;
    int resetReadyAfter = 2;
    int resetFailsAfter = -1;
};

std::mutex g_mutex; // the log and the state below
Script g_script;
std::string g_folder;
// The driver's options as it opens, for the ids the program reads.
const std::map<int, int> kDefaultOptions{{PARAM_RESOLUTION, 300}, {PARAM_MODE, 6},           {PARAM_AVERAGE_MODE, 1},
                                         {PARAM_GLASS_PLATE, 0},  {PARAM_HIGH_QUALITY, 0},   {PARAM_BRIGHTNESS, 0},
                                         {PARAM_GAMMA, 10},       {PARAM_WHITE_REFERENCE, 1}};
std::map<int, int> g_options = kDefaultOptions;
int g_state = STATE_NONE;
bool g_imageFlag = false;
int g_pollsWithoutImage = 0;
int g_resetPolls = -1; // polls since Reset; -1 when no reset runs
int g_scans = 0;
std::atomic<ScanFinishedFunction> g_scanFinished{nullptr};
std::atomic<AdvanceProgressFunction> g_progress{nullptr};
std::atomic<int> g_acknowledged{0};

std::string folder()
{
    if (const char* dir = std::getenv("CORVALE_STANDIN_DIR"))
        return dir;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&folder), &info) && info.dli_fname)
    {
        std::string path = info.dli_fname;
        return path.substr(0, path.rfind('/'));
    }
    return ".";
}

void logLine(const std::string& line)
{
    std::ofstream(g_folder + "/standin.log", std::ios::app) << line << '\n';
}

template <class... Args> void logCall(Args... args)
{
    std::ostringstream line;
    ((line << args << ' '), ...);
    std::string text = line.str();
    text.pop_back();
    std::lock_guard<std::mutex> lock(g_mutex);
    logLine(text);
}

Script readScript()
{
    Script script;
    std::ifstream in(g_folder + "/standin.script");
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "open")
            words >> script.openResult >> script.openMs;
        else if (key == "descriptor")
            words >> script.descriptorMin >> script.descriptorMax >> script.descriptorStep >> script.descriptorResult;
        else if (key == "refuse")
        {
            int id = 0, value = 0;
            words >> id >> value;
            script.refused[id].insert(value);
        }
        else if (key == "option_result")
        {
            int id = 0, code = 0;
            words >> id >> code;
            script.optionResult[id] = code;
        }
        else if (key == "page")
        {
            PageFormat page{};
            words >> page.channels >> page.width >> page.height >> page.pitch;
            script.pages.push_back(page);
        }
        else if (key == "scan_result")
            words >> script.scanResult;
        else if (key == "scan_ms")
            words >> script.scanMs;
        else if (key == "option")
        {
            int id = 0, value = 0;
            words >> id >> value;
            script.options.insert_or_assign(id, value);
        }
        else if (key == "progress")
            words >> script.progressStep;
        else if (key == "passes")
            words >> script.passes;
        else if (key == "handshake")
            script.handshake = true;
        else if (key == "getstate_result")
            words >> script.getStateResult;
        else if (key == "image_after")
            words >> script.imageAfter;
        else if (key == "reset_result")
            words >> script.resetResult;
        else if (key == "reset_ready_after")
            words >> script.resetReadyAfter;
        else if (key == "reset_fails_after")
            words >> script.resetFailsAfter;
    }
    if (script.pages.empty())
        script.pages.push_back(PageFormat{1, 1001, 601, 0});
    return script;
}

// The API's thread of a scan: progress reports, pass after pass, then the end of the scan motion.
void reportScan(const Script& script)
{
    const int steps = script.progressStep > 0 ? (100 + script.progressStep - 1) / script.progressStep : 0;
    const int passes = std::max(script.passes, 1);
    const auto pause = std::chrono::milliseconds(script.scanMs / (steps * passes + 1));
    for (int report = 0; report < steps * passes; ++report)
    {
        const int percent = (report % steps + 1) * script.progressStep;
        const int reported = percent > 100 ? 100 : percent;
        if (AdvanceProgressFunction progress = g_progress.load())
            progress(reported);
        if (script.handshake)
        {
            // Each pass's reports are acknowledged anew.
            const int wanted = (report / steps) * 100 + reported;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (g_acknowledged.load() < wanted && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (g_acknowledged.load() < wanted)
                logCall("acknowledge_timeout", reported);
        }
        std::this_thread::sleep_for(pause);
    }
    std::this_thread::sleep_for(pause);
    if (ScanFinishedFunction finished = g_scanFinished.load())
        finished();
}
} // namespace

STANDIN_API void CorvaleStandinAcknowledge(int percent)
{
    g_acknowledged.store(percent);
}

int Open(void)
{
    Script script;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_folder = folder();
        g_script = readScript();
        script = g_script;
        g_options = kDefaultOptions;
        for (const auto& option : script.options)
            g_options.insert_or_assign(option.first, option.second);
        g_state = STATE_NONE;
        g_imageFlag = false;
        g_resetPolls = -1;
        g_scans = 0;
        logLine("Open");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(script.openMs));
    return script.openResult;
}

int Close(void)
{
    logCall("Close");
    return 0;
}

int GetOptionDescriptor(int nType, int* nMin, int* nMax, int* nStep)
{
    logCall("GetOptionDescriptor", nType);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (nType != PARAM_RESOLUTION)
        return ERR_UNSUPPORTED_PARAM;
    if (g_script.descriptorResult != 0)
        return g_script.descriptorResult;
    *nMin = g_script.descriptorMin;
    *nMax = g_script.descriptorMax;
    *nStep = g_script.descriptorStep;
    return 0;
}

int ControlOption(int nParamID, int* nValue, bool bWrite)
{
    logCall("ControlOption", nParamID, *nValue, bWrite ? 1 : 0);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!bWrite)
    {
        *nValue = g_options[nParamID];
        return 0;
    }
    auto result = g_script.optionResult.find(nParamID);
    if (result != g_script.optionResult.end())
        return result->second;
    auto refused = g_script.refused.find(nParamID);
    if (refused != g_script.refused.end() && refused->second.count(*nValue))
        return ERR_ILLEGAL_VALUE;
    g_options[nParamID] = *nValue;
    return 0;
}

int StartScan(IMG* pImg)
{
    logCall("StartScan");
    Script script;
    PageFormat format{};
    int scan = 0;
    int resolution = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        script = g_script;
        scan = ++g_scans;
        format = script.pages[std::min<size_t>(size_t(scan - 1), script.pages.size() - 1)];
        g_state = STATE_SCANNING;
        resolution = g_options.at(PARAM_RESOLUTION);
        // What the scan uses, as the driver's option record holds it.
        std::ostringstream line;
        line << "StartScan_options";
        for (const auto& [id, value] : g_options)
            line << ' ' << id << '=' << value;
        logLine(line.str());
    }
    g_acknowledged.store(0);
    // Callbacks come from a thread of their own, as the scanner API's do.
    std::thread api(reportScan, script);
    api.join();
    if (script.scanResult != 0)
    {
        logCall("StartScan_result", script.scanResult);
        return script.scanResult;
    }

    const int lineBytes = format.width * format.channels;
    const int pitch = format.pitch ? format.pitch : lineBytes;
    const size_t size = size_t(std::max(format.height, 0)) * size_t(std::max(pitch, 0));
    auto* page = static_cast<unsigned char*>(std::malloc(size ? size : 1));
    if (!page)
        return ERR_NO_MEMORY;
    std::memset(page, standin::kPadding, size);
    for (int y = 0; y < format.height; ++y)
        for (int x = 0; x < format.width && (x + 1) * format.channels <= pitch; ++x)
            for (int c = 0; c < format.channels; ++c)
                page[size_t(y) * size_t(pitch) + size_t(x * format.channels + c)] =
                    standin::PatternSample(x, y, c, scan);

    IMG img{};
    img.pImg = page;
    img.width = format.width;
    img.height = format.height;
    img.numColorChannels = format.channels;
    img.pixelpitch = format.channels;
    img.effLinePitch = format.pitch;
    img.bTopDown = 1;
    img.res_dpi = float(resolution);
    img.res_dpi_vert = float(resolution);
    img.ColChannelUsage = CCH_RGB;
    *pImg = img;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_state = STATE_IMAGE_AVAILABLE;
        g_imageFlag = true;
        g_pollsWithoutImage = 0;
        std::ostringstream line;
        line << "StartScan_page " << scan << ' ' << static_cast<void*>(page) << ' ' << format.channels << ' '
             << format.width << ' ' << format.height << ' ' << format.pitch;
        logLine(line.str());
    }
    return 0;
}

int GetState(int* nState)
{
    logCall("GetState");
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_script.getStateResult != 0)
        return g_script.getStateResult;
    if (g_imageFlag)
    {
        if (g_pollsWithoutImage < g_script.imageAfter)
        {
            ++g_pollsWithoutImage;
            *nState = STATE_SCANNING;
            return 0;
        }
        *nState = STATE_IMAGE_AVAILABLE;
        g_imageFlag = false;
        g_state = STATE_READY;
        return 0;
    }
    if (g_resetPolls >= 0)
    {
        ++g_resetPolls;
        if (g_script.resetFailsAfter >= 0 && g_resetPolls > g_script.resetFailsAfter)
        {
            g_state = STATE_ERROR;
            g_resetPolls = -1;
        }
        else if (g_script.resetReadyAfter >= 0 && g_resetPolls > g_script.resetReadyAfter)
        {
            g_state = STATE_READY;
            g_resetPolls = -1;
        }
    }
    *nState = g_state;
    return 0;
}

#ifndef STANDIN_WITHOUT_RESET
int Reset(void)
{
    logCall("Reset");
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_script.resetResult != 0)
        return g_script.resetResult;
    g_state = STATE_RESETTING;
    g_resetPolls = 0;
    return 0;
}
#endif

int SetCallbacks(ScanFinishedFunction pScanFinished, AdvanceProgressFunction pAdvanceProgress,
                 ScanErrorFunction pScanError)
{
    logCall("SetCallbacks", pScanFinished ? 1 : 0, pAdvanceProgress ? 1 : 0, pScanError ? 1 : 0);
    g_scanFinished.store(pScanFinished);
    g_progress.store(pAdvanceProgress);
    if (!pScanFinished)
        return -1;
    if (!pAdvanceProgress)
        return -2;
    return pScanError ? 0 : -3;
}
