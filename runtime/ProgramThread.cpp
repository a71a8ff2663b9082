// The frame pump: live input -> frame factory -> current writer (and preview).
#include <cmath>
#include <QString>

#include "app/TfrmAirlume.h"
#include "diagnostics/Utilitario.h"
#include "runtime/Abort.h"

namespace {

// Lower case by Unicode's rules, whatever the process's locale, so "CÂMERA"
// names the sink "câmera". A text that is no valid UTF-8 keeps its bytes and
// lowers only its ASCII letters.
std::string LowerUnicode(const std::string& text)
{
    const QString unicode = QString::fromStdString(text);
    // Qt decodes invalid UTF-8 to replacement characters, so such a text comes back changed and is
    // lowered byte by byte instead.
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

// Fractions round up, so 29.97 asks for 30 frames. A rate outside 1 to 1000, NaN included, fails
// the test and counts as 25.
int OneSecondOfFrames(const M_AV_PROPS& props)
{
    const double rate = props.vidProps.dblRate;
    return rate >= 1 && rate <= 1000 ? static_cast<int>(std::ceil(rate)) : 25;
}

} // namespace

void TfrmAirlume::ThreadProgramExecute(TVrThread& sender)
{
    if (m_bShutDown)
        return;
    // A held cycle ends before the input is read, so the flag tells the UI thread that no frame is
    // in hand; the 1 ms sleep keeps the hold from spinning.
    if (m_bCuttingFile) {
        m_bCutHeld = true;
        Clock().SleepMs(1);
        return;
    }

    int step = 0;
    IMFFramePtr frame;
    try {
        if (m_bInitReaderPPP) {
            // Cleared before the work, so a request raised during the selection is served by the
            // next cycle instead of being lost.
            m_bInitReaderPPP = false;
            // The status thread asks again while this count is above 50; from zero, the newly
            // selected sink gets another 51 flagged frames first.
            m_iCounterNoSignal = 0;
            AddLog("Airlume Sink Init");
            const int index = FindSinkIndex();
            if (index < 0)
                AddLog(MissingSinkLine(*m_pLivePreviewP, m_sSink));
            m_pLivePreviewP->SelectInput(kCategorySinks, index, "");
        }
        if (m_iAudioForcedChannels > 0) {
            ModifyAVProps([this](M_AV_PROPS& p) {
                if (p.audProps.nChannels != m_iAudioForcedChannels)
                    p.audProps.nChannels = m_iAudioForcedChannels;
            });
        }
        IMFFramePtr read;
        if (!m_bForceInterlace) {
            Query<IMFSource>(m_pLivePreviewP)->ReadFrameAs(AVProps(), m_iReaderPreviewPParam, read, "");
            if (read)
                m_oFrameFactory->CopyFrame(read, 1, frame);
        } else {
            Query<IMFSource>(m_pLivePreviewP)->ReadFrame(m_iReaderPreviewPParam, read, "");
            IMFFramePtr copy;
            if (read)
                m_oFrameFactory->CopyFrame(read, 1, copy);
            ModifyAVProps([](M_AV_PROPS& p) { p.vidProps.eInterlace = kInterlaceDeinterlace; });
            if (copy)
                copy->ConvertFrame(AVProps(), frame, "");
        }
        if (!frame)
            return;  // no frame and no error: not a failure, the next cycle follows
        step = 0;
        M_FRAME_INFO info{};
        frame->GetFrameInfo(info);
        if (info.eFFlags & kFrameFlagNoSignal)
            ++m_iCounterNoSignal;
        else
            m_iCounterNoSignal = 0;
        step = 1;
    } catch (...) {
        AddLogTask(CurrentErrorMessage() + " TPP0 - " + ThreadTag(sender) + " " + std::to_string(step));
    }

    // A try of its own: a frame already obtained still reaches the writer when reading its info
    // threw. With no frame, this point is reached only after an error, as the quiet case has
    // returned.
    try {
        if (frame) {
            step = 2;
            DoWriterRender(frame);
            step = 3;
            if (IsWindowShown() || m_bRestartingWriter) {
                step = 4;
                auto receiver = std::dynamic_pointer_cast<IMFReceiver>(m_pPreviewProgram);
                step = 5;
                if (receiver)
                    receiver->PushFrame(frame, m_bRestartingWriter ? -1 : 0, "");
            }
            step = 6;
            // A refusal by the writer comes here too, since DoWriterRender deals with it and
            // returns normally: these two counts judge the input, not the output.
            m_iErrorPPPCounter = 0;
            m_iTPPErrorCounter = 0;
        } else {
            ++m_iNilFramesCounter;
            // Failures 1 to 100 fill the count and the 101st closes the block. The sixteenth block
            // without a frame between, after 16 x 101 = 1616 failed cycles, ends the publishing if
            // m_bForceDelete is set; blocks are counted even when it is not.
            if (m_iErrorPPPCounter >= 100) {
                step = 8;
                AddLogTask(" TPP100 - " + ThreadTag(sender));
                m_iErrorPPPCounter = 0;
                if (++m_iTPPErrorCounter > 15 && m_bForceDelete) {
                    step = 9;
                    m_iTPPErrorCounter = 0;
                    TaskFinsishPublisher();
                    ThreadProgram.SetEnabled(false);
                    return;
                }
            } else {
                step = 7;
                // Counted before the input is reopened, so an error in closing or selecting still
                // leaves the failure counted.
                ++m_iErrorPPPCounter;
                if (m_pLivePreviewP && m_bUseSinkRestart) {
                    m_pLivePreviewP->CloseInput();
                    m_pLivePreviewP->SelectInput(kCategorySinks, FindSinkIndex(), "");
                }
            }
        }
    } catch (...) {
        AddLogTask(CurrentErrorMessage() + " TPP1 - " + ThreadTag(sender) + " " + std::to_string(step));
    }

    if (m_bMonitorarThread && Clock().Now() - m_dLastNotifyPPP > 5.0 / (24 * 60)) {
        AddLogTask("TPPP - ACTV LIVE NOTIFY");
        m_dLastNotifyPPP = Clock().Now();
    }
    if (m_iThreadSleepInterval > 0)
        Clock().SleepMs(m_iThreadSleepInterval);
}

// Only the wanted name is lowered; listed names are compared as given, so CÂMERA finds câmera but
// not Câmera. Of equal names the first wins, and an empty list gives -1.
int TfrmAirlume::FindSinkIndex()
{
    int count = 0;
    m_pLivePreviewP->CountInputs(kCategorySinks, count);
    const std::string wanted = LowerUnicode(m_sSink);
    for (int i = 0; i < count; ++i) {
        std::string name;
        m_pLivePreviewP->GetInputName(kCategorySinks, i, name);
        if (name == wanted)
            return i;
    }
    return -1;
}

void TfrmAirlume::DoWriterRender(const IMFFramePtr& frame)
{
    int step = 1;
    // Taken once, so the null test and the push concern the same writer even if another thread
    // puts a new one in place meanwhile.
    IMFWriterPtr writer = CurrentWriter();
    // Once the shutdown has begun the writer is being closed: refusals from
    // now on are no fault to react to.
    if (m_bRestartingWriter || m_bShutdownBegun || !writer || !frame)
        return;
    try {
        // Any result but M_OK is a refusal; a throw goes to the handler below and leaves the
        // refusal count alone.
        if (writer->PushFrame(frame, m_iWriterPutParam, "") == M_OK) {
            // An output that takes a frame or two after each open and then
            // fails must not clear the counts that end its reopening: only a
            // second's worth of frames proves the output works.
            const int proof = OneSecondOfFrames(AVProps());
            if (m_iFramesSinceOpen < proof)
                ++m_iFramesSinceOpen;
            if (m_iFramesSinceOpen >= proof) {
                m_iWriterErrorCount = 0;
                m_iForceNewFileError = 0;
            }
            return;
        }
        const int refusals = ++m_iWriterErrorCount;
        // Tested before the limit and without clearing the count: with a limit of 100, instance 0
        // restarts the writer at refusals 50 and 100, and the 101st takes the limit branch.
        if (m_iInstance == 0 && refusals % 50 == 0) {
            step = 2;
            if (CurrentWriter())
                CloseWriterProgram();
            step = 3;
            if (ReopenWriterProgram())
                AddLogTask(" DWR - Streaming Restart Writer");
        } else if (refusals >= m_iWriterErrorLimit) {
            step = 4;
            if (CurrentWriter())
                CloseWriterProgram();
            // Each new file starts a fresh run of refusals. With a limit of 30, instance 0 opens
            // ten new files and gives up at the eleventh run, after 330 refusals; other instances
            // give up at the first.
            m_iWriterErrorCount = 0;
            step = 5;
            if (m_iInstance == 0 && m_iForceNewFileError < 10) {
                ++m_iForceNewFileError;
                ForceNewFile();
            } else {
                if (m_iInstance == 0) {
                    m_iForceNewFileError = 0;
                    AddLogTask(" DWR - ForceNewFileError");
                }
                step = 6;
                OnErrorWriterProgram(false);
            }
        }
    } catch (...) {
        // The error stops here, so the cycle still passes as good for the input; the step number
        // tells which action failed.
        AddLogTask(" DWR - DoWriterRender: (" + std::to_string(step) + ")" + CurrentErrorMessage());
    }
}
