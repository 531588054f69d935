#include "HelperApp.h"

#include "Trace.h"

#include <SharedSettings.h>

HelperApp::PanelWindow::PanelWindow(HelperPanel& panel)
    : juce::DocumentWindow("Tavlo Uploader", juce::Colours::transparentBlack, juce::DocumentWindow::closeButton)
{
    setUsingNativeTitleBar(true);
    setContentNonOwned(&panel, true);
    centreWithSize(panel.getWidth(), panel.getHeight());
}

void HelperApp::PanelWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

void HelperApp::initialise(const juce::String&)
{
    const auto tracePath = juce::SystemStats::getEnvironmentVariable("QV_HELPER_TRACE", {});
    if (tracePath.isNotEmpty())
        qvtrace::open(juce::File(tracePath));
    qvtrace::log("initialise");

    quorvel::SharedSettings::open(settings);
    client = std::make_unique<quorvel::ListenLaterClient>(settings);
    panel = std::make_unique<HelperPanel>(*client);
    window = std::make_unique<PanelWindow>(*panel);
    panel->onClose = [this] { systemRequestedQuit(); };
    window->setVisible(true);
}

void HelperApp::shutdown()
{
    if (panel != nullptr)
        panel->stopAudition();
    window.reset();
    panel.reset();
    client.reset();
}

void HelperApp::systemRequestedQuit()
{
    quit();
}
