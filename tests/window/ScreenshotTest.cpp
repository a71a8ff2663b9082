// The window as a person sees it: a real broadcast of the test picture on the
// FFmpeg engine, shown on an X server (Xvfb when it is installed, else the
// offscreen platform), captured as PNG files under <build>/screenshots.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/TfrmAirlume.h"
#include "diagnostics/CommandLine.h"
#include "diagnostics/Utilitario.h"
#include "dialogs/QvDialog.h"
#include "forms/MainForm.h"
#include "media/Engine.h"
#include "support/Nginx.h"
#include "support/Publisher.h"
#include "support/QtApp.h"
#include "support/TempDir.h"
#include "support/XDisplay.h"

namespace {

using namespace std::chrono_literals;

// An X server of our own for the whole test program, taken before the
// application object picks its platform.
bool UseOwnXServer()
{
    if (QCoreApplication::instance())
        return false;
    static TXDisplay server;
    if (server.Running()) {
        setenv("DISPLAY", server.Name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    return server.Running();
}

// Lets the UI thread work for a while: timers, queued repaints, frames.
void Pump(std::chrono::milliseconds span)
{
    for (auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(10ms);
    }
}

// Pumps until the condition holds or the time is up.
template <class Condition>
bool PumpUntil(Condition condition, std::chrono::milliseconds timeout)
{
    for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
        if (condition())
            return true;
        Pump(50ms);
    }
    return condition();
}

// What the screen shows of the window: read back from the X server when there
// is one, else the window's own drawing.
QImage Capture(QWidget& window)
{
    Pump(300ms);
    if (QGuiApplication::platformName() == "xcb")
        if (QScreen* screen = window.screen())
            return screen->grabWindow(window.winId()).toImage();
    return window.grab().toImage();
}

std::string ScreenshotFolder()
{
    const std::string folder = std::string(AIRLUME_BINARY_DIR) + "/screenshots";
    std::filesystem::create_directories(folder);
    return folder;
}

void Save(const QImage& image, const std::string& name)
{
    const std::string path = ScreenshotFolder() + "/" + name;
    EXPECT_TRUE(image.save(QString::fromStdString(path))) << path;
}

// Share of the rectangle's pixels that are not (nearly) black.
double LitShare(const QImage& image, QRect area)
{
    int lit = 0, all = 0;
    for (int y = area.top(); y <= area.bottom(); y += 4)
        for (int x = area.left(); x <= area.right(); x += 4, ++all) {
            const QRgb p = image.pixel(x, y);
            lit += qRed(p) + qGreen(p) + qBlue(p) > 60;
        }
    return all ? double(lit) / all : 0;
}

class ScreenshotTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        UseOwnXServer();
        EnsureQApp();
        RegisterFFmpegEngine();
    }

    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        setenv("AIRLUME_CONNECTION_CHECK_URL", "http://127.0.0.1:9/", 1);
        SetExecutablePathForTests(config.File("bin/airlume"));
    }

    void TearDown() override
    {
        unsetenv("AIRLUME_SINKS_FILE");
        if (!form)
            return;
        form->End().StopThreads();
        form->Pump().ThreadProgram.WaitIdle(5000);
        form->Reporter().ThreadStatus.WaitIdle(5000);
        form->WaitForTasks(30000);
        form.reset();
        frmAirlume = nullptr;
        QCoreApplication::processEvents();
    }

    // A recording broadcast of the sink, its window shown with video monitoring on.
    TfrmAirlume& StartShown(const std::string& sink, const std::string& endTime = "")
    {
        SetCommandLine({"airlume", "0", recordings.Path(), "format='mp4' video::codec='libx264'", sink, "OTHER",
                        "720", "30p", "", "", endTime});
        form = std::make_unique<TfrmAirlume>();
        frmAirlume = form.get();
        form->SetProcessExit({[](int) {}, [] {}});
        form->FormCreate();
        form->Restaurar1Click();
        form->Controls().CheckBoxVideo->click();
        return *form;
    }

    std::string ReadLog() const
    {
        std::ifstream in(config.Path() + "/airlume/airlume0.LOG", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TTempDir config{"airlume-screens"};
    TTempDir recordings{"airlume-screens-rec"};
    std::unique_ptr<TfrmAirlume> form;
};

TEST_F(ScreenshotTest, ShownWindowWhileRecordingTheTestPicture)
{
    TfrmAirlume& f = StartShown("test pattern");
    ASSERT_TRUE(PumpUntil([&] { return !f.View().Text(TLabel::PercentualEncoding).empty(); }, 20s))
        << "the gauges fill once the writer has frames to judge";
    const QImage shot = Capture(f);
    Save(shot, "window.png");
    const QRect panel = f.Controls().panelPreview->geometry();
    EXPECT_GT(LitShare(shot, panel.adjusted(20, 20, -20, -20)), 0.5) << "the picture is in the panel";
    EXPECT_EQ(shot.size(), QSize(kMainFormWidth, kMainFormHeight) * shot.devicePixelRatio());
    EXPECT_FALSE(f.Controls().lbStatus1->text().isEmpty());
    EXPECT_FALSE(f.Controls().lbStatus2->text().isEmpty());
    EXPECT_GT(f.Controls().lbProgress1->width(), 0);
    EXPECT_FALSE(f.Controls().lbFinishOutFormat->text().isEmpty());

    // The badge as the status loop shows it while a feed is lost: its place
    // among the bottom row's captions.
    f.View().SetNoSignalVisible(true);
    Save(Capture(f), "nosignal.png");
    f.View().SetNoSignalVisible(false);

    // Double-clicking the format label takes the picture into a window of its own.
    f.lbFinishOutFormatDblClick();
    QWidget* own = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "PreviewWindow" && w->isVisible())
                own = w;
        return own != nullptr;
    }, 5s));
    Pump(1s);
    const QImage detached = Capture(*own);
    Save(detached, "detached.png");
    EXPECT_GT(LitShare(detached, detached.rect().adjusted(20, 20, -20, -20)), 0.5);
    const QImage left = f.Controls().panelPreview->grab().toImage();
    EXPECT_LT(LitShare(left, left.rect().adjusted(20, 20, -20, -20)), 0.05) << "the panel is left black";
    f.lbFinishOutFormatDblClick();
}

