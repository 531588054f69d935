/*
 * Builds the settings store, the client, the panel and its window at start, in the order in which
 * each needs the one before, and takes the last three down in reverse.
 */
#include "HelperApp.h"

#include "SnapshotMode.h"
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
    qvtrace::startFromEnvironment();

    quorvel::SharedSettings::open(settings);
    client = std::make_unique<quorvel::ListenLaterClient>(settings);
    panel = std::make_unique<HelperPanel>(*client);
    window = std::make_unique<PanelWindow>(*panel);
    panel->onClose = [this] { systemRequestedQuit(); };
    if (SnapshotMode::requested())
        return SnapshotMode::start(*window, panel.get());
    window->setVisible(true);
}

void HelperApp::shutdown()
{
    if (panel != nullptr)
        panel->stopAudition();
    // The window shows the panel without owning it, and the panel keeps a reference to the client,
    // so each must go before what it uses.
    window.reset();
    panel.reset();
    client.reset();
}

void HelperApp::systemRequestedQuit()
{
    quit();
}
