// The reply checker of the network link (CLibVeskLink with a CGigE host).
#pragma once

#include "scu/LibVeskLink.h"

class CGigE;

class CLibVeskImplGigE : public CLibVeskLink
{
public:
    explicit CLibVeskImplGigE(CGigE* host = nullptr);

    void SetHost(CGigE* host);
};
