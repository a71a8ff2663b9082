/*
 * Sends encoded packets to one stream or recording folder from a thread of its own, and keeps
 * trying when that destination fails. The encoder side calls Offer, which queues packets only
 * while a connection or file is open; Run connects, waits for the stream layout, writes the
 * header, then pops and sends until the output is finished. Each connection or file begins at a
 * keyframe with its time moved to 0, and a recording can be cut into a new file at a keyframe. The
 * muxers and time origins are used by the sender thread, while mutex_ guards what other threads
 * share with it, such as the layout, the cut tickets and the finishing flag. Finish asks for the
 * end and Join waits for it.
 */
#include "media/ffmpeg/output/Destination.h"

#include <dirent.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
}

#include "media/MediaSdk.h"
#include "media/ffmpeg/common/AvError.h"
#include "media/ffmpeg/output/Outages.h"

namespace {

using Clock = FFDestination::Clock;

// Counted from the start of a try, so a try that itself takes longer than this is followed by the
// next at once.
constexpr std::chrono::milliseconds kRetryPeriod{1000};
constexpr std::chrono::milliseconds kSenderWait{250};
// Limits streams only; a recording gets no deadline for writing out its backlog.
constexpr std::chrono::milliseconds kCloseBudget{1500};
constexpr std::chrono::milliseconds kNetworkBacklog{2000};
constexpr std::chrono::milliseconds kFileBacklog{20000};
// A cut file whose sound never comes (a program without sound) is finished after this.
constexpr std::chrono::milliseconds kSoundCatchUp{1000};
constexpr int kRemindEvery = 30;  // failed tries between two log lines

std::string Seconds(Clock::duration d)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(d).count());
    return text;
}

