// The parameter files of the settings record: which key fills which field for which scanner, the values
// computed while reading, the refusals of damaged files, the writer, and an independent Python reader that
// must agree with every section, key, type and value the writer puts into a file.
#include "api/ScuControl.h"
#include "settings/ScanSetting.h"
#include "settings/ScanSettingKeys.h"

#include "KORVA/IFVPlus.h"

#include "PythonScript.h"
#include "TempFolder.h"
#include "TestLogSink.h"
#include "korvabase/ApiException.h"
#include "support/NullFVPlus.h"
#include "support/SettingsCompare.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <unistd.h>

using namespace korva;
using korva_test::Differences;
using korva_test::SetScanner;
using korvatest::CTempFolder;

namespace
{
// The read refuses a file without this line, so a test that wants its keys reached puts it in
// front of them. The refusal has its own test, which overwrites an assigned file with "# no
// magic".
const std::string kMagic = "<<<VRNQ_INIFILE>>>\n";

void WriteFile(const std::string& path, const std::string& bytes)
{
    // Binary mode keeps NUL bytes and line ends as given, and truncation drops what an earlier
    // write left. The stream is a temporary, so it is flushed and closed at the end of this
    // statement and a read that follows sees the whole text.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened comes back as an empty string and raises nothing here, so the
    // comparison in the calling test is what fails.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The test framework builds a new fixture for every test, so each one gets a temporary folder and
// a log of its own. A message that log.Contains finds therefore comes from the running test.
class ParamFile : public ::testing::Test
{
protected:
    CTempFolder folder{"korva-param"};
    CTestLogSink log;

    std::string Path(const std::string& name = "Model.cfg") const
    {
        // The name is appended without a separator, so this relies on Folder() ending in one. The
        // tests rely on that again when they expect m_ParamFolder to equal Folder() exactly.
        return folder.Folder() + name;
    }
    // Reads a file of these lines (after the magic line) into a record of this scanner type.
    CScanSetting Read(const std::string& body, DWORD type = 15000, bool newFirmware = false)
    {
        WriteFile(Path(), kMagic + body);
        CScanSetting s;
        // The scanner has to be set before the read, because its type and firmware decide which
        // keys are taken. With the default body arguments that is type 15000 with the old
        // firmware.
        SetScanner(s, type, newFirmware);
        s._ReadFromIniFile(nullptr, Path().c_str());
        return s;
    }
};

TEST_F(ParamFile, WithOnlyASectionLineKeepsEveryDefaultAndFillsTheFixedValues)
{
    const CScanSetting s = Read("[CAMERA_PARAMETER]\n");
    // The expected record is built from untouched defaults and then changed in just those fields
    // that a read fills even when the file names no key. A default that the read alters by mistake
    // then shows up as a difference.
    CScanSetting defaults;
    SetScanner(defaults, 15000);
    defaults.m_FilterNameX = defaults.m_FilterNameY = "BiLin.xml";
    defaults.m_Param.filter_imgProc_xDirection_path = defaults.m_Param.filter_imgProc_yDirection_path =
        folder.Folder() + "BiLin.xml";
    // The file gives neither offset, yet the record ends with these two numbers. They are the same
    // ones that replace a height offset of -3 and a y offset of 0 in the key cases below.
    defaults.m_Param.folvex3_height_offset = 11617.2047;
    defaults.m_Param.folvex3_y_offset = 2005.6;
    defaults.m_ParamFolder = folder.Folder();
    // The derived fields of the file block are computed from the defaults.
    for (double& g : defaults.m_CameraIni.LINEAR_GAIN)
        g = defaults.GetLinGain(100);
    // Differences returns the fields that differ as a list of strings. Comparing it with an empty
    // list makes a failure print those fields instead of a bare false.
    EXPECT_EQ(Differences(s, defaults), std::vector<std::string>{});
    EXPECT_TRUE(log.Contains("Reading from " + Path()));
}

// One file line and what it must do to the record of a scanner.
struct KEY_CASE
{
    // Used as the test's name as well, so it must be unique within the suite and hold letters,
    // digits and underscores only.
    const char* name;
    // The text after the magic line. It brings its own section header, because a key counts only
    // in the section it belongs to.
    std::string body;
    DWORD type;
    bool newFirmware;
    // Gives the field as a double, so that one table can hold bool, int, WORD, DWORD and
    // floating-point fields. A double holds a 32-bit integer exactly, so nothing is lost even at
    // 4294967295.
    std::function<double(const CScanSetting&)> field;
    double expected;
};

// The test framework finds this overload by argument lookup and prints the case by its name in
// failure messages, instead of dumping the bytes of the struct.
void PrintTo(const KEY_CASE& c, std::ostream* os)
{
    *os << c.name;
}

class ParamFileKey : public ParamFile, public ::testing::WithParamInterface<KEY_CASE>
{
};

TEST_P(ParamFileKey, FillsItsFieldForTheScannersItBelongsTo)
{
    const KEY_CASE& c = GetParam();
    const CScanSetting s = Read(c.body, c.type, c.newFirmware);
    // An exact comparison, also for the floating-point fields: the number parsed from the file
    // must be the same double as the literal in the table.
    EXPECT_EQ(c.field(s), c.expected);
}

// Pastes the expression behind "s.", so nested members and array elements such as
// m_CameraIni.LINEAR_GAIN[3] work too. A true bool becomes 1.
#define FIELD(expr) [](const CScanSetting& s) { return double(s.expr); }
const std::string kDev = "[DEVICE_PARAMETER]\n";
const std::string kCam = "[CAMERA_PARAMETER]\n";

// Many cases come in pairs: the same line is read for one scanner and skipped for another, where
// the expected value is the field's default, such as 500 for IllumintionStrength_0 or 0.008 for
// the focus pitch. HARDWARE_CONFIG 261 is 256 + 4 + 1, so bits 0, 2 and 8 are set and bit 1 is
// clear. The text -1 in a DWORD field wraps to 4294967295. A type number that does not fit the
// field, such as <1> for a double, leaves the default. The last body has no line end, and its 12
// still counts.
INSTANTIATE_TEST_SUITE_P(
    Keys, ParamFileKey,
    ::testing::Values(
        KEY_CASE{"HeightOffsetZeroOrLessTakesItsFixedValue", kDev + "folvex3_height_offset <5> -3\n", 15000, false,
                 FIELD(m_Param.folvex3_height_offset), 11617.2047},
        KEY_CASE{"HeightOffsetPositiveIsKept", kDev + "folvex3_height_offset <5> 0.5\n", 15000, false,
                 FIELD(m_Param.folvex3_height_offset), 0.5},
        KEY_CASE{"YOffsetZeroTakesItsFixedValue", kDev + "folvex3_y_offset <5> 0\n", 15000, false,
                 FIELD(m_Param.folvex3_y_offset), 2005.6},
        KEY_CASE{"StepsPerEntry80IsIndex2", kDev + "MOTOR_TABLE_STEPS_PER_ENTRY <3> 80\n", 15000, false,
                 FIELD(m_Param.MOTOR_TABLE_STEPS_INDEX), 2},
        KEY_CASE{"StepsPerEntry100IsIndex0", kDev + "MOTOR_TABLE_STEPS_PER_ENTRY <3> 100\n", 15000, false,
                 FIELD(m_Param.MOTOR_TABLE_STEPS_INDEX), 0},
        KEY_CASE{"NewFirmwareTakesTheShiftOfTheType", kCam + "OFFSET_REF_SHIFT <1> 3\n", 12010, true,
                 FIELD(m_CameraIni.OFFSET_REF_SHIFT), -4},
        KEY_CASE{"NewFirmwareShadingShiftOfTheType", kCam + "SHADING_REF_SHIFT <1> 3\n", 12000, true,
                 FIELD(m_CameraIni.SHADING_REF_SHIFT), -5},
        KEY_CASE{"OldFirmwareReadsTheShift", kCam + "OFFSET_REF_SHIFT <1> 3\n", 12010, false,
                 FIELD(m_CameraIni.OFFSET_REF_SHIFT), 3},
        KEY_CASE{"NewFirmwareOfAnUnlistedTypeKeepsTheShift", kCam + "OFFSET_REF_SHIFT <1> 3\n", 12500, true,
                 FIELD(m_CameraIni.OFFSET_REF_SHIFT), 0},
        KEY_CASE{"Family15ReadsIlluminationStrength", kDev + "IllumintionStrength_0 <3> 700\n", 15000, false,
                 FIELD(m_Param.IllumintionStrength_0), 700},
        KEY_CASE{"Family16SkipsIlluminationStrength", kDev + "IllumintionStrength_0 <3> 700\n", 16000, false,
                 FIELD(m_Param.IllumintionStrength_0), 500},
        KEY_CASE{"Family16ReadsStartBildweite", kDev + "START_BILDWEITE <5> 12.5\n", 16000, false,
                 FIELD(m_Param.START_BILDWEITE), 12.5},
        KEY_CASE{"Family15SkipsStartBildweite", kDev + "START_BILDWEITE <5> 12.5\n", 15000, false,
                 FIELD(m_Param.START_BILDWEITE), 0.0},
        KEY_CASE{"Type12250ReadsTheLever", kDev + "A0_mm <5> 90\n", 12250, false, FIELD(m_Param.A0_mm), 90.0},
        KEY_CASE{"Type12000SkipsTheLever", kDev + "A0_mm <5> 90\n", 12000, false, FIELD(m_Param.A0_mm), 81.0},
        KEY_CASE{"Family12ReadsTheFocusPitch", kDev + "FOCUSMOTOR_MMperStep <5> 0.01\n", 12000, false,
                 FIELD(m_Param.FOCUSMOTOR_MMperStep), 0.01},
        KEY_CASE{"Family16SkipsTheFocusPitch", kDev + "FOCUSMOTOR_MMperStep <5> 0.01\n", 16000, false,
                 FIELD(m_Param.FOCUSMOTOR_MMperStep), 0.008},
        KEY_CASE{"Family14ReadsTheCadrelBlock", kDev + "RecalcOffsetMax <1> 12\n", 14100, false,
                 FIELD(m_CadrelParam.RecalcOffsetMax), 12},
        KEY_CASE{"Family15SkipsTheCadrelBlock", kDev + "RecalcOffsetMax <1> 12\n", 15000, false,
                 FIELD(m_CadrelParam.RecalcOffsetMax), 8},
        KEY_CASE{"Family14ReadsTheWhiteCorrection", kDev + "RemainigBlackForCombineBRef <3> 4\n", 14200, false,
                 FIELD(m_Param.RemainigBlackForCombineBRef), 4},
        KEY_CASE{"MotorCurrentKeyLacksItsFinalT", kDev + "FocusMotor_MovingCurren <3> 850\n", 15000, false,
                 FIELD(m_Param.FocusMotor.MovingCurrent), 850},
        KEY_CASE{"MotorCurrentPositionIsADouble", kDev + "ScanMotor_ampl_current_maxpos <5> 210.5\n", 15000, false,
                 FIELD(m_Param.ScanMotor.AmplCurrentMaxPos), 210.5},
        KEY_CASE{"PacketKeysLiveInTheCameraSection", kCam + "MAX_NO_OF_CONSEC_LOST_PACKETS <3> 3\n", 15000, false,
                 FIELD(m_Param.MAX_NO_OF_CONSEC_LOST_PACKETS), 3},
        KEY_CASE{"PacketKeysAreNotReadFromTheDeviceSection", kDev + "MAX_NO_OF_CONSEC_LOST_PACKETS <3> 3\n", 15000,
                 false, FIELD(m_Param.MAX_NO_OF_CONSEC_LOST_PACKETS), 7},
        KEY_CASE{"HardwareConfigBit0", kCam + "HARDWARE_CONFIG <3> 261\n", 15000, false,
                 FIELD(m_CameraIni.HARDWARE_CONFIG_BIT_0), 1},
        KEY_CASE{"HardwareConfigBit1", kCam + "HARDWARE_CONFIG <3> 261\n", 15000, false,
                 FIELD(m_CameraIni.HARDWARE_CONFIG_BIT_1), 0},
        KEY_CASE{"HardwareConfigBit2", kCam + "HARDWARE_CONFIG <3> 261\n", 15000, false,
                 FIELD(m_CameraIni.HARDWARE_CONFIG_BIT_2), 1},
        KEY_CASE{"HardwareConfigBit8", kCam + "HARDWARE_CONFIG <3> 261\n", 15000, false,
                 FIELD(m_CameraIni.HARDWARE_CONFIG_BIT_8), 1},
        KEY_CASE{"WhiteBalanceModeGivesItsIntCopy", kCam + "WHITE_BALANCE_MODE <3> 3\n", 15000, false,
                 FIELD(m_CameraIni.WHITE_BALANCE_MODE_INT), 3},
        KEY_CASE{"GainGivesItsLinearValue", kCam + "GAIN_GE <3> 0\n", 15000, false, FIELD(m_CameraIni.LINEAR_GAIN[3]),
                 1.0},
        KEY_CASE{"AKeyOfAnotherTypeKeepsTheDefault", kDev + "HOME_POSITION <1> 5\n", 15000, false,
                 FIELD(m_Param.HOME_POSITION), 125.0},
        KEY_CASE{"ABoolIsAnInt", kCam + "SCAN_DIR <1> 0\n", 15000, false, FIELD(m_CameraIni.SCAN_DIR), 0},
        KEY_CASE{"ABoolOfTypeTwoIsNotRead", kCam + "SCAN_DIR <2> 0\n", 15000, false, FIELD(m_CameraIni.SCAN_DIR), 1},
        KEY_CASE{"ADwordWrittenNegativeReadsBack", kCam + "INTEGRATION_TIME_NS <4> -1\n", 15000, false,
                 FIELD(m_CameraIni.INTEGRATION_TIME_NS), 4294967295.0},
        KEY_CASE{"AKeyInTheWrongSectionIsNotRead", kCam + "HOME_POSITION <5> 5\n", 15000, false,
                 FIELD(m_Param.HOME_POSITION), 125.0},
        KEY_CASE{"ALaterLineWins", kDev + "HOME_POSITION <5> 5\nHOME_POSITION <5> 6\n", 15000, false,
                 FIELD(m_Param.HOME_POSITION), 6.0},
        KEY_CASE{"ACutNumberReadsWhatIsThere", kDev + "HOME_POSITION <5> 12", 15000, false,
                 FIELD(m_Param.HOME_POSITION), 12.0}),
    [](const ::testing::TestParamInfo<KEY_CASE>& info) { return std::string(info.param.name); });

// The name and the path are separate fields: m_FilterNameX holds what the file says, and the path
// in m_Param is the folder of the parameter file joined with that name. Three forms of the file's
// path are tried: absolute, with backslashes, and without a folder.
TEST_F(ParamFile, FilterNamesComeWithTheFoldersOfThePath)
{
    const CScanSetting s = Read(kDev + "filter_imgProc_xDirection_name <6> OEFiltMitBiLinInt.xml\n"
                                       "filter_imgProc_yDirection_name <6> \n");
    EXPECT_STREQ(s.m_FilterNameX.GetString(), "OEFiltMitBiLinInt.xml");
    EXPECT_STREQ(s.m_FilterNameY.GetString(), "BiLin.xml"); // an empty name takes the default
    EXPECT_EQ(s.m_Param.filter_imgProc_xDirection_path, folder.Folder() + "OEFiltMitBiLinInt.xml");

    // A path in the Windows form keeps its separators; one without any gives bare names.
    CScanSetting windows;
    // No scanner is set on this record, since the filter names are read whatever the type. The
    // file on disk is still the one written above; just the spelling of its path changes.
    windows._ReadFromIniFile(nullptr, korvatest::Backslashed(Path()).c_str());
    EXPECT_EQ(windows.m_ParamFolder, korvatest::Backslashed(folder.Folder()));
    EXPECT_EQ(windows.m_Param.filter_imgProc_xDirection_path,
              korvatest::Backslashed(folder.Folder()) + "OEFiltMitBiLinInt.xml");

    // The working directory belongs to the whole process. It is saved here and put back before the
    // last checks, so that later tests do not run inside this test's temporary folder.
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(folder.Folder().c_str()), 0);
    CScanSetting bare;
    bare._ReadFromIniFile(nullptr, "Model.cfg");
    EXPECT_EQ(::chdir(previous), 0);
    // With no separator in the path the folder is empty, and the filter path below is the bare
    // name, which resolves against the working directory.
    EXPECT_EQ(bare.m_ParamFolder, "");
    EXPECT_EQ(bare.m_Param.filter_imgProc_xDirection_path, "OEFiltMitBiLinInt.xml");
}

TEST_F(ParamFile, AFilterNameIsItsTextBeforeTheFirstNulByte)
{
    // A value of NUL bytes and tabs (as a fuzzed file had it) is empty as a file name: the default file is named.
    using namespace std::string_literals;
    // The s suffix makes these literals std::string objects with their full length. As plain
    // literals they would end at the first NUL, and neither the bytes after it nor the line end
    // would reach the file.
    const CScanSetting s = Read(kDev + "filter_imgProc_xDirection_name <6> \0\0\t\t\x8a\xff\n"s +
                                "filter_imgProc_yDirection_name <6> BiCub.xml\0tail\n"s);
    // The value begins with a NUL, so the text before it is empty and takes the default name, just
    // as an empty value does. In the second value "BiCub.xml" stands before the NUL and is kept,
    // and "tail" is dropped.
    EXPECT_STREQ(s.m_FilterNameX.GetString(), "BiLin.xml");
    EXPECT_EQ(s.m_Param.filter_imgProc_xDirection_path, folder.Folder() + "BiLin.xml");
    EXPECT_STREQ(s.m_FilterNameY.GetString(), "BiCub.xml");
    EXPECT_EQ(s.m_Param.filter_imgProc_yDirection_path, folder.Folder() + "BiCub.xml");
}

TEST_F(ParamFile, ASecondFileKeepsWhatItLacksAndClearsTheFormula)
{
    // The first file sets four values. The second names just RAMP_PROFILE, so the other three show
    // what a further read into the same record does with keys that the new file lacks.
    WriteFile(Path("first.cfg"), kMagic + kDev +
                                     "HOME_POSITION <5> 140\nRAMP_PROFILE <1> 2\n"
                                     "color_conversion_formula_2 <6> r*0.3+g*0.59+b*0.11\n" +
                                     kCam + "GAIN_RO <3> 222\n");
    WriteFile(Path("second.cfg"), kMagic + kDev + "RAMP_PROFILE <1> 3\n");
    CScanSetting s;
    SetScanner(s, 15000);
    s._ReadFromIniFile(nullptr, Path("first.cfg").c_str());
    EXPECT_EQ(s.m_Param.color_conversion_formula_2, "r*0.3+g*0.59+b*0.11");
    s._ReadFromIniFile(nullptr, Path("second.cfg").c_str());
    EXPECT_EQ(s.m_Param.HOME_POSITION, 140.0);
    EXPECT_EQ(s.m_CameraIni.GAIN_RO, 222);
    EXPECT_EQ(s.m_Param.RAMP_PROFILE, 3);
    // The formula is the exception: where 140 and 222 survive the second read, a formula that the
    // new file does not give is emptied, so it cannot carry over from an earlier file.
    EXPECT_EQ(s.m_Param.color_conversion_formula_2, "");
}

// A value that would divide or size something, out of range: the whole read is refused and names the key.
struct RANGE_CASE
{
    // Names the case, and must also be spelled exactly as the read spells it in the exception and
    // in the log.
    const char* key;
    // Placed after device keys, so a camera key has to open its own section first, as the
    // HSYNC_LENGHT case does.
    std::string body;
    // Must be a type that reads the key, or the bad value is skipped and the read succeeds. That
    // is why FOCUSMOTOR_MMperStep is tried with 12000 and thread_pitch_mm with 16000.
    DWORD type;
};

void PrintTo(const RANGE_CASE& c, std::ostream* os)
{
    *os << c.key;
}

class ParamFileRange : public ParamFile, public ::testing::WithParamInterface<RANGE_CASE>
{
};

TEST_P(ParamFileRange, RefusesTheFileAndLeavesTheRecordAsItWas)
{
    const RANGE_CASE& c = GetParam();
    // Valid keys stand before and after the bad one. If the read stored values as it went,
    // HOME_POSITION would become 140 before the refusal, and the comparison at the end would
    // report it.
    WriteFile(Path(), kMagic + kDev + "HOME_POSITION <5> 140\n" + c.body + kCam + "GAIN_RO <3> 7\n");
    CScanSetting s;
    SetScanner(s, c.type);
    s.m_Param.RAMP_PROFILE = 2;
    // Taken after the scanner and RAMP_PROFILE are set, so the comparison also covers what the
    // caller had put into the record before the failed read.
    const CScanSetting before = s;
    try
    {
        s._ReadFromIniFile(nullptr, Path().c_str());
        FAIL() << "accepted";
    }
    catch (const CApiException& e)
    {
        EXPECT_EQ(e.Error(), PARAMETER_OUT_OF_RANGE);
        EXPECT_EQ(e.ErrorClass(), ECL_ILLEGAL_PARAMS);
        // The exception's text ends after "out of range", whereas the log line goes on with a
        // colon, so the two are checked separately.
        EXPECT_EQ(std::string(e.what()), std::string("Parameter ") + c.key + " out of range");
    }
    EXPECT_TRUE(log.Contains(std::string("Parameter ") + c.key + " out of range: "));
    CScanSetting expected = before;
    // The folder is the one compared field that a refused read still changes, because the path is
    // assigned before the values are checked.
    expected.m_ParamFolder = folder.Folder();
    EXPECT_EQ(Differences(s, expected), std::vector<std::string>{});
    // The parsed content is dropped along with the values. Otherwise a later write could bring the
    // refused keys back.
    EXPECT_EQ(s.m_ConfigFile.GetContent().count("DEVICE_PARAMETER"), 0u);
}

// Zero and negative numbers are tried for the values that must be positive. The two step modes are
// refused at 4 and at -3; the values 0 to 3 are the ones that DistinctValues writes for such keys
// and reads back.
INSTANTIATE_TEST_SUITE_P(
    Values, ParamFileRange,
    ::testing::Values(RANGE_CASE{"NATIVE_SCANNER_RESOLUTION", "NATIVE_SCANNER_RESOLUTION <5> 0\n", 15000},
                      RANGE_CASE{"GScanMotorFullStepsPerMM", "GScanMotorFullStepsPerMM <5> -2.5\n", 80000},
                      RANGE_CASE{"steps_per_rotation", "steps_per_rotation <5> 0\n", 15000},
                      RANGE_CASE{"thread_pitch_mm", "thread_pitch_mm <5> -1\n", 16000},
                      RANGE_CASE{"FOCUSMOTOR_MMperStep", "FOCUSMOTOR_MMperStep <5> 0\n", 12000},
                      RANGE_CASE{"RasterPeriod", "RasterPeriod <3> 0\n", 15000},
                      RANGE_CASE{"DEFAULT_STEP_MODE_MOTOR_1", "DEFAULT_STEP_MODE_MOTOR_1 <1> 4\n", 15000},
                      RANGE_CASE{"RETURN_RUN_STEP_MODE", "RETURN_RUN_STEP_MODE <1> -3\n", 12000},
                      RANGE_CASE{"HSYNC_LENGHT", "[CAMERA_PARAMETER]\nHSYNC_LENGHT <3> 0\n", 15000},
                      RANGE_CASE{"PHYS_RES_VERTICAL", "[CAMERA_PARAMETER]\nPHYS_RES_VERTICAL <4> 0\n", 15000}),
    [](const ::testing::TestParamInfo<RANGE_CASE>& info) { return std::string(info.param.key); });

TEST_F(ParamFile, AnOutOfRangeKeyOfAnotherFamilyIsNotRead)
{
    // The focus pitch belongs to family 12 only; elsewhere its value is never used, so it does not refuse.
    const CScanSetting s = Read(kDev + "FOCUSMOTOR_MMperStep <5> 0\n", 15000);
    EXPECT_EQ(s.m_Param.FOCUSMOTOR_MMperStep, 0.008);
}

TEST_F(ParamFile, AMissingFileIsRefusedAndOnlyThePathChanges)
{
    CScanSetting s;
    // Differs from the default of 125, so a failed read that reset the record would show as well
    // as one that filled it.
    s.m_Param.HOME_POSITION = 1.0;
    const CScanSetting before = s;
    try
    {
        s._ReadFromIniFile(nullptr, Path("none.cfg").c_str());
        FAIL() << "accepted";
    }
    catch (const CApiException& e)
    {
        EXPECT_EQ(e.Error(), INI_FILE_NOT_FOUND);
        EXPECT_EQ(e.ErrorClass(), ECL_NOT_RECOVERABLE);
        EXPECT_STREQ(e.what(), "Cfg file is not available");
    }
    EXPECT_TRUE(log.Contains("Ini-File not found\n"));
    // The new path stays assigned although the file does not exist. It lives in m_ConfigFile and
    // is not among the fields that Differences reports, so the record below still equals its copy.
    EXPECT_EQ(s.m_ConfigFile.GetAssignedFile(), Path("none.cfg"));
    EXPECT_EQ(Differences(s, before), std::vector<std::string>{});
}

TEST_F(ParamFile, AFileThatLosesItsMagicLineAfterAssigningIsRefused)
{
    WriteFile(Path(), kMagic + kDev + "HOME_POSITION <5> 140\n");
    CScanSetting s;
    // Assigning and reading are separate steps, and the file can change in between. The read must
    // look at the magic line again and not rely on the state found when the path was assigned.
    s.AssignIniFile(Path().c_str());
    WriteFile(Path(), "# no magic\n" + kDev + "HOME_POSITION <5> 140\n");
    // A null path means the file assigned before. HOME_POSITION keeping its 125 shows that the 140
    // in the file was not taken.
    EXPECT_THROW(s._ReadFromIniFile(nullptr, nullptr), CApiException);
    EXPECT_EQ(s.m_Param.HOME_POSITION, 125.0);
    EXPECT_EQ(s.m_ParamFolder, folder.Folder());
}

TEST_F(ParamFile, AContinuationWithoutItsStringIsACleanRefusal)
{
    // Type 7 continues a string that a line before it began. Here no such line exists, so the data
    // is refused, and the valid HOME_POSITION above it must not reach the record either.
    WriteFile(Path(), kMagic + kDev + "HOME_POSITION <5> 140\ncolor_conversion_formula_2 <7> x\n");
    CScanSetting s;
    try
    {
        s._ReadFromIniFile(nullptr, Path().c_str());
        FAIL() << "accepted";
    }
    catch (const CApiException& e)
    {
        EXPECT_EQ(e.Error(), ERROR_IN_DATA);
    }
    EXPECT_EQ(s.m_Param.HOME_POSITION, 125.0);
}

TEST_F(ParamFile, EveryCutOfAFileReadsOrRefusesCleanly)
{
    CScanSetting full;
    SetScanner(full, 16000);
    // Differs from the default of 125, which the catch block expects after a refusal. A read that
    // stored this value and then failed would be noticed.
    full.m_Param.HOME_POSITION = 133.25;
    full.m_Param.color_conversion_formula_2 = "line one\nline two";
    const std::string text = full.SerializeToText();
    // Cuts after 0, 7, 14 and so on bytes, so the ends fall within section lines, keys, type
    // numbers and values alike without the cost of trying each byte.
    for (size_t cut = 0; cut <= text.size(); cut += 7)
    {
        WriteFile(Path(), text.substr(0, cut));
        // A new record for each cut, since a read keeps the values of keys that the file lacks.
        // With one shared record, an earlier and longer result could hide what this cut gives.
        CScanSetting s;
        SetScanner(s, 16000);
        try
        {
            s._ReadFromIniFile(nullptr, Path().c_str());
            EXPECT_GT(s.m_Param.folvex3_height_offset, 0.0);
        }
        catch (const CApiException& e)
        {
            // No magic line, a string continued without its start, or a number cut to nothing.
            EXPECT_TRUE(e.Error() == INI_FILE_NOT_FOUND || e.Error() == ERROR_IN_DATA ||
                        e.Error() == PARAMETER_OUT_OF_RANGE)
                << e.what();
            EXPECT_EQ(s.m_Param.HOME_POSITION, 125.0);
        }
        // Checked after a read and after a refusal alike: the two values that are used as divisors
        // or sizes must be positive however the attempt ended.
        EXPECT_GT(s.m_Param.NATIVE_SCANNER_RESOLUTION, 0.0);
        EXPECT_GT(s.m_CameraIni.HSYNC_LENGHT, 0);
    }
}

TEST_F(ParamFile, TheWriterUsesTheTypeNumbersOfTheFields)
{
    // Besides a known string, the file holds a key and a section that the record has no field for.
    // Both must survive the write.
    WriteFile(Path(), kMagic + kDev + "color_conversion_formula_2 <6> r+g+b\nUNKNOWN_KEY <1> 42\n[OTHER]\nA <3> 1\n");
    CScanSetting s;
    SetScanner(s, 15000);
    s._ReadFromIniFile(nullptr, Path().c_str());
    s.m_CameraIni.OFFSET_REF_SHIFT = -2;
    // Changed in the record alone. The expected text below still has r+g+b, so for this key the
    // writer leaves the file's own string in place.
    s.m_Param.color_conversion_formula_2 = "changed";
    // A null path writes back to the file that the read assigned, which is why the text is then
    // taken from Path().
    s._SerializeToIniFile(nullptr);
    const std::string text = ReadFile(Path());
    // Searched as whole lines including the line end, so that "HOME_POSITION <5> 125" does not
    // match a longer number. The numbers in brackets are 1 for int and bool, 3 for WORD, 4 for
    // DWORD, 5 for double and 6 for text.
    for (const char* line : {"OFFSET_REF_SHIFT <1> -2\n", "SHADING_REF_SHIFT <1> 0\n", "SCAN_DIR <1> 1\n",
                             "INTEGRATION_TIME_NS <4> 1000000\n", "GAIN_RO <3> 100\n", "HOME_POSITION <5> 125\n",
                             "filter_imgProc_xDirection_name <6> BiLin.xml\n", "UNKNOWN_KEY <1> 42\n", "[OTHER]\n",
                             "color_conversion_formula_2 <6> r+g+b\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // Derived fields and the keys of other families are not written.
    for (const char* key : {"LINEAR_GAIN", "HARDWARE_CONFIG_BIT_0", "MOTOR_TABLE_STEPS_INDEX", "_path",
                            "START_BILDWEITE", "ln_start_x_L", "FOCUSMOTOR_MMperStep", "GAIN_CORR_VALUE_3"})
        EXPECT_EQ(text.find(key), std::string::npos) << key;
}

TEST_F(ParamFile, AWrittenFileHoldsEveryKeyOfItsScannerOnce)
{
    // The expected sizes add up from the parts named below. The device section has 114 + 22 + 2 =
    // 138 keys, which is just what 80000 gets. 12000 has one more, 12250 has 5, 15000 has 8, 16000
    // has 16 and 14100 has 19. A key added to the tables changes the counts of the scanners it
    // applies to.
    struct COUNT
    {
        DWORD type;
        size_t camera, device;
    };
    // 98 camera keys and the 3 packet keys; 114 device keys, 22 motor-current keys and the 2 filter names for
    // every scanner, then those of the family or type.
    for (const COUNT& c : {COUNT{15000, 101, 146}, COUNT{12000, 101, 139}, COUNT{12250, 101, 143},
                           COUNT{14100, 101, 157}, COUNT{16000, 101, 154}, COUNT{80000, 101, 138}})
    {
        CScanSetting s;
        SetScanner(s, c.type);
        // Called for its side effect: it fills the content of m_ConfigFile, which is counted
        // below. The text itself is not needed.
        s.SerializeToText();
        const auto& content = s.m_ConfigFile.GetContent();
        EXPECT_EQ(content.at("CAMERA_PARAMETER").size(), c.camera) << c.type;
        EXPECT_EQ(content.at("DEVICE_PARAMETER").size(), c.device) << c.type;
    }
}

TEST_F(ParamFile, WritingHandsTheBookHeightToTheCorrectionEngine)
{
    // Stands in for the correction engine and records the last pair of values handed to it. Both
    // start at 0, so a missing call fails the checks.
    class CEngine : public CNullFVPlus
    {
    public:
        double height = 0, y = 0;
        void setHebornParams(double h, double yOffset) override
        {
            height = h;
            y = yOffset;
        }
    };
    CEngine engine;
    CScuControl owner;
    // The write reaches the engine through the owner, so the pointer must be in place before the
    // record is serialized.
    owner.m_pFVPlus = &engine;
    CScanSetting s;
    s.SetScuAccess(&owner);
    s.m_Param.folvex3_height_offset = 11000.5;
    s.m_Param.folvex3_y_offset = 1999.25;
    s._SerializeToIniFile(Path().c_str());
    // The engine is a local object. Taking the pointer out again leaves the owner nothing to use
    // or release when it is destroyed.
    owner.m_pFVPlus = nullptr;
    EXPECT_EQ(engine.height, 11000.5);
    EXPECT_EQ(engine.y, 1999.25);
    // No file was assigned before this write, which the log notes, yet the engine received both
    // values and the call returned normally.
    EXPECT_TRUE(log.Contains("No ini file assigned\n"));
}

// ---- write, read back, and the independent reader ----

// Gives every keyed field of the scanner a value of its own, so that a key that fills the wrong field shows.
void DistinctValues(CScanSetting& s)
{
    using namespace scan_setting_keys;
    // Runs on across the tables and does not restart for each, so fields of the same type in
    // different records also get different numbers.
    int n = 0;
    auto fill = [&](auto& record, const auto& keys) {
        for (const auto& k : keys)
            std::visit(
                [&](auto member) {
                    using T = std::remove_reference_t<decltype(record.*member)>;
                    // The value depends on the field's type. With n = 1 a double becomes
                    // 2.2345678. A DWORD lies above 3000000000, beyond the signed range, so
                    // reading it as a signed number would show. An int changes sign from one n to
                    // the next, but a step mode stays within 0 to 3, because the range check would
                    // otherwise refuse the file. A WORD is 1000 + n.
                    ++n;
                    if constexpr (std::is_same_v<T, double>)
                        record.*member = 1.0 + n * 1.2345678;
                    else if constexpr (std::is_same_v<T, DWORD>)
                        record.*member = 3000000000u + DWORD(n);
                    else if constexpr (std::is_same_v<T, int>)
                        record.*member = k.check == CHECK::STEP_MODE ? n % 4 : n % 2 ? -n : n;
                    else
                        record.*member = T(1000 + n);
                },
                k.field);
    };
    fill(s.m_CameraIni, CameraKeys());
    fill(s.m_Param, DeviceKeys());
    fill(s.m_Param, PacketKeys());
    // Both motors share one key table but get different values, so a mix-up of the two prefixes in
    // the file would be caught.
    fill(s.m_Param.ScanMotor, CurrentKeys());
    fill(s.m_Param.FocusMotor, CurrentKeys());
    fill(s.m_CadrelParam, CadrelKeys());
    // The filter names are not in the key tables and have to be set by hand.
    s.m_FilterNameX = "x-filter.xml";
    s.m_FilterNameY = "y-filter.xml";
}

// section -> key -> (type, value text) as the Python reader prints them.
std::map<std::string, std::map<std::string, std::pair<int, std::string>>> ReadWithPython(const CTempFolder& folder,
                                                                                         const std::string& path)
{
    std::map<std::string, std::map<std::string, std::pair<int, std::string>>> out;
    std::string output;
    // The script's source is read from the test tree and run with the file's path as its argument.
    // A failed run is reported together with its output, and the lines it did print are still
    // parsed.
    EXPECT_EQ(korvatest::RunPython(folder.Path(), ReadFile(SETTINGS_READER_PY), {path}, output), 0) << output;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        std::string section, key, type, value;
        std::getline(fields, section, '\t');
        std::getline(fields, key, '\t');
        std::getline(fields, type, '\t');
        // The value is read last and up to the line end, so a tab within it does not cut it short.
        std::getline(fields, value);
        out[section][key] = {std::stoi(type), value};
    }
    return out;
}

// Every key the record writes for its scanner, with its type number and the value as the Python reader
// must show it; doubles to the writer's six significant digits.
void ExpectPythonAgrees(const CScanSetting& s, const CTempFolder& folder, const std::string& path)
{
    using namespace scan_setting_keys;
    // Not const, because looking up a section with [] adds an empty one if the reader printed
    // none. A missing section then reports its keys as missing instead of throwing.
    auto python = ReadWithPython(folder, path);
    size_t expectedCount = 0;
    auto check = [&](const char* section, const std::string& prefix, const auto& record, const auto& keys) {
        for (const auto& k : keys)
        {
            // The same condition that the writer must follow. DistinctValues fills the fields of
            // other families too, and those must not appear in the file.
            if (!Applies(k.condition, s.m_ScannerFamily, s.m_ScannerType))
                continue;
            // Counted before the lookup, so that a missing key also upsets the total at the end.
            ++expectedCount;
            const std::string key = prefix + k.key;
            const auto entry = python[section].find(key);
            if (entry == python[section].end())
            {
                ADD_FAILURE() << section << "/" << key << " missing";
                // Goes on with the next key, so one run lists everything that is missing.
                continue;
            }
            std::visit(
                [&](auto member) {
                    using T = std::remove_cv_t<std::remove_reference_t<decltype(record.*member)>>;
                    // The record is const, so const has to be stripped from T first. Otherwise no
                    // comparison would match and each field would be taken for a double.
                    const int type = std::is_same_v<T, WORD>    ? 3
                                     : std::is_same_v<T, DWORD> ? 4
                                     : std::is_same_v<T, int>   ? 1
                                                                : 5;
                    EXPECT_EQ(entry->second.first, type) << key;
                    const double expected = double(record.*member);
                    const double got = std::stod(entry->second.second);
                    // Six significant digits are off by at most half a unit in the last one, which
                    // relative to the value is no more than 5e-6. 2.2345678 is written as 2.23457,
                    // an error of about 2.2e-6 where about 1.1e-5 is allowed. Integers must match
                    // exactly.
                    if (type == 5)
                        EXPECT_NEAR(got, expected, 5e-6 * std::fabs(expected) + 1e-300) << key;
                    else
                        EXPECT_EQ(got, expected) << key;
                },
                k.field);
        }
    };
    check("CAMERA_PARAMETER", "", s.m_CameraIni, CameraKeys());
    // These fields are members of m_Param, but their keys stand in the camera section.
    check("CAMERA_PARAMETER", "", s.m_Param, PacketKeys());
    check("DEVICE_PARAMETER", "", s.m_Param, DeviceKeys());
    check("DEVICE_PARAMETER", "ScanMotor_", s.m_Param.ScanMotor, CurrentKeys());
    check("DEVICE_PARAMETER", "FocusMotor_", s.m_Param.FocusMotor, CurrentKeys());
    check("DEVICE_PARAMETER", "", s.m_CadrelParam, CadrelKeys());
    const auto& device = python["DEVICE_PARAMETER"];
    // Stops here if the name is missing, since at() in the next line would throw.
    ASSERT_EQ(device.count("filter_imgProc_xDirection_name"), 1u);
    EXPECT_EQ(device.at("filter_imgProc_xDirection_name"), std::make_pair(6, std::string(s.m_FilterNameX.GetString())));
    EXPECT_EQ(device.at("filter_imgProc_yDirection_name"), std::make_pair(6, std::string(s.m_FilterNameY.GetString())));
    expectedCount += 2;
    // Nothing else was written into the two sections.
    size_t written = 0;
    // The loops above find missing keys; comparing the totals finds surplus ones, such as a key of
    // another family.
    for (const char* section : {"CAMERA_PARAMETER", "DEVICE_PARAMETER"})
        written += python[section].size();
    EXPECT_EQ(written, expectedCount);
}

class ParamFileWrite : public ParamFile, public ::testing::WithParamInterface<DWORD>
{
};

TEST_P(ParamFileWrite, ThePythonReaderAgreesWithEveryKeyTypeAndValue)
{
    // Without an interpreter there is no second opinion to compare with, so the test counts as
    // skipped, not passed.
    if (!korvatest::HavePython())
        GTEST_SKIP() << "python3 not available";
    CScanSetting s;
    SetScanner(s, GetParam());
    DistinctValues(s);
    s._SerializeToIniFile(Path().c_str());
    ExpectPythonAgrees(s, folder, Path());
}

// The two read records are compared with each other, not with the one first written. That one
// holds doubles with more than six digits and values for other families' fields, neither of which
// a file carries over.
TEST_P(ParamFileWrite, WritingAFileReadAndReadingItAgainGivesTheSameRecord)
{
    CScanSetting s;
    SetScanner(s, GetParam());
    DistinctValues(s);
    s._SerializeToIniFile(Path().c_str());
    CScanSetting first;
    SetScanner(first, GetParam());
    first._ReadFromIniFile(nullptr, Path().c_str());
    // Written into the same folder, so the folder and the filter paths of both records agree and
    // need no adjusting before the comparison.
    first._SerializeToIniFile(Path("again.cfg").c_str());
    CScanSetting second;
    SetScanner(second, GetParam());
    second._ReadFromIniFile(nullptr, Path("again.cfg").c_str());
    EXPECT_EQ(Differences(first, second), std::vector<std::string>{});
    // The read took the written values, to the writer's six digits.
    EXPECT_NEAR(first.m_Param.HOME_POSITION, s.m_Param.HOME_POSITION, 5e-6 * s.m_Param.HOME_POSITION);
    EXPECT_EQ(first.m_CameraIni.INTEGRATION_TIME_NS, s.m_CameraIni.INTEGRATION_TIME_NS);
    EXPECT_EQ(first.m_Param.ScanMotor.DirCurrentLift, s.m_Param.ScanMotor.DirCurrentLift);
}

// The types differ in which conditional keys they have, so the write tests run with differing sets
// of keys, down to 80000, which adds none to the common ones.
INSTANTIATE_TEST_SUITE_P(Families, ParamFileWrite, ::testing::Values(12000, 12250, 14100, 15000, 16000, 80000),
                         [](const ::testing::TestParamInfo<DWORD>& info) { return std::to_string(info.param); });

// ---- the parameter files that ship in data/PARAM ----

struct SHIPPED_CASE
{
    const char* file;
    // Shipped files are read as this scanner, and the type also decides which keys must be present
    // in them.
    DWORD type;
};

void PrintTo(const SHIPPED_CASE& c, std::ostream* os)
{
    *os << c.file;
}

class ShippedFile : public ParamFile, public ::testing::WithParamInterface<SHIPPED_CASE>
{
protected:
    std::string Shipped() const
    {
        return std::string(KORVA_PARAM_DIR) + "/" + GetParam().file;
    }
    // Reads the file where it lies. The tests that write use Path() in the temporary folder, so
    // the shipped file stays as it is.
    CScanSetting ReadShipped()
    {
        CScanSetting s;
        SetScanner(s, GetParam().type);
        s._ReadFromIniFile(nullptr, Shipped().c_str());
        return s;
    }
};

TEST_P(ShippedFile, IsTheWritersTextOfItsRecordWithACommentAboveEveryKey)
{
    CScanSetting s = ReadShipped();
    const std::string text = ReadFile(Shipped());
    std::istringstream lines(text);
    std::string line, withoutComments, previous;
    while (std::getline(lines, line))
    {
        // Comments and blank lines are left out of the comparison but remembered, so a blank line
        // between a comment and its key counts as no comment.
        if (line.empty() || line[0] == '#')
        {
            previous = line;
            continue;
        }
        if (line[0] != '[' && line.find(" <") != std::string::npos && line != "<<<VRNQ_INIFILE>>>")
        {
            // Searching backwards from position 0 can match just at the start, so this asks
            // whether the line above begins with "# ".
            EXPECT_EQ(previous.rfind("# ", 0), 0u) << "no comment above " << line;
        }
        withoutComments += line + "\n";
        previous = line;
    }
    // Compares the whole text, so the order of the keys and the form of the numbers count as well.
    // A value typed as 125.0 fails, because the writer prints 125.
    EXPECT_EQ(withoutComments, s.SerializeToText());
}

TEST_P(ShippedFile, WrittenBackAndReadAgainGivesTheSameRecord)
{
    CScanSetting s = ReadShipped();
    s._SerializeToIniFile(Path().c_str());
    CScanSetting again;
    SetScanner(again, GetParam().type);
    again._ReadFromIniFile(nullptr, Path().c_str());
    // This record was read from the temporary folder, so its folder and both filter paths differ
    // by design. They are set equal here so that the comparison speaks about the file's values
    // alone.
    again.m_ParamFolder = s.m_ParamFolder;
    again.m_Param.filter_imgProc_xDirection_path = s.m_Param.filter_imgProc_xDirection_path;
    again.m_Param.filter_imgProc_yDirection_path = s.m_Param.filter_imgProc_yDirection_path;
    EXPECT_EQ(Differences(s, again), std::vector<std::string>{});
}

TEST_P(ShippedFile, ThePythonReaderAgreesWithItsWrittenForm)
{
    if (!korvatest::HavePython())
        GTEST_SKIP() << "python3 not available";
    CScanSetting s = ReadShipped();
    s._SerializeToIniFile(Path().c_str());
    ExpectPythonAgrees(s, folder, Path());
}

TEST_P(ShippedFile, HoldsOnlyTheKeysOfItsFamilyAndAPhysicallyConsistentScanner)
{
    const CScanSetting s = ReadShipped();
    const auto& device = s.m_ConfigFile.GetContent().at("DEVICE_PARAMETER");
    for (const auto& k : scan_setting_keys::DeviceKeys())
    {
        // An entry of type 0 counts as absent, so being listed in the content is not enough.
        const bool present = device.count(k.key) != 0 && device.at(k.key).GetType() != 0;
        EXPECT_EQ(present, scan_setting_keys::Applies(k.condition, s.m_ScannerFamily, s.m_ScannerType)) << k.key;
    }
    // None of the files below is of family 14, so here this key is expected to be absent.
    EXPECT_EQ(device.count("ln_start_x_L") != 0 && device.at("ln_start_x_L").GetType() != 0, s.m_ScannerFamily == 14);

    const CScanSetting::SCANNER_PARAM& p = s.m_Param;
    const CScanSetting::CAMERA_PARAM& c = s.m_CameraIni;
    // The sensor line covers the scan width at the native resolution.
    EXPECT_NEAR(c.HSYNC_LENGHT, p.x_max_mm * p.NATIVE_SCANNER_RESOLUTION / 25.4, 1.0);
    // PHYS_RES_HORIZONTAL and the native resolution come from different sections of the file, so
    // changing one by hand requires changing the other. The sensor width above follows from the
    // same resolution, at 25.4 mm to the inch and within one pixel.
    EXPECT_EQ(c.PHYS_RES_HORIZONTAL, p.NATIVE_SCANNER_RESOLUTION);
    // Every position lies within the scan motor's travel, the page with its run-up too.
    EXPECT_LE(p.y_min_mm, p.y_lightbarrier_default_pos);
    // Together these lines fix the order along the travel: the light barrier, then the white
    // reference from start to end, then the page. The strict signs keep the reference from being
    // empty and from starting at the barrier.
    EXPECT_LT(p.y_lightbarrier_default_pos, p.y_wref_start_1_mm);
    EXPECT_LT(p.y_wref_start_1_mm, p.y_wref_end_1_mm);
    EXPECT_LE(p.y_wref_end_1_mm, p.y_start_mm);
    EXPECT_LE(p.y_start_mm + p.y_doc_mm, p.y_max_mm);
    for (double position : {p.HOME_POSITION, p.OFFSET_CAL_POSITION, p.MtfCalPosTop, p.MtfCalPosBottom})
    {
        EXPECT_GE(position, p.y_min_mm);
        EXPECT_LE(position, p.y_max_mm);
    }
    // The fastest scan (a grey line of 250 us at the native resolution) runs up and down within the travel.
    const double speed = 25.4 / p.NATIVE_SCANNER_RESOLUTION / 0.25; // mm per ms = m/s
    // The way needed to reach the speed is v * v / (2 * a); the factor 500 also turns metres into
    // millimetres. At 300 dpi a line of about 0.0847 mm in 0.25 ms gives about 0.339 m/s, so the
    // way is about 57.3 mm divided by the acceleration. It counts as at least 1 mm.
    const double runUp = std::max(1.0, 500.0 * speed * speed / p.SCAN_ACCELERATION);
    // The carriage starts before the page by the run-up plus the stretch at constant speed, and
    // the next line asks for the same room behind the page. Raising the resolution lowers the
    // speed and with it the room needed.
    EXPECT_GE(p.y_start_mm - runUp - p.PRE_SCAN_CONST_SPEED_WAY, p.y_min_mm);
    EXPECT_LE(p.y_start_mm + p.y_doc_mm + runUp + p.PRE_SCAN_CONST_SPEED_WAY, p.y_max_mm);
    EXPECT_EQ(p.DEFAULT_STEP_MODE_MOTOR_1, 3);
    EXPECT_GE(p.folvex3_height_offset, 0.0);
}

INSTANTIATE_TEST_SUITE_P(DataParam, ShippedFile,
                         ::testing::Values(SHIPPED_CASE{"Corvale.cfg", 15000}, SHIPPED_CASE{"Corvale_HR.cfg", 15000},
                                           SHIPPED_CASE{"Corvale_GREY.cfg", 15000},
                                           SHIPPED_CASE{"Corvale_HR_GREY.cfg", 15000},
                                           SHIPPED_CASE{"Brisko.cfg", 12000}, SHIPPED_CASE{"Dravik.cfg", 16000},
                                           SHIPPED_CASE{"GENERIC.cfg", 80000}),
                         [](const ::testing::TestParamInfo<SHIPPED_CASE>& info) {
                             std::string name = info.param.file;
                             // The extension goes because a dot is not allowed in a test name. The
                             // part before it must therefore differ between the files.
                             return name.substr(0, name.find('.'));
                         });

TEST(ShippedModeFiles, DifferInResolutionFilterAndExposureOnly)
{
    // The files are read as one type, so a difference between two records comes from the files and
    // not from the scanner.
    auto read = [](const char* file) {
        CScanSetting s;
        SetScanner(s, 15000);
        s._ReadFromIniFile(nullptr, (std::string(KORVA_PARAM_DIR) + "/" + file).c_str());
        return s;
    };
    const CScanSetting base = read("Corvale.cfg");
    const CScanSetting hr = read("Corvale_HR.cfg");
    const CScanSetting grey = read("Corvale_GREY.cfg");
    EXPECT_EQ(base.m_Param.NATIVE_SCANNER_RESOLUTION, 300.0);
    EXPECT_EQ(hr.m_Param.NATIVE_SCANNER_RESOLUTION, 600.0);
    EXPECT_STREQ(base.m_FilterNameX.GetString(), "BiLin.xml");
    EXPECT_STREQ(hr.m_FilterNameX.GetString(), "OEFiltMitBiLinInt.xml");
    EXPECT_EQ(base.m_CameraIni.INTEGRATION_TIME_NS, 450000u);
    // 250000 ns are the 250 us of the grey line on which the run-up check of the shipped files is
    // based.
    EXPECT_EQ(grey.m_CameraIni.INTEGRATION_TIME_NS, 250000u);
    CScanSetting greyAsColour = grey;
    // With the one intended difference evened out, nothing else may differ. A value changed in
    // Corvale.cfg must therefore be changed in Corvale_GREY.cfg too.
    greyAsColour.m_CameraIni.INTEGRATION_TIME_NS = base.m_CameraIni.INTEGRATION_TIME_NS;
    EXPECT_EQ(Differences(greyAsColour, base), std::vector<std::string>{});
}
} // namespace
