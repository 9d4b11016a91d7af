// The processing of a scan's lines: the channel views, the per-line warp and destagger into the page (plain,
// staggered and filter cases, the X pass, the grey conversion, the column cut of the mesh-row kind and the raw
// line copy), the trailing sharpening, odd/even and colour pass, and the two whole-image operations.
//
// A line is made by one worker from start to end, so the lines of a step run side by side; a line that goes
// through a line buffer uses the worker's own, cleared for every line.
#include "streamprocessor.h"

#include "logging.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

using libkesp::vector2t_t;

namespace
{
// Lines the trailing pass takes at once.
constexpr int trailing_chunk = 128;
// Lines per task of the trailing pass's per-line steps.
constexpr int lines_per_task = 4;

// The even and the odd pixels of a one-channel view.
raster_descriptor_t even_channel(const raster_descriptor_t& v)
{
    raster_descriptor_t half(v);
    half.dim.x = v.dim.x / 2;
    half.pixel_stride = v.pixel_stride * 2;
    return half;
}

raster_descriptor_t odd_channel(const raster_descriptor_t& v)
{
    raster_descriptor_t half = even_channel(v);
    if (half.data_pointer)
        half.data_pointer += v.pixel_stride / 8;
    return half;
}

inline unsigned char grey_of(const unsigned char* p)
{
    return static_cast<unsigned char>((p[0] + 2 * p[1] + p[2]) >> 2);
}

std::vector<unsigned char>& worker_line_buffer()
{
    thread_local std::vector<unsigned char> buffer;
    return buffer;
}
} // namespace

void stream_processor::build_channel_views()
{
    for (raster_descriptor_t* set : {in_channels, out_channels})
        std::fill(set, set + 6, raster_descriptor_t());
    std::fill(mid_channels, mid_channels + 3, raster_descriptor_t());
    std::fill(mid_odd, mid_odd + 3, raster_descriptor_t());
    const bool colour = in_desc.channels == 3;
    const bool staggered = m_geo.staggered;
    const bool halvesOut = staggered && !m_config.general.use_filter_dewarping;
    // With a colour source and a grey page the page's channel views address the line buffer's 3-byte pixels.
    const int outStride = colour && out_desc.channels == 1 ? 3 : 1;
    auto view_set = [&](int sample, int slot) {
        raster_descriptor_t in = in_desc.get_channel_descriptor(unsigned(sample));
        raster_descriptor_t out = out_desc.get_channel_descriptor(unsigned(sample));
        out.pixel_stride *= outStride;
        raster_descriptor_t mid = mid_desc.get_channel_descriptor(unsigned(sample));
        if (staggered)
        {
            in_channels[2 * slot] = even_channel(in);
            in_channels[2 * slot + 1] = odd_channel(in);
        }
        else
            in_channels[slot] = in;
        if (halvesOut)
        {
            out_channels[2 * slot] = even_channel(out);
            out_channels[2 * slot + 1] = odd_channel(out);
        }
        else
            out_channels[slot] = out;
        mid_channels[slot] = mid;
        // The odd half's Y pass writes every second pixel from the second on: one pixel less keeps it in the row.
        mid_odd[slot] = mid;
        mid_odd[slot].dim.x = std::max(0, mid.dim.x - 1);
    };
    if (colour)
    {
        // Channel a is sample 0 of a BGR source pixel and sample 2 of any other; b the other outer sample.
        const int a = m_config.general.src_format == 2 ? 0 : 2;
        view_set(a, 0);
        view_set(1, 1);
        view_set(2 - a, 2);
    }
    else
    {
        // A grey source: slot 1 (the plain warp), slots 2 and 3 the two halves.
        raster_descriptor_t in = in_desc.get_channel_descriptor(0);
        raster_descriptor_t out = out_desc.get_channel_descriptor(0);
        raster_descriptor_t mid = mid_desc.get_channel_descriptor(0);
        in_channels[1] = in;
        out_channels[1] = out;
        if (staggered)
        {
            in_channels[2] = even_channel(in);
            in_channels[3] = odd_channel(in);
        }
        if (halvesOut)
        {
            out_channels[2] = even_channel(out);
            out_channels[3] = odd_channel(out);
        }
        mid_channels[1] = mid;
        mid_odd[1] = mid;
        mid_odd[1].dim.x = std::max(0, mid.dim.x - 1);
    }
}

