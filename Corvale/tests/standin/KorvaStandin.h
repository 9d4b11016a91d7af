// A stand-in for the scanner API, for the driver's tests: CreateKorva / KillKorva and an API object that records
// every call and answers as the test scripts it. A job it starts plays the job's script from a thread of its own,
// as the real API reports from its threads: completion, errors, progress, the scan's events, and the bytes a job
// writes into the caller's memory (the page, the user-data block).
//
// The script and the records live in one object per process (Standin()), so they span the API objects of several
// Open / Close rounds. Reset() before each test, while no API object lives.
#pragma once

#include <KORVA/IKorva.h>
#include <KORVA/IMaintenance.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define STANDIN_API __attribute__((visibility("default")))

namespace standin
{
enum class EEvent
{
    Complete,     // ProcessComplete(job, word); the job has ended
    Error,        // ErrorEvent(job, word)
    ScanStart,    // ScanStart()
    ScanComplete, // ScanComplete()
    Image,        // ImageAvailable(topDown)
    Progress,     // ProgressEvent(job, percent)
    Paint,        // the job writes the caller's memory (page painter or user-data block)
    Call,         // runs call on the event thread
};

struct SEvent
{
    EEvent kind = EEvent::Call;
    korva::PROCESS_ID job = korva::PROC_IDLE;
    DWORD word = 0;
    int percent = 0;
    BOOL topDown = TRUE;
    std::function<void()> call;
};

SEvent Complete(korva::PROCESS_ID job, DWORD word = 0);
SEvent Error(korva::PROCESS_ID job, DWORD word);
SEvent Progress(korva::PROCESS_ID job, int percent);
SEvent ScanStart();
SEvent ScanComplete();
SEvent Image(BOOL topDown = TRUE);
SEvent Paint();
SEvent Call(std::function<void()> call);

// What one start of a job does. Without a Complete event the job runs until SetBreak ends it (when
// endsOnBreak, with breakWord), or for ever.
struct SScript
{
    std::vector<SEvent> events;
    bool endsOnBreak = true;
    DWORD breakWord = 0x03000014; // ECL_RECOVERABLE | USER_BREAK_EVENT
};

// The default scripts: the job completes with 0; a scan also starts, reports progress in steps of 5, paints the
// page, ends its motion and delivers the image; a user-data read paints the block first.
SScript DefaultScript(korva::PROCESS_ID job);
// A job that never completes (not even on SetBreak).
SScript Never();
// The job ends with word (its ProcessComplete).
SScript Ends(korva::PROCESS_ID job, DWORD word);

// Writes the page of a scan: dest (size bytes) with the geometry the last SetScanParameter answered.
using Painter = std::function<void(BYTE* dest, size_t size, const IMG& geometry, const korva::SCAN_PARAM& param)>;

struct SCall
{
    std::string name;
    std::string text; // a path, a job number, ... as the call records it
};

class STANDIN_API CStandin
{
public:
    // --- scripting (before or between the driver's calls) ---
    void Reset();
    // CreateKorva answers null this many times first.
    void SetCreateFailures(int count);
    void SetInitApiResult(DWORD result);
    void SetDeviceInfo(const korva::SCANNER_DEVICE_INFO& info);
    // Results of the named operations ("aScan", "SetScanParameter", "UpdateMotorCurrent", ...): each call takes
    // the next one; when none is left the answer is 0.
    void QueueResults(const std::string& operation, std::vector<DWORD> results);
    // The next starts of job take these scripts; when none is left the default script runs.
    void QueueScripts(korva::PROCESS_ID job, std::vector<SScript> scripts);
    // GetApiStatus answers these first, then the state the stand-in keeps.
    void QueueStates(std::vector<korva::KORVA_STATUS> states);
    void SetState(korva::KORVA_STATUS state);
    // SetScanParameter's geometry: channel order of the page; whether the byte count is exact or padded.
    void SetChannelUsage(PIXEL_FORMAT usage);
    // SetScanParameter's byte count: the page's lines plus extra (negative: fewer bytes than the lines need).
    void SetByteCountExtra(long long extra);
    void SetPainter(Painter painter);
    // The scan head's user-data block and the byte count a read reports.
    void SetUserData(const std::array<BYTE, 64>& block, size_t delivered = 64);
    std::array<BYTE, 64> UserData();
    void SetCalibratedParams(const korva::CALIB_MACHINE_PARAM& params);
    korva::CALIB_MACHINE_PARAM CalibratedParams();
    // GetActualGainValues answers these in turn (the last one stays); replaces what was queued.
    void QueueGains(std::vector<korva::GAIN_VALUES> gains);
    void SetLastError(DWORD word, const std::string& text);
    void SetDewarpFilterFiles(const std::string& x, const std::string& y);

