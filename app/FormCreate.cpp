// Start-up: turns the fresh process into a running broadcast, in a fixed order.
#include <cfenv>
#include <unistd.h>

#include "app/TfrmAirlume.h"
#include "media/LiveInputSetup.h"
#include "media/VideoFormat.h"
#include "runtime/Abort.h"
#include "settings/SaveDesktop.h"

void TfrmAirlume::FormCreate()
{
    // 1. Counters. (The status file's own date form is set with the file, so
    //    that an end during start-up can already write it.)
    m_oEndpoint.m_dLastCut = 0;
    m_oPump.m_iCounterNoSignal = 0;
    m_oPump.m_iNilFramesCounter = 0;
    m_oRecovery.m_iSoftRestarts = 0;
    m_oReporter.m_iGlobalNoSignal = 0;
    m_oReporter.m_iStatusTag = 0;
    m_oBroadcast.m_iIndexWriter = 1;
    m_oBroadcast.m_bWriterClosed = true;

    // 2. No floating-point operation of the process may trap.
    fedisableexcept(FE_ALL_EXCEPT);

    // 3. Unhandled exceptions of the UI thread go to HandleAppException
    //    (TAirlumeApplication::notify).

    // 4. Timestamps and counters: the stall counts, the start-up grace and the
    //    restart spacing count from now.
    m_oRecovery.Ladder().Start();
    m_oBroadcast.m_bRestartingWriter = false;
    m_oPump.m_dLastNotifyPPP = Clock().Now();
    m_oPump.m_iErrorPPPCounter = 0;
    m_oPump.m_iTPPErrorCounter = 0;
    m_oParams.m_bForceDelete = false;

    // 5-7. Settings from the per-user file.
    m_pSaveDesktop->SetStoreIni(toUserSettingsFolder);
    m_oParams.m_iInstance = InstanceParameter();
    RegisterSettings();

    // 8. From here on the engine's own messages reach the log as well.
    m_oLog.AddLog("Airlume Start");
    InstallMediaLog();

    // 9. Media objects; any failure ends the process before a thread starts.
    try {
        m_oBroadcast.CreateWriterProgram(1);
        m_oMedia.m_pPreviewProgram = CreateMediaObject<IMPreview>(CLSID_MFPreview);
        DoPreviewOverlay();
        m_oMedia.m_pPreviewProgram->SetPreviewWindow("", PreviewWindowHandle());
        m_oMedia.m_pPreviewProgram->ShowPreview("", false, false);
        m_oMedia.m_oFrameFactory = CreateMediaObject<IMFFactory>(CLSID_MFFactory);
        m_oMedia.m_pLivePreviewP = CreateMediaObject<IMFDevice>(CLSID_MFLive);
        ConfigureLiveInput(m_oMedia.m_pLivePreviewP, m_oSettings);
        ConfigureExtAudio(m_oMedia.m_pLivePreviewP, m_oSettings, m_oLog);
    } catch (...) {
        // A controller must not read an earlier run's "OK" for a broadcast that never began.
        m_oLog.NoteError("The media objects could not be made: " + CurrentErrorMessage());
        m_oReporter.WriteStatusFile("ERRO");
        m_oEnd.RequestEnd(EEndCause::NoMediaObjects);
        return;
    }

    // 10. The window starts hidden in the tray (minimized where there is no tray).
    // Controllers and the status file know the window by one number per
    // process, unique among the running publishers: the process id.
    m_iWindowHandle = static_cast<uint64_t>(getpid());
    HideToTray();

    // 11-12. The refusal counts start at 0; the first cycle selects the sink.
    m_oPump.m_bInitReaderPPP = true;

    // 13.
    LoadBroadcastParameters();

    // 14-16. A broadcast that already ended for missing parameters starts no
    //        thread, and its status stays the "ERRO" that ending wrote.
    if (!m_bAppTerminateRequested)
        m_oPump.ThreadProgram.SetEnabled(true);
    m_oReporter.WriteStatusFile("OK");
    if (!m_bAppTerminateRequested)
        m_oReporter.ThreadStatus.SetEnabled(true);

    // 17-18.
    m_oReporter.StartStreaming();
    DeriveAudioCaptureRate(m_oSettings);
}
