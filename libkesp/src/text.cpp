// Text helpers (see text.h).
#include "libkesp/text.h"

#include "winshim/files.h"
#include "winshim/strings.h"

#include <vector>

namespace
{
constexpr size_t kConversionSize = 512;
// One buffer per thread: the functions hand out its address, and two threads must not write one buffer.
thread_local char t_conversion[kConversionSize];
} // namespace

char* inttostring(int value)
{
    _itot_s(value, t_conversion, kConversionSize, 10);
    return t_conversion;
}

char* doubletostring(double value)
{
    _snprintf_s(t_conversion, kConversionSize, _TRUNCATE, "%f", value);
    return t_conversion;
}

std::wstring mb2w(const std::string& text)
{
    // A UTF-8 text of n bytes never needs more than n wide characters.
    std::vector<wchar_t> buffer(text.size() + 1, L'\0');
    int n = MultiByteToWideChar(CP_THREAD_ACP, 0, text.c_str(), -1, buffer.data(), int(buffer.size()));
    if (n <= 0)
        return std::wstring();
    return std::wstring(buffer.data());
}

std::string w2mb(const std::wstring& text)
{
    // Ask for the size first: a wide character can need up to four bytes.
    int needed = WideCharToMultiByte(CP_THREAD_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return std::string();
    std::vector<char> buffer(size_t(needed), '\0');
    if (WideCharToMultiByte(CP_THREAD_ACP, 0, text.c_str(), -1, buffer.data(), needed, nullptr, nullptr) <= 0)
        return std::string();
    return std::string(buffer.data());
}

int get_file_status(const char* path)
{
    if (!path)
        return 0;
    DWORD attributes = GetFileAttributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return 0;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 2 : 1;
}
