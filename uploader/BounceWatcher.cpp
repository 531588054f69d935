#include "BounceWatcher.h"

BounceWatcher::BounceWatcher(quorvel::ListenLaterClient& c, juce::PropertiesFile& s) : client(c), settings(s) {}

BounceWatcher::~BounceWatcher()
{
    stopTimer();
}

bool BounceWatcher::ensureStructure(const juce::File&)
{
    return false;
}

void BounceWatcher::setFolder(const juce::File&) {}
void BounceWatcher::restoreFromSettings() {}
void BounceWatcher::start() {}
void BounceWatcher::stop() {}

int BounceWatcher::sentCount() const
{
    return 0;
}

bool BounceWatcher::isAudio(const juce::File&)
{
    return false;
}

juce::String BounceWatcher::lossyOf(const juce::File&)
{
    return {};
}

void BounceWatcher::timerCallback() {}
