// Ini-file reads and writes on real files: the original platform's results for found, missing and cut values,
// the lists, and writes that keep the rest of the file.
#include <windows.h>

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Write and Read go around the profile calls and handle raw bytes, so a test can set exact line
// endings and see exactly what a call left in the file. The members are initialised in declaration
// order: m_dir needs m_temp and m_file needs m_dir, so that order must stay. The ini file itself
// does not exist until a test or a profile call creates it.
class ProfileTest : public ::testing::Test
{
protected:
    void Write(const std::string& text)
    {
        // Binary mode keeps each \r\n as given. The stream closes on return, so the text is on
        // file before the next profile call opens it.
        std::ofstream out(m_file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::string Read() const
    {
        // A missing file reads as an empty string, not as an error.
        std::ifstream in(m_file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The file's path in the Windows form.
    std::string WinPath() const
    {
        return korvatest::Backslashed(m_file);
    }
    // Checks on each call that the returned count equals the text length without the terminator.
    // It suits single values only: a key list such as "path\0" returns 5, while the string built
    // from the buffer stops at 4.
    std::string Get(const char* section, const char* key, const char* def = "DEF")
    {
        char buf[256];
        const DWORD n = GetPrivateProfileString(section, key, def, buf, sizeof buf, m_file.c_str());
        EXPECT_EQ(n, std::string(buf).size());
        return buf;
    }

    korvatest::CTempFolder m_temp{"winshim-profile"};
    const fs::path m_dir = m_temp.Path();
    const std::string m_file = (m_dir / "test.ini").string();
};

// The first two lines and the "#" line must never be found as keys. "dup" appears twice to show
// which one wins, and [general] repeats [General] in another case to show that a lookup goes on
// into the later section.
const char* kSample = "; leading comment\n"
                      "orphan=before any section\n"
                      "[General]\n"
                      "Name = Scanner One  \n"
                      "count=42\n"
                      "negative=-7\n"
                      "text=abc\n"
                      "empty=\n"
                      "quoted=\"  spaced  \"\n"
                      "single='x'\n"
                      "# hash comment=not a key\n"
                      "dup=first\n"
                      "dup=second\n"
                      "\n"
                      "[  Other Section ]\n"
                      "path=C:\\data\\file.bin\n"
                      "[general]\n"
                      "late=from the repeated section\n";
} // namespace

TEST_F(ProfileTest, ReadsValuesUnderThePlatformRules)
{
    Write(kSample);
    struct Case
    {
        const char* section;
        const char* key;
        const char* expected;
    };
    // Stored values lose their outer blanks, so "Name = Scanner One  " gives "Scanner One". A key
    // above the first header cannot be reached, not even with an empty section name.
    const std::vector<Case> cases = {
        {"General", "Name", "Scanner One"},
        {"GENERAL", "name", "Scanner One"},     // names without regard to case
        {" General ", " Name ", "Scanner One"}, // requested names are trimmed too
        {"General", "count", "42"},
        {"General", "empty", ""},
        {"General", "quoted", "  spaced  "}, // one pair of quotes goes, the blanks inside stay
        {"General", "single", "x"},
        {"General", "dup", "first"},
        {"General", "late", "from the repeated section"},
        {"Other Section", "path", "C:\\data\\file.bin"},
        {"General", "missing", "DEF"},
        {"General", "# hash comment", "DEF"},
        {"Nowhere", "Name", "DEF"},
        {"", "orphan", "DEF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Get(c.section, c.key), c.expected) << c.section << "/" << c.key;
}

TEST_F(ProfileTest, MissingFileAndDefaultsFollowThePlatform)
{
    // Nothing has been written yet, so each call here falls back to its default; a null default
    // counts as empty text.
    EXPECT_EQ(Get("General", "Name", "fallback   "), "fallback"); // trailing blanks of the default go
    EXPECT_EQ(Get("General", "Name", nullptr), "");
    EXPECT_EQ(GetPrivateProfileInt("General", "count", 17, m_file.c_str()), 17u);
}

TEST_F(ProfileTest, ReadsThroughABackslashPathAndCrlfLines)
{
    // The text starts with a UTF-8 byte order mark. If it were taken as part of the first line,
    // [Sec] would not be seen as a header and both lookups would fail.
    Write("\xEF\xBB\xBF[Sec]\r\nkey = value\r\nnum=5\r\n");
    char buf[32];
    // A count of 5 also proves that the \r is dropped; "value\r" would give 6.
    EXPECT_EQ(GetPrivateProfileStringA("Sec", "key", "", buf, sizeof buf, WinPath().c_str()), 5u);
    EXPECT_STREQ(buf, "value");
    EXPECT_EQ(GetPrivateProfileInt("sec", "NUM", 0, WinPath().c_str()), 5u);
}

TEST_F(ProfileTest, CutValuesAreAlwaysTerminatedAndNeverOverrun)
{
    Write("[s]\nk=0123456789\n");
    struct Case
    {
        DWORD size;
        DWORD returned;
        const char* text;
    };
    // The count is the smaller of size - 1 and the value's length 10. Size 5 leaves room for 4
    // characters and the terminator, and 11 is the first size that holds the whole value.
    const std::vector<Case> cases = {
        {1, 0, ""}, {2, 1, "0"}, {5, 4, "0123"}, {10, 9, "012345678"}, {11, 10, "0123456789"}, {64, 10, "0123456789"}};
    for (const Case& c : cases)
    {
        // Eight marker bytes follow the stated size, so a write past it shows up as a changed '#'.
        std::vector<char> buf(c.size + 8, '#');
        EXPECT_EQ(GetPrivateProfileString("s", "k", "", buf.data(), c.size, m_file.c_str()), c.returned);
        EXPECT_STREQ(buf.data(), c.text);
        for (size_t i = c.size; i < buf.size(); ++i)
            EXPECT_EQ(buf[i], '#') << "byte " << i << " written with size " << c.size;
    }
    // A cut default behaves the same; size 0 writes nothing.
    char small[4] = {'#', '#', '#', '#'};
    // Size 3 takes "de" and the terminator, so the fourth byte must keep its mark.
    EXPECT_EQ(GetPrivateProfileString("s", "none", "defaultvalue", small, 3, m_file.c_str()), 2u);
    EXPECT_STREQ(small, "de");
    EXPECT_EQ(small[3], '#');
    char untouched = '#';
    EXPECT_EQ(GetPrivateProfileString("s", "k", "", &untouched, 0, m_file.c_str()), 0u);
    EXPECT_EQ(untouched, '#');
}

TEST_F(ProfileTest, ListsSectionsKeysAndEntries)
{
    Write(kSample);
    char buf[256];
    DWORD n = GetPrivateProfileSectionNames(buf, sizeof buf, m_file.c_str());
    // The length 22 is 7 + 1 + 13 + 1 and has to be given, because a string built from the literal
    // alone would stop at the first zero. The repeated [general] adds no second name.
    EXPECT_EQ(std::string(buf, n), std::string("General\0Other Section\0", 22));
    EXPECT_EQ(buf[n], '\0');

    n = GetPrivateProfileString("Other Section", nullptr, "", buf, sizeof buf, m_file.c_str());
    // The count covers each entry with its own terminator but not the one that closes the list:
    // here n is 5, and n + 1 takes in the closing zero.
    EXPECT_EQ(std::string(buf, n + 1), std::string("path\0\0", 6));

    n = GetPrivateProfileSection("other section", buf, sizeof buf, m_file.c_str());
    EXPECT_EQ(std::string(buf, n + 1), std::string("path=C:\\data\\file.bin\0\0", 23));

    // A list that does not fit is cut, closed by two terminators, and reports size - 2.
    std::vector<char> small(10, '#');
    // Six bytes hold "Gene" and two zeros, so the result is 4.
    n = GetPrivateProfileSectionNames(small.data(), 6, m_file.c_str());
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::string(small.data(), 6), std::string("Gene\0\0", 6));
    EXPECT_EQ(small[6], '#');

    n = GetPrivateProfileSectionNames(buf, sizeof buf, (m_dir / "none.ini").c_str());
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(buf[0], '\0');
}

TEST_F(ProfileTest, IntegersParseLikeThePlatform)
{
    Write(kSample);
    struct Case
    {
        const char* key;
        UINT expected;
    };
    // A value that is present but not a number gives 0, while an empty one gives the default 99,
    // just like a missing key. The result is unsigned, so -7 comes back as 4294967289.
    const std::vector<Case> cases = {{"count", 42u}, {"negative", UINT(-7)}, {"text", 0u},
                                     {"empty", 99u}, {"missing", 99u},       {"Name", 0u}};
    for (const Case& c : cases)
        EXPECT_EQ(GetPrivateProfileInt("General", c.key, 99, m_file.c_str()), c.expected) << c.key;
}

TEST_F(ProfileTest, WritesCreateReplaceAndRemoveWhileKeepingTheRest)
{
    // A new file through a backslash path.
    ASSERT_TRUE(WritePrivateProfileString("Main", "first", "1", WinPath().c_str()));
    EXPECT_EQ(Read(), "[Main]\nfirst=1\n");

    // Starts over with blanks around "=", a comment and an empty line, to show what a write may
    // change and what it must leave alone.
    Write("; keep me\n[Main]\nFirst = 1\n\n[Tail]\nz=26\n");
    ASSERT_TRUE(WritePrivateProfileString("main", "FIRST", "one", m_file.c_str())); // file's spelling stays
    // The new entry goes below First and above the empty line, so the gap before [Tail] survives.
    ASSERT_TRUE(WritePrivateProfileString("Main", "second", "2", m_file.c_str()));  // after the last entry
    ASSERT_TRUE(WritePrivateProfileString("New", "k", "v", m_file.c_str()));        // new section at the end
    EXPECT_EQ(Read(), "; keep me\n[Main]\nFirst=one\nsecond=2\n\n[Tail]\nz=26\n[New]\nk=v\n");
    EXPECT_EQ(Get("MAIN", "first"), "one");

    ASSERT_TRUE(WritePrivateProfileString("Main", "second", nullptr, m_file.c_str()));
    // A null key removes the section with its header and entries. The empty line above [Tail]
    // belongs to [Main] and stays.
    ASSERT_TRUE(WritePrivateProfileString("Tail", nullptr, nullptr, m_file.c_str()));
    EXPECT_EQ(Read(), "; keep me\n[Main]\nFirst=one\n\n[New]\nk=v\n");
    // Removing what is not there succeeds and changes nothing.
    ASSERT_TRUE(WritePrivateProfileString("Nowhere", nullptr, nullptr, m_file.c_str()));
    ASSERT_TRUE(WritePrivateProfileString("Main", "nothing", nullptr, m_file.c_str()));
    EXPECT_EQ(Read(), "; keep me\n[Main]\nFirst=one\n\n[New]\nk=v\n");

    // No temporary file is left beside the ini file.
    int entries = 0;
    // The cast only quiets the warning about the unused variable; the loop just counts, and
    // test.ini must be the single entry.
    for (const auto& e : fs::directory_iterator(m_dir))
        (void)e, ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(ProfileTest, WritesKeepCrlfAndRefuseTextThatWouldNotReadBack)
{
    Write("[A]\r\nx=1\r\n");
    // The added line takes its \r\n from the file's existing lines.
    ASSERT_TRUE(WritePrivateProfileString("A", "y", "2", m_file.c_str()));
    EXPECT_EQ(Read(), "[A]\r\nx=1\r\ny=2\r\n");

    const std::string before = Read();
    // Each of these would read back as something else: a line break splits the value in two, "="
    // ends the key early and "]" ends the section name early.
    EXPECT_FALSE(WritePrivateProfileString("A", "y", "two\nlines", m_file.c_str()));
    EXPECT_FALSE(WritePrivateProfileString("A", "a=b", "v", m_file.c_str()));
    EXPECT_FALSE(WritePrivateProfileString("bad]name", "k", "v", m_file.c_str()));
    EXPECT_FALSE(WritePrivateProfileString(nullptr, "k", "v", m_file.c_str()));
    // Checks the error of the call just above, a key without a section; another call in between
    // could replace it.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Read(), before);
    EXPECT_TRUE(WritePrivateProfileString(nullptr, nullptr, nullptr, m_file.c_str()));
}

TEST_F(ProfileTest, WholeSectionsAreReplacedInPlace)
{
    Write("[A]\na=1\n[B]\nb=1\nc=2\n[C]\nz=0\n[b]\nlate=3\n");
    // The literal's own terminator follows the written \0, which gives the double zero that ends
    // the list. The new entries take the place of the first [B], and the later [b] with its "late"
    // entry goes too.
    ASSERT_TRUE(WritePrivateProfileSection("B", "x=10\0y=20\0", m_file.c_str()));
    EXPECT_EQ(Read(), "[A]\na=1\n[B]\nx=10\ny=20\n[C]\nz=0\n");
    ASSERT_TRUE(WritePrivateProfileSection("D", "k=v\0", m_file.c_str()));
    EXPECT_EQ(Get("D", "k"), "v");
    // Null data removes the section, so the lookup falls back to the default.
    ASSERT_TRUE(WritePrivateProfileSection("A", nullptr, m_file.c_str()));
    EXPECT_EQ(Get("A", "a"), "DEF");
}

TEST(ProfileLookup, ReadsIniTextInMemory)
{
    std::string v;
    // The same rules hold without a file: case is ignored and blanks are trimmed. The result tells
    // found from missing, so no default is needed.
    EXPECT_TRUE(winshim::ProfileLookup("[S]\nk = v \n", "s", "K", v));
    EXPECT_EQ(v, "v");
    EXPECT_FALSE(winshim::ProfileLookup("[S]\nk=v\n", "S", "other", v));
    EXPECT_FALSE(winshim::ProfileLookup("k=v\n", "", "k", v));
    EXPECT_FALSE(winshim::ProfileLookup("[S]\nk=v\n", nullptr, "k", v));
}
