// Ini-file reader, FileExists and the working-folder record, on files made by the test.
#include "libkesp/GlobalConfig.h"
#include "libkesp/IniFile.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// gtest builds a new fixture object for each test, so each one starts from a freshly written ini
// file.
class ConfigIniTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::ofstream out(m_file);
        // The entries are picked for their edges: spaces around the equals sign, text where a
        // number is asked for, a number beyond int, a value longer than one read holds, and a key
        // with nothing after the sign.
        out << "[Camera]\n"
               "Gain = 12\n"
               "Mode=colour\n"
               "Ratio=2.75\n"
               "Huge=99999999999\n"
               "Name=abcdef\n"
               "Long="
            << std::string(600, 'x') << "\n"
            << "Empty=\n";
    }
    // Members are initialised in the order they are declared, and each of these three is derived
    // from the one before, so the order must stay.
    korvatest::CTempFolder m_temp{"kesp-ini"};
    const fs::path m_dir = m_temp.Path();
    const std::string m_file = (m_dir / "scanner.ini").string();
};
} // namespace

TEST_F(ConfigIniTest, TypedReadsReportMissingKeysAndLeaveTheValue)
{
    CIniFile ini(korvatest::Backslashed(m_file).c_str());
    struct Case
    {
        const char* key;
        bool found;
        int value;
    };
    // The value column is what v holds after the call. Keys match without regard to case, and an
    // empty entry counts as found with value 0, unlike a missing key.
    const std::vector<Case> ints = {
        {"Gain", true, 12},      {"gain", true, 12},     {"Mode", true, 0}, // text gives 0
        {"Huge", true, INT_MAX},                                            // beyond int: saturated, not undefined
        {"Empty", true, 0},      {"Missing", false, -5},
    };
    for (const Case& c : ints)
    {
        // No entry in the file yields -5, so an untouched v can be told from one set to 0.
        int v = -5;
        EXPECT_EQ(ini.GetInt("Camera", c.key, v), c.found) << c.key;
        EXPECT_EQ(v, c.value) << c.key;
    }
    double d = -1;
    EXPECT_TRUE(ini.GetDouble("CAMERA", "Ratio", d));
    EXPECT_DOUBLE_EQ(d, 2.75);
    // The successful read left 2.75 in d; it is set back so that the failed read has a known value
    // to preserve.
    d = -1;
    EXPECT_FALSE(ini.GetDouble("Other", "Ratio", d));
    EXPECT_DOUBLE_EQ(d, -1);
}

TEST_F(ConfigIniTest, GetStringAlwaysTerminatesAndStaysInItsBuffer)
{
    CIniFile ini(m_file.c_str());
    struct Case
    {
        int size;
        std::string expected;
    };
    // The size includes the terminator: 4 gives three letters, 7 just fits all six, and 1 leaves
    // room for the terminator alone, yet the read still succeeds.
    const std::vector<Case> cases = {{1, ""}, {4, "abc"}, {6, "abcde"}, {7, "abcdef"}, {64, "abcdef"}};
    for (const Case& c : cases)
    {
        // Eight extra bytes follow the size passed to the call. They are filled with a marker, so
        // a write past the stated size shows up below.
        std::vector<char> buf(size_t(c.size) + 8, '#');
        // This must be an ASSERT: after a failed read the buffer could hold only markers, and
        // building a string from it would run past its end.
        ASSERT_TRUE(ini.GetString("Camera", "Name", buf.data(), c.size)) << c.size;
        EXPECT_EQ(std::string(buf.data()), c.expected);
        for (size_t i = size_t(c.size); i < buf.size(); ++i)
            EXPECT_EQ(buf[i], '#') << "byte " << i << " written with size " << c.size;
    }
    // With size 0 there is no room even for a terminator, so the call must fail and leave the byte
    // alone.
    char untouched = '#';
    EXPECT_FALSE(ini.GetString("Camera", "Name", &untouched, 0));
    EXPECT_EQ(untouched, '#');

    // A read holds at most 511 characters; longer values arrive cut, terminated.
    std::vector<char> big(1024, '#');
    // The buffer has room for all 600 characters, so the cut to 511 comes from the reader and not
    // from the caller's size.
    ASSERT_TRUE(ini.GetString("Camera", "Long", big.data(), int(big.size())));
    EXPECT_EQ(std::string(big.data()), std::string(511, 'x'));

    char missing[8] = "keep";
    EXPECT_FALSE(ini.GetString("Camera", "Missing", missing, sizeof missing));
    EXPECT_STREQ(missing, "keep");
}

