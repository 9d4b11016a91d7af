// Lock wrapper over the platform's critical section.
#include "libkesp/XCriticalSection.h"

CXCriticalSection::CXCriticalSection()
{
    InitializeCriticalSection(&m_cs);
}

CXCriticalSection::~CXCriticalSection()
{
    DeleteCriticalSection(&m_cs);
}

void CXCriticalSection::Enter()
{
    EnterCriticalSection(&m_cs);
}

void CXCriticalSection::Leave()
{
    LeaveCriticalSection(&m_cs);
}