std::string LocalTime(const char* format)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// A lone "/" is kept, since an empty string would no longer name the root.
std::string WithoutTrailingSlash(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// The extension a recording of the container gets.
std::string ExtensionOf(const AVOutputFormat* format)
{
    // MP4, MOV and AVI take the format's own name; others take the first extension listed, so
    // mpegts with "ts,m2t,..." gives ".ts". A format that lists none falls back to its name.
    const std::string name = format->name;
    if (name == "mp4" || name == "mov" || name == "avi")
        return "." + name;
    if (format->extensions && *format->extensions) {
        const std::string first = format->extensions;
        return "." + first.substr(0, first.find(','));
    }
    return "." + name;
}

// Checks the shape only, four, two and two digits joined by underscores, not whether the day
// exists. It has to match the folder name NewRecordingPath builds.
bool IsDayFolderName(const char* name)
{
    if (std::strlen(name) != 10 || name[4] != '_' || name[7] != '_')
        return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// What recordings of earlier runs, killed before they held anything playable,
// left in the day folders of a folder this process records into: once a
// process, at its first recording there.
void SweepDayFoldersOnce(const std::string& folder)
{
    static std::mutex mutex;
    static std::set<std::string> swept;
    {
        // The lock covers only the set, so a slow disk holds up no other recording. The folder is
        // marked before it is read, so one that cannot be opened is not tried again.
        std::lock_guard lock(mutex);
        if (!swept.insert(folder).second)
            return;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    // Names are gathered first and the directory closed before anything is removed.
    std::vector<std::string> days;
    while (dirent* entry = readdir(dir))
        if (IsDayFolderName(entry->d_name))
            days.push_back(folder + "/" + entry->d_name);
    closedir(dir);
    for (const std::string& day : days)
        RemoveAbandonedRecordings(day);
}

} // namespace

FFDestination::FFDestination(TDestinationSettings settings, TOutputPlan plan, THooks hooks)
    : settings_(std::move(settings)),
      plan_(std::move(plan)),
      hooks_(std::move(hooks)),
      queue_(settings_.stream ? kNetworkBacklog : kFileBacklog, &queueDropped_)
{
    queue_.Close();  // until it is connected
}

FFDestination::~FFDestination()
{
    // Destroying a std::thread that is still joinable ends the process, so an owner that skipped
    // Finish and Join gets both here.
    if (thread_.joinable()) {
        Finish(Clock::now());
        Join();
    }
}

void FFDestination::Start()
{
    thread_ = std::thread(&FFDestination::Run, this);
}

// Returns at the first try's end, whether it worked or not, or at the deadline; it does not tell
// which.
void FFDestination::WaitFirstTry(Clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [this] { return firstTryDone_; });
}

// StartOutput takes its own reference to the layout, so a later one applies from the next
// connection or file, not to the one being written.
void FFDestination::SetLayout(std::shared_ptr<const TStreamLayout> layout)
{
    std::lock_guard lock(mutex_);
    layout_ = std::move(layout);
    changed_.notify_all();
}

// Runs on the caller's thread and never waits for the network or disk itself. Without a connection
// packets are dropped, and only pictures are counted as missed.
void FFDestination::Offer(const AVPacket& packet, bool video, AVRational timeBase)
{
    if (!accepting_) {
        if (video)
            ++missed_;
        return;
    }
    AvPacketPtr copy(av_packet_clone(&packet));
    if (!copy) {
        if (video)
            ++missed_;
        return;
    }
    TQueuedPacket item;
    // The decoding time in seconds puts both streams on one scale: 180000 in units of 1/90000 is
    // 2.0. A packet without one counts as 0.
    item.seconds = copy->dts == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(copy->dts) * av_q2d(timeBase);
    item.packet = std::move(copy);
    item.stream = video ? 0 : 1;
    item.timeBase = timeBase;
    item.video = video;
    queue_.Push(std::move(item));
}

bool FFDestination::Finishing() const
{
    std::lock_guard lock(mutex_);
    return finishing_;
}

std::string FFDestination::Where() const
{
    return settings_.stream ? LoggableDestination(settings_.target) : WithoutTrailingSlash(settings_.target);
}

std::string FFDestination::NewRecordingPath() const
{
    const std::string day = WithoutTrailingSlash(settings_.target) + "/" + LocalTime("%Y_%m_%d");
    return day + "/" + LocalTime("%Y_%m_%d_%H_%M_%S") + ExtensionOf(plan_.target.format);
}

// muxer_ and headerWritten_ tell how far the output has come: no muxer means connect, no header
// means wait for the layout, both mean send. Lose clears them, which leads the loop back to
// connecting.
void FFDestination::Run()
{
    for (;;) {
        if (!muxer_) {
            if (Finishing())
                break;
            if (!Connect()) {
                WaitRetry();
                continue;
            }
        }
        if (!headerWritten_) {
            if (!WaitLayout())
                break;
            std::string error;
            if (!StartOutput(*muxer_, error)) {
                Lose(error);
                continue;
            }
            headerWritten_ = true;
        }
        // Finish closes the queue but what it already holds is still sent, so the end of the
        // programme is not cut off.
        if (Finishing() && queue_.Drained())
            break;
        TQueuedPacket item = queue_.Pop(kSenderWait);
        NoteDrops();
        if (!item) {
            if (previous_ && Clock::now() - previousSince_ > kSoundCatchUp)
                FinishPrevious();
            continue;
        }
        std::string error;
        if (!Send(item, error))
            Lose(error);
    }
    FinishOutput();
}

bool FFDestination::Connect()
{
    TOutputTarget target = plan_.target;
    if (!settings_.stream) {
        const std::string folder = WithoutTrailingSlash(settings_.target);
        target.url = NewRecordingPath();
        std::error_code ignored;  // a folder that cannot be made is named by the open that fails
        std::filesystem::create_directories(target.url.substr(0, target.url.rfind('/')), ignored);
        SweepDayFoldersOnce(folder);
    }
    // Set before the open, so the time a slow open takes counts towards the retry period.
    nextTry_ = Clock::now() + kRetryPeriod;
    auto muxer = std::make_unique<FFMuxer>(guard_);
    std::string error;
    const bool opened = muxer->Open(target, plan_.muxerOptions, error) >= 0;
    if (opened) {
        muxer_ = std::move(muxer);
        headerWritten_ = false;
        joined_ = false;
        // Sound kept from an earlier connection must not be offered to this one's first keyframe.
        recentSound_.Clear();
        std::lock_guard lock(mutex_);
        // Finish sets finishing_ and closes the queue under the same lock, so a connection that
        // succeeds during the close cannot reopen the queue.
        if (!finishing_) {
            queue_.Reopen();
            accepting_ = true;
        }
        file_ = settings_.stream ? std::string() : muxer_->Destination();
    }
    if (opened)
        NoteUp();
    else
        NoteDown(error);
    {
        // Signalled after NoteUp or NoteDown, so whoever WaitFirstTry releases finds the state and
        // the error already set.
        std::lock_guard lock(mutex_);
        firstTryDone_ = true;
        changed_.notify_all();
    }
    // Video is dropped until a keyframe arrives. It is requested only once Offer accepts packets,
    // otherwise it could pass by unseen.
    if (opened)
        hooks_.wantKeyframe();
    return opened;
}

// Waits without a time limit, since encoders may take long to produce a first picture. False means
// the output was finished before any layout came, so no header is written.
bool FFDestination::WaitLayout()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return layout_ || finishing_; });
    return layout_ != nullptr;
}

