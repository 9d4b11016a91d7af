// The models' software line shift of a raw grey scan over the network link: each output line takes its odd pixels
// from its own line and its even pixels from the line the sensor's even row delivered them in, over lines as long
// as the SCU's sensor makes them: twice the raw window's width on the SCU's tapped sensor (bit 8 of the
// hardware-configuration word), the raw window's width on the grey sensor read out in two halves (bit 1), whose
// raw window is already twice its line.
#include "api/ScuControl.h"
#include "models/Brisko.h"
#include "models/ModelScan.h"
#include "scu/ScuTags.h"

#include <TestLogSink.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korva;

TEST(SoftwareLineShift, TakesTheSensorsLineLength)
{
    constexpr int kWidth = 64, kLines = 40, kEvenLag = 2;
    const struct
    {
        const char* name;
        WORD hardware;
        int lineFactor; // the sensor's line against the raw window's width
    } cases[] = {{"plain sensor", 0, 1},
                 {"grey two halves", scutags::HWCFG_GREY_TWO_HALVES, 1},
                 {"grey tapped 8875", scutags::HWCFG_GREY_TAPPED_8875, 2}};
    CTestLogSink log;
    CScuControl api;
    api.m_Settings._ReadFromIniFile(nullptr, (std::string(KORVA_PARAM_DIR) + "/Brisko.cfg").c_str());
    CBrisko scanner(&api, 12000);
    scanner.m_pScu0 = nullptr;
    CScanSetting::SCANNER_PARAM& dev = api.m_Settings.m_Param;
    dev.OE_SKIP_ON_CCD = kEvenLag * dev.CCD_PIXEL_PITCH_UM; // the even row kEvenLag lines behind at native resolution
    dev.EVEN_START = 0;
    scanner.m_ScanParam.scanmode.ScanResolutionScanDir = float(dev.NATIVE_SCANNER_RESOLUTION);
    scanner.m_ScanParam.scanmode.ChannelCount = 1;
    scanner.m_ScanParam.usm.Radius = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        api.m_Settings.m_CameraAct.HARDWARE_CONFIG = c.hardware;
        // Every byte holds the number of its sensor line.
        const int line = kWidth * c.lineFactor;
        std::vector<BYTE> page(size_t(line) * kLines);
        for (int y = 0; y < kLines; ++y)
            std::fill(page.begin() + y * line, page.begin() + (y + 1) * line, BYTE(y));
        CScuControl::PAR_SCAN job{page.data(), page.size()};
        models::SoftwareLineShift(scanner, models::EModel::Brisko, kWidth, job);

        int wrong = 0;
        for (int y = 0; y < kLines - kEvenLag; ++y)
            for (int x = 0; x < line; ++x)
                wrong += page[size_t(y) * line + x] != (x % 2 ? y + kEvenLag : y);
        EXPECT_EQ(wrong, 0) << "of " << (kLines - kEvenLag) * line << " bytes";
    }
}
