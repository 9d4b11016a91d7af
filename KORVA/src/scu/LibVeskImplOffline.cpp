// CLibVeskImplOffline: the offline link as the adapter's host.
#include "scu/LibVeskImplOffline.h"

#include "scu/Offline.h"

CLibVeskImplOffline::CLibVeskImplOffline(COffline* host) : CLibVeskLink(host)
{
}
