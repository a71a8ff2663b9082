/*
 * Decodes a still picture with FFmpeg and builds frames from it, each paired with silent audio.
 * DecodePictureFile() checks the file, opens a decoder and feeds it packets until one picture
 * comes out. NoSignalPicture keeps that picture and one copy scaled to the size last asked for,
 * both under its mutex. MakeFrame() refers to the scaled copy, so the scaling is repeated only
 * when the size or the picture changes.
 */
#include "media/ffmpeg/input/NoSignal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <sys/stat.h>

#include "media/ffmpeg/convert/Convert.h"

namespace {

// A still picture bigger than this is not a no-signal card.
constexpr off_t kMaxPictureFileSize = 64 << 20;
// Applies to each side of the decoded picture, as a small compressed file can still unpack to a
// huge image.
constexpr int kMaxPictureSide = 16384;

// Owns what one decode needs, so each early return on an error releases all of it.
struct PictureInput {
    AvInputContextPtr format;
    AvCodecContextPtr codec;
    AvPacketPtr packet;
    AvFramePtr frame;
};

// Leaves in.codec open and streamIndex set on success. A negative return is an FFmpeg error code,
// with the reason in error.
int OpenPictureDecoder(PictureInput& in, int& streamIndex, std::string& error)
{
    int ret = avformat_find_stream_info(in.format.get(), nullptr);
    if (ret < 0) {
        error = "avformat_find_stream_info: " + AvErrorText(ret);
        return ret;
    }
    const AVCodec* codec = nullptr;
    // Also picks the decoder. A stream without one gives a negative result, so codec is set once
    // the check below has passed.
    streamIndex = av_find_best_stream(in.format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (streamIndex < 0) {
        error = "no picture in the file";
        return streamIndex;
    }
    in.codec.reset(avcodec_alloc_context3(codec));
    if (!in.codec) {
        error = "avcodec_alloc_context3: out of memory";
        return AVERROR(ENOMEM);
    }
    ret = avcodec_parameters_to_context(in.codec.get(), in.format->streams[streamIndex]->codecpar);
    if (ret < 0) {
        error = "avcodec_parameters_to_context: " + AvErrorText(ret);
        return ret;
    }
    // A damaged file must fail here, not show as a half-grey picture for hours.
    in.codec->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM;
    ret = avcodec_open2(in.codec.get(), codec, nullptr);
    if (ret < 0)
        error = "avcodec_open2: " + AvErrorText(ret);
    return ret;
}

// Asks the decoder for a frame first and reads another packet only when it answers EAGAIN, that
// is, when it needs more input. On success the picture is in in.frame.
int DecodeFirstPicture(PictureInput& in, int streamIndex, std::string& error)
{
    in.packet = MakeAvPacket();
    in.frame = MakeAvFrame();
    if (!in.packet || !in.frame) {
        error = "out of memory";
        return AVERROR(ENOMEM);
    }
    bool flushed = false;
    for (;;) {
        int ret = avcodec_receive_frame(in.codec.get(), in.frame.get());
        if (ret >= 0)
            return 0;
        if (ret != AVERROR(EAGAIN)) {
            // The end of the stream before any frame is bad data to the caller, so EOF is turned
            // into AVERROR_INVALIDDATA.
            error = ret == AVERROR_EOF ? std::string("the file holds no whole picture")
                                       : "avcodec_receive_frame: " + AvErrorText(ret);
            return ret == AVERROR_EOF ? AVERROR_INVALIDDATA : ret;
        }
        if (flushed) {
            error = "the file holds no whole picture";
            return AVERROR_INVALIDDATA;
        }
        ret = av_read_frame(in.format.get(), in.packet.get());
        if (ret == AVERROR_EOF) {
            // The null packet puts the decoder into draining mode: a frame it was still holding
            // back comes out on the next receive. Without this, a decoder that delays its output
            // would seem to have found no picture.
            avcodec_send_packet(in.codec.get(), nullptr);
            flushed = true;
            continue;
        }
        if (ret < 0) {
            error = "av_read_frame: " + AvErrorText(ret);
            return ret;
        }
        if (in.packet->stream_index == streamIndex) {
            ret = avcodec_send_packet(in.codec.get(), in.packet.get());
            if (ret < 0 && ret != AVERROR(EAGAIN)) {
                av_packet_unref(in.packet.get());
                error = "avcodec_send_packet: " + AvErrorText(ret);
                return ret;
            }
        }
        // av_read_frame() hands over a reference with each packet, so packets of other streams
        // must be released here too before the next read.
        av_packet_unref(in.packet.get());
    }
}

} // namespace

AvFramePtr DecodePictureFile(const std::string& path, std::string& error)
{
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0) {
        error = "cannot read '" + path + "'";
        return nullptr;
    }
    // Devices and pipes could block the caller for ever.
    if (!S_ISREG(info.st_mode) || info.st_size <= 0 || info.st_size > kMaxPictureFileSize) {
        error = "'" + path + "' is not a picture file";
        return nullptr;
    }
    PictureInput in;
    // "file:" keeps a path that looks like a URL from going to the network.
    AVFormatContext* opened = nullptr;
    int ret = avformat_open_input(&opened, ("file:" + path).c_str(), nullptr, nullptr);
    // Takes ownership before the result is checked. On failure avformat_open_input() has already
    // freed the context and set the pointer to null, so nothing is freed twice.
    in.format.reset(opened);
    if (ret < 0) {
        error = "avformat_open_input: " + AvErrorText(ret);
        return nullptr;
    }
    int streamIndex = -1;
    if (OpenPictureDecoder(in, streamIndex, error) < 0 ||
        DecodeFirstPicture(in, streamIndex, error) < 0)
        return nullptr;
    if (in.frame->width <= 0 || in.frame->height <= 0 || in.frame->width > kMaxPictureSide ||
        in.frame->height > kMaxPictureSide) {
        error = "picture size out of range";
        return nullptr;
    }
    return std::move(in.frame);
}

