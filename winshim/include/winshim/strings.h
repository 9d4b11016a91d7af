// Safe string functions, case-insensitive compares and narrow/wide text conversion of the compatibility layer.
//
// The bounded functions follow the original platform's rules: they never write past the size they are given,
// a result that does not fit leaves an empty string (or, with _TRUNCATE, a cut and terminated one), and
// failures are reported through the return value and errno instead of an invalid-parameter handler.
// TCHAR is narrow, so every _t name maps to the narrow function.
#pragma once
#include "winshim/types.h"

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

typedef int errno_t;

#ifndef _TRUNCATE
#define _TRUNCATE ((size_t)-1)
#endif
#ifndef STRUNCATE
#define STRUNCATE 80
#endif

#define WINSHIM_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// ---- narrow copies and concatenation ------------------------------------------------------------------------

// Copies src with its terminator. dest null or size 0: EINVAL. src null: dest emptied, EINVAL. src longer than
// size - 1: dest emptied, ERANGE.
WINSHIM_API errno_t strcpy_s(char* dest, size_t size, const char* src);
// Copies at most count characters of src and terminates. count _TRUNCATE: as much as fits, STRUNCATE when cut.
// Otherwise a copy that does not fit empties dest and gives ERANGE. src null with count 0 is an empty copy.
WINSHIM_API errno_t strncpy_s(char* dest, size_t size, const char* src, size_t count);
// Appends src. dest not terminated within size: dest emptied, EINVAL. Result too long: dest emptied, ERANGE.
WINSHIM_API errno_t strcat_s(char* dest, size_t size, const char* src);
// Appends at most count characters of src; _TRUNCATE as for strncpy_s.
WINSHIM_API errno_t strncat_s(char* dest, size_t size, const char* src, size_t count);

// ---- narrow formatting ----------------------------------------------------------------------------------------

// Formats into buf; the number of characters written without the terminator. Output that does not fit in
// size - 1 characters empties buf and gives -1 (errno ERANGE).
WINSHIM_API int sprintf_s(char* buf, size_t size, const char* format, ...) WINSHIM_PRINTF(3, 4);
WINSHIM_API int vsprintf_s(char* buf, size_t size, const char* format, va_list args) WINSHIM_PRINTF(3, 0);
// Writes at most count characters (count _TRUNCATE: as many as fit in size - 1) and always terminates. Returns
// the length written, or -1 when the output was cut. A count that does not fit in size with output longer than
// size - 1 empties buf and gives -1 (ERANGE).
WINSHIM_API int _snprintf_s(char* buf, size_t size, size_t count, const char* format, ...) WINSHIM_PRINTF(4, 5);
WINSHIM_API int _vsnprintf_s(char* buf, size_t size, size_t count, const char* format, va_list args)
    WINSHIM_PRINTF(4, 0);
// The older forms: write at most count characters and terminate only when the output is shorter than count;
// -1 when the output did not fit. Prefer the _s forms.
WINSHIM_API int _snprintf(char* buf, size_t count, const char* format, ...) WINSHIM_PRINTF(3, 4);
WINSHIM_API int _vsnprintf(char* buf, size_t count, const char* format, va_list args) WINSHIM_PRINTF(3, 0);

// ---- narrow compares, duplicates, numbers ---------------------------------------------------------------------

// Compare after converting both sides to lower case (ASCII), as the original platform orders them.
WINSHIM_API int _stricmp(const char* a, const char* b);
WINSHIM_API int _strnicmp(const char* a, const char* b, size_t count);
// malloc'ed copy (release with free); null for a null argument or when out of memory.
WINSHIM_API char* _strdup(const char* s);
// In-place case change (ASCII); returns s.
WINSHIM_API char* _strlwr(char* s);
WINSHIM_API char* _strupr(char* s);
WINSHIM_API errno_t _strlwr_s(char* s, size_t size);
WINSHIM_API errno_t _strupr_s(char* s, size_t size);
// value as text in radix 2..36 (negative values with a sign only in radix 10). Too small a buffer empties it
// and gives ERANGE; a bad radix or buffer gives EINVAL.
WINSHIM_API errno_t _itoa_s(int value, char* buf, size_t size, int radix);
WINSHIM_API errno_t _ltoa_s(long value, char* buf, size_t size, int radix);
WINSHIM_API errno_t _ultoa_s(unsigned long value, char* buf, size_t size, int radix);

// ---- wide counterparts -----------------------------------------------------------------------------------------

WINSHIM_API errno_t wcscpy_s(wchar_t* dest, size_t size, const wchar_t* src);
WINSHIM_API errno_t wcsncpy_s(wchar_t* dest, size_t size, const wchar_t* src, size_t count);
WINSHIM_API errno_t wcscat_s(wchar_t* dest, size_t size, const wchar_t* src);
WINSHIM_API errno_t wcsncat_s(wchar_t* dest, size_t size, const wchar_t* src, size_t count);
WINSHIM_API int swprintf_s(wchar_t* buf, size_t size, const wchar_t* format, ...);
WINSHIM_API int vswprintf_s(wchar_t* buf, size_t size, const wchar_t* format, va_list args);
WINSHIM_API int _snwprintf_s(wchar_t* buf, size_t size, size_t count, const wchar_t* format, ...);
WINSHIM_API int _vsnwprintf_s(wchar_t* buf, size_t size, size_t count, const wchar_t* format, va_list args);
WINSHIM_API int _snwprintf(wchar_t* buf, size_t count, const wchar_t* format, ...);
WINSHIM_API int _vsnwprintf(wchar_t* buf, size_t count, const wchar_t* format, va_list args);
WINSHIM_API int _wcsicmp(const wchar_t* a, const wchar_t* b);
WINSHIM_API int _wcsnicmp(const wchar_t* a, const wchar_t* b, size_t count);
WINSHIM_API wchar_t* _wcsdup(const wchar_t* s);

