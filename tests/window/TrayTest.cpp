// Where the window goes at start-up: into the tray where a tray host runs,
// else minimized into the window manager's task list, so that a person can
// always reach it. The shipped publisher on an X server of its own, with and
// without a tray host and a window manager.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "support/Publisher.h"
#include "support/Requirement.h"
#include "support/XDisplay.h"
#include "window/WindowDriver.h"

namespace {

using namespace std::chrono_literals;
using ETray = TXDisplay::ETray;
using EWindowManager = TXDisplay::EWindowManager;

enum class EStart {
    InTray,     // hidden, the tray icon docked
    Minimized,  // iconic in the window manager's list
    OnScreen,   // no window manager to minimize it: simply there
};

struct TStartCase {
    const char* name;
    ETray tray;
    EWindowManager wm;
    EStart expected;
};

void PrintTo(const TStartCase& c, std::ostream* os)
{
    *os << c.name;
}

// A recording publisher on a desktop of its own, its main window found.
class PublisherOnDesktop : public ::testing::Test {
protected:
    PublisherOnDesktop(ETray tray, EWindowManager wm) : x(tray, wm) {}

    void SetUp() override
    {
        AIRLUME_REQUIRE(x.Running(), x.Missing());
        for (const std::string& entry : x.Env())
            publisher.SetEnv(entry);
        ASSERT_TRUE(publisher.Start({"0", out.Path(), "format='mp4' video::codec='libx264' audio::codec='aac'",
                                     "test pattern", "OTHER", "240", "30p"}));
        // The window is put away during start-up, before the first file opens.
        ASSERT_FALSE(WaitForRecording(out.Path(), 0, 30s).empty()) << publisher.Log(0);
        const auto windows = x.AllWindows(kMainWindowName);
        ASSERT_EQ(windows.size(), 1u);
        window = *windows.begin();
    }

    void TearDown() override
    {
        if (publisher.Running()) {
            publisher.Signal(SIGTERM);
            EXPECT_EQ(publisher.WaitExit(10s), 0);
        }
    }

    TXDisplay x;
    TTempDir out{"airlume-rec"};
    TPublisher publisher;
    std::string window;
};

class TrayTest : public PublisherOnDesktop, public ::testing::WithParamInterface<TStartCase> {
protected:
    TrayTest() : PublisherOnDesktop(GetParam().tray, GetParam().wm) {}
};

class DesktopWithoutTray : public PublisherOnDesktop {
protected:
    DesktopWithoutTray() : PublisherOnDesktop(ETray::None, EWindowManager::Openbox) {}
};

TEST_P(TrayTest, WindowStartsWhereAPersonCanReachIt)
{
    switch (GetParam().expected) {
    case EStart::InTray:
        EXPECT_TRUE(x.WaitTrayIcon(10s)) << "the tray icon is docked";
        EXPECT_FALSE(x.WaitVisible(kMainWindowName, 0ms)) << "the window is hidden";
        EXPECT_EQ(x.ManagedState(window), "") << "and was never mapped";
        break;
    case EStart::Minimized:
        EXPECT_TRUE(x.WaitManagedState(window, "Iconic", 10s)) << "minimized: " << x.ManagedState(window);
        EXPECT_FALSE(x.WaitVisible(kMainWindowName, 0ms));
        break;
    case EStart::OnScreen:
        EXPECT_TRUE(x.WaitVisible(kMainWindowName, 10s)) << "mapped where nothing could minimize it";
        break;
    }
}

// Without a tray, the task list brings the window up, closing it puts it back
// among the minimized windows, and "Finalizar..." from its menu ends the publisher.
TEST_F(DesktopWithoutTray, TheTaskListGivesTheWindowBack)
{
    ASSERT_TRUE(x.WaitManagedState(window, "Iconic", 10s));
    ASSERT_TRUE(x.Activate(window));
    ASSERT_TRUE(x.WaitVisible(kMainWindowName, 10s)) << "brought up from the task list";
    const auto up = x.WaitSettled(window, 10s);
    ASSERT_TRUE(up) << "the window manager has put the window in its place";
    EXPECT_EQ(x.ManagedState(window), "Normal");

    // The close button at the right end of the window manager's title bar.
    ASSERT_TRUE(x.Click({up->x + up->width - 10, up->y - 10}));
    EXPECT_TRUE(x.WaitManagedState(window, "Iconic", 10s)) << "closing minimizes: " << x.ManagedState(window);
    EXPECT_TRUE(publisher.Running()) << "closing never ends the publisher";

    ASSERT_TRUE(x.Activate(window));
    ASSERT_TRUE(x.WaitVisible(kMainWindowName, 10s));
    const auto g = x.WaitSettled(window, 10s);
    ASSERT_TRUE(g) << "the window manager has put the window in its place";
    std::string failed;
    const auto answered = ChooseFinalizar(x, FormPoint(*g), failed);
    ASSERT_TRUE(answered) << failed;
    EXPECT_EQ(publisher.WaitExit(15s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - *answered, 5s) << "the end steps, not the force timer";
    EXPECT_TRUE(publisher.LogHas(0, "Airlume Shutdown"));
}

INSTANTIATE_TEST_SUITE_P(Desktops, TrayTest, ::testing::Values(
    TStartCase{"TrayHostAndWindowManager", ETray::Host, EWindowManager::Openbox, EStart::InTray},
    TStartCase{"TrayHostAlone", ETray::Host, EWindowManager::None, EStart::InTray},
    TStartCase{"WindowManagerWithoutTray", ETray::None, EWindowManager::Openbox, EStart::Minimized},
    TStartCase{"BareServer", ETray::None, EWindowManager::None, EStart::OnScreen}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