bool NoSignalPicture::Load(const std::string& path, std::string& error)
{
    // Reading and decoding happen before the lock is taken, so a slow file does not hold up
    // MakeFrame() in another thread.
    AvFramePtr decoded = DecodePictureFile(path, error);
    if (!decoded)
        return false;
    std::lock_guard lock(mutex_);
    picture_ = std::move(decoded);
    // ScaledPicture() compares only sizes, so a copy of the old picture would go on being shown if
    // it stayed here.
    scaled_.reset();
    return true;
}

void NoSignalPicture::Clear()
{
    std::lock_guard lock(mutex_);
    picture_.reset();
    scaled_.reset();
}

bool NoSignalPicture::HasPicture() const
{
    std::lock_guard lock(mutex_);
    return picture_ != nullptr;
}

// The caller must hold mutex_. The pointer belongs to scaled_ and lasts only until the next
// rescale, Load() or Clear(), which is why MakeFrame() takes its own reference before it unlocks.
const AVFrame* NoSignalPicture::ScaledPicture(const FrameGeometry& geometry)
{
    if (scaled_ && scaled_->width == geometry.width && scaled_->height == geometry.height)
        return scaled_.get();
    scaled_.reset();
    std::string error;
    if (picture_) {
        VideoScaler scaler;
        AvFramePtr scaled;
        if (scaler.Scale(picture_.get(), geometry.width, geometry.height, scaled, error) < 0)
            MediaLog("No-signal picture: " + error + "; showing black");
        scaled_ = std::move(scaled);
    }
    // Reached with no picture loaded or when scaling produced none. The black frame is cached like
    // a picture, so later calls of the same size return at the top and do not try the scaling
    // again.
    if (!scaled_) {
        scaled_ = AllocVideoFrame(geometry.width, geometry.height);
        FillBlack(scaled_.get());
    }
    if (scaled_) {
        int num = 1, den = 1;
        SampleAspect(geometry, num, den);
        scaled_->sample_aspect_ratio = AVRational{num, den};
    }
    return scaled_.get();
}

FFFramePtr NoSignalPicture::MakeFrame(const FrameGeometry& geometry, int64_t index,
                                      int64_t ptsUs)
{
    AvFramePtr video;
    {
        std::lock_guard lock(mutex_);
        video = RefAvFrame(ScaledPicture(geometry));
    }
    if (!video)
        return nullptr;
    // Set on the new reference, not on the cached frame, so frames already handed out keep their
    // own times.
    video->pts = ptsUs;
    // The sample count is asked for by index because a frame rate need not divide the sample rate
    // evenly, so neighbouring frames can differ in length.
    AvFramePtr audio = AllocAudioFrame(geometry.channels, SamplesInFrame(index, geometry.rate));
    if (!audio)
        return nullptr;
    FillSilence(audio.get());
    // Counted in samples from frame 0 of the grid, while the video time above is in microseconds.
    audio->pts = SamplesBeforeFrame(index, geometry.rate);
    return FFFrame::Adopt(std::move(video), std::move(audio), ptsUs, geometry.rate.Value(),
                          kFrameFlagNoSignal);
}
