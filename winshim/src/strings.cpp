// Safe string functions and narrow/wide conversion of the compatibility layer (see winshim/strings.h).
#include "winshim/strings.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cwctype>
#include <string>
#include <vector>

namespace
{
// Length of s, scanning at most max characters; max means "not terminated within max".
template <class C> size_t BoundedLength(const C* s, size_t max)
{
    size_t n = 0;
    // The bound is tested before s[n] is read, so an unterminated array of max characters is not
    // overrun.
    while (n < max && s[n] != C(0))
        ++n;
    return n;
}

// Common error exit: empties dest when there is one, sets errno and hands code back so that
// callers can return it directly. Callers without a usable buffer pass nullptr and 0, which skips
// the write.
template <class C> errno_t Fail(C* dest, size_t size, errno_t code)
{
    if (dest && size > 0)
        dest[0] = C(0);
    errno = code;
    return code;
}

// Copies all of src or nothing. With size 4, "abc" fits along with its terminator, while "abcd"
// gives ERANGE and leaves dest empty rather than cut.
template <class C> errno_t CopyBounded(C* dest, size_t size, const C* src)
{
    if (!dest || size == 0)
        return Fail<C>(nullptr, 0, EINVAL);
    if (!src)
        return Fail(dest, size, EINVAL);
    // Scanning size characters is enough: a result of size already proves that no place is left
    // for the terminator.
    size_t n = BoundedLength(src, size);
    if (n >= size)
        return Fail(dest, size, ERANGE);
    for (size_t i = 0; i < n; ++i)
        dest[i] = src[i];
    dest[n] = C(0);
    return 0;
}

// Copies at most count characters and terminates dest. With size 4 and "abcdef", count 3 stores
// "abc", count 4 fails with ERANGE and empties dest, and _TRUNCATE stores "abc" but returns
// STRUNCATE.
template <class C> errno_t CopyCounted(C* dest, size_t size, const C* src, size_t count)
{
    // Copying nothing into nothing counts as success; any other null or zero-sized dest is an
    // error.
    if (count == 0 && !dest && size == 0)
        return 0;
    if (!dest || size == 0)
        return Fail<C>(nullptr, 0, EINVAL);
    if (count == 0)
    {
        dest[0] = C(0);
        return 0;
    }
    if (!src)
        return Fail(dest, size, EINVAL);
    errno_t result = 0;
    size_t n;
    // _TRUNCATE is a marker and not a length, so it is handled before count serves as a scan
    // limit.
    if (count == _TRUNCATE)
    {
        n = BoundedLength(src, size);
        if (n >= size)
        {
            n = size - 1;
            result = STRUNCATE;
        }
    }
    else
    {
        n = BoundedLength(src, count);
        if (n >= size)
            return Fail(dest, size, ERANGE);
    }
    for (size_t i = 0; i < n; ++i)
        dest[i] = src[i];
    dest[n] = C(0);
    return result;
}

// Appends at most count characters behind the text in dest. With size 8 and "hello", room is 3, so
// two characters fit: "abc" gives ERANGE and also loses "hello", because Fail empties dest, while
// _TRUNCATE yields "helloab" with STRUNCATE.
template <class C> errno_t Append(C* dest, size_t size, const C* src, size_t count)
{
    if (count == 0 && !dest && size == 0)
        return 0;
    if (!dest || size == 0)
        return Fail<C>(nullptr, 0, EINVAL);
    if (!src && count != 0)
        return Fail(dest, size, EINVAL);
    size_t used = BoundedLength(dest, size);
    if (used == size)
        return Fail(dest, size, EINVAL); // dest was not terminated within its size
    // Comes after the termination check, so even an empty append reports an unterminated dest. src
    // may be null up to here.
    if (count == 0)
        return 0;
    size_t room = size - used; // includes the terminator's place
    errno_t result = 0;
    size_t n;
    if (count == _TRUNCATE)
    {
        n = BoundedLength(src, room);
        if (n >= room)
        {
            n = room - 1;
            result = STRUNCATE;
        }
    }
    else
    {
        n = BoundedLength(src, count);
        if (n >= room)
            return Fail(dest, size, ERANGE);
    }
    for (size_t i = 0; i < n; ++i)
        dest[used + i] = src[i];
    dest[used + n] = C(0);
    return result;
}

// Places the complete formatted text full into buf by the rules of the _snprintf_s family.
template <class C> int PlaceFormatted(C* buf, size_t size, size_t count, const std::basic_string<C>& full)
{
    // The number of characters that may stay, with one place kept for the terminator, so size must
    // be at least 1. Size 8 with count 3 gives 3; count 8 or _TRUNCATE gives 7.
    size_t limit = count == _TRUNCATE ? size - 1 : (count < size ? count : size - 1);
    size_t n = full.size() < limit ? full.size() : limit;
    for (size_t i = 0; i < n; ++i)
        buf[i] = full[i];
    buf[n] = C(0);
    if (full.size() <= limit)
        return int(full.size());
    // The text was cut. A count below size asked for that and keeps the beginning; a count of size
    // or more did not, so the buffer is emptied.
    if (count != _TRUNCATE && count >= size)
    {
        Fail(buf, size, ERANGE);
        return -1;
    }
    return -1; // cut, terminated
}

// The whole wide formatted text; vswprintf reports no length when the buffer is short, so grow until it fits.
bool FormatWhole(std::wstring& out, const wchar_t* format, va_list args)
{
    // Tries 256, 1024 and so on up to 64Mi characters. An encoding error also returns a negative
    // value, so it runs through all the sizes before the function gives up.
    for (size_t capacity = 256; capacity <= (size_t(64) << 20); capacity *= 4)
    {
        std::vector<wchar_t> scratch(capacity);
        va_list copy;
        va_copy(copy, args);
        int n = vswprintf(scratch.data(), capacity, format, copy);
        va_end(copy);
        if (n >= 0)
        {
            out.assign(scratch.data(), size_t(n));
            return true;
        }
    }
    return false; // an encoding error, or absurdly long output
}

// The narrow overload can measure first: vsnprintf without a buffer returns the full length, and a
// second pass fills exactly that much.
bool FormatWhole(std::string& out, const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0)
        return false;
    // One more than n for the terminator, which is not passed on to out.
    std::vector<char> scratch(size_t(n) + 1);
    va_copy(copy, args);
    vsnprintf(scratch.data(), scratch.size(), format, copy);
    va_end(copy);
    out.assign(scratch.data(), size_t(n));
    return true;
}

