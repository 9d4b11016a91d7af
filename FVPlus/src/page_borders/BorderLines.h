// The steps that the border line searches share: a view over the corrected image without copying, the bright
// pixels of a strip, and the line segments of a window (grey, optional smoothing, Sobel derivative, absolute value,
// threshold, probabilistic Hough transform), in window coordinates in the order the detector gives them.
#pragma once

#include "KORVA/IMG.h"

#include <opencv2/core.hpp>

#include <vector>

namespace borderlines
{
struct segment_set_t
{
    bool smooth; // Gaussian 3 x 3 first
    int dx, dy;  // derivative orders
    int depth;   // derivative depth (CV_16S, CV_32F)
    double threshold;
    double theta;
    int accumulator;
    double minLength;
    double maxGap;
};

// The image's pixels as one- or three-channel 8-bit rows (empty for an image without pixels).
cv::Mat View(const IMG& target);
// Each channel byte at least 100; false outside the view.
bool Bright(const cv::Mat& view, int x, int y);
// The segments (x1, y1, x2, y2) of the window, clipped to the view.
std::vector<cv::Vec4i> Segments(const cv::Mat& view, cv::Rect window, const segment_set_t& set);
} // namespace borderlines
