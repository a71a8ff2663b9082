// The live input's properties: every name the program sets is taken, bad
// values and unknown names are refused with a reason, and the no-signal
// picture is shown when good and refused when damaged.
#include "support/MediaLogCapture.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <vector>

#include "media/ffmpeg/input/LiveInput.h"
#include "media/ffmpeg/input/NoSignal.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using LogCapture = TMediaLogCapture;

std::string Attribute(FFLiveInput& input, const std::string& name)
{
    std::string value;
    EXPECT_EQ(input.GetAttribute(name, value), M_OK) << name;
    return value;
}

// A one-colour JPEG made by the ffmpeg program.
std::string MakeJpeg(const TTempDir& dir, const std::string& name, const std::string& colour)
{
    std::string path = dir.File(name);
    TProcessResult r = RunProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                                   "-i", "color=c=" + colour + ":s=64x48", "-frames:v", "1", path},
                                  std::chrono::seconds(30));
    EXPECT_TRUE(r.Succeeded()) << r.err;
    return path;
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Setting {
    const char* name;
    const char* value;
    const char* readBack;
};

TEST(LiveInputProps, EveryPropertyTheProgramSetsIsTaken)
{
    const Setting cases[] = {
        {"packer.thread_priority", "15", "15"},
        {"input.buffers", "50", "50"},
        {"input.buffers", "10", "10"},
        {"ext_audio.wasapi_buffer_msec", "5000", "5000"},
        {"no_signal.enabled", "true", "true"},
        {"no_signal.enabled", "false", "false"},
        {"no_signal.enabled", "TRUE", "true"},
        {"no_signal.max_wait_msec", "0", "0"},
        {"no_signal.max_wait_msec", "1500", "1500"},
        {"stabilize_fps", "true", "true"},
        {"stabilize_fps", "0", "false"},
        {"ext_audio.insert_to_channels", "0,1", "0,1"},
        {"ext_audio.insert_to_channels", " 2 , 3 ", "2,3"},
        {"no_signal.picture", "", ""},
    };
    TTempDir dir;
    LogCapture log;
    FFLiveInput input(dir.File("none.ini"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        EXPECT_EQ(input.SetProperty(c.name, c.value), M_OK);
        EXPECT_EQ(Attribute(input, c.name), c.readBack);
    }
    EXPECT_TRUE(log.Lines().empty());
}

TEST(LiveInputProps, BadValuesAndUnknownNamesAreRefusedWithAReason)
{
    const Setting cases[] = {
        {"input.buffers", "0", "10"},
        {"input.buffers", "-3", "10"},
        {"input.buffers", "ten", "10"},
        {"input.buffers", "99999999999", "10"},
        {"input.buffers", "12abc", "10"},
        {"no_signal.enabled", "maybe", "false"},
        {"no_signal.enabled", "", "false"},
        {"no_signal.max_wait_msec", "-1", "0"},
        {"stabilize_fps", "2", "false"},
        {"packer.thread_priority", "high", "0"},
        {"ext_audio.insert_to_channels", "", "0,1"},
        {"ext_audio.insert_to_channels", "0,,1", "0,1"},
        {"ext_audio.insert_to_channels", "0,64", "0,1"},
        {"ext_audio.insert_to_channels", "left", "0,1"},
    };
    TTempDir dir;
    FFLiveInput input(dir.File("none.ini"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        LogCapture log;
        EXPECT_EQ(input.SetProperty(c.name, c.value), M_INVALIDARG);
        EXPECT_EQ(Attribute(input, c.name), c.readBack) << "the value in force stays";
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_NE(log.Lines()[0].find(c.name), std::string::npos) << log.Lines()[0];
    }
    for (const char* name : {"no_signal.colour", "", "INPUT.BUFFERS", "input.buffers "}) {
        SCOPED_TRACE(name);
        LogCapture log;
        EXPECT_EQ(input.SetProperty(name, "1"), M_INVALIDARG);
        EXPECT_EQ(input.SetAttribute(name, "1"), M_INVALIDARG);
        EXPECT_EQ(log.Lines().size(), 2u);
        std::string value;
        EXPECT_EQ(input.GetAttribute(name, value), M_INVALIDARG);
    }
}

TEST(LiveInputProps, DamagedNoSignalPicturesAreRefused)
{
    TTempDir dir;
    const std::string good = MakeJpeg(dir, "good.jpg", "red");
    const std::string bytes = ReadBytes(good);
    ASSERT_GT(bytes.size(), 200u);
    std::string flipped = bytes;
    for (size_t i = bytes.size() / 2; i < bytes.size() - 2; ++i)
        flipped[i] = char(~flipped[i]);
    WriteBytes(dir.File("garbage.jpg"), "this is not a picture at all, just words");
    WriteBytes(dir.File("empty.jpg"), "");
    WriteBytes(dir.File("header-only.jpg"), bytes.substr(0, 20));
    WriteBytes(dir.File("flipped.jpg"), flipped);
    const std::string cases[] = {
        dir.File("garbage.jpg"), dir.File("empty.jpg"), dir.File("header-only.jpg"),
        dir.File("flipped.jpg"), dir.File("missing.jpg"), dir.Path(), "/dev/zero",
        "http://127.0.0.1:9/remote.jpg",
    };
    FFLiveInput input(dir.File("none.ini"));
    for (const auto& path : cases) {
        SCOPED_TRACE(path);
        LogCapture log;
        auto start = Clock::now();
        EXPECT_EQ(input.SetProperty("no_signal.picture", path), M_INVALIDARG);
        EXPECT_LT(Clock::now() - start, 5s) << "never hangs on what it was given";
        ASSERT_FALSE(log.Lines().empty());
        EXPECT_NE(log.Lines()[0].find("no-signal picture"), std::string::npos) << log.Lines()[0];
    }
    EXPECT_EQ(input.SetProperty("no_signal.picture", good), M_OK);
}

// What the reader gets while a sink sends nothing: the picture (or black)
// with silence, flagged, at the frame rate.
struct PictureCase {
    const char* colour;  // empty: no picture set
    int minV, maxV;      // the V plane in the middle of the picture
    int minY, maxY;
};

TEST(LiveInputProps, NoSignalFramesShowThePictureOrBlack)
{
    const PictureCase cases[] = {
        {"", 120, 136, 10, 22},        // black
        {"red", 200, 255, 60, 100},    // BT.601 red: Y 81, V 240
        {"blue", 90, 130, 20, 50},     // Y 41, V 110
    };
    TTempDir dir;
    // A UDP sink nobody sends to: selected, but without a signal.
    std::ofstream(dir.File("sinks.ini")) << "[Sinks]\nquiet=udp://127.0.0.1:9\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colour);
        FFLiveInput input(dir.File("sinks.ini"));
        ASSERT_EQ(input.SetProperty("no_signal.enabled", "true"), M_OK);
        ASSERT_EQ(input.SetProperty("no_signal.max_wait_msec", "100"), M_OK);
        if (c.colour[0]) {
            ASSERT_EQ(input.SetProperty("no_signal.picture",
                                        MakeJpeg(dir, std::string(c.colour) + ".jpg", c.colour)),
                      M_OK);
        }
        int count = 0;
        input.CountInputs(kCategorySinks, count);
        ASSERT_EQ(input.SelectInput(kCategorySinks, count - 1, ""), M_OK);
        M_AV_PROPS props = ZeroAVProps();
        props.vidProps.nWidth = 320;
        props.vidProps.nHeight = 180;
        props.vidProps.dblRate = 20;
        props.audProps.nChannels = 2;
        IMFFramePtr frame;
        ASSERT_EQ(input.ReadFrameAs(props, 3000, frame, ""), M_OK);
        auto made = std::dynamic_pointer_cast<FFFrame>(frame);
        ASSERT_TRUE(made);
        M_FRAME_INFO info{};
        made->GetFrameInfo(info);
        EXPECT_EQ(info.eFFlags & kFrameFlagNoSignal, kFrameFlagNoSignal);
        const AVFrame* picture = made->Video();
        ASSERT_EQ(picture->width, 320);
        ASSERT_EQ(picture->height, 180);
        int y = picture->data[0][90 * picture->linesize[0] + 160];
        int v = picture->data[2][45 * picture->linesize[2] + 80];
        EXPECT_GE(y, c.minY);
        EXPECT_LE(y, c.maxY);
        EXPECT_GE(v, c.minV);
        EXPECT_LE(v, c.maxV);
        EXPECT_EQ(made->Audio()->nb_samples, 2400);
        const auto* left = reinterpret_cast<const float*>(made->Audio()->extended_data[0]);
        EXPECT_TRUE(std::all_of(left, left + 2400, [](float s) { return s == 0.0f; }));
        EXPECT_EQ(Attribute(input, "stat::no_signal"), "1");
    }
}

TEST(LiveInputProps, NoSignalOffGivesNothing)
{
    TTempDir dir;
    std::ofstream(dir.File("sinks.ini")) << "[Sinks]\nquiet=udp://127.0.0.1:9\n";
    FFLiveInput input(dir.File("sinks.ini"));
    ASSERT_EQ(input.SetProperty("no_signal.enabled", "false"), M_OK);
    ASSERT_EQ(input.SetProperty("no_signal.max_wait_msec", "50"), M_OK);
    int count = 0;
    input.CountInputs(kCategorySinks, count);
    ASSERT_EQ(input.SelectInput(kCategorySinks, count - 1, ""), M_OK);
    IMFFramePtr frame;
    auto start = Clock::now();
    EXPECT_EQ(input.ReadFrame(400, frame, ""), M_FALSE);
    EXPECT_GE(Clock::now() - start, 399ms);
    EXPECT_FALSE(frame);
    EXPECT_EQ(Attribute(input, "stat::no_signal_frames"), "0");
}

TEST(LiveInputProps, PictureDecoderNamesTheProblem)
{
    TTempDir dir;
    WriteBytes(dir.File("x.png"), "\x89PNG\r\n\x1a\n broken");
    std::string error;
    EXPECT_EQ(DecodePictureFile(dir.File("x.png"), error), nullptr);
    EXPECT_FALSE(error.empty());
    AvFramePtr picture = DecodePictureFile(MakeJpeg(dir, "ok.jpg", "green"), error);
    ASSERT_NE(picture, nullptr) << error;
    EXPECT_EQ(picture->width, 64);
    EXPECT_EQ(picture->height, 48);
}

} // namespace
