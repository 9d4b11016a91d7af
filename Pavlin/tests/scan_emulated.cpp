// Pavlin end to end: the run command on a copy of the runnable tree, the real driver and the emulated scanner on
// loopback with its test chart; a scan at the dialog's defaults saved as PNG and as TIFF. The two files agree and
// match the page the emulator drew for the scan, within what processing the lines changes; and an independent
// check in Python (tests/oracles/registration_check.py) finds the saved page's colour channels in register with
// each other and the drawing, without a colour band at the chart's edges. As a user meets it beyond that: a grey
// scan, then a second run that opens at grey and scans grey, both pages saying their 300 dpi, the second fitted to
// the window at its own aspect ratio (tests/oracles/fitted_page.py); and the scanner gone before the first scan,
// which the box tells from a driver that did not load.
#include "Xvfb.h"

#include "ImageMagick.h"
#include "PythonScript.h"
#include "RunCommand.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Processing (shading, gamma, sharpening) moves levels and edges: a pixel matches the drawn page when it is within
// this share of the range, and all but this share of the pixels match.
constexpr double kFuzzPercent = 10;
constexpr double kStrayShare = 0.02;

const char* const kEntries[] = {"Open",      "Close",    "ControlOption", "GetOptionDescriptor",
                                "StartScan", "GetState", "Reset",         "SetCallbacks"};

// The entries the tree's driver lacks, by name (empty: it has them all); read from its dynamic symbols, so
// the library is not loaded into the test.
std::string MissingEntries(const std::string& driver)
{
    std::string symbols;
    if (korvatest::RunCommand("nm -D --defined-only '" + driver + "'", symbols) != 0)
        return "all (nm: " + symbols + ")";
    std::string missing;
    for (const char* entry : kEntries)
        if (symbols.find(std::string(" T ") + entry + "\n") == std::string::npos)
            missing += std::string(missing.empty() ? "" : ", ") + entry;
    return missing;
}

