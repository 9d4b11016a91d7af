// The line-scan warp: turns one line warp field into per-output-row records of fixed-point source offsets and
// steps (prepare), then resamples 8-bit one-channel rasters row by row (engage): bilinear (run), a vertical filter
// pass (run_Y) and a horizontal filter pass (run_X) with the 256 kernels of a filter file. A pairing warp writes
// output pixel 2j from one partner warp's row and 2j + 1 from the other's, for sensors read out as two halves.
//
// Fixed point: v is stored as (int)(v * 131071), truncated; integer part v >> 17, fraction (v >> 9) & 255.
// After preparation engage only reads the warp, so several threads may run it (and several warps) at once.
#pragma once

#include "filter_coefficients.h"
#include "warp12_field.h"

#include "libpixmo/pixel.h"

#include <cstdint>
#include <vector>

// Four fixed-point values per segment: offsets at its first output column and steps per column.
struct row_segment_t
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t dx = 0;
    int32_t dy = 0;
};

// One output row: the output columns inside the y-range, the x-range and the full range (first is the column
// of the last entry into the range, last the column before the last exit), the source rows it touches, and its
// gw - 1 segments.
struct row_struct_t
{
    int y_first = 0, y_last = 0;
    int x_first = 0, x_last = 0;
    int first = 0, last = 0;
    int lowest_src = 1000000, highest_src = 0;
    std::vector<row_segment_t> segments;
};

class impl_warp12_t;

class warp12_t
{
public:
    // A normal warp of a copy of field over area, the source window starting at offset; filters are the y
    // filter rows. scale: output positions are scaled by source / destination size.
    warp12_t(const warp12_field_t& field, const libkesp::vector2t_t<int>& area, const libkesp::vector2t_t<int>& offset,
             const libkesp::vector2t_t<int>& src_size, const libkesp::vector2t_t<int>& dst_size,
             const filter_rows_t& filters, bool scale, bool prepare_now, bool unused = false);
    // Offset (0, 0), area = dst_size, no filters, prepared at once with speed-up.
    warp12_t(const warp12_field_t& field, const libkesp::vector2t_t<int>& src_size,
             const libkesp::vector2t_t<int>& dst_size, bool scale);
    // A pairing warp: output pixel 2j from b's row, 2j + 1 from a's; a and b must be prepared and outlive it.
    warp12_t(const warp12_field_t& field, const raster_descriptor_t& src, const raster_descriptor_t& dst,
             const filter_rows_t& filters, warp12_t* b, warp12_t* a, bool unused = false);
    virtual ~warp12_t();
    warp12_t(const warp12_t&) = delete;
    warp12_t& operator=(const warp12_t&) = delete;

    // Builds the row records: 0, or 1 (old records kept) for an empty destination, fewer than 2 node columns or
    // rows, a destination narrower than gw - 1 columns, or a field value that is not finite or does not fit the
    // fixed point. speedup: only every (height / gh)-th row and the last are computed, the others interpolated.
    int prepare(bool speedup);
    // Effective at the next prepare; only the vertical flag has an effect. 0.
    int set_mirror(bool horizontal, bool vertical);
    // The part of the source the destination shows, effective at the next prepare: it begins at origin (source
    // pixels), is size pixels large (its height is what the vertical mirror turns about) and spans scale source
    // pixels a destination pixel (with the scale flag). Until set: the whole source, scaled by source size over
    // destination size.
    void set_source_window(const libkesp::vector2t_t<int>& origin, const libkesp::vector2t_t<int>& size,
                           const libkesp::vector2t_t<double>& scale);
    // Where the source's rows really lie, effective at the next prepare: its first row begins first rows on from
    // where the window's placing (above) takes it to, and its rows lie pitch times as far apart. A row the window
    // places at u (row middles at whole numbers) is read at (u + 1/2 - first) / pitch - 1/2. Until set: (0, 1), the
    // rows where the window places them.
    void set_source_lines(double first, double pitch);

    // Runs output rows first..last: 1 when the sizes differ from the prepared ones (not for filter passes), 2
    // for a source that is not 8-bit, 3 not unsigned, 4 not 1 or 3 channels, 5 a destination of another sample
    // format; otherwise the pass's result, 0, or 1 for a source of more than one channel or views without pixels.
    // With out the rows are written there (one row, the destination's pixel stride).
    unsigned engage(const raster_descriptor_t& src, const raster_descriptor_t& dst, int first, int last,
                    unsigned char* out, bool filter, bool x_pass);
    unsigned engage(const raster_descriptor_t& src, const raster_descriptor_t& dst);
    unsigned engage();

    // The bilinear pass writes every pixel of a row: where its source pixel or a neighbour lies beyond the source,
    // the nearest source pixel stands in for it (the sensor's own edge, or the last line that came).
    //
    // The lowest and highest source row an output row reads; a row outside the destination leaves both. -1.
    int get_src_input_range(unsigned row, int& min, int& max) const;
    int try_cache()
    {
        return 1;
    }

    const std::vector<row_struct_t>& rows() const;
    // The warp's own copy of its field.
    const warp12_field_t& field() const;

    static void* operator new(std::size_t size);
    static void operator delete(void* p);

private:
    impl_warp12_t* m_body;
};

// The instruction set the bilinear pass's pixel loops run with on this processor: "avx2", or "sse2" without it.
const char* warp12_kernel_isa();
