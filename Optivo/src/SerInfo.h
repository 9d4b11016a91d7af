// The description of one serial port.
#pragma once

#include <string>

struct SSerInfo
{
    std::string sDescription;
    std::string sFriendlyName;
    std::string sPortName;
    int nNumber = 0;
    std::string sDevicePath;

    // The port's name: the third text, or the fourth when the third is empty.
    const std::string& PortName() const
    {
        return sPortName.empty() ? sDevicePath : sPortName;
    }
};
