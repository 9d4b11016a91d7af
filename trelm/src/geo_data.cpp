// The calibration geometry reader.
#include "geo_data.h"

#include "libkesp/job_t.h"
#include "logging.h"
#include "mesh_fits.h"
#include "mesh_rows.h"
#include "warp_builders.h"

#include "libkesp/data_buffer_t.h"

#include <windows.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

using libkesp::vector2t_t;

namespace
{
// The full raw area that the fields of a warp-field blob cover.
const vector2t_t<int> scanner_area(7500, 5433);
// Mesh sizes beyond this are not a chart image.
constexpr int max_mesh_extent = 1 << 20;

bool read_value(std::istream& in, void* v, size_t n)
{
    in.read(static_cast<char*>(v), std::streamsize(n));
    return in.gcount() == std::streamsize(n);
}

// v truncated toward zero; false when it is not finite or does not fit an int.
bool to_int(double v, int& out)
{
    if (!std::isfinite(v) || v <= -2147483649.0 || v >= 2147483648.0)
        return false;
    out = int(v);
    return true;
}

warp12_field_t new_field()
{
    return warp12_field_t(vector2t_t<int>(19, 19));
}

// The raw pixels (or lines) one page pixel spans along an axis. The page's size is the window's times the ratio of
// the output resolution to the scan's dpi, truncated (across to a multiple of 4), so the two sizes give the ratio
// only to a page pixel: a short window's page would be stretched by up to a pixel over its length. A whole number
// of dots per inch that gives the page's size from the window's by that rule is the output resolution; without
// one the sizes' own ratio is taken.
double raw_per_page(int raw, int page, double dpi, int multiple)
{
    if (raw <= 0 || page <= 0)
        return 1.0;
    const double plain = double(raw) / double(page);
    if (!(dpi > 0.0) || !std::isfinite(dpi) || dpi > 1e6)
        return plain;
    const double out = std::round(dpi / plain);
    if (!(out >= 1.0))
        return plain;
    const float size = float(raw) * float(out) / float(dpi);
    if (!(size >= 0.0f) || size >= 2147483647.0f)
        return plain;
    const int rule = int(size) / multiple * multiple;
    return rule == page ? dpi / out : plain;
}
} // namespace

// What one build works with.
struct geo_data::build_t
{
    // A warp a kind asks for: its slot, field, the area the field covers, its destination and layout.
    struct planned_t
    {
        int slot;
        warp12_field_t field;
        vector2t_t<int> area, dst;
        bool half;
    };

    const process_config& config;
    std::istream& in;
    vector2t_t<int> O, raw, D;
    int F = 0;
    bool colour = false, mirror = false, speedup = true;
    int doinvert = 0;
    std::string failure;     // why the data was refused
    vector2t_t<double> step; // raw pixels and lines a page pixel spans
    std::vector<planned_t> planned;
    int given = -1; // the margin the scan's raw image has, or -1 to choose it

    int fail(const std::string& why)
    {
        failure = why;
        return bad_data;
    }
};

geo_data::~geo_data()
{
    delete_warps();
}

vector2t_t<double> geo_data::raw_lines_of(const process_config& config)
{
    const process_config::raw_lines_conf_t& r = config.raw_lines;
    return vector2t_t<double>(r.first, r.pitch == 0.0 ? 1.0 : r.pitch);
}

void geo_data::set_module_path(const std::string& folder)
{
    m_modulePath = folder;
}

void geo_data::delete_inx_warps()
{
    for (warp12_t*& x : inx_warps)
        for (warp12_t* w : warps)
            if (x == w)
                x = nullptr;
    for (warp12_t*& x : inx_warps)
    {
        delete x;
        x = nullptr;
    }
}

void geo_data::delete_warps()
{
    m_kept = false;
    delete_inx_warps();
    for (warp12_t*& w : warps)
    {
        delete w;
        w = nullptr;
    }
}

bool geo_data::inputs_t::operator==(const inputs_t& other) const
{
    for (int i = 0; i < 5; ++i)
        if (texts[i] != other.texts[i])
            return false;
    for (int i = 0; i < 2; ++i)
        if (filters_read[i] != other.filters_read[i] || filters[i] != other.filters[i])
            return false;
    return record == other.record && data == other.data && doinvert == other.doinvert && raw == other.raw &&
           dst == other.dst && margin == other.margin;
}

