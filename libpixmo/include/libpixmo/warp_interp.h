// The displacement image warp: every destination pixel (c, r) of an 8-bit image is read bilinearly at
// (c, r) + displacement. prepare() expands the grid into per-row line supports, node (i, j) standing for pixel
// (i * step_x, j * step_y), and finds the window whose source positions stay inside the image. The warps work in
// fixed point (offsets scaled by 131071 and truncated, weights of 8 bits, the sum shifted by 16, so 255 becomes
// 253). Beside them, converters between interleaved RGB and six planes (R, G, B of even and of odd pixels).
#pragma once

#include "libkesp/data_buffer_t.h"
#include "libpixmo/warp.h"

#include <vector>

struct PIXMO_API image_desc_t
{
    int width;
    int height;
    int channels;
    int line_width; // pixels a stored line: the warp's image width and line stride
    int line_count; // the warp's image height

    // channels * width * height.
    int get_size() const;
};

// One image row: start displacement and per-column increment for each grid interval.
struct line_support_d_t
{
    std::vector<libkesp::vector2t_t<double>> starts;
    std::vector<libkesp::vector2t_t<double>> increments;
    int n = 0;
};

// Its fixed-point copy: each component (int)(131071 * value).
struct line_support_i_t
{
    std::vector<libkesp::vector2t_t<int>> starts;
    std::vector<libkesp::vector2t_t<int>> increments;
    int n = 0;
};

class PIXMO_API warp_desc_t
{
public:
    warp_desc_t(const warp_field_t& field, const image_desc_t& desc);
    virtual ~warp_desc_t();
    warp_desc_t(const warp_desc_t&) = delete;
    warp_desc_t& operator=(const warp_desc_t&) = delete;

    // 0; 1 (nothing built) for a field below 3 x 3 nodes, an image narrower or lower than gw - 2 or gh - 2, or
    // offsets that are not finite or do not fit the 32-bit fixed point.
    int prepare();
    // Frees the supports; 0.
    int cleanup();

    // Whole images of line_width x line_count (grey bytes or RGB triples), rows first y + 1 .. last y - 2 and
    // columns first x + 1 .. last x - 2 of the window; a pixel whose four samples would not all be inside the
    // source is left unwritten. 0, or -1 when not prepared.
    int warp_g(const unsigned char* source, unsigned char* destination);
    int warp_colour(const unsigned char* source, unsigned char* destination);
    // Line `line` of a horizontal strip whose first line is image row strip_offset: the k-th computed column goes to
    // destination[k + count * line] (k < count, source row of the strip at least 1). The g3 form reads and writes
    // one channel of 3-byte pixels. 0; -1 when not prepared or the row is outside the window.
    int warp_a_line_g(const unsigned char* source, unsigned char* destination, unsigned int line, unsigned int,
                      unsigned int strip_offset, unsigned int, unsigned int count);
    int warp_a_line_g3(const unsigned char* source, unsigned char* destination, unsigned int line, unsigned int,
                       unsigned int strip_offset, unsigned int, unsigned int count);
    // One grey row read from a ring of ring_lines source lines (rows taken as non-negative remainders), from
    // column max(first_column, first x + 1). 0; -1 when not prepared or the ring has fewer than 2 lines; -2 when
    // the row is not above first y or not an image row.
    int warp_g_single_line(const unsigned char* ring, int ring_lines, int row, int first_column, unsigned char* out);

    // Interleaved RGB to six planes and back, line_width / 2 pixel pairs a line. -1 unless 3 channels; -2 when a
    // buffer is smaller than the bytes the loops touch (or a plane than get_size() / 6).
    static int rgb2plane6(const image_desc_t& desc, const data_buffer_t& rgb, data_buffer_t& p0, data_buffer_t& p1,
                          data_buffer_t& p2, data_buffer_t& p3, data_buffer_t& p4, data_buffer_t& p5);
    static int plane62rgb(const image_desc_t& desc, const data_buffer_t& p0, const data_buffer_t& p1,
                          const data_buffer_t& p2, const data_buffer_t& p3, const data_buffer_t& p4,
                          const data_buffer_t& p5, data_buffer_t& rgb);
    // One line between raw pointers; -1 unless 3 channels, -2 unless the height is 1.
    static int rgb2plane6_single(const image_desc_t& desc, const unsigned char* rgb, unsigned char* p0,
                                 unsigned char* p1, unsigned char* p2, unsigned char* p3, unsigned char* p4,
                                 unsigned char* p5);
    static int plane62rgb_single(const image_desc_t& desc, const unsigned char* p0, const unsigned char* p1,
                                 const unsigned char* p2, const unsigned char* p3, const unsigned char* p4,
                                 const unsigned char* p5, unsigned char* rgb);

    // The instruction set the warps' pixel loops run with on this processor: "avx2", or "sse2" without it.
    static const char* kernel_isa();

private:
    // Helpers of the warps, not exported.
    template <int B>
    __attribute__((visibility("hidden"))) void warp_image(const unsigned char* source,
                                                          unsigned char* destination) const;
    template <class Pixel>
    __attribute__((visibility("hidden"))) void warp_rows(Pixel pixel, int row, int first_column) const;
    template <int B>
    __attribute__((visibility("hidden"))) int warp_a_line(const unsigned char* source, unsigned char* destination,
                                                          unsigned int line, unsigned int strip_offset,
                                                          unsigned int count) const;

    int m_nMaxVerticalDisplacement;
    int m_nMinVerticalDisplacement;
    warp_field_t m_field;
    image_desc_t m_desc;
    int m_nStepX;
    int m_nStepY;
    std::vector<line_support_d_t> m_supports;     // line_count rows once prepared
    std::vector<line_support_i_t> m_supports_i;   // their fixed-point form
    int m_nFirstX, m_nFirstY, m_nLastX, m_nLastY; // the valid window
};
