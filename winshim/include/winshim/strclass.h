// CString: the narrow-character text value of the compatibility layer.
//
// A value type (copies are independent) over std::string, so a text may also hold zero bytes when it is given
// a length; the C-string operations (compares, Find, Tokenize, ReleaseBuffer without a length) stop at the
// first zero byte, as on the original platform.
//
// Differences from the obvious reading, all so that a wrong index or a bad format cannot corrupt memory:
// - GetAt, operator[] and SetAt check the index and throw std::out_of_range outside the text (GetAt and
//   operator[] accept GetLength() and give the terminator).
// - Left, Mid and Right clamp their counts to the text; a start past the end gives an empty text.
// - Format never overruns: the text is measured first. A format that fails (an encoding error) leaves the text
//   empty (AppendFormat: unchanged). The argument texts may be the text being formatted.
// - Pass a CString to a printf-style function as (LPCTSTR)s or s.GetString(); the format check rejects the
//   object itself.
#pragma once
#include "winshim/types.h"

#include <cstdarg>
#include <string>

#define WINSHIM_FORMAT_METHOD(fmt, args) __attribute__((format(printf, fmt, args)))

class WINSHIM_API CString
{
public:
    CString() = default;
    CString(const CString& other) = default;
    CString(CString&& other) noexcept = default;
    CString(LPCTSTR text);             // null: empty
    CString(LPCTSTR text, int length); // length chars of text (clamped at 0); null text: empty
    CString(TCHAR ch, int repeat = 1);
    ~CString() = default;

    CString& operator=(const CString& other) = default;
    CString& operator=(CString&& other) noexcept = default;
    CString& operator=(LPCTSTR text);
    CString& operator=(TCHAR ch);

    // ---- size and characters ----
    int GetLength() const
    {
        return int(m_s.size());
    }
    bool IsEmpty() const
    {
        return m_s.empty();
    }
    void Empty()
    {
        m_s.clear();
    }
    LPCTSTR GetString() const
    {
        return m_s.c_str();
    }
    operator LPCTSTR() const
    {
        return m_s.c_str();
    }
    TCHAR GetAt(int index) const; // 0 <= index <= GetLength(), else std::out_of_range
    TCHAR operator[](int index) const
    {
        return GetAt(index);
    }
    void SetAt(int index, TCHAR ch); // 0 <= index < GetLength(), else std::out_of_range

    // ---- direct buffer access ----
    // A writable buffer of at least minLength characters plus the terminator, holding the current text. Write
    // into it, then call ReleaseBuffer before any other member.
    LPTSTR GetBuffer(int minLength);
    LPTSTR GetBuffer()
    {
        return GetBuffer(0);
    }
    // The text becomes exactly length characters (new ones are zero bytes); a buffer of length + 1.
    LPTSTR GetBufferSetLength(int length);
    // Ends direct access: newLength -1 takes the text up to its first zero byte, never past the buffer;
    // any other length is clamped to the buffer.
    void ReleaseBuffer(int newLength = -1);

    // ---- appending ----
    CString& operator+=(const CString& text);
    CString& operator+=(LPCTSTR text);
    CString& operator+=(TCHAR ch);
    CString& operator+=(int) = delete;     // a number is not a character: use AppendFormat
    void Append(LPCTSTR text, int length); // length chars of text (clamped at 0)
    void AppendChar(TCHAR ch)
    {
        m_s.push_back(ch);
    }

    // ---- compares: the sign of the difference of the first differing character (unsigned) ----
    int Compare(LPCTSTR text) const;
    int CompareNoCase(LPCTSTR text) const; // ASCII letters compared as lower case

    // ---- searches: the index found, or -1 ----
    int Find(TCHAR ch, int start = 0) const;
    int Find(LPCTSTR text, int start = 0) const; // an empty text is found at start (when start <= length)
    int ReverseFind(TCHAR ch) const;
    int FindOneOf(LPCTSTR chars) const;

    // ---- parts ----
    CString Left(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Right(int count) const;
    // The next token from start, skipping leading delimiters; start moves past the token's delimiter. At the
    // end: an empty text and start = -1. Without delimiters the rest of the text is one token.
    CString Tokenize(LPCTSTR delimiters, int& start) const;

    // ---- changes in place ----
    CString& MakeUpper(); // ASCII letters only; other bytes (UTF-8) are kept
    CString& MakeLower();
    CString& Trim(); // white space: blank, \t, \n, \v, \f, \r
    CString& Trim(TCHAR ch);
    CString& Trim(LPCTSTR chars);
    CString& TrimLeft();
    CString& TrimLeft(TCHAR ch);
    CString& TrimLeft(LPCTSTR chars);
    CString& TrimRight();
    CString& TrimRight(TCHAR ch);
    CString& TrimRight(LPCTSTR chars);
    int Replace(TCHAR oldChar, TCHAR newChar);     // the number replaced
    int Replace(LPCTSTR oldText, LPCTSTR newText); // non-overlapping, left to right; empty oldText: 0
    int Remove(TCHAR ch);                          // the number removed
    int Insert(int index, TCHAR ch);               // index clamped to the text; the new length
    int Insert(int index, LPCTSTR text);
    int Delete(int index, int count = 1); // the part inside the text is deleted; the new length

    // ---- formatting (printf rules) ----
    void Format(LPCTSTR format, ...) WINSHIM_FORMAT_METHOD(2, 3);
    void FormatV(LPCTSTR format, va_list args) WINSHIM_FORMAT_METHOD(2, 0);
    void AppendFormat(LPCTSTR format, ...) WINSHIM_FORMAT_METHOD(2, 3);
    void AppendFormatV(LPCTSTR format, va_list args) WINSHIM_FORMAT_METHOD(2, 0);

private:
    std::string m_s;
};

// ---- concatenation ----
inline CString operator+(const CString& a, const CString& b)
{
    CString r(a);
    r += b;
    return r;
}
inline CString operator+(const CString& a, LPCTSTR b)
{
    CString r(a);
    r += b;
    return r;
}
inline CString operator+(LPCTSTR a, const CString& b)
{
    CString r(a);
    r += b;
    return r;
}
inline CString operator+(const CString& a, TCHAR b)
{
    CString r(a);
    r += b;
    return r;
}
inline CString operator+(TCHAR a, const CString& b)
{
    CString r(a);
    r += b;
    return r;
}
// s + 1 would otherwise append the character 1 where pointer arithmetic on the text was meant.
CString operator+(const CString& a, int b) = delete;
CString operator+(int a, const CString& b) = delete;

// ---- comparison (as Compare) ----
#define WINSHIM_CSTRING_COMPARE(op)                                                                                    \
    inline bool operator op(const CString& a, const CString& b)                                                        \
    {                                                                                                                  \
        return a.Compare(b) op 0;                                                                                      \
    }                                                                                                                  \
    inline bool operator op(const CString& a, LPCTSTR b)                                                               \
    {                                                                                                                  \
        return a.Compare(b) op 0;                                                                                      \
    }                                                                                                                  \
    inline bool operator op(LPCTSTR a, const CString& b)                                                               \
    {                                                                                                                  \
        return 0 op b.Compare(a);                                                                                      \
    }
WINSHIM_CSTRING_COMPARE(==)
WINSHIM_CSTRING_COMPARE(!=)
WINSHIM_CSTRING_COMPARE(<)
WINSHIM_CSTRING_COMPARE(>)
WINSHIM_CSTRING_COMPARE(<=)
WINSHIM_CSTRING_COMPARE(>=)
#undef WINSHIM_CSTRING_COMPARE
