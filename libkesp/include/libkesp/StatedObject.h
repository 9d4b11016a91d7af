// Trivial base class with a flag and a value that no operation touches.
#pragma once

#include "libkesp/kesp_export.h"

#include <windows.h>

class KESP_API CStatedObject
{
public:
    CStatedObject();
    virtual ~CStatedObject();

protected:
    BYTE m_bFlag;
    DWORD m_dwValue;
};
