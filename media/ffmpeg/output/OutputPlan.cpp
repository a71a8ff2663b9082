/*
 * Builds an output plan in steps that each rely on the one before: resolve the target, select the
 * encoders, check that the container carries them, route the free options, then open everything
 * once on trial. Options are routed by asking scratch FFmpeg objects who knows the name, so the
 * codecs and the container must be settled first. The settings functions turn a plan into encoder
 * settings, for the trial here as for other callers. Failures return false with a message in
 * error.
 */
#include "media/ffmpeg/output/OutputPlan.h"

#include <cctype>

extern "C" {
#include <libavutil/opt.h>
}

#include "diagnostics/DestinationText.h"
#include "diagnostics/SecretMask.h"
#include "media/TextCase.h"
#include "media/ffmpeg/common/TlsPeer.h"
#include "media/ffmpeg/output/EncoderAudio.h"
#include "media/ffmpeg/output/EncoderVideo.h"
#include "media/ffmpeg/output/Muxer.h"

namespace {

// The scheme before "://", lower case; empty for a plain path.
std::string SchemeOf(const std::string& destination)
{
    auto colon = destination.find("://");
    if (colon == std::string::npos || colon == 0)
        return {};
    std::string scheme = destination.substr(0, colon);
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return {};
    return AsciiLower(scheme);
}

bool ProtocolWrites(const std::string& name)
{
    void* opaque = nullptr;
    // Asks the linked FFmpeg rather than a fixed list, since the protocols it can write depend on
    // how it was built.
    while (const char* protocol = avio_enum_protocols(&opaque, 1))
        if (name == protocol)
            return true;
    return false;
}

// Null for a scheme without a usual container, such as https; the caller then needs a format name.
const char* ContainerForScheme(const std::string& scheme)
{
    if (scheme == "rtmp" || scheme == "rtmps" || scheme == "rtmpt" || scheme == "rtmpts")
        return "flv";
    if (scheme == "srt" || scheme == "udp" || scheme == "tcp" || scheme == "rist")
        return "mpegts";
    return nullptr;
}

const char* ContainerForExtension(const std::string& path)
{
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    // Only a dot in the last path component starts an extension, so a directory like "day.1/" does
    // not pass for one.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return nullptr;
    std::string ext = AsciiLower(path.substr(dot + 1));
    if (ext == "mp4" || ext == "m4v")
        return "mp4";
    if (ext == "mov")
        return "mov";
    if (ext == "avi")
        return "avi";
    if (ext == "flv")
        return "flv";
    if (ext == "ts" || ext == "m2ts")
        return "mpegts";
    if (ext == "mkv")
        return "matroska";
    return nullptr;
}

// FFmpeg's tee muxer opens its outputs itself, each after its own options
// ("[f=flv]rtmp://..."): the writer makes no file of the text and only tells
// whether an output is a stream, for the whole is then reconnected as one.
bool ResolveTeeTarget(const std::string& destination, TOutputTarget& target, std::string& error)
{
    TOutputTarget t;
    t.url = destination;
    t.format = av_guess_format("tee", nullptr, nullptr);
    if (!t.format) {
        error = "this FFmpeg has no tee muxer";
        return false;
    }
    // The kind starts as File, and one network output is enough to make the whole target Network.
    for (std::string output : SplitTeeOutputs(destination)) {
        // For an output of blanks alone the search gives npos, and erase then removes the whole
        // text.
        output.erase(0, output.find_first_not_of(" \t"));  // as the tee muxer reads it
        const std::string scheme = SchemeOf(SplitDestinations(output).front().target);
        // Options are routed as for the first output's protocol.
        if (t.protocol.empty())
            t.protocol = scheme.empty() ? "file" : scheme;
        if (!scheme.empty() && scheme != "file")
            t.kind = EOutputKind::Network;
    }
    target = t;
    return true;
}

} // namespace

