// Brightness tracing and area shading of the scanner base, held against what they are for rather than against
// their own arithmetic: the brightness packet is played line by line the way the SCU reads it (start register,
// one step every n lines, after or for the delay) and must follow the lamp's decline it compensates, b + slope x
// distance past the slope start, over the whole region in both directions; the area-shading start
// must put the scan's first line where the region's edge lies in the SCU's grid of data points. Also the
// global brightness, the refusals, the data-point distance tables and the window mean.
#include "support/FakeScu.h"
#include "support/TestScanner.h"

#include <ApiOutcome.h>
#include <ParamName.h>
#include <TestLogSink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

using namespace korva;
using namespace korva_test;

namespace
{
using Words = std::vector<WORD>;

// The tags of a command frame by id: their value words (a block's without its length word).
std::map<WORD, Words> Tags(const std::vector<BYTE>& frame)
{
    std::map<WORD, Words> tags;
    const auto word = [&](size_t i) { return WORD(frame[10 + 2 * i] | frame[11 + 2 * i] << 8); };
    const size_t words = frame.size() >= 12 ? (frame.size() - 12) / 2 : 0; // without the checksum
    for (size_t i = 0; i < words;)
    {
        const WORD tag = word(i++);
        const WORD id = tag & 0x1FFF;
        size_t n = 0;
        switch (tag >> 13)
        {
        case 2:
            n = 1;
            break;
        case 3:
            n = 2;
            break;
        case 4:
        case 5:
            n = i < words ? word(i++) : 0;
            break;
        default:
            break;
        }
        Words& values = tags[id];
        for (size_t k = 0; k < n && i < words; ++k)
            values.push_back(word(i++));
    }
    return tags;
}

// The brightness block as the SCU reads it.
struct SBrightness
{
    WORD mode = 0, start = 0, increment = 0, delay = 0;

    // The register at a scan line: mode 1 steps after the delay, mode 2 for the delay lines; one step every
    // (increment & 0xFFF) + 1 lines, up when bit 12 is set.
    double At(long line) const
    {
        const long every = long(increment & 0xFFF) + 1;
        const int direction = (increment & 0x1000) != 0 ? 1 : -1;
        const long active = mode == 2 ? std::min<long>(line, delay) : std::max<long>(0, line - delay);
        return double(start) + direction * double(active / every);
    }
};

class ScannerBrightness : public ::testing::Test
{
protected:
    void SetUp() override
    {
        api.m_pPrimaryScu = primary;
        scanner = std::make_unique<CTestScanner>(&api, 15000);
        scanner->m_pScu1 = &secondary;
        CScanSetting::SCANNER_PARAM& p = api.m_Settings.m_Param;
        p.y_doc_mm = 400.0;
        p.FULL_BRIGHTNESS_DECLINE = 20.0; // percent over the document
        p.FULL_BRIGHTNESS_DECLINE_1 = 10.0;
        p.BRIGHTNESS_DECLINE_POS0 = 100.0; // mm
        p.BRIGHTNESS_DECLINE_POS1 = 50.0;
        p.NATIVE_SCANNER_RESOLUTION = 300;
        SCAN_PARAM::SCANMODE& m = Mode();
        m.ScanResolutionScanDir = 300.0f;
        m.AverageMode = 1;
        m.Brightness = 1.0f;
    }
    SCAN_PARAM::SCANMODE& Mode()
    {
        return scanner->m_ScanParam.scanmode;
    }
    // The tags of the last "BX" frame the primary link was given; the secondary got the same frame.
    std::map<WORD, Words> LastBx()
    {
        const auto frames = primary->Frames();
        const auto others = secondary.Frames();
        EXPECT_FALSE(frames.empty());
        if (frames.empty())
            return {};
        EXPECT_EQ(frames.back().bytes[0], 'X');
        EXPECT_EQ(frames.back().bytes[1], 'B');
        EXPECT_TRUE(!others.empty() && others.back().bytes == frames.back().bytes) << "both links get it";
        return Tags(frames.back().bytes);
    }
    SBrightness Brightness()
    {
        const Words w = LastBx()[644];
        EXPECT_EQ(w.size(), 4u);
        SBrightness b;
        if (w.size() == 4)
            b = {w[0], w[1], w[2], w[3]};
        return b;
    }

