// The older shift calibration record with five shift lists: read from a stream, its average colour shift, and
// the horizontal resolution of the left and the right image half from the dot positions it holds.
//
// Stream form (little-endian): u64 kind tag (not examined), u32 version 0 or 1, shift lists 1, 2, 3, 4 and 0
// (each u32 count, then count items of four doubles: position x, y, shift x, y), and for version 1 the
// calibration size (two doubles), the resolution (two doubles) and the scanner type (i32).
#pragma once

#include "libdesko/desko_export.h"
#include "libpixmo/shift_list.h"

#include <istream>
#include <string>
#include <vector>

class DESKO_API caldata_t
{
public:
    caldata_t();

    // 0 success; -1 a read error or missing or empty shift data; -3 an unknown version. The status text tells
    // which. The average shift honours the registry values "force_shift_x" and "force_shift_y" of
    // "SOFTWARE\QUENLODYNE\NORVANE" (the local machine's; -10000 or absent: not forced).
    int read(std::istream& in);
    // Resolutions of the left (list 1) and right (list 3) dots: 0, -2 with too few dots, -3 with too few rows.
    int compute_actual_image_res(libkesp::vector2t_t<double>& left, libkesp::vector2t_t<double>& right);

    shift_list_t shifts[5]; // 0: support points for the average shift; 1 and 3: left and right dots
    libkesp::vector2t_t<double> average_shift;
    libkesp::vector2t_t<double> second_value;
    std::wstring status;
    libkesp::vector2t_t<double> calibration_size;
    libkesp::vector2t_t<double> resolution;
    int scanner_type;
};

// Rows of dots at least 25 pixels apart in y; the resolution is the mean over the rows of their x extent per
// 0.48 inch of dot pitch. 0 ("Ok"), or -3 ("Not enough rows found", resolution (0, 0)) with fewer than three
// rows or no row of two dots.
int resolution_from_mesh(const std::vector<libkesp::vector2t_t<double>>& dots, std::wstring& text,
                         libkesp::vector2t_t<double>& resolution);