warp12_t* stream_processor::channel_warp(int role) const
{
    // Channel a takes the first outer row's warp when scanning in direction 1, else the second's; b the other.
    const bool forward = m_config.general.scan_direction == 1;
    switch (role)
    {
    case 0:
        return m_geo.warps[forward ? 0 : 2];
    case 1:
        return m_geo.warps[1];
    default:
        return m_geo.warps[forward ? 2 : 0];
    }
}

int stream_processor::channel_slot(int role, int half) const
{
    const bool forward = m_config.general.scan_direction == 1;
    switch (role)
    {
    case 0:
        return (forward ? 0 : 4) + half;
    case 1:
        return 2 + half;
    default:
        return (forward ? 4 : 0) + half;
    }
}

void stream_processor::start_warp(worker_pool_t::batch_t& batch, int first, int end)
{
    if (first_line)
    {
        processing_start = timeGetTime();
        first_line = false;
    }
    if (m_config.general.use_filter_dewarping)
    {
        const bool colour = raw_format.channels == 3;
        const auto& x = m_geo.inx_warps;
        if (colour ? (!x[0] && !x[1] && !x[2]) : !x[1])
            prepare_inX();
    }
    const int count = end - first;
    const int tasks = std::min(count, (m_pool.workers() + 1) * 4);
    m_pool.start(batch, tasks, [this, first, count, tasks](int t) {
        std::vector<unsigned char>& lb = worker_line_buffer();
        lb.resize(size_t(out_desc.dim.x) * 3);
        const int from = first + int(int64_t(count) * t / tasks), to = first + int(int64_t(count) * (t + 1) / tasks);
        for (int n = from; n < to; ++n)
        {
            clear_page_line(n);
            process_line(n, lb);
        }
    });
}

void stream_processor::clear_page_line(int n)
{
    if (m_clearLines && n < cut_desc.dim.y)
        std::memset(get_sl_pointer(cut_desc, n), 0, size_t(cut_desc.dim.x) * size_t(cut_desc.pixel_stride / 8));
}

void stream_processor::process_line(int n, std::vector<unsigned char>& lb)
{
    const bool filter = m_config.general.use_filter_dewarping != 0;
    // The Y pass writes only some pixels of its intermediate row; the X pass reads the whole row.
    if (filter)
        std::memset(get_sl_pointer(mid_desc, n), 0, size_t(mid_desc.line_stride / 8));
    // The layout of the warps built decides the family (a plain layout with the staggered read-out flag makes the
    // same bytes through either).
    if (!m_geo.staggered && !filter)
        process_line_plain(n, lb);
    else
        process_line_lumo_staggered(n, lb);
    if (filter)
        process_line_lumo_staggered_inX(n, lb);
}

void stream_processor::process_line_plain(int n, std::vector<unsigned char>& lb)
{
    const bool colour = raw_format.channels == 3;
    const bool direct = m_geo.scanner_type != 1 && (!colour || out_desc.channels == 3);
    if (colour)
    {
        if (!m_geo.warps[0] || !m_geo.warps[1] || !m_geo.warps[2])
            return raw_line_copy(n);
        if (direct)
        {
            for (int k = 0; k < 3; ++k)
                channel_warp(k)->engage(in_channels[k], out_channels[k], n, n, nullptr, false, false);
            return;
        }
        std::fill(lb.begin(), lb.end(), 0);
        for (int k = 0; k < 3; ++k)
            channel_warp(k)->engage(in_channels[k], out_channels[k], n, n, lb.data() + k, false, false);
        return finish_line_buffer(n, lb.data());
    }
    warp12_t* w = m_geo.warps[1];
    if (!w)
        return raw_line_copy(n);
    if (direct)
    {
        w->engage(in_channels[1], out_channels[1], n, n, nullptr, false, false);
        return;
    }
    std::fill(lb.begin(), lb.end(), 0);
    w->engage(in_channels[1], out_channels[1], n, n, lb.data(), false, false);
    column_cut(n, lb.data());
}

