#include "FileEvents.h"

bool quorvelStartWatching(const juce::String&, std::function<void()>)
{
    return false;
}

void quorvelStopWatching() {}
