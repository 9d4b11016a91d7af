// White reference, gains and the black-line position calibration against the stand-in API, which scans strips
// the test draws: when a white reference is due, what the white balance's failures do, how gains are judged,
// and where the calibration finds the mark, stores the light barrier's position and falls back.
#include "DriverTesting.h"
#include "Painters.h"
#include "ParamName.h"
#include "TempFolder.h"

#include "Corvale/tiff.h"
#include "calibration.h"

#include <winshim/registry.h>

#include <gmock/gmock.h>

#include <cmath>
#include <cstdlib>

using namespace korva;
using namespace drivertest;
using standin::Ends;
using testing::ElementsAre;
using testing::ElementsAreArray;

namespace
{
class WhiteReference : public CScanTest
{
protected:
    void SetUp() override
    {
        CScanTest::SetUp();
        Prepare(SStrip{});
        OpenDriver();
        Option(PARAM_MODE, 3); // grey strips and pages
        Option(PARAM_HEIGHT, 20000);
    }
    // Sets everything a calibration starts from: the strip, the stored motor position, equal
    // initial gains and the user data. Tests call it again after SetUp to replace the default
    // strip, which also puts the user data back to 291.5.
    void Prepare(const SStrip& strip, double motorPositionMm = 300.0)
    {
        api.SetPainter(StripAndPage(strip));
        CALIB_MACHINE_PARAM params{};
        params.CalibScanMotorPosMM = motorPositionMm;
        const WORD gains[6] = {1000, 1000, 1000, 1000, 1000, 1000};
        std::copy(gains, gains + 6, params.GainInitial);
        api.SetCalibratedParams(params);
        // 291.5 is the position to fall back on when no mark is found. It differs from the motor
        // position so that a test can tell which of the two was stored.
        api.SetUserData(UserBlock(1, 291.5f));
    }
    // Counts attempts, not successes: a failed balance and its retry make two.
    int Balances()
    {
        return api.CountOf("aAdjustWhiteBalance");
    }
};

TEST_F(WhiteReference, FirstScanCalibratesThePositionAndBalances)
{
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(Balances(), 1);
    EXPECT_TRUE(api.StoredMotorPositions().empty()) << "the mark is where it belongs";
    // The strip is scanned first: -30 to 80 mm, processing omitted; then the page.
    const auto params = api.ScanParams();
    ASSERT_EQ(params.size(), 2u);
    EXPECT_FLOAT_EQ(params[0].roi.top, -30.0f);
    EXPECT_FLOAT_EQ(params[0].roi.bottom, 80.0f);
    EXPECT_TRUE(params[0].scanmode.OmitImageProcessing);
    EXPECT_EQ(params[0].scanmode.ShadingReferenceNr, 2);
    EXPECT_FALSE(params[1].scanmode.OmitImageProcessing);
    EXPECT_EQ(driver->WhiteRefBlock(), nullptr) << "the calibration releases the strip";
    // Not due again on the next scan; the position is still checked.
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(Balances(), 1);
    EXPECT_EQ(api.ScanParams().size(), 4u);
}

TEST_F(WhiteReference, DueAfterFiftyScansThirtyMinutesAndAHardwareChange)
{
    ASSERT_EQ(Scan(), 0);
    // With the first scan these make 51. The scan that balanced is followed by 50 that do not, and
    // the next one is due.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(Balances(), 1);
    ASSERT_EQ(Scan(), 0) << "the 52nd";
    EXPECT_EQ(Balances(), 2);

    clock.Advance(1800000);
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(Balances(), 2) << "30 minutes exactly are not over";
    // The scan at exactly 30 minutes did not restart the time, which runs from the last balance.
    // 1001 ms more also moves a count of whole seconds past the limit.
    clock.Advance(1001);
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(Balances(), 3);

    Option(PARAM_GLASS_PLATE, 1);
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(Balances(), 4);
    driver->Param().bUse3D = TRUE;
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(Balances(), 5);
    // Nothing has changed since the last scan, so a hardware change costs one balance and not one
    // per scan.
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(Balances(), 5);
}

TEST_F(WhiteReference, NothingDueWithoutTheOptionAndNoStripIsScanned)
{
    Option(PARAM_WHITE_REFERENCE, 0);
    ASSERT_EQ(Scan(), 0);
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(Balances(), 0);
    // One set-up per page. With strips there would be four, as in the first test.
    EXPECT_EQ(api.ScanParams().size(), 2u);
}

TEST_F(WhiteReference, FailedBalanceIsRetriedAfterAWaitedHomingAndTheScanGoesOn)
{
    // One failure is queued, so the second attempt runs normally.
    api.QueueScripts(PROC_BALANCE_WHITE, {Ends(PROC_BALANCE_WHITE, 0x04000004)});
    ASSERT_EQ(Scan(), 0);
    const auto calls = api.CallNames();
    const auto first = std::find(calls.begin(), calls.end(), "aAdjustWhiteBalance");
    ASSERT_NE(first, calls.end());
    const auto second = std::find(first + 1, calls.end(), "aAdjustWhiteBalance");
    ASSERT_NE(second, calls.end());
    // The search ends at the second attempt and returns that iterator if no homing lies between.
    EXPECT_NE(std::find(first, second, "aNormalizeScanMotor"), second) << "a homing between the attempts";
    EXPECT_EQ(Balances(), 2);
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(Balances(), 2) << "the second attempt did it";
}

struct SBalanceFailure
{
    std::string name;
    std::function<void(standin::CStandin&)> script;
    std::string report;
};

class BalanceFailure : public WhiteReference, public testing::WithParamInterface<SBalanceFailure>
{
};

TEST_P(BalanceFailure, EndsTheWhiteReferenceButNotTheScan)
{
    GetParam().script(api);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Scan(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(page.pImg, nullptr);
    EXPECT_NE(err.find(GetParam().report), std::string::npos) << err;
    EXPECT_NE(err.find("Couldn't do white balance, request reset"), std::string::npos);
    // Still due.
    api.QueueResults("aAdjustWhiteBalance", {});
    // Taken before the scan because the failed attempts are already in the count.
    const int before = Balances();
    ASSERT_EQ(Scan(), 0);
    EXPECT_GT(Balances(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Balance, BalanceFailure,
    testing::Values(SBalanceFailure{"RefusedTwice",
                                    [](standin::CStandin& s) {
                                        // Both attempts are refused at the start. The report shows
                                        // the code in decimal: 0x03000009 is 50331648 + 9.
                                        s.QueueResults("aAdjustWhiteBalance", {0x03000009, 0x03000009});
                                    },
                                    "Couldn't start white balance, errorcode: 50331657"},
                    SBalanceFailure{"FailsTwice",
                                    [](standin::CStandin& s) {
                                        s.QueueScripts(PROC_BALANCE_WHITE, {Ends(PROC_BALANCE_WHITE, 0x04000004),
                                                                            Ends(PROC_BALANCE_WHITE, 0x04000004)});
                                    },
                                    "Error nr: 62433 White balance failed, retrying after normalize motors"},
                    SBalanceFailure{"AccessDenied",
                                    [](standin::CStandin& s) {
                                        // A single failure is enough here. A retry would have
                                        // succeeded and left no request for a reset, so denied
                                        // access is not retried.
                                        s.QueueScripts(PROC_BALANCE_WHITE, {Ends(PROC_BALANCE_WHITE, 0x03000039)});
                                    },
                                    "Error nr: 0 Insufficent user rights"}),
    korvatest::CaseName());

GAIN_VALUES Gains(int green)
{
    GAIN_VALUES g{};
    for (int i = 0; i < 6; ++i)
        g.GainValuesSCU0[i] = 1000;
    // Only channel 2 varies; the others stay at 1000 and cannot cause a result of their own.
    g.GainValuesSCU0[2] = green;
    return g;
}

TEST(GainChange, ToleranceOfTheCheckedChannels)
{
    const GAIN_VALUES before = Gains(1000);
    const struct
    {
        int after;
        bool high;
        bool excessive;
    } cases[] = {{1330, false, false}, {1340, false, true}, {800, false, false}, {799, false, true},
                 {1660, true, false},  {1670, true, true},  {600, true, false},  {590, true, true}};
    // From 1000 the normal tolerance reaches down to 800 and up to between 1330 and 1340. The high
    // one reaches down to between 590 and 600 and up to between 1660 and 1670. Channel 2 is
    // checked in all four modes.
    for (const auto& c : cases)
        for (int mode : {1, 2, 3, 4})
        {
            const GAIN_VALUES after = Gains(c.after);
            char cause[4096];
            EXPECT_EQ(Corvale_Driver::ExcessiveChange(&before, &after, mode, c.high, cause), c.excessive)
                << c.after << " mode " << mode;
            if (c.excessive)
            {
                // rfind with position 0 matches only at the start, so the text must begin with
                // this channel.
                EXPECT_EQ(std::string(cause).rfind("Channel: 2, from: 1000 to " + std::to_string(c.after), 0), 0u)
                    << cause;
            }
        }
    // Only the mode's channels count: blue odd (4) is not checked in grey 300 dpi.
    GAIN_VALUES blue = Gains(1000);
    blue.GainValuesSCU0[4] = 5000;
    EXPECT_FALSE(Corvale_Driver::ExcessiveChange(&before, &blue, 3, false, nullptr));
    // The cause may be null even when the change is excessive.
    EXPECT_TRUE(Corvale_Driver::ExcessiveChange(&before, &blue, 4, false, nullptr));
    testing::internal::CaptureStderr();
    // Mode 7 reports no change although channel 4 went from 1000 to 5000.
    EXPECT_FALSE(Corvale_Driver::ExcessiveChange(&before, &blue, 7, false, nullptr));
    testing::internal::GetCapturedStderr();
}

TEST_F(WhiteReference, AnExcessiveChangeIsJudgedAgainstTheInitialGains)
{
    ASSERT_EQ(Scan(), 0); // the mode's first white reference takes the high tolerance
    // 1000 -> 1340 is excessive; initial gains of 1300 make it ordinary.
    CALIB_MACHINE_PARAM params = api.CalibratedParams();
    const WORD initial[6] = {1300, 1300, 1300, 1300, 1300, 1300};
    std::copy(initial, initial + 6, params.GainInitial_Set3);
    api.SetCalibratedParams(params);
    // The gains before and after the balance, in that order. Against 1000 the second is 34 % up,
    // against the initial 1300 only about 3 %.
    api.QueueGains({Gains(1000), Gains(1340)});
    driver->Param().bUse3D = TRUE; // due
    testing::internal::CaptureStderr();
    ASSERT_EQ(Scan(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // The first comparison is still logged as excessive; what the initial gains suppress is the
    // warning.
    EXPECT_NE(err.find("bExcessive: yes"), std::string::npos);
    EXPECT_EQ(err.find("Warning: Big change in gain values detected."), std::string::npos);
    // Against initial gains of 1000 it stays excessive and is logged; the white reference counts as done.
    std::fill(params.GainInitial_Set3, params.GainInitial_Set3 + 6, WORD(1000));
    api.SetCalibratedParams(params);
    api.QueueGains({Gains(1000), Gains(1340)});
    // Switching back is a hardware change again and makes the next white reference due.
    driver->Param().bUse3D = FALSE;
    testing::internal::CaptureStderr();
    ASSERT_EQ(Scan(), 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Warning: Big change in gain values detected.\nChannel: 2, from: 1000 to 1340\n"),
              std::string::npos);
    // The first scan and one for each of the two switches.
    EXPECT_EQ(Balances(), 3);
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(Balances(), 3) << "done: not due again";
}

TEST_F(WhiteReference, FourLinesOffMovesTheStoredPositionAndRehomes)
{
    Prepare(SStrip{284});
    // Taken first, since earlier homings are in the count as well.
    const int homings = api.CountOf("aNormalizeScanMotor");
    ASSERT_EQ(Scan(), 0);
    const auto stored = api.StoredMotorPositions();
    ASSERT_EQ(stored.size(), 1u);
    // A mark four lines further down, 284 instead of 280, lowers the position by 4 / 300 inch.
    EXPECT_NEAR(stored[0], 300.0 - 25.4 * 4 / 300, 1e-9); // -0.3387 mm
    EXPECT_GT(api.CountOf("aNormalizeScanMotor"), homings);
    EXPECT_EQ(Balances(), 0) << "a moved position is not confirmed: no white balance";
}

TEST_F(WhiteReference, ThreeLinesOffIsConfirmedAndLeavesThePosition)
{
    // Three lines, 0.254 mm, are still within the tolerance; the test above shows that four are
    // not.
    Prepare(SStrip{283});
    ASSERT_EQ(Scan(), 0);
    EXPECT_TRUE(api.StoredMotorPositions().empty());
    EXPECT_EQ(Balances(), 1);
}

TEST_F(WhiteReference, AColourStripIsSearchedInGrey)
{
    Option(PARAM_MODE, 6);
    Prepare(SStrip{284});
    ASSERT_EQ(Scan(), 0);
    ASSERT_EQ(api.StoredMotorPositions().size(), 1u);
    // The strip itself is scanned with three channels, and the same offset of four lines is still
    // found.
    EXPECT_EQ(api.ScanParams()[0].scanmode.ChannelCount, 3);
}

TEST_F(WhiteReference, BlankStripsMoveThePositionInGrowingStepsThenFallBack)
{
    SStrip blank;
    blank.blank = true;
    Prepare(blank, 80.0);
    ASSERT_EQ(Scan(), 0);
    // Two searches of six passes (the second after the initial gains), the initial value written back after
    // each, then the position the user data approves.
    const std::vector<double> pass = {95, 125, 170, 230, 305, 395, 80};
    // Each step is 15 mm longer than the one before: 80 + 15 = 95, + 30 = 125, + 45 = 170, up to +
    // 90 = 395. The closing 80 is the value written back.
    std::vector<double> expected = pass;
    expected.insert(expected.end(), pass.begin(), pass.end());
    expected.push_back(291.5);
    EXPECT_THAT(api.StoredMotorPositions(), ElementsAreArray(expected));
    // Extended strips after the first pass of each search.
    const auto params = api.ScanParams();
    EXPECT_FLOAT_EQ(params[0].roi.bottom, 80.0f);
    // The later strip reaches 50 mm further down, so a mark further away can come into view.
    EXPECT_FLOAT_EQ(params[1].roi.bottom, 130.0f);
    EXPECT_EQ(Balances(), 0);
    EXPECT_EQ(api.GainsSet().size(), 2u) << "for the grey mode file, then before the second search";
}

TEST_F(WhiteReference, TheSearchStopsBeforeAPositionAbove400AndTheFallbackIsChecked)
{
    SStrip blank;
    blank.blank = true;
    Prepare(blank, 290.0);
    // Has to follow Prepare, which has just stored user data with 291.5.
    api.SetUserData(UserBlock(1, 170.0f)); // implausible: 290 is used
    testing::internal::CaptureStderr();
    ASSERT_EQ(Scan(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // After 305, 335 and 380 the next step of 60 would give 440, above 400, so each search ends
    // after three moves and writes 290 back. The last 290 is the default that replaces 170.
    EXPECT_THAT(api.StoredMotorPositions(), ElementsAre(305, 335, 380, 290, 305, 335, 380, 290, 290));
    EXPECT_NE(err.find("Implausible values as fallback for position calibration found. Switching back to a "
                       "default of 290.000000."),
              std::string::npos);
}

TEST_F(WhiteReference, MissingReferencesOfTheStripAreSwitchedOffOnce)
{
    // The first refusal makes the driver set the strip up again without the black reference. The
    // second ends the strip, and the scan goes on to the page.
    api.QueueResults("SetScanParameter", {0x05000026, 0x05000026});
    ASSERT_EQ(Scan(), 0);
    const auto params = api.ScanParams();
    ASSERT_GE(params.size(), 3u);
    EXPECT_TRUE(params[0].scanmode.UseBlackReferenz);
    EXPECT_FALSE(params[1].scanmode.UseBlackReferenz);
    EXPECT_FALSE(params[2].scanmode.OmitImageProcessing) << "the third set-up is the page's";
    EXPECT_EQ(Balances(), 0);
}

TEST_F(WhiteReference, TheStripBlockHoldsWhatTheApiIsToldToWrite)
{
    api.SetByteCountExtra(100000); // the API asks for more than the lines need
    ASSERT_EQ(Scan(), 0);
    const auto calls = api.Calls();
    // Finds the first scan, which is the strip's; the page's comes later.
    const auto scan =
        std::find_if(calls.begin(), calls.end(), [](const standin::SCall& c) { return c.name == "aScan"; });
    ASSERT_NE(scan, calls.end());
    // 5400 x 1299 grey lines and the extra: all of it written by the stand-in's painter.
    EXPECT_EQ(scan->text, std::to_string(5400 * 1299 + 100000));
}

TEST_F(WhiteReference, StripImagesGoToTheDebugFolderOfTheRegistry)
{
    korvatest::CTempFolder registry("corvale-registry"), debug("corvale-debug");
    korvatest::CScopedEnvironment env("KORVA_REGISTRY_DIR", registry.Path().string());
    ASSERT_TRUE(reg_key_mock_t("SOFTWARE\\Quenlodyne\\KORVA", 0)
                    .set_string("WhiteRefDebugFolder", debug.Path().string().c_str()));
    // A colour strip is needed to get both files: the strip as scanned and its grey version.
    Option(PARAM_MODE, 6);
    ASSERT_EQ(Scan(), 0);
    for (const char* name : {"WhiteRef.tif", "WhiteRefGray.tif"})
    {
        IMG read{};
        ASSERT_EQ(CTiff::ReadTiff((debug.Path() / name).c_str(), &read), 0) << name;
        EXPECT_EQ(read.width, 5400);
        EXPECT_EQ(read.height, 1299);
        EXPECT_EQ(read.numColorChannels, std::string(name) == "WhiteRef.tif" ? 3 : 1);
        // The caller owns the pixels ReadTiff allocated.
        std::free(read.pImg);
    }
}

// The searches on strips drawn straight into an image.
class StripSearch : public testing::Test
{
protected:
    // The image returned points into m_pixels and does not own them. It is valid until the next
    // Draw, which reuses the buffer.
    IMG Draw(const SStrip& s)
    {
        IMG g{};
        g.width = 5400;
        // The 110 mm of a strip at 300 dpi: 110 / 25.4 * 300 = 1299.2.
        g.height = 1299;
        g.numColorChannels = 1;
        g.pixelpitch = 1;
        g.effLinePitch = 5400;
        g.res_dpi = g.res_dpi_vert = 300;
        // Clears the whole buffer, so nothing of an earlier strip remains.
        m_pixels.assign(size_t(g.effLinePitch) * size_t(g.height), 0);
        PaintStrip(m_pixels.data(), m_pixels.size(), g, s);
        g.pImg = m_pixels.data();
        return g;
    }
    Corvale_Driver m_driver; // no API: only the searches run
    // Is given the address of m_driver, which is declared first and so is destroyed after it.
    Calibration m_calibration{nullptr, &m_driver};
    std::vector<BYTE> m_pixels;

    void SetUp() override
    {
        // Set by hand because no histogram is evaluated here. 122 is what GetThreshold gives for
        // peaks at 25 and 220.
        m_calibration.SetLineSearchThresholds(122, 122, 122);
    }
};

TEST_F(StripSearch, LinesOfAcceptedThicknessAndLength)
{
    const struct
    {
        int thickness, length;
        bool found;
    } cases[] = {{8, 220, true}, {4, 220, true}, {3, 220, false}, {20, 220, true}, {21, 220, false},
                 {8, 165, true}, {8, 274, true}, {8, 164, false}, {8, 275, false}};
    // Accepted are thicknesses from 4 to 20 lines and lengths from 165 to 274, both ends included.
    for (const auto& c : cases)
    {
        SStrip s;
        s.thickness = c.thickness;
        s.length = c.length;
        const IMG image = Draw(s);
        const int position = m_calibration.BlackLinePosition(&image, 2700);
        // The middle of the first line's dark run.
        const int first = 280 - c.thickness / 2;
        EXPECT_EQ(position, c.found ? (first + first + c.thickness) / 2 : 0)
            << "thickness " << c.thickness << " length " << c.length;
    }
}

TEST_F(StripSearch, ColumnsAroundTheMiddleAreAveragedAndConfirmedByTheMarks)
{
    const IMG image = Draw(SStrip{});
    int count = 0;
    EXPECT_EQ(m_calibration.BlackLinePosition(&image, 2700, 200, 280, &count), 280);
    // The number of columns that gave a position and went into the average.
    EXPECT_EQ(count, 41);
    int gap = 0;
    EXPECT_EQ(m_calibration.BlackLinePlausiCheck(&image, 2700, 280, 5400, &gap), 1);
    EXPECT_EQ(gap, 5000);
    // Columns outside the image are skipped, not read.
    EXPECT_EQ(m_calibration.BlackLinePosition(&image, 5390, 200, 280, &count), 0);
    // The variable still held 41, so the count is written on failure too.
    EXPECT_EQ(count, 0);
    // Too near the top for the marks.
    EXPECT_EQ(m_calibration.BlackLinePlausiCheck(&image, 2700, 29, 5400, &gap), 0);
}

TEST(ConfirmedAverage, TheMedianAndItsNeighbours)
{
    // The outlier 130 is left out: 100 to 104 average 102, while all six would give 106.
    EXPECT_EQ(Calibration::ConfirmedAverage({100, 101, 102, 103, 104, 130}), 102);
    // Four values are too few even when they agree; the next case shows that five are enough. 0
    // stands for not confirmed.
    EXPECT_EQ(Calibration::ConfirmedAverage({280, 280, 280, 280}), 0);
    EXPECT_EQ(Calibration::ConfirmedAverage({280, 280, 280, 280, 280}), 280);
    EXPECT_EQ(Calibration::ConfirmedAverage({}), 0);
}

TEST(Threshold, ValleyBetweenDarkAndBright)
{
    int h[256] = {};
    h[0] = 100000; // bin 0 is not counted
    h[60] = 99;
    // 150 is the default for too few pixels. If bin 0 counted, its 100000 would hide that case.
    EXPECT_EQ(Corvale_Driver::GetThreshold(h), 150) << "99 pixels";
    int two[256] = {};
    two[25] = 5000;
    two[220] = 90000;
    // Halfway between the two peaks, (25 + 220) / 2, rounded down; their very different heights do
    // not shift it.
    EXPECT_EQ(Corvale_Driver::GetThreshold(two), 122);
    // All pixels in the top bin: no bin beyond 255 is read.
    int top[256] = {};
    top[255] = 1000;
    EXPECT_EQ(Corvale_Driver::GetThreshold(top), 255);
}

TEST(Histogram, AShortBrightAreaIsNotTakenAndLinesBeyondTheImageAreNotRead)
{
    std::vector<BYTE> pixels(100 * 300, 20);
    for (int y = 10; y <= 100; ++y)
        std::fill(pixels.begin() + y * 100, pixels.begin() + (y + 1) * 100, BYTE(200));
    IMG g{};
    g.pImg = pixels.data();
    g.width = 100;
    g.height = 300; // fewer than the 400 default lines
    g.numColorChannels = g.pixelpitch = 1;
    g.effLinePitch = 100;
    // Left uninitialised on purpose of the check: the exact counts below hold only if the function
    // clears the bins itself.
    int middle[256], left[256], right[256];
    testing::internal::CaptureStderr();
    Corvale_Driver::GetWhiteRefHistogram(&g, middle, left, right, 10);
    testing::internal::GetCapturedStderr();
    // The defaults, lines 0 to 400, cut to the image: all 300 lines, 20 middle columns each.
    EXPECT_EQ(middle[200], 91 * 20);
    EXPECT_EQ(middle[20], 209 * 20);
    // The sides take 10 columns each, half as many as the middle.
    EXPECT_EQ(left[200], 91 * 10);
    EXPECT_EQ(right[20], 209 * 10);
}
} // namespace
