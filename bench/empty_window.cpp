// The idle floor of the uploader's window: an application whose window holds an empty transparent
// component of the panel's signed-out size, repainted at the panel's 15 Hz. Ends after the seconds given.
#include <HelperPanel.h>

#include <juce_gui_extra/juce_gui_extra.h>

namespace
{
class EmptyRepainter : public juce::Component, private juce::Timer
{
public:
    EmptyRepainter()
    {
        setOpaque(false);
        setSize(HelperPanel::windowWidth, HelperPanel::windowHeightOf(HelperPanel::Face::SignedOut));
        startTimerHz(HelperPanel::timerHz);
    }

private:
    void timerCallback() override { repaint(); }
};

class EmptyWindowApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "empty window"; }
    const juce::String getApplicationVersion() override { return "1"; }

    void initialise(const juce::String& commandLine) override
    {
        window = std::make_unique<juce::DocumentWindow>("empty window", juce::Colours::transparentBlack,
                                                        juce::DocumentWindow::closeButton);
        window->setUsingNativeTitleBar(true);
        window->setContentNonOwned(&content, true);
        window->centreWithSize(content.getWidth(), content.getHeight());
        window->setVisible(true);
        juce::Timer::callAfterDelay(1000 * juce::jmax(1, commandLine.getIntValue()), [] { quit(); });
    }

    void shutdown() override { window.reset(); }

private:
    EmptyRepainter content;
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

START_JUCE_APPLICATION(EmptyWindowApp)
