// Bytes together with their letter text: two characters per byte, low nibble first, each "A" plus the nibble
// (so "A" to "P"), zero-terminated. Built from either side.
#pragma once
#include "libkesp/kesp_export.h"

class KESP_API CBinString
{
public:
    // Copies n bytes (none for a null pointer or n <= 0) and builds the text.
    CBinString(const void* bytes, int n);
    // Copies the text (null reads as empty); length / 2 bytes, characters outside "A".."P" wrap in 8 bits.
    explicit CBinString(const char* text);
    ~CBinString();
    CBinString(const CBinString&) = delete;
    CBinString& operator=(const CBinString&) = delete;

    const unsigned char* GetBytes() const
    {
        return m_pBytes;
    }
    const char* GetText() const
    {
        return m_pszText;
    }
    int GetCount() const
    {
        return m_nCount;
    }

private:
    unsigned char* m_pBytes; // m_nCount bytes, owned
    char* m_pszText;         // zero-terminated, owned
    int m_nCount;
};
