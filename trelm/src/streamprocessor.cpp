// The stream processor: construction and teardown, the interface operations, the configuration, and the command
// thread with the scan lifecycle (start, the slices of intake and line production, the end, the abort).
#include "streamprocessor.h"

#include "logging.h"

#include "KORVA/IVarBuffer.h"

#include "libkesp/text.h"

#include <windows.h>

#include <tinyxml.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

using libkesp::vector2t_t;

namespace
{
constexpr size_t module_path_capacity = 4096;
// Steps of the readiness counter in one slice: the command thread returns to its mailbox at least that often.
constexpr int max_steps_per_slice = 129;
// Output lines are warped this far behind the readiness counter.
constexpr int warp_lag = 8;
// A provider that hands out buffers without end cannot keep the start command from replying.
constexpr int max_leftover_buffers = 1000000;

enum
{
    cmd_start = 1,
    cmd_stop = 2,
    cmd_quit = 3,
};

// bytes fit a raster: the line's bits an int32, the whole a uint32.
bool raster_fits(int64_t width, int64_t height, int64_t channels)
{
    return width > 0 && height > 0 && width * channels * 8 <= std::numeric_limits<int32_t>::max() &&
           width * channels * height <= int64_t(std::numeric_limits<uint32_t>::max());
}

void module_anchor()
{
}
} // namespace

stream_processor::stream_processor(int workers) : m_pool(workers)
{
    m_state = TRELM_IDLE;
    if (!StartThread())
    {
        Printf(TRELM_ERROR, "[trelm] stream_processor::stream_processor() error: unable to start a thread\n");
        throw std::runtime_error("the command thread cannot be started");
    }
    set_module_path(winshim::GetModuleFolderFromAddress(reinterpret_cast<const void*>(&module_anchor)));
    last_document_height = 0.0f;
    last_scan_direction = 0;
    scan_done = 1;
    lines_done = 0;
}

stream_processor::~stream_processor()
{
    Printf("[trelm] Destructor Start\n");
    if (!is_idle() && stop_processing() != 0)
        Printf(TRELM_WARNING, "[trelm] Warning: couldn't stop processing\n");
    Printf("[trelm] Destructor 1\n");
    m_geo.delete_warps();
    Printf("[trelm] Destructor 2\n");
    DWORD code = 0;
    GetExitCodeThread(GetThread(), &code);
    if (code == STILL_ACTIVE)
    {
        Printf("[trelm] Thread still active\n");
        // Threads are never killed: one that does not answer in time is waited for.
        if (sync_cmd(cmd_quit, {}, 1000) != 0)
            Printf(TRELM_WARNING, "[trelm] Warning: couldn't stop worker thread, waiting for it\n");
        WaitForSingleObject(GetThread(), INFINITE);
    }
    else
        Printf("[trelm] Thread already terminated (%u)\n", unsigned(code));
}

void stream_processor::set_module_path(const std::string& folder)
{
    m_modulePath = folder.substr(0, module_path_capacity - 1);
    m_geo.set_module_path(m_modulePath);
}

int stream_processor::init_zarvowrap(const char*)
{
    return TRELM_OK;
}

int stream_processor::set_config(const char*)
{
    return TRELM_NOT_SUPPORTED;
}

int stream_processor::set_processor_priority(int)
{
    return TRELM_NOT_SUPPORTED;
}

int stream_processor::compute_stitchadapt(const IMG&, korva::SEAM_PATTERN_POS&, int)
{
    return TRELM_NO_STITCH;
}

int stream_processor::restore_stitchadapt(const korva::SEAM_PATTERN_POS&)
{
    return TRELM_NO_STITCH;
}

int stream_processor::get_status(unsigned int& state) const
{
    state = m_state.load();
    return TRELM_OK;
}

