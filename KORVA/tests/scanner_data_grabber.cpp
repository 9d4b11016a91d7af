// The raw-data grabber on a link whose buffer queue the test fills: the page is the buffers' bytes up to its size
// and the acquisition ends with the scanner's processing-complete event; stale buffers never reach the page;
// lines of lost packets are repaired (inside the page only) when the settings ask for it; a stop request ends a
// grab that gets no data.
#include "support/FakeScu.h"
#include "support/TestScanner.h"

#include "scu/BufferQueue.h"
#include "scu/VarBuffer.h"

#include <ApiOutcome.h>
#include <ParamName.h>
#include <TestLogSink.h>

#include <gtest/gtest.h>

#include <numeric>

using namespace korva;
using namespace korva_test;

namespace
{
class DataGrabber : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scu.pQueue = &queue;
        scanner.m_pScu0 = &scu;
        // 10 lines of 30 bytes: 1 mm at 254 dpi.
        SCAN_PARAM& p = const_cast<SCAN_PARAM&>(scanner.GetScanParam());
        p.roi = {0.0f, 1.0f, 0.0f, 30.0f};
        p.scanmode.ScanResolutionScanDir = 254.0f;
    }
    // A filled buffer with these bytes, marked as replacement data when asked.
    void Fill(const std::vector<BYTE>& bytes, bool replacement = false)
    {
        CVarBuffer* b = queue.GetEmptyBuffer();
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->Append(bytes.data(), bytes.size()));
        b->SetDataValid(replacement);
        queue.PutFilled(b);
        scanner.m_DataGrabber.on_new_buffer();
    }
    bool Completed(DWORD ms = 10000)
    {
        return WaitForSingleObject(scanner.m_hProcessingComplete, ms) == WAIT_OBJECT_0;
    }
    static std::vector<BYTE> Bytes(size_t n, int first)
    {
        std::vector<BYTE> v(n);
        std::iota(v.begin(), v.end(), BYTE(first));
        return v;
    }

    CTestLogSink log;
    CScuControl api;
    CBufferQueue queue{64, 16};
    CFakeScu scu;
    CTestScanner scanner{&api, 15000};
    std::vector<BYTE> page = std::vector<BYTE>(300, 0xEE);
};
} // namespace

TEST_F(DataGrabber, CopiesTheBuffersUpToThePageAndCompletes)
{
    Fill(Bytes(20, 200)); // stale: from before the acquisition
    scanner.m_DataGrabber.SetupDataGrabber(&scanner, 100, page.data());
    Fill(Bytes(64, 0));
    Fill(Bytes(64, 64)); // only 36 of these fit
    ASSERT_TRUE(Completed());
    const std::vector<BYTE> expected = Bytes(100, 0);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), page.begin()));
    EXPECT_EQ(page[100], 0xEE);
    EXPECT_TRUE(log.Contains("Complete - Bytes received: 100\n"));
    EXPECT_EQ(queue.GetFilledBuffer(), nullptr); // every buffer given back
}

TEST_F(DataGrabber, APageOfNoBytesTakesNothing)
{
    scanner.m_DataGrabber.SetupDataGrabber(&scanner, 0, page.data());
    Fill(Bytes(10, 1));
    Fill(Bytes(10, 1));
    ASSERT_TRUE(Completed());
    EXPECT_TRUE(log.Contains("Memory filled\n"));
    EXPECT_EQ(page[0], 0xEE);
    EXPECT_EQ(queue.GetFilledBuffer(), nullptr);
}

struct REPAIR_CASE
{
    const char* name;
    BOOL correct;          // CORRECT_MISSING_PACKETS
    int damagedAfterLines; // the replacement buffer arrives after this many whole lines
    std::vector<int> expectedLine[2];
};

class DataGrabberRepair : public DataGrabber, public ::testing::WithParamInterface<REPAIR_CASE>
{
};

