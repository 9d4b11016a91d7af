// The scanner's white balance against the SCU emulator: the SCU balances to the set values the scanner wrote,
// the gains it leaves become the calibrated initial gains and are stored in the calibration block, the lamps
// are on only while the balance runs, and a stop request breaks a balance that does not end off with the SCU's
// balance switched off.
#include "support/EmulatorLink.h"
#include "support/Recorders.h"
#include "support/TestScanner.h"

#include "scu/ScanSettingScu.h"
#include "settings/ScanSetting.h"

#include <array>
#include <cmath>
#include <thread>

using namespace korva;
using namespace korva_test;

namespace
{
// The gain at which the emulated SCU's white strip (level 307 at linear gain 1) reaches a set value, under the
// second generation's gain law: linear gain = 10^((5.76 + 0.0359 gain) / 20).
WORD GainFor(WORD setValue)
{
    const double gain = (20.0 * std::log10(setValue / 307.0) - 5.76) / 0.0359;
    return WORD(std::lround(std::fmin(std::fmax(gain, 0.0), 1023.0)));
}

class ScannerWhite : public CEmulatorLinkTest
{
protected:
    void SetUp() override
    {
        CEmulatorLinkTest::SetUp();
        scanner = std::make_unique<CTestScanner>(&api, 15000);
        scanner->m_pScu0 = link.get();
        // No move to the white strip: the balance runs where the camera stands.
        scanner->m_ScanParam.scanmode.OmitScanMotion = 1;
        scanner->m_bAutoIllumination = 1;
        CScanSetting::CAMERA_PARAM& c = api.m_Settings.m_CameraAct;
        const std::array<WORD*, 6> values = {&c.SET_VALUE_RO, &c.SET_VALUE_RE, &c.SET_VALUE_GO,
                                             &c.SET_VALUE_GE, &c.SET_VALUE_BO, &c.SET_VALUE_BE};
        for (size_t i = 0; i < 6; ++i)
            *values[i] = kSetValues[i];
        CScanSettingScu(api.m_Settings).WriteAsMk(link.get(), 1, 0);
        api.m_Settings.m_ConfigFile.AssignIniFile((folder.Folder() + "Model.cfg").c_str());
        // The SCU holds a calibration block: keeping the gains rewrites it, and only a block read whole is.
        api.m_Settings.m_CalibParam = CScanSetting::DefaultCalibValues();
        link->DownloadBinaryData(0, reinterpret_cast<const BYTE*>(&api.m_Settings.m_CalibParam),
                                 sizeof(CALIB_MACHINE_PARAM));
        Received();
    }
    scuemu::SState State()
    {
        scuemu::SState state;
        emulator->WithState([&](scuemu::SState& s) { state = s; });
        return state;
    }

    CTempDir folder;
    static constexpr std::array<WORD, 6> kSetValues = {600, 610, 700, 710, 800, 810};
    std::unique_ptr<CTestScanner> scanner;
};
} // namespace

TEST_F(ScannerWhite, TheGainsTheScuLeavesBecomeTheCalibratedInitialGains)
{
    api.m_WhiteBalance = {TRUE, TRUE, FALSE, 0.0f};
    for (WORD& g : api.m_Settings.m_CalibParam.GainInitial)
        g = 1;
    const auto o = korvatest::CatchApi([&] { scanner->ProcessBalanceWhite(); });
    ASSERT_FALSE(o.threw) << o.text;

    const scuemu::SState s = State();
    EXPECT_EQ(s.camera.whiteBalancesDone, 1u);
    EXPECT_FALSE(s.camera.whiteBalanceRunning);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(api.m_Settings.m_CalibParam.GainInitial[i], GainFor(kSetValues[i])) << i;
    // Lamps on for the balance and off again after it.
    EXPECT_EQ(s.ports.lamps, (std::array<bool, 4>{}));
    const auto frames = Received();
    const auto lampsOn = std::find_if(frames.begin(), frames.end(), [](const SFrame& f) {
        return f.letters == "BX" && std::find(f.words.begin(), f.words.end(), 0x2000 | 48) != f.words.end();
    });
    ASSERT_NE(lampsOn, frames.end());
    // The calibration block written back holds the gains.
    const auto dx = std::find_if(frames.begin(), frames.end(), [](const SFrame& f) { return f.letters == "DX"; });
    ASSERT_NE(dx, frames.end());
    api.m_Settings.m_CalibParam = CALIB_MACHINE_PARAM{};
    CScanSettingScu(api.m_Settings)._DesCalibParameterForUpdate(link.get());
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(api.m_Settings.m_CalibParam.GainInitial[i], GainFor(kSetValues[i])) << i;
}

TEST_F(ScannerWhite, WithoutKeepingTheGainsTheCalibrationIsLeftAlone)
{
    api.m_WhiteBalance = {TRUE, FALSE, FALSE, 0.0f};
    for (WORD& g : api.m_Settings.m_CalibParam.GainInitial)
        g = 77;
    ASSERT_NO_THROW(scanner->ProcessBalanceWhite());
    EXPECT_EQ(State().camera.whiteBalancesDone, 1u);
    for (WORD g : api.m_Settings.m_CalibParam.GainInitial)
        EXPECT_EQ(g, 77);
    for (const SFrame& f : Received())
        EXPECT_NE(f.letters, "DX");
}

TEST_F(ScannerWhite, AStopRequestBreaksOffABalanceThatDoesNotEnd)
{
    // The white-counter event never comes.
    emulator->SetEventFaults({6}, 0);
    api.m_WhiteBalance = {TRUE, TRUE, FALSE, 0.0f};
    std::thread stopper([&] {
        // Once the balance has been started, the job is asked to stop.
        EXPECT_TRUE(
            WaitFor([&] { return State().camera.whiteBalanceRunning || State().camera.whiteBalancesDone; }, 10000));
        SetEvent(api.GetThreadJobStopEvent());
    });
    const auto o = korvatest::CatchApi([&] { scanner->ProcessBalanceWhite(); });
    stopper.join();
    EXPECT_EQ(o.word, unsigned(ECL_RECOVERABLE | USER_BREAK_EVENT));
    const scuemu::SState s = State();
    EXPECT_FALSE(s.camera.whiteBalanceRunning);
    EXPECT_FALSE(s.camera.whiteBalanceOn);
    EXPECT_EQ(s.ports.lamps, (std::array<bool, 4>{}));
    ResetEvent(api.GetThreadJobStopEvent());
}
