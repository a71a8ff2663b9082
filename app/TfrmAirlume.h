// The publisher's main object: one per process, home of every broadcast field.
// Its operations live beside the code of their subsystems (app/, media/,
// runtime/, control/, diagnostics/); this header is where they meet.
#pragma once

#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "diagnostics/Clock.h"
#include "diagnostics/DateTime.h"
#include "diagnostics/HealthFile.h"
#include "diagnostics/StatusView.h"
#include "media/MediaSdk.h"
#include "runtime/VrThread.h"

class QTimer;
class QSystemTrayIcon;
class TSaveDesktop;
struct TMainFormControls;
struct TMediaLogRelay;
struct TControlLink;
struct TPublisherRecord;

// How the process ends itself; tests replace the default (_exit, SIGKILL).
struct TProcessExit {
    std::function<void(int code)> terminate;   // leave at once with the code
    std::function<void()> kill;                // the last safety net
};

class TfrmAirlume : public QWidget {
    Q_OBJECT

public:
    explicit TfrmAirlume(QWidget* parent = nullptr);
    ~TfrmAirlume() override;

    // --- start-up (app/) -------------------------------------------------------
    void FormCreate();
    void RegisterSettings();
    // The probe page of the settings, when it names one the check may open.
    void ReadConnectionCheckSetting(const std::string& url);
    void LoadBroadcastParameters();
    // A two-digit year takes the century of `now`.
    static TDateTime ParseEndTime(const std::string& text, TDateTime now = NowDateTime());
    static int InstanceParameter();             // parameter 1, 99 when missing or not a number
    void ShowServiceIcon();

    // --- live input (media/) ---------------------------------------------------
    void ConfigureLiveInput();
    void ConfigureExtAudio();
    int FindExtAudioIndex(const std::string& name);
    int FindExtAudioEntry(const std::string& name, bool byDevice);
    // The external audio devices that "ForcedExtAudioDev" can name, for the log.
    std::string ExtAudioDeviceList();

    // --- format catalogue (media/) ----------------------------------------------
    void SelectVideoFormat();
    int VideoFormatForRate(const std::string& name, int defaultCode) const;
    void DeriveAudioCaptureRate();
    M_AV_PROPS AVProps() const;                 // a whole copy, never half-written
    void SetAVProps(const M_AV_PROPS& props);
    void ModifyAVProps(const std::function<void(M_AV_PROPS&)>& change);

    // --- writers (media/) --------------------------------------------------------
    void CreateWriterProgram(int index);
    void SetWriterBuffers(const IMFWriterPtr& writer);
    void OpenWriterProgram(bool bSilent);
    // Why the last open was refused (the writer's own words); empty when it was not.
    std::string OpenRefusal() const;
    void CloseWriterProgram();
    void ReleaseWriterProgram(int index);
    IMFWriterPtr WriterAt(int index) const;     // slots 1..10; empty pointer when empty
    void SetWriterAt(int index, IMFWriterPtr writer);
    IMFWriterPtr CurrentWriter() const { return WriterAt(m_iIndexWriter.load()); }
    std::string RecordingExtension(const std::string& config) const;
    bool IsRecordingInstance() const { return m_iInstance == 0 || m_iInstance > 90; }

    // --- program thread (runtime/) ---------------------------------------------
    void ThreadProgramExecute(TVrThread& sender);
    void DoWriterRender(const IMFFramePtr& frame);
    int FindSinkIndex();

    // --- writer recovery (runtime/) ---------------------------------------------
    void ForceNewFile();
    void TaskForceNewFile();
    void DoSoftRestart();
    void DoProcedimentoRestartWriter();
    void OnErrorWriterProgram(bool bKeepThreads);
    void CheckWriterStall(int64_t frameCount);
    // From here on no restart or reopen of the writer starts or completes; an
    // open under way is waited for, so the shutdown's close always comes after it.
    void BeginShutdown();

    // --- status thread (runtime/) -----------------------------------------------
    void ThreadStatusExecute(TVrThread& sender);
    void UpdateStreamProps();
    // The writer's figures and state for the health file; read every cycle,
    // during cuts and restarts too.
    void NoteWriterHealth(const IMFWriterPtr& writer);
    void UpdateNoSignal();
    void CheckConnection();
    void ExplainConnectionCheckOnce();
    static uint32_t ProgressColor(int width);   // 0xRRGGBB
    static int ProgressLevel(int width);

    // --- ending (control/) ------------------------------------------------------
    void DoFinishPublisher();
    void DoFinishApplication();
    void TaskFinishAL();
    void TaskFinsishPublisher();
    void ForceTerminate();
    void StopThreads();
    void TerminateSelf();
    void FormDestroy();
    void Finalizar1Click();
    void TimerHorarioFinalizarTimer();
    void TimerForceFinalizarTimer();
    void DelayWithMessages(int ms);
    void RequestApplicationTerminate();         // ends the main loop (from any thread)
    void SwitchForceTimerOn();                  // from any thread
    void HandleTerminateRequest();              // SIGTERM, SIGINT, control code 1
    void TerminatePreviousInstance();
    void FinishFacebookVideo(bool bDelete);
    void ReadFacebookProfile();
    std::string ReadFacebookToken(int instance);

