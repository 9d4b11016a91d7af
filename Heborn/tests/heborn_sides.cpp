// The side search of the book cropping: the black strip at the image's sides, and the book's left and right side
// found in the corner-free areas of a synthetic book (noisy plate, clipped white pages), against the known sides
// and against Python's cv2 running the same steps.
#include "support/heborn_support.h"

#include "ParamName.h"
#include "PythonScript.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace hebornTest;

namespace
{
const int kWidth = 2400, kHeight = 1800;
const int kLeftSide = 300, kRightSide = 2100, kTop = 200, kBottom = 1600;

TEST(HebornBorderWidth, BlackStripAtTheSides)
{
    Picture p(kWidth, kHeight, 1);
    DrawBook(p, kLeftSide, kRightSide, kTop, kBottom);
    TestableHeborn h(1.0, kWidth, kHeight);
    h.SetImage(&p.img);
    // The plate's noise is no strip.
    EXPECT_EQ(h.determineBorderWidth(true), 0);
    EXPECT_EQ(h.determineBorderWidth(false), 0);
    // A black strip 130 pixels wide at the left, 95 at the right: counted in steps of 20 up to the last step
    // whose three columns are still black.
    for (int y = 0; y < kHeight; ++y)
    {
        for (int x = 0; x < 130; ++x)
            p.At(x, y) = 0;
        for (int x = kWidth - 95; x < kWidth; ++x)
            p.At(x, y) = 0;
    }
    EXPECT_EQ(h.determineBorderWidth(true), 120);
    EXPECT_EQ(h.determineBorderWidth(false), 80);
    // A left quarter that is all black is too wide for a strip.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x <= kWidth / 4 + 10; ++x)
            p.At(x, y) = 0;
    EXPECT_EQ(h.determineBorderWidth(true), 0);
}

TEST(HebornBorderWidth, TinyScalesAndImagesEnd)
{
    Picture p(40, 30, 1);
    TestableHeborn tiny(0.01, 40, 30); // a step below one pixel
    tiny.SetImage(&p.img);
    EXPECT_EQ(tiny.determineBorderWidth(true), 0);
    TestableHeborn narrow(1.0, 40, 300); // narrower than four steps
    narrow.SetImage(&p.img);
    EXPECT_EQ(narrow.determineBorderWidth(false), 0);
    TestableHeborn none(1.0, 2000, 2000); // no image at all
    EXPECT_EQ(none.determineBorderWidth(true), 0);
}

const char* kBordersOracle = R"PY(
import sys, math
import numpy as np, cv2

img = cv2.imread(sys.argv[1], cv2.IMREAD_GRAYSCALE)
H, W = img.shape
def trunc(v):
    return int(v)

def border_width(left, scale):
    step = trunc(20 * scale)
    if H < 4 * step:
        return 0
    c = step if left else W - step
    w = 0
    while True:
        if (left and c > W // 4) or (not left and c < 3 * W // 4):
            return 0
        s = 0
        k = 0
        while k <= 2:
            for i in range(3):
                s += int(img[step + k, c + (i if left else -i)])
            k += step
        if s != 0:
            return w
        w += step
        c += step if left else -step

def angle(x1, y1, x2, y2):
    a = math.atan2(y2 - y1, x2 - x1)
    if a < 0: a += 2 * math.pi
    a *= 57.29577951308232
    return 360 - a if a >= 180 else a

def book_border(sx, sy, left, scale, dpi, top, bottom, sides):
    w = border_width(left, scale)
    y0 = trunc(sy - 10 * scale); h = trunc(400 * scale)
    if left:
        if w == 0: w = trunc(100 * scale)
        x0 = w; rw = trunc(sx - w)
    else:
        if w == 0: w = trunc(130 * scale)
        x0 = trunc(sx); rw = W - trunc(sx) - w
    if y0 > H - 40 * scale: y0 = trunc(H - 40 * scale)
    if y0 < 40 * scale: y0 = trunc(40 * scale)
    if y0 + h > H: h = trunc(H - 10 * scale - y0)
    p = dpi / 25.4
    x0 = trunc(x0 + sides * p); rw = trunc(rw - sides * p)
    y0 = trunc(y0 + (top - 18) * p); h = trunc(h - (bottom - 8) * p)
    x0 = max(x0, 1); rw = max(rw, 1)
    if x0 >= W - 1: x0 = W - 2
    if rw >= W - 1: rw = W - 2
    region = img[max(y0, 0):min(y0 + h, H), x0:min(x0 + rw, W)]
    r = cv2.cornerHarris(region.copy(), 3, 15, 0.75)
    _, t = cv2.threshold(cv2.convertScaleAbs(r, alpha=1, beta=0), 0, 255, cv2.THRESH_BINARY_INV)
    lines = cv2.HoughLinesP(t, 1, 0.08726646259971647, 50, minLineLength=trunc(30 * scale), maxLineGap=0)
    last = region.shape[1] - 1
    colH = colV = last if left else 0
    for l in (lines if lines is not None else []):
        x1, y1, x2, y2 = [int(v) for v in l[0]]
        a = angle(x1, y1, x2, y2)
        for kind, hit in (('h', a <= 40 or a >= 140), ('v', 70 <= a <= 110)):
            if not hit: continue
            col = colH if kind == 'h' else colV
            if left and x1 < col and x1 != 0: col = x1
            elif not left and x2 > col and x2 != last: col = x2
            if kind == 'h': colH = col
            else: colV = col
    if left and colH - colV > 200: colV = colH
    if not left and colV - colH > 200: colV = colH
    # A side farther from the seed than the cover reaches from the curve's end is not the book's.
    if abs(x0 + colV - sx) > trunc(150 * scale + 15.0 * p):
        return trunc(sx) - (1 if left else 0)
    return x0 + colV

for line in open(sys.argv[2]):
    v = line.split()
    if v:
        print(book_border(float(v[0]), float(v[1]), v[2] == '1', float(v[3]), float(v[4]), int(v[5]), int(v[6]), int(v[7])))
)PY";

struct BorderCase
{
    const char* name;
    double seedX, seedY;
    bool left;
    extendArea area;
    int truth; // the book's side; -1 where the seed lies too far out for the search to see it
};

class HebornBookBorders : public ::testing::TestWithParam<BorderCase>
{
};

TEST_P(HebornBookBorders, FindsTheSideOfASyntheticBook)
{
    const BorderCase& c = GetParam();
    Picture p(kWidth, kHeight, 3);
    DrawBook(p, kLeftSide, kRightSide, kTop, kBottom);
    TestableHeborn h(1.0, kWidth, kHeight);
    h.SetImage(&p.img);
    extendArea area = c.area;
    h.area = &area;
    const int found = h.BookBorders(Point(c.seedX, c.seedY), c.left);
    if (c.truth >= 0)
    {
        EXPECT_NEAR(found, c.truth, 8);
    }

    if (!korvatest::HavePython())
        GTEST_SKIP() << "no " << korvatest::kPython;
    korvatest::CTempFolder dir("heborn-borders");
    p.SavePgm((dir.Path() / "book.pgm").string());
    {
        std::ofstream out(dir.Path() / "cases.txt");
        out << c.seedX << " " << c.seedY << " " << (c.left ? 1 : 0) << " 1 300 " << area.extendTop << " "
            << area.extendBottom << " " << area.extendSides << "\n";
    }
    std::string output;
    ASSERT_EQ(korvatest::RunPython(dir.Path(), kBordersOracle,
                                   {(dir.Path() / "book.pgm").string(), (dir.Path() / "cases.txt").string()}, output),
              0)
        << output;
    EXPECT_EQ(found, std::stoi(output)) << output;
}

const extendArea kDefault;
const extendArea kHighTop{10, 8, 0};
const extendArea kSides{18, 8, 5};

INSTANTIATE_TEST_SUITE_P(Cases, HebornBookBorders,
                         ::testing::Values(BorderCase{"LeftNearTheSide", 470, 210, true, kDefault, kLeftSide},
                                           BorderCase{"LeftCloser", 450, 230, true, kDefault, kLeftSide},
                                           BorderCase{"RightNearTheSide", 1930, 210, false, kDefault, kRightSide},
                                           BorderCase{"RightCloser", 1950, 230, false, kDefault, kRightSide},
                                           BorderCase{"LeftFarInside", 900, 230, true, kDefault, -1},
                                           BorderCase{"TopExtensionMovesTheRegionUp", 470, 400, true, kHighTop,
                                                      kLeftSide},
                                           BorderCase{"SideExtensionNarrowsTheRegion", 1950, 230, false, kSides, -1},
                                           BorderCase{"SeedNearTheBottom", 470, 1700, true, kDefault, -1}),
                         korvatest::CaseName());

// A small book on a flat bed, which gives the search lines everywhere: the outermost of them lay on the bed far
// beside the book, and the page curves were extended across the bed to it (a page rectangle reaching the image's
// side, fingers searched there). A side beyond the cover's reach is taken as none found: the seed.
TEST(HebornBookBorders, ALineOfTheFlatBedFarBesideASmallBookIsNotItsSide)
{
    Picture p(kWidth, kHeight, 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            const bool page = x >= 1000 && x < 1400 && y >= kTop && y < kBottom;
            const bool cover = x >= 940 && x < 1460 && y >= kTop - 60 && y < kBottom + 60;
            for (int c = 0; c < 3; ++c)
                p.At(x, y, c) = page ? 236 : cover ? 70 : 48;
        }
    TestableHeborn h(1.0, kWidth, kHeight);
    h.SetImage(&p.img);
    const int reach = int(150 + 15.0 * 300 / 25.4);
    for (const bool left : {true, false})
    {
        const double seed = left ? 1060 : 1340;
        const int found = h.BookBorders(Point(seed, 230), left);
        EXPECT_LE(std::abs(found - seed), reach) << left;
        EXPECT_TRUE(left ? found <= seed : found >= seed) << left;
    }
}

TEST(HebornBookBorders, WithoutImageTheSearchFindsNothing)
{
    TestableHeborn h(1.0, kWidth, kHeight);
    // No segments: the left side is the region's last column, the right side its first.
    EXPECT_EQ(h.BookBorders(Point(470, 210), true), 100 + 369);
    EXPECT_EQ(h.BookBorders(Point(1930, 210), false), 1930);
    // A region entirely above the image (a negative top extension) finds nothing either.
    Picture p(kWidth, kHeight, 1);
    h.SetImage(&p.img);
    extendArea low{-300, 8, 0};
    h.area = &low;
    EXPECT_EQ(h.BookBorders(Point(470, 1750), true), 100 + 369);
}
} // namespace
