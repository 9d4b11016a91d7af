// CString of the compatibility layer (see winshim/strclass.h).
#include "winshim/strclass.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace
{
// Builds a narrow-character string with a mutable, index-based interface on one std::string, m_s.
// Text pointers pass through OrEmpty or an explicit null test, so null input acts as empty text or
// as nothing to do. Searches turn npos into -1, and the extractors Left, Right and Tokenize hand
// their ranges to Mid, which clamps them. Formatting builds its text apart from m_s and stores it
// afterwards. GetBuffer hands out m_s's own storage, and ReleaseBuffer must follow to bring the
// length back in line with what was written there.
const char kWhiteSpace[] = " \t\n\v\f\r";

const char* OrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

// Changes a to z alone, whatever the locale; bytes above 0x7F pass through, so UTF-8 sequences
// survive MakeUpper.
char UpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

int Sign(int value)
{
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

// Appends the formatted text to out; false (out unchanged) when the format fails.
bool AppendFormatted(std::string& out, const char* format, va_list args)
{
    if (format == nullptr)
        return false;
    char small[256];
    va_list measure;
    // vsnprintf uses up the va_list it gets, so each pass works on its own copy and args stays
    // usable for the second one.
    va_copy(measure, args);
    int needed = std::vsnprintf(small, sizeof(small), format, measure);
    va_end(measure);
    if (needed < 0)
        return false;
    // The reported length excludes the terminator: 255 still fits the 256-byte buffer, while 256
    // was cut and takes the second pass.
    if (size_t(needed) < sizeof(small))
    {
        out.append(small, size_t(needed));
        return true;
    }
    // Too long for the small buffer: format again into room of exactly the measured size.
    std::string text(size_t(needed), '\0');
    va_list again;
    va_copy(again, args);
    // The extra 1 lets the terminator land on the string's own one at text[size()].
    int written = std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    if (written != needed)
        return false;
    out += text;
    return true;
}
} // namespace

CString::CString(LPCTSTR text) : m_s(OrEmpty(text))
{
}

CString::CString(LPCTSTR text, int length)
{
    if (text != nullptr && length > 0)
        m_s.assign(text, size_t(length));
}

CString::CString(TCHAR ch, int repeat)
{
    if (repeat > 0)
        m_s.assign(size_t(repeat), ch);
}

CString& CString::operator=(LPCTSTR text)
{
    m_s = OrEmpty(text); // std::string copes with text pointing into m_s
    return *this;
}

CString& CString::operator=(TCHAR ch)
{
    m_s.assign(1, ch);
    return *this;
}

// index == GetLength() is accepted and yields the terminator, so a loop may read until it meets 0;
// SetAt refuses that position.
TCHAR CString::GetAt(int index) const
{
    if (index < 0 || index > GetLength())
        throw std::out_of_range("CString::GetAt: index outside the text");
    return m_s.c_str()[index];
}

void CString::SetAt(int index, TCHAR ch)
{
    if (index < 0 || index >= GetLength())
        throw std::out_of_range("CString::SetAt: index outside the text");
    m_s[size_t(index)] = ch;
}

// Grows the text but does not shorten it. Added characters are zero and count toward the length
// until ReleaseBuffer trims them. The pointer is lost with the next change that reallocates m_s.
LPTSTR CString::GetBuffer(int minLength)
{
    if (minLength > GetLength())
        m_s.resize(size_t(minLength));
    // std::string keeps a terminator at [size()], so minLength characters plus a terminator fit.
    return &m_s[0];
}

LPTSTR CString::GetBufferSetLength(int length)
{
    m_s.resize(length > 0 ? size_t(length) : 0);
    return &m_s[0];
}

// A negative newLength means measuring up to the first zero byte: after GetBuffer(10) on an empty
// text and writing "abc", the length falls from 10 to 3. A newLength beyond the current size
// changes nothing.
void CString::ReleaseBuffer(int newLength)
{
    size_t length = newLength < 0 ? strnlen(m_s.data(), m_s.size()) : size_t(newLength);
    if (length < m_s.size())
        m_s.resize(length);
}

CString& CString::operator+=(const CString& text)
{
    m_s += text.m_s;
    return *this;
}

CString& CString::operator+=(LPCTSTR text)
{
    m_s += OrEmpty(text);
    return *this;
}

CString& CString::operator+=(TCHAR ch)
{
    m_s.push_back(ch);
    return *this;
}

void CString::Append(LPCTSTR text, int length)
{
    if (text != nullptr && length > 0)
        m_s.append(text, size_t(length));
}

int CString::Compare(LPCTSTR text) const
{
    // strcmp stops at the first zero byte, so text after an embedded zero takes no part.
    return Sign(std::strcmp(m_s.c_str(), OrEmpty(text)));
}

// Folds both sides to lower case and orders them as unsigned bytes, so a byte such as 0xE9 sorts
// after the ASCII letters.
int CString::CompareNoCase(LPCTSTR text) const
{
    const unsigned char* a = reinterpret_cast<const unsigned char*>(m_s.c_str());
    const unsigned char* b = reinterpret_cast<const unsigned char*>(OrEmpty(text));
    for (;; ++a, ++b)
    {
        unsigned char la = (unsigned char)LowerAscii(char(*a)), lb = (unsigned char)LowerAscii(char(*b));
        if (la != lb)
            return la < lb ? -1 : 1;
        if (la == 0)
            return 0;
    }
}

int CString::Find(TCHAR ch, int start) const
{
    if (start < 0 || start >= GetLength())
        return -1;
    size_t at = m_s.find(ch, size_t(start));
    return at == std::string::npos ? -1 : int(at);
}

int CString::Find(LPCTSTR text, int start) const
{
    // start == GetLength() is allowed here, unlike in the character search: Find("", 3) on "abc"
    // gives 3.
    if (text == nullptr || start < 0 || start > GetLength())
        return -1;
    size_t at = m_s.find(text, size_t(start));
    return at == std::string::npos ? -1 : int(at);
}

int CString::ReverseFind(TCHAR ch) const
{
    size_t at = m_s.rfind(ch);
    return at == std::string::npos ? -1 : int(at);
}

int CString::FindOneOf(LPCTSTR chars) const
{
    if (chars == nullptr || *chars == '\0')
        return -1;
    size_t at = m_s.find_first_of(chars);
    return at == std::string::npos ? -1 : int(at);
}

CString CString::Left(int count) const
{
    return Mid(0, count);
}

CString CString::Mid(int first) const
{
    return Mid(first, GetLength());
}

// A negative first moves to 0 without shortening count: Mid(-2, 3) on "abcdef" gives "abc".
CString CString::Mid(int first, int count) const
{
    if (first < 0)
        first = 0;
    if (count <= 0 || first >= GetLength())
        return CString();
    CString part;
    part.m_s = m_s.substr(size_t(first), size_t(count)); // substr clamps the count to the text
    return part;
}

CString CString::Right(int count) const
{
    if (count <= 0)
        return CString();
    int first = count >= GetLength() ? 0 : GetLength() - count;
    return Mid(first, count);
}

// Returns the next run of non-delimiters and moves start behind the delimiter that ended it; empty
// tokens are skipped. "a,,b" with "," gives "a" with start 2, then "b" with start 5, and the next
// call sets start to -1, which marks the end.
CString CString::Tokenize(LPCTSTR delimiters, int& start) const
{
    if (start < 0 || start >= GetLength())
    {
        start = -1;
        return CString();
    }
    if (delimiters == nullptr || *delimiters == '\0')
    {
        CString rest = Mid(start);
        start = GetLength();
        return rest;
    }
    size_t from = m_s.find_first_not_of(delimiters, size_t(start));
    if (from == std::string::npos)
    {
        start = -1;
        return CString();
    }
    size_t to = m_s.find_first_of(delimiters, from);
    if (to == std::string::npos)
        to = m_s.size();
    start = int(to) + 1;
    return Mid(int(from), int(to - from));
}

CString& CString::MakeUpper()
{
    for (char& c : m_s)
        c = UpperAscii(c);
    return *this;
}

CString& CString::MakeLower()
{
    for (char& c : m_s)
        c = LowerAscii(c);
    return *this;
}

CString& CString::Trim()
{
    // Cutting the right end first leaves fewer characters for TrimLeft to move.
    return TrimRight().TrimLeft();
}

CString& CString::Trim(TCHAR ch)
{
    return TrimRight(ch).TrimLeft(ch);
}

CString& CString::Trim(LPCTSTR chars)
{
    return TrimRight(chars).TrimLeft(chars);
}

CString& CString::TrimLeft()
{
    return TrimLeft(kWhiteSpace);
}

CString& CString::TrimLeft(TCHAR ch)
{
    const char chars[2] = {ch, '\0'};
    return ch == '\0' ? *this : TrimLeft(chars);
}

CString& CString::TrimLeft(LPCTSTR chars)
{
    if (chars == nullptr || *chars == '\0')
        return *this;
    size_t first = m_s.find_first_not_of(chars);
    // npos means that the whole text consists of trimmed characters, so all of it goes.
    m_s.erase(0, first == std::string::npos ? m_s.size() : first);
    return *this;
}

CString& CString::TrimRight()
{
    return TrimRight(kWhiteSpace);
}

CString& CString::TrimRight(TCHAR ch)
{
    const char chars[2] = {ch, '\0'};
    return ch == '\0' ? *this : TrimRight(chars);
}

CString& CString::TrimRight(LPCTSTR chars)
{
    if (chars == nullptr || *chars == '\0')
        return *this;
    size_t last = m_s.find_last_not_of(chars);
    m_s.erase(last == std::string::npos ? 0 : last + 1);
    return *this;
}

int CString::Replace(TCHAR oldChar, TCHAR newChar)
{
    int count = 0;
    for (char& c : m_s)
        if (c == oldChar)
        {
            c = newChar;
            ++count;
        }
    return count;
}

int CString::Replace(LPCTSTR oldText, LPCTSTR newText)
{
    if (oldText == nullptr || *oldText == '\0')
        return 0;
    const std::string from(oldText), to(OrEmpty(newText)); // copies: either may point into this text
    std::string result;
    int count = 0;
    size_t pos = 0;
    // Resumes behind each match, so matches do not overlap and inserted text is not searched
    // again: replacing "aa" by "b" in "aaa" gives "ba" and a count of 1.
    for (size_t at; (at = m_s.find(from, pos)) != std::string::npos; pos = at + from.size())
    {
        result.append(m_s, pos, at - pos);
        result += to;
        ++count;
    }
    if (count > 0)
    {
        result.append(m_s, pos, std::string::npos);
        m_s.swap(result);
    }
    return count;
}

int CString::Remove(TCHAR ch)
{
    size_t before = m_s.size();
    size_t out = 0;
    // Compacts in place: out does not pass i, so no unread character is overwritten.
    for (size_t i = 0; i < before; ++i)
        if (m_s[i] != ch)
            m_s[out++] = m_s[i];
    m_s.resize(out);
    return int(before - out);
}

int CString::Insert(int index, TCHAR ch)
{
    const char text[2] = {ch, '\0'};
    if (index < 0)
        index = 0;
    if (index > GetLength())
        index = GetLength();
    m_s.insert(size_t(index), text, 1); // a zero byte can be inserted as well
    return GetLength();
}

int CString::Insert(int index, LPCTSTR text)
{
    if (index < 0)
        index = 0;
    if (index > GetLength())
        index = GetLength();
    // Copied first, because text may point into m_s, which the insertion shifts.
    const std::string copy(OrEmpty(text));
    m_s.insert(size_t(index), copy);
    return GetLength();
}

int CString::Delete(int index, int count)
{
    if (index < 0)
        index = 0;
    if (count > 0 && index < GetLength())
        m_s.erase(size_t(index), size_t(count)); // erase clamps the count to the text
    return GetLength();
}

void CString::Format(LPCTSTR format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

// A failed format leaves the text empty, whereas AppendFormatV then leaves it as it was.
void CString::FormatV(LPCTSTR format, va_list args)
{
    std::string text; // the arguments may point into this text, so it is replaced only at the end
    if (!AppendFormatted(text, format, args))
        text.clear();
    m_s.swap(text);
}

void CString::AppendFormat(LPCTSTR format, ...)
{
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
}

void CString::AppendFormatV(LPCTSTR format, va_list args)
{
    std::string text;
    if (AppendFormatted(text, format, args))
        m_s += text;
}