void geo_data::read_inputs(const process_config& config, inputs_t& inputs)
{
    // The plain fields by their bytes (the record has no padding); the strings' and the blob's addresses say
    // nothing of their contents, so those bytes are cleared and the contents compared instead.
    inputs.record.assign(reinterpret_cast<const char*>(&config), sizeof(process_config));
    const size_t general = offsetof(process_config, general), lut = offsetof(process_config, tuple_lut);
    const size_t strings[5] = {general + offsetof(process_config::general_conf_t, filter_x_path),
                               general + offsetof(process_config::general_conf_t, filter_y_path),
                               lut + offsetof(process_config::tuple_lut_conf_t, lut_definition),
                               lut + offsetof(process_config::tuple_lut_conf_t, lut_reserved_1),
                               lut + offsetof(process_config::tuple_lut_conf_t, lut_reserved_2)};
    for (size_t offset : strings)
        inputs.record.replace(offset, sizeof(conf_string_t), sizeof(conf_string_t), '\0');
    const size_t blob = offsetof(process_config, cac) + offsetof(process_config::cac_conf_t, calibration_data_blob);
    inputs.record.replace(blob, sizeof(config.cac.calibration_data_blob), sizeof(config.cac.calibration_data_blob),
                          '\0');
    // The lines' place only moves where the warps read (their reach sets the margin, a build's input).
    const size_t lines = offsetof(process_config, raw_lines);
    inputs.record.replace(lines + offsetof(process_config::raw_lines_conf_t, first), 2 * sizeof(double),
                          2 * sizeof(double), '\0');
    inputs.lines = raw_lines_of(config);
    inputs.texts[0] = config.general.filter_x_path.str();
    inputs.texts[1] = config.general.filter_y_path.str();
    inputs.texts[2] = config.tuple_lut.lut_definition.str();
    inputs.texts[3] = config.tuple_lut.lut_reserved_1.str();
    inputs.texts[4] = config.tuple_lut.lut_reserved_2.str();

    if (config.general.use_filter_dewarping)
        for (int i = 0; i < 2; ++i)
        {
            std::ifstream file(inputs.texts[i], std::ios::binary);
            std::ostringstream bytes;
            bytes << file.rdbuf();
            inputs.filters_read[i] = bool(file) && bool(bytes);
            inputs.filters[i] = bytes.str();
        }
    uint64_t tag = 0;
    if (inputs.data.size() >= 8)
        std::memcpy(&tag, inputs.data.data(), 8);
    if (tag == mesh_rows_magic)
        inputs.doinvert = reg_key_mock_t("SOFTWARE\\QUENLODYNE\\NORVANE", 0).get_int("doinvert", 0);
}

bool geo_data::open_data(const process_config& config, std::string& bytes, std::string& path) const
{
    if (config.cac.calibration_data_blob)
    {
        bytes.assign(reinterpret_cast<const char*>(config.cac.calibration_data_blob), config.cac.calibration_data_size);
        return true;
    }
    path = m_modulePath;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += "brisko.geo";
    data_buffer_t file;
    if (file.read_from_file(path.c_str()) != 0)
    {
        Printf(L"[trelm] Couldn't open .geo file %s\n", path.c_str());
        return false;
    }
    bytes.assign(reinterpret_cast<const char*>(file.get_buffer()), size_t(file.get_size()));
    return true;
}

void geo_data::determine_scanner_type(const process_config& config)
{
    std::string bytes, path;
    scanner_type = 0;
    if (!open_data(config, bytes, path))
        return;
    uint64_t tag = 0;
    if (bytes.size() >= 8)
    {
        std::memcpy(&tag, bytes.data(), 8);
        if (tag == mesh_rows_magic)
            scanner_type = 1;
    }
}

