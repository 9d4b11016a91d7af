// The main road end to end: the API brought up against the SCU emulator with the shipped Corvale parameter file,
// homed, a raw scan set up and scanned into the caller's buffer. The page is compared byte for byte with what the
// emulator sent for that window (its stream dump) and with the raw sensor lines that the parameter file's sensor
// layout predicts from the emulator's page image (with the white-reference strip where the colour rows that lag
// look before the bed); then a second scan runs the other way, and a scan with 1 % packet loss is repaired by the
// packet-buffer box. The return run, a stop request and a withheld motor stop end the scan as the return mode,
// the user and the time-out ask. The run command's emulator (the Corvale with its built-in chart) streams the
// chart drawn where the scan's lines lie. The image stream's faults give the exact page, a failed scan, or a page
// whose replaced packets the warning names.
#include "support/EmulatedApi.h"

#include "motors/Motor.h"
#include "scanner/Scanner.h"
#include "scu/iScu.h"

#include <ParamName.h>
#include <SanitizerBuild.h>
#include <ThreadTesting.h>
#include <scuemu/WhiteRefStrip.h>

#include <korvabase/ApiException.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

using namespace korva;
using namespace korva_test;

namespace
{
// The emulator's page: a random colour image, repeated under the sensor in both directions.
constexpr int kPageWidth = 5400;
constexpr int kPageHeight = 977;
// The Corvale's sensor (Corvale.cfg): colour rows RGB_SHIFT_ON_CCD / CCD_PIXEL_PITCH_UM = 56 / 7 lines apart
// at its native 300 dpi, no odd/even offset, blue-green-red bytes (RB_EXCHANGE 0), the first byte's row leads.
constexpr int kLineShift = 8;

struct SPage
{
    std::vector<uint8_t> rgb; // kPageWidth x kPageHeight x 3
    uint8_t At(int64_t line, int64_t x, int c) const
    {
        const int64_t row = ((line % kPageHeight) + kPageHeight) % kPageHeight;
        return rgb[size_t((row * kPageWidth + x % kPageWidth) * 3 + c)];
    }
};

SPage WritePage(const std::string& path)
{
    SPage page;
    page.rgb.resize(size_t(kPageWidth) * kPageHeight * 3);
    std::mt19937 random(20260214);
    for (uint8_t& b : page.rgb)
        b = uint8_t(random());
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << kPageWidth << " " << kPageHeight << "\n255\n";
    out.write(reinterpret_cast<const char*>(page.rgb.data()), std::streamsize(page.rgb.size()));
    return page;
}

struct SWindowSent
{
    uint32_t firstPixel, pixels, lines, triggerStart, triggerStop;
    bool backward;
    double firstLineMm, lineMm; // where the emulator's carriage put the scan's lines on the table
};

// The strip's view of a scan's lines: the window's pixels at 300 dpi, each line where the emulator put it.
scuemu::SStripView StripView(const SWindowSent& w)
{
    scuemu::SStripView view;
    view.firstPixel = w.firstPixel;
    view.pixelCount = w.pixels;
    view.channels = 3;
    view.firstLineMm = w.firstLineMm;
    view.lineMm = w.lineMm;
    return view;
}

// The raw lines a colour sensor of the Corvale's layout delivers for the window: the scan's lines spread evenly
// over its trigger steps, each colour row lagging by its shift. The rows that lag look before the scan's first
// line: where that lies before the bed they see the white-reference strip (laid over the image as the strip's
// own geometry, checked apart against a Python picture, draws it).
std::vector<uint8_t> PredictedRaw(const SPage& page, const SWindowSent& w)
{
    const int64_t start = int32_t(w.triggerStart), stop = int32_t(w.triggerStop);
    const int64_t range = std::llabs(stop - start);
    const int64_t top = std::llround(double(std::min(start, stop)) * w.lines / double(range));
    const int64_t first = w.backward ? top + w.lines - 1 : top;
    const int step = w.backward ? -1 : 1;
    // Scan lines -2 * kLineShift .. lines - 1, R, G, B each.
    const scuemu::CWhiteRefStrip strip;
    const scuemu::SStripView view = StripView(w);
    const int64_t before = 2 * kLineShift;
    std::vector<std::vector<uint8_t>> lines(size_t(w.lines + before));
    for (int64_t l = -before; l < w.lines; ++l)
    {
        std::vector<uint8_t>& row = lines[size_t(l + before)];
        row.resize(size_t(w.pixels) * 3);
        for (uint32_t i = 0; i < w.pixels; ++i)
            for (int c = 0; c < 3; ++c)
                row[size_t(i) * 3 + c] = page.At(first + step * l, w.firstPixel + i, c);
        if (strip.Sees(view, l))
            strip.LayOver(view, l, 0, w.pixels, row.data());
    }
    std::vector<uint8_t> raw(size_t(w.pixels) * w.lines * 3);
    size_t at = 0;
    for (int64_t r = 0; r < w.lines; ++r)
        for (uint32_t i = 0; i < w.pixels; ++i)
            for (int slot = 0; slot < 3; ++slot)
                raw[at++] = lines[size_t(r - slot * kLineShift + before)][size_t(i) * 3 + 2 - slot];
    return raw;
}

SCAN_PARAM RawColourScan(float top, float bottom)
{
    SCAN_PARAM p = ColourScan(top, bottom, 100.0f, 160.0f, 300.0f, 450.0f); // us: the file's INTEGRATION_TIME_NS
    p.scanmode.OmitFocusTracing = 1;
    return p;
}

struct SRigOptions
{
    bool box = false;
    double dropRate = 0.0;
    std::string builtInPage; // the emulator's built-in page instead of the random image, dumped to page.pnm
};

class EndToEnd : public CEmulatedApi
{
protected:
    EndToEnd() : CEmulatedApi("end-to-end")
    {
    }
    // tweak, when given, changes the emulator's options last.
    void Open(const SRigOptions& o = {}, const std::function<void(scuemu::Options&)>& tweak = {})
    {
        page = WritePage(File("page.ppm"));
        scuemu::Options options = EmulatorOptions();
        options.stream.imagePath = o.builtInPage.empty() ? File("page.ppm") : std::string();
        options.stream.page = o.builtInPage;
        options.stream.pageDumpPath = o.builtInPage.empty() ? std::string() : File("page.pnm");
        // The camera head without aberrations: the built-in page reaches the sensor's rows as drawn.
        options.stream.optics = scuemu::optics::Ideal();
        options.stream.faults.dropRate = o.dropRate;
        options.stream.faults.seed = 7;
        if (o.box)
        {
            options.stream.boxAddress = "127.0.0.3";
            options.stream.boxPort = 0;
        }
        if (tweak)
            tweak(options);
        AddProcessor("libtrelm.so");
        if (HasFatalFailure())
            return;
        Start(options, o.box);
        if (HasFatalFailure())
            return;
        InitScanner();
        if (HasFatalFailure())
            return;
        // Homed: the carriage at its light barrier, the counter at the barrier's position. (The Corvale's own
        // homing sequence comes with its model; until then the state it leaves is set here.)
        CScanner& scanner = *api->m_pScanner;
        emulator->WithMotors([](scuemu::CMotorModel& m) {
            scuemu::SMotorAxis axis = m.Axis(0);
            axis.position = axis.barrierPosition;
            m.SetAxis(0, axis);
        });
        const float barrier = float(api->m_Settings.m_Param.y_lightbarrier_default_pos);
        api->m_pPrimaryScu->SetMotorPositionSMC0(scanner.m_pScanMotor->MM2Step(barrier), 0, 0, 0);
        scanner.m_bMotorNormalized[0] = 1;
    }
    // Sets the scan up; its page size.
    size_t SetUpScan(const SCAN_PARAM& param)
    {
        IMG img{};
        const size_t bytes = CEmulatedApi::SetUpScan(param, &img);
        EXPECT_EQ(size_t(img.width) * img.height * 3, bytes);
        return bytes;
    }
    SWindowSent Window()
    {
        SWindowSent w{};
        emulator->WithState([&](scuemu::SState& s) {
            w = {s.scan.firstPixel,  s.scan.pixelCount,     s.scan.lineCount,   s.scan.triggerStart,
                 s.scan.triggerStop, s.scan.direction == 1, s.scan.firstLineMm, s.scan.lineMm};
        });
        return w;
    }
    // The page equals the emulator's stream of that scan and the sensor's predicted lines.
    void ExpectTruth(const std::vector<uint8_t>& got, int scanNumber, bool backward)
    {
        const std::vector<uint8_t> sent = ReadBytes(File("sent." + std::to_string(scanNumber)));
        ASSERT_EQ(sent.size(), got.size());
        EXPECT_TRUE(sent == got) << "the page differs from the stream the emulator sent";
        const SWindowSent w = Window();
        EXPECT_EQ(w.backward, backward);
        EXPECT_TRUE(PredictedRaw(page, w) == got) << "the page differs from the sensor's lines of the test image";
        EXPECT_EQ(progress.nLastTopDown.load(), backward ? 0 : 1);
    }
    size_t Count(const std::string& letters)
    {
        size_t n = 0;
        for (const scuemu::TranscriptEntry& e : emulator->Transcript())
            n += e.letters == letters ? 1 : 0;
        return n;
    }

