// Fuzz target of the ini reader: the input becomes an ini file, every section and key found in it is read
// through CIniFile, and one write is made, so that parsing, the lists, the typed reads and the rewrite of the
// file all see hostile text.
#include "libkesp/IniFile.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// One file per process, removed at exit.
struct FuzzFile
{
    std::string path;
    FuzzFile()
    {
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_ini_" + std::to_string(::getpid()) +
               ".ini";
    }
    ~FuzzFile()
    {
        std::remove(path.c_str());
    }
};

// Splits a terminated list ("a\0b\0\0") of the given length.
std::vector<std::string> Split(const std::vector<char>& buf, DWORD length)
{
    std::vector<std::string> items;
    for (DWORD i = 0; i < length;)
    {
        const std::string item(&buf[i]);
        items.push_back(item);
        i += DWORD(item.size()) + 1;
    }
    return items;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzFile file;
    FILE* f = std::fopen(file.path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    if (size != 0)
        std::fwrite(data, 1, size, f);
    std::fclose(f);

    CIniFile ini(file.path.c_str());
    std::vector<char> list(4096);
    const DWORD n = GetPrivateProfileSectionNames(list.data(), DWORD(list.size()), file.path.c_str());
    const std::vector<std::string> sections = Split(list, n);
    for (size_t s = 0; s < sections.size() && s < 8; ++s)
    {
        const DWORD k = GetPrivateProfileString(sections[s].c_str(), nullptr, "", list.data(), DWORD(list.size()),
                                                file.path.c_str());
        for (const std::string& key : Split(list, k))
        {
            int i = 0;
            double d = 0;
            char small[5];
            ini.GetInt(sections[s].c_str(), key.c_str(), i);
            ini.GetDouble(sections[s].c_str(), key.c_str(), d);
            // A result must always be terminated within its buffer.
            if (ini.GetString(sections[s].c_str(), key.c_str(), small, sizeof small) &&
                std::strlen(small) >= sizeof small)
                std::abort();
            if (const char* v = ini.GetStr(sections[s].c_str(), key.c_str()))
                if (std::strlen(v) > 511)
                    std::abort();
        }
    }
    int unused = 0;
    ini.GetInt("missing section", "missing key", unused);
    // The rewrite syncs the file to disk, so only every 128th input takes it.
    static unsigned s_calls = 0;
    if (!sections.empty() && (s_calls++ % 128) == 0)
        WritePrivateProfileString(sections[0].c_str(), "fuzz", "1", file.path.c_str());
    return 0;
}
