// The printed pages of --book text=print: the words as set and written beside the flat dump, read back by a
// reader from the flat book, and drawn on the sheets where the book model carries each point of a page.
#include "scuemu/BookModel.h"
#include "scuemu/BookPrint.h"

#include "RunCommand.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace
{
std::shared_ptr<const scuemu::CBookModel> Printed(const std::string& book)
{
    scuemu::SBookShape shape;
    std::string error;
    EXPECT_TRUE(scuemu::SBookShape::Parse(book, shape, &error)) << error;
    return std::make_shared<const scuemu::CBookModel>(shape);
}

std::string Collapsed(const std::string& text)
{
    std::istringstream words(text);
    std::string out, w;
    while (words >> w)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

size_t EditDistance(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
    {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
        {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

TEST(PrintedBook, TheWordsBesideTheFlatDumpAreWhatIsSetAndTheSeedChoosesThem)
{
    const auto book = Printed("text=print,seed=7");
    ASSERT_NE(book->Print(), nullptr);
    korvatest::CTempFolder folder("scuemu-print");
    std::string error;
    ASSERT_TRUE(book->WriteWords(folder.Folder() + "flat.ppm", &error)) << error;
    std::ifstream in(folder.Folder() + "flat.txt", std::ios::binary);
    const std::string words((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(words, book->Print()->Words());
    // Each page's lines, one a line, top to bottom, a form feed alone between the pages.
    const size_t feed = words.find("\f\n");
    ASSERT_NE(feed, std::string::npos);
    for (int right = 0; right < 2; ++right)
    {
        std::istringstream page(right ? words.substr(feed + 2) : words.substr(0, feed));
        const std::vector<scuemu::SPrintedLine>& lines = book->Print()->Lines(right != 0);
        ASSERT_GT(lines.size(), 30u);
        size_t n = 0;
        for (std::string line; std::getline(page, line); ++n)
        {
            ASSERT_LT(n, lines.size());
            EXPECT_EQ(line, lines[n].text);
            if (n > 0)
            {
                EXPECT_GT(lines[n].top, lines[n - 1].top);
            }
        }
        EXPECT_EQ(n, lines.size());
        // A running head first, a heading (the left page's at its top, the right page's below the picture), the
        // page number last, even on the left page.
        EXPECT_EQ(lines.front().sizePt, scuemu::print::kRunningHeadPt);
        double x0, v0, x1, v1;
        book->Print()->Picture(x0, v0, x1, v1);
        const auto heading = std::find_if(lines.begin(), lines.end(), [](const scuemu::SPrintedLine& l) {
            return l.sizePt == scuemu::print::kHeadingPt;
        });
        ASSERT_NE(heading, lines.end());
        if (right)
        {
            EXPECT_GT(heading->top, v1);
        }
        else
        {
            EXPECT_EQ(heading - lines.begin(), 1);
        }
        const std::string folio = lines.back().text;
        ASSERT_FALSE(folio.empty());
        EXPECT_EQ(std::stoi(folio) % 2, right);
    }
    // Paragraphs end in short lines: not every body line is as wide as the column.
    int shortLines = 0;
    for (const scuemu::SPrintedLine& l : book->Print()->Lines(false))
        shortLines += l.sizePt == scuemu::print::kBodyPt && l.x1 - l.x0 < 120.0 ? 1 : 0;
    EXPECT_GE(shortLines, 3);
    EXPECT_EQ(Printed("text=print,seed=7")->Print()->Words(), words) << "the same seed sets the same words";
    EXPECT_NE(Printed("text=print,seed=8")->Print()->Words(), words);
    // The bars have no words and write none.
    const auto bars = Printed("");
    EXPECT_EQ(bars->Print(), nullptr);
    EXPECT_TRUE(bars->WriteWords(folder.Folder() + "bars.ppm", &error));
    EXPECT_FALSE(std::ifstream(folder.Folder() + "bars.txt"));
    EXPECT_EQ(scuemu::CBookModel::WordsPath("/a.b/flat"), "/a.b/flat.txt");
    EXPECT_EQ(scuemu::CBookModel::WordsPath("flat.ppm"), "flat.txt");
}

TEST(PrintedBook, KeysAreChecked)
{
    scuemu::SBookShape shape;
    std::string error;
    EXPECT_FALSE(shape.print);
    EXPECT_TRUE(scuemu::SBookShape::Parse("text=print,seed=12", shape, &error)) << error;
    EXPECT_TRUE(shape.print);
    EXPECT_EQ(shape.seed, 12u);
    EXPECT_TRUE(scuemu::SBookShape::Parse("text=bars", shape, &error)) << error;
    EXPECT_FALSE(shape.print);
    for (const char* bad : {"text=ink", "seed=-1", "seed=1.5", "seed=4294967296"})
    {
        scuemu::SBookShape kept = shape;
        EXPECT_FALSE(scuemu::SBookShape::Parse(bad, kept, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        EXPECT_EQ(kept.seed, 12u) << bad;
    }
}

// What one pixel of 600 dpi at bed point (x, y) mm shows, as seen or lying flat: its green sample.
int PixelAt(const scuemu::CPage& page, double x, double y)
{
    scuemu::SPageWindow w;
    w.dpiX = w.dpiY = 600;
    const double px = 25.4 / 600;
    uint8_t rgb[3] = {};
    const uint64_t column = uint64_t(x / px);
    const double top = std::floor(y / px) * px;
    page.RenderSpan(w, top, top + px, column, 1, rgb);
    return rgb[1];
}

// Where the model puts a page point: a sheet point s from the fold (left page s < 0), v from the top edge; each
// point whose surroundings are all ink (or all paper) on the page shows ink (paper) there, as seen on the raised
// sheet and lying flat.
TEST(PrintedBook, ThePrintShowsWhereTheModelCarriesEachPointOfThePage)
{
    const auto book = Printed("text=print");
    const scuemu::CBookPrint& print = *book->Print();
    const scuemu::CPage seen(book, false), flat(book, true);
    const scuemu::SBookShape& shape = book->Shape();
    int inks = 0, papers = 0, wrong = 0;
    for (int right = 0; right < 2; ++right)
    {
        const double width = right ? shape.rightWidth : shape.leftWidth;
        // Every fifth line, across the whole line; the glyphs' inner points and the gaps between them.
        const std::vector<scuemu::SPrintedLine>& lines = print.Lines(right != 0);
        for (size_t k = 0; k < lines.size(); k += 5)
        {
            const scuemu::SPrintedLine& l = lines[k];
            const double v = (l.top + l.bottom) / 2;
            for (double x = l.x0; x < l.x1; x += 0.37)
            {
                const scuemu::EInk here = print.At(right != 0, x, v);
                bool solid = here == scuemu::EInk::ink || here == scuemu::EInk::paper;
                for (double dx = -0.12; dx <= 0.12 && solid; dx += 0.04)
                    for (double dv = -0.12; dv <= 0.12 && solid; dv += 0.04)
                        solid = print.At(right != 0, x + dx, v + dv) == here;
                if (!solid)
                    continue;
                const bool ink = here == scuemu::EInk::ink;
                const double s = right ? x : width - x; // arc length from the fold
                double bx = 0, by = 0;
                book->Seen(right ? s : -s, v, bx, by);
                const int a = PixelAt(seen, bx, by);
                const int b = PixelAt(flat, shape.foldX + (right ? s : -s), shape.pagesTop + v);
                const int expected = ink ? scuemu::book::kPrintInk.g : scuemu::page::kPaper.g;
                wrong += (std::abs(a - expected) > 40) + (std::abs(b - expected) > 40);
                (ink ? inks : papers) += 1;
            }
        }
    }
    EXPECT_GT(inks, 500);
    EXPECT_GT(papers, 500);
    // Points at the edge of the 600-dpi pixel grid may see the next glyph's edge across a pixel: a few.
    EXPECT_LE(wrong, (inks + papers) / 100) << inks << " ink and " << papers << " paper points";
    // The picture block, its greys inside its box on the right page.
    double x0, v0, x1, v1;
    print.Picture(x0, v0, x1, v1);
    EXPECT_GT(x1 - x0, 50.0);
    EXPECT_GT(v1 - v0, 25.0);
    EXPECT_EQ(PixelAt(flat, shape.foldX + x0 + 2.0, shape.pagesTop + v0 + 2.0), scuemu::book::kPicture.g);
    EXPECT_EQ(PixelAt(flat, shape.foldX + x0 + 2.0, shape.pagesTop + v1 - 1.0), scuemu::book::kPictureDark.g);
    EXPECT_EQ(PixelAt(flat, shape.foldX + x0 + 2.0, shape.pagesTop + v0 - 1.0), scuemu::page::kPaper.g);
}

// A reader reads the top of the flat left page (running head, heading, the first paragraph's lines) as set.
TEST(PrintedBook, AReaderReadsTheFlatPageAsItWasSet)
{
    if (access("/usr/bin/tesseract", X_OK) != 0)
        GTEST_SKIP() << "tesseract missing (scripts/install-deps)";
    const auto book = Printed("text=print,seed=3");
    const scuemu::SBookShape& shape = book->Shape();
    // The page from its top edge down to the gap after the first line ending below 70 mm.
    const std::vector<scuemu::SPrintedLine>& lines = book->Print()->Lines(false);
    size_t last = 0;
    while (last + 1 < lines.size() && lines[last].bottom < 70.0)
        ++last;
    ASSERT_LT(last + 1, lines.size());
    const double bottom = (lines[last].bottom + lines[last + 1].top) / 2;
    scuemu::SPageWindow w;
    w.colour = false;
    w.dpiX = w.dpiY = 300;
    const double px = 25.4 / 300;
    w.firstPixel = uint32_t((shape.foldX - shape.leftWidth) / px);
    w.pixelCount = uint32_t(shape.leftWidth / px);
    w.firstLine = uint32_t(shape.pagesTop / px);
    w.lineCount = uint32_t(bottom / px);
    korvatest::CTempFolder folder("scuemu-print-read");
    std::string error;
    ASSERT_TRUE(scuemu::CPage(book, true).Dump(w, folder.Folder() + "top.pgm", &error)) << error;
    std::string reference;
    for (size_t k = 0; k <= last; ++k)
        reference += lines[k].text + " ";
    std::string output;
    ASSERT_EQ(korvatest::RunCommand("OMP_THREAD_LIMIT=1 tesseract '" + folder.Folder() +
                                        "top.pgm' stdout --dpi 300 -l eng --psm 3 2>/dev/null",
                                    output),
              0)
        << output;
    const std::string expected = Collapsed(reference), read = Collapsed(output);
    ASSERT_GT(expected.size(), 400u);
    const double rate = double(EditDistance(read, expected)) / double(expected.size());
    EXPECT_LE(rate, 0.01) << "read:\n" << read << "\nset:\n" << expected;
}
} // namespace
