#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace tavlotest
{

/** Runs the message loop in short slices until `done` holds or the time is up; returns whether it held. */
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;

    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }

    return true;
}

/** Runs the message loop for a while, so that posted results arrive. */
inline void pumpFor(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

} // namespace tavlotest
