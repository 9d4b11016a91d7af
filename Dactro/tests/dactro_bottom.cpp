// The bottom pass: the grouping of brightness jumps, the finger tracks followed upward from the bottom edge in the
// zones left and right of the middle, and their painting, on pages with fingers drawn up from the bottom.
#include "support/dactro_support.h"

#include "ParamName.h"

#include <gtest/gtest.h>

using namespace dactroTest;
using namespace dactro;

namespace
{
const int kWidth = 2400, kHeight = 3000;
const CRect kClip(100, 100, 2300, 2900); // 220 positions, the middle at 110

struct GroupCase
{
    const char* name;
    std::vector<CPoint> runs; // (start, length)
    int edge;
    std::vector<CPoint> groups; // (first, last)
};

class DactroGroups : public ::testing::TestWithParam<GroupCase>
{
};

TEST_P(DactroGroups, SetupGruppe)
{
    const GroupCase& c = GetParam();
    TestableFinger f;
    std::vector<CPoint> groups{CPoint(-1, -1)};
    f.SetupGruppe(c.runs, groups, c.edge);
    ASSERT_EQ(groups.size(), c.groups.size());
    for (size_t i = 0; i < groups.size(); ++i)
    {
        EXPECT_EQ(groups[i].x, c.groups[i].x) << i;
        EXPECT_EQ(groups[i].y, c.groups[i].y) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DactroGroups,
    ::testing::Values(GroupCase{"StartsFortyFourApartGroup", {{50, 3}, {94, 2}}, 0, {{50, 96}}},
                      GroupCase{"StartsFortyFiveApartDoNot", {{50, 3}, {95, 2}, {99, 4}}, 0, {{95, 103}}},
                      GroupCase{"RunsOfOneAreIgnored", {{50, 3}, {60, 1}, {70, 2}}, 0, {{50, 72}}},
                      GroupCase{"LoneRunNearTheLeftEnd", {{30, 12}}, 0, {{0, 44}}},
                      GroupCase{"LoneRunTooFarFromTheLeftEnd", {{31, 12}}, 0, {}},
                      GroupCase{"LoneRunNearTheRightEnd", {{180, 3}}, 220, {{176, 220}}},
                      GroupCase{"LoneRunTooFarFromTheRightEnd", {{175, 3}}, 220, {}},
                      GroupCase{"LoneRunAtTheRightEnd", {{216, 2}}, 220, {}}),
    korvatest::CaseName());

TEST(DactroGroups, OrderTheFingerTakesTheFirstGroupAroundTheCentre)
{
    TestableFinger f;
    CPoint found(-1, -1);
    EXPECT_FALSE(f.OrderTheFinger(50, {}, found));
    EXPECT_FALSE(f.OrderTheFinger(50, {CPoint(10, 40), CPoint(60, 90)}, found));
    EXPECT_TRUE(f.OrderTheFinger(50, {CPoint(10, 40), CPoint(45, 50), CPoint(20, 80)}, found));
    EXPECT_EQ(found.x, 45);
}

// The tracks of a pass over the page, before they are painted.
std::vector<std::vector<INDEXPoints>> TracksOf(Page& page, bool left = true)
{
    TestableFinger f;
    f.m_rcClip = kClip;
    f.m_nResolution = 300;
    EF_FingerBlowUp_mm = 7;
    EF_FillReferenceSize_mm = 9;
    _pFingersLeft.clear();
    _pFingersRight.clear();
    int block = 0;
    EXPECT_EQ(f.SetUpPass(page.img, 2, block), 0);
    f.CropBorderArea_Bottom(page.img, StripStart{kClip.bottom, f.m_nBase}, 2);
    return left ? _pFingersLeft : _pFingersRight;
}

TEST(DactroBottomTracks, EntriesFromRowThreeStandTenTimes)
{
    Page page(kWidth, kHeight);
    DrawBottomFinger(page, kClip, 40, 16, 19);
    const auto tracks = TracksOf(page);
    ASSERT_EQ(tracks.size(), 1u);
    // Opened in row 2, ten entries for row 3, one for each of rows 4 .. 19.
    ASSERT_EQ(tracks[0].size(), 26u);
    // The group spans the jumps into and out of the finger, widened by 4 positions.
    EXPECT_EQ(tracks[0][0].iStart, 38 - 4);
    EXPECT_EQ(tracks[0][0].iEnd, 57 + 4);
}

TEST(DactroBottomTracks, TwoEmptyRowsStopAZone)
{
    // One bright row in the finger: the track goes on; two: it stops for good.
    for (int gap : {1, 2})
    {
        Page page(kWidth, kHeight);
        DrawBottomFinger(page, kClip, 40, 16, 25);
        page.Fill(0, kClip.bottom - 10 * 10 - 9, kWidth, kClip.bottom - 10 * (10 - gap) - 9, 200);
        const auto tracks = TracksOf(page);
        ASSERT_EQ(tracks.size(), 1u);
        // Rows 4 .. 9 (and 11 .. 25 after one bright row) add one entry each; two bright rows end it at row 8.
        EXPECT_EQ(tracks[0].size(), gap == 1 ? 10u + 6u + 15u : 10u + 5u) << gap;
    }
}

TEST(DactroBottomTracks, ZonesLeaveOutTheMiddleAndTheEnds)
{
    Page middle(kWidth, kHeight);
    DrawBottomFinger(middle, kClip, 100, 16, 19); // positions 100 .. 115 around the middle 110
    EXPECT_TRUE(TracksOf(middle, true).empty());
    EXPECT_TRUE(TracksOf(middle, false).empty());
    Page right(kWidth, kHeight);
    DrawBottomFinger(right, kClip, 160, 16, 19);
    EXPECT_TRUE(TracksOf(right, true).empty());
    EXPECT_EQ(TracksOf(right, false).size(), 1u);
    Page end(kWidth, kHeight);
    DrawBottomFinger(end, kClip, 2, 3, 19); // its jumps close at or before position 8
    EXPECT_TRUE(TracksOf(end, true).empty());
}

TEST(DactroBottom, FingersLeftAndRightArePainted)
{
    Page page(kWidth, kHeight);
    DrawBottomFinger(page, kClip, 40, 16, 19);
    DrawBottomFinger(page, kClip, 160, 12, 15);
    const std::vector<unsigned char> before = page.pixels;
    TestableFinger f;
    CRect clip = kClip;
    korvatest::CDebugCapture debug;
    EXPECT_EQ(f.RemoveFinger(page.img, Data4Finger(300, 7, 9, 80, &clip, false, true, false, false)), 1);
    EXPECT_NE(debug.Text().find(" Expected to remove Bottom Left =1 Right 1 \n"), std::string::npos) << debug.Text();
    // The painting starts 50 rows below the clip's bottom and goes up over the track.
    EXPECT_TRUE(page.LooksLikePage(500, 2705, 660, 2945));
    EXPECT_TRUE(page.LooksLikePage(1700, 2745, 1820, 2945));
    // Above the fingers nothing changed; below the painting the finger stays.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 2600 * kWidth, page.pixels.begin()));
    EXPECT_EQ(page.At(550, 2990), 60);
    EXPECT_TRUE(_pFingersLeft[0].empty()); // painted tracks are emptied
}

// A finger up over the page's bottom edge from the cover below it, in a colour scan whose cover is nought in two
// channels: the painting gives the cover back in its colour and the page in the page's, with none of the finger's
// outline left on either.
TEST(DactroBottom, TheCoverAndThePageComeBackInTheirOwnColours)
{
    Page page(kWidth, kHeight, 3, 220);
    const int cover[3] = {140, 0, 0}, paper[3] = {220, 220, 220};
    const int edge = kClip.bottom + 30; // the page's bottom edge
    for (int k = 0; k < 3; ++k)
        page.Fill(0, edge, kWidth, kHeight, cover[k], k);
    DrawBottomFinger(page, kClip, 40, 16, 19, 120);
    TestableFinger f;
    CRect clip = kClip;
    EXPECT_EQ(f.RemoveFinger(page.img, Data4Finger(300, 7, 9, 80, &clip, false, true, false, false)), 1);
    // The painted columns: the finger's (500 .. 660) widened by the track's four blocks, the blow-up and half the
    // fill size; from 50 rows below the clip's bottom up over the track.
    EXPECT_LE(page.Worst(320, edge + 2, 840, 2950, cover), 1) << "the cover";
    EXPECT_LE(page.Worst(320, 2720, 840, edge - 2, paper), 8) << "the page";
}

TEST(DactroBottom, NoFingerLeavesThePage)
{
    Page page(kWidth, kHeight);
    DrawBottomFinger(page, kClip, 100, 16, 19); // in the middle, where the fold meets the bottom
    const std::vector<unsigned char> before = page.pixels;
    TestableFinger f;
    CRect clip = kClip;
    korvatest::CDebugCapture debug;
    EXPECT_EQ(f.RemoveFinger(page.img, Data4Finger(300, 7, 9, 80, &clip, false, true, false, false)), 0);
    EXPECT_NE(debug.Text().find(" NO Finger at BOTTOM \n"), std::string::npos);
    EXPECT_EQ(page.pixels, before);
}

TEST(DactroBottom, ATrackThroughTheWholeStripIsNotPainted)
{
    Page page(kWidth, kHeight);
    DrawBottomFinger(page, kClip, 40, 16, 60);
    const std::vector<unsigned char> before = page.pixels;
    TestableFinger f;
    CRect clip = kClip;
    // Rows 3 .. 49: ten entries and 46 more, too many for a finger; the track is counted and kept.
    EXPECT_EQ(f.RemoveFinger(page.img, Data4Finger(300, 7, 9, 80, &clip, false, true, false, false)), 1);
    ASSERT_EQ(_pFingersLeft.size(), 1u);
    EXPECT_EQ(_pFingersLeft[0].size(), 56u);
    EXPECT_EQ(page.pixels, before);
}

TEST(DactroBottom, PaintingStartsBelowTheClipWhereThereIsRoom)
{
    for (int bottom : {2900, 2945})
    {
        Page page(kWidth, kHeight);
        page.Fill(560, 0, 600, kHeight, 60); // a dark bar the painting fills
        TestableFinger f;
        f.m_rcClip = CRect(100, 100, 2300, bottom);
        f.m_nResolution = 300;
        EF_FingerBlowUp_mm = 7;
        EF_FillReferenceSize_mm = 9;
        int block = 0;
        ASSERT_EQ(f.SetUpPass(page.img, 2, block), 0);
        std::vector<INDEXPoints> track{INDEXPoints(40, 50, 0)};
        EXPECT_EQ(f.ReplaceFinger_atBottom(page.img, 2, block, 0, &track, kClip.left), 1);
        const int first = bottom + 60 < kHeight ? bottom + 50 : bottom;
        EXPECT_EQ(first, bottom == 2900 ? 2950 : 2945);
        EXPECT_EQ(page.At(580, first + 1), 60) << bottom;
        EXPECT_GT(page.At(580, first), 120) << bottom;
        EXPECT_GT(page.At(580, first - 9), 120) << bottom;
        EXPECT_EQ(page.At(580, first - 10), 60) << bottom;
        // The entry was converted to image columns: position x 10 + the range's start, widened by the blow-up.
        EXPECT_EQ(track[0].iStart, 40 * 10 + 100 - 82);
        EXPECT_EQ(track[0].iEnd, 50 * 10 + 100 + 82);
    }
}

TEST(DactroBottom, FilterAllFingersChainsEntriesRowByRow)
{
    for (auto& row : SegmenetVector)
        row.clear();
    SegmenetVector[0] = {INDEXPoints(10, 20, 0)};
    SegmenetVector[1] = {INDEXPoints(30, 40, 0), INDEXPoints(12, 22, 0)};
    SegmenetVector[2] = {INDEXPoints(14, 24, 0)};
    TestableFinger f;
    std::vector<INDEXPoints> out[1];
    EXPECT_EQ(f.FilterAllFingers(out), 1);
    // Row 0's entry, the matching ones of rows 1 and 2, and four copies of the last.
    ASSERT_EQ(out[0].size(), 3u + 4u);
    EXPECT_EQ(out[0][0].iStart, 10);
    EXPECT_EQ(out[0][1].iStart, 12);
    EXPECT_EQ(out[0][2].iStart, 14);
    EXPECT_EQ(out[0][6].iEnd, 24);
    for (auto& row : SegmenetVector)
        row.clear();
    EXPECT_EQ(f.FilterAllFingers(out), 1); // nothing to chain
}
} // namespace
