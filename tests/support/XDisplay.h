// An X server of a test's own (Xvfb), with a system tray host (trayer) and a
// window manager (openbox) when the test asks for them, and a person's hands
// on it: the pointer and the keys through xdotool, what is mapped, where and
// in which state through xdotool, xwininfo and xprop.
//
//   TXDisplay x(TXDisplay::ETray::Host, TXDisplay::EWindowManager::Openbox);
//   AIRLUME_REQUIRE(x.Running(), x.Missing());
//   for (const std::string& entry : x.Env())   // DISPLAY=:N, QT_QPA_PLATFORM=xcb
//       publisher.SetEnv(entry);
//   x.DoubleClick(*x.WaitTrayIcon(10s));       // the window comes up
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

struct TXPoint {
    int x = 0;
    int y = 0;
};

struct TXGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class TXDisplay {
public:
    enum class ETray { None, Host };
    enum class EWindowManager { None, Openbox };

    explicit TXDisplay(ETray tray = ETray::None, EWindowManager wm = EWindowManager::None);
    ~TXDisplay();
    TXDisplay(const TXDisplay&) = delete;
    TXDisplay& operator=(const TXDisplay&) = delete;

    // Whether the server (and what else was asked for) is up; else what is missing.
    bool Running() const { return running_; }
    const std::string& Missing() const { return missing_; }
    // ":N"
    const std::string& Name() const { return name_; }
    // What a program needs to show its windows here.
    std::vector<std::string> Env() const { return {"DISPLAY=" + name_, "QT_QPA_PLATFORM=xcb"}; }

    // Runs an X tool against this display.
    TProcessResult Run(const std::vector<std::string>& argv,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Mapped windows whose name (WM_NAME), or class with ByClass, matches the
    // regular expression (xdotool's search).
    enum class EMatch { ByName, ByClass };
    std::set<std::string> Windows(const std::string& pattern, EMatch match = EMatch::ByName) const;
    // The same, mapped or not.
    std::set<std::string> AllWindows(const std::string& pattern) const;
    // Waits until a mapped window matches that is not among `known`; its id,
    // or nothing at the time-out.
    std::optional<std::string> WaitVisible(const std::string& pattern, std::chrono::milliseconds timeout,
                                           EMatch match = EMatch::ByName,
                                           const std::set<std::string>& known = {}) const;
    std::optional<TXGeometry> Geometry(const std::string& window) const;
    // Waits until the window keeps its place (a window manager may still be
    // animating it into place); that place.
    std::optional<TXGeometry> WaitSettled(const std::string& window, std::chrono::milliseconds timeout) const;
    // The state a window manager keeps in WM_STATE: "Normal", "Iconic", or
    // empty for a window it does not manage (never mapped, or withdrawn).
    std::string ManagedState(const std::string& window) const;
    // Waits until the window is in that state; whether it came.
    bool WaitManagedState(const std::string& window, const std::string& state,
                          std::chrono::milliseconds timeout) const;
    // What a task list does to bring a window up (_NET_ACTIVE_WINDOW).
    bool Activate(const std::string& window) const;

    // The point of the tray host's first docked icon, once one is docked.
    std::optional<TXPoint> WaitTrayIcon(std::chrono::milliseconds timeout) const;

    bool Click(TXPoint at, int button = 1) const;
    bool DoubleClick(TXPoint at) const;
    // Keys as xdotool names them ("Down", "Return", "alt+y"), to the focused window.
    bool Keys(const std::vector<std::string>& keys) const;
    // Gives the window the keyboard focus and waits until it has it.
    bool Focus(const std::string& window) const;

private:
    bool StartServer();
    bool StartTrayHost();
    bool StartWindowManager();

    TTempDir dir_{"airlume-x"};  // the helpers' output and the window manager's own folders
    TChildProcess server_;
    TChildProcess tray_;
    TChildProcess wm_;
    std::string name_;
    bool running_ = false;
    std::string missing_;
};
