// The Brisko's classic book scan against the SCU emulator (device type 12000, the shipped Brisko parameter
// file) with the 3-D book module played by its stand-in: what the module learns at the set-up and in which
// order, the raw scan it is given and the page it makes, its error texts, the calibration mode, the raw buffer
// at another output resolution, and the page band that is sharpened and colour-converted after it.
#include "standin/TridexaStandin.h"
#include "support/EmulatedApi.h"

#include "scanner/Scanner.h"

#include <ParamName.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

using namespace korva;
using namespace korva_test;

namespace
{
// A raw 400-dpi colour book scan without motion: the emulator streams the window at once.
SCAN_PARAM BookScan()
{
    SCAN_PARAM p = ColourScan(20.0f, 60.0f, 100.0f, 130.0f, 400.0f, 600.0f); // us: the file's INTEGRATION_TIME_NS
    SCAN_PARAM::SCANMODE& m = p.scanmode;
    m.OmitScanMotion = 1;
    m.Use3DBook = 1;
    m.Use3DFingerRemovalSide = 1;
    m.Use3DFingerRemovalBottom = 2;
    m.Use3DShadingMode = 3;
    return p;
}

class BriskoBook : public CEmulatedApi
{
protected:
    BriskoBook() : CEmulatedApi("book-scan")
    {
    }
    void SetUp() override
    {
        std::ofstream(File("page.ppm"), std::ios::binary) << "P6\n64 64\n255\n" << std::string(64 * 64 * 3, '\x55');
        scuemu::Options options = EmulatorOptions();
        options.model = 12000;
        options.stream.imagePath = File("page.ppm");
        AddProcessor("libtrelm.so");
        if (HasFatalFailure())
            return;
        book = modules.Add<TRIDEXA_STANDIN_CONTROL>(TRIDEXA_STANDIN_PATH, TRIDEXA_MODULE_NAME, "TridexaStandinControl");
        ASSERT_NE(book, nullptr);
        *book = TRIDEXA_STANDIN_CONTROL{};
        book->wLineSyncPulses = 7;
        Start(options, false, TRUE);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(api->m_n3dState, 2);
        InitScanner();
        if (HasFatalFailure())
            return;
        api->m_pScanner->SetDocHeight(12.5f);
    }
    size_t SetUpScan(const SCAN_PARAM& param)
    {
        return CEmulatedApi::SetUpScan(param, &setUp);
    }
    std::string Calls() const
    {
        return book->szCalls;
    }
    uint32_t LinesSent()
    {
        uint32_t lines = 0;
        emulator->WithState([&](scuemu::SState& s) { lines = s.scan.lineCount; });
        return lines;
    }

    TRIDEXA_STANDIN_CONTROL* book = nullptr;
    IMG setUp{};
};
} // namespace

// The set-up tells the module the geometry twice around the scan window, takes its line sync for the camera;
// the scan starts the module after the SCU and hands it the raw scan, which the stand-in copies into the page.
TEST_F(BriskoBook, TheModuleLearnsTheGeometryAndMakesThePageOfTheRawScan)
{
    const SCAN_PARAM param = BookScan();
    const size_t bytes = SetUpScan(param);
    EXPECT_EQ(Calls(), "SetScanGeometry,GetLineSync,SetCalibrationHeight,SetScanGeometry");
    EXPECT_EQ(api->m_Settings.m_CameraAct.LINE_SYNC_PULSE, 7);
    EXPECT_EQ(book->nLineSyncResolution, 0); // 12000 syncs without the resolution
    EXPECT_FLOAT_EQ(book->fCalibrationHeight, 12.5f);
    ASSERT_EQ(book->nGeometryCalls, 2);
    // 100 mm at 400 dpi from the sensor's first pixel; 30 mm wide, rounded up to 4; 20 mm down.
    const BOOK_3D_SCAN_RECORD& first = book->geometry[0];
    const BOOK_3D_SCAN_RECORD& second = book->geometry[1];
    EXPECT_EQ(first.StartPixel, 1574);
    EXPECT_EQ(first.RawWidth, 476);
    EXPECT_EQ(first.FirstLine, 314);
    EXPECT_EQ(first.ScanLines, 0) << "the line count of the set-up before: none";
    EXPECT_EQ(first.CalMode3DBook, 0);
    EXPECT_EQ(first.FingerRemovalSide, 0) << "the first record leaves the scan's switches out";
    EXPECT_EQ(first.ShadingMode, 0);
    EXPECT_DOUBLE_EQ(first.OutputResolutionScanDir, 400.0);
    EXPECT_FLOAT_EQ(first.ScanResolutionCcdDir, 400.0f);
    EXPECT_EQ(first.AverageMode, 1);
    EXPECT_EQ(uint32_t(second.ScanLines), LinesSent());
    EXPECT_EQ(second.FingerRemovalSide, 1);
    EXPECT_EQ(second.FingerRemovalBottom, 2);
    EXPECT_EQ(second.ShadingMode, 3);
    EXPECT_EQ(second.RawWidth, 476);
    EXPECT_EQ(bytes, size_t(476) * 629 * 3);

    book->szCalls[0] = '\0';
    std::vector<uint8_t> page;
    ASSERT_EQ(Scan(page, bytes), 0u);
    EXPECT_EQ(Calls(), "Begin,Process");
    EXPECT_FLOAT_EQ(book->fProcessHeight, 12.5f);
    EXPECT_EQ(book->pProcessDest, page.data());
    EXPECT_EQ(book->nProcessSize, bytes);
    EXPECT_EQ(book->nProcessReference, 476) << "the page's width in pixels";
    EXPECT_EQ(book->processPage.width, 476);
    EXPECT_EQ(book->processPage.height, 629);
    EXPECT_NE(book->processPage.pImg, page.data()) << "the module reads the scanner's own raw buffer";
    // The module had the raw scan as the emulator sent it.
    const std::vector<uint8_t> sent = ReadBytes(File("sent.1"));
    ASSERT_EQ(sent.size(), bytes);
    EXPECT_TRUE(sent == page);
    EXPECT_EQ(progress.nLastTopDown.load(), 1);
    EXPECT_EQ(progress.nImagesAvailable.load(), 1);
    EXPECT_EQ(trelm->nUsmCalls.load(), 0);
}

