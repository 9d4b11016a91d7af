// The shared utilities of the contour code: the wide trace and its cut, the lap timer, the debug drawing through
// an attached host (flags, scale, order), the level range, the Sobel magnitude against numpy, and the debug images.
#include "book_contours2/contour_settings.h"
#include "book_contours2/raster_ops.h"

#include "support/fvplus_support.h"

#include "PythonScript.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

using fvtest::At;
using libkesp::vector2t_t;

namespace
{
// Restores the debug flags a test changes.
class ContourUtilities : public ::testing::Test
{
protected:
    // The flags are one global for the whole process, and gtest runs TearDown even after a failed
    // ASSERT. DrawingsNeedTheirFlags counts on this: its first half sets no flags and expects the
    // host to receive nothing.
    void TearDown() override
    {
        g_debugDisplay = 0;
    }
};

TEST_F(ContourUtilities, PrintfFormatsWideText)
{
    fvtest::DebugCapture capture;
    // %5.2f pads 3.14 to five characters, which is why the expected text has two spaces after
    // "angle".
    Printf(L"lower: %i angle %5.2f\n", 42, 3.14159);
    EXPECT_EQ(capture.Text(), "lower: 42 angle  3.14\n");
}

TEST_F(ContourUtilities, PrintfCutsLongTextAt2047Characters)
{
    fvtest::DebugCapture capture;
    std::wstring longText(3000, L'x');
    Printf(L"%ls", longText.c_str());
    EXPECT_EQ(capture.Text(), std::string(2047, 'x'));
}

TEST_F(ContourUtilities, PrintfLinesOfTwoThreadsDoNotMix)
{
    fvtest::DebugCapture capture;
    // Each line is a single letter 300 times over, so text torn between the two threads shows up
    // as a line of mixed letters or of the wrong length.
    auto writer = [](wchar_t c) {
        std::wstring text(300, c);
        for (int i = 0; i < 200; ++i)
            Printf(L"%ls\n", text.c_str());
    };
    std::thread a(writer, L'a'), b(writer, L'b');
    // Both writers must have ended before the captured lines are read and counted: 2 threads of
    // 200 lines make the 400.
    a.join();
    b.join();
    std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 400u);
    for (const std::string& line : lines)
        EXPECT_TRUE(line == std::string(300, 'a') + "\n" || line == std::string(300, 'b') + "\n");
}

TEST_F(ContourUtilities, TimerCountsModuloTheClock)
{
    timer_t_ timer;
    // A start taken just before the clock wrapped: the lap is the small difference, not a huge one.
    timer.m_last = uint32_t(timeGetTime() - 25u);
    uint32_t lap = timer.snapshot();
    // The clock can only have moved on since the start was set 25 ms back, so 25 is a firm lower
    // bound. The upper one is loose, to allow for a slow machine, yet far below the roughly 4
    // billion a wrong wrap would give.
    EXPECT_GE(lap, 25u);
    EXPECT_LT(lap, 60000u);
    EXPECT_LT(timer.snapshot(), 60000u);
}

TEST_F(ContourUtilities, DrawingsNeedTheirFlags)
{
    fvtest::AttachedHost attached;
    raster_descriptor_t view;
    view.resolution = vector2t_t<double>(300, 300);
    std::vector<vector2t_t<int>> points = {vector2t_t<int>(1, 2), vector2t_t<int>(3, 4)};
    // With the flags at 0 neither function reaches the host, not even with a closing call.
    __draw_line(view, vector2t_t<int>(0, 0), vector2t_t<int>(5, 5));
    plot_point_vector<int>(view, points, 100);
    EXPECT_TRUE(attached.host.calls.empty());

    // 0x100 lets lines through but not the marks of plot_point_vector; those need 0x2, which is
    // set further down.
    g_debugDisplay = 0x100;
    __draw_line(view, vector2t_t<int>(1, 2), vector2t_t<int>(7, 9));
    plot_point_vector<int>(view, points, 100);
    ASSERT_EQ(attached.host.calls.size(), 2u); // one line and its closing call; no marks
    // The line runs from b to a.
    EXPECT_EQ(attached.host.calls[0].kind, 'l');
    EXPECT_EQ(attached.host.calls[0].a.x, 7);
    EXPECT_EQ(attached.host.calls[0].b.y, 2);
    EXPECT_EQ(attached.host.calls[0].colour, 0x00FF00);

    attached.host.calls.clear();
    g_debugDisplay = 0x2;
    plot_point_vector<int>(view, points, 100);
    ASSERT_EQ(attached.host.count('m'), 2u);
    EXPECT_EQ(attached.host.calls[1].a.y, 4);
    // The grey level 100 is 0x64, repeated in all three colour bytes.
    EXPECT_EQ(attached.host.calls[0].colour, 0x646464);
}

