/*
 * Sets up an FFmpeg encoder and empties it of packets. A context comes from AllocEncoderContext,
 * takes the caller's options before it is opened, and is then drained into a sink after each frame
 * it is sent. Failures return a negative FFmpeg code with the reason in error.
 */
#include "media/ffmpeg/output/EncoderCommon.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include "diagnostics/SecretMask.h"

std::string LoggableOption(const TWriterOption& option)
{
    return option.name + "='" + (IsSecretOptionName(option.name) ? std::string("****") : option.value) + "'";
}

int ApplyCodecOptions(AVCodecContext* context, const std::vector<TWriterOption>& options, std::string& error)
{
    for (const auto& option : options) {
        // The child search reaches the encoder's private options behind the context. The first
        // failure ends the loop, and options set before it stay set.
        int ret = av_opt_set(context, option.name.c_str(), option.value.c_str(), AV_OPT_SEARCH_CHILDREN);
        if (ret == AVERROR_OPTION_NOT_FOUND) {
            error = std::string(context->codec->name) + " has no option '" + option.name + "'";
            return ret;
        }
        if (ret < 0) {
            error = std::string(context->codec->name) + " refused " + LoggableOption(option) + ": " +
                    AvErrorText(ret);
            return ret;
        }
    }
    return 0;
}

AvCodecContextPtr AllocEncoderContext(const AVCodec* codec, std::string& error)
{
    AvCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        error = std::string("out of memory for the ") + av_get_media_type_string(codec->type) + " encoder";
    return context;
}

int DrainEncoder(AVCodecContext* context, const TPacketSink& sink, std::string& error)
{
    for (;;) {
        AvPacketPtr packet = MakeAvPacket();
        if (!packet) {
            error = "out of memory for a packet";
            return AVERROR(ENOMEM);
        }
        int ret = avcodec_receive_packet(context, packet.get());
        // Neither code is a failure: the encoder wants another frame, or it is flushed and empty.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return 0;
        if (ret < 0) {
            error = std::string(context->codec->name) + " failed to encode: " + AvErrorText(ret);
            return ret;
        }
        // A sink's error goes back as it is, with error left untouched.
        ret = sink(std::move(packet));
        if (ret < 0)
            return ret;
    }
}