int stream_processor::get_required_raw_area(tagRECT& rect) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The window and the raw lines before and after it that its warps read (the colour rows lie apart along the
    // scan, the lines bow): the raw area the scan must bring. Every line of the page then has all its channels.
    rect = m_config.general.roi_area;
    const int64_t margin = rect.top <= rect.bottom ? m_rawMargin : -int64_t(m_rawMargin);
    const auto held = [](int64_t v) {
        return LONG(std::clamp<int64_t>(v, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
    };
    rect.top = held(int64_t(rect.top) - margin);
    rect.bottom = held(int64_t(rect.bottom) + margin);
    return TRELM_OK;
}

int stream_processor::get_dest_image_data(unsigned int& width, unsigned int& height, unsigned int& channels,
                                          unsigned int& bytes) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_configured)
    {
        width = height = 0;
        return TRELM_NOT_CONFIGURED;
    }
    const raster_descriptor_t& page = m_geo.scanner_type == 1 ? cut_desc : out_desc;
    width = unsigned(page.dim.x);
    height = unsigned(page.dim.y);
    if (m_config.general.dst_format == 0)
        return TRELM_NOT_CONFIGURED;
    // The channels the page is written with (a grey source makes a grey page whatever dst_format says).
    channels = unsigned(page.channels);
    bytes = width * height * channels;
    return TRELM_OK;
}

int stream_processor::get_config(process_config& config) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    config = m_config;
    return TRELM_OK;
}

int stream_processor::get_config(const char** xml) const
{
    if (!xml)
        return TRELM_NOT_CONFIGURED;
    std::lock_guard<std::mutex> lock(m_lock);
    TiXmlElement* root = m_config.get_config_element("");
    if (!root)
    {
        m_xml.clear();
        *xml = m_xml.c_str();
        return TRELM_XML_FAILED;
    }
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
    document.LinkEndChild(root);
    std::ostringstream text;
    text << document;
    m_xml = text.str();
    *xml = m_xml.c_str();
    return TRELM_OK;
}

