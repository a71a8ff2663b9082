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
    // The read happens in the body, not in the initialiser list: reason_ is declared after taken_,
    // so it would not be constructed yet when ReadStorageOnce is handed it to fill.
    explicit TReadOnce(TSaveDesktop& store) : store_(store) { taken_ = store.ReadStorageOnce(reason_); }
    // Runs on every way out of the scope, an exception included, so the copy does not outlive the
    // registrations.
    ~TReadOnce() { store_.ForgetStorageCopy(); }
    bool Taken() const { return taken_; }
    const std::string& Reason() const { return reason_; }

private:
    TSaveDesktop& store_;
    bool taken_ = false;
    std::string reason_;
};

} // namespace

// Needs m_iInstance and the store's folder set beforehand, as FormCreate does, because the number
// becomes part of the key names: instance 3 reads "FrameRate3", and a missing or unreadable
// parameter 1 reads "FrameRate99". Each call gets the key, the field's address and the default,
// and its result is assigned to that same field.
void TfrmAirlume::RegisterSettings()
{
    TSaveDesktop& s = *m_pSaveDesktop;
    TPublisherSettings& f = m_oSettings;
    const std::string n = std::to_string(m_oParams.m_iInstance);
    // Lives until the function returns, so the connection check key at the end is read within its
    // span too. A failed read is only logged, and the registrations still run.
    TReadOnce once(s);
    if (!once.Taken())
        m_oLog.AddLog("Settings file not read, defaults used: " + once.Reason());

    // Not final: LoadBroadcastParameters runs later in FormCreate and overwrites this field when
    // parameter 7 is not empty.
    f.m_sFrame = s.AdicionarVariavel("FrameRate" + n, &f.m_sFrame, std::string("Auto"));
    // The hyphen keeps the slot and the instance apart: slot 1 of instance 12 is "MP4 Format
    // 1-12".
    f.m_sMP4Detect1 = s.AdicionarVariavel("MP4 Format 1-" + n, &f.m_sMP4Detect1, std::string("video::codec='mpeg4'"));
    f.m_sMP4Detect2 = s.AdicionarVariavel("MP4 Format 2-" + n, &f.m_sMP4Detect2, std::string("video::codec='q264hw'"));
    f.m_sMP4Detect3 = s.AdicionarVariavel("MP4 Format 3-" + n, &f.m_sMP4Detect3, std::string("video::codec='libopenh264'"));
    f.m_sMP4Detect4 = s.AdicionarVariavel("MP4 Format 4-" + n, &f.m_sMP4Detect4, std::string("video::codec='libx264'"));
    f.m_sMP4Detect5 = s.AdicionarVariavel("MP4 Format 5-" + n, &f.m_sMP4Detect5, std::string("video::codec='n264'"));
    f.m_sMP4Detect6 = s.AdicionarVariavel("MP4 Format 6-" + n, &f.m_sMP4Detect6, std::string("video::codec='l264'"));
    f.m_sMOVDetect = s.AdicionarVariavel("MOV Format-" + n, &f.m_sMOVDetect, std::string("format='mov'"));
    f.m_iThreadSleepInterval = s.AdicionarVariavel("ThreadSleepDelay" + n, &f.m_iThreadSleepInterval, 0);
    f.m_iWriterPutParam = s.AdicionarVariavel("WriterPutParam" + n, &f.m_iWriterPutParam, -1);
    f.m_iReaderPreviewPParam = s.AdicionarVariavel("ThreadReaderSinkParam" + n, &f.m_iReaderPreviewPParam, 0);
    f.m_iWriterErrorLimit = s.AdicionarVariavel("WriterErrorLimit" + n, &f.m_iWriterErrorLimit, 2000);
    f.m_bReiniciarClasses = s.AdicionarVariavel("RestartClassesWriterOnError" + n, &f.m_bReiniciarClasses, true);
    f.m_bMonitorarThread = s.AdicionarVariavel("MonitThreadLog" + n, &f.m_bMonitorarThread, false);

    // These keys carry no number, so editing one affects every instance that reads the same file.
    f.m_iAudioForcedChannels = s.AdicionarVariavel("Audio_Forced_Channels", &f.m_iAudioForcedChannels, 2);
    f.m_iLastTotFramesErrorLimit = s.AdicionarVariavel("FramesErrorLimit", &f.m_iLastTotFramesErrorLimit, 15);
    f.m_bAdaptStream = s.AdicionarVariavel("AdaptStream", &f.m_bAdaptStream, false);
    f.m_sExternalVideoDevForAudioCaptureFPS = s.AdicionarVariavel(
        "ExternalAudioCaptureFPS", &f.m_sExternalVideoDevForAudioCaptureFPS, std::string("23.98i"));
    f.m_iSyncTimeDelay = s.AdicionarVariavel("DelaySyncTime", &f.m_iSyncTimeDelay, 150);
    f.m_iDelayTimeForcedAudio = s.AdicionarVariavel("DelayTimeForcedAudioMSecs", &f.m_iDelayTimeForcedAudio, 0);
    f.m_iWriterBuffers = s.AdicionarVariavel("WriterBuffers", &f.m_iWriterBuffers, 100);
    f.m_iVideoBuffers = s.AdicionarVariavel("VideoBuffers", &f.m_iVideoBuffers, 100);
    f.m_sLivePlayerExtra = s.AdicionarVariavel("ExtraEncodingParams", &f.m_sLivePlayerExtra, std::string());
    f.m_sExtAudioDev = s.AdicionarVariavel("ForcedExtAudioDev", &f.m_sExtAudioDev, std::string("Ignore"));
    f.m_bUseFrameStabilize = s.AdicionarVariavel("UseFrameStabilizeFPS", &f.m_bUseFrameStabilize, false);
    f.m_bIgnoreRestartWriter = s.AdicionarVariavel("IgnoreRestartWriter", &f.m_bIgnoreRestartWriter, false);
    f.m_bForceInterlace = s.AdicionarVariavel("ForceDeinterlace", &f.m_bForceInterlace, false);
    f.m_bUseSinkRestart = s.AdicionarVariavel("UseSinkRestarOnFrameNil", &f.m_bUseSinkRestart, false);
    f.m_bNoSignalEnabled = s.AdicionarVariavel("NoSignalEnabled", &f.m_bNoSignalEnabled, false);

    // This value has no field in the settings object; it is read as plain text and checked before
    // use.
    ReadConnectionCheckSetting(s.LerString(std::string(kConnectionCheckKey) + n, ""));
}

// Leaves the address in use unchanged unless the given one is accepted.
void TfrmAirlume::ReadConnectionCheckSetting(const std::string& url)
{
    if (url.empty())
        return;
    if (!IsConnectionCheckAddress(url)) {
        // The text is made printable first and masked last, so the masking sees exactly what the
        // log will show. The line also names the address that stays in force.
        m_oLog.AddLog(std::string(kConnectionCheckKey) + std::to_string(m_oParams.m_iInstance) + " is not an http:// or https:// address (" +
               MaskStreamSecrets(PrintableText(url)) + "); the connection check asks " +
               MaskStreamSecrets(ConnectionCheckUrl()));
        return;
    }
    SetConnectionCheckSetting(url);
}
