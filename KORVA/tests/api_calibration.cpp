// The maintenance operations of the live view, the calibration scans and results, the reference lines, the
// calibration jobs, the geometric correction data and the SCU's reference records: their states, the state
// changes, the stored job arguments and the errors they answer.
#include "support/JobFixture.h"

#include <ParamName.h>

#include <korvabase/ApiException.h>

#include <algorithm>
#include <functional>

using namespace korva;
using namespace korva_test;

namespace
{
DWORD Word(ERROR_CLASS errorClass, KORVA_ERROR code)
{
    return MakeErrorWord(errorClass, code);
}

// Compared as a whole word, so the right code with the wrong class also fails a test.
const DWORD kWrongState = Word(ECL_RECOVERABLE, NOT_PERMISSIBLE_IN_STATE);
const DWORD kNoScanner = Word(ECL_NOT_RECOVERABLE, SCANNER_NOT_PRESENT);

class CalibrationOps : public CJobFixture
{
protected:
    // Calls go through the interface, while state and stored arguments are read from the api
    // object behind it. That object belongs to the base fixture and so exists before this
    // reference is bound.
    IMaintenance& m = api;
    IMG img{};
    size_t bytes = 0;
    CALC_REF_PARAM par{};

    // Matches the whole recorded text. Where the fake records arguments they are part of the name,
    // so ProcCalibrate2D_Shading is found only with its argument list.
    bool Called(CFakeScanner& scanner, const std::string& name)
    {
        const std::vector<std::string> names = scanner.Names();
        return std::find(names.begin(), names.end(), name) != names.end();
    }
};

// Follows one session from ready to live mode and back. A second start is refused, and a stop that
// failed can be repeated once its cause is gone.
TEST_F(CalibrationOps, LiveViewEntersAndLeavesLiveMode)
{
    CFakeScanner& scanner = AddScanner();
    EXPECT_EQ(m.StartLiveImage(img, 1), 0u);
    EXPECT_EQ(api.GetApiState(), KOV_LIVE_MODE);
    EXPECT_EQ(m.StartLiveImage(img, 1), kWrongState);

    // No frame handed out: NO_LIVE_IMAGE, also as the stored error.
    const DWORD noImage = Word(ECL_RECOVERABLE, NO_LIVE_IMAGE);
    EXPECT_EQ(m.GetLiveImage(img), noImage);
    EXPECT_EQ(api.GetErrorWord(), noImage);
    BYTE frame[4];
    img.pImg = frame;
    EXPECT_EQ(m.GetLiveImage(img), 0u);
    EXPECT_EQ(m.ReleaseLiveImage(), 0u);

    // A frame still held: the stop fails and the API stays in live mode.
    scanner.onCall = [](const std::string& name) {
        if (name == "StopLiveImage")
            throw CApiException(LIVE_BUFFER_LOCKED, ECL_NOT_RECOVERABLE, "ImageBuffer still locked");
    };
    // The exception does not reach the caller: its class and code come back as the error word and
    // its text goes to the log.
    EXPECT_EQ(m.StopLiveImage(), Word(ECL_NOT_RECOVERABLE, LIVE_BUFFER_LOCKED));
    EXPECT_EQ(api.GetApiState(), KOV_LIVE_MODE);
    EXPECT_TRUE(log.Contains("Exception in StopLiveImage: ImageBuffer still locked\n"));
    scanner.onCall = nullptr;
    EXPECT_EQ(m.StopLiveImage(), 0u);
    EXPECT_EQ(api.GetApiState(), KOV_READY);
    // Outside live mode the answer is the wrong state, not NO_LIVE_IMAGE as above.
    EXPECT_EQ(m.GetLiveImage(img), kWrongState);
}

// A missing scanner counts as released here, unlike the operations that answer it with
// SCANNER_NOT_PRESENT.
TEST_F(CalibrationOps, IsReleasedWithoutAScanner)
{
    EXPECT_TRUE(m.IsReleased());
}

struct SSetupCase
{
    const char* name;
    // Serves twice, as the name looked up among the recorded calls and as the one for which the
    // hook throws, so it must be exactly the text the fake records.
    const char* scannerCall;
    // False only for SetupScanFor2D_Shading, which leaves the API in KOV_READY.
    bool leavesScanReady;
    // Takes the fixture's objects as arguments because the table is built at namespace scope,
    // before a fixture exists.
    std::function<DWORD(IMaintenance&, IMG&, size_t&)> call;
};

// Adds only the parameter interface, since the fixture already brings in the GoogleTest base
// class.
class CalibrationSetups : public CalibrationOps, public ::testing::WithParamInterface<SSetupCase>
{
};

TEST_P(CalibrationSetups, SetUpTheScanAndMoveTheState)
{
    const SSetupCase& c = GetParam();
    // No scanner: refused, the state kept.
    EXPECT_NE(c.call(m, img, bytes), 0u);
    EXPECT_EQ(api.GetApiState(), KOV_READY);

    CFakeScanner& scanner = AddScanner();
    EXPECT_EQ(c.call(m, img, bytes), 0u);
    EXPECT_TRUE(Called(scanner, c.scannerCall));
    EXPECT_EQ(api.GetApiState(), c.leavesScanReady ? KOV_SCAN_READY : KOV_READY);

    // A failure of the scanner is logged with the operation's message and stored; the state stays.
    api.SetApiState(KOV_READY);
    // The state was put back to ready first, because the successful setup may have left
    // KOV_SCAN_READY and the check below needs a known state.
    scanner.onCall = [&](const std::string& name) {
        if (name == c.scannerCall)
            throw CApiException(INVALID_SCAN_PARAMETER, ECL_ILLEGAL_PARAMS, "bad window");
    };
    EXPECT_EQ(c.call(m, img, bytes), Word(ECL_ILLEGAL_PARAMS, INVALID_SCAN_PARAMETER));
    EXPECT_EQ(api.GetApiState(), KOV_READY);

    // The hook is still in place, so reaching the scanner would give INVALID_SCAN_PARAMETER.
    // Getting kWrongState shows that the state is tested earlier.
    api.SetApiState(KOV_INIT);
    EXPECT_EQ(c.call(m, img, bytes), kWrongState);
}

const SSetupCase kSetups[] = {
    {"BlackRef", "SetupBrefScan", true,
     [](IMaintenance& m, IMG& img, size_t& bytes) { return m.SetupScanForBlackRef(1, 2, 3, bytes, img, 0); }},
    {"ShadingRef", "SetupWrefScan", true,
     [](IMaintenance& m, IMG& img, size_t& bytes) { return m.SetupScanForShadingRef(1, 2, 3, 0, 0, bytes, img, 0); }},
    {"GeoRef", "SetupGeoRefScan", true,
     [](IMaintenance& m, IMG& img, size_t& bytes) { return m.SetupScanForGeoRef(img, bytes); }},
    {"AreaShading", "SetupScanFor2D_Shading", false,
     [](IMaintenance& m, IMG& img, size_t& bytes) { return m.SetupScanFor2D_Shading(img, bytes, 1.0f); }},
};
// Each row becomes a test of its own, and GoogleTest needs a unique name for each, which CaseName
// has to supply.
INSTANTIATE_TEST_SUITE_P(Scans, CalibrationSetups, ::testing::ValuesIn(kSetups), korvatest::CaseName());

// The return value 0 does not yet mean that the job has ended. The wait is an ASSERT because
// Ends()[0] must not be read from an empty list.
TEST_F(CalibrationOps, PositionScanSetUpNormalisesTheScanMotor)
{
    CFakeScanner& scanner = AddScanner();
    EXPECT_EQ(m.aSetupScanForCalPosition(img, bytes), 0u);
    ASSERT_TRUE(completion.WaitForEnds(1));
    EXPECT_EQ(completion.Ends()[0].job, PROC_NORMALIZE_SCAN_MOTOR);
    EXPECT_TRUE(Called(scanner, "SetupPosScan"));
    EXPECT_TRUE(Called(scanner, "NormalizeScanMotorPos"));
    EXPECT_EQ(api.GetApiState(), KOV_SCAN_READY);
}

// Only the scanner counts for these calls: without one, four different states give the same error,
// and with one both calibrations work even in KOV_UNINIT.
TEST_F(CalibrationOps, ReferenceLinesNeedAScannerInEveryState)
{
    for (KORVA_STATUS state : {KOV_UNINIT, KOV_INIT, KOV_READY, KOV_LIVE_MODE})
    {
        api.SetApiState(state);
        DWORD length = 7;
        BYTE buffer[8];
        EXPECT_EQ(m.CalibrateBlack(img, 0, par, 0), kNoScanner);
        EXPECT_EQ(m.CombineBlackReference(img, par, 0, 0), kNoScanner);
        EXPECT_EQ(m.CalibrateShading(img, 0, 200, par, 0), kNoScanner);
        EXPECT_EQ(m.GetLineOffsetData(buffer, length, sizeof buffer, 0), kNoScanner);
        EXPECT_EQ(m.GetLineShadingData(buffer, length, sizeof buffer, 0), kNoScanner);
    }
    EXPECT_TRUE(log.Contains("CalibrateShading: no Scanner active\n"));

    CFakeScanner& scanner = AddScanner();
    api.SetApiState(KOV_UNINIT);
    EXPECT_EQ(m.CalibrateBlack(img, 0, par, 0), 0u);
    EXPECT_EQ(m.CalibrateShading(img, 1, 200, par, 0), 0u);
    EXPECT_TRUE(Called(scanner, "CalibrateOffsetRef"));
    EXPECT_TRUE(Called(scanner, "CalibrateShadingRef"));
    scanner.onCall = [](const std::string& name) {
        if (name == "GetShadingRef")
            throw CApiException(NO_REFERENCE_AVAILAVLE, ECL_RECOVERABLE, "No shading reference available");
    };
    // Starts at 7 so that the 0 checked below can only have been written by the failing call.
    DWORD length = 7;
    BYTE buffer[8];
    EXPECT_EQ(m.GetLineShadingData(buffer, length, sizeof buffer, 0), Word(ECL_RECOVERABLE, NO_REFERENCE_AVAILAVLE));
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(log.Contains("Exception in GetLineShadingData: No shading reference available\n"));
}

// The jobs run one after another and WaitForEnds takes the running total, so the counts go from 1
// to 5.
TEST_F(CalibrationOps, CalibrationJobsStoreTheirArgumentsAndRun)
{
    CFakeScanner& scanner = AddScanner();
    // Easy to recognise: 321 turns up again in the recorded calls and in m_GeoCorrection, which
    // shows that the image description reached the job.
    img.width = 321;
    EXPECT_EQ(m.aCalibratePosition(7, img), 0u);
    ASSERT_TRUE(completion.WaitForEnds(1));
    const std::vector<std::string> names = scanner.Names();
    // With fewer than two names the unsigned size() - 2 below would wrap round.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "CalibratePosition(7,321,0)");
    EXPECT_EQ(names.back(), "NormalizeMotors(" + std::to_string(BOTH_MOTORS) + ")");

    // The white-level job also runs in live mode, and returns to it.
    api.SetApiState(KOV_LIVE_MODE);
    EXPECT_EQ(m.aAdjustWhiteLevel(880), 0u);
    ASSERT_TRUE(completion.WaitForEnds(2));
    EXPECT_EQ(api.m_nWhiteLevelTarget, 880);
    EXPECT_EQ(api.GetApiState(), KOV_LIVE_MODE);

    api.SetApiState(KOV_READY);
    EXPECT_EQ(m.aCalibrate2D_Shading(img, 3, 900, 5), 0u);
    ASSERT_TRUE(completion.WaitForEnds(3));
    // The scanner gets the arguments in another order: the call (img, 3, 900, 5) is recorded as
    // 321, 3, 5, 900.
    EXPECT_TRUE(Called(scanner, "ProcCalibrate2D_Shading(321,3,5,900)"));

    EXPECT_EQ(m.aCalibrateGeometricCorrection(img, 4), 0u);
    ASSERT_TRUE(completion.WaitForEnds(4));
    EXPECT_EQ(api.m_GeoCorrection.nValue, 4);
    EXPECT_EQ(api.m_GeoCorrection.img.width, 321);
    EXPECT_TRUE(Called(scanner, "ProcessGeometricCorrection"));

    EXPECT_EQ(m.aCalibrateFocus(), 0u);
    ASSERT_TRUE(completion.WaitForEnds(5));
    EXPECT_TRUE(Called(scanner, "ProcessCalibrateFocus"));
}

// Holds a job at a gate inside the scanner, so that the thread stays busy while other operations
// are tried.
TEST_F(CalibrationOps, JobsWithAnIdleCheckRefuseABusyThread)
{
    CFakeScanner& scanner = AddScanner();
    CGate gate;
    scanner.onCall = [&](const std::string& name) {
        if (name == "NormalizeScanMotorPos")
            gate.Pass();
    };
    ASSERT_TRUE(api.Start(PROC_NORMALIZE_SCAN_MOTOR));
    // Without this wait the job might not have reached the gate yet, and the checks below would
    // depend on timing.
    ASSERT_TRUE(gate.WaitEntered());
    // Set by hand, so that the refusals come from the running job and not from the state.
    api.SetApiState(KOV_READY);
    const DWORD busy = Word(ECL_RECOVERABLE, BUSY);
    EXPECT_EQ(m.aCalibratePosition(1, img), busy);
    EXPECT_EQ(m.aAdjustWhiteLevel(1), busy);
    EXPECT_EQ(m.aCalibrate2D_Shading(img, 1, 2, 3), busy);
    EXPECT_EQ(m.SetupScanFor2D_Shading(img, bytes, 1.0f), busy);
    // Without an idle check the running job gives the start error, which is not stored.
    api.SetError(DWORD(0));
    EXPECT_EQ(m.aCalibrateFocus(), DWORD(ERROR_STARTING_ASYNC_PROCESS));
    EXPECT_EQ(api.GetErrorWord(), 0u);
    // The order matters from here: the job must end before the scanner is deleted, since its
    // thread still uses the fake and the gate, and the pointer is cleared so that api does not
    // keep the address of a deleted object.
    gate.Open();
    ASSERT_TRUE(completion.WaitForEnds(1));
    api.m_pScanner = nullptr;
    delete &scanner;
    EXPECT_EQ(m.aCalibrate2D_Shading(img, 1, 2, 3), kNoScanner);
}

// Takes the data through refusal, storing, reading back and upload. The record built here has 124
// bytes: 8 + 4 for tag and version, 2 * (4 + 32) for the lists, 16 + 16 for size and dpi, 4 + 4
// for type and variant.
TEST_F(CalibrationOps, GeometricCorrectionDataIsKeptAndReadBack)
{
    AddScanner();
    CFakeScu& link = AddPrimaryScu();
    std::vector<BYTE> buffer(256, 0);
    EXPECT_EQ(m.GetGeometricCorrectionData(buffer.data(), buffer.size(), bytes),
              Word(ECL_RECOVERABLE, NO_REFERENCE_AVAILAVLE));
    EXPECT_TRUE(log.Contains("No data available\n"));

    // Five bytes are no calibration record: refused, nothing taken.
    const BYTE five[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(m.aSetGeometricCorrectionData(five, sizeof five, 1), Word(ECL_ILLEGAL_PARAMS, ERROR_IN_DATA));
    EXPECT_EQ(m.GetGeometricCorrectionData(buffer.data(), buffer.size(), bytes),
              Word(ECL_RECOVERABLE, NO_REFERENCE_AVAILAVLE));
    // A shift record of one dot in each list.
    std::vector<BYTE> record;
    // Appends field by field, so no struct padding gets into the record; the byte order is that of
    // the machine.
    const auto put = [&record](const void* v, size_t n) {
        record.insert(record.end(), static_cast<const BYTE*>(v), static_cast<const BYTE*>(v) + n);
    };
    const uint64_t tag = 0x7ED7992764916DEAull;
    const uint32_t version = 1, one = 1;
    const double item[4] = {50, 50, 0.5, 0.25}, size[2] = {100, 100}, dpi[2] = {300, 300};
    const int32_t type = 5, variant = 0;
    put(&tag, 8);
    put(&version, 4);
    for (int list = 0; list < 2; ++list)
    {
        put(&one, 4);
        put(item, sizeof item);
    }
    put(size, sizeof size);
    put(dpi, sizeof dpi);
    put(&type, 4);
    put(&variant, 4);
    const BYTE* data = record.data();
    const size_t n = record.size();
    EXPECT_EQ(m.aSetGeometricCorrectionData(data, n, 0), 0u);
    // With 0 as the last argument the data is kept but not uploaded. The test below compares only
    // the start of each name, because the arguments follow it.
    const std::vector<std::string> before = link.Names();
    EXPECT_TRUE(std::none_of(before.begin(), before.end(),
                             [](const std::string& n) { return n.rfind("DownloadBinaryData", 0) == 0; }));

    // One byte short: the needed size is reported.
    EXPECT_EQ(m.GetGeometricCorrectionData(buffer.data(), n - 1, bytes),
              Word(ECL_RECOVERABLE, MEM_SPACE_NOT_SUFFICIENT));
    // A buffer of 123 bytes is answered with 124, so a caller can ask again with the right size.
    EXPECT_EQ(bytes, n);
    ASSERT_GE(buffer.size(), n);
    EXPECT_EQ(m.GetGeometricCorrectionData(buffer.data(), n, bytes), 0u);
    EXPECT_TRUE(std::equal(data, data + n, buffer.begin()));

    // With the upload, job 20 writes the caller's bytes into flash space 2.
    EXPECT_EQ(m.aSetGeometricCorrectionData(data, n, 1), 0u);
    ASSERT_TRUE(completion.WaitForEnds(1));
    EXPECT_EQ(completion.Ends()[0].job, PROC_SET_GEO_CAL_DATA);
    const std::vector<std::string> calls = link.Names();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "DownloadBinaryData(2," + std::to_string(n) + ")"), calls.end());
    // The same pointer, not a copy: the job hands on the caller's memory, so the buffer must stay
    // alive and unchanged until the job has ended.
    EXPECT_EQ(link.pLastData, data);

