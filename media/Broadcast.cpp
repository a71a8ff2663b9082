/*
 * Turns the settings and the chosen frame format into a configuration and a destination, opens the
 * current slot's writer with them and follows its output until the close. SelectVideoFormat comes
 * before the first open, because the open reads the size from the record stored there. Creating a
 * writer fills its slot before the open uses it. Restarts go through ReopenWriterProgram, which
 * shares a mutex with Seal, while writer pointers and the format record each have their own lock.
 */
#include "media/Broadcast.h"

#include <utility>

#include "diagnostics/DestinationText.h"
#include "diagnostics/SecretMask.h"
#include "diagnostics/Utilitario.h"
#include "media/RecordingDestination.h"
#include "media/VideoFormat.h"

// Only references are kept, so the parameters, settings, clock, log and view must outlive this
// object.
TBroadcast::TBroadcast(const TBroadcastParameters& params, const TPublisherSettings& settings, IClock& clock,
                       ILog& log, TStatusView& view)
    : params_(params), settings_(settings), clock_(clock), log_(log), view_(view), m_oHealth(log)
{
}

void TBroadcast::CreateWriterProgram(int index)
{
    // Only a failure to create or store the writer leads to another attempt. SetWriterBuffers
    // swallows its own exceptions, so a writer that refuses its buffer settings stays in the slot.
    for (int attempt = 0; attempt < 10; ++attempt) {
        try {
            SetWriterAt(index, CreateMediaObject<IMFWriter>(CLSID_MFWriter));
            SetWriterBuffers(WriterAt(index));
            return;
        } catch (...) {
            // The next attempt follows at once; ten failures leave the slot unusable.
        }
    }
}

void TBroadcast::SetWriterBuffers(const IMFWriterPtr& writer)
{
    try {
        auto values = Query<IMNamedValues>(writer);
        values->SetAttribute("writer.buffers", std::to_string(settings_.m_iWriterBuffers));
        values->SetAttribute("video.buffers", std::to_string(settings_.m_iVideoBuffers));
    } catch (...) {
    }
}

std::string TBroadcast::RecordingExtension(const std::string& config) const
{
    // The leading :: reaches the free function; without it the lookup would stop at this member of
    // the same name.
    return ::RecordingExtension(config,
                                {&settings_.m_sMP4Detect1, &settings_.m_sMP4Detect2, &settings_.m_sMP4Detect3,
                                 &settings_.m_sMP4Detect4, &settings_.m_sMP4Detect5, &settings_.m_sMP4Detect6},
                                settings_.m_sMOVDetect);
}

void TBroadcast::OpenWriterProgram(bool bSilent)
{
    M_AV_PROPS props;
    std::string finalFormat;
    {
        // The frame-rate menu may change the format while a restart opens the writer.
        std::lock_guard lock(m_oAVPropsMutex);
        props = m_AVProps;
        finalFormat = m_sFinalFormat;
    }
    // A record of 1920 by 1080 gives "1920x1080"; a zero width falls back to the size text copied
    // under the same lock, so both come from one moment.
    const std::string size = props.vidProps.nWidth != 0
        ? std::to_string(props.vidProps.nWidth) + "x" + std::to_string(props.vidProps.nHeight)
        : finalFormat;
    const std::string config = SubstituirTexto(params_.m_sConfig, " video::size='" + size + "'", "", true);

    if (!bSilent) {
        log_.AddLog("Out Format: " + config);
        log_.AddLog("FrameRate: " + settings_.m_sFrame);
        log_.AddLog("Dest.: " + MaskStreamSecrets(params_.m_sUrlPath));
        log_.AddLog("Extra: " + params_.m_sExtraParams);
    }

    // Several destinations are the writer's to name: it dates each folder's files itself.
    const bool several = NamesSeveralDestinations(params_.m_sUrlPath);
    std::string destination = params_.m_sUrlPath;
    if (IsRecordingInstance() && !several) {
        const std::string extension = RecordingExtension(config);
        const std::string folder = RecordingDayFolder(params_.m_sUrlPath, clock_.Now());
        destination = folder + "/" + FormatDateTime("yyyy_mm_dd_hh_nn_ss", clock_.Now()) + extension;
        CriarDiretorio(folder);
        // The exchange lets only the first recording open sweep. It runs before OpenOutput, so
        // this open's own file is not there yet.
        if (!m_bRecordingsSwept.exchange(true))
            RemoveAbandonedRecordingsBelow(params_.m_sUrlPath);
    }

    IMFWriterPtr writer = CurrentWriter();
    // Thrown before the frame count and the closed flag are touched, so a failed open leaves both
    // as they were.
    if (!writer)
        throw EMediaError("Access violation: writer slot " + std::to_string(m_iIndexWriter.load()) + " is empty");
    const MResult opened =
        writer->OpenOutput(destination, 1, config + params_.m_sExtraParams + settings_.m_sLivePlayerExtra);
    m_oHealth.NoteOpenResult(writer, opened);

    // Reached even when OpenOutput returned a refusal, which is only noted: the slots then count
    // as open and a later close still visits them. Frames taken by the previous output no longer
    // count as proof.
    m_iFramesSinceOpen = 0;
    m_bWriterClosed = false;
    view_.SetText(TLabel::Status1, several                ? MaskStreamSecrets(OpenedDestination(writer, destination))
                                   : IsRecordingInstance() ? OpenedDestination(writer, destination)
                                                           : MaskStreamSecrets(destination));
}