void stream_processor::process_line_lumo_staggered(int n, std::vector<unsigned char>& lb)
{
    warp12_t* const* w = m_geo.warps;
    const bool filter = m_config.general.use_filter_dewarping != 0;
    const bool colour = raw_format.channels == 3;
    if (colour)
    {
        const bool six = w[0] && w[1] && w[2] && w[3] && w[4] && w[5];
        if (six && m_geo.staggered)
        {
            if (filter)
            {
                // Y pass: the even half writes from the start of intermediate row n, the odd half one pixel further.
                for (int k = 0; k < 3; ++k)
                {
                    unsigned char* row = get_sl_pointer(mid_channels[k], n);
                    w[channel_slot(k, 0)]->engage(in_channels[2 * k], mid_channels[k], n, n, row, true, false);
                    w[channel_slot(k, 1)]->engage(in_channels[2 * k + 1], mid_odd[k], n, n,
                                                  row + mid_channels[k].pixel_stride / 8, true, false);
                }
                return;
            }
            if (m_geo.scanner_type != 1 && out_desc.channels == 3)
            {
                for (int k = 0; k < 3; ++k)
                    for (int h = 0; h < 2; ++h)
                        w[channel_slot(k, h)]->engage(in_channels[2 * k + h], out_channels[2 * k + h], n, n, nullptr,
                                                      false, false);
                return;
            }
            // Through the line buffer: byte k of every even pixel, byte 3 + k of every odd one.
            std::fill(lb.begin(), lb.end(), 0);
            for (int k = 0; k < 3; ++k)
                for (int h = 0; h < 2; ++h)
                    w[channel_slot(k, h)]->engage(in_channels[2 * k + h], out_channels[2 * k + h], n, n,
                                                  lb.data() + 3 * h + k, false, false);
            return finish_line_buffer(n, lb.data());
        }
        if (w[0] && w[1] && w[2] && !m_geo.staggered)
        {
            if (!filter)
                return process_line_plain(n, lb);
            for (int k = 0; k < 3; ++k)
                channel_warp(k)->engage(in_channels[k], mid_channels[k], n, n, nullptr, true, false);
            return;
        }
        return raw_line_copy(n);
    }
    if (m_geo.staggered && w[2] && w[3])
    {
        if (filter)
        {
            unsigned char* row = get_sl_pointer(mid_channels[1], n);
            w[2]->engage(in_channels[2], mid_channels[1], n, n, row, true, false);
            w[3]->engage(in_channels[3], mid_odd[1], n, n, row + mid_channels[1].pixel_stride / 8, true, false);
            return;
        }
        // Without filter dewarping the two halves are warped straight into the page's even and odd pixels.
        if (m_geo.scanner_type != 1)
        {
            w[2]->engage(in_channels[2], out_channels[2], n, n, nullptr, false, false);
            w[3]->engage(in_channels[3], out_channels[3], n, n, nullptr, false, false);
            return;
        }
        std::fill(lb.begin(), lb.end(), 0);
        w[2]->engage(in_channels[2], out_channels[2], n, n, lb.data(), false, false);
        w[3]->engage(in_channels[3], out_channels[3], n, n, lb.data() + 1, false, false);
        return column_cut(n, lb.data());
    }
    if (w[1] && !m_geo.staggered)
    {
        if (!filter)
            return process_line_plain(n, lb);
        w[1]->engage(in_channels[1], mid_channels[1], n, n, nullptr, true, false);
        return;
    }
    raw_line_copy(n);
}

void stream_processor::process_line_lumo_staggered_inX(int n, std::vector<unsigned char>& lb)
{
    warp12_t* const* x = m_geo.inx_warps;
    if (raw_format.channels == 3)
    {
        if (!x[0] || !x[1] || !x[2])
            return;
        if (m_geo.scanner_type != 1 && out_desc.channels == 3)
        {
            for (int k = 0; k < 3; ++k)
                x[k]->engage(mid_channels[k], out_channels[k], n, n, nullptr, true, true);
            return;
        }
        std::fill(lb.begin(), lb.end(), 0);
        for (int k = 0; k < 3; ++k)
            x[k]->engage(mid_channels[k], out_channels[k], n, n, lb.data() + k, true, true);
        return finish_line_buffer(n, lb.data());
    }
    if (!x[1])
        return;
    if (m_geo.scanner_type != 1)
    {
        x[1]->engage(mid_channels[1], out_channels[1], n, n, nullptr, true, true);
        return;
    }
    std::fill(lb.begin(), lb.end(), 0);
    x[1]->engage(mid_channels[1], out_channels[1], n, n, lb.data(), true, true);
    column_cut(n, lb.data());
}

