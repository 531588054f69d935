#include "HelperApp.h"

void HelperApp::initialise(const juce::String&)
{
}

void HelperApp::shutdown()
{
}

void HelperApp::systemRequestedQuit()
{
    quit();
}