// In calibration mode the module finishes the calibration at the document height and the caller gets the raw
// scan.
TEST_F(BriskoBook, CalibrationModeCompletesTheCalibrationAndDeliversTheRawScan)
{
    SCAN_PARAM param = BookScan();
    param.scanmode.CalMode3DBook = 1;
    const size_t bytes = SetUpScan(param);
    EXPECT_EQ(book->geometry[1].CalMode3DBook, 1);
    EXPECT_FLOAT_EQ(setUp.res_dpi, 400.0f);
    book->szCalls[0] = '\0';
    book->fCalibrationHeight = 0.0f;
    std::vector<uint8_t> page;
    ASSERT_EQ(Scan(page, bytes), 0u);
    EXPECT_EQ(Calls(), "Begin,SetCalibrationHeight,Finish");
    EXPECT_FLOAT_EQ(book->fCalibrationHeight, 12.5f);
    EXPECT_TRUE(ReadBytes(File("sent.1")) == page);
    EXPECT_EQ(progress.nImagesAvailable.load(), 1);
}

namespace
{
struct SBookFault
{
    const char* name;
    int TRIDEXA_STANDIN_CONTROL::*answer;
    DWORD word;
    const char* text;
    const char* calls;
};

void PrintTo(const SBookFault& c, std::ostream* os)
{
    *os << c.name;
}

class BriskoBookFaults : public BriskoBook, public ::testing::WithParamInterface<SBookFault>
{
};

const SBookFault kFaults[] = {
    {"Acquisition", &TRIDEXA_STANDIN_CONTROL::nAcquisitionResult, MakeErrorWord(ECL_3D_BOOK_ERR, _3D_ACQUISITION_ERROR),
     "Folvex encountered a problem during image acquisition: 5", "Begin,Abort"},
    {"ProcessingStart", &TRIDEXA_STANDIN_CONTROL::nProcessResult, MakeErrorWord(ECL_RECOVERABLE, SOFTWARE_ERROR),
     "Error starting Folvex aProcessImage", "Begin,Process,Abort"},
    {"Processing", &TRIDEXA_STANDIN_CONTROL::nProcessingResult, MakeErrorWord(ECL_3D_BOOK_ERR, _3D_PROCESSING_ERROR),
     "Folvex could not process the data error no: 5", "Begin,Process,Abort"},
};
} // namespace

