// The built-in chart against a Python reference drawn from its documented geometry: whole beds at low
// resolution and scan windows at 300 dpi across its edges, colour and grey (the book has a test of its own,
// book_model.cpp).
#include "scuemu/Page.h"

#include "ParamName.h"
#include "PythonScript.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace
{
struct PageCase
{
    const char* name;
    scuemu::EPage kind;
    scuemu::SPageWindow window;
};

scuemu::SPageWindow Window(uint32_t firstPixel, uint32_t pixels, uint32_t firstLine, uint32_t lines, uint32_t dpiX,
                           uint32_t dpiY, bool colour)
{
    scuemu::SPageWindow w;
    w.firstPixel = firstPixel;
    w.pixelCount = pixels;
    w.firstLine = firstLine;
    w.lineCount = lines;
    w.dpiX = dpiX;
    w.dpiY = dpiY;
    w.colour = colour;
    return w;
}

class PageDrawing : public ::testing::TestWithParam<PageCase>
{
protected:
    korvatest::CTempFolder folder{"scuemu-page"};
};

TEST_P(PageDrawing, EqualsTheReferenceOfItsGeometry)
{
    if (!korvatest::HavePython())
        GTEST_SKIP() << "python3 missing (scripts/install-deps)";
    const PageCase& c = GetParam();
    const scuemu::SPageWindow& w = c.window;
    const std::string dump = folder.Folder() + "page.pnm";
    std::string error;
    ASSERT_TRUE(scuemu::CPage(c.kind).Dump(w, dump, &error)) << error;
    // The dump is a PNM of what Render draws.
    const std::vector<uint8_t> rendered = scuemu::CPage(c.kind).Render(w);
    std::ifstream in(dump, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string header = std::string(w.colour ? "P6" : "P5") + "\n" + std::to_string(w.pixelCount) + " " +
                               std::to_string(w.lineCount) + "\n255\n";
    EXPECT_EQ(file, header + std::string(rendered.begin(), rendered.end()));
    std::string output;
    const std::string script = "import runpy, sys\nsys.argv = ['" PAGE_REFERENCE "'] + sys.argv[1:]\nrunpy.run_path('" +
                               std::string(PAGE_REFERENCE) + "', run_name='__main__')\n";
    const int status =
        korvatest::RunPython(folder.Path(), script,
                             {c.kind == scuemu::EPage::chart ? "chart" : "book", std::to_string(w.firstPixel),
                              std::to_string(w.pixelCount), std::to_string(w.firstLine), std::to_string(w.lineCount),
                              std::to_string(w.dpiX), std::to_string(w.dpiY), w.colour ? "colour" : "grey", dump},
                             output);
    EXPECT_EQ(status, 0) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageDrawing,
    ::testing::Values(PageCase{"chart_whole_bed_50dpi", scuemu::EPage::chart, Window(0, 900, 0, 866, 50, 50, true)},
                      // Bars, checkerboard corner and the cross's vertical line, pixel edges off the mm grid.
                      PageCase{"chart_bars_300dpi", scuemu::EPage::chart, Window(2650, 700, 1700, 500, 300, 300, true)},
                      PageCase{"chart_grey_unequal_dpi", scuemu::EPage::chart,
                               Window(100, 500, 300, 400, 75, 120, false)}),
    korvatest::CaseName());

// A window's bytes follow one another line by line; a window outside the bed shows the bed.
TEST(Page, LinesOfAWindowAndTheBedAround)
{
    const scuemu::CPage chart(scuemu::EPage::chart);
    const scuemu::SPageWindow w = Window(1000, 64, 900, 3, 300, 300, true);
    const std::vector<uint8_t> all = chart.Render(w);
    ASSERT_EQ(all.size(), 64u * 3 * 3);
    std::vector<uint8_t> line(64 * 3);
    chart.RenderLine(w, 901, 1000, 64, line.data());
    EXPECT_TRUE(std::equal(line.begin(), line.end(), all.begin() + 64 * 3));
    const std::vector<uint8_t> beyond = chart.Render(Window(60000, 4, 0, 2, 300, 300, false));
    EXPECT_EQ(beyond, std::vector<uint8_t>(8, 48));
}
} // namespace
