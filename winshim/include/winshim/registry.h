// Registry of the compatibility layer: keys and values kept in one plain text file, "registry.txt", in the
// folder named by the environment variable KORVA_REGISTRY_DIR (default ~/.config/korva/). The file is read on
// every call and replaced through a temporary file on every change, under a lock file, so several processes
// can share it. Key paths and value names compare without regard to case. Text values (REG_SZ ...) are kept as
// UTF-8: the narrow entries store and return the bytes as given, the wide ones convert. Every other type is
// kept byte for byte.
#pragma once
#include "winshim/types.h"

#include <string>

typedef DWORD REGSAM;
typedef LONG LSTATUS;

#define HKEY_CLASSES_ROOT ((HKEY)(LONG_PTR)(LONG)0x80000000)
#define HKEY_CURRENT_USER ((HKEY)(LONG_PTR)(LONG)0x80000001)
#define HKEY_LOCAL_MACHINE ((HKEY)(LONG_PTR)(LONG)0x80000002)
#define HKEY_USERS ((HKEY)(LONG_PTR)(LONG)0x80000003)
#define HKEY_CURRENT_CONFIG ((HKEY)(LONG_PTR)(LONG)0x80000005)

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0xF003Fu

// Creates (or opens) the key below an open key or a root. The handle is a small number: it fits an int.
WINSHIM_API LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                                    REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
WINSHIM_API LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                    REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
WINSHIM_API LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
WINSHIM_API LSTATUS RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
// Opens an existing key; ERROR_FILE_NOT_FOUND when there is none. A key opened without KEY_SET_VALUE refuses
// writes with ERROR_ACCESS_DENIED.
WINSHIM_API LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
WINSHIM_API LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
WINSHIM_API LSTATUS RegCloseKey(HKEY key);
WINSHIM_API LSTATUS RegFlushKey(HKEY key);

WINSHIM_API LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
WINSHIM_API LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
// With data: *size gives the room; a value that does not fit gives ERROR_MORE_DATA, the size needed in *size
// and nothing written. Without data: the size in *size. A missing value gives ERROR_FILE_NOT_FOUND.
WINSHIM_API LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
WINSHIM_API LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
WINSHIM_API LSTATUS RegDeleteValueA(HKEY key, LPCSTR name);
WINSHIM_API LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
// Removes a key without subkeys, with its values.
WINSHIM_API LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey);
WINSHIM_API LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);

// The names without suffix take either text width.
inline LSTATUS RegCreateKey(HKEY key, LPCSTR subKey, PHKEY result)
{
    return RegCreateKeyA(key, subKey, result);
}
inline LSTATUS RegCreateKey(HKEY key, LPCWSTR subKey, PHKEY result)
{
    return RegCreateKeyW(key, subKey, result);
}
inline LSTATUS RegCreateKeyEx(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                              LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition)
{
    return RegCreateKeyExA(key, subKey, reserved, keyClass, options, access, security, result, disposition);
}
inline LSTATUS RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                              LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition)
{
    return RegCreateKeyExW(key, subKey, reserved, keyClass, options, access, security, result, disposition);
}
inline LSTATUS RegOpenKeyEx(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    return RegOpenKeyExA(key, subKey, options, access, result);
}
inline LSTATUS RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    return RegOpenKeyExW(key, subKey, options, access, result);
}
inline LSTATUS RegSetValueEx(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size)
{
    return RegSetValueExA(key, name, reserved, type, data, size);
}
inline LSTATUS RegSetValueEx(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size)
{
    return RegSetValueExW(key, name, reserved, type, data, size);
}
inline LSTATUS RegQueryValueEx(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size)
{
    return RegQueryValueExA(key, name, reserved, type, data, size);
}
inline LSTATUS RegQueryValueEx(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size)
{
    return RegQueryValueExW(key, name, reserved, type, data, size);
}
inline LSTATUS RegDeleteValue(HKEY key, LPCSTR name)
{
    return RegDeleteValueA(key, name);
}
inline LSTATUS RegDeleteValue(HKEY key, LPCWSTR name)
{
    return RegDeleteValueW(key, name);
}
inline LSTATUS RegDeleteKey(HKEY key, LPCSTR subKey)
{
    return RegDeleteKeyA(key, subKey);
}
inline LSTATUS RegDeleteKey(HKEY key, LPCWSTR subKey)
{
    return RegDeleteKeyW(key, subKey);
}

namespace winshim
{
// The folder of the registry file: KORVA_REGISTRY_DIR, else ~/.config/korva/ (always ends in '/').
WINSHIM_API std::string RegistryFolder();
} // namespace winshim

// Plain access to the values of one key, for code that only wants a value or its default. mode 0 works below
// HKEY_CURRENT_USER, mode 1 below HKEY_LOCAL_MACHINE. Nothing is held open: every call goes to the store, and
// reading never creates the key. Numbers are read from 4-byte values (REG_DWORD or raw) or from text values.
class WINSHIM_API reg_key_mock_t
{
public:
    explicit reg_key_mock_t(const char* path, int mode = 0);
    explicit reg_key_mock_t(const wchar_t* path, int mode = 0);

    bool exists(const char* name) const;
    int get_int(const char* name, int defaultValue) const;
    double get_double(const char* name, double defaultValue) const;
    std::string get_string(const char* name, const char* defaultValue = "") const;
    std::wstring get_wstring(const wchar_t* name, const wchar_t* defaultValue = L"") const;

    // Writes create the key; false when the store cannot be written.
    bool set_int(const char* name, int value);
    bool set_double(const char* name, double value);
    bool set_string(const char* name, const char* value);
    bool set_wstring(const wchar_t* name, const wchar_t* value);
    bool remove(const char* name);

    const std::string& path() const
    {
        return m_path;
    }

private:
    HKEY root() const;
    bool query(const char* name, DWORD& type, std::string& data) const;
    bool set(const char* name, DWORD type, const void* data, DWORD size);

    std::string m_path;
    int m_mode;
};
