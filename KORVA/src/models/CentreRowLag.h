// How far behind the carriage's line the middle (green) colour row of a sensor sees the table, as a shift record
// of the geometric reference measured it: the leading outer row's shift along the scan (green's place of a chart
// dot minus that row's) at the middle of the line, where the rows' bow is nought. A head whose colour rows lie
// farther apart than its parameter file says (RGB_SHIFT_ON_CCD) is placed by what its calibration saw.
#pragma once

#include <cstddef>

namespace models
{
// data: the geometric reference data as the processor gets it (size bytes). True with mm set when it is a shift
// record whose lists tell the lag (a leading row's shift between 0 and maxMm); false otherwise, mm untouched.
bool MeasuredCentreRowMm(const unsigned char* data, size_t size, double maxMm, double& mm);
} // namespace models