int stream_processor::set_config(const process_config& c)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!is_idle())
        return TRELM_BUSY;

    // Nothing is stored unless the record describes rasters this processor can make.
    const process_config::general_conf_t& g = c.general;
    int rawChannels = 0;
    switch (g.src_format)
    {
    case 1:
    case 2:
    case 3:
        rawChannels = 3;
        break;
    case 4:
        rawChannels = 1;
        break;
    default:
        Printf(TRELM_ERROR, "[trelm] set_config: unknown source format %d\n", g.src_format);
        return TRELM_NOT_SUPPORTED;
    }
    const int64_t rawWidth = std::llabs(int64_t(g.roi_area.left) - g.roi_area.right) + 1;
    const int64_t rawHeight = std::llabs(int64_t(g.roi_area.top) - g.roi_area.bottom) + 1;
    const int64_t fullWidth = int64_t(g.full_scan_area.right) - g.full_scan_area.left + 1;
    const int dstChannels = g.dst_format == 4 ? 1 : rawChannels;
    const int dstWidth = g.dst_size.cx, dstHeight = g.dst_size.cy;
    // The raw image holds the window's lines and up to max_margin before and after them.
    if (!raster_fits(fullWidth, rawHeight + 2 * geo_data::max_margin, rawChannels) ||
        !raster_fits(rawWidth, rawHeight, rawChannels) || !raster_fits(dstWidth, dstHeight, dstChannels) ||
        (g.use_filter_dewarping && !raster_fits(rawWidth, dstHeight, rawChannels)))
    {
        Printf(TRELM_ERROR, "[trelm] set_config: sizes out of range (raw %lld x %lld of %lld, page %d x %d)\n",
               (long long)rawWidth, (long long)rawHeight, (long long)fullWidth, dstWidth, dstHeight);
        return TRELM_NOT_SUPPORTED;
    }
    const process_config::raw_lines_conf_t& lines = c.raw_lines;
    if (!std::isfinite(lines.first) || !(lines.pitch >= 0.0 && std::isfinite(lines.pitch)) ||
        !(lines.reach >= 0.0 && lines.reach <= geo_data::max_margin))
    {
        Printf(TRELM_ERROR, "[trelm] set_config: raw lines %g lines on, %g apart, reaching %g lines\n", lines.first,
               lines.pitch, lines.reach);
        return TRELM_NOT_SUPPORTED;
    }
    const int oldType = m_geo.scanner_type;
    m_geo.determine_scanner_type(c);
    int cut[4] = {0, 0, 0, 0};
    int cutWidth = dstWidth;
    if (m_geo.scanner_type == 1)
    {
        // The page is made of the line's columns c2 .. c3 and c0 .. c1, scaled to the page width.
        const double f = double(dstWidth) / double(rawWidth);
        for (int i = 0; i < 4; ++i)
            cut[i] = int(uint16_t(g.stitch_columns[i]) * f);
        cutWidth = (cut[1] - cut[0] + 1) + (cut[3] - cut[2] + 1);
        if (cut[0] > cut[1] || cut[2] > cut[3] || cut[1] >= dstWidth || cut[3] >= dstWidth)
        {
            Printf(TRELM_ERROR, "[trelm] set_config: column ranges %d..%d, %d..%d outside the line of %d\n", cut[0],
                   cut[1], cut[2], cut[3], dstWidth);
            m_geo.scanner_type = oldType;
            return TRELM_NOT_SUPPORTED;
        }
    }

    if (c.use_colour_lut)
        global_lut.init(mb2w(c.tuple_lut.lut_definition.str()));
    m_config = c;
    m_config.blob_head = blob_head_of(c.cac);
    m_configured = true;
    last_document_height = g.document_height;
    last_scan_direction = g.scan_direction;

    raw_format = raster_descriptor_t(vector2t_t<int>(int(rawWidth), int(rawHeight)), rawChannels);
    if (rawChannels == 3)
        raw_format.colour_model = g.src_format == 2 ? 4 : 2;
    std::copy(cut, cut + 4, m_cut);
    out_desc = raster_descriptor_t(vector2t_t<int>(dstWidth, dstHeight), dstChannels);
    // The intermediate image keeps the source's channels: a grey page from a colour scan is converted after the
    // X pass, as after a full warp.
    mid_desc = raster_descriptor_t(vector2t_t<int>(int(rawWidth), dstHeight), rawChannels);
    cut_desc =
        m_geo.scanner_type == 1 ? raster_descriptor_t(vector2t_t<int>(cutWidth, dstHeight), dstChannels) : out_desc;
    m_pageBytes = size_t(cut_desc.dim.x) * size_t(cut_desc.dim.y) * size_t(cut_desc.channels);

    int result = TRELM_BUSY;
    const int prepared = m_geo.prepare_cac_scaling(m_config, vector2t_t<int>(int(rawWidth), int(rawHeight)),
                                                   vector2t_t<int>(dstWidth, dstHeight));
    m_rawMargin = m_geo.margin;
    switch (prepared)
    {
    case geo_data::ok:
        result = TRELM_OK;
        break;
    case geo_data::no_file:
    case geo_data::no_filter_file:
        result = TRELM_NO_CALIBRATION;
        break;
    default:
        break;
    }
    usm.create(cut_desc.dim.x, c.usm.strength, c.usm.threshold, cut_desc.channels);
    return result;
}

int stream_processor::sync_cmd(int command, const std::vector<unsigned long>& args, int timeout_ms)
{
    if (GetCurrentThreadId() == m_commandThreadId)
    {
        // From a provider callback: the command thread would wait for itself.
        Printf(TRELM_ERROR, "[trelm] command %d sent from the processor's own thread\n", command);
        return TRELM_NO_ANSWER;
    }
    m_mail.lock.Enter();
    m_mail.arguments = args;
    m_mail.command_id = command;
    m_mail.reply.Unsignal();
    m_mail.command.Signal();
    const bool answered = m_mail.reply.Wait(timeout_ms);
    const int reply = answered ? m_mail.reply_value : TRELM_NO_ANSWER;
    m_mail.lock.Leave();
    return reply;
}

int stream_processor::start_processing(unsigned char* dst, unsigned int size, int scan_direction,
                                       const double& document_height, int)
{
    // The height reaches the command thread as a whole number; one that cannot be converted becomes 0.
    const float height = float(document_height);
    unsigned long whole = 0;
    if (height >= 1.0e15f)
        whole = 1000000000000000ul;
    else if (height > 0.0f)
        whole = static_cast<unsigned long>(height);
    const std::vector<unsigned long> args = {reinterpret_cast<unsigned long>(dst), reinterpret_cast<unsigned long>(dst),
                                             size, static_cast<unsigned long>(long(scan_direction)), whole};
    return sync_cmd(cmd_start, args, -1);
}

