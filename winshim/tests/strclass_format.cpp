// CString formatting, tokenizing and direct buffer access: long results, arguments taken from the text being
// formatted, and buffers that are never read or written past their size (ASan checks the latter).
#include "winshim/strclass.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

TEST(CStringFormat, FormatsTextsOfEveryLength)
{
    // Around the sizes where a formatter's first guess of the room tends to sit.
    for (size_t length : {0, 1, 252, 253, 254, 255, 256, 4093, 100000})
    {
        SCOPED_TRACE(length);
        const std::string body(length, 'x');
        CString s("old");
        s.Format("[%s]%d", body.c_str(), 7);
        EXPECT_EQ(s.GetLength(), int(length) + 3);
        EXPECT_EQ(std::string(s), "[" + body + "]7");
    }
}

namespace
{
// Formats through FormatV, as a printf-style function of a caller does.
CString Fmt(const char* format, ...) WINSHIM_FORMAT_METHOD(1, 2);
CString Fmt(const char* format, ...)
{
    CString s("old");
    va_list args;
    va_start(args, format);
    s.FormatV(format, args);
    va_end(args);
    return s;
}
} // namespace

TEST(CStringFormat, ConversionsAsPrintf)
{
    struct Case
    {
        const char* name;
        CString s;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"numbers", Fmt("%d|%5d|%-3d|%x|%05.1f", -12, 42, 7, 255u, 3.14159), "-12|   42|7  |ff|003.1"},
        {"text_and_char", Fmt("%s=%c", "key", 'v'), "key=v"},
        {"percent", Fmt("100%%"), "100%"},
        {"empty_format", Fmt("%s", ""), ""},
        {"wide_field", Fmt("%300d", 1), std::string(299, ' ') + "1"},
        {"long_long", Fmt("%lld", -9000000000LL), "-9000000000"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::string(c.s), c.expected);
    }
}

TEST(CStringFormat, ArgumentsMayBeTheTextItself)
{
    CString s("abc");
    s.Format("<%s|%s>", s.GetString(), static_cast<LPCTSTR>(s));
    EXPECT_STREQ(s, "<abc|abc>");
    const std::string longText(1000, 'q');
    s = longText.c_str();
    s.Format("%s%s", s.GetString(), s.GetString());
    EXPECT_EQ(s.GetLength(), 2000);
    s.AppendFormat("%s", s.GetString());
    EXPECT_EQ(s.GetLength(), 4000);
}

TEST(CStringFormat, AppendFormatAddsToTheText)
{
    CString s("n=");
    s.AppendFormat("%d", 5);
    s.AppendFormat(",%s", "six");
    EXPECT_STREQ(s, "n=5,six");
    const std::string body(600, 'y');
    s.AppendFormat("%s", body.c_str());
    EXPECT_EQ(s.GetLength(), 7 + 600);
    EXPECT_EQ(s.Left(7), "n=5,six");
}

TEST(CStringFormat, Tokenize)
{
    struct Case
    {
        const char* text;
        const char* delimiters;
        std::vector<std::string> tokens;
    };
    const std::vector<Case> cases = {
        {"a,b,,c", ",", {"a", "b", "c"}},
        {",,lead and trail,,", ",", {"lead and trail"}},
        {"x=1; y=2", "; =", {"x", "1", "y", "2"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"whole", "", {"whole"}}, // no delimiters: the rest is one token
        {"whole", nullptr, {"whole"}},
        {"nodelims", ",", {"nodelims"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.text) + " by " + (c.delimiters ? c.delimiters : "(null)"));
        const CString s(c.text);
        std::vector<std::string> tokens;
        int start = 0;
        for (int guard = 0; guard < 20; ++guard)
        {
            CString token = s.Tokenize(c.delimiters, start);
            if (start == -1)
            {
                EXPECT_TRUE(token.IsEmpty());
                break;
            }
            tokens.push_back(std::string(token));
        }
        EXPECT_EQ(start, -1) << "the loop must end";
        EXPECT_EQ(tokens, c.tokens);
    }
    int start = -5;
    EXPECT_TRUE(CString("a").Tokenize(",", start).IsEmpty());
    EXPECT_EQ(start, -1);
    start = 100;
    EXPECT_TRUE(CString("a").Tokenize(",", start).IsEmpty());
    EXPECT_EQ(start, -1);
}

TEST(CStringFormat, DirectBufferAccess)
{
    CString s("keep");
    // A buffer smaller than the text still holds the text.
    EXPECT_STREQ(s.GetBuffer(2), "keep");
    s.ReleaseBuffer();
    EXPECT_STREQ(s, "keep");

    // Room for 8 characters and the terminator.
    std::snprintf(s.GetBuffer(8), 9, "%08d", 1234);
    s.ReleaseBuffer();
    EXPECT_STREQ(s, "00001234");
    EXPECT_EQ(s.GetLength(), 8);

    // An explicit length cuts; one beyond the buffer is clamped to it.
    std::strcpy(s.GetBuffer(10), "0123456789");
    s.ReleaseBuffer(4);
    EXPECT_STREQ(s, "0123");
    s.GetBuffer(6);
    s.ReleaseBuffer(100);
    EXPECT_EQ(s.GetLength(), 6); // the new room is zero bytes
    s.ReleaseBuffer();
    EXPECT_STREQ(s, "0123");

    // A buffer filled without a terminator is never read past its end.
    char* p = s.GetBufferSetLength(5);
    std::memcpy(p, "abcde", 5);
    s.ReleaseBuffer();
    EXPECT_STREQ(s, "abcde");
    EXPECT_EQ(s.GetLength(), 5);

    // A zero byte written into the buffer ends the text unless a length is given.
    p = s.GetBufferSetLength(3);
    std::memcpy(p, "a\0b", 3);
    s.ReleaseBuffer(3);
    EXPECT_EQ(s.GetLength(), 3);
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetLength(), 1);

    CString empty;
    EXPECT_EQ(empty.GetBuffer()[0], '\0');
    empty.ReleaseBuffer();
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_STREQ(empty.GetBufferSetLength(-3), "");
    empty.ReleaseBuffer();
    EXPECT_TRUE(empty.IsEmpty());
}
