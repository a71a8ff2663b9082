// The main window's controls on a real form (offscreen platform) over the
// scriptable engine: what each click, double click and menu choice asks of the
// preview object and the settings file.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSlider>
#include <QTimer>
#include <filesystem>

#include "dialogs/QvDialog.h"
#include "forms/MainForm.h"
#include "settings/SaveDesktop.h"
#include "support/FormFixture.h"

namespace {

// Instance 5 ties these tests to the key FrameRate5 and to the golden file airlume5.sav. The rtmp
// destination is what makes the window show the streaming image instead of the recording one.
const std::vector<std::string> kStream = {"5", "rtmp://127.0.0.1:1/live/key", "format='flv'", "test pattern",
                                          "OTHER", "720", "30p"};

// Sends the double-click event alone, without the press and release that a real mouse produces
// around it, so no click handling is mixed in. sendEvent returns after the handler has run, so its
// effects can be checked at once.
void DoubleClick(QWidget* widget)
{
    const QPointF at(2, 2);
    QMouseEvent event(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Binary mode keeps CR LF pairs for the byte comparisons. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class WindowTest : public TFormTest {
protected:
    // A started broadcast whose threads rest, its window shown as the user sees it.
    TfrmAirlume& Start(const std::vector<std::string>& params = kStream)
    {
        TfrmAirlume& f = MakeForm(params);
        f.FormCreate();
        // FormCreate has enabled both threads. They are told to stop first and then waited for, so
        // that the calls and labels checked later come from the test's own actions.
        f.End().StopThreads();
        f.Pump().ThreadProgram.WaitIdle(5000);
        f.Reporter().ThreadStatus.WaitIdle(5000);
        // FormCreate leaves the window hidden. Showing it can resize the preview panel, which
        // itself causes a preview call, so pending events are handled before the calls are
        // cleared.
        f.Restaurar1Click();
        QCoreApplication::processEvents();
        ClearCalls();
        return f;
    }

    void ClearCalls()
    {
        std::lock_guard lock(engine->mutex);
        engine->previewCalls.clear();
    }

    // Returns a copy made under the engine's lock, so the caller compares a list that no other
    // thread can change.
    std::vector<std::string> Calls()
    {
        std::lock_guard lock(engine->mutex);
        return engine->previewCalls;
    }

    // Runs `act` on the modal dialog as soon as it is up.
    static void WhenDialogShows(std::function<void(TfrmQvDialog&)> act)
    {
        // Call this before the action that opens the dialog: that action blocks, and the timer
        // fires inside the dialog's own event loop. act is copied because it runs after this
        // function has returned; whatever it captures by reference must live until the dialog
        // closes.
        QTimer::singleShot(0, [act] {
            auto* dialog = qobject_cast<TfrmQvDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr) << "no dialog is up";
            act(*dialog);
        });
    }

    std::string SettingsFile() const { return ConfigFolder() + "airlume.sav"; }
};

// --- monitoring and placement ------------------------------------------------

enum class TStep { ClickVideo, ClickAudio, DblFormat, DblBadge, ResizePanel };

struct PlacementCase {
    const char* name;
    // Calls made by these steps are discarded before the checked steps start.
    std::vector<TStep> before;   // brings the form into the case's state
    std::vector<TStep> steps;    // the steps whose calls are checked
    std::vector<std::string> calls;
    // Expected Tag of the preview panel after the steps: 0 while the picture is docked, 1 while it
    // is taken out.
    int tag;
    // Whether the video box must end up ticked; a double click can tick it by itself.
    bool video;
};

class PlacementTest : public WindowTest, public ::testing::WithParamInterface<PlacementCase> {
protected:
    void Run(TfrmAirlume& f, TStep step)
    {
        TMainFormControls& c = f.Controls();
        switch (step) {
        case TStep::ClickVideo: c.CheckBoxVideo->click(); break;
        case TStep::ClickAudio: c.CheckBoxAudio->click(); break;
        case TStep::DblFormat: DoubleClick(c.lbFinishOutFormat); break;
        case TStep::DblBadge: DoubleClick(c.lbNoSignal); break;
        // Qt sends no resize event when the size stays the same, so the panel grows by one pixel.
        case TStep::ResizePanel: c.panelPreview->resize(c.panelPreview->width() + 1, c.panelPreview->height()); break;
        }
    }
};

TEST_P(PlacementTest, ChecksAndDoubleClicks)
{
    // Calls are compared in order and in number. In FormatWithVideoOnDetached the first double
    // click ticks video and sets Tag to 1, and its calls are dropped; the second only docks,
    // leaving one SetPreviewWindow panel call, Tag 0 and video still ticked.
    const PlacementCase& tc = GetParam();
    TfrmAirlume& f = Start();
    for (TStep step : tc.before)
        Run(f, step);
    ClearCalls();
    for (TStep step : tc.steps)
        Run(f, step);
    EXPECT_EQ(Calls(), tc.calls);
    EXPECT_EQ(f.Controls().panelPreview->Tag, tc.tag);
    EXPECT_EQ(f.Controls().CheckBoxVideo->isChecked(), tc.video);
}

using S = TStep;
// These are the texts the engine records. ShowPreview gives audio first and video second;
// SetPreviewWindow gives the panel, or 0 when the picture is taken out of it.
const std::string kShowAudio = "ShowPreview 1 0", kShowVideo = "ShowPreview 0 1", kShowBoth = "ShowPreview 1 1",
                  kShowNone = "ShowPreview 0 0", kDock = "SetPreviewWindow panel", kTakeOut = "SetPreviewWindow 0";

// Each tick sends both flags, not just the changed one: the four clicks of BothOnThenOff give 0 1,
// then 1 1, 1 0 and 0 0. Case names become part of the test names, so they must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Window, PlacementTest,
    ::testing::Values(
        PlacementCase{"AudioAlone", {}, {S::ClickAudio}, {kShowAudio}, 0, false},
        PlacementCase{"BothOnThenOff", {}, {S::ClickVideo, S::ClickAudio, S::ClickVideo, S::ClickAudio},
                      {kShowVideo, kShowBoth, kShowAudio, kShowNone}, 0, false},
        // Video unticked: the double click ticks it (its click handler, then
        // DoPreviewMonitor once more) and takes the picture out.
        PlacementCase{"FormatWithVideoOffDocked", {}, {S::DblFormat}, {kShowVideo, kShowVideo, kTakeOut}, 1, true},
        // Detached with video off: ticking docks first, the flip takes it out again.
        PlacementCase{"FormatWithVideoOffDetached", {S::DblFormat, S::ClickVideo}, {S::DblFormat},
                      {kDock, kShowVideo, kShowVideo, kTakeOut}, 1, true},
        PlacementCase{"FormatWithVideoOnDocked", {S::ClickVideo}, {S::DblFormat}, {kTakeOut}, 1, true},
        PlacementCase{"FormatWithVideoOnDetached", {S::DblFormat}, {S::DblFormat}, {kDock}, 0, true},
        PlacementCase{"TickingVideoDocksADetachedPreview", {S::DblFormat, S::ClickVideo}, {S::ClickVideo},
                      {kDock, kShowVideo}, 0, true},
        PlacementCase{"DockedAgainDetachesAgain", {S::DblFormat, S::ClickVideo, S::ClickVideo}, {S::DblFormat},
                      {kTakeOut}, 1, true},
        PlacementCase{"BadgeDoesWhatTheFormatLabelDoes", {}, {S::DblBadge}, {kShowVideo, kShowVideo, kTakeOut}, 1,
                      true},
        PlacementCase{"BadgeDocksADetachedPreview", {S::DblFormat}, {S::DblBadge}, {kDock}, 0, true},
        // A resize attaches the panel but leaves the placement as it was.
        PlacementCase{"ResizeWhileDetached", {S::DblFormat}, {S::ResizePanel}, {kDock}, 1, true},
        PlacementCase{"ResizeWhileDocked", {}, {S::ResizePanel}, {kDock}, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- volume --------------------------------------------------------------------

struct VolumeCase {
    const char* name;
    // Position of the track bar before the action, from -30 to 0; the position is also the decibel
    // value sent.
    int start;
    QAbstractSlider::SliderAction action;
    std::string call;
};

class VolumeTest : public WindowTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(VolumeTest, TrackBarEndsSetTheVolumeInDecibels)
{
    const VolumeCase& tc = GetParam();
    TfrmAirlume& f = Start();
    QSlider* track = f.Controls().trackBarVolume;
    EXPECT_EQ(track->value(), 0) << "the volume starts at its top";
    // Moving the bar to a new position is a volume change of its own, so the calls are cleared
    // before the action under test.
    track->setValue(tc.start);
    ClearCalls();
    track->triggerAction(tc.action);
    EXPECT_EQ(Calls(), std::vector<std::string>{tc.call});
}

// The single step is one decibel: from -10 a step down must send -11. The other two cases jump the
// whole range.
INSTANTIATE_TEST_SUITE_P(
    Window, VolumeTest,
    ::testing::Values(VolumeCase{"LeftEnd", 0, QAbstractSlider::SliderToMinimum, "SetPreviewVolume -1 -30"},
                      VolumeCase{"RightEnd", -30, QAbstractSlider::SliderToMaximum, "SetPreviewVolume -1 0"},
                      VolumeCase{"OneStepDown", -10, QAbstractSlider::SliderSingleStepSub, "SetPreviewVolume -1 -11"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, VolumeAtAnEndDoesNotMoveFurther)
{
    TfrmAirlume& f = Start();
    QSlider* track = f.Controls().trackBarVolume;
    track->setValue(-30);
    ClearCalls();
    // The step is limited to the minimum of -30, so the value does not change and nothing is sent
    // to the preview.
    track->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(track->value(), -30);
    EXPECT_TRUE(Calls().empty());
}

// --- settings write-back ---------------------------------------------------------

TEST_F(WindowTest, ServiceImageDoubleClickWritesEveryRegisteredKey)
{
    TfrmAirlume& f = Start();
    ASSERT_FALSE(std::filesystem::exists(SettingsFile())) << "nothing is written before a request";
    // The Record image is hidden for a stream, but the event is sent to it directly, so its
    // handler is tested too. The second round also shows that a repeated write gives the same
    // bytes.
    for (TIcon icon : {TIcon::Streaming, TIcon::Record}) {
        DoubleClick(f.Controls().Image(icon));
        // A new registered key or a changed default for instance 5 needs the same change in the
        // golden file.
        EXPECT_EQ(ReadAll(SettingsFile()), ReadAll(std::string(AIRLUME_SOURCE_DIR) + "/tests/app/golden/airlume5.sav"))
            << "every key with its value, byte for byte, also when nothing changed";
    }
}

TEST_F(WindowTest, ServiceImageDoubleClickThatCannotWriteIsReportedNotFatal)
{
    TfrmAirlume& f = Start();
    // The folder has to go first, because a file cannot be created under the name of an existing
    // directory.
    std::filesystem::remove_all(ConfigFolder());
    // Removing the folder alone would not be enough, since a missing folder could simply be
    // created again; a plain file in its place blocks that as well.
    std::ofstream(dir.Path() + "/airlume", std::ios::binary) << "a file where the folder was";
    DoubleClick(f.Controls().ImgStreaming);
    EXPECT_FALSE(f.ApplicationTerminateRequested());
}

// --- frame-rate menu ----------------------------------------------------------------

struct FrameRateCase {
    const char* name;
    std::string pick;        // the item chosen in the list; empty keeps the proposal
    int key;                 // Qt key pressed in the dialog, or 0 for the close box
    bool written;
};

class FrameRateTest : public WindowTest, public ::testing::WithParamInterface<FrameRateCase> {};

TEST_P(FrameRateTest, WritesTheOneKeyAndReselectsTheFormat)
{
    const FrameRateCase& tc = GetParam();
    TfrmAirlume& f = Start();
    const std::string labelBefore = f.View().Text(TLabel::FinishOutFormat);
    const M_AV_PROPS propsBefore = f.Broadcast().AVProps();
    std::vector<std::string> items;
    // Posted before FrameRate1Click, which returns only after the dialog has closed. If no dialog
    // came up, items would stay empty and the comparison after the click would fail.
    WhenDialogShows([&](TfrmQvDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Frame Rate");
        EXPECT_EQ(dialog.lInputComboNome->text(), "Frame Rate:");
        EXPECT_EQ(dialog.eInputComboEdit->currentText(), "30p") << "the current rate is proposed";
        for (int i = 0; i < dialog.eInputComboEdit->count(); ++i)
            items.push_back(dialog.eInputComboEdit->itemText(i).toStdString());
        if (!tc.pick.empty())
            dialog.eInputComboEdit->setCurrentText(QString::fromStdString(tc.pick));
        if (tc.key == 0) {
            dialog.close();
            return;
        }
        // The key goes to the combo box, where the user's focus would be, so the box must not
        // swallow Enter or Escape before the dialog acts on it.
        QKeyEvent press(QEvent::KeyPress, tc.key, Qt::NoModifier);
        QApplication::sendEvent(dialog.eInputComboEdit, &press);
    });
    f.FrameRate1Click();

    // The order is checked too, since this is the list as the user sees it.
    EXPECT_EQ(items, (std::vector<std::string>{"Auto", "23.98p", "24p", "25p", "29.97p", "30p", "50i", "59.94i",
                                               "60i", "50p", "59.94p", "60p"}));
    // Cancelling must leave the file, the setting and the label untouched, although another rate
    // was already picked in the list.
    if (!tc.written) {
        EXPECT_FALSE(std::filesystem::exists(SettingsFile())) << "a cancelled choice writes nothing";
        EXPECT_EQ(f.Settings().m_sFrame, "30p");
        EXPECT_EQ(f.View().Text(TLabel::FinishOutFormat), labelBefore);
        return;
    }
    EXPECT_EQ(f.Settings().m_sFrame, tc.pick);
    // The file did not exist before, so this compares its entire content: one section and one key.
    // Unlike the double click on a service image, the menu does not export the other settings.
    EXPECT_EQ(ReadAll(SettingsFile()), "[Config]\r\nFrameRate5=" + tc.pick + "\r\n");
    EXPECT_EQ(f.View().Text(TLabel::FinishOutFormat), "720 " + tc.pick);
    // The label alone could change without effect; a different video format shows that the
    // broadcast's own properties were chosen anew.
    EXPECT_NE(f.Broadcast().AVProps().vidProps.eVideoFormat, propsBefore.vidProps.eVideoFormat);
}

// Qt reports the main Enter key as Key_Return and the keypad one as Key_Enter, so both are tried.
// Each cancelling case picks 60p first, which must then be dropped.
INSTANTIATE_TEST_SUITE_P(Window, FrameRateTest,
                         ::testing::Values(FrameRateCase{"EnterTakesTheChoice", "60p", Qt::Key_Return, true},
                                           FrameRateCase{"EnterOnAnotherChoice", "50p", Qt::Key_Enter, true},
                                           FrameRateCase{"EscapeCancels", "60p", Qt::Key_Escape, false},
                                           FrameRateCase{"CloseBoxCancels", "60p", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the window itself --------------------------------------------------------------

TEST_F(WindowTest, ClosingTheWindowOnlyHidesIt)
{
    TfrmAirlume& f = Start();
    EXPECT_TRUE(f.IsWindowShown());
    f.close();
    // Qt by default quits once its last window is closed. Handling the pending events lets such a
    // request take effect before the checks.
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.IsWindowShown());
    EXPECT_FALSE(f.ApplicationTerminateRequested());
    EXPECT_EQ(exitCode.load(), -1);
}

TEST_F(WindowTest, EncodingLabelDoubleClickRestartsTheWriterGently)
{
    TfrmAirlume& f = Start();
    // Only the difference counts, so restarts made while the form was starting do not matter.
    const int before = f.Recovery().m_iSoftRestarts.load();
    DoubleClick(f.Controls().lbEncoding);
    EXPECT_EQ(f.Recovery().m_iSoftRestarts.load(), before + 1);
}

TEST_F(WindowTest, ShownWindowFollowsTheStatusView)
{
    TfrmAirlume& f = Start();
    f.View().SetText(TLabel::Status2, "Frames: 10");
    // The arguments are the gauge's index, the bar's width and a colour with red in the highest
    // byte, so 0xFF0000 must arrive as QColor(255, 0, 0).
    f.View().SetGauge(0, 40, 0xFF0000);
    f.View().SetGauge(1, 80, 0x009B00);
    f.View().SetNoSignalVisible(true);
    // Gives queued updates the chance to reach the controls before they are read.
    QCoreApplication::processEvents();
    TMainFormControls& c = f.Controls();
    EXPECT_EQ(c.lbStatus2->text(), "Frames: 10");
    EXPECT_EQ(c.lbProgress1->width(), 40);
    EXPECT_EQ(c.lbProgress1->palette().color(QPalette::Window), QColor(255, 0, 0));
    // The requested 80 is cut to 65, while the 40 of the first gauge fits and passes unchanged.
    EXPECT_EQ(c.lbProgress2->width(), 65) << "a bar never leaves its gauge";
    EXPECT_TRUE(c.lbNoSignal->isVisible());
    EXPECT_TRUE(c.ImgStreaming->isVisible());
    EXPECT_FALSE(c.ImgRecord->isVisible());
    // QRect::right() is left + width - 1, so one is added to get the true edge. It must stay at
    // 499 however long the text is.
    EXPECT_EQ(c.lbFinishOutFormat->geometry().right() + 1, 499) << "the format label keeps its right edge";
    f.HideToTray();
}

} // namespace
