// The broadcast's output: ten writer slots (1..10) of which one is current, the
// frame format the program thread asks the input for, what the writer says of
// its output, and the flags by which frame hand-over, restarts and the end keep
// out of each other's way.
//
// Every thread uses it: the UI thread (start-up, new files, the end), the
// program thread (hand-over, its own restarts), the status thread (figures,
// restarts) and pool tasks (the end of a restart).
// - The slots are under m_oWritersMutex, held only to read or swap a pointer,
//   never while a writer works (dropping a writer may finish its output).
// - The frame format record and its size text are under m_oAVPropsMutex and
//   handed over whole; no other lock is taken while it is held.
// - m_oReopenMutex puts every reopen before or after Seal(), never across it:
//   an open under way is waited for and none starts after. An open holds it
//   while it reads a slot, so the order is m_oReopenMutex -> m_oWritersMutex.
// - m_iIndexWriter, m_bWriterClosed and m_bRestartingWriter are atomics that
//   one side writes and the other tests at its next step: the restart flag
//   keeps the program thread from handing frames over while the slots change.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "diagnostics/Clock.h"
#include "diagnostics/InstanceLog.h"
#include "diagnostics/StatusView.h"
#include "media/MediaSdk.h"
#include "media/WriterHealth.h"
#include "settings/BroadcastParameters.h"
#include "settings/PublisherSettings.h"

class TBroadcast {
public:
    TBroadcast(const TBroadcastParameters& params, const TPublisherSettings& settings, IClock& clock, ILog& log,
               TStatusView& view);
    TBroadcast(const TBroadcast&) = delete;
    TBroadcast& operator=(const TBroadcast&) = delete;

    // --- the writer slots
    // Up to ten attempts, each followed by the buffer settings; ten failures
    // leave the slot empty without a word.
    void CreateWriterProgram(int index);
    void SetWriterBuffers(const IMFWriterPtr& writer);
    // Opens the current slot's writer on the destination (a new dated file for
    // a recording); the four configuration lines are logged unless bSilent.
    // An empty current slot raises.
    void OpenWriterProgram(bool bSilent);
    // Closes every slot's output once; nothing when they are closed already.
    void CloseWriterProgram();
    void ReleaseWriterProgram(int index);
    IMFWriterPtr WriterAt(int index) const;            // slots 1..10; empty pointer when empty
    void SetWriterAt(int index, IMFWriterPtr writer);
    IMFWriterPtr CurrentWriter() const { return WriterAt(m_iIndexWriter.load()); }
    std::string RecordingExtension(const std::string& config) const;
    bool IsRecordingInstance() const { return params_.IsRecordingInstance(); }

    // --- the frame format
    // From the output format name and the frame rate: the record, the size
    // text, the format label of the window.
    void SelectVideoFormat();
    M_AV_PROPS AVProps() const;                         // a whole copy, never half-written
    void ModifyAVProps(const std::function<void(M_AV_PROPS&)>& change);
    std::string FinalFormat() const;                    // the size text, "1920x1080"

    // --- restarts and the end
    // OpenWriterProgram(true) unless the end has sealed the output: false then.
    bool ReopenWriterProgram();
    // Lowers the restart flag, unless the end has raised it for good.
    void EndWriterRestart();
    // From here on no reopen starts or completes; one under way is waited for,
    // so the end's close always comes after it.
    void Seal();
    bool Sealed() const { return m_bSealed.load(); }
    // Counts a frame the writer took since its last open, up to `proof`; true
    // once there are that many (only a second's worth proves an output works).
    bool NoteFrameTaken(int proof);

    // --- what the writer says
    // Its figures and state for the health file, and the name a recording
    // took once it held something playable (the status line follows it).
    void NoteWriterHealth(const IMFWriterPtr& writer);
    const TWriterHealth& Health() const { return m_oHealth; }
    std::string OpenRefusal() const { return m_oHealth.OpenRefusal(); }

    std::atomic<int> m_iIndexWriter{1};          // the current slot, always 1..10
    std::atomic<bool> m_bWriterClosed{true};     // the outputs are closed; set by a close, cleared by an open
    std::atomic<bool> m_bRestartingWriter{false};  // no frame goes to the writer (a restart, the end)

private:
    const TBroadcastParameters& params_;
    const TPublisherSettings& settings_;
    IClock& clock_;
    ILog& log_;
    TStatusView& view_;

    mutable std::mutex m_oWritersMutex;
    std::array<IMFWriterPtr, 11> m_pWriterProgram;     // slots 1..10; 0 unused

    mutable std::mutex m_oAVPropsMutex;
    M_AV_PROPS m_AVProps{};
    std::string m_sFinalFormat;

    std::mutex m_oReopenMutex;
    std::atomic<bool> m_bSealed{false};
    // The destination's day folders were cleared of what killed recordings left.
    std::atomic<bool> m_bRecordingsSwept{false};
    // Frames the writer took since the last open, counted up to one second's worth.
    std::atomic<int> m_iFramesSinceOpen{0};
    TWriterHealth m_oHealth;
};
