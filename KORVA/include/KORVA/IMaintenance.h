// The maintenance interface of the scanner API: single motor moves, ports, references, calibrations and the
// other service operations, reached through IKorva::GetMaintenanceInterface. The object behind it is the API
// object itself; it is not released separately.
//
// Only the nested type and the record names that other declarations need are here so far; the operations and
// the record layouts come with the maintenance operations.
#pragma once

#include "KORVA/korva_export.h"

#include "KORVA/KorvaTypes.h"

namespace korva
{

// One motor controller's state.
struct MOTOR_STATE
{
    BOOL bPresent;    // the motor object exists
    BOOL bEnabled;    // the controller's enable state as last reported
    BOOL bNormalized; // the motor has been normalised and its position is known
};

// Inputs of the motor controllers and the output ports.
struct PORT_STATE
{
    struct OUT_PORT;
};

// Where in a calibration image a reference line is computed.
struct CALC_REF_PARAM;
// The focus-calibration result.
struct MTF_RESULT_DATA;

class KORVA_API IMaintenance
{
public:
    enum ILLUM_STAT
    {
        ILL_OFF = 0,
        ILL_ON = 1,
        ILL_AUTO = 2,
    };

protected:
    ~IMaintenance() = default;
};

} // namespace korva
