// Registry accessors over the layer's registry, with the store in a temporary folder.
#include "libkesp/RegKeyA.h"
#include "libkesp/RegKeyW.h"
#include "libkesp/data_buffer_t.h"

#include <windows.h>

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// The key classes are given their root as an int, so the pointer-typed handle goes through
// intptr_t first; a direct cast to int is rejected where pointers are wider.
const int kUser = int(reinterpret_cast<intptr_t>(HKEY_CURRENT_USER));

// The accessors are checked against a second view of the same store: Stored asks the registry
// functions directly, so a fault shared by an accessor's write and read would not hide itself.
class ConfigRegistryTest : public ::testing::Test
{
protected:
    // Size and type of a stored value, read through the layer directly.
    static bool Stored(const char* path, const char* name, DWORD& type, DWORD& size)
    {
        HKEY key = nullptr;
        // A missing key and a missing value both give false; the callers need no distinction.
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        size = 0;
        // With a null data pointer the query reports only type and size, so no buffer is needed.
        const bool ok = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
        RegCloseKey(key);
        return ok;
    }

    korvatest::CTempFolder m_temp{"kesp-registry"};
    const fs::path m_dir = m_temp.Path();
    // The variable is set from m_dir and so must be declared after it; each test then has a
    // registry of its own.
    korvatest::CScopedEnvironment m_store{"KORVA_REGISTRY_DIR", m_dir.string()};
};
} // namespace

TEST_F(ConfigRegistryTest, NarrowValuesRoundTripAsRawBytes)
{
    RegKeyA key("SOFTWARE\\Kesp\\Test", kUser);
    ASSERT_NE(key.handle(), 0);
    // Assigning to an accessor writes the value, and the expression yields what was written, which
    // is what gets compared here.
    EXPECT_EQ(key("count", 0) = 42, 42);
    EXPECT_EQ(key("letter", 0) = 'Q', 'Q');
    EXPECT_EQ(key("ratio", 0) = 1.25f, 1.25f);
    EXPECT_EQ(key("precise", 0) = 3.141592653589793, 3.141592653589793);
    EXPECT_STREQ(key("word", "") = "abc", "abc");

    // The default differs from the stored 42, so a read that fell back to it would be noticed.
    EXPECT_EQ(int(key("count", 7)), 42);
    EXPECT_EQ(char(key("letter", 0)), 'Q');
    EXPECT_EQ(float(key("ratio", 0)), 1.25f);
    EXPECT_EQ(double(key("precise", 0)), 3.141592653589793);
    EXPECT_STREQ(static_cast<const char*>(key("word", "default")), "abc");
    EXPECT_TRUE(key.ValueExists("count"));
    EXPECT_FALSE(key.ValueExists("nothing"));

    struct Case
    {
        const char* name;
        DWORD size;
    };
    // A char takes four bytes like an int, and "abc" takes four because its terminator is stored
    // too. Text is also kept as REG_NONE, not REG_SZ.
    for (const Case& c : std::vector<Case>{{"count", 4}, {"letter", 4}, {"ratio", 4}, {"precise", 8}, {"word", 4}})
    {
        // REG_NONE is 0, so type starts at another value to prove that the query filled it in.
        DWORD type = 99, size = 0;
        ASSERT_TRUE(Stored("SOFTWARE\\Kesp\\Test", c.name, type, size)) << c.name;
        EXPECT_EQ(type, REG_NONE) << c.name;
        EXPECT_EQ(size, c.size) << c.name;
    }
}

TEST_F(ConfigRegistryTest, MissingValuesGiveTheDefaults)
{
    RegKeyA key("SOFTWARE\\Kesp\\Empty", kUser);
    EXPECT_EQ(int(key("none", 17)), 17);
    // The int default is converted to whichever type the accessor is read as.
    EXPECT_EQ(float(key("none", 17)), 17.0f);
    EXPECT_EQ(double(key("none", 17)), 17.0);
    EXPECT_EQ(double(key("none", 2.5)), 2.5); // the double default, not the int default 0
    // 0x141 is 256 + 65, and 65 is 'A'.
    EXPECT_EQ(char(key("none", 0x141)), 'A'); // the low byte of the int default
    EXPECT_STREQ(static_cast<const char*>(key("none", "fallback")), "fallback");
    // Read as text, an accessor with only an int default gives an empty text and not a null
    // pointer.
    EXPECT_STREQ(static_cast<const char*>(key("none", 5)), "");
}

