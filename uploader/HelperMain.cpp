#include "QuorvelHelperApp.h"
#include "platform/SingleInstance.h"

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new QuorvelHelperApp();
}

namespace
{
// The diagnostic modes are one-shot runs that end by themselves; they neither claim the single instance nor
// hand over to a running copy.
bool diagnosticModeRequested()
{
    for (const auto* name :
         {"QUORVEL_HELPER_SNAPSHOT", "QV_HELPER_TRAYMENU", "QV_HELPER_ADOPT", "QV_HELPER_FINDER_SETUP"})
        if (std::getenv(name) != nullptr)
            return true;
    return false;
}
} // namespace

// A start while another copy of this user runs (without QUORVEL_SETTINGS_NS) hands over to that copy, which
// shows its panel, and ends here before the application starts.
int main(int argc, char* argv[])
{
    if (std::getenv("QUORVEL_SETTINGS_NS") == nullptr && !diagnosticModeRequested() && quorvelHandOverToRunningCopy())
        return 0;
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, (const char**)argv);
}
