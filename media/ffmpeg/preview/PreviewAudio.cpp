#include "media/ffmpeg/preview/PreviewAudio.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "media/MediaSdk.h"

#ifdef AIRLUME_HAVE_QT_MULTIMEDIA
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#endif

namespace {

constexpr double kMinGainDb = -30.0;
constexpr double kMaxGainDb = 0.0;
// The output pulls 20 ms at a time; it keeps about this much queued at the
// sound server, which with the queue's lead is what monitoring lags behind.
constexpr size_t kOutputPeriodFrames = 48000 * 20 / 1000;
constexpr int kOutputBufferMs = 150;

float Linear(double decibels)
{
    return float(std::pow(10.0, decibels / 20.0));
}

} // namespace

void MonitorQueue::Append(const float* interleaved, size_t frames)
{
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), interleaved, interleaved + frames * kChannels);
    size_t limit = kMaxFrames * kChannels;
    if (samples_.size() > limit)
        samples_.erase(samples_.begin(), samples_.begin() + (samples_.size() - limit));
}

size_t MonitorQueue::Take(float* interleaved, size_t frames)
{
    std::lock_guard lock(mutex_);
    return TakeLocked(interleaved, frames);
}

size_t MonitorQueue::TakeLocked(float* interleaved, size_t frames)
{
    size_t taken = std::min(frames, samples_.size() / kChannels);
    auto end = samples_.begin() + taken * kChannels;
    std::copy(samples_.begin(), end, interleaved);
    samples_.erase(samples_.begin(), end);
    return taken;
}

void MonitorQueue::TakeForOutput(float* interleaved, size_t frames)
{
    size_t taken = 0;
    {
        std::lock_guard lock(mutex_);
        if (!playing_ && samples_.size() / kChannels >= lead_)
            playing_ = true;
        if (playing_) {
            taken = TakeLocked(interleaved, frames);
            if (taken < frames) {
                playing_ = false;
                lead_ = std::min(lead_ + lead_ / 2, kMaxLeadFrames);
            }
        }
    }
    std::fill(interleaved + taken * kChannels, interleaved + frames * kChannels, 0.0f);
}

size_t MonitorQueue::Frames() const
{
    std::lock_guard lock(mutex_);
    return samples_.size() / kChannels;
}

size_t MonitorQueue::Lead() const
{
    std::lock_guard lock(mutex_);
    return lead_;
}

void MonitorQueue::Clear()
{
    std::lock_guard lock(mutex_);
    samples_.clear();
    playing_ = false;
    lead_ = kLeadFrames;
}

#ifdef AIRLUME_HAVE_QT_MULTIMEDIA

