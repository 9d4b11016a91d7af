// The generic scanner's processed scan with the runnable tree's own module folder: the API brought up for device
// type 80000 with the shipped GENERIC parameter file finds its stream processor there under the name it asks for
// ("zarvowrap.dll"), configures it and scans a page through it from the SCU emulator. Its calibration file holds
// no geometry the processor knows, so the processor takes the raw lines as they come: the page is the lines the
// emulator sent for the window, and each of them shows the document line the emulator drew there.
#include "support/EmulatedApi.h"

#include "models/GenericScanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace korva;
using namespace korva_test;

namespace
{
// Every document line L has, in channel c (red, green, blue), the value (L + 85 c) mod 256 across the line.
constexpr int kPageWidth = 64;
constexpr int kPageHeight = 256;

std::string Joined(CTestLogSink& log)
{
    std::string text;
    for (const std::string& line : log.Lines())
        text += line;
    return text;
}

SCAN_PARAM ProcessedColourScan()
{
    SCAN_PARAM p = ColourScan(20.0f, 60.0f, 100.0f, 160.0f, 300.0f, 500.0f);
    p.scanmode.OmitImageProcessing = 0;
    return p;
}
} // namespace

TEST(GenericScannerProcessed, TheRunnableTreesProcessorScansThePage)
{
    CTestLogSink log;
    IsolateInstanceLock();
    korvatest::CTempFolder folder("generic-processed");
    auto file = [&](const std::string& name) { return (folder.Path() / name).string(); };
    const std::string confFolder = WriteConfFolder(folder.Path(), "GENERIC.cfg", ShippedParamFile("GENERIC.cfg"),
                                                   std::string("CALDATA\0\x01\x02", 10) + "generic");
    WriteLineCodedPage(file("page.ppm"), kPageWidth, kPageHeight);

    scuemu::Options options;
    options.stream.dumpPrefix = file("sent");
    options.stream.timeFactor = 10.0;
    options = GenericScannerOptions(options, file("page.ppm"));
    std::unique_ptr<scuemu::Emulator> emulator = korvatest::StartLoopbackEmulator(options);
    ASSERT_TRUE(emulator);
    korvatest::CLoopbackLinkSettings linkSettings(emulator->Address(), "127.0.0.3", 9);
    ASSERT_TRUE(linkSettings.Ok());

    CRecordingCompletion completion;
    CRecordingProgress progress;
    SCANNER_DEVICE_INFO info{};
    CKorva api;
    std::string address = emulator->Address();
    ASSERT_EQ(api.InitApi(FALSE, &info, &completion, &progress, nullptr, confFolder.c_str(), KORVA_MODULE_FOLDER, 0, 2,
                          address.data(), emulator->BasePort()),
              0u);
    ASSERT_EQ(api.aInitScanner(), 0u);
    ASSERT_TRUE(completion.WaitForEnds(1, 60000));
    ASSERT_EQ(completion.Ends()[0].result, 0u);
    auto* scanner = dynamic_cast<CGenericScanner*>(api.m_pScanner);
    ASSERT_NE(scanner, nullptr);
    ASSERT_NE(scanner->m_pProcessor, nullptr) << "no processor under \"zarvowrap.dll\" in " << KORVA_MODULE_FOLDER;

    const SCAN_PARAM param = ProcessedColourScan();
    size_t bytes = 0;
    IMG img{};
    ASSERT_EQ(api.SetScanParameter(&param, bytes, img, FALSE), 0u) << Joined(log);
    std::vector<uint8_t> page(bytes, 0);
    ASSERT_EQ(api.aScan(page.data(), bytes), 0u);
    ASSERT_TRUE(completion.WaitForEnds(2, 120000));
    EXPECT_EQ(completion.Ends()[1].result, 0u) << Joined(log);
    EXPECT_EQ(progress.nImagesAvailable.load(), 1);

    // 100 mm to 160 mm at 300 dpi: the window from pixel 1184 (1181 rounded up to 4), 708 pixels of 472 lines,
    // cut from whole sensor lines of 7500 pixels.
    ASSERT_EQ(img.width, 708);
    ASSERT_EQ(img.height, 472);
    ASSERT_EQ(bytes, size_t(708) * 472 * 3);
    scuemu::SScanWindow window;
    emulator->WithState([&](scuemu::SState& s) { window = s.scan; });
    EXPECT_EQ(window.firstPixel, 0u);
    const std::vector<uint8_t> sent = ReadBytes(file("sent.1"));
    const size_t line = size_t(7500) * 3, pageLine = size_t(708) * 3, from = size_t(1184) * 3;
    ASSERT_EQ(sent.size(), line * 472) << "whole sensor lines, as many as the window is high";
    for (size_t y = 0; y < 472; ++y)
        ASSERT_TRUE(
            std::equal(page.begin() + y * pageLine, page.begin() + (y + 1) * pageLine, sent.begin() + y * line + from))
            << "page line " << y << " is not the window of the line the emulator sent";
    // And the lines are the document's: down the page the document line of every channel steps by one.
    for (size_t y = 1; y < 472; ++y)
        for (size_t b = 0; b < pageLine; b += 301)
            ASSERT_EQ(uint8_t(page[y * pageLine + b] - page[(y - 1) * pageLine + b]), 1) << y << " " << b;
    api.DeInitApi(FALSE);
}
