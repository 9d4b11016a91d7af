// A curved two-page book at 600 dpi (7500 x 5433, three channels): the book geometry's rectification (both
// support grids, then both pages resampled at once on their two job_t workers) beside cv::remap INTER_LINEAR of
// the same grid, its map filled cell by cell from the grid's nodes and converted once to CV_16SC2, run on two
// OpenCV threads like the rectification's two workers. The grids alone are timed apart.
//
// Then the whole correction of an A3 spread at 300 dpi: the emulator's default book as the scanner sees it (the
// whole bed, 5400 x 4300, three channels) through the engine as the scanner API runs it (SetImage,
// OnComputImage on the scan buffer), beside a scanner's stream of that page at its line rate (a line every
// integration time of a colour scan, 450 us): the correction follows the scan, so it is weighed against the time
// the scan itself takes.
//
// The peer a user without this system would reach for: Leptonica's single-page dewarping (dewarpSinglePage, its
// default model, adaptive thresholding, vertical and horizontal disparity) on the same uncorrected scan, split at
// the fold into its two pages, each dewarped alone and the two set side by side again. Both systems' pages are
// held against the book lying flat by the tests' Python check (the book table's figures: line spreads and
// residuals, page widths, the RMS of the line centres against the flat book), on the default book and on a thick
// one (page stacks of 32 and 38 mm at the outer edges), with each one's time per spread.
//
// Each benchmark runs three times, interleaved, and counts with its median (the machine may be shared).
//
// Last line: the correction's time per spread over the stream's, and the targets.
#include "../support/BenchSummary.h"
#include "engine/TEXTCURVE.h"
#include "rectification/BookGeometry.h"

#include <PythonScript.h>
#include <TempFolder.h>
#include <scuemu/BookModel.h>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#ifdef KORVA_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

namespace
{
constexpr int kWidth = 7500, kHeight = 5433;
constexpr double kFold = 3750, kPageWidth = 3500, kPageHeight = 4700, kDip = 80, kDecay = 240, kEdge = 300;

double Top(double x)
{
    return kEdge + kDip * std::exp(-std::fabs(x - kFold) / kDecay);
}

struct Book
{
    cv::Mat page{kHeight, kWidth, CV_8UC3, cv::Scalar(20, 20, 20)};
    IMG source{};
    IMG target{};
    cv::Mat out{kHeight, kWidth, CV_8UC3, cv::Scalar(0, 0, 0)};
    CurveSet left, right;

    Book()
    {
        // Rows of the page follow its upper edge; a fine print-like texture of the column's arc length and row.
        std::vector<double> arc(kWidth, 0.0);
        for (int dir : {1, -1})
        {
            double s = 0;
            for (int c = int(kFold) + dir; c >= 0 && c < kWidth; c += dir)
            {
                s += std::hypot(1.0, Top(c) - Top(c - dir));
                arc[size_t(c)] = s;
            }
        }
        for (int y = 0; y < kHeight; ++y)
        {
            unsigned char* row = page.ptr<unsigned char>(y);
            for (int x = 0; x < kWidth; ++x)
            {
                const double v = y - Top(x);
                if (v < 0 || v > kPageHeight || std::fabs(x - kFold) > kPageWidth)
                    continue;
                const int u = int(arc[size_t(x)]);
                const unsigned char ink = ((u / 9) % 7 == 0 || (int(v) / 13) % 5 == 0) ? 40 : 225;
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = ink;
            }
        }
        for (IMG* img : {&source, &target})
        {
            img->width = kWidth;
            img->height = kHeight;
            img->numColorChannels = img->pixelpitch = 3;
            img->effLinePitch = kWidth * 3;
            img->res_dpi = img->res_dpi_vert = 600.0f;
        }
        source.pImg = page.data;
        target.pImg = out.data;
        left.resize(2);
        right.resize(2);
        for (int j = 0; j * 5 <= kPageWidth; ++j)
            for (int side : {-1, 1})
            {
                const double x = kFold + side * 5.0 * j;
                CurveSet& set = side < 0 ? left : right;
                set[0].push_back(Point(x, Top(x)));
                set[1].push_back(Point(x, Top(x) + kPageHeight));
            }
    }
};

Book& TheBook()
{
    static Book book;
    return book;
}

BookGeometry& Geometry()
{
    static const IMG* image = &TheBook().source;
    static BookGeometry geometry(image);
    static bool prepared = false;
    if (!prepared)
    {
        geometry.SetFolderState(true);
        geometry.computeSplineCurvatureS(&TheBook().left, &TheBook().right, nullptr);
        prepared = true;
    }
    return geometry;
}

void Rectify(benchmark::State& state)
{
    BookGeometry& g = Geometry();
    for (auto _ : state)
    {
        g.RetrieveRectification(TheBook().target, false, nullptr);
        benchmark::ClobberMemory();
    }
}

// The grids of both pages into g_support_left and g_support_right, as the rectification builds them.
struct Grid
{
    Rectification rectification{TheBook().source};
    std::vector<Point> prepared[2][2];

