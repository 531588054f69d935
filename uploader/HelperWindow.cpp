#include "HelperWindow.h"

#include "PanelLayout.h"
#include "platform/DockMode.h"
#include "platform/WindowClip.h"

namespace
{
// How often a shown window looks for a compositor that started or stopped.
constexpr int compositorCheckMs = 500;
} // namespace

HelperWindow::HelperWindow(quorvel::ListenLaterClient& client)
    : juce::DocumentWindow("Tavlo Uploader", juce::Colours::transparentBlack, 0, false)
{
    setUsingNativeTitleBar(false);
    setTitleBarHeight(0);
    setDropShadowEnabled(false);
    setOpaque(false);
    setContentOwned(new HelperPanel(client), true);
    setAlwaysOnTop(true);
    setWantsKeyboardFocus(true);
}

void HelperWindow::setVisible(bool shouldBeVisible)
{
    if (shouldBeVisible && !isOnDesktop())
    {
        addToDesktop();
        clipped = false;
    }
    juce::DocumentWindow::setVisible(shouldBeVisible);
    if (!shouldBeVisible && isOnDesktop())
        removeFromDesktop();
    if (shouldBeVisible)
    {
        followCompositor();
        startTimer(compositorCheckMs);
    }
    else
        stopTimer();
}

void HelperWindow::resized()
{
    juce::DocumentWindow::resized();
    if (clipped)
    {
        clipped = false;
        followCompositor();
    }
}

void HelperWindow::timerCallback()
{
    followCompositor();
}

void HelperWindow::followCompositor()
{
    const bool clip = !quorvelCompositorRunning();
    if (clip == clipped || !isOnDesktop())
        return;
    clipped = clip;
    // The plate's outline lies half a plate unit inside the plate rectangle; the clip keeps clear of its
    // soft edge, which would otherwise show a dark rim.
    const auto plate = getLocalBounds().reduced(juce::roundToInt(uploader::panelInset) + 1);
    quorvelClipWindow(*this, clip ? plate : juce::Rectangle<int>(),
                      juce::roundToInt(uploader::panelScale * uploader::plateCorner) - 1);
}

bool HelperWindow::keyPressed(const juce::KeyPress& key)
{
    const auto onlyCommand = key.getModifiers().withoutMouseButtons() == juce::ModifierKeys::commandModifier;
    const auto letter = juce::CharacterFunctions::toUpperCase((juce::juce_wchar)key.getKeyCode());
    if (onlyCommand && letter == 'W')
    {
        setVisible(false);
        return true;
    }
    if (onlyCommand && letter == 'Q')
    {
        juce::JUCEApplicationBase::getInstance()->systemRequestedQuit();
        return true;
    }
    return juce::DocumentWindow::keyPressed(key);
}

juce::BorderSize<int> HelperWindow::getBorderThickness()
{
    return {};
}

juce::BorderSize<int> HelperWindow::getContentComponentBorder()
{
    return {};
}

void HelperWindow::closeButtonPressed()
{
    setVisible(false);
}

int HelperWindow::getDesktopWindowStyleFlags() const
{
    auto styleFlags = juce::DocumentWindow::getDesktopWindowStyleFlags();
    if (!quorvelDockVisible())
        styleFlags &= ~juce::ComponentPeer::windowAppearsOnTaskbar;
    return styleFlags;
}
