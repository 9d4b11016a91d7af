// The shift calibration record as the processor reads it back from the scanner's calibration data. Stream
// form (little-endian): u64 tag, u32 version, the second list, the first list (shift_list_t form), the image
// size and the resolution (two doubles each), i32 type, and in newer records an i32 variant word.
#pragma once

#include "libpixmo/shift_list.h"

#include <cstdint>
#include <istream>

constexpr uint64_t caldata_briskoa1_magic = 0x7ED7992764916DEAull;

class caldata_briskoa1_t
{
public:
    caldata_briskoa1_t() = default;

    // true when the tag matched (the record then holds what the stream supplied).
    bool read_from(std::istream& in)
    {
        return read_checked(in) != 0;
    }
    // 1 the record was read whole (a record ending after its type, the old layout, included); 0 another tag (the
    // 8 bytes are consumed, nothing else changes but the variant word, which is 0); -1 the tag matched but the
    // stream ended before the type: the record holds what arrived.
    int read_checked(std::istream& in);

    uint64_t tag = caldata_briskoa1_magic;
    int32_t type = 0;                       // the scanner type the record was made for; 5 from the Corvale calibration
    int32_t variant = 0;                    // 0 from the Brisko calibration, 1 from the Corvale calibration
    libkesp::vector2t_t<double> size;       // of the analysed chart image
    libkesp::vector2t_t<double> resolution; // dpi of the chart scan
    shift_list_t first;                     // first outer colour channel against the centre
    shift_list_t second;                    // second outer colour channel
};
