/*
 * Runs a private X server, with a window manager and a tray host if asked, and drives it through
 * command-line tools whose output it parses. The constructor checks the tools, starts the server
 * first because the other two connect to it, and ends either with running_ set or with the reason
 * in missing_. Queries and input run short processes with DISPLAY set to name_, and the Wait
 * methods repeat such a query through PollUntil until it gives a result or the time is up.
 */
#include "support/XDisplay.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Returns the condition's last result as it is, so it serves bool and optional alike; after a
// timeout that is false or empty. The condition is tested before the clock, so it runs at least
// once even with a timeout of 0, and a slow call can overrun the deadline by its own length.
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

// A file that cannot be opened reads as empty text, so a log that does not exist yet simply
// announces nothing.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The display number a server started with -displayfd wrote on a line of its
// own among its messages; none until it has.
std::optional<int> AnnouncedDisplay(const std::string& log)
{
    std::istringstream lines(log);
    // The length limit keeps std::stoi within int, as five digits reach 99999 at most. A line "99"
    // is taken, while a message that merely contains a number is passed over.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.size() < 6 && line.find_first_not_of("0123456789") == std::string::npos)
            return std::stoi(line);
    return std::nullopt;
}

} // namespace

TXDisplay::TXDisplay(ETray tray, EWindowManager wm)
{
    std::vector<std::string> tools{"Xvfb", "xdotool", "xdpyinfo", "xprop", "xwininfo"};
    if (tray == ETray::Host)
        tools.push_back("trayer");
    if (wm == EWindowManager::Openbox)
        tools.push_back("openbox");
    // The tools are all checked before anything starts, so missing_ names every absent one
    // together, as in "xdotool, xprop".
    for (const std::string& tool : tools)
        if (FindProgram(tool).empty())
            missing_ += (missing_.empty() ? "" : ", ") + tool;
    if (!missing_.empty()) {
        missing_ = "X tools not installed: " + missing_;
        return;
    }
    // Returning early still leaves a complete object, so the destructor runs and stops what had
    // been started by then.
    if (!StartServer()) {
        missing_ = "Xvfb did not start: " + ReadText(dir_.File("xvfb.log"));
        return;
    }
    if (wm == EWindowManager::Openbox && !StartWindowManager()) {
        missing_ = "openbox did not start: " + ReadText(dir_.File("openbox.log"));
        return;
    }
    if (tray == ETray::Host && !StartTrayHost()) {
        missing_ = "trayer did not start: " + ReadText(dir_.File("trayer.log")) + "\nXvfb " + name_ +
                   (server_.Running() ? " runs" : " has ended") + ": " + ReadText(dir_.File("xvfb.log"));
        return;
    }
    running_ = true;
}

TXDisplay::~TXDisplay()
{
    // Clients are stopped before the server, so they end by their own signal and not by losing
    // their display.
    tray_.Stop(SIGTERM, 2s);
    wm_.Stop(SIGTERM, 2s);
    server_.Stop(SIGTERM, 2s);
}