class ScanOnTheEmulator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!korvatest::HaveXvfb() || access("/usr/bin/xdotool", X_OK) != 0)
            GTEST_SKIP() << "Xvfb or xdotool missing (scripts/install-deps)";
        const std::string missing = MissingEntries(KORVA_BIN_FOLDER "/libCorvale.so");
        ASSERT_TRUE(missing.empty()) << "the driver lacks " << missing;
        // A copy: the driver writes beside itself, and /proc/self/exe resolves links.
        fs::copy(KORVA_BIN_FOLDER, tree.Path() / "bin", fs::copy_options::recursive);
        for (const char* dir : {"registry", "runtime"})
            fs::create_directories(tree.Path() / dir);
        fs::permissions(tree.Path() / "runtime", fs::perms::owner_all); // Qt wants it private
    }
    std::string Path(const std::string& name) const
    {
        return (tree.Path() / name).string();
    }
    std::string File(const std::string& name) const
    {
        std::ifstream in(tree.Path() / name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string Logs() const
    {
        return "\n--- run.err\n" + File("run.err") + "\n--- emulator\n" + File("registry/scu-emulator.log");
    }
    // width x height of an image file, empty when it cannot be read.
    static std::string Size(const std::string& file)
    {
        std::string size;
        return korvatest::RunCommand("identify -format %wx%h '" + file + "'", size) == 0 ? size : std::string();
    }
    // An xdotool script of tests/xdo on this tree with the source's run command: the tree's folder, the run command
    // and the outputs as its arguments; its status, with what it wrote in output. Bounded: the driver homes the
    // emulated motors before the first scan.
    int Script(const std::string& name, const std::vector<std::string>& outputs, std::string& output) const
    {
        std::string command = "env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR='" + Path("runtime") +
                              "' XDO_WAIT=240 timeout -k 5 600 " + korvatest::WithXvfb() + " bash '" +
                              PAVLIN_TEST_SCRIPTS "/" + name + "' '" + tree.Path().string() +
                              "' '" KORVA_SOURCE_DIR "/scripts/run'";
        for (const std::string& out : outputs)
            command += " '" + out + "'";
        return korvatest::RunCommand(command, output);
    }

    korvatest::CTempFolder tree{"pavlin-e2e"};
};

TEST_F(ScanOnTheEmulator, PageAtTheDefaultsSavedAsPngAndTiffIsTheDrawnChart)
{
    std::string output;
    ASSERT_EQ(Script("scan_emulated.sh", {Path("scan.png"), Path("scan.tif")}, output), 0) << output << Logs();

    EXPECT_EQ(korvatest::AbsoluteError(Path("scan.png"), Path("scan.tif")), 0);
    const std::string drawn = Size(Path("page-dump"));
    ASSERT_FALSE(drawn.empty()) << "no page drawn" << Logs();
    const std::string size = Size(Path("scan.png"));
    long width = 0, height = 0, drawnWidth = 0, drawnHeight = 0;
    char x = 0;
    std::istringstream(size) >> width >> x >> height;
    std::istringstream(drawn) >> drawnWidth >> x >> drawnHeight;
    // The emulator draws the page at the raw scan's resolutions over the scan's raw lines: the window's, and as many
    // before and after them as the stream processor reads beyond it. The driver's page is the window at the output
    // resolution, which along the scan is a whole or half multiple of the raw one (a 300 dpi page of a 200 dpi
    // speed scan): its n raw line steps, n + 1 raw lines, from the window's first on.
    ASSERT_EQ(width, drawnWidth) << size << " against " << drawn;
    ASSERT_GT(drawnHeight, 0);
    long window = 0;
    double along = 0;
    for (double r : {1.0, 1.5, 2.0, 3.0})
        for (long n = long(height / r) - 2; window == 0 && n <= long(height / r) + 2; ++n)
            if (n > 0 && long(float(n) * float(r)) == height && drawnHeight >= n + 1 && (drawnHeight - n - 1) % 2 == 0)
            {
                window = n + 1;
                along = r;
            }
    ASSERT_GT(window, 0) << size << " against " << drawn;
    const long margin = (drawnHeight - window) / 2;
    // The window's raw lines, at the page's resolution from its first line: the page's height of them.
    std::ostringstream resize;
    resize << "100%x" << 100 * along << "%";
    std::string output2;
    ASSERT_EQ(korvatest::RunCommand("convert '" + Path("page-dump") + "' -crop " + std::to_string(drawnWidth) + "x" +
                                        std::to_string(window) + "+0+" + std::to_string(margin) + " +repage '" +
                                        Path("window-dump.ppm") + "' && convert '" + Path("window-dump.ppm") +
                                        "' -resize '" + resize.str() + "!' -crop " + size + "+0+0 +repage '" +
                                        Path("page-dump.png") + "'",
                                    output2),
              0)
        << output2;
    const long stray = korvatest::AbsoluteError(Path("scan.png"), Path("page-dump.png"), kFuzzPercent);
    ASSERT_GE(stray, 0);
    EXPECT_LE(stray, long(kStrayShare * width * height)) << "of " << size << " pixels";

    // Each colour channel within a pixel of the others and of the drawing, tile by tile, and no colour band.
    if (korvatest::HavePython())
    {
        std::string check;
        const int registered =
            korvatest::RunCommand(std::string(korvatest::kPython) + " '" REGISTRATION_CHECK "' '" + Path("scan.png") +
                                      "' '" + Path("window-dump.ppm") + "' " + std::to_string(along),
                                  check);
        std::printf("%s", check.c_str());
        EXPECT_EQ(registered, 0) << check;
    }

    // The page is on the screen: the window is not one colour.
    std::string colours;
    ASSERT_EQ(korvatest::RunCommand("identify -format %k '" + Path("screenshot.png") + "'", colours), 0) << colours;
    EXPECT_GT(std::stol(colours), 100) << colours;
    // The first scan runs the bar twice, the white reference's strip and then the page: the second pass was told.
    EXPECT_NE(File("run.err").find("Progress pass 2\n"), std::string::npos) << Logs();
}

TEST_F(ScanOnTheEmulator, TheNextRunScansWhatItsDialogShowsAndPagesSayTheirResolution)
{
    std::string output;
    ASSERT_EQ(Script("settings_kept.sh", {Path("grey.tif"), Path("again.tif")}, output), 0) << output << Logs();
    // Both pages grey, at the scan's resolution.
    for (const char* page : {"grey.tif", "again.tif"})
    {
        std::string info;
        ASSERT_EQ(korvatest::RunCommand("tiffinfo '" + Path(page) + "'", info), 0) << info;
        EXPECT_NE(info.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << page << "\n" << info;
        EXPECT_NE(info.find("Photometric Interpretation: min-is-black"), std::string::npos) << page << "\n" << info;
    }
    // The second run's dialog showed grey (its trace of what it shows), it wrote no colour mode, and its scan was
    // grey.
    const std::string err = File("run.err");
    const size_t firstScan = err.find("scan button was clicked");
    const size_t second = err.find("scan button was clicked", firstScan + 1);
    ASSERT_NE(second, std::string::npos) << Logs();
    const size_t shown = err.find("scan settings shown: ", firstScan);
    ASSERT_LT(shown, second) << Logs();
    EXPECT_EQ(
        err.compare(shown, 81, "scan settings shown: resolution 300, average mode 1, colour mode 3, glass plate 0"), 0)
        << err.substr(shown, 200);
    EXPECT_EQ(err.find("onColorModeComboBox_indexChanged", firstScan), std::string::npos) << Logs();
    EXPECT_NE(err.find("ChannelCount 1,", second), std::string::npos) << Logs();
    EXPECT_EQ(err.find("ChannelCount 3,", second), std::string::npos) << Logs();
    // Fitted to the window, the page keeps its aspect ratio.
    if (korvatest::HavePython())
    {
        std::string check;
        const int fitted = korvatest::RunCommand(std::string(korvatest::kPython) + " '" FITTED_PAGE "' '" +
                                                     Path("screenshot.png") + "' '" + Path("again.tif") + "'",
                                                 check);
        std::printf("%s", check.c_str());
        EXPECT_EQ(fitted, 0) << check;
    }
}

TEST_F(ScanOnTheEmulator, WithTheScannerGoneTheBoxSaysItDidNotOpen)
{
    std::string output;
    ASSERT_EQ(Script("scanner_gone.sh", {}, output), 0) << output << Logs();
    EXPECT_EQ(File("open-box.txt").rfind("打开扫描仪", 0), 0u) << File("open-box.txt");
    const std::string err = File("run.err");
    // The driver loaded; its Open failed.
    EXPECT_NE(err.find("all functions extracted"), std::string::npos) << Logs();
    EXPECT_NE(err.find("打开扫描仪: 错误 扫描仪无法打开。 错误代码是：-1"), std::string::npos) << Logs();
    EXPECT_EQ(err.find("未加载成功"), std::string::npos) << Logs();
}
} // namespace