// Picture is added first and sound second, which gives the stream indexes 0 and 1 that WriteTo
// uses. Rotate calls this for the new file while muxer_ is still the old one, hence the muxer
// parameter.
bool FFDestination::StartOutput(FFMuxer& muxer, std::string& error)
{
    {
        std::lock_guard lock(mutex_);
        streams_ = layout_;
    }
    const TStreamLayout& layout = *streams_;
    if (muxer.AddStream(layout.video.get(), layout.videoTimeBase, layout.frameRate, error) < 0)
        return false;
    if (layout.audio && muxer.AddStream(layout.audio.get(), layout.audioTimeBase, {}, error) < 0)
        return false;
    if (muxer.WriteHeader(error) < 0)
        return false;
    // A filter left from the previous output is dropped: it holds that output's headers.
    inBand_.reset();
    if (layout.globalHeader && !(plan_.target.format->flags & AVFMT_GLOBALHEADER)) {
        // The encoders give their headers once, apart; this container wants
        // them in the stream, before every keyframe, so a receiver can join.
        AVBSFContext* bsf = nullptr;
        const AVBitStreamFilter* filter = av_bsf_get_by_name("dump_extra");
        int ret = filter ? av_bsf_alloc(filter, &bsf) : AVERROR_BSF_NOT_FOUND;
        AvBsfContextPtr owned(bsf);
        if (ret >= 0)
            ret = avcodec_parameters_copy(owned->par_in, layout.video.get());
        // av_bsf_init reads par_in and time_base_in, so both are filled in first.
        if (ret >= 0) {
            owned->time_base_in = layout.videoTimeBase;
            ret = av_bsf_init(owned.get());
        }
        if (ret < 0) {
            error = "cannot put the video headers into the " + std::string(plan_.target.format->name) +
                    " stream to " + Where() + ": " + AvErrorText(ret);
            return false;
        }
        inBand_ = std::move(owned);
    }
    return true;
}

// False means the output is lost and Run must call Lose; a packet dropped on purpose returns true.
bool FFDestination::Send(TQueuedPacket& item, std::string& error)
{
    if (!item.video)
        return SendSound(item, error);
    bool begins = false;
    if (!joined_) {
        // A connection or file begins at a keyframe, and its time at 0 there.
        if (!item.Keyframe()) {
            ++joinDropped_;
            return true;
        }
        joined_ = true;
        begins = true;
        originVideo_ = item.packet->pts;
        if (cutWanted_.exchange(false))
            EndCut("");  // what was asked: a file that begins here
    } else if (item.Keyframe() && cutWanted_.exchange(false)) {
        // Only a keyframe takes up the request; other pictures leave it pending. If Rotate fails,
        // this keyframe simply continues the current file.
        begins = Rotate(item);
    }
    if (!WriteTo(*muxer_, item, originVideo_, error))
        return false;
    // The first picture goes out before the sound kept for its moment.
    return !begins || SendEarlierSound(error);
}

