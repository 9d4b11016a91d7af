// Scan runs against the stand-in driver, driven through the keyboard and the dialogs' buttons: pages shown and
// saved as the pattern at the scan's resolution, refused pages, two scans in a run, a second run's dialog at the
// first run's settings, progress during a long StartScan with its passes named, the progress window shown only
// while a scan runs, the bounded polls, Cancel, binding, a failed Open told from a driver that does not load, the
// one Open, and the unloading on close.
#include "PavlinTesting.h"

#include "ParamName.h"
#include "RunCommand.h"
#include "ScanSettingsDialog.h"
#include "StandinPattern.h"
#include "pavlin.h"
#include "progressDialog.h"
#include "scannerEntries.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStatusBar>

#include <cmath>
#include <dlfcn.h>
#include <memory>
#include <sstream>
#include <thread>

using namespace pavlintest;

namespace
{
class ScanRunTest : public WindowTest
{
protected:
    // One scan run started with Ctrl+N: body acts in the settings dialog, then Escape closes it.
    void ScanRun(const std::function<void(ScanSettingsDialog&)>& body)
    {
        bool ran = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            ScanSettingsDialog* dialog = VisibleTopLevel<ScanSettingsDialog>();
            if (!dialog || ran)
                return;
            watch.stop();
            ran = true;
            body(*dialog);
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        watch.start(10);
        PressCtrlN();
        EXPECT_TRUE(ran) << "no settings dialog";
    }
    // The scan action's key, in the main window made active again (a run leaves another window active).
    void PressCtrlN()
    {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
    }
    static void Click(ScanSettingsDialog& dialog, const char* button)
    {
        QTest::mouseClick(dialog.findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
    }
    // A scan run of one scan.
    void ScanOnce()
    {
        ScanRun([](ScanSettingsDialog& d) { Click(d, "scanPushButton"); });
    }

    // The page addresses the stand-in handed out, scan by scan.
    std::vector<const void*> Pages() const
    {
        std::vector<const void*> pages;
        for (const auto& line : standin.Log("StartScan_page"))
        {
            std::istringstream words(line);
            std::string key, address;
            int scan = 0;
            words >> key >> scan >> address;
            pages.push_back(reinterpret_cast<const void*>(std::stoull(address, nullptr, 16)));
        }
        return pages;
    }
    std::vector<QString> BoxTitles() const
    {
        std::vector<QString> titles;
        for (const auto& box : boxes.Boxes())
            titles.push_back(box.title);
        return titles;
    }
    long SavedAgainstPattern(int channels, int width, int height, int scan)
    {
        const std::string saved = standin.Path("saved.png");
        EXPECT_TRUE(window->saveFile(QString::fromStdString(saved)));
        return korvatest::AbsoluteError(saved, WritePattern(standin.Dir(), channels, width, height, scan));
    }
};

struct PageCase
{
    std::string name;
    int channels;
    int width;
    int height;
    int pitch;
};

class ScannedPage : public ScanRunTest, public ::testing::WithParamInterface<PageCase>
{
};

TEST_P(ScannedPage, IsShownAndSavedAsThePattern)
{
    const PageCase& c = GetParam();
    standin.Script("page " + std::to_string(c.channels) + " " + std::to_string(c.width) + " " +
                   std::to_string(c.height) + " " + std::to_string(c.pitch) + "\n");
    ScanOnce();
    EXPECT_EQ(BoxTitles(), std::vector<QString>{QString::fromUtf8("扫描")});
    EXPECT_EQ(boxes.Boxes()[0].text, QString::fromUtf8("<p><b>扫描</b> 完成"));
    EXPECT_EQ(window->windowFilePath(), QString::fromUtf8("扫描"));
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QString::fromUtf8("打开 \"扫描\", %1x%2, 深度: %3").arg(c.width).arg(c.height).arg(c.channels * 8));
    EXPECT_EQ(SavedAgainstPattern(c.channels, c.width, c.height, 1), 0);
    // Fitted to the window, at zoom 0.2: unchecked, the first zoom step goes to a quarter of the page.
    QAction* fit = Action("适合窗口");
    EXPECT_TRUE(fit->isChecked());
    EXPECT_FALSE(Action("放大(25%)")->isEnabled());
    fit->trigger();
    Action("放大(25%)")->trigger();
    EXPECT_EQ(ImageLabel()->size(), QSize(c.width, c.height) * 0.25);
}

INSTANTIATE_TEST_SUITE_P(Pages, ScannedPage,
                         ::testing::Values(PageCase{"Grey1001x601", 1, 1001, 601, 0},
                                           PageCase{"Colour1003x401", 3, 1003, 401, 0},
                                           PageCase{"GreyPitchedToAWord", 1, 1001, 601, 1004},
                                           PageCase{"GreyPadded", 1, 1001, 601, 1010},
                                           PageCase{"ColourPadded", 3, 1003, 401, 3013}),
                         korvatest::CaseName());

// The check above tells a right wrap from a wrong one: the same page wrapped at 4-byte lines differs.
TEST_F(ScanRunTest, WrapAtAlignedLinesFailsThePatternCheck)
{
    const int width = 1001, height = 601;
    std::vector<uchar> page(size_t(height) * 1004);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            page[size_t(y) * width + size_t(x)] = standin::PatternSample(x, y, 0, 1);
    const QImage aligned(page.data(), width, height, QImage::Format_Grayscale8);
    const std::string saved = standin.Path("aligned.png");
    ASSERT_TRUE(aligned.save(QString::fromStdString(saved)));
    EXPECT_GT(korvatest::AbsoluteError(saved, WritePattern(standin.Dir(), 1, width, height, 1)), 0);
}

struct RefusedCase
{
    std::string name;
    std::string page;
};

class RefusedPage : public ScanRunTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(RefusedPage, ShowsTheBoxAndFreesThePage)
{
    standin.Script("page " + GetParam().page + "\n");
    ScanOnce();
    ASSERT_EQ(BoxTitles(), (std::vector<QString>{QString::fromUtf8("扫描"), QString::fromUtf8("扫描仪驱动")}));
    EXPECT_EQ(boxes.Boxes()[1].text, QString::fromUtf8("<p>不支持扫描24位彩色和8位灰度图像"));
    EXPECT_EQ(boxes.Boxes()[1].icon, QMessageBox::Warning);
    const auto pages = Pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(FreedSince(pages[0], boxes.Boxes()[0].freeMark), 1);
    // The window is as it was: no image.
    EXPECT_FALSE(Action("另存为...")->isEnabled());
    EXPECT_FALSE(window->findChild<QScrollArea*>()->isVisible());
    EXPECT_TRUE(window->windowFilePath().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Pages, RefusedPage,
                         ::testing::Values(RefusedCase{"TwoChannels", "2 1001 601 0"},
                                           RefusedCase{"FourChannels", "4 100 100 0"},
                                           RefusedCase{"PitchBelowALine", "3 1003 401 3000"},
                                           RefusedCase{"NoWidth", "1 0 601 0"},
                                           RefusedCase{"NegativeHeight", "1 1001 -1 0"}),
                         korvatest::CaseName());

TEST_F(ScanRunTest, SecondScanOfARunIsShownAndTheFirstFreed)
{
    ScanRun([](ScanSettingsDialog& d) {
        Click(d, "scanPushButton");
        Click(d, "scanPushButton");
    });
    const auto pages = Pages();
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    // Each page is live from its box on: the first goes when the second is handed over, the second is shown.
    const size_t secondReady = boxes.Boxes()[1].freeMark;
    EXPECT_EQ(FreedSince(pages[0], secondReady), 1);
    EXPECT_EQ(FreedSince(pages[1], secondReady), 0);
    EXPECT_EQ(SavedAgainstPattern(1, 1001, 601, 2), 0);
    // Replaced by a loaded file, the shown page is freed once.
    ASSERT_TRUE(window->loadFile(QString::fromStdString(standin.Path("saved.png"))));
    EXPECT_EQ(FreedSince(pages[1], secondReady), 1);
    EXPECT_EQ(window->windowFilePath(), QString::fromStdString(standin.Path("saved.png")));
}

TEST_F(ScanRunTest, CancelledRunAfterAScanStillShowsThePage)
{
    ScanRun([](ScanSettingsDialog& d) { Click(d, "scanPushButton"); });
    EXPECT_TRUE(Action("另存为...")->isEnabled());
    EXPECT_EQ(SavedAgainstPattern(1, 1001, 601, 1), 0);
}

// A saved page says the resolution it was scanned at (Qt's default would be 96 dpi, and the files said 100).
class SavedResolution : public ScanRunTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(SavedResolution, IsTheScans)
{
    const int dpi = GetParam();
    standin.Script("option 112 " + std::to_string(dpi) + "\npage 1 1001 601 0\n");
    ScanOnce();
    const int perMetre = int(std::lround(dpi / 0.0254));
    for (const char* name : {"page.png", "page.tif"})
    {
        const QString file = QString::fromStdString(standin.Path(name));
        ASSERT_TRUE(window->saveFile(file));
        const QImage saved(file);
        ASSERT_FALSE(saved.isNull()) << name;
        EXPECT_EQ(saved.dotsPerMeterX(), perMetre) << name;
        EXPECT_EQ(saved.dotsPerMeterY(), perMetre) << name;
    }
    // As another program reads the TIFF.
    std::string info;
    if (korvatest::RunCommand("tiffinfo '" + standin.Path("page.tif") + "'", info) == 0)
    {
        EXPECT_NE(info.find("Resolution: " + std::to_string(dpi) + ", " + std::to_string(dpi) + " pixels/inch"),
                  std::string::npos)
            << info;
    }
}

INSTANTIATE_TEST_SUITE_P(Dpi, SavedResolution, ::testing::Values(300, 600));

// After a grey scan at brightness 15 the next run's dialog shows grey and 15, and its scan is grey at 15; nothing but
// the probe is written when it opens.
TEST_F(ScanRunTest, TheNextRunsDialogShowsWhatItsScanUses)
{
    ScanRun([](ScanSettingsDialog& d) {
        auto* colour = d.findChild<QComboBox*>("colorModeComboBox");
        colour->setFocus();
        QTest::keyClick(colour, Qt::Key_Up);
        auto* brightness = d.findChild<QSlider*>("brightnessSlider");
        brightness->setFocus();
        QTest::keyClick(brightness, Qt::Key_End);
        Click(d, "scanPushButton");
    });
    const size_t firstRun = standin.Log().size();
    QString shownColour, shownBrightness;
    int shownSlider = 0;
    ScanRun([&](ScanSettingsDialog& d) {
        shownColour = d.findChild<QComboBox*>("colorModeComboBox")->currentText();
        shownSlider = d.findChild<QSlider*>("brightnessSlider")->value();
        shownBrightness = d.findChild<QLineEdit*>("brightnessEdit")->text();
        Click(d, "scanPushButton");
    });
    EXPECT_EQ(shownColour, QString::fromUtf8("灰度"));
    EXPECT_EQ(shownSlider, 15);
    EXPECT_EQ(shownBrightness, "15");
    const auto scans = standin.Log("StartScan_options");
    ASSERT_EQ(scans.size(), 2u);
    for (const auto& scan : scans)
    {
        EXPECT_NE(scan.find(" 109=3 "), std::string::npos) << scan;
        EXPECT_NE(scan.find(" 120=15 "), std::string::npos) << scan;
    }
    const auto log = standin.Log();
    for (size_t i = firstRun; i < log.size(); ++i)
        EXPECT_TRUE(log[i].rfind("ControlOption 109", 0) != 0 || log[i].back() == '0') << log[i];
    EXPECT_EQ(window->statusBar()->currentMessage(), QString::fromUtf8("打开 \"扫描\", 1001x601, 深度: 8"));
}

struct EndCase
{
    std::string name;
    std::string script;
    const char* text; // the progress text when the scan has ended
};

class ScanEnd : public ScanRunTest, public ::testing::WithParamInterface<EndCase>
{
};

// The progress window comes with the scan and goes when it has ended, well or not.
TEST_P(ScanEnd, ClosesTheProgressWindow)
{
    standin.Script("progress 25\nscan_ms 400\n" + GetParam().script);
    bool shownWhileScanning = false;
    bool shownBefore = true;
    bool shownAfter = true;
    QString text;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (ProgressDialog* progress = Pavlin::m_pProgressDialog)
            if (!standin.Log("StartScan").empty() && standin.Log("StartScan_page").empty())
                shownWhileScanning = shownWhileScanning || progress->isVisible();
    });
    watch.start(5);
    ScanRun([&](ScanSettingsDialog& d) {
        shownBefore = Pavlin::m_pProgressDialog->isVisible();
        Click(d, "scanPushButton");
        shownAfter = Pavlin::m_pProgressDialog->isVisible();
        text = Pavlin::m_pProgressDialog->findChild<QLineEdit*>("progressText")->text();
    });
    EXPECT_FALSE(shownBefore);
    EXPECT_TRUE(shownWhileScanning);
    EXPECT_FALSE(shownAfter);
    EXPECT_EQ(text, QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Ends, ScanEnd,
                         ::testing::Values(EndCase{"Done", "", "完成"},
                                           EndCase{"Failed", "scan_result -3\n", "扫描错误"},
                                           EndCase{"PageNeverReported", "getstate_result -5\n", "完成"}),
                         korvatest::CaseName());

TEST_F(ScanRunTest, EachPassOfAScanIsNamedWhileItRuns)
{
    // Two passes of the bar in one StartScan, each report acknowledged from the screen.
    standin.Script("progress 25\npasses 2\nhandshake\n");
    std::vector<std::pair<int, QString>> seen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        ProgressDialog* progress = Pavlin::m_pProgressDialog;
        if (!progress)
            return;
        const int value = progress->findChild<QProgressBar*>("progressBar")->value();
        const QString text = progress->findChild<QLineEdit*>("progressText")->text();
        // The scan's reports only: its text says the scan runs.
        if (value <= 0 || !text.startsWith(QString::fromUtf8("扫描中")) ||
            (!seen.empty() && seen.back() == std::make_pair(value, text)))
            return;
        seen.emplace_back(value, text);
        if (void* handle = dlopen(STANDIN_LIBRARY, RTLD_LAZY | RTLD_NOLOAD))
        {
            reinterpret_cast<void (*)(int)>(dlsym(handle, "CorvaleStandinAcknowledge"))((progress->pass() - 1) * 100 +
                                                                                        value);
            dlclose(handle);
        }
    });
    watch.start(5);
    ScanRun([](ScanSettingsDialog& d) { Click(d, "scanPushButton"); });
    watch.stop();
    const QString first = QString::fromUtf8("扫描中"), second = QString::fromUtf8("扫描中（第 2 遍）");
    EXPECT_EQ(seen, (std::vector<std::pair<int, QString>>{{25, first},
                                                          {50, first},
                                                          {75, first},
                                                          {100, first},
                                                          {25, second},
                                                          {50, second},
                                                          {75, second},
                                                          {100, second}}));
    EXPECT_TRUE(standin.Log("acknowledge_timeout").empty());
}

