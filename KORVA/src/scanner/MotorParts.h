// What the motor operations of the scanner base share: the link and settings they need (refused cleanly when
// a scanner has none), the motor of a controller, step modes and capture tolerances checked before they are
// written, and counters read as the signed 32-bit counts they are.
#pragma once

#include "motors/Motor.h"
#include "scanner/Scanner.h"
#include "scu/iScu.h"
#include "settings/ScanSetting.h"

#include <korvabase/ApiException.h>
#include <libvesk/Vesk.h>

#include <windows.h>

#include <cstdint>
#include <functional>

namespace scanner_motors
{
inline iScu& Link(CScanner& s)
{
    if (s.m_pScu0 == nullptr)
        throw CApiException(korva::SOFTWARE_ERROR, korva::ECL_NOT_RECOVERABLE, "No primary scu for the motors");
    return *s.m_pScu0;
}

inline CScanSetting& Settings(CScanner& s)
{
    if (s.m_pSettings == nullptr)
        throw CApiException(korva::SOFTWARE_ERROR, korva::ECL_NOT_RECOVERABLE, "No settings for the motors");
    return *s.m_pSettings;
}

// The scan motor (controller 0) or the focus motor (controller 1).
inline CMotor& MotorOf(CScanner& s, int controller)
{
    CMotor* m = controller == 0 ? s.m_pScanMotor : s.m_pFocusMotor;
    if (m == nullptr)
        throw CApiException(korva::SOFTWARE_ERROR, korva::ECL_NOT_RECOVERABLE, "SMC%d not available", controller + 1);
    return *m;
}

// The micro-step factor 2^m of a step-mode exponent 0 ... 3; any other exponent is refused before anything is
// sent (it would shift the factor out of range and select no step mode on the controller).
inline CMotor::enStepMode StepFactorOf(int exponent, int controller)
{
    if (exponent < 0 || exponent > 3)
        throw CApiException(korva::PARAMETER_OUT_OF_RANGE, korva::ECL_ILLEGAL_PARAMS, "Invalid step mode %d of SMC%d",
                            exponent, controller);
    return static_cast<CMotor::enStepMode>(1 << exponent);
}

// A controller counter as the signed count it stands for (negative positions in two's complement).
inline int64_t CountOf(DWORD counter)
{
    return static_cast<int32_t>(counter);
}

// The capture check's tolerance in steps: MM2Step(tolerance + barrier) - MM2Step(barrier). The controller takes
// 16 bits; a tolerance that does not fit (or is negative) is refused rather than cut to a different one.
inline WORD CaptureTolerance(CMotor& motor, double barrierMM, double toleranceMM)
{
    const int64_t steps = CountOf(motor.MM2Step(toleranceMM + barrierMM)) - CountOf(motor.MM2Step(barrierMM));
    if (steps < 0 || steps > 0xFFFF)
        throw CApiException(korva::PARAMETER_OUT_OF_RANGE, korva::ECL_ILLEGAL_PARAMS,
                            "Capture tolerance of %lld steps out of range", static_cast<long long>(steps));
    return static_cast<WORD>(steps);
}

// An add to a command frame that did not fit is a programming error, not something to send half.
inline void Added(int result)
{
    if (result == 0)
        throw CApiException(korva::SOFTWARE_ERROR, korva::ECL_NOT_RECOVERABLE, "Motor command frame too small");
}

inline void Send(iScu& link, CVesk& frame)
{
    link.VeskCommand(frame.GetBuffer(), -1);
}

// One motor controller of the primary link, as a homing drives it: its stop event (tested without waiting, and
// reset alone: the other motor's stop may be pending), its barrier signal, counter and start.
class CControllerLink
{
public:
    CControllerLink(CScanner& s, int controller) : m_s(s), m_link(Link(s)), m_c(controller)
    {
    }
    iScu& Scu()
    {
        return m_link;
    }
    bool Stopped()
    {
        const HANDLE event = StopEvent();
        return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    }
    void ResetStop()
    {
        if (const HANDLE event = StopEvent())
            ResetEvent(event);
    }
    // The barrier signal and, when asked, its second input.
    int Barrier(int* second = nullptr)
    {
        int level = 0;
        if (m_c == 0)
            m_link.GetSmcState(&level, second, nullptr, nullptr, nullptr, nullptr);
        else
            m_link.GetSmcState(nullptr, nullptr, &level, second, nullptr, nullptr);
        return level;
    }
    DWORD Counter()
    {
        DWORD c0 = 0, c1 = 0;
        m_link.GetMotorPosition(c0, c1);
        return m_c == 0 ? c0 : c1;
    }
    DWORD Captured()
    {
        DWORD c0 = 0, c1 = 0;
        m_link.GetMotorCapturePosition(c0, c1);
        return m_c == 0 ? c0 : c1;
    }
    void SetCounter(DWORD counter, DWORD setPoint = 0, int direction = 0, WORD tolerance = 0)
    {
        if (m_c == 0)
            m_link.SetMotorPositionSMC0(counter, setPoint, direction, tolerance);
        else
            m_link.SetMotorPositionSMC1(counter, setPoint, direction, tolerance);
    }
    void Start(int direction, int stopAtBarrier, int level)
    {
        if (m_c == 0)
            m_s.StartM1(direction, stopAtBarrier, level);
        else
            m_s.StartM2(direction, stopAtBarrier, level);
    }

private:
    HANDLE StopEvent()
    {
        return m_c == 0 ? m_link.GetEvent_ScuEventSmc0Stop() : m_link.GetEvent_ScuEventSmc1Stop();
    }

    CScanner& m_s;
    iScu& m_link;
    int m_c;
};

// The polling loop of a homing: pass() advances the motors' sequences and tells whether all are done; between
// passes a stop request of the owner's job ends it with USER_BREAK_EVENT and the time limit (whole seconds)
// with MOTOR_TIMEOUT, every 20 ms. Any failure stops both controllers before it passes on.
void PollHoming(CScanner& s, iScu& link, int timeoutMs, const std::function<bool()>& pass);
} // namespace scanner_motors
