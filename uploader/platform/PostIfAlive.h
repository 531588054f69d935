#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

// Hands a call from a thread of a platform unit to the message thread, where it runs on the unit's hooks unless
// their owner has been destroyed in the meantime: the message queue holds only a weak reference to them.
template <typename Hooks> void quorvelPostIfAlive(const std::shared_ptr<Hooks>& hooks, std::function<void(Hooks&)> call)
{
    juce::MessageManager::callAsync(
        [weak = std::weak_ptr<Hooks>(hooks), call = std::move(call)]
        {
            if (auto live = weak.lock())
                call(*live);
        });
}
