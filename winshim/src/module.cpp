// Module loading on the dynamic linker. With glibc a dlopen handle is the module's link map, so the handles
// this layer gives out and the link maps of the loaded modules can be compared directly.
#include "winshim/module.h"
#include "winshim/files.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <sys/stat.h>
#include <vector>

namespace
{
// Maps module calls onto dlopen, dlsym and the linker's list of link maps. Loading turns a name
// into candidate files and tries them in a fixed order, while handle and file-name queries walk
// the modules already loaded and take no lasting reference. Both sides meet in the handle, which
// is compared with link map pointers to get back to a file. Failures set the last error, and
// loading and symbol lookup also leave a readable text in this per-thread string, which a later
// success of either clears.
thread_local std::string t_moduleError;

void SetModuleError(DWORD code, const std::string& text)
{
    t_moduleError = text;
    SetLastError(code);
}

std::string ExePath()
{
    std::vector<char> buf(4096);
    for (;;)
    {
        // readlink cuts a long path silently and adds no terminator, so a result that fills the
        // buffer counts as possibly cut and is read again with twice the room.
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return std::string();
        if (static_cast<size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<size_t>(n));
        if (buf.size() > (1u << 20))
            return std::string();
        buf.resize(buf.size() * 2);
    }
}

std::string CurrentFolder()
{
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr)
    {
        // Only ERANGE means that the buffer was too small; other errors would not go away with a
        // larger one.
        if (errno != ERANGE || buf.size() > (1u << 20))
            return std::string();
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // The slash is kept so that callers can append a file name directly: "/opt/app/run" gives
    // "/opt/app/", and "run" gives an empty string.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Lower(std::string s)
{
    // tolower is undefined for negative values, hence the cast for bytes above 127.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool EndsWithDll(const std::string& name)
{
    return name.size() > 4 && Lower(name.substr(name.size() - 4)) == ".dll";
}

// "Name" of "Name.dll"; the name itself when it has no ".dll".
std::string DllStem(const std::string& name)
{
    return EndsWithDll(name) ? name.substr(0, name.size() - 4) : name;
}

// "Name" of "libName.so", "Name.so", "libName.so.1.2"; empty when the file name has no ".so".
std::string SharedObjectStem(const std::string& fileName)
{
    const size_t so = fileName.find(".so");
    // The ".so" must end the name or be followed by a dot, so "libfoo.so.1" is accepted and
    // "foo.socket" is not.
    if (so == std::string::npos || (so + 3 != fileName.size() && fileName[so + 3] != '.'))
        return std::string();
    std::string stem = fileName.substr(0, so);
    // A file called just "lib.so" keeps the stem "lib" instead of ending up with an empty one.
    if (stem.compare(0, 3, "lib") == 0 && stem.size() > 3)
        stem = stem.substr(3);
    return stem;
}

bool IsFile(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    const std::string cwd = CurrentFolder();
    // Without a known current folder the path stays relative, so callers cannot count on a leading
    // slash.
    return cwd.empty() ? path : cwd + "/" + path;
}

void* MainProgramHandle()
{
    void* handle = ::dlopen(nullptr, RTLD_LAZY);
    if (handle != nullptr)
        ::dlclose(handle); // the program stays loaded; the handle stays valid
    return handle;
}

// Link maps of every loaded module, the program first.
std::vector<link_map*> LoadedModules()
{
    // The maps belong to the linker; the pointers are good only while their modules stay loaded.
    std::vector<link_map*> maps;
    void* main = ::dlopen(nullptr, RTLD_LAZY);
    if (main == nullptr)
        return maps;
    link_map* map = nullptr;
    if (::dlinfo(main, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr)
    {
        // Rewinds to the head of the list first, so that no module is missed.
        while (map->l_prev != nullptr)
            map = map->l_prev;
        for (; map != nullptr; map = map->l_next)
            maps.push_back(map);
    }
    ::dlclose(main);
    return maps;
}

// File of a loaded module's link map; the program's map has no name of its own.
std::string MapPath(const link_map* map)
{
    if (map->l_name == nullptr || map->l_name[0] == '\0')
        return ExePath();
    return map->l_name;
}

// The handle a module is known by; null when the link map is not a loaded module.
HMODULE HandleOfMap(link_map* map)
{
    if (map->l_name == nullptr || map->l_name[0] == '\0')
        return MainProgramHandle();
    // RTLD_NOLOAD finds a module only if it is already loaded, but still counts a reference, which
    // the dlclose below gives back. A caller that passes this handle to FreeLibrary would drop a
    // reference it does not own.
    void* handle = ::dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr)
        ::dlclose(handle); // no reference is counted
    return handle;
}

// Loads one existing file by its absolute path; records the loader's reason on failure.
HMODULE OpenFile(const std::string& path, std::string& firstError)
{
    ::dlerror();
    // RTLD_NOW makes unresolved functions fail here rather than at their first call, and
    // RTLD_LOCAL keeps the module's symbols from resolving those of modules loaded later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // The first failure is kept, so a later candidate cannot replace the reason given for an
    // earlier one.
    if (handle == nullptr && firstError.empty())
    {
        const char* why = ::dlerror();
        firstError = why != nullptr ? why : path;
    }
    return handle;
}

HMODULE LoadByName(const std::string& name)
{
    std::string firstError;
    // The name as given comes first: "plugins/Foo.dll" is followed by "plugins/libFoo.so" and
    // "plugins/Foo.so". Each spelling is tried in all its places before the next one.
    std::vector<std::string> names{name};
    if (EndsWithDll(BaseName(name)))
    {
        const std::string folder = FolderOf(name);
        const std::string stem = DllStem(BaseName(name));
        names.push_back(folder + "lib" + stem + ".so");
        names.push_back(folder + stem + ".so");
    }

    for (const std::string& candidate : names)
    {
        // A name with a folder is looked for in that place only; the search folders apply to bare
        // names.
        if (candidate.find('/') != std::string::npos)
        {
            const std::string path = Absolute(candidate);
            // Missing files are skipped before dlopen, so that firstError speaks of a file that
            // exists but would not load.
            if (IsFile(path))
            {
                if (HMODULE handle = OpenFile(path, firstError))
                    return handle;
            }
            continue;
        }
        // A bare name is searched in the configured DLL folder, the program's folder, the linker's
        // own search path and last the current folder.
        std::vector<std::string> folders;
        const std::string dllDir = winshim::GetDllDirectoryPath();
        if (!dllDir.empty())
            folders.push_back(Absolute(dllDir.back() == '/' ? dllDir : dllDir + "/"));
        const std::string exeDir = FolderOf(ExePath());
        if (!exeDir.empty())
            folders.push_back(exeDir);
        for (const std::string& folder : folders)
        {
            if (IsFile(folder + candidate))
            {
                if (HMODULE handle = OpenFile(folder + candidate, firstError))
                    return handle;
            }
        }
        ::dlerror();
        // A failure here is not recorded, since it often means just that the linker's path has no
        // such file.
        if (void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL))
            return handle;
        const std::string inCwd = Absolute(candidate);
        if (IsFile(inCwd))
        {
            if (HMODULE handle = OpenFile(inCwd, firstError))
                return handle;
        }
    }
    // The code is the same for a missing file and for one that failed to load; the text tells them
    // apart.
    SetModuleError(ERROR_MOD_NOT_FOUND, firstError.empty() ? name + ": no such module" : firstError);
    return nullptr;
}

DWORD CopyName(const std::string& path, LPSTR out, DWORD size)
{
    if (out == nullptr || size == 0)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // For the 8 characters of "/bin/app", a size of 9 returns 8 with ERROR_SUCCESS, while a size
    // of 8 writes "/bin/ap" and also returns 8. Only the last error separates the two, so it has
    // to be set on success as well.
    if (path.size() < size)
    {
        std::memcpy(out, path.c_str(), path.size() + 1);
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(path.size());
    }
    std::memcpy(out, path.data(), size - 1);
    out[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

// File of a handle given out by this layer; empty for an unknown one.
std::string PathOfHandle(HMODULE module)
{
    if (module == nullptr)
        return ExePath();
    if (module == MainProgramHandle())
        return ExePath();
    for (link_map* map : LoadedModules())
    {
        // The handle is only compared, never dereferenced, so an unknown value ends in an empty
        // path.
        if (static_cast<void*>(map) == module)
            return MapPath(map);
    }
    return std::string();
}
} // namespace

HMODULE LoadLibraryA(LPCSTR fileName)
{
    if (fileName == nullptr || fileName[0] == '\0')
    {
        SetModuleError(ERROR_INVALID_PARAMETER, "no module name");
        return nullptr;
    }
    HMODULE handle = LoadByName(winshim::NormalizePath(fileName));
    // Cleared only on success; on failure the text set by LoadByName must survive for
    // GetLastModuleError.
    if (handle != nullptr)
        t_moduleError.clear();
    return handle;
}

HMODULE LoadLibraryW(LPCWSTR fileName)
{
    if (fileName == nullptr)
        return LoadLibraryA(nullptr);
    const std::string name = winshim::PathFromWide(fileName);
    return LoadLibraryA(name.c_str());
}

BOOL FreeLibrary(HMODULE module)
{
    if (module == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Drops one reference; the module can be unloaded only when no others remain.
    if (::dlclose(module) != 0)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName)
{
    if (procName == nullptr)
    {
        SetModuleError(ERROR_INVALID_PARAMETER, "no symbol name");
        return nullptr;
    }
    ::dlerror();
    // A null module searches the default global scope instead of one module.
    void* address = ::dlsym(module != nullptr ? module : RTLD_DEFAULT, procName);
    if (address == nullptr)
    {
        // dlerror has no text when the symbol exists but its address is null; that case is
        // reported as not found too.
        const char* why = ::dlerror();
        SetModuleError(ERROR_PROC_NOT_FOUND, why != nullptr ? why : std::string(procName) + ": not found");
        return nullptr;
    }
    t_moduleError.clear();
    return address;
}

HMODULE GetModuleHandleA(LPCSTR moduleName)
{
    if (moduleName == nullptr)
        return MainProgramHandle();
    const std::string name = winshim::NormalizePath(moduleName);
    const std::vector<link_map*> maps = LoadedModules();

    // A listed map may no longer resolve to a handle, so the error is set here for all the
    // searches below.
    auto found = [](link_map* map) -> HMODULE {
        HMODULE handle = HandleOfMap(map);
        if (handle == nullptr)
            SetLastError(ERROR_MOD_NOT_FOUND);
        return handle;
    };

    if (name.find('/') != std::string::npos)
    {
        const std::string wanted = Absolute(name);
        char resolved[PATH_MAX];
        // Resolving links lets a module match even if it was loaded through another path to the
        // same file. The result is copied into a string because the loop reuses the buffer.
        const std::string wantedReal = ::realpath(wanted.c_str(), resolved) != nullptr ? resolved : wanted;
        for (link_map* map : maps)
        {
            const std::string path = MapPath(map);
            if (path == wanted)
                return found(map);
            if (::realpath(path.c_str(), resolved) != nullptr && wantedReal == resolved)
                return found(map);
        }
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }

    // Exact file name first, then ignoring case, then the "Name.dll" form.
    for (link_map* map : maps)
        if (BaseName(MapPath(map)) == name)
            return found(map);
    const std::string lower = Lower(name);
    for (link_map* map : maps)
        if (Lower(BaseName(MapPath(map))) == lower)
            return found(map);
    if (EndsWithDll(name))
    {
        // "Foo.dll" thus finds a loaded "libfoo.so.1", as both reduce to the stem "foo".
        const std::string stem = Lower(DllStem(name));
        for (link_map* map : maps)
        {
            const std::string soStem = SharedObjectStem(BaseName(MapPath(map)));
            if (!soStem.empty() && Lower(soStem) == stem)
                return found(map);
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HMODULE GetModuleHandleW(LPCWSTR moduleName)
{
    if (moduleName == nullptr)
        return GetModuleHandleA(nullptr);
    const std::string name = winshim::PathFromWide(moduleName);
    return GetModuleHandleA(name.c_str());
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size)
{
    const std::string path = PathOfHandle(module);
    if (path.empty())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return CopyName(path, fileName, size);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
{
    const std::string path = PathOfHandle(module);
    if (path.empty())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (fileName == nullptr || size == 0)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::wstring wide = winshim::PathToWide(path.c_str());
    // Lengths are counted in wide characters after conversion, with the same results as CopyName:
    // the length if it fits, otherwise the full size and ERROR_INSUFFICIENT_BUFFER.
    if (wide.size() < size)
    {
        std::wmemcpy(fileName, wide.c_str(), wide.size() + 1);
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(wide.size());
    }
    std::wmemcpy(fileName, wide.data(), size - 1);
    fileName[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

namespace winshim
{
HMODULE GetModuleHandleFromAddress(const void* address)
{
    Dl_info info{};
    link_map* map = nullptr;
    // Any address inside a loaded module will do, such as that of one of its functions; dladdr1
    // returns 0 when no module contains it.
    if (address == nullptr || ::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr)
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return HandleOfMap(map);
}

std::string GetModulePathFromAddress(const void* address)
{
    Dl_info info{};
    link_map* map = nullptr;
    // Unlike the handle lookup above, a miss gives an empty string and leaves the last error
    // alone.
    if (address == nullptr || ::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr)
        return std::string();
    return MapPath(map);
}

std::string GetModuleFolderFromAddress(const void* address)
{
    return FolderOf(GetModulePathFromAddress(address));
}

std::string GetLastModuleError()
{
    // Gives the calling thread's text only; failed handle or file-name queries do not change it.
    return t_moduleError;
}
} // namespace winshim
