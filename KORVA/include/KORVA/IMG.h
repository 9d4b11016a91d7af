// The image record shared by the driver, the scanner API and the stream processor: one pixel buffer with its
// geometry. The buffer belongs to whoever allocated it.
#pragma once

#include "KORVA/korva_export.h"

#include <winshim/types.h>

#include <cstddef>

enum PIXEL_FORMAT
{
    CCH_BGR = 0,
    CCH_RGB = 1,
};

struct IMG
{
    BYTE* pImg;
    int width;
    int height;
    int numColorChannels; // 1 grey, 3 colour
    int pixelpitch;       // bytes per pixel
    int effLinePitch;     // bytes per line
    int bTopDown;
    float res_dpi;      // across the line
    float res_dpi_vert; // in scan direction
    PIXEL_FORMAT ColChannelUsage;
};

static_assert(sizeof(PIXEL_FORMAT) == 4, "PIXEL_FORMAT is a 32-bit field");
static_assert(sizeof(IMG) == 48, "IMG layout");
static_assert(offsetof(IMG, width) == 8 && offsetof(IMG, bTopDown) == 28 && offsetof(IMG, res_dpi) == 32 &&
                  offsetof(IMG, ColChannelUsage) == 40,
              "IMG layout");

// Copies every field of src but the pixel pointer into dst.
KORVA_API void CopyImageProperties(IMG& dst, IMG& src);
