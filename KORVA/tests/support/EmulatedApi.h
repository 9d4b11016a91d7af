// The API brought up against the SCU emulator on loopback, for the tests of whole scans through it: a folder of the
// test's own, the emulator on free ports with the test's options, loopback link settings (with the emulator's
// packet-buffer box when asked), a module folder for stand-ins, the recording sinks and the API on a configuration
// folder (the shipped parameter files unless the test writes its own). Set-ups and scans go through its helpers; when
// the test failed, the log is printed.
#pragma once

#include "standin/TrelmStandin.h"
#include "support/MotionRig.h"
#include "support/Recorders.h"
#include "support/StandinFolder.h"

#include "api/Korva.h"

#include <LoopbackEmulator.h>
#include <LoopbackLinkSettings.h>
#include <TempFolder.h>
#include <TestLogSink.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace korva_test
{
// A file's bytes.
inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A colour scan of the window (millimetres) at one resolution both ways: 8 bits a channel, no averaging or
// reduction, the model's own step mode, brightness 1, the head's gamma curve off (gamma 0: the lines come as the
// document shows them to the sensor), the stream processor left out.
inline korva::SCAN_PARAM ColourScan(float top, float bottom, float left, float right, float dpi, float integrationUs)
{
    korva::SCAN_PARAM p{};
    p.roi = {top, bottom, left, right};
    korva::SCAN_PARAM::SCANMODE& m = p.scanmode;
    m.OutputResolutionCcdDir = m.OutputResolutionScanDir = dpi;
    m.ScanResolutionCcdDir = m.ScanResolutionScanDir = dpi;
    m.BitsPerChannel = 8;
    m.ChannelCount = 3;
    m.AverageMode = 1;
    m.HorReductionMode = 1;
    m.StepMode = -1;
    m.IntegrationTime = integrationUs;
    m.Brightness = 1.0f;
    m.Gamma = 0.0f;
    m.OmitImageProcessing = 1;
    return p;
}

// A page whose lines tell themselves apart: document line L has, in channel c (red, green, blue), the value
// (L + 85 c) mod 256 across the whole line; a binary PPM.
inline void WriteLineCodedPage(const std::string& path, int width, int height)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int line = 0; line < height; ++line)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                out.put(char((line + 85 * c) % 256));
}