    Grid()
    {
        BookGeometry& g = Geometry();
        for (int c = 0; c < 2; ++c)
        {
            prepared[0][c] = g.PreparedCurve(false, c);
            prepared[1][c] = g.PreparedCurve(true, c);
        }
        rectification.ConvertSourceCurve2TargetCurev(prepared[0], true);
        rectification.ConvertSourceCurve2TargetCurev(prepared[1], false);
        rectification.SetFolder(true);
    }
    void build()
    {
        g_support_left.clear();
        rectification.ComputeRectificationGRids_ext(nullptr, TheBook().target, 10.0, true, false);
        g_support_right.clear();
        rectification.ComputeRectificationGRids_ext(nullptr, TheBook().target, 10.0, false, false);
    }
};

void Grids(benchmark::State& state)
{
    Grid grid;
    for (auto _ : state)
    {
        grid.build();
        benchmark::DoNotOptimize(g_support_right.data());
    }
}

// The map of the same grid: the nodes of a page form lines of kNodes nodes; every target cell between two lines and
// two nodes gets the bilinear mix of its four corners' sources (the cells of this book are upright rectangles).
void FillMap(const std::vector<supp_sd_t>& nodes, cv::Mat& map)
{
    const size_t lines = nodes.size() / Rectification::kNodes;
    for (size_t i = 0; i + 1 < lines; ++i)
        for (int k = 0; k + 1 < Rectification::kNodes; ++k)
        {
            const supp_sd_t& a = nodes[i * Rectification::kNodes + size_t(k)];
            const supp_sd_t& b = nodes[(i + 1) * Rectification::kNodes + size_t(k)];
            const supp_sd_t& c = nodes[i * Rectification::kNodes + size_t(k + 1)];
            const supp_sd_t& d = nodes[(i + 1) * Rectification::kNodes + size_t(k + 1)];
            const double dx = b.target.x - a.target.x, dy = c.target.y - a.target.y;
            if (dx == 0 || dy == 0)
                continue;
            const int x0 = int(std::ceil(std::min(a.target.x, b.target.x))), x1 = int(std::max(a.target.x, b.target.x));
            const int y0 = int(std::ceil(a.target.y)), y1 = int(c.target.y);
            for (int y = std::max(y0, 0); y <= std::min(y1, kHeight - 1); ++y)
                for (int x = std::max(x0, 0); x <= std::min(x1, kWidth - 1); ++x)
                {
                    const double fx = (x - a.target.x) / dx, fy = (y - a.target.y) / dy;
                    const double sx = (1 - fy) * ((1 - fx) * a.source.x + fx * b.source.x) +
                                      fy * ((1 - fx) * c.source.x + fx * d.source.x);
                    const double sy = (1 - fy) * ((1 - fx) * a.source.y + fx * b.source.y) +
                                      fy * ((1 - fx) * c.source.y + fx * d.source.y);
                    map.at<cv::Vec2f>(y, x) = cv::Vec2f(float(sx), float(sy));
                }
        }
}

void Remap(benchmark::State& state)
{
    Grid grid;
    grid.build();
    cv::Mat map(kHeight, kWidth, CV_32FC2, cv::Scalar(-1.0f, -1.0f)), m1, m2;
    FillMap(g_support_left, map);
    FillMap(g_support_right, map);
    cv::convertMaps(map, cv::Mat(), m1, m2, CV_16SC2);
    cv::Mat dst(kHeight, kWidth, CV_8UC3);
    for (auto _ : state)
    {
        cv::remap(TheBook().page, dst, m1, m2, cv::INTER_LINEAR);
        benchmark::ClobberMemory();
    }
}
// ---- the whole correction of an A3 spread at 300 dpi ----------------------------------------------------------

constexpr double kTargetSeconds = 0.5, kTargetRatioToStream = 0.5;
// A colour scan's line time: its integration time, one line each (no averaging).
constexpr double kLineSeconds = 450e-6;
// The thick book of the book table, laid as near the bed's start as there: at the default top its raised lower
// corner lies beyond the bed's end, and the engine hands such a book back as scanned.
constexpr const char* kThickBook = "left-edge=32,right-edge=38,top=30";

// A book of the emulator as the scanner sees it over the whole bed, blue first as the API hands it on, and the
// same book lying flat.
struct Spread
{
    scuemu::SPageWindow window;
    std::shared_ptr<const scuemu::CBookModel> book;
    std::vector<uint8_t> seen, flat; // seen: BGR, as the API hands the scan on; flat: RGB as drawn
    std::vector<uint8_t> scan;       // the scan buffer the engine corrects in place
    IMG img{};