// A lost feed while an end time is set: the format label then starts with the
// end time and reaches under the " SEM SINAL " badge, which stays on top and
// is read whole.
TEST_F(ScreenshotTest, NoSignalBadgeStaysAboveTheFormatLabelWithAnEndTime)
{
    std::filesystem::create_directories(config.File("airlume"));
    std::ofstream(config.File("airlume/airlume.sav"), std::ios::binary) << "[Config]\r\nNoSignalEnabled=1\r\n";
    // A feed that never sends.
    std::ofstream(config.File("sinks.ini"), std::ios::binary)
        << "[Sinks]\r\nquiet feed=udp://127.0.0.1:" << FreeLoopbackPort() << "\r\n";
    setenv("AIRLUME_SINKS_FILE", config.File("sinks.ini").c_str(), 1);
    TfrmAirlume& f = StartShown("quiet feed", EndTimeIn(3600));
    const TMainFormControls& c = f.Controls();
    ASSERT_TRUE(PumpUntil([&] { return c.lbNoSignal->isVisible(); }, 30s)) << ReadLog();
    const QImage shot = Capture(f);
    Save(shot, "nosignal-endtime.png");

    const QRect badge = c.lbNoSignal->geometry();
    ASSERT_TRUE(c.lbFinishOutFormat->geometry().intersects(badge)) << "the case where the two meet";
    // White letters on red: every pixel keeps its red. The format label's
    // black letters drawn over the badge would not.
    int dark = 0;
    const qreal ratio = shot.devicePixelRatio();
    for (int y = badge.top(); y <= badge.bottom(); ++y)
        for (int x = badge.left(); x <= badge.right(); ++x)
            dark += qRed(shot.pixel(QPoint(x, y) * ratio)) < 200;
    EXPECT_EQ(dark, 0) << "the badge is covered by the format label \"" << c.lbFinishOutFormat->text().toStdString()
                       << "\"; see nosignal-endtime.png";
}

struct DialogCase {
    int language;
    const char* file;
    const char* cancel;
};

class DialogScreenshotTest : public ScreenshotTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(DialogScreenshotTest, FrameRateDialog)
{
    std::string value = "30p";
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<TfrmQvDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->SpeedButton1->text().toStdString(), GetParam().cancel);
        Save(Capture(*dialog), GetParam().file);
        dialog->SpeedButton2Click();
    });
    InputComboBox("Frame Rate", "Frame Rate:", value,
                  {"Auto", "23.98p", "24p", "25p", "29.97p", "30p", "50i", "59.94i", "60i", "50p", "59.94p", "60p"},
                  GetParam().language, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Languages, DialogScreenshotTest,
                         ::testing::Values(DialogCase{1, "framerate-1.png", "&Cancelar"},
                                           DialogCase{2, "framerate-2.png", "&Cancel"}));

} // namespace