void FFDestination::RememberSound(const TQueuedPacket& item)
{
    recentSound_.Remember(*item.packet, item.timeBase);
}

// The video encoder looks ahead, so the sound of a keyframe's moment came
// out of the encoders before the keyframe: a connection or file that begins
// there takes it from the sound kept.
bool FFDestination::SendEarlierSound(std::string& error)
{
    const AVRational soundBase = recentSound_.TimeBase();
    // With the first picture at 2 s, sound in units of 1/48000 and a padding of 1024, origin is
    // 96000 and packets from 94976 on are taken; WriteTo turns that first one into -1024.
    const int64_t origin = av_rescale_q(originVideo_, streams_->videoTimeBase, soundBase);
    const int64_t leadIn = streams_->audio ? streams_->audio->initial_padding : 0;
    for (const AvPacketPtr& kept : recentSound_.Packets()) {
        if (kept->pts < origin - leadIn)
            continue;
        TQueuedPacket item;
        // WriteTo changes the times in place, so it gets a clone and the kept packet stays usable
        // for another cut.
        item.packet.reset(av_packet_clone(kept.get()));
        if (!item.packet)
            continue;
        item.timeBase = soundBase;
        item.stream = 1;
        if (!WriteTo(*muxer_, item, originVideo_, error))
            return false;
    }
    return true;
}

// Sound runs ahead of the picture it goes with by the encoder's delay: a
// packet that begins before the connection's or the file's first picture is
// the encoder's lead-in there, as at the start of any output; one that begins
// before a cut also belongs to the file before it.
bool FFDestination::SendSound(TQueuedPacket& item, std::string& error)
{
    // Remembered even before the first keyframe, because SendEarlierSound looks here once that
    // keyframe comes.
    RememberSound(item);
    if (!joined_)
        return true;
    const AVRational videoBase = streams_->videoTimeBase;
    const int64_t origin = av_rescale_q(originVideo_, videoBase, item.timeBase);
    const int64_t leadIn = streams_->audio ? streams_->audio->initial_padding : 0;
    const int64_t pts = item.packet->pts;
    // With origin 96000 and a lead-in of 1024, sound at 94000 goes to the old file only, 95000
    // goes to both, and 96000 closes the old file and goes to the new one.
    if (previous_ && pts != AV_NOPTS_VALUE && pts < origin) {
        TQueuedPacket tail;
        if (pts >= origin - leadIn) {
            // Cloned before the old file's write, which shifts the packet by that file's origin
            // and may consume it.
            tail.packet.reset(av_packet_clone(item.packet.get()));
            tail.timeBase = item.timeBase;
        }
        std::string ignored;  // the file before the cut is on its way out
        if (!WriteTo(*previous_, item, previousOrigin_, ignored))
            FinishPrevious();
        if (!tail.packet)
            return true;
        item = std::move(tail);
    } else if (previous_) {
        FinishPrevious();
    }
    if (item.packet->pts != AV_NOPTS_VALUE && item.packet->pts < origin - leadIn)
        return true;
    return WriteTo(*muxer_, item, originVideo_, error);
}

// Moves the packet's times so that originVideo becomes 0, then writes it. As it changes the packet
// itself, the same packet must not pass through twice.
bool FFDestination::WriteTo(FFMuxer& muxer, TQueuedPacket& item, int64_t originVideo, std::string& error)
{
    AVPacket* packet = item.packet.get();
    const int64_t shift = av_rescale_q(originVideo, streams_->videoTimeBase, item.timeBase);
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts -= shift;
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts -= shift;
    if (item.video && inBand_) {
        // The filter gives back one packet for each it takes, so the same packet object serves as
        // input and output.
        int ret = av_bsf_send_packet(inBand_.get(), packet);
        if (ret >= 0)
            ret = av_bsf_receive_packet(inBand_.get(), packet);
        if (ret < 0) {
            error = "cannot put the video headers into the stream to " + Where() + ": " + AvErrorText(ret);
            return false;
        }
    }
    const bool named = muxer.Named();
    if (muxer.WritePacket(packet, item.video ? 0 : 1, item.timeBase, error) < 0)
        return false;
    if (item.video)
        ++framesOut_;
    // Only the current file may set the shown name; a late write to the file before a cut must not
    // bring its name back.
    if (!named && muxer.Named() && &muxer == muxer_.get()) {
        // The recording has its name now: the one asked for, or the next free one.
        std::lock_guard lock(mutex_);
        file_ = muxer.Destination();
    }
    return true;
}

