// Ownership of FFmpeg objects by type: each alias frees its object with the
// call FFmpeg asks for, so a function that returns one hands over ownership
// and one that takes one by value or rvalue takes it. Nothing else in the
// engine calls an av_*_free, except where a C API hands an object back.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace avptr {

struct FrameFree {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct CodecContextFree {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct CodecParametersFree {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
struct BsfFree {
    void operator()(AVBSFContext* p) const { av_bsf_free(&p); }
};
struct InputContextClose {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct OutputContextFree {
    void operator()(AVFormatContext* p) const { avformat_free_context(p); }
};
struct FilterGraphFree {
    void operator()(AVFilterGraph* p) const { avfilter_graph_free(&p); }
};
struct SwsFree {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};
struct SwrFree {
    void operator()(SwrContext* p) const { swr_free(&p); }
};
struct AudioFifoFree {
    void operator()(AVAudioFifo* p) const { av_audio_fifo_free(p); }
};
struct BufferUnref {
    void operator()(AVBufferRef* p) const { av_buffer_unref(&p); }
};
struct DictionaryFree {
    void operator()(AVDictionary* p) const { av_dict_free(&p); }
};
// Custom I/O: the buffer goes with the context, as FFmpeg may have replaced
// the one it was given.
struct IoContextFree {
    void operator()(AVIOContext* p) const
    {
        av_freep(&p->buffer);
        avio_context_free(&p);
    }
};

} // namespace avptr

using AvFramePtr = std::unique_ptr<AVFrame, avptr::FrameFree>;
using AvPacketPtr = std::unique_ptr<AVPacket, avptr::PacketFree>;
using AvCodecContextPtr = std::unique_ptr<AVCodecContext, avptr::CodecContextFree>;
using AvCodecParametersPtr = std::unique_ptr<AVCodecParameters, avptr::CodecParametersFree>;
using AvBsfContextPtr = std::unique_ptr<AVBSFContext, avptr::BsfFree>;
using AvInputContextPtr = std::unique_ptr<AVFormatContext, avptr::InputContextClose>;
using AvOutputContextPtr = std::unique_ptr<AVFormatContext, avptr::OutputContextFree>;
using AvFilterGraphPtr = std::unique_ptr<AVFilterGraph, avptr::FilterGraphFree>;
using SwsContextPtr = std::unique_ptr<SwsContext, avptr::SwsFree>;
using SwrContextPtr = std::unique_ptr<SwrContext, avptr::SwrFree>;
using AvAudioFifoPtr = std::unique_ptr<AVAudioFifo, avptr::AudioFifoFree>;
using AvBufferPtr = std::unique_ptr<AVBufferRef, avptr::BufferUnref>;
using AvDictionaryPtr = std::unique_ptr<AVDictionary, avptr::DictionaryFree>;
using AvIoContextPtr = std::unique_ptr<AVIOContext, avptr::IoContextFree>;

// Fresh objects; null when out of memory.
inline AvFramePtr MakeAvFrame()
{
    return AvFramePtr(av_frame_alloc());
}
inline AvPacketPtr MakeAvPacket()
{
    return AvPacketPtr(av_packet_alloc());
}
// A new reference to the same buffers; null when out of memory or `source` is null.
inline AvFramePtr RefAvFrame(const AVFrame* source)
{
    return source ? AvFramePtr(av_frame_clone(source)) : AvFramePtr();
}
