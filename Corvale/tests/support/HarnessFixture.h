// The fixture of the net tests that run the plain-C harness from a copy of the runnable tree against the scanner
// API and the SCU emulator on loopback.
#pragma once

#include "RunnableTree.h"

#include "scuemu/Emulator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace drivertest
{
class DriverHarness : public testing::Test
{
protected:
    // An emulator of this device type on a free base port, the tree's registry pointing the API at it.
    void StartEmulator(uint32_t model = 15000, const std::function<void(scuemu::Options&)>& more = {})
    {
        scuemu::Options options;
        options.basePort = 0;
        options.model = model;
        options.transcriptPath = (tree.Folder() / "transcript.txt").string();
        if (more)
            more(options);
        emulator = std::make_unique<scuemu::Emulator>(options);
        std::string error;
        ASSERT_TRUE(emulator->Start(&error)) << error;
        tree.PointApiAt("127.0.0.2", emulator->BasePort(), "127.0.0.3", emulator->BasePort() + 5);
    }
    // A loopback address nobody serves.
    void PointAtNothing()
    {
        tree.PointApiAt("127.77.0." + std::to_string(1 + getpid() % 250), 7500, "127.77.1.1", 7505);
    }
    std::string Transcript() const
    {
        std::ifstream in(tree.Folder() / "transcript.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    CRunnableTree tree{KORVA_BIN_FOLDER, CORVALE_HARNESS_PATH};
    std::unique_ptr<scuemu::Emulator> emulator;
};
} // namespace drivertest
