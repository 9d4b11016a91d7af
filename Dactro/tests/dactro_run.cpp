// The finger-removal run: the factory, the clip rectangle's check and how it is kept, the passes per side and
// their count in the result, the bottom pass, areas too small and records without usable pixels; and Crop.
#include "support/dactro_support.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <memory>

using namespace dactroTest;
using namespace dactro;

namespace
{
const int kWidth = 2400, kHeight = 3000;
const CRect kClip(100, 100, 2300, 2900);

Data4Finger Sides(CRect* clip, bool skipLeft = false, bool skipRight = false)
{
    return Data4Finger(300, 7, 9, 80, clip, true, false, skipLeft, skipRight);
}

TEST(DactroFactory, NewObjectsShareTheProcessState)
{
    korvatest::CDebugCapture debug;
    std::unique_ptr<IDactro> a(CreateDactro()), b(CreateDactro());
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(debug.Text(), " CreateDactro IFINGER\n CreateDactro IFINGER\n");
    Page page(kWidth, kHeight);
    a->RemoveFinger(page.img, Data4Finger(300, 7, 9, 80, nullptr, false, false, false, false));
    EXPECT_EQ(EF_Threshold_Perc, 80);
    b->RemoveFinger(page.img, Data4Finger(300, 5, 9, 30, nullptr, false, false, false, false));
    EXPECT_EQ(EF_Threshold_Perc, 30);
    EXPECT_EQ(EF_FingerBlowUp_mm, 5);
}

struct ClipCase
{
    const char* name;
    CRect rect;
    bool valid;
};

class DactroClip : public ::testing::TestWithParam<ClipCase>
{
};

TEST_P(DactroClip, OnlyAValidRectangleIsTaken)
{
    const ClipCase& c = GetParam();
    Page page(1000, 1000);
    TestableFinger f;
    CRect rect = c.rect;
    korvatest::CDebugCapture debug;
    EXPECT_EQ(f.RemoveFinger(page.img, Data4Finger(300, 7, 9, 80, &rect, false, false, false, false)), 0);
    EXPECT_EQ(f.m_rcClip == rect, c.valid);
    EXPECT_EQ(debug.Text().find(" Clipping Rectangle is not valid\n") != std::string::npos, !c.valid) << debug.Text();
}

INSTANTIATE_TEST_SUITE_P(Cases, DactroClip,
                         ::testing::Values(ClipCase{"Width99", CRect(100, 100, 199, 500), false},
                                           ClipCase{"Width100", CRect(100, 100, 200, 500), true},
                                           ClipCase{"Height100", CRect(100, 100, 500, 200), false},
                                           ClipCase{"Height101", CRect(100, 100, 500, 201), true},
                                           ClipCase{"Top49", CRect(100, 49, 500, 500), false},
                                           ClipCase{"Top50", CRect(100, 50, 500, 500), true},
                                           ClipCase{"Left49", CRect(49, 100, 500, 500), false},
                                           ClipCase{"Right951", CRect(100, 100, 951, 500), false},
                                           ClipCase{"Right950", CRect(100, 100, 950, 500), true},
                                           ClipCase{"Bottom951", CRect(100, 100, 500, 951), false},
                                           ClipCase{"WiderThanTheImageAllows", CRect(60, 100, 940, 500), true},
                                           ClipCase{"Inverted", CRect(500, 500, 100, 100), false}),
                         korvatest::CaseName());

TEST(DactroRun, RefusedRectangleChangesNothing)
{
    Page page(kWidth, kHeight);
    DrawLeftFinger(page, kClip, 110, 6, 24);
    DrawBottomFinger(page, kClip, 40, 16, 19);
    const std::vector<unsigned char> before = page.pixels;
    TestableFinger f;
    CRect bad(20, 100, 2300, 2900);
    EXPECT_EQ(f.RemoveFinger(page.img, Data4Finger(300, 7, 9, 80, &bad, true, true, false, false)), 0);
    EXPECT_EQ(page.pixels, before);
    EXPECT_TRUE(f.m_rcClip.IsRectNull());
}

TEST(DactroRun, SkippedSidesAndTheBottomAlone)
{
    Page page(kWidth, kHeight);
    DrawLeftFinger(page, kClip, 110, 6, 24);
    DrawRightFinger(page, kClip, 150, 8, 20);
    const std::vector<unsigned char> before = page.pixels;
    TestableFinger f;
    CRect clip = kClip;
    EXPECT_EQ(f.RemoveFinger(page.img, Sides(&clip, true, true)), 0);
    EXPECT_EQ(page.pixels, before);
    // Skipping the left only: the right finger goes.
    EXPECT_EQ(f.RemoveFinger(page.img, Sides(&clip, true, false)), 2 * 16);
    EXPECT_EQ(page.At(50, 1230), 60);
    // The bottom alone leaves the left finger.
    DrawBottomFinger(page, kClip, 40, 16, 19);
    EXPECT_EQ(f.RemoveFinger(page.img, Data4Finger(300, 7, 9, 80, &clip, false, true, false, false)), 1);
    EXPECT_FALSE(page.LooksLikePage(100, 1180, 350, 1280));
}

TEST(DactroRun, FourPassesAtMostPerSide)
{
    // Five fingers at the left edge: one pass paints one, the fifth pass never runs.
    Page page(kWidth, kHeight);
    const int positions[5] = {20, 60, 100, 140, 180};
    for (int p : positions)
        DrawLeftFinger(page, kClip, p, 6, 20);
    TestableFinger f;
    CRect clip = kClip;
    korvatest::CDebugCapture debug;
    EXPECT_EQ(f.RemoveFinger(page.img, Sides(&clip)), 4 * 256);
    EXPECT_NE(debug.Text().find(" Above the limit  \n"), std::string::npos);
    int left = 0;
    for (int p : positions)
        left += page.LooksLikePage(100, 100 + 10 * (p - 2), 300, 100 + 10 * (p + 8)) ? 0 : 1;
    EXPECT_EQ(left, 1);
}

TEST(DactroRun, LaterCallsKeepTheLastValidRectangle)
{
    Page page(kWidth, kHeight);
    TestableFinger f;
    CRect lower(100, 1500, 2300, 2900);
    EXPECT_EQ(f.RemoveFinger(page.img, Sides(&lower)), 0);
    // A finger above the kept rectangle is not searched for; one inside it is.
    DrawLeftFinger(page, kClip, 110, 6, 24);
    EXPECT_EQ(f.RemoveFinger(page.img, Sides(nullptr)), 0);
    EXPECT_EQ(page.At(150, 1230), 60);
    DrawLeftFinger(page, lower, 60, 6, 24);
    EXPECT_EQ(f.RemoveFinger(page.img, Sides(nullptr)), 2 * 256);
    EXPECT_EQ(f.m_rcClip, lower);
}

TEST(DactroRun, WithoutAnyRectangleTheWholeImage)
{
    // The strips start at the image's edges; the painting that would begin above row 0 (at the range's start
    // less 3) and the bottom painting on the last row stay inside the image.
    Page page(kWidth, kHeight);
    const CRect whole(0, 0, kWidth, kHeight);
    DrawLeftFinger(page, whole, 11, 6, 20);
    DrawBottomFinger(page, CRect(0, 0, kWidth, kHeight - 1), 40, 16, 19);
    TestableFinger f;
    EXPECT_EQ(f.RemoveFinger(page.img, Data4Finger(300, 7, 9, 80, nullptr, true, true, false, false)), 2 * 256 + 1);
    EXPECT_TRUE(page.LooksLikePage(0, 90, 200, 190));
    EXPECT_TRUE(page.LooksLikePage(400, 2805, 560, 2995));
    // A finger whose converted extent would begin above row 0 is found and left: every pass finds it again.
    Page top(kWidth, kHeight);
    DrawLeftFinger(top, whole, 4, 6, 20);
    EXPECT_EQ(f.RemoveFinger(top.img, Data4Finger(300, 7, 9, 80, nullptr, true, false, false, false)), 4 * 256);
}

TEST(DactroRun, TooSmallAreasFindNothing)
{
    // 750 dpi: blocks of 25 pixels, 96 across a 2400-pixel-wide image.
    Page page(kWidth, kHeight, 1, 200, 750.0f);
    DrawLeftFinger(page, kClip, 110, 6, 24);
    const std::vector<unsigned char> before = page.pixels;
    TestableFinger f;
    CRect clip = kClip;
    EXPECT_EQ(f.RemoveFinger(page.img, Data4Finger(750, 7, 9, 80, &clip, true, true, false, false)), 0);
    EXPECT_EQ(f.m_strMessage, CString("EntferneFinger::   Bildauschnitt zu klein"));
    EXPECT_EQ(page.pixels, before);
    // Below 30 dpi there are no blocks at all.
    f.m_nResolution = 20;
    EXPECT_EQ(f.EntferneFinger(page.img, 0), -20541);
}

TEST(DactroRun, RecordsWithoutUsablePixels)
{
    TestableFinger f;
    IMG none{};
    none.width = 100;
    none.height = 100;
    CRect clip = kClip;
    EXPECT_EQ(f.RemoveFinger(none, Data4Finger(300, 7, 9, 80, nullptr, true, true, false, false)), 0);
    Page page(kWidth, kHeight, 3);
    page.img.pixelpitch = 1; // a colour pixel cannot be one byte
    EXPECT_EQ(f.RemoveFinger(page.img, Sides(&clip)), 0);
    page.img.pixelpitch = 3;
    page.img.effLinePitch = 100; // rows shorter than the image is wide
    EXPECT_EQ(f.EntferneFinger(page.img, 0), 0);
}

TEST(DactroRun, KeptRectangleLargerThanANewImage)
{
    // The rectangle of an earlier, larger page reaches far beyond a small one: nothing outside it is touched.
    TestableFinger f;
    Page big(kWidth, kHeight);
    CRect clip = kClip;
    f.RemoveFinger(big.img, Sides(&clip));
    Page small(1200, 400);
    DrawLeftFinger(small, CRect(100, 100, 1100, 380), 5, 6, 20);
    EXPECT_GE(f.RemoveFinger(small.img, Data4Finger(300, 7, 9, 80, nullptr, true, true, false, false)), 0);
}

TEST(DactroCrop, CopiesTheRectangleWithPaddedRows)
{
    Page page(300, 200, 3);
    page.Fill(50, 60, 51, 61, 7, 2);
    TestableFinger f;
    IMG out{};
    ASSERT_TRUE(f.Crop(page.img, CRect(50, 60, 61, 90), out));
    std::unique_ptr<unsigned char[]> owned(out.pImg);
    EXPECT_EQ(out.width, 11);
    EXPECT_EQ(out.height, 30);
    EXPECT_EQ(out.effLinePitch, (11 / 4 + 1) * 3 * 4);
    EXPECT_EQ(out.pixelpitch, 3);
    EXPECT_EQ(out.res_dpi, 300.0f);
    EXPECT_EQ(out.pImg[2], 7);
    EXPECT_EQ(out.pImg[out.effLinePitch + 3], page.At(51, 61, 0));

    korvatest::CDebugCapture debug;
    IMG untouched{};
    untouched.width = -1;
    EXPECT_FALSE(f.Crop(page.img, CRect(250, 10, 301, 20), untouched));
    EXPECT_FALSE(f.Crop(page.img, CRect(20, 20, 10, 30), untouched)); // inverted
    EXPECT_EQ(untouched.width, -1);
    EXPECT_EQ(untouched.pImg, nullptr);
    EXPECT_EQ(debug.Text(), "Crop rectangle outside Image\nCrop rectangle outside Image\n");
}
} // namespace