    api.SetApiState(KOV_INIT);
    EXPECT_EQ(m.GetGeometricCorrectionData(buffer.data(), n, bytes), kWrongState);
}

// The last argument picks the link. Only the primary one is added, so 0 succeeds and 1 gives
// INVALID_SCU_NUMBER.
TEST_F(CalibrationOps, ReferenceRecordsComeFromTheChosenLink)
{
    CFakeScu& link = AddPrimaryScu();
    BYTE buffer[8];
    api.SetApiState(KOV_INIT);
    EXPECT_EQ(m.GetReferenceFromSCU(buffer, sizeof buffer, bytes, 1, 2, 0), kWrongState);
    api.SetApiState(KOV_READY);
    EXPECT_EQ(m.GetReferenceFromSCU(buffer, sizeof buffer, bytes, 1, 2, 0), 0u);
    EXPECT_EQ(link.Names().back(), "UploadReferenceDataSCU");
    EXPECT_EQ(m.GetReferenceFromSCU(buffer, sizeof buffer, bytes, 1, 2, 1), Word(ECL_RECOVERABLE, INVALID_SCU_NUMBER));
    // A failed upload is answered with its word, not thrown at the caller.
    link.onCall = [](const std::string& name) {
        if (name == "UploadReferenceDataSCU")
            throw CApiException(NO_REFERENCE_AVAILAVLE, ECL_RECOVERABLE, "Space is empty");
    };
    EXPECT_EQ(m.GetReferenceFromSCU(buffer, sizeof buffer, bytes, 1, 2, 0),
              Word(ECL_RECOVERABLE, NO_REFERENCE_AVAILAVLE));
}
} // namespace