    explicit Spread(const std::string& keys)
    {
        window.pixelCount = 5400;
        window.lineCount = 4300;
        scuemu::SBookShape shape;
        std::string error;
        if (!scuemu::SBookShape::Parse(keys, shape, &error))
            std::fprintf(stderr, "bench_fvplus: --book %s: %s\n", keys.c_str(), error.c_str());
        book = std::make_shared<const scuemu::CBookModel>(shape);
        seen = scuemu::CPage(book, false).Render(window);
        flat = scuemu::CPage(book, true).Render(window);
        for (size_t i = 0; i + 2 < seen.size(); i += 3)
            std::swap(seen[i], seen[i + 2]);
        scan.resize(seen.size());
    }
    // A fresh scan in the buffer and its record, as the API sets it up.
    void Load()
    {
        std::memcpy(scan.data(), seen.data(), seen.size());
        img = IMG{};
        img.pImg = scan.data();
        img.width = int(window.pixelCount);
        img.height = int(window.lineCount);
        img.numColorChannels = img.pixelpitch = 3;
        img.effLinePitch = img.width * 3;
        img.bTopDown = 1;
        img.res_dpi = img.res_dpi_vert = 300.0f;
        img.ColChannelUsage = CCH_BGR;
    }
    // The fold's column at the pages' top edge, as drawn.
    double FoldColumn() const
    {
        double tx, ty, bx, by;
        book->FoldEnds(tx, ty, bx, by);
        return tx / 25.4 * 300.0;
    }
};

Spread& TheSpread()
{
    static Spread spread("");
    return spread;
}

std::unique_ptr<IFVPlus> Engine()
{
    std::unique_ptr<IFVPlus> engine(Setup_TEXTCURVE());
    FV_SEARCH_PARAMS p;
    engine->getFVSearchParameters(p);
    p.m_targetDPI = p.m_ScanResolutionCcdDir = p.m_ScanResolutionScanDir = 300.0f;
    p.m_fingerRemovalSide = p.m_fingerRemovalBottom = 1;
    engine->setFVSearchParameters(p);
    engine->setHebornParams(11617.2, 2005.6);
    return engine;
}

int g_nCorrectionAnswer = 0;

void Correction(benchmark::State& state)
{
    Spread& spread = TheSpread();
    std::unique_ptr<IFVPlus> engine = Engine();
    // One run first, untimed: the engine keeps its buffers for the next scans of the same size, as it does for a
    // user's second page.
    spread.Load();
    engine->SetImage(&spread.img);
    engine->OnComputImage(nullptr, TRUE);
    for (auto _ : state)
    {
        state.PauseTiming();
        spread.Load();
        state.ResumeTiming();
        engine->SetImage(&spread.img);
        g_nCorrectionAnswer = engine->OnComputImage(nullptr, TRUE);
        benchmark::ClobberMemory();
    }
}

void WritePpm(const std::string& path, const uint8_t* rgb, int width, int height, bool swap)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    std::vector<uint8_t> line(size_t(width) * 3);
    for (int y = 0; y < height; ++y)
    {
        std::memcpy(line.data(), rgb + size_t(y) * line.size(), line.size());
        if (swap)
            for (size_t i = 0; i + 2 < line.size(); i += 3)
                std::swap(line[i], line[i + 2]);
        out.write(reinterpret_cast<const char*>(line.data()), std::streamsize(line.size()));
    }
}

using Figures = std::map<std::string, std::vector<double>>;
bool g_bCheckFailed = false; // a check that did not run fails the program