int geo_data::prepare_cac_scaling(const process_config& config, const vector2t_t<int>& raw_size,
                                  const vector2t_t<int>& dst_size, int given_margin)
{
    inputs_t inputs;
    std::string path;
    const bool open = open_data(config, inputs.data, path);
    Printf("[trelm] prepare_cac_scaling: \n");
    if (open)
    {
        inputs.raw = raw_size;
        inputs.dst = dst_size;
        inputs.margin = given_margin < 0 && m_kept ? m_built.margin : given_margin;
        read_inputs(config, inputs);
        if (m_kept && inputs == m_built)
        {
            // The X-pass warps are made again for the next scan's views, as after a build.
            delete_inx_warps();
            Printf("[trelm] Warps kept: built from the same calibration and configuration\n");
            return ok;
        }
    }
    delete_warps();
    staggered = false; // until a kind builds the staggered layout
    margin = 0;
    if (!open)
        return no_file;

    std::istringstream in(inputs.data);
    build_t b{config,
              in,
              vector2t_t<int>(config.general.roi_area.left, config.general.roi_area.top),
              raw_size,
              dst_size,
              config.general.full_scan_area.right - config.general.full_scan_area.left + 1,
              config.general.src_format == 1 || config.general.src_format == 2,
              config.general.scan_direction == 1,
              config.general.scanner_kind != 2,
              inputs.doinvert,
              std::string(),
              vector2t_t<double>(),
              {},
              given_margin};
    const RECT& roi = config.general.roi_area;
    b.step =
        vector2t_t<double>(raw_per_page(raw_size.x, dst_size.x, config.general.resolution.x, 4),
                           raw_per_page(std::abs(roi.bottom - roi.top), dst_size.y, config.general.resolution.y, 1));

    uint64_t tag = 0;
    if (!read_value(in, &tag, 8))
        return ok; // no tag: no warps
    int result = ok;
    try
    {
        if (tag == warp_blob_magic)
            result = warp_field_kind(b);
        else if (tag == mesh_rows_magic)
            result = mesh_rows_kind(b);
        else if (tag == caldata_briskoa1_magic)
            result = shift_record_kind(b);
    }
    catch (const std::exception& e)
    {
        // No memory for a warp's rows, say: the data makes no warps here, and nothing leaves this call.
        result = b.fail(std::string("the warps cannot be built: ") + e.what());
    }
    if (result != ok)
    {
        delete_warps();
        staggered = false;
        margin = 0;
        if (result == bad_data)
            Printf(TRELM_ERROR, "[trelm] Calibration data refused: %s\n", b.failure.c_str());
        return result;
    }
    m_built = std::move(inputs);
    m_built.margin = margin;
    m_kept = true;
    return ok;
}

int geo_data::read_filter_tables(const process_config& config)
{
    if (!config.general.use_filter_dewarping)
        return ok;
    const int rx = readFilterCoefficients(config.general.filter_x_path.c_str(), x_filter_rows);
    Printf("Tried to read the filter for X-Direction from: %s\nResult: %d", config.general.filter_x_path.c_str(), rx);
    const int ry = readFilterCoefficients(config.general.filter_y_path.c_str(), y_filter_rows);
    Printf("Tried to read the filter for Y-Direction from: %s\nResult: %d", config.general.filter_y_path.c_str(), ry);
    OutputDebugString("Read filter coefficients for trapezoidal correction");
    if (rx == 0 || ry == 0)
    {
        Printf(TRELM_ERROR, "[trelm] Calibration refused: a dewarp filter file cannot be loaded\n");
        return no_filter_file;
    }
    if (!filter_rows_complete(x_filter_rows) || !filter_rows_complete(y_filter_rows))
        return bad_data;
    return ok;
}

namespace
{
// Prepares the warps at once, each on a worker job of its own; true when every one prepared. A warp whose job
// cannot get a thread is prepared here, after the others have started.
bool prepare_all(const std::vector<warp12_t*>& list, bool speedup)
{
    std::vector<std::unique_ptr<job_t>> jobs;
    std::vector<warp12_t*> here;
    for (warp12_t* w : list)
    {
        try
        {
            jobs.emplace_back(new job_t);
        }
        catch (unsigned int)
        {
            here.push_back(w);
            continue;
        }
        jobs.back()->execute<int>([w, speedup] { return w->prepare(speedup); });
    }
    bool all = true;
    for (warp12_t* w : here)
        all = w->prepare(speedup) == 0 && all;
    for (auto& j : jobs)
    {
        j->wait(INFINITE);
        // A run that threw (no memory for the rows, say) did not prepare its warp.
        all = all && !j->failed() && j->result<int>() == 0;
    }
    return all;
}

// A field from the next stream of the blob: u32 size, a compressed stored form.
bool read_field(std::istream& in, warp12_field_t& field)
{
    data_buffer_t buffer;
    return buffer.read_from_stream(in) == 0 && buffer.uncompress() == 0 && field.set_data(buffer) == 0;
}
} // namespace

