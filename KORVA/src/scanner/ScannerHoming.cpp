// Motor normalising (homing) of the scanner base: each addressed motor runs to its light barrier, the
// controller latches its counter when the barrier signal changes, and the counter is rewritten so that the
// barrier lies at its known position; both motors home side by side in one polling loop.
#include "scanner/MotorParts.h"
#include "scu/AnswerWatch.h"
#include "scu/ScuTags.h"

#include <korvabase/LogToFile.h>

#include <windows.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

using namespace korva;
using namespace scutags;
using namespace scanner_motors;

namespace
{
constexpr DWORD kCounterPreset = 0x3FFFF; // counter before a run whose end does not matter
constexpr DWORD kPollMs = 20;

enum EHomingState
{
    HOMING_START = 0,
    HOMING_AWAY = 1,       // moving off the barrier
    HOMING_SECOND_RUN = 2, // running to the barrier after a move away
    HOMING_DONE = 3,       // normalised, or not addressed
    HOMING_FIRST_RUN = 4,  // running to the barrier, started outside it
};

// The homing of one motor: its settings and where its state machine stands.
class CHoming
{
public:
    CHoming(CScanner& s, int c, bool addressed) : m_s(s), m_c(c), m_link(Link(s)), m_controller(s, c)
    {
        m_state = addressed ? HOMING_START : HOMING_DONE;
        if (!addressed)
            return;
        m_motor = &MotorOf(s, c);
        const CScanSetting& settings = Settings(s);
        const CScanSetting::SCANNER_PARAM& p = settings.m_Param;
        const double calibrated =
            c == 0 ? settings.m_CalibParam.CalibScanMotorPosMM : settings.m_CalibParam.CalibFocusMotorPosMM;
        m_barrier = std::fabs(calibrated) >= 0.1 ? calibrated
                    : c == 0                     ? p.y_lightbarrier_default_pos
                                                 : p.y_focus_switch_default_pos;
        m_speed = static_cast<float>(c == 0 ? p.POSITIONING_SPEED : p.POSITIONING_SPEED_FOCUS);
        m_ramp = static_cast<float>(c == 0 ? p.MOVEMENT_ACCEL_WAY : p.MOVEMENT_ACCEL_WAY_FOCUS);
        m_away = c == 0 ? p.NORM_MOVEMENT_FROM_CAP_LB : p.NORM_MOVEMENT_FROM_CAP_LB_FOCUS;
        m_toBarrier = (c == 0 ? p.USE_STOP_LB_MOTOR_NORM : p.FocusMotDirectionToCapLB) ? 1 : 0;
        m_awayLevel = (c == 0 ? p.LbScanMotSignalInverse : p.LbFocusMotSignalInverse) ? 1 : 0;
        m_toleranceMM = c == 0 ? p.SCAN_MOTOR_POS_TOLERANCE : p.FOCUS_MOTOR_POS_TOLERANCE;
        // The move away is a relative move computed between two fixed positions; where the second one lies
        // beyond the motor's travel (a short focus drive) it is computed from 0 instead, the same length.
        const double fixed = c == 0 ? 100.0 : 300.0;
        m_awayFrom = fixed + m_away <= m_motor->GetMaxPositionMM() ? fixed : 0.0;
    }

    // The capture set point and its tolerance are known once the preparation has set the controller's step
    // mode; they are checked before the motor moves.
    void Plan()
    {
        if (m_state == HOMING_DONE)
            return;
        m_setPoint = m_motor->MM2Step(m_barrier);
        m_tolerance = CaptureTolerance(*m_motor, m_barrier, m_toleranceMM);
    }

    bool Done() const
    {
        return m_state == HOMING_DONE;
    }

