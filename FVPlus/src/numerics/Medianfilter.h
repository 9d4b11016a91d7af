// Running median filters over 32-bit integer data: one-dimensional with mirrored ends and the 3 x 3 median of an
// image with replicated edges. Median holds nothing; it is a handle for calling the filters.
#pragma once

class Median
{
public:
    Median() = default;
    ~Median() = default;

    // The median of window values around every element of src[0..n-1] into dst, or into src when dst is null;
    // the ends are mirrored (..., src[1], src[0], src[0], src[1], ...). Nothing for a null src or n <= 0. A
    // window below 2 copies; an even window takes the upper median of its values.
    void Medianfilter_1D(int* src, int* dst, int n, const int& window);
    // The unpadded running median: n - 2 x (window / 2) outputs.
    void _medianfilter(const int* src, int* dst, const int& window, int n);
    // The 3 x 3 median of every pixel of a width x height image with replicated edges, into dst or into src.
    void Medianfilter_2D(int* src, int* dst, int width, int height);
    // The 3 x 3 median of the inner pixels: (width - 2) x (height - 2) outputs, row stride width - 2.
    void _medianfilter_2D(const int* src, int* dst, int width, int height);
};