TEST_F(ConfigRegistryTest, AccessorWithoutNameOrKeyNeitherReadsNorWrites)
{
    RegKeyA key("SOFTWARE\\Kesp\\NoName", kUser);
    // One accessor lacks the name, the other the key; either gap is enough to make it inert.
    RegKeyA::AccObject unnamed(nullptr, &key, 9);
    RegKeyA::AccObject keyless("v", nullptr, 9);
    for (RegKeyA::AccObject* acc : {&unnamed, &keyless})
    {
        EXPECT_FALSE(acc->ok());
        EXPECT_EQ(int(*acc), 9);
        // The assignment yields the default 9 and not 5, since nothing was written.
        EXPECT_EQ(*acc = 5, 9);
        unsigned char bytes[4] = {1, 2, 3, 4};
        EXPECT_EQ(acc->WriteBinary(bytes, 4), 0);
        unsigned int size = 4;
        EXPECT_EQ(acc->ReadBinary(bytes, size), 0);
        EXPECT_EQ(acc->get_binary_data().get_size(), 0);
    }
    // The store is asked as well, because an unnamed write could have ended up under the empty
    // name.
    DWORD type, size;
    EXPECT_FALSE(Stored("SOFTWARE\\Kesp\\NoName", "", type, size));
    EXPECT_FALSE(Stored("SOFTWARE\\Kesp\\NoName", "v", type, size));
}

TEST_F(ConfigRegistryTest, BinaryReadsCheckTheRoom)
{
    RegKeyA key("SOFTWARE\\Kesp\\Bin", kUser);
    unsigned char eight[8] = {0, 1, 2, 3, 0xfc, 0xfd, 0xfe, 0xff};
    EXPECT_EQ(key("blob", 0).WriteBinary(eight, 8), 1);

    struct Case
    {
        unsigned int room;
        int result;
    };
    // The result is 1 only when the room equals the stored size. With 16 the eight bytes are
    // copied and the result is still 0, so callers must compare the returned size with their room
    // to tell this from a failure.
    for (const Case& c : std::vector<Case>{{16, 0}, {8, 1}, {4, 0}})
    {
        std::vector<unsigned char> buf(16, 0xAA);
        // The size goes in as the room and comes back as the stored size, even when the data did
        // not fit.
        unsigned int size = c.room;
        EXPECT_EQ(key("blob", 0).ReadBinary(buf.data(), size), c.result) << c.room;
        EXPECT_EQ(size, 8u) << c.room;
        if (c.room >= 8)
            EXPECT_EQ(std::memcmp(buf.data(), eight, 8), 0);
        else
            EXPECT_EQ(buf[0], 0xAA); // too small: nothing written
        EXPECT_EQ(buf[8], 0xAA);
    }

    data_buffer_t data;
    ASSERT_TRUE(data.create(300));
    // Values wrap at 256, so zero bytes occur at 0 and 256; treating the data as text would cut it
    // short.
    for (int i = 0; i < 300; ++i)
        data.get_buffer()[i] = static_cast<unsigned char>(i * 7);
    // Success is 0 here, whereas WriteBinary reports it as 1.
    EXPECT_EQ(key("buffer", 0).set_binary_data(data), 0);
    const data_buffer_t back = key("buffer", 0).get_binary_data();
    ASSERT_EQ(back.get_size(), 300);
    EXPECT_EQ(std::memcmp(back.get_buffer(), data.get_buffer(), 300), 0);

    EXPECT_EQ(key("absent", 0).get_binary_data().get_size(), 0);
    // A value of another type is not binary data of this accessor.
    HKEY raw = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Kesp\\Bin", 0, KEY_ALL_ACCESS, &raw), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(raw, "typed", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 4), ERROR_SUCCESS);
    RegCloseKey(raw);
    EXPECT_EQ(key("typed", 0).get_binary_data().get_size(), 0);
}

TEST_F(ConfigRegistryTest, LongTextsAreCutSafelyAndTerminated)
{
    RegKeyA key("SOFTWARE\\Kesp\\Long", kUser);
    const std::string longText(10000, 'L');
    key("long", "") = longText.c_str();
    // The accessor is a temporary that is gone after this statement, so the text has to live
    // outside it. Of the 10000 characters 8191 come back, the last of 8192 places being the
    // terminator.
    const char* back = key("long", "");
    EXPECT_EQ(std::strlen(back), 8191u);
    EXPECT_EQ(std::string(back, 8191), std::string(8191, 'L'));

    // Exactly the buffer's size without a terminator still comes back terminated.
    std::vector<unsigned char> unterminated(8192, 'u');
    key("raw", 0).WriteBinary(unterminated.data(), 8192);
    EXPECT_EQ(std::strlen(static_cast<const char*>(key("raw", ""))), 8191u);

    RegKeyW wide(L"SOFTWARE\\Kesp\\LongW", kUser);
    const std::wstring longWide(3000, L'W');
    wide(L"long", L"") = longWide.c_str();
    const wchar_t* wback = wide(L"long", L"");
    // The wide limit is 2048 characters including the terminator.
    EXPECT_EQ(std::wcslen(wback), 2047u);
}

