// The page scan through StartScan against the stand-in API: the scan parameters, mode files, dewarp filters and
// motor currents of every option combination, the set-up's retries, the scan's time-out, the channel order and
// the brightness of the page.
#include "DriverTesting.h"
#include "Painters.h"
#include "TempFolder.h"

#include "Corvale/tiff.h"
#include "commonFunctions.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

using namespace korva;
using namespace drivertest;
using standin::Ends;
using standin::Never;
using testing::ElementsAre;

namespace
{
// Ends with a slash, so paths can be built by appending, in the same form as the ones the driver
// hands to the API.
const std::string kConfig = commonFunctions::ProgramFolder() + "/";

// Fixture for scans of small pattern pages with the white reference switched off, so the recorded
// scan parameters and aScan calls belong to page scans and can be counted exactly.
class PageScan : public CScanTest
{
protected:
    void SetUp() override
    {
        CScanTest::SetUp();
        // Comes before OpenDriver so that the painter and the calibrated values are in place when
        // the driver makes its first calls to the API.
        Prepare();
        OpenDriver();
        Option(PARAM_WHITE_REFERENCE, 0);
        Option(PARAM_HEIGHT, 20000); // 20 mm: small pages
    }
    // The stand-in's scanner: strips and pattern pages, calibrated initial gains.
    void Prepare()
    {
        api.SetPainter(StripAndPage(SStrip{}));
        CALIB_MACHINE_PARAM params{};
        // The gains must not be all zero: the driver leaves the scanner's gains alone then, and
        // the tests that count GainsSet would see none.
        const WORD gains[6] = {1000, 1001, 1002, 1003, 1004, 1005};
        std::copy(gains, gains + 6, params.GainInitial);
        api.SetCalibratedParams(params);
    }
};

// The scan parameters of the option record, as the set-up's table gives them.
struct SOptions
{
    // The values are those of the option record: mode 6 is colour and 3 grey, quality and glass
    // are 0 or 1. Brightness and gamma are steps that Expected turns into the scanner's factors,
    // for example gamma 5, 10 and 20 into 1.7, 2.2 and 3.2.
    int mode, resolution, average, quality, glass, brightness, gamma;
};

// Works the parameters out a second time, apart from the driver, for comparison by ExpectParams.
// Fields not set here stay zero, and that zero is expected too. It covers just the values the
// combination test loops over; another brightness or gamma would silently count as neutral.
SCAN_PARAM Expected(const SOptions& o)
{
    const bool grey = o.mode != 6;
    // High quality or neutral brightness selects the area shading and turns brightness tracing
    // off. Speed mode with a changed brightness does the opposite, with tracing mode 3 on the
    // glass plate and 4 without it.
    const bool twoD = o.quality || o.brightness == 0;
    SCAN_PARAM p{};
    p.roi.top = 0.0f;
    // The option's 20000 is in thousandths of a millimetre, the region of interest in millimetres.
    p.roi.bottom = 20.0f;
    p.roi.right = 457.2f;
    p.usm = {800, 6, 2};
    auto& m = p.scanmode;
    m.OutputResolutionCcdDir = m.OutputResolutionScanDir = m.ScanResolutionCcdDir = float(o.resolution);
    m.ScanResolutionScanDir = float(o.resolution);
    // Without quality or averaging the scan direction is read at two thirds of the resolution, but
    // not below 300 for grey. At 600 dpi both give 400; at 300 dpi colour gives 200 and grey stays
    // at 300.
    if (!o.quality && o.average < 2)
        m.ScanResolutionScanDir = float(grey ? std::max(300, 2 * o.resolution / 3) : 2 * o.resolution / 3);
    m.BitsPerChannel = 8;
    m.ChannelCount = grey ? 1 : 3;
    m.AverageMode = o.average;
    m.HorReductionMode = 1;
    // The reference number is a sum of 1 for 600 dpi, 2 for grey and 4 for the glass plate: grey
    // 600 dpi on glass is 7. The offset reference does not depend on the glass, so it is 3 for the
    // same scan.
    m.ShadingReferenceNr = (grey ? 2 : 0) + (o.resolution == 600 ? 1 : 0) + (o.glass ? 4 : 0);
    m.OffsetReferenceNr = (grey ? 2 : 0) + (o.resolution == 600 ? 1 : 0);
    m.WhiteRefPosNr = o.resolution == 600 ? 1 : 0;
    m.StepMode = 3;
    m.IntegrationTime = grey ? 250.0f : 450.0f;
    m.Brightness = o.brightness == -15 ? 0.5f : o.brightness == 15 ? 1.99f : 1.0f;
    m.Gamma = o.gamma == 20 ? 3.2f : o.gamma == 5 ? 1.7f : 2.2f;
    m.UseBlackReferenz = m.UseLineShadingCorrection = TRUE;
    m.BrightnessTracingMode = twoD ? 0 : (o.glass ? 3 : 4);
    // Uses ShadingReferenceNr and so must follow its assignment. Area shading counts from 1, since
    // 0 means off: reference 7 becomes mode 8.
    m.AreaShadingMode = twoD ? m.ShadingReferenceNr + 1 : 0;
    m.Use3DFingerRemovalSide = o.glass ? FALSE : TRUE; // finger removal is on by default
    m.ColorConversionMode = 2;
    m.ReturnMode = 1;
    return p;
}

// Compares what the API received with Expected, field by field. A memcmp would also compare
// padding and report no more than that something differs.
void ExpectParams(const SCAN_PARAM& got, const SCAN_PARAM& want)
{
    EXPECT_FLOAT_EQ(got.roi.top, want.roi.top);
    EXPECT_FLOAT_EQ(got.roi.bottom, want.roi.bottom);
    EXPECT_FLOAT_EQ(got.roi.left, want.roi.left);
    EXPECT_FLOAT_EQ(got.roi.right, want.roi.right);
    EXPECT_EQ(got.usm.Strength, want.usm.Strength);
    EXPECT_EQ(got.usm.Threshold, want.usm.Threshold);
    EXPECT_EQ(got.usm.Radius, want.usm.Radius);
    const auto &g = got.scanmode, &w = want.scanmode;
    EXPECT_EQ(g.OutputResolutionCcdDir, w.OutputResolutionCcdDir);
    EXPECT_EQ(g.OutputResolutionScanDir, w.OutputResolutionScanDir);
    EXPECT_EQ(g.ScanResolutionCcdDir, w.ScanResolutionCcdDir);
    EXPECT_EQ(g.ScanResolutionScanDir, w.ScanResolutionScanDir);
    EXPECT_FLOAT_EQ(g.Brightness, w.Brightness);
    EXPECT_FLOAT_EQ(g.Gamma, w.Gamma);
    EXPECT_EQ(g.IntegrationTime, w.IntegrationTime);
    // The page scan hands over no calibration file, so the pointer is checked against null and not
    // against want.
    EXPECT_EQ(g.CalFile, nullptr);
    // Every integer and flag field from BitsPerChannel on, in one comparison each.
    const int SCAN_PARAM::SCANMODE::*ints[] = {
        &SCAN_PARAM::SCANMODE::BitsPerChannel,
        &SCAN_PARAM::SCANMODE::ChannelCount,
        &SCAN_PARAM::SCANMODE::AverageMode,
        &SCAN_PARAM::SCANMODE::HorReductionMode,
        &SCAN_PARAM::SCANMODE::ShadingReferenceNr,
        &SCAN_PARAM::SCANMODE::OffsetReferenceNr,
        &SCAN_PARAM::SCANMODE::WhiteRefPosNr,
        &SCAN_PARAM::SCANMODE::StepMode,
        &SCAN_PARAM::SCANMODE::UseBlackReferenz,
        &SCAN_PARAM::SCANMODE::UseLineShadingCorrection,
        &SCAN_PARAM::SCANMODE::BrightnessTracingMode,
        &SCAN_PARAM::SCANMODE::UseDestagLineshift,
        &SCAN_PARAM::SCANMODE::UseColourAberrationCorrection,
        &SCAN_PARAM::SCANMODE::Use3DBook,
        &SCAN_PARAM::SCANMODE::Use3DFingerRemovalSide,
        &SCAN_PARAM::SCANMODE::Use3DFingerRemovalBottom,
        &SCAN_PARAM::SCANMODE::CalMode3DBook,
        &SCAN_PARAM::SCANMODE::UseFolvexPlus,
        &SCAN_PARAM::SCANMODE::UseUnsharpMask,
        &SCAN_PARAM::SCANMODE::UseFilterDewarping,
        &SCAN_PARAM::SCANMODE::OmitFocusTracing,
        &SCAN_PARAM::SCANMODE::ShowWhiteRefBorder,
        &SCAN_PARAM::SCANMODE::ReturnMode,
        &SCAN_PARAM::SCANMODE::OmitImageProcessing,
        &SCAN_PARAM::SCANMODE::OmitScanMotion,
        &SCAN_PARAM::SCANMODE::nTestImage,
        &SCAN_PARAM::SCANMODE::AreaShadingMode,
        &SCAN_PARAM::SCANMODE::ColorConversionMode,
        &SCAN_PARAM::SCANMODE::UseGreylevelRedistribution,
        &SCAN_PARAM::SCANMODE::Use3DShadingMode,
    };
    // The message gives the position in the list above, counted from 0: field 4 is
    // ShadingReferenceNr. A field added to SCANMODE is not compared until it is added to that
    // list.
    for (size_t i = 0; i < sizeof ints / sizeof *ints; ++i)
        EXPECT_EQ(g.*ints[i], w.*ints[i]) << "integer field " << i;
}

// Each combination in a fresh driver, so its first scan switches from the colour 300 dpi mode the API starts in.
TEST_F(PageScan, EveryOptionCombinationAgainstTheSetUpTable)
{
    // Closes the driver opened by SetUp, since each combination below opens and closes its own.
    Close();
    int cases = 0;
    for (int mode : {6, 3})
        for (int resolution : {300, 600})
            for (int average : {1, 8})
                for (int quality : {0, 1})
                    for (int glass : {0, 1})
                        for (int brightness : {-15, 0, 15})
                            for (int gamma : {5, 10, 20})
                            {
                                const SOptions o{mode, resolution, average, quality, glass, brightness, gamma};
                                SCOPED_TRACE(testing::Message()
                                             << "mode " << mode << " dpi " << resolution << " avg " << average
                                             << " quality " << quality << " glass " << glass << " brightness "
                                             << brightness << " gamma " << gamma);
                                // Drops the records of the previous combination, so the counts
                                // below start from nothing. Prepare has to follow, before Open, as
                                // in SetUp, and the options are set again on the newly opened
                                // driver.
                                api.Reset();
                                Prepare();
                                ASSERT_EQ(Open(), 0);
                                Option(PARAM_WHITE_REFERENCE, 0);
                                Option(PARAM_HEIGHT, 20000);
                                Option(PARAM_MODE, mode);
                                Option(PARAM_RESOLUTION, resolution);
                                Option(PARAM_AVERAGE_MODE, average);
                                Option(PARAM_HIGH_QUALITY, quality);
                                Option(PARAM_GLASS_PLATE, glass);
                                Option(PARAM_BRIGHTNESS, brightness);
                                Option(PARAM_GAMMA, gamma);
                                // Opening has homed the motor and set currents for that, so the
                                // scan's own are counted from here.
                                const size_t currentsBefore = api.MotorCurrents().size();
                                ASSERT_EQ(Scan(), 0);
                                const auto params = api.ScanParams();
                                ASSERT_EQ(params.size(), 1u);
                                // params[0] is the single set-up of this scan; the size check
                                // above also shows that no retry took place.
                                ExpectParams(params[0], Expected(o));

                                const bool grey = mode == 3, hr = resolution == 600;
                                const char* files[] = {"Corvale.cfg", "Corvale_HR.cfg", "Corvale_GREY.cfg",
                                                       "Corvale_HR_GREY.cfg"};
                                // Numbers the modes as the driver's ConfigMode does: 1 colour 300
                                // dpi, 2 colour 600, 3 grey 300, 4 grey 600. The same number less
                                // one indexes files.
                                const int configMode = (grey ? 3 : 1) + (hr ? 1 : 0);
                                const auto read = api.ConfigFiles();
                                const auto filters = api.DewarpFiles();
                                if (configMode == 1)
                                {
                                    EXPECT_TRUE(read.empty());
                                    EXPECT_TRUE(filters.empty());
                                }
                                else
                                {
                                    EXPECT_THAT(read, ElementsAre(kConfig + "PARAM/" + files[configMode - 1]));
                                    if (hr)
                                    {
                                        const std::string filter = kConfig + "PARAM/OEFiltMitBiLinInt.xml";
                                        EXPECT_THAT(filters, ElementsAre(std::make_pair(filter, filter)));
                                    }
                                    else
                                        EXPECT_TRUE(filters.empty()) << "BiLin.xml is in place already";
                                }
                                // Gains are set for a new mode file or a glass plate.
                                EXPECT_EQ(api.GainsSet().size(), (configMode != 1 || glass) ? 1u : 0u);

                                // The scan's currents, after the homing's of Open.
                                const auto currents = api.MotorCurrents();
                                // The currents depend on the resolution the scan motor runs at,
                                // not on that of the page: a speed scan at 600 dpi looks up 400.
                                const int scanDir = int(Expected(o).scanmode.ScanResolutionScanDir);
                                MOTOR_CURRENT rows[kMotorCurrentRows];
                                std::memcpy(rows, sMotorCurrents, sizeof rows);
                                // The last argument is 1 for quality or averaging, the same
                                // condition that keeps the scan direction at full resolution.
                                // Without a matching row the driver must set no currents, which
                                // the else branch below checks.
                                const int row = FindMotorCurrentRow(rows, 15000, 1, scanDir, average,
                                                                    (quality || average > 1) ? 1 : 0);
                                if (row >= 0)
                                {
                                    ASSERT_EQ(currents.size(), currentsBefore + 1);
                                    EXPECT_EQ(0, std::memcmp(&currents.back(), &rows[row].sMotorCurrentScan,
                                                             sizeof currents.back()));
                                }
                                else
                                    EXPECT_EQ(currents.size(), currentsBefore);

                                EXPECT_EQ(page.ColChannelUsage, CCH_RGB);
                                EXPECT_EQ(page.numColorChannels, grey ? 1 : 3);
                                ASSERT_EQ(Close(), 0);
                                ++cases;
                            }
    // Five options with two values and two with three: 32 * 9 = 288. The count fails if a value is
    // dropped from a loop.
    EXPECT_EQ(cases, 288);
}

// Four scans in one driver. The first finds its mode loaded and changes nothing; the glass plate
// sets gains without a file; 600 dpi loads one file and sets gains; the repeat adds neither. That
// leaves one file and two sets of gains.
TEST_F(PageScan, ModeFilesSwitchOnlyOnAChangeAndGlassAloneResetsTheGains)
{
    ASSERT_EQ(Scan(), 0);
    EXPECT_TRUE(api.ConfigFiles().empty());
    EXPECT_TRUE(api.GainsSet().empty());
    Option(PARAM_GLASS_PLATE, 1);
    ASSERT_EQ(Scan(), 0);
    EXPECT_TRUE(api.ConfigFiles().empty()) << "no file for the glass plate";
    EXPECT_EQ(api.GainsSet().size(), 1u);
    Option(PARAM_RESOLUTION, 600);
    ASSERT_EQ(Scan(), 0);
    ASSERT_EQ(Scan(), 0);
    EXPECT_THAT(api.ConfigFiles(), ElementsAre(kConfig + "PARAM/Corvale_HR.cfg"));
    EXPECT_EQ(api.GainsSet().size(), 2u);
}

TEST_F(PageScan, InitialGainsOfTheModeAndGlassPlate)
{
    CALIB_MACHINE_PARAM params{};
    const WORD set7[6] = {700, 701, 702, 703, 704, 705};
    std::copy(set7, set7 + 6, params.GainInitial_Set7); // grey 300 dpi (3) with glass (+4)
    const WORD fallback[6] = {900, 901, 902, 903, 904, 905};
    std::copy(fallback, fallback + 6, params.GainInitial);
    // Done after the driver was opened, so the gains must be fetched at the scan and not
    // remembered from the opening.
    api.SetCalibratedParams(params);
    Option(PARAM_MODE, 3);
    Option(PARAM_GLASS_PLATE, 1);
    ASSERT_EQ(Scan(), 0);
    ASSERT_EQ(api.GainsSet().size(), 1u);
    EXPECT_TRUE(std::equal(set7, set7 + 6, api.GainsSet()[0].GainValuesSCU));
    // Set 3 is empty: GainInitial stands in.
    Option(PARAM_GLASS_PLATE, 0);
    ASSERT_EQ(Scan(), 0);
    ASSERT_EQ(api.GainsSet().size(), 2u);
    EXPECT_TRUE(std::equal(fallback, fallback + 6, api.GainsSet()[1].GainValuesSCU));
    // All zero: the gains are left alone.
    api.SetCalibratedParams(CALIB_MACHINE_PARAM{});
    // A change of the glass plate would normally set gains, so the count staying at 2 comes from
    // the zero values alone.
    Option(PARAM_GLASS_PLATE, 1);
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(api.GainsSet().size(), 2u);
}

TEST_F(PageScan, FilterNamesAreCutAtEitherSeparator)
{
    // The driver replaces the file name and keeps the folder the API reports, so it must find the
    // last separator in a Windows path as well as in one with slashes.
    api.SetDewarpFilterFiles("C:\\filters\\BiLin.xml", "C:\\filters\\BiLin.xml");
    Option(PARAM_RESOLUTION, 600);
    ASSERT_EQ(Scan(), 0);
    EXPECT_THAT(api.DewarpFiles(), ElementsAre(std::make_pair(std::string("C:\\filters\\OEFiltMitBiLinInt.xml"),
                                                              std::string("C:\\filters\\OEFiltMitBiLinInt.xml"))));
    // An empty path leaves the mode unloaded, so the next scan reads the file again.
    api.SetDewarpFilterFiles("", "");
    Option(PARAM_MODE, 3);
    testing::internal::CaptureStderr();
    ASSERT_EQ(Scan(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Couldn't find begin of file name of dewarp filter file"), std::string::npos);
    // The scan itself went through, but the mode stays at 2 because the filter could not be set.
    // That makes the next scan try mode 4 once more.
    EXPECT_EQ(driver->ConfigMode(), 2);
    api.SetDewarpFilterFiles("/x/OEFiltMitBiLinInt.xml", "/x/OEFiltMitBiLinInt.xml");
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(driver->ConfigMode(), 4);
    // One file for colour 600 dpi, then the grey one twice: once with the empty filter path and
    // once more after the path was restored.
    EXPECT_EQ(api.ConfigFiles().size(), 3u);
}

TEST_F(PageScan, AModeFileThatCannotBeOpenedIsTriedAgain)
{
    korvatest::CTempFolder program("corvale-program");
    std::filesystem::create_directory(program.Path() / "PARAM");
    // The argument is a program path: its last part is cut off and the folder that remains is
    // where PARAM is looked for. The mode file is left out on purpose at first.
    ASSERT_TRUE(driver->initDirectories((program.Path() / "prog").string()));
    Option(PARAM_MODE, 3);
    testing::internal::CaptureStderr();
    // A missing mode file does not fail the scan. It is logged, and the mode number stays at 1 so
    // that the next scan tries again.
    ASSERT_EQ(Scan(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Couldn't open config file " + program.Folder() + "PARAM/Corvale_GREY.cfg"), std::string::npos);
    EXPECT_EQ(driver->ConfigMode(), 1);
    std::ofstream(program.Path() / "PARAM" / "Corvale_GREY.cfg") << "<<<VRNQ_INIFILE>>>\n";
    ASSERT_EQ(Scan(), 0);
    EXPECT_THAT(api.ConfigFiles(), ElementsAre(program.Folder() + "PARAM/Corvale_GREY.cfg"));
    EXPECT_EQ(driver->ConfigMode(), 3);
}

TEST_F(PageScan, SetUpRetriesOnCommunicationErrorsAndMissingReferences)
{
    // Three communication errors are followed by a success, so the set-up takes four calls, the
    // most it makes on one connection.
    api.QueueResults("SetScanParameter", {0x03000003, 0x04000003, 0x03000003});
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(api.ScanParams().size(), 4u);

    // Four calls that cannot reach the SCU: the driver connects anew and sets up once more, then gives up.
    api.QueueResults("SetScanParameter",
                     {0x03000003, 0x04000003, 0x03000003, 0x03000003, 0x03000003, 0x03000003, 0x03000003, 0x03000003});
    // Of the eight errors queued above, four use up the first connection and four the second. With
    // the four calls of the scan before, that makes the 12 counted below.
    const int inits = api.CountOf("InitApi");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Scan(), -3);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error nr: 62430 Couldn't set scan parameter"), std::string::npos);
    EXPECT_NE(err.find("The scanner connection was lost: connecting again"), std::string::npos);
    EXPECT_EQ(api.CountOf("InitApi"), inits + 1);
    EXPECT_EQ(page.pImg, nullptr);
    EXPECT_EQ(api.ScanParams().size(), 12u);
    EXPECT_EQ(api.CountOf("aScan"), 1) << "nothing is scanned after a refused set-up";

    // The first word says that the black reference is missing, the second the line shading. Each
    // retry leaves out one more correction and keeps out the one dropped before, so the calls at
    // 12, 13 and 14 go from both to one to none.
    api.QueueResults("SetScanParameter", {0x05000026, 0x05000027});
    ASSERT_EQ(Scan(), 0);
    const auto params = api.ScanParams();
    ASSERT_EQ(params.size(), 15u);
    EXPECT_TRUE(params[12].scanmode.UseBlackReferenz && params[12].scanmode.UseLineShadingCorrection);
    EXPECT_FALSE(params[13].scanmode.UseBlackReferenz);
    EXPECT_TRUE(params[13].scanmode.UseLineShadingCorrection);
    EXPECT_FALSE(params[14].scanmode.UseBlackReferenz || params[14].scanmode.UseLineShadingCorrection);
}

// The page scan on a new connection after the SCU was lost: what the caller is told, and how long it waits.
std::atomic<int> g_finished{0};
// Called from the API's thread, hence the atomic counter. It counts how often the caller is told
// that the scan motion has ended.
int OnFinished()
{
    ++g_finished;
    return 0;
}
// Does nothing, but SetCallbacks returns -1 when one of the three pointers is missing, so it has
// to be passed.
int OnProgress(int)
{
    return 0;
}
int OnError(int)
{
    return 0;
}

constexpr DWORD kCommError = 0x03000003;    // ECL_RECOVERABLE | SCU_COMM_ERROR
constexpr DWORD kDisconnected = 0x03000017; // ECL_RECOVERABLE | DEVICE_DISCONNECT

// Counts the matches of what in text. The search goes on one character behind the last match, so
// overlapping ones count too; the log lines searched for do not overlap.
size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// PageScan with the caller's callbacks registered, for the scans that lose the connection and go
// on with a new one.
class ScanOnANewConnection : public PageScan
{
protected:
    void SetUp() override
    {
        PageScan::SetUp();
        g_finished = 0;
        ASSERT_EQ(SetCallbacks(OnFinished, OnProgress, OnError), 0);
    }
};

// A try of connecting again that fails reports its link lost. Once a later try has connected, that report is
// stale: a set-up the scanner then refuses fails the scan, with no further connection and no scan.
TEST_F(ScanOnANewConnection, AFailedTryDoesNotMakeTheScanConnectAndScanOnceMore)
{
    // The first four words use up the tries of the set-up and make the driver connect again. The
    // fifth meets the set-up on the new connection; it is no communication error, so it must end
    // the scan.
    api.QueueResults("SetScanParameter", {kCommError, kCommError, kCommError, kCommError, 0x0200000E});
    api.QueueScripts(PROC_INIT_SCANNER, {Ends(PROC_INIT_SCANNER, kCommError)});
    const int inits = api.CountOf("InitApi");
    // -3 stands for a set-up that failed. A scanner that could not be connected at all gives -1
    // instead, as the budget test below expects.
    EXPECT_EQ(Scan(), -3);
    EXPECT_EQ(api.CountOf("InitApi"), inits + 2) << "one try failed, the next connected";
    EXPECT_EQ(api.CountOf("aScan"), 0);
    EXPECT_EQ(page.pImg, nullptr);
}

// The caller hears of the end of the page's scan motion once per StartScan: not again for each scan on a new
// connection, nor for the white-reference strip's scans of the set-up.
TEST_F(ScanOnANewConnection, TheCallerHearsOfTheEndOfTheScanMotionOncePerScan)
{
    standin::SScript lost;
    // The motion ends as usual, but the link is lost before an image arrives. Each of the two lost
    // scans and the good third one therefore reports a ScanComplete, and the caller may hear of
    // just one of the three.
    lost.events = {standin::ScanStart(), standin::ScanComplete(), standin::Complete(PROC_SCAN, kDisconnected)};
    api.QueueScripts(PROC_SCAN, {lost, lost});
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(api.CountOf("aScan"), 3) << "scanned twice more on a new connection";
    EXPECT_EQ(g_finished.load(), 1);

    Option(PARAM_WHITE_REFERENCE, 1);
    // Taken after the first part of the test, whose three scans are counted already.
    const int scans = api.CountOf("aScan");
    ASSERT_EQ(Scan(), 0);
    EXPECT_GE(api.CountOf("aScan"), scans + 2) << "the strip scanned before the page";
    EXPECT_EQ(g_finished.load(), 2);
}

// With the SCU gone, a try's wait for the scanner's start takes its 300 s, and the scan connected again up to
// three times with three tries each: 45 minutes at the Scan button. All of one scan's connecting again shares one
// budget, and a scanner that could not be connected fails the scan at once.
TEST_F(ScanOnANewConnection, ConnectingAgainEndsWithinItsBudgetAndFailsTheScan)
{
    api.QueueResults("SetScanParameter", {kCommError, kCommError, kCommError, kCommError});
    // Nine scripts that never complete, enough for three rounds of three tries. If the driver made
    // more than its budget allows, each would still run into its time-out and show on the clock.
    api.QueueScripts(PROC_INIT_SCANNER, std::vector<standin::SScript>(9, Never()));
    const int64_t before = clock.ElapsedMs();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Scan(), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    // Measured on the fixture's clock, and for the whole call: the limit holds for all tries of
    // one scan together, not for each of them.
    EXPECT_LE(clock.ElapsedMs() - before, int64_t(Corvale_Driver::kReconnectBudgetMs));
    EXPECT_EQ(Occurrences(err, "The scanner connection was lost: connecting again"), 1u) << err;
    EXPECT_NE(err.find("Error nr: 0 The scanner cannot be reached"), std::string::npos);
    EXPECT_EQ(api.CountOf("aScan"), 0);
    EXPECT_EQ(g_finished.load(), 0);
    EXPECT_EQ(page.pImg, nullptr);
}

TEST_F(PageScan, MotorNotNormalisedIsRepeatedOnceAfterAHoming)
{
    // For a scan this word sets the motor flag and no error, which lets StartScan home the motor
    // and repeat the scan. The repeat plays the default script and succeeds.
    api.QueueScripts(PROC_SCAN, {Ends(PROC_SCAN, 0x04000012)});
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(api.CountOf("aScan"), 2);
    EXPECT_EQ(api.ScanBuffers()[0], api.ScanBuffers()[1]) << "the same buffer";

    // When the repeat fails in the same way the scan gives up with -88. The motor is homed after
    // the second failure too, hence two homings more, and the next scan finds it ready.
    api.QueueScripts(PROC_SCAN, {Ends(PROC_SCAN, 0x04000012), Ends(PROC_SCAN, 0x04000012)});
    const int homings = api.CountOf("aNormalizeScanMotor");
    EXPECT_EQ(Scan(), -88);
    EXPECT_EQ(page.pImg, nullptr);
    EXPECT_EQ(api.CountOf("aNormalizeScanMotor"), homings + 2);
    ASSERT_EQ(Scan(), 0) << "the next scan works";
}

TEST_F(PageScan, RefusedOrImagelessScansFailAndTheNextWorks)
{
    api.QueueResults("aScan", {0x0300000C});
    EXPECT_EQ(Scan(), -1);
    EXPECT_EQ(page.pImg, nullptr);
    // A scan refused at its start gets no completion. If it stayed marked as running, the next
    // scan would wait for a job that does not exist.
    EXPECT_FALSE(driver->ProcessState().IsRunning(PROC_SCAN));
    api.QueueScripts(PROC_SCAN, {Ends(PROC_SCAN, 0x04000005)});
    EXPECT_EQ(Scan(), -1);
    EXPECT_EQ(page.pImg, nullptr);
    ASSERT_EQ(Scan(), 0);
    EXPECT_NE(page.pImg, nullptr);
}

// A reset whose homing fails records its error; the next scan's waits must not take it for the last scan's, nor
// may a good scan's outcome, never asked for, make them keep it.
TEST_F(PageScan, AFailedResetDoesNotFailTheNextScan)
{
    ASSERT_EQ(Scan(), 0);
    // The error of this homing is recorded after the good scan has returned, where the next scan's
    // first wait could mistake it for the outcome of that scan.
    api.QueueScripts(PROC_NORMALIZE_SCAN_MOTOR, {Ends(PROC_NORMALIZE_SCAN_MOTOR, 0x04000005)});
    ASSERT_EQ(Reset(), 0);
    api.WaitIdle();
    EXPECT_EQ(StateNow(), STATE_ERROR) << "a failed homing ends the reset in the error state";
    testing::internal::CaptureStderr();
    EXPECT_EQ(Scan(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Waiting for completion of last scan returned with error"), std::string::npos) << err;
    EXPECT_NE(page.pImg, nullptr);

    // A scan whose job ends with an error after its page still reports it to the next scan.
    standin::SScript late = standin::DefaultScript(PROC_SCAN);
    // Replaces the completion, which is the last event of the default script. The image still
    // arrives before it, so StartScan returns 0 and the error is left for the next scan, which
    // fails with -3 and thereby clears it.
    late.events.back() = standin::Complete(PROC_SCAN, 0x04000005);
    api.QueueScripts(PROC_SCAN, {late});
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(Scan(), -3);
    ASSERT_EQ(Scan(), 0) << "and once reported it is gone";
}

TEST_F(PageScan, ScanTimeOutBreaksTheJobAndFreesTheBufferOnlyOnceItEnded)
{
    // The job sends no completion, not even after SetBreak, so the driver has to give up on its
    // own time-outs.
    api.QueueScripts(PROC_SCAN, {Never()});
    testing::internal::CaptureStderr();
    EXPECT_EQ(Scan(), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error nr: 62333 Scan timeout ocurred, request reset"), std::string::npos);
    EXPECT_EQ(page.pImg, nullptr);
    // 1800 + 500 polls of 10 ms, then the wait for the broken job.
    EXPECT_THAT(clock.Timeouts(), ElementsAre(23000u, 5000u));
    const std::vector<std::string> calls = api.CallNames();
    // The order matters: the job is broken before the illumination is switched, and two switches
    // follow directly.
    const auto breakAt = std::find(calls.begin(), calls.end(), "SetBreak");
    ASSERT_NE(breakAt, calls.end());
    EXPECT_THAT(std::vector<std::string>(breakAt, breakAt + 3),
                ElementsAre("SetBreak", "SwitchIllumination", "SwitchIllumination"));
    // The job never ended: its buffer stays while the API may write it.
    BYTE* kept = api.ScanBuffers().back();
    // Writes to the buffer as the late job still could. If the driver had released it, this would
    // be a use after free, which a memory checker reports.
    std::memset(kept, 0x55, 1000);

    // Once it has ended, a scan that is broken on its time-out frees its buffer, and the next scan works.
    api.Play({standin::Complete(PROC_SCAN, 0x03000014)});
    api.WaitIdle();
    // An empty script sends nothing by itself but ends when it is broken, unlike Never(). The
    // time-outs below show it: a third wait of 23000 without another 5000 behind it.
    api.QueueScripts(PROC_SCAN, {standin::SScript{}});
    EXPECT_EQ(Scan(), -1);
    EXPECT_EQ(page.pImg, nullptr);
    EXPECT_THAT(clock.Timeouts(), ElementsAre(23000u, 5000u, 23000u));
    ASSERT_EQ(Scan(), 0);
    EXPECT_NE(page.pImg, nullptr);
}

TEST_F(PageScan, BgrPagesAreSwappedAndBrightenedInOnePass)
{
    // With high quality the scanner works at neutral brightness and the driver brightens the page
    // itself, so both changes fall to the driver. A brightness of 15 doubles a sample and stops at
    // 255: 60 becomes 120, 200 becomes 255.
    Option(PARAM_HIGH_QUALITY, 1);
    Option(PARAM_BRIGHTNESS, 15);
    ASSERT_EQ(Scan(), 0);
    ASSERT_NE(page.pImg, nullptr);
    EXPECT_EQ(page.ColChannelUsage, CCH_RGB);
    // The first and last rows and pixels are included because a loop that stops too early or runs
    // too far shows there.
    for (int y : {0, 1, page.height - 1})
        for (int x : {0, 1, 17, page.width - 1})
        {
            // Rows are effLinePitch bytes apart, which may be more than width * 3, so the offset
            // must not be computed from the width.
            const BYTE* p = page.pImg + size_t(y) * size_t(page.effLinePitch) + size_t(x) * 3;
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(p[c], std::min(255, 2 * PageSample(x, y, 2 - c))) << x << "," << y << "," << c;
        }
    // Speed mode with brightness: the scanner's own brightness, no pass of the driver; RGB stays as it came.
    api.SetChannelUsage(CCH_RGB);
    // Two things change at once: the page arrives as RGB, so channel 2 must still hold sample 2,
    // and brightness 15 must not be applied a second time by the driver.
    Option(PARAM_HIGH_QUALITY, 0);
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(page.pImg[3 * 17 + 2], PageSample(17, 0, 2));
    // A grey page flagged BGR is not swapped, and brightness -15 halves it.
    api.SetChannelUsage(CCH_BGR);
    Option(PARAM_MODE, 3);
    Option(PARAM_HIGH_QUALITY, 1);
    Option(PARAM_BRIGHTNESS, -15);
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(page.numColorChannels, 1);
    // The halving rounds down, so an odd sample such as 101 gives 50.
    EXPECT_EQ(page.pImg[17], PageSample(17, 0, 0) / 2);
}

TEST_F(PageScan, APageLargerThanItsByteCountIsRefused)
{
    // Makes the byte count reported for the image one less than its geometry needs. The driver
    // must check this before it works on the rows, since it would otherwise go past the end of the
    // buffer; the page is then dropped as a whole.
    api.SetByteCountExtra(-1);
    Option(PARAM_HIGH_QUALITY, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Scan(), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("does not fit"), std::string::npos) << err;
    EXPECT_EQ(page.pImg, nullptr);
}

TEST_F(PageScan, ProgressAndStatesOfAScan)
{
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(StateNow(), STATE_IMAGE_AVAILABLE);
    EXPECT_EQ(StateNow(), STATE_READY);
    EXPECT_EQ(page.bTopDown, TRUE);
    // A failed set-up leaves the state as it was.
    api.QueueResults("SetScanParameter", {0x04000004});
    // Unlike the communication errors this word is not retried: a single queued result is enough
    // to fail the set-up. The scan has not started by then, so the state is not moved to 2.
    EXPECT_EQ(Scan(), -3);
    EXPECT_EQ(StateNow(), STATE_READY);
    // A failed scan leaves it at 2.
    api.QueueScripts(PROC_SCAN, {Ends(PROC_SCAN, 0x04000005)});
    EXPECT_EQ(Scan(), -1);
    EXPECT_EQ(StateNow(), STATE_SCANNING);
}
} // namespace

namespace
{
TEST_F(PageScan, TheFullBedSetUpWithoutCaller)
{
    size_t bytes = 0;
    IMG geometry{};
    // Calls the set-up directly, without StartScan and the caller's options. The values below are
    // therefore its own, such as gamma 1.8 and 300 for the integration time, where the options
    // would give 2.2 and 450.
    ASSERT_EQ(driver->SetDefaultParameter(300.0f, &bytes, &geometry, true, false, true, FALSE, true), 0);
    const auto params = api.ScanParams();
    ASSERT_EQ(params.size(), 1u);
    const SCAN_PARAM& p = params[0];
    EXPECT_FLOAT_EQ(p.roi.bottom, 364.067f);
    EXPECT_FLOAT_EQ(p.roi.right, 457.2f);
    EXPECT_FLOAT_EQ(p.scanmode.Gamma, 1.8f);
    EXPECT_FLOAT_EQ(p.scanmode.Brightness, 1.0f);
    EXPECT_EQ(p.scanmode.IntegrationTime, 300.0f);
    EXPECT_FALSE(p.scanmode.UseBlackReferenz) << "virginal";
    EXPECT_EQ(p.scanmode.ShadingReferenceNr, 4) << "colour 300 dpi on the glass plate";
    // The area shading is the shading reference plus one here as well: 4 + 1 = 5.
    EXPECT_EQ(p.scanmode.AreaShadingMode, 5);
    EXPECT_TRUE(p.scanmode.OmitImageProcessing);
    // The caller allocates its buffer from this count, so it has to cover full rows with their
    // padding.
    EXPECT_EQ(bytes, size_t(geometry.effLinePitch) * size_t(geometry.height));
}

TEST_F(PageScan, TheSampleFileStandsInForAScan)
{
    korvatest::CTempFolder program("corvale-sample");
    // Points the driver at the temporary folder, where it then looks for sampleScan.tif. The last
    // part of the path is cut off, so no file named prog has to exist.
    ASSERT_TRUE(driver->initDirectories((program.Path() / "prog").string()));
    std::vector<BYTE> pixels(40 * 30 * 3, 90);
    // The pitch of 120 is 40 pixels of 3 bytes without padding. The 300 dpi differ from the option
    // below, so the test can tell which of the two the target gets: the option's 600.
    IMG sample{pixels.data(), 40, 30, 3, 3, 120, 1, 300.0f, 300.0f, CCH_RGB};
    ASSERT_EQ(CTiff::SaveTiff((program.Path() / "sampleScan.tif").c_str(), &sample, nullptr, 0, nullptr), 0);
    Option(PARAM_RESOLUTION, 600);
    IMG target{};
    ASSERT_EQ(driver->StartScanFileDummy(&target), 0);
    EXPECT_EQ(target.res_dpi, 600.0f);
    EXPECT_EQ(target.ColChannelUsage, CCH_RGB);
    // Width, height and mode are taken over from the file into the driver's parameters: the colour
    // sample gives mode 6.
    EXPECT_EQ(driver->Param().nWidth, 40);
    EXPECT_EQ(driver->Param().nHeight, 30);
    EXPECT_EQ(driver->Param().nMode, 6);
    EXPECT_EQ(StateNow(), STATE_SCANNING);
    EXPECT_EQ(driver->StartScanFileDummy(&target), 0) << "read again, the first image released";
}
} // namespace
