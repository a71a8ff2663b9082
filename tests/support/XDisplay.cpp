#include "support/XDisplay.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <class Condition>
auto PollUntil(Condition condition, std::chrono::milliseconds timeout) -> decltype(condition())
{
    for (const auto deadline = Clock::now() + timeout;;) {
        auto result = condition();
        if (result || Clock::now() >= deadline)
            return result;
        std::this_thread::sleep_for(50ms);
    }
}

// "X=12" lines of xdotool's --shell output.
int ShellValue(const std::string& text, const std::string& name)
{
    const std::string key = "\n" + name + "=";
    const size_t at = ("\n" + text).find(key);
    if (at == std::string::npos)
        return 0;
    return std::atoi(text.c_str() + at + key.size() - 1);
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The process id an X server wrote into the display's lock file; -1 when none.
pid_t LockHolder(int display)
{
    std::ifstream lock("/tmp/.X" + std::to_string(display) + "-lock");
    long pid = -1;
    lock >> pid;
    return lock ? static_cast<pid_t>(pid) : -1;
}

} // namespace

TXDisplay::TXDisplay(ETray tray)
{
    for (const char* tool : {"Xvfb", "xdotool", "xdpyinfo", "xprop"})
        if (FindProgram(tool).empty())
            missing_ += std::string(missing_.empty() ? "" : ", ") + tool;
    if (tray == ETray::Host && FindProgram("trayer").empty())
        missing_ += std::string(missing_.empty() ? "" : ", ") + "trayer";
    if (!missing_.empty()) {
        missing_ = "X tools not installed: " + missing_;
        return;
    }
    if (!StartServer()) {
        missing_ = "Xvfb did not start: " + ReadText(dir_.File("xvfb.log"));
        return;
    }
    if (tray == ETray::Host && !StartTrayHost()) {
        missing_ = "trayer did not start: " + ReadText(dir_.File("trayer.log"));
        return;
    }
    running_ = true;
}

TXDisplay::~TXDisplay()
{
    tray_.Stop(SIGTERM, 2s);
    server_.Stop(SIGTERM, 2s);
}

bool TXDisplay::StartServer()
{
    for (int display = 100 + getpid() % 400, tries = 0; tries < 20; ++display, ++tries) {
        // A lock or a socket left by another server: that number is taken.
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
        if (std::filesystem::exists("/tmp/.X" + std::to_string(display) + "-lock") || std::filesystem::exists(socket))
            continue;
        name_ = ":" + std::to_string(display);
        if (!server_.Start({"Xvfb", name_, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, dir_.File("xvfb.log")))
            continue;
        // Another test may have taken the number a moment before: the lock
        // must name our server before a client's success counts.
        const bool up = PollUntil([&] {
            return !server_.Running() ||
                   (LockHolder(display) == server_.Pid() && Run({"xdpyinfo"}, 5s).Succeeded());
        }, 10s) && server_.Running();
        if (up)
            return true;
        server_.Stop(SIGKILL);
    }
    name_.clear();
    return false;
}

bool TXDisplay::StartTrayHost()
{
    if (!tray_.Start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32"},
                     dir_.File("trayer.log"),
                     {"DISPLAY=" + name_}))
        return false;
    // The panel is mapped once trayer holds the tray's selection.
    return PollUntil([&] { return !tray_.Running() || !Windows("^panel$").empty(); }, 10s) &&
           tray_.Running();
}

TProcessResult TXDisplay::Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const
{
    return RunProcess(argv, timeout, {"DISPLAY=" + name_});
}

std::set<std::string> TXDisplay::Windows(const std::string& pattern, EMatch match) const
{
    const TProcessResult r = Run({"xdotool", "search", "--onlyvisible",
                                  match == EMatch::ByClass ? "--class" : "--name", pattern});
    std::set<std::string> ids;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            ids.insert(line);
    return ids;
}

std::optional<std::string> TXDisplay::WaitVisible(const std::string& pattern, std::chrono::milliseconds timeout,
                                                  EMatch match, const std::set<std::string>& known) const
{
    return PollUntil([&]() -> std::optional<std::string> {
        for (const std::string& id : Windows(pattern, match))
            if (!known.count(id))
                return id;
        return std::nullopt;
    }, timeout);
}

std::optional<TXGeometry> TXDisplay::Geometry(const std::string& window) const
{
    const TProcessResult r = Run({"xdotool", "getwindowgeometry", "--shell", window});
    if (!r.Succeeded())
        return std::nullopt;
    return TXGeometry{ShellValue(r.out, "X"), ShellValue(r.out, "Y"), ShellValue(r.out, "WIDTH"),
                      ShellValue(r.out, "HEIGHT")};
}

std::string TXDisplay::Properties(const std::string& window) const
{
    return Run({"xprop", "-id", window}).out;
}

std::optional<TXPoint> TXDisplay::WaitTrayIcon(std::chrono::milliseconds timeout) const
{
    // trayer's panel grows from a sliver to the width of what is docked in it.
    return PollUntil([&]() -> std::optional<TXPoint> {
        for (const std::string& panel : Windows("^panel$"))
            if (auto g = Geometry(panel); g && g->width > 10)
                return TXPoint{g->x + g->height / 2, g->y + g->height / 2};
        return std::nullopt;
    }, timeout);
}

bool TXDisplay::Click(TXPoint at, int button) const
{
    return Run({"xdotool", "mousemove", "--sync", std::to_string(at.x), std::to_string(at.y), "click",
                std::to_string(button)})
        .Succeeded();
}

bool TXDisplay::DoubleClick(TXPoint at) const
{
    return Run({"xdotool", "mousemove", "--sync", std::to_string(at.x), std::to_string(at.y), "click", "--repeat",
                "2", "--delay", "80", "1"})
        .Succeeded();
}

bool TXDisplay::Keys(const std::vector<std::string>& keys) const
{
    std::vector<std::string> argv{"xdotool", "key", "--delay", "50"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return Run(argv).Succeeded();
}

bool TXDisplay::Focus(const std::string& window) const
{
    return Run({"xdotool", "windowfocus", "--sync", window}).Succeeded();
}
