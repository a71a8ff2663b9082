#include "window/WindowDriver.h"

using namespace std::chrono_literals;

TXPoint FormPoint(const TXGeometry& window)
{
    return {window.x + 300, window.y + 8};
}

namespace {

// One go at the menu path; nothing (with the reason) when a step did not come.
std::optional<std::chrono::steady_clock::time_point> TryFinalizar(const TXDisplay& x, TXPoint at, std::string& failed)
{
    // The menu is a window of the program's class with no name of its own.
    const std::set<std::string> before = x.Windows("^airlume$", TXDisplay::EMatch::ByClass);
    if (!x.Click(at, 3)) {
        failed = "the right click";
        return std::nullopt;
    }
    const auto menu = x.WaitVisible("^airlume$", 10s, TXDisplay::EMatch::ByClass, before);
    // A menu is mapped first and placed a moment later on a busy machine: a
    // click aimed at its first place may land beside it and close it.
    const auto g = menu ? x.WaitSettled(*menu, 5s) : std::nullopt;
    if (!g) {
        failed = "the right-click menu did not open at " + std::to_string(at.x) + "," + std::to_string(at.y);
        return std::nullopt;
    }
    // "Restaurar" above, "Finalizar..." below.
    if (!x.Click({g->x + g->width / 2, g->y + g->height * 3 / 4})) {
        failed = "the click on \"Finalizar...\"";
        return std::nullopt;
    }
    const auto box = x.WaitVisible("^Airlume$", 10s);
    if (!box || !x.Focus(*box)) {
        failed = "the question did not come up";
        return std::nullopt;
    }
    const auto answered = std::chrono::steady_clock::now();
    if (!x.Keys({"alt+y"})) {
        failed = "the answer";
        return std::nullopt;
    }
    return answered;
}

} // namespace

std::optional<std::chrono::steady_clock::time_point> ChooseFinalizar(const TXDisplay& x, TXPoint at,
                                                                     std::string& failed)
{
    // The test tool's pointer may miss a menu that a loaded machine draws
    // late; what counts is that the menu path ends the publisher, so a go
    // that lost its menu is made again, the stray menu closed first.
    std::string why;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (const auto answered = TryFinalizar(x, at, why))
            return answered;
        failed += (failed.empty() ? "" : "; then ") + why;
        if (why == "the answer")
            break;
        x.Keys({"Escape"});
    }
    return std::nullopt;
}
