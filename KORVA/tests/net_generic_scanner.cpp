// The generic scanner against the SCU emulator: the API brought up for device type 80000 with the shipped GENERIC
// parameter file and the generic mechanics behind the emulator's controllers, homed by the initialisation job.
// Raw pages in both directions are the bytes the emulator sent; a raw scan whose colour rows lie beyond the SCU's
// reach is destaggered by the scan; the set-up refuses in its order; the processed path configures the stream
// processor (a stand-in loaded as "zarvowrap.dll"); positioning loads a table for every move; the ramp block and
// the calibration set-ups reach the SCU as they should.
#include "support/EmulatedApi.h"

#include "models/GenericScanner.h"
#include "scu/iScu.h"

#include <ParamName.h>

#include <korvabase/ApiException.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace korva;
using namespace korva_test;

namespace
{
// The emulator's page: every document line L has, in channel c (red, green, blue), the value (L + 85 c) mod 256
// across the whole line, so that the document line of each byte of a scan can be read back from it.
constexpr int kPageWidth = 64;
constexpr int kPageHeight = 256;
// The generic sensor (GENERIC.cfg): colour rows RGB_SHIFT_ON_CCD / CCD_PIXEL_PITCH_UM = 56 / 7 lines apart at
// its native 300 dpi.
constexpr int kLineShift = 8;

// The document line (mod 256) that byte `slot` of a blue-green-red pixel shows.
int LineOf(uint8_t value, int slot)
{
    return (value - 85 * (2 - slot) + 512) % 256;
}

SCAN_PARAM RawColourScan(float top, float bottom)
{
    return ColourScan(top, bottom, 100.0f, 160.0f, 300.0f, 500.0f); // us: the file's INTEGRATION_TIME_NS
}

struct SRigOptions
{
    bool processor = false; // the stand-in as "zarvowrap.dll" in the module folder
    bool auxMotor = false;  // GGeneric_UseAuxMotor
};

class GenericScanner : public CEmulatedApi
{
protected:
    GenericScanner() : CEmulatedApi("generic-scanner")
    {
        failureLogLines = 120;
    }
    void Open(const SRigOptions& o = {})
    {
        // The configuration folder: the shipped GENERIC.cfg (with the auxiliary motor as asked) and a
        // calibration file.
        std::string text = ShippedParamFile("GENERIC.cfg");
        if (o.auxMotor)
        {
            const std::string off = "GGeneric_UseAuxMotor <1> 0";
            ASSERT_NE(text.find(off), std::string::npos);
            text.replace(text.find(off), off.size(), "GGeneric_UseAuxMotor <1> 1");
        }
        confFolder = WriteConfFolder(folder.Path(), "GENERIC.cfg", text, calibration);

        WriteLineCodedPage(File("page.ppm"), kPageWidth, kPageHeight);
        const scuemu::Options options = GenericScannerOptions(EmulatorOptions(), File("page.ppm"));
        if (o.processor)
        {
            AddProcessor("zarvowrap.dll");
            if (HasFatalFailure())
                return;
        }
        Start(options);
        if (HasFatalFailure())
            return;
        InitScanner();
        if (HasFatalFailure())
            return;
        scanner = dynamic_cast<CGenericScanner*>(api->m_pScanner);
        ASSERT_NE(scanner, nullptr);
    }
    // The frames of one command since the transcript was cleared, with their data words.
    std::vector<std::vector<uint16_t>> Frames(const std::string& letters)
    {
        std::vector<std::vector<uint16_t>> out;
        for (const scuemu::TranscriptEntry& e : emulator->Transcript())
            if (e.letters == letters)
            {
                std::vector<uint16_t> words;
                for (size_t i = 10; i + 3 < e.raw.size(); i += 2)
                    words.push_back(uint16_t(e.raw[i] | e.raw[i + 1] << 8));
                out.push_back(words);
            }
        return out;
    }
    // Where the host's counter of a controller says its motor stands.
    double PositionMM(int c)
    {
        DWORD c0 = 0, c1 = 0;
        api->m_pPrimaryScu->GetMotorPosition(c0, c1);
        return c == 0 ? scanner->m_pScanMotor->Step2MM(c0) : scanner->m_pFocusMotor->Step2MM(c1);
    }
    scuemu::SScanWindow Window()
    {
        scuemu::SScanWindow w;
        emulator->WithState([&](scuemu::SState& s) { w = s.scan; });
        return w;
    }

