// CLibVeskImplGigE: the network link as the adapter's host.
#include "scu/LibVeskImplGigE.h"

#include "scu/GigE.h"

CLibVeskImplGigE::CLibVeskImplGigE(CGigE* host) : CLibVeskLink(host)
{
}

void CLibVeskImplGigE::SetHost(CGigE* host)
{
    SetLinkHost(host);
}