TEST_F(ContourUtilities, DrawingDoublesAbove550Dpi)
{
    fvtest::AttachedHost attached;
    // Both flags together, 0x100 for lines and 0x2 for marks.
    g_debugDisplay = 0x102;
    raster_descriptor_t view;
    // The limit itself is not doubled: at 550 the point (10, 20) stays as it is, at 551 it becomes
    // (20, 40).
    for (double dpi : {550.0, 551.0})
    {
        attached.host.calls.clear();
        view.resolution = vector2t_t<double>(dpi, dpi);
        plot_point_vector<int>(view, {vector2t_t<int>(10, 20)}, 7);
        ASSERT_FALSE(attached.host.calls.empty());
        EXPECT_EQ(attached.host.calls[0].a.x, dpi > 550 ? 20 : 10) << dpi;
        EXPECT_EQ(attached.host.calls[0].a.y, dpi > 550 ? 40 : 20) << dpi;
    }
}

TEST_F(ContourUtilities, DrawFunctionDrawsWithoutFlags)
{
    fvtest::AttachedHost attached;
    // The samples belong to x = 0, 1, 2. Drawing from 2 to 4 therefore goes past them, and the
    // mark at x = 4 lies at 2 * 4 + 1 = 9.
    double y[3] = {1.0, 3.0, 5.0};
    poly_func_t f(y, 3, 1); // y = 2x + 1
    raster_descriptor_t view;
    // Both ends of the range are drawn, giving three marks at x = 2, 3 and 4, while the debug
    // flags are still 0.
    draw_function(view, f, 2, 4);
    ASSERT_EQ(attached.host.count('m'), 3u);
    EXPECT_EQ(attached.host.calls[2].a.x, 4);
    EXPECT_EQ(attached.host.calls[2].a.y, 9);
    EXPECT_EQ(attached.host.calls[0].colour, 100 | (200 << 8) | (100 << 16));
}

TEST_F(ContourUtilities, HostDrawingModes)
{
    fvtest::AttachedHost attached;
    // The closing call takes its values from this global: x arrives as the call's a.x and y as its
    // target.
    TEXTCURVE::marksParam = CPoint(12, 34);
    // The fractions show that coordinates are cut towards zero: 10.9 becomes 10 and -3.7 becomes
    // -3, where rounding down would give -4.
    std::vector<Point> one = {Point(10.9, -3.7)};
    DrawOnImage<Point>(1, P3D(1, 2, 3), one, nullptr);
    ASSERT_EQ(attached.host.calls.size(), 1u); // no line for a single point, one closing call
    EXPECT_EQ(attached.host.calls[0].kind, 'e');
    EXPECT_EQ(attached.host.calls[0].target, 34);
    EXPECT_EQ(attached.host.calls[0].a.x, 12);

    attached.host.calls.clear();
    DrawOnImage<Point>(0, P3D(1, 2, 3), one, nullptr);
    EXPECT_EQ(attached.host.calls[0].a.x, 10);
    EXPECT_EQ(attached.host.calls[0].a.y, -3);
    // The colour P3D(1, 2, 3) is packed with its first component in the lowest byte.
    EXPECT_EQ(attached.host.calls[0].colour, 0x030201);

    attached.host.calls.clear();
    std::vector<CPoint> three = {CPoint(1, 1), CPoint(2, 2), CPoint(3, 3)};
    CString label("fold");
    DrawOnImage<CPoint>(2, P3D(), three, &label);
    ASSERT_EQ(attached.host.count('t'), 3u);
    EXPECT_EQ(attached.host.calls[1].text, "fold");
    attached.host.calls.clear();
    // Mode 1 joins neighbouring points, so three points give two lines. They run in list order,
    // unlike those of __draw_line, which go from end to start.
    DrawOnImage<CPoint>(1, P3D(), three, nullptr);
    ASSERT_EQ(attached.host.count('l'), 2u);
    EXPECT_EQ(attached.host.calls[1].a.x, 2);
    EXPECT_EQ(attached.host.calls[1].b.x, 3);
    attached.host.calls.clear();
    // A mode that has no drawing of its own still makes one call to the host.
    DrawOnImage<CPoint>(7, P3D(), three, nullptr);
    EXPECT_EQ(attached.host.calls.size(), 1u);
    attached.host.calls.clear();
    // An empty list, or elements that are not points, make no call at all.
    DrawOnImage<CPoint>(0, P3D(), std::vector<CPoint>(), nullptr);
    DrawOnImage<int>(0, P3D(), std::vector<int>{1, 2}, nullptr);
    EXPECT_TRUE(attached.host.calls.empty());
    TEXTCURVE::marksParam = CPoint();
}

