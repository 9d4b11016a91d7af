// Private-profile (ini file) access on real files, with the original platform's results: section and key names
// are compared without regard to case, values are trimmed of blanks and of one pair of enclosing quotes, a read
// always terminates what it copies and returns the count copied without the terminator, and a missing entry
// gives the default. Lines beginning with ';' or '#' are comments. Writes keep the rest of the file as it was
// and replace the file through a temporary one, so a reader never sees half a file. A file name without a folder
// is taken from the working folder (there is no system folder to look in).
#pragma once
#include "winshim/types.h"

#include <string>

// Reads one value into out (size characters with the terminator). A null section lists the section names, a
// null key the keys of the section, each terminated, the list closed by a second terminator; a list cut short
// returns size - 2, a value cut short size - 1.
WINSHIM_API DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, DWORD size,
                                           LPCSTR fileName);
inline DWORD GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, DWORD size,
                                     LPCSTR fileName)
{
    return GetPrivateProfileStringA(section, key, defaultValue, out, size, fileName);
}

// The value as a decimal number (leading sign allowed, reading stops at the first non-digit, no digits give
// 0); the default when the key is missing or its value empty.
WINSHIM_API UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);
inline UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName)
{
    return GetPrivateProfileIntA(section, key, defaultValue, fileName);
}

// All "key=value" lines of a section, each terminated, the list closed by a second terminator.
WINSHIM_API DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR out, DWORD size, LPCSTR fileName);
inline DWORD GetPrivateProfileSection(LPCSTR section, LPSTR out, DWORD size, LPCSTR fileName)
{
    return GetPrivateProfileSectionA(section, out, size, fileName);
}
WINSHIM_API DWORD GetPrivateProfileSectionNamesA(LPSTR out, DWORD size, LPCSTR fileName);
inline DWORD GetPrivateProfileSectionNames(LPSTR out, DWORD size, LPCSTR fileName)
{
    return GetPrivateProfileSectionNamesA(out, size, fileName);
}

// Sets key=value in the section, creating the file, the section or the key as needed. A null value removes
// the key, a null key removes the whole section. All three null only flushes (nothing is cached) and succeeds.
WINSHIM_API BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);
inline BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName)
{
    return WritePrivateProfileStringA(section, key, value, fileName);
}

// Replaces the entries of a section with the given list of terminated "key=value" texts (closed by a second
// terminator); a null list removes the section.
WINSHIM_API BOOL WritePrivateProfileSectionA(LPCSTR section, LPCSTR entries, LPCSTR fileName);
inline BOOL WritePrivateProfileSection(LPCSTR section, LPCSTR entries, LPCSTR fileName)
{
    return WritePrivateProfileSectionA(section, entries, fileName);
}

namespace winshim
{
// Value lookup on ini text held in memory, with the same rules as the file reads; false when the section or
// key is missing. The parser behind every read above.
WINSHIM_API bool ProfileLookup(const std::string& text, const char* section, const char* key, std::string& value);
} // namespace winshim