namespace {

// What the audio sink pulls from: the monitor queue, as float or 16-bit samples.
// A live source never ends and never has nothing: Qt's output takes a read of
// no bytes as the end of the sound and stops pulling for good, so whatever
// the queue lacks is given as silence.
class QueueDevice final : public QIODevice {
public:
    QueueDevice(MonitorQueue& queue, bool asInt16) : queue_(queue), asInt16_(asInt16) {}
    bool isSequential() const override { return true; }
    bool atEnd() const override { return false; }
    qint64 bytesAvailable() const override
    {
        return qint64(kOutputPeriodFrames * FrameBytes()) + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const size_t frames = size_t(maxSize) / FrameBytes();
        if (frames == 0)
            return 0;
        if (!asInt16_) {
            queue_.TakeForOutput(reinterpret_cast<float*>(data), frames);
        } else {
            scratch_.resize(frames * MonitorQueue::kChannels);
            queue_.TakeForOutput(scratch_.data(), frames);
            auto* out = reinterpret_cast<int16_t*>(data);
            for (size_t i = 0; i < scratch_.size(); ++i)
                out[i] = int16_t(std::lround(std::clamp(scratch_[i], -1.0f, 1.0f) * 32767.0f));
        }
        return qint64(frames * FrameBytes());
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    size_t FrameBytes() const
    {
        return MonitorQueue::kChannels * (asInt16_ ? sizeof(int16_t) : sizeof(float));
    }

    MonitorQueue& queue_;
    bool asInt16_;
    std::vector<float> scratch_;
};

} // namespace

struct PreviewAudio::Output {
    QAudioSink* sink = nullptr;  // owns the device as its child
};

void PreviewAudio::Start()
{
    if (output_)
        return;
    QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        if (!loggedUnavailable_)
            MediaLog("Preview: audio monitoring is not available (no audio output device)");
        loggedUnavailable_ = true;
        return;
    }
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(MonitorQueue::kChannels);
    format.setSampleFormat(QAudioFormat::Float);
    if (!device.isFormatSupported(format))
        format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        if (!loggedUnavailable_)
            MediaLog("Preview: audio monitoring is not available (the output takes no 48 kHz stereo)");
        loggedUnavailable_ = true;
        return;
    }
    auto* sink = new QAudioSink(device, format);
    sink->setBufferSize(format.bytesForDuration(kOutputBufferMs * 1000));
    auto* source = new QueueDevice(queue_, format.sampleFormat() == QAudioFormat::Int16);
    source->setParent(sink);
    // Unbuffered: the sink's reads come straight from the queue, not from a
    // copy taken earlier.
    source->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // Frames pushed while the stream connects are the first to be heard.
    queue_.Clear();
    playing_ = true;
    sink->start(source);
    if (sink->error() != QAudio::NoError || sink->state() == QAudio::StoppedState) {
        playing_ = false;
        queue_.Clear();
        if (!loggedUnavailable_)
            MediaLog("Preview: audio monitoring is not available (the audio output did not start)");
        loggedUnavailable_ = true;
        delete sink;
        return;
    }
    // A sound server that goes away stops the output; ticking the box again
    // starts a new one.
    QObject::connect(sink, &QAudioSink::stateChanged, sink, [sink](QAudio::State state) {
        if (state == QAudio::StoppedState && sink->error() != QAudio::NoError)
            MediaLog("Preview: audio monitoring stopped (the audio output failed)");
    });
    output_ = std::make_unique<Output>();
    output_->sink = sink;
}

void PreviewAudio::Stop()
{
    playing_ = false;
    if (!output_)
        return;
    output_->sink->stop();
    output_->sink->deleteLater();
    output_.reset();
    queue_.Clear();
}

PreviewAudio::~PreviewAudio()
{
    playing_ = false;
    // deleteLater: the sink lives on the UI thread, and this may run elsewhere.
    if (output_)
        output_->sink->deleteLater();
}

#else

struct PreviewAudio::Output {};

void PreviewAudio::Start()
{
    if (!loggedUnavailable_)
        MediaLog("Preview: audio monitoring is not available (built without Qt Multimedia)");
    loggedUnavailable_ = true;
}

void PreviewAudio::Stop()
{
    playing_ = false;
}

PreviewAudio::~PreviewAudio() = default;

#endif

PreviewAudio::PreviewAudio()
{
    for (auto& gain : gainDb_)
        gain = kMaxGainDb;
}

bool PreviewAudio::SetGainDb(int channel, double decibels)
{
    if (std::isnan(decibels) || channel < -1 || channel >= kMaxChannels)
        return false;
    double clamped = std::clamp(decibels, kMinGainDb, kMaxGainDb);
    if (channel == -1) {
        for (auto& gain : gainDb_)
            gain = clamped;
    } else {
        gainDb_[channel] = clamped;
    }
    return true;
}

double PreviewAudio::GainDb(int channel) const
{
    if (channel < 0 || channel >= kMaxChannels)
        return kMaxGainDb;
    return gainDb_[channel].load();
}

void PreviewAudio::Push(const AVFrame* audio)
{
    if (!playing_ || !audio || audio->nb_samples <= 0 || !audio->data[0])
        return;
    int channels = audio->ch_layout.nb_channels;
    bool planar = audio->format == AV_SAMPLE_FMT_FLTP;
    if (channels <= 0 || (!planar && audio->format != AV_SAMPLE_FMT_FLT))
        return;
    if (planar && channels > 1 && !audio->data[1])
        return;
    // A mono source goes to both speakers; beyond two channels the first two are heard.
    const float gain[2] = {Linear(gainDb_[0]), Linear(gainDb_[1])};
    size_t frames = size_t(audio->nb_samples);
    std::vector<float> stereo(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            int source = std::min(c, channels - 1);
            float v = planar ? reinterpret_cast<const float*>(audio->data[source])[i]
                             : reinterpret_cast<const float*>(audio->data[0])[i * channels + source];
            stereo[i * 2 + c] = v * gain[c];
        }
    }
    queue_.Append(stereo.data(), frames);
}
