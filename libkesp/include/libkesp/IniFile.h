// Typed, read-only access to a Windows-style ini file through the platform's private-profile reads, and the
// test whether a path names an existing file or folder.
#pragma once
#include "libkesp/kesp_export.h"

// True when the path names an existing file or folder (the platform's attributes query succeeds).
KESP_API bool FileExists(const char* path);

class KESP_API CIniFile
{
public:
    CIniFile();
    explicit CIniFile(const char* path);
    virtual ~CIniFile();

    // Each read is false when the object has no path or the key is missing; the out value is then unchanged.
    bool GetInt(const char* section, const char* key, int& value);
    bool GetDouble(const char* section, const char* key, double& value);
    // Copies at most size - 1 characters (and no more than a read holds, 511) and always terminates.
    bool GetString(const char* section, const char* key, char* out, int size);
    // The value in a buffer of the library (4096 characters, one per thread, valid until the thread's next
    // GetStr), or null when it is missing.
    const char* GetStr(const char* section, const char* key);

private:
    // Reads into the library's read buffer; false when there is no path or the key is missing.
    bool Read(const char* section, const char* key);

    char m_szPath[4096];
};
