/*
 * Moves frames from the selected sink to the writer and the preview, one per run of the program
 * thread's callback. ThreadProgramExecute reads and prepares a frame, DoWriterRender offers it to
 * the writer, and a refusal goes to the recovery ladder, which decides whether to reopen, start a
 * new file or report an error. Failed reads are counted apart from refusals and can end the
 * broadcast. Another thread can park the loop with HoldBetweenCycles and must let it go with
 * ReleaseHold.
 */
#include "runtime/ProgramPump.h"

#include <QString>

#include <chrono>
#include <cmath>
#include <thread>

#include "diagnostics/Utilitario.h"
#include "runtime/Abort.h"

namespace {

// Lower case by Unicode's rules, whatever the process's locale, so "CÂMERA"
// names the sink "câmera". A text that is no valid UTF-8 keeps its bytes and
// lowers only its ASCII letters.
std::string LowerUnicode(const std::string& text)
{
    const QString unicode = QString::fromStdString(text);
    // Bytes that are not valid UTF-8 turn into replacement characters, so the text does not
    // survive the way there and back.
    if (unicode.toStdString() != text)
        return LowerAscii(text);
    return unicode.toLower().toStdString();
}

std::string ThreadTag(const TVrThread& thread)
{
    return std::string(TVrThread::TypeName()) + " " + thread.Name();
}

// Says which sink was asked for and which there are, so that a misspelt name
// is seen at once rather than as a recording that never starts.
std::string MissingSinkLine(IMFDevice& input, const std::string& wanted)
{
    constexpr int kNamesShown = 20;
    int count = 0;
    input.CountInputs(kCategorySinks, count);
    std::string names;
    for (int i = 0; i < count && i < kNamesShown; ++i) {
        std::string name;
        input.GetInputName(kCategorySinks, i, name);
        names += (i ? ", '" : "'") + name + "'";
    }
    if (count > kNamesShown)
        names += ", ...";
    return "Sink '" + wanted + "' not found (matched as '" + LowerAscii(wanted) + "'); the sinks are: " +
           (names.empty() ? "none" : names);
}

int OneSecondOfFrames(const M_AV_PROPS& props)
{
    const double rate = props.vidProps.dblRate;
    // 29.97 gives 30. A rate outside 1 to 1000, or one that is not a number, gives 25, so the
    // count asked for is never zero or absurdly high.
    return rate >= 1 && rate <= 1000 ? static_cast<int>(std::ceil(rate)) : 25;
}

} // namespace

TProgramPump::TProgramPump(TMediaObjects& media, TBroadcast& broadcast, TWriterRecovery& recovery,
                           const TBroadcastParameters& params, const TPublisherSettings& settings, IClock& clock,
                           ILog& log, IMainWindow& window, IEndRequest& end)
    : media_(media), broadcast_(broadcast), recovery_(recovery), params_(params), settings_(settings),
      clock_(clock), log_(log), window_(window), end_(end)
{
    // The callback holds `this`, so the pump must outlive the thread's last cycle.
    ThreadProgram.SetOnExecute([this](TVrThread& thread) { ThreadProgramExecute(thread); });
}