// Lines of 30 bytes: line y holds 10 + 10 y; a replacement buffer carries zeros for two lines.
TEST_P(DataGrabberRepair, ZerosOfTheDamagedLinesTakeTheirNeighbours)
{
    const REPAIR_CASE& c = GetParam();
    api.m_Settings.m_Param.CORRECT_MISSING_PACKETS = c.correct;
    scanner.m_DataGrabber.SetupDataGrabber(&scanner, 300, page.data());
    for (int y = 0; y < 10;)
    {
        if (y == c.damagedAfterLines)
        {
            const int lines = std::min(2, 10 - y);
            Fill(std::vector<BYTE>(size_t(30 * lines), 0), true);
            y += lines;
            continue;
        }
        Fill(std::vector<BYTE>(30, BYTE(10 + 10 * y)));
        ++y;
    }
    ASSERT_TRUE(Completed());
    for (int k = 0; k < 2; ++k)
    {
        const int line = c.damagedAfterLines + k;
        if (line >= 10)
            continue;
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(page[size_t(30 * line + x)], c.expectedLine[k][0]) << "line " << line << " byte " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Grabber, DataGrabberRepair,
    ::testing::Values(
        // Lines 4 and 5 between 40 and 70: line 4 is (40 + 0) / 2... its lower neighbour is line 5, still zero,
        // so it takes its upper neighbour alone; line 5 then has 40 above and 70 below.
        REPAIR_CASE{"Middle", TRUE, 4, {{40}, {55}}}, REPAIR_CASE{"NotAsked", FALSE, 4, {{0}, {0}}},
        // The first line has no line above: it takes the one below (still zero), line 1 the mean of 0's repair.
        REPAIR_CASE{"FirstLines", TRUE, 0, {{0}, {30}}},
        // The last line of the page has no second line and no line below: it takes the one above.
        REPAIR_CASE{"LastLine", TRUE, 9, {{90}, {0}}}),
    korvatest::CaseName());

TEST_F(DataGrabber, AStopRequestEndsAGrabWithoutData)
{
    scanner.m_DataGrabber.SetupDataGrabber(&scanner, 300, page.data());
    EXPECT_FALSE(Completed(200));
    scanner.m_DataGrabber.stop_processing();
    EXPECT_TRUE(Completed());
    EXPECT_TRUE(log.Contains("Break grabbing\n"));
    EXPECT_TRUE(log.Contains("Complete - Bytes received: 0\n"));
}

TEST_F(DataGrabber, AGrabberThatCannotStartIsRefused)
{
    scanner.m_DataGrabber.SetupDataGrabber(&scanner, 300, page.data());
    const auto o = korvatest::CatchApi([&] { scanner.m_DataGrabber.SetupDataGrabber(&scanner, 300, page.data()); });
    EXPECT_EQ(o.word, unsigned(ECL_NOT_RECOVERABLE | SOFTWARE_ERROR));
    EXPECT_EQ(o.text, "Can't start DataGrabber thread!");
    scanner.m_DataGrabber.stop_processing();
}

// The calibration image of a white-level run is not the scan set-up's image: its lost lines are repaired with
// its own raw line (here 30 bytes, 50 lines), not with the set-up's (10 lines of 150 bytes of the same total).
class CCalibrationScanner : public CTestScanner
{
public:
    using CScanner::AcquireCalibrationImage;
    using CScanner::PrepareCalibrationImage;
    using CTestScanner::CTestScanner;
};

TEST_F(DataGrabber, ACalibrationImageIsRepairedWithItsOwnLineLength)
{
    CBufferQueue lines(64, 64);
    scu.pQueue = &lines;
    CCalibrationScanner cal(&api, 15000);
    cal.m_pScu0 = &scu;
    SCAN_PARAM& p = const_cast<SCAN_PARAM&>(cal.GetScanParam());
    p.roi = {0.0f, 1.0f, 0.0f, 150.0f}; // the last scan set-up: 10 lines
    p.scanmode.ScanResolutionScanDir = 254.0f;
    api.m_Settings.m_Param.CORRECT_MISSING_PACKETS = TRUE;
    api.m_Settings.m_CameraAct.HSYNC_LENGHT = 10; // colour: 30 bytes a line

    const auto value = [](int y) { return BYTE(20 + 4 * y); };
    // The SCU sends the 50 lines, a replacement buffer of zeros in place of lines 20 and 21.
    scu.onCall = [&](const std::string& name) {
        if (name == "StartScan")
        {
            for (int y = 0; y < 50;)
            {
                CVarBuffer* b = lines.GetEmptyBuffer();
                ASSERT_NE(b, nullptr);
                const bool lost = y == 20;
                const std::vector<BYTE> bytes(lost ? 60 : 30, lost ? 0 : value(y));
                b->Append(bytes.data(), bytes.size());
                b->SetDataValid(lost);
                lines.PutFilled(b);
                cal.m_DataGrabber.on_new_buffer();
                y += lost ? 2 : 1;
            }
        }
        if (name == "InterruptableWaitForSingleObject")
            WaitForSingleObject(cal.m_hProcessingComplete, 10000);
    };
    const long raw = cal.PrepareCalibrationImage(scu, false, 300.0f, 300.0f, 0);
    ASSERT_EQ(raw, 1500);
    cal.AcquireCalibrationImage(scu, raw);

    const IMG& img = cal.m_CalImg.img;
    ASSERT_EQ(img.width, 10);
    ASSERT_EQ(img.height, 50);
    const auto line = [&](int y) { return img.pImg + size_t(y) * size_t(img.effLinePitch); };
    // Line 20 has only zeros below it and takes the line above; line 21 the mean of the repaired 20 and 22.
    const int repaired[2] = {value(19), (value(19) + value(22)) / 2};
    for (int k = 0; k < 2; ++k)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(line(20 + k)[x], repaired[k]) << "line " << 20 + k << " byte " << x;
    // Lines outside the lost ones are as sent.
    for (int y : {0, 19, 22, 24, 29, 49})
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(line(y)[x], value(y)) << "line " << y << " byte " << x;
}
