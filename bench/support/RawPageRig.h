// A raw 300 dpi colour page of the whole scan area (457.2 x 364.07 mm, 5400 x 4300 lines, 70 MB) from the SCU
// emulator through the API (its stream processor played by the stand-in, no scan motion, so the lines go out as
// fast as loopback allows): the page's time from aScan to the job's end, and the emulator's own time for the
// stream. Shared by the benchmarks that stand a page beside the emulator's stream of it.
#pragma once

#include "standin/TrelmStandin.h"
#include "support/Recorders.h"
#include "support/StandinFolder.h"

#include "api/Korva.h"

#include <LoopbackEmulator.h>
#include <LoopbackLinkSettings.h>
#include <TestLogSink.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace korvabench
{
using namespace korva;
using namespace korva_test;

struct SRig
{
    SRig()
    {
        IsolateInstanceLock();
        scuemu::Options options;
        options.stream.checksum = false;
        emulator = korvatest::StartLoopbackEmulator(options);
        if (!emulator)
            return;
        link = std::make_unique<korvatest::CLoopbackLinkSettings>(emulator->Address(), "127.0.0.3", 9);
        modules.Add<TRELM_STANDIN_CONTROL>(TRELM_STANDIN_PATH, "libtrelm.so", "TrelmStandinControl");
        api = std::make_unique<CKorva>();
        std::string address = emulator->Address();
        const std::string conf = std::filesystem::path(KORVA_PARAM_DIR).parent_path().string() + "/";
        ok = api->InitApi(FALSE, &info, &completion, &progress, nullptr, conf.c_str(), modules.Folder().c_str(), 0, 2,
                          address.data(), emulator->BasePort()) == 0 &&
             api->aInitScanner() == 0 && completion.WaitForEnds(1, 60000) && completion.Ends()[0].result == 0;
        SCAN_PARAM p{};
        p.roi = {0.0f, 364.0f, 0.0f, 457.2f};
        SCAN_PARAM::SCANMODE& m = p.scanmode;
        m.OutputResolutionCcdDir = m.OutputResolutionScanDir = m.ScanResolutionCcdDir = m.ScanResolutionScanDir =
            300.0f;
        m.BitsPerChannel = 8;
        m.ChannelCount = 3;
        m.AverageMode = m.HorReductionMode = 1;
        m.StepMode = -1;
        m.IntegrationTime = 450.0f;
        m.Brightness = m.Gamma = 1.0f;
        m.OmitImageProcessing = m.OmitScanMotion = m.OmitFocusTracing = 1;
        IMG img{};
        ok = ok && api->SetScanParameter(&p, bytes, img, FALSE) == 0;
        page.resize(bytes);
    }
    ~SRig()
    {
        if (api)
            api->DeInitApi(FALSE);
    }
    // One scan: the seconds from aScan to the job's end and the emulator's seconds for the stream.
    bool Scan(double& pageSeconds, double& streamSeconds)
    {
        const size_t before = completion.Ends().size();
        const auto t0 = std::chrono::steady_clock::now();
        if (api->aScan(page.data(), bytes) != 0 || !completion.WaitForEnds(before + 1, 120000))
            return false;
        pageSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        scuemu::ScanResult sent;
        if (!emulator->WaitScan(10000, &sent) || !sent.complete)
            return false;
        streamSeconds = sent.seconds;
        return completion.Ends()[before].result == 0;
    }

    CTestLogSink log;
    std::unique_ptr<scuemu::Emulator> emulator;
    std::unique_ptr<korvatest::CLoopbackLinkSettings> link;
    CStandinFolder modules;
    CRecordingCompletion completion;
    CRecordingProgress progress;
    std::unique_ptr<CKorva> api;
    SCANNER_DEVICE_INFO info{};
    size_t bytes = 0;
    std::vector<uint8_t> page;
    bool ok = false;
};
} // namespace korvabench
