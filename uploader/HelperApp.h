#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

// Tavlo Uploader's application object.
class HelperApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Tavlo Uploader"; }
    const juce::String getApplicationVersion() override { return "2.0.2"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
};
