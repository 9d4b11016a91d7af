// The callback interfaces through which the scanner API reports to its caller. The caller owns the objects
// and keeps them alive until DeInitApi; the API calls them from its own threads (job thread, control-unit
// event thread, image-stream threads), so an implementation must be thread-safe and must not block.
#pragma once

#include "KORVA/KorvaTypes.h"
#include "KORVA/korva_export.h"

namespace korva
{

// Receives the API's log lines.
class KORVA_API ILogSink
{
public:
    virtual void SetLogString(const char* text) = 0;

protected:
    ~ILogSink() = default;
};

// Receives the control unit's live log lines once the live log is switched on.
class KORVA_API IScuLogSink
{
public:
    virtual void SetScuLogString(const char* text) = 0;

protected:
    ~IScuLogSink() = default;
};

class KORVA_API ICompletionEvent
{
public:
    // A job has ended; result is 0 or the job's error word.
    virtual void ProcessComplete(PROCESS_ID job, DWORD result) = 0;
    // An error occurred while job ran (reported by a control-unit link or a scanner model).
    virtual void ErrorEvent(PROCESS_ID job, DWORD error) = 0;
    virtual void LiveImageAvailable() = 0;
    virtual void CalImageAvailable() = 0;

protected:
    ~ICompletionEvent() = default;
};

class KORVA_API IProgressEvent
{
public:
    virtual void ScanStart() = 0;
    virtual void ScanComplete() = 0;
    // The page is complete in the caller's buffer; topDown is its line order.
    virtual void ImageAvailable(BOOL topDown) = 0;
    // Progress of a job in percent (scans in steps of 5).
    virtual void ProgressEvent(PROCESS_ID job, int percent) = 0;

protected:
    ~IProgressEvent() = default;
};

} // namespace korva
