// The generic scanner's own positioning (GoTo), the ramp and current blocks of its motor controllers, the set-ups
// of its calibration scans and the position calibration on a position scan's image.
#include "models/GenericScanner.h"
#include "models/ModelSupport.h"

#include "scanner/MotorParts.h"
#include "scu/ScanSettingScu.h"
#include "scu/ScuTags.h"

#include <korvabase/LogToFile.h>

#include <algorithm>
#include <cstdlib>

using namespace korva;
using namespace scutags;
using scanner_motors::CountOf;

namespace
{

// One motor of a move: its controller, counter, start (mm) and target (mm).
struct SAxis
{
    int c;
    DWORD counter;
    double start;
    double target;
};

// True when the motor stands on its target. The tolerance is at least one step: with none (steps per entry 0)
// no motor would ever be on position, and a move from a position to itself would load a table that runs until
// the controller is stopped.
bool OnPosition(CScanner& s, const SAxis& a)
{
    CMotor& motor = scanner_motors::MotorOf(s, a.c);
    const int64_t tolerance =
        std::max<int64_t>(1, 2 * int64_t(scanner_motors::Settings(s).m_Param.MOTOR_TABLE_STEPS_PER_ENTRY));
    return a.start == a.target || std::llabs(CountOf(a.counter) - CountOf(motor.MM2Step(a.target))) < tolerance;
}

// A new table for the move, whatever the controller holds, with its ramp block; recorded as loaded.
void LoadTable(CScanner& s, const SAxis& a, double speed, double accelWay, double decelWay, PROFILE_MODE profile)
{
    CMotor& motor = scanner_motors::MotorOf(s, a.c);
    BYTE* frame = motor.GetMotionProfile(speed, a.start, a.target, accelWay, decelWay, profile);
    if (frame == nullptr)
        throw CApiException(MOTOR_TAB_ERROR, ECL_NOT_RECOVERABLE, "Error calculating motor table");
    scanner_motors::Link(s).VeskCommand(frame, -1);
    s.SetRampPositions(&motor);
    s.m_LastTable[a.c].StoreSmcTableParams(a.start, a.target, speed, accelWay, decelWay, motor.GetDocumentHeight(),
                                           profile);
}

// A step-mode change rescales the controller's counter: the counter is read again in the new units.
void ChangeStepMode(CScanner& s, int c, int mode, DWORD& counter)
{
    const int before = s.m_nStepModeSmc[c];
    if (c == 0)
        s.SetStepModeSMC1(mode);
    else
        s.SetStepModeSMC2(mode);
    if (s.m_nStepModeSmc[c] == before)
        return;
    DWORD c1 = 0, c2 = 0;
    scanner_motors::Link(s).GetMotorPosition(c1, c2);
    counter = c == 0 ? c1 : c2;
}
} // namespace

