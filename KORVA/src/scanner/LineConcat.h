// CLineConcat: joins the image streams of a scanner with two SCUs into full lines. The secondary SCU delivers
// the left part of every line in mirrored pixel order, the primary the right part. Each SCU line is cut to the
// region of interest, the left part is mirrored back, one side is delayed by a number of lines (filled with
// zeros meanwhile), and the joined lines go straight into a destination image (task 1), into the joiner's own
// buffer queue for the stream processor (task 2), or, in live mode, into whole merged frames (task 3).
//
// A two-SCU model owns one joiner: SetupLineConcat and StartLineConcat (or StartMergeLiveFrames) around a scan,
// the links' new-buffer notices forwarded to SignalNewBufferScu0 / SignalNewBufferScu1, and, in task 2, the
// stream processor's buffers taken from GetConcatQueue in place of the primary link's.
//
// Why it stays, though no model of this system constructs one: it is the system's path for a scanner with two SCUs,
// which the API already serves in part (InitApi opens a secondary link for family 14, and the scanner routes each
// link's new-buffer notices), while every model class here drives one SCU (the models hand a secondary link's
// buffers back unread) and family 14 has parameter files but no model class. It is complete and held by its tests
// (scu_line_concat.cpp, net_line_concat.cpp against two emulated SCUs), so a two-SCU model has only to own one.
//
// Threads: the join runs on the joiner's own worker "CLineConcat" (priority 4), one job at a time; the links'
// receive threads signal new buffers; a viewer takes and releases merged live frames. Set-up and start come from
// one controlling thread while no job runs. Failures are CApiException.
#pragma once

#include "KORVA/IMG.h"

#include <libkesp/OneThread.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class CBufferQueue;
class CScanner;
class CVarBuffer;
class iScu;

// The options of one join, copied by value. Widths and offsets in pixels, num_ch bytes each.
struct LINE_CONCAT_OPTS
{
    int src_ln_width_L = 0; // pixels of a line of the secondary (left) SCU
    int src_offset_L = 0;   // pixels skipped at the outer end of the left line before the region
    int seam_L = 0;         // seam between the cameras, in pixels from the outer end of the left line
    int src_ln_width_R = 0; // pixels of a line of the primary (right) SCU
    int src_offset_R = 0;   // pixels skipped at the start of the right line
    int valid_width_R = 0;  // valid pixels of the right line
    int num_lines = 0;      // lines to join in task 2
    int roi_x = 0;          // first pixel of the region of interest in joined coordinates
    int roi_width = 0;      // its width in pixels
    int num_ch = 0;         // bytes per pixel
    int line_shift = 0;     // > 0 delays the left part by that many lines, < 0 the right part
    // Supplies the links (m_pScu0 right, m_pScu1 left), the stream processor that is told of joined buffers
    // (task 2), the completion sink of live frames and on_process_complete at the end of tasks 1 and 3.
    CScanner* scanner = nullptr;
    int task = 0;                // 1 into the destination image, 2 into the own queue, 3 live frames
    size_t ConcatBufferSize = 0; // bytes per buffer of the own queue (task 2)
    int NumConcatBuf = 0;        // buffers of the own queue (task 2)
};

class CLineConcat : public COneThread
{
public:
    enum TASK
    {
        LC_TASK_DIRECT = 1,
        LC_TASK_STREAM = 2,
        LC_TASK_LIVE = 3,
    };
    static constexpr size_t kMaxConcatBufferSize = 0x14FFFF;
    static constexpr int kMaxConcatBuffers = 49;

    // The byte counts of one line: a left line is read as skip b, take c, skip a; a right line as skip d,
    // take f, skip e. A joined line is c + f bytes.
    struct CLIPPING
    {
        size_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    };
    // The clipping of the options, or CApiException when the region does not cross the seam, reaches past the
    // valid pixels or needs counts outside the lines.
    static CLIPPING CalcClippingPositions(const LINE_CONCAT_OPTS& opts);

    CLineConcat();
    // Stops the job, gives held link buffers back and deletes the own queue (buffers still lent out of it keep
    // their memory).
    ~CLineConcat() override;
    CLineConcat(const CLineConcat&) = delete;
    CLineConcat& operator=(const CLineConcat&) = delete;

