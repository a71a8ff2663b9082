// Start-up: turns the fresh process into a running broadcast, in a fixed order.
#include <cfenv>
#include <unistd.h>

#include "app/TfrmAirlume.h"
#include "runtime/Abort.h"
#include "settings/SaveDesktop.h"

void TfrmAirlume::FormCreate()
{
    // 1. Counters.
    m_dLastCut = 0;
    m_iCounterNoSignal = 0;
    m_iNilFramesCounter = 0;
    m_iSoftRestarts = 0;
    m_iGlobalNoSignal = 0;
    m_bShutDown = false;
    m_iStatusTag = 0;
    m_iIndexWriter = 1;
    m_bWriterClosed = true;
    // The status file's own date form; set this early so that an end during
    // start-up can already write it.
    m_oFmt = TFormatSettings{};
    m_oFmt.ShortDateFormat = "yyyy-mm-dd";
    m_oFmt.DateSeparator = '-';
    m_oFmt.LongTimeFormat = "hh:nn:ss";
    m_oFmt.TimeSeparator = ':';

    // 2. No floating-point operation of the process may trap.
    fedisableexcept(FE_ALL_EXCEPT);

    // 3. Unhandled exceptions of the UI thread go to HandleAppException
    //    (TAirlumeApplication::notify).

    // 4. Timestamps and counters.
    const TDateTime now = Clock().Now();
    m_iLastTotFramesErrorCount = 0;
    m_iRestartWriterCount = 0;
    m_dStartedApp = now;
    m_bRestartingWriter = false;
    m_dLastNotifyPPP = now;
    m_iLastTotFrames = 0;
    m_iErrorPPPCounter = 0;
    m_iTPPErrorCounter = 0;
    m_bForceDelete = false;
    m_dLastProcedimentoRestartWriter = now;

    // 5-7. Settings from the per-user file.
    m_pSaveDesktop->SetStoreIni(toUserSettingsFolder);
    m_iInstance = InstanceParameter();
    RegisterSettings();

    // 8. From here on the engine's own messages reach the log as well.
    AddLog("Airlume Start");
    InstallMediaLog();

    // 9. Media objects; any failure ends the process before a thread starts.
    try {
        CreateWriterProgram(1);
        m_pPreviewProgram = CreateMediaObject<IMPreview>(CLSID_MFPreview);
        DoPreviewOverlay();
        m_pPreviewProgram->SetPreviewWindow("", PreviewWindowHandle());
        m_pPreviewProgram->ShowPreview("", false, false);
        m_oFrameFactory = CreateMediaObject<IMFFactory>(CLSID_MFFactory);
        m_pLivePreviewP = CreateMediaObject<IMFDevice>(CLSID_MFLive);
        ConfigureLiveInput();
        ConfigureExtAudio();
    } catch (...) {
        // A controller must not read an earlier run's "OK" for a broadcast that never began.
        NoteError("The media objects could not be made: " + CurrentErrorMessage());
        WriteStatusFile("ERRO");
        RequestApplicationTerminate();
        return;
    }

    // 10. The window starts hidden in the tray (minimized where there is no tray).
    // Controllers and the status file know the window by one number per
    // process, unique among the running publishers: the process id.
    m_iWindowHandle = static_cast<uint64_t>(getpid());
    HideToTray();

    // 11-12.
    m_iWriterErrorCount = 0;
    m_iForceNewFileError = 0;
    m_bInitReaderPPP = true;

    // 13.
    LoadBroadcastParameters();

    // 14-16. A broadcast that already ended for missing parameters starts no
    //        thread, and its status stays the "ERRO" that ending wrote.
    if (!m_bAppTerminateRequested)
        ThreadProgram.SetEnabled(true);
    WriteStatusFile("OK");
    if (!m_bAppTerminateRequested)
        ThreadStatus.SetEnabled(true);

    // 17-18.
    m_dStartStreaming = Clock().Now();
    m_iLastTotal = 0;
    m_iLastBreaks = 0;
    m_iLastDrop = 0;
    DeriveAudioCaptureRate();
}
