// Case-insensitive text compares of the stores (ini files, registry): ASCII letters only, as the original
// platform compares section, key and value names.
#pragma once

#include <string>

namespace winshim
{
namespace detail
{
inline char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

inline bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}
} // namespace detail
} // namespace winshim