// Each failure of the module ends the scan with its text, the scan stopped (the module too) and no page.
TEST_P(BriskoBookFaults, EndTheScanWithTheirText)
{
    const size_t bytes = SetUpScan(BookScan());
    book->szCalls[0] = '\0';
    book->*(GetParam().answer) = 5;
    std::vector<uint8_t> page;
    EXPECT_EQ(Scan(page, bytes), GetParam().word);
    EXPECT_TRUE(log.Contains(std::string("Exception in async. process: ") + GetParam().text));
    EXPECT_EQ(Calls(), GetParam().calls);
    EXPECT_EQ(progress.nImagesAvailable.load(), 0);
    if (GetParam().answer == &TRIDEXA_STANDIN_CONTROL::nProcessResult)
    {
        EXPECT_TRUE(log.Contains("Error starting Folvex, cause 5\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Module, BriskoBookFaults, ::testing::ValuesIn(kFaults), korvatest::CaseName());

// A module whose load state is "unloaded" is not used.
TEST_F(BriskoBook, WithoutTheModuleTheSetUpIsRefused)
{
    api->m_n3dState = 3;
    size_t bytes = 0;
    IMG img{};
    const SCAN_PARAM param = BookScan();
    EXPECT_EQ(api->SetScanParameter(&param, bytes, img, FALSE), MakeErrorWord(ECL_RECOVERABLE, SOFTWARE_ERROR));
    EXPECT_TRUE(log.Contains("Exception in SetScanParameter: 3D-BookDll not available"));
}

namespace
{
struct SBand
{
    const char* name;
    int pages;
    RECT rect;
    int top;  // the band's first row
    int rows; // rows handed on
};

void PrintTo(const SBand& c, std::ostream* os)
{
    *os << c.name;
}

class BriskoBookBand : public BriskoBook, public ::testing::WithParamInterface<SBand>
{
};

// 629 rows at 400 dpi: 17 mm are 267.7 rows, 8.5 mm 133.9 rows.
const SBand kBands[] = {
    {"NoPage", 0, {0, 0, 0, 0}, 0, 628},
    {"PageInside", 1, {10, 400, 300, 450}, 132, 583 - 132},
    {"PageNearTheTopAndBottom", 1, {10, 200, 300, 550}, 0, 628},
    {"PageFarOutside", 1, {0, -2000000000, 0, 2000000000}, 0, 628},
};
} // namespace

// After the module's page, the processor sharpens and colour-converts the page band of the caller's page.
TEST_P(BriskoBookBand, IsSharpenedAndColourConverted)
{
    SCAN_PARAM param = BookScan();
    param.scanmode.UseUnsharpMask = 1;
    param.scanmode.ColorConversionMode = 2;
    param.usm = {15, 3, 700};
    const size_t bytes = SetUpScan(param);
    // The processor was set up to sharpen the module's page.
    EXPECT_EQ(trelm->nSetConfigCalls.load(), 1);
    const process_config& pc = api->m_pScanner->m_ProcessConfig;
    EXPECT_EQ(pc.general.scanner_kind, 1);
    EXPECT_EQ(pc.general.dst_format, 2);
    EXPECT_EQ(pc.general.src_format, 2);
    EXPECT_EQ(pc.usm.threshold, 3);
    book->results.nFoundPages = GetParam().pages;
    book->nPageRects = GetParam().pages;
    book->pageRects[0] = GetParam().rect;
    std::vector<uint8_t> page;
    ASSERT_EQ(Scan(page, bytes), 0u);
    const size_t row = size_t(476) * 3;
    EXPECT_EQ(trelm->nUsmCalls.load(), 1);
    EXPECT_EQ(trelm->pUsmImage, page.data() + row * size_t(GetParam().top));
    EXPECT_EQ(trelm->nUsmWidth, 476);
    EXPECT_EQ(trelm->nUsmHeight, GetParam().rows);
    EXPECT_EQ(trelm->nUsmChannels, 3);
    EXPECT_EQ(trelm->nColourCalls.load(), 1);
    EXPECT_EQ(trelm->pColourImage, trelm->pUsmImage);
    EXPECT_EQ(trelm->nColourHeight, GetParam().rows);
    EXPECT_EQ(progress.nImagesAvailable.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Pages, BriskoBookBand, ::testing::ValuesIn(kBands), korvatest::CaseName());

namespace
{
struct SOutput
{
    const char* name;
    float dpi;
    long grabbed; // what the grabber waits for
};

void PrintTo(const SOutput& c, std::ostream* os)
{
    *os << c.name;
}

class BriskoBookOutput : public BriskoBook, public ::testing::WithParamInterface<SOutput>
{
};

// 476 x 629 x 3 = 898212 raw bytes. At 800 dpi the raw buffer is a quarter of the page, each half rounded up
// to 4 (449106 -> 449108, 224554 -> 224556); at 200 dpi it would be four times the page, more than the SCU
// sends, so the grabber takes the raw scan.
const SOutput kOutputs[] = {
    {"Dpi800", 800.0f, 224556},
    {"Dpi200", 200.0f, 898212},
};
} // namespace

TEST_P(BriskoBookOutput, SizesTheRawBuffer)
{
    SCAN_PARAM param = BookScan();
    param.scanmode.OutputResolutionCcdDir = param.scanmode.OutputResolutionScanDir = GetParam().dpi;
    const size_t bytes = SetUpScan(param);
    ASSERT_EQ(bytes, size_t(898212));
    std::vector<uint8_t> page;
    ASSERT_EQ(Scan(page, bytes), 0u);
    EXPECT_TRUE(log.Contains("Complete - Bytes received: " + std::to_string(GetParam().grabbed) + "\n"));
    EXPECT_GE(api->m_pScanner->m_nBookImgSize, 898212u) << "the buffer holds the raw image the module reads";
    EXPECT_EQ(progress.nImagesAvailable.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, BriskoBookOutput, ::testing::ValuesIn(kOutputs), korvatest::CaseName());
