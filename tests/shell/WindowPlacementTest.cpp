/*
 * Checks how the panel's window is placed: monitors and their usable areas are read from a running
 * X server, and saved positions, the mouse and the tray icon are turned into a window rectangle.
 * TwoMonitorDesktop starts the private server and points DISPLAY at it, so it has to exist before
 * quorvelDisplayAreas is called. The icon and no-display cases work on given rectangles and start
 * no server.
 */
#include "helpers/ScopedEnvironment.h"

#include <QuorvelHelperApp.h>
#include <platform/DisplayAreas.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Where the panel's window goes, on a real desktop of two monitors side by side (RandR monitors on a private
// Xvfb) whose top 28 pixels are taken by a panel (_NET_WORKAREA, as a window manager publishes it).
namespace
{
// Gives the exit code, or -1 if the program cannot be started. Flags of 0 leave its output
// uncaptured, so no pipe can fill up and block it.
int run(const juce::StringArray& command)
{
    juce::ChildProcess child;
    if (!child.start(command, 0))
        return -1;
    child.waitForProcessToFinish(10000);
    return (int)child.getExitCode();
}

class TwoMonitorDesktop
{
public:
    TwoMonitorDesktop()
    {
        // The number is chosen and the server started under the lock every display starter of the tests
        // takes (tools/peers.sh says why).
        const int lock = ::open("/tmp/.tavlo-xvfb.lock", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ::flock(lock, LOCK_EX);
        int number = 150;
        while (juce::File("/tmp/.X11-unix/X" + juce::String(number)).exists() ||
               juce::File("/tmp/.X" + juce::String(number) + "-lock").exists())
            ++number;
        name = ":" + juce::String(number);
        // Without GLX, as every display of the tests (tools/peers.sh says why).
        xvfb.start(juce::StringArray{"Xvfb", name, "-screen", "0", "2304x800x24", "-nolisten", "tcp", "-noreset",
                                     "-extension", "GLX"},
                   0);
        // The scan above looks for this file, so the lock is kept until it exists or about 5
        // seconds (200 x 25 ms) have passed.
        for (int i = 0; i < 200 && !juce::File("/tmp/.X" + juce::String(number) + "-lock").exists(); ++i)
            juce::Thread::sleep(25);
        ::close(lock);
        // The X tools below find the server through DISPLAY, so it is set before the first of them
        // runs.
        display = std::make_unique<tavlotest::ScopedEnvironment>("DISPLAY", name);
        // A lock file does not mean that the server accepts connections yet; a successful xdpyinfo
        // does.
        for (int i = 0; i < 200 && run({"xdpyinfo"}) != 0; ++i)
            juce::Thread::sleep(25);

        EXPECT_EQ(run({"xrandr", "--setmonitor", "left", "1280/338x800/211+0+0", "screen"}), 0);
        EXPECT_EQ(run({"xrandr", "--setmonitor", "right", "1024/270x768/203+1280+0", "none"}), 0);
        // One work area spans both monitors: 2304 wide, from y 28 to 28 + 740 = 768.
        EXPECT_EQ(run({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0,28,2304,740"}), 0);
    }

    ~TwoMonitorDesktop()
    {
        display.reset();
        xvfb.kill();
        xvfb.waitForProcessToFinish(5000);
        // A killed Xvfb leaves its socket and lock file behind.
        const auto number = name.substring(1);
        ::unlink(("/tmp/.X11-unix/X" + number).toRawUTF8());
        ::unlink(("/tmp/.X" + number + "-lock").toRawUTF8());
    }

private:
    juce::String name;
    juce::ChildProcess xvfb;
    std::unique_ptr<tavlotest::ScopedEnvironment> display;
};

TEST(WindowPlacement, MonitorsAndTheirUserAreasComeFromTheDesktop)
{
    TwoMonitorDesktop desktop;
    const auto displays = quorvelDisplayAreas();
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].total, juce::Rectangle<int>(0, 0, 1280, 800));
    // The monitor cut to the work area: y 28 to 768, which leaves out its lowest 32 pixels too.
    EXPECT_EQ(displays[0].user, juce::Rectangle<int>(0, 28, 1280, 740));
    EXPECT_EQ(displays[1].total, juce::Rectangle<int>(1280, 0, 1024, 768));
    EXPECT_EQ(displays[1].user, juce::Rectangle<int>(1280, 28, 1024, 740));
}

struct PlacementCase
{
    const char* what;
    // Empty stands for a first show, where the mouse decides the position.
    std::optional<juce::Point<int>> saved;
    juce::Point<int> mouse;
    juce::Point<int> expected;
};

// A saved position is kept 6 pixels inside a user area: x at most 2304 - 388 - 6 = 1910, y from 28
// + 6 = 34 to 768 - 312 - 6 = 450. A first show centres on the mouse, 700 - 388 / 2 = 506, at y 28
// + 8 = 36, with x held to the same limits.
TEST(WindowPlacement, PlacesTheWindowInsideAUserArea)
{
    TwoMonitorDesktop desktop;
    const auto displays = quorvelDisplayAreas();
    ASSERT_EQ(displays.size(), 2u);

    constexpr int height = 312;
    const PlacementCase cases[] = {
        {"saved on the right monitor, fully inside", juce::Point<int>(1500, 200), {}, {1500, 200}},
        {"saved right of every monitor: nearest monitor, 6 px inside", juce::Point<int>(3000, 100), {}, {1910, 100}},
        {"saved above and left of every monitor", juce::Point<int>(-500, -300), {}, {6, 34}},
        {"saved so low that the window would leave the user area", juce::Point<int>(100, 700), {}, {100, 450}},
        {"saved in the panel strip at the top", juce::Point<int>(400, 10), {}, {400, 34}},
        {"first show: centred under the mouse, 8 px below the panel", std::nullopt, {700, 400}, {506, 36}},
        {"first show near the left edge", std::nullopt, {100, 5}, {6, 36}},
        {"first show near the right edge of the right monitor", std::nullopt, {2250, 10}, {1910, 36}},
    };
    for (const auto& c : cases)
    {
        const auto placed = QuorvelHelperApp::placeWindow(c.saved, height, displays, c.mouse);
        EXPECT_EQ(placed, juce::Rectangle<int>(c.expected.x, c.expected.y, 388, height)) << c.what;
    }
}

// A window of 388 x 312 at (900, 8): (900, 8) to (1288, 320), its plate 19 pixels inside that.
TEST(WindowPlacement, TheWindowNeverCoversTheTrayIcon)
{
    const juce::Rectangle<int> window(900, 8, 388, 312);
    struct Case
    {
        const char* what;
        juce::Rectangle<int> icon;
        juce::Rectangle<int> expected;
    };
    // An overlapping window moves vertically and keeps x and size: below an icon near its top (21
    // + 22 = 43), above one near its bottom (300 - 312 = -12). The result is not held inside a
    // display, hence the negative y.
    const Case cases[] = {
        {"no icon shown", {}, window},
        {"icon beside the window", {870, 100, 22, 22}, window},
        {"icon above the window", {1262, -20, 22, 22}, window},
        {"icon under the margin only (a short tray at the top)", {1262, 1, 22, 22}, window.withY(23)},
        {"icon under the plate (a tall tray at the top)", {1100, 21, 22, 22}, window.withY(43)},
        {"icon under the plate's bottom (a tray at the bottom)", {1100, 300, 22, 22}, window.withY(-12)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuorvelHelperApp::clearOfIcon(window, c.icon), c.expected) << c.what;
}

TEST(WindowPlacement, WithoutAnyDisplayTheWindowGoesUnderTheMouse)
{
    // With no area to fit into, the saved point is ignored: x is 300 - 388 / 2 = 106, and y is 8
    // although the mouse is at 200.
    EXPECT_EQ(QuorvelHelperApp::placeWindow(juce::Point<int>(50, 50), 312, {}, {300, 200}),
              juce::Rectangle<int>(106, 8, 388, 312));
}
} // namespace
