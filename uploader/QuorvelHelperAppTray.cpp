#include "QuorvelHelperApp.h"

#include "platform/DisplayAreas.h"
#include "platform/TrayMenu.h"

#include <BinaryData.h>
#include <SharedSettings.h>

namespace
{
constexpr int trayDockSize = 22;
constexpr int trayIconRefreshMs = 500;
constexpr int trayIconRefreshes = 6; // the host may take a while to dock the icon on a busy machine
constexpr int edgeMargin = 6;
constexpr int belowTopOfUserArea = 8;
constexpr int halfWidth = HelperWindow::width / 2;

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

QuorvelHelperApp::Tray::Tray(QuorvelHelperApp& owner)
    : app(owner),
      icon(juce::ImageCache::getFromMemory(BinaryData::tavlomenubar2x_png, BinaryData::tavlomenubar2x_pngSize))
{
    // A tray host gives the icon 1 pixel of width when it docks it; it follows a resize that the docked icon
    // asks for later, so the icon asks for its size again once the host has taken it.
    setSize(trayDockSize, trayDockSize);
    setIconImage(icon, icon);
    setIconTooltip("tavlo - quick listen link");
    startTimer(trayIconRefreshMs);
}

QuorvelHelperApp::Tray::~Tray()
{
    stopTimer();
}

void QuorvelHelperApp::Tray::timerCallback()
{
    // Docking the icon again raises it above an open menu, and JUCE then closes the menu: a menu opened in the
    // first seconds would vanish at once. The refresh waits until the menu is closed.
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
        return;
    if (++refreshes >= trayIconRefreshes)
        stopTimer();
    setSize(trayDockSize - 1, trayDockSize);
    setSize(trayDockSize, trayDockSize);
    setIconImage(icon, icon);
}

void QuorvelHelperApp::Tray::mouseDown(const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
        app.showTrayMenu();
    else
        app.togglePanel();
}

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
        if (panel != nullptr)
        {
            panel->settingsOpen = true;
            panel->menuOpen = false;
            panel->repaint();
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

    const auto height = panel != nullptr ? HelperPanel::windowHeightOf(panel->currentFace()) : (int)HelperWindow::width;
    window->setBounds(savedWindowPos(height));
    window->setVisible(true);
    window->toFront(true);
}

juce::Rectangle<int> QuorvelHelperApp::savedWindowPos(int height)
{
    std::optional<juce::Point<int>> saved;
    if (auto* user = userSettings();
        user != nullptr && user->containsKey("helperWinX") && user->containsKey("helperWinY"))
        saved = juce::Point<int>(user->getIntValue("helperWinX"), user->getIntValue("helperWinY"));
    return placeWindow(saved, height, quorvelDisplayAreas(), juce::Desktop::getMousePosition());
}

juce::Rectangle<int> QuorvelHelperApp::placeWindow(std::optional<juce::Point<int>> saved, int height,
                                                   const std::vector<QuorvelDisplayArea>& displays,
                                                   juce::Point<int> mouse)
{
    const int width = HelperWindow::width;

    if (saved.has_value())
    {
        if (const auto* display = displayFor(saved->translated(halfWidth, belowTopOfUserArea), displays))
        {
            const auto user = display->user;
            const auto left = user.getX() + edgeMargin;
            const auto top = user.getY() + edgeMargin;
            const auto x = juce::jlimit(left, juce::jmax(left, user.getRight() - width - edgeMargin), saved->x);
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

void QuorvelHelperApp::rememberWindowPos()
{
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
