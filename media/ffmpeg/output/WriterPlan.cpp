/*
 * Turns a destination and a configuration text into a checked TOutputPlan before there is a frame
 * to encode. BuildOutputPlan parses the text, resolves the target, selects the encoders, checks
 * them against the container, routes the options without a prefix and finally opens everything
 * once as a trial. Each step reads what earlier ones stored in the plan, so their order matters.
 * The trial takes its encoder settings from VideoSettingsFor and AudioSettingsFor, as
 * FFWriterEncoders does for the real output.
 */
#include "media/ffmpeg/output/WriterPlan.h"

extern "C" {
#include <libavutil/opt.h>
}

#include "media/ffmpeg/output/EncoderAudio.h"
#include "media/ffmpeg/output/EncoderVideo.h"

namespace {

// Where an option without a video:: or audio:: prefix goes.
enum class ETarget { None, Video, Audio, Container, Protocol, Refused };

// Asks a scratch object of each part whether it knows the option and takes the value.
class TOptionRouter {
public:
    // The contexts are allocated for the chosen codecs and container so that their private options
    // can be found too. The audio context stays null without an audio codec, and Route passes over
    // it.
    explicit TOptionRouter(const TOutputPlan& plan) : plan_(plan)
    {
        video_ = avcodec_alloc_context3(plan.video.codec);
        if (plan.audio.codec)
            audio_ = avcodec_alloc_context3(plan.audio.codec);
        avformat_alloc_output_context2(&container_, plan.target.format, nullptr, nullptr);
        protocol_ = avio_protocol_get_class(plan.target.protocol.c_str());
    }
    ~TOptionRouter()
    {
        // The protocol class is FFmpeg's own static data, so it is not released here.
        avcodec_free_context(&video_);
        avcodec_free_context(&audio_);
        avformat_free_context(container_);
    }

