#include "QuorvelHelperApp.h"
#include "platform/SingleInstance.h"

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new QuorvelHelperApp();
}

// A start while another copy of this user runs (without QUORVEL_SETTINGS_NS) hands over to that copy, which
// shows its panel, and ends here before the application starts.
int main(int argc, char* argv[])
{
    if (std::getenv("QUORVEL_SETTINGS_NS") == nullptr && quorvelHandOverToRunningCopy())
        return 0;
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, (const char**)argv);
}