// One cycle, in two guarded halves: the first gets a frame, the second delivers it or counts the
// failure. An error in the first half does not end the cycle. If it came before there was a frame,
// the second half treats it as a failed read; if it came after, the frame is still delivered.
void TProgramPump::ThreadProgramExecute(TVrThread& sender)
{
    if (end_.ShutDown())
        return;
    if (m_bCuttingFile) {
        // Tells HoldBetweenCycles that no frame is in hand. It is set again on each parked cycle,
        // with a short sleep so that the wait does not spin.
        m_bCutHeld = true;
        clock_.SleepMs(1);
        return;
    }

    int step = 0;
    IMFFramePtr frame;
    try {
        if (m_bInitReaderPPP) {
            // Cleared before the work, so a selection that throws is not repeated here until the
            // flag is set again.
            m_bInitReaderPPP = false;
            m_iCounterNoSignal = 0;
            log_.AddLog("Airlume Sink Init");
            const int index = FindSinkIndex();
            if (index < 0)
                log_.AddLog(MissingSinkLine(*media_.m_pLivePreviewP, params_.m_sSink));
            media_.m_pLivePreviewP->SelectInput(kCategorySinks, index, "");
        }
        // Comes before the read because both ways of reading below are given these properties.
        // Zero or less leaves the channel count alone.
        if (const int channels = settings_.m_iAudioForcedChannels; channels > 0) {
            broadcast_.ModifyAVProps([channels](M_AV_PROPS& p) {
                if (p.audProps.nChannels != channels)
                    p.audProps.nChannels = channels;
            });
        }
        IMFFramePtr read;
        const int wait = settings_.m_iReaderPreviewPParam;
        if (!settings_.m_bForceInterlace) {
            Query<IMFSource>(media_.m_pLivePreviewP)->ReadFrameAs(broadcast_.AVProps(), wait, read, "");
            if (read)
                media_.m_oFrameFactory->CopyFrame(read, 1, frame);
        } else {
            // Here the frame is read as it comes and copied, and the conversion to the broadcast's
            // properties is a step of its own, after the interlace mode has been set in them.
            Query<IMFSource>(media_.m_pLivePreviewP)->ReadFrame(wait, read, "");
            IMFFramePtr copy;
            if (read)
                media_.m_oFrameFactory->CopyFrame(read, 1, copy);
            broadcast_.ModifyAVProps([](M_AV_PROPS& p) { p.vidProps.eInterlace = kInterlaceDeinterlace; });
            if (copy)
                copy->ConvertFrame(broadcast_.AVProps(), frame, "");
        }
        if (!frame)
            return;  // no frame and no error: not a failure, the next cycle follows
        step = 0;
        M_FRAME_INFO info{};
        frame->GetFrameInfo(info);
        // Counts frames without signal in a row; one frame with signal starts it over.
        if (info.eFFlags & kFrameFlagNoSignal)
            ++m_iCounterNoSignal;
        else
            m_iCounterNoSignal = 0;
        step = 1;
    } catch (...) {
        log_.AddLogTask(CurrentErrorMessage() + " TPP0 - " + ThreadTag(sender) + " " + std::to_string(step));
    }

    try {
        if (frame) {
            step = 2;
            // The writer goes first. What it throws while taking the frame is caught inside, so
            // the preview still gets the frame and the read counters below are still cleared.
            DoWriterRender(frame);
            step = 3;
            if (window_.IsWindowShown() || broadcast_.m_bRestartingWriter) {
                step = 4;
                auto receiver = std::dynamic_pointer_cast<IMFReceiver>(media_.m_pPreviewProgram);
                step = 5;
                if (receiver)
                    receiver->PushFrame(frame, broadcast_.m_bRestartingWriter ? -1 : 0, "");
            }
            step = 6;
            m_iErrorPPPCounter = 0;
            m_iTPPErrorCounter = 0;
        } else {
            ++m_iNilFramesCounter;
            // Only a read that threw gets here. A hundred failures fill the counter and the next
            // one logs and resets it, so a round is 101 failures. The sixteenth round ends the
            // broadcast if m_bForceDelete is set: 1616 failures with no good frame between them.
            // Cycles that merely bring no frame neither add to the counts nor clear them.
            if (m_iErrorPPPCounter >= 100) {
                step = 8;
                log_.AddLogTask(" TPP100 - " + ThreadTag(sender));
                m_iErrorPPPCounter = 0;
                if (++m_iTPPErrorCounter > 15 && params_.m_bForceDelete) {
                    step = 9;
                    m_iTPPErrorCounter = 0;
                    end_.RequestEnd(EEndCause::DeadInput);
                    ThreadProgram.SetEnabled(false);
                    return;
                }
            } else {
                step = 7;
                ++m_iErrorPPPCounter;
                if (media_.m_pLivePreviewP && settings_.m_bUseSinkRestart) {
                    media_.m_pLivePreviewP->CloseInput();
                    // The index is looked up again, since a sink's place in the list may have
                    // changed.
                    media_.m_pLivePreviewP->SelectInput(kCategorySinks, FindSinkIndex(), "");
                }
            }
        }
    } catch (...) {
        log_.AddLogTask(CurrentErrorMessage() + " TPP1 - " + ThreadTag(sender) + " " + std::to_string(step));
    }

    // Times are in days, so this is five minutes. Cycles that return early do not get here.
    if (settings_.m_bMonitorarThread && clock_.Now() - m_dLastNotifyPPP > 5.0 / (24 * 60)) {
        log_.AddLogTask("TPPP - ACTV LIVE NOTIFY");
        m_dLastNotifyPPP = clock_.Now();
    }
    if (settings_.m_iThreadSleepInterval > 0)
        clock_.SleepMs(settings_.m_iThreadSleepInterval);
}

