// An X server of a test's own (Xvfb), with a system tray host (trayer) when
// the test asks for one, and a person's hands on it: the pointer and the keys
// through xdotool, what is mapped through xdotool and xprop.
//
//   TXDisplay x(TXDisplay::ETray::Host);
//   AIRLUME_REQUIRE(x.Running(), x.Missing());
//   publisher.SetEnv(x.Env()...);             // DISPLAY=:N, QT_QPA_PLATFORM=xcb
//   x.DoubleClick(x.TrayIconPoint());          // the window comes up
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
    TXPoint Centre() const { return {x + width / 2, y + height / 2}; }
};

class TXDisplay {
public:
    enum class ETray { None, Host };

    explicit TXDisplay(ETray tray = ETray::None);
    ~TXDisplay();
    TXDisplay(const TXDisplay&) = delete;
    TXDisplay& operator=(const TXDisplay&) = delete;

    // Whether the server (and the tray host, when asked for) is up; else what is missing.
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
    // Waits until a mapped window matches that is not among `known`; its id,
    // or nothing at the time-out.
    std::optional<std::string> WaitVisible(const std::string& pattern, std::chrono::milliseconds timeout,
                                           EMatch match = EMatch::ByName,
                                           const std::set<std::string>& known = {}) const;
    std::optional<TXGeometry> Geometry(const std::string& window) const;
    // The window's properties as xprop prints them.
    std::string Properties(const std::string& window) const;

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

    TTempDir dir_{"airlume-x"};  // the server's and the tray host's output
    TChildProcess server_;
    TChildProcess tray_;
    std::string name_;
    bool running_ = false;
    std::string missing_;
};
