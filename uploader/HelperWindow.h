#pragma once

#include "HelperPanel.h"
#include "platform/WindowClip.h"

#include <ListenLaterClient.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The floating window that holds the panel: borderless, always on top, with transparent corners and a shadow
// where a compositor draws the screen; without one (its see-through margin would show black) the window is
// clipped to the plate, and it follows a compositor that starts or stops while it is shown. Only the plate
// takes clicks. It lives off the desktop while hidden: JUCE keeps a repaint-sync timer running for every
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
    void resized() override;

    static constexpr int width = HelperPanel::windowWidth;
    // How far the plate, the part of the window that is seen without a compositor and that takes clicks, lies
    // inside the window on each side.
    static constexpr int plateInset = 19;

private:
    // Clips the window to the plate, or lets the margin show, as the compositor's presence asks.
    void followCompositor();
    void limitInputToPlate();
    juce::Rectangle<int> plateArea() const;
    static int plateCornerRadius();

    bool clipped = false;
    // Only while shown: its display connection would otherwise be one more socket polled at every wake.
    std::unique_ptr<QuorvelCompositorWatch> compositorWatch;
};
