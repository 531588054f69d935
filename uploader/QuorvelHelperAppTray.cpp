/*
 * Turns a picked tray menu entry into an action on the panel, the client or the application, and
 * hides the helper window or shows it at a computed place. The place starts from the stored
 * settings, goes through placeWindow, which fits it to a display's user area, and then through
 * clearOfIcon, which moves it off a docked tray icon. Hiding the window by a toggle stores its
 * position, so the next toggle brings it back there. When nothing is stored, trayClickPoint, or
 * else the mouse, decides where the window opens.
 */
#include "QuorvelHelperApp.h"

#include "platform/DisplayAreas.h"
#include "platform/TrayMenu.h"

#include <SharedSettings.h>

namespace
{
constexpr int edgeMargin = 6;
constexpr int belowTopOfUserArea = 8;
constexpr int halfWidth = HelperWindow::width / 2;

// Ids are the 1-based places of the entries in trayMenuItems(). The separator takes place 4, which
// is why quitUploader is 5; reordering that list means renumbering here.
enum TrayMenuId
{
    openTavlo = 1,
    bounceFolderSettings = 2,
    openStudio = 3,
    quitUploader = 5
};

// The display whose whole area holds the point, else the one whose centre is nearest to it.
const QuorvelDisplayArea* displayFor(juce::Point<int> point, const std::vector<QuorvelDisplayArea>& displays)
{
    // Stays null only when the list is empty, so callers have to check the result.
    const QuorvelDisplayArea* nearest = nullptr;
    for (const auto& display : displays)
    {
        if (display.total.contains(point))
            return &display;
        if (nearest == nullptr ||
            display.total.getCentre().getDistanceFrom(point) < nearest->total.getCentre().getDistanceFrom(point))
            nearest = &display;
    }
    return nearest;
}
} // namespace

juce::StringArray QuorvelHelperApp::trayMenuItems()
{
    return {"Open tavlo", "Bounce Folder Settings", "Open Studio in Browser", "-", "Quit Tavlo Uploader"};
}

void QuorvelHelperApp::showTrayMenu()
{
    quorvelShowNativeMenu(trayMenuItems(), [this](int picked) { pickTrayMenuItem(picked); });
}

void QuorvelHelperApp::pickTrayMenuItem(int picked)
{
    switch (picked)
    {
    case openTavlo:
        showPanel();
        break;
    case bounceFolderSettings:
        // The flags are set before showPanel so that the panel comes up on its settings, with the
        // account menu closed.
        if (panel != nullptr)
        {
            panel->settingsOpen = true;
            panel->menuOpen = false;
            panel->shownChanged();
        }
        showPanel();
        break;
    case openStudio:
        if (client != nullptr)
            client->openStudioInBrowser({});
        break;
    case quitUploader:
        quit();
        break;
    default:
        break;
    }
}

void QuorvelHelperApp::togglePanel()
{
    if (window == nullptr)
        return;

    if (window->isVisible())
    {
        stopAuditionAndRepaint();
        rememberWindowPos();
        window->setVisible(false);
        return;
    }

    // The height follows the face the panel shows now; without a panel the window is a square of
    // its own width.
    const auto height = panel != nullptr ? HelperPanel::windowHeightOf(panel->currentFace()) : (int)HelperWindow::width;
    auto bounds = savedWindowPos(height);
    if (tray != nullptr && tray->isOffered())
        bounds = clearOfIcon(bounds, quorvelTrayIconScreenArea(tray->getWindowHandle()));
    window->setBounds(bounds);
    window->setVisible(true);
    window->toFront(true);
}

juce::Rectangle<int> QuorvelHelperApp::savedWindowPos(int height)
{
    std::optional<juce::Point<int>> saved;
    // Both coordinates must be stored; with just one of them the window is placed by the click or
    // the mouse instead.
    if (auto* user = userSettings();
        user != nullptr && user->containsKey("helperWinX") && user->containsKey("helperWinY"))
        saved = juce::Point<int>(user->getIntValue("helperWinX"), user->getIntValue("helperWinY"));
    return placeWindow(saved, height, quorvelDisplayAreas(),
                       trayClickPoint.value_or(juce::Desktop::getMousePosition()));
}

juce::Rectangle<int> QuorvelHelperApp::placeWindow(std::optional<juce::Point<int>> saved, int height,
                                                   const std::vector<QuorvelDisplayArea>& displays,
                                                   juce::Point<int> mouse)
{
    const int width = HelperWindow::width;

    if (saved.has_value())
    {
        // The display is chosen by a point in the middle of the window's top edge, not by its left
        // corner, so a window hanging a little over a neighbouring display stays on the one that
        // holds its middle.
        if (const auto* display = displayFor(saved->translated(halfWidth, belowTopOfUserArea), displays))
        {
            const auto user = display->user;
            const auto left = user.getX() + edgeMargin;
            const auto top = user.getY() + edgeMargin;
            const auto x = juce::jlimit(left, juce::jmax(left, user.getRight() - width - edgeMargin), saved->x);
            // With a user area from 0 to 1080 and a height of 500 the range is 6 to 574, so a
            // saved y of 900 becomes 574. If the window is taller than the area, jmax lifts the
            // upper limit to the lower one, as jlimit requires, and the top edge stays visible.
            const auto y = juce::jlimit(top, juce::jmax(top, user.getBottom() - height - edgeMargin), saved->y);
            return {x, y, width, height};
        }
    }

    auto x = mouse.x - halfWidth;
    const auto* display = displayFor(mouse, displays);
    if (display == nullptr)
        return {x, belowTopOfUserArea, width, height};

    const auto user = display->user;
    if (x < user.getX() + edgeMargin)
        x = user.getX() + edgeMargin;
    else
        x = juce::jmin(x, user.getRight() - width - edgeMargin);
    return {x, user.getY() + belowTopOfUserArea, width, height};
}

juce::Rectangle<int> QuorvelHelperApp::clearOfIcon(juce::Rectangle<int> window, juce::Rectangle<int> icon)
{
    if (icon.isEmpty() || !window.intersects(icon))
        return window;
    // Only y changes. An icon from 0 to 24 and a window at y 8 with height 400 have centres 12 and
    // 208, so the window moves down to 24; an icon below the window's centre pushes it up instead.
    if (icon.getCentreY() < window.getCentreY())
        return window.withY(icon.getBottom());
    return window.withY(icon.getY() - window.getHeight());
}

void QuorvelHelperApp::keepPanelOnScreen()
{
    if (window == nullptr || !window->isVisible())
        return;
    // The current position is passed as the saved one, so the mouse counts only if no display is
    // reported.
    window->setBounds(placeWindow(window->getPosition(), window->getHeight(), quorvelDisplayAreas(),
                                  juce::Desktop::getMousePosition()));
}

void QuorvelHelperApp::rememberWindowPos()
{
    // Snapshot runs put the window at (0, 0); storing that would replace the user's own position.
    if (window == nullptr || !window->isOnDesktop() || std::getenv("QUORVEL_HELPER_SNAPSHOT") != nullptr)
        return;
    const auto position = window->getPosition();
    quorvel::SharedSettings::change(settings,
                                    [position](juce::PropertiesFile& user)
                                    {
                                        user.setValue("helperWinX", position.x);
                                        user.setValue("helperWinY", position.y);
                                    });
}
