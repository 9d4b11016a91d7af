// Working-folder record.
#include "libkesp/GlobalConfig.h"

#include <windows.h>

#include <cstring>

namespace
{
// The working folder into buf (size characters), always terminated; empty when it does not fit or fails.
void ReadWorkingFolder(char* buf, DWORD size)
{
    const DWORD n = GetCurrentDirectory(size, buf);
    if (n == 0 || n >= size)
        buf[0] = '\0';
}
} // namespace

CGlobalConfig::CGlobalConfig()
{
    m_szBasePath[0] = '\0';
    m_szBuffer[0] = '\0';
    ReadWorkingFolder(m_szBuffer, sizeof m_szBuffer);
    std::strcpy(m_szBasePath, m_szBuffer);
}

CGlobalConfig::CGlobalConfig(const char*)
{
    m_szBasePath[0] = '\0';
    m_szBuffer[0] = '\0';
    char folder[4096];
    ReadWorkingFolder(folder, sizeof folder);
    std::strcpy(m_szBasePath, folder);
}

CGlobalConfig::~CGlobalConfig() = default;

const char* CGlobalConfig::GetBasePath() const
{
    return m_szBasePath;
}

const char* CGlobalConfig::BasedFile(const char*) const
{
    return m_szBuffer;
}
