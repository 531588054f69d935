#pragma once

#include "HelperPanel.h"

#include <ListenLaterClient.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

// Tavlo Uploader's application object: the settings store, the service client and the floating
// window with the panel.
class HelperApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Tavlo Uploader"; }
    const juce::String getApplicationVersion() override { return "2.0.2"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

private:
    // The window that holds the panel; sized by the panel's face.
    class PanelWindow : public juce::DocumentWindow
    {
    public:
        explicit PanelWindow(HelperPanel& panel);
        void closeButtonPressed() override;
    };

    juce::ApplicationProperties settings;
    std::unique_ptr<quorvel::ListenLaterClient> client;
    std::unique_ptr<HelperPanel> panel;
    std::unique_ptr<PanelWindow> window;
};
