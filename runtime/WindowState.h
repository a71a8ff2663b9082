// What the workers need to know of the main window.
#pragma once

#include <cstdint>

class IMainWindow {
public:
    virtual ~IMainWindow() = default;
    // Shown on screen (not in the tray, not minimized by a window manager):
    // the preview takes frames and the gauges move only then.
    virtual bool IsWindowShown() const = 0;
    // The window's number as controllers and the status file know it; 0
    // until start-up has made the window.
    virtual uint64_t WindowHandle() const = 0;
};