    const std::string calibration = std::string("CALDATA\0\x01\x02", 10) + "generic";
    CGenericScanner* scanner = nullptr;
};
} // namespace

TEST_F(GenericScanner, InitialisationTakesTheCalibrationFileAndHomesTheScanMotorOnly)
{
    Open();
    EXPECT_EQ(scanner->m_nScannerId, 80000);
    EXPECT_EQ(scanner->m_pFocusMotor, nullptr);
    // No "zarvowrap.dll" in the module folder: raw scans only.
    EXPECT_EQ(scanner->m_pProcessor, nullptr);
    const process_config& pc = scanner->m_ProcessConfig;
    const unsigned char* blob = Blob(*scanner);
    ASSERT_NE(blob, nullptr);
    ASSERT_EQ(pc.cac.calibration_data_size, calibration.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob), calibration.size()), calibration);
    EXPECT_EQ(pc.size, 7324);
    EXPECT_EQ(pc.general.max_threads, 0);
    for (int i = 0; i < 768; ++i)
        ASSERT_EQ(pc.reserved_block_1[i], i % 256) << i;
    EXPECT_EQ(scanner->m_bMotorNormalized[0].load(), 1);
    EXPECT_EQ(scanner->m_bMotorNormalized[1].load(), 0);
}

TEST_F(GenericScanner, RawPagesInBothDirectionsAreWhatTheScuSent)
{
    Open();
    const SCAN_PARAM param = RawColourScan(20.0f, 60.0f);
    IMG img{};
    const size_t bytes = SetUpScan(param, &img);
    // 100 mm to 160 mm at 300 dpi: from pixel 1181, 708 pixels (708.66 truncated, rounded up to 4), 472 lines.
    EXPECT_EQ(img.width, 708);
    EXPECT_EQ(img.height, 472);
    EXPECT_EQ(bytes, size_t(708) * 472 * 3);
    // The link rounds the window's first pixel up to a multiple of 4.
    EXPECT_EQ(Window().firstPixel, 1184u);
    std::vector<uint8_t> forward;
    ASSERT_EQ(Scan(forward, bytes), 0u);
    EXPECT_TRUE(ReadBytes(File("sent.1")) == forward) << "the page differs from what the emulator sent";
    EXPECT_EQ(Window().direction, 0);
    EXPECT_EQ(progress.nLastTopDown.load(), 1);

    // The carriage stands beyond the run-out now: without a return run the next scan runs back.
    ASSERT_EQ(SetUpScan(param), bytes);
    std::vector<uint8_t> backward;
    ASSERT_EQ(Scan(backward, bytes), 0u);
    EXPECT_TRUE(ReadBytes(File("sent.2")) == backward) << "the page differs from what the emulator sent";
    EXPECT_EQ(Window().direction, 1);
    EXPECT_EQ(progress.nLastTopDown.load(), 0);
}

// A stream error the link reports while the scan runs ends the scan with its code and a text that names the
// transport's own code.
TEST_F(GenericScanner, AStreamErrorEndsTheScanWithItsCodes)
{
    Open();
    const size_t bytes = SetUpScan(RawColourScan(20.0f, 300.0f));
    std::vector<uint8_t> page(bytes, 0);
    const size_t before = completion.Ends().size();
    ASSERT_EQ(api->aScan(page.data(), bytes), 0u);
    ASSERT_TRUE(WaitFor([&] { return progress.nScanStarts.load() > 0; }));
    scanner->OnIsochronousError(api->m_pPrimaryScu, 0x01000044, 7);
    ASSERT_TRUE(completion.WaitForEnds(before + 1, 120000));
    EXPECT_EQ(completion.Ends()[before].result, MakeErrorWord(ECL_RECOVERABLE, KORVA_ERROR(0x44)));
    EXPECT_TRUE(log.Contains("Error receiving isochronous data 0x1000044 (transport 0x7)"));
}