    // --- inter-process control (control/) ---------------------------------------
    void HandleControlMessage(uint64_t senderHandle, int32_t code);
    int TerminateProcessById(const TPublisherRecord& target, int waitMs);
    void OpenControlChannel();                  // after the caption is set
    void ServeControlChannel();                 // the socket has datagrams
    void RemoveControlFiles();                  // on the way out; from any thread
    uint64_t WindowHandle() const { return m_iWindowHandle.load(); }

    // --- logging and reports (diagnostics/) ------------------------------------
    void AddLog(const std::string& message);
    void AddLogTask(const std::string& message);
    void AddLogExt(const std::string& message, const std::string& extension);
    // An entry whose addresses keep their paths and queries, with only their
    // tokens masked (the Graph API lines, whose video id the operator needs).
    void AddLogTokensMasked(const std::string& message);
    void InstallMediaLog();                     // the engine's messages into this instance's log
    void RemoveMediaLog();                      // before this object goes away
    void WriteStatusFile(const std::string& status);
    // airlume<N>.status.json, for supervisors: state and figures of this second.
    void WriteHealthFile();
    // The last word of a process that ends itself: "ended" with the exit code.
    // Nothing is written after it.
    void WriteEndedHealthFile(int exitCode);
    THealth Health() const;
    std::string HealthState() const;
    // Remembers the last error and its time for the health file.
    void NoteError(const std::string& message);
    void HandleAppException(const std::exception* e);
    void LogExceptionStack();

    // --- preview and window (media/, app/) -------------------------------------
    void DoPreviewOverlay();
    void DoPreviewMonitor();
    bool IsWindowShown() const { return m_bWindowShown.load(); }
    MWindowHandle PreviewWindowHandle();
    void HideToTray();
    void RestoreFromTray();
    // Handlers of the window's controls and menus (UI thread).
    void panelPreviewResize();
    void CheckBoxVideoClick();
    void trackBarVolumeChange();
    void lbFinishOutFormatDblClick();
    void ImgRecordDblClick();
    void lbEncodingDblClick();
    void Restaurar1Click();
    void FormClose();
    void FrameRate1Click();
    TMainFormControls& Controls() { return *m_pControls; }

    // Runs fn on the UI thread: queued, or waiting for it to finish.
    void RunOnUiThread(std::function<void()> fn);
    void RunOnUiThreadAndWait(std::function<void()> fn);
    // Starts a fire-and-forget task on the shared pool.
    void StartTask(std::function<void()> fn);
    // Waits until every pool task has ended (tests, shutdown); true when idle.
    bool WaitForTasks(int timeoutMs);

    // Test seams.
    void SetClock(IClock* clock) { m_pClock = clock; }
    IClock& Clock() const { return *m_pClock; }
    void SetProcessExit(TProcessExit exit) { m_oProcessExit = std::move(exit); }
    bool ApplicationTerminateRequested() const { return m_bAppTerminateRequested.load(); }
    bool ForceTimerOn() const { return m_bForceTimerOn.load(); }
    bool EndTimerOn() const { return m_bEndTimerOn.load(); }
    TStatusView& View() { return m_oView; }
    TSaveDesktop& SaveDesktop1() { return *m_pSaveDesktop; }

    // --- settings (registered in this order) -----------------------------------
    std::string m_sFrame;
    std::string m_sMP4Detect1, m_sMP4Detect2, m_sMP4Detect3, m_sMP4Detect4, m_sMP4Detect5,
        m_sMP4Detect6, m_sMOVDetect;
    int m_iThreadSleepInterval = 0;
    int m_iWriterPutParam = -1;
    int m_iReaderPreviewPParam = 0;
    int m_iWriterErrorLimit = 2000;
    bool m_bReiniciarClasses = true;
    bool m_bMonitorarThread = false;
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

    // --- broadcast parameters (set once at start-up, before any thread) --------
    int m_iInstance = 99;
    std::string m_sUrlPath, m_sConfig, m_sSink, m_sTipo, m_sFormatoOut, m_sExtraParams;
    std::atomic<bool> m_bForceDelete{false};
    TDateTime m_dFinishAirlume = 0;
    std::string m_sFinalFormat;                 // guarded with the frame format record
    std::string m_sStreamUrlFB, m_sBaseURLFB;

    // --- media objects ------------------------------------------------------------
    IMPreviewPtr m_pPreviewProgram;
    IMFFactoryPtr m_oFrameFactory;
    IMFDevicePtr m_pLivePreviewP;

