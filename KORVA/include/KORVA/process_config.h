// The processing configuration record: how the stream processor turns the raw lines of the next scan into the
// page. Filled by the scanner models, copied whole by the processor's set_config; the one declaration both
// libraries compile, so its layout is fixed to the byte (4-byte packing, 7324 bytes).
//
// A type that needs 8-byte alignment (std::string, a vector of doubles) cannot sit at the 4-aligned offsets of
// this layout without undefined behaviour, so the strings and the resolution are 4-aligned holders of the same
// size: conf_string_t (32 bytes, the text on the heap) and conf_vector2d_t (two doubles).
#pragma once

#include <winshim/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVA_CONF_STRING_LSAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define KORVA_CONF_STRING_LSAN 1
#endif
#ifdef KORVA_CONF_STRING_LSAN
#include <sanitizer/lsan_interface.h>
#endif

#pragma pack(push, 4)

// A string field of the record: 32 bytes, 4-byte aligned, value semantics. The text lives in a heap-allocated
// std::string whose address is kept in the first 8 bytes; an empty string holds no memory.
class conf_string_t
{
public:
    conf_string_t()
    {
        std::memset(m_bytes, 0, sizeof m_bytes);
    }
    conf_string_t(const char* text) : conf_string_t()
    {
        assign(text ? std::string(text) : std::string());
    }
    conf_string_t(const std::string& text) : conf_string_t()
    {
        assign(text);
    }
    conf_string_t(const conf_string_t& other) : conf_string_t()
    {
        assign(other.str());
    }
    conf_string_t(conf_string_t&& other) noexcept : conf_string_t()
    {
        std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
        std::memset(other.m_bytes, 0, sizeof other.m_bytes);
    }
    ~conf_string_t()
    {
        delete text();
    }
    conf_string_t& operator=(const conf_string_t& other)
    {
        if (this != &other)
            assign(other.str());
        return *this;
    }
    conf_string_t& operator=(conf_string_t&& other) noexcept
    {
        if (this != &other)
        {
            delete text();
            std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
            std::memset(other.m_bytes, 0, sizeof other.m_bytes);
        }
        return *this;
    }
    conf_string_t& operator=(const std::string& value)
    {
        assign(value);
        return *this;
    }
    conf_string_t& operator=(const char* value)
    {
        assign(value ? std::string(value) : std::string());
        return *this;
    }

    const std::string& str() const
    {
        static const std::string empty;
        const std::string* t = text();
        return t ? *t : empty;
    }
    operator const std::string&() const
    {
        return str();
    }
    const char* c_str() const
    {
        return str().c_str();
    }
    size_t size() const
    {
        return str().size();
    }
    bool empty() const
    {
        return str().empty();
    }
    bool operator==(const std::string& other) const
    {
        return str() == other;
    }
    bool operator!=(const std::string& other) const
    {
        return str() != other;
    }

private:
    std::string* text() const
    {
        std::string* t;
        std::memcpy(&t, m_bytes, sizeof t);
        return t;
    }
    void assign(const std::string& value)
    {
        std::string* t = text();
        if (value.empty())
        {
            delete t;
            t = nullptr;
        }
        else if (t)
            *t = value;
        else
        {
            t = new std::string(value);
#ifdef KORVA_CONF_STRING_LSAN
            // The leak checker looks for pointers only at 8-aligned addresses, and the record keeps this one at
            // a 4-aligned offset: without this it reports every live text as leaked. The destructor frees it.
            __lsan_ignore_object(t);
#endif
        }
        std::memcpy(m_bytes, &t, sizeof t);
    }

    unsigned char m_bytes[32];
};

// A resolution or other pair of doubles in the record, 4-byte aligned; converts to and from any vector type
// with members x and y (libkesp::vector2t_t<double>).
struct conf_vector2d_t
{
    double x = 0.0;
    double y = 0.0;

    conf_vector2d_t() = default;
    conf_vector2d_t(double x_, double y_) : x(x_), y(y_)
    {
    }
    template <class V, class = decltype(V(0.0, 0.0))> operator V() const
    {
        return V(x, y);
    }
};

struct process_config
{
    struct general_conf_t
    {
        int32_t scanner_kind = 0; // model family: 2 for the Brisko types 12102, 12110, 12120
        RECT full_scan_area = {0, 0, 0, 0};
        RECT roi_area = {0, 0, 0, 0};
        int32_t scan_direction = 0;
        float document_height = 0.0f; // mm; -1 marks the record as not configured
        SIZE dst_size = {0, 0};
        int32_t src_format = 0; // 1 RGB, 2 BGR, 4 grey
        int32_t dst_format = 0;
        conf_vector2d_t resolution; // dpi, x across the line, y along the scan
        int32_t max_threads = 0;
        int16_t stitch_columns[4] = {0, 0, 0, 0}; // first part start, end; second part start, end
        int32_t high_resolution = 0;
        int32_t use_filter_dewarping = 0;
        conf_string_t filter_x_path;
        conf_string_t filter_y_path;
        int32_t reserved = 0;
    };

    struct destagger_conf_t
    {
        int32_t channel_skip = 0;
        int32_t oe_skip = 0;
        int32_t even_start = 0;
        int32_t red_start = 0;
    };

    struct cac_conf_t
    {
        const unsigned char* calibration_data_blob = nullptr; // owned by the scanner object
        uint32_t calibration_data_size = 0;
        unsigned char reserved[64] = {};
    };

