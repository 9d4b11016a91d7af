// Two raster helpers that the distortion calibration and the book-page correction both carry, written once here:
// an OpenCV legacy image header over a view, and a rectangle's outline drawn with the caller's line routine (each
// of those libraries draws with its own). Header only: a library that includes it links OpenCV's core itself.
#pragma once

#include "libkesp/rectt_t.h"
#include "libpixmo/pixel.h"

#include <opencv2/core/core_c.h>

// An OpenCV image header of the view's size, channels and line stride over its pixels; nothing is copied. The
// depth follows the sample format: 16-bit unsigned (sample type 0) or signed (any other type), 32-bit float,
// otherwise 8-bit unsigned, so the header never spans more bytes than the samples do. OpenCV assumes the samples
// of a row lie packed: the view's pixel stride and channel step are not consulted.
class cvRefFromDesc
{
public:
    explicit cvRefFromDesc(const raster_descriptor_t& view)
    {
        int depth = IPL_DEPTH_8U;
        if (view.bits_per_sample == 16)
            depth = view.sample_type == 0 ? IPL_DEPTH_16U : IPL_DEPTH_16S;
        else if (view.bits_per_sample == 32 && view.sample_type == 2)
            depth = IPL_DEPTH_32F;
        m_header = cvCreateImageHeader(cvSize(view.dim.x, view.dim.y), depth, view.channels);
        cvSetData(m_header, view.data_pointer, view.line_stride / 8);
    }
    ~cvRefFromDesc()
    {
        cvReleaseImageHeader(&m_header);
    }
    cvRefFromDesc(const cvRefFromDesc&) = delete;
    cvRefFromDesc& operator=(const cvRefFromDesc&) = delete;

    operator IplImage*() const
    {
        return m_header;
    }

private:
    IplImage* m_header;
};

// The four sides of rect as line(view, from, to), clockwise from the first corner.
template <class Line> void outline_rect(const raster_descriptor_t& view, const libkesp::rectt_t<int>& rect, Line line)
{
    using point = libkesp::vector2t_t<int>;
    const point a = rect.top_left, c = rect.bottom_right;
    const point b(c.x, a.y), d(a.x, c.y);
    line(view, a, b);
    line(view, b, c);
    line(view, c, d);
    line(view, d, a);
}
