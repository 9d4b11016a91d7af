// CLibVeskLink: forwards the command library's sends to the host link.
#include "scu/LibVeskLink.h"

#include "scu/iScu.h"

#include <korvabase/ApiException.h>

void CLibVeskLink::SendVesk(const unsigned char* frame, unsigned char* reply, size_t replySize, int timeout, int scu)
{
    if (scu != 0 || m_pHost == nullptr)
        throw CApiException(korva::SCU_COMM_ERROR, korva::ECL_NOT_RECOVERABLE, "No link to SCU %d", scu);
    m_pHost->SendVesk(frame, reply, replySize, timeout);
}