// The new file is opened and its header written before the old one is let go, so a full disk or
// missing folder leaves the running recording as it was.
bool FFDestination::Rotate(const TQueuedPacket& keyframe)
{
    TOutputTarget target = plan_.target;
    target.url = NewRecordingPath();
    std::error_code ignored;
    std::filesystem::create_directories(target.url.substr(0, target.url.rfind('/')), ignored);
    auto next = std::make_unique<FFMuxer>(guard_);
    std::string error;
    if (next->Open(target, plan_.muxerOptions, error) < 0 || !StartOutput(*next, error)) {
        MediaLog("Writer: no new file in " + Where() + ": " + error + "; " + muxer_->Destination() + " goes on");
        EndCut(error);
        return false;
    }
    // There is room for one outgoing file, so one still waiting for its sound after an earlier cut
    // is finished now.
    FinishPrevious();
    previous_ = std::move(muxer_);
    // The old origin is kept because sound still due to the old file has to be shifted by it, not
    // by the new keyframe's time.
    previousOrigin_ = originVideo_;
    previousSince_ = Clock::now();
    muxer_ = std::move(next);
    originVideo_ = keyframe.packet->pts;
    // Without a sound stream nothing more can arrive for the old file.
    if (!streams_->audio)
        FinishPrevious();
    {
        std::lock_guard lock(mutex_);
        file_ = muxer_->Destination();
    }
    // Comes after file_ is set, so a caller released from WaitCut reads the new file's name from
    // Shown.
    EndCut("");
    return true;
}

void FFDestination::FinishPrevious()
{
    if (!previous_)
        return;
    std::string error;
    if (previous_->Finish(error) < 0)
        MediaLog("Writer: " + error);
    previous_.reset();
}

// Offer is stopped before the queue is cleared. The queued packets go too, since the next
// connection has to begin at a keyframe anyway.
void FFDestination::Lose(const std::string& cause)
{
    accepting_ = false;
    queue_.Close();
    queue_.Clear();
    FinishPrevious();
    if (muxer_ && !settings_.stream) {
        // What the file holds stays playable; its end is written if it can be.
        std::string ignored;
        if (headerWritten_)
            muxer_->Finish(ignored);
    }
    muxer_.reset();
    headerWritten_ = false;
    inBand_.reset();
    EndCut(cause);
    if (Finishing()) {
        // The close's own deadline cut it short: nothing to mend.
        state_ = EState::Closed;
        return;
    }
    NoteDown(cause);
    // The first try after a loss comes at once; Connect then spaces the following ones.
    nextTry_ = Clock::now();
}

void FFDestination::FinishOutput()
{
    accepting_ = false;
    FinishPrevious();
    if (muxer_ && headerWritten_) {
        std::string error;
        if (muxer_->Finish(error) < 0)
            MediaLog("Writer: " + error);
    }
    muxer_.reset();
    headerWritten_ = false;
    EndCut("the output was closed");
    state_ = EState::Closed;
}

void FFDestination::NoteUp()
{
    state_ = EState::Open;
    down_ = false;
    // The outage began when the destination was lost, perhaps under an
    // earlier writer: a restart does not shorten it.
    if (const auto lost = NoteDestinationBack(settings_.key, Clock::now())) {
        ++reconnects_;
        MediaLog("Writer: " + Where() + " is back after " + Seconds(*lost) + " s");
    }
}