bool ResolveOutputTarget(const std::string& destination, const std::string& formatName, TOutputTarget& target,
                         std::string& error)
{
    if (destination.empty()) {
        error = "no destination given";
        return false;
    }
    // This comes before any look at the scheme, because a tee text is a list of outputs and not
    // one URL; the usual scheme and extension rules would misread it.
    if (AsciiLower(formatName) == "tee")
        return ResolveTeeTarget(destination, target, error);
    TOutputTarget t;
    t.url = destination;
    std::string scheme = SchemeOf(destination);
    const char* container = nullptr;
    if (scheme.empty() || scheme == "file") {
        t.kind = EOutputKind::File;
        t.protocol = "file";
        container = ContainerForExtension(destination);
    } else {
        t.kind = EOutputKind::Network;
        t.protocol = scheme;
        if (!ProtocolWrites(scheme)) {
            error = "this FFmpeg cannot send to " + scheme + ":// destinations";
            return false;
        }
        container = ContainerForScheme(scheme);
    }

    // An explicit name is taken even where scheme or extension suggest another container; without
    // either hint it is the only way to get one.
    if (!formatName.empty()) {
        t.format = av_guess_format(formatName.c_str(), nullptr, nullptr);
        if (!t.format) {
            error = "unknown container format '" + formatName + "'";
            return false;
        }
    } else if (container) {
        t.format = av_guess_format(container, nullptr, nullptr);
    } else {
        error = "cannot tell the container of " + LoggableDestination(destination) + "; name it with format='...'";
        return false;
    }
    if (!t.format) {
        error = "this FFmpeg has no " + std::string(container ? container : formatName) + " muxer";
        return false;
    }
    // Judged by the chosen format and not by the extension: a .m4v file resolves to mp4 and is
    // fragmented, and so is any destination given format='mp4'.
    std::string name = t.format->name;
    t.fragmented = name == "mp4" || name == "mov" || name == "ipod" || name == "ismv";
    target = t;
    return true;
}

std::string LoggableDestination(const std::string& destination)
{
    return MaskStreamSecrets(destination);
}

namespace {

// Shared by the two places that refuse such a destination: an option that asks for a check, and a
// destination used without tls_verify='0'.
std::string UncheckedTls(const std::string& protocol)
{
    return protocol + ":// cannot check the server's certificate (FFmpeg opens its HTTPS tunnel without options)";
}

// Where an option without a video:: or audio:: prefix goes.
enum class ETarget { None, Video, Audio, Container, Protocol, Engine, Refused };

// Asks a scratch object of each part whether it knows the option and takes the value.
class TOptionRouter {
public:
    // Allocates contexts for the chosen codecs and container, without opening them, so that their
    // private options exist and can be searched. The plan is held by reference and must outlive
    // the router.
    explicit TOptionRouter(const TOutputPlan& plan) : plan_(plan)
    {
        video_.reset(avcodec_alloc_context3(plan.video.codec));
        // Without an audio codec audio_ stays null and Route passes over it.
        if (plan.audio.codec)
            audio_.reset(avcodec_alloc_context3(plan.audio.codec));
        AVFormatContext* container = nullptr;
        avformat_alloc_output_context2(&container, plan.target.format, nullptr, nullptr);
        container_.reset(container);
        // A protocol offers only its class here, not an object; null when it has no options, and
        // Route then skips it.
        protocol_ = avio_protocol_get_class(plan.target.protocol.c_str());
    }