// Only the wanted name is lowered; the sinks' names are compared as they are reported. The first
// match wins, and -1 means there is none.
int TProgramPump::FindSinkIndex()
{
    int count = 0;
    media_.m_pLivePreviewP->CountInputs(kCategorySinks, count);
    const std::string wanted = LowerUnicode(params_.m_sSink);
    for (int i = 0; i < count; ++i) {
        std::string name;
        media_.m_pLivePreviewP->GetInputName(kCategorySinks, i, name);
        if (name == wanted)
            return i;
    }
    return -1;
}

// Offers one frame to the writer and acts on a refusal. Only a result other than M_OK counts as a
// refusal: an exception goes to the log and does not touch the ladder.
void TProgramPump::DoWriterRender(const IMFFramePtr& frame)
{
    using EAction = TRefusalDecision::EAction;
    int step = 1;
    IMFWriterPtr writer = broadcast_.CurrentWriter();
    // Once the end has begun the writer is being closed: refusals from now
    // on are no fault to react to.
    if (broadcast_.m_bRestartingWriter || broadcast_.Sealed() || !writer || !frame)
        return;
    try {
        if (writer->PushFrame(frame, settings_.m_iWriterPutParam, "") == M_OK) {
            // An output that takes a frame or two after each open and then
            // fails must not clear the counts that end its reopening: only a
            // second's worth of frames proves the output works.
            if (broadcast_.NoteFrameTaken(OneSecondOfFrames(broadcast_.AVProps())))
                recovery_.Ladder().NoteOutputProven();
            return;
        }
        // With the action None the frame is simply dropped and the writer stays open for the next
        // one.
        const TRefusalDecision decision = recovery_.Ladder().NoteRefusal();
        if (decision.action == EAction::RestartWriter) {
            step = 2;
            // Asked for again, as the broadcast may have let go of its writer since the push.
            if (broadcast_.CurrentWriter())
                broadcast_.CloseWriterProgram();
            step = 3;
            if (broadcast_.ReopenWriterProgram())
                log_.AddLogTask(" DWR - Streaming Restart Writer");
        } else if (decision.action != EAction::None) {
            // A new file and a reported error both start from a closed writer.
            step = 4;
            if (broadcast_.CurrentWriter())
                broadcast_.CloseWriterProgram();
            step = 5;
            if (decision.action == EAction::NewFile) {
                recovery_.ForceNewFile();
            } else {
                if (decision.newFilesExhausted)
                    log_.AddLogTask(" DWR - ForceNewFileError");
                step = 6;
                recovery_.OnErrorWriterProgram(false);
            }
        }
    } catch (...) {
        log_.AddLogTask(" DWR - DoWriterRender: (" + std::to_string(step) + ")" + CurrentErrorMessage());
    }
}

// Called from another thread, to keep the pump off the writer while a file is cut. It returns once
// a cycle has parked, when the thread is disabled, or after 200 ms, and does not say which. On the
// program thread itself it could only time out, since that thread gives the answer.
void TProgramPump::HoldBetweenCycles()
{
    // A cycle that was just parking can set this right after ReleaseHold cleared it, so an old
    // answer is wiped before the new request is made.
    m_bCutHeld = false;
    m_bCuttingFile = true;
    // A cycle that does not come to its end in time (a writer that will not
    // take its frame) is not waited for longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!m_bCutHeld && ThreadProgram.Enabled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TProgramPump::ReleaseHold()
{
    // The request is withdrawn before the answer is cleared; the other way round, a parked cycle
    // could easily set the answer again.
    m_bCuttingFile = false;
    m_bCutHeld = false;
}
