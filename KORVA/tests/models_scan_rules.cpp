// Where the models' scans differ on a link that is not the network link: the Corvale asks the SCU for the
// image-sync number and prepares the receiver with it before the scan, the Dravik does neither; and the error a
// failing stream ends the scan with. The real models run on a recording simulated link whose wait for the scan
// motor ends the scan.
#include "standin/TrelmStandin.h"
#include "support/Recorders.h"
#include "support/StandinFolder.h"

#include "api/Korva.h"
#include "scanner/Scanner.h"
#include "scu/VirtualScu.h"

#include <ParamName.h>
#include <TestLogSink.h>

#include <korvabase/ApiException.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

using namespace korva;
using namespace korva_test;

namespace
{
// The simulated link, recording what the scan asks of it; the scan's wait for its motor ends the scan.
class CRecordingScu : public CVirtualScu
{
public:
    void ReadCurrentFpgaId(FPGA_ID& id, DWORD& timePerPixelPs) override
    {
        id = PRIMARY_FPGA;
        timePerPixelPs = 40000; // 40 ns a pixel: a line time the set-up accepts
    }
    void QuerryImgSyncNum(BYTE& number) override
    {
        Note("QuerryImgSyncNum");
        number = 3;
    }
    int PrepareIsochRx(BYTE sync) override
    {
        Note("PrepareIsochRx(" + std::to_string(sync) + ")");
        return 0;
    }
    // The brightness block of a "BX" frame (its tag 644), noted with its four words.
    void VeskCommand(const BYTE* frame, int) override
    {
        if (frame == nullptr || frame[0] != 'X' || frame[1] != 'B')
            return;
        const size_t words = size_t(frame[2] | frame[3] << 8) - 1; // without the checksum
        const auto word = [&](size_t i) { return WORD(frame[10 + 2 * i] | frame[11 + 2 * i] << 8); };
        for (size_t i = 0; i + 5 < words; ++i)
            if (word(i) == (0x8000 | 644) && word(i + 1) == 4)
                Note("Brightness(" + std::to_string(word(i + 2)) + "," + std::to_string(word(i + 3)) + "," +
                     std::to_string(word(i + 4)) + "," + std::to_string(word(i + 5)) + ")");
    }
    void StartScan(int, DWORD, DWORD, int) override
    {
        Note("StartScan");
        scanning = true;
    }
    void InterruptableWaitForMotorStop(DWORD timeoutMs, MOTOR_ACCESS_MODE) override
    {
        if (!scanning)
            return; // positioning moves end at once
        Note("WaitForScanMotor(" + std::to_string(timeoutMs) + ")");
        scanning = false;
        // The stream fails while the carriage runs: the scan ends on it. Otherwise the wait ends the scan.
        if (streamError != 0)
        {
            if (iCameraEvent* sink = GetEventSink())
                sink->OnIsochronousError(this, streamError, 7);
            return;
        }
        throw CApiException(USER_BREAK_EVENT, ECL_RECOVERABLE, "end of the test's scan");
    }
    unsigned streamError = 0; // reported by the stream during the scan when not 0
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.clear();
    }

private:
    void Note(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back(call);
    }
    std::mutex m_lock;
    std::vector<std::string> m_calls;
    bool scanning = false;
};

struct MODEL_CASE
{
    const char* name;
    DWORD type;
    bool queriesImageSync; // before the scan on a link that is not the network link
};

