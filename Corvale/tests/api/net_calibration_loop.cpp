// The Corvale's geometric calibration end to end through the public API: an emulated Corvale with an empty flash
// space 2 and its calibration chart on the bed (--georef none --page blobs --flash FILE) is calibrated with
// SetupScanForGeoRef, aScan and aCalibrateGeometricCorrection (job 19: the model runs libmensk, which runs the
// blob-grid calibration), which stores the record in flash space 2. The record must say what the emulator's own
// reference of its optics says at every support point. A second emulator on the same flash file with the test
// chart then scans a page through the driver's C interface: in register with the chart it drew, and a window of the
// bed through the API with the driver's scan parameters: where the window lies, in register; while the same scan
// without a calibration lies out of register.
#include "DriverScanParameters.h"
#include "HarnessFixture.h"
#include "Registration.h"
#include "TreeApi.h"
#include "WindowTruth.h"

#include "scuemu/CameraHead.h"
#include "scuemu/CorvaleDefaults.h"
#include "scuemu/CorvaleGeoRef.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

using namespace drivertest;

extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options()
{
    return "use_unaligned=1";
}

namespace
{
constexpr uint32_t kGeoRefSector = 896; // flash space 2 (GEO_REF_DATA) of the second SCU generation
constexpr double kAgreePx = 0.3;        // the calibration against the emulator's reference, every support point
constexpr double kPositionPx = 5.0;     // a support point lies at the dot of the reference it is held against
constexpr double kChannelPx = 0.5;      // every tile of every channel from the page's offset
constexpr double kPageOffsetPx = 3.0;   // the page from where the chart lies
constexpr double kWindowPlacePx = 1.0;  // a window's page from where the window lies

struct SShift
{
    double x, y, dx, dy;
};

struct SRecord
{
    std::vector<SShift> blue, red;
    double width = 0, height = 0, dpiX = 0, dpiY = 0;
    int32_t type = 0, method = 0;
};

// The shift record inside the binary block of flash space 2 (u16 magic, u16 id, 16 bytes name, u32 length).
bool ReadRecord(scuemu::Emulator& emulator, SRecord& record, std::string& why)
{
    std::vector<uint8_t> head;
    if (!emulator.ReadFlash(kGeoRefSector, 0, 24, head) || head.size() != 24 || head[0] != 0xA0 || head[1] != 0x0A)
    {
        why = "no binary block in flash space 2";
        return false;
    }
    uint32_t length = 0;
    std::memcpy(&length, head.data() + 20, 4);
    std::vector<uint8_t> data;
    if (length < 60 || !emulator.ReadFlash(kGeoRefSector, 24, length, data) || data.size() != length)
    {
        why = "block of " + std::to_string(length) + " bytes";
        return false;
    }
    size_t at = 0;
    const auto take = [&](void* v, size_t n) {
        if (at + n > data.size())
            return false;
        std::memcpy(v, data.data() + at, n);
        at += n;
        return true;
    };
    uint64_t tag = 0;
    uint32_t version = 0;
    if (!take(&tag, 8) || tag != scuemu::corvale::kShiftRecordTag || !take(&version, 4))
    {
        why = "not a shift record";
        return false;
    }
    for (std::vector<SShift>* list : {&record.blue, &record.red})
    {
        uint32_t n = 0;
        if (!take(&n, 4) || n > (data.size() - at) / 32)
        {
            why = "a shift list overruns the record";
            return false;
        }
        list->resize(n);
        for (SShift& s : *list)
            take(&s, 32);
    }
    if (!take(&record.width, 8) || !take(&record.height, 8) || !take(&record.dpiX, 8) || !take(&record.dpiY, 8) ||
        !take(&record.type, 4) || !take(&record.method, 4))
    {
        why = "the record ends early";
        return false;
    }
    return true;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

class CalibrationLoop : public DriverHarness
{
protected:
    std::string File(const std::string& name) const
    {
        return (tree.Folder() / name).string();
    }
    // A colour page of the chart through the driver (white reference off, speed mode), from kTopUm on kHeightUm
    // down; the tile offsets of each channel against the chart the emulator drew, on the page's grid.
    void ScanChart(const std::string& name, std::vector<SChannelOffsets>& channels)
    {
        const std::string raw = File(name + ".raw");
        std::fflush(stdout); // the harness is forked from this process
        const auto t0 = std::chrono::steady_clock::now();
        const SHarnessRun run = tree.Run({"open", "option:114:0", "option:104:" + std::to_string(kTopUm),
                                          "option:106:" + std::to_string(kHeightUm), "scan:" + raw, "close"});
        std::printf("[ figures ] %s page scan through the driver: %.1f s\n", name.c_str(), Seconds(t0));
        ASSERT_EQ(run.exitCode, 0) << run.log;
        ASSERT_TRUE(run.Has("StartScan 0")) << run.log;
        int width = 0, height = 0, c = 0;
        ASSERT_EQ(std::sscanf(run.Line("page ").c_str(), "page %d %d %d", &width, &height, &c), 3);
        ASSERT_EQ(c, 3);
        std::ifstream in(raw, std::ios::binary);
        std::vector<uint8_t> page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(page.size(), size_t(width) * height * 3);
        const SDrawnLines lines = DrawnLines(true);
        const double firstLineMm = lines.firstLineMm, lineMm = lines.lineMm;
        ASSERT_GT(lineMm, 0);
        SPnm drawn;
        ASSERT_TRUE(ReadDrawing(File(name + ".pnm"), lines.lines, drawn));
        // Page line 0 begins where the window begins on the table; the page's lines follow at 300 dpi.
        const double top = scuemu::corvale::kPageTopMm + kTopUm / 1000.0;
        cv::Mat truth[3];
        for (int k = 0; k < 3; ++k)
            truth[k] = DrawingOnPage(drawn, k, width, height, double(width) / drawn.width, lineMm * 300.0 / 25.4,
                                     (top - firstLineMm) / lineMm);
        const cv::Mat spread = ChannelSpread(truth[0], truth[1], truth[2]);
        // Every channel fills the page to its ends: its first and last lines (the colour rows lie lines apart along
        // the scan) and its edge columns (a lens images the line larger than green), where the bed and the card are
        // far from black.
        double darkest = 255;
        for (int k = 0; k < 3; ++k)
        {
            const cv::Mat channel = PageChannel(page.data(), width, height, 3, size_t(width) * 3, k);
            for (int i = 0; i < kEdge; ++i)
                for (const cv::Mat& band :
                     {channel.row(i), channel.row(height - 1 - i), channel.col(i), channel.col(width - 1 - i)})
                    darkest = std::min(darkest, cv::mean(band)[0]);
        }
        std::printf("[ figures ] %s page: the darkest of its first and last %d lines and columns, mean %.1f\n",
                    name.c_str(), kEdge, darkest);
        EXPECT_GT(darkest, kNotBlack) << "a line or column at the page's edge is black in a channel";
        for (int k = 0; k < 3; ++k)
        {
            channels.push_back(
                TileOffsets(truth[k], PageChannel(page.data(), width, height, 3, size_t(width) * 3, k), spread));
        }
    }

    static constexpr int kTopUm = 100000, kHeightUm = 150000;
    static constexpr int kEdge = 12;          // lines at the page's top and bottom, columns at its sides
    static constexpr double kNotBlack = 30.0; // the bed is 48, the card 235
};

TEST_F(CalibrationLoop, TheRecordStoredIsTheEmulatorsReferenceAndPagesComeBackInRegister)
{
    const std::string flash = File("flash.bin");
    StartEmulator(scuemu::corvale::kDeviceType, [&](scuemu::Options& o) {
        o.georefPath = scuemu::kNoGeoRef;
        o.flashPath = flash;
        o.stream.page = "blobs";
        o.stream.timeFactor = 20.0;
    });
    ASSERT_TRUE(emulator);
    {
        CTreeApi api(tree.Folder(), tree.RegistryFolder());
        ASSERT_TRUE(api.Up()) << api.Log();
        IMG chart{};
        std::vector<uint8_t> pixels;
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(api.CalibrateGeometry(chart, pixels, 1), 0u) << api.Log();
        std::printf("[ figures ] chart scan and calibration: %.1f s (%d x %d, %d channels)\n", Seconds(t0), chart.width,
                    chart.height, chart.numColorChannels);
        std::fflush(stdout);
    }
    SRecord record;
    std::string why;
    ASSERT_TRUE(ReadRecord(*emulator, record, why)) << why;
    EXPECT_EQ(record.type, 5);
    EXPECT_EQ(record.method, 1);
    EXPECT_EQ(record.dpiX, 300.0);
    const std::vector<scuemu::SSupportPoint> truth =
        scuemu::SupportPoints(scuemu::optics::Default(), scuemu::SensorLayout{});
    ASSERT_EQ(record.red.size(), record.blue.size());
    EXPECT_EQ(record.red.size(), truth.size()) << "every dot of the chart is a support point";
    double worst = 0, sum = 0, positionWorst = 0;
    size_t bad = 0;
    for (size_t i = 0; i < record.red.size(); ++i)
    {
        const SShift& r = record.red[i];
        const SShift& b = record.blue[i];
        const scuemu::SSupportPoint* near = &truth[0];
        for (const scuemu::SSupportPoint& t : truth)
            if (std::hypot(t.x - r.x, t.y - r.y) < std::hypot(near->x - r.x, near->y - r.y))
                near = &t;
        // The positions are where the scan's lines lay: the host's trigger puts the chart scan a few tenths of a
        // millimetre from where an exact drive would.
        EXPECT_LT(std::hypot(r.x - near->x, r.y - near->y), kPositionPx)
            << "a support point at (" << r.x << ", " << r.y << ") where the chart has no dot";
        positionWorst = std::max(positionWorst, std::hypot(r.x - near->x, r.y - near->y));
        const double d[4] = {r.dx - near->redDx, r.dy - near->redDy, b.dx - near->blueDx, b.dy - near->blueDy};
        double here = 0;
        for (double v : d)
        {
            here = std::max(here, std::fabs(v));
            sum += v * v;
        }
        worst = std::max(worst, here);
        if (here > kAgreePx && bad++ < 5)
            ADD_FAILURE() << "support point at (" << r.x << ", " << r.y << "): red " << r.dx << " " << r.dy << " blue "
                          << b.dx << " " << b.dy << " against red " << near->redDx << " " << near->redDy << " blue "
                          << near->blueDx << " " << near->blueDy;
    }
    std::printf("[ figures ] calibrated record against the emulator's reference: %zu support points, shifts worst "
                "%.3f px, rms %.3f px; positions within %.2f px\n",
                record.red.size(), worst, std::sqrt(sum / double(4 * std::max<size_t>(1, record.red.size()))),
                positionWorst);
    EXPECT_LE(worst, kAgreePx);
    emulator.reset();

    // The calibrated scanner: its flash file, the test chart.
    StartEmulator(scuemu::corvale::kDeviceType, [&](scuemu::Options& o) {
        o.flashPath = flash;
        o.stream.page = "chart";
        o.stream.pageDumpPath = File("calibrated.pnm");
        o.stream.timeFactor = 20.0;
    });
    std::vector<SChannelOffsets> calibrated;
    ScanChart("calibrated", calibrated);
    ASSERT_EQ(calibrated.size(), 3u);
    const SChannelOffsets& green = calibrated[1];
    EXPECT_LE(std::hypot(green.dx, green.dy), kPageOffsetPx) << "the page lies where the chart lies";
    for (int k = 0; k < 3; ++k)
    {
        const SChannelOffsets& c = calibrated[size_t(k)];
        const SResidual r = ResidualAbout(c, green.dx, green.dy);
        std::printf(
            "[ figures ] calibrated page, channel %c: %zu tiles, offset (%.2f, %.2f) px, worst %.2f px from the "
            "page's offset, rms %.2f px\n",
            "RGB"[k], c.tiles.size(), c.dx, c.dy, r.worst, r.rms);
        EXPECT_GE(c.tiles.size(), 40u);
        EXPECT_LE(r.worst, kChannelPx) << "channel "
                                       << "RGB"[k] << ", the tile at (" << r.at.x << ", " << r.at.y << ") lies at ("
                                       << r.at.dx << ", " << r.at.dy << ")";
    }

    // A window of the calibrated scanner's bed, 50 to 350 mm across, through the API with the scan parameters the
    // driver's rules give (the driver's own window is always the bed's width).
    {
        CTreeApi api(tree.Folder(), tree.RegistryFolder());
        ASSERT_TRUE(api.Up()) << api.Log();
        const SCAN_PARAM param = DriverScanParameters(true, false, 0, 140.0f, 200.0f, 300, 50.0f, 350.0f);
        IMG image{};
        std::vector<uint8_t> page;
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(api.Scan(param, image, page), 0u) << api.Log();
        const double seconds = Seconds(t0);
        ASSERT_EQ(image.numColorChannels, 3);
        SWindowTruth truth;
        std::string why;
        ASSERT_TRUE(WindowTruth(*emulator, File("calibrated.pnm"), param, image.width, image.height, 3, truth, why))
            << why;
        const cv::Mat spread = ChannelSpread(truth.channels[0], truth.channels[1], truth.channels[2]);
        const bool bgr = image.ColChannelUsage == CCH_BGR;
        std::vector<SChannelOffsets> window;
        for (int k = 0; k < 3; ++k)
            window.push_back(EdgeToEdgeTiles(
                truth.channels[size_t(k)],
                PageChannel(page.data(), image.width, image.height, 3, size_t(image.width) * 3, bgr ? 2 - k : k),
                spread, 128));
        const SChannelOffsets& g = window[1];
        ASSERT_GE(g.tiles.size(), 10u);
        EXPECT_LE(std::fabs(g.dx), kWindowPlacePx) << "the page's first column from the window's";
        EXPECT_LE(std::fabs(g.dy), kWindowPlacePx) << "the page's first line from the window's top";
        double worst = 0;
        for (int k = 0; k < 3; ++k)
        {
            const SResidual r = ResidualAbout(window[size_t(k)], g.dx, g.dy);
            worst = std::max(worst, r.worst);
            EXPECT_LE(r.worst, kChannelPx) << "channel "
                                           << "RGB"[k] << ", the tile at (" << r.at.x << ", " << r.at.y << ") lies at ("
                                           << r.at.dx << ", " << r.at.dy << ")";
        }
        std::printf("[ figures ] calibrated window 50-350 mm across through the API: %dx%d, %zu tiles of green, page "
                    "from the window (%.2f, %.2f) px, worst channel offset %.2f px; scan %.1f s\n",
                    image.width, image.height, g.tiles.size(), g.dx, g.dy, worst, seconds);
    }
    emulator.reset();

    // Uncalibrated: the same scanner with the reference of a head that has no aberrations and whose colour rows
    // lie in line.
    scuemu::SensorLayout inLine;
    inLine.lineShift = 0;
    {
        const std::vector<uint8_t> ideal = scuemu::GeoReference(scuemu::optics::Ideal(), inLine);
        std::ofstream(File("ideal.geo"), std::ios::binary)
            .write(reinterpret_cast<const char*>(ideal.data()), std::streamsize(ideal.size()));
    }
    StartEmulator(scuemu::corvale::kDeviceType, [&](scuemu::Options& o) {
        o.georefPath = File("ideal.geo");
        o.stream.page = "chart";
        o.stream.pageDumpPath = File("uncalibrated.pnm");
        o.stream.timeFactor = 20.0;
    });
    std::vector<SChannelOffsets> uncalibrated;
    ScanChart("uncalibrated", uncalibrated);
    ASSERT_EQ(uncalibrated.size(), 3u);
    double apart = 0;
    for (int k = 0; k < 3; ++k)
    {
        const SResidual r = ResidualAbout(uncalibrated[size_t(k)], uncalibrated[1].dx, uncalibrated[1].dy);
        std::printf("[ figures ] uncalibrated page, channel %c: offset (%.2f, %.2f) px, worst %.2f px from green's\n",
                    "RGB"[k], uncalibrated[size_t(k)].dx, uncalibrated[size_t(k)].dy, r.worst);
        apart = std::max(apart, r.worst);
    }
    EXPECT_GT(apart, 3.0) << "without the calibration the channels lie apart";
}
} // namespace
