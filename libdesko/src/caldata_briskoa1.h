// The shift calibration record that the dot-shift and the blob-grid calibration write and the stream processor
// reads back (layout in libdesko/calib_blobs.h).
#pragma once

#include "libdesko/calib_blobs.h"
#include "libkesp/vector2t_t.h"
#include "libpixmo/shift_list.h"

#include <cstdint>
#include <ostream>

constexpr uint64_t caldata_briskoa1_magic = libdesko::shift_record_tag;

struct caldata_briskoa1_t
{
    uint64_t magic = caldata_briskoa1_magic;
    int32_t type = 0;   // the scanner kind
    int32_t method = 0; // 0 dot-shift calibration, 1 blob-grid calibration
    libkesp::vector2t_t<double> size;
    libkesp::vector2t_t<double> resolution;
    shift_list_t red_shifts;  // red against green
    shift_list_t blue_shifts; // blue against green

    // The blue list goes first. Stream errors stay in the stream's state; 1.
    int write_to(std::ostream& out) const
    {
        libdesko::put_le(out, magic, 8);
        libdesko::put_le(out, 1, 4);
        blue_shifts.write_to(out);
        red_shifts.write_to(out);
        libdesko::put_f64(out, size.x);
        libdesko::put_f64(out, size.y);
        libdesko::put_f64(out, resolution.x);
        libdesko::put_f64(out, resolution.y);
        libdesko::put_le(out, uint32_t(type), 4);
        libdesko::put_le(out, uint32_t(method), 4);
        return 1;
    }
};