bool geo_data::place_raw_lines(const process_config& config)
{
    const vector2t_t<double> lines = raw_lines_of(config);
    if (!m_kept || lines == m_built.lines)
        return true;
    delete_inx_warps(); // they pair the rows of the warps prepared now
    std::vector<warp12_t*> held;
    for (warp12_t* w : warps)
        if (w)
        {
            w->set_source_lines(lines.x, lines.y);
            held.push_back(w);
        }
    if (!prepare_all(held, config.general.scanner_kind != 2))
    {
        Printf(TRELM_ERROR, "[trelm] The warps do not prepare for raw lines %.4f lines on, %.6f apart\n", lines.x,
               lines.y);
        delete_warps();
        staggered = false;
        margin = 0;
        return false;
    }
    m_built.lines = lines;
    return true;
}

void geo_data::plan_warp(build_t& b, int slot, const warp12_field_t& field, const vector2t_t<int>& area,
                         const vector2t_t<int>& dst, bool half)
{
    b.planned.push_back(build_t::planned_t{slot, field, area, dst, half});
}

void geo_data::make_staggered(build_t& b, const vector2t_t<int>& area, const warp12_field_t* const (&fields)[6])
{
    const vector2t_t<int> hd(b.D.x / 2, b.D.y);
    for (int s = 0; s < 6; ++s)
        if (fields[s])
            plan_warp(b, s, *fields[s], area, hd, true);
}