    SPage page;
};
} // namespace

TEST_F(EndToEnd, RawPagesInBothDirectionsAreTheEmulatorsTruth)
{
    Open();
    const SCAN_PARAM param = RawColourScan(20.0f, 60.0f);
    const size_t bytes = SetUpScan(param);
    EXPECT_EQ(bytes, size_t(708) * 472 * 3);
    std::vector<uint8_t> forward;
    ASSERT_EQ(Scan(forward, bytes), 0u);
    ExpectTruth(forward, 1, false);

    // The carriage stands at the end now: without a return run the next scan runs back.
    ASSERT_EQ(SetUpScan(param), bytes);
    std::vector<uint8_t> backward;
    ASSERT_EQ(Scan(backward, bytes), 0u);
    ExpectTruth(backward, 2, true);
}

// The run command's emulator: the Corvale with its built-in chart (its optics ideal, seen apart in the emulator's
// own tests). A raw colour scan started by "BS" shows the
// chart drawn where the scan's lines lie on the table (its --page-dump, the lines in their order on the table),
// through the sensor's colour rows; the dump holds the chart's wedge, colour patch and card where the chart's
// geometry puts them, and the rows that lag see the white-reference strip before the bed.
TEST_F(EndToEnd, TheRunCommandsChartIsStreamedAsTheSensorSeesItWhereTheScanLies)
{
    Open({false, 0.0, "chart"});
    const size_t bytes = SetUpScan(RawColourScan(0.0f, 140.0f));
    std::vector<uint8_t> got;
    ASSERT_EQ(Scan(got, bytes), 0u);
    const std::vector<uint8_t> sent = ReadBytes(File("sent.1"));
    ASSERT_EQ(sent.size(), got.size());
    EXPECT_TRUE(sent == got) << "the page differs from the stream the emulator sent";

    const SWindowSent w = Window();
    ASSERT_FALSE(w.backward);
    const std::vector<uint8_t> dumpFile = ReadBytes(File("page.pnm"));
    const std::string header = "P6\n" + std::to_string(w.pixels) + " " + std::to_string(w.lines) + "\n255\n";
    ASSERT_EQ(dumpFile.size(), header.size() + size_t(w.pixels) * w.lines * 3);
    ASSERT_EQ(std::string(dumpFile.begin(), dumpFile.begin() + long(header.size())), header);
    const uint8_t* dump = dumpFile.data() + header.size();
    const auto drawn = [&](int64_t line, uint32_t x, int c) { return dump[(size_t(line) * w.pixels + x) * 3 + c]; };

    // Raw line r: blue of scan line r, green of r - 8, red of r - 16 (BGR, the first byte's row leads). The dump is
    // the page as the middle (green) row sees it: scan line l is its line l + 8.
    const size_t lineBytes = size_t(w.pixels) * 3;
    const size_t pageLines = got.size() / lineBytes;
    size_t mismatches = 0, beforeBed = 0;
    const scuemu::SStripView view = StripView(w);
    for (size_t r = 0; r < pageLines; ++r)
        for (uint32_t x = 0; x < w.pixels; ++x)
            for (int slot = 0; slot < 3; ++slot)
            {
                const int64_t line = int64_t(r) - slot * kLineShift;
                const uint8_t v = got[r * lineBytes + size_t(x) * 3 + size_t(slot)];
                const int64_t dumped = line + kLineShift;
                if (dumped >= 0 && dumped < int64_t(w.lines))
                    mismatches += v != drawn(dumped, x, 2 - slot);
                else if (line < 0)
                {
                    double y0 = 0, y1 = 0;
                    view.Span(line, y0, y1);
                    if (y1 <= scuemu::corvale::kPageTopMm)
                    {
                        ++beforeBed;
                        mismatches += v != scuemu::strip::kWhite;
                    }
                }
            }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(beforeBed, 0u) << "the scan starts at the document zero: the rows that lag see the strip "
                             << w.firstLineMm << " " << w.lineMm << " " << w.lines;

    // The chart where its geometry puts it: y from the document zero, x from the sensor's first pixel.
    const auto at = [&](double xMm, double yMm, int c) {
        const double line = (yMm + scuemu::corvale::kPageTopMm - w.firstLineMm) / w.lineMm + kLineShift;
        const double pixel = xMm / 25.4 * 300.0 - w.firstPixel;
        EXPECT_GE(line, 0);
        EXPECT_LT(line, double(w.lines));
        return drawn(int64_t(line), uint32_t(pixel), c);
    };
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_EQ(at(123.6, 80.0, c), 50) << "wedge patch 2";
        EXPECT_EQ(at(130.0, 95.0, c), 235) << "the card";
        EXPECT_EQ(at(130.0, 30.0, c), 48) << "the bed before the card";
    }
    EXPECT_EQ(at(128.6, 115.0, 0), 30) << "colour patch 1";
    EXPECT_EQ(at(128.6, 115.0, 1), 160);
    EXPECT_EQ(at(128.6, 115.0, 2), 50);
}

