// The fixture of the net tests that run the plain-C harness from a copy of the runnable tree against the scanner
// API and the SCU emulator on loopback.
#pragma once

#include "RunnableTree.h"

#include "scuemu/CorvaleDefaults.h"
#include "scuemu/Emulator.h"
#include "scuemu/Stream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace drivertest
{
// The lines of the emulator's last scan that its dumps (--page-dump, --flat-dump) hold: where the first lies on the
// table, their pitch and their number.
struct SDrawnLines
{
    double firstLineMm = 0, lineMm = 0;
    int lines = 0;
};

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
        layout = options.stream.sensor;
        emulator = std::make_unique<scuemu::Emulator>(options);
        std::string error;
        ASSERT_TRUE(emulator->Start(&error)) << error;
        tree.PointApiAt("127.0.0.2", emulator->BasePort(), "127.0.0.3", emulator->BasePort() + 5);
    }
    // The Corvale's emulator drawing the test chart at ten times its speed, serving the geometric reference in
    // georef (a record's file, or scuemu::kNoGeoRef; empty: its own built-in one).
    void StartChartEmulator(const std::string& georef = std::string())
    {
        StartEmulator(15000, [&](scuemu::Options& o) {
            if (!georef.empty())
                o.georefPath = georef;
            o.stream.page = "chart";
            o.stream.timeFactor = 10.0;
        });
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
    // The dumps' lines lie where the window's middle row sees the table: for colour the green row, one row pitch
    // behind the carriage's line.
    SDrawnLines DrawnLines(bool colour) const
    {
        SDrawnLines d;
        emulator->WithState([&](scuemu::SState& s) {
            d.firstLineMm = s.scan.firstLineMm;
            d.lineMm = s.scan.lineMm;
            d.lines = int(s.scan.lineCount);
        });
        if (colour)
            d.firstLineMm -= layout.lineShift * 25.4 / scuemu::corvale::kResolutionDpi;
        return d;
    }
    CRunnableTree tree{KORVA_BIN_FOLDER, CORVALE_HARNESS_PATH};
    std::unique_ptr<scuemu::Emulator> emulator;
    scuemu::SensorLayout layout; // the last emulator's: where its colour rows lie
};
} // namespace drivertest
