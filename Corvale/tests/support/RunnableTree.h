// A copy of the runnable tree for a test: the driver, the libraries it links and loads, PARAM/ and Corvale/, with
// the plain-C harness beside libCorvale.so, so the driver finds its folders from the harness's path as it does
// from the scan program's. The harness runs as a child process with a registry of its own that points the API at
// the emulator on loopback.
#pragma once

#include "TempFolder.h"

#include <winshim/registry.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace drivertest
{
struct SHarnessRun
{
    int exitCode = -1;
    std::vector<std::string> lines; // standard output, one result a line
    std::string log;                // standard error: the driver's and the API's log

    bool Has(const std::string& line) const
    {
        for (const auto& l : lines)
            if (l == line)
                return true;
        return false;
    }
    // The first line that begins with prefix, empty when none.
    std::string Line(const std::string& prefix) const
    {
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0)
                return l;
        return std::string();
    }
};

class CRunnableTree
{
public:
    // binFolder: the built runnable tree; harness: the harness program.
    CRunnableTree(const std::string& binFolder, const std::string& harness) : m_folder("corvale-tree")
    {
        namespace fs = std::filesystem;
        for (const auto& entry : fs::directory_iterator(binFolder))
        {
            const std::string name = entry.path().filename().string();
            if (name == "Pavlin" || name == "scu-emulator")
                continue; // programs of their own, not needed beside the driver
            fs::copy(entry.path(), m_folder.Path() / name,
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
        fs::create_directories(m_folder.Path() / "Corvale");
        fs::copy_file(harness, Program());
        fs::create_directories(m_folder.Path() / "registry");
        const std::string conf = SharedConfBase(binFolder);
        if (!conf.empty())
            SetRegistryString("KORVA_USER_CONF_BASE", conf);
    }

    // The configuration folder base the trees of one build share, where the stream processor keeps the cache of
    // its colour look-up table: the first scan that needs a table computes and saves it, the others load it
    // instead of computing it again. Named after the build's libtrelm.so (its size and time), so that no tree
    // takes a table another stream processor computed; those of others are removed. Empty when it cannot be made.
    static std::string SharedConfBase(const std::string& binFolder)
    {
        namespace fs = std::filesystem;
        std::error_code error;
        const fs::path trelm = fs::path(binFolder) / "libs" / "libtrelm.so";
        const auto size = fs::file_size(trelm, error);
        if (error)
            return std::string();
        const auto time = fs::last_write_time(trelm, error);
        if (error)
            return std::string();
        const fs::path shared = fs::path(binFolder).parent_path() / "tests" / "lut-cache";
        const std::string key =
            std::to_string(size) + "-" + std::to_string(static_cast<uint64_t>(time.time_since_epoch().count()));
        std::error_code listing, removal;
        for (fs::directory_iterator it(shared, listing), end; !listing && it != end; it.increment(listing))
            if (it->path().filename() != key)
                fs::remove_all(it->path(), removal);
        // Made here, before any process of a tree needs them: the processor's own making of them could meet
        // another's.
        const fs::path base = shared / key;
        fs::create_directories(base / "Quenlodyne" / "Korva", error);
        return error ? std::string() : base.string();
    }

    const std::filesystem::path& Folder() const
    {
        return m_folder.Path();
    }
    std::string Program() const
    {
        return (m_folder.Path() / "driver_harness").string();
    }
    std::string RegistryFolder() const
    {
        return (m_folder.Path() / "registry").string();
    }
    // The API's addresses in the tree's registry: the emulator at address on base port base, its box beside it.
    void PointApiAt(const std::string& address, int base, const std::string& boxAddress, int boxPort)
    {
        korvatest::CScopedEnvironment env("KORVA_REGISTRY_DIR", RegistryFolder());
        reg_key_mock_t key("SOFTWARE\\Quenlodyne\\KORVA", 0);
        EXPECT_TRUE(key.set_string("ScuIpAddress", address.c_str()));
        EXPECT_TRUE(key.set_int("ScuBasePort", base));
        EXPECT_TRUE(key.set_string("BoxIpAddress", boxAddress.c_str()));
        EXPECT_TRUE(key.set_int("BoxPort", boxPort));
    }
    void SetRegistryString(const std::string& name, const std::string& value)
    {
        korvatest::CScopedEnvironment env("KORVA_REGISTRY_DIR", RegistryFolder());
        EXPECT_TRUE(reg_key_mock_t("SOFTWARE\\Quenlodyne\\KORVA", 0).set_string(name.c_str(), value.c_str()));
    }

    // Runs the harness with the steps; waits for it to end.
    SHarnessRun Run(const std::vector<std::string>& steps) const
    {
        const std::string out = (m_folder.Path() / "harness.out").string();
        const std::string err = (m_folder.Path() / "harness.err").string();
        std::vector<std::string> args = {Program()};
        args.insert(args.end(), steps.begin(), steps.end());
        const pid_t pid = fork();
        if (pid == 0)
        {
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr))
                _exit(126);
            ::setenv("KORVA_REGISTRY_DIR", RegistryFolder().c_str(), 1);
            // The API's machine-wide instance lock is this run's own: harness runs of tests side by side do
            // not wait for each other's API object.
            ::setenv("XDG_RUNTIME_DIR", RegistryFolder().c_str(), 1);
            ::execv(argv[0], argv.data());
            _exit(127);
        }
        SHarnessRun run;
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            run.exitCode = WEXITSTATUS(status);
        std::ifstream o(out);
        for (std::string line; std::getline(o, line);)
            run.lines.push_back(line);
        std::ifstream e(err);
        std::stringstream log;
        log << e.rdbuf();
        run.log = log.str();
        return run;
    }

private:
    korvatest::CTempFolder m_folder;
};
} // namespace drivertest
