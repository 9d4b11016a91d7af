// The models' own area-shading settings of a scan: the y distance each model chooses for the scan (from the
// SCU's distance scaled to the scan resolution, or by the resolution alone on the network link and on the
// Corvale), taken from the family's table for the scan's averaging, and a start in the SCU's grid that puts the
// scan's first line where the region's edge lies: start x D + offset / g forward, start x D - offset / g
// backward (D the SCU's row distance in native lines, g scan lines to a native line), sent before the scan.
#include "support/FakeScu.h"
#include "support/TestScanner.h"

#include "models/ModelScan.h"
#include "models/ModelSupport.h"

#include <ApiOutcome.h>
#include <ParamName.h>
#include <TestLogSink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

using namespace korva;
using namespace korva_test;
using models::EModel;

namespace
{
using Words = std::vector<WORD>;

// The short tags of a command frame, in their order: (id, value).
std::vector<std::pair<WORD, WORD>> ShortTags(const std::vector<BYTE>& frame)
{
    std::vector<std::pair<WORD, WORD>> tags;
    const size_t words = frame.size() >= 12 ? (frame.size() - 12) / 2 : 0;
    const auto word = [&](size_t i) { return WORD(frame[10 + 2 * i] | frame[11 + 2 * i] << 8); };
    for (size_t i = 0; i + 1 < words; i += 2)
    {
        EXPECT_EQ(word(i) >> 13, 2) << "only short tags";
        tags.emplace_back(WORD(word(i) & 0x1FFF), word(i + 1));
    }
    return tags;
}

struct AREA_CASE
{
    const char* name;
    EModel model;
    DWORD type;    // the scanner type of the settings (and the scanner id)
    bool network;  // the link is the network link
    double native; // NATIVE_SCANNER_RESOLUTION
    float scanDpi;
    int average;
    WORD gridY; // the distance the SCU reports, native lines
    int backward;
    float edge;     // the region's top (forward) or bottom (backward), mm
    double base;    // the resolution the SCU's distance is scaled from
    WORD distanceY; // what the model tells the SCU for the scan
};

class ModelAreaShading : public ::testing::TestWithParam<AREA_CASE>
{
protected:
    void SetUp() override
    {
        const AREA_CASE& c = GetParam();
        api.m_pPrimaryScu = link;
        api.m_nSimFamily = c.network ? 0 : int(c.type / 1000);
        api.m_Settings.m_ScannerType = c.type;
        api.m_Settings.m_Param.NATIVE_SCANNER_RESOLUTION = c.native;
        scanner = std::make_unique<CTestScanner>(&api, int(c.type));
        SCAN_PARAM::SCANMODE& m = scanner->m_ScanParam.scanmode;
        m.AreaShadingMode = 1;
        m.ScanResolutionScanDir = c.scanDpi;
        m.AverageMode = c.average;
        scanner->m_DatapointDistance_X = 242;
        scanner->m_DatapointDistance_Y = c.gridY;
        scanner->m_ScanParam.roi = {c.backward ? 5.0f : c.edge, c.backward ? c.edge : 420.0f, 0.0f, 100.0f};
    }

