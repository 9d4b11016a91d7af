// What the driver's tests share: the C entries, a fixture that resets the stand-in API and runs the driver on
// a fake clock, and small builders for the API's records.
#pragma once

#include "Corvale/scannerFunctions.h"
#include "Corvale_Driver.h"
#include "FakeClock.h"
#include "KorvaStandin.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

namespace drivertest
{
inline int StateNow()
{
    int state = -1;
    EXPECT_EQ(GetState(&state), 0);
    return state;
}

// The user-data block with a values record of this byte 2 (checksum matching unless told) and a valid
// maintenance record.
inline std::array<BYTE, 64> UserBlock(BYTE byte2, float confirmedPositionMm = 300.0f, int checksum = -1,
                                      BYTE count = 32)
{
    std::array<BYTE, 64> b{};
    USER_DATA data{};
    data.sBrevantData.nCount = count;
    data.sBrevantData.nHeightMeasurementOffset = byte2;
    data.sBrevantData.fConfirmedCalibScanMotorPos = confirmedPositionMm;
    data.sBrevantData.nChecksum = checksum >= 0 ? BYTE(checksum) : CalculateBrevantDataChecksum(&data.sBrevantData);
    data.sMaintenanceData.nCount = 32;
    data.sMaintenanceData.nMFGDate = 8;
    data.sMaintenanceData.nChecksum = CalculateMaintenanceDataChecksum(&data.sMaintenanceData);
    data.sMaintenanceData.nUlvaneBits = 0xA5A5A5A5u;
    std::memcpy(b.data(), &data, sizeof data);
    return b;
}

// Resets the stand-in before each test, closes the driver after it, and runs the driver's waits on a fake clock
// that lets the stand-in deliver everything it queued before a wait decides.
class CDriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        api.Reset();
    }
    void TearDown() override
    {
        Close();
        api.WaitIdle();
    }
    // Open with the stand-in's defaults: 0 expected.
    void OpenDriver()
    {
        ASSERT_EQ(Open(), 0);
        ASSERT_NE(driver, nullptr);
        api.WaitIdle();
    }

    standin::CStandin& api = standin::Standin();
    CFakeClock clock{[] { standin::Standin().WaitIdle(); }};
};

// With scans: options written through the C entry, and the page of the last scan (freed here).
class CScanTest : public CDriverTest
{
protected:
    void TearDown() override
    {
        std::free(page.pImg);
        page = IMG{};
        CDriverTest::TearDown();
    }
    void Option(int id, int value)
    {
        ASSERT_EQ(ControlOption(id, &value, true), 0) << id << " = " << value;
    }
    int Scan()
    {
        std::free(page.pImg);
        page = IMG{};
        const int r = StartScan(&page);
        api.WaitIdle();
        return r;
    }
    IMG page{};
};
} // namespace drivertest
