// The models' own motor normalising (homing): each addressed motor is run onto its light barrier, off it by a
// fixed way and back to it, the controller latches its counter at the toggle, and the counter is rewritten so
// that the barrier lies at its calibrated position; the Brisko and the Dravik home both motors side by side, the
// Corvale its scan motor with a sequence of its own.
#include "models/ModelSupport.h"

#include "scanner/MotorParts.h"
#include "scu/ScuTags.h"

#include <korvabase/LogToFile.h>

#include <algorithm>
#include <cmath>

using namespace korva;
using namespace scutags;
using namespace scanner_motors;

namespace models
{
namespace
{
constexpr DWORD kCounterPreset = 0x3FFFF;     // counter before a run whose end does not matter
constexpr double kScanBackOffMm = 80.0;       // Brisko, Dravik: off the barrier before the approach
constexpr double kCorvaleBackOffMm = 30.0;    // Corvale: the same
constexpr double kFocusCoveredPreset = 700.0; // focus counter (focus-motor mm) before running off a covered switch
constexpr double kFocusFreePreset = 400.0;    // ... before the run off a free switch
constexpr double kFocusClearedPreset = 300.0; // ... once the switch has cleared
constexpr double kFocusBackOff = 200.0;
constexpr double kSimulated = 9999.0; // a calibrated position there: normalised by decree, nothing moves

bool Simulated(double calibrated)
{
    return std::fabs(calibrated - kSimulated) <= 0.1;
}

// The calibrated barrier positions that apply: the Dravik's by its zoom mode, the others' plain pair.
struct SCalibrated
{
    double scan = 0.0;
    double focus = 0.0;
};

SCalibrated CalibratedPositions(const CScanSetting& settings, EModel model)
{
    const CALIB_MACHINE_PARAM& c = settings.m_CalibParam;
    if (model == EModel::Dravik)
        switch (settings.m_Param.ZOOM_MODE)
        {
        case 1:
            return {c.CalibScanMotorPosMM_Zoom1, c.CalibFocusMotorPosMM_Zoom1};
        case 2:
            return {c.CalibScanMotorPosMM_Zoom2, c.CalibFocusMotorPosMM_Zoom2};
        case 3:
            return {c.CalibScanMotorPosMM_Zoom3, c.CalibFocusMotorPosMM_Zoom3};
        default:
            break;
        }
    return {c.CalibScanMotorPosMM, c.CalibFocusMotorPosMM};
}

// Step2MM for a log line: a count outside the motor's range logs as nan rather than failing the homing.
double LoggedMM(CMotor& motor, DWORD count)
{
    try
    {
        return motor.Step2MM(count);
    }
    catch (const CApiException&)
    {
        return std::nan("");
    }
}

// The homing of one motor on one controller: the commands of its sequence and where it stands.
class CModelHoming
{
public:
    CModelHoming(CScanner& s, EModel model, int controller, bool addressed, const SCalibrated& calibrated)
        : m_s(s), m_model(model), m_c(controller), m_link(Link(s)), m_controller(s, controller), m_settings(Settings(s))
    {
        m_state = addressed ? 0 : kDone;
        if (!addressed)
            return;
        m_motor = &MotorOf(s, controller);
        const CScanSetting::SCANNER_PARAM& p = m_settings.m_Param;
        m_calibrated = controller == 0 ? calibrated.scan : calibrated.focus;
        m_speed = float(controller == 0 ? p.POSITIONING_SPEED : p.POSITIONING_SPEED_FOCUS);
        m_way = float(p.MOVEMENT_ACCEL_WAY);
        m_toleranceMM =
            controller == 1 && model == EModel::Dravik ? p.FOCUS_MOTOR_POS_TOLERANCE : p.SCAN_MOTOR_POS_TOLERANCE;
    }

    bool Done() const
    {
        return m_state == kDone;
    }