// Only the first failure of an outage is logged at once, then every 30th further one, which is
// about every half minute when tries fail quickly.
void FFDestination::NoteDown(const std::string& cause)
{
    state_ = EState::Down;
    {
        std::lock_guard lock(mutex_);
        error_ = cause;
    }
    const auto now = Clock::now();
    if (!down_) {
        down_ = true;
        downSince_ = NoteDestinationLost(settings_.key, now);
        failedTries_ = 0;
        MediaLog("Writer: " + cause + (settings_.stream ? "; reconnecting every second, " : "; tried again every second, ") +
                 hooks_.othersGoingOn());
    } else if (++failedTries_ % kRemindEvery == 0) {
        MediaLog("Writer: still down after " + Seconds(now - downSince_) + " s: " + cause);
    }
}

void FFDestination::NoteDrops()
{
    // The counter only grows, so the line reports the difference: 120 dropped with 100 already
    // logged gives 20.
    const int64_t dropped = queueDropped_.load();
    if (dropped == dropsLogged_)
        return;
    MediaLog("Writer: sending to " + Where() + " fell behind; " + std::to_string(dropped - dropsLogged_) +
             " encoded pictures dropped to keep up");
    dropsLogged_ = dropped;
}

void FFDestination::WaitRetry()
{
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, nextTry_, [this] { return finishing_; });
}

// Returns a ticket for WaitCut, or 0 when there is nothing to cut: a stream, an output that is not
// open, or a file without a layout yet. A keyframe is requested because a cut waits for one.
uint64_t FFDestination::AskCut()
{
    if (settings_.stream || state_ != EState::Open)
        return 0;
    uint64_t ticket;
    {
        std::lock_guard lock(mutex_);
        if (!layout_)
            return 0;  // no picture yet: the file has not begun
        ticket = ++cutsAsked_;
    }
    cutWanted_ = true;
    hooks_.wantKeyframe();
    return ticket;
}

// False means the deadline passed. True means the cut was dealt with: an empty refusal for a new
// file, otherwise the reason there is none.
bool FFDestination::WaitCut(uint64_t ticket, Clock::time_point deadline, std::string& refusal)
{
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return cutsDone_ >= ticket; }))
        return false;
    refusal = cutRefusal_;
    return true;
}

void FFDestination::EndCut(const std::string& refusal)
{
    std::lock_guard lock(mutex_);
    // With no cut pending the last answer is left alone, so a later loss does not overwrite it.
    // One keyframe answers all tickets asked so far: with 3 and 4 open, both are done.
    if (cutsDone_ == cutsAsked_)
        return;
    cutsDone_ = cutsAsked_;
    cutRefusal_ = refusal;
    cutWanted_ = false;
    changed_.notify_all();
}

// Only asks for the end and returns. The limit for a stream runs from closeStarted rather than
// from this call, so time already spent closing other things counts.
void FFDestination::Finish(Clock::time_point closeStarted)
{
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
        queue_.Close();
        changed_.notify_all();
    }
    if (settings_.stream)
        guard_.StopAt(closeStarted + kCloseBudget);
}

void FFDestination::Join()
{
    if (thread_.joinable())
        thread_.join();
}

std::string FFDestination::Shown() const
{
    if (settings_.stream)
        return settings_.shown;
    // Until a first file is open there is no name to show but the configured one; after a loss the
    // last file's name stays.
    std::lock_guard lock(mutex_);
    return file_.empty() ? settings_.shown : file_;
}

std::string FFDestination::Error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

TDestinationFigures FFDestination::Figures() const
{
    TDestinationFigures f;
    f.name = settings_.shown;
    switch (state_.load()) {
    case EState::Open: f.state = kDestinationOpen; break;
    case EState::Starting: f.state = kDestinationReconnecting; break;
    // Both kinds are retried, but a recording that cannot be written is reported as failed rather
    // than reconnecting.
    case EState::Down: f.state = settings_.stream ? kDestinationReconnecting : kDestinationFailed; break;
    case EState::Closed: f.state = kDestinationClosed; break;
    }
    f.framesOut = framesOut_;
    // Adds pictures offered while nothing was connected, those the full queue dropped, and those
    // passed over while waiting for a keyframe.
    f.drops = missed_ + queueDropped_ + joinDropped_;
    f.reconnects = reconnects_;
    f.error = Error();
    return f;
}