bool TXDisplay::StartServer()
{
    // Xvfb takes the first free number itself and says which (-displayfd), so
    // tests starting servers at the same moment never meet on one number.
    // -noreset: by default the server resets when its last client leaves, and a
    // client connecting during the reset (the tray host right after the readiness
    // check) is refused with "cannot open display".
    const std::string log = dir_.File("xvfb.log");
    if (!server_.Start({"Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, log))
        return false;
    // A dead server gives -1, which ends the poll at once and not after 10 s: PollUntil tests only
    // whether the optional holds a value, and -1 is one. The check below then tells it from a
    // display number.
    const std::optional<int> display = PollUntil([&]() -> std::optional<int> {
        if (!server_.Running())
            return -1;
        return AnnouncedDisplay(ReadText(log));
    }, 10s);
    if (!display || *display < 0) {
        server_.Stop(SIGKILL);
        return false;
    }
    // Set before the check because Run puts it into DISPLAY; it is cleared again if the server
    // does not answer.
    name_ = ":" + std::to_string(*display);
    // The poll ends when the server answers or when it dies, so Running is asked once more to tell
    // the two apart.
    if (PollUntil([&] { return !server_.Running() || Run({"xdpyinfo"}, 5s).Succeeded(); }, 10s) && server_.Running())
        return true;
    server_.Stop(SIGKILL);
    name_.clear();
    return false;
}

// Succeeds only with a visible panel and trayer still running. The poll also ends when trayer
// dies, so a failed start does not cost the full 10 s.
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

bool TXDisplay::StartWindowManager()
{
    // Its configuration and cache in the test's folder, never in HOME.
    if (!wm_.Start({"openbox"}, dir_.File("openbox.log"),
                   {"DISPLAY=" + name_, "XDG_CONFIG_HOME=" + dir_.File("config"),
                    "XDG_CACHE_HOME=" + dir_.File("cache"), "XDG_DATA_HOME=" + dir_.File("data")}))
        return false;
    // A manager announces itself on the root window once it manages.
    return PollUntil([&] {
        // xprop prints "window id" only when the property holds a window; before that it reports
        // that there is none, and the poll goes on.
        return !wm_.Running() ||
               Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") != std::string::npos;
    }, 10s) && wm_.Running();
}

TProcessResult TXDisplay::Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const
{
    return RunProcess(argv, timeout, {"DISPLAY=" + name_});
}

std::set<std::string> TXDisplay::Windows(const std::string& pattern, EMatch match) const
{
    // A search that failed and one without matches look the same to the caller: if nothing was
    // printed, the set is empty.
    const TProcessResult r = Run({"xdotool", "search", "--onlyvisible",
                                  match == EMatch::ByClass ? "--class" : "--name", pattern});
    std::set<std::string> ids;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            ids.insert(line);
    return ids;
}

std::set<std::string> TXDisplay::AllWindows(const std::string& pattern) const
{
    // Without --onlyvisible, unlike Windows, so windows that exist but are not mapped are found
    // too.
    std::set<std::string> ids;
    std::istringstream lines(Run({"xdotool", "search", "--name", pattern}).out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            ids.insert(line);
    return ids;
}

std::optional<std::string> TXDisplay::WaitVisible(const std::string& pattern, std::chrono::milliseconds timeout,
                                                  EMatch match, const std::set<std::string>& known) const
{
    return PollUntil([&]() -> std::optional<std::string> {
        // Passing the windows seen earlier as known makes this wait for a new one: with 101 known
        // and both 101 and 102 matching, 102 is returned. If several are new, the first in text
        // order is taken.
        for (const std::string& id : Windows(pattern, match))
            if (!known.count(id))
                return id;
        return std::nullopt;
    }, timeout);
}

std::optional<TXGeometry> TXDisplay::Geometry(const std::string& window) const
{
    // xwininfo's absolute place: where the pointer must go, also inside a
    // window manager's frame.
    const TProcessResult r = Run({"xwininfo", "-id", window});
    if (!r.Succeeded())
        return std::nullopt;
    // atoi skips the spaces after the label and stops at the first character that is not a digit.
    // A missing label gives -1, which the check below turns into no geometry.
    auto value = [&](const std::string& key) {
        const size_t at = r.out.find(key);
        return at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + key.size());
    };
    const TXGeometry g{value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"),
                       value("Height:")};
    // A place left of or above the screen's origin counts as no geometry, just like an empty size.
    if (g.x < 0 || g.y < 0 || g.width <= 0 || g.height <= 0)
        return std::nullopt;
    return g;
}

std::optional<TXGeometry> TXDisplay::WaitSettled(const std::string& window, std::chrono::milliseconds timeout) const
{
    std::optional<TXGeometry> last;
    int same = 0;
    // Needs three unchanged readings in a row, so four equal ones in all: widths 10, 32, 32, 32,
    // 32 give same the values 0, 0, 1, 2, 3. A change or a failed reading starts the count again.
    const bool settled = PollUntil([&] {
        const auto now = Geometry(window);
        const bool unchanged = now && last && now->x == last->x && now->y == last->y &&
                               now->width == last->width && now->height == last->height;
        same = unchanged ? same + 1 : 0;
        last = now;
        return same >= 3;
    }, timeout);
    return settled ? last : std::nullopt;
}

std::string TXDisplay::ManagedState(const std::string& window) const
{
    // "WM_STATE(WM_STATE):\n\t\twindow state: Iconic\n..."
    const std::string text = Run({"xprop", "-id", window, "WM_STATE"}).out;
    const std::string key = "window state: ";
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return {};
    const size_t end = text.find_first_of("\r\n", at);
    // Takes what follows the key up to the line break, so "window state: Iconic" gives "Iconic";
    // without a line break it takes the rest of the text.
    const std::string state = text.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
    // Withdrawn comes back empty, like a window without the property, so callers have one value
    // for a window that is not managed.
    return state == "Withdrawn" ? std::string() : state;
}

bool TXDisplay::WaitManagedState(const std::string& window, const std::string& state,
                                 std::chrono::milliseconds timeout) const
{
    // An empty state therefore waits until the window is withdrawn or gone.
    return PollUntil([&] { return ManagedState(window) == state; }, timeout);
}

bool TXDisplay::Activate(const std::string& window) const
{
    // windowactivate asks the window manager to raise and focus the window, so it needs one that
    // is running.
    return Run({"xdotool", "windowactivate", "--sync", window}).Succeeded();
}

std::optional<TXPoint> TXDisplay::WaitTrayIcon(std::chrono::milliseconds timeout) const
{
    // trayer's panel grows from a sliver to the width of what is docked in it;
    // the first icon sits at its left end, about as wide as the panel is tall.
    return PollUntil([&]() -> std::optional<TXPoint> {
        // A panel of 10 pixels or less is taken as still empty. Half the height serves for both
        // offsets, which hits the middle of a square icon at the left end: a panel at 1240, 0 that
        // is 32 high gives 1256, 16.
        for (const std::string& panel : Windows("^panel$"))
            if (auto g = Geometry(panel); g && g->width > 10)
                return TXPoint{g->x + g->height / 2, g->y + g->height / 2};
        return std::nullopt;
    }, timeout);
}

bool TXDisplay::Click(TXPoint at, int button) const
{
    // Move and click go in one command, and --sync holds the click back until the pointer has
    // moved, so it does not land at the old place.
    return Run({"xdotool", "mousemove", "--sync", std::to_string(at.x), std::to_string(at.y), "click",
                std::to_string(button)})
        .Succeeded();
}

bool TXDisplay::DoubleClick(TXPoint at) const
{
    // Both clicks come from one command, 80 ms apart; two calls of Click would add the start of a
    // process between them.
    return Run({"xdotool", "mousemove", "--sync", std::to_string(at.x), std::to_string(at.y), "click", "--repeat",
                "2", "--delay", "80", "1"})
        .Succeeded();
}

bool TXDisplay::Keys(const std::vector<std::string>& keys) const
{
    // The keys go out in the given order, 50 ms apart; an entry can be a combination such as
    // ctrl+s.
    std::vector<std::string> argv{"xdotool", "key", "--delay", "50"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return Run(argv).Succeeded();
}

bool TXDisplay::Focus(const std::string& window) const
{
    // Sets the input focus at the X server directly, so unlike Activate it also works without a
    // window manager.
    return Run({"xdotool", "windowfocus", "--sync", window}).Succeeded();
}