    CTestLogSink log;
    CScuControl api;
    CFakeScu* primary = new CFakeScu; // the API core's, which deletes it
    CFakeScu secondary;
    std::unique_ptr<CTestScanner> scanner;
};

// ---- global brightness ----

struct GLOBAL_CASE
{
    const char* name;
    int tracing;
    float brightness;
    double calibratedDecline; // of the calibration block (0: not calibrated)
    Words block;
};

class GlobalBrightness : public ScannerBrightness, public ::testing::WithParamInterface<GLOBAL_CASE>
{
};

TEST_P(GlobalBrightness, HoldsTheRegisterOfTheFactor)
{
    const GLOBAL_CASE& c = GetParam();
    Mode().BrightnessTracingMode = c.tracing;
    Mode().Brightness = c.brightness;
    api.m_Settings.m_CalibParam.CalBrightnessDecline0 = c.calibratedDecline;
    scanner->ApplyBrightnessCorrection(0, 0);
    EXPECT_EQ(LastBx()[644], c.block);
}

INSTANTIATE_TEST_SUITE_P(
    Factors, GlobalBrightness,
    ::testing::Values(GLOBAL_CASE{"Neutral", 0, 1.0f, 0.0, {0, 1024, 0, 0}},
                      GLOBAL_CASE{"Half", 0, 0.5f, 0.0, {1, 512, 0, 0}},
                      GLOBAL_CASE{"BeyondTheRegister", 0, 2.5f, 0.0, {1, 2047, 0, 0}},
                      // A decline outside 0 .. 100 percent is no tracing: the global brightness goes instead.
                      GLOBAL_CASE{"DeclineAboveHundred", 1, 1.0f, 150.0, {0, 1024, 0, 0}},
                      GLOBAL_CASE{"NegativeCalibratedDecline", 1, 0.75f, -0.2, {1, 768, 0, 0}}),
    korvatest::CaseName());

TEST_F(ScannerBrightness, ACalibratedValueBelowATenthIsNotCalibrated)
{
    CALIB_MACHINE_PARAM& cal = api.m_Settings.m_CalibParam;
    cal.CalBrightnessDecline0 = 0.05;
    cal.CalBrightnessDecline1 = -0.2;
    cal.CalBrightnessDeclinePos0 = 0.1;
    cal.CalBrightnessDeclinePos1 = 0.0;
    EXPECT_EQ(scanner->GetValid_BrightnessDecline0(), 20.0);
    EXPECT_EQ(scanner->GetValid_BrightnessDecline1(), -0.2);
    EXPECT_EQ(scanner->GetValid_BrightnessDeclinePos0(), 0.1);
    EXPECT_EQ(scanner->GetValid_BrightnessDeclinePos1(), 50.0);
}

// ---- tracing ----

struct TRACING_CASE
{
    const char* name;
    int tracing;       // 1, 2: from the document's start; 3, 4: from the slope start of the settings
    float top, bottom; // the region, mm
    int backward;
    float brightness;
    WORD mode; // the packet's mode: 1 forward, 2 a slope that ends inside the region backward
};

class BrightnessTracing : public ScannerBrightness, public ::testing::WithParamInterface<TRACING_CASE>
{
};

// The lamp declines by d percent from the slope start s to the document's end; the compensation at a document
// position y is b + d/100 x max(0, y - s) / (y_doc - s), as a register of 1024 for the factor 1. The
// packet played line by line gives it within three register steps (the register and the lines per step are
// whole numbers) everywhere in the region.
TEST_P(BrightnessTracing, FollowsTheLampsDeclineOverTheRegion)
{
    const TRACING_CASE& c = GetParam();
    SCAN_PARAM::SCANMODE& m = Mode();
    m.BrightnessTracingMode = c.tracing;
    m.Brightness = c.brightness;
    scanner->m_ScanParam.roi = {c.top, c.bottom, 0.0f, 100.0f};
    scanner->ApplyBrightnessCorrection(c.backward, 0);
    const SBrightness b = Brightness();
    EXPECT_EQ(b.mode, c.mode);

    const double d = c.tracing == 1 || c.tracing == 3 ? 20.0 : 10.0;
    const double s = c.tracing == 3 ? 100.0 : c.tracing == 4 ? 50.0 : 0.0;
    const double slope = d / 100.0 / (400.0 - s);
    const double mmPerLine = 25.4 / 300.0;
    const long lines = long((c.bottom - c.top) / mmPerLine);
    double worst = 0;
    long worstAt = 0;
    for (long l = 0; l < lines; ++l)
    {
        const double y = c.backward ? c.bottom - l * mmPerLine : c.top + l * mmPerLine;
        const double wanted = 1024.0 * (c.brightness + std::max(0.0, y - s) * slope);
        const double off = std::fabs(b.At(l) - wanted);
        if (off > worst)
        {
            worst = off;
            worstAt = l;
        }
    }
    EXPECT_LE(worst, 3.0) << "at line " << worstAt << " of " << lines << ": register " << b.At(worstAt) << "; packet "
                          << b.mode << " " << b.start << " 0x" << std::hex << b.increment << std::dec << " " << b.delay;
}

INSTANTIATE_TEST_SUITE_P(Regions, BrightnessTracing,
                         ::testing::Values(
                             // From the document's start: the region starts on the slope, the register already raised.
                             TRACING_CASE{"FromTheStartForward", 1, 50.0f, 350.0f, 0, 1.0f, 1},
                             TRACING_CASE{"FromTheStartForwardDimmed", 2, 20.0f, 200.0f, 0, 0.8f, 1},
                             // The slope starts 10 mm into the region: 118 lines at the start value first.
                             TRACING_CASE{"SlopeStartInsideForward", 3, 90.0f, 300.0f, 0, 1.0f, 1},
                             TRACING_CASE{"SlopeStartAboveForward", 3, 150.0f, 390.0f, 0, 1.0f, 1},
                             // Backward across the slope start: the register falls until the slope start, then holds.
                             TRACING_CASE{"SlopeStartInsideBackward", 4, 20.0f, 200.0f, 1, 1.0f, 2},
                             TRACING_CASE{"FromTheStartBackward", 1, 30.0f, 330.0f, 1, 1.0f, 2},
                             // Backward with the whole region before the slope start: the factor alone.
                             TRACING_CASE{"BeforeTheSlopeBackward", 3, 20.0f, 80.0f, 1, 1.0f, 1}),
                         korvatest::CaseName());

TEST_F(ScannerBrightness, TheSlopeStartIsLinesAfterTheRegionsTop)
{
    // 10 mm at 300 dpi before the slope starts.
    Mode().BrightnessTracingMode = 3;
    scanner->m_ScanParam.roi = {90.0f, 300.0f, 0.0f, 100.0f};
    scanner->ApplyBrightnessCorrection(0, 0);
    const SBrightness b = Brightness();
    EXPECT_EQ(b.delay, 118);
    EXPECT_EQ(b.start, 1024);
}

TEST_F(ScannerBrightness, AveragedLinesStepAsOftenPerSensorLine)
{
    // With two sensor lines to an image line the SCU counts twice as many lines a step.
    Mode().BrightnessTracingMode = 1;
    scanner->m_ScanParam.roi = {50.0f, 350.0f, 0.0f, 100.0f};
    scanner->ApplyBrightnessCorrection(0, 0);
    const SBrightness single = Brightness();
    Mode().AverageMode = 2;
    scanner->ApplyBrightnessCorrection(0, 0);
    const SBrightness averaged = Brightness();
    EXPECT_EQ(long(averaged.increment & 0xFFF) + 1, 2 * (long(single.increment & 0xFFF) + 1));
    EXPECT_EQ(averaged.start, single.start);
}

struct REFUSAL_CASE
{
    const char* name;
    int tracing, areaShading, kind;
    float brightness, top;
    double slopeStart; // BRIGHTNESS_DECLINE_POS0
    DWORD word;
    const char* text;
};

class BrightnessRefusal : public ScannerBrightness, public ::testing::WithParamInterface<REFUSAL_CASE>
{
};

TEST_P(BrightnessRefusal, SendsNothing)
{
    const REFUSAL_CASE& c = GetParam();
    Mode().BrightnessTracingMode = c.tracing;
    Mode().AreaShadingMode = c.areaShading;
    Mode().Brightness = c.brightness;
    api.m_Settings.m_Param.BRIGHTNESS_DECLINE_POS0 = c.slopeStart;
    scanner->m_ScanParam.roi = {c.top, 390.0f, 0.0f, 100.0f};
    const auto o = korvatest::CatchApi([&] { scanner->ApplyBrightnessCorrection(0, c.kind); });
    EXPECT_EQ(o.word, c.word);
    EXPECT_EQ(o.text, c.text);
    EXPECT_TRUE(primary->Frames().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrightnessRefusal,
    ::testing::Values(REFUSAL_CASE{"WithAreaShading", 1, 1, 0, 1.0f, 50.0f, 100.0, 0x02000011,
                                   "BrightnessTracingMode may not be combined with Areashading\n"},
                      REFUSAL_CASE{"SlopeStartBeyondTheDocument", 3, 0, 0, 1.0f, 50.0f, 401.0, 0x03000031,
                                   "roi_y_decline_start not within y_doc_mm"},
                      REFUSAL_CASE{"DelayedStartOnAGenericScanner", 3, 0, 1, 1.0f, 50.0f, 100.0, 0x03000031,
                                   "Delayed Slopestart not allowed for this type of scanner"},
                      // Twice the brightness and already 20 % raised at the top: beyond the register's 11 bits.
                      REFUSAL_CASE{"StartBeyondTheRegister", 1, 0, 0, 2.0f, 390.0f, 100.0, 0x03000031,
                                   "Brighness correction, Startvalue invalid 2247"}),
    korvatest::CaseName());

// ---- area shading ----

struct AREA_CASE
{
    const char* name;
    int backward;
    float edge; // the region's top (forward) or bottom (backward), mm
    float scanDpi;
    int average;
    double trueResolution; // of the calibration block, 0: the native one
    WORD gridY;            // the SCU's row distance in device lines
    WORD distanceY;        // the distance for the scan the SCU is told
};

class AreaShading : public ScannerBrightness, public ::testing::WithParamInterface<AREA_CASE>
{
};

// The SCU's grid: rows D device lines apart. The scan's first line lies at p = edge x resolution / 25.4 device
// lines; the start point and the offset (in scan lines, g = averaging x scan dpi / 300 of them a device line)
// must name that line: start x D + offset / g forward, start x D - offset / g backward, within one scan line,
// the offset inside one row.
TEST_P(AreaShading, StartsTheScanWhereItsEdgeLiesInTheGrid)
{
    const AREA_CASE& c = GetParam();
    Mode().AreaShadingMode = 1;
    Mode().ScanResolutionScanDir = c.scanDpi;
    Mode().AverageMode = c.average;
    api.m_Settings.m_CalibParam.TrueHorizontalResolution = c.trueResolution;
    scanner->m_DatapointDistance_X = 172;
    scanner->m_DatapointDistance_Y = c.gridY;
    scanner->m_ScanParam.roi = {c.backward ? 10.0f : c.edge, c.backward ? c.edge : 400.0f, 0.0f, 100.0f};
    scanner->ApplyAreaShading(c.backward);
    std::map<WORD, Words> tags = LastBx();
    ASSERT_EQ(tags[74], Words{172});
    ASSERT_EQ(tags[77], Words{c.distanceY});
    ASSERT_EQ(tags[75].size(), 1u);
    ASSERT_EQ(tags[76].size(), 1u);
    const double start = tags[75][0], offset = tags[76][0];
    const double g = c.average * c.scanDpi / 300.0;
    const double resolution = c.trueResolution != 0.0 ? c.trueResolution : 300.0;
    const double p = std::floor(c.edge * resolution / 25.4);
    const double named = c.backward ? start * c.gridY - offset / g : start * c.gridY + offset / g;
    EXPECT_NEAR(named, p, 1.0 / g);
    EXPECT_LT(offset / g, double(c.gridY));
}

INSTANTIATE_TEST_SUITE_P(Edges, AreaShading,
                         ::testing::Values(AREA_CASE{"Forward", 0, 50.0f, 600.0f, 1, 0.0, 142, 284},
                                           AREA_CASE{"ForwardAtTheOrigin", 0, 0.0f, 300.0f, 1, 0.0, 189, 189},
                                           AREA_CASE{"ForwardAveraged", 0, 123.4f, 600.0f, 2, 0.0, 142, 567},
                                           AREA_CASE{"ForwardTrueResolution", 0, 77.7f, 600.0f, 1, 299.3, 142, 284},
                                           AREA_CASE{"Backward", 1, 300.0f, 600.0f, 1, 0.0, 142, 284},
                                           AREA_CASE{"BackwardAveraged", 1, 250.5f, 300.0f, 4, 0.0, 189, 756}),
                         korvatest::CaseName());

TEST_F(ScannerBrightness, ABackwardEdgeBeyondTheGridStartsInItsLastRow)
{
    // 400 mm: device line 4724, beyond the 31 rows of 142 lines a scan can start in.
    Mode().AreaShadingMode = 1;
    Mode().ScanResolutionScanDir = 600.0f;
    scanner->m_DatapointDistance_X = 172;
    scanner->m_DatapointDistance_Y = 142;
    scanner->m_ScanParam.roi = {10.0f, 400.0f, 0.0f, 100.0f};
    scanner->ApplyAreaShading(1);
    std::map<WORD, Words> tags = LastBx();
    EXPECT_EQ(tags[75], Words{31});
    EXPECT_EQ(tags[76], Words{0});
}

TEST_F(ScannerBrightness, AreaShadingWithoutItsModeOrDistancesSendsNothing)
{
    Mode().ScanResolutionScanDir = 600.0f;
    scanner->m_DatapointDistance_X = 172;
    scanner->m_DatapointDistance_Y = 142;
    scanner->ApplyAreaShading(0);
    EXPECT_TRUE(log.Contains("Areashading disabled\n"));
    Mode().AreaShadingMode = 1;
    scanner->m_DatapointDistance_Y = 0xFFFF;
    scanner->ApplyAreaShading(0);
    EXPECT_TRUE(log.Contains("Not datapoint distance from SCU \n"));
    EXPECT_TRUE(primary->Frames().empty());

    // A distance the grid does not have is refused.
    scanner->m_DatapointDistance_X = 174;
    scanner->m_DatapointDistance_Y = 142;
    const auto o = korvatest::CatchApi([&] { scanner->ApplyAreaShading(0); });
    EXPECT_EQ(o.word, unsigned(ECL_RECOVERABLE | PARAMETER_OUT_OF_RANGE));
    EXPECT_EQ(o.text, "Hardware does not supply the datapoint distance x:174 y:284");
}

// ---- data-point distance tables ----

TEST(DataPointDistances, XDistancesAreTheGridsEight)
{
    const std::vector<int> valid = {86, 172, 175, 242, 250, 349, 501, 713};
    for (int x = 0; x < 1000; ++x)
        EXPECT_EQ(CScanner::DataPointDistance_X_valid(x), std::find(valid.begin(), valid.end(), x) != valid.end()) << x;
}

struct FAMILY_CASE
{
    const char* name;
    int scannerId;
    std::vector<int> bases; // the distances of the family's rows
};

class YDistances : public ::testing::TestWithParam<FAMILY_CASE>
{
};

// A row's distance at averaging a is its distance at 1 scaled by a: the SCU counts a sensor lines an image line.
// The table's distances are whole lines of a distance that is not, so each lies within a lines of base x a;
// the one documented exception is the 756 row's 5600 at averaging 8.
TEST_P(YDistances, ScaleWithTheAveragingOfTheScan)
{
    const FAMILY_CASE& c = GetParam();
    CScuControl api;
    CTestScanner scanner(&api, c.scannerId);
    for (int base : c.bases)
        for (int a : {1, 2, 4, 8})
        {
            scanner.m_ScanParam.scanmode.AverageMode = a;
            const int y = scanner.GetDataPointDistance_Y(base);
            if (base == 756 && a == 8)
                EXPECT_EQ(y, 5600);
            else
                EXPECT_LE(std::abs(y - base * a), a) << base << " at " << a << " is " << y;
        }
    // Averaging the tables do not have, and distances outside them.
    scanner.m_ScanParam.scanmode.AverageMode = 3;
    EXPECT_EQ(scanner.GetDataPointDistance_Y(c.bases[0]), 0);
    scanner.m_ScanParam.scanmode.AverageMode = 1;
    EXPECT_EQ(scanner.GetDataPointDistance_Y(c.bases[0] + 1), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Families, YDistances,
    ::testing::Values(FAMILY_CASE{"Brisko", 12000, {175, 350, 244, 488, 234, 117, 362, 378, 756, 325}},
                      FAMILY_CASE{"Cadrel", 14100, {262, 117, 175, 233, 350, 325, 163, 244, 488, 331, 221, 442, 662}},
                      FAMILY_CASE{"Corvale", 15000, {284, 189, 378, 567}},
                      FAMILY_CASE{"Dravik", 16000, {488, 244, 378, 756}}),
    korvatest::CaseName());

TEST(DataPointDistances, FamiliesWithoutATableHaveNoYDistance)
{
    CScuControl api;
    for (int id : {10101, 80000})
    {
        CTestScanner scanner(&api, id);
        scanner.m_ScanParam.scanmode.AverageMode = 1;
        EXPECT_EQ(scanner.GetDataPointDistance_Y(488), 0) << id;
    }
}

// ---- window mean ----

TEST(WindowMean, IsFourTimesTheMeanOfOneChannelInTheWindow)
{
    // A padded colour image: channel 1 holds x in the window's columns, a 100/200 checkerboard elsewhere; the
    // other channels and the padding are 255, which a wrong step would pick up.
    const int width = 40, height = 12, pitch = width * 3 + 8;
    std::vector<BYTE> bytes(size_t(pitch) * height, 255);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bytes[size_t(y) * pitch + size_t(x) * 3 + 1] = BYTE(x >= 10 && x < 30 ? x : (x + y) % 2 ? 100 : 200);
    IMG img{};
    img.pImg = bytes.data();
    img.width = width;
    img.height = height;
    img.numColorChannels = 3;
    img.pixelpitch = 3;
    img.effLinePitch = pitch;
    // Columns 10 .. 29, lines 3 .. 10: the mean of 10 .. 29 is 19.5.
    EXPECT_EQ(CScanner::VidMean(img, 10, 3, 20, 8, 1), 78);
    // The checkerboard's left part: columns 0 .. 7, lines 2 .. 5, half 100 and half 200.
    EXPECT_EQ(CScanner::VidMean(img, 0, 2, 8, 4, 1), 600);
    // Another channel: 255 throughout.
    EXPECT_EQ(CScanner::VidMean(img, 0, 0, 4, 4, 2), 1020);
}
} // namespace
