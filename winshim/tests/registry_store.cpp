// Registry on the text store: round trips of every type and of any bytes, the platform's results for small
// buffers and missing values, handles, access, and sharing of the store by threads and processes.
#include <windows.h>

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Points the store at a fresh temporary folder for each test, never at the real home.
class RegistryTest : public ::testing::Test
{
protected:
    // Gives the raw store file, or an empty string when there is none.
    std::string StoreText() const
    {
        std::ifstream in(m_dir / "store" / "registry.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The caller closes the returned key. A failure is recorded but does not stop the test, which
    // then goes on with a null handle.
    HKEY Create(const char* path, HKEY root = HKEY_CURRENT_USER)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyA(root, path, &key), ERROR_SUCCESS);
        return key;
    }
    // Asks for the size first, then reads into a string of exactly that size. Any failure of the
    // first call gives "<missing>", not only an absent value. The string keeps zero bytes and
    // terminators, so comparisons must include them.
    std::string Query(HKEY key, const char* name, DWORD* type = nullptr)
    {
        DWORD size = 0;
        if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS)
            return "<missing>";
        std::string data(size, '\0');
        EXPECT_EQ(RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(data.data()), &size),
                  ERROR_SUCCESS);
        data.resize(size);
        return data;
    }

    korvatest::CTempFolder m_temp{"winshim-registry"};
    const fs::path m_dir = m_temp.Path();
    // Built after m_dir, which it needs, and destroyed before the folder object. The "store"
    // folder is only named here, not created, because some tests check that it does not appear too
    // early.
    korvatest::CScopedEnvironment m_store{"KORVA_REGISTRY_DIR", (m_dir / "store").string()};
};

// Gives 264 bytes: each byte value once, then the characters an escaping writer can get wrong. The
// final \x41 is four separate characters and must not come back as the letter A.
std::string AllBytes()
{
    std::string s;
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int i = 0; i < 256; ++i)
        s += char(i);
    return s + "\"\\\n\r\\x41";
}
} // namespace

TEST_F(RegistryTest, FolderComesFromTheEnvironment)
{
    // The folder is returned with a slash added at the end.
    EXPECT_EQ(winshim::RegistryFolder(), (m_dir / "store").string() + "/");
    // Creating a key is enough to create the folder and the file; no value has to be set.
    HKEY key = Create("SOFTWARE\\Test");
    RegCloseKey(key);
    EXPECT_TRUE(fs::exists(m_dir / "store" / "registry.txt"));
}

TEST_F(RegistryTest, ValuesOfEveryTypeRoundTrip)
{
    struct Case
    {
        const char* name;
        DWORD type;
        std::string data;
    };
    const DWORD word = 0xDEADBEEF;
    // Lengths are given where the data holds zeros, so "hello world" is 12 bytes with its
    // terminator. The empty name is the key's default value. The literal with \x01 is split
    // because the "b" after it would otherwise be read as another hex digit.
    const std::vector<Case> cases = {
        {"text", REG_SZ, std::string("hello world\0", 12)},
        {"number", REG_DWORD, std::string(reinterpret_cast<const char*>(&word), 4)},
        {"blob", REG_BINARY, AllBytes()},
        {"raw", REG_NONE, std::string("\0\0\x01", 3)},
        {"odd dword", REG_DWORD, "12345"}, // a DWORD of the wrong size is kept as bytes
        {"empty", REG_BINARY, ""},
        {"na\"me\\with\nodd\x01"
         "bytes",
         REG_SZ, "x"},
        {"", REG_SZ, std::string("default value\0", 14)},
    };
    HKEY key = Create("SOFTWARE\\Vendor\\Product");
    for (const Case& c : cases)
        ASSERT_EQ(
            RegSetValueExA(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()), DWORD(c.data.size())),
            ERROR_SUCCESS)
            << c.name;
    RegCloseKey(key);

    // A fresh handle reads everything back from the file.
    HKEY again = nullptr;
    // Key names ignore case, so this opens the key created above with other spelling.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\VENDOR\\product", 0, KEY_READ, &again), ERROR_SUCCESS);
    for (const Case& c : cases)
    {
        // No case uses 99 as its type, so a query that leaves the type unset is noticed.
        DWORD type = 99;
        EXPECT_EQ(Query(again, c.name, &type), c.data) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    RegCloseKey(again);

    // The store is plain printable text.
    const std::string text = StoreText();
    // The bytes are taken as unsigned so that values above 0x7f do not turn negative. Whatever the
    // values held, including line breaks and zeros, must have been escaped.
    for (unsigned char ch : text)
        EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << int(ch);
    EXPECT_NE(text.find("value \"number\" dword 0xdeadbeef"), std::string::npos);
}