int stream_processor::stop_processing()
{
    return sync_cmd(cmd_stop, {}, -1);
}

int stream_processor::on_new_buffer()
{
    if (m_state.load() != TRELM_PROCESSING)
        return TRELM_NOT_PROCESSING;
    new_buffer_event.Signal();
    return TRELM_OK;
}

DWORD stream_processor::ThreadFunction()
{
    m_commandThreadId = GetCurrentThreadId();
    winshim::SetCurrentThreadName("trelm command");
    Printf("[trelm] stream_processor::run() thread");
    bool running = true;
    while (running)
    {
        const bool busy = m_state.load() == TRELM_PROCESSING;
        if (m_mail.command.Wait(busy ? 0 : -1))
        {
            m_mail.command.Unsignal();
            const int command = m_mail.command_id;
            Printf("[trelm] Processor thread: received command %i state: %i\n", command, int(m_state.load()));
            int reply = TRELM_NO_ANSWER;
            switch (command)
            {
            case cmd_start:
                reply = start_command(m_mail.arguments);
                break;
            case cmd_stop:
                reply = stop_command();
                break;
            case cmd_quit:
                reply = TRELM_OK;
                running = false;
                break;
            default:
                Printf(TRELM_ERROR, "[trelm] Main thread: received invalid command\n");
                break;
            }
            m_mail.reply_value = reply;
            m_mail.reply.Signal();
        }
        if (running && m_state.load() == TRELM_PROCESSING)
            work_slice();
    }
    Printf("Stream Proc-Thread is exiting");
    return 0;
}

int stream_processor::start_command(const std::vector<unsigned long>& args)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!is_idle())
        return TRELM_BUSY;
    unsigned char* dst = args.size() > 0 ? reinterpret_cast<unsigned char*>(args[0]) : nullptr;
    const size_t size = args.size() > 2 ? size_t(args[2]) : 0;
    const int direction = args.size() > 3 ? int(long(args[3])) : 0;
    const float height = args.size() > 4 ? float(args[4]) : 0.0f;
    if (!m_configured)
    {
        Printf(TRELM_ERROR, "[trelm] prepare_scan: not configured\n");
        return TRELM_NOT_CONFIGURED;
    }
    if (!dst)
    {
        Printf("[trelm] prepare_scan: input data pointer is NULL ! >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n");
        return TRELM_NOT_CONFIGURED;
    }
    if (size < m_pageBytes)
    {
        Printf(TRELM_ERROR, "[trelm] prepare_scan: a page of %zu bytes is smaller than the %zu the scan writes\n", size,
               m_pageBytes);
        return TRELM_NOT_CONFIGURED;
    }
    try
    {
        if (!prepare_scan(dst, size, direction, height))
            return TRELM_BUSY;
    }
    catch (const std::bad_alloc&)
    {
        Printf(TRELM_ERROR, "[trelm] prepare_scan: out of memory for the scan's images\n");
        return TRELM_BUSY;
    }
    m_state = TRELM_PROCESSING;
    return TRELM_OK;
}

