// The reply checker of the offline link (CLibVeskLink with a COffline host, which sends nothing).
#pragma once

#include "scu/LibVeskLink.h"

class COffline;

class CLibVeskImplOffline : public CLibVeskLink
{
public:
    explicit CLibVeskImplOffline(COffline* host);
};
