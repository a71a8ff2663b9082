/*
 * Turns a sink entry into an open FFmpeg input with ready decoders, and holds the helpers that
 * capture loops use on it. OpenSinkInput goes through OpenFormat, which sets up the interrupt, the
 * FIFO or TLS hooks and the options before the demuxer opens, then probes the streams and opens a
 * decoder for each one wanted. After that, callers pass packets to DecodePacket, turn frame times
 * into microseconds, and rewind inputs that play as files. What was opened stays in OpenInput,
 * also when a later step fails.
 */
#include "media/ffmpeg/input/LiveInputOpen.h"

extern "C" {
#include <libavutil/dict.h>
}

#include "media/ffmpeg/common/FFmpegLog.h"
#include "media/ffmpeg/common/TlsPeer.h"
#include "media/ffmpeg/convert/Convert.h"
#include "media/ffmpeg/input/LiveInputFifo.h"

namespace {

// A network read that gets nothing for this long is a dead connection: the
// session ends and the capture thread opens the source again.
constexpr const char* kNetworkReadTimeoutUs = "5000000";
// Live feeds should start showing within a couple of seconds of arriving.
constexpr const char* kLiveAnalyzeDurationUs = "2000000";
// PulseAudio hands over captured sound in fragments of 50 ms unless asked
// otherwise; a late fragment then leaves the frames 50 ms short. In 10 ms
// fragments (48 kHz, stereo, 16-bit: 1,920 bytes) the sound comes as evenly
// as the frames take it.
constexpr const char* kPulseSampleRate = "48000";
constexpr const char* kPulseChannels = "2";
constexpr const char* kPulseFragmentBytes = "1920";

// FFmpeg keeps only the pointer to the test, so the InterruptTest must stay alive as long as the
// format context. A null pointer or an empty function counts as "go on".
int InterruptCallback(void* opaque)
{
    auto* test = static_cast<InterruptTest*>(opaque);
    return test && *test && (*test)() ? 1 : 0;
}

bool IsNetworkUrl(const std::string& url)
{
    return url.find("://") != std::string::npos && url.rfind("file:", 0) != 0;
}

// The entry's own options go in first and the defaults use AV_DICT_DONT_OVERWRITE, so a value set
// in the entry wins. An entry with rw_timeout set to 10000000, for instance, keeps its ten
// seconds.
AvDictionaryPtr OptionsFor(const std::string& formatName, const SinkEntry& entry)
{
    AVDictionary* options = nullptr;
    for (const auto& [name, value] : entry.options)
        av_dict_set(&options, name.c_str(), value.c_str(), 0);
    if (formatName == "pulse") {
        av_dict_set(&options, "sample_rate", kPulseSampleRate, AV_DICT_DONT_OVERWRITE);
        av_dict_set(&options, "channels", kPulseChannels, AV_DICT_DONT_OVERWRITE);
        av_dict_set(&options, "fragment_size", kPulseFragmentBytes, AV_DICT_DONT_OVERWRITE);
    }
    // Only entries that leave the format to FFmpeg get the network defaults. UDP and RTP take the
    // overrun option in place of the read timeout.
    if (entry.format.empty() && IsNetworkUrl(entry.url)) {
        if (entry.url.rfind("udp://", 0) == 0 || entry.url.rfind("rtp://", 0) == 0) {
            // A reader that falls behind loses packets rather than the whole feed.
            av_dict_set(&options, "overrun_nonfatal", "1", AV_DICT_DONT_OVERWRITE);
        } else {
            av_dict_set(&options, "rw_timeout", kNetworkReadTimeoutUs, AV_DICT_DONT_OVERWRITE);
        }
    }
    if (entry.timing == SinkTiming::Live)
        av_dict_set(&options, "analyzeduration", kLiveAnalyzeDurationUs, AV_DICT_DONT_OVERWRITE);
    return AvDictionaryPtr(options);
}

// The opened decoder of the stream, or null with `error` naming the step.
AvCodecContextPtr OpenDecoder(AVFormatContext* format, int streamIndex, std::string& error)
{
    const AVStream* stream = format->streams[streamIndex];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) {
        error = std::string("no decoder for ") + avcodec_get_name(stream->codecpar->codec_id);
        return nullptr;
    }
    AvCodecContextPtr codec(avcodec_alloc_context3(decoder));
    if (!codec) {
        error = "avcodec_alloc_context3: out of memory";
        return nullptr;
    }
    int ret = avcodec_parameters_to_context(codec.get(), stream->codecpar);
    if (ret < 0) {
        error = "avcodec_parameters_to_context: " + AvErrorText(ret);
        return nullptr;
    }
    // The decoder needs the unit of the packet timestamps to work out frame times;
    // avcodec_parameters_to_context does not carry it over.
    codec->pkt_timebase = stream->time_base;
    if (decoder->type == AVMEDIA_TYPE_VIDEO)
        codec->thread_count = 0;  // as many as the machine has
    ret = avcodec_open2(codec.get(), decoder, nullptr);
    if (ret < 0) {
        error = std::string("avcodec_open2 (") + decoder->name + "): " + AvErrorText(ret);
        return nullptr;
    }
    return codec;
}

