// The idle benchmark's floor: an empty JUCE application with the uploader's kind of window (borderless, always
// on top, not opaque, 388 x 312) and no timers. "shown" keeps it on the desktop and visible; "hidden" keeps it
// off the desktop, as the uploader does with its hidden panel. Ends on SIGTERM.
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class EmptyWindow : public juce::DocumentWindow
{
public:
    EmptyWindow() : juce::DocumentWindow("empty", juce::Colours::transparentBlack, 0, false)
    {
        setUsingNativeTitleBar(false);
        setTitleBarHeight(0);
        setDropShadowEnabled(false);
        setOpaque(false);
        setAlwaysOnTop(true);
        setBounds(100, 100, 388, 312);
    }
};

class EmptyApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "empty window"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override
    {
        window = std::make_unique<EmptyWindow>();
        if (commandLine.trim() == "shown")
        {
            window->addToDesktop();
            window->setVisible(true);
        }
    }

    void shutdown() override { window.reset(); }

private:
    std::unique_ptr<EmptyWindow> window;
};
} // namespace

START_JUCE_APPLICATION(EmptyApp)
