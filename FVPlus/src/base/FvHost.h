// The host application a page-correction engine may be attached to, and the drawing target it named: process-wide
// and kept here, below the stages, so that their debug drawing (DrawOnImage.h) reads them without the engine. The
// engine (TEXTCURVE) derives from this class, so they are also TEXTCURVE::globApplication_TT and
// TEXTCURVE::marksParam.
#pragma once

#include <windows.h>

class Ivarn;

class FvHost
{
public:
    // The attached host, or null (always null in this system: nothing attaches one).
    inline static Ivarn* globApplication_TT = nullptr;
    // The host's drawing target: x its image number, y the value it returned for the drawing.
    inline static CPoint marksParam;

protected:
    FvHost() = default;
};
