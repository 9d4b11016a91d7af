// Event wrapper over the platform's manual-reset event.
#include "libkesp/XEvent.h"

// Wraps an unnamed event that starts unsignalled and, being manual-reset, lets waits succeed from
// Signal until Unsignal.
CXEvent::CXEvent() : m_hEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr))
{
}

CXEvent::~CXEvent()
{
    CloseHandle(m_hEvent);
}

void CXEvent::Signal()
{
    SetEvent(m_hEvent);
}

void CXEvent::Unsignal()
{
    ResetEvent(m_hEvent);
}

bool CXEvent::Wait(int nMilliseconds)
{
    // 0 only polls, and -1 becomes INFINITE through the cast. A timeout and a failed wait both
    // give false.
    return WaitForSingleObject(m_hEvent, static_cast<DWORD>(nMilliseconds)) == WAIT_OBJECT_0;
}

BOOL CXEvent::setName(std::string strName)
{
    return winshim::SetObjectName(m_hEvent, strName);
}

int CXEvent::getState()
{
    return winshim::GetEventState(m_hEvent);
}

DWORD CXEvent::getID()
{
    return winshim::GetObjectId(m_hEvent);
}
