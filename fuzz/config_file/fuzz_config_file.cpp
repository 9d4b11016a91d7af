// Fuzz target of the settings file: the input is read as a settings file, every entry is read through every
// typed reader, the content is written and read back, and the typed values must survive that round trip.
// The settings record then reads the input as a parameter file: it reads or refuses it, what it read is in
// range, and writing and reading it again changes nothing.
#include "settings/ConfigFile.h"
#include "settings/ScanSetting.h"
#include "support/SettingsCompare.h"

#include "korvabase/ApiException.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{
// Temporary files of this process, removed at exit.
struct FuzzFiles
{
    std::string in, out;
    FuzzFiles()
    {
        const char* tmp = std::getenv("TMPDIR");
        const std::string base = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_config_file_" +
                                 std::to_string(::getpid());
        in = base + "_in.cfg";
        out = base + "_out.cfg";
    }
    ~FuzzFiles()
    {
        std::remove(in.c_str());
        std::remove(out.c_str());
    }
};

[[noreturn]] void Fail(const char* what, const std::string& section, const std::string& key)
{
    std::fprintf(stderr, "round trip lost %s of section", what);
    for (unsigned char c : section)
        std::fprintf(stderr, " %02x", c);
    std::fprintf(stderr, ", key");
    for (unsigned char c : key)
        std::fprintf(stderr, " %02x", c);
    std::fprintf(stderr, "\n");
    std::abort();
}

std::string Formatted(double d)
{
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << d;
    return s.str();
}

void ReadEverything(CConfigFile& cfg)
{
    cfg.DisableException();
    const CConfigFile::Content content = cfg.GetContent();
    for (const auto& [section, entries] : content)
        for (const auto& [key, entry] : entries)
        {
            int i = 0;
            bool b = false;
            BOOL big = 0;
            WORD w = 0;
            DWORD dw = 0;
            double d = 0;
            std::string s;
            cfg.GetInt(section.c_str(), key.c_str(), i);
            cfg.GetBool(section.c_str(), key.c_str(), b);
            cfg.GetBOOL(section.c_str(), key.c_str(), big);
            cfg.GetWord(section.c_str(), key.c_str(), w);
            cfg.GetDoubleWord(section.c_str(), key.c_str(), dw);
            cfg.GetDouble(section.c_str(), key.c_str(), d);
            cfg.GetString(section.c_str(), key.c_str(), s);
        }
}

// What the writer keeps of an entry read from a file. Keys holding '<' or '>' and strings with line feeds or
// outer blanks are not compared: the format itself does not keep them.
void CheckRoundTrip(const CConfigFile& first, const CConfigFile& second)
{
    for (const auto& [section, entries] : first.GetContent())
    {
        // A section line alone creates no section when read, so only sections with entries must come back.
        const auto s2 = second.GetContent().find(section);
        for (const auto& [key, entry] : entries)
        {
            if (entry.GetType() == type_value::TYPE_EMPTY || key.find_first_of("<>") != std::string::npos)
                continue;
            if (s2 == second.GetContent().end())
                Fail("the section", section, key);
            const auto e2 = s2->second.find(key);
            if (e2 == s2->second.end() || e2->second.GetType() != entry.GetType())
                Fail("the entry", section, key);
            const type_value& a = entry;
            const type_value& b = e2->second;
            bool same = true;
            switch (entry.GetType())
            {
            case type_value::TYPE_INT:
                same = static_cast<int>(a) == static_cast<int>(b);
                break;
            case type_value::TYPE_BOOL:
                same = static_cast<bool>(a) == static_cast<bool>(b);
                break;
            case type_value::TYPE_WORD:
                same = static_cast<WORD>(a) == static_cast<WORD>(b);
                break;
            case type_value::TYPE_DWORD:
                same = static_cast<DWORD>(a) == static_cast<DWORD>(b);
                break;
            case type_value::TYPE_DOUBLE:
                same = Formatted(static_cast<double>(a)) == Formatted(static_cast<double>(b));
                break;
            case type_value::TYPE_STRING: {
                const std::string sa = static_cast<std::string>(a);
                const bool kept =
                    sa.find('\n') == std::string::npos &&
                    (sa.find_first_not_of(' ') == std::string::npos || (sa.front() != ' ' && sa.back() != ' '));
                same = !kept || sa == static_cast<std::string>(b);
                break;
            }
            }
            if (!same)
                Fail("the value", section, key);
        }
    }
}

// The record of a scanner read from text; false when the record refused it.
bool ReadRecord(CScanSetting& s, DWORD type, bool newFirmware, const std::string& text)
{
    korva_test::SetScanner(s, type, newFirmware);
    try
    {
        s.ReadFromText(text);
        return true;
    }
    catch (const CApiException&)
    {
        return false;
    }
}

void CheckRecord(const std::string& text, size_t variant)
{
    static const DWORD kTypes[] = {15000, 12010, 14100, 16000, 12250, 80000};
    const DWORD type = kTypes[variant % 6];
    const bool newFirmware = (variant / 6) % 2 != 0;
    CScanSetting first;
    if (!ReadRecord(first, type, newFirmware, text))
        return;
    if (!(first.m_Param.NATIVE_SCANNER_RESOLUTION > 0.0) || first.m_CameraIni.HSYNC_LENGHT == 0 ||
        !(first.m_Param.folvex3_height_offset > 0.0) || first.m_FilterNameX.IsEmpty())
    {
        std::fprintf(stderr, "record read a value out of range\n");
        std::abort();
    }
    // After one write the values are those the format keeps; a second write and read must not change them.
    // Every fourth input takes this longer path.
    static unsigned s_roundTrips = 0;
    if ((s_roundTrips++ % 4) != 0)
        return;
    CScanSetting second, third;
    if (!ReadRecord(second, type, newFirmware, first.SerializeToText()) ||
        !ReadRecord(third, type, newFirmware, second.SerializeToText()))
    {
        std::fprintf(stderr, "record refused what it wrote\n");
        std::abort();
    }
    const std::vector<std::string> differences = korva_test::Differences(second, third);
    if (!differences.empty())
    {
        std::fprintf(stderr, "record round trip changed %s\n", differences.front().c_str());
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CConfigFile first;
    try
    {
        first.DeSerializeText(text);
    }
    catch (const CApiException&)
    {
        return 0;
    }
    catch (const std::invalid_argument&)
    {
        // A continuation without a string before it; what was read so far stays and is used below.
    }
    ReadEverything(first);
    CheckRecord(text, size);

    CConfigFile second;
    second.DeSerializeText(first.SerializeToText());
    CheckRoundTrip(first, second);

    // The file path syncs to disk, so only every 64th input takes it.
    static FuzzFiles files;
    static unsigned s_calls = 0;
    if ((s_calls++ % 64) == 0)
    {
        if (FILE* f = std::fopen(files.in.c_str(), "wb"))
        {
            if (size != 0)
                std::fwrite(data, 1, size, f);
            std::fclose(f);
            CConfigFile cfg;
            cfg.AssignIniFile(files.in.c_str());
            const bool available = cfg.IsFileAvailable();
            try
            {
                cfg.DeSerialize();
                if (!available)
                    Fail("availability", "", "");
                cfg.AssignIniFile(files.out.c_str());
                cfg.Serialize();
            }
            catch (const CApiException&)
            {
            }
            catch (const std::invalid_argument&)
            {
            }
        }
    }
    return 0;
}
