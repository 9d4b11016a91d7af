// The file paths of the page correction that are settings: the debug folder (its input-image bitmap and its log
// path, from which the debug names of a run derive) and the trapezoid matrix file. Each comes from an environment
// variable and falls back to its default.
#pragma once

#include <string>

namespace fvsettings
{
// FVPLUS_DEBUG_DIR, else "$TMPDIR/FVPlusDebug/" (TMPDIR defaults to /tmp); always ends with '/'.
std::string DebugFolder();
// FVPLUS_INPUT_IMAGE, else DebugFolder() + "FVPlusInput.bmp".
std::string InputImagePath();
// FVPLUS_DEBUG_LOG, else DebugFolder() + "FVPlus.log".
std::string DebugLogPath();
// FVPLUS_TRAPEZ_MATRIX, else "TrapizMatrix.dat" in the folder of libFVPlus.so.
std::string TrapezoidMatrixPath();
} // namespace fvsettings
