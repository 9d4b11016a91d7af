// Camera heads the driver's page tests scan with beside the emulator's default one: a head whose outer colour rows
// bow some 0.1 mm along the travel at the line's ends (twice the default's red bow, three times its blue), and one
// whose colour rows lie 12 lines of 300 dpi apart on the carriage where the parameter file says 8.
#pragma once

#include "scuemu/CameraHead.h"
#include "scuemu/Emulator.h"

#include <string>

namespace drivertest
{
struct STestHead
{
    const char* name = "";
    scuemu::SOptics optics = scuemu::optics::Default();
    int lineShift = scuemu::SensorLayout{}.lineShift;

    void Apply(scuemu::Options& o) const
    {
        o.stream.optics = optics;
        o.stream.sensor.lineShift = lineShift;
    }
};

inline STestHead DefaultHead()
{
    STestHead h;
    h.name = "";
    return h;
}

// As --optics FILE with the lines "red 1.001 0.1" and "blue 0.999 -0.1".
inline STestHead LargeBowHead()
{
    STestHead h;
    h.name = "LargeBow";
    h.optics.lens[0].bowMm = 0.1;
    h.optics.lens[2].bowMm = -0.1;
    return h;
}

// As --line-shift 12.
inline STestHead RowsTwelveHead()
{
    STestHead h;
    h.name = "RowsTwelve";
    h.lineShift = 12;
    return h;
}
} // namespace drivertest
