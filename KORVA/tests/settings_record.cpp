// The settings record: its defaults, the gain law, the device identity, the derived fields and copying.
#include "api/ScuControl.h"
#include "settings/ScanSetting.h"

#include "ParamName.h"
#include "TempFolder.h"
#include "korvabase/ApiException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

using namespace korva;
using korvatest::CTempFolder;

namespace
{
// One default of the record, read by a function so that fields of every record type fit one table.
struct DEFAULT_CASE
{
    // Holds the source text of the member path, such as m_Param.HOME_POSITION, so a failing case
    // names the field it read.
    const char* name;
    // Each reader converts its field to double, which lets integer, flag and floating-point fields
    // share one comparison. A 32-bit integer survives this conversion without loss.
    std::function<double(const CScanSetting&)> read;
    double expected;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the same namespace
// as the case type.
void PrintTo(const DEFAULT_CASE& c, std::ostream* os)
{
    *os << c.name;
}

// The member path is used twice: #expr turns it into the case name, and s.expr reads it, so nested
// members and array elements such as LINEAR_GAIN[0] work too. The lambda captures nothing and can
// therefore be stored in a static table.
#define FIELD_CASE(expr, value)                                                                                        \
    DEFAULT_CASE                                                                                                       \
    {                                                                                                                  \
#expr, [](const CScanSetting& s) { return double(s.expr); }, value                                             \
    }

class RecordDefaults : public ::testing::TestWithParam<DEFAULT_CASE>
{
};

TEST_P(RecordDefaults, AreThoseOfTheRecordTable)
{
    // Built without arguments and never changed, so the test sees just what the constructor
    // leaves.
    const CScanSetting s;
    // The comparison is exact on purpose. A default such as 0.05 passes because the same decimal
    // literal gives the same double on both sides; a field narrowed to float would fail here.
    EXPECT_EQ(GetParam().read(s), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, RecordDefaults,
    ::testing::Values(
        FIELD_CASE(m_CameraIni.GAIN_BE, 100), FIELD_CASE(m_CameraIni.SET_VALUE_GO, 900),
        FIELD_CASE(m_CameraIni.SET_WARNING_LEVEL_RO, 1023), FIELD_CASE(m_CameraIni.INTEGRATION_TIME_NS, 1000000),
        FIELD_CASE(m_CameraIni.HSYNC_START, 300), FIELD_CASE(m_CameraIni.HSYNC_LENGHT, 2400),
        FIELD_CASE(m_CameraIni.VSYNC_LENGTH, 1000), FIELD_CASE(m_CameraIni.SCAN_DIR, 1),
        FIELD_CASE(m_CameraIni.WHITE_BALANCE_NUMBER_OF_LINES_TOAVERAGE, 2),
        FIELD_CASE(m_CameraIni.WHITE_BALANCE_NUMBER_OF_PIXEL, 32), FIELD_CASE(m_CameraIni.USE_SCAN_CONDITION, 1),
        FIELD_CASE(m_CameraIni.COLOUR_WEIGHT_BLUE, 127), FIELD_CASE(m_CameraIni.MAX_NUMBER_SCAN_LINES, 100000),
        FIELD_CASE(m_CameraIni.PHYS_RES_VERTICAL, 150),
        FIELD_CASE(m_CameraIni.WHITE_BALANCE_REF_WITHOUT_OFFSET_CORR, 1),
        FIELD_CASE(m_CameraIni.ScanDirBrightnessCorr, 1023), FIELD_CASE(m_CameraIni.AFE_DIG_OFFSET, 16),
        // Derived and keyless fields start at zero, the working copies whole.
        FIELD_CASE(m_CameraIni.LINEAR_GAIN[0], 0.0), FIELD_CASE(m_CameraIni.GAIN_CORR_VALUE_3, 0),
        FIELD_CASE(m_CameraAct.AFE_DIG_OFFSET, 0), FIELD_CASE(m_CameraAct.GAIN_RO, 0),
        FIELD_CASE(m_CameraProp.SCAN_DIR, 0), FIELD_CASE(m_Param.POSITIONING_SPEED_FOCUS, 0.05),
        FIELD_CASE(m_Param.HOME_POSITION, 125.0), FIELD_CASE(m_Param.MOTOR_MOVEMENT_TIMEOUT, 60000),
        FIELD_CASE(m_Param.BASE_FREQ_FOCUSMOTOR, 3), FIELD_CASE(m_Param.x_wref_left_1_pix, 3000),
        FIELD_CASE(m_Param.x_wref_left_2_pix, 300), FIELD_CASE(m_Param.x_wref_2_start_pix_slave, 3000),
        FIELD_CASE(m_Param.NORMALIZE_AT_SCANNER_INIT, 1), FIELD_CASE(m_Param.FOCUSMOTOR_MMperStep, 0.008),
        FIELD_CASE(m_Param.DEFAULT_SET_VALUE_POS1_BE, 950), FIELD_CASE(m_Param.CORRECT_MISSING_PACKETS, 1),
        FIELD_CASE(m_Param.MAX_NO_OF_CONSEC_LOST_PACKETS, 7), FIELD_CASE(m_Param.MAX_NO_OF_TOTAL_LOST_PACKETS, 21),
        FIELD_CASE(m_Param.B0_mm, 87.27), FIELD_CASE(m_Param.APPROXIMATION_COEFF_OFFSET, -11.0448823389406),
        FIELD_CASE(m_Param.CURVE_APPROXIMATION_SCALE, 0.000100199216987368),
        FIELD_CASE(m_Param.IllumintionStrength_3, 500), FIELD_CASE(m_Param.START_BILDWEITE, 0.0),
        FIELD_CASE(m_Param.folvex3_height_offset, 0.0), FIELD_CASE(m_Param.MOTOR_TABLE_STEPS_INDEX, 0),
        FIELD_CASE(m_Param.ScanMotor.HoldingCurrent, 0), FIELD_CASE(m_Param.FocusMotor.AmplCurrentMaxPos, 0),
        FIELD_CASE(m_CadrelParam.ln_valid_x_R, 7500), FIELD_CASE(m_CadrelParam.RecalcOffsetMaxVideo, 30),
        FIELD_CASE(m_CadrelParam.DarkSaturationReductionClip, 2),
        FIELD_CASE(m_CalibParam.GeometricCorrectionFactor, 1.0),
        FIELD_CASE(m_CalibParam.seam_pattern_pos.extra2, -10000.0),
        FIELD_CASE(m_CalibParam.CalibScanMotorInvertDirSignal, -1),
        FIELD_CASE(m_CalibParam.CalibFocusMotorInvertDirSignal, -1),
        FIELD_CASE(m_CalibParam.TrueHorizontalResolution, 0.0), FIELD_CASE(m_ScannerType, 0),
        FIELD_CASE(m_bNewQpakFirmware, 0)),
    korvatest::PrintedName());

// The text members need their own test because the table above can only carry numbers.
TEST(Record, StartsWithItsTextsEmptyButTheComment)
{
    const CScanSetting s;
    EXPECT_STREQ(s.m_Comment.GetString(), "no comment");
    EXPECT_TRUE(s.m_FilterNameX.IsEmpty());
    EXPECT_TRUE(s.m_ParamFolder.empty());
    EXPECT_TRUE(s.m_Param.filter_imgProc_xDirection_path.empty());
    EXPECT_TRUE(s.m_Param.color_conversion_formula_2.empty());
    // Without an owner the record must still answer gain queries; TakesTheFirstLawWithoutAnOwner
    // relies on this null pointer.
    EXPECT_EQ(s.m_pScuControl, nullptr);
}

struct GAIN_CASE
{
    int gain;
    bool qb47;
    double expected;
};

void PrintTo(const GAIN_CASE& c, std::ostream* os)
{
    *os << "gain " << c.gain << (c.qb47 ? " second generation" : " first generation");
}

class LinearGain : public ::testing::TestWithParam<GAIN_CASE>
{
};

TEST_P(LinearGain, FollowsTheLawOfTheScuGeneration)
{
    // The record keeps a plain pointer to its owner. Declaring the owner first means it is
    // destroyed last, so the pointer stays valid for the whole life of the record.
    CScuControl owner;
    owner.m_bQB47Scu = GetParam().qb47 ? 1 : 0;
    CScanSetting s;
    s.SetScuAccess(&owner);
    // The expected values are rounded to five decimals, an error of at most 5e-6, so the tolerance
    // leaves room for that and still tells the two laws apart. Gain 100 gives 10^(4.5 / 20) =
    // 1.67880 in the first generation and 10^(9.35 / 20) = 2.93427 in the second.
    EXPECT_NEAR(s.GetLinGain(GetParam().gain), GetParam().expected, 5e-5);
}

// 10^(0.045 g / 20) and 10^((5.76 + 0.0359 g) / 20), worked out by hand.
INSTANTIATE_TEST_SUITE_P(Values, LinearGain,
                         ::testing::Values(GAIN_CASE{0, false, 1.0}, GAIN_CASE{0, true, 1.94089},
                                           GAIN_CASE{100, false, 1.67880}, GAIN_CASE{100, true, 2.93427},
                                           GAIN_CASE{-20, false, 0.90157}),
                         korvatest::PrintedName());

// Gain 0 separates the laws without any tolerance: the first gives 10^0 = 1 exactly, the second
// would give about 1.94.
TEST(LinearGain, TakesTheFirstLawWithoutAnOwner)
{
    const CScanSetting s;
    EXPECT_DOUBLE_EQ(s.GetLinGain(0), 1.0);
}

struct DEVICE_CASE
{
    DWORD type;
    // The four release words, highest first: 2, 2, 0, 5 stands for release 2.2.0.5.
    WORD h, mh, ml, l;
    bool expectedFlag;
};

void PrintTo(const DEVICE_CASE& c, std::ostream* os)
{
    *os << "type " << c.type << " release " << c.h << '.' << c.mh << '.' << c.ml << '.' << c.l;
}

class DeviceInfo : public ::testing::TestWithParam<DEVICE_CASE>
{
};

TEST_P(DeviceInfo, SetsTypeFamilyAndTheFirmwareFlag)
{
    // The braces set every member to zero, so no case depends on leftover memory in the members it
    // does not fill.
    SCANNER_DEVICE_INFO info{};
    info.ScannerType = GetParam().type;
    info.SerialNumberDevice = 4711;
    info.fw_status.QPAK_Data_Release_H = GetParam().h;
    info.fw_status.QPAK_Data_Release_MH = GetParam().mh;
    info.fw_status.QPAK_Data_Release_ML = GetParam().ml;
    info.fw_status.QPAK_Data_Release_L = GetParam().l;
    CScanSetting s;
    s.SetDeviceInfo(info);
    EXPECT_EQ(s.m_ScannerType, GetParam().type);
    // The family is the integer quotient: type 14100 gives 14 and type 12010 gives 12.
    EXPECT_EQ(s.m_ScannerFamily, GetParam().type / 1000);
    EXPECT_EQ(s.m_ScannerInfo.SerialNumberDevice, 4711u);
    EXPECT_EQ(s.m_bNewQpakFirmware, GetParam().expectedFlag);
}

INSTANTIATE_TEST_SUITE_P(Releases, DeviceInfo,
                         ::testing::Values(DEVICE_CASE{12000, 2, 2, 0, 4, false}, DEVICE_CASE{12000, 2, 2, 0, 5, true},
                                           DEVICE_CASE{14100, 2, 2, 0, 5, true}, DEVICE_CASE{15000, 2, 2, 0, 5, false},
                                           DEVICE_CASE{12010, 3, 0, 0, 0, true},
                                           // Words beyond a byte wrap in 32 bits: 0x0100 << 24 is 0.
                                           DEVICE_CASE{12000, 0x100, 0, 0, 0, false},
                                           DEVICE_CASE{80000, 9, 9, 9, 9, false}),
                         korvatest::PrintedName());

TEST(PropertyChanged, DerivesGainsModeHardwareBitsStepsAndFilterPaths)
{
    CScanSetting s;
    // The first and the last of the six gain channels are set, so a shifted channel order would
    // show in elements 0 and 5 of LINEAR_GAIN. No owner is attached, so the first gain law
    // applies.
    s.m_CameraProp.GAIN_RO = 100;
    s.m_CameraProp.GAIN_BE = 0;
    s.m_CameraProp.WHITE_BALANCE_MODE_INT = 0x12345;
    // A stale value with every bit set: if the rebuild only added bits to it, the result would
    // stay 0xFFFF.
    s.m_CameraProp.HARDWARE_CONFIG = 0xFFFF;
    s.m_CameraProp.HARDWARE_CONFIG_BIT_8 = 1;
    s.m_Param.MOTOR_TABLE_STEPS_INDEX = 3;
    // The folder already ends with its separator, and the expected paths contain exactly one slash
    // before the file name.
    s.m_ParamFolder = "/opt/korva/PARAM/";
    s.m_FilterNameX = "BiLin.xml";
    s.m_FilterNameY = "BiCub.xml";
    s.PropertyChanged();
    EXPECT_NEAR(s.m_CameraProp.LINEAR_GAIN[0], 1.67880, 5e-5);
    EXPECT_DOUBLE_EQ(s.m_CameraProp.LINEAR_GAIN[5], 1.0);
    // The mode keeps the low 16 bits of the wider integer field: 0x12345 becomes 0x2345.
    EXPECT_EQ(s.m_CameraProp.WHITE_BALANCE_MODE, 0x2345);
    // Rebuilt from the seven flags alone: only bit 8 is set.
    EXPECT_EQ(s.m_CameraProp.HARDWARE_CONFIG, 256);
    // Index 3 selects 3 * 40 = 120 steps.
    EXPECT_EQ(s.m_Param.MOTOR_TABLE_STEPS_PER_ENTRY, 120);
    EXPECT_EQ(s.m_Param.filter_imgProc_xDirection_path, "/opt/korva/PARAM/BiLin.xml");
    EXPECT_EQ(s.m_Param.filter_imgProc_yDirection_path, "/opt/korva/PARAM/BiCub.xml");
    // The file copy and the working copy are not touched.
    EXPECT_EQ(s.m_CameraIni.HARDWARE_CONFIG, 0);
    // A gain of 0 would give a linear gain of 1.0 if this copy were derived as well, so the
    // remaining 0.0 proves that it was skipped.
    EXPECT_DOUBLE_EQ(s.m_CameraAct.LINEAR_GAIN[0], 0.0);
}

TEST(PropertyChanged, GivesOneStepPerEntryForAnIndexOutsideTheTable)
{
    // The values 0 and 5 lie directly outside the valid range 1 to 4. The negative index checks
    // that it is caught before it can be used as an array subscript.
    for (int index : {0, 5, 9, -1})
    {
        // A fresh record for each index keeps the result of one pass from standing in for the
        // next.
        CScanSetting s;
        s.m_Param.MOTOR_TABLE_STEPS_INDEX = index;
        s.PropertyChanged();
        EXPECT_EQ(s.m_Param.MOTOR_TABLE_STEPS_PER_ENTRY, 1) << "index " << index;
    }
    // Element 0 is only a filler that lets the index address the array directly; the loop starts
    // at 1.
    const WORD expected[5] = {1, 40, 80, 120, 160};
    for (int index = 1; index <= 4; ++index)
    {
        CScanSetting s;
        s.m_Param.MOTOR_TABLE_STEPS_INDEX = index;
        s.PropertyChanged();
        EXPECT_EQ(s.m_Param.MOTOR_TABLE_STEPS_PER_ENTRY, expected[index]);
    }
}

TEST(Record, AnswersEveryPropertyQueryWithYes)
{
    CScanSetting s;
    int value = 0;
    // The answer must not depend on the pointer, so null is accepted like the address of a
    // variable that is no member of the record.
    EXPECT_TRUE(s.IsPropertyEnabled(nullptr));
    EXPECT_TRUE(s.IsPropertyEnabled(&value));
    EXPECT_TRUE(s.PropertyChanging(&value, &value));
}

TEST(AssignIniFile, RefusesAMissingFileAndKeepsThePath)
{
    CTempFolder folder("korva-settings");
    const std::string path = folder.Folder() + "missing.cfg";
    CScanSetting s;
    try
    {
        s.AssignIniFile(path.c_str());
        // FAIL records the failure and returns from the test. With GoogleTest's default settings
        // it does not throw, so the catch below cannot mistake it for the expected exception.
        FAIL() << "no exception";
    }
    catch (const CApiException& e)
    {
        EXPECT_EQ(e.Error(), INI_FILE_NOT_FOUND);
        EXPECT_EQ(e.ErrorClass(), ECL_NOT_RECOVERABLE);
        EXPECT_STREQ(e.what(), "INI file not available");
    }
    // The path is stored even though the call threw.
    EXPECT_EQ(s.m_ConfigFile.GetAssignedFile(), path);
    EXPECT_FALSE(s.IsFileAvailable());

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is assigned below.
    std::ofstream(path) << "<<<VRNQ_INIFILE>>>\n[CAMERA_PARAMETER]\n";
    EXPECT_NO_THROW(s.AssignIniFile(path.c_str()));
    EXPECT_TRUE(s.IsFileAvailable());
}

TEST(Record, CopyIsIndependentOfItsSourceButSharesTheOwner)
{
    CScuControl owner;
    CScanSetting source;
    source.SetScuAccess(&owner);
    source.m_Param.HOME_POSITION = 99.5;
    source.m_FilterNameX = "a.xml";
    // The field and the entry in the configuration file are separate stores; setting HOME_POSITION
    // in one does not change the other, so the test fills both.
    source.m_ConfigFile.SetDouble("DEVICE_PARAMETER", "HOME_POSITION", source.m_Param.HOME_POSITION);
    // This goes to the configuration file object directly. The record's own AssignIniFile throws
    // when the file is missing, and this test creates none.
    source.m_ConfigFile.AssignIniFile("/tmp/source.cfg");
    source.m_ConfigFile.DisableException();

    CScanSetting copy;
    // The copy is default-constructed first, so this runs the assignment operator and not the copy
    // constructor.
    copy = source;
    // The pointer is copied, not the object behind it, so the owner must outlive both records.
    EXPECT_EQ(copy.m_pScuControl, &owner);
    EXPECT_EQ(copy.m_ConfigFile.GetAssignedFile(), "/tmp/source.cfg");
    copy.m_Param.HOME_POSITION = 1.0;
    copy.m_FilterNameX = "b.xml";
    copy.m_CalibParam.FocalLenght = 7.0;
    const double changed = 1.0;
    copy.m_ConfigFile.SetDouble("DEVICE_PARAMETER", "HOME_POSITION", changed);
    copy.m_ConfigFile.SetInt("DEVICE_PARAMETER", "NEW_KEY", 1);

    EXPECT_EQ(source.m_Param.HOME_POSITION, 99.5);
    EXPECT_STREQ(source.m_FilterNameX.GetString(), "a.xml");
    EXPECT_EQ(source.m_CalibParam.FocalLenght, 0.0);
    double fromFile = 0.0;
    // The initial 0.0 makes a read that stores nothing visible, and 99.5 has an exact binary form,
    // so the comparison needs no tolerance.
    source.m_ConfigFile.GetDouble("DEVICE_PARAMETER", "HOME_POSITION", fromFile);
    EXPECT_EQ(fromFile, 99.5);
    EXPECT_EQ(source.m_ConfigFile.GetContent().at("DEVICE_PARAMETER").count("NEW_KEY"), 0u);
    // The exception switch went with the copy: a missing key reads silently.
    int missing = 5;
    EXPECT_NO_THROW(copy.m_ConfigFile.GetInt("X", "Y", missing));
    EXPECT_EQ(missing, 5);
}

TEST(Record, DefaultFunctionsTouchOnlyTheirOwnRecord)
{
    CScanSetting s;
    s.m_Param.HOME_POSITION = 1.0;
    s.m_CalibParam.FocalLenght = 3.0;
    // The default of this factor is 1.0, so simply zeroing the calibration record would fail the
    // check below.
    s.m_CalibParam.GeometricCorrectionFactor = 2.0;
    s.CalibValueDefaults();
    EXPECT_EQ(s.m_CalibParam.FocalLenght, 0.0);
    EXPECT_EQ(s.m_CalibParam.GeometricCorrectionFactor, 1.0);
    EXPECT_EQ(s.m_Param.HOME_POSITION, 1.0);

    CScanSetting::SCU_READ_ONLY_VALUES values{};
    // The entries lie in different arrays, several of them at the last index, so a reset that
    // stops short is noticed.
    values.SET_GAIN[2] = 5;
    values.LINEAR_GAIN[5] = 1.5;
    values.HWMONITOR_VOLTAGE_BOARD = 5000;
    values.ENVIRONMENT_VALUES[8] = 3;
    values.PLIVON_VALUES[4] = 8888;
    values.PLIVON_ID = 141;
    s.OpValueDefault(values);
    EXPECT_EQ(values.SET_GAIN[2], 0);
    EXPECT_EQ(values.LINEAR_GAIN[5], 0.0);
    EXPECT_EQ(values.HWMONITOR_VOLTAGE_BOARD, 0);
    EXPECT_EQ(values.ENVIRONMENT_VALUES[8], 0);
    // The light-controller fields are left for the read-out to write.
    EXPECT_EQ(values.PLIVON_VALUES[4], 8888);
    EXPECT_EQ(values.PLIVON_ID, 141);

    // The outer braces belong to the struct and the inner ones to its array. All six entries start
    // nonzero so that the loop below can see each one being cleared.
    CScanSetting::SCU_READ_OFFSCORR_VALUES corr{{1, 2, 3, 4, 5, 6}};
    s.OffsCorrValDefault(corr);
    for (DWORD v : corr.OFFSET_CORR_VALUES)
        EXPECT_EQ(v, 0u);
}
} // namespace