TEST_F(EndToEnd, LossesRepairedByTheBoxGiveTheSamePage)
{
    Open({true, 0.01, ""});
    const size_t bytes = SetUpScan(RawColourScan(20.0f, 60.0f));
    std::vector<uint8_t> got;
    ASSERT_EQ(Scan(got, bytes), 0u);
    ExpectTruth(got, 1, false);
    EXPECT_GT(emulator->BoxPacketRequestCount(), 0);
}

// A page of one packet (a raw grey strip: 236 pixels, 4 lines) whose only packet the SCU sends cut to half, with a
// packet-buffer box: the box is asked for the packets of the transfer, the one that came cut last, and its whole
// copy completes the page, byte for byte the emulator's. (A box without it leaves the transfer short: the scan
// fails once the link has waited for the stream, as with any page that stays short.)
TEST_F(EndToEnd, AOnePacketPageThatCameCutIsCompletedFromTheBox)
{
    Open({true, 0.0, ""}, [](scuemu::Options& o) { o.stream.faults.truncate = {1}; });
    SCAN_PARAM param = RawColourScan(20.0f, 30.2f);
    param.roi.left = 100.0f;
    param.roi.right = 120.0f;
    param.scanmode.ChannelCount = 1;
    param.scanmode.ScanResolutionScanDir = param.scanmode.OutputResolutionScanDir = 12.0f;
    param.scanmode.IntegrationTime = 9000.0f; // a slow line: the carriage moves 2.1 mm a line at 12 dpi
    size_t bytes = 0;
    IMG img{};
    ASSERT_EQ(api->SetScanParameter(&param, bytes, img, FALSE), 0u);
    ASSERT_EQ(bytes, size_t(236) * 4);
    ASSERT_LE(bytes, 1468u) << "one packet";
    std::vector<uint8_t> got;
    ASSERT_EQ(Scan(got, bytes), 0u);
    const std::vector<uint8_t> sent = ReadBytes(File("sent.1"));
    ASSERT_EQ(sent.size(), bytes);
    EXPECT_TRUE(sent == got) << "the page differs from the stream the emulator sent";
    EXPECT_GE(emulator->BoxPacketRequestCount(), 1);
}

