/*
 * Turns the writer's running picture count into sent and dropped figures for each output of a tee
 * destination. An output's `since` marks where its present stretch began; a loss or a return books
 * the stretch behind it and moves the mark, and Figures adds the stretch still running. Reset lays
 * out the list, and NewSession must come before Written can bring a lost output back.
 */
#include "media/ffmpeg/output/TeeOutputs.h"

#include <cstdio>

#include "diagnostics/DestinationText.h"
#include "media/MediaSdk.h"
#include "diagnostics/SecretMask.h"

namespace {

std::string Seconds(std::chrono::steady_clock::duration d)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(d).count());
    return text;
}

} // namespace

void TTeeOutputs::Reset(const std::string& destination, bool tee)
{
    std::lock_guard lock(mutex_);
    outputs_.clear();
    sessionWritten_ = false;
    if (!tee)
        return;
    for (const std::string& output : SplitTeeOutputs(destination)) {
        TOutput o;
        // Masked before it is stored, because the name goes into log lines and figures.
        o.name = MaskStreamSecrets(output);
        outputs_.push_back(o);
    }
}

void TTeeOutputs::NewSession()
{
    std::lock_guard lock(mutex_);
    sessionWritten_ = false;
    for (TOutput& o : outputs_)
        o.lostThisSession = false;
}

void TTeeOutputs::Written(int64_t written)
{
    std::lock_guard lock(mutex_);
    // Only a session's first write can bring outputs back; later calls end here.
    if (sessionWritten_)
        return;
    sessionWritten_ = true;
    for (size_t i = 0; i < outputs_.size(); ++i) {
        TOutput& o = outputs_[i];
        if (!o.lost || o.lostThisSession)
            continue;
        o.lost = false;
        // An output lost at 100 and back at 160 books 60 dropped pictures, and its new stretch
        // starts at 160.
        o.dropped += written - o.since;
        o.since = written;
        ++o.reconnects;
        MediaLog("Writer: tee output " + std::to_string(i + 1) + " (" + o.name + ") is back after " +
                 Seconds(std::chrono::steady_clock::now() - o.lostAt) + " s");
    }
}

void TTeeOutputs::Lost(int output, const std::string& reason, int64_t written)
{
    std::lock_guard lock(mutex_);
    if (output < 0 || static_cast<size_t>(output) >= outputs_.size())
        return;
    TOutput& o = outputs_[output];
    // Set even for an output already lost, so that this session's first write does not declare it
    // back.
    o.lostThisSession = true;
    // A second report must not book the stretch again or move lostAt.
    if (o.lost)
        return;
    o.lost = true;
    o.error = reason;
    o.sent += written - o.since;
    o.since = written;
    o.lostAt = std::chrono::steady_clock::now();
    MediaLog("Writer: tee output " + std::to_string(output + 1) + " (" + o.name + ") failed: " + reason +
             "; FFmpeg's tee muxer goes on without it until the output is opened again (destinations joined "
             "by '|' without format='tee' reconnect on their own)");
}

size_t TTeeOutputs::Count() const
{
    std::lock_guard lock(mutex_);
    return outputs_.size();
}

std::vector<TDestinationFigures> TTeeOutputs::Figures(const std::string& writerState, int64_t written) const
{
    std::lock_guard lock(mutex_);
    std::vector<TDestinationFigures> figures;
    for (const TOutput& o : outputs_) {
        TDestinationFigures f;
        f.name = o.name;
        f.error = o.error;
        f.reconnects = o.reconnects;
        // With 100 sent before a loss and a return at 160, a count of 200 gives 100 + 40 sent and
        // 60 dropped, together 200.
        f.framesOut = o.sent + (o.lost ? 0 : written - o.since);
        f.drops = o.dropped + (o.lost ? written - o.since : 0);
        // While the writer itself is not open, its state stands for every output.
        if (writerState != "open")
            f.state = writerState == "reconnecting" ? kDestinationReconnecting
                      : writerState == "failed"    ? kDestinationFailed
                                                   : kDestinationClosed;
        else
            f.state = o.lost ? kDestinationFailed : kDestinationOpen;
        figures.push_back(f);
    }
    return figures;
}
