// Owner-managed platform critical section, held by value. Recursive for the owning thread, as the platform's
// critical section is.
#pragma once

#include "libkesp/kesp_export.h"

#include <windows.h>

class KESP_API CXCriticalSection
{
public:
    CXCriticalSection();
    virtual ~CXCriticalSection();

    CXCriticalSection(const CXCriticalSection&) = delete;
    CXCriticalSection& operator=(const CXCriticalSection&) = delete;

    // Blocks until the calling thread holds the lock.
    void Enter();
    // Must be called by the thread that entered.
    void Leave();

private:
    CRITICAL_SECTION m_cs;
};
