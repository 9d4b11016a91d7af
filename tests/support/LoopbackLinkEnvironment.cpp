// Linked into every test executable labelled net or gui and into every benchmark, so that none of them can
// forget its link settings: before main (and so before the first test) the process gets a registry folder of its
// own (KORVA_REGISTRY_DIR) holding loopback link settings, SCU 127.0.0.2 with base port 7500 and the box
// 127.0.0.3 on port 7505, and the loopback guard is switched on (KORVA_LOOPBACK_ONLY, netrova/LoopbackGuard.h),
// so an address outside 127.0.0.0/8 is refused before a socket is used. A test that needs other settings writes
// them into a folder of its own (LoopbackLinkSettings.h); one that needs the guard off says so itself.
#include <winshim/registry.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
class CLoopbackLinkEnvironment
{
public:
    CLoopbackLinkEnvironment() : m_owner(::getpid())
    {
        ::setenv("KORVA_LOOPBACK_ONLY", "1", 1);
        std::string pattern = (std::filesystem::temp_directory_path() / "korva-link-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            Fail("mkdtemp " + pattern + ": " + std::strerror(errno));
        m_folder = pattern;
        ::setenv("KORVA_REGISTRY_DIR", m_folder.c_str(), 1);
        reg_key_mock_t key("SOFTWARE\\Quenlodyne\\KORVA", 0);
        if (!key.set_string("ScuIpAddress", "127.0.0.2") || !key.set_string("BoxIpAddress", "127.0.0.3") ||
            !key.set_int("BoxPort", 7505) || !key.set_int("ScuBasePort", 7500))
            Fail("the loopback link settings could not be written into " + m_folder);
    }
    ~CLoopbackLinkEnvironment()
    {
        // A forked child that ends normally runs this too; the folder is its parent's.
        if (::getpid() != m_owner)
            return;
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }

private:
    [[noreturn]] static void Fail(const std::string& why)
    {
        std::fprintf(stderr, "loopback link settings: %s\n", why.c_str());
        std::exit(1);
    }

    pid_t m_owner;
    std::string m_folder;
};

const CLoopbackLinkEnvironment g_environment;
} // namespace
