// The settings record against the SCU emulator through the network link: the settings command as the
// emulator's transcript shows it, its read-back, the read-outs with their failure texts, the calibration
// block in flash space 0 (also across two runs of the emulator with its flash file), and the emulator's
// power-on settings agreeing with the Corvale's parameter file.
#include "scu/ScanSettingScu.h"
#include "settings/ScanSettingKeys.h"
#include "support/EmulatorLink.h"
#include "support/MkTags.h"
#include "support/SettingsCompare.h"

#include <TempFolder.h>
#include <scuemu/CorvaleDefaults.h>
#include <scuemu/FrameBuilder.h>

#include <cstring>
#include <filesystem>

using namespace korva_test;

namespace
{
// The connected emulator, the link and the API object come from the base class. A test changes a
// settings record, sends it through the link, then checks either the emulator's transcript or a
// second record filled by reading back.
class NetSettings : public CEmulatorLinkTest
{
protected:
    // The calibration test changes its parameter file, so it works on a copy in here and leaves
    // the shared one as it is.
    korvatest::CTempFolder folder{"korva-net-settings"};
    // A reference, not a copy: what a test changes here is what link->WriteSetting() sends.
    CScanSetting& Settings()
    {
        return api.m_Settings;
    }
    // The Corvale's parameter file, read into a record owned by the API object.
    CScanSetting CorvaleFile()
    {
        CScanSetting s;
        s.SetScuAccess(&api);
        SetScanner(s, 15000);
        s._ReadFromIniFile(nullptr, (std::string(KORVA_PARAM_DIR) + "/Corvale.cfg").c_str());
        return s;
    }
    // The raw memory of the block, so that two blocks compare byte for byte. Padding counts too,
    // and a value that is merely close does not pass.
    static Bytes Block(const korva::CALIB_MACHINE_PARAM& p)
    {
        const BYTE* b = reinterpret_cast<const BYTE*>(&p);
        return Bytes(b, b + sizeof p);
    }
};

TEST_F(NetSettings, TheTranscriptShowsEveryTagOfTheSettingsCommandInItsOrder)
{
    // The command carries the actual camera values, so they are first filled from the initial
    // ones.
    Settings().m_CameraAct = Settings().m_CameraIni;
    link->WriteSetting();
    const auto transcript = emulator->Transcript();
    ASSERT_EQ(transcript.size(), 1u);
    EXPECT_EQ(transcript[0].letters, "MK");
    const std::vector<uint16_t>& tags = transcript[0].tags;
    // An assertion rather than an expectation, because the loop below indexes kDefaultMk by the
    // position in tags.
    ASSERT_EQ(tags.size(), kDefaultMk.size());
    // A tag word holds the kind in its top three bits and the id in the lower thirteen. Kind 4
    // with id 448 gives 4 << 13 | 448 = 0x8000 | 448 = 33216, the word looked for in live mode
    // below.
    for (size_t i = 0; i < tags.size(); ++i)
        EXPECT_EQ(tags[i], uint16_t(kDefaultMk[i].kind << 13 | kDefaultMk[i].id)) << "tag " << i;

    // Live mode leaves the ready-mode tag out; the motor currents come when they are not kept.
    api.SetApiState(korva::KOV_LIVE_MODE);
    CScanSettingScu(Settings()).WriteAsMk(link.get(), 0, 1);
    // The transcript goes on growing, so the live command is its last entry, behind the one
    // checked above.
    const std::vector<uint16_t> live = emulator->Transcript().back().tags;
    // One tag goes and five come, which leaves the live command four tags longer than the default
    // one.
    EXPECT_EQ(live.size(), kDefaultMk.size() - 1 + 1 + 4);
    EXPECT_EQ(std::count(live.begin(), live.end(), uint16_t(572)), 0);
    // The added tag 448 has a fixed place, directly after the first tag.
    EXPECT_EQ(live[1], uint16_t(0x8000 | 448));
}

TEST_F(NetSettings, TheEmulatorStartsWithTheCameraSettingsOfTheCorvalesFile)
{
    const CScanSetting file = CorvaleFile();
    // Starts at a value the test does not accept, so a read that leaves the flag alone fails the
    // next check.
    int stored = -1;
    CScanSettingScu(Settings()).ReadFromPk(link.get(), &stored);
    EXPECT_EQ(stored, 1);
    // Both sides are the file's record, and one gets the camera values read from the emulator. A
    // reported difference can therefore only stem from the camera settings. The read-back lands in
    // m_CameraAct and is moved to m_CameraIni, where the file's values are.
    CScanSetting fromScu = file;
    fromScu.m_CameraIni = Settings().m_CameraAct;
    EXPECT_EQ(Differences(fromScu, file), std::vector<std::string>{});

    // The values the emulator takes from the file besides the settings.
    const CScanSetting::SCANNER_PARAM& p = file.m_Param;
    EXPECT_EQ(p.x_max_mm, scuemu::corvale::kScanWidthMm);
    EXPECT_EQ(p.y_start_mm, scuemu::corvale::kPageTopMm);
    EXPECT_EQ(p.y_doc_mm, scuemu::corvale::kPageLengthMm);
    EXPECT_EQ(p.y_max_mm, scuemu::corvale::kTravelMm);
    EXPECT_EQ(p.y_lightbarrier_default_pos, scuemu::corvale::kLightBarrierMm);
    EXPECT_EQ(p.h_dp_mm, scuemu::corvale::kMirrorHeightMm);
    EXPECT_EQ(p.steps_per_rotation, scuemu::corvale::kStepsPerRotation);
    EXPECT_EQ(p.thread_pitch_mm, scuemu::corvale::kSpindlePitchMm);
    EXPECT_EQ(p.A0_mm, scuemu::corvale::kLeverAMm);
    EXPECT_EQ(p.C0_mm, scuemu::corvale::kLeverCMm);
    EXPECT_EQ(p.Beta0, scuemu::corvale::kLeverAngleDeg);
    EXPECT_EQ(p.B0_mm, scuemu::corvale::kSpindleLength0Mm);
    korva::FPGA_ID fpga = korva::SECONDARY_FPGA;
    // Zero beforehand, so the comparison below shows that the call filled it in.
    DWORD timePerPixel = 0;
    link->ReadCurrentFpgaId(fpga, timePerPixel);
    EXPECT_EQ(timePerPixel, scuemu::corvale::kTimePerPixelPs);
}

TEST_F(NetSettings, TheReadBackFillsTheRecordWithWhatTheCommandSent)
{
    CScanSetting source = CorvaleFile();
    // A reference into source: each assignment to a below changes the record that is sent.
    CScanSetting::CAMERA_PARAM& a = source.m_CameraAct;
    a = source.m_CameraIni;
    a.GAIN_RO = 120;
    a.GAIN_BE = 95;
    a.INTEGRATION_TIME_NS = 250000;
    a.SHADING_REF_NUMBER = 3;
    // A negative value, to show that the sign survives the way there and back.
    a.OFFSET_REF_SHIFT = -4;
    // 0x0102 is 2 + 256, so bits 1 and 8 are set. The read-back has to split them into the
    // single-bit fields checked at the end.
    a.HARDWARE_CONFIG = 0x0102;
    a.LINE_MIRROR = 1;
    a.ENABLE_FW_TEST_PATTERN = 1;
    a.TRIGGER_SOURCE = 2;
    a.SPEED_VALUE = 13;
    a.PATTERN = 5;
    // 0x12345 is 74565, more than 16 bits hold, so a value cut to one word would show.
    a.ENCODER_RESOLUTION = 0x12345;
    a.ENCODER_AVERAGE_IN_POW_OF_TWO = 3;
    a.GAIN_CORR_VALUE_3 = 11;
    source.m_Comment = "emulated read-back";
    CScanSettingScu(source).WriteAsMk(link.get(), 0, 0);

    // Starts from the file's values and not from source, so the changed values can only get here
    // through the emulator.
    CScanSetting back = CorvaleFile();
    CScanSettingScu(back).ReadFromPk(link.get(), nullptr);
    CScanSetting expected = source;
    expected.m_CameraIni = a;
    CScanSetting got = source;
    got.m_CameraIni = back.m_CameraAct;
    // Fields derived from others may differ, as source was changed without updating them. The
    // search is held to position 0 and so tests for a prefix: HARDWARE_CONFIG_BIT_1 is let
    // through, but a difference in HARDWARE_CONFIG itself fails.
    for (const std::string& d : Differences(got, expected))
        EXPECT_TRUE(d.rfind("LINEAR_GAIN", 0) == 0 || d.rfind("HARDWARE_CONFIG_BIT", 0) == 0 ||
                    d.rfind("WHITE_BALANCE_MODE_INT", 0) == 0)
            << d;
    EXPECT_EQ(back.m_CameraAct.HARDWARE_CONFIG_BIT_1, 1);
    EXPECT_EQ(back.m_CameraAct.HARDWARE_CONFIG_BIT_8, 1);
    // The linear gain is worked out on reading, here from the raw gain of 120 sent above.
    EXPECT_DOUBLE_EQ(back.m_CameraAct.LINEAR_GAIN[0], back.GetLinGain(120));
    EXPECT_EQ(back.m_CameraAct.GAIN_CORR_VALUE_3, 11);
    EXPECT_STREQ(back.m_Comment.GetString(), "emulated read-back");
}

TEST_F(NetSettings, TheReadOutsDecodeTheEmulatorsValues)
{
    CScanSetting::SCU_READ_ONLY_VALUES v{};
    CScanSettingScu(Settings()).ReadOperationalValues(link.get(), v, 1);
    EXPECT_EQ(v.HWMONITOR_TEMPERATURE_FPGA, 48);
    EXPECT_EQ(v.HWMONITOR_VOLTAGE_BOARD, 5000);
    EXPECT_EQ(v.ENVIRONMENT_VALUES[1], 45);
    EXPECT_EQ(v.SET_GAIN[0], 100);
    EXPECT_DOUBLE_EQ(v.LINEAR_GAIN[0], Settings().GetLinGain(100));
    EXPECT_EQ(v.ACTUAL_WHITE_REFERENCE[5], 3800);
    EXPECT_EQ(v.PLIVON_ID, 0); // not a family-14 scanner
    const auto letters = Received();
    // Exactly two commands: outside family 14 the light controller is not asked, so there is no
    // PX.
    ASSERT_EQ(letters.size(), 2u);
    EXPECT_EQ(letters[0].letters, "MS");
    EXPECT_EQ(letters[1].letters, "PK");

    // Within family 14 the same read-out also sends PX, as its last command.
    SetScanner(Settings(), 14100);
    CScanSettingScu(Settings()).ReadOperationalValues(link.get(), v, 1);
    EXPECT_EQ(v.PLIVON_ID, 141);
    EXPECT_EQ(v.PLIVON_RELEASE, 1);
    EXPECT_EQ(Received().back().letters, "PX");
    // Filled with nines so that the zero expected below must have been written by the read-out.
    CScanSetting::SCU_READ_OFFSCORR_VALUES corr{{9, 9, 9, 9, 9, 9}};
    CScanSettingScu(Settings()).ReadOffsetCorrValues(link.get(), corr);
    EXPECT_EQ(corr.OFFSET_CORR_VALUES[0], 0u);
}

TEST_F(NetSettings, ReadOutsOfTheWrongLengthGiveTheirFailureTexts)
{
    // A hardware monitor without its board voltage, one whose FPGA temperature has two words.
    for (uint16_t bad : {uint16_t(824), uint16_t(822)})
    {
        // The handler stays with the emulator after this statement, so it captures bad by value.
        // The next round replaces it.
        emulator->SetCommandHandler("MS", [bad](const scuemu::CFrame&) {
            scuemu::CFrameBuilder reply("ms");
            reply.OpenContainer(658);
            for (uint16_t tag : {822, 823, 816, 818, 819, 820, 817, 821, 824})
            {
                if (tag == bad && bad == 824)
                    continue;
                // The id is present but its value has the wrong length. The read-out reports this
                // with the same "not found" text as a missing tag.
                if (tag == bad)
                    reply.AddLongTag(tag, 48);
                else
                    reply.AddShortTag(tag, 1);
            }
            reply.CloseContainer();
            return reply.Bytes();
        });
        CScanSetting::SCU_READ_ONLY_VALUES v{};
        const auto o = Catch([&] { CScanSettingScu(Settings()).ReadOperationalValues(link.get(), v, 0); });
        EXPECT_EQ(o.word, unsigned(korva::ECL_NOT_RECOVERABLE | korva::SCU_COMM_ERROR));
        EXPECT_EQ(o.text, bad == 824 ? "ms response: TAG_HWMONITOR_VOLTAGE_BOARD not found"
                                     : "ms response: TAG_HWMONITOR_TEMPERATURE_FPGA not found");
        // The environment values are missing: no failure, they read as 0 (once the monitor values pass).
    }
    // The last handler still answers with the two-word temperature, which would end the next
    // read-out before it reached PX.
    emulator->SetCommandHandler("MS", nullptr);

    // A light-controller block of 10 words: 8888 in all sixteen values.
    SetScanner(Settings(), 14100);
    // The block holds sevens, so the 8888 expected below cannot come from the reply. Unlike a bad
    // monitor value, a wrong length here raises no failure and the id stays 0.
    emulator->SetCommandHandler("PX", [](const scuemu::CFrame&) {
        return scuemu::CFrameBuilder("px").AddBlockTag(21, std::vector<uint16_t>(10, 7)).Bytes();
    });
    CScanSetting::SCU_READ_ONLY_VALUES v{};
    CScanSettingScu(Settings()).ReadOperationalValues(link.get(), v, 1);
    for (WORD value : v.PLIVON_VALUES)
        EXPECT_EQ(value, 8888);
    EXPECT_EQ(v.PLIVON_ID, 0);
}

TEST_F(NetSettings, TheCalibrationBlockGoesToFlashSpaceZeroAndBackByteForByte)
{
    const std::string path = folder.Folder() + "Corvale.cfg";
    std::filesystem::copy_file(std::string(KORVA_PARAM_DIR) + "/Corvale.cfg", path);
    CScanSetting& s = Settings();
    SetScanner(s, 15000);
    // This also makes the copy the record's own file, into which the calibration section is
    // written further down.
    CScanSettingScu(s)._ReadFromIniFile(link.get(), path.c_str());
    // A fresh emulator holds no calibration block: the defaults.
    EXPECT_EQ(Block(s.m_CalibParam), Block(CScanSetting::DefaultCalibValues()));
    EXPECT_TRUE(log.Contains("No calibration data -> set to default "));

    // 2.375 and -1.5 are exact in binary but 2.002 is not, so rounding on the way would show in
    // the byte comparison.
    s.m_CalibParam.CalibScanMotorPosMM = 2.375;
    s.m_CalibParam.CalibScanMotorSpindlePitch = 2.002;
    s.m_CalibParam.GainInitial_Set3[2] = 512;
    s.m_CalibParam.CalibFocusMotorPosMM_Zoom3 = -1.5;
    CScanSettingScu(s)._SerializeCalibParameter(link.get());
    const Bytes written = Block(s.m_CalibParam);

    // This record is given no parameter file, so the values have to come over the link.
    CScanSetting back;
    back.SetScuAccess(&api);
    CScanSettingScu(back)._DesCalibParameter(link.get());
    EXPECT_EQ(Block(back.m_CalibParam), written);
    EXPECT_TRUE(log.Contains("Upload of calibration data successful\n"));
    // The record already holds the block, and the update variant must end with the same bytes.
    CScanSettingScu(back)._DesCalibParameterForUpdate(link.get());
    EXPECT_EQ(Block(back.m_CalibParam), written);

    // The file got the calibration section and kept everything else.
    CScanSetting fromFile;
    SetScanner(fromFile, 15000);
    fromFile._ReadFromIniFile(nullptr, path.c_str());
    // at() throws if the section is missing, which fails the test as well.
    EXPECT_EQ(fromFile.m_ConfigFile.GetContent().at("CALIBRATION_PARAM").size(), 119u);
    EXPECT_EQ(fromFile.m_CameraIni.HSYNC_LENGHT, 5400);
}

TEST(NetSettingsFlashFile, TheCalibrationBlockOutlivesTheEmulatorRun)
{
    CTestLogSink log;
    korvatest::CTempFolder folder("korva-flash-file");
    scuemu::Options options;
    options.flashPath = folder.Folder() + "flash.bin";
    // Declared outside the loop, as it carries the bytes of the first run to the comparison in the
    // second.
    Bytes written;
    for (int run = 0; run < 2; ++run)
    {
        // Emulator, API object and link are new in each run and are destroyed in reverse order at
        // its end, the link before the API object it points to.
        auto emulator = korvatest::StartLoopbackEmulator(options);
        ASSERT_TRUE(emulator);
        CScuControl api;
        CGigE link(&api, "PRIMARY_SCU");
        std::string address = emulator->Address();
        ASSERT_NO_THROW(link.ConnectDevice(0, address.data(), emulator->BasePort()));
        CScanSetting& s = api.m_Settings;
        // Storing the calibration also writes to the record's file, so one is named in the
        // temporary folder.
        s.m_ConfigFile.AssignIniFile((folder.Folder() + "Model.cfg").c_str());
        if (run == 0)
        {
            s.m_CalibParam.FocalLenght = 55.25;
            s.m_CalibParam.MechPosToleranceOffset = 17;
            s.m_CalibParam.seam_pattern_pos.delta_x = 0.5;
            CScanSettingScu(s)._SerializeCalibParameter(&link);
            // Written out here because Block() is a protected member of the fixture, which this
            // test does not use.
            const BYTE* b = reinterpret_cast<const BYTE*>(&s.m_CalibParam);
            written.assign(b, b + sizeof s.m_CalibParam);
        }
        else
        {
            CScanSettingScu(s)._DesCalibParameter(&link);
            const BYTE* b = reinterpret_cast<const BYTE*>(&s.m_CalibParam);
            EXPECT_EQ(Bytes(b, b + sizeof s.m_CalibParam), written);
        }
        link.CloseDevice();
    }
}
} // namespace