    // Stores the options and prepares the own queue of task 2. Refused while a job runs, without both links
    // (SECOND_SCU_NOT_AVALIABLE), while a viewer holds a live frame, and for a queue outside 1 ... 49 buffers of
    // 1 ... 0x14FFFF bytes.
    void SetupLineConcat(LINE_CONCAT_OPTS& opts);
    // Checks the clipping (and, for task 1, that every joined line fits the destination) and starts the job of
    // the stored task; the second argument is not used.
    void StartLineConcat(IMG& destination, unsigned long);
    // Asks the job to stop and waits until it has (about 4 s at most).
    void StopLineConcat();
    void SignalNewBufferScu0();
    void SignalNewBufferScu1();

    // Live mode: merges one frame of each link into a frame of the given description, three frames queued for
    // the viewer. 0 when it cannot start (a frame still held, a job running, options or frame that do not fit).
    int StartMergeLiveFrames(LINE_CONCAT_OPTS& opts, IMG& frame);
    // The oldest merged frame (pixel pointer null when there is none). A frame not yet released is handed out
    // again: the viewer releases each frame before it gets the next.
    void GetLiveFrame(IMG& frame);
    void ReleaseLiveFrame();
    BOOL IsLiveFrameReleased();
    // TRUE when no queue is left; FALSE while a frame is held or a job runs.
    BOOL DeleteLiveImageQueue();

    // The joined buffers of task 2: the stream processor takes them here and gives them back here.
    CBufferQueue* GetConcatQueue();
    // The result of the last job: 0, or the error word that ended it.
    DWORD GetLastResult() const;

    // COneThread.
    DWORD ThreadJob(int task) override;
    void PostJobProcessing(int task, DWORD result) override;

private:
    // One SCU's stream as the job reads it.
    struct SScuSource
    {
        CVarBuffer* pBuffer = nullptr; // being read, null when none
        size_t nPos = 0;               // bytes of it read
        iScu* pScu = nullptr;
        HANDLE hNewBuffer = nullptr; // the link's new-buffer event
        HANDLE hJobStop = nullptr;   // the joiner's job-stop event
        bool bReplacement = false;   // bytes were read from a buffer of replacement data
    };

    // Reads count bytes of the source's stream, handing each run of them to take (or skipping them); false when
    // the job was asked to stop first.
    template <class Take> bool ReadScu(SScuSource& source, size_t count, Take&& take);
    bool CopyScuBytes(SScuSource& source, BYTE* destination, size_t count);
    void GiveBack(SScuSource& source);
    void CreateFullImageDirect();
    void CreateFullImageStream();
    void CreateLiveImageStream();
    // Task 2: the own buffer being written, its closing, the next one.
    void CloseStreamBuffer(bool announce);
    void TakeStreamBuffer();
    void WriteStreamPart(SScuSource& source, size_t skipBefore, size_t take, size_t skipAfter, bool zeros, bool mirror,
                         const char* shiftError);
    // Bytes from one joined line to the next of an image.
    static size_t LinePitch(const IMG& image);
    void CheckBothLinks(const LINE_CONCAT_OPTS& opts) const;
    void StartJob(int task);

    HANDLE m_hNewBuffer[2]; // auto reset: primary, secondary
    LINE_CONCAT_OPTS m_opts;
    CLIPPING m_Clip;
    IMG m_DestImg{};
    IMG m_LiveFrame{};                             // the description of merged live frames
    SScuSource m_Source[2];                        // primary (right part), secondary (left part)
    std::atomic<CScanner*> m_pJobScanner{nullptr}; // the scanner of the running job
    std::vector<BYTE> m_Line;                      // the left part of one line, mirrored in place
    CVarBuffer* m_pOut = nullptr;                  // task 2: the own buffer being written
    bool m_bOutReplacement = false;                // it holds bytes of replacement data
    std::atomic<DWORD> m_nLastResult{0};

    // The own queue and the live frame the viewer holds; the lock guards both pointers.
    std::mutex m_csQueue;
    std::unique_ptr<CBufferQueue> m_pQueue;
    CVarBuffer* m_pLiveFrameHeld = nullptr;
};
