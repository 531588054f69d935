#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class HelperPanel;

// The diagnostic mode that renders the panel into PNG pictures without a user, chosen at start-up by
// QUORVEL_HELPER_SNAPSHOT (the picture's path). It ends the application by itself.
class SnapshotMode
{
public:
    static bool requested();

    // Places the window at the top-left corner of the screen and shows it; then either runs the scripted
    // upload (QV_HELPER_AUTOSTAGE) or, 150 ms later, writes the picture, the drawn record (QV_HELPER_DRAWN)
    // and the picture without its words (QV_HELPER_GROUND); then quits.
    static void start(juce::Component& window, HelperPanel* panel);

    // The scripted run's pictures are this base followed by "-1-uploading.png" and so on.
    static juce::String basePathOf(const juce::String& picturePath);

    static constexpr int shotDelayMs = 150;
};
