// The one implementation of i_stream_processor: the configuration with the scan geometry it derives, the command
// thread that starts, feeds and stops scans, the per-line warp into the page and the trailing sharpening, odd/even
// and colour pass.
//
// Threads: every change of the scan state runs on the command thread (start and stop reach it through a mailbox);
// during a scan it takes the lent buffers, repairs replacement lines and has the ready output lines warped by the
// persistent workers, several lines at once, before it counts them in lines_done (in order). The trailing pass
// runs on a job of its own, at least 102 lines behind lines_done, and spreads its work over the same workers.
// The configuration, warps, colour table and masks change only while idle, under m_lock; the scan start takes
// the same lock, so a configuration never meets a running scan.
#pragma once

#include "buffering.h"
#include "config.h"
#include "geo_data.h"
#include "global_lut.h"
#include "usm.h"
#include "worker_pool.h"

#include "libkesp/job_t.h"
#include "trelm/i_stream_processor.h"

#include "libkesp/ThreadedClass.h"
#include "libkesp/XCriticalSection.h"
#include "libkesp/XEvent.h"
#include "libpixmo/image.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class stream_processor : public i_stream_processor, public CThreadedClass
{
public:
    // Starts the command thread and workers (0: one less than the processors); throws std::runtime_error when a
    // thread cannot be made.
    explicit stream_processor(int workers = 0);
    ~stream_processor() override;
    stream_processor(const stream_processor&) = delete;
    stream_processor& operator=(const stream_processor&) = delete;

    int init_zarvowrap(const char* module_dir) override;
    int set_config(const process_config& config) override;
    int set_config(const char* xml) override;
    int get_config(process_config& config) const override;
    int get_config(const char** xml) const override;
    int get_status(unsigned int& state) const override;
    int get_required_raw_area(tagRECT& rect) const override;
    int start_processing(unsigned char* dst, unsigned int size, int scan_direction, const double& document_height,
                         int reserved) override;
    int get_dest_image_data(unsigned int& width, unsigned int& height, unsigned int& channels,
                            unsigned int& bytes) const override;
    int stop_processing() override;
    int on_new_buffer() override;
    int set_processor_priority(int priority) override;
    int compute_stitchadapt(const IMG& image, korva::SEAM_PATTERN_POS& seam, int mode) override;
    int restore_stitchadapt(const korva::SEAM_PATTERN_POS& seam) override;
    int pp_usm(unsigned char* image, int width, int height, int channels) override;
    int pp_color_conversion(unsigned char* image, int width, int height, int channels) override;

    DWORD ThreadFunction() override;

    // Who receives buffer requests and end reports (the factory sets it on every call).
    void set_provider(i_stream_provider* provider)
    {
        m_provider.store(provider);
    }
    // The folder of the loaded library, where the calibration file is looked for.
    const std::string& get_module_path() const
    {
        return m_modulePath;
    }
    void set_module_path(const std::string& folder);
    // The warps the configuration built (for measurements beside a peer).
    const geo_data& geometry() const
    {
        return m_geo;
    }

    // Odd/even correction of one line of an 8-bit one- or three-channel view, in place (lines under 5 pixels stay as
    // they are).
    static void oddeven(const raster_descriptor_t& view, int line);

private:
    struct command_event_t
    {
        CXEvent command; // set by a sender, reset by the command thread when it takes the command
        CXEvent reply;   // reset by a sender before it posts, set when the reply is stored
        CXCriticalSection lock;
        int command_id = 0;
        int reply_value = 0;
        std::vector<unsigned long> arguments;
    };

    int sync_cmd(int command, const std::vector<unsigned long>& args, int timeout_ms);
    bool is_idle() const
    {
        return m_state.load() == TRELM_IDLE;
    }

    // Command thread.
    int start_command(const std::vector<unsigned long>& args);
    int stop_command();
    bool prepare_scan(unsigned char* dst, size_t size, int scan_direction, float document_height);
    void build_channel_views();
    void drain_leftovers();
    void work_slice();
    // Takes buffers until budget bytes came or the provider has none; the bytes taken.
    size_t intake(size_t budget);
    // Steps the readiness counter and warps the lines behind it; whether anything moved.
    bool produce_lines();
    void count_lines(int done);
    bool line_ready(int n, size_t final_lines) const;
    void end_scan(unsigned result);
    void clear_unwritten_lines();
    bool start_trailing_pass();
    void wait_trailing_pass();

    // Line functions (any worker; each line touches only its own bytes and the worker's line buffer).
    bool warp_path() const;
    // Starts warping lines first .. end-1 on the workers (the batch is finished by the caller).
    void start_warp(worker_pool_t::batch_t& batch, int first, int end);
    void clear_page_line(int n);
    void process_line(int n, std::vector<unsigned char>& lb);
    void process_line_plain(int n, std::vector<unsigned char>& lb);
    void process_line_lumo_staggered(int n, std::vector<unsigned char>& lb);
    void process_line_lumo_staggered_inX(int n, std::vector<unsigned char>& lb);
    void prepare_inX();
    // Finishing a line written into the line buffer: the grey conversion or the column cut.
    void finish_line_buffer(int n, const unsigned char* lb);
    void column_cut(int n, const unsigned char* lb);
    void raw_line_copy(int n);
    warp12_t* channel_warp(int role) const;
    int channel_slot(int role, int half) const;

    // Trailing pass.
    int usmoe_thread();
    bool colour_pass_active() const;
    void finish_lines(int first, int end, int usm_end);
    // The unsharp mask over lines first .. end-1 of view, each line cut into strips for the workers; with lut each
    // line's colours are mapped after it is sharpened.
    void sharpen_lines(const raster_descriptor_t& view, int first, int end, bool lut);

    // The colour table over pixels x0 .. x1-1 of lines first .. end-1, red and blue where the page's format has them.
    void apply_colour_table(const raster_descriptor_t& view, int first, int end, int x0, int x1);
    void report(unsigned result);
    // Runs work over the caller's finished image while idle: 1008 while a scan runs, 1001 for no usable image.
    int whole_image(unsigned char* image, int width, int height, int channels,
                    const std::function<void(const raster_descriptor_t&)>& work);

    // Configuration (m_lock).
    mutable std::mutex m_lock;
    config_int m_config;
    bool m_configured = false;
    geo_data m_geo;
    raster_descriptor_t raw_format, out_desc, mid_desc, cut_desc;
    // Raw lines the scan's raw image holds before and after the window's: the lines the warps read beyond it.
    int m_rawMargin = 0;
    int m_cut[4] = {0, 0, 0, 0}; // source columns of the mesh-row kind's page: c2 .. c3, then c0 .. c1
    float last_document_height = 0.0f;
    int last_scan_direction = 0;
    global_lut_t global_lut;
    // The unsharp mask of the page's channels, interleaved (one mask per channel gives the same bytes).
    usm_t usm;
    std::string m_modulePath;
    mutable std::string m_xml; // the last exported text

    // Mailbox and state (written by the command thread only).
    command_event_t m_mail;
    std::atomic<unsigned> m_state{TRELM_IDLE};
    std::atomic<i_stream_provider*> m_provider{nullptr};
    std::atomic<DWORD> m_commandThreadId{0};

    // One scan (command thread; the workers read the images and views while a step runs).
    std::unique_ptr<image_t> raw_image, mid_image; // kept for the next scan of the same size
    bool m_clearLines = false;                     // page lines are cleared before they are written
    bool m_sliceProgressed = false;
    static constexpr size_t intake_budget = size_t(8) << 20; // bytes taken per call
    raster_descriptor_t in_desc;
    raster_descriptor_t in_channels[6], out_channels[6], mid_channels[3];
    raster_descriptor_t mid_odd[3]; // mid channels one pixel narrower, for the odd half's Y pass
    size_t m_pageBytes = 0;
    raw_intake_t m_intake;
    CXEvent new_buffer_event;
    int next_outline = 0;
    bool first_line = true;
    DWORD processing_start = 0;
    int m_yReach = 1; // raw lines a warp reads below the last source line of a row: 1 bilinear, more with a filter
    std::atomic<int> lines_done{0};
    std::atomic<int> scan_done{1};

    // Trailing pass.
    job_t m_trailJob;
    bool m_trailRunning = false;
    CXEvent usmoe_started;
    std::atomic<bool> m_trailStop{false};
    std::mutex m_progressLock;
    std::condition_variable m_progress; // lines_done or scan_done changed, or the pass is asked to stop

    worker_pool_t m_pool;
};
