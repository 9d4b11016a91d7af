// Calibration shifts: for each dot of a calibration chart its position and how far an outer colour channel sees
// it displaced from the centre channel. The stream form is shared by the calibration that writes the lists and
// the processor that reads them (little-endian): u32 count n, then n items of four doubles (position.x,
// position.y, shift.x, shift.y).
#pragma once

#include "libkesp/vector2t_t.h"

#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <vector>

struct shift_item_t
{
    libkesp::vector2t_t<double> position;
    libkesp::vector2t_t<double> shift;
};

class shift_list_t : public std::vector<shift_item_t>
{
public:
    // Replaces the list with the stream form. 0 when every item arrived; -1 when the stream ended early: the
    // list then holds the items that arrived (the last one in part, the rest of it zero). Memory grows only with
    // the bytes really read, so a count larger than the stream cannot make it allocate.
    int read_from(std::istream& in)
    {
        clear();
        unsigned char word[4] = {0, 0, 0, 0};
        in.read(reinterpret_cast<char*>(word), 4);
        if (in.gcount() != 4)
            return -1;
        uint32_t n = uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 | uint32_t(word[3]) << 24;
        for (uint32_t i = 0; i < n; ++i)
        {
            double v[4] = {0.0, 0.0, 0.0, 0.0};
            in.read(reinterpret_cast<char*>(v), sizeof v);
            std::streamsize got = in.gcount();
            if (got <= 0)
                return -1;
            shift_item_t item;
            item.position = libkesp::vector2t_t<double>(v[0], v[1]);
            item.shift = libkesp::vector2t_t<double>(v[2], v[3]);
            push_back(item);
            if (got != std::streamsize(sizeof v))
                return -1;
        }
        return 0;
    }

    void write_to(std::ostream& out) const
    {
        uint32_t n = uint32_t(size());
        unsigned char word[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        out.write(reinterpret_cast<const char*>(word), 4);
        for (const shift_item_t& item : *this)
        {
            double v[4] = {item.position.x, item.position.y, item.shift.x, item.shift.y};
            out.write(reinterpret_cast<const char*>(v), sizeof v);
        }
    }
};