template <class C> int LowerAscii(C c)
{
    return (c >= C('A') && c <= C('Z')) ? int(c - C('A') + C('a')) : int(c);
}

constexpr int kCompareError = 0x7fffffff; // the platform's value for a compare that could not be made

// Narrow characters compare as unsigned bytes.
int Folded(char c)
{
    // The cast keeps bytes from 0x80 up positive, so they sort after ASCII even where char is
    // signed.
    return LowerAscii(static_cast<unsigned char>(c));
}

int Folded(wchar_t c)
{
    return LowerAscii(c);
}

// Returns the difference of the first unequal folded characters: "B" against "a" gives 98 - 97 =
// 1. Folding goes to lower case, which puts '_' (95) before the letters.
template <class C> int CompareNoCase(const C* a, const C* b)
{
    if (!a || !b)
    {
        errno = EINVAL;
        return kCompareError;
    }
    for (;; ++a, ++b)
    {
        int ca = Folded(*a), cb = Folded(*b);
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

template <class C> int CompareNoCase(const C* a, const C* b, size_t count)
{
    // A zero count compares equal before the pointers are looked at, so null is accepted then.
    if (count == 0)
        return 0;
    if (!a || !b)
    {
        errno = EINVAL;
        return kCompareError;
    }
    for (size_t i = 0; i < count; ++i)
    {
        int ca = Folded(a[i]), cb = Folded(b[i]);
        if (ca != cb || ca == 0)
            return ca - cb;
    }
    return 0;
}

// malloc'ed copy with the terminator.
template <class C> C* DuplicateText(const C* s)
{
    if (!s)
        return nullptr;
    size_t n = std::char_traits<C>::length(s) + 1;
    // The block comes from malloc, so the caller releases it with free. A null result means a null
    // source or no memory.
    C* copy = static_cast<C*>(malloc(n * sizeof(C)));
    if (copy)
        memcpy(copy, s, n * sizeof(C));
    return copy;
}

// Whole-string form of Append: passing the exact length of src makes text that does not fit fail
// with ERANGE instead of being cut. The null check must come first, as length() reads src.
template <class C> errno_t AppendAll(C* dest, size_t size, const C* src)
{
    if (!dest || size == 0)
        return Fail<C>(nullptr, 0, EINVAL);
    if (!src)
        return Fail(dest, size, EINVAL);
    return Append(dest, size, src, std::char_traits<C>::length(src));
}

// The older _vsnprintf form: at most count characters, terminated only when the output is shorter.
template <class C> int FormatUnterminated(C* buf, size_t count, const C* format, va_list args)
{
    if (!format)
    {
        errno = EINVAL;
        return -1;
    }
    std::basic_string<C> full;
    if (!FormatWhole(full, format, args))
    {
        errno = EINVAL;
        return -1;
    }
    // Without a buffer, count 0 asks for the length of the text; any other count is an error.
    if (!buf)
        return count == 0 ? int(full.size()) : -1;
    size_t n = full.size() < count ? full.size() : count;
    for (size_t i = 0; i < n; ++i)
        buf[i] = full[i];
    // With count 4, "abc" is terminated and returns 3, "abcd" fills the buffer without a
    // terminator and returns 4, and "abcde" stores "abcd" and returns -1.
    if (full.size() < count)
        buf[n] = C(0);
    return full.size() <= count ? int(full.size()) : -1;
}

// Digits come out lowest first and are reversed into buf: 42 with negative set is collected as
// "24-" and stored as "-42", which needs a size of 4. A smaller buffer gives ERANGE and an empty
// text.
errno_t UnsignedToText(unsigned long long value, bool negative, char* buf, size_t size, int radix)
{
    if (!buf || size == 0)
        return Fail<char>(nullptr, 0, EINVAL);
    if (radix < 2 || radix > 36)
        return Fail(buf, size, EINVAL);
    // Radix 2 is the longest case: 64 digits for a 64-bit value, plus room for a sign.
    char digits[72];
    size_t n = 0;
    // The test stands at the end so that 0 still yields one digit.
    do
    {
        int d = int(value % unsigned(radix));
        digits[n++] = char(d < 10 ? '0' + d : 'a' + d - 10);
        value /= unsigned(radix);
    } while (value != 0);
    if (negative)
        digits[n++] = '-';
    if (n + 1 > size)
        return Fail(buf, size, ERANGE);
    for (size_t i = 0; i < n; ++i)
        buf[i] = digits[n - 1 - i];
    buf[n] = '\0';
    return 0;
}

// Accepts a code page without choosing a decoder: both conversion functions below treat each
// accepted page as UTF-8.
bool KnownCodePage(UINT codePage)
{
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_MACCP || codePage == CP_THREAD_ACP ||
           codePage == CP_UTF8;
}

// Decodes one UTF-8 character at s[i]. On invalid input returns false and advances past the longest valid
// prefix of a sequence (at least one byte), so each broken sequence yields one replacement character.
bool DecodeUtf8(const unsigned char* s, size_t n, size_t& i, uint32_t& cp)
{
    unsigned char b0 = s[i];
    if (b0 < 0x80)
    {
        cp = b0;
        ++i;
        return true;
    }
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the first continuation byte
    if (b0 >= 0xC2 && b0 <= 0xDF)
    {
        need = 1;
        cp = b0 & 0x1Fu;
    }
    else if (b0 >= 0xE0 && b0 <= 0xEF)
    {
        need = 2;
        cp = b0 & 0x0Fu;
        if (b0 == 0xE0)
            lo = 0xA0; // no overlong forms
        else if (b0 == 0xED)
            hi = 0x9F; // no surrogates
    }
    else if (b0 >= 0xF0 && b0 <= 0xF4)
    {
        need = 3;
        cp = b0 & 0x07u;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    }
    else
    {
        // A stray continuation byte, C0, C1 or anything from F5 up cannot start a character; that
        // one byte is skipped.
        ++i;
        return false;
    }
    // Each continuation byte adds six bits: for E2 82 AC, cp goes from 2 to 0x82 to 0x20AC.
    for (size_t k = 1; k <= need; ++k)
    {
        if (i + k >= n)
        {
            i += k;
            return false;
        }
        unsigned char b = s[i + k];
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h)
        {
            // i stops at the offending byte, not behind it: in E2 41 the E2 fails, and the 41 is
            // then decoded as A.
            i += k;
            return false;
        }
        cp = (cp << 6) | (b & 0x3Fu);
    }
    i += need + 1;
    return true;
}

// Needs room for 4 bytes in out, adds no terminator and returns the number of bytes used; 0x20AC
// gives E2 82 AC. It does not check cp, so surrogates and values above 0x10FFFF must be replaced
// before the call.
size_t EncodeUtf8(uint32_t cp, char* out)
{
    if (cp < 0x80)
    {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800)
    {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000)
    {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}
} // namespace

// ---- narrow ---------------------------------------------------------------------------------------------------

errno_t strcpy_s(char* dest, size_t size, const char* src)
{
    return CopyBounded(dest, size, src);
}

errno_t strncpy_s(char* dest, size_t size, const char* src, size_t count)
{
    return CopyCounted(dest, size, src, count);
}

errno_t strcat_s(char* dest, size_t size, const char* src)
{
    return AppendAll(dest, size, src);
}

errno_t strncat_s(char* dest, size_t size, const char* src, size_t count)
{
    return Append(dest, size, src, count);
}

// Formats straight into buf and keeps the result only if all of it fits; otherwise buf is emptied
// and the result is -1. Size 4 takes "abc" and refuses "abcd".
int vsprintf_s(char* buf, size_t size, const char* format, va_list args)
{
    // Fail tolerates a null buf and a zero size, so one branch serves all three bad arguments.
    if (!buf || size == 0 || !format)
    {
        Fail(buf, size, EINVAL);
        return -1;
    }
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(buf, size, format, copy);
    va_end(copy);
    if (n < 0)
    {
        Fail(buf, size, EINVAL);
        return -1;
    }
    if (size_t(n) >= size)
    {
        Fail(buf, size, ERANGE);
        return -1;
    }
    return n;
}

int sprintf_s(char* buf, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = vsprintf_s(buf, size, format, args);
    va_end(args);
    return result;
}

// Follows the same rules as PlaceFormatted without building the whole text: vsnprintf cuts and
// terminates by itself, and its return value tells whether anything was lost.
int _vsnprintf_s(char* buf, size_t size, size_t count, const char* format, va_list args)
{
    if (count == 0 && !buf && size == 0)
        return 0;
    if (!buf || size == 0 || !format)
    {
        Fail(buf, size, EINVAL);
        return -1;
    }
    size_t limit = count == _TRUNCATE ? size - 1 : (count < size ? count : size - 1);
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(buf, limit + 1, format, copy); // limit + 1 <= size: never past the buffer
    va_end(copy);
    if (n < 0)
    {
        Fail(buf, size, EINVAL);
        return -1;
    }
    if (size_t(n) <= limit)
        return n;
    if (count != _TRUNCATE && count >= size)
        Fail(buf, size, ERANGE); // asked for more than the buffer holds: nothing is kept
    return -1;
}

int _snprintf_s(char* buf, size_t size, size_t count, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = _vsnprintf_s(buf, size, count, format, args);
    va_end(args);
    return result;
}

int _vsnprintf(char* buf, size_t count, const char* format, va_list args)
{
    return FormatUnterminated(buf, count, format, args);
}

int _snprintf(char* buf, size_t count, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = _vsnprintf(buf, count, format, args);
    va_end(args);
    return result;
}

int _stricmp(const char* a, const char* b)
{
    return CompareNoCase(a, b);
}

int _strnicmp(const char* a, const char* b, size_t count)
{
    return CompareNoCase(a, b, count);
}

char* _strdup(const char* s)
{
    return DuplicateText(s);
}

char* _strlwr(char* s)
{
    // The test of p lets a null s pass straight through and come back as null.
    for (char* p = s; p && *p; ++p)
        *p = char(LowerAscii(static_cast<unsigned char>(*p)));
    return s;
}

char* _strupr(char* s)
{
    for (char* p = s; p && *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = char(*p - 'a' + 'A');
    return s;
}

errno_t _strlwr_s(char* s, size_t size)
{
    if (!s || size == 0)
        return Fail<char>(nullptr, 0, EINVAL);
    // Must precede the conversion, because _strlwr runs on until it meets a terminator.
    if (BoundedLength(s, size) == size)
        return Fail(s, size, EINVAL);
    _strlwr(s);
    return 0;
}

errno_t _strupr_s(char* s, size_t size)
{
    if (!s || size == 0)
        return Fail<char>(nullptr, 0, EINVAL);
    if (BoundedLength(s, size) == size)
        return Fail(s, size, EINVAL);
    _strupr(s);
    return 0;
}

// A minus sign appears for radix 10 alone. In other radixes a negative value is shown as its
// unsigned bit pattern, so -1 in radix 16 gives ffffffff with a 32-bit int.
errno_t _itoa_s(int value, char* buf, size_t size, int radix)
{
    bool negative = radix == 10 && value < 0;
    // Widened before it is negated, so the lowest int works too: -2147483648 becomes 2147483648,
    // which a 32-bit int could not hold.
    unsigned long long magnitude =
        negative ? 0ull - static_cast<unsigned long long>(static_cast<long long>(value)) : static_cast<unsigned>(value);
    return UnsignedToText(magnitude, negative, buf, size, radix);
}

// Follows _itoa_s, but the bit pattern is as wide as long: -1 in radix 16 has 16 digits where long
// has 64 bits.
errno_t _ltoa_s(long value, char* buf, size_t size, int radix)
{
    bool negative = radix == 10 && value < 0;
    unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(value)
                                            : static_cast<unsigned long long>(static_cast<unsigned long>(value));
    return UnsignedToText(magnitude, negative, buf, size, radix);
}

errno_t _ultoa_s(unsigned long value, char* buf, size_t size, int radix)
{
    return UnsignedToText(value, false, buf, size, radix);
}

// ---- wide -----------------------------------------------------------------------------------------------------

errno_t wcscpy_s(wchar_t* dest, size_t size, const wchar_t* src)
{
    return CopyBounded(dest, size, src);
}

errno_t wcsncpy_s(wchar_t* dest, size_t size, const wchar_t* src, size_t count)
{
    return CopyCounted(dest, size, src, count);
}

errno_t wcscat_s(wchar_t* dest, size_t size, const wchar_t* src)
{
    return AppendAll(dest, size, src);
}

errno_t wcsncat_s(wchar_t* dest, size_t size, const wchar_t* src, size_t count)
{
    return Append(dest, size, src, count);
}

// Builds the whole text first, so that a result too long for buf (ERANGE) can be told apart from a
// format that failed (EINVAL).
int vswprintf_s(wchar_t* buf, size_t size, const wchar_t* format, va_list args)
{
    if (!buf || size == 0 || !format)
    {
        Fail(buf, size, EINVAL);
        return -1;
    }
    std::wstring full;
    if (!FormatWhole(full, format, args))
    {
        Fail(buf, size, EINVAL);
        return -1;
    }
    if (full.size() >= size)
    {
        Fail(buf, size, ERANGE);
        return -1;
    }
    for (size_t i = 0; i < full.size(); ++i)
        buf[i] = full[i];
    buf[full.size()] = L'\0';
    return int(full.size());
}

int swprintf_s(wchar_t* buf, size_t size, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = vswprintf_s(buf, size, format, args);
    va_end(args);
    return result;
}

int _vsnwprintf_s(wchar_t* buf, size_t size, size_t count, const wchar_t* format, va_list args)
{
    if (count == 0 && !buf && size == 0)
        return 0;
    if (!buf || size == 0 || !format)
    {
        Fail(buf, size, EINVAL);
        return -1;
    }
    std::wstring full;
    if (!FormatWhole(full, format, args))
    {
        Fail(buf, size, EINVAL);
        return -1;
    }
    // The checks above ensure what PlaceFormatted relies on: a non-null buf and a size of at least
    // 1.
    return PlaceFormatted(buf, size, count, full);
}

int _snwprintf_s(wchar_t* buf, size_t size, size_t count, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = _vsnwprintf_s(buf, size, count, format, args);
    va_end(args);
    return result;
}

int _vsnwprintf(wchar_t* buf, size_t count, const wchar_t* format, va_list args)
{
    return FormatUnterminated(buf, count, format, args);
}

int _snwprintf(wchar_t* buf, size_t count, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = _vsnwprintf(buf, count, format, args);
    va_end(args);
    return result;
}

int _wcsicmp(const wchar_t* a, const wchar_t* b)
{
    return CompareNoCase(a, b);
}

int _wcsnicmp(const wchar_t* a, const wchar_t* b, size_t count)
{
    return CompareNoCase(a, b, count);
}

wchar_t* _wcsdup(const wchar_t* s)
{
    return DuplicateText(s);
}

// ---- conversion -----------------------------------------------------------------------------------------------

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLength, LPWSTR dst, int dstSize)
{
    // A srcLength of -1 stands for a terminated source; other negative values, a zero length and a
    // dstSize without dst are refused.
    if (!KnownCodePage(codePage) || !src || srcLength == 0 || srcLength < -1 || dstSize < 0 || (dstSize > 0 && !dst))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(src);
    // With -1 the terminator is converted and counted too; with an explicit length none is added.
    // "A" therefore gives 2 in the first case and 1 in the second.
    size_t n = srcLength == -1 ? strlen(src) + 1 : size_t(srcLength);
    size_t written = 0;
    bool tooSmall = false;
    // DecodeUtf8 advances i on success and on failure, so the loop ends without a step of its own.
    for (size_t i = 0; i < n;)
    {
        uint32_t cp = 0;
        if (!DecodeUtf8(bytes, n, i, cp))
        {
            if (flags & MB_ERR_INVALID_CHARS)
            {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            cp = 0xFFFD;
        }
        // With dstSize 0 nothing is stored and the loop merely counts, which gives the caller the
        // size for a second call.
        if (dstSize > 0)
        {
            if (written >= size_t(dstSize))
            {
                tooSmall = true;
                break;
            }
            // Each character takes one wchar_t and no surrogate pair is written, so characters
            // above U+FFFF rely on a 32-bit wchar_t.
            dst[written] = wchar_t(cp);
        }
        ++written;
    }
    // dst keeps what was stored up to here; the result 0 is the sign that it is incomplete.
    if (tooSmall)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (written > size_t(INT_MAX))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return int(written);
}

// Converts in the other direction, with the same rules for a srcLength of -1, for explicit lengths
// and for the counting call with dstSize 0.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLength, LPSTR dst, int dstSize,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar)
{
    if (!KnownCodePage(codePage) || !src || srcLength == 0 || srcLength < -1 || dstSize < 0 || (dstSize > 0 && !dst))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (usedDefaultChar)
        *usedDefaultChar = FALSE;
    size_t n = srcLength == -1 ? wcslen(src) + 1 : size_t(srcLength);
    size_t written = 0;
    for (size_t i = 0; i < n;)
    {
        uint32_t cp = static_cast<uint32_t>(src[i]);
        ++i;
        // A high surrogate followed by a low one is joined: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600. One without its partner stays as it is and falls into the range check
        // below.
        if (cp >= 0xD800 && cp <= 0xDBFF && i < n)
        {
            uint32_t low = static_cast<uint32_t>(src[i]);
            if (low >= 0xDC00 && low <= 0xDFFF)
            {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        {
            if (flags & WC_ERR_INVALID_CHARS)
            {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            cp = 0xFFFD;
        }
        char encoded[4];
        size_t len = EncodeUtf8(cp, encoded);
        if (dstSize > 0)
        {
            // Tested for the whole sequence before storing, so dst does not end in half a
            // character.
            if (written + len > size_t(dstSize))
            {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            for (size_t k = 0; k < len; ++k)
                dst[written + k] = encoded[k];
        }
        written += len;
        // Checked in each round, since one character can add up to 4 bytes and the result has to
        // fit an int.
        if (written > size_t(INT_MAX))
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    return int(written);
}
