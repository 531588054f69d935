#pragma once

#include "HelperPanel.h"
#include "HelperWindow.h"
#include "platform/DisplayAreas.h"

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
    const juce::String getApplicationVersion() override { return "2.0.2"; }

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

    // The tray icon: a plain click toggles the panel, a pop-up-menu click opens the menu.
    class Tray : public juce::SystemTrayIconComponent, private juce::Timer
    {
    public:
        explicit Tray(QuorvelHelperApp& app);
        ~Tray() override;
        void mouseDown(const juce::MouseEvent& event) override;

    private:
        void timerCallback() override;

        QuorvelHelperApp& app;
        juce::Image icon;
        int refreshes = 0;
    };

    // The entries of the tray menu, in order; an entry's id is its 1-based position.
    static juce::StringArray trayMenuItems();

    // Where a window of the given height goes: on the display holding the saved top-left corner (or the
    // nearest), inside its user area; without a saved position, under the mouse below the user area's top.
    static juce::Rectangle<int> placeWindow(std::optional<juce::Point<int>> saved, int height,
                                            const std::vector<QuorvelDisplayArea>& displays, juce::Point<int> mouse);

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

    FolderMoveTimer folderMoveTimer;
    juce::ApplicationProperties settings;
    std::unique_ptr<quorvel::ListenLaterClient> client;
    std::unique_ptr<BounceWatcher> watcher;
    std::unique_ptr<juce::FileChooser> folderChooser;
    std::unique_ptr<HelperWindow> window;
    HelperPanel* panel = nullptr;
    std::unique_ptr<Tray> tray;

    JUCE_DECLARE_NON_COPYABLE(QuorvelHelperApp)
};
