// The open book straightened end to end: books of the emulator's model (--book) scanned through the API of the
// runnable tree with its stream processor and page correction, as the driver sets a page up and with
// UseFolvexPlus on, and each corrected page held against the same book lying flat (--flat-dump) by an
// independent check in Python (numpy and cv2: the pages' light areas, their text lines, each line's centre across
// its page): every text line found and straight and where it lies on the flat book, each page as wide and as high
// as lying flat, fingers painted out as far as the finger removal reaches and leaving neither the cover nor the
// page off its own colour, the fold where it was drawn; books on dark and on light covers (--book cover=). A book
// the engine cannot establish comes back as scanned, with a warning that says why.
//
// Printed books (--book text=print) are also read: Tesseract reads the corrected page, the page as the engine took
// it and the flat book, each against the words the emulator set (the text file beside the flat dump), and the
// corrected page must read as well as the flat book but for a point of its character error rate.
//
// Each case prints one line with its figures and the time it took. The 600-dpi pages, the printed ones and most
// books are left to the plain build: a sanitizer build runs the default book and the refused one, in grey, as a
// third of the data keeps its scan within the API's own time-out for the correction there. The printed page at 600
// dpi is scanned in grey: in colour the emulator's scan of it takes two thirds longer than the bars' (85 s a row).
#include "DriverScanParameters.h"
#include "HarnessFixture.h"
#include "ParamName.h"
#include "PythonScript.h"
#include "SanitizerBuild.h"
#include "TreeApi.h"

#include "KORVA/IFVPlus.h"
#include "scuemu/BookModel.h"
#include "scuemu/BookPrint.h"
#include "scuemu/CorvaleGeoRef.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace korva;