void stream_processor::prepare_inX()
{
    warp12_field_t field(vector2t_t<int>(19, 19));
    warp12_t* const* w = m_geo.warps;
    warp12_t** x = m_geo.inx_warps;
    if (raw_format.channels == 3)
    {
        const bool six = m_geo.staggered && w[0] && w[1] && w[2] && w[3] && w[4] && w[5];
        for (int k = 0; k < 3; ++k)
            x[k] = six ? new warp12_t(field, mid_channels[k], out_channels[k], m_geo.x_filter_rows,
                                      w[channel_slot(k, 0)], w[channel_slot(k, 1)])
                       : channel_warp(k);
        return;
    }
    if (m_geo.staggered && w[2] && w[3])
        x[1] = new warp12_t(field, mid_channels[1], out_channels[1], m_geo.x_filter_rows, w[2], w[3]);
    else
        x[1] = w[1];
}

void stream_processor::finish_line_buffer(int n, const unsigned char* lb)
{
    if (m_geo.scanner_type == 1)
        return column_cut(n, lb);
    // Grey conversion of the line buffer's three warped channels.
    unsigned char* page = get_sl_pointer(out_desc, n);
    for (int x = 0; x < out_desc.dim.x; ++x)
        page[x] = grey_of(lb + 3 * x);
}

void stream_processor::column_cut(int n, const unsigned char* lb)
{
    const bool threeBytes = raw_format.channels == 3;
    const int pageChannels = cut_desc.channels;
    const int source = threeBytes ? 3 : 1;
    unsigned char* page = get_sl_pointer(cut_desc, n);
    int pos = 0;
    for (const int* range : {m_cut + 2, m_cut + 0})
        for (int p = range[0]; p <= range[1]; ++p, ++pos)
        {
            const unsigned char* s = lb + size_t(p) * size_t(source);
            if (threeBytes && pageChannels == 1)
                page[pos] = grey_of(s);
            else
                std::memcpy(page + size_t(pos) * size_t(pageChannels), s, size_t(pageChannels));
        }
}

void stream_processor::raw_line_copy(int n)
{
    const int line = n + m_rawMargin;
    if (line >= in_desc.dim.y || n >= cut_desc.dim.y)
        return;
    // The page is the window: its columns start where the window starts in the whole sensor line.
    const auto& g = m_config.general;
    const int64_t first = std::clamp<int64_t>(int64_t(g.roi_area.left) - g.full_scan_area.left, 0, in_desc.dim.x);
    const size_t pixel = size_t(in_desc.pixel_stride / 8);
    const size_t rawBytes = size_t(in_desc.dim.x - first) * pixel;
    const size_t pageBytes = size_t(cut_desc.dim.x) * size_t(cut_desc.pixel_stride / 8);
    std::memcpy(get_sl_pointer(cut_desc, n), get_sl_pointer(in_desc, line) + size_t(first) * pixel,
                std::min(rawBytes, pageBytes));
}

bool stream_processor::colour_pass_active() const
{
    return m_config.use_colour_lut && global_lut.table() && cut_desc.channels >= 3;
}

int stream_processor::usmoe_thread()
{
    const bool lutWanted = m_config.use_colour_lut && global_lut.table();
    if (!m_config.use_usm && !m_config.use_odd_even && !lutWanted)
    {
        usmoe_started.Signal();
        return 0;
    }
    if (lutWanted && !colour_pass_active())
        Printf(TRELM_INFO, "[trelm] colour table not applied: the page has one channel\n");
    int L = 2;
    usmoe_started.Signal();
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(m_progressLock);
            m_progress.wait_for(lock, std::chrono::milliseconds(5), [&] {
                return m_trailStop.load() || scan_done.load() == 1 || lines_done.load() > L + 100;
            });
        }
        if (m_trailStop.load())
            break;
        const bool ended = scan_done.load() == 1;
        const int done = lines_done.load();
        const int first = L - 2;
        // A line is finished once 102 lines below it are warped, or once the warp has ended.
        const int end = std::min(ended ? done : done - 102, first + trailing_chunk);
        if (end <= first)
        {
            if (ended)
                break;
            continue;
        }
        // The unsharp mask reads two lines below the one it writes: not the last two of an ended warp.
        finish_lines(first, end, ended ? done - 2 : end);
        L = end + 2;
    }
    return 0;
}

