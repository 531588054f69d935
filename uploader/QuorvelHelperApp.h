#pragma once

#include "FolderInUseQuery.h"
#include "HelperPanel.h"
#include "HelperWindow.h"
#include "platform/DesktopScale.h"
#include "platform/DisplayAreas.h"
#include "platform/InputQueue.h"
#include "platform/StatusNotifier.h"
#include "platform/TrayDock.h"

#include <ListenLaterClient.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <optional>

class BounceWatcher;
struct QuorvelHelperAppTestSeam;

// Tavlo Uploader's root object. It owns the settings store, the service client, the bounce watcher, the
// floating window with its panel, the tray icon and the folder-move timer, wires them together at start-up,
// picks the normal tray run or one of the diagnostic modes, and decides what a quit request means: the
// uploader lives in the tray and only ends at log-out, restart or shut-down (SIGTERM) or by its menu's quit.
class QuorvelHelperApp : public juce::JUCEApplication
{
public:
    QuorvelHelperApp();
    ~QuorvelHelperApp() override;

    const juce::String getApplicationName() override { return "Tavlo Uploader"; }
    const juce::String getApplicationVersion() override { return TAVLO_VERSION; }

    // One copy per user runs unless QUORVEL_SETTINGS_NS is set; the per-user instance socket checked in main
    // enforces it, so the framework's own check (a lock shared by every user of the machine) stays off.
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    // The tray icon, window and menu.
    void togglePanel();
    juce::Rectangle<int> savedWindowPos(int height);
    void rememberWindowPos();
    void showTrayMenu();

    // The bounce folder and the wiring of the hooks.
    void tryFolderMove();
    void pushBounceState();
    void setUpBounceFolder();
    void chooseBounceFolder();
    void offerFinderSetup(const juce::File& folder);
    juce::String bounceExpiryLabel() const;

    // The X11 tray's icon, used while no StatusNotifierWatcher shows the tray item: a plain click toggles
    // the panel, a right click or a click with Control held opens the menu; hovering shows the tooltip. Its
    // window stays unmapped until a tray host it was offered to has docked it.
    class Tray : public juce::SystemTrayIconComponent, public juce::SettableTooltipClient
    {
    public:
        static constexpr int size = 22;

        explicit Tray(QuorvelHelperApp& app);
        void mouseDown(const juce::MouseEvent& event) override;
        void mouseEnter(const juce::MouseEvent& event) override;
        void mouseExit(const juce::MouseEvent& event) override;
        void paint(juce::Graphics& g) override;

        void joinHost(QuorvelTrayDock& dock);
        void leaveHost(QuorvelTrayDock& dock);
        void docked();
        void broughtToFront() override;
        bool isOffered() const { return offered; }

    private:
        void paintBeforeDocking();

        // The toolkit shows tooltips only while one of the program's windows has the focus; the user hovering
        // the icon is usually working in another program.
        class HoverTooltips : public juce::TooltipWindow
        {
        public:
            HoverTooltips() : juce::TooltipWindow(nullptr) {}
            juce::String getTipFor(juce::Component& component) override;
        };

        QuorvelHelperApp& app;
        bool offered = false;
        // A tooltip window asks the display where the pointer is several times a second for as long as it
        // exists, so it exists only while the pointer is over the icon.
        std::unique_ptr<HoverTooltips> tooltipWindow;
    };

    // The entries of the tray menu, in order; an entry's id is its 1-based position.
    static juce::StringArray trayMenuItems();

    // Where a window of the given height goes: on the display holding the saved top-left corner (or the
    // nearest), inside its user area; without a saved position, under the mouse below the user area's top.
    static juce::Rectangle<int> placeWindow(std::optional<juce::Point<int>> saved, int height,
                                            const std::vector<QuorvelDisplayArea>& displays, juce::Point<int> mouse);
    // The window moved, when it would cover the tray icon, to just below the icon (an icon in the window's upper
    // half) or just above it, so that the icon stays in sight and takes the clicks meant for it. Its see-through
    // margin may not cover the icon either: the toolkit gives a click to none of the program's windows but the
    // one on top whose rectangle holds it, whatever the shape of that window.
    static juce::Rectangle<int> clearOfIcon(juce::Rectangle<int> window, juce::Rectangle<int> icon);

private:
    friend struct QuorvelHelperAppTestSeam;

    class FolderMoveTimer : public juce::Timer
    {
    public:
        void timerCallback() override;
        QuorvelHelperApp* app = nullptr;
    };

    juce::PropertiesFile* userSettings();
    void wirePanel();
    void wireWatcher();
    void startNormally();
    void endWithoutDisplay();
    void decideIntro();
    void showPanel();
    void startTrayIcons();
    void trayIconsChanged(bool newHost);
    void togglePanelNear(juce::Point<int> near);
    // Moves the shown panel back inside its display's user area, after the desktop's scale changed.
    void keepPanelOnScreen();
    void showFromElsewhere();
    void pickTrayMenuItem(int picked);
    void stopAuditionAndRepaint();
    void forgetBounceFolder();
    void storeBounceDefaults(int expiryIdx, const juce::String& pin, bool allowDownload, bool copyLink);
    void bounceFileSent(const juce::String& name, const juce::String& link, const juce::String& linkId,
                        const juce::String& lossyKind);
    void useBounceRoot(const juce::File& root);
    void runMenuDescriptionMode();
    void runAdoptMode(const juce::String& value);
    void runFinderSetupMode(const juce::String& value);
    void runFolderMove(const std::function<bool(const juce::File&)>& inUse,
                       const std::function<bool(const juce::File&)>& cloudManaged);

    FolderMoveTimer folderMoveTimer;
    quorvel::foldermove::FolderInUseQuery folderInUseQuery;
    juce::ApplicationProperties settings;
    std::unique_ptr<quorvel::ListenLaterClient> client;
    std::unique_ptr<BounceWatcher> watcher;
    std::unique_ptr<DesktopDialog> folderChooser;
    // The folder offer's question, while it is asked.
    std::unique_ptr<DesktopDialog> folderOffer;
    std::unique_ptr<QuorvelDesktopScaleWatch> desktopScale;
    std::unique_ptr<HelperWindow> window;
    std::unique_ptr<QuorvelInputQueueWatch> inputQueueWatch;
    HelperPanel* panel = nullptr;
    std::unique_ptr<Tray> tray;
    std::unique_ptr<QuorvelTrayDock> trayDock;
    std::unique_ptr<QuorvelStatusNotifier> statusItem;
    // What the desktop offers for the icon, as last reported; "known" once each has reported. Once a tray has
    // shown the icon, a tray that goes away is taken for one restarting, and the panel does not open for it.
    bool statusItemKnown = false, statusItemShown = false, trayHostKnown = false, trayHostPresent = false,
         trayEverReachable = false, shownForNoTray = false;
    // The point a tray host gave with its click, used in place of the mouse while the panel is placed.
    std::optional<juce::Point<int>> trayClickPoint;

    JUCE_DECLARE_NON_COPYABLE(QuorvelHelperApp)
};