TEST_F(RegistryTest, SmallBuffersGetMoreDataAndAreNeverOverrun)
{
    HKEY key = Create("SOFTWARE\\Sizes");
    const std::string value = "0123456789";
    ASSERT_EQ(RegSetValueExA(key, "v", 0, REG_BINARY, reinterpret_cast<const BYTE*>(value.data()), 10), ERROR_SUCCESS);
    // Each room is below the value's 10 bytes. The call must then copy nothing at all, not a cut
    // part, and set size to the 10 bytes needed.
    for (DWORD room : {0u, 1u, 4u, 9u})
    {
        // The buffer is larger than any room tried, so a wrong write lands inside it and can be
        // seen.
        std::vector<BYTE> buf(16, '#');
        DWORD size = room;
        EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, buf.data(), &size), ERROR_MORE_DATA) << room;
        EXPECT_EQ(size, 10u);
        for (BYTE b : buf)
            EXPECT_EQ(b, '#');
    }
    std::vector<BYTE> buf(16, '#');
    DWORD size = 16;
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, buf.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 10), value);
    // Binary data gets no terminator: the byte after the tenth stays as it was.
    EXPECT_EQ(buf[10], '#');

    // Without data only the size; with data but no size, a refusal.
    size = 0;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, buf.data(), nullptr), ERROR_INVALID_PARAMETER);
    // With neither data nor size the call only tells whether the value exists.
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    size = 16;
    EXPECT_EQ(RegQueryValueExA(key, "absent", nullptr, nullptr, buf.data(), &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryTest, KeysOpenOnlyWhenCreatedAndRespectTheirAccess)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Absent", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    EXPECT_FALSE(fs::exists(m_dir / "store")); // reading creates nothing

    DWORD disposition = 0;
    // The extra backslashes at the start, middle and end are dropped. The key is later opened
    // below and deleted as SOFTWARE\Deep\Key.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\\\Deep\\Key\\", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // Handles are small numbers, so they survive being kept in an int.
    const intptr_t h = reinterpret_cast<intptr_t>(key);
    EXPECT_GT(h, 0);
    EXPECT_LE(h, 0x7FFFFFFF);

    HKEY sub = nullptr;
    // The path is relative to the open key. The new handle has read access only, so setting a
    // value through it is refused although the key was just created.
    ASSERT_EQ(RegCreateKeyExA(key, "Child", 0, nullptr, 0, KEY_READ, nullptr, &sub, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExA(sub, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_ACCESS_DENIED);
    RegCloseKey(sub);

    HKEY parent = nullptr;
    // Deep was not created by name; it opens because a key lies below it. After the deletes at the
    // end of the test it no longer opens.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Deep", 0, KEY_READ, &parent), ERROR_SUCCESS);
    RegCloseKey(parent);
    // The roots are separate: the same path under the other root does not exist.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Deep", 0, KEY_READ, &parent), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The variable still holds the old number after the close, so using it again must be refused
    // rather than reach another key. No key is opened in between.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(nullptr, "x", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);

    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Deep\\Key"), ERROR_ACCESS_DENIED); // has a child
    // Children go first: Key cannot be deleted until Child is gone.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Deep\\Key\\Child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Deep\\Key"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Deep", 0, KEY_READ, &parent), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, DeletedValuesAreGone)
{
    HKEY key = Create("SOFTWARE\\Del");
    // The length 2 is the digit and its terminator.
    ASSERT_EQ(RegSetValueExA(key, "a", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2), ERROR_SUCCESS);
    // Deleting ignores case as well. A second delete finds nothing and says so.
    EXPECT_EQ(RegDeleteValueA(key, "A"), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, "a"), "<missing>");
    EXPECT_EQ(RegDeleteValue(key, "a"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryTest, WideEntriesConvertTextAndKeepOtherBytes)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, L"SOFTWARE\\Wide", &key), ERROR_SUCCESS);
    // Seven characters, which become 11 bytes in UTF-8: two for each of the umlaut and the sharp
    // s, three for the euro sign and one for each of the other four.
    const std::wstring text = L"Gr\u00FC\u00DFe \u20AC";
    // The size is in bytes, not characters, and counts the terminator: 8 * 4 = 32 with a four-byte
    // wchar_t.
    ASSERT_EQ(RegSetValueExW(key, L"greeting", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             DWORD((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);

    // The narrow side sees UTF-8 with the terminator.
    EXPECT_EQ(Query(key, "Greeting"), std::string("Gr\xC3\xBC\xC3\x9F"
                                                  "e \xE2\x82\xAC",
                                                  11) +
                                          '\0');

    DWORD size = 0;
    // The size is reported for the wide text, not for the UTF-8 bytes that the narrow side sees.
    ASSERT_EQ(RegQueryValueExW(key, L"greeting", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, (text.size() + 1) * sizeof(wchar_t));
    std::vector<wchar_t> back(text.size() + 1);
    // One byte too few is enough to fail. The needed size comes back in small, so size keeps its
    // value for the call that succeeds.
    DWORD small = size - 1;
    EXPECT_EQ(RegQueryValueEx(key, L"greeting", nullptr, nullptr, reinterpret_cast<BYTE*>(back.data()), &small),
              ERROR_MORE_DATA);
    EXPECT_EQ(small, size);
    ASSERT_EQ(RegQueryValueEx(key, L"greeting", nullptr, nullptr, reinterpret_cast<BYTE*>(back.data()), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(back.data()), text);

    // Non-text types are kept byte for byte on the wide side too.
    const unsigned char bytes[] = {0, 1, 2, 0xff};
    ASSERT_EQ(RegSetValueExW(key, L"bin", 0, REG_BINARY, bytes, 4), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, "bin"), std::string("\0\1\2\xff", 4));
    EXPECT_EQ(RegDeleteValueW(key, L"bin"), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(RegistryTest, UnwritableStoreGivesAnErrorNotACrash)
{
    // A folder cannot be created below a plain file, even by a user who may write anywhere, so
    // this fails where permission bits might not.
    std::ofstream(m_dir / "plainfile") << "x";
    // The fixture has already set the variable, so this works only because the folder is looked up
    // again when a call is made.
    ASSERT_EQ(::setenv("KORVA_REGISTRY_DIR", (m_dir / "plainfile" / "sub").c_str(), 1), 0);
    HKEY key = nullptr;
    EXPECT_NE(RegCreateKeyA(HKEY_CURRENT_USER, "SOFTWARE\\X", &key), ERROR_SUCCESS);
    // Opening does not report the bad folder; the key simply counts as absent.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\X", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // A root can be used as a handle without opening it, so this reaches the store although no key
    // could be created.
    EXPECT_NE(RegSetValueExA(HKEY_CURRENT_USER, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("a"), 2), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ThreadsAndProcessesShareTheStoreWithoutLosingWrites)
{
    const int perWriter = 25;
    // Returns whether each write worked. After a failure the remaining writes are skipped, and the
    // key is still closed.
    auto writeMany = [&](const char* keyPath) {
        HKEY key = nullptr;
        if (RegCreateKeyA(HKEY_CURRENT_USER, keyPath, &key) != ERROR_SUCCESS)
            return false;
        bool ok = true;
        for (int i = 0; i < perWriter; ++i)
        {
            const DWORD v = DWORD(i);
            ok = ok && RegSetValueExA(key, ("v" + std::to_string(i)).c_str(), 0, REG_DWORD,
                                      reinterpret_cast<const BYTE*>(&v), 4) == ERROR_SUCCESS;
        }
        RegCloseKey(key);
        return ok;
    };

    // The fork comes before the thread starts. A child has only the calling thread, so a lock held
    // by another thread at that moment would stay locked in it for good.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit runs no destructors and no exit handlers, so the child does not tear down the fixture
    // it shares with the parent. Its result travels in the exit code.
    if (child == 0)
        ::_exit(writeMany("SOFTWARE\\Child") ? 0 : 1);
    bool threadOk = false;
    std::thread t([&] { threadOk = writeMany("SOFTWARE\\Thread"); });
    // Runs beside the thread and the child, so three writers change one file at once, each under
    // its own key.
    const bool mainOk = writeMany("SOFTWARE\\Main");
    // threadOk is a plain bool and may be read only after the join.
    t.join();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code means something only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(threadOk);
    EXPECT_TRUE(mainOk);

    for (const char* path : {"SOFTWARE\\Child", "SOFTWARE\\Thread", "SOFTWARE\\Main"})
    {
        reg_key_mock_t key(path);
        // The default -1 lies outside 0 to 24. With 0 as the default, a lost v0 would go
        // unnoticed.
        for (int i = 0; i < perWriter; ++i)
            EXPECT_EQ(key.get_int(("v" + std::to_string(i)).c_str(), -1), i) << path << " v" << i;
    }
}

TEST_F(RegistryTest, MockKeyReadsDefaultsAndTypedValues)
{
    // Neither building the object nor reading through it creates the store; the first set does.
    reg_key_mock_t user("SOFTWARE\\Quenlodyne\\KORVA", 0);
    EXPECT_EQ(user.get_int("doinvert", 0), 0);
    EXPECT_EQ(user.get_string("KORVA_USER_CONF_BASE", ""), "");
    EXPECT_FALSE(user.exists("doinvert"));
    EXPECT_FALSE(fs::exists(m_dir / "store")); // reading creates nothing

    ASSERT_TRUE(user.set_int("doinvert", -3));
    ASSERT_TRUE(user.set_string("KORVA_USER_CONF_BASE", "/opt/conf"));
    ASSERT_TRUE(user.set_double("scale", 2.5));
    EXPECT_EQ(user.get_int("DOINVERT", 0), -3);
    EXPECT_EQ(user.get_string("korva_user_conf_base"), "/opt/conf");
    EXPECT_EQ(user.get_wstring(L"KORVA_USER_CONF_BASE"), L"/opt/conf");
    EXPECT_DOUBLE_EQ(user.get_double("scale", 0), 2.5);

    // Numbers also come from text values, as a hand-edited store holds them; bad text gives the default.
    ASSERT_TRUE(user.set_string("textnum", "0x10"));
    ASSERT_TRUE(user.set_string("notnum", "abc"));
    // The 0x prefix is understood in text, so "0x10" is 16.
    EXPECT_EQ(user.get_int("textnum", 0), 16);
    EXPECT_EQ(user.get_int("notnum", 7), 7);

    // Mode 1 is another root.
    reg_key_mock_t machine("SOFTWARE\\Quenlodyne\\KORVA", 1);
    EXPECT_EQ(machine.get_int("doinvert", 5), 5);
    EXPECT_TRUE(user.remove("doinvert"));
    EXPECT_EQ(user.get_int("doinvert", 8), 8);
}

TEST_F(RegistryTest, HandEditedStoreIsReadAndBadLinesAreSkipped)
{
    fs::create_directories(m_dir / "store");
    // The file is written directly, before any registry call. Each backslash is doubled once for
    // C++ and once more for the store's own escapes: the file holds a\x41\\b, which reads as aA\b.
    std::ofstream(m_dir / "store" / "registry.txt") << "# comment\n"
                                                       "value \"orphan\" 1 \"no key yet\"\n"
                                                       "key \"HKEY_CURRENT_USER\\\\SOFTWARE\\\\Hand\"\n"
                                                       "value \"n\" dword 42\n"
                                                       "value \"s\" 1 \"a\\x41\\\\b\"\n"
                                                       "value \"broken 1 \"x\"\n"
                                                       "value \"badescape\" 1 \"\\q\"\n"
                                                       "value \"toolarge\" dword 0x100000000\n";
    reg_key_mock_t key("SOFTWARE\\Hand");
    // Numbers may be decimal here, although the store itself writes them in hex.
    EXPECT_EQ(key.get_int("n", 0), 42);
    EXPECT_EQ(key.get_string("s"), "aA\\b");
    // A bad line costs only its own value: a name without its closing quote, an unknown escape, a
    // number one above the 32-bit limit and a value before any key.
    EXPECT_FALSE(key.exists("broken"));
    EXPECT_FALSE(key.exists("badescape"));
    EXPECT_FALSE(key.exists("toolarge"));
    EXPECT_FALSE(key.exists("orphan"));
}