// The colour rows lie 8 lines apart, beyond the 4 the SCU can shift: the scan destaggers the raw page, so that
// every byte of an output line shows the same document line.
TEST_F(GenericScanner, ALineShiftBeyondTheScusReachIsAppliedToTheRawPage)
{
    Open();
    SCAN_PARAM param = RawColourScan(20.0f, 60.0f);
    param.scanmode.UseDestagLineshift = 1;
    IMG img{};
    emulator->ClearTranscript();
    const size_t bytes = SetUpScan(param, &img);
    EXPECT_EQ(scanner->PostLineShift, kLineShift);
    EXPECT_EQ(scanner->PostOeSkip, 0);
    EXPECT_EQ(api->m_Settings.m_CameraAct.NUMBER_OF_LINESHIFTS, 0);
    std::vector<uint8_t> got;
    ASSERT_EQ(Scan(got, bytes), 0u);
    const std::vector<uint8_t> sent = ReadBytes(File("sent.1"));
    ASSERT_EQ(sent.size(), got.size());
    const size_t pitch = size_t(img.width) * 3;
    int staggered = 0;
    for (int y = 0; y + 2 * kLineShift < img.height; ++y)
        for (int x = 0; x < img.width; x += 97)
        {
            const uint8_t* out = &got[y * pitch + x * 3];
            const int line = LineOf(out[2], 2);
            ASSERT_EQ(LineOf(out[1], 1), line) << "line " << y << " pixel " << x;
            ASSERT_EQ(LineOf(out[0], 0), line) << "line " << y << " pixel " << x;
            const uint8_t* raw = &sent[y * pitch + x * 3];
            staggered += LineOf(raw[0], 0) != LineOf(raw[2], 2) ? 1 : 0;
        }
    EXPECT_GT(staggered, 0) << "the emulator sent aligned rows: the test shows nothing";
}