    void Step()
    {
        if (m_state == kDone)
            return;
        if (m_c == 0 && m_model == EModel::Corvale)
            CorvaleScanStep();
        else if (m_c == 0)
            ScanStep();
        else
            FocusStep();
    }

private:
    static constexpr int kDone = -1;

    // ---- the link, for this motor's controller ----
    int ReadBarrier(bool logged)
    {
        int second = 0;
        const int level = m_controller.Barrier(&second);
        if (logged)
            Log(m_c == 0 ? "NormalizeMotors: Lb1: %d, Lb1_e: %d\n" : "NormalizeMotors: Lb2: %d, Lb2_e: %d\n", level,
                second);
        return level;
    }
    // A run from 0 to end (0: without a set end, ended by the barrier or a stop).
    void SendProfile(double end, double decelerationWay = -1.0)
    {
        BYTE* frame = m_motor->GetMotionProfile(
            m_speed, 0.0, end, m_way, decelerationWay < 0.0 ? m_way : decelerationWay, PROFILE_MODE_POSITIONING);
        if (frame == nullptr)
            throw CApiException(MOTOR_TAB_ERROR, ECL_NOT_RECOVERABLE, "Error calculating motor table");
        m_link.VeskCommand(frame, -1);
    }
    // A focus counter preset before a run whose end does not matter: within the motor's travel, so that a drive
    // shorter than the preset (the Brisko's 500 mm) is not refused by its own range check.
    DWORD Preset(double mm)
    {
        return m_motor->MM2Step(std::min(mm, m_motor->GetMaxPositionMM()));
    }
    void Normalised()
    {
        m_s.m_bMotorNormalized[m_c] = 1;
        m_state = kDone;
    }
    // A calibrated position of 9999: the counter at the default barrier position, and nothing moves.
    bool SimulatedNormalisation()
    {
        if (!Simulated(m_calibrated))
            return false;
        const CScanSetting::SCANNER_PARAM& p = m_settings.m_Param;
        Log(m_c == 0 ? "!!!! Simulated normalisation SMC1 !!!!" : "!!!! Simulated normalisation SMC2 !!!!");
        m_controller.SetCounter(
            m_motor->MM2Step(m_c == 0 ? p.y_lightbarrier_default_pos : p.y_focus_switch_default_pos));
        Normalised();
        return true;
    }
    // The first run of the scan motor: onto the barrier when it is free, off it when it is covered.
    void FirstScanRun()
    {
        const CScanSetting::SCANNER_PARAM& p = m_settings.m_Param;
        const int lb = ReadBarrier(true);
        m_controller.SetCounter(kCounterPreset);
        Log("NormalizeMotors: PositionSpeed: %f\n", float(p.POSITIONING_SPEED));
        Log("NormalizeMotors: MovementAccelWay: %f\n", float(p.MOVEMENT_ACCEL_WAY));
        SendProfile(0.0);
        m_startLevel = lb;
        m_controller.ResetStop();
        if (lb == 0)
            m_controller.Start(0, 1, 0);
        else
            m_controller.Start(1, 1, lb);
    }
    // Towards the barrier in direction 0 until it toggles.
    void Approach()
    {
        m_controller.SetCounter(0);
        SendProfile(0.0);
        m_controller.ResetStop();
        m_s.m_nCaptureDir[0] = 0;
        m_controller.Start(0, 1, ReadBarrier(m_model == EModel::Corvale));
    }

    // ---- the sequences ----
    void ScanStep()
    {
        switch (m_state)
        {
        case 0:
            if (SimulatedNormalisation())
                return;
            FirstScanRun();
            m_state = 1;
            break;
        case 1:
            if (!m_controller.Stopped())
                return;
            m_controller.SetCounter(kCounterPreset);
            if (ReadBarrier(false) == m_startLevel)
                Log("WARNING: LB state did not alter!");
            m_controller.ResetStop();
            SendProfile(kScanBackOffMm);
            m_controller.Start(1, 0, 0);
            m_state = 2;
            break;
        case 2:
            if (!m_controller.Stopped())
                return;
            Approach();
            m_state = 3;
            break;
        case 3:
            if (!m_controller.Stopped())
                return;
            Capture();
            m_s.SetAmplitudeDependentCurrent(m_motor);
            break;
        default:
            break;
        }
    }