// Opens the container or device, with no look at its streams yet. The interrupt callback, the
// custom I/O and the TLS hook must be on the context before avformat_open_input, because that call
// already connects and reads.
int OpenFormat(const std::string& formatName, const std::string& url, const SinkEntry& entry,
               InterruptTest* interrupt, OpenInput& input, std::string& error)
{
    RegisterInputDevices();
    const AVInputFormat* format = nullptr;
    if (!formatName.empty() && !(format = av_find_input_format(formatName.c_str()))) {
        error = "this FFmpeg has no input format '" + formatName + "'";
        return AVERROR_DEMUXER_NOT_FOUND;
    }
    input.format.reset(avformat_alloc_context());
    if (!input.format) {
        error = "avformat_alloc_context: out of memory";
        return AVERROR(ENOMEM);
    }
    input.format->interrupt_callback.callback = InterruptCallback;
    input.format->interrupt_callback.opaque = interrupt;
    // With an explicit format the URL goes to that demuxer as it is, even when it names a FIFO.
    if (format == nullptr && IsFifo(url)) {
        input.fifo = FifoReader::Open(url, interrupt, FifoReader::kReadLimit, error);
        if (!input.fifo)
            return AVERROR(EAGAIN);
        // A pb set before the open makes FFmpeg treat the I/O as the caller's: closing the input
        // leaves it alone, and the FifoReader releases it.
        input.format->pb = input.fifo->Context();
    }
    if (format == nullptr && input.format->io_open) {
        input.tls = std::make_unique<TTlsOpener>();
        input.tls->Install(input.format.get(), entry.options);
    }
    AvDictionaryPtr options = OptionsFor(formatName, entry);
    // FFmpeg takes the context and frees it when the open fails, and gives
    // back the options it did not use.
    AVFormatContext* context = input.format.release();
    AVDictionary* unused = options.release();
    TFFmpegErrors ffmpegErrors;
    int ret = avformat_open_input(&context, url.c_str(), format, &unused);
    // After a failure the context is null, so input.format ends up empty rather than pointing at
    // freed memory.
    input.format.reset(context);
    options.reset(unused);
    if (ret < 0) {
        error = "avformat_open_input: " + AvErrorText(ret);
        if (const std::string reason = TlsFailureReason(ffmpegErrors.Of("tls")); !reason.empty())
            error += ": " + reason;
    }
    return ret;
}

} // namespace

// Defined here and not in the header, where FifoReader and TTlsOpener are only declared:
// destroying the unique_ptr members needs the complete types.
OpenInput::OpenInput() = default;
OpenInput::~OpenInput() = default;

