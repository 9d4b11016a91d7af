// Reading and writing the scan head's user-data block through the stand-in API's user-data jobs.
#include "DriverTesting.h"
#include "ParamName.h"

#include <gmock/gmock.h>

#include <cstring>

using namespace korva;
using namespace drivertest;
using standin::Ends;
using standin::Never;

namespace
{
// Drives the driver's reading and writing of the 64-byte user-data block against a scripted API. A
// test stores a block and queues failures where it wants them, then calls the driver and compares
// the result code, the text on standard error and the bytes. The values record fills the first 32
// bytes and the maintenance record the last 32. Reads go through Get, which replaces m_err on each
// call, so a check of the text belongs right after the read it concerns.
class UserDataTest : public CDriverTest
{
protected:
    void SetUp() override
    {
        CDriverTest::SetUp();
        OpenDriver();
    }
    int Get(BREVANT_VALUES_IN_CAMERA* values, BREVANT_MAINTENANCE_DATA_IN_CAMERA* maintenance = nullptr)
    {
        testing::internal::CaptureStderr();
        const int r = driver->GetBrevantData(values, maintenance);
        m_err = testing::internal::GetCapturedStderr();
        return r;
    }
    std::string m_err;
};

struct SReadCase
{
    std::string name;
    std::array<BYTE, 64> block;
    // Bytes the API hands over. The cases here deliver all 64; the last write test uses 63 to make
    // a block incomplete.
    size_t delivered;
    std::vector<standin::SScript> scripts; // of the read job
    int result;
    std::string report; // on standard error
};

class UserDataRead : public UserDataTest, public testing::WithParamInterface<SReadCase>
{
};

TEST_P(UserDataRead, ChecksTheValuesRecord)
{
    const SReadCase& c = GetParam();
    api.SetUserData(c.block, c.delivered);
    api.QueueScripts(PROC_GET_USER_DATA, c.scripts);
    BREVANT_VALUES_IN_CAMERA v{};
    EXPECT_EQ(Get(&v), c.result);
    EXPECT_NE(m_err.find(c.report), std::string::npos) << m_err;
    if (c.result == 0)
    {
        // Compared on success only; after a failed read the contents of v are left open.
        EXPECT_EQ(0, std::memcmp(&v, c.block.data(), 32));
    }
}

// The first two blocks differ just in the checksum, 14 against 15, so the -3 comes from that byte
// alone. ReadJobFails leaves the checksum at its default and shows that a failed job has a result
// of its own, -1.
INSTANTIATE_TEST_SUITE_P(
    Block, UserDataRead,
    testing::Values(
        SReadCase{"Byte2Is9Checksum14", UserBlock(9, 300.0f, 14), 64, {}, 0, "Brevant Values from Scanhead"},
        SReadCase{"Checksum15", UserBlock(9, 300.0f, 15), 64, {}, -3, "Error nr: 62455 Checksum Error in user values"},
        SReadCase{
            "Count31", UserBlock(9, 300.0f, 15, 31), 64, {}, -2, "Error nr: 62454 Count field in user values invalid"},
        SReadCase{"ReadJobFails",
                  UserBlock(9),
                  64,
                  {Ends(PROC_GET_USER_DATA, 0x04000003)},
                  -1,
                  "Error nr: 62453 Couldn't read user values"}),
    korvatest::CaseName());

TEST_F(UserDataTest, RefusedReadGivesMinusOne)
{
    api.QueueResults("aGetUserData", {0x0300000C});
    BREVANT_VALUES_IN_CAMERA v{};
    EXPECT_EQ(Get(&v), -1);
    // The driver prints the code in decimal: 0x0300000C is 50331648 + 12.
    EXPECT_NE(m_err.find("Couldn't start reading user values, errorcode: 50331660"), std::string::npos) << m_err;
    // A job left marked as running would block the next read, as the following test shows.
    EXPECT_FALSE(driver->ProcessState().IsRunning(PROC_GET_USER_DATA));
}

TEST_F(UserDataTest, ABlockStillBeingReadIsNotReused)
{
    api.SetUserData(UserBlock(9));
    api.QueueScripts(PROC_GET_USER_DATA, {Never()});
    BREVANT_VALUES_IN_CAMERA v{};
    EXPECT_EQ(Get(&v), -1);
    EXPECT_THAT(clock.Timeouts(), testing::ElementsAre(10000u));
    // The API may still write the block: no second read starts until that job has ended.
    EXPECT_EQ(Get(&v), -1);
    EXPECT_EQ(api.CountOf("aGetUserData"), 1);
    // The job's end is reported by hand. Even an error code ends it, and that is what lets the
    // third read start.
    driver->ProcessComplete(PROC_GET_USER_DATA, 0x03000014);
    api.Reset();
    api.SetUserData(UserBlock(9));
    EXPECT_EQ(Get(&v), 0);
}

TEST_F(UserDataTest, InvalidMaintenanceRecordIsReplacedByADummy)
{
    std::array<BYTE, 64> block = UserBlock(1);
    BREVANT_MAINTENANCE_DATA_IN_CAMERA m{};
    BREVANT_VALUES_IN_CAMERA v{};
    api.SetUserData(block);
    EXPECT_EQ(Get(&v, &m), 0);
    EXPECT_EQ(0, std::memcmp(&m, block.data() + 32, 32)) << "a valid record is copied";

    // Offset 33 is the second byte of the maintenance record. Flipping one bit makes the checksum
    // wrong whatever it was.
    block[33] ^= 1; // its checksum
    api.SetUserData(block);
    EXPECT_EQ(Get(&v, &m), 0) << "a bad maintenance record does not fail the read";
    EXPECT_NE(m_err.find("Error nr: 62455 Checksum Error in maintenance values"), std::string::npos);
    BREVANT_MAINTENANCE_DATA_IN_CAMERA dummy{};
    // The dummy is zero apart from this day number, counted in whole days: a clock at 172800 s
    // gives 2.
    dummy.nFirstScanDay = WORD(clock.Now() / 86400);
    EXPECT_EQ(0, std::memcmp(&m, &dummy, 32));
}

TEST_F(UserDataTest, WriteReplacesOnlyTheValuesRecord)
{
    const std::array<BYTE, 64> block = UserBlock(3, 290.0f);
    api.SetUserData(block);
    BREVANT_VALUES_IN_CAMERA v{};
    v.nCount = 32;
    v.nHeightMeasurementOffset = 9;
    v.fConfirmedCalibScanMotorPos = 301.5f;
    v.nChecksum = 0; // set by the write
    // Null for the maintenance record keeps that half. The driver therefore has to read the block
    // first and write all 64 bytes back.
    EXPECT_EQ(driver->SetBrevantData(&v, nullptr), 0);
    const auto writes = api.UserDataWrites();
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_EQ(writes[0].size(), 64u);
    BREVANT_VALUES_IN_CAMERA written{};
    std::memcpy(&written, writes[0].data(), 32);
    const int checksum = written.nChecksum;
    const float position = written.fConfirmedCalibScanMotorPos; // packed: read by value
    // The 0 passed in has been replaced. 14 is also the checksum the read cases accept for a block
    // with a 9.
    EXPECT_EQ(checksum, 14);
    EXPECT_EQ(position, 301.5f);
    EXPECT_TRUE(std::equal(block.begin() + 32, block.end(), writes[0].begin() + 32)) << "maintenance half as read";
}

TEST_F(UserDataTest, WriteNeedsAWholeValidBlockAndReportsAFailedJob)
{
    BREVANT_VALUES_IN_CAMERA v{};
    v.nCount = 32;
    // Only 63 bytes came: the maintenance half is not known, so nothing is written.
    api.SetUserData(UserBlock(3), 63);
    EXPECT_EQ(driver->SetBrevantData(&v, nullptr), -1);
    // A bad values record in the scanner: the read's result.
    api.SetUserData(UserBlock(3, 290.0f, 0));
    EXPECT_EQ(driver->SetBrevantData(&v, nullptr), -3);
    // Both refusals come from the read that precedes the write, so no write was started.
    EXPECT_TRUE(api.UserDataWrites().empty());

    api.SetUserData(UserBlock(3));
    api.QueueResults("aSetUserData", {0x03000009});
    // A write refused at its start gives -1; one that starts and then fails gives -4, as the next
    // call shows.
    EXPECT_EQ(driver->SetBrevantData(&v, nullptr), -1);
    api.QueueScripts(PROC_SET_USER_DATA, {Ends(PROC_SET_USER_DATA, 0x04000003)});
    testing::internal::CaptureStderr();
    EXPECT_EQ(driver->SetBrevantData(&v, nullptr), -4);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error nr: 62458 Couldn't write user values"), std::string::npos);
}
} // namespace