TEST_F(ScanRunTest, LongStartScanMovesTheBarWhileItRuns)
{
    // Two seconds of scan, with each report acknowledged from the screen before the driver goes on.
    standin.Script("progress 10\nhandshake\nscan_ms 2000\n");
    using Acknowledge = void (*)(int);
    void* handle = dlopen(STANDIN_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
    std::vector<int> seen;
    bool controlsOff = true;
    bool cancelOffered = true;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        ProgressDialog* progress = Pavlin::m_pProgressDialog;
        ScanSettingsDialog* dialog = VisibleTopLevel<ScanSettingsDialog>();
        if (!progress || !dialog)
            return;
        if (!handle)
            handle = dlopen(STANDIN_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
        const int value = progress->findChild<QProgressBar*>("progressBar")->value();
        if (value > 0 && (seen.empty() || value > seen.back()))
        {
            // Seen on the screen while StartScan still runs: only now may the driver go on.
            seen.push_back(value);
            controlsOff = controlsOff && !dialog->findChild<QPushButton*>("scanPushButton")->isEnabled() &&
                          !dialog->findChild<QWidget*>("resolutionComboBox")->isEnabled();
            cancelOffered = cancelOffered && progress->findChild<QPushButton*>("cancelPushButton")->isEnabled();
            reinterpret_cast<Acknowledge>(dlsym(handle, "CorvaleStandinAcknowledge"))(value);
        }
    });
    watch.start(5);
    ScanRun([](ScanSettingsDialog& d) { Click(d, "scanPushButton"); });
    watch.stop();
    if (handle)
        dlclose(handle);

    EXPECT_EQ(seen, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    EXPECT_TRUE(standin.Log("acknowledge_timeout").empty());
    EXPECT_TRUE(controlsOff);
    EXPECT_TRUE(cancelOffered);
    EXPECT_EQ(Pages().size(), 1u);
    EXPECT_EQ(BoxTitles(), std::vector<QString>{QString::fromUtf8("扫描")});
}

struct PollCase
{
    std::string name;
    std::string script;
    const char* button;
    int getStates; // GetState calls of the poll
    const char* title;
    const char* text;
    bool pageShown;
};

class StatePoll : public ScanRunTest, public ::testing::WithParamInterface<PollCase>
{
};

TEST_P(StatePoll, EndsInOneBox)
{
    const PollCase& c = GetParam();
    standin.Script(c.script);
    ScanRun([&](ScanSettingsDialog& d) { Click(d, c.button); });
    EXPECT_EQ(int(standin.Log("GetState").size()), c.getStates);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].title, QString::fromUtf8(c.title));
    EXPECT_EQ(boxes.Boxes()[0].text, QString::fromUtf8(c.text));
    EXPECT_EQ(Action("另存为...")->isEnabled(), c.pageShown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatePoll,
    ::testing::Values(
        PollCase{"ScanImageAtOnce", "", "scanPushButton", 1, "扫描", "<p><b>扫描</b> 完成", true},
        PollCase{"ScanImageLater", "image_after 3\n", "scanPushButton", 4, "扫描", "<p><b>扫描</b> 完成", true},
        // The page is complete by contract: kept, after one box for the whole poll.
        PollCase{"ScanGetStateFails", "getstate_result -5\n", "scanPushButton", ScanSettingsDialog::kScanPolls,
                 "获取状态", "<p><b>错误</b><br>无法获取状态。<br>错误代码是：-5<br>", true},
        PollCase{"ScanNeverReportsTheImage", "image_after 1000\n", "scanPushButton", ScanSettingsDialog::kScanPolls,
                 "扫描", "<p><b>扫描</b> 完成", true},
        PollCase{"ScanFails", "scan_result -88\n", "scanPushButton", 0, "扫描",
                 "<p><b>错误</b><br>扫描错误。<br>错误代码是：-88<br>", false},
        PollCase{"ResetReady", "reset_ready_after 2\n", "resetPushButton", 3, "初始化", "<p><b>初始化</b> 完成", false},
        // A reset that ends in the driver's error state ends the poll there, with its box.
        PollCase{"ResetEndsInTheErrorState", "reset_fails_after 1\n", "resetPushButton", 2, "初始化",
                 "<p><b>错误</b><br>初始化错误。<br>扫描仪未能初始化。", false},
        PollCase{"ResetNeverReady", "reset_ready_after -1\n", "resetPushButton", ScanSettingsDialog::kResetPolls,
                 "初始化", "<p><b>错误</b><br>初始化错误。<br>扫描仪在 15 秒内未就绪。", false},
        PollCase{"ResetGetStateFails", "getstate_result -9999\n", "resetPushButton", ScanSettingsDialog::kResetPolls,
                 "获取状态", "<p><b>错误</b><br>无法获取状态<br>错误代码是：-9999<br>", false},
        PollCase{"ResetFails", "reset_result -4\n", "resetPushButton", 0, "初始化",
                 "<p><b>错误</b><br>初始化错误。<br>错误代码是：-4<br>", false}),
    korvatest::CaseName());

