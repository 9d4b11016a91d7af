// Fuzz target for the calibration geometry reader: any bytes as calibration data, for a plain colour scan and a
// staggered grey scan of a small page. The reader either builds prepared warps or none, and the warps it built
// run over every page row without leaving their images. The API's check of a calibration record reads the same
// bytes, within them.
#include "geo_data.h"

#include "libpixmo/calibration_record.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
void Run(const uint8_t* data, size_t size, bool staggered)
{
    process_config config;
    config.general.scanner_kind = 8;
    config.general.full_scan_area = RECT{0, 0, 39, 99};
    config.general.roi_area = RECT{2, 1, 41, 30};
    config.general.document_height = 20.0f;
    config.general.dst_size = SIZE{36, 26};
    config.general.src_format = staggered ? 4 : 1;
    config.general.resolution = conf_vector2d_t(staggered ? 400.0 : 300.0, 300.0);
    config.general.high_resolution = staggered ? 1 : 0;
    config.cac.calibration_data_blob = data;
    config.cac.calibration_data_size = uint32_t(size);

    geo_data geo;
    geo.determine_scanner_type(config);
    const libkesp::vector2t_t<int> raw(40, 30), dst(36, 26);
    const int rc = geo.prepare_cac_scaling(config, raw, dst);
    for (warp12_t* w : geo.warps)
    {
        if (!w)
            continue;
        if (rc != 0 || w->rows().empty())
            abort();
        // Each warp on a source and destination of its prepared sizes (the half images when staggered).
        const bool half = staggered;
        const libkesp::vector2t_t<int> s(half ? 20 : 40, 30), d(half ? 18 : 36, 26);
        std::vector<unsigned char> in(size_t(s.x) * s.y, 100), out(size_t(s.x) * d.y, 0);
        raster_descriptor_t src(s, 1), target(d, 1), wide(libkesp::vector2t_t<int>(s.x, d.y), 1);
        src.data_pointer = in.data();
        target.data_pointer = out.data();
        wide.data_pointer = out.data();
        w->engage(src, target);
        w->engage(src, wide, 0, d.y - 1, nullptr, true, false);
        w->engage(src, target, 0, d.y - 1, nullptr, true, true);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr; // the warps' progress lines
    (void)quiet;
    Run(data, size, false);
    Run(data, size, true);
    (void)calibration_record_fault(data, size);
    (void)calibration_grid_fault(data, size);
    return 0;
}
