// What a scan of a built-in page shows: the window the host set, at the resolution of its settings, and where
// the lines of the scan the host started lie on the table.
#pragma once

#include "ScuState.h"
#include "scuemu/MotorModel.h"
#include "scuemu/Page.h"
#include "scuemu/State.h"
#include "scuemu/WhiteRefStrip.h"

namespace scuemu
{
// The window of "PA" (pixels at the across resolution, setting 579; lines at the along one, setting 580; grey
// or colour), or the whole bed in colour before the host has set one. A resolution outside 1..4800 dpi counts
// as the Corvale's 300.
SPageWindow PageWindowOf(const SScanWindow& scan, const CScuState& settings);

// Where the lines of the scan the host started ("PA", "BS") lie on the table: line 0 begins where the host's
// trigger lies on the scan motor's travel (its counter value against the counter the motor stands at, through
// the scan drive's geometry); with motion the lines follow evenly up to where the second trigger lies, without
// it each further line 25.4 / dpi mm on at the along resolution, backward when the scan runs back; the pixels
// of the window at the across resolution.
SStripView TableViewOf(const SScanWindow& scan, CMotorModel& motors, const CScuState& settings);
} // namespace scuemu