    // One step of the state machine.
    void Step()
    {
        switch (m_state)
        {
        case HOMING_START: {
            const int level = m_controller.Barrier();
            if (level == m_awayLevel)
                MoveAway();
            else
                RunToBarrier(HOMING_FIRST_RUN, level);
            break;
        }
        case HOMING_AWAY:
            if (m_controller.Stopped())
                RunToBarrier(HOMING_SECOND_RUN, m_controller.Barrier());
            break;
        case HOMING_FIRST_RUN: {
            if (!m_controller.Stopped())
                break;
            // A run shorter than two ramps started too close to the barrier to cross it at speed.
            const int64_t run = std::llabs(CountOf(kCounterPreset) - CountOf(m_controller.Counter()));
            const int64_t shortest =
                std::llabs(CountOf(m_setPoint) - CountOf(m_motor->MM2Step(m_barrier + 2.0 * m_ramp)));
            if (run < shortest)
            {
                MoveAway();
                break;
            }
            Capture();
            break;
        }
        case HOMING_SECOND_RUN:
            if (m_controller.Stopped())
                Capture();
            break;
        default:
            break;
        }
    }

private:
    void SendTable(double start, double end)
    {
        BYTE* frame = m_motor->GetMotionProfile(m_speed, start, end, m_ramp, m_ramp, PROFILE_MODE_POSITIONING);
        if (frame == nullptr)
            throw CApiException(MOTOR_TAB_ERROR, ECL_NOT_RECOVERABLE, "Error calculating motor table");
        m_link.VeskCommand(frame, -1);
    }

    void MoveAway()
    {
        SendTable(m_awayFrom, m_awayFrom + m_away);
        m_controller.ResetStop();
        m_controller.Start(m_toBarrier ? 0 : 1, 0, 0);
        m_state = HOMING_AWAY;
    }

    // Equal start and end: a table that runs until the barrier signal leaves its present level.
    void RunToBarrier(EHomingState next, int level)
    {
        SendTable(0.0, 0.0);
        m_controller.ResetStop();
        m_controller.SetCounter(kCounterPreset, 0, 0, 0);
        m_s.m_nCaptureDir[m_c] = m_toBarrier;
        m_controller.Start(m_toBarrier, 1, level);
        m_state = next;
    }

    void Capture()
    {
        const char* name = m_c == 0 ? "smc1" : "smc2";
        const DWORD captured = m_controller.Captured();
        Log("Captured position %d", int(captured));
        const DWORD current = m_controller.Counter();
        Log("Current position %d", int(current));
        Log("Value to set at LB toggle %s %d\n", name, int(m_setPoint));
        // The counter ran on past the latch while the motor stopped; that distance is carried over.
        const DWORD counter = m_setPoint + (current - captured);
        Log("Set PositionCounter %s to %d\n", name, int(counter));
        Log("Capture setpoint_stp %s %d, tolerance_stp %d\n", name, int(m_setPoint), int(m_tolerance));
        m_controller.SetCounter(counter, m_setPoint, m_s.m_nCaptureDir[m_c], m_tolerance);
        Log("%s normalized, current position is %5.2fmm!\n", name, m_motor->Step2MM(m_controller.Counter()));
        m_s.m_bMotorNormalized[m_c] = 1;
        if (m_c == 0)
            m_s.SetAmplitudeDependentCurrent(m_motor);
        m_state = HOMING_DONE;
    }

    CScanner& m_s;
    int m_c;
    iScu& m_link;
    CControllerLink m_controller;
    CMotor* m_motor = nullptr;
    EHomingState m_state = HOMING_DONE;
    double m_barrier = 0.0;
    float m_speed = 0.0f;
    float m_ramp = 0.0f;
    double m_away = 0.0;
    double m_awayFrom = 0.0;
    int m_toBarrier = 0; // direction of the runs to the barrier; the move away takes the other one
    int m_awayLevel = 0; // barrier signal at which the homing first moves away
    double m_toleranceMM = 0.0;
    DWORD m_setPoint = 0;
    WORD m_tolerance = 0;
};

// Stops both controllers; the link reports both motors as no longer normalised.
void StopBoth(iScu& link)
{
    try
    {
        link.HandleMotorBreak();
    }
    catch (const CApiException& e)
    {
        Log("Stopping the motors failed: %s\n", e.what());
    }
}

// The no-scanner path: the counters are set to the barrier positions by decree, nothing moves.
void NormaliseByDecree(CScanner& s, iScu& link)
{
    const CScanSetting& settings = Settings(s);
    const CScanSetting::SCANNER_PARAM& p = settings.m_Param;
    if (s.m_pScanMotor != nullptr)
    {
        const double calibrated = settings.m_CalibParam.CalibScanMotorPosMM;
        const float position = static_cast<float>(calibrated != 0.0 ? calibrated : p.y_lightbarrier_default_pos);
        link.SetMotorPositionSMC0(s.m_pScanMotor->MM2Step(position), 0, 0, 0);
        s.m_bMotorNormalized[0] = 1;
        s.SetAmplitudeDependentCurrent(s.m_pScanMotor);
    }
    if (p.GGeneric_UseAuxMotor && s.m_pFocusMotor != nullptr)
    {
        const double calibrated = settings.m_CalibParam.CalibFocusMotorPosMM;
        const float position = static_cast<float>(calibrated != 0.0 ? calibrated : p.y_focus_switch_default_pos);
        link.SetMotorPositionSMC1(s.m_pFocusMotor->MM2Step(position), 0, 0, 0);
        s.m_bMotorNormalized[1] = 1;
    }
}
} // namespace

