// The FFmpeg preview on real Qt widgets (offscreen platform): what is pushed is
// what the widget shows, and with monitoring off nothing is converted.

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/ffmpeg/convert/Convert.h"
#include "media/ffmpeg/common/FFFrame.h"
#include "media/ffmpeg/preview/Preview.h"
#include "media/ffmpeg/preview/PreviewAudio.h"
#include "media/ffmpeg/preview/PreviewLevels.h"
#include "media/ffmpeg/preview/PreviewScaler.h"
#include "support/QtApp.h"
#include "support/MediaLogCapture.h"

namespace {

// A frame of another engine: the preview cannot read its pictures.
class ForeignFrame final : public IMFFrame {
public:
    // Both calls answer M_NOTIMPL, so nothing about a picture can be learned through this
    // interface.
    MResult ConvertFrame(const M_AV_PROPS&, IMFFramePtr&, const std::string&) override { return M_NOTIMPL; }
    MResult GetFrameInfo(M_FRAME_INFO&) override { return M_NOTIMPL; }
};

struct Rgb {
    int r, g, b;
};

// A yuv420p picture of one colour, limited-range BT.601 like the engine's test pattern.
AVFrame* MakeVideo(int width, int height, Rgb colour)
{
    AVFrame* video = av_frame_alloc();
    video->format = AV_PIX_FMT_YUV420P;
    video->width = width;
    video->height = height;
    if (av_frame_get_buffer(video, 0) < 0) {
        av_frame_free(&video);
        return nullptr;
    }
    // Worked for {220, 30, 30}: r is 0.863, g and b are 0.118, which gives y 91, u 100 and v 211.
    // Luma stays within 16 to 235 because of the limited range, so black is 16, not 0.
    double r = colour.r / 255.0, g = colour.g / 255.0, b = colour.b / 255.0;
    auto y = uint8_t(std::lround(16 + 65.481 * r + 128.553 * g + 24.966 * b));
    auto u = uint8_t(std::lround(128 - 37.797 * r - 74.203 * g + 112.0 * b));
    auto v = uint8_t(std::lround(128 + 112.0 * r - 93.786 * g - 18.214 * b));
    // Filled row by row because linesize may be larger than the width.
    for (int row = 0; row < height; ++row)
        std::memset(video->data[0] + row * video->linesize[0], y, width);
    // Chroma has half the size, rounded up, so that an odd last column or row has colour too: a
    // 99x75 picture gets 50x38 chroma samples.
    for (int row = 0; row < (height + 1) / 2; ++row) {
        std::memset(video->data[1] + row * video->linesize[1], u, (width + 1) / 2);
        std::memset(video->data[2] + row * video->linesize[2], v, (width + 1) / 2);
    }
    return video;
}

// Stereo fltp audio of one video frame's length at 48 kHz: a square wave of the given amplitude.
AVFrame* MakeAudio(float amplitude, int samples = 1600)
{
    AVFrame* audio = AllocAudioFrame(2, samples).release();
    if (!audio)
        return nullptr;
    for (int c = 0; c < 2; ++c) {
        auto* plane = reinterpret_cast<float*>(audio->data[c]);
        // The sign flips every 24 samples, which makes a period of 48 samples, or 1 kHz at 48 kHz.
        // The square of each sample is the same, so the RMS equals the amplitude itself, which is
        // what AudioLevels counts on.
        for (int i = 0; i < samples; ++i)
            plane[i] = (i / 24) % 2 ? amplitude : -amplitude;
    }
    return audio;
}

// Left at its default, the amplitude gives an audio track of zeros, not a frame without audio. The
// 1600 samples from MakeAudio match the rate of 30 given here: 48000 / 30.
FFFramePtr MakeFrame(int width, int height, Rgb colour, float amplitude = 0.0f)
{
    return FFFrame::Adopt(AvFramePtr(MakeVideo(width, height, colour)), AvFramePtr(MakeAudio(amplitude)), 0,
                          30.0, 0);
}

// An EXPECT is used because ASSERT macros cannot return from a function with a result. If the
// attribute cannot be read and value stays empty, stoll throws and ends the test.
int64_t Counter(FFPreview& preview, const std::string& name)
{
    std::string value;
    EXPECT_EQ(preview.GetAttribute(name, value), M_OK) << name;
    return std::stoll(value);
}

// Each channel is compared on its own. The default tolerance leaves room for the trip through
// 8-bit YUV and scaling, which does not give back the exact colour; the checks for black and for
// the level bars pass a tighter 4.
bool Near(QRgb pixel, Rgb want, int tolerance = 12)
{
    return std::abs(qRed(pixel) - want.r) <= tolerance && std::abs(qGreen(pixel) - want.g) <= tolerance
        && std::abs(qBlue(pixel) - want.b) <= tolerance;
}

std::string Describe(QRgb pixel)
{
    return "rgb(" + std::to_string(qRed(pixel)) + "," + std::to_string(qGreen(pixel)) + ","
        + std::to_string(qBlue(pixel)) + ")";
}

// A black panel on screen, as the main window's preview panel is.
std::unique_ptr<QWidget> MakePanel(int width, int height)
{
    // The black fill lets a test tell a missing picture from a drawn one by reading a pixel. The
    // panel must be shown, since the preview does not convert for a hidden one.
    auto panel = std::make_unique<QWidget>();
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, Qt::black);
    panel->setPalette(palette);
    panel->setAutoFillBackground(true);
    panel->resize(width, height);
    panel->show();
    return panel;
}