// ---- array forms: the size is taken from the array ------------------------------------------------------------

template <size_t N> inline errno_t strcpy_s(char (&dest)[N], const char* src)
{
    return strcpy_s(dest, N, src);
}
template <size_t N> inline errno_t strncpy_s(char (&dest)[N], const char* src, size_t count)
{
    return strncpy_s(dest, N, src, count);
}
template <size_t N> inline errno_t strcat_s(char (&dest)[N], const char* src)
{
    return strcat_s(dest, N, src);
}
template <size_t N> inline errno_t strncat_s(char (&dest)[N], const char* src, size_t count)
{
    return strncat_s(dest, N, src, count);
}
template <size_t N> inline int vsprintf_s(char (&buf)[N], const char* format, va_list args)
{
    return vsprintf_s(buf, N, format, args);
}
template <size_t N> inline int _vsnprintf_s(char (&buf)[N], size_t count, const char* format, va_list args)
{
    return _vsnprintf_s(buf, N, count, format, args);
}
template <size_t N> WINSHIM_PRINTF(2, 3) inline int sprintf_s(char (&buf)[N], const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = vsprintf_s(buf, N, format, args);
    va_end(args);
    return result;
}
template <size_t N> WINSHIM_PRINTF(3, 4) inline int _snprintf_s(char (&buf)[N], size_t count, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = _vsnprintf_s(buf, N, count, format, args);
    va_end(args);
    return result;
}
template <size_t N> inline errno_t _itoa_s(int value, char (&buf)[N], int radix)
{
    return _itoa_s(value, buf, N, radix);
}
template <size_t N> inline errno_t wcscpy_s(wchar_t (&dest)[N], const wchar_t* src)
{
    return wcscpy_s(dest, N, src);
}
template <size_t N> inline errno_t wcsncpy_s(wchar_t (&dest)[N], const wchar_t* src, size_t count)
{
    return wcsncpy_s(dest, N, src, count);
}
template <size_t N> inline errno_t wcscat_s(wchar_t (&dest)[N], const wchar_t* src)
{
    return wcscat_s(dest, N, src);
}
template <size_t N> inline int swprintf_s(wchar_t (&buf)[N], const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = vswprintf_s(buf, N, format, args);
    va_end(args);
    return result;
}
template <size_t N> inline int _snwprintf_s(wchar_t (&buf)[N], size_t count, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = _vsnwprintf_s(buf, N, count, format, args);
    va_end(args);
    return result;
}

// ---- TCHAR names (narrow) --------------------------------------------------------------------------------------

#define _tcscpy_s strcpy_s
#define _tcsncpy_s strncpy_s
#define _tcscat_s strcat_s
#define _tcsncat_s strncat_s
#define _stprintf_s sprintf_s
#define _vstprintf_s vsprintf_s
#define _sntprintf_s _snprintf_s
#define _vsntprintf_s _vsnprintf_s
#define _sntprintf _snprintf
#define _vsntprintf _vsnprintf
#define _vtsnprintf _vsnprintf
#define _tcsicmp _stricmp
#define _tcsnicmp _strnicmp
#define _tcsdup _strdup
#define _tcslwr _strlwr
#define _tcsupr _strupr
#define _itot_s _itoa_s
#define _ltot_s _ltoa_s
#define _tcslen strlen
#define _tcscmp strcmp
#define _tcsncmp strncmp
#define _tcscpy strcpy
#define _tcsncpy strncpy
#define _tcscat strcat
#define _tcschr strchr
#define _tcsrchr strrchr
#define _tcsstr strstr
#define _tcstok strtok
#define _tcstol strtol
#define _tcstoul strtoul
#define _tcstod strtod
#define _ttoi atoi
#define _tstoi atoi
#define _ttol atol
#define _tstol atol
#define _ttof atof
#define _tstof atof
#define _stprintf sprintf
#define _tprintf printf
#define _ftprintf fprintf
#define stricmp _stricmp
#define strnicmp _strnicmp

// ---- narrow/wide conversion ------------------------------------------------------------------------------------

// Code pages. The narrow text of this system is UTF-8 (file names and the locale on Linux), so the ANSI, OEM and
// thread code pages all convert as UTF-8; any other code page fails with ERROR_INVALID_PARAMETER.
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_NO_BEST_FIT_CHARS 0x00000400

#ifndef ERROR_NO_UNICODE_TRANSLATION
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#endif

// Converts src (srcLength bytes, or up to and including its terminator for -1) to wide characters.
// dstSize 0: returns the number of wide characters needed. Otherwise writes at most dstSize characters and
// returns how many were written, or 0 with ERROR_INSUFFICIENT_BUFFER when they do not all fit (what fits is
// written). Invalid UTF-8 becomes U+FFFD, or fails with ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS.
WINSHIM_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLength, LPWSTR dst, int dstSize);
// The reverse; a character is never split across the end of the buffer. Lone surrogates and values above
// U+10FFFF become U+FFFD (or fail under WC_ERR_INVALID_CHARS); a surrogate pair is joined. The default-character
// arguments are ignored (every code point has a UTF-8 form); *usedDefaultChar is set to FALSE when given.
WINSHIM_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLength, LPSTR dst, int dstSize,
                                    LPCSTR defaultChar, LPBOOL usedDefaultChar);