// The tests' check of a corrected spread (BGR when swap) against the spread's flat book.
bool RunCheck(const Spread& spread, const uint8_t* pixels, bool swap, Figures& f, std::string& output)
{
    if (!korvatest::HavePython())
    {
        output = "python3 missing (scripts/install-deps)";
        return false;
    }
    korvatest::CTempFolder folder("bench-fvplus");
    const std::string corrected = folder.Folder() + "corrected.ppm", flat = folder.Folder() + "flat.ppm";
    const int w = int(spread.window.pixelCount), h = int(spread.window.lineCount);
    WritePpm(corrected, pixels, w, h, swap);
    WritePpm(flat, spread.flat.data(), w, h, false);
    const std::string script = "import runpy, sys\nsys.argv = ['" BOOK_CHECK "'] + sys.argv[1:]\nrunpy.run_path('" +
                               std::string(BOOK_CHECK) + "', run_name='__main__')\n";
    if (korvatest::RunPython(folder.Path(), script, {corrected, flat, "300"}, output) != 0)
        return false;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
    {
        std::istringstream words(line);
        std::string key;
        words >> key;
        for (double v; words >> v;)
            f[key].push_back(v);
    }
    return true;
}

bool Check(const Spread& spread, const uint8_t* pixels, bool swap, Figures& f, std::string& output)
{
    const bool ran = RunCheck(spread, pixels, swap, f, output);
    g_bCheckFailed = g_bCheckFailed || !ran;
    return ran;
}

// The book table's figures of a checked spread, and the time it took.
std::string FigureText(Figures& f, double seconds)
{
    const auto get = [&](const std::string& key, size_t i) { return f[key].size() > i ? f[key][i] : std::nan(""); };
    const double widthError = 100.0 * std::max(std::fabs(get("left_width", 0) / get("left_width", 1) - 1),
                                               std::fabs(get("right_width", 0) / get("right_width", 1) - 1));
    char text[400];
    std::snprintf(text, sizeof text,
                  "lines %.0f / %.0f of %.0f / %.0f, worst spread %.1f / %.1f px, worst residual %.1f / %.1f px, "
                  "widths within %.2f %%, rms against the flat book %.2f px, %.0f ms a spread",
                  get("left_lines", 0), get("right_lines", 0), get("flat_left_lines", 0), get("flat_right_lines", 0),
                  get("left_spread", 2), get("right_spread", 2), get("left_residual", 0), get("right_residual", 0),
                  widthError, get("rms", 0), seconds * 1e3);
    return text;
}

// Our correction of the spread: the median time of three runs after one that sets the engine's buffers up, and
// the figures of the last.
std::string Ours(const std::string& name, Spread& spread)
{
    std::unique_ptr<IFVPlus> engine = Engine();
    std::vector<double> times;
    int answer = 0;
    const int runs = korvabench::Brief() ? 1 : 4;
    for (int run = 0; run < runs; ++run)
    {
        spread.Load();
        const auto started = std::chrono::steady_clock::now();
        engine->SetImage(&spread.img);
        answer = engine->OnComputImage(nullptr, TRUE);
        if (run > 0 || runs == 1)
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    RECT rects[2] = {};
    korva::BOOK_3D_RES results{};
    results.pPageLocation = rects;
    results.nMaxRect = 2;
    engine->GetFVResults(results);
    Figures f;
    std::string output;
    if (!Check(spread, spread.scan.data(), true, f, output))
        return name + ", ours: the check failed: " + output;
    char text[160];
    if (answer != 0)
        std::snprintf(text, sizeof text, "%s, ours: refused (answer %d), handed back as scanned: ", name.c_str(),
                      answer);
    else
        std::snprintf(text, sizeof text, "%s, ours: fold %+.0f px, ", name.c_str(),
                      rects[0].right - spread.FoldColumn());
    return text + FigureText(f, korvabench::Median(times));
}

#ifdef KORVA_HAVE_LEPTONICA
// One page of the scan (columns [x0, x0 + width)) dewarped by Leptonica into out (BGR, the spread's size), in its
// place; false when Leptonica gave up (it then hands the page back as it was).
bool DewarpPage(const Spread& spread, int x0, int width, std::vector<uint8_t>& out)
{
    const int w = int(spread.window.pixelCount), h = int(spread.window.lineCount);
    PIX* pix = pixCreate(width, h, 32);
    l_uint32* data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < width; ++x)
        {
            const uint8_t* p = &spread.seen[(size_t(y) * size_t(w) + size_t(x0 + x)) * 3]; // BGR
            data[size_t(y) * size_t(wpl) + size_t(x)] =
                (l_uint32(p[2]) << L_RED_SHIFT) | (l_uint32(p[1]) << L_GREEN_SHIFT) | (l_uint32(p[0]) << L_BLUE_SHIFT);
        }
    PIX* pixd = nullptr;
    const bool ok = dewarpSinglePage(pix, 0, 1, 1, 0, &pixd, nullptr, 0) == 0 && pixd != nullptr;
    if (ok && pixGetDepth(pixd) == 32)
    {
        const l_uint32* d = pixGetData(pixd);
        const int dwpl = pixGetWpl(pixd);
        const int dw = std::min(int(pixGetWidth(pixd)), width), dh = std::min(int(pixGetHeight(pixd)), h);
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x)
            {
                const l_uint32 v = d[size_t(y) * size_t(dwpl) + size_t(x)];
                uint8_t* p = &out[(size_t(y) * size_t(w) + size_t(x0 + x)) * 3];
                p[0] = uint8_t((v >> L_BLUE_SHIFT) & 0xff);
                p[1] = uint8_t((v >> L_GREEN_SHIFT) & 0xff);
                p[2] = uint8_t((v >> L_RED_SHIFT) & 0xff);
            }
    }
    pixDestroy(&pix);
    pixDestroy(&pixd);
    return ok;
}

