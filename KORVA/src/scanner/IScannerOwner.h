// What the scanner object and the model classes need of the API object that owns them, beyond what the links
// need: the caller's sinks, the API object's own log sink, the configuration folder, the running job, the
// parameters of the jobs they run, the completion events of asynchronous SCU commands, the simulated family,
// the book-page correction engine and the optional 3-D book module. The API object implements it; the scanner
// keeps it as m_pOwner.
#pragma once

#include "scu/IScuOwner.h"

#include "KORVA/IMG.h"
#include "KORVA/KorvaCallbacks.h"
#include "KORVA/KorvaTypes.h"

#include <winshim/types.h>

#include <cstddef>

class IFVPlus;
class ITridexa;

class IScannerOwner : public IScuOwner
{
public:
    // Job parameter records: written by the operation that starts the job (caller's thread), read by the job.
    // Pointers in them belong to the caller and must stay valid until the job has ended.
    struct PAR_SCAN // job 9
    {
        BYTE* pDest;
        size_t nSize; // bytes
    };
    struct PAR_MOVE_SCAN_MOTOR // job 13
    {
        float fPosition; // mm target when bAbsolute, else a signed distance
        float fSpeed;
        int bAbsolute;
        int bStepMove; // a constant-frequency move of |fPosition| steps
        DWORD dwRamp;  // ramp of the step move, in steps
    };
    struct PAR_MOVE_FOCUS_MOTOR // job 14, the same layout
    {
        float fPosition;
        float fSpeed;
        int bAbsolute;
        int bStepMove;
        DWORD dwRamp;
    };
    struct PAR_MOVE_BOTH_MOTORS // job 15
    {
        float fScanPos;
        float fSpeed;
        int bAbsolute;
        float fFocusPos; // mm, always absolute; -1.0 follows the scan target
    };
    struct WHITE_BALANCE_PAR // job 4
    {
        BOOL bFirst;
        BOOL bSecond;
        BOOL bRecalibrateOffset; // recalibrate the offset after the balance
        float fValue;
    };
    struct GEO_CORRECTION_PAR // job 19
    {
        IMG img;
        int nValue;
    };

    // The caller's sinks given to InitApi; null while unset.
    virtual korva::ICompletionEvent* GetCompletionSink() const = 0;
    virtual korva::IProgressEvent* GetProgressSink() const = 0;
    // The API object as its own log sink, which drops the text: the sink handed to the stream processor and
    // the geometric calibration.
    virtual korva::ILogSink* GetOwnLogSink() = 0;
    // Null while unset.
    virtual const char* GetConfFilePath() const = 0;
    // The running job, or the last one when the job thread is idle.
    virtual korva::PROCESS_ID GetCurrentProcessId() = 0;
    virtual void SetApiState(korva::KORVA_STATUS state) = 0;
    // Manual reset: the asynchronous SCU command of link 0 (primary) or 1 (secondary) has finished.
    virtual HANDLE GetAsyncDoneEvent(int scu) const = 0;
    // The family the simulated SCU plays (m_nSimFamily); 0 with a real one.
    virtual int GetSimFamily() const = 0;
    // The parameters of jobs 4, 18 and 19.
    virtual const WHITE_BALANCE_PAR& GetWhiteBalancePar() const = 0;
    virtual int GetWhiteLevelTarget() const = 0;
    virtual const GEO_CORRECTION_PAR& GetGeoCorrectionPar() const = 0;
    // The book-page correction engine, loaded on the first call; null when it cannot be had.
    virtual IFVPlus* GetFVPlus() = 0;
    // The optional 3-D book module (null when absent) and its state (2 ready, 3 not available).
    virtual ITridexa* Get3dProc() const = 0;
    virtual int Get3dState() const = 0;

protected:
    ~IScannerOwner() = default;
};