    // Plays events from the event thread now, as the running job would (a Complete ends it).
    void Play(std::vector<SEvent> events);
    // Blocks until every event queued so far has been delivered and none is being delivered.
    void WaitIdle();

    // --- records ---
    std::vector<SCall> Calls();
    std::vector<std::string> CallNames();
    int CountOf(const std::string& name);
    std::vector<korva::SCAN_PARAM> ScanParams();
    std::vector<std::string> ConfigFiles();
    std::vector<std::pair<std::string, std::string>> DewarpFiles();
    std::vector<korva::MOTOR_CURRENT_PAR> MotorCurrents();
    std::vector<korva::PROCESS_ID> Breaks();
    std::vector<std::vector<BYTE>> UserDataWrites();
    std::vector<double> StoredMotorPositions(); // CalibScanMotorPosMM of every SetCalibratedParams
    std::vector<korva::SET_GAIN_VALUES> GainsSet();
    std::vector<BYTE*> ScanBuffers(); // the destination of every aScan
    int LiveObjects();                // API objects created and not killed

    // --- what the API object calls (internal) ---
    struct SJobStart
    {
        DWORD result;
        bool started;
    };
    void Record(const std::string& name, const std::string& text = std::string());
    DWORD NextResult(const std::string& operation);
    // NextResult with m_mutex held.
    DWORD TakeResult(const std::string& operation);
    // Records the call and answers its next result.
    DWORD Recorded(const std::string& operation);
    SJobStart StartJob(korva::PROCESS_ID job, const std::string& name);
    DWORD Break(korva::PROCESS_ID job);
    void Attach(korva::ICompletionEvent* completion, korva::IProgressEvent* progress, korva::ILogSink* log);
    void Detach();

    std::mutex m_mutex;
    // configuration
    int m_nCreateFailures = 0;
    DWORD m_nInitApiResult = 0;
    korva::SCANNER_DEVICE_INFO m_DeviceInfo{};
    std::map<std::string, std::deque<DWORD>> m_Results;
    std::map<int, std::deque<SScript>> m_Scripts;
    std::deque<korva::KORVA_STATUS> m_States;
    korva::KORVA_STATUS m_State = korva::KOV_UNINIT;
    PIXEL_FORMAT m_ChannelUsage = CCH_BGR;
    long long m_nByteCountExtra = 0;
    Painter m_Painter;
    std::array<BYTE, 64> m_UserData{};
    size_t m_nUserDataDelivered = 64;
    korva::CALIB_MACHINE_PARAM m_Calib{};
    std::deque<korva::GAIN_VALUES> m_Gains;
    DWORD m_nLastError = 0;
    std::string m_LastErrorText;
    std::string m_XFilter, m_YFilter;
    // the running job and what it writes into
    korva::PROCESS_ID m_RunningJob = korva::PROC_IDLE;
    SScript m_RunningScript;
    BYTE* m_pScanDest = nullptr;
    size_t m_nScanSize = 0;
    IMG m_Geometry{};
    korva::SCAN_PARAM m_LastParam{};
    BYTE* m_pUserDest = nullptr;
    size_t* m_pUserGot = nullptr;
    // sinks of the live object
    korva::ICompletionEvent* m_pCompletion = nullptr;
    korva::IProgressEvent* m_pProgress = nullptr;
    korva::ILogSink* m_pLog = nullptr;
    int m_nLive = 0;
    // records
    std::vector<SCall> m_Calls;
    std::vector<korva::SCAN_PARAM> m_ScanParams;
    std::vector<std::string> m_ConfigFiles;
    std::vector<std::pair<std::string, std::string>> m_DewarpFiles;
    std::vector<korva::MOTOR_CURRENT_PAR> m_MotorCurrents;
    std::vector<korva::PROCESS_ID> m_Breaks;
    std::vector<std::vector<BYTE>> m_UserDataWrites;
    std::vector<double> m_StoredPositions;
    std::vector<korva::SET_GAIN_VALUES> m_GainsSet;
    std::vector<BYTE*> m_ScanBuffers;

    // the event thread
    void Enqueue(std::vector<SEvent> events);
    void Deliver(const SEvent& event);
    void EventLoop();
    std::mutex m_eventMutex;
    std::condition_variable m_eventCv;
    std::deque<SEvent> m_Events;
    bool m_bDelivering = false;
    bool m_bStop = false;
    std::thread m_EventThread;

    CStandin();
    ~CStandin();
};

// The stand-in of this process.
STANDIN_API CStandin& Standin();
} // namespace standin
