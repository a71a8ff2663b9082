// The publisher's main object: the main window, its tray icon and its two
// timers, the start-up order (FormCreate), and the composition root of the
// broadcast. It owns the parts and wires them together; each part owns its
// state and knows the others through the small interfaces it is given:
//
//   the log (diagnostics/InstanceLog)        the broadcast's writers (media/Broadcast)
//   the writer recovery and its ladder       the program pump (runtime/ProgramPump)
//     (runtime/WriterRecovery, RecoveryLadder)  the status reporter (runtime/StatusReporter)
//   the end sequence (control/EndSequence)   the control endpoint (control/ControlEndpoint)
//   the Facebook finish (control/FacebookFinish)
//
// docs/architecture.md draws them, their threads, their locks and the end.
// Nothing outside app/ includes this header.
#pragma once

#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "control/ControlEndpoint.h"
#include "control/EndSequence.h"
#include "control/FacebookFinish.h"
#include "diagnostics/Clock.h"
#include "diagnostics/DateTime.h"
#include "diagnostics/InstanceLog.h"
#include "diagnostics/StatusView.h"
#include "media/Broadcast.h"
#include "media/MediaObjects.h"
#include "runtime/ProgramPump.h"
#include "runtime/StatusReporter.h"
#include "runtime/UiThread.h"
#include "runtime/WindowState.h"
#include "runtime/WriterRecovery.h"
#include "settings/BroadcastParameters.h"
#include "settings/PublisherSettings.h"

class QTimer;
class QSystemTrayIcon;
class TSaveDesktop;
struct TMainFormControls;

class TfrmAirlume : public QWidget, public IMainWindow, public IEndingWindow {
    Q_OBJECT

public:
    explicit TfrmAirlume(QWidget* parent = nullptr);
    ~TfrmAirlume() override;

    // --- start-up ---------------------------------------------------------------
    void FormCreate();
    void RegisterSettings();
    // The probe page of the settings, when it names one the check may open.
    void ReadConnectionCheckSetting(const std::string& url);
    void LoadBroadcastParameters();
    std::string MissingEssential() const;       // what step 7 misses, or empty
    // A two-digit year takes the century of `now`.
    static TDateTime ParseEndTime(const std::string& text, TDateTime now = NowDateTime());
    static int InstanceParameter();             // parameter 1, 99 when missing or not a number
    void ShowServiceIcon();
    void InstallMediaLog();                     // the engine's messages into this instance's log
    void RemoveMediaLog();                      // before this object goes away
    // The application-wide handler of what escapes the UI thread's handlers:
    // a stack in the log when the debug-information switch file is there.
    void HandleAppException(const std::exception* e);

    // --- the window ---------------------------------------------------------------
    bool IsWindowShown() const override { return m_bWindowShown.load(); }
    uint64_t WindowHandle() const override { return m_iWindowHandle.load(); }
    MWindowHandle PreviewWindowHandle();
    void HideToTray();
    void RestoreFromTray();
    void DoPreviewOverlay();
    void DoPreviewMonitor();
    // Handlers of the window's controls, menus and timers (UI thread).
    void panelPreviewResize();
    void CheckBoxVideoClick();
    void trackBarVolumeChange();
    void lbFinishOutFormatDblClick();
    void ImgRecordDblClick();
    void lbEncodingDblClick();
    void Restaurar1Click();
    void FormClose();
    void FrameRate1Click();
    void Finalizar1Click();
    void TimerHorarioFinalizarTimer();
    void TimerForceFinalizarTimer();
    TMainFormControls& Controls() { return *m_pControls; }

    // IEndingWindow: from any thread.
    void SwitchTrayIconOff() override;
    void SwitchForceTimerOn() override;
    void RequestApplicationTerminate() override;

    // --- the parts ------------------------------------------------------------------
    TPublisherSettings& Settings() { return m_oSettings; }
    TBroadcastParameters& Params() { return m_oParams; }
    TMediaObjects& Media() { return m_oMedia; }
    TInstanceLog& Log() { return m_oLog; }
    TBroadcast& Broadcast() { return m_oBroadcast; }
    TWriterRecovery& Recovery() { return m_oRecovery; }
    TProgramPump& Pump() { return m_oPump; }
    TStatusReporter& Reporter() { return m_oReporter; }
    TFacebookFinish& Facebook() { return m_oFacebook; }
    TEndSequence& End() { return m_oEnd; }
    TControlEndpoint& Endpoint() { return m_oEndpoint; }
    TStatusView& View() { return m_oView; }
    TSaveDesktop& SaveDesktop1() { return *m_pSaveDesktop; }

    // --- test seams -------------------------------------------------------------------
    void SetClock(IClock* clock) { m_oClock.Use(clock); }
    IClock& Clock() { return m_oClock; }
    void SetProcessExit(TProcessExit exit) { m_oEnd.SetProcessExit(std::move(exit)); }
    bool ApplicationTerminateRequested() const { return m_bAppTerminateRequested.load(); }
    bool ForceTimerOn() const { return m_bForceTimerOn.load(); }
    bool EndTimerOn() const { return m_bEndTimerOn.load(); }
    // Waits until every pool task has ended; true when idle.
    bool WaitForTasks(int timeoutMs);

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

    // The parts, in the order they are made. A part may be given a reference
    // to one made after it (the recovery to the pump, the workers to the end):
    // none calls another while it is being made.
    TProgramClock m_oClock;
    TPublisherSettings m_oSettings;
    TBroadcastParameters m_oParams;
    std::unique_ptr<TSaveDesktop> m_pSaveDesktop;
    TStatusView m_oView;
    TUiThread m_oUi;
    TInstanceLog m_oLog;
    TMediaObjects m_oMedia;
    TBroadcast m_oBroadcast;
    TWriterRecovery m_oRecovery;
    TProgramPump m_oPump;
    TStatusReporter m_oReporter;
    TFacebookFinish m_oFacebook;
    TEndSequence m_oEnd;
    TControlEndpoint m_oEndpoint;

    // The window. Its state flags are written on the UI thread and read by the
    // workers (shown) or the tests; each is an atomic of its own.
    std::unique_ptr<TMainFormControls> m_pControls;
    QTimer* TimerForceFinalizar = nullptr;
    QTimer* TimerHorarioFinalizar = nullptr;
    QSystemTrayIcon* JvTrayIcon1 = nullptr;
    std::atomic<bool> m_bWindowShown{false};
    std::atomic<uint64_t> m_iWindowHandle{0};
    std::atomic<bool> m_bAppTerminateRequested{false};
    std::atomic<bool> m_bForceTimerOn{false};
    std::atomic<bool> m_bEndTimerOn{false};
};

extern TfrmAirlume* frmAirlume;