TEST_F(ContourUtilities, NoHostNoDrawing)
{
    // This also shows that the hosts attached by earlier tests have been detached again. The calls
    // below have nothing to compare; the test passes if they return without touching the null
    // pointer.
    ASSERT_EQ(TEXTCURVE::globApplication_TT, nullptr);
    g_debugDisplay = 0x102;
    raster_descriptor_t view;
    __draw_line(view, vector2t_t<int>(0, 0), vector2t_t<int>(1, 1));
    DrawOnImage<Point>(1, P3D(), std::vector<Point>{Point(), Point(1, 1)}, nullptr);
}

TEST_F(ContourUtilities, DrawRectIsFourDebugLines)
{
    fvtest::AttachedHost attached;
    g_debugDisplay = 0x100;
    auto image = fvtest::MakeImage(20, 20, 1);
    const raster_descriptor_t& view = image->get_descriptor();
    draw_rect(view, libkesp::rectt_t<int>(2, 3, 8, 9));
    ASSERT_EQ(attached.host.count('l'), 4u);
    // Each line is handed over from its end to its start: (8,3), (8,9), (2,9), (2,3) are the ends.
    const int ends[4][2] = {{8, 3}, {8, 9}, {2, 9}, {2, 3}};
    int i = 0;
    // Other kinds of call are passed over, so i counts lines alone. The ASSERT on four lines above
    // keeps it within the table.
    for (const fvtest::DrawCall& c : attached.host.calls)
        if (c.kind == 'l')
        {
            EXPECT_EQ(c.a.x, ends[i][0]);
            EXPECT_EQ(c.a.y, ends[i][1]);
            ++i;
        }
    // Drawing goes to the host and leaves the view's own pixels untouched.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(At(view, x, y), 0);
}

TEST_F(ContourUtilities, LevelRangeMarksTheRangeZero)
{
    auto image = fvtest::MakeImage(4, 2, 3);
    const raster_descriptor_t& view = image->get_descriptor();
    // The values sit on both sides of the lower bound: 139 is just outside and becomes 255, 140 is
    // just inside and becomes 0. 255 shows that the upper bound belongs to the range too.
    const unsigned char values[8] = {0, 139, 140, 200, 255, 141, 1, 140};
    for (int i = 0; i < 8; ++i)
    {
        At(view, i % 4, i / 4, 0) = values[i];
        At(view, i % 4, i / 4, 1) = 77;
    }
    EXPECT_EQ(levelrange(view, 140, 255), 2);
    const unsigned char expected[8] = {255, 255, 0, 0, 0, 0, 255, 0};
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(At(view, i % 4, i / 4, 0), expected[i]) << i;
        EXPECT_EQ(At(view, i % 4, i / 4, 1), 77); // only the first byte of a pixel
    }
    EXPECT_EQ(levelrange(raster_descriptor_t(), 0, 10), 0);
}

// The widening to int64 keeps the sums from wrapping in 8 bits, and the copy leaves the one-pixel
// border as it was. The two gradients are joined by a bitwise OR, not a sum: 12 and 20 give 28,
// and 28 // 4 = 7, where a sum would give 8.
const char* kNumpySobel = R"(
import sys, numpy
w, h = int(sys.argv[2]), int(sys.argv[3])
p = numpy.fromfile(sys.argv[1], dtype=numpy.uint8).reshape(h, w).astype(numpy.int64)
out = p.copy()
c = p[1:-1, 1:-1]
gx = (p[:-2, :-2] + 2 * p[1:-1, :-2] + p[2:, :-2]) - (p[:-2, 2:] + 2 * p[1:-1, 2:] + p[2:, 2:])
gy = (p[:-2, :-2] + 2 * p[:-2, 1:-1] + p[:-2, 2:]) - (p[2:, :-2] + 2 * p[2:, 1:-1] + p[2:, 2:])
out[1:-1, 1:-1] = numpy.clip((numpy.abs(gx) | numpy.abs(gy)) // 4, 0, 255)
out.astype(numpy.uint8).tofile(sys.argv[4])
)";

