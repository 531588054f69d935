#pragma once

#include <LifetimeToken.h>
#include <Subprocess.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The one way the uploader asks the user something in a window of its own: the desktop's dialog (zenity, as GTK
// desktops and the file manager show them) when it is installed, run as a child process and tied to one of our
// windows, so that it opens above that window even when the window is kept above all others; else the
// toolkit's own dialog. Its answer arrives later on the message thread; the message thread never waits for it.
// Destroying the dialog object closes a desktop dialog that is still open, and drops any later answer.
class DesktopDialog : private juce::Timer
{
public:
    ~DesktopDialog() override;

    // Whether the desktop's dialog program is installed; without it the toolkit's own dialogs are shown.
    static bool available();

    // A yes/no question. answer(true) for yes; no, a closed dialog and a dialog that failed to run give false.
    static std::unique_ptr<DesktopDialog> askYesNo(const juce::String& title, const juce::String& message,
                                                   juce::Component* owner, std::function<void(bool)> answer);

    // An open-file dialog showing the files that match one of the patterns (any case of their letters),
    // starting in startFolder. chosen gets the file, or an empty file when the dialog was cancelled.
    static std::unique_ptr<DesktopDialog> chooseFile(const juce::String& title, const juce::File& startFolder,
                                                     const juce::StringArray& patterns, juce::Component* owner,
                                                     std::function<void(juce::File)> chosen);

    // A choose-folder dialog starting in startFolder. chosen gets the folder, or an empty file when the dialog
    // was cancelled.
    static std::unique_ptr<DesktopDialog> chooseFolder(const juce::String& title, const juce::File& startFolder,
                                                       juce::Component* owner, std::function<void(juce::File)> chosen);

    // A glob pattern that matches its letters in any case ("*.wav" gives "*.[wW][aA][vV]").
    static juce::String anyCasePattern(const juce::String& pattern);

private:
    using Finished = std::function<void(int exitCode, const juce::String& output)>;
    DesktopDialog(juce::StringArray command, juce::Component* owner, Finished finished);
    DesktopDialog() = default;
    static std::unique_ptr<DesktopDialog> toolkitChooser(const juce::String& title, const juce::File& startFolder,
                                                         const juce::String& patterns, int flags,
                                                         std::function<void(juce::File)> chosen);

    void timerCallback() override;

    std::unique_ptr<quorvel::Subprocess::Child> child;
    Finished finished;
    // The owner's X window (0 without one), and whether the dialog's window was made transient for it.
    unsigned long ownerWindow = 0;
    bool tied = false;
    // The toolkit's chooser, without the desktop's dialog.
    std::unique_ptr<juce::FileChooser> chooser;
    // Every answer reaches its callback through this, so none arrives once the dialog object has gone.
    quorvel::LifetimeToken lifetime;
};
