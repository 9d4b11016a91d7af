// The description of one serial port.
#pragma once

#include "winshim/strclass.h"

struct SSerInfo
{
    CString sDescription;
    CString sFriendlyName;
    CString sPortName;
    int nNumber = 0;
    CString sDevicePath;

    // The port's name: the third text, or the fourth when the third is empty.
    const CString& PortName() const
    {
        return sPortName.IsEmpty() ? sDevicePath : sPortName;
    }
};
