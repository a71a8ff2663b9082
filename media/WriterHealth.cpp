#include "media/WriterHealth.h"

#include "diagnostics/SecretMask.h"
#include "diagnostics/Utilitario.h"

namespace {

int64_t StatNumber(const std::string& text)
{
    int value = 0;
    return TryStrToInt(text, value) ? value : 0;
}

} // namespace

void TWriterHealth::NoteOpenResult(const IMFWriterPtr& writer, MResult opened)
{
    // An output that refuses its configuration or its file refuses every frame
    // until the next open: supervisors learn it and why at once, and a new
    // file that was not made is not reported as made.
    std::string refusal;
    if (opened != M_OK) {
        try {
            Query<IMNamedValues>(writer)->GetAttribute("stat::error", refusal);
        } catch (const EMediaError&) {
        }
        if (refusal.empty())
            refusal = "the writer refused to open";
        refusal = MaskStreamSecrets(refusal);
    }
    {
        std::lock_guard lock(refusalMutex_);
        m_sOpenRefusal = refusal;
    }
    if (refusal.empty())
        return;
    m_bWriterFailing = true;
    m_bWriterReconnecting = false;
    m_bWriterDown = true;
    log_.NoteError("Writer: " + refusal);
}

std::string TWriterHealth::OpenRefusal() const
{
    std::lock_guard lock(refusalMutex_);
    return m_sOpenRefusal;
}

void TWriterHealth::Read(IMNamedValues& values, bool closedByProgram)
{
    auto figure = [&](const char* name) {
        std::string text;
        return values.GetAttribute(name, text) == M_OK ? StatNumber(text) : 0;
    };
    m_iStatFramesIn = figure("stat::frames_in");
    m_iStatBreaks = figure("stat::breaks_in");
    m_iStatOverflows = figure("stat::buffers_overflow");
    m_iStatBuffered = figure("stat::buffered");
    if (figure("stat::frames_out") > 0)
        m_bFirstFrameOut = true;

    std::string state, cause;
    if (values.GetAttribute("stat::state", state) != M_OK)
        state.clear();
    if (values.GetAttribute("stat::error", cause) != M_OK)
        cause.clear();
    NoteState(state, cause, closedByProgram);
}

void TWriterHealth::NoteState(const std::string& state, const std::string& cause, bool closedByProgram)
{
    // Closed by the program for a cut or a restart: nothing new to judge
    // until it is open again.
    if (state == "closed" && closedByProgram)
        return;
    // A writer that lost its output, or whose output refuses, says why until
    // it is back. One that says no state is judged by its error alone.
    const bool knownState = state == "open" || state == "reconnecting" || state == "failed" || state == "closed";
    const bool failing = state == "failed" || (state == "closed" && !cause.empty());
    const bool reconnecting = state == "reconnecting" || (!knownState && !cause.empty());
    const bool down = failing || reconnecting;
    if (down && (!m_bWriterDown || failing != m_bWriterFailing))
        log_.NoteError("Writer: " + cause);
    if (!down && m_bWriterDown)
        ++m_iReconnects;
    m_bWriterFailing = failing;
    m_bWriterReconnecting = reconnecting;
    m_bWriterDown = down;
}

TWriterFigures TWriterHealth::Figures() const
{
    TWriterFigures f;
    f.framesIn = m_iStatFramesIn;
    f.breaks = m_iStatBreaks;
    f.overflows = m_iStatOverflows;
    f.buffered = m_iStatBuffered;
    f.reconnects = m_iReconnects;
    f.firstFrameOut = m_bFirstFrameOut;
    f.failing = m_bWriterFailing;
    f.reconnecting = m_bWriterReconnecting;
    return f;
}