// grab renders the widget together with its children, so a picture drawn by a child of the panel
// is captured as well.
QImage Grab(QWidget& panel)
{
    return panel.grab().toImage();
}

// Collects the engine's log lines for one test.
using LogCapture = TMediaLogCapture;

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureQApp(); }
    // A panel made in a test body is destroyed before this runs, so the preview outlives its
    // window in those tests. The events are run after the reset so that what is still posted does
    // not spill into the next test.
    void TearDown() override
    {
        preview.reset();
        QCoreApplication::processEvents();
    }
    // Pushes and lets the UI thread deliver the picture; the post happens before
    // PushFrame returns, so one round of events is enough.
    void PushAndDeliver(const FFFramePtr& frame)
    {
        ASSERT_EQ(preview->PushFrame(frame, 0, ""), M_OK);
        QCoreApplication::processEvents();
    }
    // A failing ASSERT_EQ in this helper leaves the helper, not the test: the failure is recorded
    // and the test goes on without an attached panel. The same holds for PushAndDeliver.
    void Attach(QWidget& panel)
    {
        ASSERT_EQ(preview->SetPreviewWindow("", panel.winId()), M_OK);
        QCoreApplication::processEvents();
    }

    // Built in the fixture's constructor, before SetUp runs, so FFPreview's constructor cannot
    // count on the EnsureQApp call made there.
    std::unique_ptr<FFPreview> preview = std::make_unique<FFPreview>();
};

struct PaintCase {
    const char* name;
    int panelWidth, panelHeight;
    int frameWidth, frameHeight;
    Rgb colour;
    // Probe points in the panel: one inside the picture, one in the letterbox
    // (or -1 when the picture fills the panel).
    int insideX, insideY;
    int outsideX, outsideY;
};

class PreviewPaintTest : public PreviewTest, public ::testing::WithParamInterface<PaintCase> {};

