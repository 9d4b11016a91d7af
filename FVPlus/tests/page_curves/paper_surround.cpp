// The paper of a scanned book and its surround: a book's pages on covers of several colours on the dark bed, the
// paper and the cover told apart, and the scan with a light cover darkened for the stages that find the book.
#include "page_curves/paper_surround.h"

#include "ParamName.h"

#include "support/fvplus_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace
{
const int kPaper[3] = {240, 236, 225};

// Two pages (a fold line and text bars on them) on a cover 60 px wider all round, on the bed, at 300 dpi; a
// pixel of the cover's outer edge and of the pages' edge is the mean of what it covers, as a lens gives it.
struct CoveredBook : fvtest::OwnedImg
{
    CoveredBook(const int (&cover)[3], int channels = 3) : OwnedImg(1800, 1400, channels, 48)
    {
        Fill(100, 100, 1700, 1300, cover);
        Fill(160, 160, 1640, 1240, kPaper);
        const int fold[3] = {110, 100, 90}, ink[3] = {60, 60, 60};
        Fill(895, 160, 905, 1240, fold);
        for (int y = 300; y < 1200; y += 60)
        {
            Fill(300, y, 800, y + 20, ink);
            Fill(1000, y, 1500, y + 20, ink);
        }
        // The edges' pixels: half of each side.
        for (int y = 100; y < 1300; ++y)
        {
            Mix(99, y, 100, y);
            Mix(159, y, 160, y);
            Mix(1640, y, 1639, y);
            Mix(1700, y, 1699, y);
        }
    }
    void Fill(int x0, int y0, int x1, int y1, const int (&c)[3])
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                Set(x, y, c);
    }
    void Set(int x, int y, const int (&c)[3])
    {
        if (img.numColorChannels == 1)
            at(x, y) = (unsigned char)((299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000);
        else
            for (int k = 0; k < 3; ++k)
                at(x, y, k) = (unsigned char)c[k];
    }
    void Mix(int x, int y, int ox, int oy)
    {
        for (int k = 0; k < img.numColorChannels; ++k)
            at(x, y, k) = (unsigned char)((at(x, y, k) + at(ox, oy, k) + 1) / 2);
    }
};

struct CoverCase
{
    const char* name;
    int cover[3];
    int channels;
    bool found, light;
    bool onTheBed = false; // the surround found is the bed (a cover the paper's colour is one with the pages)
};

class PaperSurround : public ::testing::TestWithParam<CoverCase>
{
};

TEST_P(PaperSurround, ThePaperAndItsCoverAreToldApart)
{
    const CoverCase& c = GetParam();
    CoveredBook book(c.cover, c.channels);
    const paper::SPaper p = paper::Measure(book.img);
    EXPECT_EQ(p.found, c.found);
    EXPECT_EQ(paper::LightSurround(p), c.light);
    if (!c.found)
        return;
    // The colours as the image holds them.
    const int bed[3] = {48, 48, 48};
    CoveredBook colours(kPaper, c.channels);
    colours.Fill(0, 0, 10, 10, kPaper);
    colours.Fill(10, 0, 20, 10, c.onTheBed ? bed : c.cover);
    EXPECT_EQ(paper::Difference(p.paper, paper::At(colours.img, 5, 5), c.channels), 0);
    EXPECT_EQ(paper::Difference(p.surround, paper::At(colours.img, 15, 5), c.channels), 0);
    if (!c.onTheBed)
    {
        EXPECT_LE(p.spread, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Covers, PaperSurround,
                         ::testing::Values(CoverCase{"DarkRed", {120, 30, 30}, 3, true, false},
                                           CoverCase{"Black", {25, 25, 25}, 3, true, false},
                                           CoverCase{"PaleGrey", {200, 200, 200}, 3, true, true},
                                           CoverCase{"Cream", {238, 226, 196}, 3, true, true},
                                           CoverCase{"White", {250, 250, 250}, 3, true, true},
                                           CoverCase{"WhiteInGrey", {250, 250, 250}, 1, true, true},
                                           // A cover of the paper's own colour is one with the pages, on the bed; so is
                                           // a cream whose grey lies within five levels of the paper's, in grey.
                                           CoverCase{"ThePapersColour", {240, 236, 225}, 3, true, false, true},
                                           CoverCase{"CreamInGrey", {236, 230, 222}, 1, true, false, true}),
                         korvatest::CaseName());

// A white cover, brighter than the paper, reads as the bed; the paper keeps its colour, the fold line and the ink
// stay dark, and neither the cover's edge against the bed nor the pages' edge against the cover leaves a line as
// bright as paper (their pixels pass through the paper's colour).
TEST(PaperSurround, ALightCoverReadsAsTheBedAndThePaperKeepsItsColour)
{
    const int white[3] = {250, 250, 250};
    CoveredBook book(white);
    // The stack's face, dark, along the pages' top edge, its pixel against the cover a mix of both.
    const int face[3] = {72, 64, 56};
    book.Fill(160, 150, 1640, 160, face);
    for (int x = 160; x < 1640; ++x)
        book.Mix(x, 149, x, 150);
    const paper::SPaper p = paper::Measure(book.img);
    ASSERT_TRUE(paper::LightSurround(p));
    std::vector<unsigned char> pixels;
    IMG dark{};
    ASSERT_TRUE(paper::Darken(book.img, p, pixels, dark));
    ASSERT_EQ(dark.width, book.img.width);
    const auto brightest = [&](int x0, int y0, int x1, int y1) {
        int most = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int k = 0; k < 3; ++k)
                    most = std::max<int>(most, dark.pImg[size_t(y) * size_t(dark.effLinePitch) + size_t(x) * 3 + k]);
        return most;
    };
    const auto at = [&](int x, int y) { return paper::At(dark, x, y); };
    EXPECT_EQ(paper::Difference(at(600, 700), paper::At(book.img, 600, 700), 3), 0) << "the paper";
    EXPECT_LE(brightest(110, 110, 150, 1290), 48) << "the cover";
    EXPECT_LE(brightest(0, 0, 1800, 98), 48) << "the bed";
    EXPECT_LE(brightest(95, 100, 104, 1300), 60) << "the cover's edge against the bed";
    EXPECT_LE(brightest(200, 147, 1600, 160), 72) << "the cover's edge against the stack's face";
    EXPECT_LE(brightest(300, 300, 800, 320), 60) << "the ink";
    EXPECT_LE(brightest(895, 300, 905, 1200), 110) << "the fold line";
    // The pages' edge against the cover lies where it lay: its pixel halfway.
    const int edge = paper::Grey(at(159, 700), 3);
    EXPECT_GT(edge, 120);
    EXPECT_LT(edge, 170);
}
} // namespace
