// The scan settings and progress dialogs against the stand-in driver: their forms, the controls opening at the
// options the driver holds (what the next scan uses), the resolution probe, and one option write per changed
// control with its confirmation or error box.
#include "PavlinTesting.h"

#include "ParamName.h"
#include "ScanSettingsDialog.h"
#include "pavlin.h"
#include "progressDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <climits>
#include <memory>

using namespace pavlintest;

namespace
{
// The options read (each with the dialog's own value as the read's input), then the probe.
const std::vector<std::string> kDefaultOpening = {
    "Open",
    "SetCallbacks 1 1 1",
    "ControlOption 112 300 0",
    "ControlOption 116 1 0",
    "ControlOption 109 6 0",
    "ControlOption 115 0 0",
    "ControlOption 131 0 0",
    "ControlOption 120 0 0",
    "ControlOption 130 10 0",
    "ControlOption 114 1 0",
    "GetOptionDescriptor 112",
    "ControlOption 112 300 1",
    "ControlOption 112 600 1",
    "ControlOption 112 300 1",
};

class SettingsDialogTest : public ::testing::Test
{
protected:
    // Binds the stand-in with the script and opens a settings dialog on it, as a scan run does.
    void OpenDialog(const std::string& script = "")
    {
        // The script goes in before the driver is loaded, because the dialog reads its options and
        // probes the resolutions as it opens. A later script would miss both.
        standin.Script(script);
        window = std::make_unique<Pavlin>();
        // The ASSERT macros return without a value, so OpenDialog has to stay a void function.
        ASSERT_EQ(window->loadScannerDriver(), 0);
        progress = std::make_unique<ProgressDialog>(window.get());
        // The dialog gets the address of page and the bare pointers of progress and window, so
        // these three have to outlive it. TearDown releases them in that order.
        dialog = std::make_unique<ScanSettingsDialog>(&page, progress.get(), window.get());
        dialog->show();
        // Waits until the window is really on screen, since ControlWrite goes on to focus a
        // control and send it keys.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    void TearDown() override
    {
        // Reverse order of creation: the dialog was built on the progress dialog and the window,
        // and the progress dialog on the window, so each goes before what it was given.
        dialog.reset();
        progress.reset();
        window.reset();
        // Freed last, when no dialog holds the address of page any more. free accepts null, so a
        // test that never filled the image needs no special case.
        std::free(page.pImg);
    }
    template <class Widget> Widget* Child(const char* name)
    {
        // Looks through the dialog's whole widget tree for an object with both this name and this
        // type. A mismatch in either gives null, which the next line records as a failure under
        // the name asked for.
        auto* widget = dialog->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // The option writes the stand-in logged.
    std::vector<std::string> Writes() const
    {
        // The writes of the opening probe are in the result too, so a test that counts writes has
        // to allow for them.
        std::vector<std::string> writes;
        // The last field of a logged call tells a write (1) from a read (0): "ControlOption 112
        // 600 1" is kept and "ControlOption 116 1 0" is dropped, though its value is 1. The size
        // check keeps the subtraction from wrapping round on a very short line.
        for (const auto& line : standin.Log("ControlOption"))
            if (line.size() > 2 && line.compare(line.size() - 2, 2, " 1") == 0)
                writes.push_back(line);
        return writes;
    }
    // Gives the offered resolutions in list order, taken from the item data, and checks on the way
    // that the text shown for an item is the same number. An empty list gives an empty vector.
    std::vector<int> ResolutionItems()
    {
        std::vector<int> items;
        auto* combo = Child<QComboBox>("resolutionComboBox");
        for (int i = 0; i < combo->count(); ++i)
        {
            EXPECT_EQ(combo->itemText(i), QString::number(combo->itemData(i).toInt()));
            items.push_back(combo->itemData(i).toInt());
        }
        return items;
    }

    // Declared first and so destroyed last, after the members that work with the driver.
    StandinFolder standin;
    // Holds the title and text of the message boxes shown during a test. Tests of silent paths
    // check that it is empty.
    BoxCatcher boxes;
    // The braces zero the struct, so pImg is null until something fills it. The free in TearDown
    // depends on that.
    IMG page{};
    std::unique_ptr<Pavlin> window;
    std::unique_ptr<ProgressDialog> progress;
    std::unique_ptr<ScanSettingsDialog> dialog;
};

// One expected widget of the form. The geometry is x, y, width and height relative to the widget's
// parent, as QWidget::geometry reports it.
struct FormRow
{
    const char* name;
    // A Qt class name, compared through inherits, so a subclass of the named class passes as well.
    const char* kind;
    QRect geometry;
    const char* text; // nullptr: no text to check
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// FormRow. It prints a row as its widget name instead of a dump of the struct's bytes.
void PrintTo(const FormRow& row, std::ostream* out)
{
    *out << row.name;
}

// Joins the fixture with a table row as parameter, so each row is a test of its own with a freshly
// opened dialog, and one misplaced widget does not hide the next.
class SettingsForm : public SettingsDialogTest, public ::testing::WithParamInterface<FormRow>
{
};

TEST_P(SettingsForm, WidgetHasItsGeometryAndText)
{
    OpenDialog();
    const FormRow& row = GetParam();
    // Searched as a plain QWidget because the expected class is known only as a string. The
    // inherits check below then settles the type.
    QWidget* widget = dialog->findChild<QWidget*>(QString::fromLatin1(row.name));
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->inherits(row.kind)) << widget->metaObject()->className();
    EXPECT_EQ(widget->geometry(), row.geometry);
    // Combo boxes, sliders and edits have no fixed text in the table, as what they show follows
    // the driver's options. The opening tests check their values instead.
    if (!row.text)
        return;
    // Text is compared for labels and buttons only. A row that gives text for another kind of
    // widget would need a branch of its own here.
    if (auto* label = qobject_cast<QLabel*>(widget))
    {
        EXPECT_EQ(label->text(), QString::fromUtf8(row.text));
        EXPECT_EQ(label->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    }
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
    {
        EXPECT_EQ(button->text(), QString::fromUtf8(row.text));
        // The expected value comes from the widget's type: a check box must be checkable, and a
        // push button must not be.
        EXPECT_EQ(button->isCheckable(), qobject_cast<QCheckBox*>(button) != nullptr);
    }
}

// The labels start at x 8 and are 90 wide, so they end at 98, just before the controls at x 100.
// Moving or widening a label means checking that gap, and a widget moved in the form needs its row
// changed here.
INSTANTIATE_TEST_SUITE_P(Rows, SettingsForm,
                         ::testing::Values(FormRow{"buttonBox", "QDialogButtonBox", {20, 320, 361, 32}, nullptr},
                                           FormRow{"resolutionComboBox", "QComboBox", {100, 30, 100, 23}, nullptr},
                                           FormRow{"resolutionLabel", "QLabel", {8, 30, 90, 16}, "分辨率"},
                                           FormRow{"scanPushButton", "QPushButton", {280, 30, 89, 25}, "扫描"},
                                           FormRow{"resetPushButton", "QPushButton", {280, 70, 89, 25}, "初始化"},
                                           FormRow{"averageModeComboBox", "QComboBox", {100, 70, 100, 23}, nullptr},
                                           FormRow{"colorModeComboBox", "QComboBox", {100, 110, 100, 23}, nullptr},
                                           FormRow{"glassPlateComboBox", "QComboBox", {100, 150, 100, 23}, nullptr},
                                           FormRow{"qualityComboBox", "QComboBox", {100, 190, 100, 23}, nullptr},
                                           FormRow{"averageModeLabel", "QLabel", {8, 70, 90, 16}, "平均值模式"},
                                           FormRow{"colorModeLabel", "QLabel", {8, 110, 90, 16}, "色彩模式"},
                                           FormRow{"glassPlateLabel", "QLabel", {8, 150, 90, 16}, "玻璃盖板"},
                                           FormRow{"qualityLabel", "QLabel", {8, 190, 90, 16}, "质量"},
                                           FormRow{"brightnessSlider", "QSlider", {100, 240, 160, 16}, nullptr},
                                           FormRow{"gammaSlider", "QSlider", {100, 270, 160, 16}, nullptr},
                                           FormRow{"brightnessEdit", "QLineEdit", {270, 240, 60, 23}, nullptr},
                                           FormRow{"gammaEdit", "QLineEdit", {270, 270, 60, 23}, nullptr},
                                           FormRow{"brightnessLabel", "QLabel", {8, 240, 90, 16}, "亮度"},
                                           FormRow{"gammaLabel", "QLabel", {8, 270, 90, 16}, "伽马值"},
                                           FormRow{"whiteRefCheckBox", "QCheckBox", {240, 150, 131, 21}, "白色参考"}),
                         korvatest::PrintedName());

TEST_F(SettingsDialogTest, OpensAtItsDefaultsWritingOnlyTheProbe)
{
    OpenDialog();
    EXPECT_EQ(dialog->objectName(), "ScanSettingsDialog");
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("扫描参数"));
    EXPECT_EQ(dialog->size(), QSize(400, 363));
    // Compares the whole log, order included: the reads (last field 0) come first, then the
    // descriptor, then the probe's writes of 300 and 600 and a last write that puts 300 back. A
    // new option read by the dialog has to be added to the list.
    EXPECT_EQ(standin.Log(), kDefaultOpening);
    EXPECT_EQ(ResolutionItems(), (std::vector<int>{300, 600}));
    EXPECT_EQ(Child<QComboBox>("resolutionComboBox")->currentIndex(), 0);
    EXPECT_EQ(Child<QComboBox>("colorModeComboBox")->currentText(), QString::fromUtf8("24位彩色"));
    EXPECT_EQ(Child<QComboBox>("averageModeComboBox")->currentText(), "1");
    EXPECT_EQ(Child<QComboBox>("glassPlateComboBox")->currentText(), QString::fromUtf8("打开"));
    EXPECT_EQ(Child<QComboBox>("qualityComboBox")->currentText(), QString::fromUtf8("速度模式"));
    auto* brightness = Child<QSlider>("brightnessSlider");
    EXPECT_EQ(brightness->minimum(), -15);
    EXPECT_EQ(brightness->maximum(), 15);
    EXPECT_EQ(brightness->value(), 0);
    EXPECT_EQ(brightness->tickInterval(), 3);
    EXPECT_EQ(brightness->tickPosition(), QSlider::TicksAbove);
    auto* gamma = Child<QSlider>("gammaSlider");
    EXPECT_EQ(gamma->minimum(), 5);
    EXPECT_EQ(gamma->maximum(), 13);
    // The gamma slider counts in tenths, as the driver's option does: 10 here is the "1.0" in the
    // edit, and the range 5 to 13 stands for 0.5 to 1.3.
    EXPECT_EQ(gamma->value(), 10);
    EXPECT_EQ(gamma->tickInterval(), 2);
    EXPECT_EQ(Child<QLineEdit>("brightnessEdit")->text(), "0");
    EXPECT_EQ(Child<QLineEdit>("gammaEdit")->text(), "1.0");
    EXPECT_TRUE(Child<QLineEdit>("gammaEdit")->isReadOnly());
    EXPECT_TRUE(Child<QCheckBox>("whiteRefCheckBox")->isChecked());
    // Return scans.
    EXPECT_TRUE(Child<QPushButton>("scanPushButton")->isDefault());
    EXPECT_TRUE(boxes.Boxes().empty());
}

// After a scan in other settings (a run before this one chose them), the dialog shows what the driver holds,
// which is what the next scan uses, and writes nothing but the probe, which puts the resolution back.
TEST_F(SettingsDialogTest, OpensAtTheOptionsTheDriverHolds)
{
    // Each script line sets the value the driver holds for one option: 109 colour mode (3 grey, 6
    // colour), 112 resolution, 116 average, 115 glass plate, 131 quality, 120 brightness, 130
    // gamma in tenths, 114 white reference.
    OpenDialog("option 109 3\noption 112 600\noption 116 4\noption 115 1\noption 131 1\noption 120 15\n"
               "option 130 7\noption 114 0\n");
    // The probe itself changes the driver's resolution, so it ends by writing the held value
    // again. Here that is 600, written a second time although it was also the last value tried.
    EXPECT_EQ(Writes(), (std::vector<std::string>{"ControlOption 112 300 1", "ControlOption 112 600 1",
                                                  "ControlOption 112 600 1"}));
    EXPECT_EQ(Child<QComboBox>("resolutionComboBox")->currentText(), "600");
    EXPECT_EQ(Child<QComboBox>("colorModeComboBox")->currentText(), QString::fromUtf8("灰度"));
    EXPECT_EQ(Child<QComboBox>("averageModeComboBox")->currentText(), "4");
    EXPECT_EQ(Child<QComboBox>("glassPlateComboBox")->currentText(), QString::fromUtf8("关闭"));
    EXPECT_EQ(Child<QComboBox>("qualityComboBox")->currentText(), QString::fromUtf8("质量模式"));
    EXPECT_EQ(Child<QSlider>("brightnessSlider")->value(), 15);
    EXPECT_EQ(Child<QLineEdit>("brightnessEdit")->text(), "15");
    EXPECT_EQ(Child<QSlider>("gammaSlider")->value(), 7);
    EXPECT_EQ(Child<QLineEdit>("gammaEdit")->text(), "0.7");
    EXPECT_FALSE(Child<QCheckBox>("whiteRefCheckBox")->isChecked());
    EXPECT_TRUE(boxes.Boxes().empty());
}

// A value no control offers (the driver's gamma range is wider than the slider's; an average the list lacks): the
// control shows its own nearest or first value, and the driver is told it, so the scan uses what is shown.
TEST_F(SettingsDialogTest, AValueNoControlOffersIsWrittenAsShown)
{
    // Gamma 20 lies above the slider's 13 and brightness -40 below its -15, so both go to the
    // nearer end. Average 3 is not in the list, so the combo box falls back to its first item, 1.
    OpenDialog("option 130 20\noption 116 3\noption 120 -40\n");
    EXPECT_EQ(Child<QSlider>("gammaSlider")->value(), 13);
    EXPECT_EQ(Child<QLineEdit>("gammaEdit")->text(), "1.3");
    EXPECT_EQ(Child<QComboBox>("averageModeComboBox")->currentText(), "1");
    EXPECT_EQ(Child<QSlider>("brightnessSlider")->value(), -15);
    // Only the presence of the three corrections is checked, not their place among the probe's
    // writes, so the order in which the controls are set up may change.
    const auto writes = Writes();
    for (const char* write : {"ControlOption 130 13 1", "ControlOption 116 1 1", "ControlOption 120 -15 1"})
        EXPECT_NE(std::find(writes.begin(), writes.end(), write), writes.end()) << write;
    // Three probe writes (300, 600, 300) plus three corrections. The exact count shows that
    // options the controls could show were not written.
    EXPECT_EQ(writes.size(), 6u);
    // The corrections are silent, whereas a user's change of the average mode brings up a
    // confirmation.
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(SettingsDialogTest, ProgressDialogStartsEmptyAtZero)
{
    OpenDialog();
    EXPECT_EQ(progress->objectName(), "ProgressDialog");
    EXPECT_EQ(progress->windowTitle(), QString::fromUtf8("扫描进度"));
    auto* bar = progress->findChild<QProgressBar*>("progressBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(progress->findChild<QLabel*>("progressTitle")->text(), "Corvale Scanner");
    auto* text = progress->findChild<QLineEdit*>("progressText");
    EXPECT_TRUE(text->text().isEmpty());
    EXPECT_TRUE(text->isReadOnly());
    // Cancel is offered only while something runs.
    EXPECT_FALSE(progress->findChild<QPushButton*>("cancelPushButton")->isEnabled());
    // 100 is the last value the bar takes. The 101 that follows is dropped and the bar stays where
    // it was.
    progress->Update(100);
    EXPECT_EQ(bar->value(), 100);
    progress->Update(101);
    EXPECT_EQ(bar->value(), 100);
    progress->UpdateText("完成");
    EXPECT_EQ(text->text(), QString::fromUtf8("完成"));
}

// One scan may run the bar more than once (the white reference's strip, then the page): a percentage below the
// last one begins the next pass, which the text line names. The first report of a scan is its first pass's, however
// full the bar stands from the last scan.
TEST_F(SettingsDialogTest, ProgressNamesEachPassOfAScan)
{
    OpenDialog();
    auto* text = progress->findChild<QLineEdit*>("progressText");
    auto* bar = progress->findChild<QProgressBar*>("progressBar");
    // Leaves the bar full, so that the first report of the scan, 30, is lower than what the bar
    // shows. Without the fresh start made by beginPasses it would count as a second pass.
    progress->Update(100);
    progress->beginPasses("扫描中");
    std::vector<QString> seen;
    // The falls from 100 to 10 and from 100 to 5 start the second and third passes. The rises
    // within a pass, such as 10 to 60, leave the text alone.
    for (int percent : {30, 100, 10, 60, 100, 5})
    {
        progress->Update(percent);
        EXPECT_EQ(bar->value(), percent);
        seen.push_back(text->text());
    }
    // The first pass shows the bare text. The number is added from the second pass on.
    const QString first = QString::fromUtf8("扫描中"), second = QString::fromUtf8("扫描中（第 2 遍）"),
                  third = QString::fromUtf8("扫描中（第 3 遍）");
    EXPECT_EQ(seen, (std::vector<QString>{first, first, second, second, second, third}));
    EXPECT_EQ(progress->pass(), 3);
    // Out of range: ignored by the bar and by the passes.
    progress->Update(-1);
    // -1 is lower than the last report, 5, so it would have opened a fourth pass if it were not
    // rejected before the comparison.
    EXPECT_EQ(progress->pass(), 3);
    progress->endPasses();
    // 1 is below 5 as well, but after endPasses a fall no longer starts a pass, so the text still
    // names the third.
    progress->Update(1);
    EXPECT_EQ(text->text(), third);
}

// One driver behaviour and what the probe makes of it: the writes it tries, with the final
// write-back, and the values that end up in the combo box.
struct ProbeCase
{
    std::string name;
    std::string script;
    std::vector<std::string> probes; // the resolution writes, in order
    std::vector<int> items;
};

class ResolutionProbe : public SettingsDialogTest, public ::testing::WithParamInterface<ProbeCase>
{
};

TEST_P(ResolutionProbe, ListsTheAcceptedValues)
{
    const ProbeCase& c = GetParam();
    OpenDialog(c.script);
    // An exact match, so it also covers the write-back at the end and shows that no other option
    // was corrected on opening.
    EXPECT_EQ(Writes(), c.probes);
    EXPECT_EQ(ResolutionItems(), c.items);
    // A value refused during the probe is simply left out of the list. A refusal brings up a box
    // only when the user chose the value.
    EXPECT_TRUE(boxes.Boxes().empty());
}

// Builds expected log lines: id 112 with 300 gives "ControlOption 112 300 1". Inside the tests the
// fixture's own Writes hides this function, so it serves the case table only.
std::vector<std::string> Writes(int id, const std::vector<long long>& values)
{
    std::vector<std::string> lines;
    for (long long v : values)
        lines.push_back("ControlOption " + std::to_string(id) + " " + std::to_string(v) + " 1");
    return lines;
}

// The table shows the write-back rule: the held resolution (300 by default) if the driver accepted
// it, otherwise the first accepted value, and nothing if none was accepted. With 300 refused, 600
// is written back.
std::vector<ProbeCase> ProbeCases()
{
    // With a minimum and step of 1 the values tried are 1, 2, 3 and so on, so the limit on probes
    // is also the last value tried.
    std::vector<long long> everyOne;
    for (int v = 1; v <= ScanSettingsDialog::kMaxResolutionProbes; ++v)
        everyOne.push_back(v);
    std::vector<long long> first64;
    for (int v = 1; v <= ScanSettingsDialog::kMaxResolutions; ++v)
        first64.push_back(v);
    // Copied before the write-back is appended: the trailing 1 belongs to the expected writes, not
    // to the list of items.
    std::vector<int> items64(first64.begin(), first64.end());
    // The held 300 lies beyond the values tried before the list filled up, so the first accepted
    // value, 1, is put back.
    first64.push_back(1);
    // A descriptor line gives minimum, maximum, step and, if present, a result code. In
    // StepPastIntMax, 2147483000 + 600 = 2147483600 still fits, but another 600 would make
    // 2147484200, above the int limit of 2147483647, so two values are listed.
    return {
        {"Default", "", Writes(112, {300, 600, 300}), {300, 600}},
        {"RefusedSixHundred", "refuse 112 600\n", Writes(112, {300, 600, 300}), {300}},
        {"RefusedLowest", "refuse 112 300\n", Writes(112, {300, 600, 600}), {600}},
        {"DescriptorFails", "descriptor 0 0 0 -9998\n", {}, {}},
        {"StepZeroProbesMinAlone", "descriptor 150 600 0\n", Writes(112, {150, 150}), {150}},
        // Near INT_MAX the next step would overflow an int: it ends the probe instead.
        {"StepPastIntMax",
         "descriptor 2147483000 2147483647 600\n",
         Writes(112, {2147483000, 2147483600, 2147483000}),
         {2147483000, 2147483600}},
        // Everything refused over the whole int range: a bounded number of probes, no write-back.
        {"EverythingRefused", "descriptor 1 2147483647 1\noption_result 112 -9996\n", Writes(112, everyOne), {}},
        {"ListFullAtSixtyFour", "descriptor 1 2147483647 1\n", Writes(112, first64), items64},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolutionProbe, ::testing::ValuesIn(ProbeCases()), korvatest::CaseName());

// One user action on one control, with its full outcome: the option write, the box if there is
// one, the slider's edit and the message on standard error.
struct ControlCase
{
    std::string name;
    const char* control;
    // Sent to the control one after another. Together they must cause exactly one driver call, so
    // they may change the value only once.
    std::vector<Qt::Key> keys;
    std::string script;
    std::string write;      // the one ControlOption line
    const char* boxTitle;   // nullptr: no box
    const char* boxText;    // HTML of the box
    const char* edit;       // the slider's edit afterwards, or nullptr
    const char* stderrLine; // a line on standard error, or nullptr
};

// Each case opens its own dialog, so a value or refusal scripted for one control cannot carry over
// to the next case.
class ControlWrite : public SettingsDialogTest, public ::testing::WithParamInterface<ControlCase>
{
};

TEST_P(ControlWrite, WritesOneOptionAndConfirms)
{
    const ControlCase& c = GetParam();
    OpenDialog(c.script);
    // The opening already logged its reads and probe. Remembering the length lets the test count
    // only the calls caused by the keys.
    const size_t opened = standin.Log().size();
    // Started after the dialog is open, so messages from the opening cannot satisfy the check on
    // standard error.
    StderrCapture capture(standin.Path("stderr.txt"));
    QWidget* control = Child<QWidget>(c.control);
    control->setFocus();
    for (Qt::Key key : c.keys)
        QTest::keyClick(control, key);
    const std::string err = capture.Stop();

    const auto log = standin.Log();
    // One new line exactly: the control neither writes twice nor, after a refusal, writes the old
    // value back. It is an ASSERT because the next check reads the last line.
    ASSERT_EQ(log.size(), opened + 1);
    EXPECT_EQ(log.back(), c.write);
    if (c.boxTitle)
    {
        // An ASSERT, as the lines below index the first box. It also rules out a confirmation
        // followed by an error.
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].title, QString::fromUtf8(c.boxTitle));
        EXPECT_EQ(boxes.Boxes()[0].text, QString::fromUtf8(c.boxText));
    }
    else
        EXPECT_TRUE(boxes.Boxes().empty());
    if (c.edit)
    {
        // Made into a std::string so that the characters are compared and not the two pointers.
        // The cases that name an edit are those of the two sliders, so whatever is not gamma is
        // brightness.
        const char* edit = c.control == std::string("gammaSlider") ? "gammaEdit" : "brightnessEdit";
        EXPECT_EQ(Child<QLineEdit>(edit)->text(), QString::fromUtf8(c.edit));
    }
    if (c.stderrLine)
    {
        // Searched for within the captured text, so other output may surround it. The newline
        // ending the expected string makes sure that the message stops there.
        EXPECT_NE(err.find(c.stderrLine), std::string::npos) << err;
    }
}

// Combo boxes confirm an accepted change with a box, while the sliders and the check box stay
// without one, though a refused slider does raise it. "refuse 116 2" rejects a single value,
// whereas "option_result 130 -10011" sets the answer for the whole option. After the refused gamma
// the edit still reads 1.0, the value from before the key. The key directions depend on list
// order: grey stands directly above colour, so Up from the default gives 3 and Down from grey
// gives 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlWrite,
    ::testing::Values(ControlCase{"Resolution",
                                  "resolutionComboBox",
                                  {Qt::Key_Down},
                                  "",
                                  "ControlOption 112 600 1",
                                  "分辨率",
                                  "<p><b>分辨率</b><br>分辨率是：600<br>",
                                  nullptr,
                                  "onResolutionComboBox_indexChanged\n"},
                      ControlCase{"AverageMode",
                                  "averageModeComboBox",
                                  {Qt::Key_Down},
                                  "",
                                  "ControlOption 116 2 1",
                                  "平均值模式",
                                  "<p><b>平均值模式</b><br>平均值模式是：2<br>",
                                  nullptr,
                                  "onAverageModeComboBox_indexChanged\n"},
                      ControlCase{"ColourModeGrey",
                                  "colorModeComboBox",
                                  {Qt::Key_Up},
                                  "",
                                  "ControlOption 109 3 1",
                                  "色彩模式",
                                  "<p><b>色彩模式:</b><br>灰度<br>",
                                  nullptr,
                                  nullptr},
                      // The dialog opens at the grey of an earlier scan: colour is one step away.
                      ControlCase{"ColourModeColourAfterGrey",
                                  "colorModeComboBox",
                                  {Qt::Key_Down},
                                  "option 109 3\n",
                                  "ControlOption 109 6 1",
                                  "色彩模式",
                                  "<p><b>色彩模式:</b><br>24位彩色<br>",
                                  nullptr,
                                  nullptr},
                      ControlCase{"GlassPlateClosed",
                                  "glassPlateComboBox",
                                  {Qt::Key_Down},
                                  "",
                                  "ControlOption 115 1 1",
                                  "玻璃盖板",
                                  "<p><b>玻璃盖板</b><br>玻璃盖板关闭<br>",
                                  nullptr,
                                  nullptr},
                      ControlCase{"Quality",
                                  "qualityComboBox",
                                  {Qt::Key_Down},
                                  "",
                                  "ControlOption 131 1 1",
                                  "质量",
                                  "<p><b>质量:</b><br>质量模式<br>",
                                  nullptr,
                                  nullptr},
                      ControlCase{"BrightnessLowest",
                                  "brightnessSlider",
                                  {Qt::Key_Home},
                                  "",
                                  "ControlOption 120 -15 1",
                                  nullptr,
                                  nullptr,
                                  "-15",
                                  "Brightness: -15\n"},
                      ControlCase{"GammaHighest",
                                  "gammaSlider",
                                  {Qt::Key_End},
                                  "",
                                  "ControlOption 130 13 1",
                                  nullptr,
                                  nullptr,
                                  "1.3",
                                  "Gamma: 13\n"},
                      ControlCase{"GammaLowest",
                                  "gammaSlider",
                                  {Qt::Key_Home},
                                  "",
                                  "ControlOption 130 5 1",
                                  nullptr,
                                  nullptr,
                                  "0.5",
                                  nullptr},
                      ControlCase{"WhiteReferenceOff",
                                  "whiteRefCheckBox",
                                  {Qt::Key_Space},
                                  "",
                                  "ControlOption 114 0 1",
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  "White reference: 0\n"},
                      // A refusal: the warning box with the code, also on standard error; the control keeps the choice.
                      ControlCase{"AverageModeRefused",
                                  "averageModeComboBox",
                                  {Qt::Key_Down},
                                  "refuse 116 2\n",
                                  "ControlOption 116 2 1",
                                  "平均值模式",
                                  "<p><b>错误</b><br>平均值模式无法设置。<br>错误代码是：-9996<br>",
                                  nullptr,
                                  "平均值模式: 错误 平均值模式无法设置。 错误代码是：-9996\n"},
                      ControlCase{"GammaRefused",
                                  "gammaSlider",
                                  {Qt::Key_End},
                                  "option_result 130 -10011\n",
                                  "ControlOption 130 13 1",
                                  "伽马值",
                                  "<p><b>错误</b><br>伽马值无法设置。<br>错误代码是：-10011<br>",
                                  "1.0",
                                  nullptr}),
    korvatest::CaseName());
} // namespace