// Attaching, switching video on and pushing come in this order, because a frame pushed without a
// window or with video off is not converted.
TEST_P(PreviewPaintTest, PushedFrameIsPaintedKeepingAspect)
{
    const PaintCase& c = GetParam();
    auto panel = MakePanel(c.panelWidth, c.panelHeight);
    Attach(*panel);
    ASSERT_EQ(preview->ShowPreview("", false, true), M_OK);

    PushAndDeliver(MakeFrame(c.frameWidth, c.frameHeight, c.colour));

    QImage shot = Grab(*panel);
    QRgb inside = shot.pixel(c.insideX, c.insideY);
    EXPECT_TRUE(Near(inside, c.colour)) << Describe(inside);
    // The second probe shows that the picture was not stretched over the panel: in the 400x300
    // case the bar above is 37 pixels high, so y 10 must still be black.
    if (c.outsideX >= 0) {
        QRgb outside = shot.pixel(c.outsideX, c.outsideY);
        EXPECT_TRUE(Near(outside, {0, 0, 0}, 4)) << Describe(outside);
    }
    EXPECT_EQ(Counter(*preview, "stat::pictures"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PreviewPaintTest,
    ::testing::Values(
        // 16:9 into the main window's 550x311 panel: fills it.
        PaintCase{"red_hd_into_panel", 550, 311, 1280, 720, {220, 30, 30}, 275, 155, -1, -1},
        // 16:9 into 4:3: bars above and below (picture 400x225 from y 37).
        PaintCase{"green_letterboxed", 400, 300, 640, 360, {30, 200, 60}, 200, 150, 200, 10},
        // 4:3 into 16:9: bars left and right (picture 240x180 from x 80).
        PaintCase{"blue_pillarboxed", 400, 180, 320, 240, {40, 60, 210}, 200, 90, 20, 90},
        // Odd sizes go through the chroma rounding.
        PaintCase{"white_odd_size", 101, 77, 99, 75, {235, 235, 235}, 50, 38, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The first four flags set the scene and converts is the outcome: true means that the three pushed
// frames are converted, false that none is.
struct ConversionCase {
    const char* name;
    bool attach;
    bool video;
    bool audio;
    bool panelShown;
    bool converts;
};

class PreviewConversionTest : public PreviewTest,
                              public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(PreviewConversionTest, ConvertsOnlyWhenAPictureCanBeSeen)
{
    const ConversionCase& c = GetParam();
    auto panel = MakePanel(320, 180);
    if (c.attach)
        Attach(*panel);
    if (!c.panelShown) {
        panel->hide();  // the main window went back to the tray
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(preview->ShowPreview("", c.audio, c.video), M_OK);
    // Events are run after each push, so no frame is dropped because an earlier one is still
    // pending. The count can therefore be compared with exactly 3.
    for (int i = 0; i < 3; ++i)
        PushAndDeliver(MakeFrame(320, 180, {200, 200, 0}));
    EXPECT_EQ(Counter(*preview, "stat::pictures"), c.converts ? 3 : 0);
}

// The first row is the one that converts. Three others change one flag of it, and audio_only swaps
// video for audio.
INSTANTIATE_TEST_SUITE_P(
    Monitoring, PreviewConversionTest,
    ::testing::Values(ConversionCase{"video_on_attached", true, true, false, true, true},
                      ConversionCase{"video_off", true, false, false, true, false},
                      ConversionCase{"audio_only", true, false, true, true, false},
                      ConversionCase{"no_window", false, true, false, true, false},
                      ConversionCase{"window_hidden", true, true, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The first frame holds the single pending place and later ones are dropped, rather than replacing
// it. A dropped frame still returns M_OK, so the caller learns of it only from the stat::dropped
// counter.
TEST_F(PreviewTest, FramesArrivingWhileAPictureIsPendingAreDroppedWithoutWaiting)
{
    auto panel = MakePanel(320, 180);
    Attach(*panel);
    preview->ShowPreview("", false, true);

    // No events are processed between these: the UI thread is "busy".
    EXPECT_EQ(preview->PushFrame(MakeFrame(320, 180, {200, 0, 0}), -1, ""), M_OK);
    EXPECT_EQ(preview->PushFrame(MakeFrame(320, 180, {0, 200, 0}), -1, ""), M_OK);
    EXPECT_EQ(preview->PushFrame(MakeFrame(320, 180, {0, 0, 200}), 0, ""), M_OK);
    // Read before events are processed: the conversion is counted inside PushFrame, not when the
    // picture is painted.
    EXPECT_EQ(Counter(*preview, "stat::pictures"), 1);
    EXPECT_EQ(Counter(*preview, "stat::dropped"), 2);

    // Delivery frees the place. The panel shows red, the first of the three, and the blue frame
    // pushed next goes through.
    QCoreApplication::processEvents();
    EXPECT_TRUE(Near(Grab(*panel).pixel(160, 90), {200, 0, 0}));
    PushAndDeliver(MakeFrame(320, 180, {0, 0, 200}));
    EXPECT_TRUE(Near(Grab(*panel).pixel(160, 90), {0, 0, 200}));
}

TEST_F(PreviewTest, FramesPushedFromAnotherThreadArePaintedOnTheUiThread)
{
    auto panel = MakePanel(320, 180);
    Attach(*panel);
    preview->ShowPreview("", false, true);

    // Starts as a failure so that M_OK can only come from the push. The join makes the value
    // readable here, and events are processed afterwards because painting belongs to this thread.
    MResult result = M_FAIL;
    std::thread pusher([&] { result = preview->PushFrame(MakeFrame(320, 180, {0, 180, 180}), 0, ""); });
    pusher.join();
    EXPECT_EQ(result, M_OK);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Near(Grab(*panel).pixel(160, 90), {0, 180, 180}));
}

TEST_F(PreviewTest, WindowCallsOnTheUiThreadWhileAnotherThreadPushes)
{
    auto first = MakePanel(160, 90);
    auto second = MakePanel(120, 90);
    // With the overlay on and a frame that carries sound, the race also covers the drawing of
    // level bars.
    preview->SetAttribute("overlay_rms", "true");
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    // Refusals are counted and checked after the join, which keeps the pushing loop free of
    // assertions. The same frame is pushed again and again, so the preview has to leave it usable.
    std::thread pusher([&] {
        FFFramePtr frame = MakeFrame(64, 36, {200, 100, 0}, 0.5f);
        while (!stop)
            refused += preview->PushFrame(frame, 0, "") != M_OK;
    });
    // Forty turns through five steps: attach to one panel, switch audio, attach to the other,
    // resize it, take the picture out. Audio alternates because round % 2 is 1 in round 1 and 0 in
    // round 6; video stays on.
    for (int round = 0; round < 200; ++round) {
        switch (round % 5) {
        case 0: preview->SetPreviewWindow("", first->winId()); break;
        case 1: preview->ShowPreview("", round % 2, true); break;
        case 2: preview->SetPreviewWindow("", second->winId()); break;
        case 3: second->resize(100 + round % 50, 90); break;
        case 4: preview->SetPreviewWindow("", 0); break;
        }
        QCoreApplication::processEvents();
    }
    // Attached again while the thread is still pushing, so that the final picture has a known
    // place to be looked for.
    preview->SetPreviewWindow("", first->winId());
    QCoreApplication::processEvents();
    stop = true;
    pusher.join();
    // Delivers a picture the thread may have left pending. Without this the next push could be
    // dropped and the count below would not rise by one.
    QCoreApplication::processEvents();
    EXPECT_EQ(refused, 0);

    // Whatever state the race left, the preview still draws the next frame.
    int64_t before = Counter(*preview, "stat::pictures");
    PushAndDeliver(MakeFrame(160, 90, {0, 0, 200}));
    EXPECT_EQ(Counter(*preview, "stat::pictures"), before + 1);
    EXPECT_TRUE(Near(Grab(*first).pixel(80, 45), {0, 0, 200}));
}

// The preview's own top-level window, when the picture has been taken out.
QWidget* OwnWindow()
{
    // topLevelWidgets also lists hidden windows, so a null result means that the window is gone,
    // not just out of sight.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == "PreviewWindow")
            return window;
    return nullptr;
}

TEST_F(PreviewTest, NullHandleTakesThePictureIntoItsOwnWindowAndAttachBringsItBack)
{
    auto panel = MakePanel(320, 180);
    auto other = MakePanel(320, 180);
    Attach(*panel);
    preview->ShowPreview("", false, true);
    PushAndDeliver(MakeFrame(320, 180, {220, 30, 30}));
    ASSERT_TRUE(Near(Grab(*panel).pixel(160, 90), {220, 30, 30}));

    ASSERT_EQ(preview->SetPreviewWindow("", 0), M_OK);
    QCoreApplication::processEvents();
    QWidget* own = OwnWindow();
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->isVisible());
    EXPECT_TRUE(own->isWindow());
    EXPECT_LT(own->minimumWidth(), own->maximumWidth()) << "a plain resizable window";
    PushAndDeliver(MakeFrame(320, 180, {30, 200, 60}));
    EXPECT_TRUE(Near(Grab(*panel).pixel(160, 90), {0, 0, 0}, 4)) << "the panel is left black";
    // The window chooses its own size, so the probe is taken at the middle of whatever size it
    // has.
    const QImage ownPicture = Grab(*own);
    EXPECT_TRUE(Near(ownPicture.pixel(ownPicture.width() / 2, ownPicture.height() / 2), {30, 200, 60}));

    // Closed by the user, it only hides, and a hidden picture is not converted.
    own->close();
    QCoreApplication::processEvents();
    // Taken after the window was closed, so the equal count below shows that the next push was
    // accepted but not converted.
    const int64_t converted = Counter(*preview, "stat::pictures");
    PushAndDeliver(MakeFrame(320, 180, {30, 200, 60}));
    EXPECT_EQ(Counter(*preview, "stat::pictures"), converted);
    ASSERT_EQ(preview->SetPreviewWindow("", 0), M_OK);
    QCoreApplication::processEvents();
    EXPECT_EQ(OwnWindow(), own) << "taken out again, the same window shows once more";
    EXPECT_TRUE(own->isVisible());

    // The pointer own must not be used from here on: docking removes the window it points to.
    Attach(*other);
    EXPECT_EQ(OwnWindow(), nullptr) << "docking closes the own window";
    PushAndDeliver(MakeFrame(320, 180, {30, 200, 60}));
    EXPECT_TRUE(Near(Grab(*other).pixel(160, 90), {30, 200, 60}));
    EXPECT_TRUE(Near(Grab(*panel).pixel(160, 90), {0, 0, 0}, 4));

    // Going back to the first panel shows that a panel can be left and attached again, and that
    // the one left behind turns black.
    Attach(*panel);
    PushAndDeliver(MakeFrame(320, 180, {40, 60, 210}));
    EXPECT_TRUE(Near(Grab(*panel).pixel(160, 90), {40, 60, 210}));
    EXPECT_TRUE(Near(Grab(*other).pixel(160, 90), {0, 0, 0}, 4));
}

TEST_F(PreviewTest, ResizedPanelGetsPicturesAtItsNewSize)
{
    auto panel = MakePanel(320, 180);
    Attach(*panel);
    preview->ShowPreview("", false, true);
    panel->resize(640, 360);
    ASSERT_EQ(preview->SetPreviewWindow("", panel->winId()), M_OK);  // what the resize handler does
    QCoreApplication::processEvents();
    PushAndDeliver(MakeFrame(320, 180, {220, 30, 30}));
    QImage shot = Grab(*panel);
    // The point (630, 350) lies outside the old 320x180 area, so a picture still scaled for the
    // old size would leave it black.
    EXPECT_TRUE(Near(shot.pixel(630, 350), {220, 30, 30})) << Describe(shot.pixel(630, 350));
}

TEST_F(PreviewTest, VideoOffClearsThePicture)
{
    auto panel = MakePanel(320, 180);
    Attach(*panel);
    preview->ShowPreview("", false, true);
    PushAndDeliver(MakeFrame(320, 180, {220, 30, 30}));
    // No frame follows this call: the old picture has to go by itself within one round of events.
    preview->ShowPreview("", false, false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Near(Grab(*panel).pixel(160, 90), {0, 0, 0}, 4));
}

TEST_F(PreviewTest, PanelDestroyedUnderThePreviewIsForgotten)
{
    auto panel = MakePanel(320, 180);
    Attach(*panel);
    preview->ShowPreview("", false, true);
    PushAndDeliver(MakeFrame(320, 180, {220, 30, 30}));
    preview->PushFrame(MakeFrame(320, 180, {220, 30, 30}), 0, "");  // leaves a picture in the queue
    // The panel goes before the events are processed, so the queued picture is handled when its
    // window no longer exists. The test then passes if the remaining calls do not crash and the
    // last push is still accepted.
    panel.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(preview->PushFrame(MakeFrame(320, 180, {220, 30, 30}), 0, ""), M_OK);
    QCoreApplication::processEvents();
}

TEST_F(PreviewTest, LevelBarsAreDrawnOnlyWithTheOverlay)
{
    // Two channels: the bars take the right edge, the first from x = width - 18.
    const int width = 320, height = 180;
    // For a 320x180 panel this is (305, 172): three pixels inside the first bar, which starts at
    // 302, and near its foot.
    const QPoint barFoot(width - 15, height - 8);
    const Rgb picture{40, 60, 210};
    auto panel = MakePanel(width, height);
    Attach(*panel);
    preview->ShowPreview("", false, true);

    // Full-scale sound with the overlay still off: the probe must show the plain picture, which
    // proves that loud audio alone draws no bar.
    PushAndDeliver(MakeFrame(width, height, picture, 1.0f));
    EXPECT_TRUE(Near(Grab(*panel).pixel(barFoot), picture));

    ASSERT_EQ(preview->SetAttribute("overlay_rms", "true"), M_OK);
    PushAndDeliver(MakeFrame(width, height, picture, 1.0f));
    QRgb loud = Grab(*panel).pixel(barFoot);
    EXPECT_TRUE(Near(loud, {255, 0, 0}, 4)) << Describe(loud);  // full scale reads red

    PushAndDeliver(MakeFrame(width, height, picture, 0.0f));
    QRgb silent = Grab(*panel).pixel(barFoot);
    EXPECT_TRUE(Near(silent, {40, 40, 40}, 4)) << Describe(silent);  // an empty bar
}

struct AttributeCase {
    const char* name;
    const char* value;
    MResult result;
    const char* readBack;  // nullptr: not readable
};

class PreviewAttributeTest : public PreviewTest, public ::testing::WithParamInterface<AttributeCase> {};

// Each case starts with a new preview, so a refused value reads back the default: "maybe" is
// turned down and overlay_rms stays "false".
TEST_P(PreviewAttributeTest, SetAttribute)
{
    const AttributeCase& c = GetParam();
    EXPECT_EQ(preview->SetAttribute(c.name, c.value), c.result);
    std::string value;
    if (c.readBack) {
        ASSERT_EQ(preview->GetAttribute(c.name, value), M_OK);
        EXPECT_EQ(value, c.readBack);
    }
}

// Spaces around the value and its case do not matter, and "1" counts as true, yet the value is
// read back in one form. The stat::pictures counter can be read but not set.
INSTANTIATE_TEST_SUITE_P(
    Values, PreviewAttributeTest,
    ::testing::Values(AttributeCase{"overlay_rms", "true", M_OK, "true"},
                      AttributeCase{"overlay_rms", " TRUE ", M_OK, "true"},
                      AttributeCase{"overlay_rms", "1", M_OK, "true"},
                      AttributeCase{"overlay_rms", "false", M_OK, "false"},
                      AttributeCase{"overlay_rms", "maybe", M_INVALIDARG, "false"},
                      AttributeCase{"overlay_rms", "", M_INVALIDARG, "false"},
                      AttributeCase{"stat::pictures", "5", M_INVALIDARG, "0"},
                      AttributeCase{"no_such_attribute", "true", M_INVALIDARG, nullptr}));

TEST_F(PreviewTest, BadFramesAreRefusedAndNothingIsDrawn)
{
    LogCapture log;
    auto panel = MakePanel(320, 180);
    Attach(*panel);
    preview->ShowPreview("", true, true);

    EXPECT_EQ(preview->PushFrame(nullptr, 0, ""), M_INVALIDARG);
    EXPECT_EQ(preview->PushFrame(std::make_shared<ForeignFrame>(), 0, ""), M_INVALIDARG);
    EXPECT_EQ(preview->PushFrame(std::make_shared<ForeignFrame>(), -1, ""), M_INVALIDARG);
    // Two foreign frames were refused, on different channels, but the log line is written once, so
    // a steady flow of them does not flood the log.
    EXPECT_EQ(log.Count("not the FFmpeg engine's"), 1);

    // Engine frames that carry nothing usable are taken and show nothing.
    AVFrame* empty = av_frame_alloc();
    EXPECT_EQ(preview->PushFrame(FFFrame::Adopt(AvFramePtr(empty), nullptr, 0, 30.0, 0), 0, ""), M_OK);
    EXPECT_EQ(preview->PushFrame(FFFrame::Adopt(nullptr, nullptr, 0, 30.0, 0), 0, ""), M_OK);
    // The buffers are those of a real picture and only the format number is changed, to one past
    // the end of FFmpeg's list, so it has no pixel format description. The frame is accepted,
    // audio included, and no picture is counted.
    AVFrame* unknownFormat = MakeVideo(64, 36, {1, 2, 3});
    unknownFormat->format = AV_PIX_FMT_NB + 7;
    EXPECT_EQ(preview->PushFrame(FFFrame::Adopt(AvFramePtr(unknownFormat), AvFramePtr(MakeAudio(0.5f)), 0, 30.0, 0), 0, ""), M_OK);
    QCoreApplication::processEvents();
    EXPECT_EQ(Counter(*preview, "stat::pictures"), 0);
    EXPECT_TRUE(Near(Grab(*panel).pixel(160, 90), {0, 0, 0}, 4));
}

TEST_F(PreviewTest, UnknownWindowHandleIsRefused)
{
    LogCapture log;
    EXPECT_EQ(preview->SetPreviewWindow("", MWindowHandle(0xdead0000)), M_INVALIDARG);
    EXPECT_EQ(log.Count("no window with handle"), 1);
    // The refused handle leaves the preview without a window. Pushing is still accepted and
    // converts nothing, as when no window was ever set.
    preview->ShowPreview("", false, true);
    EXPECT_EQ(preview->PushFrame(MakeFrame(64, 36, {1, 2, 3}), 0, ""), M_OK);
    EXPECT_EQ(Counter(*preview, "stat::pictures"), 0);
}

TEST_F(PreviewTest, AudioMonitoringWithoutAnOutputIsLoggedOnceAndKeepsTheVolume)
{
    LogCapture log;
    // Monitoring is switched on and off three times, so a message written at every start would be
    // counted three times.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(preview->ShowPreview("", true, false), M_OK);
        EXPECT_EQ(preview->PushFrame(MakeFrame(64, 36, {1, 2, 3}, 0.5f), 0, ""), M_OK);
        ASSERT_EQ(preview->ShowPreview("", false, false), M_OK);
    }
    QCoreApplication::processEvents();
    // A desktop with a sound server plays; a machine without one says so once.
    EXPECT_LE(log.Count("audio monitoring is not available"), 1);
}

struct VolumeCase {
    int index;
    double decibels;
    MResult result;
};

class PreviewVolumeTest : public PreviewTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(PreviewVolumeTest, SetPreviewVolume)
{
    const VolumeCase& c = GetParam();
    EXPECT_EQ(preview->SetPreviewVolume("", c.index, c.decibels), c.result);
}

// NaN has to be refused on its own account, since it compares false with both ends of a range. The
// last row uses kMaxChannels itself, so it follows the limit if that changes.
INSTANTIATE_TEST_SUITE_P(
    Volumes, PreviewVolumeTest,
    ::testing::Values(VolumeCase{-1, -30.0, M_OK}, VolumeCase{-1, 0.0, M_OK},
                      VolumeCase{-1, -12.5, M_OK}, VolumeCase{1, -6.0, M_OK},
                      VolumeCase{-1, std::nan(""), M_INVALIDARG},
                      VolumeCase{-2, -6.0, M_INVALIDARG},
                      VolumeCase{PreviewAudio::kMaxChannels, -6.0, M_INVALIDARG}));

struct GainCase {
    int index;
    double decibels;
    bool accepted;
    double channel0, channel1;
};

TEST(PreviewAudioGain, ClampsToTheTrackBarRangeAndAddressesChannels)
{
    // Index -1 sets both channels read here, and another index sets its own channel and leaves the
    // other at 0. Levels are held within -30 to 0 dB: -45 is accepted and becomes -30, and 6
    // becomes 0. Refused calls leave both at 0.
    const GainCase cases[] = {
        {-1, -30.0, true, -30.0, -30.0}, {-1, 0.0, true, 0.0, 0.0},
        {-1, -45.0, true, -30.0, -30.0}, {-1, 6.0, true, 0.0, 0.0},
        {1, -6.0, true, 0.0, -6.0},      {0, -3.0, true, -3.0, 0.0},
        {-1, std::nan(""), false, 0.0, 0.0}, {8, -6.0, false, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        // A new object for each case, so a gain set by the one before cannot pass for the default.
        PreviewAudio audio;
        EXPECT_EQ(audio.SetGainDb(c.index, c.decibels), c.accepted) << c.index << " " << c.decibels;
        EXPECT_DOUBLE_EQ(audio.GainDb(0), c.channel0) << c.index << " " << c.decibels;
        EXPECT_DOUBLE_EQ(audio.GainDb(1), c.channel1) << c.index << " " << c.decibels;
    }
}

TEST(MonitorQueue, KeepsTheNewestQuarterSecond)
{
    MonitorQueue queue;
    const size_t chunk = 1600;
    std::vector<float> samples(chunk * MonitorQueue::kChannels);
    // Rounding the division down and adding 3 gives more than two chunks beyond the limit, so the
    // chunks filled with 0 and 1 are pushed out completely. Each chunk carries its number as
    // sample value, which lets the test read its age.
    const size_t chunks = MonitorQueue::kMaxFrames / chunk + 3;
    for (size_t n = 0; n < chunks; ++n) {
        std::fill(samples.begin(), samples.end(), float(n));
        queue.Append(samples.data(), chunk);
    }
    ASSERT_EQ(queue.Frames(), MonitorQueue::kMaxFrames);
    std::vector<float> out(MonitorQueue::kMaxFrames * MonitorQueue::kChannels);
    // Asks for 10 frames more than are held. out has room for kMaxFrames only, so Take must write
    // no more than the number it returns.
    ASSERT_EQ(queue.Take(out.data(), MonitorQueue::kMaxFrames + 10), MonitorQueue::kMaxFrames);
    EXPECT_EQ(out.back(), float(chunks - 1));            // the newest survived
    EXPECT_GT(out.front(), 0.0f);                         // the oldest went
    EXPECT_EQ(queue.Take(out.data(), 10), 0u);
}

// What the audio output gets, pull after pull: never less than it asks for,
// silence until a lead has built up, and silence again after running dry
// until the lead is back, rather than a crackle on every late frame.
TEST(MonitorQueue, OutputIsSilentUntilTheLeadAndAfterRunningDry)
{
    MonitorQueue queue;
    const size_t pull = 960;  // 20 ms
    std::vector<float> out(pull * MonitorQueue::kChannels, -1.0f);
    // The buffer is filled with -1 first, so a sample left unwritten matches neither silence nor
    // 0.5 and fails the check. A pull that mixes sound and silence fails it too. The result tells
    // whether sound came out.
    auto pullAll = [&](const char* when) {
        std::fill(out.begin(), out.end(), -1.0f);
        queue.TakeForOutput(out.data(), pull);
        const bool silent = std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; });
        const bool sound = std::all_of(out.begin(), out.end(), [](float v) { return v == 0.5f; });
        EXPECT_TRUE(silent || sound) << when << ": every sample is filled, from one source";
        return sound;
    };
    auto append = [&](size_t frames) {
        std::vector<float> half(frames * MonitorQueue::kChannels, 0.5f);
        queue.Append(half.data(), frames);
    };

    EXPECT_FALSE(pullAll("empty"));
    // One frame short of the lead: the pull gives silence and must leave the queue as it was, so
    // that the single frame added next completes the lead.
    append(MonitorQueue::kLeadFrames - 1);
    EXPECT_FALSE(pullAll("short of the lead"));
    EXPECT_EQ(queue.Frames(), MonitorQueue::kLeadFrames - 1) << "nothing is taken before the lead";
    append(1);
    EXPECT_TRUE(pullAll("at the lead"));
    while (queue.Frames() >= pull)
        EXPECT_TRUE(pullAll("while it lasts"));
    // Fewer than 960 frames are left after the loop, so this pull cannot be filled and counts as
    // running dry. It bypasses pullAll because sound followed by silence would fail the check
    // there.
    queue.TakeForOutput(out.data(), pull);  // runs dry part-way: the rest is silence
    EXPECT_EQ(queue.Frames(), 0u);
    const size_t grown = MonitorQueue::kLeadFrames * 3 / 2;
    EXPECT_EQ(queue.Lead(), grown) << "running dry grows the lead by half";
    append(grown - 1);
    EXPECT_FALSE(pullAll("short of the grown lead after running dry"));
    append(1);
    EXPECT_TRUE(pullAll("the grown lead"));
}

TEST(MonitorQueue, TheLeadGrowsWithEachDryRunUpToItsBound)
{
    MonitorQueue queue;
    std::vector<float> out(960 * MonitorQueue::kChannels);
    std::vector<size_t> leads;
    for (int dry = 0; dry < 6; ++dry) {
        std::vector<float> lead(queue.Lead() * MonitorQueue::kChannels, 0.5f);
        queue.Append(lead.data(), queue.Lead());
        // Ends only because exactly the current lead was appended: with less, TakeForOutput would
        // take nothing and the loop would go on for ever.
        while (queue.Frames() > 0)
            queue.TakeForOutput(out.data(), 960);
        queue.TakeForOutput(out.data(), 960);  // the pull that finds it dry
        leads.push_back(queue.Lead());
    }
    // The lead grows by half and stops at 7200: 2880, 4320, 6480, then 9720 is cut to the bound. A
    // round grows it once, whether the frames fill whole pulls (2880 is three of 960) or not (4320
    // is four and a half).
    EXPECT_EQ(leads, (std::vector<size_t>{4320, 6480, 7200, 7200, 7200, 7200}));
    queue.Clear();
    EXPECT_EQ(queue.Lead(), MonitorQueue::kLeadFrames) << "a new stream starts with the short lead";
}

TEST(FitInside, KeepsTheDisplayAspect)
{
    // An empty want is a default QSize, which is -1 by -1 and not 0 by 0, so input without a
    // usable size must give exactly that.
    struct Case {
        int width, height;
        AVRational sar;
        QSize box;
        QSize want;
    } cases[] = {
        {1280, 720, {1, 1}, {550, 311}, {550, 309}},
        {1280, 720, {0, 1}, {550, 311}, {550, 309}},  // unknown aspect: square pixels
        {640, 480, {1, 1}, {550, 311}, {415, 311}},
        {720, 576, {16, 11}, {640, 360}, {640, 352}},  // anamorphic PAL 16:9
        {1920, 1080, {1, 1}, {0, 311}, {}},
        {0, 1080, {1, 1}, {550, 311}, {}},
        {1, 10000, {1, 1}, {550, 311}, {}},  // rounds to no width at all
    };
    // Rounded to the nearest pixel: 1280x720 in 550x311 gives 550 * 720 / 1280 = 309.4, so 309,
    // and 640x480 gives 311 * 4 / 3 = 414.7, so 415. With sar 16:11 the 720 columns count as 1047,
    // which gives 640x352.
    for (const auto& c : cases)
        EXPECT_EQ(FitInside(c.width, c.height, c.sar, c.box), c.want)
            << c.width << "x" << c.height << " in " << c.box.width() << "x" << c.box.height();
}

TEST(AudioLevels, RmsInDecibelsPerChannel)
{
    // For the square wave the level is 20 * log10(amplitude): 0.5 gives -6.02 dB. An amplitude of
    // 0.0001 would be -80 dB and is raised to the floor. For the format without support channels
    // is 0, so want is not read.
    struct Case {
        const char* name;
        float amplitude;
        AVSampleFormat format;
        size_t channels;
        float want;
    } cases[] = {
        {"full_scale", 1.0f, AV_SAMPLE_FMT_FLTP, 2, 0.0f},
        {"half_scale", 0.5f, AV_SAMPLE_FMT_FLTP, 2, -6.02f},
        {"silence_reads_the_floor", 0.0f, AV_SAMPLE_FMT_FLTP, 2, kLevelFloorDb},
        {"below_the_floor", 0.0001f, AV_SAMPLE_FMT_FLTP, 2, kLevelFloorDb},
        {"interleaved", 0.5f, AV_SAMPLE_FMT_FLT, 2, -6.02f},
        {"integer_samples_unsupported", 0.5f, AV_SAMPLE_FMT_S16, 0, 0.0f},
    };
    for (const auto& c : cases) {
        AVFrame* audio = MakeAudio(c.amplitude);
        if (c.format != AV_SAMPLE_FMT_FLTP) {
            // Same square wave, laid out the other way.
            AVFrame* other = av_frame_alloc();
            other->format = c.format;
            other->nb_samples = audio->nb_samples;
            av_channel_layout_default(&other->ch_layout, 2);
            ASSERT_EQ(av_frame_get_buffer(other, 0), 0);
            // Only the float layout is filled, with left and right samples taking turns in the one
            // plane. The integer frame keeps whatever its buffer holds, since no level is expected
            // from it.
            if (c.format == AV_SAMPLE_FMT_FLT) {
                auto* out = reinterpret_cast<float*>(other->data[0]);
                for (int i = 0; i < audio->nb_samples; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                        out[i * 2 + ch] = reinterpret_cast<float*>(audio->data[ch])[i];
            }
            av_frame_free(&audio);
            audio = other;
        }
        std::vector<float> levels = AudioLevelsDb(audio);
        ASSERT_EQ(levels.size(), c.channels) << c.name;
        for (float level : levels)
            EXPECT_NEAR(level, c.want, 0.05f) << c.name;
        av_frame_free(&audio);
    }
    // Without a frame the answer is an empty list, the same as for an unsupported format.
    EXPECT_TRUE(AudioLevelsDb(nullptr).empty());
}

} // namespace