    // The first part that takes the option wins, in the order video, audio, container, protocol. A
    // name both encoders know, such as "b", therefore goes to the video encoder; reaching the
    // audio encoder takes the audio:: prefix.
    ETarget Route(const TWriterOption& o, std::string& error)
    {
        for (auto [object, target] : {std::pair<void*, ETarget>{video_, ETarget::Video},
                                      {audio_, ETarget::Audio}, {container_, ETarget::Container}}) {
            if (!object)
                continue;
            // Setting the option, rather than just looking it up, also checks the value. The flag
            // extends the search to private options such as libx264's "crf".
            int ret = av_opt_set(object, o.name.c_str(), o.value.c_str(), AV_OPT_SEARCH_CHILDREN);
            if (ret >= 0)
                return target;
            // The name is known here but the value is bad. Going on to the next part would hide
            // that behind an "unknown option" message.
            if (ret != AVERROR_OPTION_NOT_FOUND) {
                error = "bad value for " + LoggableOption(o) + ": " + AvErrorText(ret);
                return ETarget::Refused;
            }
        }
        // There is only a class to ask, no protocol object, hence the fake-object search on a
        // pointer to the class pointer. It finds the name but does not check the value.
        if (protocol_ && av_opt_find(&protocol_, o.name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
            return ETarget::Protocol;
        error = "unknown option '" + o.name + "': neither " + plan_.video.codec->name +
                (plan_.audio.codec ? std::string(", ") + plan_.audio.codec->name : std::string()) + ", the " +
                plan_.target.format->name + " container nor the " + plan_.target.protocol + " protocol takes it";
        return ETarget::None;
    }

private:
    // A reference, so the plan has to outlive the router.
    const TOutputPlan& plan_;
    AVCodecContext* video_ = nullptr;
    AVCodecContext* audio_ = nullptr;
    AVFormatContext* container_ = nullptr;
    const AVClass* protocol_ = nullptr;
};

bool RouteOptions(TOutputPlan& plan, std::string& error)
{
    plan.videoOptions = plan.config.videoOptions;
    plan.audioOptions = plan.config.audioOptions;
    // Only pairs left over for the encoder count here; audio::bitrate and the other known names
    // are fields and do not cause this refusal.
    if (!plan.audio.codec && !plan.audioOptions.empty()) {
        error = "audio option '" + plan.audioOptions.front().name + "' given without an audio codec";
        return false;
    }
    TOptionRouter router(plan);
    for (const auto& o : plan.config.otherOptions) {
        switch (router.Route(o, error)) {
        case ETarget::Video: plan.videoOptions.push_back(o); break;
        case ETarget::Audio: plan.audioOptions.push_back(o); break;
        case ETarget::Container: plan.muxerOptions.container.push_back(o); break;
        case ETarget::Protocol: plan.muxerOptions.protocol.push_back(o); break;
        case ETarget::None:
        // Route has already written the reason in both cases.
        case ETarget::Refused: return false;
        }
    }
    return true;
}

bool ContainerCarries(const TOutputPlan& plan, const AVCodec* codec, std::string& error)
{
    // Only 0 means that the container cannot hold the codec. A negative answer means FFmpeg does
    // not know, and that is left for TrialOpen to find out. A null codec is an output without
    // audio.
    if (!codec || avformat_query_codec(plan.target.format, codec->id, FF_COMPLIANCE_NORMAL) != 0)
        return true;
    error = "the " + std::string(plan.target.format->name) + " container cannot carry " + codec->name;
    return false;
}

// Opens both encoders and the container once with the plan's settings: FFmpeg
// checks presets, profiles, values and codec support only when they open.
bool TrialOpen(const TOutputPlan& plan, std::string& error)
{
    // The real frame size and rate are not known yet, so 640x360 at 25 a second stands in for
    // whatever the configuration leaves open.
    int width = plan.config.width > 0 ? plan.config.width : 640;
    int height = plan.config.height > 0 ? plan.config.height : 360;
    FFVideoEncoder video;
    if (video.Open(VideoSettingsFor(plan, width, height, AVRational{25, 1}), error) < 0)
        return false;
    // Holds pointers into the local encoders, which have to stay alive until FFMuxer::Check
    // returns.
    std::vector<const AVCodecContext*> encoders{video.Context()};
    FFAudioEncoder audio;
    if (plan.audio.codec) {
        if (audio.Open(AudioSettingsFor(plan), error) < 0)
            return false;
        encoders.push_back(audio.Context());
    }
    return FFMuxer::Check(plan.target, plan.muxerOptions, encoders, error) >= 0;
}

} // namespace

TVideoEncoderSettings VideoSettingsFor(const TOutputPlan& plan, int frameWidth, int frameHeight,
                                       AVRational frameRate)
{
    TVideoEncoderSettings s;
    s.codec = plan.video.codec;
    s.vaapi = plan.video.vaapi;
    int width = plan.config.width > 0 ? plan.config.width : frameWidth;
    int height = plan.config.height > 0 ? plan.config.height : frameHeight;
    // 4:2:0 pictures need even sizes.
    s.width = std::max(2, width & ~1);
    // Clearing the lowest bit turns 721 into 720. A side of 1 would become 0, so it is raised to
    // 2.
    s.height = std::max(2, height & ~1);
    s.frameRate = frameRate;
    s.bitrate = plan.config.videoBitrate;
    s.gop = plan.config.gop;
    s.preset = plan.config.preset;
    // FFWriterEncoders::Open overwrites this with its caller's choice; the trial open uses it as
    // set here.
    s.globalHeader = plan.target.format->flags & AVFMT_GLOBALHEADER;
    // The plan's list, not the configuration's, since it also holds the unprefixed options that
    // RouteOptions assigned to video.
    s.options = plan.videoOptions;
    return s;
}

TAudioEncoderSettings AudioSettingsFor(const TOutputPlan& plan)
{
    TAudioEncoderSettings s;
    s.codec = plan.audio.codec;
    // Zero means "not given" in the configuration, so the defaults are filled in here and the
    // encoder gets definite numbers.
    s.sampleRate = plan.config.sampleRate > 0 ? plan.config.sampleRate : 48000;
    s.channels = plan.config.channels > 0 ? plan.config.channels : 2;
    s.bitrate = plan.config.audioBitrate > 0 ? plan.config.audioBitrate : 128000;
    s.globalHeader = plan.target.format->flags & AVFMT_GLOBALHEADER;
    s.options = plan.audioOptions;
    return s;
}

bool BuildOutputPlan(const std::string& destination, const std::string& configText, TOutputPlan& plan,
                     std::string& error)
{
    TOutputPlan p;
    if (!ParseWriterConfig(configText, p.config, error))
        return false;
    if (!ResolveOutputTarget(destination, p.config.format, p.target, error))
        return false;
    if (!SelectVideoEncoder(p.config.videoCodec, p.video, error) ||
        !SelectAudioEncoder(p.config.audioCodec, p.audio, error))
        return false;
    if (!ContainerCarries(p, p.video.codec, error) || !ContainerCarries(p, p.audio.codec, error))
        return false;
    if (!RouteOptions(p, error) || !TrialOpen(p, error))
        return false;
    // The caller's plan is replaced only after the trial has succeeded; on failure it keeps its
    // earlier content.
    plan = std::move(p);
    return true;
}