void CGenericScanner::GoTo(double t1, double speed, double accelWay, double decelWay, int wait, int stepMode,
                           MOTOR_ACCESS_MODE motors, PROFILE_MODE profile, unsigned* end1, unsigned* end2, double t2)
{
    unsigned spare[2] = {0, 0};
    if (end1 == nullptr)
        end1 = &spare[0];
    if (end2 == nullptr)
        end2 = &spare[1];
    if (motors != SCAN_MOTOR && motors != FOCUS_MOTOR && motors != BOTH_MOTORS)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "Invalid motor access mode %d", int(motors));
    const bool scan = motors != FOCUS_MOTOR;
    const bool aux = motors != SCAN_MOTOR;
    if (scan && !m_bMotorNormalized[0])
        throw CApiException(MOTOR_NOT_INIT, ECL_NOT_RECOVERABLE, "Motor 1 not normalized");
    if (aux && !m_bMotorNormalized[1])
        throw CApiException(MOTOR_NOT_INIT, ECL_NOT_RECOVERABLE, "Motor 2 not normalized");
    const CScanSetting::SCANNER_PARAM& p = scanner_motors::Settings(*this).m_Param;
    iScu& link = scanner_motors::Link(*this);

    // No vertical position offset and no backward correction.
    const double T1 = t1;
    const double T2 = t2 == -1.0 ? t1 : t2;
    DWORD c1 = 0, c2 = 0;
    link.GetMotorPosition(c1, c2);
    double s1 = 0.0, s2 = 0.0;
    try
    {
        s1 = scanner_motors::MotorOf(*this, 0).Step2MM(c1);
        s2 = m_pFocusMotor != nullptr ? m_pFocusMotor->Step2MM(c2) : 0.0;
    }
    catch (const CApiException&)
    {
    }
    Log("(CGenericScanner::GoTo) MOTOR_START_POS: SMC1 %d %5.2fmm, SMC2 %d %5.2fmm\n", int(c1), s1, int(c2), s2);

    bool moveScan = false, moveAux = false;
    switch (motors)
    {
    case SCAN_MOTOR:
        s1 = scanner_motors::MotorOf(*this, 0).Step2MM(c1);
        ChangeStepMode(*this, 0, stepMode, c1);
        if (OnPosition(*this, {0, c1, s1, T1}))
        {
            Log("Motor 1 is on position\n");
            return;
        }
        LoadTable(*this, {0, c1, s1, T1}, speed, accelWay, decelWay, profile);
        moveScan = true;
        break;
    case FOCUS_MOTOR:
        if (m_pFocusMotor == nullptr)
            throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "SMC2 not available");
        s2 = m_pFocusMotor->Step2MM(c2);
        ChangeStepMode(*this, 1, stepMode, c2);
        if (OnPosition(*this, {1, c2, s2, T2}))
        {
            Log("Motor 2 is on position\n");
            return;
        }
        LoadTable(*this, {1, c2, s2, T2}, speed, accelWay, decelWay, profile);
        moveAux = true;
        break;
    case BOTH_MOTORS: {
        if (m_pFocusMotor == nullptr)
            throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "SMC2 not available");
        s1 = scanner_motors::MotorOf(*this, 0).Step2MM(c1);
        s2 = m_pFocusMotor->Step2MM(c2);
        const bool scanOn = OnPosition(*this, {0, c1, s1, T1});
        if (scanOn)
            Log("Motor1 on position\n");
        else
            LoadTable(*this, {0, c1, s1, T1}, speed, accelWay, decelWay, profile);
        if (OnPosition(*this, {1, c2, s2, T2}))
        {
            Log("Motor2 on position\n");
            if (scanOn)
                return;
        }
        else
        {
            LoadTable(*this, {1, c2, s2, T2}, speed, accelWay, decelWay, profile);
            moveAux = true;
        }
        moveScan = !scanOn;
        break;
    }
    }

    link.ResetMotorStopEvents();
    const DWORD n1 = m_pScanMotor->GetNumMotorSteps();
    const DWORD n2 = m_pFocusMotor != nullptr ? m_pFocusMotor->GetNumMotorSteps() : 0;
    // Direction 1 runs towards smaller positions.
    const int d1 = T1 < s1 ? 1 : 0;
    const int d2 = T2 < s2 ? 1 : 0;
    MOTOR_ACCESS_MODE started = SCAN_MOTOR;
    if (moveScan && moveAux)
    {
        *end1 = d1 ? c1 - n1 : c1 + n1;
        *end2 = d2 ? c2 - n2 : c2 + n2;
        StartM1andM2(d1, 0, d2, 0);
        started = BOTH_MOTORS;
    }
    else if (moveScan)
    {
        StartM1(d1, 0, 0);
        *end1 = d1 ? c1 - n1 : c1 + n1;
    }
    else
    {
        StartM2(d2, 0, 0);
        *end2 = d2 ? c2 - n2 : c2 + n2;
        started = FOCUS_MOTOR;
    }
    if (wait != 0)
        link.InterruptableWaitForMotorStop(DWORD(p.MOTOR_MOVEMENT_TIMEOUT), started);
    Log("Position reached\n");
}

// ---- ramp and current blocks ----

void CGenericScanner::SetRampPositions(CMotor* motor)
{
    const bool scan = motor != nullptr && motor == m_pScanMotor;
    if (motor == nullptr || (!scan && motor != m_pFocusMotor))
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "Invalid motor");
    unsigned start = 0, end = 0, endAcc = 0, startDec = 0;
    motor->GetAccelSetPos(start, end, endAcc, startDec);
    const CURRENT_PROP& c = scan ? m_ScanMotorCurrents : m_FocusMotorCurrents;
    const bool scanning = (scan ? m_bScanMotorScanCurrents : m_bFocusMotorScanCurrents) != 0;
    models::SendBlock(*this, scan ? TAG_SMC0_RAMPS : TAG_SMC1_RAMPS, {endAcc - start, startDec - start, end - start},
                      {scanning ? c.AccelCurrentLiftScan : c.AccelCurrentLift,
                       scanning ? c.DecelCurrentLiftScan : c.DecelCurrentLift, 0});
}

