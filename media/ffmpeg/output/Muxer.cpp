#include "media/ffmpeg/output/Muxer.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

#include "media/MediaSdk.h"
#include "media/ffmpeg/common/FFmpegLog.h"
#include "media/ffmpeg/common/LogOnce.h"
#include "media/ffmpeg/common/TlsPeer.h"
#include "media/ffmpeg/output/EncoderCommon.h"

namespace {

std::string PathOf(const std::string& url)
{
    return url.rfind("file:", 0) == 0 ? url.substr(5) : url;
}

// The most media a killed recording loses to its open fragment. A kill also
// takes what the encoder holds (about half a second for x264 on two cores),
// so the whole loss stays under a second. Four fragments a second cost about
// 0.7 KB a second of headers: 0.2% of a 3 Mbit/s recording.
constexpr const char* kLongestFragmentMicroseconds = "250000";

bool HasOption(const std::vector<TWriterOption>& options, const char* name)
{
    for (const auto& o : options)
        if (o.name == name)
            return true;
    return false;
}

// Options the container gets unless the configuration names them itself.
void SetContainerDefaults(const TOutputTarget& target, const std::vector<TWriterOption>& given, AVDictionary** dict)
{
    // Fragments at each keyframe and at least four times a second, whatever
    // the group of pictures: a process killed mid-way leaves a playable file.
    if (target.fragmented && !HasOption(given, "movflags")) {
        av_dict_set(dict, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
        if (!HasOption(given, "frag_duration"))
            av_dict_set(dict, "frag_duration", kLongestFragmentMicroseconds, 0);
    }
    // A live FLV cannot seek back to fill in duration and size.
    if (target.kind == EOutputKind::Network && std::strcmp(target.format->name, "flv") == 0 &&
        !HasOption(given, "flvflags"))
        av_dict_set(dict, "flvflags", "no_duration_filesize", 0);
}

AVDictionary* ContainerOptions(const TOutputTarget& target, const std::vector<TWriterOption>& given)
{
    AVDictionary* dict = nullptr;
    SetContainerDefaults(target, given, &dict);
    for (const auto& o : given)
        av_dict_set(&dict, o.name.c_str(), o.value.c_str(), 0);
    return dict;
}

std::string Leftovers(AVDictionary* dict)
{
    std::string names;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)))
        names += (names.empty() ? "'" : ", '") + std::string(e->key) + "'";
    return names;
}

// A full disk takes a new file (an empty one fits) and fails only on the first
// write, after frames were taken: the program would see a working writer and
// never reach its error limit. A folder with almost no room is refused at once.
bool RoomToRecord(const std::string& path, std::string& error)
{
    auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct statvfs fs {};
    if (statvfs(folder.c_str(), &fs) != 0)
        return true;  // let the open itself say what is wrong
    const auto freeBytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    if (freeBytes >= FFMuxer::kMinFreeBytes)
        return true;
    error = "cannot create " + path + ": no space left on device (" + std::to_string(freeBytes / 1024) +
            " KiB free)";
    return false;
}

} // namespace

int64_t TIoGuard::Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TIoGuard::BeginCall(std::chrono::milliseconds budget)
{
    callUntil_ = Now() + std::chrono::duration_cast<std::chrono::nanoseconds>(budget).count();
}

void TIoGuard::EndCall()
{
    callUntil_ = INT64_MAX;
}

void TIoGuard::StopAt(std::chrono::steady_clock::time_point when)
{
    stopAt_ = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
}

void TIoGuard::Reset()
{
    callUntil_ = INT64_MAX;
    stopAt_ = INT64_MAX;
}

bool TIoGuard::Expired() const
{
    int64_t now = Now();
    return now > callUntil_.load() || now > stopAt_.load();
}

int TIoGuard::Callback(void* guard)
{
    return static_cast<TIoGuard*>(guard)->Expired() ? 1 : 0;
}

FFMuxer::FFMuxer(TIoGuard& guard) : guard_(guard) {}

void FFMuxer::Bound(std::chrono::milliseconds budget)
{
    // FFmpeg checks the interrupt before every transfer, files included: a
    // deadline on a slow disk would cut a recording short, so files get none.
    if (target_.kind == EOutputKind::Network)
        guard_.BeginCall(budget);
}

FFMuxer::~FFMuxer()
{
    Close();
}

void FFMuxer::Close()
{
    if (context_) {
        // Closing a broken connection may still try to say goodbye: keep it short.
        Bound(std::chrono::milliseconds(500));
        if (context_->pb && !(context_->oformat->flags & AVFMT_NOFILE))
            avio_closep(&context_->pb);
        guard_.EndCall();
        context_.reset();
    }
    av_dict_free(&containerOptions_);
    // A recording without its name goes: it never held anything playable.
    if (file_ && file_->Published())
        shownPath_ = file_->Path();
    file_.reset();
    headerEnd_ = 0;
    videoWritten_ = false;
    nextPublish_ = {};
    publishError_.clear();
}

