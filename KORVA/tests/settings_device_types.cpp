// What a parameter file gives the settings record by device type, for every type the API knows and some it does not:
// the reference shifts a newer firmware package puts in place of the file's, and the spindle's lever geometry, which
// only the Corvale family and the Brisko variants on its spindle read. The expectations are written out here from
// the types' documented lists, not taken from the table the record reads.
#include "settings/ScanSetting.h"

#include "TestLogSink.h"
#include "support/SettingsCompare.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
const std::string kFile = "<<<VRNQ_INIFILE>>>\n"
                          "[CAMERA_PARAMETER]\nOFFSET_REF_SHIFT <1> 3\nSHADING_REF_SHIFT <1> 4\n"
                          "[DEVICE_PARAMETER]\nA0_mm <5> 90\n";

// The 33 known types and a few unknown ones of their families.
const unsigned kTypes[] = {10101, 10111, 10102, 10112, 10103, 10113, 10104, 10114, 12000, 12002, 12004, 12010,
                           12012, 12014, 12020, 12050, 12070, 12100, 12102, 12110, 12120, 12250, 12500, 14100,
                           14110, 14200, 14210, 14220, 14300, 14310, 15000, 16000, 80000, 12001, 14999, 15001};

CScanSetting Read(unsigned type, bool newFirmware)
{
    CScanSetting s;
    korva_test::SetScanner(s, type, newFirmware);
    s.ReadFromText(kFile);
    return s;
}

TEST(SettingsByDeviceType, ANewerFirmwarePackageTakesTheShiftsOfTheType)
{
    CTestLogSink log;
    const std::set<unsigned> shortShifts = {12000, 12002, 12004, 12020, 12050, 12070, 12100, 12102, 12120, 12250};
    const std::set<unsigned> longShifts = {12010, 12012, 12014, 12110};
    for (unsigned type : kTypes)
    {
        SCOPED_TRACE(type);
        const CScanSetting old = Read(type, false);
        EXPECT_EQ(old.m_CameraIni.OFFSET_REF_SHIFT, 3);
        EXPECT_EQ(old.m_CameraIni.SHADING_REF_SHIFT, 4);
        // The flag is set for the families 12 and 14 only; elsewhere the file's shifts stay.
        const CScanSetting s = Read(type, true);
        const bool shortOnes = shortShifts.count(type) != 0 || type / 1000 == 14;
        const bool longOnes = longShifts.count(type) != 0;
        const bool flagged = type / 1000 == 12 || type / 1000 == 14;
        // A type with shifts of its own takes them; a flagged type without them is left at the default 0.
        EXPECT_EQ(s.m_CameraIni.OFFSET_REF_SHIFT, shortOnes ? -2 : longOnes ? -4 : flagged ? 0 : 3);
        EXPECT_EQ(s.m_CameraIni.SHADING_REF_SHIFT, shortOnes ? -5 : longOnes ? -7 : flagged ? 0 : 4);
    }
}

TEST(SettingsByDeviceType, TheSpindlesLeverGeometryIsReadForTheCorvaleFamilyAndTheTypesOnItsSpindle)
{
    CTestLogSink log;
    for (unsigned type : kTypes)
    {
        SCOPED_TRACE(type);
        const bool spindle = type / 1000 == 15 || type == 12250 || type == 12500;
        EXPECT_EQ(Read(type, false).m_Param.A0_mm, spindle ? 90.0 : 81.0);
    }
}
} // namespace
