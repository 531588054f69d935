/*
 * Renders the helper window to picture files and then quits, steered by environment variables.
 * start sizes and shows the window, then either hands the whole run to the panel, when an audio
 * file is named, or waits a moment and writes the picture and up to two optional extras.
 */
#include "SnapshotMode.h"

#include "HelperPanel.h"

#include <cstdlib>

namespace
{
juce::String environment(const char* name)
{
    return juce::SystemStats::getEnvironmentVariable(name, {});
}

juce::File fileAt(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

void quitApplication()
{
    juce::JUCEApplicationBase::quit();
}
} // namespace

bool SnapshotMode::requested()
{
    return std::getenv("QUORVEL_HELPER_SNAPSHOT") != nullptr;
}

juce::String SnapshotMode::basePathOf(const juce::String& picturePath)
{
    // The search runs on a lower-case copy, so "Shot.PNG" gives "Shot". Whatever follows the last
    // ".png" goes too: "a.png.bak" gives "a".
    const auto extension = picturePath.toLowerCase().lastIndexOf(".png");
    return extension >= 0 ? picturePath.substring(0, extension) : picturePath;
}

void SnapshotMode::start(juce::Component& window, HelperPanel* panel)
{
    const auto height = panel != nullptr ? HelperPanel::windowHeightOf(panel->currentFace()) : HelperPanel::windowWidth;
    window.setBounds(0, 0, HelperPanel::windowWidth, height);
    window.setVisible(true);

    const auto picturePath = environment("QUORVEL_HELPER_SNAPSHOT");
    const auto audioFile = environment("QV_HELPER_AUTOSTAGE");
    if (std::getenv("QV_HELPER_AUTOSTAGE") != nullptr && panel != nullptr)
    {
        // The panel receives quitApplication as a callback to end the run, so no timed shot is
        // scheduled on this path.
        panel->debugAutoRun(fileAt(audioFile), fileAt(basePathOf(picturePath)).getFullPathName(), quitApplication);
        return;
    }

    // A SafePointer turns null when its component is deleted, so a panel gone before the delay
    // ends means no picture, but the application still quits.
    juce::Component::SafePointer<HelperPanel> safePanel(panel);
    juce::Component::SafePointer<juce::Component> safeWindow(&window);
    juce::Timer::callAfterDelay(shotDelayMs,
                                [safePanel, safeWindow, picturePath]
                                {
                                    if (safePanel != nullptr)
                                    {
                                        safePanel->shoot(fileAt(picturePath));
                                        const auto drawn = environment("QV_HELPER_DRAWN");
                                        if (drawn.isNotEmpty())
                                            safePanel->writeDrawnRecord(fileAt(drawn));
                                        const auto ground = environment("QV_HELPER_GROUND");
                                        if (ground.isNotEmpty())
                                            safePanel->shootGround(fileAt(ground));
                                    }
                                    quitApplication();
                                });
}