void CGenericScanner::SetRampCurrentPermanent(CMotor* motor)
{
    models::SetRampCurrentPermanent(*this, motor);
}

void CGenericScanner::SetAmplitudeDependentCurrent(CMotor* motor)
{
    models::SetAmplitudeDependentCurrent(*this, motor);
}

// ---- calibration scans ----

void CGenericScanner::SetupCalibrationScan(float top, float bottom, float integrationTime)
{
    // The file's camera values; of the last scan's parameters only the dewarping switch, the sharpening, the
    // scan motion and the 3-D shading stay, and the callers set the last two as their scans need.
    CScanSetting& settings = scanner_motors::Settings(*this);
    settings.m_CameraAct = settings.m_CameraIni;
    const CScanSetting::SCANNER_PARAM& dev = settings.m_Param;
    const SCAN_PARAM last = m_ScanParam;
    SCAN_PARAM p{};
    p.usm = last.usm;
    p.roi = {top, bottom, 0.0f, float(dev.x_max_mm)};
    SCAN_PARAM::SCANMODE& m = p.scanmode;
    m.UseFilterDewarping = last.scanmode.UseFilterDewarping;
    m.OmitScanMotion = last.scanmode.OmitScanMotion;
    m.Use3DShadingMode = last.scanmode.Use3DShadingMode;
    const float native = float(dev.NATIVE_SCANNER_RESOLUTION);
    m.OutputResolutionCcdDir = m.OutputResolutionScanDir = native;
    m.ScanResolutionCcdDir = m.ScanResolutionScanDir = native;
    m.BitsPerChannel = 8;
    m.ChannelCount = 3;
    m.AverageMode = 1;
    m.HorReductionMode = 1;
    m.StepMode = dev.DEFAULT_STEP_MODE_MOTOR_1;
    m.IntegrationTime = integrationTime;
    m.CalFile = nullptr;
    m.Brightness = 1.0f;
    m.ReturnMode = RMOD_RETURN_TO_START_POSITION;
    m.OmitImageProcessing = 1;
    m_ScanParam = p;
}

void CGenericScanner::SetupBrefScan(float top, float bottom, float integrationTime, unsigned long& bytes, IMG& image,
                                    int)
{
    SetupCalibrationScan(top, bottom, integrationTime);
    m_ScanParam.scanmode.Gamma = 2.5f;
    m_ScanParam.scanmode.Use3DShadingMode = 0;
    SetupScan(&m_ScanParam, bytes, image, 0, 0);
}

void CGenericScanner::SetupWrefScan(float top, float bottom, float integrationTime, int useBlackRef, int offsetRefNr,
                                    unsigned long& bytes, IMG& image, int)
{
    SetupCalibrationScan(top, bottom, integrationTime);
    m_ScanParam.scanmode.OffsetReferenceNr = offsetRefNr;
    m_ScanParam.scanmode.UseBlackReferenz = useBlackRef;
    SetupScan(&m_ScanParam, bytes, image, 0, 0);
}

void CGenericScanner::SetupPosScan(IMG& image, unsigned long& bytes)
{
    CScanSetting& settings = scanner_motors::Settings(*this);
    // Whole microseconds of the file's integration time.
    SetupCalibrationScan(0.0f, 200.0f, float(settings.m_CameraIni.INTEGRATION_TIME_NS / 1000));
    m_ScanParam.scanmode.UseDestagLineshift = 1;
    m_ScanParam.scanmode.OmitScanMotion = 0;
    SetupScan(&m_ScanParam, bytes, image, 0, 0);
    // The homings after the position scan go to the default light-barrier position.
    settings.m_CalibParam.CalibScanMotorPosMM = 0.0;
}

void CGenericScanner::CalibratePosition(int, IMG& image, int& line)
{
    DestaggerLineshift(image, true, 4, true, 32);
    FindPosMarker(image, line, 0, 0);
    CScanSetting& settings = scanner_motors::Settings(*this);
    Log("Calibrated LB position %5.2f\n", settings.m_CalibParam.CalibScanMotorPosMM);
    CScanSettingScu(settings)._SerializeCalibParameter(m_pScu0);
}