bool stream_processor::prepare_scan(unsigned char* dst, size_t size, int scan_direction, float document_height)
{
    const process_config::general_conf_t& g = m_config.general;
    out_desc.data_pointer = dst;
    out_desc.data_size = uint32_t(std::min<size_t>(size, std::numeric_limits<uint32_t>::max()));
    cut_desc.data_pointer = dst;
    cut_desc.data_size = out_desc.data_size;
    Printf(L"out_desc.data_pointer=%p\n", static_cast<void*>(dst));
    Printf("[trelm] prepare_scan: data size %i\n", int(size));
    // A page of the mesh-row kind keeps what it held where no line is written; any other starts cleared. Its
    // lines are cleared by the workers just before they are written (the rest of the buffer here, and the lines
    // an abort leaves unwritten then), so the clearing is spread and each line is written while in cache.
    m_clearLines = m_geo.scanner_type != 1;
    if (m_clearLines)
    {
        Printf("[trelm] prepare_scan: Going to clear target memory at :0x%p\n", static_cast<void*>(dst));
        std::memset(dst + m_pageBytes, 0, size - m_pageBytes);
    }

    Printf("[trelm] prepare_scan: Check 1\n");
    if (scan_direction != last_scan_direction || document_height != last_document_height)
    {
        m_config.general.scan_direction = scan_direction;
        m_config.general.document_height = document_height;
        last_scan_direction = scan_direction;
        last_document_height = document_height;
        m_geo.prepare_cac_scaling(m_config, raw_format.dim, out_desc.dim, m_rawMargin);
    }
    // The warps read the raw lines where the scan's triggers put them.
    if (!m_geo.place_raw_lines(m_config))
        return false;

    Printf("[trelm] prepare_scan: Check 2\n");
    // The raw image holds whole sensor lines: the window's and the margin's before and after them.
    const int fullWidth = g.full_scan_area.right - g.full_scan_area.left + 1;
    in_desc = raster_descriptor_t(vector2t_t<int>(fullWidth, raw_format.dim.y + 2 * m_rawMargin), raw_format.channels);
    in_desc.colour_model = raw_format.colour_model;
    // Only the filter passes go through the intermediate image. Both images are kept for the next scan of the same
    // size: no byte of them is read before this scan has written it (intermediate rows are cleared per line).
    auto fits = [](const std::unique_ptr<image_t>& image, const raster_descriptor_t& want) {
        return image && image->get_descriptor().dim == want.dim && image->get_descriptor().channels == want.channels;
    };
    if (g.use_filter_dewarping)
    {
        const raster_descriptor_t mid(mid_desc.dim, mid_desc.channels);
        if (!fits(mid_image, mid))
            mid_image.reset(new image_t(mid));
        mid_desc = mid_image->get_descriptor();
    }
    Printf("[trelm] prepare_scan: Check 10\n");
    if (!fits(raw_image, in_desc))
        raw_image.reset(new image_t(in_desc));
    in_desc = raw_image->get_descriptor();
    build_channel_views();
    Printf("[trelm] prepare_scan: OutX: %i outY: %i OutChannels: %i input dimension: x: %i y: %i \n", out_desc.dim.x,
           out_desc.dim.y, out_desc.channels, raw_format.dim.x, raw_format.dim.y);

    const size_t lineSize = size_t(in_desc.line_stride / 8);
    m_intake.start(in_desc.data_pointer, lineSize * size_t(in_desc.dim.y), lineSize, m_config.repair_missing_data != 0);
    // The masks hold the width of the page view (pp_usm may have made them for another image).
    usm.create(cut_desc.dim.x, m_config.usm.strength, m_config.usm.threshold, cut_desc.channels);
    usm.reset();
    m_yReach = 1;
    if (g.use_filter_dewarping)
        for (const std::vector<double>& row : m_geo.y_filter_rows)
        {
            const int n = int(row.size());
            m_yReach = std::max(m_yReach, n - 1 - (n - 1) / 2);
        }
    next_outline = 0;
    first_line = true;
    m_sliceProgressed = true;
    Printf("[trelm] prepare_scan: Check 20\n");
    scan_done = 0;
    lines_done = 0;
    drain_leftovers();
    const bool trailing = start_trailing_pass();
    Printf("[trelm] prepare_scan: Check 22\n");
    return trailing;
}

void stream_processor::drain_leftovers()
{
    // Buffers queued before the start belong to no scan of this processor: given back unread.
    i_stream_provider* provider = m_provider.load();
    for (int i = 0; provider && i < max_leftover_buffers; ++i)
    {
        const IVarBuffer* buffer = nullptr;
        provider->get_buffer(&buffer);
        if (!buffer)
            break;
        Printf(L"Streamproc: first buffer read -> data %d skipped \n", int(buffer->GetCurrentSize()));
        provider->put_buffer(buffer);
    }
    Printf(L"Streamproc: input left = %d \n", int(m_intake.bytes_left()));
}