int geo_data::finish_warps(build_t& b, int given)
{
    // The rows the fields send the window's lines to: the lines before and after the window its raw image holds.
    double low = 0.0, high = 0.0;
    for (const build_t::planned_t& p : b.planned)
    {
        const vector2t_t<int>& g = p.field.get_size();
        for (int y = 0; y < g.y; ++y)
            for (int x = 0; x < g.x; ++x)
            {
                const double v = p.field.get_offset_at(unsigned(x), unsigned(y)).y;
                if (std::isfinite(v))
                {
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
            }
    }
    if (given >= 0)
        margin = std::min(given, max_margin);
    else
    {
        // The row below a sample is read too; one more for the rows between exact ones and the fixed point.
        int reach = 0;
        if (b.config.general.use_filter_dewarping)
            for (const std::vector<double>& row : y_filter_rows)
                reach = std::max(reach, int(row.size()) / 2 + 1);
        // And the raw lines' reach: they lie up to that far from where they were planned (raw_lines).
        const double raw_reach = b.config.raw_lines.reach; // a copy: the record packs its doubles to 4 bytes
        const double lines = std::ceil(std::max(0.0, raw_reach));
        const double need = std::ceil(std::max(-low, high + 1.0)) + 1.0 + reach + lines;
        margin = int(std::min(need, double(max_margin)));
    }
    const int left = std::max(0, int(b.config.general.roi_area.left) - int(b.config.general.full_scan_area.left));
    const vector2t_t<double> lines = raw_lines_of(b.config);
    std::vector<warp12_t*> made;
    for (const build_t::planned_t& p : b.planned)
    {
        const int h = p.half ? 2 : 1;
        const vector2t_t<int> src(b.F / h, b.raw.y + 2 * margin);
        const vector2t_t<int> offset(b.O.x / h, b.O.y);
        warp12_t* w = new warp12_t(p.field, p.area, offset, src, p.dst, y_filter_rows, true, false);
        warps[p.slot] = w;
        if (b.mirror)
            w->set_mirror(false, true);
        w->set_source_window(vector2t_t<int>(left / h, margin), vector2t_t<int>(b.raw.x / h, b.raw.y), b.step);
        w->set_source_lines(lines.x, lines.y);
        made.push_back(w);
    }
    return prepare_all(made, b.speedup) ? ok : b.fail("a warp does not prepare");
}

int geo_data::warp_field_kind(build_t& b)
{
    uint32_t n = 0;
    if (!read_value(b.in, &n, 4))
        return b.fail("no channel count");
    Printf("[trelm] .geo file is for a %s scanner\n", n == 3 ? "colour" : "gray");
    const DWORD t0 = timeGetTime();
    // The fields cover the raw area of a scanner whose sensor lines are scanner_area.x pixels long, and their
    // warps read such lines: a scan whose raw lines have another length cannot use them (its warps would refuse
    // every line, and the page would stay blank).
    if (b.F != scanner_area.x)
    {
        char why[160];
        std::snprintf(why, sizeof why,
                      "the warp-field record covers raw lines of %d pixels, this scan's raw lines are %d pixels",
                      scanner_area.x, b.F);
        return b.fail(why);
    }
    const double height = b.config.general.document_height;
    auto make = [&](int slot, const warp12_field_t& f) { plan_warp(b, slot, f, scanner_area, b.D, false); };
    warp12_field_t G(vector2t_t<int>(1, 1));
    if (!read_field(b.in, G))
        return b.fail("the centre field does not load");
    adjust_warpfield_height(G, height);
    make(1, G);
    if (n == 3)
    {
        warp12_field_t A(vector2t_t<int>(1, 1)), B(vector2t_t<int>(1, 1));
        if (!read_field(b.in, A) || !read_field(b.in, B))
            return b.fail("an outer field does not load");
        adjust_warpfield_height(A, height);
        adjust_warpfield_height(B, height);
        correct_fields(A, G, B);
        make(0, A);
        make(2, B);
    }
    const int result = finish_warps(b, b.given);
    if (result == ok)
        Printf("[trelm] warp preparation: %5.2f\n", (timeGetTime() - t0) / 1000.0);
    return result;
}

int geo_data::mesh_rows_kind(build_t& b)
{
    const int filters = read_filter_tables(b.config);
    if (filters != ok)
        return filters == bad_data ? b.fail("a filter table has an empty row") : filters;
    scanner_type = 1;
    staggered = b.config.general.high_resolution != 0;

    int32_t size[2];
    if (!read_value(b.in, size, 8))
        return b.fail("no mesh size");
    if (size[0] < 2 || size[1] < 2 || size[0] > max_mesh_extent || size[1] > max_mesh_extent)
        return b.fail("mesh size out of range");
    vector2t_t<int> M(size[0], staggered ? 2 * size[1] : size[1]);

    data_buffer_t part1, part2;
    mesh_rows_t rows1, rows2;
    if (part1.read_from_stream(b.in) != 0 || part2.read_from_stream(b.in) != 0 ||
        rows_from_buffer(part1, staggered, rows1) != 0 || rows_from_buffer(part2, staggered, rows2) != 0)
        return b.fail("a mesh part does not decode");
    poly_func_t P1, P2;
    if (analyze_rows(rows1, P1) != 0 || analyze_rows(rows2, P2) != 0)
        return b.fail("a mesh part has no row of three dots");

    const double dpix = b.config.general.resolution.x, dpiy = b.config.general.resolution.y;
    const vector2t_t<int> D = b.D;

    if (staggered)
    {
        const double s = dpix / dpiy;
        int scaledHeight = 0;
        if (!(s > 0) || !to_int(M.y * s, scaledHeight))
            return b.fail("resolution out of range");
        warp12_field_t base = new_field();
        create_vscan_res_field(vector2t_t<double>(M.x, scaledHeight), base, P1, P2);
        warp12_field_t m = base, p = base, e = base, me = base, pe = base;

        std::vector<oe_tuple_t> tuples;
        for (const mesh_rows_t* rows : {&rows1, &rows2})
            for (const auto& row : *rows)
                for (const tuple_t& t : row)
                {
                    oe_tuple_t o;
                    o.a = t.b - t.a;
                    o.b = t.b;
                    o.c = t.b - t.c;
                    const double mean = (std::fabs(o.a.y) + std::fabs(o.c.y)) / 2;
                    if (mean >= 1 && mean <= 50)
                        tuples.push_back(o);
                }
        poly_func_t Q;
        if (oe_from_mesh_corvale(tuples, Q) != 0)
            return b.fail("too few odd/even rows");
        const double sigma = b.config.destagger.even_start == 0 ? 1.0 : -1.0;
        const double V = b.colour ? 6 * sigma * s : -2 * sigma * s;
        const double inv = b.doinvert ? -1.0 : 1.0;
        for (int gy = 0; gy < 19; ++gy)
        {
            int Yi = 0;
            if (!to_int(gy * (M.y / 18.0) * s + 0.5, Yi))
                return b.fail("resolution out of range");
            const double a = Q(double(Yi)) * (-inv);
            const double t = inv * a / V;
            for (unsigned gx = 0; gx < 19; ++gx)
            {
                m.get_offset_at(gx, unsigned(gy)).y += -a / s;
                p.get_offset_at(gx, unsigned(gy)).y += a / s;
                e.get_offset_at(gx, unsigned(gy)).y += t;
                me.get_offset_at(gx, unsigned(gy)).y += -a / s + t;
                pe.get_offset_at(gx, unsigned(gy)).y += a / s + t;
            }
        }
        const bool c = b.colour;
        const warp12_field_t* fields[6] = {c ? &m : nullptr, c ? &me : nullptr, &base, &e,
                                           c ? &p : nullptr, c ? &pe : nullptr};
        make_staggered(b, M, fields);
        return finish_warps(b, b.given);
    }

    warp12_field_t f = new_field();
    create_vscan_res_field(vector2t_t<double>(M.x, M.y), f, P1, P2);
    plan_warp(b, 1, f, M, D, false);
    if (b.colour)
    {
        warp12_field_t g = f, h = f;
        if (create_vscan_warp_field(rows1, rows2, &g, true, M, M, vector2t_t<double>(1, 1)) != 0 ||
            create_vscan_warp_field(rows1, rows2, &h, false, M, M, vector2t_t<double>(1, 1)) != 0)
            return b.fail("an outer channel has no dots");
        correct_fields(g, f, h);
        plan_warp(b, 0, g, M, D, false);
        plan_warp(b, 2, h, M, D, false);
    }
    return finish_warps(b, b.given);
}

int geo_data::shift_record_kind(build_t& b)
{
    b.in.clear();
    b.in.seekg(0);
    if (record.read_checked(b.in) != 1)
        return b.fail("the shift record ends early");
    const DWORD t0 = timeGetTime();
    const double dpix = b.config.general.resolution.x, dpiy = b.config.general.resolution.y;
    // The layout is the one of the warps this record makes (the big records make the half warps), so that the
    // lines are warped with views of their sizes.
    staggered = dpix > 350 && record.type != 6;
    const int filters = read_filter_tables(b.config);
    if (filters != ok)
        return filters == bad_data ? b.fail("a filter table has an empty row") : filters;

    const double k = dpiy == 0 ? 1.0 : record.resolution.y / dpiy;
    std::vector<vector2t_t<double>> points;
    for (const shift_item_t& item : record.first)
        points.push_back(item.position);
    // The odd/even offset is a part of the rows' distance along the scan: taken where the rows do not bow, each
    // pair's shifts less its rows' bow across the line at its place.
    std::vector<oe_tuple_t> tuples = create_oemesh(record);
    {
        const along_scan_fit_t first(record.first, record.size), second(record.second, record.size);
        for (oe_tuple_t& t : tuples)
        {
            t.a.y -= first.across(t.b);
            t.c.y -= second.across(t.b);
        }
    }

    poly_func_t P;
    std::wstring message;
    double unused = 0;
    const int r = record.type == 5
                      ? resolution_from_mesh_corvale(points, message, P, unused, record.resolution.x,
                                                     unsigned(b.config.general.scanner_kind), unsigned(record.variant))
                      : resolution_from_mesh(points, message, P, unused);
    for (shift_list_t* list : {&record.first, &record.second})
        for (shift_item_t& item : *list)
        {
            item.position.y /= k;
            item.shift.y /= k;
        }
    if (r != 0)
        return no_resolution;

    const vector2t_t<double> size = record.size, res = record.resolution;
    const vector2t_t<int> D = b.D;
    int sx = 0, sy = 0, areaY = 0;
    if (!to_int(size.x, sx) || !to_int(size.y, sy) || !to_int(size.y * dpiy / res.y, areaY) || b.raw.x <= 0)
        return b.fail("image size or resolution out of range");
    const vector2t_t<int> area(sx, areaY);
    // The resolution fields are the whole line's: their reference resolution is the record's over the record's
    // pixels a raw pixel of the whole line spans, whatever part of the line the window is.
    const double full = double(b.F) / double(b.raw.x);

    if (dpix > 350 && record.type != 6)
    {
        const vector2t_t<double> sizeInt(sx, sy);
        const double half = double(D.x / 2) * full;
        const double ys = 2 * res.y / dpiy;
        const double xs = double(D.x) / double(b.raw.x);
        warp12_field_t base = new_field();
        create_res_field(sizeInt, base, P, xs, &half, true, res.x, 1.0);
        warp12_field_t A = base, B = base;
        poly_func_t Q;
        if (oe_from_mesh_corvale(tuples, Q) != 0)
            return b.fail("too few odd/even rows");
        if (b.colour)
        {
            int n = 0;
            if (!to_int(2 * sy / ys, n))
                return b.fail("resolution out of range");
            // The half views have half the scan's pixels across: a record measured at that resolution (the
            // Corvale's, analysed at half size) already has their pixels, and its x shifts are taken as they are,
            // not 1.5 times.
            const bool halfViewPixels = std::fabs(dpix / 2 - res.x) < 1.0;
            if (create_warp_field_lumo600(record.first, &A, vector2t_t<int>(sx, n), halfViewPixels) != 0 ||
                create_warp_field_lumo600(record.second, &B, vector2t_t<int>(sx, n), halfViewPixels) != 0)
                return b.fail("a shift list has fewer than four items");
        }
        warp12_field_t e0 = base, eA = A, eB = B;
        const bool evenStart = b.config.destagger.even_start != 0;
        for (warp12_field_t* e : {&e0, &eA, &eB})
            create_oe_field(sizeInt, *e, Q, ys, evenStart, b.colour, b.mirror);
        const bool c = b.colour;
        const warp12_field_t* fields[6] = {c ? &A : nullptr, c ? &eA : nullptr, &base, &e0,
                                           c ? &B : nullptr, c ? &eB : nullptr};
        make_staggered(b, area, fields);
        const int result = finish_warps(b, b.given);
        if (result == ok)
            Printf("[trelm] warp preparation: %5.2f\n", (timeGetTime() - t0) / 1000.0);
        return result;
    }

    double xs = double(D.x) / double(b.raw.x);
    if (std::fabs(1 - xs) < 0.001)
        xs = 1.0;
    const double ys = res.y / dpiy;
    const double factor = record.type != 6 && (res.x == 600 || res.x == 400) ? 2.0 : 1.0;
    const double width = xs * double(b.raw.x) * full;
    warp12_field_t f = new_field();
    create_res_field(size, f, P, xs, &width, true, res.x, factor);
    plan_warp(b, 1, f, area, D, false);
    if (b.colour)
    {
        int n = 0;
        if (!to_int(sy / ys, n))
            return b.fail("resolution out of range");
        warp12_field_t A = f, B = f;
        if (create_warp_field(record.first, &A, vector2t_t<int>(sx, n), vector2t_t<int>(), vector2t_t<double>()) != 0 ||
            create_warp_field(record.second, &B, vector2t_t<int>(sx, n), vector2t_t<int>(), vector2t_t<double>()) != 0)
            return b.fail("a shift list is empty");
        plan_warp(b, 0, A, area, D, false);
        plan_warp(b, 2, B, area, D, false);
    }
    const int result = finish_warps(b, b.given);
    if (result == ok)
        Printf("[trelm] warp preparation: %5.2f\n", (timeGetTime() - t0) / 1000.0);
    return result;
}
