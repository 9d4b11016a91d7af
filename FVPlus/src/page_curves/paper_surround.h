// The book's paper and what surrounds it. The stages that find the book (the region map, the light detection, the
// contours, the page-height object) take the pages for the bright part of the scan against a dark surround: the
// bed, or a dark cover. A light cover (white, cream, pale grey) is as bright as the paper to them, so they find the
// cover's outline and no fold in it. When the pages lie on a light surround, those stages are handed the scan with
// the surround darkened instead: each pixel as near the surround's colour as the paper's falls that far towards
// the bed's grey, so the paper keeps its colour and everything like the cover reads as the bed.
#pragma once

#include "KORVA/IMG.h"

#include <vector>

namespace paper
{
// Colours as the image's channels hold them (one for grey), 0 to 255.
struct SColour
{
    int c[3] = {0, 0, 0};
};

struct SPaper
{
    bool found = false;      // the paper and a surround of it were told apart
    bool paperFound = false; // the paper (without a surround told from it, perhaps)
    int channels = 1;
    SColour paper;    // the pages' paper: the commonest bright colour of the scan
    int spread = 0;   // how far the paper's own pixels lie from its colour (per channel, the worst)
    SColour surround; // what lies beside the pages' outer edges
};

// The largest difference of two colours over their channels.
int Difference(const SColour& a, const SColour& b, int channels);
// The pixel's colour.
SColour At(const IMG& image, int x, int y);
// Grey as the contour search weighs it.
int Grey(const SColour& c, int channels);

// The paper of the scan and its surround; found is false when no paper or no surround that differs from it was
// seen.
SPaper Measure(const IMG& image);

// Whether a colour is the paper's, to within the paper's own variation.
bool IsPaper(const SPaper& p, const SColour& c);

// Whether the surround is as bright as the stages that find the book take for pages (a dark cover or the bed is
// not).
bool LightSurround(const SPaper& p);

// The scan with its surround darkened (see above) into pixels, described by out (the image's geometry); false, and
// nothing made, when the image is not 8-bit grey or colour.
bool Darken(const IMG& image, const SPaper& p, std::vector<unsigned char>& pixels, IMG& out);
} // namespace paper