std::string FFMuxer::Destination() const
{
    if (file_)
        return file_->Path();
    return shownPath_.empty() ? PathOf(target_.url) : shownPath_;
}

bool FFMuxer::Named() const
{
    return !file_ || file_->Published();
}

std::string FFMuxer::Where() const
{
    return LoggableDestination(Destination());
}

int FFMuxer::CreateFile(std::string& error)
{
    const std::string wanted = PathOf(target_.url);
    shownPath_ = wanted;
    if (!RoomToRecord(wanted, error))
        return AVERROR(ENOSPC);
    if (IsSpecialFile(wanted)) {
        target_.url = "file:" + wanted;
        return 0;
    }
    auto file = std::make_unique<TRecordingFile>();
    if (int ret = file->Create(wanted, error); ret < 0)
        return ret;  // a negative errno is FFmpeg's error code too
    // The prefix keeps a name with a colon from reading as a protocol.
    target_.url = "file:" + file->OpenPath();
    file_ = std::move(file);
    return 0;
}

bool FFMuxer::Fragmented() const
{
    // Fragments unless the configuration gives flags without them.
    const AVDictionaryEntry* flags = av_dict_get(containerOptions_, "movflags", nullptr, 0);
    return target_.fragmented && flags && std::strstr(flags->value, "frag_");
}

// A recording is given its name once it can be played: a fragmented MP4 or
// MOV when its first fragment (moof and mdat) is in the file; any other
// container once the header and the first picture are. The file then holds
// them as the system has them, so a kill from then on leaves a playable file.
void FFMuxer::PublishWhenPlayable(bool video, bool finished)
{
    videoWritten_ = videoWritten_ || video;
    const auto now = std::chrono::steady_clock::now();
    if (!videoWritten_ || !context_->pb || (now < nextPublish_ && !finished))
        return;
    // The first picture may wait in the interleaving queue for sound to pair
    // with; a fragment, in the muxer until the next keyframe, whatever is done here.
    if (!fragmented_ && !finished)
        av_interleaved_write_frame(context_.get(), nullptr);
    avio_flush(context_->pb);
    if (context_->pb->error < 0 || avio_tell(context_->pb) <= headerEnd_)
        return;
    const std::string meant = file_->Path();
    std::string error;
    if (file_->Publish(error) < 0) {
        nextPublish_ = now + std::chrono::seconds(1);
        if (publishError_.empty())
            MediaLog("Writer: " + error + "; tried again every second");
        publishError_ = error;
        return;
    }
    if (file_->Path() != meant)
        MediaLog("Writer: " + LoggableDestination(meant) + " was taken meanwhile; the recording is " + Where());
}

