// The engine's frames: shared buffers, the information record, conversion to
// another format; and the factory's copies.
#include "support/AVPropsRecord.h"
#include "support/MediaLogCapture.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/ffmpeg/convert/Convert.h"
#include "media/ffmpeg/common/FFFrame.h"
#include "media/ffmpeg/common/FrameFactory.h"

namespace {

// A picture whose left half is dark and right half bright, so a scaled copy
// can be told from a blank one.
AVFrame* TwoTonePicture(int width, int height, bool interlaced = false)
{
    // The picture is released from its smart pointer, so the caller owns the result and has to
    // wrap it again, as MakeFrame does.
    AVFrame* picture = AllocVideoFrame(width, height).release();
    // Fills every plane first; the loops then brighten the right half of the first plane only.
    // Rows are reached through linesize, which may be larger than the width because of padding.
    FillBlack(picture);
    for (int y = 0; y < height; ++y)
        for (int x = width / 2; x < width; ++x)
            picture->data[0][y * picture->linesize[0] + x] = 200;
    picture->interlaced_frame = interlaced;
    return picture;
}

// Each channel gets the same ramp, from 0 to just under 0.5. The caller owns the result.
AVFrame* RampSound(int channels, int samples)
{
    AVFrame* audio = AllocAudioFrame(channels, samples).release();
    for (int c = 0; c < channels; ++c) {
        // Samples are planar floats, one plane per channel. FFmpeg's extended_data reaches each
        // plane whatever the channel count.
        auto* plane = reinterpret_cast<float*>(audio->extended_data[c]);
        for (int i = 0; i < samples; ++i)
            plane[i] = 0.5f * float(i) / float(samples);
    }
    return audio;
}

// The frame takes over both the picture and the sound. Its time of 1000000 microseconds and its
// rate of 30 are what the tests below expect to find again.
FFFramePtr MakeFrame(int width, int height, int channels, int samples, uint32_t flags = 0,
                     bool interlaced = false)
{
    return FFFrame::Adopt(AvFramePtr(TwoTonePicture(width, height, interlaced)),
                          AvFramePtr(RampSound(channels, samples)),
                          1000000, 30, flags);
}

// Takes the channel count before the interlace request, the reverse of AVPropsRecord, because most
// conversions here leave interlace at 0.
M_AV_PROPS Custom(int width, int height, double rate, int channels, int32_t interlace = 0)
{
    return AVPropsRecord(eMVF_Custom, width, height, rate, interlace, channels);
}

using LogCapture = TMediaLogCapture;

uint8_t Luma(const AVFrame* picture, int x, int y)
{
    return picture->data[0][y * picture->linesize[0] + x];
}

// The frame keeps microseconds while the record counts in units of 100 ns, so 1000000 becomes
// 10000000. One frame at 30 is 333333.3 such units, cut to 333333.
TEST(Frame, InfoCarriesFlagsSizeSoundAndTime)
{
    struct Case {
        uint32_t flags;
        int width, height, channels, samples;
    } cases[] = {{0, 320, 240, 2, 1600}, {kFrameFlagNoSignal, 64, 48, 1, 1920},
                 {kFrameFlagNoSignal | 0x1, 16, 16, 6, 800}};
    for (const auto& c : cases) {
        FFFramePtr frame = MakeFrame(c.width, c.height, c.channels, c.samples, c.flags);
        M_FRAME_INFO info{};
        ASSERT_EQ(frame->GetFrameInfo(info), M_OK);
        EXPECT_EQ(info.eFFlags, c.flags);
        EXPECT_EQ((info.eFFlags & kFrameFlagNoSignal) != 0, (c.flags & kFrameFlagNoSignal) != 0);
        EXPECT_EQ(info.nWidth, c.width);
        EXPECT_EQ(info.nHeight, c.height);
        EXPECT_EQ(info.nAudioChannels, c.channels);
        EXPECT_EQ(info.nAudioSamples, c.samples);
        EXPECT_EQ(info.rtStartTime, 10000000);          // 1 s in 100 ns units
        EXPECT_EQ(info.rtEndTime - info.rtStartTime, 333333);  // one frame at 30
    }
}

// The copy is a new frame object over the same picture and sound: equal data pointers and a
// reference count of 2 show that no pixels were duplicated. Flags and time go along with it.
TEST(Frame, FactoryCopySharesTheBuffers)
{
    FFFramePtr frame = MakeFrame(64, 48, 2, 1600, kFrameFlagNoSignal);
    FFFrameFactory factory;
    IMFFramePtr copy;
    ASSERT_EQ(factory.CopyFrame(frame, 1, copy), M_OK);
    auto shared = std::dynamic_pointer_cast<FFFrame>(copy);
    ASSERT_TRUE(shared);
    EXPECT_NE(shared.get(), frame.get());
    EXPECT_EQ(shared->Video()->data[0], frame->Video()->data[0]);
    EXPECT_EQ(shared->Audio()->data[0], frame->Audio()->data[0]);
    EXPECT_EQ(av_buffer_get_ref_count(frame->Video()->buf[0]), 2);
    EXPECT_EQ(shared->Flags(), kFrameFlagNoSignal);
    EXPECT_EQ(shared->PtsUs(), frame->PtsUs());

    // Both pointers hold the same copied frame, so both must go before its buffer reference is
    // released and the count falls back to 1.
    copy.reset();
    shared.reset();
    EXPECT_EQ(av_buffer_get_ref_count(frame->Video()->buf[0]), 1) << "the copy let go of its reference";
}

TEST(Frame, FactoryRefusesWhatItCannotCopy)
{
    // A valid frame of another class. It has no FFmpeg buffers for the factory to share, so it
    // must be refused even though it is not null.
    struct Foreign final : IMFFrame {
        MResult ConvertFrame(const M_AV_PROPS&, IMFFramePtr&, const std::string&) override
        {
            return M_NOTIMPL;
        }
        MResult GetFrameInfo(M_FRAME_INFO&) override { return M_NOTIMPL; }
    };
    LogCapture log;
    FFFrameFactory factory;
    // Starts out holding a frame, so the checks below show that a refused copy empties the result
    // and does not leave the old frame in it.
    IMFFramePtr copy = MakeFrame(16, 16, 2, 10);
    EXPECT_EQ(factory.CopyFrame(nullptr, 1, copy), M_INVALIDARG);
    EXPECT_FALSE(copy);
    EXPECT_TRUE(log.Lines().empty()) << "an empty frame after a timed-out read is routine";
    EXPECT_EQ(factory.CopyFrame(std::make_shared<Foreign>(), 1, copy), M_INVALIDARG);
    EXPECT_FALSE(copy);
    // The log is counted over both calls: the null frame added nothing, so this one line comes
    // from the foreign frame.
    EXPECT_EQ(log.Lines().size(), 1u);
}

// Picture and sound are converted separately. When only the channel count changes, as in "to
// mono", the picture's buffer is shared; a new size needs a new picture. The odd size 427x241 is
// there because halved chroma planes do not divide evenly.
TEST(Frame, ConvertGivesTheAskedSizeAndChannels)
{
    struct Case {
        const char* what;
        M_AV_PROPS props;
        int width, height, channels;
        bool sharesPicture;
    } cases[] = {
        {"same format shares", Custom(320, 240, 30, 2), 320, 240, 2, true},
        {"smaller", Custom(160, 120, 30, 2), 160, 120, 2, false},
        {"odd size", Custom(427, 241, 30, 2), 427, 241, 2, false},
        {"to mono", Custom(320, 240, 30, 1), 320, 240, 1, true},
        {"to 5.1", Custom(320, 240, 30, 6), 320, 240, 6, true},
        {"catalogue 720p", [] {
             // Only the code is set. The size of 1280x720 then comes from the catalogue and the
             // two channels from the open field.
             M_AV_PROPS p = ZeroAVProps();
             p.vidProps.eVideoFormat = eMVF_HD720_50p;
             return p;
         }(), 1280, 720, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FFFramePtr frame = MakeFrame(320, 240, 2, 1600, kFrameFlagNoSignal);
        IMFFramePtr out;
        ASSERT_EQ(frame->ConvertFrame(c.props, out, ""), M_OK);
        auto converted = std::dynamic_pointer_cast<FFFrame>(out);
        ASSERT_TRUE(converted);
        const AVFrame* picture = converted->Video();
        EXPECT_EQ(picture->width, c.width);
        EXPECT_EQ(picture->height, c.height);
        EXPECT_EQ(picture->format, kEngineVideoFormat);
        EXPECT_EQ(picture->data[0] == frame->Video()->data[0], c.sharesPicture);
        // Sampled one pixel in from each side, at mid height. The limits are loose to leave room
        // for the scaler's rounding, but a blank or mirrored picture would still fail one of the
        // two.
        EXPECT_LT(Luma(picture, 1, c.height / 2), 40) << "left half stays dark";
        EXPECT_GT(Luma(picture, c.width - 2, c.height / 2), 160) << "right half stays bright";
        EXPECT_EQ(converted->Audio()->ch_layout.nb_channels, c.channels);
        EXPECT_EQ(converted->Audio()->nb_samples, 1600) << "a frame keeps its duration of sound";
        EXPECT_EQ(converted->Flags(), kFrameFlagNoSignal);
        EXPECT_EQ(converted->PtsUs(), frame->PtsUs());
        EXPECT_EQ(converted->Rate(), 30) << "one frame cannot change the stream's rate";
    }
}

// Deinterlacing happens on request (256), or when an interlaced source meets a target that does
// not ask for interlace. An interlaced source with an interlaced target (1) is left alone, and so
// is a progressive source without a request.
TEST(Frame, ConvertDeinterlacesWhenAskedOrWhenTheTargetIsProgressive)
{
    struct Case {
        bool sourceInterlaced;
        int32_t interlace;
        bool deinterlaced;
    } cases[] = {{false, 0, false}, {false, 256, true}, {true, 0, true}, {true, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sourceInterlaced) + " " + std::to_string(c.interlace));
        // Alternate lines of black and white: deinterlacing blends them away.
        AVFrame* combed = AllocVideoFrame(64, 64).release();
        FillBlack(combed);
        // Lights the even rows and leaves the odd ones black, so the two fields differ as much as
        // possible.
        for (int y = 0; y < 64; y += 2)
            std::memset(combed->data[0] + y * combed->linesize[0], 235, 64);
        combed->interlaced_frame = c.sourceInterlaced;
        combed->top_field_first = 1;
        // The frame owns the combed picture from here on. There is no sound, since only the
        // picture is examined.
        FFFramePtr frame = FFFrame::Adopt(AvFramePtr(combed), nullptr, 0, 25, 0);
        IMFFramePtr out;
        ASSERT_EQ(frame->ConvertFrame(Custom(64, 64, 25, 2, c.interlace), out, ""), M_OK);
        // The cast pointer is gone at the end of this statement; the picture stays valid because
        // out still holds the frame.
        const AVFrame* picture = std::dynamic_pointer_cast<FFFrame>(out)->Video();
        int combing = 0;
        // Adds up the brightness steps between 40 pairs of neighbouring rows in the middle column,
        // away from the top and bottom edges. Left as it was, the picture must average more than
        // 200 a pair, above 8000 in all; deinterlaced it must average less than 100, below 4000.
        for (int y = 10; y < 50; ++y)
            combing += std::abs(int(Luma(picture, 32, y)) - int(Luma(picture, 32, y + 1)));
        if (c.deinterlaced)
            EXPECT_LT(combing, 40 * 100) << "lines no longer alternate black and white";
        else
            EXPECT_GT(combing, 40 * 200) << "the picture is left as it was";
    }
}

TEST(Frame, ConvertOfAFrameWithoutSound)
{
    FFFramePtr frame = FFFrame::Adopt(AvFramePtr(TwoTonePicture(32, 32)), nullptr, 5, 25, 0);
    IMFFramePtr out;
    // The record asks for two channels, but a frame with no sound stays without it: no silence is
    // made up, and the missing sound does not stop the picture from being scaled.
    ASSERT_EQ(frame->ConvertFrame(Custom(16, 16, 25, 2), out, ""), M_OK);
    auto converted = std::dynamic_pointer_cast<FFFrame>(out);
    EXPECT_EQ(converted->Audio(), nullptr);
    EXPECT_EQ(converted->Video()->width, 16);
}

} // namespace