TEST_F(ContourUtilities, SobelAgreesWithNumpy)
{
    if (!korvatest::HavePython())
        GTEST_SKIP() << "no " << korvatest::kPython;
    const int w = 37, h = 23;
    auto image = fvtest::MakeImage(w, h, 1);
    const raster_descriptor_t& view = image->get_descriptor();
    // The fixed seed makes the noise the same on every run. Its values stay below 60, so the block
    // of 230 adds strong edges to the weak ones.
    std::mt19937 random(3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            At(view, x, y) = (x > 15 && y < 12) ? 230 : (unsigned char)(random() % 60);
    korvatest::CTempFolder dir("fvplus-sobel");
    const std::string in = (dir.Path() / "in.raw").string(), out = (dir.Path() / "out.raw").string();
    {
        // The inner block closes the stream, so the data is on disk before Python reads it. The
        // write takes w * h bytes in one run and so relies on rows that follow each other without
        // padding.
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(view.data_pointer), w * h);
    }
    std::string output;
    ASSERT_EQ(korvatest::RunPython(dir.Path(), kNumpySobel, {in, std::to_string(w), std::to_string(h), out}, output), 0)
        << output;
    // The filter overwrites the view, so its input had to be saved before this call.
    sobel(view);
    std::ifstream f(out, std::ios::binary);
    std::vector<char> expected((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Checked before indexing; an output file that could not be opened ends here as well, with
    // size 0.
    ASSERT_EQ(expected.size(), size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(At(view, x, y), (unsigned char)expected[size_t(y * w + x)]) << x << "," << y;
}

TEST_F(ContourUtilities, DebugImagesGoToTmpAsTheyAre)
{
    auto image = fvtest::MakeImage(30, 10, 3);
    const raster_descriptor_t& view = image->get_descriptor();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 30; ++x)
            for (int c = 0; c < 3; ++c)
                At(view, x, y, c) = (unsigned char)(x * 8 + c * 50 + y);
    // The process id keeps test processes running at the same time off each other's file.
    const std::string name = "fvplus_test_" + std::to_string(getpid()) + ".tif";
    const std::string path = "/tmp/" + name;
    write_debug_image(view, name.c_str());
    // IMREAD_UNCHANGED keeps the stored channel count; by default imread would turn the
    // single-channel image below into three channels.
    cv::Mat back = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.channels(), 3);
    EXPECT_EQ(back.cols, 30);
    // OpenCV takes row before column, so (4, 7) is the view's x = 7, y = 4.
    EXPECT_EQ(back.at<cv::Vec3b>(4, 7)[2], At(view, 7, 4, 2));

    // A channel of the colour image: spread pixels are written packed.
    write_debug_image(view.get_channel_descriptor(1), name.c_str());
    back = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.channels(), 1);
    // The last pixel of the view: a wrong pixel step would be furthest off here.
    EXPECT_EQ(back.at<unsigned char>(9, 29), At(view, 29, 9, 1));
    std::remove(path.c_str());

    // The file was removed just before, so its absence afterwards shows that an empty view writes
    // nothing.
    write_debug_image(raster_descriptor_t(), name.c_str());
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(ContourUtilities, OpenCvHeaderOverTheView)
{
    auto image = fvtest::MakeImage(6, 4, 1);
    const raster_descriptor_t& view = image->get_descriptor();
    At(view, 5, 3) = 99;
    cvRefFromDesc ref(view);
    IplImage* ipl = ref;
    EXPECT_EQ(ipl->width, 6);
    EXPECT_EQ(ipl->height, 4);
    // line_stride counts bits, widthStep bytes.
    EXPECT_EQ(ipl->widthStep, view.line_stride / 8);
    // The marked pixel is the last one, row 3 and column 5, so it is found only if start and row
    // step are both right.
    EXPECT_EQ((unsigned char)ipl->imageData[3 * ipl->widthStep + 5], 99);
}
} // namespace