TEST_F(EndToEnd, AReturnRunBringsTheCarriageBackSoTheNextScanRunsForwardAgain)
{
    Open();
    SCAN_PARAM param = RawColourScan(20.0f, 60.0f);
    param.scanmode.ReturnMode = 1;
    const size_t bytes = SetUpScan(param);
    std::vector<uint8_t> got;
    ASSERT_EQ(Scan(got, bytes), 0u);
    ExpectTruth(got, 1, false);
    ASSERT_EQ(SetUpScan(param), bytes);
    ASSERT_EQ(Scan(got, bytes), 0u);
    ExpectTruth(got, 2, false);
}

TEST_F(EndToEnd, AStopRequestEndsTheScanWithAUserBreak)
{
    Open();
    const size_t bytes = SetUpScan(RawColourScan(20.0f, 300.0f));
    emulator->ClearTranscript();
    std::vector<uint8_t> got;
    const DWORD result = Scan(got, bytes, [&] {
        ASSERT_TRUE(WaitFor([&] { return Count("BS") == 1; }));
        api->SetBreak(PROC_SCAN);
    });
    EXPECT_EQ(result, MakeErrorWord(ECL_RECOVERABLE, USER_BREAK_EVENT));
    // The scan was cancelled on the SCU.
    EXPECT_GE(Count("BE"), 1u);
}

// The SCU never reports the scan motor's stop: after the job's time-out (a minute and more) the scan is stopped
// on the SCU before the time-out is reported. Takes a little over 60 s.
TEST_F(EndToEnd, AWithheldMotorStopTimesOutWithTheScanStopped)
{
    Open();
    const size_t bytes = SetUpScan(RawColourScan(20.0f, 60.0f));
    emulator->SetEventFaults({2}, 0);
    emulator->ClearTranscript();
    std::vector<uint8_t> got;
    EXPECT_EQ(Scan(got, bytes), MakeErrorWord(ECL_NOT_RECOVERABLE, MOTOR_TIMEOUT));
    EXPECT_GE(Count("BE"), 1u);
}

