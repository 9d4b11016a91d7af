// Settings records for the motor tests, one per motor of the system, read from the parameter files that ship in
// data/PARAM, and the motors made from them.
#pragma once

#include "motors/FocusMotorBrisko.h"
#include "motors/FocusMotorDravik.h"
#include "motors/MotorGeneric.h"
#include "motors/ScanMotorBrisko.h"
#include "motors/ScanMotorCorvale.h"
#include "motors/ScanMotorDravik.h"
#include "settings/ScanSetting.h"
#include "support/SettingsCompare.h"

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace korva_test
{
enum class EMotor
{
    BriskoScan,
    CorvaleScan,
    DravikScan,
    Generic,
    GenericAux,
    BriskoFocus,
    DravikFocus,
};

inline const char* NameOf(EMotor m)
{
    switch (m)
    {
    case EMotor::BriskoScan:
        return "BriskoScan";
    case EMotor::CorvaleScan:
        return "CorvaleScan";
    case EMotor::DravikScan:
        return "DravikScan";
    case EMotor::Generic:
        return "Generic";
    case EMotor::GenericAux:
        return "GenericAux";
    case EMotor::BriskoFocus:
        return "BriskoFocus";
    case EMotor::DravikFocus:
        return "DravikFocus";
    }
    return "?";
}

// The shipped parameter file of a motor's family, read as the API reads it for a scanner of that type.
inline void ReadShipped(CScanSetting& s, EMotor m)
{
    const char* file = "GENERIC.cfg";
    DWORD type = 80000;
    switch (m)
    {
    case EMotor::BriskoScan:
    case EMotor::BriskoFocus:
        file = "Brisko.cfg";
        type = 12000;
        break;
    case EMotor::CorvaleScan:
        file = "Corvale.cfg";
        type = 15000;
        break;
    case EMotor::DravikScan:
    case EMotor::DravikFocus:
        file = "Dravik.cfg";
        type = 16000;
        break;
    case EMotor::Generic:
    case EMotor::GenericAux:
        break;
    }
    SetScanner(s, type);
    s._ReadFromIniFile(nullptr, (std::string(KORVA_PARAM_DIR) + "/" + file).c_str());
}

// The shipped settings of a motor's family, with steps per table entry spe.
inline void Prepare(CScanSetting& s, EMotor m, unsigned spe = 1)
{
    ReadShipped(s, m);
    s.m_Param.MOTOR_TABLE_STEPS_PER_ENTRY = static_cast<WORD>(spe);
}

inline std::unique_ptr<CMotor> MakeMotor(EMotor m, CScanSetting& s)
{
    switch (m)
    {
    case EMotor::BriskoScan:
        return std::make_unique<CScanMotorBrisko>(&s);
    case EMotor::CorvaleScan:
        return std::make_unique<CScanMotorCorvale>(&s);
    case EMotor::DravikScan:
        return std::make_unique<CScanMotorDravik>(&s);
    case EMotor::Generic: {
        MOT_CONF conf{s.m_Param.GScanMotorFullStepsPerMM, s.m_Param.y_max_mm, s.m_Param.BASE_FREQ_SCANMOTOR};
        return std::make_unique<CMotorGeneric>(&s, &conf, 0);
    }
    case EMotor::GenericAux: {
        MOT_CONF conf{s.m_Param.GFocusMotorFullStepsPerMM, s.m_Param.MaxPosAuxDriveMM, s.m_Param.BASE_FREQ_FOCUSMOTOR};
        return std::make_unique<CMotorGeneric>(&s, &conf, 1);
    }
    case EMotor::BriskoFocus:
        return std::make_unique<CFocusMotorBrisko>(&s);
    case EMotor::DravikFocus:
        return std::make_unique<CFocusMotorDravik>(&s);
    }
    return nullptr;
}

// "code text" of the CApiException the call throws, or "no error".
inline std::string TextOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const CApiException& e)
    {
        return std::to_string(e.Error()) + " " + e.what();
    }
    return "no error";
}

// The words of the last table: the frame's payload behind the motor, count and two reserved words.
inline std::vector<WORD> TableOf(const BYTE* frame)
{
    const auto word = [&](size_t i) { return static_cast<WORD>(frame[10 + 2 * i] | (frame[11 + 2 * i] << 8)); };
    std::vector<WORD> table(word(1));
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = word(4 + i);
    return table;
}

// Step2MM with the range checks off (for probing around a count).
inline double PositionOf(CMotor& m, int64_t steps)
{
    const int on = m.GetInitialised();
    m.SetInitialised(0);
    const double y = m.Step2MM(static_cast<unsigned>(steps));
    m.SetInitialised(on);
    return y;
}
} // namespace korva_test