class ModelScanRules : public ::testing::TestWithParam<MODEL_CASE>
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(conf.path / "PARAM");
        const std::filesystem::path shipped(KORVA_PARAM_DIR);
        for (const char* name : {"Corvale.cfg", "Dravik.cfg"})
            std::filesystem::copy_file(shipped / name, conf.path / "PARAM" / name);
        trelm = modules.Add<TRELM_STANDIN_CONTROL>(TRELM_STANDIN_PATH, "libtrelm.so", "TrelmStandinControl");
        ASSERT_NE(trelm, nullptr);
        trelm->Reset();
        ASSERT_EQ(api.InitApi(FALSE, &info, &completion, &progress, nullptr, conf.Folder().c_str(),
                              modules.Folder().c_str(), GetParam().type, 2, nullptr, 0),
                  0u);
        // The simulated link replaced by the recording one before the model is made on it.
        delete api.m_pPrimaryScu;
        api.m_pPrimaryScu = link = new CRecordingScu;
        link->SetEventSink(&api);
        ASSERT_EQ(api.aInitScanner(), 0u);
        ASSERT_TRUE(completion.WaitForEnds(1));
        ASSERT_EQ(completion.Ends()[0].result, 0u);
        CScanner& scanner = *api.m_pScanner;
        scanner.m_bMotorNormalized[0] = scanner.m_bMotorNormalized[1] = 1;
    }
    void TearDown() override
    {
        api.DeInitApi(FALSE);
    }
    // A raw colour scan of the window; the calls the link saw from the scan start on.
    std::vector<std::string> Scan()
    {
        SCAN_PARAM p{};
        p.roi = {20.0f, 60.0f, 20.0f, 100.0f};
        SCAN_PARAM::SCANMODE& m = p.scanmode;
        m.OutputResolutionCcdDir = m.OutputResolutionScanDir = 300.0f;
        m.ScanResolutionCcdDir = m.ScanResolutionScanDir = 300.0f;
        m.BitsPerChannel = 8;
        m.ChannelCount = 3;
        m.AverageMode = 1;
        m.HorReductionMode = 1;
        m.StepMode = -1;
        m.IntegrationTime = 450.0f;
        m.Brightness = brightness;
        m.Gamma = 1.0f;
        m.OmitImageProcessing = 1;
        m.OmitFocusTracing = 1;
        size_t bytes = 0;
        IMG img{};
        EXPECT_EQ(api.SetScanParameter(&p, bytes, img, FALSE), 0u);
        page.assign(bytes, 0);
        link->Clear();
        const size_t before = completion.Ends().size();
        EXPECT_EQ(api.aScan(page.data(), page.size()), 0u);
        EXPECT_TRUE(completion.WaitForEnds(before + 1));
        const std::vector<JOB_END> ends = completion.Ends();
        result = ends.size() > before ? ends[before].result : 0xFFFFFFFFu;
        return link->Calls();
    }
    const std::filesystem::path& lockFolder = IsolateInstanceLock();
    CTestLogSink log;
    CTempDir conf;
    CStandinFolder modules;
    TRELM_STANDIN_CONTROL* trelm = nullptr;
    CRecordingCompletion completion;
    CRecordingProgress progress;
    CKorva api;
    CRecordingScu* link = nullptr;
    SCANNER_DEVICE_INFO info{};
    std::vector<BYTE> page;
    DWORD result = 0;        // of the last scan
    float brightness = 1.0f; // of the scans
};

TEST_P(ModelScanRules, TheImageSyncIsAskedForByTheModelWhoseRuleItIs)
{
    const std::vector<std::string> calls = Scan();
    EXPECT_EQ(result, MakeErrorWord(ECL_RECOVERABLE, USER_BREAK_EVENT));
    const auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call); };
    ASSERT_NE(at("StartScan"), calls.end());
    EXPECT_EQ(at("QuerryImgSyncNum") != calls.end(), GetParam().queriesImageSync);
    EXPECT_EQ(at("PrepareIsochRx(3)") != calls.end(), GetParam().queriesImageSync);
    // Before the SCU starts sending.
    if (GetParam().queriesImageSync)
    {
        EXPECT_LT(at("PrepareIsochRx(3)"), at("StartScan"));
    }
}

// Every scan sends the SCU the brightness it compensates with before the SCU starts: here the global factor of
// the scan parameters, 0.75 as the register 768.
TEST_P(ModelScanRules, EveryScanSendsItsBrightnessBeforeItStarts)
{
    brightness = 0.75f;
    const std::vector<std::string> calls = Scan();
    const auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call); };
    ASSERT_NE(at("Brightness(1,768,0,0)"), calls.end());
    EXPECT_LT(at("Brightness(1,768,0,0)"), at("StartScan"));
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("Bright", 0) == 0; }),
              1);
}

// A stream error ends the scan with its code and a text that names the transport's own code.
TEST_P(ModelScanRules, AStreamErrorEndsTheScanWithItsCodes)
{
    link->streamError = 0x01000044;
    Scan();
    EXPECT_EQ(result, MakeErrorWord(ECL_RECOVERABLE, KORVA_ERROR(0x44)));
    EXPECT_TRUE(log.Contains("Error receiving isochronous data 0x1000044 (transport 0x7)"));
}

INSTANTIATE_TEST_SUITE_P(Models, ModelScanRules,
                         ::testing::Values(MODEL_CASE{"Corvale", 15000, true}, MODEL_CASE{"Dravik", 16000, false}),
                         korvatest::CaseName());
} // namespace