    struct usm_conf_t
    {
        int32_t radius = 0;
        int32_t strength = 0;
        int32_t threshold = 0;
    };

    // Where the scan's raw lines really lie against where the window's raw lines were planned: the scan motor places
    // its triggers, which the SCU lays the lines between, to its steps. All 0, as a writer that zeroes the block
    // leaves it: the lines as planned.
    struct raw_lines_conf_t
    {
        double first = 0.0; // how far on the raw image's first line begins, in planned lines along the scan's travel
        double pitch = 0.0; // the lines' pitch over the planned one (0: 1)
        double reach = 0.0; // the farthest the lines may lie from where they were planned (lines): the warps read as
                            // many more raw lines before and after the window
    };

    struct tuple_lut_conf_t
    {
        conf_string_t lut_definition; // the colour look-up definition
        conf_string_t lut_reserved_1;
        conf_string_t lut_reserved_2;
    };

    int32_t size = 7324;
    general_conf_t general;
    int32_t use_destagger = 0;
    int32_t use_colour_aberration = 0;
    int32_t reserved_on = 0;
    int32_t use_usm = 0;
    int32_t reserved_a = 0;
    int32_t reserved_b = 0;
    int32_t use_colour_lut = 0;
    int32_t use_grey_redistribution = 0;
    int32_t reserved_c = 0;
    int32_t use_odd_even = 0;
    int32_t repair_missing_data = 0;
    destagger_conf_t destagger;
    cac_conf_t cac;
    usm_conf_t usm;
    unsigned char reserved_block_1[768] = {};
    tuple_lut_conf_t tuple_lut;
    raw_lines_conf_t raw_lines;
    unsigned char reserved_block_2[6120] = {};
};

#pragma pack(pop)

static_assert(sizeof(conf_string_t) == 32 && alignof(conf_string_t) <= 4, "string field layout");
static_assert(sizeof(conf_vector2d_t) == 16 && alignof(conf_vector2d_t) == 4, "vector field layout");
static_assert(sizeof(process_config::general_conf_t) == 164, "general_conf_t layout");
static_assert(sizeof(process_config::destagger_conf_t) == 16, "destagger_conf_t layout");
static_assert(sizeof(process_config::cac_conf_t) == 76, "cac_conf_t layout");
static_assert(sizeof(process_config::usm_conf_t) == 12, "usm_conf_t layout");
static_assert(sizeof(process_config::tuple_lut_conf_t) == 96, "tuple_lut_conf_t layout");
static_assert(sizeof(process_config::raw_lines_conf_t) == 24 && alignof(process_config::raw_lines_conf_t) == 4,
              "raw_lines_conf_t layout");
static_assert(sizeof(process_config) == 7324 && alignof(process_config) == 4, "process_config layout");

static_assert(offsetof(process_config::general_conf_t, scanner_kind) == 0 &&
                  offsetof(process_config::general_conf_t, full_scan_area) == 4 &&
                  offsetof(process_config::general_conf_t, roi_area) == 20 &&
                  offsetof(process_config::general_conf_t, scan_direction) == 36 &&
                  offsetof(process_config::general_conf_t, document_height) == 40 &&
                  offsetof(process_config::general_conf_t, dst_size) == 44 &&
                  offsetof(process_config::general_conf_t, src_format) == 52 &&
                  offsetof(process_config::general_conf_t, dst_format) == 56 &&
                  offsetof(process_config::general_conf_t, resolution) == 60 &&
                  offsetof(process_config::general_conf_t, max_threads) == 76 &&
                  offsetof(process_config::general_conf_t, stitch_columns) == 80 &&
                  offsetof(process_config::general_conf_t, high_resolution) == 88 &&
                  offsetof(process_config::general_conf_t, use_filter_dewarping) == 92 &&
                  offsetof(process_config::general_conf_t, filter_x_path) == 96 &&
                  offsetof(process_config::general_conf_t, filter_y_path) == 128 &&
                  offsetof(process_config::general_conf_t, reserved) == 160,
              "general_conf_t offsets");
static_assert(offsetof(process_config::cac_conf_t, calibration_data_blob) == 0 &&
                  offsetof(process_config::cac_conf_t, calibration_data_size) == 8 &&
                  offsetof(process_config::cac_conf_t, reserved) == 12,
              "cac_conf_t offsets");
static_assert(offsetof(process_config, size) == 0 && offsetof(process_config, general) == 4 &&
                  offsetof(process_config, use_destagger) == 168 &&
                  offsetof(process_config, use_colour_aberration) == 172 &&
                  offsetof(process_config, reserved_on) == 176 && offsetof(process_config, use_usm) == 180 &&
                  offsetof(process_config, reserved_a) == 184 && offsetof(process_config, reserved_b) == 188 &&
                  offsetof(process_config, use_colour_lut) == 192 &&
                  offsetof(process_config, use_grey_redistribution) == 196 &&
                  offsetof(process_config, reserved_c) == 200 && offsetof(process_config, use_odd_even) == 204 &&
                  offsetof(process_config, repair_missing_data) == 208 && offsetof(process_config, destagger) == 212 &&
                  offsetof(process_config, cac) == 228 && offsetof(process_config, usm) == 304 &&
                  offsetof(process_config, reserved_block_1) == 316 && offsetof(process_config, tuple_lut) == 1084 &&
                  offsetof(process_config, raw_lines) == 1180 && offsetof(process_config, reserved_block_2) == 1204,
              "process_config offsets");