namespace
{
using ScanSetUp = CRefusalTest<EndToEnd>;

const SRefusal kRefusals[] = {
    {"FolvexPlusWithoutImageProcessing",
     [](SCAN_PARAM& p) {
         p.scanmode.UseFolvexPlus = 1;
         p.scanmode.IntegrationTime = 1.0f;
     },
     MakeErrorWord(ECL_RECOVERABLE, SOFTWARE_ERROR), "Folvex Plus not available"},
    {"ClassicBookOnTheCorvale", [](SCAN_PARAM& p) { p.scanmode.Use3DBook = 1; },
     MakeErrorWord(ECL_RECOVERABLE, SOFTWARE_ERROR), "Folvex classic is not available with this scanner-type!"},
    {"IntegrationTimeBelowTheLine", [](SCAN_PARAM& p) { p.scanmode.IntegrationTime = 100.0f; },
     MakeErrorWord(ECL_RECOVERABLE, PARAMETER_OUT_OF_RANGE), "Invalid integration time"},
    {"ReductionMode3",
     [](SCAN_PARAM& p) {
         p.scanmode.HorReductionMode = 3;
         p.scanmode.AverageMode = 3;
     },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "Invalid hor. reduction mode "},
    {"AverageMode3", [](SCAN_PARAM& p) { p.scanmode.AverageMode = 3; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "Invalid averageMode mode "},
    {"ResolutionOffNative", [](SCAN_PARAM& p) { p.scanmode.ScanResolutionCcdDir = 299.8f; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "Scan resolution differs"},
    {"Gamma2_51", [](SCAN_PARAM& p) { p.scanmode.Gamma = 2.51f; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "Illegal gamma value"},
    {"Brightness2_1", [](SCAN_PARAM& p) { p.scanmode.Brightness = 2.1f; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "Illegal Brightness factor"},
    {"TopBelowBottom", [](SCAN_PARAM& p) { p.roi.top = 70.0f; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "ROI invalid, top>bottom"},
    {"LeftRightOfRight", [](SCAN_PARAM& p) { p.roi.left = 170.0f; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "ROI invalid, left>right"},
    {"BottomBeyondTheDocument", [](SCAN_PARAM& p) { p.roi.bottom = 364.07f + 0.02f; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "ROI invalid"},
    {"AreaTooLow", [](SCAN_PARAM& p) { p.roi.bottom = 29.9f; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "ROI invalid, too small"},
    {"AreaTooNarrow", [](SCAN_PARAM& p) { p.roi.right = p.roi.left + 19.9f; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER),
     "ROI invalid, too small: the window is 19.9 mm across and 40.0 mm along, a scan needs at least 20 mm across and "
     "10 mm along"},
    {"RawLineShiftAboveTheScusReachIsLeftToTheHost", [](SCAN_PARAM& p) { p.scanmode.UseDestagLineshift = 1; }, 0, ""},
    {"ShadingReference8", [](SCAN_PARAM& p) { p.scanmode.ShadingReferenceNr = 8; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "Invalid ShadingReferenceNr or OffsetReferenceNr"},
    {"WhiteReference2", [](SCAN_PARAM& p) { p.scanmode.WhiteRefPosNr = 2; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "Invalid WhiteRefPosNr"},
    {"SixteenBits", [](SCAN_PARAM& p) { p.scanmode.BitsPerChannel = 16; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "invalid BitsPerChannel or ChannelCount value"},
};
} // namespace

TEST_P(ScanSetUp, RefusesInItsOrderWithItsText)
{
    const SCAN_PARAM param = RefusalScan(GetParam(), RawColourScan(20.0f, 60.0f));
    size_t bytes = 0;
    IMG img{};
    EXPECT_EQ(api->SetScanParameter(&param, bytes, img, FALSE), GetParam().word);
    if (GetParam().word == 0)
        return;
    // The refusal's own text is logged, and the caller gets it after the code's text.
    EXPECT_TRUE(log.Contains(std::string("Exception in SetScanParameter: ") + GetParam().text));
    DWORD word = 0;
    char text[255] = {};
    api->GetLastError(word, text, sizeof text);
    EXPECT_EQ(word, GetParam().word);
    EXPECT_THAT(std::string(text), testing::HasSubstr(std::string(": ") + GetParam().text));
    // Only the pixel format is checked after the settings went out; no refusal sends a scan window.
    EXPECT_EQ(Count("MK"), std::string(GetParam().name) == "SixteenBits" ? 1u : 0u);
    EXPECT_EQ(Count("PA"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Corvale, ScanSetUp, ::testing::ValuesIn(kRefusals), korvatest::CaseName());

// The processed path configures the stream processor (the stand-in) with the scan's record and takes the page
// size from it.
TEST_F(EndToEnd, AProcessedSetUpConfiguresTheProcessor)
{
    Open();
    SCAN_PARAM param = RawColourScan(20.0f, 60.0f);
    param.scanmode.OmitImageProcessing = 0;
    param.scanmode.UseDestagLineshift = 1;
    emulator->ClearTranscript();
    size_t bytes = 0;
    IMG img{};
    ASSERT_EQ(api->SetScanParameter(&param, bytes, img, FALSE), 0u);
    EXPECT_EQ(trelm->nSetConfigCalls.load(), 1);
    EXPECT_EQ(trelm->nConfigSize, 7324);
    const process_config& pc = api->m_pScanner->m_ProcessConfig;
    EXPECT_EQ(pc.general.scanner_kind, 8);
    EXPECT_EQ(pc.general.roi_area.left, 1184);
    EXPECT_EQ(pc.general.roi_area.right, 1891);
    EXPECT_EQ(pc.general.roi_area.top, 236);
    EXPECT_EQ(pc.general.roi_area.bottom, 708 - 1);
    EXPECT_EQ(pc.general.full_scan_area.right, 5400 - 1);
    EXPECT_EQ(pc.general.dst_format, 2); // blue, green, red
    EXPECT_EQ(pc.destagger.channel_skip, kLineShift);
    EXPECT_EQ(pc.destagger.red_start, 1);
    // The whole sensor line for the processor's raw area.
    const SWindowSent w = Window();
    EXPECT_EQ(w.firstPixel, 0u);
    EXPECT_EQ(w.pixels, 5400u);
    EXPECT_EQ(w.lines, 707u - 236u + 1u); // the Corvale takes both edge lines
}

namespace
{
// The image stream's faults that once gave a wrong page reported good, each drawn by the emulator in a raw colour
// scan of the whole sensor line (5400 pixels at 300 dpi; 405 lines make 65,610 packets of 100 bytes, the last
// one whole and sharing its number with packet 74, or 66,273 of 99 bytes, the last one of 72). Each page is the
// emulator's stream dump byte for byte, or the scan fails, or its only differences from the dump are packets of
// zeros (the lines of lost packets left unrepaired) and the "repaired lost packets" warning says so.
enum class EPage
{
    Exact,
    Repaired,
    Failed,
};

const char* PageName(EPage p)
{
    return p == EPage::Exact ? "exact" : p == EPage::Repaired ? "repaired, and said so" : "failed";
}

struct SStreamFault
{
    const char* name;
    bool box;
    uint32_t payload;
    // The fault plan of the scan, from its packet count and its last packet's length.
    std::function<void(scuemu::FaultPlan&, uint32_t packets, uint32_t lastBytes)> faults;
    EPage expected;
    bool strip = false; // a raw grey strip of 944 bytes instead of the colour window
};

void PrintTo(const SStreamFault& c, std::ostream* os)
{
    *os << c.name;
}

SCAN_PARAM WholeLineScan()
{
    SCAN_PARAM p = ColourScan(20.0f, 54.3f, 0.0f, 457.2f, 300.0f, 450.0f);
    p.scanmode.OmitFocusTracing = 1;
    return p;
}

// The one-packet strip of AOnePacketPageThatCameCutIsCompletedFromTheBox: 236 grey pixels, 4 lines.
SCAN_PARAM StripScan()
{
    SCAN_PARAM p = RawColourScan(20.0f, 30.2f);
    p.roi.left = 100.0f;
    p.roi.right = 120.0f;
    p.scanmode.ChannelCount = 1;
    p.scanmode.ScanResolutionScanDir = p.scanmode.OutputResolutionScanDir = 12.0f;
    p.scanmode.IntegrationTime = 9000.0f;
    return p;
}

class StreamFaults : public EndToEnd, public ::testing::WithParamInterface<SStreamFault>
{
};

TEST_P(StreamFaults, GiveTheExactPageOrSayWhatWasReplacedOrFail)
{
    const SStreamFault& c = GetParam();
    // Paced so that the receiver keeps up (the faults are the case's own); replaced packets stay zeros, not
    // repaired from their neighbours, so that the page shows them.
    Open({c.box, 0.0, ""}, [&](scuemu::Options& o) {
        o.stream.payload = c.payload;
        o.stream.rate = korvatest::kSanitized ? 1000 : 3000;
    });
    api->m_Settings.m_Param.CORRECT_MISSING_PACKETS = FALSE;
    const SCAN_PARAM param = c.strip ? StripScan() : WholeLineScan();
    size_t bytes = 0;
    IMG img{};
    ASSERT_EQ(api->SetScanParameter(&param, bytes, img, FALSE), 0u);
    ASSERT_EQ(bytes, c.strip ? size_t(236) * 4 : size_t(5400) * 405 * 3);
    const uint32_t packets = static_cast<uint32_t>((bytes + c.payload - 1) / c.payload);
    const uint32_t lastBytes = static_cast<uint32_t>(bytes - uint64_t(packets - 1) * c.payload);
    scuemu::FaultPlan faults;
    c.faults(faults, packets, lastBytes);
    emulator->SetFaultPlan(faults);

    std::vector<uint8_t> got;
    const DWORD result = Scan(got, bytes);
    const std::vector<uint8_t> sent = ReadBytes(File("sent.1"));
    ASSERT_EQ(sent.size(), bytes);
    EPage page = EPage::Failed;
    if (result == 0)
    {
        // Every packet that differs from the dump is zeros, a replacement, and the warning names it.
        size_t differing = 0, wrong = 0;
        for (uint32_t p = 0; p < packets; ++p)
        {
            const size_t at = size_t(p) * c.payload, n = std::min<size_t>(c.payload, bytes - at);
            if (std::equal(got.begin() + long(at), got.begin() + long(at + n), sent.begin() + long(at)))
                continue;
            ++differing;
            const bool zeros =
                std::all_of(got.begin() + long(at), got.begin() + long(at + n), [](uint8_t b) { return b == 0; });
            if (!zeros && wrong++ < 5)
                ADD_FAILURE() << "packet " << p + 1 << " has bytes that were not sent";
        }
        const auto warned = [&] {
            for (const JOB_END& e : completion.Errors())
                if (e.result == MakeErrorWord(ECL_WARNING, REPAIRED_LOST_UDP_PACKAGES))
                    return true;
            return false;
        };
        EXPECT_EQ(wrong, 0u) << "packets with bytes that were not sent, in a page reported good";
        if (differing != 0)
        {
            EXPECT_TRUE(korvatest::Eventually(warned)) << differing << " packets replaced without the warning";
        }
        page = differing == 0 ? EPage::Exact : EPage::Repaired;
    }
    EXPECT_EQ(page, c.expected) << PageName(page) << " (scan result " << result << ", " << packets << " packets)";
}

const uint32_t kNamesake = 74; // of the last of 65,610 packets

const SStreamFault kStreamFaults[] = {
    // The camera's stream stops more than 256 packets short, and the namesake of the last packet is lost: the box's
    // copy of the namesake is placed as the namesake, and the last packets come from the box.
    {"BoxResendOfTheLastPacketsNamesake", true, 100,
     [](scuemu::FaultPlan& f, uint32_t packets, uint32_t) {
         f.drop = {kNamesake};
         for (uint32_t n = packets - 811; n <= packets; ++n)
             f.drop.push_back(n);
     },
     EPage::Exact},
    // Packet 10 comes 50,000 packets late: its number names packet 65546 nearest to the stream.
    {"BoxDelayPastHalfTheNumbers", true, 100,
     [](scuemu::FaultPlan& f, uint32_t, uint32_t) {
         f.delay = {10};
         f.delayPackets = 50000;
     },
     EPage::Exact},
    // The last packet's namesake comes 50,000 packets late: its number names the last packet nearest to the
    // stream. It is lost (its place was given up long before) and the last packet comes in its own place.
    {"DirectDelayPastHalfTheNumbers", false, 100,
     [](scuemu::FaultPlan& f, uint32_t, uint32_t) {
         f.delay = {kNamesake};
         f.delayPackets = 50000;
     },
     EPage::Repaired},
    // The namesake and the last packet, both sent first: neither can be told from the other.
    {"DirectNamesakeAndLastSentFirst", false, 100,
     [](scuemu::FaultPlan& f, uint32_t, uint32_t) {
         f.first = {kNamesake};
         f.lastFirst = true;
     },
     EPage::Repaired},
    // Packet 65,560 sent first, and packet 24, whose number it carries, lost: among the first datagrams it looks
    // like packet 24, and only packet 65,560 coming in its own place could have shown it was not.
    {"DirectPacketBeyondTheWrapSentFirstInPlaceOfOneLost", false, 100,
     [](scuemu::FaultPlan& f, uint32_t, uint32_t) {
         f.first = {65560};
         f.drop = {24};
     },
     EPage::Failed},
    // The last packet sent first and duplicated on the way, its namesake lost: the two alike may be the namesake
    // and a copy of it, but the last packet does not come in its own place to show it.
    {"DirectDuplicateOfTheLastSentFirst", false, 100,
     [](scuemu::FaultPlan& f, uint32_t packets, uint32_t) {
         f.lastFirst = true;
         f.duplicate = {packets};
         f.drop = {kNamesake};
     },
     EPage::Failed},
    // The short last packet lost, and a copy of the packet 65,536 before it cut to its length, which comes before
    // that packet itself in the middle of the stream: not the last packet.
    {"DirectCutCopyOfAShortLastPacketsNumber", false, 99,
     [](scuemu::FaultPlan& f, uint32_t packets, uint32_t lastBytes) {
         f.drop = {packets};
         f.copy = {packets - 65536};
         f.copyBytes = lastBytes;
         f.reorder = {packets - 65536};
     },
     EPage::Repaired},
    // A copy of packet 200 with other bytes right before it: which is right cannot be told without the box.
    {"DirectConflictingCopy", false, 1468, [](scuemu::FaultPlan& f, uint32_t, uint32_t) { f.conflict = {200}; },
     EPage::Failed},
    {"BoxConflictingCopy", true, 1468, [](scuemu::FaultPlan& f, uint32_t, uint32_t) { f.conflict = {200}; },
     EPage::Exact},
    // Three packets of 400 bytes, the third lost, and a copy of packet 1 lengthened to 544 bytes: with packet 2 it
    // looks like a whole transfer of 544-byte packets. The size cannot be told at the scan stop.
    {"DirectLengthenedCopyBesideAFewPackets", false, 400,
     [](scuemu::FaultPlan& f, uint32_t, uint32_t) {
         f.drop = {3};
         f.copy = {1};
         f.copyBytes = 544;
     },
     EPage::Failed, true},
};
INSTANTIATE_TEST_SUITE_P(Scans, StreamFaults, ::testing::ValuesIn(kStreamFaults), korvatest::CaseName());
} // namespace

// A processed page is told where the emulator laid the scan's lines, in both directions and in two step modes of the
// scan motor: it places the triggers the SCU lays the lines between to its steps, so the lines begin up to half a
// step from where the window's raw lines were planned (from the window's top as the middle colour row sees it, the
// stand-in's raw area being the window's own) and lie a little closer or farther apart, up to a step at the far end.
// The processor reads them there (process_config::raw_lines: how far on the first begins, in planned lines, and
// the pitch over the planned one), and its set-up is told how far that can be (the reach, one step in lines).
TEST_F(EndToEnd, AProcessedScanTellsTheProcessorWhereItsLinesLie)
{
    Open();
    SCAN_PARAM param = RawColourScan(20.3f, 60.0f);
    param.scanmode.OmitImageProcessing = 0;
    param.scanmode.UseDestagLineshift = 1;
    const double pitch = 25.4 / 300.0, lag = kLineShift * pitch;
    const double top = scuemu::corvale::kPageTopMm + double(param.roi.top) + lag;
    // The emulator's scan drive: a full step at the window's top, in eighth steps.
    const int64_t at = scuemu::corvale::MicroStepsOfTableMm(scuemu::corvale::kPageTopMm + double(param.roi.top));
    const double fullStepMm =
        scuemu::corvale::TableMmOfMicroSteps(double(at + 8)) - scuemu::corvale::TableMmOfMicroSteps(double(at));
    const struct
    {
        int stepMode; // the scan's, -1 for the set-up's default (half steps)
        bool backward;
        int divisor;
    } scans[] = {{-1, false, 2}, {-1, true, 2}, {3, false, 8}};
    for (const auto& c : scans)
    {
        param.scanmode.StepMode = c.stepMode;
        const size_t bytes = SetUpScan(param);
        ASSERT_GT(bytes, 0u);
        const double step = fullStepMm / c.divisor / pitch;
        EXPECT_NEAR(trelm->rawLines[2], step, 1e-3) << "the reach, a step of the scan's mode in lines";
        const SWindowSent sent = Window();
        trelm->nCompleteAfterBytes = uint64_t(sent.pixels) * sent.lines * 3;
        std::vector<uint8_t> page;
        ASSERT_EQ(Scan(page, bytes), 0u);
        const SWindowSent w = Window();
        ASSERT_EQ(w.backward, c.backward);
        // The first line's leading edge as planned: the window's top, or for a backward scan its last raw line's
        // far edge.
        const double planned = c.backward ? top + w.lines * pitch : top;
        const double along = c.backward ? -pitch : pitch;
        const double first = trelm->rawLines[0], apart = trelm->rawLines[1];
        EXPECT_NEAR(first, (w.firstLineMm - planned) / along, 1e-3) << "step mode " << c.stepMode;
        EXPECT_NEAR(apart, w.lineMm / along, 1e-6) << "step mode " << c.stepMode;
        EXPECT_LE(std::fabs(first), step / 2 + 1e-6) << "half a step at most";
        EXPECT_LE(std::fabs(first + (apart - 1) * w.lines), step + 1e-6) << "a step at most at the far end";
        std::printf("[ figures ] step mode %d, %s scan: the first line %+.4f lines from where it was planned, the "
                    "lines' pitch %+.4f %% off (a step is %.3f lines)\n",
                    c.stepMode, c.backward ? "backward" : "forward", first, 100 * (apart - 1), step);
    }
}