    // --- shared broadcast state ---------------------------------------------------
    std::atomic<TDateTime> m_dLastCut{0};
    std::atomic<int> m_iCounterNoSignal{0};
    std::atomic<int> m_iNilFramesCounter{0};
    std::atomic<int> m_iSoftRestarts{0};
    std::atomic<int> m_iGlobalNoSignal{0};
    std::atomic<bool> m_bShutDown{false};
    std::atomic<int> m_iStatusTag{0};
    std::atomic<int> m_iIndexWriter{1};
    std::atomic<bool> m_bWriterClosed{true};
    std::atomic<int> m_iLastTotFramesErrorCount{0};
    std::atomic<int> m_iRestartWriterCount{0};
    std::atomic<TDateTime> m_dStartedApp{0};
    std::atomic<bool> m_bRestartingWriter{false};
    // A new file is being cut: the program thread rests between cycles (and says
    // so) until the new file is open, so the input's ring keeps the frames.
    std::atomic<bool> m_bCuttingFile{false};
    std::atomic<bool> m_bCutHeld{false};
    std::atomic<TDateTime> m_dLastNotifyPPP{0};
    std::atomic<int64_t> m_iLastTotFrames{0};
    std::atomic<int> m_iErrorPPPCounter{0};
    std::atomic<int> m_iTPPErrorCounter{0};
    std::atomic<TDateTime> m_dLastProcedimentoRestartWriter{0};
    std::atomic<int> m_iWriterErrorCount{0};
    std::atomic<int> m_iForceNewFileError{0};
    // The destination's day folders were cleared of what killed recordings left.
    std::atomic<bool> m_bRecordingsSwept{false};
    // Frames the writer took since the last open, counted up to one second's worth.
    std::atomic<int> m_iFramesSinceOpen{0};
    std::atomic<bool> m_bInitReaderPPP{true};
    std::atomic<TDateTime> m_dStartStreaming{0};
    std::atomic<TDateTime> m_dLastRead{0};
    std::atomic<int64_t> m_iLastTotal{0}, m_iLastBreaks{0}, m_iLastDrop{0};
    // The writer's figures as the status thread last read them, for the health file.
    std::atomic<int64_t> m_iStatFramesIn{0}, m_iStatBreaks{0}, m_iStatOverflows{0}, m_iStatBuffered{0};
    std::atomic<int> m_iFullRestarts{0};        // every full restart; the ladder's own count resets
    std::atomic<int> m_iReconnects{0};          // the writer's output came back after it was lost
    std::atomic<bool> m_bWriterDown{false};     // the writer reports an error it has not got over
    std::atomic<bool> m_bWriterReconnecting{false};  // ... a lost server, tried again every second
    std::atomic<bool> m_bWriterFailing{false};  // ... an output that refuses: a configuration, a file, a disk
    std::atomic<bool> m_bFirstFrameOut{false};  // a picture has reached the file or server
    // New files being cut, writer restarts under way (each on its own thread).
    std::atomic<int> m_iCutsUnderWay{0};
    std::atomic<int> m_iRestartsUnderWay{0};

    TFormatSettings m_oFmt;

    TVrThread ThreadProgram{"ThreadProgram"};
    TVrThread ThreadStatus{"ThreadStatus"};

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWindow();
    void BindWindow();
    void BuildTray();
    void RepaintFromView();
    void NoteWindowShown();                     // from the window's show, hide and state changes
    void SetEndTimerOn(bool on);
    bool ReopenWriterProgram();                 // false when the shutdown has begun
    void NoteOpenResult(const IMFWriterPtr& writer, MResult opened);
    void EndWriterRestart();

    // Restarts and the shutdown meet here: a reopen and the start of the
    // shutdown never overlap.
    std::mutex m_oReopenMutex;
    std::atomic<bool> m_bShutdownBegun{false};
    std::atomic<bool> m_bStatusErro{false};     // the status word stays "ERRO" once written
    std::atomic<bool> m_bConnectionCheckRunning{false};

    void WriteHealth(int exitCode);             // -1: not the last word

    mutable std::mutex m_oLastErrorMutex;
    std::string m_sLastError;
    int64_t m_iLastErrorTime = 0;               // Unix seconds
    std::string m_sOpenRefusal;                 // why the last open of the writer was refused; empty: it was not
    std::atomic<int> m_iExitCode{-1};           // set by the last health file written

    mutable std::mutex m_oWritersMutex;
    std::array<IMFWriterPtr, 11> m_pWriterProgram;  // slots 1..10; 0 unused

    mutable std::mutex m_oAVPropsMutex;
    M_AV_PROPS m_AVProps{};

    IClock* m_pClock;
    TProcessExit m_oProcessExit;
    TStatusView m_oView;
    std::unique_ptr<TSaveDesktop> m_pSaveDesktop;
    std::shared_ptr<TMediaLogRelay> m_pMediaLogRelay;

    std::atomic<bool> m_bWindowShown{false};
    std::atomic<bool> m_bAppTerminateRequested{false};
    std::atomic<bool> m_bForceTimerOn{false};
    std::atomic<bool> m_bEndTimerOn{false};
    std::atomic<uint64_t> m_iWindowHandle{0};
    std::shared_ptr<TControlLink> m_pControl;   // the control socket, once published

    QTimer* TimerForceFinalizar = nullptr;
    QTimer* TimerHorarioFinalizar = nullptr;
    QSystemTrayIcon* JvTrayIcon1 = nullptr;
    std::unique_ptr<TMainFormControls> m_pControls;
};

extern TfrmAirlume* frmAirlume;
