#include "window/WindowDriver.h"

using namespace std::chrono_literals;

TXPoint FormPoint(const TXGeometry& window)
{
    return {window.x + 300, window.y + 8};
}

std::optional<std::chrono::steady_clock::time_point> ChooseFinalizar(const TXDisplay& x, TXPoint at,
                                                                     std::string& failed)
{
    // The menu is a window of the program's class with no name of its own.
    const std::set<std::string> before = x.Windows("^airlume$", TXDisplay::EMatch::ByClass);
    if (!x.Click(at, 3)) {
        failed = "the right click";
        return std::nullopt;
    }
    const auto menu = x.WaitVisible("^airlume$", 10s, TXDisplay::EMatch::ByClass, before);
    const auto g = menu ? x.Geometry(*menu) : std::nullopt;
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
