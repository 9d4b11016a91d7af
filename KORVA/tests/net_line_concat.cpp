// Two SCU emulators on two loopback addresses stream a scan each to two network links, and the joiner makes full
// lines of them: the links' new-buffer notices reach it through the scanner, as a two-SCU model routes them. The
// joined image is checked byte for byte against the payloads the emulators wrote out as they sent them, cut to the
// region, the left part mirrored and the left side delayed by its line shift.
#include "scanner/LineConcat.h"

#include "scu/GigE.h"
#include "support/EmulatorLink.h"
#include "support/StreamEmulator.h"
#include "support/TestScanner.h"

#include <LoopbackLinkSettings.h>
#include <TempFolder.h>
#include <ThreadTesting.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace korva;
using Bytes = std::vector<uint8_t>;

namespace
{
// A scanner that hands its links' new-buffer notices on to the joiner.
class CTwoScuScanner : public korva_test::CTestScanner
{
public:
    using CTestScanner::CTestScanner;
    CLineConcat* pConcat = nullptr;
    void SignalNewScu0Buffer() override
    {
        pConcat->SignalNewBufferScu0();
    }
    void SignalNewScu1Buffer() override
    {
        pConcat->SignalNewBufferScu1();
    }
};

Bytes ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

TEST(NetLineConcat, JoinsTheLinesOfTwoEmulatedScus)
{
    constexpr int kWidthL = 200, kWidthR = 240, kLines = 300, kShift = 2;
    // The seam 150 pixels from the left line's outer end, the region 100 ... 380 across it; the right line's first
    // 8 pixels lie before the seam.
    constexpr int kSeam = 150, kRoiX = 100, kRoiWidth = 280, kOffsetR = 8;
    CTestLogSink log;
    korvatest::CTempFolder dumps("line-concat-dumps");
    korvatest::CLoopbackLinkSettings settings(stream_test::kScuAddress, stream_test::kBoxAddress, 9);
    ASSERT_TRUE(settings.Ok());

    // The primary SCU sees the right part, the secondary (on an address of its own) the left part.
    std::unique_ptr<scuemu::Emulator> emulators[2];
    const char* addresses[2] = {stream_test::kScuAddress, "127.0.0.4"};
    for (int i = 0; i < 2; ++i)
    {
        scuemu::Options options;
        options.address = addresses[i];
        options.stream.patternSeed = 11 + i;
        options.stream.rate = stream_test::kSanitized ? 20000 : 50000;
        options.stream.dumpPrefix = (dumps.Path() / ("scu" + std::to_string(i))).string();
        emulators[i] = korvatest::StartLoopbackEmulator(options);
        ASSERT_TRUE(emulators[i]);
    }

    CScuControl api;
    CGigE* links[2] = {new CGigE(&api, "PRIMARY_SCU"), new CGigE(&api, "SECONDARY_SCU")};
    api.m_pPrimaryScu = links[0]; // owned by the API core from here on
    api.m_pSecondaryScu = links[1];
    CLineConcat concat;
    CTwoScuScanner scanner(&api, 15000);
    scanner.pConcat = &concat;
    for (int i = 0; i < 2; ++i)
    {
        links[i]->SetEventSink(&scanner);
        std::string address = emulators[i]->Address();
        ASSERT_NO_THROW(links[i]->ConnectDevice(0, address.data(), emulators[i]->BasePort()));
        const int width = i == 0 ? kWidthR : kWidthL;
        ASSERT_EQ(links[i]->PrepareScan(0, width, 0, kLines, SCAN_CHANNEL_GREY, 0, 0, 0, 0), kLines);
        ASSERT_TRUE(
            korvatest::Eventually([&] { return links[i]->Stream().getRcvThreadState() == scustream::RCV_READY; }));
    }

    LINE_CONCAT_OPTS o;
    o.src_ln_width_L = kWidthL;
    o.seam_L = kSeam;
    o.src_ln_width_R = kWidthR;
    o.src_offset_R = kOffsetR;
    o.valid_width_R = kWidthR - kOffsetR;
    o.roi_x = kRoiX;
    o.roi_width = kRoiWidth;
    o.num_ch = 1;
    o.line_shift = kShift;
    o.scanner = &scanner;
    o.task = CLineConcat::LC_TASK_DIRECT;
    Bytes image(size_t(kRoiWidth) * kLines, 0xA5);
    IMG dest{};
    dest.pImg = image.data();
    dest.width = kRoiWidth;
    dest.height = kLines;
    dest.numColorChannels = 1;
    dest.pixelpitch = 1;
    ASSERT_NO_THROW(concat.SetupLineConcat(o));
    ResetEvent(scanner.m_hProcessingComplete);
    ASSERT_NO_THROW(concat.StartLineConcat(dest, 0));

    // The delayed left side sends only the lines the image takes of it.
    const uint64_t bytes[2] = {uint64_t(kWidthR) * kLines, uint64_t(kWidthL) * (kLines - kShift)};
    for (int i = 0; i < 2; ++i)
    {
        std::string error;
        ASSERT_TRUE(emulators[i]->StartScan(bytes[i], &error)) << error;
    }
    for (auto& emulator : emulators)
        ASSERT_TRUE(emulator->WaitScan(120000));
    ASSERT_EQ(WaitForSingleObject(scanner.m_hProcessingComplete, 60000), WAIT_OBJECT_0);
    ASSERT_TRUE(korvatest::Eventually([&] { return concat.IsIdle() != FALSE; }));
    EXPECT_EQ(concat.GetLastResult(), 0u);

    const Bytes right = ReadFile(dumps.Path() / "scu0.1");
    const Bytes left = ReadFile(dumps.Path() / "scu1.1");
    ASSERT_EQ(right.size(), bytes[0]);
    ASSERT_EQ(left.size(), bytes[1]);
    // Of the left line: beyond the seam its first 50 pixels, then the 50 of the region (mirrored back); of the
    // right line: 8 pixels before the seam, then the region's other 230.
    const int c = kSeam - kRoiX, b = kWidthL - kSeam, f = kRoiWidth - c;
    for (int y = 0; y < kLines; ++y)
    {
        Bytes expected;
        for (int j = 0; j < c; ++j)
            expected.push_back(y < kShift ? 0 : left[size_t(y - kShift) * kWidthL + b + c - 1 - j]);
        expected.insert(expected.end(), right.begin() + size_t(y) * kWidthR + kOffsetR,
                        right.begin() + size_t(y) * kWidthR + kOffsetR + f);
        ASSERT_EQ(Bytes(image.begin() + size_t(y) * kRoiWidth, image.begin() + size_t(y + 1) * kRoiWidth), expected)
            << "line " << y;
    }

    for (CGigE* link : links)
        link->CloseDevice();
    concat.StopLineConcat();
}