void stream_processor::work_slice()
{
    // A slice waits up to 5 ms for new data only when the one before it found nothing to do.
    if (new_buffer_event.Wait(m_sliceProgressed ? 0 : 5))
        new_buffer_event.Unsignal();
    bool progressed = intake(intake_budget) > 0;
    m_intake.repair_ready();
    progressed = produce_lines() || progressed;
    m_sliceProgressed = progressed;
}

size_t stream_processor::intake(size_t budget)
{
    i_stream_provider* provider = m_provider.load();
    size_t taken = 0;
    while (provider && taken < budget)
    {
        const IVarBuffer* buffer = nullptr;
        provider->get_buffer(&buffer);
        if (!buffer)
            break;
        ++taken;
        const size_t count = buffer->GetCurrentSize();
        const void* mem = buffer->Mem();
        if (count > buffer->GetMaxSize() || (count > 0 && !mem))
        {
            Printf(TRELM_WARNING, "[trelm] raw buffer of %zu bytes (capacity %zu, memory %p) given back unread\n",
                   count, buffer->GetMaxSize(), mem);
            provider->put_buffer(buffer);
            continue;
        }
        const bool wasFull = m_intake.full();
        size_t used = 0;
        if (!wasFull)
        {
            used = m_intake.take(mem, count, buffer->GetDataValid());
            taken += used;
            if (count == 0)
                Printf(L"got zero length buffer, ignoring\n");
        }
        provider->put_buffer(buffer);
        if (m_intake.full())
            Printf(L"Streamproc done ! Received: %d bytes, last buffer: %d, bytes used: %d \n",
                   int(m_intake.bytes_received()), int(count), int(used));
    }
    return taken;
}

bool stream_processor::warp_path() const
{
    const auto& w = m_geo.warps;
    const bool colour = raw_format.channels == 3;
    if (!m_geo.staggered)
        return colour ? (w[0] && w[1] && w[2]) : w[1] != nullptr;
    return colour ? (w[0] && w[1] && w[2] && w[3] && w[4] && w[5]) : (w[2] && w[3]);
}

bool stream_processor::line_ready(int n, size_t finalLines) const
{
    if (finalLines >= size_t(in_desc.dim.y))
        return true;
    // Every raw line the warps read for output line n has come and been repaired: the lowest source line of
    // each row plus the rows the interpolation or the filter reads below it.
    const auto& w = m_geo.warps;
    const bool colour = raw_format.channels == 3;
    int64_t need = -1;
    auto consider = [&](const warp12_t* warp) {
        int lo = 0, hi = -1;
        warp->get_src_input_range(unsigned(n), lo, hi);
        need = std::max<int64_t>(need, hi);
    };
    if (!m_geo.staggered)
    {
        if (colour)
            for (int s : {0, 1, 2})
                consider(w[s]);
        else
            consider(w[1]);
    }
    else if (colour)
        for (int s = 0; s < 6; ++s)
            consider(w[s]);
    else
        for (int s : {2, 3})
            consider(w[s]);
    return int64_t(finalLines) > need + m_yReach;
}

void stream_processor::count_lines(int done)
{
    lines_done.store(done);
    {
        std::lock_guard<std::mutex> lock(m_progressLock);
    }
    m_progress.notify_all();
}

