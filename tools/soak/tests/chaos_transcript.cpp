// The soak's reading of the emulator's transcript: the CHAOS line of the scan whose page just came, also while the
// emulator is still writing it behind the line of the scan before (a calibration scan's, or a scan that failed),
// and the rows its losses let a page differ in.
#include "ChaosTranscript.h"

#include <TempFolder.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
void Append(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::app) << text << std::flush;
}
} // namespace

TEST(ChaosTranscript, TheScansLineIsTheOneBeingWrittenNotTheOneBefore)
{
    korvatest::CTempFolder folder{"soak-chaos"};
    const std::string path = folder.Folder() + "transcript.txt";
    const std::string before = "CHAOS scan 4 packets 1000 connections 2: drop 100-199";
    const std::string current = "CHAOS scan 5 packets 1000 connections 2: drop 600-609";
    Append(path, "MOTOR smc0 home\n" + before + "\n");
    soak::CChaosReader reader;
    reader.Reset(path);
    // The current scan's line half written when the soak reads; the rest follows a little later.
    Append(path, current.substr(0, 30));
    std::thread rest([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Append(path, current.substr(30) + "\n");
    });
    const std::string line = reader.ScanLine(5000);
    rest.join();
    EXPECT_EQ(line, current);

    // A page of 1000 rows whose rows 120 to 130 differ: in the lost band of the scan before, not of this one.
    const std::vector<int> rows = {120, 125, 130};
    EXPECT_TRUE(soak::Repaired(rows, soak::ParseChaos(before), 1000, true));
    EXPECT_FALSE(soak::Repaired(rows, soak::ParseChaos(line), 1000, true));

    // Nothing new since: no line, not this one again.
    EXPECT_EQ(reader.ScanLine(100), "");
}
