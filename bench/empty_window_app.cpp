// The idle benchmark's floor: an empty JUCE application with the uploader's windows and no timers: a tray icon
// of the uploader's size, and a window of the panel's kind (borderless, always on top, not opaque, 388 x 312).
// "shown" puts that window on the desktop, visible; "hidden" keeps it off the desktop, as the uploader does with
// its hidden panel. Ends on SIGTERM.
#include <juce_gui_extra/juce_gui_extra.h>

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

class EmptyTrayIcon : public juce::SystemTrayIconComponent
{
public:
    EmptyTrayIcon()
    {
        juce::Image icon(juce::Image::ARGB, 44, 44, true);
        juce::Graphics(icon).fillEllipse(4.0f, 4.0f, 36.0f, 36.0f);
        setSize(22, 22);
        setIconImage(icon, icon);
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
        tray = std::make_unique<EmptyTrayIcon>();
        window = std::make_unique<EmptyWindow>();
        if (commandLine.trim() == "shown")
        {
            window->addToDesktop();
            window->setVisible(true);
        }
    }

    void shutdown() override
    {
        window.reset();
        tray.reset();
    }

private:
    std::unique_ptr<EmptyTrayIcon> tray;
    std::unique_ptr<EmptyWindow> window;
};
} // namespace

START_JUCE_APPLICATION(EmptyApp)