// Clicks Cancel as the window system would, so a modal dialog that blocked the progress dialog would stop it.
void ClickCancel(ProgressDialog& progress)
{
    auto* cancel = progress.findChild<QPushButton*>("cancelPushButton");
    const QPoint at = cancel->mapTo(&progress, cancel->rect().center());
    QTest::mouseClick(progress.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
}

// Presses Cancel once the log has `calls` lines beginning with `after`.
class CancelWhen
{
public:
    CancelWhen(const StandinFolder& standin, const std::string& after, size_t calls)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [&standin, after, calls, this] {
            ProgressDialog* progress = Pavlin::m_pProgressDialog;
            if (!progress || standin.Log(after).size() < calls)
                return;
            m_timer.stop();
            ClickCancel(*progress);
            pressed = true;
        });
        m_timer.start(5);
    }
    bool pressed = false;

private:
    QTimer m_timer;
};

TEST_F(ScanRunTest, CancelEndsAResetPoll)
{
    standin.Script("reset_ready_after -1\n");
    CancelWhen cancel(standin, "GetState", 3);
    ScanRun([](ScanSettingsDialog& d) { Click(d, "resetPushButton"); });
    EXPECT_TRUE(cancel.pressed);
    EXPECT_EQ(standin.Log("GetState").size(), 3u);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(ScanRunTest, CancelEndsAScanPollAndDropsThePage)
{
    standin.Script("image_after 1000\n");
    CancelWhen cancel(standin, "GetState", 2);
    const size_t mark = FreeMark();
    ScanRun([](ScanSettingsDialog& d) { Click(d, "scanPushButton"); });
    EXPECT_TRUE(cancel.pressed);
    EXPECT_EQ(standin.Log("GetState").size(), 2u);
    EXPECT_TRUE(boxes.Boxes().empty());
    ASSERT_EQ(Pages().size(), 1u);
    EXPECT_EQ(FreedSince(Pages()[0], mark), 1);
    EXPECT_FALSE(Action("另存为...")->isEnabled());
}

TEST_F(ScanRunTest, CancelDuringStartScanFreesThePageWhenTheCallReturns)
{
    // StartScan waits for each progress report to be acknowledged; Cancel comes at the first one.
    standin.Script("progress 50\nhandshake\n");
    QTimer watch;
    bool cancelled = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        ProgressDialog* progress = Pavlin::m_pProgressDialog;
        if (!progress || progress->findChild<QProgressBar*>("progressBar")->value() < 50)
            return;
        if (!cancelled)
        {
            ClickCancel(*progress);
            cancelled = true;
        }
        if (void* handle = dlopen(STANDIN_LIBRARY, RTLD_LAZY | RTLD_NOLOAD))
        {
            reinterpret_cast<void (*)(int)>(dlsym(handle, "CorvaleStandinAcknowledge"))(100);
            dlclose(handle);
        }
    });
    watch.start(5);
    const size_t mark = FreeMark();
    ScanRun([](ScanSettingsDialog& d) { Click(d, "scanPushButton"); });
    EXPECT_TRUE(cancelled);
    ASSERT_EQ(Pages().size(), 1u);
    EXPECT_EQ(FreedSince(Pages()[0], mark), 1);
    EXPECT_TRUE(standin.Log("GetState").empty());
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_FALSE(Action("另存为...")->isEnabled());
}

