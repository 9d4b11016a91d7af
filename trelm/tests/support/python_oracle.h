// Independent Python checks (numpy, struct, ElementTree) written inside the tests.
#pragma once

#include "TempFolder.h"

#include "PythonScript.h"
#include <string>
#include <vector>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace trelmtest
{
// Runs the script in the folder; its standard output, or an exception with what it printed when it failed.
inline std::string Python(const korvatest::CTempFolder& folder, const std::string& script,
                          const std::vector<std::string>& args = {})
{
    std::string output;
    int status = korvatest::RunPython(folder.Path(), script, args, output);
    if (status != 0)
        throw std::runtime_error("python3 failed (" + std::to_string(status) + "):\n" + output);
    return output;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace trelmtest
