// Runs Debian's python3 as an outside reader of the calibration blobs: the bytes go to a file, the script reads
// them with struct and zlib and prints what it found, which the test compares.
#pragma once

#include "PythonScript.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace charttest
{
// The script finds the bytes in the file named by sys.argv[1]; struct, zlib and sys are imported.
inline std::string ReadWithPython(const std::string& bytes, const std::string& script)
{
    korvatest::CTempFolder folder("desko-python");
    const std::string file = (folder.Path() / "blob.bin").string();
    {
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    std::string output;
    const int status = korvatest::RunPython(folder.Path(), "import struct, sys, zlib\n" + script, {file}, output);
    EXPECT_EQ(status, 0) << output;
    return output;
}
} // namespace charttest