    void CorvaleScanStep()
    {
        switch (m_state)
        {
        case 0:
            if (SimulatedNormalisation())
                return;
            FirstScanRun();
            m_state = m_startLevel == 0 ? 1 : 2;
            break;
        case 1:
        case 2: {
            if (!m_controller.Stopped())
                return;
            Log("NormalizeMotors: Stop after 1. toggle\n");
            m_controller.SetCounter(kCounterPreset);
            const int lb = ReadBarrier(true);
            if (lb == m_startLevel)
            {
                Log("ERROR: LB state did not alter!");
                throw CApiException(MOTOR_POS_ERROR, ECL_NOT_RECOVERABLE, "NormalizeMotors: LB state did not alter");
            }
            m_controller.ResetStop();
            if (m_state == 1)
            {
                // Onto the barrier: back off it until it clears again.
                SendProfile(0.0, m_way + kCorvaleBackOffMm);
                m_controller.Start(1, 1, lb);
            }
            else
            {
                // Off a covered barrier: a further way off it.
                SendProfile(kCorvaleBackOffMm);
                m_controller.Start(1, 0, 0);
            }
            m_state = 3;
            break;
        }
        case 3:
            if (!m_controller.Stopped())
                return;
            Log("NormalizeMotors: Stop with distance to LB\n");
            Approach();
            m_state = 4;
            break;
        case 4: {
            if (!m_controller.Stopped())
                return;
            Log("NormalizeMotors: Stop after 2. toggle\n");
            Capture();
            m_s.SetAmplitudeDependentCurrent(m_motor);
            break;
        }
        default:
            break;
        }
    }

    // The focus motor: away from its switch (direction 1) by 200 focus-motor mm, then back in direction 0.
    void FocusStep()
    {
        const bool dravik = m_model == EModel::Dravik;
        switch (m_state)
        {
        case 0: {
            if (SimulatedNormalisation())
                return;
            const CScanSetting::SCANNER_PARAM& p = m_settings.m_Param;
            m_motor->SetDocumentHeight(0);
            m_s.SetStepModeSMC2(p.DEFAULT_STEP_MODE_MOTOR_2);
            if (dravik)
                m_s.m_nCaptureDir[1] = p.FocusMotDirectionToCapLB ? 1 : 0;
            const int lb = ReadBarrier(!dravik);
            if (lb == 1)
            {
                // Covered: run off the switch until it clears.
                m_controller.SetCounter(dravik ? kCounterPreset : Preset(kFocusCoveredPreset));
                m_controller.ResetStop();
                SendProfile(0.0);
                m_controller.Start(1, 1, lb);
                m_state = 1;
            }
            else
            {
                m_controller.SetCounter(Preset(kFocusFreePreset));
                SendProfile(kFocusBackOff);
                m_controller.ResetStop();
                m_controller.Start(1, 0, 0);
                m_state = 2;
            }
            break;
        }
        case 1:
            if (!m_controller.Stopped())
                return;
            m_controller.SetCounter(Preset(kFocusClearedPreset));
            SendProfile(kFocusBackOff);
            m_controller.ResetStop();
            m_controller.Start(1, 0, 0);
            m_state = 2;
            break;
        case 2: {
            if (!m_controller.Stopped())
                return;
            const int lb = ReadBarrier(false);
            if (lb == 1)
                Log("!!!!!!!!!!!!!!!!!!1(Lb2==FALSE!!!!!!!!!!!!!!!!!1");
            SendProfile(0.0);
            m_controller.ResetStop();
            m_controller.Start(0, 1, lb);
            if (!dravik)
                m_s.m_nCaptureDir[1] = 0;
            m_state = 3;
            break;
        }
        case 3:
            if (!m_controller.Stopped())
                return;
            Capture();
            break;
        default:
            break;
        }
    }

