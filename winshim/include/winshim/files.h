// File-system entries of the compatibility layer: attributes, working and module folders, environment, file
// opening and status. Every entry that takes a path accepts '\' as well as '/' (NormalizePath), so file names
// written in the Windows form work unchanged.
#pragma once
#include "winshim/types.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>

#define INVALID_FILE_ATTRIBUTES ((DWORD)0xFFFFFFFFu)
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u

#ifndef ERROR_DIRECTORY
#define ERROR_DIRECTORY 267L
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206L
#endif
#ifndef ERROR_DIR_NOT_EMPTY
#define ERROR_DIR_NOT_EMPTY 145L
#endif
#ifndef ERROR_DISK_FULL
#define ERROR_DISK_FULL 112L
#endif

#define _S_IFMT S_IFMT
#define _S_IFDIR S_IFDIR
#define _S_IFREG S_IFREG
#define _S_IREAD S_IRUSR
#define _S_IWRITE S_IWUSR

// The POSIX record with the Windows name, so st_size, st_mode, st_mtime ... read as usual.
struct _stat : public ::stat
{
};

namespace winshim
{
// The path with every '\' turned into '/'; null gives an empty text. All file-system entries of the layer
// pass their paths through here.
WINSHIM_API std::string NormalizePath(const char* path);
WINSHIM_API std::string NormalizePath(const std::string& path);

// UTF-8 form of a wide path (and back), for the wide entries of the layer; invalid code points become '?'.
WINSHIM_API std::string PathFromWide(const wchar_t* path);
WINSHIM_API std::wstring PathToWide(const char* path);

// The folder last given to SetDllDirectory (normalised), empty when none; read by the module loader.
WINSHIM_API std::string GetDllDirectoryPath();

// errno value of a failed POSIX call as the platform's error word (ERROR_FILE_NOT_FOUND ...).
WINSHIM_API DWORD ErrorFromErrno(int err);

// Replaces the file's content safely: writes a temporary file beside it, flushes it to disk and renames it over
// the old one, so a reader sees the old or the new content, never a mix. Keeps the old file's mode. Returns
// ERROR_SUCCESS or the platform's error word; the old file is untouched on failure.
WINSHIM_API DWORD ReplaceFileContents(const std::string& path, const std::string& bytes);

// Reads a whole file (path already normalised). ERROR_SUCCESS, ERROR_FILE_NOT_FOUND when it does not exist, or
// another error word.
WINSHIM_API DWORD ReadFileContents(const std::string& path, std::string& bytes);
} // namespace winshim

WINSHIM_API DWORD GetFileAttributesA(LPCSTR path);
WINSHIM_API DWORD GetFileAttributesW(LPCWSTR path);
inline DWORD GetFileAttributes(LPCSTR path)
{
    return GetFileAttributesA(path);
}
inline DWORD GetFileAttributes(LPCWSTR path)
{
    return GetFileAttributesW(path);
}

// Working folder: the count of characters copied without the terminator, or, when the buffer is too small,
// the size needed with the terminator (nothing copied); 0 on failure.
WINSHIM_API DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
inline DWORD GetCurrentDirectory(DWORD size, LPSTR buffer)
{
    return GetCurrentDirectoryA(size, buffer);
}
WINSHIM_API BOOL SetCurrentDirectoryA(LPCSTR path);
inline BOOL SetCurrentDirectory(LPCSTR path)
{
    return SetCurrentDirectoryA(path);
}

// Extra folder searched by the module loader; null or empty clears it. Only stored here.
WINSHIM_API BOOL SetDllDirectoryA(LPCSTR path);
inline BOOL SetDllDirectory(LPCSTR path)
{
    return SetDllDirectoryA(path);
}
WINSHIM_API DWORD GetDllDirectoryA(DWORD size, LPSTR buffer);
inline DWORD GetDllDirectory(DWORD size, LPSTR buffer)
{
    return GetDllDirectoryA(size, buffer);
}

// Environment: the length without the terminator, or the size needed with it when the buffer is too small;
// 0 and ERROR_ENVVAR_NOT_FOUND when the variable is not set. A null value removes the variable.
WINSHIM_API DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
inline DWORD GetEnvironmentVariable(LPCSTR name, LPSTR buffer, DWORD size)
{
    return GetEnvironmentVariableA(name, buffer, size);
}
WINSHIM_API BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);
inline BOOL SetEnvironmentVariable(LPCSTR name, LPCSTR value)
{
    return SetEnvironmentVariableA(name, value);
}

// Folders: fail with ERROR_ALREADY_EXISTS when the folder (or a file of that name) is there already.
WINSHIM_API BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES attributes);
inline BOOL CreateDirectory(LPCSTR path, LPSECURITY_ATTRIBUTES attributes)
{
    return CreateDirectoryA(path, attributes);
}
inline BOOL CreateDirectoryT(LPCTSTR path, LPSECURITY_ATTRIBUTES attributes = nullptr)
{
    return CreateDirectoryA(path, attributes);
}
WINSHIM_API BOOL RemoveDirectoryA(LPCSTR path);
inline BOOL RemoveDirectory(LPCSTR path)
{
    return RemoveDirectoryA(path);
}
WINSHIM_API BOOL DeleteFileA(LPCSTR path);
inline BOOL DeleteFile(LPCSTR path)
{
    return DeleteFileA(path);
}

// fopen with a path in either form. The Windows-only mode letters 't' and 'N' are dropped.
WINSHIM_API FILE* _tfopen(const char* path, const char* mode);
WINSHIM_API FILE* _wfopen(const wchar_t* path, const wchar_t* mode);
WINSHIM_API int fopen_s(FILE** file, const char* path, const char* mode);
inline int _tfopen_s(FILE** file, const char* path, const char* mode)
{
    return fopen_s(file, path, mode);
}

// stat with a path in either form; 0 on success, -1 with errno set otherwise.
WINSHIM_API int _stat(const char* path, struct _stat* status);
inline int _tstat(const char* path, struct _stat* status)
{
    return _stat(path, status);
}
WINSHIM_API int _wstat(const wchar_t* path, struct _stat* status);