TEST_F(ConfigIniTest, GetStrGivesTheValueOrNull)
{
    CIniFile ini(m_file.c_str());
    const char* mode = ini.GetStr("Camera", "Mode");
    ASSERT_NE(mode, nullptr);
    EXPECT_STREQ(mode, "colour");
    EXPECT_EQ(std::strlen(ini.GetStr("Camera", "Long")), 511u);
    EXPECT_EQ(ini.GetStr("Camera", "Missing"), nullptr);
}

TEST_F(ConfigIniTest, ResultsOfOneThreadSurviveReadsOnAnother)
{
    CIniFile ini(m_file.c_str());
    const char* mine = ini.GetStr("Camera", "Mode");
    ASSERT_NE(mine, nullptr);
    std::string theirs;
    // The second thread reads another key through the same object. If both threads shared one
    // result buffer, mine would now read "abcdef" instead of "colour".
    std::thread other([&] {
        const char* s = ini.GetStr("Camera", "Name");
        // The text is copied while its thread still runs, because a per-thread buffer ends with
        // the thread. The null check is needed since assigning a null pointer to a string is
        // undefined.
        theirs = s != nullptr ? s : "";
    });
    other.join();
    EXPECT_EQ(theirs, "abcdef");
    EXPECT_STREQ(mine, "colour");
}

TEST_F(ConfigIniTest, WithoutAPathEveryReadFails)
{
    // No path, a null path and an empty path must behave alike: reads fail and the caller's
    // variables keep what they held.
    for (CIniFile* ini : {new CIniFile(), new CIniFile(nullptr), new CIniFile("")})
    {
        int v = 3;
        double d = 4;
        char s[8] = "keep";
        EXPECT_FALSE(ini->GetInt("Camera", "Gain", v));
        EXPECT_FALSE(ini->GetDouble("Camera", "Ratio", d));
        EXPECT_FALSE(ini->GetString("Camera", "Name", s, sizeof s));
        EXPECT_EQ(ini->GetStr("Camera", "Mode"), nullptr);
        EXPECT_EQ(v, 3);
        EXPECT_EQ(d, 4);
        EXPECT_STREQ(s, "keep");
        // The loop owns these objects. The checks above are EXPECTs, which do not leave the
        // function on failure, so the delete is still reached.
        delete ini;
    }
}

TEST_F(ConfigIniTest, FileExistsForFilesAndFoldersOnly)
{
    EXPECT_TRUE(FileExists("/"));
    EXPECT_TRUE(FileExists(m_file.c_str()));
    EXPECT_TRUE(FileExists(korvatest::Backslashed(m_file).c_str()));
    EXPECT_TRUE(FileExists(m_dir.c_str()));
    EXPECT_FALSE(FileExists((m_dir / "absent.ini").c_str()));
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(FileExists(nullptr));
}

TEST_F(ConfigIniTest, GlobalConfigHoldsTheWorkingFolder)
{
    const fs::path before = fs::current_path();
    // The working folder belongs to the whole process, so it is changed only while the two objects
    // are built and then put back. The later checks thus show that the folder was recorded at
    // construction.
    fs::current_path(m_dir);
    CGlobalConfig plain;
    CGlobalConfig withArgument("ignored");
    fs::current_path(before);

    EXPECT_EQ(std::string(plain.GetBasePath()), m_dir.string());
    // The file name passed in appears in neither result: the default-built object answers with the
    // folder, the one built with an argument with an empty text.
    EXPECT_EQ(std::string(plain.BasedFile("any.txt")), m_dir.string());
    EXPECT_EQ(std::string(withArgument.GetBasePath()), m_dir.string());
    EXPECT_EQ(std::string(withArgument.BasedFile("any.txt")), "");
}