    // The first part that knows the option gets it, in the order video, audio, container,
    // protocol, TLS layer. A name that several share therefore goes to the earliest: "b" is known
    // to both encoders and sets the video bitrate; for audio it needs the audio:: prefix.
    ETarget Route(const TWriterOption& o, std::string& error)
    {
        for (auto [object, target] : {std::pair<void*, ETarget>{video_.get(), ETarget::Video},
                                      {audio_.get(), ETarget::Audio}, {container_.get(), ETarget::Container}}) {
            if (!object)
                continue;
            // Searching the children reaches the private options of the codec or muxer as well as
            // the general ones. The value lands on a scratch object and has no effect on the real
            // output.
            int ret = av_opt_set(object, o.name.c_str(), o.value.c_str(), AV_OPT_SEARCH_CHILDREN);
            if (ret >= 0)
                return target;
            // Any other error means this part knows the name but refuses the value. The search
            // stops, so that a mistyped value is reported and not handed to a later part.
            if (ret != AVERROR_OPTION_NOT_FOUND) {
                error = "bad value for " + LoggableOption(o) + ": " + AvErrorText(ret);
                return ETarget::Refused;
            }
        }
        // The fake-object flag lets FFmpeg search a bare class. Only the name is checked; a bad
        // value for a protocol option does not show here.
        if (protocol_ && av_opt_find(&protocol_, o.name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
            return ETarget::Protocol;
        if (IsTlsOption(o.name))
            return RouteTlsOption(o, error);
        error = "unknown option '" + o.name + "': neither " + plan_.video.codec->name +
                (plan_.audio.codec ? std::string(", ") + plan_.audio.codec->name : std::string()) + ", the " +
                plan_.target.format->name + " container nor the " + plan_.target.protocol + " protocol takes it";
        return ETarget::None;
    }

private:
    // The tls layer under the destination's protocol takes its own options.
    ETarget RouteTlsOption(const TWriterOption& o, std::string& error)
    {
        // The whole URL decides, since the layer below a protocol may or may not be able to check
        // the server.
        switch (TlsLayerOf(plan_.target.url)) {
        case ETlsLayer::Checked:
            return CheckTlsOption(o.name, o.value, error) ? ETarget::Protocol : ETarget::Refused;
        case ETlsLayer::Unchecked:
            if (o.name == "tls_verify" && o.value == "0")
                return ETarget::Engine;  // what such a destination does anyway, now asked for
            error = "option '" + o.name + "': " + UncheckedTls(plan_.target.protocol);
            return ETarget::Refused;
        case ETlsLayer::None: break;
        }
        error = "option '" + o.name + "' is for TLS destinations (rtmps://, https://), not " + plan_.target.protocol +
                "://";
        return ETarget::Refused;
    }

    const TOutputPlan& plan_;
    AvCodecContextPtr video_;
    AvCodecContextPtr audio_;
    AvOutputContextPtr container_;
    const AVClass* protocol_ = nullptr;
};

// The configuration's options go where FFmpeg takes them; a destination's own
// options (in its brackets) only to its container or protocol: the encoders
// are shared by every destination.
bool RouteOptions(TOutputPlan& plan, const std::vector<TWriterOption>& ownOptions, std::string& error)
{
    // Prefixed options are taken as they are, without routing; routed ones are appended behind
    // them.
    plan.videoOptions = plan.config.videoOptions;
    plan.audioOptions = plan.config.audioOptions;
    // Only prefixed options can get this far without a codec: the router has no audio object that
    // could claim others.
    if (!plan.audio.codec && !plan.audioOptions.empty()) {
        error = "audio option '" + plan.audioOptions.front().name + "' given without an audio codec";
        return false;
    }
    TOptionRouter router(plan);
    auto route = [&](const TWriterOption& o, bool own) {
        const ETarget target = router.Route(o, error);
        // Tested before the switch, so a refused option never reaches the shared encoders' lists.
        if (own && (target == ETarget::Video || target == ETarget::Audio)) {
            error = "option '" + o.name + "' is the encoder's: one encode feeds every destination, so it goes in "
                                          "the configuration";
            return false;
        }
        switch (target) {
        case ETarget::Video: plan.videoOptions.push_back(o); break;
        case ETarget::Audio: plan.audioOptions.push_back(o); break;
        case ETarget::Container: plan.muxerOptions.container.push_back(o); break;
        case ETarget::Protocol: plan.muxerOptions.protocol.push_back(o); break;
        // Accepted but stored in no list, since no part of FFmpeg is to receive it; TlsCheckable
        // finds it again in the original options.
        case ETarget::Engine: break;
        case ETarget::None:
        case ETarget::Refused: return false;
        }
        return true;
    };
    for (const auto& o : plan.config.otherOptions)
        if (!route(o, false))
            return false;
    // These follow the configuration's options, so they also stand behind them in the container
    // and protocol lists.
    for (const auto& o : ownOptions)
        if (!route(o, true))
            return false;
    return true;
}

bool ContainerCarries(const TOutputPlan& plan, const AVCodec* codec, std::string& error)
{
    // Zero is a definite no. A negative answer means FFmpeg cannot tell, and the codec passes
    // here, leaving the verdict to the trial. A null codec, meaning no audio, passes too.
    if (!codec || avformat_query_codec(plan.target.format, codec->id, FF_COMPLIANCE_NORMAL) != 0)
        return true;
    error = "the " + std::string(plan.target.format->name) + " container cannot carry " + codec->name;
    return false;
}

// Opens both encoders and the container once with the plan's settings: FFmpeg
// checks presets, profiles, values and codec support only when they open.
bool TrialOpen(const TOutputPlan& plan, std::string& error)
{
    // No frame has arrived yet, so a size left open in the configuration is tried as 640x360, at
    // 25 pictures a second.
    int width = plan.config.width > 0 ? plan.config.width : 640;
    int height = plan.config.height > 0 ? plan.config.height : 360;
    FFVideoEncoder video;
    if (video.Open(VideoSettingsFor(plan, width, height, AVRational{25, 1}), error) < 0)
        return false;
    // The list only borrows the contexts, so both encoder objects must live until Check returns.
    std::vector<const AVCodecContext*> encoders{video.Context()};
    FFAudioEncoder audio;
    if (plan.audio.codec) {
        if (audio.Open(AudioSettingsFor(plan), error) < 0)
            return false;
        encoders.push_back(audio.Context());
    }
    return FFMuxer::Check(plan.target, plan.muxerOptions, encoders, error) >= 0;
}

// A TLS destination whose server cannot be checked is used only when the
// configuration says that is wanted.
bool TlsCheckable(const TOutputPlan& plan, const std::vector<TWriterOption>& ownOptions, std::string& error)
{
    if (TlsLayerOf(plan.target.url) != ETlsLayer::Unchecked)
        return true;
    // Either the configuration or the destination's own options may give the consent.
    for (const auto* options : {&plan.config.otherOptions, &ownOptions})
        for (const auto& o : *options)
            if (o.name == "tls_verify" && o.value == "0")
                return true;
    error = UncheckedTls(plan.target.protocol) + "; use rtmps://, or accept an unchecked server with tls_verify='0'";
    return false;
}

} // namespace

TVideoEncoderSettings VideoSettingsFor(const TOutputPlan& plan, int frameWidth, int frameHeight,
                                       AVRational frameRate)
{
    TVideoEncoderSettings s;
    s.codec = plan.video.codec;
    s.vaapi = plan.video.vaapi;
    // Each side is chosen on its own: with only a width configured, the height still follows the
    // frame.
    int width = plan.config.width > 0 ? plan.config.width : frameWidth;
    int height = plan.config.height > 0 ? plan.config.height : frameHeight;
    // 4:2:0 pictures need even sizes.
    s.width = std::max(2, width & ~1);
    // Clearing the lowest bit rounds down: 1081 becomes 1080, and 1 becomes 0, which max lifts to
    // 2.
    s.height = std::max(2, height & ~1);
    s.frameRate = frameRate;
    s.bitrate = plan.config.videoBitrate;
    s.gop = plan.config.gop;
    s.preset = plan.config.preset;
    // Such containers keep the codec's headers once, outside the packets, and the encoder must
    // know this before it opens.
    s.globalHeader = plan.target.format->flags & AVFMT_GLOBALHEADER;
    s.options = plan.videoOptions;
    return s;
}

TAudioEncoderSettings AudioSettingsFor(const TOutputPlan& plan)
{
    TAudioEncoderSettings s;
    s.codec = plan.audio.codec;
    // Zero or less means not configured and gives 48000 Hz, two channels and 128000 bit/s.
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
    TWriterConfig config;
    if (!ParseWriterConfig(configText, config, error))
        return false;
    return BuildOutputPlan(destination, config, {}, plan, error);
}

bool BuildOutputPlan(const std::string& destination, const TWriterConfig& config,
                     const std::vector<TWriterOption>& ownOptions, TOutputPlan& plan, std::string& error)
{
    // All work goes into a local plan, moved out only after the last check, so a failure leaves
    // the caller's plan unchanged.
    TOutputPlan p;
    p.config = config;
    if (!ResolveOutputTarget(destination, p.config.format, p.target, error))
        return false;
    if (!SelectVideoEncoder(p.config.videoCodec, p.video, error) ||
        !SelectAudioEncoder(p.config.audioCodec, p.audio, error))
        return false;
    if (!ContainerCarries(p, p.video.codec, error) || !ContainerCarries(p, p.audio.codec, error))
        return false;
    // The order matters: the trial reads the option lists that routing fills, and the TLS check
    // comes first to spare a trial for a destination that is refused anyway.
    if (!RouteOptions(p, ownOptions, error) || !TlsCheckable(p, ownOptions, error) || !TrialOpen(p, error))
        return false;
    plan = std::move(p);
    return true;
}