int OpenSinkInput(const SinkEntry& entry, bool wantVideo, InterruptTest* interrupt,
                  OpenInput& input, std::string& error)
{
    int ret = 0;
    if (entry.kind == SinkKind::DefaultAudio) {
        // PulseAudio (or PipeWire's Pulse server) where it runs, else ALSA.
        ret = OpenFormat("pulse", "default", entry, interrupt, input, error);
        // A stop request also makes the first open fail, and must not lead to a second device
        // being tried.
        if (ret < 0 && !(interrupt && *interrupt && (*interrupt)())) {
            input.format.reset();
            ret = OpenFormat("alsa", "default", entry, interrupt, input, error);
        }
    } else {
        ret = OpenFormat(entry.format, entry.url, entry, interrupt, input, error);
    }
    if (ret < 0)
        return ret;

    ret = avformat_find_stream_info(input.format.get(), nullptr);
    if (ret < 0) {
        error = "avformat_find_stream_info: " + AvErrorText(ret);
        return ret;
    }
    if (wantVideo) {
        input.videoStream = av_find_best_stream(input.format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (input.videoStream < 0) {
            error = "the input holds no picture";
            return AVERROR_STREAM_NOT_FOUND;
        }
        if (!(input.video = OpenDecoder(input.format.get(), input.videoStream, error)))
            return AVERROR_DECODER_NOT_FOUND;
    }
    // Passing the video stream makes FFmpeg prefer sound from the same program, which matters in a
    // transport stream with several. Without video the index is still -1, which means no
    // preference.
    input.audioStream = av_find_best_stream(input.format.get(), AVMEDIA_TYPE_AUDIO, -1,
                                            input.videoStream, nullptr, 0);
    if (input.audioStream >= 0) {
        std::string audioError;
        if (!(input.audio = OpenDecoder(input.format.get(), input.audioStream, audioError))) {
            // Sound that cannot be decoded is fatal only when sound is all that was asked for.
            // Otherwise the index goes back to -1, so that callers see an input without sound, and
            // the picture plays on.
            input.audioStream = -1;
            if (!wantVideo) {
                error = audioError;
                return AVERROR_DECODER_NOT_FOUND;
            }
            MediaLog("Live input '" + entry.name + "': sound left out: " + audioError);
        }
    } else if (!wantVideo) {
        error = "the input holds no sound";
        return AVERROR_STREAM_NOT_FOUND;
    }
    return 0;
}

bool PlaysAsFile(const SinkEntry& entry, const OpenInput& input)
{
    // A FIFO comes at its writer's pace and cannot be played again.
    if (input.fifo)
        return false;
    switch (entry.timing) {
    case SinkTiming::File:
        return true;
    case SinkTiming::Live:
        return false;
    // Without an explicit timing, a known positive length marks a file; live feeds normally report
    // none.
    case SinkTiming::ByDuration:
        return input.format && input.format->duration != AV_NOPTS_VALUE &&
               input.format->duration > 0;
    }
    return false;
}

int64_t StreamTimeUs(const AVFrame* frame, const AVStream* stream, bool& known)
{
    known = frame->best_effort_timestamp != AV_NOPTS_VALUE;
    if (!known)
        return 0;
    // For example, timestamp 180000 in a 1/90000 time base becomes 2,000,000 us.
    return av_rescale_q(frame->best_effort_timestamp, stream->time_base, AVRational{1, 1000000});
}

// One packet can give no frame, one or several, so the decoder is emptied before returning. The
// result is negative only for errors other than damaged data, and `error` is written only then.
int DecodePacket(AVCodecContext* codec, const AVPacket* packet, AVFrame* frame,
                 const std::function<void(AVFrame*)>& take, std::string& error)
{
    int ret = avcodec_send_packet(codec, packet);
    // Damaged packets are normal on a live feed; the decoder picks up again at
    // the next good one.
    if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_INVALIDDATA && ret != AVERROR_EOF) {
        error = "avcodec_send_packet: " + AvErrorText(ret);
        return ret;
    }
    for (;;) {
        ret = avcodec_receive_frame(codec, frame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return 0;
        if (ret == AVERROR_INVALIDDATA)
            return 0;
        if (ret < 0) {
            error = "avcodec_receive_frame: " + AvErrorText(ret);
            return ret;
        }
        // The frame is reused for the next picture or sound, so `take` must make its own reference
        // to anything it wants to keep after it returns.
        take(frame);
        av_frame_unref(frame);
    }
}

bool RewindInput(OpenInput& input)
{
    // Some files do not start at zero. Both start_time and a seek with stream index -1 count in
    // AV_TIME_BASE units, so the value passes through unconverted.
    int64_t start = input.format->start_time != AV_NOPTS_VALUE ? input.format->start_time : 0;
    // The first call allows any position up to the start but none after it, so the beginning is
    // not skipped. Demuxers that refuse it get a second try with the older seek call.
    if (avformat_seek_file(input.format.get(), -1, INT64_MIN, start, start, 0) < 0 &&
        av_seek_frame(input.format.get(), -1, start, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    // The decoders still hold frames and references from before the seek; flushing keeps them out
    // of the next round and lets a drained decoder accept packets again.
    if (input.video)
        avcodec_flush_buffers(input.video.get());
    if (input.audio)
        avcodec_flush_buffers(input.audio.get());
    return true;
}