TEST_F(ScanRunTest, SecondRunNeitherReloadsNorOpensAgain)
{
    StderrCapture capture(standin.Path("stderr.txt"));
    ScanOnce();
    ScanOnce();
    const std::string err = capture.Stop();
    EXPECT_EQ(standin.Log("Open").size(), 1u);
    EXPECT_EQ(standin.Log("SetCallbacks"), std::vector<std::string>{"SetCallbacks 1 1 1"});
    EXPECT_EQ(err.find("library loaded"), err.rfind("library loaded"));
    EXPECT_EQ(standin.Log("GetOptionDescriptor").size(), 2u);
}

// The driver loaded, but the scanner did not open (unreachable, say): a box of its own with the driver's code, not
// the box of a driver that did not load (whose -1 a failed Open shares).
TEST_F(ScanRunTest, FailedOpenUnbindsAndTheNextScanTriesAgain)
{
    standin.Script("open -1\n");
    PressCtrlN();
    PressCtrlN();
    EXPECT_EQ(standin.Log(), (std::vector<std::string>{"Open", "Open"}));
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    for (const Box& box : boxes.Boxes())
    {
        EXPECT_EQ(box.title, QString::fromUtf8("打开扫描仪"));
        EXPECT_EQ(box.text, QString::fromUtf8("<p><b>错误</b><br>扫描仪无法打开。<br>错误代码是：-1<br>"
                                              "请检查扫描仪的电源和网络连接。"));
    }
    EXPECT_EQ(window->bindFailure(), Pavlin::BindFailure::Open);
    EXPECT_EQ(scanner::Open, nullptr);
}

