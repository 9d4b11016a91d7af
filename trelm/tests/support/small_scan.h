// The smallest scan the processor's tests run: grey, 8 x 6 raw pixels copied to an 8 x 6 page (calibration data
// of another kind: no warps).
#pragma once

#include "KORVA/process_config.h"

#include <string>
#include <vector>

namespace trelmtest
{
const std::string kNoWarps("\x11\x22\x33\x44\x55\x66\x77\x88 none", 13);

inline process_config SmallConfig(const std::string& blob = kNoWarps)
{
    process_config c;
    c.general.full_scan_area = RECT{0, 0, 7, 99};
    c.general.roi_area = RECT{0, 0, 7, 5};
    c.general.dst_size = SIZE{8, 6};
    c.general.src_format = 4;
    c.general.dst_format = 4;
    c.general.document_height = 35.0f;
    c.cac.calibration_data_blob = reinterpret_cast<const unsigned char*>(blob.data());
    c.cac.calibration_data_size = uint32_t(blob.size());
    return c;
}

// n raw bytes 1, 2, 3, ...
inline std::vector<unsigned char> Ramp(size_t n)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(i + 1);
    return v;
}
} // namespace trelmtest