// The text of a parameter file as it ships (data/PARAM).
inline std::string ShippedParamFile(const std::string& name)
{
    std::ifstream in(std::string(KORVA_PARAM_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A configuration folder "conf/" below folder: the parameter file's text under PARAM/ and the calibration file
// default.cal. The folder's path with a trailing '/'.
inline std::string WriteConfFolder(const std::filesystem::path& folder, const std::string& paramFile,
                                   const std::string& text, const std::string& calibration)
{
    std::filesystem::create_directories(folder / "conf" / "PARAM");
    std::ofstream((folder / "conf" / "PARAM" / paramFile).string()) << text;
    std::ofstream((folder / "conf" / "default.cal").string(), std::ios::binary) << calibration;
    return (folder / "conf").string() + "/";
}

// The emulator as the generic scanner (device type 80000) with its mechanics behind the controllers, streaming
// the page image. GENERIC.cfg's RED_START 0 with blue-green-red bytes (RB_EXCHANGE 0): the generic scanner reads
// it as the row of the last byte leading.
inline scuemu::Options GenericScannerOptions(scuemu::Options options, const std::string& page)
{
    options.model = 80000;
    options.motors = GenericAxes();
    options.stream.imagePath = page;
    options.stream.sensor.redStart = true;
    return options;
}

// A scan set-up that is refused with its error word and logged text (or taken, with word 0), made by changing the
// test's scan.
struct SRefusal
{
    const char* name;
    std::function<void(korva::SCAN_PARAM&)> change;
    DWORD word;
    const char* text;
};

inline void PrintTo(const SRefusal& c, std::ostream* os)
{
    *os << c.name;
}

class CEmulatedApi : public ::testing::Test
{
protected:
    explicit CEmulatedApi(const std::string& folderName) : folder(folderName)
    {
    }

    // The emulator's options as every scan test starts from them: its stream dumped as "sent.N" in the folder,
    // emulated time ten times as fast.
    scuemu::Options EmulatorOptions() const
    {
        scuemu::Options options;
        options.stream.dumpPrefix = File("sent");
        options.stream.timeFactor = 10.0;
        return options;
    }
    // The emulator on free loopback ports, and the link settings pointed at it and, when box is set, at its
    // packet-buffer box (else at a box port nothing serves).
    void StartEmulator(const scuemu::Options& options, bool box = false)
    {
        emulator = korvatest::StartLoopbackEmulator(options);
        ASSERT_TRUE(emulator);
        linkSettings = std::make_unique<korvatest::CLoopbackLinkSettings>(emulator->Address(), "127.0.0.3",
                                                                          box ? emulator->BoxPort() : 9);
        ASSERT_TRUE(linkSettings->Ok());
    }
    // Copies the stream processor's stand-in into the module folder as name, reset.
    void AddProcessor(const std::string& name)
    {
        trelm = modules.Add<TRELM_STANDIN_CONTROL>(TRELM_STANDIN_PATH, name, "TrelmStandinControl");
        ASSERT_NE(trelm, nullptr);
        trelm->Reset();
    }
    // The emulator and the link settings (as StartEmulator), then the API initialised against them from the
    // configuration and module folders.
    void Start(const scuemu::Options& options, bool box = false, BOOL use3dBook = FALSE)
    {
        StartEmulator(options, box);
        if (HasFatalFailure())
            return;
        api = std::make_unique<::CKorva>();
        std::string address = emulator->Address();
        ASSERT_EQ(api->InitApi(use3dBook, &info, &completion, &progress, nullptr, confFolder.c_str(),
                               moduleFolder.c_str(), 0, 2, address.data(), emulator->BasePort()),
                  0u);
    }
    // The initialisation job, ended without an error.
    void InitScanner()
    {
        ASSERT_EQ(api->aInitScanner(), 0u);
        ASSERT_TRUE(completion.WaitForEnds(1, 60000));
        ASSERT_EQ(completion.Ends()[0].result, 0u);
    }
    void TearDown() override
    {
        if (api)
            api->DeInitApi(FALSE);
        if (HasFailure())
        {
            const std::vector<std::string> lines = log.Lines();
            for (size_t i = lines.size() > failureLogLines ? lines.size() - failureLogLines : 0; i < lines.size(); ++i)
                std::cerr << "LOG " << lines[i] << (lines[i].empty() || lines[i].back() != '\n' ? "\n" : "");
        }
    }

    // Sets the scan up, expecting no error; its page size, and the page's record in geometry when given.
    size_t SetUpScan(const korva::SCAN_PARAM& param, IMG* geometry = nullptr)
    {
        size_t bytes = 0;
        IMG img{};
        EXPECT_EQ(api->SetScanParameter(&param, bytes, img, FALSE), 0u);
        if (geometry != nullptr)
            *geometry = img;
        return bytes;
    }
    // Scans into a fresh page of that size, running during (when given) while the scan runs; the job's result.
    DWORD Scan(std::vector<uint8_t>& page, size_t bytes, const std::function<void()>& during = {})
    {
        page.assign(bytes, 0);
        const size_t before = completion.Ends().size();
        EXPECT_EQ(api->aScan(page.data(), bytes), 0u);
        if (during)
            during();
        EXPECT_TRUE(completion.WaitForEnds(before + 1, 120000));
        const std::vector<JOB_END> ends = completion.Ends();
        return ends.size() > before ? ends[before].result : 0xFFFFFFFFu;
    }
    // The refusal case's scan made from the test's: changed by the case, with the transcript cleared, so that it
    // holds only what the set-up sends.
    korva::SCAN_PARAM RefusalScan(const SRefusal& c, korva::SCAN_PARAM param)
    {
        c.change(param);
        emulator->ClearTranscript();
        return param;
    }
    std::string File(const std::string& name) const
    {
        return (folder.Path() / name).string();
    }

    CTestLogSink log;
    const std::filesystem::path& lockFolder = IsolateInstanceLock();
    korvatest::CTempFolder folder;
    std::unique_ptr<scuemu::Emulator> emulator;
    std::unique_ptr<korvatest::CLoopbackLinkSettings> linkSettings;
    CStandinFolder modules;
    TRELM_STANDIN_CONTROL* trelm = nullptr;
    CRecordingCompletion completion;
    CRecordingProgress progress;
    std::unique_ptr<::CKorva> api;
    korva::SCANNER_DEVICE_INFO info{};
    // The shipped parameter files unless the test writes its own; the stand-ins' folder unless it names another.
    std::string confFolder = std::filesystem::path(KORVA_PARAM_DIR).parent_path().string() + "/";
    std::string moduleFolder = modules.Folder();
    // How many of the log's last lines a failed test prints.
    size_t failureLogLines = SIZE_MAX;
};

// The parameterised test of a model's scan set-up refusals over the fixture that opens its API (Open()).
template <class Fixture> class CRefusalTest : public Fixture, public ::testing::WithParamInterface<SRefusal>
{
protected:
    void SetUp() override
    {
        this->Open();
    }
};
} // namespace korva_test