TEST_F(ScanRunTest, FailedOpenWithTheDriversOwnCodeIsToldSo)
{
    standin.Script("open -10005\n");
    PressCtrlN();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].title, QString::fromUtf8("打开扫描仪"));
    EXPECT_TRUE(boxes.Boxes()[0].text.contains(QString::fromUtf8("错误代码是：-10005<br>")))
        << boxes.Boxes()[0].text.toStdString();
}

TEST_F(ScanRunTest, ClosingDuringOpenWaitsForItThenCloses)
{
    standin.Script("open 0 1500\n");
    bool closedDuringOpen = false;
    bool busyCursor = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (standin.Log("Open").empty() || closedDuringOpen)
            return;
        busyCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor;
        window->close();
        closedDuringOpen = window->isVisible();
    });
    watch.start(5);
    PressCtrlN();
    watch.stop();
    EXPECT_TRUE(closedDuringOpen) << "the window went while Open ran";
    EXPECT_TRUE(busyCursor);
    EXPECT_FALSE(window->isVisible());
    // No dialog followed; the driver is unloaded when the window goes.
    EXPECT_EQ(standin.Log(), (std::vector<std::string>{"Open", "SetCallbacks 1 1 1"}));
    StderrCapture capture(standin.Path("stderr.txt"));
    window.reset();
    EXPECT_NE(capture.Stop().find("close library functions\nall functions deleted\n"), std::string::npos);
    EXPECT_EQ(standin.Log().back(), "Close");
}

