// The parts of the abstract scanner that the job thread reaches without a virtual call: construction, the
// motor jobs and the completion of the optional 3-D book module.
#include "scanner/Scanner.h"

#include <korvabase/ApiException.h>

#include <windows.h>

CScanner::CScanner() : m_bScanEvents(1), m_hFolvexDone{nullptr, nullptr}, m_nFolvexResult(0)
{
    m_hFolvexDone[0] = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_hFolvexDone[1] = CreateEvent(nullptr, FALSE, FALSE, nullptr);
}

CScanner::~CScanner()
{
    for (HANDLE& event : m_hFolvexDone)
    {
        if (event != nullptr)
            CloseHandle(event);
        event = nullptr;
    }
}

// The motor jobs come with the motion code of the scanner base class; until then they fail cleanly.
void CScanner::ProcessMoveScanMotor(const CScuControl::PAR_MOVE_SCAN_MOTOR*)
{
    throw CApiException(korva::SOFTWARE_ERROR, korva::ECL_NOT_RECOVERABLE, "Motor moves not available\n");
}

void CScanner::ProcessMoveFocusMotor(const CScuControl::PAR_MOVE_FOCUS_MOTOR*)
{
    throw CApiException(korva::SOFTWARE_ERROR, korva::ECL_NOT_RECOVERABLE, "Motor moves not available\n");
}

void CScanner::ProcessMoveBothMotors(const CScuControl::PAR_MOVE_BOTH_MOTORS*)
{
    throw CApiException(korva::SOFTWARE_ERROR, korva::ECL_NOT_RECOVERABLE, "Motor moves not available\n");
}

void CScanner::ProcessMoveScanMotorHome()
{
    throw CApiException(korva::SOFTWARE_ERROR, korva::ECL_NOT_RECOVERABLE, "Motor moves not available\n");
}

int CScanner::on_folvex_complete(int result, int job)
{
    // The result is stored before the event is set, so a waiter woken by the event reads this result.
    m_nFolvexResult = result;
    SetEvent(m_hFolvexDone[job == 2 ? 1 : 0]);
    return 0;
}
