// File-system entries of the layer: paths in either separator form, attributes, working folder, environment,
// module folder, fopen and stat.
#include <windows.h>

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
using korvatest::CTempFolder;

// A path in the folder (the folder itself for no tail), written the Windows way.
std::string Backslashed(const CTempFolder& dir, const std::string& tail = "")
{
    // The empty tail is handled apart because path / "" would add a trailing separator to the
    // folder.
    return korvatest::Backslashed((tail.empty() ? dir.Path() : dir.Path() / tail).string());
}

// A failed ASSERT returns from this helper only; the calling test is marked as failed but runs on.
void WriteFile(const fs::path& p, const std::string& text)
{
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}
} // namespace

TEST(FilesNormalizePath, TurnsEveryBackslashIntoSlash)
{
    // Each backslash is replaced one for one: doubled separators stay doubled, and existing
    // slashes are left alone.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"C\\dir\\file.txt", "C/dir/file.txt"},
        {"\\\\double\\\\", "//double//"},
        {"mixed/sep\\here", "mixed/sep/here"},
        {"plain/already", "plain/already"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(winshim::NormalizePath(c.first), c.second) << c.first;
    EXPECT_EQ(winshim::NormalizePath(static_cast<const char*>(nullptr)), "");
}

TEST(FilesAttributes, TellFilesFoldersAndMissingPaths)
{
    CTempFolder dir("winshim-files");
    WriteFile(dir.Path() / "data.bin", "abc");
    fs::create_directory(dir.Path() / "sub");

    const DWORD root = GetFileAttributes("/");
    ASSERT_NE(root, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(root & FILE_ATTRIBUTE_DIRECTORY, 0u);

    const DWORD file = GetFileAttributes(Backslashed(dir, "data.bin").c_str());
    ASSERT_NE(file, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(file & FILE_ATTRIBUTE_DIRECTORY, 0u);

    // A separator at the end of a folder path must not hide the folder.
    const DWORD sub = GetFileAttributes(Backslashed(dir, "sub\\").c_str());
    ASSERT_NE(sub, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(sub & FILE_ATTRIBUTE_DIRECTORY, 0u);

    // Cleared first, so the code checked below must come from the failing call and not from an
    // earlier one.
    SetLastError(0);
    EXPECT_EQ(GetFileAttributes(Backslashed(dir, "missing.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // The cast gives the null a character type, since narrow and wide overloads both exist.
    EXPECT_EQ(GetFileAttributes(static_cast<const char*>(nullptr)), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributes(L"/"), INVALID_FILE_ATTRIBUTES);
}

TEST(FilesCurrentDirectory, SetWithBackslashesAndReadBackWithinTheBuffer)
{
    CTempFolder dir("winshim-files");
    // The working folder belongs to the whole process, so the test puts it back at the end.
    const fs::path before = fs::current_path();
    ASSERT_TRUE(SetCurrentDirectory(Backslashed(dir).c_str()));
    const std::string expected = dir.Path().string();

    // Too small: the size needed with the terminator, nothing written.
    std::vector<char> small(expected.size(), '#');
    // The buffer holds the text but not its terminator, so it is one byte short. The filler
    // characters show that not even a partial path was written.
    EXPECT_EQ(GetCurrentDirectory(DWORD(small.size()), small.data()), DWORD(expected.size() + 1));
    EXPECT_EQ(std::string(small.begin(), small.end()), std::string(expected.size(), '#'));
    EXPECT_EQ(GetCurrentDirectory(0, nullptr), DWORD(expected.size() + 1));

    // One byte longer than the size passed in. The last '#' is a guard that would be overwritten
    // if the call went past its limit.
    std::vector<char> exact(expected.size() + 2, '#');
    EXPECT_EQ(GetCurrentDirectory(DWORD(expected.size() + 1), exact.data()), DWORD(expected.size()));
    EXPECT_STREQ(exact.data(), expected.c_str());
    EXPECT_EQ(exact.back(), '#');

    EXPECT_FALSE(SetCurrentDirectory(Backslashed(dir, "no\\such\\folder").c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    fs::current_path(before);
}

TEST(FilesEnvironment, GetSetAndRemove)
{
    const char* name = "WINSHIM_FILES_TEST_VAR";
    ASSERT_TRUE(SetEnvironmentVariable(name, "value-123"));
    char buf[32];
    // On success the result excludes the terminator: "value-123" gives 9. When the buffer is too
    // small, the result includes it, giving 10 below, so a caller tells the cases apart by
    // comparing the result with the buffer size.
    EXPECT_EQ(GetEnvironmentVariable(name, buf, sizeof buf), 9u);
    EXPECT_STREQ(buf, "value-123");

    char small[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(GetEnvironmentVariable(name, small, sizeof small), 10u); // needed, with terminator
    EXPECT_EQ(std::string(small, 4), "####");

    // A null value removes the variable. The lookup then returns 0, and the last error names the
    // reason.
    ASSERT_TRUE(SetEnvironmentVariable(name, nullptr));
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariable(name, buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ENVVAR_NOT_FOUND));
    // Environment entries have the form name=value, so a name cannot contain '='.
    EXPECT_FALSE(SetEnvironmentVariable("BAD=NAME", "x"));
}

TEST(FilesDllDirectory, IsStoredNormalisedAndCanBeCleared)
{
    ASSERT_TRUE(SetDllDirectory("C:\\modules\\libs"));
    EXPECT_EQ(winshim::GetDllDirectoryPath(), "C:/modules/libs");
    char buf[64];
    // The 15 characters of the stored path, without the terminator.
    EXPECT_EQ(GetDllDirectory(sizeof buf, buf), 15u);
    EXPECT_STREQ(buf, "C:/modules/libs");
    ASSERT_TRUE(SetDllDirectory(nullptr));
    EXPECT_EQ(winshim::GetDllDirectoryPath(), "");
    // The buffer still holds the previous path, so the empty string below proves that the call
    // wrote a terminator even with nothing to report.
    EXPECT_EQ(GetDllDirectory(sizeof buf, buf), 0u);
    EXPECT_STREQ(buf, "");
}

TEST(FilesOpenAndStat, AcceptBackslashPathsAndWindowsModes)
{
    CTempFolder dir("winshim-files");
    const std::string path = Backslashed(dir, "out.txt");
    // The 't' is the Windows text mode flag, which standard C does not define.
    FILE* f = _tfopen(path.c_str(), "wt");
    ASSERT_NE(f, nullptr);
    std::fputs("hello\n", f);
    std::fclose(f);
    ASSERT_TRUE(fs::exists(dir.Path() / "out.txt"));

    struct _stat st;
    ASSERT_EQ(_stat(path.c_str(), &st), 0);
    // Five letters and one line feed: text mode here does not expand the line end to two bytes.
    EXPECT_EQ(st.st_size, 6);
    EXPECT_TRUE((st.st_mode & _S_IFMT) == _S_IFREG);
    EXPECT_EQ(_stat(Backslashed(dir, "none").c_str(), &st), -1);

    FILE* r = nullptr;
    ASSERT_EQ(fopen_s(&r, path.c_str(), "rb"), 0);
    char line[16] = {};
    ASSERT_NE(std::fgets(line, sizeof line, r), nullptr);
    std::fclose(r);
    EXPECT_STREQ(line, "hello\n");
    // r still holds the pointer of the stream closed above, so the null check below shows that a
    // failed open resets it.
    EXPECT_NE(fopen_s(&r, Backslashed(dir, "none").c_str(), "rb"), 0);
    EXPECT_EQ(r, nullptr);

    // The two escaped bytes are one non-ASCII letter in UTF-8. Opening through the wide path must
    // produce exactly these bytes in the name on disk.
    const std::wstring wide = winshim::PathToWide((dir.Path() / "wide-\xC3\xBC.txt").string().c_str());
    FILE* w = _wfopen(wide.c_str(), L"wb");
    ASSERT_NE(w, nullptr);
    std::fclose(w);
    EXPECT_TRUE(fs::exists(dir.Path() / "wide-\xC3\xBC.txt"));
}

TEST(FilesDirectories, CreateAndRemoveWithBackslashes)
{
    CTempFolder dir("winshim-files");
    const std::string sub = Backslashed(dir, "made");
    ASSERT_TRUE(CreateDirectoryT(sub.c_str()));
    EXPECT_TRUE(fs::is_directory(dir.Path() / "made"));
    EXPECT_FALSE(CreateDirectory(sub.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    // The parent "a" does not exist. Only the last folder of a path is created, so this fails with
    // a different code than an existing folder does.
    EXPECT_FALSE(CreateDirectory(Backslashed(dir, "a\\b").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(RemoveDirectory(sub.c_str()));
    EXPECT_FALSE(fs::exists(dir.Path() / "made"));
}

TEST(FilesReplaceContents, ReplacesWholeFileAndLeavesNoTemporary)
{
    CTempFolder dir("winshim-files");
    const std::string path = (dir.Path() / "state.txt").string();
    WriteFile(path, "old content that is longer");
    // A mode that the replacement must carry over; the check below would catch a new file left
    // with default permissions.
    fs::permissions(path, fs::perms(0640));
    // The explicit length of 9 keeps the zero byte and the text after it; a plain C string would
    // end after "new". The old text is longer, so a tail left behind would show up as well.
    ASSERT_EQ(winshim::ReplaceFileContents(path, std::string("new\0bytes", 9)), DWORD(ERROR_SUCCESS));
    std::string back;
    ASSERT_EQ(winshim::ReadFileContents(path, back), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(back, std::string("new\0bytes", 9));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0640));
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir.Path()))
        (void)e, ++entries;
    // Just state.txt remains, so no helper file was left in the folder.
    EXPECT_EQ(entries, 1);
    // The parent folder is missing, so there is nowhere to write the new contents.
    EXPECT_NE(winshim::ReplaceFileContents((dir.Path() / "no" / "such.txt").string(), "x"), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(winshim::ReadFileContents((dir.Path() / "none").string(), back), DWORD(ERROR_FILE_NOT_FOUND));
}