void TBroadcast::CloseWriterProgram()
{
    // The flag starts true, so a close before the first open does nothing, and of two simultaneous
    // callers only one goes on.
    if (m_bWriterClosed.exchange(true))
        return;
    for (int i = 1; i <= 10; ++i) {
        // Each slot has its own try, so one writer that throws does not keep the others from being
        // closed.
        try {
            if (IMFWriterPtr writer = WriterAt(i))
                writer->CloseOutput(1);
        } catch (...) {
        }
    }
}

void TBroadcast::ReleaseWriterProgram(int index)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        try {
            SetWriterAt(index, nullptr);
            return;
        } catch (...) {
        }
    }
}

IMFWriterPtr TBroadcast::WriterAt(int index) const
{
    std::lock_guard lock(m_oWritersMutex);
    if (index < 1 || index > 10)
        return nullptr;
    return m_pWriterProgram[static_cast<size_t>(index)];
}

void TBroadcast::SetWriterAt(int index, IMFWriterPtr writer)
{
    // Declared outside the locked block so that the replaced pointer outlives the lock.
    IMFWriterPtr old;
    {
        std::lock_guard lock(m_oWritersMutex);
        if (index < 1 || index > 10)
            return;
        old = std::exchange(m_pWriterProgram[static_cast<size_t>(index)], std::move(writer));
    }
    // The old writer may finish its output here; that must not hold the slot lock.
    old.reset();
}

void TBroadcast::SelectVideoFormat()
{
    TVideoFormat choice = ChooseVideoFormat(params_.m_sFormatoOut, settings_.m_sFrame);
    // Tested before the finish time is put in front, since "18:30:00 ?" would no longer match.
    if (choice.label == "?")
        log_.AddLog("Out format not in the catalogue: \"" + params_.m_sFormatoOut + "\" at \"" + settings_.m_sFrame +
                    "\"");
    if (params_.m_dFinishAirlume > 0)
        choice.label = FormatDateTime("hh:nn:ss", params_.m_dFinishAirlume) + " " + choice.label;

    // The program thread reads the record on every cycle, and a writer restart
    // the size text: hand both over whole, together.
    {
        std::lock_guard lock(m_oAVPropsMutex);
        m_AVProps = choice.props;
        m_sFinalFormat = choice.sizeText;
    }
    view_.SetText(TLabel::FinishOutFormat, choice.label);
}

M_AV_PROPS TBroadcast::AVProps() const
{
    std::lock_guard lock(m_oAVPropsMutex);
    return m_AVProps;
}

void TBroadcast::ModifyAVProps(const std::function<void(M_AV_PROPS&)>& change)
{
    // The callback runs under a non-recursive mutex, so it must not call AVProps, FinalFormat or
    // an open, which would deadlock. The size text is not updated with the record.
    std::lock_guard lock(m_oAVPropsMutex);
    change(m_AVProps);
}

std::string TBroadcast::FinalFormat() const
{
    std::lock_guard lock(m_oAVPropsMutex);
    return m_sFinalFormat;
}

bool TBroadcast::ReopenWriterProgram()
{
    // Held through the whole open and released if it throws. True means the open was carried out,
    // not that the writer accepted it.
    std::lock_guard lock(m_oReopenMutex);
    if (m_bSealed)
        return false;
    OpenWriterProgram(true);
    return true;
}

// The end raises the restart flag for good; a restart ending after it must
// not lower it again.
void TBroadcast::EndWriterRestart()
{
    // Makes the test and the store one step against Seal. A flag raised before Seal can still be
    // lowered here; one raised after it stays up.
    std::lock_guard lock(m_oReopenMutex);
    if (!m_bSealed)
        m_bRestartingWriter = false;
}

void TBroadcast::Seal()
{
    std::lock_guard lock(m_oReopenMutex);
    m_bSealed = true;
}

bool TBroadcast::NoteFrameTaken(int proof)
{
    // With a proof of 25, calls 1 to 24 return false and the 25th and later ones true; the count
    // stops there and cannot overflow.
    if (m_iFramesSinceOpen < proof)
        ++m_iFramesSinceOpen;
    return m_iFramesSinceOpen >= proof;
}

void TBroadcast::NoteWriterHealth(const IMFWriterPtr& writer)
{
    auto values = Query<IMNamedValues>(writer);
    m_oHealth.Read(*values, m_bWriterClosed);
    // A recording takes its name when it first holds something playable; a
    // name taken by another recording meanwhile gives it the next number.
    std::string named;
    // The comparison with the shown text keeps an unchanged name from being set again at each
    // reading.
    if (IsRecordingInstance() && !m_bWriterClosed && values->GetAttribute("writer.destination", named) == M_OK &&
        !named.empty() && named != view_.Text(TLabel::Status1))
        view_.SetText(TLabel::Status1, named);
}