namespace
{
using korvatest::kSanitized;

struct SBookCase
{
    std::string name;
    std::string book; // --book
    bool colour = true;
    int dpi = 300;
    float bottomMm = 364.06668f; // the driver's default window: the whole bed
    bool corrected = true;       // false: the engine cannot establish this book and hands it back as scanned
    bool sanitized = false;      // also run in a sanitizer build
    double spread = 3.0;         // px at 300 dpi: the worst spread of a corrected page's text lines
    bool pages = false;          // the page rectangles the engine reports held against where the pages lie
    std::string reason = {};     // a book handed back as scanned: what its warning says (a part of its text)
    double rms = 3.0;            // px at 300 dpi: the text lines against the flat book's
};

// The figures of book_check.py, by key.
std::map<std::string, std::vector<double>> Figures(const std::string& output)
{
    std::map<std::string, std::vector<double>> out;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
    {
        std::istringstream words(line);
        std::string key;
        words >> key;
        double v = 0;
        while (words >> v)
            out[key].push_back(v);
    }
    return out;
}

bool HaveReader()
{
    return access("/usr/bin/tesseract", X_OK) == 0;
}

// The printed lines the check takes for text lines: at least 2 inches across (what it measures).
int LongLines(const scuemu::CBookModel& book, bool right)
{
    int n = 0;
    for (const scuemu::SPrintedLine& l : book.Print()->Lines(right))
        n += l.x1 - l.x0 >= 2 * 25.4 ? 1 : 0;
    return n;
}

void WritePnm(const std::string& path, const IMG& img)
{
    std::ofstream out(path, std::ios::binary);
    out << (img.numColorChannels == 3 ? "P6\n" : "P5\n") << img.width << " " << img.height << "\n255\n";
    for (int y = 0; y < img.height; ++y)
        out.write(reinterpret_cast<const char*>(img.pImg + size_t(y) * size_t(img.effLinePitch)),
                  std::streamsize(img.width) * img.numColorChannels);
}

// The emulator's flat dump holds the book under the scan's raw lines: the window's, and those the stream processor
// reads before and after it for the colour rows' lag. Writes the window's lines of it, from line first on, count of
// them (fewer where the dump ends); waits for the dump (it is written beside the scan) at most seconds. False when
// the dump is not a whole PNM of lines lines.
bool WindowOfTheDump(const std::string& dump, const std::string& path, int lines, int first, int count,
                     double seconds = 60.0)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;)
    {
        std::ifstream in(dump, std::ios::binary);
        std::string magic;
        int width = 0, height = 0, max = 0;
        if (in >> magic >> width >> height >> max && (magic == "P6" || magic == "P5") && height == lines && width > 0 &&
            first >= 0 && first < lines && in.get() == '\n')
        {
            const size_t row = size_t(width) * (magic == "P6" ? 3 : 1);
            std::vector<char> pixels(row * size_t(lines));
            if (in.read(pixels.data(), std::streamsize(pixels.size())))
            {
                count = std::min(count, lines - first);
                std::ofstream out(path, std::ios::binary);
                out << magic << "\n" << width << " " << count << "\n255\n";
                out.write(pixels.data() + row * size_t(first), std::streamsize(row * size_t(count)));
                return bool(out);
            }
        }
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class BookCorrection : public drivertest::DriverHarness, public testing::WithParamInterface<SBookCase>
{
protected:
    std::string File(const std::string& name) const
    {
        return (tree.Folder() / name).string();
    }
};

TEST_P(BookCorrection, ThePagesComeOutFlatAgainstTheBookLyingFlat)
{
    const SBookCase& c = GetParam();
    if (kSanitized && !c.sanitized)
        GTEST_SKIP() << "left to the plain build (a sanitizer build runs it several times slower)";
    const bool colour = c.colour && !kSanitized;
    if (!korvatest::HavePython())
        GTEST_SKIP() << "python3 missing (scripts/install-deps)";
    scuemu::SBookShape shape;
    std::string error;
    ASSERT_TRUE(scuemu::SBookShape::Parse(c.book, shape, &error)) << error;
    if (shape.print && !HaveReader())
        GTEST_SKIP() << "tesseract missing (scripts/install-deps)";
    {
        const std::vector<uint8_t> record = scuemu::corvale::DefaultGeoRef();
        std::ofstream(File("georef.bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(record.data()), std::streamsize(record.size()));
    }
    StartEmulator(15000, [&](scuemu::Options& o) {
        o.georefPath = File("georef.bin");
        o.stream.page = "book";
        o.stream.book = c.book;
        o.stream.flatDumpPath = File("flat-scan.ppm");
        o.stream.timeFactor = 10.0;
    });
    ASSERT_TRUE(emulator);
    drivertest::CTreeApi api(tree.Folder(), tree.RegistryFolder());
    ASSERT_TRUE(api.Up()) << api.Log();
    // The driver's mode file and filter for the colour mode and resolution.
    if (c.dpi > 300 || !colour)
    {
        std::string filter;
        api.LoadMode(std::string("Corvale") + (c.dpi > 300 ? "_HR" : "") + (colour ? "" : "_GREY") + ".cfg",
                     c.dpi > 300 ? "OEFiltMitBiLinInt.xml" : "BiLin.xml", &filter);
    }
    // The driver's page in quality mode (as many lines along as across), with the correction and the finger
    // removal at the sides and the bottom on.
    SCAN_PARAM p = drivertest::DriverScanParameters(colour, true, 0, 0.0f, c.bottomMm);
    SCAN_PARAM::SCANMODE& m = p.scanmode;
    m.OutputResolutionCcdDir = m.OutputResolutionScanDir = m.ScanResolutionCcdDir = m.ScanResolutionScanDir =
        float(c.dpi);
    m.UseFolvexPlus = TRUE;
    m.Use3DFingerRemovalSide = TRUE;
    m.Use3DFingerRemovalBottom = TRUE;
    IMG image{};
    std::vector<uint8_t> page;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(api.Scan(p, image, page), 0u) << api.Log();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    WritePnm(File("corrected.ppm"), image);
    ASSERT_TRUE(emulator->WaitScan(10000, nullptr));
    // The book lying flat over the window's lines: the page's line 0 where the window begins on the table.
    {
        const drivertest::SDrawnLines drawn = DrawnLines(colour);
        ASSERT_GT(drawn.lineMm, 0);
        const int first = int(std::lround((scuemu::corvale::kPageTopMm - drawn.firstLineMm) / drawn.lineMm));
        ASSERT_TRUE(WindowOfTheDump(File("flat-scan.ppm"), File("flat.ppm"), drawn.lines, first,
                                    int(std::lround(c.bottomMm / drawn.lineMm))))
            << "the flat dump of " << drawn.lines << " lines, the window from line " << first;
    }

    // The warning of a page handed back as scanned.
    bool warned = false;
    for (const korva_test::JOB_END& e : api.Errors())
        warned = warned || (e.job == PROC_SCAN && (e.result & 0xFFFFFF) == _3D_PROCESSING_ERROR &&
                            (e.result & 0xFF000000u) == ECL_WARNING);
    EXPECT_EQ(warned, !c.corrected);

    // The scan as the engine took it, for the reader.
    // Why, in the text the API hands on with the warning.
    std::string warning;
    if (warned)
    {
        char text[256] = {};
        DWORD word = 0;
        api.Api().GetLastError(word, text, sizeof text);
        EXPECT_EQ(word, MakeErrorWord(ECL_WARNING, _3D_PROCESSING_ERROR));
        warning = text;
        EXPECT_NE(warning.find(c.reason), std::string::npos) << warning;
    }

    std::vector<std::string> args{File("corrected.ppm"), File("flat.ppm"), std::to_string(c.dpi), "--cover",
                                  std::to_string(shape.cover.r) + ":" + std::to_string(shape.cover.g) + ":" +
                                      std::to_string(shape.cover.b)};
    if (shape.print)
    {
        IMG input{};
        IFVPlus* engine = api.Api().GetTheFVPlus();
        ASSERT_NE(engine, nullptr);
        ASSERT_EQ(engine->GetInputImage(input), 0);
        WritePnm(File("uncorrected.ppm"), input);
        args.insert(args.end(), {"--print", File("flat-scan.txt"), File("uncorrected.ppm")});
    }
    std::string output;
    const std::string script = "import runpy, sys\nsys.argv = ['" BOOK_CHECK "'] + sys.argv[1:]\nrunpy.run_path('" +
                               std::string(BOOK_CHECK) + "', run_name='__main__')\n";
    ASSERT_EQ(korvatest::RunPython(tree.Folder(), script, args, output), 0) << output;
    auto f = Figures(output);
    const double k = c.dpi / 300.0;
    const auto one = [&](const std::string& key) { return f[key].empty() ? NAN : f[key][0]; };
    const auto last = [&](const std::string& key) { return f[key].empty() ? NAN : f[key].back(); };
    ASSERT_EQ(one("pages"), 2) << output;
    if (!c.corrected)
    {
        // As scanned: the raised pages' lines still bend by many pixels.
        EXPECT_GT(last("left_spread"), 10 * k) << output;
        std::printf("[ book ] %s: handed back as scanned with the warning \"%s\", %.1f s\n", c.name.c_str(),
                    warning.c_str(), seconds);
        return;
    }

    // The fold where it was drawn: the left page ends there in the corrected page.
    IFVPlus* engine = api.Api().GetTheFVPlus();
    ASSERT_NE(engine, nullptr);
    RECT rects[2] = {};
    BOOK_3D_RES results{};
    results.pPageLocation = rects;
    results.nMaxRect = 2;
    engine->GetFVResults(results);
    ASSERT_EQ(results.nFoundPages, 2);
    double tx, ty, bx, by;
    const scuemu::CBookModel model(shape);
    model.FoldEnds(tx, ty, bx, by);
    const double drawnFold = tx / 25.4 * c.dpi, foldError = rects[0].right - drawnFold;
    EXPECT_LE(std::fabs(foldError), 10 * k) << "fold found at " << rects[0].right << ", drawn at " << drawnFold;
    if (c.pages)
    {
        // The page rectangles (the finger removal's too) on the pages: the corrected pages stand beside the fold as
        // wide as lying flat, their top edge where the fold's upper end lies, as high as lying flat. A rectangle's
        // top may take in the margin the correction processes above the pages.
        const double mm = c.dpi / 25.4, within = 2 * mm, top = ty * mm, bottom = (ty + shape.height) * mm;
        const double left = rects[0].left - (tx - shape.leftWidth) * mm;
        const double right = rects[1].right - (tx + shape.rightWidth) * mm;
        EXPECT_LE(std::fabs(left), within) << "left page's left side at " << rects[0].left;
        EXPECT_LE(std::fabs(right), within) << "right page's right side at " << rects[1].right;
        for (const RECT& r : rects)
        {
            EXPECT_LE(std::fabs(r.bottom - bottom), within) << "bottom at " << r.bottom << ", drawn at " << bottom;
            EXPECT_LE(r.top, top + within) << "top at " << r.top << ", drawn at " << top;
            EXPECT_GE(r.top, top - DEFAULT_TOP_EXTENSION * mm - within) << "top at " << r.top << ", drawn at " << top;
        }
        std::printf("[ book ] %s: page rectangles against the pages: left side %+.1f mm, right side %+.1f mm, "
                    "bottom %+.1f / %+.1f mm, top %+.1f / %+.1f mm (the margin above the pages taken in)\n",
                    c.name.c_str(), left / mm, right / mm, (rects[0].bottom - bottom) / mm,
                    (rects[1].bottom - bottom) / mm, (rects[0].top - top) / mm, (rects[1].top - top) / mm);
    }

    for (const char* side : {"left", "right"})
    {
        const std::string s = side;
        // No line lost: as many as lying flat.
        const int lines = shape.print ? LongLines(model, s == "right") : shape.lines;
        EXPECT_EQ(one(s + "_lines"), lines) << s << "\n" << output;
        EXPECT_EQ(one("flat_" + s + "_lines"), lines) << s << "\n" << output;
        EXPECT_LE(last(s + "_spread"), c.spread * k) << s << "\n" << output;
        EXPECT_LE(one(s + "_residual"), 3 * k) << s << "\n" << output;
        ASSERT_EQ(f[s + "_width"].size(), 2u) << output;
        EXPECT_NEAR(f[s + "_width"][0], f[s + "_width"][1], 0.01 * f[s + "_width"][1]) << s << "\n" << output;
        // As high as lying flat and where it lies: the page's top and bottom edge each within 10 px of the flat
        // page's, as the fold: the corrected page stands where its fold's upper end was found, and a page cut short
        // or stretched moves its bottom edge (the last 4 mm of an A4 page are 46 px, 1.3 % of its height).
        const std::vector<double>& rows = f[s + "_rows"];
        ASSERT_EQ(rows.size(), 4u) << output;
        EXPECT_NEAR(rows[0], rows[2], 10 * k) << s << " page's top edge\n" << output;
        EXPECT_NEAR(rows[1], rows[3], 10 * k) << s << " page's bottom edge\n" << output;
    }
    const auto edge = [&](const std::string& side, int i) { return f[side + "_rows"][i] - f[side + "_rows"][i + 2]; };
    // Each line where it lies on the flat book.
    EXPECT_LE(one("rms"), c.rms * k) << output;
    // Fingers painted out on the pages and beside them as far as the finger removal reaches (30 px beyond the
    // pages' sides, from 20 px below them); farther out, on the cover, it leaves them.
    EXPECT_EQ(one("skin"), 0) << output;
    EXPECT_EQ(one("skin_beside"), 0) << output;
    // What the finger removal paints is the cover's colour beside the pages and the paper's on them, with nothing of
    // the finger left (no channel of it, no outline): in the colours of the cover or the bed there, and of the
    // paper where the flat book is plain paper (the margins where the fingers lie, and as large ones where none
    // does).
    EXPECT_EQ(one("cover_stain"), 0) << output;
    ASSERT_EQ(f["page_stray"].size(), 2u) << output;
    EXPECT_EQ(f["page_stray"][0], 0) << output;
    EXPECT_EQ(f["page_stray"][1], 0) << output;
    const double widthError = 100.0 * std::max(std::fabs(f["left_width"][0] / f["left_width"][1] - 1),
                                               std::fabs(f["right_width"][0] / f["right_width"][1] - 1));
    std::string read;
    if (shape.print)
    {
        // The page read as well as the flat book.
        ASSERT_FALSE(f["cer_corrected"].empty()) << output;
        ASSERT_FALSE(f["cer_flat"].empty()) << output;
        EXPECT_LE(one("cer_corrected"), one("cer_flat") + 1.0) << output;
        char text[160];
        std::snprintf(text, sizeof text, ", read with %.2f %% character errors (as scanned %.2f %%, flat %.2f %%)",
                      one("cer_corrected"), one("cer_uncorrected"), one("cer_flat"));
        read = text;
    }
    std::printf("[ book ] %s: fold %+.0f px, worst spread %.1f / %.1f px, worst residual %.1f / %.1f px, width "
                "%.2f %%, top edge %+.0f / %+.0f px, bottom edge %+.0f / %+.0f px, rms against the flat book %.2f "
                "px%s, skin left on the cover %.0f px, cover off its colour %.0f px, page off its paper %.0f px (%.0f "
                "px where no finger lies), %.1f s\n",
                c.name.c_str(), foldError, last("left_spread"), last("right_spread"), one("left_residual"),
                one("right_residual"), widthError, edge("left", 0), edge("right", 0), edge("left", 1), edge("right", 1),
                one("rms"), read.c_str(), one("skin_beyond"), one("cover_stain"), f["page_stray"][0],
                f["page_stray"][1], seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Books, BookCorrection,
    testing::Values(
        SBookCase{"DefaultBook", "", true, 300, 364.06668f, true, true}, SBookCase{"ShallowBend", "depth=8"},
        SBookCase{"DeepBend", "depth=35"}, SBookCase{"FoldOffCentre", "fold=258.6"},
        SBookCase{"Tilted2Degrees", "tilt=2"},
        SBookCase{"UnequalPages", "left=170,right=200,left-bend=20,right-bend=45,left-edge=5,right-edge=15"},
        SBookCase{"FingersAtBothSidesAndBottom", "fingers=left+right+bottom"}, SBookCase{"Grey", "", false},
        // A thick book and one turned by 5 degrees, laid 18 mm higher on the bed than the default book (the thick one
        // 30 mm too): a raised page is seen farther down the bed, and at the default top their lower corners lie at
        // its end (refused below). A fold 40 mm deep rising within 20 mm, laid 30 mm up, comes out flat and the
        // right size, its lines within 4.5 px of the flat book's (the other books' within 3).
        SBookCase{"ThickBook", "left-edge=32,right-edge=38,top=30"},
        SBookCase{"ThickBook30mmUp", "left-edge=32,right-edge=38,top=18"}, SBookCase{"Tilted5Degrees", "tilt=5,top=30"},
        SBookCase{"DeepFold30mmUp", "depth=40,bend=20,top=18", true, 300, 364.06668f, true, false, 3.0, false, "", 5.0},
        // Books on light covers: pale grey, cream, and white (brighter than the paper; also in grey, and with fingers
        // over the cover and the pages). The dark red cover is the default book's.
        SBookCase{"PaleGreyCover", "cover=200:200:200"}, SBookCase{"CreamCover", "cover=238:226:196"},
        SBookCase{"WhiteCover", "cover=250:250:250"}, SBookCase{"WhiteCoverGrey", "cover=250:250:250", false},
        SBookCase{"WhiteCoverWithFingers", "cover=250:250:250,fingers=left+right+bottom", true, 300, 364.06668f, true,
                  false, 3.0, true},
        // A small book high and low on the bed, a short one of the default width, and a small one with its
        // fold near a quarter of the bed from its edge; each window a little beyond the book.
        SBookCase{"SmallBookHigh", "width=120,height=180,top=90", true, 300, 300.0f},
        SBookCase{"SmallBookLow", "width=120,height=180", true, 300, 260.0f},
        SBookCase{"ShortBookHigh", "height=180,top=90", true, 300, 300.0f},
        SBookCase{"FoldFarOffCentre", "width=120,height=180,fold=130", true, 300, 260.0f},
        // A small book turned by 5 degrees high on the bed and one turned the other way low on it: the
        // margin processed above the pages lies along the turned fold, and their cross lines run along it.
        SBookCase{"SmallBookTurned5Degrees", "width=120,height=180,top=90,tilt=5", true, 300, 300.0f},
        SBookCase{"SmallBookTurnedBack5Degrees", "width=120,height=180,tilt=-5", true, 300, 260.0f},
        // Fingers at both sides and the bottom of a small book and of one turned the other way, their page
        // rectangles held against the pages: the finger removal reaches the pages' sides only from there.
        SBookCase{"SmallBookWithFingers", "width=120,height=180,top=90,fingers=left+right+bottom", true, 300, 300.0f,
                  true, false, 3.0, true},
        SBookCase{"TiltedBookWithFingers", "tilt=-4,top=30,fingers=left+right+bottom", true, 300, 364.06668f, true,
                  false, 3.0, true},
        SBookCase{"DefaultBook600Dpi", "", true, 600}, SBookCase{"PrintedPages", "text=print"},
        // Printed pages of a thicker book held at both sides and the bottom.
        SBookCase{"PrintedPagesWithFingers", "text=print,seed=43,edge=25,depth=30,fingers=left+right+bottom", true, 300,
                  364.06668f, true, false, 3.0, true},
        SBookCase{"PrintedPages600DpiGrey", "text=print", false, 600},
        // The window ends above the raised pages' lower edge; the default book laid 10 mm lower on the bed, and a
        // thick book and a deep fold at the default top: their pages reach the bed's end as the camera sees them.
        SBookCase{"WindowShortOfTheBook", "", true, 300, 340.0f, false, true, 3.0, false,
                  "the page outline reaches the window's lower edge"},
        SBookCase{"BookOffTheBed", "top=58", true, 300, 364.06668f, false, false, 3.0, false,
                  "the book lies off the bed: its pages are seen at or beyond the bed's lower edge"},
        SBookCase{"ThickBookAtTheDefaultTop", "left-edge=32,right-edge=38", true, 300, 364.06668f, false, false, 3.0,
                  false, "the book lies off the bed"},
        SBookCase{"DeepFoldAtTheDefaultTop", "depth=40,bend=20", true, 300, 364.06668f, false, false, 3.0, false,
                  "the book lies off the bed"}),
    korvatest::CaseName());
} // namespace
