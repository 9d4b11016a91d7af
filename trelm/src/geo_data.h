// The calibration geometry reader: takes the calibration data the scanner keeps (in the configuration, or the
// file "brisko.geo" of the module folder), tells its kind by its 8-byte tag and builds the per-channel line warps
// for the configured scan: from ready warp fields, from measured dot rows (mesh rows) or from the shift
// calibration record. Owns the warps, the X-pass warp slots, the filter tables and the last shift record.
//
// Warp slots, plain layout: 0 first outer colour channel, 1 centre (or grey), 2 second outer channel; staggered
// layout: 0/1 first outer even/odd pixel half, 2/3 centre even/odd, 4/5 second outer even/odd.
//
// Every value of the data is checked: counts against the bytes left, streams that must inflate, fields the line
// warp field refuses, warps whose preparation fails and unmet builder preconditions fail the calibration.
#pragma once

#include "caldata_briskoa1.h"
#include "filter_coefficients.h"
#include "warp12.h"

#include "KORVA/process_config.h"

#include "libkesp/vector2t_t.h"

#include <cstdint>
#include <string>

constexpr uint64_t warp_blob_magic = 0x7ED68E3ABC72FE79ull;
constexpr uint64_t mesh_rows_magic = 0x435A97BB6F3C4B93ull;

class geo_data
{
public:
    // Results of prepare_cac_scaling.
    enum
    {
        ok = 0,
        no_file = -10,        // the calibration file cannot be opened
        no_filter_file = -11, // filter dewarping with a filter file that cannot be loaded
        no_resolution = -110, // the resolution measurement of a shift record failed
        bad_data = -120,      // the data is damaged or cannot make warps (all warps deleted)
    };

    // Raw lines the warps read before and after the window at most: rows a field sends further take the nearest
    // line that came.
    static constexpr int max_margin = 512;

    geo_data() = default;
    ~geo_data();
    geo_data(const geo_data&) = delete;
    geo_data& operator=(const geo_data&) = delete;

    // The folder of the processor library, where "brisko.geo" is looked for when the configuration has no data.
    void set_module_path(const std::string& folder);

    // scanner_type = 1 for data of the mesh-row kind, else 0.
    void determine_scanner_type(const process_config& config);
    // Deletes all warps and builds those of the data for the configuration, the raw template size (raw_size: the
    // window's raw pixels and lines) and the destination size (dst_size). 0, or one of the codes above (then
    // without warps). When the last build succeeded from the same inputs (the same record field by field, texts
    // by their text, the same calibration bytes, filter file bytes and inversion switch, the same sizes and
    // margin), its warps, filter tables and shift record are kept and only the X-pass warps are deleted, as a new
    // build would.
    //
    // The warps read the window from whole raw lines (it begins at the window's left edge in them) and from
    // margin raw lines before and after it, which the colour rows' distance and the optics' bow need: margin
    // given (0 or more) is the one the scan's raw image has, -1 has the build choose it from its fields (then
    // held in margin).
    int prepare_cac_scaling(const process_config& config, const libkesp::vector2t_t<int>& raw_size,
                            const libkesp::vector2t_t<int>& dst_size, int margin = -1);
    // Deletes the six warps and the X-pass warps (entries that alias a warp are cleared, not deleted twice).
    void delete_warps();
    // Has the warps held read the raw lines where the configuration's raw_lines says they lie (a build takes
    // the place it was configured with; a kept build keeps the place it had): the warps are prepared again when
    // their place differs. False when a warp does not prepare (then all warps are deleted).
    bool place_raw_lines(const process_config& config);
    // The place of raw_lines as the warps take it: the first line's offset, and the pitch (0 is 1).
    static libkesp::vector2t_t<double> raw_lines_of(const process_config& config);

    warp12_t* warps[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    warp12_t* inx_warps[3] = {nullptr, nullptr, nullptr}; // built by the X pass, deleted here
    filter_rows_t x_filter_rows;
    filter_rows_t y_filter_rows;
    caldata_briskoa1_t record;
    int scanner_type = 0;
    bool staggered = false; // the warps built have the staggered layout (six half warps, or two for grey)
    int margin = 0;         // raw lines the warps built read before and after the window's (0 without warps)

private:
    struct build_t;
    // Everything a build reads: the record's bytes with its strings, the blob's address and the raw lines' place
    // (not their reach) cleared, the strings' texts, the calibration bytes, the dewarp filter files' bytes (with filter
    // dewarping), the inversion switch of the registry (for data of the mesh-row kind) and the sizes.
    struct inputs_t
    {
        std::string record;
        std::string texts[5];
        std::string data;
        std::string filters[2];
        bool filters_read[2] = {false, false};
        int doinvert = 0;
        int margin = -1;
        libkesp::vector2t_t<int> raw, dst;
        // Where the raw lines lie (raw_lines_of): no input of a build, its warps are only prepared again for it.
        libkesp::vector2t_t<double> lines = libkesp::vector2t_t<double>(0.0, 1.0);

        bool operator==(const inputs_t& other) const;
    };
    static void read_inputs(const process_config& config, inputs_t& inputs);
    // Deletes the X-pass warps that are not one of the six warps, and clears the slots.
    void delete_inx_warps();
    // The calibration bytes; false (path says what failed) when the file cannot be opened.
    bool open_data(const process_config& config, std::string& bytes, std::string& path) const;
    int warp_field_kind(build_t& b);
    int mesh_rows_kind(build_t& b);
    int shift_record_kind(build_t& b);
    int read_filter_tables(const process_config& config);
    // Asks for the warp of a slot: the field over area at the window's place in it, with the y filter rows,
    // mirrored as configured; half: a warp of the staggered layout, on every second pixel of the lines. Made and
    // prepared by finish_warps.
    static void plan_warp(build_t& b, int slot, const warp12_field_t& field, const libkesp::vector2t_t<int>& area,
                          const libkesp::vector2t_t<int>& dst, bool half);
    // The staggered layout's warps from fields by slot (null: none), half sizes.
    static void make_staggered(build_t& b, const libkesp::vector2t_t<int>& area,
                               const warp12_field_t* const (&fields)[6]);
    // The margin (unless given), the source window of every warp made, and their preparation, all at once.
    int finish_warps(build_t& b, int margin);

    std::string m_modulePath;
    inputs_t m_built;    // the inputs of the warps held, while m_kept
    bool m_kept = false; // the last build succeeded and its warps are held
};
