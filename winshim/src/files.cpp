// File-system entries of the compatibility layer on POSIX. Paths go through NormalizePath first.
#include "winshim/files.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace
{
// Maps Windows-style file, directory and environment calls onto POSIX. Most entry points check
// their arguments, turn backslashes into slashes, make the system call and on failure translate
// errno for SetLastError. The two whole-file helpers return the translated code directly, and the
// stdio and stat wrappers report through errno instead. Wide-character variants convert to UTF-8
// and forward to the narrow ones. Environment access and the stored DLL directory are each guarded
// by their own mutex.
std::mutex g_envMutex; // getenv/setenv are not safe against each other
std::mutex g_dllDirMutex;
std::string g_dllDirectory;

void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = '?';
    if (cp < 0x80)
        out += char(cp);
    else if (cp < 0x800)
    {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
    else
    {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Copies text into a caller's buffer the platform way: the length without the terminator when it fits, else
// the size needed with the terminator and nothing copied.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size)
{
    // Equality also fails because the terminator needs a place: a text of 5 characters with size 5
    // returns 6, and with size 6 it is copied and returns 5.
    if (buffer == nullptr || size <= text.size())
        return DWORD(text.size() + 1);
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return DWORD(text.size());
}
} // namespace

namespace winshim
{
std::string NormalizePath(const char* path)
{
    if (path == nullptr)
        return std::string();
    std::string out(path);
    // Only the separators change; drive letters, letter case and ".." parts stay as they are.
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

std::string NormalizePath(const std::string& path)
{
    // Going through c_str cuts the path at an embedded null character, just as the system calls
    // would.
    return NormalizePath(path.c_str());
}

std::string PathFromWide(const wchar_t* path)
{
    std::string out;
    if (path == nullptr)
        return out;
    for (; *path; ++path)
        AppendUtf8(out, uint32_t(*path));
    return out;
}

std::wstring PathToWide(const char* path)
{
    std::wstring out;
    if (path == nullptr)
        return out;
    const auto* p = reinterpret_cast<const unsigned char*>(path);
    while (*p)
    {
        uint32_t cp = *p;
        // The lead byte gives the number of continuation bytes, each adding 6 bits. C3 A9 starts
        // as 3 with one extra byte and ends as (3 << 6) | 0x29 = 0xE9.
        int extra = 0;
        if (cp >= 0xF0 && cp < 0xF8)
            cp &= 0x07, extra = 3;
        else if (cp >= 0xE0)
            cp &= 0x0F, extra = 2;
        else if (cp >= 0xC0)
            cp &= 0x1F, extra = 1;
        else if (cp >= 0x80)
            cp = '?'; // stray continuation byte
        ++p;
        for (int i = 0; i < extra; ++i, ++p)
        {
            // The offending byte is not consumed, so it starts the next character. The terminator
            // fails this test too, which keeps a truncated sequence from reading past the end.
            if ((*p & 0xC0) != 0x80)
            {
                cp = '?';
                break;
            }
            cp = (cp << 6) | (*p & 0x3F);
        }
        out += wchar_t(cp);
    }
    return out;
}

std::string GetDllDirectoryPath()
{
    std::lock_guard<std::mutex> lock(g_dllDirMutex);
    return g_dllDirectory;
}

DWORD ReadFileContents(const std::string& path, std::string& bytes)
{
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ErrorFromErrno(errno);
    struct stat st;
    // Opening a directory read-only succeeds on POSIX, so it has to be turned away here, before
    // the first read.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
    {
        ::close(fd);
        return ERROR_ACCESS_DENIED;
    }
    char chunk[65536];
    for (;;)
    {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            // Translated before close, which may overwrite errno.
            const DWORD err = ErrorFromErrno(errno);
            ::close(fd);
            // A failed read leaves the caller with an empty result, not with part of the file.
            bytes.clear();
            return err == ERROR_SUCCESS ? DWORD(ERROR_CANTREAD) : err;
        }
        if (n == 0)
            break;
        bytes.append(chunk, size_t(n));
    }
    ::close(fd);
    return ERROR_SUCCESS;
}

// Writes a temporary file beside the target and renames it over the target as the last step.
// Readers therefore see either the old contents or the complete new ones, and a failure before the
// rename leaves the old file in place. The temporary file must be in the same directory because
// rename does not work across file systems.
DWORD ReplaceFileContents(const std::string& path, const std::string& bytes)
{
    static std::atomic<unsigned> s_counter{0};
    if (path.empty())
        return ERROR_PATH_NOT_FOUND;
    // The process id keeps processes apart and the counter keeps calls within one process apart:
    // "cfg" in process 42 first gives "cfg.~42.0.tmp".
    const std::string temp =
        path + ".~" + std::to_string(::getpid()) + "." + std::to_string(s_counter.fetch_add(1)) + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return ErrorFromErrno(errno);
    struct stat st;
    // An existing target passes its permission bits on to the replacement; a new file keeps 0666
    // reduced by the umask.
    if (::stat(path.c_str(), &st) == 0)
        (void)::fchmod(fd, st.st_mode & 07777);
    int err = 0;
    for (size_t done = 0; done < bytes.size() && err == 0;)
    {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write may take only part of the data, so the loop goes on from done. A result of zero
        // counts as a full disk, otherwise the loop might not end.
        if (n <= 0)
            err = n < 0 ? errno : ENOSPC;
        else
            done += size_t(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    // The close runs even after an earlier error, so the descriptor is not leaked; the first error
    // is the one kept.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0)
    {
        ::unlink(temp.c_str());
        const DWORD code = ErrorFromErrno(err);
        // ERROR_INVALID_PARAMETER is also the fallback for an errno without a mapping, so it is
        // reported here as a write failure.
        return code == ERROR_INVALID_PARAMETER ? DWORD(ERROR_CANTWRITE) : code;
    }
    return ERROR_SUCCESS;
}

DWORD ErrorFromErrno(int err)
{
    switch (err)
    {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}
} // namespace winshim

DWORD GetFileAttributesA(LPCSTR path)
{
    if (path == nullptr || *path == '\0')
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    const std::string p = winshim::NormalizePath(path);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0)
    {
        SetLastError(winshim::ErrorFromErrno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        attributes |= FILE_ATTRIBUTE_DEVICE;
    // Asks whether this process may write, not just what the mode bits say, so a file on a
    // read-only file system also counts as read-only. Directories are tested the same way.
    if (::access(p.c_str(), W_OK) != 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    // FILE_ATTRIBUTE_NORMAL is returned only when no other attribute applies.
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

DWORD GetFileAttributesW(LPCWSTR path)
{
    if (path == nullptr)
        return GetFileAttributesA(nullptr);
    return GetFileAttributesA(winshim::PathFromWide(path).c_str());
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer)
{
    std::vector<char> cwd(4096);
    while (::getcwd(cwd.data(), cwd.size()) == nullptr)
    {
        // ERANGE means the buffer was too small. It doubles from 4096 bytes, and the last attempt
        // is made with 2 MiB.
        if (errno != ERANGE || cwd.size() > (1u << 20))
        {
            SetLastError(winshim::ErrorFromErrno(errno));
            return 0;
        }
        cwd.resize(cwd.size() * 2);
    }
    return CopyOut(std::string(cwd.data()), buffer, size);
}

BOOL SetCurrentDirectoryA(LPCSTR path)
{
    if (path == nullptr || *path == '\0')
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (::chdir(winshim::NormalizePath(path).c_str()) != 0)
    {
        SetLastError(winshim::ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL SetDllDirectoryA(LPCSTR path)
{
    std::lock_guard<std::mutex> lock(g_dllDirMutex);
    // A null path is stored as an empty string, which clears the setting.
    g_dllDirectory = winshim::NormalizePath(path);
    return TRUE;
}

DWORD GetDllDirectoryA(DWORD size, LPSTR buffer)
{
    const std::string dir = winshim::GetDllDirectoryPath();
    if (dir.empty() && buffer != nullptr && size > 0)
    {
        buffer[0] = '\0';
        return 0;
    }
    return CopyOut(dir, buffer, size);
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size)
{
    if (name == nullptr || *name == '\0')
    {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    std::string value;
    {
        std::lock_guard<std::mutex> lock(g_envMutex);
        const char* v = std::getenv(name);
        if (v == nullptr)
        {
            SetLastError(ERROR_ENVVAR_NOT_FOUND);
            return 0;
        }
        // Copied while the lock is held, because a later setenv or unsetenv may invalidate the
        // pointer from getenv.
        value = v;
    }
    // A variable with an empty value also returns 0 when the buffer has room, but the last error
    // is left untouched.
    return CopyOut(value, buffer, size);
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value)
{
    if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(g_envMutex);
    // A null value removes the variable, and removing one that does not exist succeeds. An empty
    // string sets it to empty.
    const int rc = value == nullptr ? ::unsetenv(name) : ::setenv(name, value, 1);
    if (rc != 0)
    {
        SetLastError(winshim::ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES)
{
    if (path == nullptr || *path == '\0')
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (::mkdir(winshim::NormalizePath(path).c_str(), 0777) != 0)
    {
        // For mkdir, ENOENT means that a parent directory is missing, hence the path error instead
        // of the file error from the general table.
        SetLastError(errno == ENOENT ? DWORD(ERROR_PATH_NOT_FOUND) : winshim::ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR path)
{
    if (path == nullptr || ::rmdir(winshim::NormalizePath(path).c_str()) != 0)
    {
        // With a null path no system call was made, so errno says nothing about this failure.
        SetLastError(path == nullptr ? DWORD(ERROR_PATH_NOT_FOUND) : winshim::ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileA(LPCSTR path)
{
    // Unlink removes the name only; a process that still has the file open can go on using it.
    if (path == nullptr || ::unlink(winshim::NormalizePath(path).c_str()) != 0)
    {
        SetLastError(path == nullptr ? DWORD(ERROR_FILE_NOT_FOUND) : winshim::ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

FILE* _tfopen(const char* path, const char* mode)
{
    if (path == nullptr || mode == nullptr)
    {
        errno = EINVAL;
        return nullptr;
    }
    std::string m;
    // Drops mode letters that the POSIX fopen does not define: "rt" becomes "r" and "rbN" becomes
    // "rb".
    for (const char* c = mode; *c; ++c)
        if (*c != 't' && *c != 'N')
            m += *c;
    return std::fopen(winshim::NormalizePath(path).c_str(), m.c_str());
}

FILE* _wfopen(const wchar_t* path, const wchar_t* mode)
{
    if (path == nullptr || mode == nullptr)
    {
        errno = EINVAL;
        return nullptr;
    }
    return _tfopen(winshim::PathFromWide(path).c_str(), winshim::PathFromWide(mode).c_str());
}

int fopen_s(FILE** file, const char* path, const char* mode)
{
    if (file == nullptr)
        return EINVAL;
    *file = _tfopen(path, mode);
    // The EINVAL fallback keeps a failed open from returning 0, which callers read as success.
    return *file != nullptr ? 0 : (errno != 0 ? errno : EINVAL);
}

int _stat(const char* path, struct _stat* status)
{
    if (path == nullptr || status == nullptr)
    {
        errno = EINVAL;
        return -1;
    }
    return ::stat(winshim::NormalizePath(path).c_str(), status);
}

int _wstat(const wchar_t* path, struct _stat* status)
{
    // Only the path is tested here, since it is converted first; a null status is caught by _stat.
    if (path == nullptr)
    {
        errno = EINVAL;
        return -1;
    }
    return _stat(winshim::PathFromWide(path).c_str(), status);
}