TEST_F(ConfigRegistryTest, FailedWritesThrowWithThePlatformError)
{
    // No key open (-1 is no root): every write fails with an invalid handle.
    RegKeyA noKey("SOFTWARE\\Kesp\\X", -1);
    EXPECT_EQ(noKey.handle(), 0);
    // The message is the fixed text followed directly by the decimal error number, with no space
    // between.
    const std::string expected = "Error writing registry" + std::to_string(ERROR_INVALID_HANDLE);
    try
    {
        noKey("v", 0) = 1;
        FAIL() << "no exception";
    }
    catch (const std::logic_error& e)
    {
        EXPECT_EQ(std::string(e.what()), expected);
    }
    unsigned char b = 1;
    EXPECT_THROW(noKey("v", 0).WriteBinary(&b, 1), std::logic_error);
    EXPECT_THROW(noKey("v", "") = "text", std::logic_error);
    data_buffer_t empty;
    // Without a key set_binary_data throws, while WriteBinary on a keyless accessor quietly
    // returns 0.
    EXPECT_THROW(RegKeyA::AccObject("v", nullptr, 0).set_binary_data(empty), std::logic_error);

    // The narrow float write prints the error and throws a plain exception.
    testing::internal::CaptureStdout();
    // logic_error derives from exception, so its handler has to stand first. If the write threw
    // one, it would be swallowed there and plain would remain false.
    bool plain = false;
    try
    {
        noKey("v", 0) = 1.5f;
    }
    catch (const std::logic_error&)
    {
    }
    catch (const std::exception&)
    {
        plain = true;
    }
    EXPECT_TRUE(plain);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected + "\n");

    RegKeyW noKeyW(L"SOFTWARE\\Kesp\\X", -1);
    // The wide float write differs from the narrow one: it throws logic_error like the other
    // writes.
    EXPECT_THROW(noKeyW(L"v", 0) = 1.5f, std::logic_error);

    // An open key whose store cannot be written any more.
    RegKeyA open("SOFTWARE\\Kesp\\Y", kUser);
    ASSERT_NE(open.handle(), 0);
    std::ofstream(m_dir / "file") << "x";
    // The new store path runs through a plain file, under which no folder can exist, so the write
    // reports a path error instead of an invalid handle.
    ASSERT_EQ(::setenv("KORVA_REGISTRY_DIR", (m_dir / "file" / "sub").c_str(), 1), 0);
    try
    {
        open("v", 0) = 2;
        FAIL() << "no exception";
    }
    catch (const std::logic_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "Error writing registry" + std::to_string(ERROR_PATH_NOT_FOUND));
    }
}

TEST_F(ConfigRegistryTest, WideValuesRoundTrip)
{
    RegKeyW key(L"SOFTWARE\\Kesp\\Wide", kUser);
    ASSERT_NE(key.handle(), 0);
    EXPECT_EQ(key(L"count", 0) = -8, -8);
    // The euro sign does not fit in one byte, so a narrowing on the way would change it.
    EXPECT_EQ(key(L"letter", 0) = L'\u20AC', L'\u20AC');
    key(L"ratio", 0) = 0.5f;
    key(L"precise", 0) = 2.0e-9;
    EXPECT_STREQ(key(L"text", L"") = L"Gr\u00FC\u00DFe", L"Gr\u00FC\u00DFe");

    EXPECT_EQ(int(key(L"count", 0)), -8);
    EXPECT_EQ(wchar_t(key(L"letter", 0)), L'\u20AC');
    EXPECT_EQ(float(key(L"ratio", 0)), 0.5f);
    EXPECT_EQ(double(key(L"precise", 0)), 2.0e-9);
    EXPECT_STREQ(static_cast<const wchar_t*>(key(L"text", L"")), L"Gr\u00FC\u00DFe");
    EXPECT_TRUE(key.ValueExists(L"text"));

    DWORD type = 99, size = 0;
    ASSERT_TRUE(Stored("SOFTWARE\\Kesp\\Wide", "text", type, size));
    EXPECT_EQ(type, REG_NONE);
    // Five letters and the terminator make six; the size is counted in bytes and therefore follows
    // the width of wchar_t.
    EXPECT_EQ(size, 6 * sizeof(wchar_t));

    // A missing text is the empty text, not the default.
    EXPECT_STREQ(static_cast<const wchar_t*>(key(L"absent", L"fallback")), L"");
    EXPECT_EQ(int(key(L"absent", 3)), 3);

    unsigned char bytes[3] = {9, 8, 7};
    EXPECT_EQ(key(L"bin", 0).WriteBinary(bytes, 3), 1);
    // The room matches the three stored bytes exactly, which is what makes ReadBinary return 1.
    unsigned int room = 3;
    unsigned char back[3] = {};
    EXPECT_EQ(key(L"bin", 0).ReadBinary(back, room), 1);
    EXPECT_EQ(std::memcmp(back, bytes, 3), 0);
    EXPECT_EQ(key(L"bin", 0).get_binary_data().get_size(), 3);
}

TEST_F(ConfigRegistryTest, TextResultsOfOneThreadSurviveReadsOnAnother)
{
    RegKeyA key("SOFTWARE\\Kesp\\Threads", kUser);
    key("a", "") = "first";
    key("b", "") = "second";
    const char* mine = key("a", "");
    std::string theirs;
    // Both reads use the same key object, so only separate result buffers keep "first" intact. The
    // other thread copies its text before it ends, and the join completes its read before mine is
    // checked.
    std::thread other([&] { theirs = static_cast<const char*>(key("b", "")); });
    other.join();
    EXPECT_EQ(theirs, "second");
    EXPECT_STREQ(mine, "first");
}
