// Owner-managed platform event: manual reset, unsignalled after construction.
#pragma once

#include "libkesp/kesp_export.h"

#include <windows.h>

#include <string>

class KESP_API CXEvent
{
public:
    // A failed creation is not reported: the handle is then null and every wait fails.
    CXEvent();
    virtual ~CXEvent();

    // One handle, closed once: not copyable.
    CXEvent(const CXEvent&) = delete;
    CXEvent& operator=(const CXEvent&) = delete;

    void Signal();
    void Unsignal();
    // Milliseconds; -1 waits without limit. True only when the event is signalled; a successful wait leaves it
    // signalled.
    bool Wait(int nMilliseconds);

    // For waits on several objects at once (WaitForMultipleObjects).
    HANDLE GetEvent() const
    {
        return m_hEvent;
    }

    // Debug label of the event.
    BOOL setName(std::string strName);
    // 1 signalled, 0 not signalled, -1 no event.
    int getState();
    // Serial number of the event in the process, 0 for no event.
    DWORD getID();

private:
    HANDLE m_hEvent;
};
