#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// A dialog of the desktop itself (zenity, as GTK desktops and the file manager show them), run as a child
// process and tied to one of our windows, so that it opens above that window even when the window is kept
// above all others. Its answer arrives later on the message thread; the message thread never waits for it.
// Destroying the dialog object closes a dialog that is still open, without an answer.
class DesktopDialog : private juce::Timer
{
public:
    ~DesktopDialog() override;

    // Whether the desktop's dialog program is installed; without it callers use JUCE's own dialogs.
    static bool available();

    // A yes/no question. answer(true) for yes; no, a closed dialog and a dialog that failed to run give false.
    static std::unique_ptr<DesktopDialog> askYesNo(const juce::String& title, const juce::String& message,
                                                   juce::Component* owner, std::function<void(bool)> answer);

    // An open-file dialog showing the files that match one of the patterns (any case of their letters),
    // starting in startFolder. chosen gets the file, or an empty file when the dialog was cancelled.
    static std::unique_ptr<DesktopDialog> chooseFile(const juce::String& title, const juce::File& startFolder,
                                                     const juce::StringArray& patterns, juce::Component* owner,
                                                     std::function<void(juce::File)> chosen);

    // A glob pattern that matches its letters in any case ("*.wav" gives "*.[wW][aA][vV]").
    static juce::String anyCasePattern(const juce::String& pattern);

private:
    using Finished = std::function<void(int exitCode, const juce::String& output)>;
    DesktopDialog(juce::StringArray command, juce::Component* owner, Finished finished);

    void timerCallback() override;

    std::unique_ptr<juce::ChildProcess> child = std::make_unique<juce::ChildProcess>();
    Finished finished;
    // The owner's X window (0 without one), and whether the dialog's window was made transient for it.
    unsigned long ownerWindow = 0;
    bool tied = false;
};
