#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// Without a compositing manager the see-through pixels of a window show black, so a window with a soft
// margin (a shadow) is clipped to its opaque part instead. Both calls run on the message thread.

// Whether a compositing manager draws the screen now: some client owns the _NET_WM_CM_S<n> selection of the
// default screen.
bool quorvelCompositorRunning();

// Tells when a compositing manager starts or stops: the selection above changes owner. It is told by the display
// server as it happens, so nothing is asked while nothing changes. onChange runs on the message thread. Where
// the server cannot tell of selection owners (no XFixes), it never runs. Lives on the message thread.
class QuorvelCompositorWatch
{
public:
    explicit QuorvelCompositorWatch(std::function<void()> onChange);
    ~QuorvelCompositorWatch();

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

// Clips the component's window to the rounded rectangle `visible` (component pixels): outside it the window is
// not there at all, neither seen nor clicked. An empty rectangle removes the clip. Without a window it does
// nothing.
void quorvelClipWindow(juce::Component& window, juce::Rectangle<int> visible, int cornerRadius);

// Lets clicks reach the component's window only inside the rounded rectangle `clickable` (component pixels);
// elsewhere they go to whatever lies beneath, as if the window were not there. The window is still drawn
// there (a shadow over the desktop). Without a window it does nothing.
void quorvelLimitWindowInput(juce::Component& window, juce::Rectangle<int> clickable, int cornerRadius);
