// Module loading of the compatibility layer on dlopen / dlsym. An HMODULE is the dlopen handle of a loaded
// shared object (of the main program for GetModuleHandle(nullptr)). Paths accept '\' as well as '/'.
//
// Search for a name without a folder: the folder given to SetDllDirectory, the folder of the program, then
// the dynamic linker's own search (LD_LIBRARY_PATH, run paths, system folders), then the current folder. A
// name in the Windows form "Name.dll" that is not found as it stands is also tried as "libName.so" and
// "Name.so" in the same places.
#pragma once
#include "winshim/types.h"

#include <string>

// Loads the module (all symbols bound at once, local to the module) and counts one more reference on a
// module already loaded. Null with ERROR_MOD_NOT_FOUND when it cannot be loaded (the loader's reason is kept
// for winshim::GetLastModuleError), ERROR_INVALID_PARAMETER for a null or empty name.
WINSHIM_API HMODULE LoadLibraryA(LPCSTR fileName);
WINSHIM_API HMODULE LoadLibraryW(LPCWSTR fileName);
inline HMODULE LoadLibrary(LPCSTR fileName)
{
    return LoadLibraryA(fileName);
}
inline HMODULE LoadLibrary(LPCWSTR fileName)
{
    return LoadLibraryW(fileName);
}

// Drops one reference; the module is unloaded with its last one. FALSE with ERROR_INVALID_HANDLE for null.
WINSHIM_API BOOL FreeLibrary(HMODULE module);

// Address of an exported symbol; null with ERROR_PROC_NOT_FOUND (ERROR_INVALID_PARAMETER for a null name).
// A null module searches the program and everything loaded with it.
WINSHIM_API FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// Handle of a module that is already loaded, without counting a reference; null gives the program. A name
// with a folder is compared as a whole file path; a bare name with the file names of the loaded modules,
// exactly, then ignoring case, then in the "Name.dll" form as above. Null with ERROR_MOD_NOT_FOUND.
WINSHIM_API HMODULE GetModuleHandleA(LPCSTR moduleName);
WINSHIM_API HMODULE GetModuleHandleW(LPCWSTR moduleName);
inline HMODULE GetModuleHandle(LPCSTR moduleName)
{
    return GetModuleHandleA(moduleName);
}
inline HMODULE GetModuleHandle(LPCWSTR moduleName)
{
    return GetModuleHandleW(moduleName);
}

// Full path of a loaded module's file (of the program for null, from /proc/self/exe). Copies at most size - 1
// characters and the terminating NUL; returns the characters copied without the NUL. A name that does not fit
// is cut, and the result is size with ERROR_INSUFFICIENT_BUFFER. 0 with ERROR_INVALID_HANDLE for an unknown
// module.
WINSHIM_API DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
WINSHIM_API DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
inline DWORD GetModuleFileName(HMODULE module, LPSTR fileName, DWORD size)
{
    return GetModuleFileNameA(module, fileName, size);
}
inline DWORD GetModuleFileName(HMODULE module, LPWSTR fileName, DWORD size)
{
    return GetModuleFileNameW(module, fileName, size);
}

namespace winshim
{
// The loaded module that contains the address (code or data), without counting a reference; null when no
// module contains it.
WINSHIM_API HMODULE GetModuleHandleFromAddress(const void* address);
// Full path of the file of the module that contains the address; empty when none does.
WINSHIM_API std::string GetModulePathFromAddress(const void* address);
// Folder of that file with its trailing '/'; empty when no module contains the address.
WINSHIM_API std::string GetModuleFolderFromAddress(const void* address);
// The loader's text for the last failed LoadLibrary / GetProcAddress of the calling thread; empty after a
// success.
WINSHIM_API std::string GetLastModuleError();
} // namespace winshim