void scanner_motors::PollHoming(CScanner& s, iScu& link, int timeoutMs, const std::function<bool()>& pass)
{
    // Whole seconds: 2500 ms allow 2 s.
    const auto limit = std::chrono::seconds(timeoutMs / 1000);
    const auto start = std::chrono::steady_clock::now();
    // The homing waits for the motors' stop events: a scanner lost meanwhile is found by asking it.
    CAnswerWatch watch(link);
    try
    {
        while (!pass())
        {
            if (s.m_pOwner != nullptr && s.m_pOwner->CheckStopJob())
            {
                Log("Break event - disable Motors");
                throw CApiException(USER_BREAK_EVENT, ECL_RECOVERABLE, "User break!\n");
            }
            watch.Poll();
            Sleep(kPollMs);
            if (std::chrono::steady_clock::now() - start > limit)
                throw CApiException(MOTOR_TIMEOUT, ECL_NOT_RECOVERABLE,
                                    "Timeout waiting for completion of movement!\n");
        }
    }
    catch (const CApiException&)
    {
        // No motor is left running after a homing that failed, whatever the reason.
        StopBoth(link);
        throw;
    }
}

void CScanner::NormalizeScanMotorPos()
{
    NormalizeMotors(SCAN_MOTOR);
}

void CScanner::NormalizeFocusMotorPos()
{
    NormalizeMotors(FOCUS_MOTOR);
}

void CScanner::NormalizeMotors(MOTOR_ACCESS_MODE motors)
{
    if (motors != SCAN_MOTOR && motors != FOCUS_MOTOR && motors != BOTH_MOTORS)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "Invalid motor access mode %d", int(motors));
    const bool scan = motors == SCAN_MOTOR || motors == BOTH_MOTORS;
    const bool focus = motors == FOCUS_MOTOR || motors == BOTH_MOTORS;
    // Nothing is sent for a motor that is not there.
    if (scan && m_pScanMotor == nullptr)
        throw CApiException(HARDWARE_ERROR, ECL_NOT_RECOVERABLE, "smc1 not available");
    if (focus && m_pFocusMotor == nullptr)
        throw CApiException(HARDWARE_ERROR, ECL_NOT_RECOVERABLE, "smc2 not available");
    const CScanSetting::SCANNER_PARAM& p = Settings(*this).m_Param;
    iScu& link = Link(*this);

    // Both capture checks of the addressed motors are disarmed until their homing arms them again.
    CVesk bx("BX", 18);
    if (scan)
    {
        InitSMC0(m_bSmcEnabled[0] ? 0 : 1);
        SetRampCurrentPermanent(m_pScanMotor);
        m_pScanMotor->SetDocumentHeight(0);
        Added(bx.AddLongTag(TAG_SMC_CAPTURE[0], 0));
    }
    if (focus)
    {
        InitSMC1(m_bSmcEnabled[1] ? 0 : 1);
        SetRampCurrentPermanent(m_pFocusMotor);
        m_pFocusMotor->SetDocumentHeight(0);
        Added(bx.AddLongTag(TAG_SMC_CAPTURE[1], 0));
    }
    Send(link, bx);

    if (NoScannerConnected())
    {
        NormaliseByDecree(*this, link);
        return;
    }

    CHoming homing[2] = {CHoming(*this, 0, scan), CHoming(*this, 1, focus)};
    homing[0].Plan();
    homing[1].Plan();
    PollHoming(*this, link, p.MOTOR_MOVEMENT_TIMEOUT, [&] {
        homing[0].Step();
        homing[1].Step();
        return homing[0].Done() && homing[1].Done();
    });
    Log("Both motors successfully normalized\n");
    if (scan)
        UpdateCurrent(m_pScanMotor, 0);
    if (focus)
        UpdateCurrent(m_pFocusMotor, 0);
}
