// The per-instance tuning values as one record, in the order start-up
// registers them with the settings store (fourteen keys end in the instance
// number, fifteen are shared). Written by the registration before any worker
// thread starts and read-only afterwards, except m_sFrame, which the window's
// frame-rate menu changes on the UI thread (and only the UI thread reads).
#pragma once

#include <string>

struct TPublisherSettings {
    // Per instance.
    std::string m_sFrame;
    std::string m_sMP4Detect1, m_sMP4Detect2, m_sMP4Detect3, m_sMP4Detect4, m_sMP4Detect5,
        m_sMP4Detect6, m_sMOVDetect;
    int m_iThreadSleepInterval = 0;
    int m_iWriterPutParam = -1;
    int m_iReaderPreviewPParam = 0;
    int m_iWriterErrorLimit = 2000;
    bool m_bReiniciarClasses = true;
    bool m_bMonitorarThread = false;
    // Shared.
    int m_iAudioForcedChannels = 2;
    int m_iLastTotFramesErrorLimit = 15;
    bool m_bAdaptStream = false;
    std::string m_sExternalVideoDevForAudioCaptureFPS;
    int m_iSyncTimeDelay = 150;
    int m_iDelayTimeForcedAudio = 0;
    int m_iWriterBuffers = 100;
    int m_iVideoBuffers = 100;
    std::string m_sLivePlayerExtra;
    std::string m_sExtAudioDev;
    bool m_bUseFrameStabilize = false;
    bool m_bIgnoreRestartWriter = false;
    bool m_bForceInterlace = false;
    bool m_bUseSinkRestart = false;
    bool m_bNoSignalEnabled = false;
};
