// A motor-current row as the list of its fields, for comparing rows in tests: MOTOR_CURRENT ends in two bytes of
// padding that no assignment defines, so two equal rows need not be equal byte for byte.
#pragma once

#include "MotorCurrents.h"

#include <vector>

inline std::vector<int> Fields(const MOTOR_CURRENT& r)
{
    const korva::MOTOR_CURRENT_PAR& c = r.sMotorCurrentScan;
    return {r.nScannerID,     r.nMotorType,         r.nResolution,        r.nAverageMode,     r.nHighQualityMode,
            c.HoldingCurrent, c.MovingCurrent,      c.MovingCurrentScan,  c.ExtraCurrAccel,   c.ExtraCurrAccelScan,
            c.ExtraCurrDecel, c.ExtraCurrDecelScan, c.ExtraCurrDirection, c.ExtraCurrPosition};
}
