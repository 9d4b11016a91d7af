// Small numeric helpers for samples and pixels: byte saturation, sign and rounding, pixel/millimetre
// conversion (25.4 mm to the inch), sample statistics, a least-squares line, and bilinear grey look-up.
#pragma once
#include "libkesp/kesp_export.h"

// ---- saturation, sign, rounding --------------------------------------------------------------------------------

// 0 below 0, 255 above 255, else the value (a double truncated toward zero; NaN gives 0).
KESP_API unsigned char _sat(int v);
KESP_API unsigned char _sat(unsigned v);
KESP_API unsigned char _sat(double v);
// 1, -1 or 0.
KESP_API int _sign(double v);
KESP_API int _sign(long v);
KESP_API int _sign(int v);
// Nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3); saturates at the int range, NaN gives 0.
KESP_API int Round(double v);
// |a - b| < 1e-10.
KESP_API bool deq(double a, double b);

// ---- pixels and millimetres (resolution first) ------------------------------------------------------------------

KESP_API double PixelToMM(int dpi, int pixels);
KESP_API int MMToPixel(int dpi, double mm);
KESP_API double MMToFracPixel(int dpi, double mm);
KESP_API double FMMToPixel(int dpi, double mm);
KESP_API double PixelToMM_mm(int pixels_per_mm, int pixels);
KESP_API int MMToPixel_mm(double pixels_per_mm, double mm);

// ---- samples ------------------------------------------------------------------------------------------------------

// Mean of n values; 0 for n <= 0.
KESP_API double avg(unsigned char* v, int n);
KESP_API double avg(double* v, int n);
KESP_API double _avg(int n, double* v);
// Population standard deviation sqrt((n*sum(v^2) - sum(v)^2) / n^2); 0 for n <= 0, never the root of a
// rounding-negative variance.
KESP_API double _stdev(int n, double* v);
// Least-squares line y = a + b*i over i = 0..n-1; b = 0 when the abscissae do not spread (one sample). False
// (a = b = 0) for n <= 0.
KESP_API bool regressionline(double* y, int n, double& a, double& b);
KESP_API bool regressionline(unsigned char* y, int n, double& a, double& b);
KESP_API double min3(double a, double b, double c);
KESP_API double max3(double a, double b, double c);
KESP_API unsigned char min3(unsigned char a, unsigned char b, unsigned char c);
KESP_API unsigned char max3(unsigned char a, unsigned char b, unsigned char c);
// Peak position of a periodic profile of n samples from its first Fourier component; 0 for n <= 0.
KESP_API double peak_pos_1d_fourier(const double* v, int n);
// Bilinear grey value at (x, y) of an 8-bit image with rows of width pixels; 0 outside [0, width-1) x
// [0, height-1), for NaN coordinates and for a null image.
KESP_API unsigned char GetFracPixelGray(double x, double y, int width, int height, unsigned char* image);