    // The final approach has stopped: the counter is rewritten so that the latched position is the barrier's,
    // carrying over the way the motor ran on past the latch, and the capture check is armed.
    void Capture()
    {
        const bool scan = m_c == 0;
        const DWORD captured = m_controller.Captured();
        if (m_model == EModel::Corvale)
            Log("Captured position %d steps -> %f mm", int(captured), LoggedMM(*m_motor, captured));
        else
            Log("Captured position %d", int(captured));
        const DWORD current = m_controller.Counter();
        Log("Current position %d", int(current));

        const CScanSetting::SCANNER_PARAM& p = m_settings.m_Param;
        float barrier;
        if (scan)
        {
            const bool calibrated = std::fabs(m_calibrated) >= 0.1;
            barrier = float(calibrated ? m_calibrated : p.y_lightbarrier_default_pos);
            Log(calibrated ? "smc1 calibrated - pos %5.2f mm\n"
                           : "smc1 not calibrated - y_lightbarrier_default_pos %5.2f mm\n",
                barrier);
        }
        else
        {
            const bool calibrated = m_calibrated >= 0.1 && m_calibrated <= 10000.0;
            barrier = float(calibrated ? m_calibrated : p.y_focus_switch_default_pos);
            Log(calibrated ? "smc2 calibrated - set to %5.2f mm\n"
                           : "smc2 not calibrated - set to y_focus_switch_default_pos %5.2f mm\n",
                barrier);
        }
        const DWORD setPoint = m_motor->MM2Step(barrier);
        Log(scan ? "Value to set at LB toggle smc1 %d\n" : "Smc2 value at LB toggle %d\n", int(setPoint));
        const DWORD counter = setPoint + (current - captured); // modulo 2^32
        Log(scan ? "Set PositionCounter smc1 to %d\n" : "Set smc2 counter to %d\n", int(counter));
        const WORD tolerance = CaptureTolerance(*m_motor, barrier, m_toleranceMM);
        Log(!scan                        ? "Capture setpoint_stp smc2 %d, tolerance_stp %d\n"
            : m_model == EModel::Corvale ? "Capture setpoint_step smc1 %d, tolerance_step %d\n"
                                         : "Capture setpoint_stp smc1 %d, tolerance_stp %d\n",
            int(setPoint), int(tolerance));
        m_controller.SetCounter(counter, setPoint, m_s.m_nCaptureDir[m_c], tolerance);

        if (m_model == EModel::Corvale || (m_model == EModel::Dravik && scan))
            Log("smc1 normalized, current position is %5.2fmm!\n", LoggedMM(*m_motor, m_controller.Counter()));
        else if (m_model == EModel::Dravik)
        {
            const DWORD now = m_controller.Counter();
            Log("smc2 normalized, current position is %d (steps), %5.2fmm!\n", int(now), LoggedMM(*m_motor, now));
        }
        Normalised();
    }

