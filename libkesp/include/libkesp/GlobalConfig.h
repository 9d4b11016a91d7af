// The process's working folder as it was when the object was made.
#pragma once
#include "libkesp/kesp_export.h"

class KESP_API CGlobalConfig
{
public:
    // Takes the working folder into the second buffer and copies it into the base path.
    CGlobalConfig();
    // Takes the working folder into the base path only; the argument is not used and the second buffer stays
    // empty.
    explicit CGlobalConfig(const char* unused);
    virtual ~CGlobalConfig();

    const char* GetBasePath() const;
    // The second buffer: after the default constructor the working folder, else an empty text. The name is
    // not used.
    const char* BasedFile(const char* name) const;

private:
    char m_szBasePath[4096];
    char m_szBuffer[4096];
};
