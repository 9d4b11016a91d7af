// Ini-file reader over the platform's private-profile reads.
#include "libkesp/IniFile.h"

#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{
// Default of every read: a read that gives exactly this text found no key. No real value is expected to be it.
const char kMissing[] = "kespNoSuchIniValue_7Q2xZ";

// The read buffer of the library, and the result buffer of GetStr. One per thread, so that reads on two
// threads do not overwrite each other.
thread_local char Parbuffer[512];
thread_local char t_szStrBuffer[4096];
} // namespace

bool FileExists(const char* path)
{
    return GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES;
}

CIniFile::CIniFile()
{
    m_szPath[0] = '\0';
}

CIniFile::CIniFile(const char* path)
{
    m_szPath[0] = '\0';
    if (path != nullptr)
    {
        std::strncpy(m_szPath, path, sizeof m_szPath - 1);
        m_szPath[sizeof m_szPath - 1] = '\0';
    }
}

CIniFile::~CIniFile() = default;

bool CIniFile::Read(const char* section, const char* key)
{
    if (m_szPath[0] == '\0')
        return false;
    GetPrivateProfileString(section, key, kMissing, Parbuffer, sizeof Parbuffer, m_szPath);
    return std::strcmp(Parbuffer, kMissing) != 0;
}

bool CIniFile::GetInt(const char* section, const char* key, int& value)
{
    if (!Read(section, key))
        return false;
    // atoi, but without its undefined result for numbers beyond int: those saturate.
    errno = 0;
    const long v = std::strtol(Parbuffer, nullptr, 10);
    value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
    return true;
}

bool CIniFile::GetDouble(const char* section, const char* key, double& value)
{
    if (!Read(section, key))
        return false;
    value = std::strtod(Parbuffer, nullptr);
    return true;
}

bool CIniFile::GetString(const char* section, const char* key, char* out, int size)
{
    if (out == nullptr || size <= 0 || !Read(section, key))
        return false;
    // Always terminated: at most size - 1 characters are copied.
    size_t n = std::strlen(Parbuffer);
    if (n > size_t(size) - 1)
        n = size_t(size) - 1;
    std::memcpy(out, Parbuffer, n);
    out[n] = '\0';
    return true;
}

const char* CIniFile::GetStr(const char* section, const char* key)
{
    return GetString(section, key, t_szStrBuffer, int(sizeof t_szStrBuffer)) ? t_szStrBuffer : nullptr;
}