    CScanner& m_s;
    EModel m_model;
    int m_c;
    iScu& m_link;
    CControllerLink m_controller;
    CScanSetting& m_settings;
    CMotor* m_motor = nullptr;
    int m_state = kDone;
    double m_calibrated = 0.0;
    float m_speed = 0.0f;
    float m_way = 0.0f;
    double m_toleranceMM = 0.0;
    int m_startLevel = 0;
};

// The no-scanner path: the counters at the barrier positions by decree, nothing moves.
void NormaliseByDecree(CScanner& s, EModel model, const SCalibrated& calibrated)
{
    iScu& link = Link(s);
    const CScanSetting::SCANNER_PARAM& p = Settings(s).m_Param;
    CMotor& scan = MotorOf(s, 0);
    link.SetMotorPositionSMC0(scan.MM2Step(calibrated.scan != 0.0 ? calibrated.scan : p.y_lightbarrier_default_pos), 0,
                              0, 0);
    s.m_bMotorNormalized[0] = 1;
    s.SetAmplitudeDependentCurrent(&scan);
    if (s.m_pFocusMotor != nullptr)
    {
        const double position = calibrated.focus != 0.0 ? calibrated.focus : p.y_focus_switch_default_pos;
        link.SetMotorPositionSMC1(s.m_pFocusMotor->MM2Step(position), 0, 0, 0);
    }
    if (s.m_pFocusMotor != nullptr || model == EModel::Corvale)
        s.m_bMotorNormalized[1] = 1;
}
} // namespace

void NormalizeMotors(CScanner& s, EModel model, MOTOR_ACCESS_MODE mode)
{
    if (mode != SCAN_MOTOR && mode != FOCUS_MOTOR && mode != BOTH_MOTORS)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "Invalid motor access mode %d", int(mode));
    bool scan = mode == SCAN_MOTOR || mode == BOTH_MOTORS;
    // A variant without focus motor: both becomes the scan motor, the focus motor nothing.
    const bool focus = HasFocusMotor(model, unsigned(s.m_nScannerId)) && (mode == FOCUS_MOTOR || mode == BOTH_MOTORS);
    const CScanSetting& settings = Settings(s);
    const CScanSetting::SCANNER_PARAM& p = settings.m_Param;
    iScu& link = Link(s);

    // The capture checks of the motors about to be normalised are disarmed until the capture arms them again.
    CVesk bx("BX", 18);
    if (scan)
    {
        Log("NormalizeMotors: SMC0 state = %d\n", s.m_bSmcEnabled[0].load());
        s.InitSMC0(s.m_bSmcEnabled[0] ? 0 : 1);
        CMotor& motor = MotorOf(s, 0);
        s.SetRampCurrentPermanent(&motor);
        motor.SetDocumentHeight(0);
        Added(bx.AddLongTag(TAG_SMC_CAPTURE[0], 0));
    }
    if (focus)
    {
        Log("NormalizeMotors: SMC1 state = %d\n", s.m_bSmcEnabled[1].load());
        s.InitSMC1(s.m_bSmcEnabled[1] ? 0 : 1);
        CMotor& motor = MotorOf(s, 1);
        s.SetRampCurrentPermanent(&motor);
        motor.SetDocumentHeight(0);
        Added(bx.AddLongTag(TAG_SMC_CAPTURE[1], 0));
    }
    Send(link, bx);

    const SCalibrated calibrated = CalibratedPositions(settings, model);
    if (s.NoScannerConnected())
    {
        NormaliseByDecree(s, model, calibrated);
        return;
    }

    CModelHoming homing[2] = {CModelHoming(s, model, 0, scan, calibrated),
                              CModelHoming(s, model, 1, focus, calibrated)};
    PollHoming(s, link, p.MOTOR_MOVEMENT_TIMEOUT, [&] {
        homing[0].Step();
        homing[1].Step();
        if (model == EModel::Brisko)
        {
            DWORD c0 = 0, c1 = 0;
            link.GetMotorPosition(c0, c1);
            Log("smc1 normalized, current position is %d (steps), %5.2fmm!\n", int(c0), LoggedMM(MotorOf(s, 0), c0));
            if (s.m_pFocusMotor != nullptr)
                Log("smc2 normalized, current position is %d (steps), %5.2fmm!\n", int(c1),
                    LoggedMM(*s.m_pFocusMotor, c1));
        }
        return homing[0].Done() && homing[1].Done();
    });
    Log(model == EModel::Corvale ? "Corvale: motors successfully normalized\n"
                                 : "Both motors successfully normalized\n");
}
} // namespace models
