#include "FolderMove.h"

namespace quorvel::foldermove
{

juce::String resultText(int)
{
    return {};
}

juce::File defaultJournal()
{
    return {};
}

int migrate(juce::PropertiesFile&, const Options&)
{
    return stepFailed;
}

int recover(juce::PropertiesFile&, const Options&)
{
    return stepFailed;
}

bool folderInUse(const juce::File&, bool)
{
    return true;
}

bool namesOurBinary(const juce::String&)
{
    return false;
}

bool isCloudManaged(const juce::File&)
{
    return true;
}

juce::Array<juce::File> cloudRoots()
{
    return {};
}

bool writeJournal(const juce::File&, const juce::File&, const juce::File&)
{
    return false;
}

bool renameExclusive(const juce::File&, const juce::File&)
{
    return false;
}

bool makeLink(const juce::File&, const juce::File&)
{
    return false;
}

void writeSetting(juce::PropertiesFile&, const juce::File&) {}

int runForApplication(juce::PropertiesFile&, BounceWatcher&, const std::function<void()>&)
{
    return stepFailed;
}

int nextRunDelayMs(int)
{
    return 0;
}

} // namespace quorvel::foldermove
