// Helpers shared by the data tests: temporary folders and running Debian's python3 as an independent reader.
#pragma once

#include "PythonScript.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace data_test
{
using korvatest::HavePython;
using korvatest::kPython;

// A fresh folder under the temporary directory, removed with the object.
class TempDir
{
public:
    std::string file(const std::string& name) const
    {
        return (m_folder.Path() / name).string();
    }
    const std::filesystem::path& path() const
    {
        return m_folder.Path();
    }

private:
    korvatest::CTempFolder m_folder{"kesp-data"};
};

// Runs python3 with a script file and arguments; the exit status and everything it printed on stdout.
inline int RunPython(const TempDir& dir, const std::string& script, const std::vector<std::string>& args,
                     std::string& output)
{
    return korvatest::RunPython(dir.path(), script, args, output);
}

inline std::vector<unsigned char> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<unsigned char> RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(rng());
    return bytes;
}
} // namespace data_test