void stream_processor::finish_lines(int first, int end, int usm_end)
{
    const raster_descriptor_t& page = cut_desc;
    const bool oe = m_config.use_odd_even != 0, lut = colour_pass_active();
    const int sharpened = m_config.use_usm ? std::max(first, std::min(end, usm_end)) : first;
    // Without the odd/even step a line's colours are mapped right after it is sharpened, strip by strip; the
    // odd/even filter reads across strips and so waits for whole lines.
    if (sharpened > first)
        sharpen_lines(page, first, sharpened, lut && !oe);
    const int from = oe ? first : sharpened;
    if (!oe && !lut)
        return;
    const int tasks = (end - from + lines_per_task - 1) / lines_per_task;
    m_pool.run(tasks, [this, &page, from, end, oe, lut](int t) {
        const int a = from + t * lines_per_task, b = std::min(end, a + lines_per_task);
        for (int m = a; m < b; ++m)
        {
            if (oe)
                oddeven(page, m);
            if (lut)
                apply_colour_table(page, m, m + 1, 0, page.dim.x);
        }
    });
}

void stream_processor::oddeven(const raster_descriptor_t& view, int line)
{
    const int width = view.dim.x, step = view.pixel_stride / 8, channels = std::min(view.channels, step);
    unsigned char* p = get_sl_pointer(view, line);
    if (width < 5 || !p || step <= 0)
        return;
    // The filter reads the line's original samples; the work copy is sized for this line.
    thread_local std::vector<unsigned char> work;
    work.assign(p, p + size_t(width) * size_t(step));
    const unsigned char* s = work.data();
    // The four-tap half-pixel filter (-26, 154, 154, -26) takes out what alternates from pixel to pixel (the two
    // halves of the sensor), but writes at pixel x the line's value half a pixel further on: the whole page would
    // lie half a pixel early. The mean of it at x - 1/2 and x + 1/2 takes out the same and keeps every pixel
    // where it lies: (-13, 64, 154, 64, -13) over x - 2 .. x + 2. Near the line's ends filters of the pixels
    // there that take out the same and keep a ramp: (64, 128, 64) for the second pixel from an end, (192, 128,
    // -64) from the end pixel inwards for the end pixel.
    const int last = width - 1;
    const size_t st = size_t(step);
    const auto put = [&](int x, int c, int v) {
        p[size_t(x) * st + size_t(c)] = static_cast<unsigned char>(v < 0 ? 0 : std::min(v >> 8, 255));
    };
    const auto at = [&](int x, int c) { return int(s[size_t(x) * st + size_t(c)]); };
    for (int c = 0; c < channels; ++c)
    {
        put(0, c, 192 * at(0, c) + 128 * at(1, c) - 64 * at(2, c));
        put(1, c, 64 * at(0, c) + 128 * at(1, c) + 64 * at(2, c));
        put(last - 1, c, 64 * at(last - 2, c) + 128 * at(last - 1, c) + 64 * at(last, c));
        put(last, c, 192 * at(last, c) + 128 * at(last - 1, c) - 64 * at(last - 2, c));
    }
    for (int x = 2; x <= last - 2; ++x)
        for (int c = 0; c < channels; ++c)
        {
            const size_t i = size_t(x) * st + size_t(c);
            const int v = -13 * s[i - 2 * st] + 64 * s[i - st] + 154 * s[i] + 64 * s[i + st] - 13 * s[i + 2 * st];
            p[i] = static_cast<unsigned char>(v < 0 ? 0 : std::min(v >> 8, 255));
        }
}

void stream_processor::apply_colour_table(const raster_descriptor_t& view, int first, int end, int x0, int x1)
{
    const lut_entry_t* table = global_lut.table();
    const int step = view.pixel_stride / 8;
    // The table maps red, green, blue: a page of blue, green, red pixels is looked up and written the other way
    // round, or its red would go through the blue formulas.
    const int r = m_config.general.dst_format == 2 ? 2 : 0, b = 2 - r;
    for (int m = first; m < end; ++m)
    {
        unsigned char* p = get_sl_pointer(view, m) + ptrdiff_t(x0) * step;
        for (int x = x0; x < x1; ++x, p += step)
        {
            const lut_entry_t& e = table[p[r] | p[1] << 8 | p[b] << 16];
            p[r] = e.r;
            p[1] = e.g;
            p[b] = e.b;
        }
    }
}

namespace
{
// A tightly packed 8-bit view over a caller's image; false when it is no image or does not fit a raster.
bool whole_image_view(unsigned char* image, int width, int height, int channels, raster_descriptor_t& view)
{
    if (!image || width <= 0 || height <= 0 || channels <= 0 ||
        int64_t(width) * channels * 8 > std::numeric_limits<int32_t>::max())
        return false;
    view = raster_descriptor_t(vector2t_t<int>(width, height), channels);
    view.data_pointer = image;
    return true;
}
} // namespace

