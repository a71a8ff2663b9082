// One audio encoder of a writer's output: takes samples of any layout, format
// and rate, converts them, cuts them into the encoder's frame size and hands
// out packets. Timestamps count samples from 0.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
}

#include "media/ffmpeg/convert/SoundResampler.h"
#include "media/ffmpeg/output/EncoderCommon.h"

struct TAudioEncoderSettings {
    const AVCodec* codec = nullptr;
    int sampleRate = 48000;
    int channels = 2;
    int64_t bitrate = 128000;
    bool globalHeader = false;
    std::vector<TWriterOption> options;
};

class FFAudioEncoder {
public:
    FFAudioEncoder() = default;
    FFAudioEncoder(const FFAudioEncoder&) = delete;
    FFAudioEncoder& operator=(const FFAudioEncoder&) = delete;

    int Open(const TAudioEncoderSettings& settings, std::string& error);
    // Adds the samples and encodes every full frame they complete.
    int Encode(const AVFrame* samples, const TPacketSink& sink, std::string& error);
    // Adds that many samples of silence at the encoder's rate.
    int EncodeSilence(int count, const TPacketSink& sink, std::string& error);
    // Encodes the rest (padded where the encoder needs whole frames) and drains it.
    int Flush(const TPacketSink& sink, std::string& error);
    const AVCodecContext* Context() const { return context_.get(); }

private:
    int Configure(const TAudioEncoderSettings& settings, std::string& error);
    int Resample(const AVFrame* samples, std::string& error);
    // A frame for `count` samples in the encoder's layout, format and rate.
    AvFramePtr EncoderSamples(int count, std::string& error) const;
    int Queue(AVFrame& samples, int count, std::string& error);
    int EncodeFullFrames(bool final, const TPacketSink& sink, std::string& error);
    int SendFrame(int count, bool pad, const TPacketSink& sink, std::string& error);

    AvCodecContextPtr context_;
    SoundResampler resampler_;
    AvAudioFifoPtr fifo_;
    int frameSize_ = 1024;
    int64_t samplesSent_ = 0;
};

// Whether samples like these can be converted for an encoder of these settings
// (a channel count without a usual layout cannot be mixed down, for one);
// false with the reason.
bool AudioConvertible(const AVFrame* samples, const TAudioEncoderSettings& settings, std::string& error);
