#include "HelperWindow.h"

#include "PanelLayout.h"
#include "platform/DockMode.h"

HelperWindow::HelperWindow(quorvel::ListenLaterClient& client)
    : juce::DocumentWindow("Tavlo Uploader", juce::Colours::transparentBlack, 0, false)
{
    setUsingNativeTitleBar(false);
    setTitleBarHeight(0);
    setDropShadowEnabled(false);
    // The toolkit makes the background opaque black unless it sees a compositor as the window is made, and it
    // looks for one only when built with its XRender support; a compositor may also start later. The
    // background stays see-through: a compositor then blends the margin and its shadow over the desktop, and
    // without one the window is clipped to its plate.
    setColour(backgroundColourId, juce::Colours::transparentBlack);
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
        if (compositorWatch == nullptr)
            compositorWatch = std::make_unique<QuorvelCompositorWatch>([this] { followCompositor(); });
        limitInputToPlate();
        followCompositor();
    }
    else
        compositorWatch.reset();
}

void HelperWindow::resized()
{
    juce::DocumentWindow::resized();
    limitInputToPlate();
    if (clipped)
    {
        clipped = false;
        followCompositor();
    }
}

void HelperWindow::followCompositor()
{
    const bool clip = !quorvelCompositorRunning();
    if (clip == clipped || !isOnDesktop())
        return;
    clipped = clip;
    quorvelClipWindow(*this, clip ? plateArea() : juce::Rectangle<int>(), plateCornerRadius());
}

// The margin around the plate is only drawn (the shadow): clicks there reach what lies beneath, such as the tray
// icon the panel was opened from.
void HelperWindow::limitInputToPlate()
{
    if (isOnDesktop())
        quorvelLimitWindowInput(*this, plateArea(), plateCornerRadius());
}

// The plate's outline lies half a plate unit inside the plate rectangle; the area keeps clear of its soft edge,
// which would otherwise show a dark rim.
juce::Rectangle<int> HelperWindow::plateArea() const
{
    return getLocalBounds().reduced(plateInset);
}

int HelperWindow::plateCornerRadius()
{
    return juce::roundToInt(uploader::panelScale * uploader::plateCorner) - 1;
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
