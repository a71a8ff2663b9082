// The per-instance tuning values, registered with the settings store in a fixed
// order; fourteen keys end in the instance number, fifteen are shared.
#include "app/TfrmAirlume.h"
#include "diagnostics/Connection.h"
#include "diagnostics/PrintableText.h"
#include "diagnostics/SecretMask.h"
#include "settings/SaveDesktop.h"

namespace {

// The settings file is read once for all the registrations that follow.
class TReadOnce {
public:
    explicit TReadOnce(TSaveDesktop& store) : store_(store) { taken_ = store.ReadStorageOnce(reason_); }
    ~TReadOnce() { store_.ForgetStorageCopy(); }
    bool Taken() const { return taken_; }
    const std::string& Reason() const { return reason_; }

private:
    TSaveDesktop& store_;
    bool taken_ = false;
    std::string reason_;
};

} // namespace

void TfrmAirlume::RegisterSettings()
{
    TSaveDesktop& s = *m_pSaveDesktop;
    const std::string n = std::to_string(m_iInstance);
    TReadOnce once(s);
    if (!once.Taken())
        AddLog("Settings file not read, defaults used: " + once.Reason());

    m_sFrame = s.AdicionarVariavel("FrameRate" + n, &m_sFrame, std::string("Auto"));
    m_sMP4Detect1 = s.AdicionarVariavel("MP4 Format 1-" + n, &m_sMP4Detect1, std::string("video::codec='mpeg4'"));
    m_sMP4Detect2 = s.AdicionarVariavel("MP4 Format 2-" + n, &m_sMP4Detect2, std::string("video::codec='q264hw'"));
    m_sMP4Detect3 = s.AdicionarVariavel("MP4 Format 3-" + n, &m_sMP4Detect3, std::string("video::codec='libopenh264'"));
    m_sMP4Detect4 = s.AdicionarVariavel("MP4 Format 4-" + n, &m_sMP4Detect4, std::string("video::codec='libx264'"));
    m_sMP4Detect5 = s.AdicionarVariavel("MP4 Format 5-" + n, &m_sMP4Detect5, std::string("video::codec='n264'"));
    m_sMP4Detect6 = s.AdicionarVariavel("MP4 Format 6-" + n, &m_sMP4Detect6, std::string("video::codec='l264'"));
    m_sMOVDetect = s.AdicionarVariavel("MOV Format-" + n, &m_sMOVDetect, std::string("format='mov'"));
    m_iThreadSleepInterval = s.AdicionarVariavel("ThreadSleepDelay" + n, &m_iThreadSleepInterval, 0);
    m_iWriterPutParam = s.AdicionarVariavel("WriterPutParam" + n, &m_iWriterPutParam, -1);
    m_iReaderPreviewPParam = s.AdicionarVariavel("ThreadReaderSinkParam" + n, &m_iReaderPreviewPParam, 0);
    m_iWriterErrorLimit = s.AdicionarVariavel("WriterErrorLimit" + n, &m_iWriterErrorLimit, 2000);
    m_bReiniciarClasses = s.AdicionarVariavel("RestartClassesWriterOnError" + n, &m_bReiniciarClasses, true);
    m_bMonitorarThread = s.AdicionarVariavel("MonitThreadLog" + n, &m_bMonitorarThread, false);

    m_iAudioForcedChannels = s.AdicionarVariavel("Audio_Forced_Channels", &m_iAudioForcedChannels, 2);
    m_iLastTotFramesErrorLimit = s.AdicionarVariavel("FramesErrorLimit", &m_iLastTotFramesErrorLimit, 15);
    m_bAdaptStream = s.AdicionarVariavel("AdaptStream", &m_bAdaptStream, false);
    m_sExternalVideoDevForAudioCaptureFPS = s.AdicionarVariavel(
        "ExternalAudioCaptureFPS", &m_sExternalVideoDevForAudioCaptureFPS, std::string("23.98i"));
    m_iSyncTimeDelay = s.AdicionarVariavel("DelaySyncTime", &m_iSyncTimeDelay, 150);
    m_iDelayTimeForcedAudio = s.AdicionarVariavel("DelayTimeForcedAudioMSecs", &m_iDelayTimeForcedAudio, 0);
    m_iWriterBuffers = s.AdicionarVariavel("WriterBuffers", &m_iWriterBuffers, 100);
    m_iVideoBuffers = s.AdicionarVariavel("VideoBuffers", &m_iVideoBuffers, 100);
    m_sLivePlayerExtra = s.AdicionarVariavel("ExtraEncodingParams", &m_sLivePlayerExtra, std::string());
    m_sExtAudioDev = s.AdicionarVariavel("ForcedExtAudioDev", &m_sExtAudioDev, std::string("Ignore"));
    m_bUseFrameStabilize = s.AdicionarVariavel("UseFrameStabilizeFPS", &m_bUseFrameStabilize, false);
    m_bIgnoreRestartWriter = s.AdicionarVariavel("IgnoreRestartWriter", &m_bIgnoreRestartWriter, false);
    m_bForceInterlace = s.AdicionarVariavel("ForceDeinterlace", &m_bForceInterlace, false);
    m_bUseSinkRestart = s.AdicionarVariavel("UseSinkRestarOnFrameNil", &m_bUseSinkRestart, false);
    m_bNoSignalEnabled = s.AdicionarVariavel("NoSignalEnabled", &m_bNoSignalEnabled, false);

    ReadConnectionCheckSetting(s.LerString(std::string(kConnectionCheckKey) + n, ""));
}

void TfrmAirlume::ReadConnectionCheckSetting(const std::string& url)
{
    if (url.empty())
        return;
    if (!IsConnectionCheckAddress(url)) {
        AddLog(std::string(kConnectionCheckKey) + std::to_string(m_iInstance) + " is not an http:// or https:// address (" +
               MaskStreamSecrets(PrintableText(url)) + "); the connection check asks " +
               MaskStreamSecrets(ConnectionCheckUrl()));
        return;
    }
    SetConnectionCheckSetting(url);
}