// Leptonica's dewarping of the same scan, each page alone (split at the fold as drawn), one after the other.
std::string Leptonica(const std::string& name, const Spread& spread)
{
    setMsgSeverity(L_SEVERITY_ERROR);
    const int w = int(spread.window.pixelCount), fold = int(std::lround(spread.FoldColumn()));
    std::vector<uint8_t> out(spread.seen.size(), uint8_t(48));
    const auto started = std::chrono::steady_clock::now();
    const bool left = DewarpPage(spread, 0, fold, out), right = DewarpPage(spread, fold, w - fold, out);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Figures f;
    std::string output;
    if (!Check(spread, out.data(), true, f, output))
        return name + ", Leptonica: the check failed: " + output;
    return name + ", Leptonica dewarpSinglePage (each page alone, split at the fold)" +
           (left && right ? std::string(": ") : std::string(" (a page without a model, as it was): ")) +
           FigureText(f, seconds);
}
#else
std::string Leptonica(const std::string& name, const Spread&)
{
    return name + ", Leptonica: not built (libleptonica-dev missing: scripts/install-deps)";
}
#endif
} // namespace

int main(int argc, char** argv)
{
    korvabench::TakeBriefOption(argc, argv);
    cv::setNumThreads(2);
    Geometry();
    korvabench::SummaryReporter reporter;
    korvabench::RunAll(argc, argv,
                       {{"fvplus_grids", Grids},
                        {"fvplus_rectification", Rectify},
                        {"cv_remap_linear_2_threads", Remap},
                        {"fvplus_correction_a3_300dpi", Correction}},
                       reporter, 3);
    const double grids = reporter.seconds("fvplus_grids"), ours = reporter.seconds("fvplus_rectification"),
                 remap = reporter.seconds("cv_remap_linear_2_threads");
    std::printf("grids %.1f ms, rectification (grids + both pages) %.1f ms, remap of the same grid %.1f ms\n",
                grids * 1e3, ours * 1e3, remap * 1e3);
    std::printf("ratio %.2f (rectification over cv::remap of the same grid; no target)\n",
                korvabench::Ratio(remap, ours));
    {
        Spread& standard = TheSpread();
        std::printf("%s\n", Ours("default book", standard).c_str());
        std::printf("%s\n", Leptonica("default book", standard).c_str());
        if (!korvabench::Brief()) // the same work on another book
        {
            Spread thick(kThickBook);
            const std::string name = std::string("thick book (") + kThickBook + ")";
            std::printf("%s\n", Ours(name, thick).c_str());
            std::printf("%s\n", Leptonica(name, thick).c_str());
        }
    }
    const double correction = reporter.seconds("fvplus_correction_a3_300dpi");
    const int lines = int(TheSpread().window.lineCount);
    const double stream = lines * kLineSeconds;
    std::printf("correction of an A3 spread at 300 dpi %.0f ms (answer %d), a scanner's stream of the page at its "
                "line rate (%d lines at %.0f us) %.0f ms: ratio %.2f (targets <= %.1f, and <= %.0f ms)\n",
                correction * 1e3, g_nCorrectionAnswer, lines, kLineSeconds * 1e6, stream * 1e3,
                korvabench::Ratio(correction, stream), kTargetRatioToStream, kTargetSeconds * 1e3);
    return reporter.failed() || g_bCheckFailed ? 1 : 0;
}