    CTestLogSink log;
    CScuControl api;
    CFakeScu* link = new CFakeScu; // the API core's
    std::unique_ptr<CTestScanner> scanner;
};

TEST_P(ModelAreaShading, TellsTheScuTheScansDistanceAndWhereItStartsInTheGrid)
{
    const AREA_CASE& c = GetParam();
    models::ApplyAreaShading(*scanner, c.model, c.backward);
    const auto frames = link->Frames();
    ASSERT_EQ(frames.size(), 1u);
    const std::vector<BYTE>& frame = frames[0].bytes;
    EXPECT_EQ(frame[1], 'B');
    EXPECT_EQ(frame[0], 'X');
    const auto tags = ShortTags(frame);
    ASSERT_EQ(tags.size(), 4u);
    // In this order: x distance, y distance, start point, start offset.
    EXPECT_EQ(tags[0], std::make_pair(WORD(74), WORD(242)));
    EXPECT_EQ(tags[1], std::make_pair(WORD(77), c.distanceY));
    EXPECT_EQ(tags[2].first, 75);
    EXPECT_EQ(tags[3].first, 76);
    const double start = tags[2].second, offset = tags[3].second;
    EXPECT_LE(start, 31.0);

    const double g = c.scanDpi / c.base * c.average;
    const double p = std::floor(c.edge * c.native / 25.4);
    const double named = c.backward ? start * c.gridY - offset / g : start * c.gridY + offset / g;
    EXPECT_NEAR(named, p, 1.0 / g) << "start " << start << " offset " << offset;
    EXPECT_LT(offset / g, double(c.gridY));
}

INSTANTIATE_TEST_SUITE_P(
    Scans, ModelAreaShading,
    ::testing::Values(
        // The Brisko off the network: the SCU's 175 lines at 600 dpi native, scanned at 600: 175.
        AREA_CASE{"BriskoScaled", EModel::Brisko, 12000, false, 600, 600.0f, 1, 175, 0, 47.3f, 600, 175},
        // Its A1 types scale from 300 dpi: the same 175 lines are 350 scan lines, twice that averaged by 2.
        AREA_CASE{"BriskoA1ScaledFrom300", EModel::Brisko, 12100, false, 600, 600.0f, 2, 175, 0, 47.3f, 300, 700},
        // On the network the resolution chooses: 600 dpi the 756 row, averaged by 2.
        AREA_CASE{"BriskoNetwork", EModel::Brisko, 12000, true, 600, 600.0f, 2, 175, 1, 200.0f, 600, 1512},
        AREA_CASE{"BriskoNetworkOther", EModel::Brisko, 12000, true, 300, 400.0f, 1, 244, 0, 12.5f, 300, 488},
        // The Corvale always by the resolution: 600 gives 567, 200 gives 189, anything else 284.
        AREA_CASE{"Corvale600", EModel::Corvale, 15000, false, 300, 600.0f, 2, 142, 0, 80.0f, 300, 1134},
        AREA_CASE{"Corvale200", EModel::Corvale, 15000, true, 300, 200.0f, 1, 142, 1, 250.0f, 300, 189},
        AREA_CASE{"Corvale300Averaged", EModel::Corvale, 15000, false, 300, 300.0f, 4, 142, 0, 33.3f, 300, 1134},
        AREA_CASE{"CorvaleAbove600", EModel::Corvale, 15000, false, 300, 1200.0f, 1, 142, 0, 5.0f, 300, 284},
        // The Dravik as the Brisko, without its A1 types.
        AREA_CASE{"DravikScaled", EModel::Dravik, 16000, false, 300, 600.0f, 1, 244, 0, 140.0f, 300, 488},
        AREA_CASE{"DravikNetwork", EModel::Dravik, 16000, true, 300, 300.0f, 8, 244, 1, 180.0f, 300, 3024}),
    korvatest::CaseName());

class ModelAreaShadingRefusals : public ModelAreaShading
{
};

TEST_P(ModelAreaShadingRefusals, AnEdgeBeyondTheGridAndDistancesTheGridHasNot)
{
    const AREA_CASE& c = GetParam();
    // Backward from 420 mm: beyond 31 rows, the last row with no offset.
    scanner->m_ScanParam.roi = {5.0f, 420.0f, 0.0f, 100.0f};
    models::ApplyAreaShading(*scanner, c.model, 1);
    auto tags = ShortTags(link->Frames().back().bytes);
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_EQ(tags[2].second, 31);
    EXPECT_EQ(tags[3].second, 0);

    // An x distance the grid has not: refused, nothing sent.
    const size_t sent = link->Frames().size();
    scanner->m_DatapointDistance_X = 174;
    const auto o = korvatest::CatchApi([&] { models::ApplyAreaShading(*scanner, c.model, 0); });
    EXPECT_EQ(o.word, unsigned(ECL_RECOVERABLE | PARAMETER_OUT_OF_RANGE));
    EXPECT_EQ(o.text, "Hardware does not supply the datapoint distance x:174 y:" + std::to_string(c.distanceY));
    // Without area shading, or without the SCU's distances, nothing is sent.
    scanner->m_DatapointDistance_X = 242;
    scanner->m_ScanParam.scanmode.AreaShadingMode = 0;
    models::ApplyAreaShading(*scanner, c.model, 0);
    EXPECT_TRUE(log.Contains("Areashading disabled\n"));
    scanner->m_ScanParam.scanmode.AreaShadingMode = 1;
    scanner->m_DatapointDistance_Y = 0xFFFF;
    models::ApplyAreaShading(*scanner, c.model, 0);
    EXPECT_TRUE(log.Contains("Not datapoint distance from SCU \n"));
    EXPECT_EQ(link->Frames().size(), sent);
}

INSTANTIATE_TEST_SUITE_P(
    Models, ModelAreaShadingRefusals,
    ::testing::Values(AREA_CASE{"Brisko", EModel::Brisko, 12000, false, 600, 600.0f, 1, 175, 0, 0, 600, 175},
                      AREA_CASE{"Corvale", EModel::Corvale, 15000, false, 300, 300.0f, 1, 142, 0, 0, 300, 284},
                      AREA_CASE{"Dravik", EModel::Dravik, 16000, true, 300, 300.0f, 1, 142, 0, 0, 300, 378}),
    korvatest::CaseName());
} // namespace