int FFMuxer::Open(const TOutputTarget& target, const TMuxerOptions& options, std::string& error)
{
    Close();
    target_ = target;
    shownPath_.clear();
    // A container that opens its outputs itself (tee) gets no file of ours.
    if (target.kind == EOutputKind::File && !(target.format->flags & AVFMT_NOFILE)) {
        if (int ret = CreateFile(error); ret < 0)
            return ret;
    }
    AVFormatContext* made = nullptr;
    int ret = avformat_alloc_output_context2(&made, target.format, nullptr, target_.url.c_str());
    context_.reset(made);
    if (ret < 0 || !context_) {
        error = "cannot set up the " + std::string(target.format->name) + " container: " + AvErrorText(ret);
        return ret < 0 ? ret : AVERROR(ENOMEM);
    }
    context_->interrupt_callback = AVIOInterruptCB{&TIoGuard::Callback, &guard_};
    // Connections the container opens itself (a playlist's segments) check
    // their TLS servers as the destination's own connection does.
    std::vector<std::pair<std::string, std::string>> tlsOptions;
    for (const auto& o : options.protocol)
        tlsOptions.emplace_back(o.name, o.value);
    tlsOpener_.Install(context_.get(), std::move(tlsOptions));
    // Hand each packet to the system at once: a fragment of a killed recording
    // must already be in the file, and a live stream must not wait for a full buffer.
    if (target.fragmented || target.kind == EOutputKind::Network)
        context_->flush_packets = 1;
    containerOptions_ = ContainerOptions(target, options.container);
    fragmented_ = Fragmented();

    if (target.format->flags & AVFMT_NOFILE)
        return 0;
    AVDictionary* protocolOptions = nullptr;
    // Seven transport-stream packets per datagram, as receivers of MPEG-TS over UDP expect.
    if (target.protocol == "udp" && !HasOption(options.protocol, "pkt_size") &&
        target.url.find("pkt_size=") == std::string::npos)
        av_dict_set(&protocolOptions, "pkt_size", "1316", 0);
    for (const auto& o : options.protocol)
        av_dict_set(&protocolOptions, o.name.c_str(), o.value.c_str(), 0);
    // The file was just made empty and is ours; opening it must not cut
    // anything, whatever the options say.
    if (target.kind == EOutputKind::File)
        av_dict_set(&protocolOptions, "truncate", "0", 0);
    const ETlsLayer layer = TlsLayerOf(target_.url);
    const bool tls = layer == ETlsLayer::Checked;
    if (tls)
        RequireTlsCheck(&protocolOptions);
    if (layer == ETlsLayer::Unchecked ||
        (tls && std::strcmp(av_dict_get(protocolOptions, "tls_verify", nullptr, 0)->value, "0") == 0))
        MediaLogOnce("Writer: the server's certificate of " + Where() + " is not checked (tls_verify='0')");
    Bound(kConnectBudget);
    TFFmpegErrors ffmpegErrors;
    ret = avio_open2(&context_->pb, target_.url.c_str(), AVIO_FLAG_WRITE, &context_->interrupt_callback,
                     &protocolOptions);
    guard_.EndCall();
    std::string unknown = Leftovers(protocolOptions);
    av_dict_free(&protocolOptions);
    if (ret < 0) {
        error = (target.kind == EOutputKind::Network ? "cannot connect to " : "cannot create ") + Where() + ": " +
                AvErrorText(ret);
        if (const std::string reason = tls ? TlsFailureReason(ffmpegErrors.Of("tls")) : ""; !reason.empty())
            error += ": " + reason;
        return ret;
    }
    if (!unknown.empty()) {
        error = "the " + target.protocol + " protocol does not know the option " + unknown;
        return AVERROR_OPTION_NOT_FOUND;
    }
    return 0;
}

int FFMuxer::AddStream(const AVCodecContext* encoder, std::string& error)
{
    AVStream* stream = avformat_new_stream(context_.get(), nullptr);
    if (!stream) {
        error = "out of memory for a stream";
        return AVERROR(ENOMEM);
    }
    int ret = avcodec_parameters_from_context(stream->codecpar, encoder);
    if (ret < 0) {
        error = "cannot describe the " + std::string(encoder->codec->name) + " stream: " + AvErrorText(ret);
        return ret;
    }
    stream->time_base = encoder->time_base;
    if (encoder->codec_type == AVMEDIA_TYPE_VIDEO)
        stream->avg_frame_rate = encoder->framerate;
    return stream->index;
}

int FFMuxer::AddStream(const AVCodecParameters* parameters, AVRational timeBase, AVRational frameRate,
                       std::string& error)
{
    AVStream* stream = avformat_new_stream(context_.get(), nullptr);
    if (!stream) {
        error = "out of memory for a stream";
        return AVERROR(ENOMEM);
    }
    int ret = avcodec_parameters_copy(stream->codecpar, parameters);
    if (ret < 0) {
        error = "cannot describe the " + std::string(avcodec_get_name(parameters->codec_id)) +
                " stream: " + AvErrorText(ret);
        return ret;
    }
    stream->time_base = timeBase;
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO)
        stream->avg_frame_rate = frameRate;
    return stream->index;
}

// "Slave muxer #1 failed: Connection refused, continuing with 1/2 slaves."
void FFMuxer::NoteTeeLosses(const std::vector<std::string>& messages)
{
    if (!teeOutputLost_)
        return;
    static const std::string kBegin = "Slave muxer #";
    static const std::string kGoesOn = ", continuing with ";
    for (const std::string& message : messages) {
        if (message.rfind(kBegin, 0) != 0)
            continue;
        size_t end = 0;
        int output = -1;
        try {
            output = std::stoi(message.substr(kBegin.size()), &end);
        } catch (const std::exception&) {
            continue;
        }
        const size_t reasonAt = message.find(": ", kBegin.size() + end);
        const size_t goesOn = message.rfind(kGoesOn);
        if (reasonAt == std::string::npos || goesOn == std::string::npos || goesOn < reasonAt)
            continue;
        teeOutputLost_(output, message.substr(reasonAt + 2, goesOn - reasonAt - 2));
    }
}

