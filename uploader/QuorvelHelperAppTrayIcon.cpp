#include "QuorvelHelperApp.h"

#include <BinaryData.h>

// Where the uploader's icon lives. A desktop with a StatusNotifierWatcher on the session bus shows the tray
// item; otherwise the icon docks in the X11 tray whenever a tray host runs, and stays off the screen while
// none does. When neither shows it at start, the panel opens (as on a first run) and its account menu offers
// quitting, so the user can always reach the uploader; a tray that restarts later does not open it.
namespace
{
const char* const trayTooltip = "tavlo - quick listen link";

juce::Image trayIconImage()
{
    return juce::ImageCache::getFromMemory(BinaryData::tavlomenubar2x_png, BinaryData::tavlomenubar2x_pngSize);
}
} // namespace

QuorvelHelperApp::Tray::Tray(QuorvelHelperApp& owner) : app(owner)
{
    setTooltip(trayTooltip);
    setSize(size, size);
}

void QuorvelHelperApp::Tray::paint(juce::Graphics& g)
{
    g.drawImage(trayIconImage(), getLocalBounds().toFloat(), juce::RectanglePlacement::centred);
}

juce::String QuorvelHelperApp::Tray::HoverTooltips::getTipFor(juce::Component& component)
{
    auto* client = dynamic_cast<juce::TooltipClient*>(&component);
    if (client == nullptr || juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        return {};
    return client->getTooltip();
}

void QuorvelHelperApp::Tray::mouseEnter(const juce::MouseEvent&)
{
    if (tooltipWindow == nullptr)
        tooltipWindow = std::make_unique<HoverTooltips>();
}

void QuorvelHelperApp::Tray::mouseExit(const juce::MouseEvent&)
{
    tooltipWindow.reset();
}

void QuorvelHelperApp::Tray::mouseDown(const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu() || event.mods.isCtrlDown())
        app.showTrayMenu();
    else
        app.togglePanel();
}

// The window stays unmapped until the host maps it inside the tray, so it never shows on the desktop.
void QuorvelHelperApp::Tray::joinHost(QuorvelTrayDock& dock)
{
    if (!isOnDesktop())
    {
        setVisible(false);
        addToDesktop(0);
    }
    setSize(size, size);
    paintBeforeDocking();
    // The dock names the window on a display connection of its own: a round trip on the toolkit's connection
    // (asking which window has the focus) makes sure the server has created and sized it by then.
    if (auto* peer = getPeer())
        peer->isFocused();
    dock.dock(getWindowHandle(), size);
    offered = true;
}

// The toolkit's first paint of a new window places the window again and rewrites its size hints, without the
// minimum size that the host measures the icon by. Made after docking, that paint lets a host read the hints
// before the dock declares the size again: trayer then shrank its window to a pixel and stayed that way, with
// the icon clipped. Made now, while the window is unmapped and not yet offered, it comes before any host looks.
void QuorvelHelperApp::Tray::paintBeforeDocking()
{
    if (auto* peer = getPeer())
    {
        peer->repaint(getLocalBounds());
        peer->performAnyPendingRepaintsNow();
    }
}

void QuorvelHelperApp::Tray::leaveHost(QuorvelTrayDock& dock)
{
    if (!offered)
        return;
    offered = false;
    dock.forget();
    removeFromDesktop();
    setVisible(false);
}

void QuorvelHelperApp::Tray::docked()
{
    if (!offered)
        return;
    setVisible(true);
    repaint();
}

// The host shows the icon by mapping it inside its own window, and the toolkit hears of that mapping here, in
// order with the clicks that follow it; the dock's word comes by way of the message queue and can come after
// them. An icon shown in its host takes clicks from then on, so a click the moment it shows is not lost.
void QuorvelHelperApp::Tray::broughtToFront()
{
    if (offered && !isVisible() && quorvelTrayIconIsShownInHost(getWindowHandle()))
        docked();
}

void QuorvelHelperApp::startTrayIcons()
{
    quorvelKeepMenusOpenWhileTrayHostsLayOut();
    tray = std::make_unique<Tray>(*this);
    if (panel != nullptr)
        panel->onQuit = [this] { quit(); };

    QuorvelTrayDockHooks dockHooks;
    dockHooks.onHostChanged = [this](bool present)
    {
        trayHostKnown = true;
        trayHostPresent = present;
        trayIconsChanged(present);
    };
    dockHooks.onDocked = [this]
    {
        if (tray != nullptr)
            tray->docked();
    };
    trayDock = std::make_unique<QuorvelTrayDock>(std::move(dockHooks));

    QuorvelStatusNotifierHooks itemHooks;
    itemHooks.onShownChanged = [this](bool shown)
    {
        statusItemKnown = true;
        statusItemShown = shown;
        trayIconsChanged(false);
    };
    itemHooks.onActivate = [this](juce::Point<int> near) { togglePanelNear(near); };
    itemHooks.onContextMenu = [this](juce::Point<int>) { showTrayMenu(); };
    itemHooks.onMenuItem = [this](int picked) { pickTrayMenuItem(picked); };
    statusItem =
        std::make_unique<QuorvelStatusNotifier>(trayIconImage(), trayTooltip, trayMenuItems(), std::move(itemHooks));
}

void QuorvelHelperApp::trayIconsChanged(bool newHost)
{
    if (tray == nullptr || trayDock == nullptr)
        return;
    const bool useTrayHost = statusItemKnown && !statusItemShown && trayHostPresent;
    if (useTrayHost && (newHost || !tray->isOffered()))
        tray->joinHost(*trayDock);
    else if (statusItemShown)
        tray->leaveHost(*trayDock);

    if (!statusItemKnown || !trayHostKnown)
        return;
    const bool reachable = statusItemShown || trayHostPresent;
    trayEverReachable = trayEverReachable || reachable;
    if (panel != nullptr && panel->offersQuit != !reachable)
    {
        panel->offersQuit = !reachable;
        panel->shownChanged();
    }
    if (!reachable && !trayEverReachable && !shownForNoTray)
    {
        shownForNoTray = true;
        showPanel();
    }
}

// A host that does not know where its click was gives (0, 0); the mouse is then the better guess.
void QuorvelHelperApp::togglePanelNear(juce::Point<int> near)
{
    if (near != juce::Point<int>())
        trayClickPoint = near;
    togglePanel();
    trayClickPoint.reset();
}