void stream_processor::sharpen_lines(const raster_descriptor_t& view, int first, int end, bool lut)
{
    end = std::min(end, view.dim.y - 2);
    const int L = usm.lanes(), pixels = view.dim.x - 2, n = pixels * L, keep = 4 * L;
    const bool packed = view.pixel_stride == 8 * L && (L == 1 || view.channel_step == 8);
    const int strips = std::min(m_pool.workers() + 1, n / 64);
    if (end <= first)
        return;
    if (!packed || strips < 2)
    {
        for (int y = first; y < end; ++y)
        {
            usm.process_line(view, y);
            if (lut)
                apply_colour_table(view, y, y + 1, 0, view.dim.x);
        }
        return;
    }
    // A strip reads the newest samples of the pixels two to the left and two to the right of its own, which the
    // neighbouring strips rewrite: each strip gets them (for the first strip the end of the line before) copied
    // before any line of the chunk is rewritten, so no strip reads what another one writes. Strips end at pixel
    // boundaries, so a strip can map the colours of its pixels as soon as it has sharpened them.
    auto newest = [&view, L](int y) { return get_sl_pointer(view, y + 2) + 2 * L; };
    auto pixel = [pixels, strips](int s) { return int(int64_t(pixels) * s / strips); };
    const size_t edge = size_t(keep + 2 * L);
    std::vector<unsigned char> edges(size_t(end - first) * size_t(strips) * edge, 0);
    auto before_of = [&](int y, int s) {
        return edges.data() + (size_t(y - first) * size_t(strips) + size_t(s)) * edge;
    };
    for (int y = first; y < end; ++y)
        for (int s = 0; s < strips; ++s)
        {
            // Stream positions before the strip; below 0 they are the end of the previous newest line.
            unsigned char* to = before_of(y, s);
            for (int t = pixel(s) * L - keep, i = 0; i < keep; ++t, ++i)
                to[i] = t >= 0 ? newest(y)[t] : y > 0 ? newest(y - 1)[n + t] : 0;
            if (s + 1 < strips)
                std::memcpy(to + keep, newest(y) + pixel(s + 1) * L - 2 * L, size_t(2 * L));
        }
    m_pool.run(strips, [&](int s) {
        const int x0 = pixel(s), x1 = s == strips - 1 ? view.dim.x : pixel(s + 1);
        for (int y = first; y < end; ++y)
        {
            const unsigned char* edge_y = before_of(y, s);
            usm.process_samples(newest(y), edge_y, s + 1 < strips ? edge_y + keep : nullptr, get_sl_pointer(view, y),
                                x0 * L, pixel(s + 1) * L, y > 2);
            if (lut)
                apply_colour_table(view, y, y + 1, x0, x1);
        }
    });
}

int stream_processor::whole_image(unsigned char* image, int width, int height, int channels,
                                  const std::function<void(const raster_descriptor_t&)>& work)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!is_idle())
        return TRELM_BUSY;
    raster_descriptor_t view;
    if (!whole_image_view(image, width, height, channels, view))
        return TRELM_NOT_CONFIGURED;
    work(view);
    return TRELM_OK;
}

int stream_processor::pp_usm(unsigned char* image, int width, int height, int channels)
{
    return whole_image(image, width, height, channels, [this](const raster_descriptor_t& view) {
        OutputDebugString("USM external start!\n");
        // Three channels are sharpened together; any other count only in channel 0.
        const int lanes = view.channels == 3 ? 3 : 1;
        usm.create(view.dim.x, m_config.usm.strength, m_config.usm.threshold, lanes);
        usm.reset();
        sharpen_lines(lanes == 3 ? view : view.get_channel_descriptor(0), 0, view.dim.y, false);
        OutputDebugString("USM finished!\n");
    });
}

int stream_processor::pp_color_conversion(unsigned char* image, int width, int height, int channels)
{
    return whole_image(image, width, height, channels, [this](const raster_descriptor_t& view) {
        if (view.channels < 3 || !global_lut.table())
        {
            Printf(TRELM_INFO, "[trelm] pp_color_conversion: %s, the image is left as it is\n",
                   view.channels < 3 ? "one channel" : "no colour table");
            return;
        }
        const int height = view.dim.y, tasks = std::min(height, (m_pool.workers() + 1) * 4);
        m_pool.run(tasks, [this, &view, height, tasks](int t) {
            apply_colour_table(view, int(int64_t(height) * t / tasks), int(int64_t(height) * (t + 1) / tasks), 0,
                               view.dim.x);
        });
    });
}