TEST_F(ScanRunTest, ClosingTheWindowUnloadsTheDriver)
{
    ScanOnce();
    StderrCapture capture(standin.Path("stderr.txt"));
    window.reset();
    const std::string err = capture.Stop();
    EXPECT_NE(err.find("close library functions\nall functions deleted\n"), std::string::npos) << err;
    EXPECT_EQ(standin.Log().back(), "Close");
    EXPECT_EQ(scanner::Open, nullptr);
    EXPECT_EQ(dlopen(STANDIN_LIBRARY, RTLD_LAZY | RTLD_NOLOAD), nullptr) << "still loaded";
}

TEST_F(ScanRunTest, WindowThatNeverScannedCallsNothing)
{
    StderrCapture capture(standin.Path("stderr.txt"));
    window.reset();
    EXPECT_EQ(capture.Stop(), "scanner driver was not loaded\n");
    EXPECT_TRUE(standin.Log().empty());
}

TEST_F(ScanRunTest, ProgressReachesOnlyTheDialogOfTheRun)
{
    // Outside a run a report is dropped; inside it lands in the bar, through the GUI thread.
    Pavlin::Progress(40);
    QCoreApplication::processEvents();
    int value = -1;
    ScanRun([&](ScanSettingsDialog&) {
        std::thread api([] { Pavlin::Progress(70); });
        api.join();
        auto* bar = Pavlin::m_pProgressDialog->findChild<QProgressBar*>("progressBar");
        EXPECT_EQ(bar->value(), 0) << "set on the API's thread";
        WaitFor([&] { return bar->value() == 70; });
        value = bar->value();
    });
    EXPECT_EQ(value, 70);
    EXPECT_EQ(Pavlin::m_pProgressDialog, nullptr);
}

TEST(ExecutablePath, IsReadWholeOrNotAtAll)
{
    const std::string expected = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(executablePath(), expected);
    std::vector<char> buffer(expected.size() + 1, 'x');
    EXPECT_EQ(getExecutablePathName(buffer.data(), buffer.size()), expected.size());
    EXPECT_EQ(std::string(buffer.data()), expected);
    // One byte short: nothing rather than a cut path.
    EXPECT_EQ(getExecutablePathName(buffer.data(), expected.size()), 0u);
    EXPECT_EQ(buffer[0], '\0');
}
} // namespace
