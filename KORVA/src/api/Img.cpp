// The one function on the image record.
#include "KORVA/IMG.h"

void CopyImageProperties(IMG& dst, IMG& src)
{
    BYTE* const pixels = dst.pImg;
    dst = src;
    dst.pImg = pixels;
}