int FFMuxer::WriteHeader(std::string& error)
{
    Bound(kWriteBudget);
    TFFmpegErrors ffmpegErrors;
    int ret = avformat_write_header(context_.get(), &containerOptions_);
    guard_.EndCall();
    NoteTeeLosses(ffmpegErrors.Of("tee"));
    if (ret < 0) {
        error = "cannot start the " + std::string(target_.format->name) + " output to " + Where() + ": " +
                AvErrorText(ret);
        if (const std::string reason = TlsFailureReason(ffmpegErrors.Of("tls")); !reason.empty())
            error += ": " + reason;
        return ret;
    }
    std::string unknown = Leftovers(containerOptions_);
    if (!unknown.empty()) {
        error = "the " + std::string(target_.format->name) + " container does not know the option " + unknown;
        return AVERROR_OPTION_NOT_FOUND;
    }
    headerWritten_ = true;
    if (context_->pb) {
        avio_flush(context_->pb);
        headerEnd_ = avio_tell(context_->pb);
    }
    return 0;
}

int FFMuxer::WritePacket(AVPacket* packet, int stream, AVRational encoderTimeBase, std::string& error)
{
    packet->stream_index = stream;
    av_packet_rescale_ts(packet, encoderTimeBase, context_->streams[stream]->time_base);
    Bound(kWriteBudget);
    const bool video = context_->streams[stream]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    TFFmpegErrors ffmpegErrors;  // a playlist's container opens its segments here
    int ret = av_interleaved_write_frame(context_.get(), packet);
    guard_.EndCall();
    NoteTeeLosses(ffmpegErrors.Of("tee"));
    if (ret < 0) {
        error = "writing to " + Where() + " failed: " + AvErrorText(ret);
        if (const std::string reason = TlsFailureReason(ffmpegErrors.Of("tls")); !reason.empty())
            error += ": " + reason;
    } else if (!Named()) {
        PublishWhenPlayable(video, false);
    }
    return ret;
}

void FFMuxer::Abandon()
{
    if (!headerWritten_ || !context_ || !(target_.format->flags & AVFMT_NOFILE))
        return;
    Bound(kFinishBudget);
    av_write_trailer(context_.get());
    guard_.EndCall();
    headerWritten_ = false;
}

int FFMuxer::Finish(std::string& error)
{
    int ret = 0;
    const bool begun = headerWritten_;
    if (headerWritten_) {
        Bound(kFinishBudget);
        ret = av_write_trailer(context_.get());
        guard_.EndCall();
        headerWritten_ = false;
        if (ret < 0)
            error = "finishing " + Where() + " failed: " + AvErrorText(ret);
        else if (!Named())
            PublishWhenPlayable(false, true);  // a recording shorter than a fragment is whole now
    }
    // A file that got no frame at all was never begun, and says nothing.
    if (!Named() && begun)
        MediaLog("Writer: " + Where() + " was not kept: it ended before it held anything playable" +
                 (publishError_.empty() ? std::string() : " (" + publishError_ + ")"));
    Close();
    return ret;
}

int FFMuxer::Check(const TOutputTarget& target, const TMuxerOptions& options,
                   const std::vector<const AVCodecContext*>& encoders, std::string& error)
{
    AVFormatContext* made = nullptr;
    int ret = avformat_alloc_output_context2(&made, target.format, nullptr, nullptr);
    AvOutputContextPtr context(made);
    if (ret < 0 || !context) {
        error = "cannot set up the " + std::string(target.format->name) + " container: " + AvErrorText(ret);
        return ret < 0 ? ret : AVERROR(ENOMEM);
    }
    std::string codecs;
    for (const AVCodecContext* encoder : encoders) {
        AVStream* stream = avformat_new_stream(context.get(), nullptr);
        ret = stream ? avcodec_parameters_from_context(stream->codecpar, encoder) : AVERROR(ENOMEM);
        if (ret < 0)
            break;
        stream->time_base = encoder->time_base;
        codecs += (codecs.empty() ? "" : " and ") + std::string(encoder->codec->name);
    }
    AVDictionary* dict = ContainerOptions(target, options.container);
    if (ret >= 0)
        ret = avio_open_dyn_buf(&context->pb);
    if (ret >= 0) {
        ret = avformat_init_output(context.get(), &dict);
        if (ret < 0)
            error = "the " + std::string(target.format->name) + " container refused " + codecs + ": " +
                    AvErrorText(ret);
        else if (std::string unknown = Leftovers(dict); !unknown.empty()) {
            error = "the " + std::string(target.format->name) + " container does not know the option " + unknown;
            ret = AVERROR_OPTION_NOT_FOUND;
        }
    } else {
        error = "cannot try the " + std::string(target.format->name) + " container: " + AvErrorText(ret);
    }
    if (context->pb) {
        uint8_t* written = nullptr;
        avio_close_dyn_buf(context->pb, &written);
        av_free(written);
        context->pb = nullptr;
    }
    av_dict_free(&dict);
    return ret < 0 ? ret : 0;
}
