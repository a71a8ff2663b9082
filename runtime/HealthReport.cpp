/*
 * Builds the health record afresh from live objects each time it is asked for. Write passes the
 * writer an exit code and a callback to Health, which gathers the figures and takes its one-word
 * state from HealthState. Apart from its writer and the start time, the report owns nothing it
 * reads, so the objects given to the constructor must outlive it.
 */
#include "runtime/HealthReport.h"

#include <algorithm>
#include <ctime>
#include <unistd.h>

#include "diagnostics/PrintableText.h"
#include "diagnostics/ProcessUsage.h"
#include "diagnostics/SecretMask.h"
#include "media/WriterDestinations.h"

THealthReport::THealthReport(const TBroadcastParameters& params, const TBroadcast& broadcast,
                             const TWriterRecovery& recovery, const IEndRequest& end, const TStatusFile& statusFile,
                             const TStatusView& view, const TInstanceLog& log, IClock& clock, ILog& writerLog)
    : params_(params), broadcast_(broadcast), recovery_(recovery), end_(end), statusFile_(statusFile), view_(view),
      log_(log), clock_(clock), writer_(params.m_iInstance, writerLog)
{
}

void THealthReport::Write(int exitCode)
{
    writer_.Write(exitCode, [this] { return Health(); });
}

std::string THealthReport::HealthState() const
{
    // The first that holds: an end outranks a fault, a fault of the output
    // the work under way to mend it, and that the input's state.
    const TWriterFigures writer = broadcast_.Health().Figures();
    // The exit code is negative until the last word is written; 0 is a real code, so it counts as
    // ended.
    if (writer_.ExitCode() >= 0)
        return kHealthEnded;
    if (statusFile_.ErrorWritten())
        return kHealthError;
    if (end_.EndBegun() || end_.ShutDown())
        return kHealthEnding;
    if (writer.failing)
        return kHealthFailing;
    if (writer.reconnecting)
        return kHealthReconnecting;
    if (recovery_.RestartUnderWay())
        return kHealthRestarting;
    if (recovery_.CutUnderWay())
        return kHealthNewFile;
    if (view_.NoSignalVisible())
        return kHealthNoSignal;
    // Tested last because a first frame may also be absent for one of the reasons above, which
    // says more.
    if (!writer.firstFrameOut)
        return kHealthStarting;
    return kHealthRunning;
}

THealth THealthReport::Health() const
{
    // HealthState takes its own reading, so the state and these figures can be a moment apart.
    const TWriterFigures writer = broadcast_.Health().Figures();
    THealth h;
    h.state = HealthState();
    h.exitCode = writer_.ExitCode();
    h.pid = getpid();
    h.instance = params_.m_iInstance;
    // The path can carry a stream key, so it is masked before it goes into the record.
    h.destination = MaskStreamSecrets(PrintableText(params_.m_sUrlPath));
    // Times are in days, so half a day gives 43200 seconds. A clock set back behind the start
    // reads as 0, not as a negative time.
    h.timeOnAir = std::max(0.0, (clock_.Now() - m_dStartStreaming) * 86400.0);
    h.framesIn = writer.framesIn;
    h.breaks = writer.breaks;
    h.overflows = writer.overflows;
    h.buffered = writer.buffered;
    h.softRestarts = recovery_.m_iSoftRestarts;
    h.fullRestarts = recovery_.FullRestarts();
    h.reconnects = writer.reconnects;
    // Read once, so that message and time belong to the same error.
    const TLastError lastError = log_.LastError();
    h.lastError = lastError.message;
    h.lastErrorTime = lastError.time;
    h.encoderLevel = view_.EncodingLevel();
    const TProcessUsage usage = CurrentProcessUsage();
    h.cpuSeconds = usage.cpuSeconds;
    h.residentBytes = usage.residentBytes;
    h.written = static_cast<int64_t>(std::time(nullptr));
    h.destinations = WriterDestinations(broadcast_.CurrentWriter());
    return h;
}
