// The reply checker of a link: a CLibVesk whose sends go through its host link (iScu::SendVesk), so the reply
// checks and settings readers of the command library work on that link's replies. Its command reply buffer is the
// link's standard reply. The network link's and the offline link's adapters are this one with their host's type.
#pragma once

#include "scu/ScuTypes.h"

#include <libvesk/LibVesk.h>

class iScu;

static_assert(SCU_STD_RESPONSE_SIZE == VESK_BUFFER_SIZE, "the standard reply is the command library's buffer");

class CLibVeskLink : public CLibVesk
{
public:
    explicit CLibVeskLink(iScu* host) : m_pHost(host)
    {
    }

    // Serves SCU 0 only: the link has no second SCU behind it.
    void SendVesk(const unsigned char* frame, unsigned char* reply, size_t replySize, int timeout, int scu) override;

    unsigned char* GetStdResponse()
    {
        return m_CmdReply;
    }

protected:
    void SetLinkHost(iScu* host)
    {
        m_pHost = host;
    }

private:
    iScu* m_pHost;
};