namespace
{
using GenericSetUp = CRefusalTest<GenericScanner>;

// The emulator's timing value 20000 gives integration times of 20000 x (64 + 7500) / 1000 = 151280 ns up to
// 20000 x 524272 / 1000 ns.
const SRefusal kRefusals[] = {
    {"ClassicBookWithoutItsModule", [](SCAN_PARAM& p) { p.scanmode.Use3DBook = 1; },
     MakeErrorWord(ECL_RECOVERABLE, SOFTWARE_ERROR), "3D DLL not available"},
    {"FolvexPlusWithoutTheLibrary", [](SCAN_PARAM& p) { p.scanmode.UseFolvexPlus = 1; },
     MakeErrorWord(ECL_RECOVERABLE, SOFTWARE_ERROR), "Folvex Plus not available"},
    {"IntegrationTimeBelowTheLine", [](SCAN_PARAM& p) { p.scanmode.IntegrationTime = 151.0f; },
     MakeErrorWord(ECL_RECOVERABLE, PARAMETER_OUT_OF_RANGE), "Invalid integration time"},
    {"IntegrationTimeAtTheLine", [](SCAN_PARAM& p) { p.scanmode.IntegrationTime = 151.28f; }, 0, ""},
    {"ReductionMode3", [](SCAN_PARAM& p) { p.scanmode.HorReductionMode = 3; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "Invalid hor. reduction mode "},
    {"AverageMode3", [](SCAN_PARAM& p) { p.scanmode.AverageMode = 3; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "Invalid averageMode mode "},
    {"HalfResolutionOf150",
     [](SCAN_PARAM& p) {
         p.scanmode.HorReductionMode = 2;
         p.scanmode.ScanResolutionCcdDir = 155.0f;
     },
     0, ""},
    {"HalfResolutionOf156",
     [](SCAN_PARAM& p) {
         p.scanmode.HorReductionMode = 2;
         p.scanmode.ScanResolutionCcdDir = 156.0f;
     },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "Scan resolution differs"},
    {"Gamma2_5", [](SCAN_PARAM& p) { p.scanmode.Gamma = 2.5f; }, 0, ""},
    {"Gamma2_51", [](SCAN_PARAM& p) { p.scanmode.Gamma = 2.51f; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "Illegal gamma value"},
    {"Brightness0_4", [](SCAN_PARAM& p) { p.scanmode.Brightness = 0.4f; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "Illegal Brightness factor"},
    {"TopBelowBottom", [](SCAN_PARAM& p) { p.roi.top = 70.0f; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "ROI invalid, top>bottom"},
    {"LeftRightOfRight", [](SCAN_PARAM& p) { p.roi.left = 170.0f; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "ROI invalid, left>right"},
    {"BottomJustBeyondTheDocument", [](SCAN_PARAM& p) { p.roi.bottom = 460.005f; }, 0, ""},
    {"BottomBeyondTheDocument", [](SCAN_PARAM& p) { p.roi.bottom = 460.02f; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "ROI invalid"},
    {"Height9_9", [](SCAN_PARAM& p) { p.roi.bottom = 29.9f; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "ROI invalid, too small"},
    {"Width19_9", [](SCAN_PARAM& p) { p.roi.right = 119.9f; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "ROI invalid, too small"},
    {"ProcessedWithoutTheProcessor", [](SCAN_PARAM& p) { p.scanmode.OmitImageProcessing = 0; },
     MakeErrorWord(ECL_NOT_RECOVERABLE, SOFTWARE_ERROR), "No streamproc dll"},
    {"ShadingReference2", [](SCAN_PARAM& p) { p.scanmode.ShadingReferenceNr = 2; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "Invalid ShadingReferenceNr or OffsetReferenceNr"},
    {"WhiteReference2", [](SCAN_PARAM& p) { p.scanmode.WhiteRefPosNr = 2; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "Invalid WhiteRefPosNr"},
    {"SixteenBits", [](SCAN_PARAM& p) { p.scanmode.BitsPerChannel = 16; },
     MakeErrorWord(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER), "invalid BitsPerChannel or ChannelCount value"},
};
} // namespace

TEST_P(GenericSetUp, RefusesInItsOrderWithItsText)
{
    const SCAN_PARAM param = RefusalScan(GetParam(), RawColourScan(20.0f, 60.0f));
    size_t bytes = 0;
    IMG img{};
    EXPECT_EQ(api->SetScanParameter(&param, bytes, img, FALSE), GetParam().word);
    if (GetParam().word == 0)
    {
        EXPECT_EQ(scanner->m_bScanSetUp, 1);
        EXPECT_EQ(Frames("PA").size(), 1u);
        return;
    }
    EXPECT_TRUE(log.Contains(std::string("Exception in SetScanParameter: ") + GetParam().text));
    EXPECT_EQ(scanner->m_bScanSetUp, 0);
    // Only the pixel format is checked after the settings went out; no refusal sends a scan window.
    EXPECT_EQ(Frames("MK").size(), std::string(GetParam().name) == "SixteenBits" ? 1u : 0u);
    EXPECT_EQ(Frames("PA").size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Generic, GenericSetUp, ::testing::ValuesIn(kRefusals), korvatest::CaseName());

TEST_F(GenericScanner, AScanWithoutASetUpFailsAndMovesNothing)
{
    Open();
    SCAN_PARAM param = RawColourScan(20.0f, 60.0f);
    param.scanmode.Gamma = 3.0f;
    size_t bytes = 0;
    IMG img{};
    ASSERT_NE(api->SetScanParameter(&param, bytes, img, FALSE), 0u);
    emulator->ClearTranscript();
    std::vector<uint8_t> page(1000);
    CScuControl::PAR_SCAN job{};
    job.pDest = page.data();
    job.nSize = page.size();
    try
    {
        scanner->DoScan(&job);
        ADD_FAILURE() << "a scan without a set-up ran";
    }
    catch (const CApiException& e)
    {
        EXPECT_EQ(unsigned(e), MakeErrorWord(ECL_RECOVERABLE, SOFTWARE_ERROR));
        EXPECT_STREQ(e.what(), "No scan params set! (Call SetupScan in advance)");
    }
    EXPECT_TRUE(Frames("DM").empty());
    EXPECT_TRUE(Frames("BS").empty());
}

// The processed path hands the processor the record of the scan and takes the page's size from it.
TEST_F(GenericScanner, AProcessedSetUpConfiguresTheProcessor)
{
    Open({true, false});
    ASSERT_NE(scanner->m_pProcessor, nullptr);
    SCAN_PARAM param = RawColourScan(20.0f, 60.0f);
    param.scanmode.OmitImageProcessing = 0;
    param.scanmode.UseDestagLineshift = 1;
    param.scanmode.OutputResolutionCcdDir = 150.0f;
    emulator->ClearTranscript();
    size_t bytes = 0;
    IMG img{};
    ASSERT_EQ(api->SetScanParameter(&param, bytes, img, FALSE), 0u);
    EXPECT_EQ(trelm->nSetConfigCalls.load(), 1);
    EXPECT_EQ(trelm->nConfigSize, 7324);
    const process_config& pc = scanner->m_ProcessConfig;
    // 100 mm and 160 mm at 300 / 25.4 pixels a mm: 1181 and 1889, rounded up to 1184 and 1892; the window's
    // last pixel and line are its right and bottom (as the processor reads them).
    EXPECT_EQ(pc.general.roi_area.left, 1184);
    EXPECT_EQ(pc.general.roi_area.right, 1891);
    EXPECT_EQ(pc.general.roi_area.top, 236);
    EXPECT_EQ(pc.general.roi_area.bottom, 707);
    // Half the raw width, two low bits cleared.
    EXPECT_EQ(pc.general.dst_size.cx, 352);
    EXPECT_EQ(pc.general.dst_size.cy, 472);
    // The whole sensor line of 635 mm: 7500 pixels; 520 mm of travel at 300 dpi: 6141 lines.
    EXPECT_EQ(pc.general.full_scan_area.right, 7499);
    EXPECT_EQ(pc.general.full_scan_area.bottom, 6140);
    EXPECT_EQ(pc.general.src_format, 1);
    EXPECT_EQ(pc.destagger.channel_skip, kLineShift);
    EXPECT_EQ(pc.destagger.even_start, 1); // HSYNC_START 64
    EXPECT_EQ(pc.destagger.red_start, 1);
    EXPECT_EQ(pc.use_destagger, 1);
    EXPECT_EQ(pc.reserved_on, 1);
    // The processor destaggers: the SCU gets no line shift.
    EXPECT_EQ(api->m_Settings.m_CameraAct.NUMBER_OF_LINESHIFTS, 0);
    EXPECT_EQ(Frames("PA").size(), 1u);
    // The SCU sends the whole sensor lines, as many as the window is high: the processor cuts the window.
    EXPECT_EQ(Window().firstPixel, 0u);
    EXPECT_EQ(Window().pixelCount, 7500u);
    EXPECT_EQ(Window().lineCount, 472u);
}

// Positioning loads a new table for every move, also between two positions it has moved between before, sends
// the ramp block of the table with it, and does nothing for a target the motor stands on.
TEST_F(GenericScanner, EveryMoveLoadsItsTableAndATargetOnPositionStartsNothing)
{
    Open();
    const CScanSetting::SCANNER_PARAM& p = api->m_Settings.m_Param;
    emulator->ClearTranscript();
    for (double target : {100.0, 50.0, 100.0, 50.0})
        scanner->GoTo(target, p.POSITIONING_SPEED, p.MOVEMENT_ACCEL_WAY, p.MOVEMENT_ACCEL_WAY, 1, -2, SCAN_MOTOR,
                      PROFILE_MODE_POSITIONING, nullptr, nullptr, -1.0);
    EXPECT_EQ(Frames("DM").size(), 4u);
    EXPECT_NEAR(PositionMM(0), 50.0, 0.05);
    // The ramp block of the last table: 9 words, the three positions counted from the table's start, the
    // plain acceleration and deceleration lifts (no scan runs), and 0.
    std::vector<std::vector<uint16_t>> ramps;
    for (const std::vector<uint16_t>& bx : Frames("BX"))
        if (!bx.empty() && bx[0] == (0x8000 | 0x45))
            ramps.push_back(bx);
    ASSERT_EQ(ramps.size(), 4u);
    const std::vector<uint16_t>& last = ramps.back();
    ASSERT_GE(last.size(), 11u);
    EXPECT_EQ(last[1], 9); // the block's word count
    unsigned start = 0, end = 0, endAcc = 0, startDec = 0;
    scanner->m_pScanMotor->GetAccelSetPos(start, end, endAcc, startDec);
    EXPECT_EQ(last[2] | unsigned(last[3]) << 16, endAcc - start);
    EXPECT_EQ(last[4] | unsigned(last[5]) << 16, startDec - start);
    EXPECT_EQ(last[6] | unsigned(last[7]) << 16, end - start);
    EXPECT_EQ(last[8], p.ScanMotor.AccelCurrentLift);
    EXPECT_EQ(last[9], p.ScanMotor.DecelCurrentLift);
    EXPECT_EQ(last[10], 0);

    emulator->ClearTranscript();
    scanner->GoTo(50.0, p.POSITIONING_SPEED, p.MOVEMENT_ACCEL_WAY, p.MOVEMENT_ACCEL_WAY, 1, -2, SCAN_MOTOR,
                  PROFILE_MODE_POSITIONING, nullptr, nullptr, -1.0);
    EXPECT_TRUE(Frames("DM").empty());
    EXPECT_TRUE(log.Contains("Motor 1 is on position\n"));
}

TEST_F(GenericScanner, TheAuxiliaryMotorIsRefusedWhenTheScannerHasNone)
{
    Open();
    const CScanSetting::SCANNER_PARAM& p = api->m_Settings.m_Param;
    scanner->m_bMotorNormalized[1] = 1;
    for (MOTOR_ACCESS_MODE motors : {FOCUS_MOTOR, BOTH_MOTORS})
    {
        try
        {
            scanner->GoTo(10.0, p.POSITIONING_SPEED, 1.0, 1.0, 1, -2, motors, PROFILE_MODE_POSITIONING, nullptr,
                          nullptr, -1.0);
            ADD_FAILURE() << "no refusal";
        }
        catch (const CApiException& e)
        {
            EXPECT_EQ(unsigned(e), MakeErrorWord(ECL_NOT_RECOVERABLE, SOFTWARE_ERROR));
            EXPECT_STREQ(e.what(), "SMC2 not available");
        }
    }
}

TEST_F(GenericScanner, WithItsAuxiliaryMotorBothMotorsAreHomedAndMoved)
{
    Open({false, true});
    ASSERT_NE(scanner->m_pFocusMotor, nullptr);
    scanner->NormalizeMotors(BOTH_MOTORS);
    ASSERT_EQ(scanner->m_bMotorNormalized[1].load(), 1);
    const CScanSetting::SCANNER_PARAM& p = api->m_Settings.m_Param;
    emulator->ClearTranscript();
    unsigned end1 = 0, end2 = 0;
    scanner->GoTo(80.0, p.POSITIONING_SPEED, p.MOVEMENT_ACCEL_WAY, p.MOVEMENT_ACCEL_WAY, 1, -2, BOTH_MOTORS,
                  PROFILE_MODE_POSITIONING, &end1, &end2, 12.0);
    EXPECT_EQ(Frames("DM").size(), 2u);
    EXPECT_NEAR(PositionMM(0), 80.0, 0.05);
    EXPECT_NEAR(PositionMM(1), 12.0, 0.05);
}

// The calibration set-ups: raw colour scans at the native resolution over the whole width.
TEST_F(GenericScanner, CalibrationSetUpsSendTheirSettings)
{
    Open();
    unsigned long bytes = 0;
    IMG img{};
    emulator->ClearTranscript();
    scanner->SetupWrefScan(5.0f, 25.0f, 600.0f, 1, 1, bytes, img, 0);
    const CScanSetting::CAMERA_PARAM& cam = api->m_Settings.m_CameraAct;
    EXPECT_EQ(cam.USE_OFFSET_CORRECTION, 1);
    EXPECT_EQ(cam.OFFSET_REF_NUMBER, 1);
    EXPECT_EQ(cam.INTEGRATION_TIME_NS, 600000u);
    EXPECT_EQ(Frames("MK").size(), 1u);
    EXPECT_EQ(img.width, 7500);
    EXPECT_EQ(img.height, 236);
    EXPECT_EQ(bytes, 7500ul * 236 * 3);
    EXPECT_EQ(scanner->m_ScanParam.scanmode.OmitImageProcessing, 1);
    EXPECT_EQ(scanner->m_ScanParam.scanmode.ReturnMode, 1);

    // A black reference keeps the last scan's choice of motion.
    scanner->m_ScanParam.scanmode.OmitScanMotion = 1;
    scanner->SetupBrefScan(5.0f, 25.0f, 600.0f, bytes, img, 0);
    EXPECT_EQ(scanner->m_ScanParam.scanmode.OmitScanMotion, 1);
    EXPECT_EQ(cam.USE_OFFSET_CORRECTION, 0);
    EXPECT_EQ(cam.GAMMA_VALUE, 25);

    // The position scan takes the file's 500000 ns as 500 us and moves.
    api->m_Settings.m_CalibParam.CalibScanMotorPosMM = 3.5;
    scanner->SetupPosScan(img, bytes);
    EXPECT_EQ(scanner->m_ScanParam.scanmode.IntegrationTime, 500.0f);
    EXPECT_EQ(scanner->m_ScanParam.scanmode.OmitScanMotion, 0);
    EXPECT_EQ(scanner->m_ScanParam.scanmode.UseDestagLineshift, 1);
    EXPECT_EQ(img.height, 2362);
    EXPECT_EQ(api->m_Settings.m_CalibParam.CalibScanMotorPosMM, 0.0);
}

TEST_F(GenericScanner, TheDocumentHeightGoesToTheScanMotorInWholeMillimetres)
{
    Open();
    const double largest = api->m_Settings.m_Param.z_max_height_document_mm;
    for (float refused : {-0.5f, float(largest) + 0.5f})
    {
        try
        {
            scanner->SetDocHeight(refused);
            ADD_FAILURE() << refused << " accepted";
        }
        catch (const CApiException& e)
        {
            EXPECT_EQ(unsigned(e), MakeErrorWord(ECL_RECOVERABLE, INVALID_SCAN_HEIGHT));
            EXPECT_STREQ(e.what(), "Document height value is invalid!");
        }
    }
    scanner->SetDocHeight(float(largest));
    EXPECT_EQ(scanner->m_pScanMotor->GetHeightDocumentField(), short(largest));
    scanner->SetDocHeight(23.9f);
    EXPECT_EQ(scanner->m_pScanMotor->GetHeightDocumentField(), 23);
    EXPECT_FLOAT_EQ(scanner->m_fDocHeight, 23.9f);
}

// New motors follow the settings' mechanics; the step clock stays the one the scanner was made with.
TEST_F(GenericScanner, RemadeMotorsKeepTheirStepClock)
{
    Open({false, true});
    CScanSetting::SCANNER_PARAM& p = api->m_Settings.m_Param;
    const double clock = scanner->m_pScanMotor->GetStepClock();
    EXPECT_EQ(clock, 4000000.0); // BASE_FREQ_SCANMOTOR 1
    p.BASE_FREQ_SCANMOTOR = 0;
    p.GScanMotorFullStepsPerMM = 50.0;
    p.GGeneric_UseAuxMotor = 0;
    scanner->ReMakeMotorInstance();
    EXPECT_EQ(scanner->m_pScanMotor->GetStepClock(), clock);
    EXPECT_EQ(scanner->m_pScanMotor->MM2Step(1.0), 8u * 50u);
    EXPECT_EQ(scanner->m_pFocusMotor, nullptr);
    EXPECT_EQ(scanner->m_bMotorNormalized[0].load(), 0) << "a re-initialised controller is not normalised";
}

// Events of the link: an error goes out as one of the job that runs now, a lost link makes the API uninitialised.
TEST_F(GenericScanner, LinkEventsReachTheApiUser)
{
    Open();
    scanner->ErrorEvent(nullptr, PROC_SCAN, 0x01000003u);
    const std::vector<JOB_END> errors = completion.Errors();
    ASSERT_EQ(errors.size(), 1u);
    // The job thread's job, not the one the link named.
    EXPECT_EQ(errors[0].job, api->GetCurrentProcessId());
    EXPECT_NE(errors[0].job, PROC_SCAN);
    EXPECT_EQ(errors[0].result, 0x01000003u);
    scanner->SetDeviceDisconnect(nullptr);
    EXPECT_EQ(api->GetApiState(), KOV_UNINIT);
}
