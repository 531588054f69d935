#include "HelperWindow.h"

#include "platform/DockMode.h"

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
        addToDesktop();
    juce::DocumentWindow::setVisible(shouldBeVisible);
    if (!shouldBeVisible && isOnDesktop())
        removeFromDesktop();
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
    auto flags = juce::DocumentWindow::getDesktopWindowStyleFlags();
    if (!quorvelDockVisible())
        flags &= ~juce::ComponentPeer::windowAppearsOnTaskbar;
    return flags;
}
