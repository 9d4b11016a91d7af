// The driver's position calibration on the white-reference strip as the SCU emulator draws it: the stand-in API
// paints each strip scan with the emulator's own strip, seen from where the driver's stored light-barrier
// position puts the scan on the travel, so the mark the emulator places is the one the driver must find.
#include "DriverTesting.h"
#include "Painters.h"

#include "scuemu/WhiteRefStrip.h"

#include <gtest/gtest.h>

#include <memory>

using namespace korva;
using namespace drivertest;

namespace
{
constexpr double kTrueBarrierMm = 291.5; // what the stand-in holds as calibrated at the start

class EmulatorStrip : public CScanTest
{
protected:
    void SetUp() override
    {
        CScanTest::SetUp();
        OpenDriver();
        Option(PARAM_MODE, 3); // grey
        Option(PARAM_HEIGHT, 20000);
    }
    // The emulator's strip with its mark shiftMm nearer the travel's start; pages get the known pattern.
    void Prepare(double shiftMm)
    {
        auto strip = std::make_shared<const scuemu::CWhiteRefStrip>(shiftMm);
        standin::CStandin* stand = &api;
        api.SetPainter([strip, stand](BYTE* dest, size_t size, const IMG& g, const SCAN_PARAM& p) {
            if (!p.scanmode.OmitImageProcessing)
                return PaintPage(dest, size, g);
            // A stored position d above the truth puts every host position d before where it lies.
            const std::vector<double> stored = stand->StoredMotorPositions();
            const double error = stored.empty() ? 0.0 : stored.back() - kTrueBarrierMm;
            scuemu::SStripView view;
            view.pixelCount = uint32_t(g.width);
            view.channels = uint32_t(g.numColorChannels);
            view.dpiX = uint32_t(g.res_dpi);
            view.firstLineMm = scuemu::corvale::TableMmOfMicroSteps(double(
                                   scuemu::corvale::MicroStepsOfTableMm(scuemu::corvale::kPageTopMm + p.roi.top))) -
                               error;
            view.lineMm = 25.4 / g.res_dpi_vert;
            const size_t pitch = size_t(g.effLinePitch);
            for (int y = 0; y < g.height && size_t(y + 1) * pitch <= size; ++y)
                strip->RenderLine(view, uint64_t(y), 0, view.pixelCount, dest + size_t(y) * pitch);
        });
        CALIB_MACHINE_PARAM params{};
        params.CalibScanMotorPosMM = kTrueBarrierMm;
        const WORD gains[6] = {1000, 1000, 1000, 1000, 1000, 1000};
        std::copy(gains, gains + 6, params.GainInitial);
        api.SetCalibratedParams(params);
        api.SetUserData(UserBlock(1, float(kTrueBarrierMm)));
    }
};

TEST_F(EmulatorStrip, TheMarkOfAnExactCalibrationIsConfirmedWhereItIsExpected)
{
    Prepare(0.0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(Scan(), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Position of black line found at 280, expected: 280"), std::string::npos) << log;
    EXPECT_NE(log.find("Plausi check OK, position confirmed."), std::string::npos);
    EXPECT_TRUE(api.StoredMotorPositions().empty());
    EXPECT_EQ(api.CountOf("aAdjustWhiteBalance"), 1);
}

TEST_F(EmulatorStrip, AShiftedMarkMovesTheStoredPositionByTheShiftAndTheNextScanConfirmsIt)
{
    Prepare(0.5);
    const int homings = api.CountOf("aNormalizeScanMotor");
    ASSERT_EQ(Scan(), 0);
    const std::vector<double> stored = api.StoredMotorPositions();
    ASSERT_EQ(stored.size(), 1u);
    // Found a whole line from where 0.5 mm puts it: within half a line of the shift.
    EXPECT_NEAR(stored[0] - kTrueBarrierMm, 0.5, 25.4 / 300 / 2);
    EXPECT_GT(api.CountOf("aNormalizeScanMotor"), homings) << "re-homed with the new position";
    EXPECT_EQ(api.CountOf("aAdjustWhiteBalance"), 0);

    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(api.StoredMotorPositions().size(), 1u) << "where the corrected position expects it";
    EXPECT_EQ(api.CountOf("aAdjustWhiteBalance"), 1);
}

TEST_F(EmulatorStrip, TheColourStripOfTheHighResolutionModeIsFoundToo)
{
    Option(PARAM_MODE, 6);
    Option(PARAM_RESOLUTION, 600);
    Prepare(0.0);
    ASSERT_EQ(Scan(), 0);
    EXPECT_TRUE(api.StoredMotorPositions().empty());
    EXPECT_EQ(api.CountOf("aAdjustWhiteBalance"), 1);
}
} // namespace
