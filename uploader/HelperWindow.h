#pragma once

#include "HelperPanel.h"

#include <ListenLaterClient.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The floating window that holds the panel: borderless, always on top, with transparent corners where a
// compositor allows. It lives off the desktop while hidden: JUCE keeps a repaint-sync timer running for every
// window on the desktop, shown or not, which would keep the hidden uploader busy.
class HelperWindow : public juce::DocumentWindow
{
public:
    explicit HelperWindow(quorvel::ListenLaterClient& client);

    // Showing places the window on the desktop first; hiding takes it off.
    void setVisible(bool shouldBeVisible) override;

    // Ctrl+W hides the window; Ctrl+Q is the keyboard's quit request.
    bool keyPressed(const juce::KeyPress& key) override;
    juce::BorderSize<int> getBorderThickness() override;
    juce::BorderSize<int> getContentComponentBorder() override;
    void closeButtonPressed() override;
    int getDesktopWindowStyleFlags() const override;

    static constexpr int width = HelperPanel::windowWidth;
};
