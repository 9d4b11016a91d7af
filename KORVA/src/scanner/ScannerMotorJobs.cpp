// The maintenance motor jobs of the scanner base: moves of the scan motor, the focus motor or both, absolute
// or relative, through GoTo for a normalised motor and with a table of their own for one that is not, and
// the move home.
#include "scanner/MotorParts.h"

#include <korvabase/LogToFile.h>

#include <cmath>

using namespace korva;
using namespace scanner_motors;

namespace
{
// A caller's float as a whole number of steps or hertz, truncated; refused where no unsigned count can hold
// it.
unsigned WholeOf(double value, const char* what)
{
    if (!(value > -1.0 && value < 4294967296.0))
        throw CApiException(PARAMETER_OUT_OF_RANGE, ECL_ILLEGAL_PARAMS, "Invalid %s %f", what, value);
    return static_cast<unsigned>(value);
}

// The present position of a motor, in the coordinates the targets are given in (GoTo adds the vertical
// position offset to every target, so a relative move starts from the position without it).
double PositionOf(CScanner& s, int c)
{
    DWORD c0 = 0, c1 = 0;
    Link(s).GetMotorPosition(c0, c1);
    return MotorOf(s, c).Step2MM(c == 0 ? c0 : c1) - s.GetVerticalPositionOffset();
}

// The move of a motor whose position is not known: a table of its own, then the start and the wait. The
// controller is set up (scan motor) before the table is computed, so the table and the controller use the same
// step mode.
template <typename Table> void MoveBlind(CScanner& s, int c, float position, Table table)
{
    CScanSetting& settings = Settings(s);
    iScu& link = Link(s);
    if (c == 0)
        s.InitSMC0(s.m_bSmcEnabled[0] ? 0 : 1);
    BYTE* frame = table(MotorOf(s, c));
    if (frame == nullptr)
        throw CApiException(MOTOR_TAB_ERROR, ECL_NOT_RECOVERABLE, "Error calculating motor table");
    link.VeskCommand(frame, -1);
    // The controller no longer holds the table positioning may know of.
    s.m_LastTable[c].Invalidate();
    link.ResetMotorStopEvents();
    const int direction = position < 0.0f ? 1 : 0;
    if (c == 0)
        s.StartM1(direction, 0, 0);
    else
        s.StartM2(direction, 0, 0);
    link.InterruptableWaitForMotorStop(static_cast<DWORD>(settings.m_Param.MOTOR_MOVEMENT_TIMEOUT),
                                       c == 0 ? SCAN_MOTOR : FOCUS_MOTOR);
}

// Step move: |position| steps at the record's speed as a frequency, with ramps of ramp steps.
template <typename Par> void StepMove(CScanner& s, int c, const Par& p)
{
    const unsigned steps = WholeOf(std::fabs(p.fPosition), "step count");
    const unsigned frequency = WholeOf(p.fSpeed, "step frequency");
    MoveBlind(s, c, p.fPosition, [&](CMotor& m) { return m.StepProfile(steps, p.dwRamp, frequency); });
}
} // namespace

void CScanner::ProcessMoveScanMotor(const IScannerOwner::PAR_MOVE_SCAN_MOTOR* par)
{
    if (par == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_ILLEGAL_PARAMS, "No move parameters");
    const CScanSetting::SCANNER_PARAM& p = Settings(*this).m_Param;
    if (par->bStepMove)
    {
        StepMove(*this, 0, *par);
        return;
    }
    if (m_bMotorNormalized[0])
    {
        const double target = par->bAbsolute ? par->fPosition : PositionOf(*this, 0) + par->fPosition;
        const float way = static_cast<float>(p.MOVEMENT_ACCEL_WAY);
        GoTo(target, par->fSpeed, way, way, p.MOTOR_MOVEMENT_TIMEOUT, -2, SCAN_MOTOR, PROFILE_MODE_POSITIONING, nullptr,
             nullptr, -1.0);
        return;
    }
    // Not normalised: |position| mm at the positioning speed, the ramp field as both ways.
    const float ramp = static_cast<float>(par->dwRamp);
    const double distance = std::fabs(par->fPosition);
    MoveBlind(*this, 0, par->fPosition, [&](CMotor& m) {
        return m.GetMotionProfile(p.POSITIONING_SPEED, 0.0, distance, ramp, ramp, PROFILE_MODE_POSITIONING);
    });
}

void CScanner::ProcessMoveFocusMotor(const IScannerOwner::PAR_MOVE_FOCUS_MOTOR* par)
{
    if (par == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_ILLEGAL_PARAMS, "No move parameters");
    if (m_pFocusMotor == nullptr)
    {
        Log("[ProcessMoveFocusMotor]: 2nd motor not present");
        return;
    }
    const CScanSetting::SCANNER_PARAM& p = Settings(*this).m_Param;
    if (par->bStepMove)
    {
        StepMove(*this, 1, *par);
        return;
    }
    const float way = static_cast<float>(p.MOVEMENT_ACCEL_WAY_FOCUS);
    if (m_bMotorNormalized[1])
    {
        const double target = par->bAbsolute ? par->fPosition : PositionOf(*this, 1) + par->fPosition;
        // The target reaches the focus motor as the scan target it follows.
        GoTo(target, par->fSpeed, way, way, p.MOTOR_MOVEMENT_TIMEOUT, -2, FOCUS_MOTOR, PROFILE_MODE_POSITIONING,
             nullptr, nullptr, -1.0);
        return;
    }
    Link(*this).SetMotorPositionSMC1(0x3FFFF, 0, 0, 0);
    const double distance = std::fabs(par->fPosition);
    MoveBlind(*this, 1, par->fPosition, [&](CMotor& m) {
        return m.GetMotionProfile(par->fSpeed, 0.0, distance, way, way, PROFILE_MODE_POSITIONING);
    });
}

void CScanner::ProcessMoveBothMotors(const IScannerOwner::PAR_MOVE_BOTH_MOTORS* par)
{
    if (par == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_ILLEGAL_PARAMS, "No move parameters");
    if (!m_bMotorNormalized[0] || !m_bMotorNormalized[1])
        throw CApiException(SCU_ERROR, ECL_ILLEGAL_PARAMS, "A motor is not in normalized state!\n");
    const CScanSetting::SCANNER_PARAM& p = Settings(*this).m_Param;
    const double target = par->bAbsolute ? par->fScanPos : PositionOf(*this, 0) + par->fScanPos;
    const float way = static_cast<float>(p.MOVEMENT_ACCEL_WAY);
    GoTo(target, par->fSpeed, way, way, p.MOTOR_MOVEMENT_TIMEOUT, -2, BOTH_MOTORS, PROFILE_MODE_POSITIONING, nullptr,
         nullptr, par->fFocusPos);
}

void CScanner::ProcessMoveScanMotorHome()
{
    if (!m_bMotorNormalized[0])
        return;
    const CScanSetting::SCANNER_PARAM& p = Settings(*this).m_Param;
    const float way = static_cast<float>(p.MOVEMENT_ACCEL_WAY);
    GoTo(p.HOME_POSITION, p.POSITIONING_SPEED, way, way, p.MOTOR_MOVEMENT_TIMEOUT, -2,
         m_bMotorNormalized[1] ? BOTH_MOTORS : SCAN_MOTOR, PROFILE_MODE_POSITIONING, nullptr, nullptr, -1.0);
}