bool stream_processor::produce_lines()
{
    const size_t finalLines = m_intake.final_lines();
    const int height = out_desc.dim.y;
    if (!warp_path())
    {
        // No warps: the window's raw lines are copied as they come.
        int n = next_outline;
        while (n < height && size_t(n + m_rawMargin) < finalLines)
        {
            clear_page_line(n);
            raw_line_copy(n++);
        }
        const bool progressed = n != next_outline;
        if (progressed)
        {
            next_outline = n;
            count_lines(n);
        }
        if (next_outline == height || (m_intake.full() && next_outline + m_rawMargin >= in_desc.dim.y))
            end_scan(TRELM_COMPLETE);
        return progressed;
    }
    if (finalLines == 0)
        return false;
    const int before = next_outline;
    for (int steps = 0; steps < max_steps_per_slice && next_outline < height; ++steps)
    {
        if (!line_ready(next_outline, finalLines))
            break;
        ++next_outline;
    }
    // Line n - 8 is warped once line n is ready; the last lines once every line is.
    const int end = next_outline >= height ? height : std::max(0, next_outline - warp_lag);
    const int first = lines_done.load();
    if (end > first)
    {
        // While the workers warp, the command thread takes in more of the raw image: the lines it writes lie
        // beyond every line the warps read.
        worker_pool_t::batch_t batch;
        start_warp(batch, first, end);
        intake(intake_budget);
        m_pool.finish(batch);
        count_lines(end);
    }
    if (next_outline >= height)
        end_scan(TRELM_COMPLETE);
    return next_outline != before || end > first;
}

void stream_processor::clear_unwritten_lines()
{
    for (int n = std::max(lines_done.load(), 0); m_clearLines && n < cut_desc.dim.y; ++n)
        clear_page_line(n);
}

void stream_processor::end_scan(unsigned result)
{
    scan_done = 1;
    {
        std::lock_guard<std::mutex> lock(m_progressLock);
    }
    m_progress.notify_all();
    wait_trailing_pass();
    clear_unwritten_lines();
    // The raw and intermediate images stay allocated for the next scan of the same size.
    const bool warped = warp_path();
    if (warped)
    {
        Printf(L"Trelm: processing took %5.3fs\n", (timeGetTime() - processing_start) / 1000.0);
        Printf(L"next_outline: %d, dim.y: %d\n", next_outline, out_desc.dim.y);
        Printf(L"Streamproc: input left = %d, lines_available = %d \n", int(m_intake.bytes_left()),
               int(m_intake.complete_lines()));
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_state = TRELM_IDLE;
    }
    report(result);
}

int stream_processor::stop_command()
{
    if (is_idle())
        return TRELM_NOT_PROCESSING;
    OutputDebugString("Stopping TRELM -> Abort received!!!!");
    Printf("[TRELM] Start of cleanup");
    scan_done = 1;
    {
        std::lock_guard<std::mutex> lock(m_progressLock);
    }
    m_progress.notify_all();
    Printf("[TRELM] Finished cleanup");
    wait_trailing_pass();
    clear_unwritten_lines();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_state = TRELM_IDLE;
    }
    report(TRELM_ABORTED);
    return TRELM_OK;
}

void stream_processor::report(unsigned result)
{
    i_stream_provider* provider = m_provider.load();
    if (provider && provider->on_process_complete(result) != 0)
        Printf(TRELM_WARNING, "[trelm] Warning: on_process_complete() returned an error\n");
}

bool stream_processor::start_trailing_pass()
{
    m_trailRunning = false;
    if (!m_config.use_usm && !m_config.use_odd_even && !(m_config.use_colour_lut && global_lut.table()))
        return true;
    Printf("[trelm] prepare_scan: Check 211\n");
    usmoe_started.Unsignal();
    m_trailStop = false;
    if (m_trailJob.execute<int>([this] { return usmoe_thread(); }) != 0)
    {
        Printf(TRELM_ERROR, "[trelm] prepare_scan: the trailing pass cannot be started\n");
        return false;
    }
    m_trailRunning = true;
    usmoe_started.Wait(-1);
    Printf("[trelm] prepare_scan: Check 212\n");
    return true;
}

void stream_processor::wait_trailing_pass()
{
    if (!m_trailRunning)
        return;
    Printf(L"Trelm: waiting for secondary processing to finish...\n");
    if (m_trailJob.wait(100000))
        Printf(L"Trelm: secondary processing finished.\n");
    else
    {
        // Asked to stop, it ends after the lines it holds; nothing of the processor writes the page after that.
        Printf(L"!!!Trelm: secondary processing thread timeout... asking it to stop\n");
        m_trailStop = true;
        {
            std::lock_guard<std::mutex> lock(m_progressLock);
        }
        m_progress.notify_all();
        m_trailJob.wait(INFINITE);
    }
    m_trailRunning = false;
}
