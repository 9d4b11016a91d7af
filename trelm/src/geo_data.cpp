// The calibration geometry reader.
#include "geo_data.h"

#include "logging.h"
#include "mesh_fits.h"
#include "mesh_rows.h"
#include "trelm/job_t.h"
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
} // namespace

// What one build works with.
struct geo_data::build_t
{
    const process_config& config;
    std::istream& in;
    vector2t_t<int> O, raw, D;
    int F = 0;
    bool colour = false, mirror = false, speedup = true;
    int doinvert = 0;
    std::string failure; // why the data was refused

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
           dst == other.dst;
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
                                  const vector2t_t<int>& dst_size)
{
    inputs_t inputs;
    std::string path;
    const bool open = open_data(config, inputs.data, path);
    Printf("[trelm] prepare_cac_scaling: \n");
    if (open)
    {
        inputs.raw = raw_size;
        inputs.dst = dst_size;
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
              std::string()};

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
        if (result == bad_data)
            Printf(TRELM_ERROR, "[trelm] Calibration data refused: %s\n", b.failure.c_str());
        return result;
    }
    m_built = std::move(inputs);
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

warp12_t* geo_data::make_warp(build_t& b, const warp12_field_t& field, const vector2t_t<int>& area,
                              const vector2t_t<int>& src, const vector2t_t<int>& dst)
{
    warp12_t* w = new warp12_t(field, area, b.O, src, dst, y_filter_rows, true, false);
    if (b.mirror)
        w->set_mirror(false, true);
    return w;
}

int geo_data::make_staggered(build_t& b, const vector2t_t<int>& area, const warp12_field_t* const (&fields)[6])
{
    const vector2t_t<int> hs(b.F / 2, b.raw.y), hd(b.D.x / 2, b.D.y);
    std::vector<warp12_t*> made;
    for (int s = 0; s < 6; ++s)
        if (fields[s])
            made.push_back(warps[s] = make_warp(b, *fields[s], area, hs, hd));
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
    const vector2t_t<int> src(b.F, b.raw.y);
    auto make = [&](const warp12_field_t& f) { return make_warp(b, f, scanner_area, src, b.D); };
    warp12_field_t G(vector2t_t<int>(1, 1));
    if (!read_field(b.in, G))
        return b.fail("the centre field does not load");
    adjust_warpfield_height(G, height);
    warps[1] = make(G);
    if (warps[1]->prepare(b.speedup) != 0)
        return b.fail("the centre warp does not prepare");
    if (n == 3)
    {
        warp12_field_t A(vector2t_t<int>(1, 1)), B(vector2t_t<int>(1, 1));
        if (!read_field(b.in, A) || !read_field(b.in, B))
            return b.fail("an outer field does not load");
        adjust_warpfield_height(A, height);
        adjust_warpfield_height(B, height);
        correct_fields(A, G, B);
        warps[0] = make(A);
        warps[2] = make(B);
        if (warps[0]->prepare(b.speedup) != 0 || warps[2]->prepare(b.speedup) != 0)
            return b.fail("an outer warp does not prepare");
    }
    Printf("[trelm] warp preparation: %5.2f\n", (timeGetTime() - t0) / 1000.0);
    return ok;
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
    auto make = [&](const warp12_field_t& f, vector2t_t<int> src, vector2t_t<int> dst) {
        return make_warp(b, f, M, src, dst);
    };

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
        return make_staggered(b, M, fields);
    }

    warp12_field_t f = new_field();
    create_vscan_res_field(vector2t_t<double>(M.x, M.y), f, P1, P2);
    const vector2t_t<int> src(b.F, b.raw.y);
    warps[1] = make(f, src, D);
    if (warps[1]->prepare(b.speedup) != 0)
        return b.fail("the centre warp does not prepare");
    if (b.colour)
    {
        warp12_field_t g = f, h = f;
        if (create_vscan_warp_field(rows1, rows2, &g, true, M, M, vector2t_t<double>(1, 1)) != 0 ||
            create_vscan_warp_field(rows1, rows2, &h, false, M, M, vector2t_t<double>(1, 1)) != 0)
            return b.fail("an outer channel has no dots");
        correct_fields(g, f, h);
        warps[0] = make(g, src, D);
        warps[2] = make(h, src, D);
        if (warps[0]->prepare(b.speedup) != 0 || warps[2]->prepare(b.speedup) != 0)
            return b.fail("an outer warp does not prepare");
    }
    return ok;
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
    const std::vector<oe_tuple_t> tuples = create_oemesh(record);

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
    auto make = [&](const warp12_field_t& f, vector2t_t<int> src, vector2t_t<int> dst) {
        return make_warp(b, f, area, src, dst);
    };

    if (dpix > 350 && record.type != 6)
    {
        const vector2t_t<double> sizeInt(sx, sy);
        const double half = double(D.x / 2);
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
        const int result = make_staggered(b, area, fields);
        if (result == ok)
            Printf("[trelm] warp preparation: %5.2f\n", (timeGetTime() - t0) / 1000.0);
        return result;
    }

    double xs = double(D.x) / double(b.raw.x);
    if (std::fabs(1 - xs) < 0.001)
        xs = 1.0;
    const double ys = res.y / dpiy;
    const double factor = record.type != 6 && (res.x == 600 || res.x == 400) ? 2.0 : 1.0;
    const double width = D.x;
    warp12_field_t f = new_field();
    create_res_field(size, f, P, xs, &width, true, res.x, factor);
    const vector2t_t<int> src(b.F, b.raw.y);
    warps[1] = make(f, src, D);
    if (warps[1]->prepare(b.speedup) != 0)
        return b.fail("the centre warp does not prepare");
    if (b.colour)
    {
        int n = 0;
        if (!to_int(sy / ys, n))
            return b.fail("resolution out of range");
        warp12_field_t A = f, B = f;
        if (create_warp_field(record.first, &A, vector2t_t<int>(sx, n), vector2t_t<int>(), vector2t_t<double>()) != 0 ||
            create_warp_field(record.second, &B, vector2t_t<int>(sx, n), vector2t_t<int>(), vector2t_t<double>()) != 0)
            return b.fail("a shift list is empty");
        warps[0] = make(A, src, D);
        warps[2] = make(B, src, D);
        if (warps[0]->prepare(b.speedup) != 0 || warps[2]->prepare(b.speedup) != 0)
            return b.fail("an outer warp does not prepare");
    }
    Printf("[trelm] warp preparation: %5.2f\n", (timeGetTime() - t0) / 1000.0);
    return ok;
}
